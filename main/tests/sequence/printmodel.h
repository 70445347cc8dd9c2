// The reference model of what anyone outside the print engine sees of the printer: the print's state and layer,
// which owner holds the machine and with which busy value, which file the print screen shows, what the cloud
// and the LAN status answer are told, and which print files lie in local storage. It is written from how the
// printer is meant to behave, not from the engine's code: a print holds the machine from its start until it
// has ended, finished or failed, whatever happens between (a pause before the first layer included); every
// door (the screens, the LAN client, the cloud) is refused while another owner holds the machine; the cloud
// knows what the printer told it at once: the state on each of the print's state entries and on each cloud
// request it refused, the busy value where the print's end frees the machine, and both in full on each connect.
// What is only queued for the watchdog's flush (another owner's busy value, leaving the print screen) does not
// reach it: the watchdog does not run here.
//
// An event applied to the model gives the states the printer may be in once it has settled (a print that was
// let go on may have finished; a pulled stick may or may not have cut an import short); the driver takes the
// one the engine shows, and the model learns what it could not know before (the layer a pause landed on).
// Some of those states are moments of a move: pausing (the layer and the pause's rise), stopping (the stop's
// rise home) and finishing (the rise home after the last layer) are states of their own, in which the next
// event lands while the platform moves; each says what every door answers there and how the print ends.
#pragma once

#include <QString>
#include <QList>
#include <QStringList>

#include <map>
#include <random>
#include <vector>

