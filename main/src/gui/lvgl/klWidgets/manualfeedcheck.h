// The time limit of a manual resin-pump run started on the portrait feeding screen: a thread that polls
// every 5 s and, once the run time has passed since the last start time given, stops the pump (when the
// manual run is still on), clears the manual pump state and emits sigRunTimeout. One instance per process.
#pragma once

#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>

// Manual pump state shared with the feeding screen: 0 idle, 1 feeding, 2 feeding back.
extern std::atomic<int> curFeedState;

class ManualFeedCheck : public QThread {
    Q_OBJECT
public:
    ManualFeedCheck();

    void setStartTime(int64_t seconds);
    void setRunTime(int minutes);

    // Seconds since the epoch as the timer sees them.
    static int64_t nowSeconds();
    // Replaces the clock and the poll's sleep (tests); empty functions restore the system ones.
    static void setClockForTests(std::function<int64_t()> now, std::function<void(int ms)> sleep);

signals:
    void sigRunTimeout();

protected:
    void run() override;

private:
    std::atomic<int64_t> m_startTime{0};
    std::atomic<int> m_runTime{0};
};

extern ManualFeedCheck *g_manualFeedCheck;
