/*
 * Executes a parsed command file on a detached thread and publishes the outcome in one atomic
 * state. start_cus_cmd_task claims that state, then startCmdProcess has the file parsed and hands
 * its commands in order to exeCusCmd until one fails or the list ends. Commands that move the
 * platform run inside withMachine, between the installed take and give callbacks, and send their
 * moves through movePos_z. The others copy or remove files, write text files or switch the panel
 * through callbacks. A thread count and a stop flag, kept apart from the state, let stopCusCmdRun
 * end the two looping commands.
 */
#include "cuscmd/cuscmdrunner.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "cuscmd/cuscmdfiles.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "motion/motionboard.h"
#include "motion/zaxis.h"
#include "config/printparamater.h"
#include "system/safeunpack.h"
#include "config/logcategories.h"

// Paths are written as they are on the device. Direct Qt file calls wrap them in devicePath, while
// copyFile, copyFolder, removeFilesIn and file_write_tru get them unwrapped; keep to that split
// when adding a step.
#define CUS_CMD_LOCAL_DIR "/mnt/UDISK/"
#define CUS_CMD_EXPORT_DIR "/mnt/exUDISK/export/"
#define CUS_CMD_IDENTITY_DIR "/device/VBK/factory/"

namespace {

using Clock = std::chrono::steady_clock;

// Shared with the screen, which writes 0 after it has shown an outcome.
std::atomic<int> g_cusCmdState {CUS_CMD_STATE_IDLE};
// Command threads alive (refused ones included), and the request that ends an endless command.
std::atomic<int> g_cusCmdThreads {0};
// Looked at by sleepSeconds and by the loop of do_ag_lead only, so a copy or a move under way is
// not interrupted by it.
std::atomic<bool> g_cusCmdStop {false};
std::atomic<double> g_timeScale {1.0};
std::atomic<int> g_minTimeoutMs {0};
// Whether the command thread's last Z move ended in position.
thread_local bool t_lastMoveArrived = true;

constexpr float kHomingDistance = 1000.0f;
constexpr int kPollPauses = 11;
constexpr int kPollPauseMs = 20;

// Sleeps seconds (scaled) in short steps so a stop request is seen; false when stopped.
bool sleepSeconds(int seconds) {
    // The deadline is fixed once, so late wake-ups do not add up. 2 seconds at a scale of 0.01 are
    // 20000 microseconds.
    const auto end = Clock::now() + std::chrono::microseconds(
                                        static_cast<long long>(seconds * 1e6 * g_timeScale.load()));
    while (Clock::now() < end) {
        if (g_cusCmdStop.load()) {
            return false;
        }
        QThread::usleep(std::min<long long>(
            20000, std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count() + 1));
    }
    // Asked once more, so a stop that came during the last step, or with seconds at 0, is still
    // reported.
    return !g_cusCmdStop.load();
}

// Claims the run: the state becomes 1 unless it is 1 already, in one step.
bool claimRun() {
    int current = g_cusCmdState.load();
    while (current != CUS_CMD_STATE_RUNNING) {
        // A failed exchange reloads current, so the loop tests the new value. Of two starts at the
        // same moment one makes the exchange, and the other then sees the running state and is
        // refused.
        if (g_cusCmdState.compare_exchange_weak(current, CUS_CMD_STATE_RUNNING)) {
            return true;
        }
    }
    return false;
}

// Counted from before the thread is created until it ends, on every way out.
struct ThreadEnd {
    ~ThreadEnd() { --g_cusCmdThreads; }
};

void runCommands(const QString &fileName) {
    // The whole file is parsed before the first command runs, so a rejected file changes nothing
    // on the machine.
    const QList<CusCmdFileData> commands = getCusCmdList(fileName);
    if (commands.isEmpty()) {
        setCusCmdState(CUS_CMD_STATE_PARAM_ERROR);
        return;
    }
    for (const CusCmdFileData &cmd : commands) {
        qCDebug(lcCusCmd) << "exeCusCmd=" << cmd.iCmd;
        const int result = exeCusCmd(cmd);
        // The first failure ends the run. Commands that were already carried out are not undone.
        if (result < 0) {
            qCWarning(lcCusCmd) << "exeCusCmd err=" << result;
            setCusCmdState(CUS_CMD_STATE_CMD_FAILED);
            return;
        }
    }
    // The state leaves "running" while this thread is still counted, so a new run can be claimed
    // before the old thread has ended and g_cusCmdThreads can briefly be 2.
    setCusCmdState(CUS_CMD_STATE_DONE);
}

PrintParamater machine() { return readPrintParamater(); }

// ---- file steps of commands 2 and 6 ----

QString stickPath(const QString &name) { return QStringLiteral(CUS_CMD_STICK_DIR) + name; }

// Copies a file that may be missing: a missing one is logged and skipped. False when a copy failed.
bool copyIfPresent(const QString &from, const QString &to, const QString &missingLog) {
    if (!QFileInfo::exists(devicePath(from))) {
        qCDebug(lcCusCmd) << missingLog << from;
        return true;
    }
    const int result = copyFile(from, to);
    if (result != 0) {
        qCWarning(lcCusCmd) << "copy failed:" << from << "to" << to << result;
        return false;
    }
    return true;
}

bool removeIfPresent(const QString &path) {
    const QFileInfo fi(devicePath(path));
    // exists() follows links and is false for a dangling one, hence the second test: such a link
    // is removed as well.
    if (!fi.exists() && !fi.isSymLink()) {
        return true;
    }
    if (!QFile::remove(fi.filePath())) {
        qCWarning(lcCusCmd) << "cannot remove" << path;
        return false;
    }
    return true;
}

struct ExportFile {
    const char *path;
    const char *missingLog;
};

bool exportFiles(std::initializer_list<ExportFile> files) {
    // A missing file does not stop the loop, a failed copy does; files copied before it stay on
    // the stick.
    for (const ExportFile &f : files) {
        if (!copyIfPresent(f.path, CUS_CMD_EXPORT_DIR, f.missingLog)) {
            return false;
        }
    }
    return true;
}

// The steps of command 6 in their order; the first that fails ends the command, so nothing is removed after
// its export failed.
bool filesOptSteps(const CusCmdFileData &d) {
    // Done whatever flags are set, so even a command that only removes or imports files fails when
    // the export directory cannot be made.
    const QString exportDir = createMultipleFolders(CUS_CMD_EXPORT_DIR);
    if (!QFileInfo(devicePath(exportDir)).isDir()) {
        qCWarning(lcCusCmd) << "cannot create" << exportDir;
        return false;
    }
    if (d.bExDevice && !copyFolder("/device", CUS_CMD_EXPORT_DIR "device")) {
        return false;
    }
    if (d.bExMachineParas &&
        !exportFiles({{"/usr/bin/Tessaron/torvemachine.ini", "torvemachine.ini file not exists"},
                      {"/etc/machine.json", "machine.json file not exists"},
                      {"/usr/bin/Tessaron/mengCalibrate.ini", "mengCalibrate.ini file not exists"}})) {
        return false;
    }
    if (d.bExKlwBing && !exportFiles({{"/usr/bin/Tessaron/klwBingMsg.ini", "klwBingMsg.ini file not exists"},
                                      {"/usr/bin/Tessaron/config.json", "config.json file not exists"}})) {
        return false;
    }
    if (d.bExMengLight && !exportFiles({{"/tmp/mengLight.csv", "mengLight.csv file not exists"}})) {
        return false;
    }
    // Removals stand after the exports and before the imports. With bExKlwBing and bRmKlwBing both
    // set, the files reach the stick before they are deleted; with bRmMengData and bInMengData,
    // the old file goes before the new one is copied in.
    if (d.bRmKlwBing &&
        !(removeIfPresent("/usr/bin/Tessaron/klwBingMsg.ini") && removeIfPresent("/usr/bin/Tessaron/config.json"))) {
        return false;
    }
    // A missing directory counts as already cleared.
    if (d.bRmUserConfig && QFileInfo(devicePath("/device/config/")).isDir() && !removeFilesIn("/device/config/")) {
        return false;
    }
    if (d.bRmMengData && !removeIfPresent("/device/mengData.doc")) {
        return false;
    }
    // Imports come from the stick's root, not from export/, so an exported file has to be moved
    // there before it can be imported again.
    if (d.bInMachineParas) {
        const std::pair<const char *, const char *> imports[] = {
            {"torvemachine.ini", "/usr/bin/Tessaron/torvemachine.ini"},
            {"machine.json", "/etc/machine.json"},
            {"mengCalibrate.ini", "/usr/bin/Tessaron/mengCalibrate.ini"}};
        for (const auto &imp : imports) {
            if (!copyIfPresent(stickPath(imp.first), imp.second, "bInMachineParas file not exists:")) {
                return false;
            }
        }
    }
    if (d.bInMengData && !copyIfPresent(stickPath("mengData.doc"), "/device/", "bInMengData file not exists:")) {
        return false;
    }
    if (d.bInUserConfig) {
        // A missing folder is logged and is no failure, in line with copyIfPresent.
        if (!QFileInfo(devicePath(stickPath("config"))).isDir()) {
            qCWarning(lcCusCmd) << "bInUserConfig file not exists:" << stickPath("config");
        } else if (!copyFolder(stickPath("config"), "/device/config")) {
            return false;
        }
    }
    return true;
}

}  // namespace

