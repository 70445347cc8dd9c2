#include "print/klprintfilebase.h"

#include <QDebug>
#include <QThread>

#include <chrono>
#include <functional>

#include "config/cuslangmanager.h"
#include "display/klyuvdatasendbase.h"
#include "motion/motionboard.h"
#include "maskfile/maskfile.h"
#include "print/machineclaim.h"
#include "print/printevents.h"
#include "print/threadhandover.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"

namespace {
std::mutex g_timingLock;
KLPrintFileBase::Timing g_timing;

int64_t nowSeconds() { return companionclock::epochSeconds(); }
}  // namespace

void KLPrintFileBase::setTiming(const Timing &timing) {
    std::lock_guard<std::mutex> lock(g_timingLock);
    g_timing = timing;
}

KLPrintFileBase::Timing KLPrintFileBase::timing() {
    std::lock_guard<std::mutex> lock(g_timingLock);
    return g_timing;
}

KLPrintFileBase::KLPrintFileBase(const QString &path, const PrintParamater &params, bool paramType, QObject *parent)
    : KLPrintStateTree(parent),
      m_printFilePath(path),
      m_params(params),
      m_adaptiveBottomLayers(static_cast<int>(params.BottomExposureNum)),
      m_bParamaterType(paramType),
      m_machine(&installedPrintMachine()) {
    m_pPostPrinterInfo = std::make_unique<PostPrinterInfoThread>();
    createPrintCheckThreads();
}

KLPrintFileBase::~KLPrintFileBase() {
    stopAndWait();
    PrintReport cleared;
    cleared.printId = QString();
    printevents::reports().sendAttributes(printAttributes(cleared));
    delete m_pDataSend;
    m_pDataSend = nullptr;
    if (m_pPostPrinterInfo) {
        m_pPostPrinterInfo->quit();
        m_pPostPrinterInfo->wait();
    }
}

// The requests come from any thread. On the job's thread their slots run at once; from another thread they
// are queued to the job's one, and Qt's list of events posted to that thread is grown by the asking thread and
// compacted by the job's one under a lock of Qt's, which the thread sanitizer does not see, in frames of Qt's
// without a name. Those are emitted from postRequest, which tests/tsan.supp names and which does nothing else:
// no slot runs inside it, every receiver being the job itself, on its own thread.
void KLPrintFileBase::request(void (KLPrintStateTree::*signal)()) {
    if (QThread::currentThread() == thread()) {
        (this->*signal)();
    } else {
        postRequest(signal);
    }
}

__attribute__((noinline)) void KLPrintFileBase::postRequest(void (KLPrintStateTree::*signal)()) {
    (this->*signal)();
}

void KLPrintFileBase::startPrint() { request(&KLPrintStateTree::sigStartPrint); }
void KLPrintFileBase::pausePrint() { request(&KLPrintStateTree::sigPausePrint); }
void KLPrintFileBase::wantStopPrint() { request(&KLPrintStateTree::sigWantStopPrint); }
void KLPrintFileBase::okStopPrint() { request(&KLPrintStateTree::sigOkStopPrint); }
void KLPrintFileBase::cancelStopPrint() { request(&KLPrintStateTree::sigCancelStopPrint); }

void KLPrintFileBase::setMachine(PrintMachine &machine) { m_machine = &machine; }

PrintMachine &KLPrintFileBase::machine() const { return *m_machine.load(); }

void KLPrintFileBase::runTask(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_taskLock);
        ++m_runningTasks;
    }
    handover::runInPool([this, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> lock(m_taskLock);
        --m_runningTasks;
        m_taskDone.notify_all();
    });
}

void KLPrintFileBase::stopAndWait() {
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_stopping = true;
    }
    m_wake.notify_all();
    {
        std::unique_lock<std::mutex> lock(m_taskLock);
        m_taskDone.wait(lock, [this] { return m_runningTasks == 0; });
    }
    // The job goes (the print screen is left, another file selected): a print that still held the machine gives
    // it back.
    giveBackMachine();
}

