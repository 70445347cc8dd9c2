/*
 * Keeps the fan's switch-off target in shared atomics and measures it with a clock that can be
 * replaced.
 */
#include "motion/coolingfantimer.h"

#include <QDateTime>

#include <mutex>

std::atomic<bool> g_isTimerRun{false};
std::atomic<bool> g_isTimeout{false};
std::atomic<int64_t> g_targetTime{0};

namespace {
std::mutex g_clockLock;
std::function<int64_t()> g_clock;
}  // namespace

int64_t fanClockMs() {
    std::function<int64_t()> clock;
    {
        // The clock is copied under the lock but called outside it, so it may itself call
        // setFanClock() without deadlocking.
        std::lock_guard<std::mutex> lock(g_clockLock);
        clock = g_clock;
    }
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

void setFanClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(g_clockLock);
    g_clock = std::move(clock);
}

void armCoolingFanTimer() {
    g_isTimeout = false;
    g_targetTime = fanClockMs() + 600000;
    // Raised last, so a reader that sees it turn true also finds the new target.
    g_isTimerRun = true;
}
