/*
 * Supplies wall-clock time, monotonic time and sleeping, each through a function installed with
 * set or, without one, through Qt. g_clockLock guards both functions.
 */
#include "config/companionclock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <mutex>

namespace {
std::mutex g_clockLock;
std::function<qint64()> g_epochMs;
std::function<void(int)> g_sleepMs;
}  // namespace

namespace companionclock {
void set(std::function<qint64()> epochMs, std::function<void(int)> sleepMs) {
    std::lock_guard<std::mutex> lock(g_clockLock);
    g_epochMs = std::move(epochMs);
    g_sleepMs = std::move(sleepMs);
}

qint64 epochMs() {
    std::function<qint64()> now;
    {
        std::lock_guard<std::mutex> lock(g_clockLock);
        // Copied so that the call runs without the lock and may itself use this module.
        now = g_epochMs;
    }
    return now ? now() : QDateTime::currentMSecsSinceEpoch();
}

qint64 epochSeconds() { return epochMs() / 1000; }

qint64 monotonicMs() {
    {
        std::lock_guard<std::mutex> lock(g_clockLock);
        // An installed epoch source drives this clock too. It runs under the lock here, so it must
        // not call back into this module.
        if (g_epochMs) {
            return g_epochMs();
        }
    }
    // Starts at the first call, so readings count from there.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

void sleepMs(int ms) {
    std::function<void(int)> sleep;
    {
        std::lock_guard<std::mutex> lock(g_clockLock);
        sleep = g_sleepMs;
    }
    if (sleep) {
        sleep(ms);
    } else {
        QThread::msleep(static_cast<unsigned long>(ms));
    }
}
}  // namespace companionclock
