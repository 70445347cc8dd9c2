/*
 * Runs one timed exposure at a time. start lights the panel through the callbacks given to
 * setLight, records the deadline and wakes a watcher thread, which ends the run when nobody else
 * has. stop, the destructor and the watcher all finish a run through endLocked. One mutex guards
 * the shared state and is let go around the light and clock callbacks, so setLight has to come
 * before the first start.
 */
#include "display/cleanrun.h"

#include <QDateTime>
#include <QDebug>

#include <chrono>
#include "config/logcategories.h"

CleanRun &CleanRun::instance() {
    // Kept to the end of the process: the light's owners are torn down in no known order at exit.
    static CleanRun *run = new CleanRun;
    return *run;
}

CleanRun::~CleanRun() {
    std::unique_lock<std::mutex> l(m_lock);
    m_quit = true;
    if (m_status.running) {
        endLocked(l);
        // endLocked returns with the lock released; it is taken again because unlocking a
        // unique_lock that owns nothing throws.
        l.lock();
    }
    // The watcher needs this lock to see m_quit, so joining while holding it would deadlock.
    l.unlock();
    m_wake.notify_all();
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
}

void CleanRun::setLight(Light light) {
    std::lock_guard<std::mutex> l(m_lock);
    m_light = std::move(light);
}

int64_t CleanRun::nowMs() const {
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> l(m_lock);
        clock = m_clock;
    }
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

void CleanRun::setClockForTests(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> l(m_lock);
    m_clock = std::move(clock);
}

PanelLightStart CleanRun::start(int64_t durationMs, int tag) {
    std::function<PanelLightStart()> on;
    {
        std::lock_guard<std::mutex> l(m_lock);
        on = m_light.on;
    }
    const PanelLightStart lit = on ? on() : PanelLightStart::NotLit;
    if (lit != PanelLightStart::Lit) {
        qCWarning(lcDisplay) << "clean run not started:"
                             << (lit == PanelLightStart::MachineBusy ? "the machine is busy" : "the panel could not be lit");
        return lit;
    }
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> l(m_lock);
    m_status = CleanRunStatus{true, now + durationMs, tag};
    // Drops the draw mark of an earlier run, so the new one waits only for a screen that draws
    // during it.
    m_drawnAtMs = INT64_MIN;
    if (!m_watcher.joinable()) {
        m_watcher = std::thread([this] { watch(); });
    }
    m_wake.notify_all();
    return PanelLightStart::Lit;
}

void CleanRun::stop() {
    std::unique_lock<std::mutex> l(m_lock);
    if (m_status.running) {
        endLocked(l);
    }
}

CleanRunStatus CleanRun::status() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_status;
}

void CleanRun::markDrawn() {
    // Read before locking, because nowMs takes the same non-recursive mutex.
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> l(m_lock);
    m_drawnAtMs = now;
}

void CleanRun::resetForTests() {
    std::lock_guard<std::mutex> l(m_lock);
    m_status = CleanRunStatus{};
    m_drawnAtMs = INT64_MIN;
}

bool CleanRun::dueLocked(int64_t now) const {
    if (now < m_status.endMs) {
        return false;
    }
    // With endMs 10000 and a last draw at 9800, the run is not due at 10050 (250 ms old) but is at
    // 10301. If drawing goes on, it is due at 11000.
    const bool drawn = m_drawnAtMs != INT64_MIN && now - m_drawnAtMs <= kDrawnHoldMs;
    return !drawn || now >= m_status.endMs + kGraceMs;
}

void CleanRun::endLocked(std::unique_lock<std::mutex> &l) {
    // Marked over first, so whoever sees the light off also sees the run ended.
    m_status.running = false;
    const std::function<void()> off = m_light.off;
    l.unlock();
    qCDebug(lcDisplay) << "clean run ended: stopClear";
    if (off) {
        off();
    }
}

void CleanRun::watch() {
    std::unique_lock<std::mutex> l(m_lock);
    while (!m_quit) {
        if (!m_status.running) {
            m_wake.wait(l, [this] { return m_quit || m_status.running; });
            continue;
        }
        m_wake.wait_for(l, std::chrono::milliseconds(kWatchPeriodMs));
        if (m_quit || !m_status.running) {
            continue;
        }
        const std::function<int64_t()> clock = m_clock;
        l.unlock();
        const int64_t now = clock ? clock() : QDateTime::currentMSecsSinceEpoch();
        l.lock();
        // stop may have ended the run while the lock was free; without this second look the light
        // would be turned off twice.
        if (m_status.running && dueLocked(now)) {
            qCDebug(lcDisplay) << "clean run reached its deadline";
            endLocked(l);
            l.lock();
        }
    }
}