namespace seq {

// Motion: a Z move or homing from the screen; ServiceCommand: a service command moving the platform; Settling: a
// print's platform not yet seen at rest after its end.
enum class Owner { None, Print, LanTransfer, CloudDownload, Upgrade, ClearScreen, Light, Motion, ServiceCommand, UsbImport, Settling };
int busyNumber(Owner owner);
const char *ownerName(Owner owner);

// The print as its screen shows it; None: no print screen (and no job). Pausing, Stopping and Finishing last
// while the platform moves (the driver holds the board's move); StopQuestion: the screen's stop question shown
// on a paused print.
enum class Phase { None, Running, Paused, Ended, Finished, Failed, Pausing, StopQuestion, Stopping, Finishing };
const char *phaseName(Phase phase);

enum class Act {
    Advance,            // the running print goes on by `n` moves of the platform
    RunToEnd,           // the running print goes on to its end; variant 1: held in its rise home
    ScreenPrint,        // a stored file chosen on the screen and started
    ScreenPauseButton,  // the print screen's pause / continue button
    ScreenStart,        // start pressed once more
    ScreenStopConfirm,  // stop while paused, confirmed
    ScreenStopCancel,   // stop while paused, cancelled
    ScreenReturn,       // the print screen of an ended print left
    LanPause,           // pauses a running print, resumes a paused one
    LanStop,
    LanStart,           // START_PRINT of a stored file
    LanUploadBegin,     // variant 1: without a token (a desktop client)
    LanUploadEnd,       // variant: 0 finished, 1 finished but damaged, 2 cancelled, 3 connection lost
    CloudPause,
    CloudStop,
    CloudPrint,         // variant 1: the download is held until CloudRelease
    CloudFirmware,      // a package that does not install; variant 1: held until CloudRelease
    CloudRelease,
    VatClean,
    VatCleanEnd,
    LightTest,
    LightTestEnd,
    UsbImport,          // n >= 0: the stick is pulled once the copy has made n steps
    UsbPull,
    UsbPlug,
    BoardError,         // the motion board answers every command with an error from now on
    BoardTimeout,       // the motion board answers nothing from now on
    LinkDown,           // variant 0: the broker is gone; 1: the link stays up but every publish is refused
    LinkUp,
    ScreenStopAsk,      // stop pressed on a paused print: the question shown, not answered yet
    ZHome,              // the Z-move screen's homing: its move is held under way until ZHomeEnd
    ZHomeEnd,           // variant 0: the homing move goes on to its end; 1: the screen's stop
    // A print handed to the screens as the LAN bridge hands a start it has checked, in any phase, as if another
    // door took the machine meanwhile (the screens look for it on their timer).
    HandOver,
    // A service command file on the stick started from the custom command screen: variant 0 moves the platform
    // to a height, 1 ages the Z axis; its first move is held under way until ServiceCommandEnd.
    ServiceCommand,
    ServiceCommandEnd,  // the held move goes on; the ageing is ended as well
    // The print-parameter editor's save of one parameter (n: which, value: the value, the exposure in tenths of
    // a second), a value beyond the machine's limits now and then, as a limit changed under an open editor.
    ParamSave,
    ParamReset,         // the parameter screens' reset to the factory values
    CloudParam,         // the cloud's "set" of one parameter (n: which; value as the cloud sends it, times in ms)
    LanParam,           // the LAN client's parameter request with one field (n, value as ParamSave's)
};
constexpr Act kLastAct = Act::LanParam;

// The print parameters the board's layers show (the lift height and the exposures) and the machine file keeps,
// as the machine file holds them: the exposure in tenths of a second, the bottom exposure in seconds.
struct Params {
    int initExposure = 0;
    int exposureTenths = 0;
    int liftHeight = 0;
    int bottomLayers = 0;
    bool operator==(const Params &o) const {
        return initExposure == o.initExposure && exposureTenths == o.exposureTenths && liftHeight == o.liftHeight &&
               bottomLayers == o.bottomLayers;
    }
    bool operator!=(const Params &o) const { return !(*this == o); }
    QString text() const;
};
// Which parameter an edit changes: the editor's option numbers.
enum ParamKey { kInitExposure = 0, kPrintExposure = 2, kLiftHeight = 3, kBottomLayers = 5 };
// What the rig writes: the machine file's values, its factory copy's, the print file's own, and the machine's
// limits (the editor's save brings values into them; the exposure has none there, the cloud's "set" none at all).
Params machineParams();
Params factoryParams();
Params fileParams();
struct Limit {
    const char *minKey;
    const char *maxKey;
    int min;
    int max;
};
const std::vector<Limit> &machineLimits();
int clampTo(ParamKey key, int value);
// Whether a value lies within the machine's limits (both allowed; the exposure's in tenths).
bool withinLimits(ParamKey key, int value);

struct Event {
    Act act = Act::Advance;
    int n = 0;
    int variant = 0;
    QString file;
    // Where a request that makes the print move lands: after this many of the board's moves have ended, the
    // next one is held and the event after this lands during it (-1: the print moves on until it rests).
    int moves = -1;
    int value = 0;
    QString text() const;
};

// A move-and-expose command the board took for the current job: its layer (the job's n-th), lift height and
// exposure in milliseconds.
struct LayerFrame {
    int layer = 0;
    double lift = 0;
    double exposureMs = 0;
};

// What the driver read from the engine once it had settled.
struct Observation {
    int status = 0;
    int busy = 0;
    Owner owner = Owner::None;
    int layer = 0;
    int layersSent = 0;  // move-and-expose commands the board took for the current job
    QString jobFile;     // the current job's file
    QString screenFile;  // the file the print screen shows
    int lanStatus = 0;
    QString lanFile;
    int cloudState = -1;  // -1: nothing told yet
    int cloudBusy = -1;
    QString cloudOrder;   // every state and busy value delivered since the sequence began, in order
    bool freeWhileMoving = false;  // the machine was free while a move of the board was under way
    QStringList files;
    QStringList strays;  // half files and temporaries in local storage
    int answer = 0;      // what the door answered the event (see Model::answer)
    std::vector<LayerFrame> layers;  // the job's layer commands the board took since the last step
    Params stored;       // what the machine file holds now (read from the file)
    QString text() const;
};

class Model {
public:
    // Every print file has layerCount layers.
    Model(const QStringList &files, const QStringList &stick, int layerCount);
    // What the cloud was told last before the sequence.
    void setCloudTold(int state, int busy);