bool KLPrintFileBase::pause(int ms) {
    std::unique_lock<std::mutex> lock(m_wakeLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
    return !m_stopping;
}

void KLPrintFileBase::markStepFailed(const QString &why, const char *reasonKey) {
    qCWarning(lcPrint) << "print step failed:" << why;
    const char *none = nullptr;
    m_failReasonKey.compare_exchange_strong(none, reasonKey);  // the first reason is the cause
    m_stepFailed = true;
}

namespace {
// The file's own parameters over the print's: the six a reset lays again, and with them, after a check, the
// three cushion values.
void layFileValues(PrintParamater &p, const PrintFileData &file, bool cushion) {
    p.PrintHeight = file.PrintHeight;
    p.InitExposure = file.InitExposure;
    p.PrintExposure = file.PrintExposure;
    p.EleSpeed = file.EleSpeed;
    p.DelayLight = file.DelayLight;
    p.BottomExposureNum = file.BottomExposureNum;
    if (cushion) {
        p.CushionThickness = file.CushionThickness;
        p.CushionSpeed = file.CushionSpeed;
        p.CushionDelayLight = file.CushionDelayLight;
    }
}
}  // namespace

bool KLPrintFileBase::parsePrintFile(const QString &path) {
    static const char *sig = "bool KLPrintFileBase::parsePrintFile(const QString&)";
    QString errorMessage = g_curLangManager.text("prntFileGetModelDataErr");
    editPrintFileData([](PrintFileData &d) { d.Printing = false; });
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_printFilePath = path;
    }
    const bool result = parsePrintFileBySuffix(errorMessage);
    qCDebug(lcPrint) << sig << "parsePrintFileBySuffix Ret : " << result;
    editPrintFileData([&](PrintFileData &d) {
        d.ParseResult = result;
        d.ErrorMessage = result ? QString() : errorMessage;
    });
    if (!result) {
        qCWarning(lcPrint) << sig << "errorMsg : " << errorMessage;
        post(PrintEvent::FileRefused);
        emit sigErrorMessage(errorMessage);
        return false;
    }

    const PrintFileData file = readPrintFileData();
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        PrintParamater &p = m_params;
        if (file.FileVersion > 2 && !m_bParamaterType) {
            layFileValues(p, file, true);
            qCDebug(lcPrint) << sig << "use PrintFile paramater!";
        }
        // The machine's limit as the job's record holds it: the store may have changed since the job was made.
        const int maxSpeed = p.MaxMotorSpeed;
        if (maxSpeed < static_cast<int>(p.EleSpeed)) {
            p.EleSpeed = static_cast<uint16_t>(maxSpeed < 0 ? 0 : maxSpeed);
        }
        p.LayerThickness = file.LayerThickness;
        const double total = getPrintTotalTime(file.SliceLayerCount);
        editPrintFileData([total](PrintFileData &d) {
            d.PrintTotalTime = total;
            d.PrintRemainingTime = total;
        });
        qCDebug(lcPrint) << sig << "Print File PrintTotalTime : " << total << "PrintHeight : " << p.PrintHeight
                 << "InitExposure : " << p.InitExposure << "PrintExposure : " << p.PrintExposure
                 << "EleSpeed : " << p.EleSpeed << "DelayLight : " << p.DelayLight
                 << "BottomExposureNum : " << p.BottomExposureNum << "CushionThickness : " << p.CushionThickness
                 << "CushionSpeed : " << p.CushionSpeed << "CushionDelayLight : " << p.CushionDelayLight;
    }
    post(PrintEvent::FileAccepted);
    return true;
}

PrintParamater KLPrintFileBase::params() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_params;
}

void KLPrintFileBase::setPrintParamater(const PrintParamater &params) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_params = params;
    recalculatePrintRemainingTime();
}

void KLPrintFileBase::setParamaterType(bool type) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_bParamaterType = type;
}

bool KLPrintFileBase::resetPrintParamater() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_bParamaterType) {
        layFileValues(m_params, readPrintFileData(), false);
        recalculatePrintRemainingTime();
    }
    return m_bParamaterType;
}

PrintFileData KLPrintFileBase::getPrintFileData() const { return readPrintFileData(); }

void KLPrintFileBase::setPrintId(const QString &id) {
    editPrintFileData([&id](PrintFileData &d) { d.PrintId = id; });
}

void KLPrintFileBase::recalculatePrintRemainingTime() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const PrintFileData file = readPrintFileData();
    const double total = getPrintTotalTime(file.SliceLayerCount);
    editPrintFileData([total](PrintFileData &d) {
        d.PrintTotalTime = total;
        d.PrintRemainingTime = total;
    });
    updatePrintRemainingTime(file.CurrentLayer != 0 ? getPrintTotalTime(static_cast<int>(file.CurrentLayer)) : 0.0);
}

