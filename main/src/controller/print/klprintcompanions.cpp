#include "print/klprintcompanions.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdlib>
#include <mutex>

#include "config/companionclock.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "print/printevents.h"
#include "print/printfiledata.h"
#include "print/printmachine.h"
#include "print/threadhandover.h"
#include "config/printparamater.h"
#include "config/printrecord.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"

std::atomic<bool> g_printStartedFlag{false};
std::atomic<bool> g_printEndedFlag{false};
std::atomic<uint64_t> g_printGeneration{0};
std::atomic<PreHeatCheck *> g_preHeatCheck{nullptr};
std::atomic<LiquidCheck *> g_liquidCheck{nullptr};
std::atomic<DeleayClosePreHeat *> g_deleayClosePreHeat{nullptr};

namespace {
const int kCheckStepMs = 2000;
const int kKeepStepMs = 200;
const char kSpecialModel[] = "QV58P";

template <class T>
void createOnce(std::atomic<T *> &global) {
    if (global.load() == nullptr) {
        T *thread = new T();
        T *expected = nullptr;
        if (!global.compare_exchange_strong(expected, thread)) {
            delete thread;
        }
    }
}
}  // namespace

void markPrintLoopStarted() {
    ++g_printGeneration;
    g_printStartedFlag = true;
    printrecord::setRunning(true);
}

namespace {
// Ends the print's record being in force when its run ends (the start is marked by markPrintLoopStarted, before
// any listener hears of the run, so the time-lapse started by it reads the print's record from its first look).
class RecordRunEnd final : public PrintRunListener {
public:
    void runEnded(PrintRunEnd, bool) override { printrecord::setRunning(false); }
};
}  // namespace

namespace {
// Set when the process exits: the check threads end without switching anything, and the exit waits for
// them, so none of them reaches into the facade's objects while those are being destroyed.
std::atomic<bool> g_companionsExiting{false};

void endCompanionsAtExit() {
    g_companionsExiting = true;
    for (QThread *t : {static_cast<QThread *>(g_deleayClosePreHeat.load()),
                       static_cast<QThread *>(g_preHeatCheck.load()), static_cast<QThread *>(g_liquidCheck.load())}) {
        if (t != nullptr && t->wait(5000)) {
            handover::acquire(t);
        }
    }
}

// Marks the end of a check thread's run for the thread sanitizer: the exit's QThread::wait orders the run's
// last work (a switch-off through the facade) before the facade's objects are destroyed, but inside Qt,
// where the sanitizer does not see it. Made first in run(), so it ends after everything the run did.
class RunEnd {
public:
    explicit RunEnd(QThread *thread) : m_thread(thread) {}
    RunEnd(const RunEnd &) = delete;
    RunEnd &operator=(const RunEnd &) = delete;
    ~RunEnd() { handover::release(m_thread); }

private:
    QThread *m_thread;
};
}  // namespace

void createPrintCheckThreads() {
    static RecordRunEnd recordRunEnd;
    printevents::subscribe(&recordRunEnd);
    createOnce(g_deleayClosePreHeat);
    createOnce(g_preHeatCheck);
    createOnce(g_liquidCheck);
    // Registered after the facade's objects were built, so it runs before they are destroyed.
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(endCompanionsAtExit); });
}