    // The events that can be applied now (a screen's button only while the screen shows it), as a weighted
    // pick; `serial` numbers the names of new files.
    Event pick(std::mt19937 &rng, int serial) const;
    bool applicable(const Event &e) const { return e.act == Act::HandOver || weight(e.act) > 0; }
    // The next event that brings a sequence to rest: held transfers end, lights go off, the link comes back,
    // a print runs to its end (a paused one is stopped) and its screen is left. False when at rest.
    bool closingEvent(Event *e) const;
    // The states the printer may settle in after the event.
    std::vector<Model> after(const Event &e) const;
    // Whether the observation shows this state; why not in `diff`. Matches teach the model the layer.
    bool matches(const Observation &o, QString *diff) const;
    // Whether the print's state and the claim alone agree (what the cloud was told may still be on its way).
    bool matchesPrint(const Observation &o) const;
    void learn(const Observation &o);

    Phase phase() const { return m_phase; }
    // The state lasts only while the board's move is held.
    bool moving() const;
    Owner owner() const { return m_owner; }
    int status() const { return m_status; }
    QString jobFile() const { return m_jobFile; }
    QStringList files() const;
    bool stick() const { return m_stick; }
    QStringList stickFiles() const { return m_stickFiles; }
    bool uploading() const { return m_upload; }
    QString uploadName() const { return m_uploadName; }
    bool cloudHeld() const { return m_cloudHeld; }
    bool cloudHeldFirmware() const { return m_cloudFirmware; }
    QString cloudHeldFile() const { return m_cloudFile; }
    bool linkDown() const { return m_linkDown; }
    int layerCount() const { return m_layers; }
    // The door's answer the state expects: the LAN codes, whether a light started (1) or was refused (0).
    int answer() const { return m_answer; }
    bool answerKnown() const { return m_answerKnown; }
    // The print needs the platform to move to reach this state (pause, stop, end, failure).
    bool needsMotion(const Model &before) const;
    bool stopKept() const { return m_keptStop; }
    QString describe() const;

private:
    int weight(Act act) const;
    bool printBusy() const;  // print states 1, 5, 6, 7
    bool lanFree() const;
    // fileParams: a remote start, which prints with the print file's own parameters; the screen's, with the
    // machine's.
    void startPrint(const QString &file, bool fileParams);
    void setParam(Params *p, int key, int value) const;
    void endPrint(Phase phase);
    void setAnswer(int answer);
    // The machine's busy value the claim shows: levelling while the platform rises home.
    int busyValue() const;
    // An immediate report: the cloud is told the state (and the busy values it may be told); nothing reaches it
    // while the link is down. kUnchanged among the busy values: the report may leave the busy value out.
    static constexpr int kUnchanged = -100;
    void tell(int state, const QList<int> &busy = {kUnchanged});
    // The print's end: the state, and the busy value 0 when the machine was freed with the report.
    void tellEnd(Phase phase);

    Phase m_phase = Phase::None;
    int m_status = 2;
    Owner m_owner = Owner::None;
    QString m_jobFile;
    int m_layers = 0;
    int m_layerMin = 0;     // running: the layer never goes below what was seen
    int m_layerSeen = -1;   // paused, ended, failed: the layer stays where it was first seen
    int m_layersSent = 0;   // layers the board took for the print, as last seen
    QStringList m_files;
    bool m_stick = true;
    QStringList m_stickFiles;
    bool m_upload = false;
    bool m_uploadClaimed = false;
    QString m_uploadName;
    bool m_cloudHeld = false;
    bool m_cloudFirmware = false;
    QString m_cloudFile;
    bool m_keptStop = false;  // a stop asked while pausing, taken once paused
    Params m_machine = machineParams();  // the machine's parameters: its file, the next screen print's
    Params m_jobParams;                  // the job's: what its next layer takes
    bool m_jobFileParams = false;        // the job prints with the file's own parameters
    bool m_serviceAgeing = false;  // the service command that holds the machine is the Z ageing
    bool m_linkDown = false;
    bool m_brokerGone = false;  // the link is down (no request arrives), not only refusing publishes
    QList<int> m_cloudStates;  // the values the cloud may have been told last
    QList<int> m_cloudBusy;
    int m_answer = 0;
    bool m_answerKnown = false;
};

}  // namespace seq