void KLPrintFileBase::updatePrintRemainingTime(double usedTime) {
    double remaining = 0;
    editPrintFileData([&](PrintFileData &d) {
        d.PrintRemainingTime -= usedTime;
        if (d.PrintRemainingTime <= 0 || d.CurrentLayer == d.SliceLayerCount) {
            d.PrintRemainingTime = 0;
        }
        remaining = d.PrintRemainingTime;
    });
    qCDebug(lcPrint) << "usedTime : " << usedTime << " PrintRemainingTime : " << remaining;
    emit sigUpdatePrintRemainingTime(remaining);
}

void KLPrintFileBase::updatePrintUsedTime() {
    const double seconds = static_cast<double>(PrintTimeTicker::instance().usedSeconds());
    editPrintFileData([seconds](PrintFileData &d) { d.PrintUsedTime = seconds; });
    qCDebug(lcPrint) << "g_sPrintFileData.PrintUsedTime : " << seconds;
}

void KLPrintFileBase::updateCurrentLayer() {
    const uint32_t layer = readPrintFileData().CurrentLayer;
    qCDebug(lcPrint) << "CurrentLayer : " << layer;
    emit sigUpdateCurrentLayer(static_cast<float>(layer));
}

void KLPrintFileBase::startPrintProcess() {
    runTask([this] { runPrintProcess(); });
}

void KLPrintFileBase::resetAndStartPrintTicker() { PrintTimeTicker::instance().restart(); }

void KLPrintFileBase::setPrintTickerCounting(bool counting) { PrintTimeTicker::instance().setCounting(counting); }

void KLPrintFileBase::postPrintReport(int result) {
    const PrintFileData data = readPrintFileData();
    m_pPostPrinterInfo->postPrintState(data.PrintId, result, static_cast<int>(data.PrintUsedTime),
                                       static_cast<int>(data.UsedVolume));
}

// Posted once the file parsed, so the record carries this job's id, name, layers, volume and time.
void KLPrintFileBase::postLocalPrintRecord() { m_pPostPrinterInfo->postLocalPrint(); }

void KLPrintFileBase::countPrintedTime() {
    updatePrintUsedTime();
    machine().addPrintedTime(readPrintFileData().PrintUsedTime * 1000.0);
}

void KLPrintFileBase::announcePrintFinished() { emit sigPrintFinished(); }

void KLPrintFileBase::uploadLayerData() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const uint32_t layer = readPrintFileData().CurrentLayer;
    updatePrintRemainingTime(layer != 0 ? getCurLayoutPrintTime(static_cast<int>(layer)) : 0.0);
    updateCurrentLayer();
    updatePrintUsedTime();
    updateUsedVolume();
    const PrintFileData d = readPrintFileData();
    PrintReportSink &cloud = printevents::reports();
    const int progress = d.SliceLayerCount == 0
                             ? 0
                             : qRound(static_cast<float>(d.CurrentLayer) * 10000.0f / static_cast<float>(d.SliceLayerCount));
    cloud.queueTelemetry("printProgress", progress);
    cloud.queueTelemetry("curSliceLayer", static_cast<int>(d.CurrentLayer));
    cloud.queueTelemetry("usedVolume", d.UsedVolume);
    cloud.queueTelemetry("printJobTime", d.PrintUsedTime);
    cloud.queueTelemetry("printRemainTime", d.PrintRemainingTime);
}

void KLPrintFileBase::parseClearImageInThread() {
    if (MaskFile::currentMask() == nullptr) {
        MaskFile::get_meng_file_data();
    }
    const std::shared_ptr<const MengMask> mask = MaskFile::currentMask();
    qCDebug(lcPrint) << "g_clearRowCount : " << (mask ? mask->rows : 0) << "g_clearColCount : " << (mask ? mask->cols : 0);
    m_bClearImageReady = true;
}

void KLPrintFileBase::parseOnePrintImageInThread() {
    while (!m_bClearImageReady && !m_stopping) {
        pause(10);
    }
    if (!m_stopping) {
        parseOnePrintImage();
    }
}

bool KLPrintFileBase::waitParsePrintImageComplete() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing().imageWaitMs);
    while (!m_bParseFileSuccess) {
        if (m_bParseFileFailed) {
            markStepFailed("layer image could not be decoded", "prntFailLayerImage");
            return false;
        }
        if (std::chrono::steady_clock::now() >= limit) {
            markStepFailed("no decoded layer image in time", "prntFailLayerImage");
            return false;
        }
        if (!pause(10)) {
            return false;
        }
    }
    qCDebug(lcPrint) << "m_bParseFileSuccess end: " << m_bParseFileSuccess.load();
    m_bParseFileSuccess = false;
    return true;
}