void setCusCmdTiming(const CusCmdTiming &timing) {
    // Both values are read when a wait begins, so a change does not affect a wait already under
    // way.
    g_timeScale = timing.scale;
    g_minTimeoutMs = timing.minTimeoutMs;
}

namespace {
// Constant-initialised: the facade installs them while the program's objects are being made.
std::atomic<CusCmdPanelOn> s_panelOn{nullptr};
std::atomic<CusCmdPanelOff> s_panelOff{nullptr};
std::atomic<CusCmdMachineTake> s_machineTake{nullptr};
std::atomic<CusCmdMachineGive> s_machineGive{nullptr};

// Runs a command that moves the platform while it holds the machine; -1, nothing sent, when it is held.
int withMachine(int (*command)(const CusCmdFileData &), const CusCmdFileData &data) {
    // Both callbacks are read before the command starts, so installing others during a move does
    // not change which give follows this take.
    const CusCmdMachineTake take = s_machineTake;
    const CusCmdMachineGive give = s_machineGive;
    if (take != nullptr && !take()) {
        qCWarning(lcCusCmd) << "the machine is busy: command" << data.iCmd << "does not move the platform";
        return -1;
    }
    // The flag outlives a single command on the thread, so it is reset before each one.
    t_lastMoveArrived = true;
    const int result = command(data);
    if (give != nullptr) {
        // The flag is passed on, not the result: a stopped do_ag_lead returns -1 although its last
        // move arrived, and the machine is then given back as at rest.
        give(t_lastMoveArrived);
    }
    return result;
}
}  // namespace

