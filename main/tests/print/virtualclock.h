// A virtual clock for the print companions (check threads, delayed switch-off, print-time ticker), installed
// for the life of the object: time moves when the test moves it and, unless the clock is manual, when a
// companion sleeps, by the length of the sleep. Actions can be set at virtual times; each runs once, on the
// sleeping thread, before the sleep that reaches its time. A manual clock suits tests in which companions
// that other tests left running must not move the time.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "print/klprintcompanions.h"

class VirtualClock {
public:
    static constexpr qint64 kStartMs = 1'700'000'000'000;

    explicit VirtualClock(bool sleepsMoveTime = true) : m_sleepsMoveTime(sleepsMoveTime) {
        companionclock::set([this] { return m_now.load(); }, [this](int ms) { sleep(ms); });
    }
    ~VirtualClock() { companionclock::set(nullptr, nullptr); }

    qint64 now() const { return m_now; }
    qint64 elapsedMs() const { return m_now - kStartMs; }
    void advance(qint64 ms) { m_now += ms; }
    // Runs action at the first sleep at or after elapsedMs.
    void at(qint64 elapsedMs, std::function<void()> action) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_actions.push_back({elapsedMs, std::move(action), false});
    }

private:
    struct Action {
        qint64 elapsedMs;
        std::function<void()> run;
        bool done;
    };
    void sleep(int ms) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (Action &a : m_actions) {
                if (!a.done && elapsedMs() >= a.elapsedMs) {
                    a.done = true;
                    due.push_back(a.run);
                }
            }
        }
        for (const auto &run : due) {
            run();
        }
        if (m_sleepsMoveTime) {
            m_now += ms;
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));  // at the pace of the real clock
        }
    }

    const bool m_sleepsMoveTime;
    std::atomic<qint64> m_now{kStartMs};
    std::mutex m_lock;
    std::vector<Action> m_actions;
};