namespace {
// What a check thread watches: whether the value is good now, its warning and switch-off times (minutes),
// and its warning.
struct Watched {
    const char *name;
    std::function<bool()> good;
    uint32_t PrintParamater::*warnMinutes;
    uint32_t PrintParamater::*offMinutes;
    std::function<void()> warn;
};

// The loop of a check thread, every two seconds: a good value moves both times to now; a bad one warns every
// warnMinutes (or ends the watch when the print has ended by then). True once the value stayed bad for
// offMinutes: the caller switches off.
bool watchUntilOff(std::atomic<qint64> &startTime, const Watched &w) {
    qint64 lastWarn = companionclock::epochSeconds();
    while (true) {
        if (g_companionsExiting) {
            return false;
        }
        const bool good = w.good();
        const PrintParamater p = printrecord::inForce();
        const qint64 now = companionclock::epochSeconds();
        if (good) {
            startTime = now;
            lastWarn = now;
        }
        if (now - lastWarn >= static_cast<qint64>(p.*w.warnMinutes) * 60) {
            if (g_printEndedFlag) {
                qCDebug(lcPrint) << w.name << "print ended, quit";
                return false;
            }
            if (p.TorveMachine != kSpecialModel) {
                lastWarn = now;
                w.warn();
            }
        }
        if (now - startTime >= static_cast<qint64>(p.*w.offMinutes) * 60) {
            return true;
        }
        companionclock::sleepMs(kCheckStepMs);
    }
}
}  // namespace

void PreHeatCheck::run() {
    const RunEnd end(this);
    qCDebug(lcPrint) << "enter PreHeatCheck::run";
    g_printStartedFlag = false;
    double temperature = 0;  // an empty reading keeps the last one
    const auto good = [&temperature] {
        const QString text = installedPrintMachine().preHeatCurValue();
        if (!text.isEmpty()) {
            temperature = text.toDouble();
        }
        return printrecord::inForce().PreHeatTemperature <= temperature && temperature <= 60;
    };
    const auto warn = [this] {
        qCDebug(lcPrint) << "PreHeatCheck::run send sigTempCheckStatus";
        if (g_userCustomInfo.isCustom && g_userCustomInfo.tempCheckTip) {
            emit sigTempCheckStatus(true);
        }
    };
    if (watchUntilOff(m_startTime, {"PreHeatCheck::run", good, &PrintParamater::TempCheckTime,
                                    &PrintParamater::PreModuleCheckTime, warn})) {
        installedPrintMachine().setPreHeat(false);
        qCDebug(lcPrint) << "PreHeatCheck::run setAutoFeed is false";
    }
}

void LiquidCheck::run() {
    const RunEnd end(this);
    qCDebug(lcPrint) << "enter LiquidCheck::run";
    g_printStartedFlag = false;
    const auto good = [] { return installedPrintMachine().liquidLevelStatus() != 0; };
    const auto warn = [this] {
        qCDebug(lcPrint) << "LiquidCheck::run send sigLiquidStatus";
        if (g_userCustomInfo.isCustom && g_userCustomInfo.liquidStatusTip) {
            emit sigLiquidStatus(true);
        }
    };
    if (watchUntilOff(m_startTime, {"LiquidCheck::run", good, &PrintParamater::LiquidCheckTime,
                                    &PrintParamater::FeedModuleCheckTime, warn})) {
        installedPrintMachine().setAutoFeed(false);
        qCDebug(lcPrint) << "LiquidCheck::run setAutoFeed is false";
    }
}

void DeleayClosePreHeat::requestSwitchOff() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_requestedFor = g_printGeneration;
    m_requestedAtMs = companionclock::epochMs();
    m_keepMinutes = printrecord::inForce().TempKeepTime;
    if (m_busy) {
        return;
    }
    m_busy = true;
    lock.unlock();
    wait();  // a run that has just handed back the busy mark is ending
    start(QThread::InheritPriority);
}

void DeleayClosePreHeat::run() {
    const RunEnd end(this);
    g_printStartedFlag = false;
    uint64_t generation;
    qint64 t0;
    uint32_t keepMinutes;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        generation = m_requestedFor;
        t0 = m_requestedAtMs;
        keepMinutes = m_keepMinutes;
    }
    while (true) {
        while ((companionclock::epochMs() - t0) / 1000 <= static_cast<qint64>(keepMinutes) * 60) {
            if (g_companionsExiting) {
                return;
            }
            companionclock::sleepMs(kKeepStepMs);
        }
        bool printStarted = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_requestedFor != generation) {
                // A later print ended during the keep time: the keep time counts from its request.
                generation = m_requestedFor;
                t0 = m_requestedAtMs;
                keepMinutes = m_keepMinutes;
                continue;
            }
            m_busy = false;
            printStarted = g_printGeneration != generation;
        }
        if (printStarted) {
            qCDebug(lcPrint) << "DeleayClosePreHeat::run a print started during the keep time, pre-heat stays on";
        } else {
            installedPrintMachine().setPreHeat(false);
        }
        return;
    }
}

