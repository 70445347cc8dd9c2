// A manual resin-pump run asked for by a screen (ManualFeed) and its time limit (ManualFeedCheck): a thread
// that polls every 5 s and, once the run time has passed since the last start time given, stops the pump
// (when the manual run is still on), clears the manual pump state and emits sigRunTimeout. One timer per
// process. The pump is driven through the calls the facade registers (setPump), so this stays below it.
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

// The manual run: feeding (1) or feeding back (2) until stopped or, with a limit, until the timer ends it.
// Any thread may call.
class ManualFeed {
public:
    struct Pump {
        std::function<void()> feed, back, off;
    };
    static void setPump(Pump pump);
    static Pump pump();
    // Pump on in the direction given; limitMinutes > 0 starts the time limit from now.
    static void start(int direction, int limitMinutes);
    // Pump off and the state idle, whatever it was.
    static void stop();
    static int state() { return curFeedState.load(); }
    // Runs f on context's thread each time the limit ended a run (the timer is made here when missing).
    static void onTimeout(QObject *context, std::function<void()> f);
    // Pump off through the registered call (the timer's own way out).
    static void pumpOff();

    // The feed settings into the machine record and the parameter store: the automatic-feed switch, and
    // the two delays in minutes.
    static void saveAutoFeedSwitch(bool on);
    static void saveDelays(uint32_t feedMinutes, uint32_t backMinutes);
};