void KLPrintFileBase::setPlatformDownInRun(bool down) {
    setPlatformDown(down);
    editPrintFileData([down](PrintFileData &r) { r.PrintStart = down; });
}

bool KLPrintFileBase::handleOrders() {
    if (m_layersDone) {
        return !m_stopping;
    }
    switch (takeOrder()) {
    case LoopOrder::Pause:
        return pauseHere();
    case LoopOrder::Resume:
        return resumeHere();
    case LoopOrder::Stop:
        qCDebug(lcPrint) << "handleOrders stop" << "PrintStart : " << platformDown();
        post(PrintEvent::StopReached);
        riseHome();
        return false;
    case LoopOrder::Halt:
        // Stopped before the platform reached its first layer: the motor stops where it is.
        qCDebug(lcPrint) << "handleOrders halt";
        stopMotorToRest();
        setScreenSleepMode(1);
        return false;
    case LoopOrder::None:
        break;
    }
    return !m_stopping;
}

// Before the platform is down the run ends here (the print goes on, from the start, at the resume); at a layer
// the platform rises out of the resin, by what is left of 60 over the layers printed.
bool KLPrintFileBase::pauseHere() {
    const bool down = platformDown();
    qCDebug(lcPrint) << "handleOrders pause" << "PrintStart : " << down;
    if (readPrintFileData().PauseFlag) {
        // Still paused: the resume was taken back by this pause before the loop saw it. Nothing moves.
        post(PrintEvent::PauseReached);
        return !m_stepFailed;
    }
    if (!down) {
        stopMotorToRest();
        editPrintFileData([](PrintFileData &r) { r.PauseFlag = true; });
        post(PrintEvent::PauseReached);
        setScreenSleepMode(1);
        return false;
    }
    const double thickness = QString::fromStdString(params().LayerThickness).toDouble();
    const int rise = qRound(60.0 - static_cast<double>(readPrintFileData().CurrentLayer) * thickness);
    editPrintFileData([rise](PrintFileData &r) { r.PauseRiseHeight = rise > 0 ? rise : 0; });
    if (rise > 0 && !motorRaiseOrDown(true)) {
        // The rise refused, never ended, or stopped with the job: the platform is not where a pause leaves it.
        // The print is not told paused; the run ends (failed, but for the job's end).
        return false;
    }
    editPrintFileData([](PrintFileData &r) { r.PauseFlag = true; });
    post(PrintEvent::PauseReached);
    setScreenSleepMode(1);
    return !m_stepFailed;
}

bool KLPrintFileBase::resumeHere() {
    qCDebug(lcPrint) << "handleOrders resume";
    const bool down = platformDown();
    const bool risen = readPrintFileData().PauseRiseHeight > 0;
    editPrintFileData([](PrintFileData &r) { r.PauseFlag = false; });
    if (down && risen) {
        if (!motorRaiseOrDown(false)) {
            // The descent refused, never ended, or stopped with the job: the platform is not back at its layer.
            // The print is not told resumed; the run ends (failed, but for the job's end).
            if (!m_stopping && !m_stepFailed) {
                markStepFailed("the platform did not return to its layer", "prntFailMotionBoard");
            }
            return false;
        }
        editPrintFileData([](PrintFileData &r) { r.PauseRiseHeight = 0; });
    }
    setScreenSleepMode(0);
    pause(10);
    if (down) {
        post(PrintEvent::Resumed);
    }
    return !m_stepFailed;
}

bool KLPrintFileBase::riseHome() {
    editPrintFileData([](PrintFileData &r) { r.PauseFlag = false; });
    stopMotor();
    const PrintParamater p = params();
    const bool home = moveToZero(p.LevelHeight, p.EleSpeed) && waitMotorArrivalPosition();
    printevents::notify([](PrintRunListener &l) { l.finalRise(false); });
    setPlatformDownInRun(false);
    if (!home) {
        // A refused move, a wait the board let run out or the job's end: the platform may still move. The run
        // ends as failed (but for the job's end) and the machine stays held until the board reports it at rest.
        if (!m_stopping && !m_stepFailed) {
            markStepFailed("the platform did not report home", "prntFailMotionBoard");
        }
        return false;
    }
    setPlatformAtRest(true);
    post(PrintEvent::Risen);
    return true;
}

void KLPrintFileBase::stopMotorToRest() {
    if (stopMotor()) {
        setPlatformAtRest(true);
    }
}