void setCusCmdPanel(CusCmdPanelOn on, CusCmdPanelOff off) {
    s_panelOn = on;
    s_panelOff = off;
}

void setCusCmdMachine(CusCmdMachineTake take, CusCmdMachineGive give) {
    s_machineTake = take;
    s_machineGive = give;
}

int getCusCmdState() { return g_cusCmdState.load(); }

// A plain store without any claim. Each value other than CUS_CMD_STATE_RUNNING lets the next
// claimRun succeed.
void setCusCmdState(CusCmdStateType state) { g_cusCmdState = state; }

int start_cus_cmd_task(const char *pFileName) {
    const QString fileName = QString::fromUtf8(pFileName != nullptr ? pFileName : "");
    qCDebug(lcCusCmd) << "pFileName:" << fileName;
    // Claimed here, not on the new thread: a start made while a run goes on is refused whenever its thread
    // would have been scheduled, and a refused start leaves the running file's name alone.
    if (!claimRun()) {
        qCWarning(lcCusCmd) << "err startCmdProcess fileName=" << fileName;
        return 0;
    }
    // The thread gets its own copy, because the caller's buffer need not outlive this call.
    // startCmdProcess owns it once the thread exists; it is deleted here only when creation
    // failed.
    auto *name = new QString(fileName);
    pthread_t thread;
    // Counting before creation leaves no moment in which stopCusCmdRun could see 0 although a
    // thread is about to run. If creation fails no ThreadEnd will run, so the count is taken back
    // by hand.
    ++g_cusCmdThreads;
    const int err = pthread_create(&thread, nullptr, startCmdProcess, name);
    if (err != 0) {
        --g_cusCmdThreads;
        delete name;
        qCWarning(lcCusCmd) << "cannot create the command thread:" << strerror(err);
        // This also releases the claim; a state left at "running" would make claimRun refuse later
        // starts.
        setCusCmdState(CUS_CMD_STATE_CMD_FAILED);
    }
    return 0;
}

