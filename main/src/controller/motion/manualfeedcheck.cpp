/*
 * Drives the resin pump through functions registered from outside and ends a time-limited run from
 * a polling thread. A start records the direction in curFeedState, calls the pump function, then
 * gives the timer its start time and limit before starting it. A stop by hand and the timer both
 * reset that state, and the timer uses a compare-exchange so that it ends a run once and leaves an
 * idle pump alone. The pump and clock functions sit behind two mutexes, held just long enough to
 * copy or replace them.
 */
#include "motion/manualfeedcheck.h"

#include <QDateTime>
#include <QDebug>

#include <mutex>

#include "config/klparsefilemanager.h"
#include "config/machinestates.h"
#include "config/printparamater.h"
#include "config/logcategories.h"

std::atomic<int> curFeedState{stateNumber(PumpState::Idle)};
// Made on first need by start() or onTimeout(), so a handler can be connected before a run has had
// a limit.
ManualFeedCheck *g_manualFeedCheck = nullptr;

namespace {
// Function-local, so the facade may register its pump during static initialisation in any order.
std::mutex &pumpLock() {
    static std::mutex lock;
    return lock;
}
ManualFeed::Pump &registeredPump() {  // guarded by pumpLock()
    static ManualFeed::Pump pump;
    return pump;
}
std::mutex clockLock;
std::function<int64_t()> clockNow;
std::function<void(int)> clockSleep;

void sleepMs(int ms) {
    // The function is copied out so that a five-second sleep does not hold clockLock, which
    // nowSeconds() and setClockForTests() need too.
    std::function<void(int)> sleep;
    {
        std::lock_guard<std::mutex> l(clockLock);
        sleep = clockSleep;
    }
    if (sleep) {
        sleep(ms);
    } else {
        QThread::msleep(static_cast<unsigned long>(ms));
    }
}
}  // namespace

ManualFeedCheck::ManualFeedCheck() : QThread(nullptr) {}

void ManualFeedCheck::setStartTime(int64_t seconds) { m_startTime = seconds; }

void ManualFeedCheck::setRunTime(int minutes) { m_runTime = minutes; }

int64_t ManualFeedCheck::nowSeconds() {
    std::function<int64_t()> now;
    {
        std::lock_guard<std::mutex> l(clockLock);
        now = clockNow;
    }
    return now ? now() : QDateTime::currentSecsSinceEpoch();
}

void ManualFeedCheck::setClockForTests(std::function<int64_t()> now, std::function<void(int)> sleep) {
    std::lock_guard<std::mutex> l(clockLock);
    clockNow = std::move(now);
    clockSleep = std::move(sleep);
}

void ManualFeedCheck::run() {
    qCDebug(lcMotion) << "enter ManualFeedCheck::run";
    // The time is tested after each sleep, so a run can overshoot its limit by about one poll.
    // Start time and limit are read again every round: a 2-minute run started at second 1000 ends
    // from 1120, but a new 2-minute start at 1060 moves that to 1180.
    do {
        sleepMs(5000);
    } while (nowSeconds() - m_startTime.load() < static_cast<int64_t>(m_runTime.load()) * 60);
    // Only the manual run this timer measured is stopped: after a stop by hand the pump may be running for
    // someone else (a print's feed).
    int state = curFeedState.load();
    // If stop() or start() changes the state after the load, the exchange fails and the pump is
    // left as that call set it.
    if (isPumping(stateFromNumber<PumpState>(state)) &&
        curFeedState.compare_exchange_strong(state, stateNumber(PumpState::Idle))) {
        ManualFeed::pumpOff();
    }
    emit sigRunTimeout();
}

void ManualFeed::setPump(Pump pump) {
    std::lock_guard<std::mutex> l(pumpLock());
    registeredPump() = std::move(pump);
}

ManualFeed::Pump ManualFeed::pump() {
    std::lock_guard<std::mutex> l(pumpLock());
    return registeredPump();
}

void ManualFeed::pumpOff() {
    // Called outside the lock, since a pump function that used setPump() or pump() would otherwise
    // block on a mutex its own thread holds.
    std::function<void()> off;
    {
        std::lock_guard<std::mutex> l(pumpLock());
        off = registeredPump().off;
    }
    if (off) {
        off();
    } else {
        qCWarning(lcMotion) << "manual feed: no pump registered to switch off";
    }
}

void ManualFeed::start(int direction, int limitMinutes) {
    std::function<void()> on;
    {
        std::lock_guard<std::mutex> l(pumpLock());
        on = stateFromNumber<PumpState>(direction) == PumpState::Feeding ? registeredPump().feed
                                                                         : registeredPump().back;
    }
    curFeedState = direction;
    if (on) {
        on();
    }
    if (limitMinutes > 0) {
        if (g_manualFeedCheck == nullptr) {
            g_manualFeedCheck = new ManualFeedCheck();
        }
        // Both values are set before start(), because the thread reads them. QThread::start() does
        // nothing on a running thread, which then picks up the new values at its next poll.
        g_manualFeedCheck->setStartTime(ManualFeedCheck::nowSeconds());
        g_manualFeedCheck->setRunTime(limitMinutes);
        g_manualFeedCheck->start(QThread::InheritPriority);
    }
}

void ManualFeed::stop() {
    // Idle is stored first, so a timer expiring now finds no run to end and leaves the switching
    // off to this call.
    curFeedState = stateNumber(PumpState::Idle);
    pumpOff();
}

void ManualFeed::onTimeout(QObject *context, std::function<void()> f) {
    if (g_manualFeedCheck == nullptr) {
        g_manualFeedCheck = new ManualFeedCheck();
    }
    QObject::connect(g_manualFeedCheck, &ManualFeedCheck::sigRunTimeout, context, std::move(f));
}

void ManualFeed::saveAutoFeedSwitch(bool on) {
    editPrintParamater([on](PrintParamater &p) { p.AutoFeedSwitch = on; });
    KLParseFileManager::getInstance()->saveValues({{"AutoFeedSwitch", on}});
}

void ManualFeed::saveDelays(uint32_t feedMinutes, uint32_t backMinutes) {
    editPrintParamater([feedMinutes, backMinutes](PrintParamater &p) {
        p.FeedDelayValue = feedMinutes;
        p.FeedBackDelayValue = backMinutes;
    });
    // Both in one save: a power cut never leaves one delay saved without the other.
    KLParseFileManager::getInstance()->saveValues({{"FeedDelayValue", static_cast<int>(feedMinutes)},
                                                   {"FeedBackDelayValue", static_cast<int>(backMinutes)}});
}