PrintTimeTicker &PrintTimeTicker::instance() {
    static PrintTimeTicker ticker;
    return ticker;
}

void PrintTimeTicker::restart() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_accumulatedMs = 0;
    m_counting = true;
    m_since = companionclock::monotonicMs();
}

void PrintTimeTicker::setCounting(bool counting) {
    std::lock_guard<std::mutex> lock(m_lock);
    const int64_t now = companionclock::monotonicMs();
    if (m_counting) {
        m_accumulatedMs += now - m_since;
    }
    m_counting = counting;
    m_since = now;
}

int64_t PrintTimeTicker::usedSeconds() const {
    std::lock_guard<std::mutex> lock(m_lock);
    const int64_t ms = m_accumulatedMs + (m_counting ? companionclock::monotonicMs() - m_since : 0);
    return ms / 1000;
}

PostPrinterInfoThread::PostPrinterInfoThread() = default;

PostPrinterInfoThread::~PostPrinterInfoThread() {
    wait();
    // Orders the drain's last use of the queue before its destruction also for race checkers that do not see
    // into QThread::wait.
    std::lock_guard<std::mutex> lock(m_lock);
}

void PostPrinterInfoThread::postLocalPrint() { enqueue(PostLocalPrint, localPrintRecordBody()); }

void PostPrinterInfoThread::postPrintState(const QString &printId, int state, int timeSpent, int realVolume) {
    enqueue(PostPrintState, printStateBody(printId, state, timeSpent, realVolume));
}

QJsonObject PostPrinterInfoThread::localPrintRecordBody() {
    const PrintFileData data = readPrintFileData();
    QJsonObject printer;
    printer.insert("name", QString::fromStdString(printrecord::inForce().TorveMachine));
    printer.insert("type", 2);
    QJsonObject body;
    body.insert("printer", printer);
    body.insert("localPrintId", data.PrintId);
    body.insert("fileName", QString::fromStdString(data.FileName));
    body.insert("type", 2);
    body.insert("printTime", data.PrintRemainingTime);
    body.insert("filamentLen", data.TotalVolume);
    body.insert("layerCount", data.SliceLayerCount);
    return body;
}

QJsonObject PostPrinterInfoThread::printStateBody(const QString &printId, int state, int timeSpent, int realVolume) {
    QJsonObject body;
    body.insert("printId", printId);
    body.insert("state", state);
    if (timeSpent != 0) {
        body.insert("timeSpent", timeSpent);
    }
    if (realVolume != 0) {
        body.insert("filamentRealVolume", realVolume);
    }
    return body;
}

void PostPrinterInfoThread::enqueue(PostStatus status, QJsonObject body) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_queue.push_back(Post{status, std::move(body)});
    if (m_draining) {
        return;  // the running drain takes it after the posts before it
    }
    m_draining = true;
    lock.unlock();
    wait();  // a drain that has just found its queue empty is ending
    start(QThread::InheritPriority);
}

void PostPrinterInfoThread::run() {
    while (true) {
        Post post;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_queue.empty()) {
                m_draining = false;
                return;
            }
            post = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const QString body = QString::fromUtf8(QJsonDocument(post.body).toJson(QJsonDocument::Indented));
        QString url = getApiPreUrl();
        if (post.status == PostPrintState) {
            url += "api/klw/v2/device/user/printStopReport";
            qCDebug(lcPrint) << "bodyData : " << body;
        } else {
            url += "api/klw/v2/device/user/localPrint";
            qCDebug(lcPrint) << "bodyData:" << body;
        }
        printevents::reports().postRecord(url, body);
    }
}