void KLPrintFileBase::endRunCleanup() {
    const PrintParamater p = params();
    if (p.AutoFeedSwitch) {
        machine().setAutoFeedBack();
    }
    if (p.PreHeatSwitch) {
        machine().setPreHeat(false);
    }
}

void KLPrintFileBase::failPrint(bool homed) {
    qCWarning(lcPrint) << "KLPrintFileBase::startPrintProcess, print failed";
    MotionBoard::motor(MotionBoard::Motor::Stop);
    endRunCleanup();
    setScreenSleepMode(1);
    g_printEndedFlag = true;
    printevents::notify([homed](PrintRunListener &l) { l.runEnded(PrintRunEnd::Failed, homed); });
    // The reason, for the screens to tell the user why the print ended.
    const char *reasonKey = m_failReasonKey.load();
    const QString reason = reasonKey != nullptr ? g_curLangManager.text(reasonKey) : QString();
    editPrintFileData([&reason](PrintFileData &r) {
        r.PrintStart = false;
        r.PauseFlag = false;
        r.ErrorMessage = reason;
    });
    setPlatformDown(false);
    post(PrintEvent::StepFailed);
}

// What the waits before the first layer check: resin level and vat temperature, their time limits, and
// whether the user is told when a limit runs out.
struct KLPrintFileBase::ReadyWait {
    bool feed, heat;
    std::function<bool()> liquidOk, tempOk;
    long long liquidLimit, tempLimit;  // seconds from the start
    bool warnLiquid, warnTemp;
    int poll;
};

bool KLPrintFileBase::printReady(long long startTime) {
    const PrintParamater g = params();
    const bool feed = g.AutoFeedSwitch;
    const bool heat = g.PreHeatSwitch;
    if (!feed && !heat) {
        return true;
    }
    const int target = static_cast<int>(g.PreHeatTemperature);
    PrintMachine &m = machine();
    ReadyWait w;
    w.feed = feed;
    w.heat = heat;
    w.liquidOk = [&m] { return m.liquidLevelStatus() == 1; };
    w.tempOk = [&m, target] {
        const QString text = m.preHeatCurValue();
        const double value = text.isEmpty() ? 0.0 : text.toDouble();
        return target <= value && value <= 60.0;
    };
    w.liquidLimit = static_cast<long long>(g.LiquidCheckTime) * 60;
    w.tempLimit = static_cast<long long>(g.TempCheckTime) * 60;
    w.warnLiquid = g_userCustomInfo.isCustom && g_userCustomInfo.liquidStatusTip;
    w.warnTemp = g_userCustomInfo.isCustom && g_userCustomInfo.tempCheckTip;
    w.poll = timing().readyPollMs;

    if (feed != heat) {
        qCDebug(lcPrint) << "KLPrintFileBase::startPrintProcess, setAutoFeed or PreHeatSwitch is true";
        if (feed) {
            m.setAutoFeed(true);
        }
        if (heat) {
            m.setPreHeat(true);
            m.setPreHeatValue(target);
        }
        return waitReadyOne(w, startTime);
    }

    qCDebug(lcPrint) << "KLPrintFileBase::startPrintProcess, setAutoFeed and PreHeatSwitch is true";
    m.setAutoFeed(true);
    // Both enabled: the heater is switched on as well, not only given its target.
    m.setPreHeat(true);
    m.setPreHeatValue(target);
    return waitReadyBoth(w, startTime);
}

bool KLPrintFileBase::waitReadyOne(const ReadyWait &w, long long startTime) {
    while (true) {
        if (!handleOrders()) {
            qCDebug(lcPrint) << "handleOrders return false";
            return false;
        }
        if ((w.feed && w.liquidOk()) || (w.heat && w.tempOk())) {
            qCDebug(lcPrint) << "KLPrintFileBase::startPrintProcess, liquidStatus or tempCheckStatus is ok, "
                                "will continue to print";
            pause(500);
            return true;
        }
        const long long elapsed = nowSeconds() - startTime;
        if (w.feed && elapsed > w.liquidLimit) {
            if (w.warnLiquid) {
                emit sigLiquidStatus(true);
            }
            qCWarning(lcPrint) << "KLPrintFileBase::startPrintProcess, liquidStatus check timeout, printer "
                                  "will continue to print";
            pause(500);
            return true;
        }
        if (w.heat && elapsed > w.tempLimit) {
            if (w.warnTemp) {
                emit sigTempCheckStatus(true);
            }
            qCWarning(lcPrint) << "KLPrintFileBase::startPrintProcess, tempCheckStatus check timeout, "
                                  "printer will continue to print";
            pause(500);
            return true;
        }
        if (!pause(w.poll)) {
            return false;
        }
    }
}

