/*
 * Implements a time limit as a sleep-and-compare loop. The start time and the limit are atomics
 * read afresh after each sleep, so a setter called from another thread moves the deadline of a run
 * in progress. Clock and sleep can be swapped, both under one lock.
 */
#include "manualfeedcheck.h"

#include <QDateTime>
#include <QDebug>

#include <mutex>

#include "klcontroller.h"

std::atomic<int> curFeedState{0};
ManualFeedCheck *g_manualFeedCheck = nullptr;

namespace {
std::mutex clockLock;
std::function<int64_t()> clockNow;
std::function<void(int)> clockSleep;

// The function is copied under the lock and called outside it, so a 5 s sleep does not block
// nowSeconds() or setClockForTests().
void sleepMs(int ms) {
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
    qDebug() << "enter ManualFeedCheck::run";
    do {
        // Sleeping comes first, so even a limit of 0 minutes waits one poll.
        sleepMs(5000);
    } while (nowSeconds() - m_startTime.load() < static_cast<int64_t>(m_runTime.load()) * 60);
    // Only the manual run this timer measured is stopped: after a stop by hand the pump may be running for
    // someone else (a print's feed).
    int state = curFeedState.load();
    // The exchange succeeds only if the state is still the one just read; if the screen changes it
    // in between, the pump is left alone. The signal goes out either way.
    if (state != 0 && curFeedState.compare_exchange_strong(state, 0)) {
        KLController::setMenuFeed(false);
    }
    emit sigRunTimeout();
}
