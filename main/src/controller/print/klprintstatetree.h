// The life of one print job as one table of transitions (kPrintTransitions): the phase it is in, the event that
// moves it on, the phase it enters. Events come from the parse worker (the file accepted or refused), from the
// requests of the screens, the LAN and the cloud (start, pause, stop asked, taken back, confirmed) and from
// the print loop (the platform home, down at its first layer, paused, risen; a step failed; the run over). An
// event no row names for the phase is ignored; a door asks first (takes) and answers a refusal as one. A stop
// asked while pausing is kept by its row and taken once paused.
//
// Each phase has its own entry function (enter picks it), and with them the rows that settle the status outside a
// run (the print screen left, a cloud print refused): they alone write the print status (`g_printStatus`),
// take and give back the machine (print/machineclaim.h: the print holds it from its selection until it is
// finished, stopped or failed, a pause in between included; a platform not known at rest then keeps it held
// until the board reports it, print/platformrest.h), send the print's attribute report (one function
// builds it: the state, "err" on a failure, "machineStatus" when the entry changed the claim, the print id),
// count the print's time, start a print-loop run and leave the loop its order. The loop learns of pause,
// resume and stop only through that order (takeOrder), at its checks; it tells the table what it did through
// events.
//
// Every transition runs on the thread the job lives in (the GUI thread): an event posted from another thread
// (the loop, the parse worker, a link) is queued to it, in order. The phase and the order are read from any
// thread.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "config/machinestates.h"
#include "print/machineclaim.h"

// Where the selected print came from: 0 chosen on the printer, 1 cloud, 2 LAN client, 3 downloaded or imported.
extern std::atomic<int> g_printFileType;

enum class PrintPhase {
    Parsing,        // the file is being checked
    Parsed,         // accepted; waits for its start
    ParseFailed,    // refused
    Started,        // the run's checks and the way home
    MovingDown,     // the platform goes down to its first layer
    Printing,       // layer by layer
    Pausing,        // pause asked: the loop pauses at its next check
    Paused,
    Resuming,       // resume asked: the loop goes on (or runs again from the start after an early pause)
    StopAsked,      // waits for the stop to be confirmed or taken back
    StopConfirmed,  // the loop stops at its next check
    Stopping,       // the platform goes home after the stop
    Finishing,      // the platform goes home after the last layer
    Finished,
    Ended,          // stopped by the user
    Failed,
    NoJob,  // never a job's phase: the rows the program takes while no job exists (settleWithoutJob)
};

enum class PrintEvent {
    FileAccepted,
    FileRefused,
    Start,  // the first start, or a resume
    Pause,
    AskStop,
    CancelStop,
    ConfirmStop,
    Homed,
    FirstLayerReached,
    PauseReached,
    Resumed,  // the platform is back at its layer after a pause
    StopReached,
    LastLayerDone,
    Risen,
    StepFailed,
    RunEnded,  // a run of the loop has returned
    ScreenLeft,         // the print screen is left (the job goes next)
    CloudPrintRefused,  // a downloaded cloud print is not started: another owner holds the machine
    Dropped,            // the job goes (the print screen left, another file selected) with its print not over
};

// A row may hold only while a condition does: where the platform is, or where a stop was asked from.
enum class PrintGuard { None, PlatformDown, PlatformNotDown, AskedWhilePaused, AskedWhileRunning };

// What a row does: enter its phase, or, while the loop still has a pause to finish, keep a stop for the paused
// phase (asked, then confirmed) or forget it (taken back). A kept stop is asked (and confirmed) as the paused
// phase is entered, so a stop answered as taken while pausing is never lost. Outside a print's run, the
// status alone settles, the phase unchanged: back to what an idle printer reports once the print screen is
// left, or to ended (published at once) when a downloaded cloud print is refused.
enum class PrintStep { Enter, KeepStop, ConfirmKeptStop, ForgetStop, SettleIdle, SettleRefused };

struct PrintTransition {
    PrintPhase from;
    PrintEvent event;
    PrintPhase to;
    PrintGuard guard = PrintGuard::None;
    PrintStep step = PrintStep::Enter;
};

// What the loop is to do at its next check, left by an entry and taken once.
enum class LoopOrder {
    None,
    Pause,   // pause here: raise the platform, or stop the motor and end the run before the first layer
    Resume,  // go on: lower the platform after a pause rise, wake the panel
    Stop,    // stop and take the platform home
    Halt,    // the print was stopped before the platform was down: stop the motor, end the run
};

// One report of the print to the cloud: the state set, the error code of a failure and the busy value when the
// machine was taken or given back, with the print id (a job's report always has one). Sent at once.
struct PrintReport {
    std::optional<int> state;
    std::optional<int> err;
    std::optional<int> machineStatus;
    std::optional<QString> printId;
};
QJsonObject printAttributes(const PrintReport &report);

class KLPrintStateTree : public QObject {
    Q_OBJECT
public:
    explicit KLPrintStateTree(QObject *parent = nullptr);
    ~KLPrintStateTree() override;

    // "local_" + local time as yyyyMMddhhmmsszzz + a number from 10000 to 99998.
    static QString generatePrintId();