void *startCmdProcess(void *arg) {
    // Declared first and so destroyed last: the count drops after the file name has been freed.
    ThreadEnd counted;
    // No one joins the thread; its end is seen through the count alone.
    pthread_detach(pthread_self());
    const std::unique_ptr<QString> fileName(static_cast<QString *>(arg));
    qCDebug(lcCusCmd) << "strFileName=" << *fileName;
    runCommands(*fileName);
    return nullptr;
}

int exeCusCmd(const CusCmdFileData &data) {
    // Only 1 and 4 move the platform, so only they take the machine. The others run even while
    // something else holds it.
    switch (data.iCmd) {
    case 1:
        return withMachine(do_ding_move_z, data);
    case 2:
        return do_get_log(data);
    case 3:
        return do_get_print_file(data);
    case 4:
        return withMachine(do_ag_lead, data);
    case 5:
        return do_ag_screen(data);
    case 6:
        return do_files_opt(data);
    case 7:
        return do_in_dev_info(data);
    default:
        // Parsing accepts numbers up to 9999, so "Cmd8" gets this far and fails only after the
        // commands before it in the file have run.
        qCWarning(lcCusCmd) << "unknown command number:" << data.iCmd;
        return -1;
    }
}

// ---- Z moves ----

int moveTimeoutMs(float distance, int speed) {
    // 100 mm at speed 5 take 20 s; half as long again is 30 s, plus 10 s gives 40000 ms. The lower
    // bound of 1 keeps a speed of 0 from dividing by zero.
    const double seconds = std::fabs(static_cast<double>(distance)) / std::max(1, speed) * 1.5 + 10.0;
    return static_cast<int>(seconds * 1000.0);
}

// The runner's wait: a question every 220 ms (scaled), until the board reports the position or timeoutMs
// (scaled) has passed.
zaxis::PositionWait runnerWait(int timeoutMs) {
    zaxis::PositionWait w;
    // At a scale of 0.01 the 220 ms become 2 ms; the lower bound keeps a very small scale from
    // giving 0.
    w.roundMs = std::max(1, static_cast<int>(kPollPauses * kPollPauseMs * g_timeScale.load()));
    // The minimum is not scaled: 40000 ms at 0.01 are 400 ms, but with minTimeoutMs at 2000 the
    // wait lasts up to 2000 ms.
    w.limitMs = std::max<int64_t>(static_cast<int64_t>(timeoutMs * g_timeScale.load()), g_minTimeoutMs.load());
    return w;
}

int movePos_z(float distance, int speed, int direction, int pitch) {
    PrintParamater m = machine();
    // Changes this local copy only; the other machine values stay as just read. In the next step
    // each direction other than 1 means down.
    m.HelicalPitch = static_cast<uint16_t>(pitch);
    const MotionBoard::ZMove move = zaxis::zMove(static_cast<double>(distance), speed, direction == 1, m);
    const zaxis::Arrival arrival = zaxis::moveZ(move, runnerWait(moveTimeoutMs(distance, speed)));
    const int arrived = arrival == zaxis::Arrival::Arrived ? 1 : -1;
    // withMachine hands this to the give callback, so each way of sending a command's move has to
    // record it.
    t_lastMoveArrived = arrival == zaxis::Arrival::Arrived;
    if (arrival == zaxis::Arrival::TimedOut) {
        qCWarning(lcCusCmd) << "the motion board did not report the move done in time:" << MotionBoard::text(move);
    } else if (arrival == zaxis::Arrival::Refused) {
        qCWarning(lcCusCmd) << "the motion board refused the move:" << MotionBoard::text(move);
    }
    qCDebug(lcCusCmd) << "bool movePos_z(float, int, int, int)" << "end" << MotionBoard::text(move) << arrived;
    return arrived;
}

