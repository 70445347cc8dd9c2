// The timed clean exposure: one run at a time, lit and darkened through the light it is given. Every way a
// run ends turns the light off exactly once: a stop, its deadline, a new light, the service going away.
//
// A screen drawing the count-down may end the run itself one refresh after its end; while it keeps drawing
// (markDrawn within kDrawnHoldMs of the run's clock) the deadline waits for it, never longer than kGraceMs.
// Without such a screen the run's own watcher thread ends it at the deadline, so the UV light never stays on
// after its screen was replaced.
//
// Any thread may call; the light's calls run outside the run's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "display/cleanrunstatus.h"

class CleanRun {
public:
    struct Light {
        std::function<PanelLightStart()> on;
        std::function<void()> off;
    };

    static constexpr int64_t kDrawnHoldMs = 500;
    static constexpr int64_t kGraceMs = 1000;
    static constexpr int kWatchPeriodMs = 100;

    CleanRun() = default;
    ~CleanRun();
    CleanRun(const CleanRun &) = delete;
    CleanRun &operator=(const CleanRun &) = delete;

    // The process's run.
    static CleanRun &instance();

    void setLight(Light light);
    // Lights the panel and runs until now + durationMs; anything but Lit leaves no run (NotLit also without a
    // light). A start during a run lights again and takes the new deadline and tag.
    PanelLightStart start(int64_t durationMs, int tag);
    // Ends the run and turns the light off; nothing when no run is on.
    void stop();
    CleanRunStatus status() const;
    // A screen has just drawn the count-down: it ends the run itself.
    void markDrawn();

    // Milliseconds since the epoch on the run's clock; tests put their own in (empty: the real one).
    int64_t nowMs() const;
    void setClockForTests(std::function<int64_t()> clock);
    // Forgets the run without touching the light (tests).
    void resetForTests();

private:
    void watch();
    bool dueLocked(int64_t now) const;
    // Ends the run under the lock held by l; the light goes off after the lock is let go.
    void endLocked(std::unique_lock<std::mutex> &l);

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_watcher;  // started with the first run, ended by the destructor
    bool m_quit = false;    // guarded by m_lock, as are the fields below
    Light m_light;
    std::function<int64_t()> m_clock;
    CleanRunStatus m_status;
    int64_t m_drawnAtMs = INT64_MIN;
};