    // Moves the life on; from any thread (queued to the job's thread, in order).
    void post(PrintEvent event);
    PrintPhase phase() const { return m_phase.load(); }
    // The loop's order, taken once; None when there is none.
    LoopOrder takeOrder() { return m_order.exchange(LoopOrder::None); }
    // The loop tells whether the platform has reached its first layer in the run (a confirmed stop homes it
    // only then). Read with the events, so a confirm never misses a platform that is down.
    void setPlatformDown(bool down) { m_platformDown = down; }
    bool platformDown() const { return m_platformDown.load(); }
    // The loop tells whether the platform is known at rest: not from a run's start until its last move
    // (the rise home, the halt, the stop of a pause before the first layer) was reported in position.
    void setPlatformAtRest(bool atRest) { m_platformAtRest = atRest; }
    bool platformAtRest() const { return m_platformAtRest.load(); }
    // The job goes: a print that still holds the machine gives it back (queued for the cloud), or, while its
    // platform is not known at rest, leaves it held until the board reports it at rest (platformrest.h); the
    // job changes the claim no more. On the job's thread.
    void giveBackMachine();

    // What a door's request would meet now, for its answer; any thread. A request is taken when a row of
    // the phase takes it (a start while the file's check ends included). A stop is taken in every phase
    // from the start to the rise after a stop (while pausing it is kept for the paused phase); the pause
    // button pauses a print that goes on, resumes a paused one and starts a parsed one; None when the phase
    // takes none of these.
    bool takes(PrintEvent request) const;
    bool takesStop() const;
    std::optional<PrintEvent> pauseButton() const;

    // The rows from NoJob, for an event that finds no job (the print screen left after its job went, a
    // cloud print refused with no job); any thread.
    static void settleWithoutJob(PrintEvent event);

signals:
    // Requests (from screens, the facade and the links).
    void sigStartPrint();
    void sigPausePrint();
    void sigWantStopPrint();
    void sigCancelStopPrint();
    void sigOkStopPrint();
    // Reports.
    void sigPrintStatusChanged(int status);
    void sigPrintFileParseSuccessed(bool success);
    void sigStartPrintToFan();

protected:
    // The work the entry actions start; the print job provides it.
    virtual void startPrintProcess() {}
    virtual void resetAndStartPrintTicker() {}
    virtual void setPrintTickerCounting(bool /*counting*/) {}
    virtual void postPrintReport(int /*result*/) {}
    // The file parsed and the print id is decided: the local print record can be posted.
    virtual void postLocalPrintRecord() {}
    // The print's time goes to the record and the maintenance hours.
    virtual void countPrintedTime() {}
    // A print that ran has ended (finished, failed or stopped): the air purifier's run-on starts from here.
    virtual void announcePrintFinished() {}

    void customEvent(QEvent *event) override;

private:
    void apply(PrintEvent event);
    // The entry actions: one function a phase (the phases with none are left out), picked by enter.
    void enter(PrintPhase to, PrintPhase from);
    void enterParsed();
    void enterParseFailed();
    void enterStarted();
    void enterPausing();
    void enterPaused();
    void enterResuming(PrintPhase from);
    void enterStopAsked(PrintPhase from);
    void enterStopConfirmed();
    void enterRiseHome();  // stopping and finishing
    void enterEnded(PrintPhase from);
    void enterFinished();
    void enterFailed();
    // A refused file's and a failed print's common entry: status, error code, claim given back, report.
    void fail();
    // The print status, written here alone, and told to the screens.
    void setStatus(PrintState state, bool tellScreens);
    // Sends one report: the state the entry set (never one another thread wrote since), the error code, the
    // busy value as it stands.
    void report(PrintState state, bool withErr, bool withMachine);
    // Keeps, confirms or forgets a stop asked while pausing; asks (and confirms) it once paused.
    void keepStop(PrintStep step);
    void applyKeptStop();
    // Takes or gives back the print's claim; true when the busy value changed (a platform not known at rest
    // leaves the machine held, platformrest.h).
    bool claimForRise();
    bool releaseClaim(BusyReport report = BusyReport::ByCaller);
    // Once per print: the ticker stops, the print's time is counted, the cooling fan's run-on starts.
    void closeTheBooks();
    void startRun();

    std::atomic<PrintPhase> m_phase{PrintPhase::Parsing};
    std::atomic<LoopOrder> m_order{LoopOrder::None};
    std::atomic<bool> m_platformDown{false};
    std::atomic<bool> m_platformAtRest{true};
    // Owned by the job's thread.
    PrintPhase m_stopAskedFrom = PrintPhase::Paused;  // a stop taken back goes back there
    bool m_pauseEndedRun = false;  // the last pause came before the first layer and ended its run
    int m_runsActive = 0;          // runs started and not yet ended
    bool m_releaseAtRunEnd = false;
    bool m_claimGone = false;  // given back: the job never takes or frees the machine again
    bool m_startAsked = false;  // a start that came before the accepted file's outcome was entered
    bool m_leftWhileRising = false;  // the print screen left during a rise home, before its job was dropped
    bool m_booksClosed = false;
    enum class KeptStop { None, Asked, Confirmed };
    KeptStop m_keptStop = KeptStop::None;  // a stop asked while pausing
};

// The table, and the row an event takes in a phase (null when none: the event is ignored there).
const std::vector<PrintTransition> &printTransitions();
const PrintTransition *printTransition(PrintPhase from, PrintEvent event, bool platformDown, PrintPhase stopAskedFrom);
const char *phaseName(PrintPhase phase);