int moveToZero(const CusCmdFileData &data) {
    qCDebug(lcCusCmd) << "bool moveToZero(const CusCmdFileData&)" << "begin";
    // The long distance sets the time-out too: at speed 5 it is 1000 / 5 * 1.5 + 10 = 310 s.
    const int arrived = movePos_z(kHomingDistance, data.iDemand_speed, 1, machine().HelicalPitch);
    qCDebug(lcCusCmd) << "bool moveToZero(const CusCmdFileData&)" << "end" << arrived;
    return arrived;
}

int waitMotorArrivalPosition(int timeoutMs) {
    // Sends no move and leaves t_lastMoveArrived as it is.
    const bool done = zaxis::waitInPosition(runnerWait(timeoutMs)) == zaxis::Arrival::Arrived;
    qCDebug(lcCusCmd) << "bool waitMotorArrivalPosition()" << "in position : " << done;
    if (!done) {
        qCWarning(lcCusCmd) << "the motion board did not report the move done within" << timeoutMs << "ms";
    }
    return done ? 1 : -1;
}

// ---- the commands ----

int do_ding_move_z(const CusCmdFileData &data) {
    const PrintParamater m = machine();
    // Distances count down from the homed position, which lies LevelHeight above the levelling
    // position: for height 30 with a LevelHeight of 200 the platform homes and then travels 170
    // down. When homing fails the second move is not sent, since its starting point would be
    // unknown.
    if (moveToZero(data) < 0 || movePos_z(m.LevelHeight - data.fDemand_high, data.iDemand_speed, 0, m.HelicalPitch) < 0) {
        return -1;
    }
    return 0;
}

int do_get_log(const CusCmdFileData &data) {
    (void)data;
    ::sync();
    // Copied without copyIfPresent, so this log is not optional as the -bak file is. After a
    // failure the later copies are skipped, but the sync still runs.
    bool ok = copyFile(CUS_CMD_LOCAL_DIR "trovRunning.log", CUS_CMD_STICK_DIR "trovRunning.log") == 0;
    ok = ok && copyIfPresent(CUS_CMD_LOCAL_DIR "trovRunning.log-bak", CUS_CMD_STICK_DIR "trovRunning.log-bak",
                             "trovRunning.log-bak file not exists");
    ok = ok && copyFolder("/device", CUS_CMD_STICK_DIR "device");
    ::sync();
    if (!ok) {
        qCWarning(lcCusCmd) << "do_get_log: copying to the stick failed";
        return -1;
    }
    return 0;
}

int do_get_print_file(const CusCmdFileData &data) {
    (void)data;
    QDir dir(devicePath(CUS_CMD_LOCAL_DIR));
    if (!dir.exists() || dir.isEmpty()) {
        return -1;
    }
    // Newest first, so when a copy fails partway the stick already holds the newest files.
    const QFileInfoList files =
        dir.entryInfoList({"*.kldlpV4", "*.kldlp", "*.klline", "*.ctb"}, QDir::Files, QDir::Time);
    qCDebug(lcCusCmd) << "fileInfoList count == " << files.size();
    int copied = 0;
    for (const QFileInfo &f : files) {
        const QString name = f.fileName();
        // A name that is not bare is passed over and does not fail the command.
        if (!isBareFileName(name)) {
            continue;
        }
        const int result = copyFile(CUS_CMD_LOCAL_DIR + name, CUS_CMD_STICK_DIR + name);
        if (result < 0) {
            qCWarning(lcCusCmd) << "copyFile fail:" << result << CUS_CMD_LOCAL_DIR + name;
            return result;
        }
        ++copied;
    }
    // A directory without a matching file counts as a failure, so the screen does not report
    // success when nothing was copied.
    return copied > 0 ? 0 : -1;
}