bool KLPrintFileBase::waitReadyBoth(const ReadyWait &w, long long startTime) {
    bool liquidWarned = false;
    bool tempWarned = false;
    while (true) {
        if (!handleOrders()) {
            qCDebug(lcPrint) << "handleOrders return false";
            return false;
        }
        const bool lOk = w.liquidOk();
        const bool tOk = w.tempOk();
        if (lOk && tOk) {
            qCDebug(lcPrint) << "KLPrintFileBase::startPrintProcess, liquidStatus and tempCheckStatus is ok, will continue to print";
            pause(500);
            return true;
        }
        const long long elapsed = nowSeconds() - startTime;
        const bool liquidLate = elapsed > w.liquidLimit;
        const bool tempLate = elapsed > w.tempLimit;
        if (liquidLate && !lOk && !liquidWarned) {
            liquidWarned = true;
            if (w.warnLiquid) {
                emit sigLiquidStatus(true);
            }
            qCWarning(lcPrint) << "KLPrintFileBase::startPrintProcess, liquidStatus check timeout, printer will continue to print, liquidStatusShow is " << 1;
        }
        if (tempLate && !tOk && !tempWarned) {
            tempWarned = true;
            if (w.warnTemp) {
                emit sigTempCheckStatus(true);
            }
            qCWarning(lcPrint) << "KLPrintFileBase::startPrintProcess, tempCheckStatus check timeout, printer will continue to print, tempCheckStatusShow is " << 1;
        }
        if (liquidLate && tempLate) {
            qCWarning(lcPrint) << "KLPrintFileBase::startPrintProcess, liquidStatus and tempCheckStatus check timeout, printer will continue to print";
            pause(500);
            return true;
        }
        if (!pause(w.poll)) {
            return false;
        }
    }
}

bool KLPrintFileBase::resinStirring() {
    const PrintParamater p = params();
    const auto clamp16 = [](int v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); };
    for (int i = 0; i < p.ReadyRiseSum; ++i) {
        if (!moveToZero(clamp16(p.ReadyRiseDistance), clamp16(p.ReadyRiseSpeed)) ||
            !moveToDown(clamp16(p.ReadyRiseDistance), clamp16(p.ReadyRiseSpeed))) {
            return false;
        }
    }
    // The platform goes back to its first-layer height; a rise height above the level height cannot take
    // it below zero.
    const int height = static_cast<int>(p.LevelHeight) - p.ReadyRiseHeight;
    return moveToDown(clamp16(height), p.EleSpeed);
}

// The print loop: begin, prepare the machine, print the layers, finish; every way out goes through endRun, and
// the life is told each run's end.
void KLPrintFileBase::runPrintProcess() {
    {
        std::lock_guard<std::mutex> runLock(m_loopLock);
        if (!m_stopping) {
            PrintRun run = beginRun();
            if (prepareMachine(run) && printLayers(run)) {
                finishPrint(run);
            }
            endRun(run);
        }
    }
    post(PrintEvent::RunEnded);
}

KLPrintFileBase::PrintRun KLPrintFileBase::beginRun() {
    qCDebug(lcPrint) << "start Print";
    m_stepFailed = false;
    m_failReasonKey = nullptr;
    m_layersDone = false;
    m_bParseFileFailed = false;
    m_bParseFileSuccess = false;
    markPrintLoopStarted();
    g_printEndedFlag = false;
    PrintRun run;
    run.startTime = nowSeconds();
    qCDebug(lcPrint) << "startTime is " << run.startTime;
    if (PreHeatCheck *c = g_preHeatCheck.load()) {
        c->setStartTime(run.startTime);
    }
    if (LiquidCheck *c = g_liquidCheck.load()) {
        c->setStartTime(run.startTime);
    }
    setPlatformDown(false);
    editPrintFileData([](PrintFileData &d) {
        d.PrintStart = false;
        d.Printing = true;
        d.PauseFlag = false;
        d.PrintRemainingTime = d.PrintTotalTime;
        d.CurrentLayer = 0;
        // Every run counts its own resin: the record keeps the previous job's volume, and a run restarted
        // after a pause before the first layer decodes layer 0 again.
        d.UsedVolume = 0;
    });
    run.layerCount = readPrintFileData().SliceLayerCount;
    const int layers = run.layerCount;
    printevents::notify([layers](PrintRunListener &l) { l.runStarted(layers); });
    uploadLayerData();
    beginPrintRun();
    run.special = params().TorveMachine == "QV58P";
    return run;
}

// Pre-print checks, homing, the way down to the first layer and the optional stirring; then the companion
// checks start and the panel wakes. False when the run ends here (run.endLog says where).
bool KLPrintFileBase::prepareMachine(PrintRun &run) {
    // The print holds the machine from its selection, through a pause before the first layer too; a run that
    // finds it held by another job moves nothing.
    if (!holdsMachine(MachineOwner::Print)) {
        markStepFailed("another job holds the machine", nullptr);
        run.endLog = "KLPrintFileBase::startPrintProcess, the machine is busy";
        return false;
    }
    const PrintParamater p = params();
    if (!run.special) {
        if (!printReady(run.startTime)) {
            run.endLog = "KLPrintFileBase::startPrintProcess, printReady is false";
            return false;
        }
    } else if (p.AutoFeedSwitch) {
        machine().setAutoFeed(true);
    }
    // From here the platform moves: it is at rest again only when the board reports it so.
    setPlatformAtRest(false);
    if (!moveToZero(p.LevelHeight, p.EleSpeed)) {
        run.endLog = "KLPrintFileBase::startPrintProcess, setAutoFeedBack, moveToZero is false";
        return false;
    }
    run.stage = RunStage::Homed;
    post(PrintEvent::Homed);
    printevents::notify([](PrintRunListener &l) { l.platformHomed(); });
    runTask([this] { parseClearImageInThread(); });
    runTask([this] { parseOnePrintImageInThread(); });
    if (!moveToDown(p.LevelHeight, p.EleSpeed)) {
        run.endLog = "KLPrintFileBase::startPrintProcess, setAutoFeedBack, moveToDown is false";
        return false;
    }
    setPlatformDownInRun(true);
    post(PrintEvent::FirstLayerReached);
    double speed = p.EleSpeed;
    if (!p.ExternalMotor) {
        speed *= 1.5;
    }
    if (p.ReadyRiseSwitch && !resinStirring()) {
        run.endLog = "KLPrintFileBase::startPrintProcess, setAutoFeedBack, moveToDown is false";
        return false;
    }
    updatePrintRemainingTime(speed > 0 ? p.LevelHeight * 1000.0 / speed : 0.0);
    if (!run.special && p.PreHeatSwitch) {
        if (PreHeatCheck *c = g_preHeatCheck.load()) {
            c->start(QThread::InheritPriority);
        }
    }
    if (p.AutoFeedSwitch) {
        if (LiquidCheck *c = g_liquidCheck.load()) {
            c->start(QThread::InheritPriority);
        }
    }
    setScreenSleepMode(0);
    return true;
}

// Layer by layer: the decoded image, the move-and-expose command, the image on the panel, the next decode,
// the image acknowledgement, the position wait and the checks. False when the run ends early.
bool KLPrintFileBase::printLayers(PrintRun &run) {
    run.stage = RunStage::Layers;
    int i = 0;
    while (i < run.layerCount) {
        qCDebug(lcPrint) << "join while ";
        editPrintFileData([i](PrintFileData &d) { d.CurrentLayer = static_cast<uint32_t>(i); });
        if (i != 0) {
            uploadLayerData();
        }
        bool ok = waitParsePrintImageComplete() && moveAndExpose(i);
        if (ok) {
            ++i;
            editPrintFileData([i](PrintFileData &d) { d.CurrentLayer = static_cast<uint32_t>(i); });
            printevents::notify([i](PrintRunListener &l) { l.layerShown(i); });
            runTask([this] { parseOnePrintImageInThread(); });
            ok = noticeDspImgFinish() && waitMotorArrivalPosition();
        }
        if (ok) {
            ok = waitHandlePrintStatus();
        }
        if (!ok || m_stepFailed) {
            run.lastStepOk = ok;
            return false;
        }
    }
    return true;
}

// One layer's move-and-expose command and its image on the panel.
bool KLPrintFileBase::moveAndExpose(int layer) {
    const PrintParamater p = params();
    const PrintFileData d = readPrintFileData();
    const bool isBottom = static_cast<uint32_t>(layer) < p.BottomExposureNum;
    const size_t index = static_cast<size_t>(layer);
    const float layerValue =
        index < d.MaxLayerGraphOutlineVec.size() ? static_cast<float>(d.MaxLayerGraphOutlineVec[index]) : 0.0f;
    if (!motorMove(isBottom, layerValue)) {
        return false;
    }
    try {
        if (sendPrintImage()) {
            return true;
        }
        markStepFailed("exposure image not shown", "prntFailLayerImage");
    } catch (const std::exception &e) {
        qCWarning(lcPrint) << "sendPrintImage is error" << e.what();
        markStepFailed("exposure image not shown", "prntFailLayerImage");
    }
    return false;
}