int do_ag_lead(const CusCmdFileData &data) {
    const PrintParamater m = machine();
    // Sorting makes the stroke positive whichever way round the file gives the ends. For 50 and 30
    // with a LevelHeight of 200, low is 30, start is 170 down from home, and each stroke is 20.
    const float low = std::min(data.fHigh_dowm, data.fHigh_up);
    const float high = std::max(data.fHigh_dowm, data.fHigh_up);
    const float start = m.LevelHeight - low;
    qCDebug(lcCusCmd) << "do_ag_lead: LevelHeight = " << m.LevelHeight << m.HelicalPitch << data.fHigh_dowm << data.fHigh_up
             << start;
    if (moveToZero(data) < 0 || movePos_z(start, data.iDemand_speed, 0, m.HelicalPitch) < 0) {
        return -1;
    }
    // The stop flag is looked at between pairs of strokes, so a stop takes effect once the
    // platform is back at the low end.
    while (!g_cusCmdStop.load()) {
        if (movePos_z(high - low, data.iDemand_speed, 1, m.HelicalPitch) < 0 ||
            movePos_z(high - low, data.iDemand_speed, 0, m.HelicalPitch) < 0) {
            return -1;
        }
    }
    // A stop counts as a failure too, so commands listed after the ageing are not run.
    return -1;
}

int do_ag_screen(const CusCmdFileData &data) {
    qCDebug(lcCusCmd) << "do_ag_crean: LevelHeight = " << data.iLedOnTime << data.iLedOffTime;
    for (;;) {
        // Loaded anew in each cycle, so a panel installed during the ageing is used from the next
        // switch on.
        if (CusCmdPanelOn on = s_panelOn.load()) {
            on();
        }
        qCDebug(lcCusCmd) << "do_ag_crean on";
        const bool lit = sleepSeconds(data.iLedOnTime);
        qCDebug(lcCusCmd) << "do_ag_crean off";
        // Switched off before the result of the lit wait is examined, so a stop during that wait
        // does not leave the light on.
        if (CusCmdPanelOff off = s_panelOff.load()) {
            off();
        }
        if (!lit || !sleepSeconds(data.iLedOffTime)) {
            return -1;
        }
    }
}

int do_files_opt(const CusCmdFileData &data) {
    // The result is kept until after the sync, so files copied before a failing step are flushed
    // as well.
    const bool ok = filesOptSteps(data);
    ::sync();
    return ok ? 0 : -1;
}

int do_in_dev_info(const CusCmdFileData &data) {
    const std::pair<const QString *, const char *> files[] = {{&data.strProduct, "product.txt"},
                                                               {&data.strSnum, "snum.txt"},
                                                               {&data.strDn, "dn.txt"},
                                                               {&data.strMac, "wifi_mac.txt"}};
    bool ok = true;
    for (const auto &f : files) {
        // An empty value leaves the existing file untouched. The first failed write ends the loop,
        // and files written before it keep their new content.
        if (!f.first->isEmpty() && !file_write_tru(CUS_CMD_IDENTITY_DIR + QString::fromLatin1(f.second), *f.first)) {
            ok = false;
            break;
        }
    }
    ::sync();
    return ok ? 0 : -1;
}

bool stopCusCmdRun(int waitMs) {
    g_cusCmdStop = true;
    const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    // Waits on the thread count and not on the state, because the state changes before the thread
    // has ended.
    while (g_cusCmdThreads.load() > 0 && Clock::now() < end) {
        QThread::msleep(2);
    }
    const bool ended = g_cusCmdThreads.load() == 0;
    // Lowered on a time-out too, since a flag left up would end the next ageing at once. After
    // false the request is withdrawn, and a thread that had not yet seen it goes on.
    g_cusCmdStop = false;
    return ended;
}