// After the last layer: the platform goes home, the print is finished, the heater's keep time starts and the
// resin feed-back is watched.
void KLPrintFileBase::finishPrint(PrintRun &run) {
    const PrintParamater p = params();
    qCDebug(lcPrint) << "KLPrintFileBase::startPrintProcess, print finished, quit thread";
    printevents::notify([](PrintRunListener &l) { l.finalRise(true); });
    const uint16_t layerCount = run.layerCount;
    editPrintFileData([layerCount](PrintFileData &d) { d.CurrentLayer = layerCount; });
    updateCurrentLayer();
    updatePrintRemainingTime(readPrintFileData().PrintRemainingTime);
    m_layersDone = true;
    post(PrintEvent::LastLayerDone);
    if (!riseHome()) {
        qCWarning(lcPrint) << "KLPrintFileBase::startPrintProcess, the platform did not report home after the last layer";
        return;
    }
    if (!run.special && p.PreHeatSwitch) {
        if (DeleayClosePreHeat *c = g_deleayClosePreHeat.load()) {
            c->requestSwitchOff();
        }
    }
    run.finished = true;
    if (p.AutoFeedSwitch) {
        qCDebug(lcPrint) << "KLPrintFileBase::startPrintProcess, setAutoFeedBack, print finished";
        machine().setAutoFeedBack();
        if (!run.special) {
            run.feedBackCut = !watchFeedBack();
        }
    }
}

// Until the resin level drops (the feed-back works) or LiquidFeedBackCheckTime passes; false when the job's end
// cut the watch short.
bool KLPrintFileBase::watchFeedBack() {
    const PrintParamater p = params();
    int level = machine().liquidLevelStatus();
    const long long t0 = nowSeconds();
    while (true) {
        if (!pause(timing().readyPollMs) || !handleOrders()) {
            qCDebug(lcPrint) << "handleOrders return false";
            return false;
        }
        level = machine().liquidLevelStatus();
        if (level != 1) {
            qCDebug(lcPrint) << "KLPrintFileBase::startPrintProcess, liquidLevel reduce, auto feed back nomal work";
            return true;
        }
        if (nowSeconds() - t0 > static_cast<long long>(p.LiquidFeedBackCheckTime) * 60) {
            qCDebug(lcPrint) << "KLPrintFileBase::startPrintProcess, liquid level does not change, please check auto feed back";
            if (g_userCustomInfo.isCustom && g_userCustomInfo.feedBackTip) {
                emit sigFeedBackTimeout(true);
            }
            return true;
        }
    }
}

// The one end of a run. A finished print puts the panel to sleep (unless its feed-back watch was cut short);
// a run that ended early undoes the feed and the heater, and a failed step ends it through the failed phase.
void KLPrintFileBase::endRun(const PrintRun &run) {
    const bool homed = run.stage != RunStage::Preparing;
    if (run.finished) {
        if (!run.feedBackCut) {
            editPrintFileData([](PrintFileData &d) { d.CurrentLayer = 0; });
        }
        g_printEndedFlag = true;
        if (!run.feedBackCut) {
            setScreenSleepMode(1);
        }
        printevents::notify([](PrintRunListener &l) { l.runEnded(PrintRunEnd::Finished, true); });
        return;
    }
    const bool feed = params().AutoFeedSwitch;
    if (run.stage == RunStage::Layers) {
        qCDebug(lcPrint) << "startPrintProcess status= " << run.lastStepOk;
        if (feed) {
            qCDebug(lcPrint) << "KLPrintFileBase::startPrintProcess, setAutoFeedBack, tatus is " << run.lastStepOk;
        }
    } else if (feed) {
        qCDebug(lcPrint) << run.endLog;
    }
    if (m_stepFailed && !m_stopping) {
        failPrint(homed);
        return;
    }
    endRunCleanup();
    if (run.stage == RunStage::Layers) {
        g_printEndedFlag = true;
    }
    printevents::notify([homed](PrintRunListener &l) { l.runEnded(PrintRunEnd::Interrupted, homed); });
}
