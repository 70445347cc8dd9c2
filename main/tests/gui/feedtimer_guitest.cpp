// The manual feed timer with an injected clock whose 5 s sleeps move it on: the feed-off frame at the
// motion-board simulator 480..485 s and 900..905 s after the last start, a new start moving the limit,
// and no feed off for a run the user already stopped.
#include <QObject>
#include <QThread>

#include <chrono>

#include <atomic>
#include <functional>
#include <string>

#include "motion/manualfeedcheck.h"
#include "accessoryscreenfixture.h"

namespace {

class ManualFeedTimerTest : public SettingsAScreenTest {
protected:
    void TearDown() override {
        if (timer) {
            timer->wait();
        }
        ManualFeedCheck::setClockForTests({}, {});
        curFeedState = 0;
        SettingsAScreenTest::TearDown();
    }
    // Runs the timer from start time 1002 with the run time given; at clock value atNow the action runs.
    // Returns the clock value at the time-out.
    int64_t runTimer(int minutes, int64_t atNow, const std::function<void(ManualFeedCheck &)> &action) {
        now = 1000;
        ManualFeedCheck::setClockForTests([this] { return now.load(); },
                                          [this, atNow, action](int ms) {
                                              now += ms / 1000;
                                              if (now == atNow && action) {
                                                  action(*timer);
                                              }
                                          });
        timer = std::make_unique<ManualFeedCheck>();
        timedOutAt = -1;
        QObject::connect(timer.get(), &ManualFeedCheck::sigRunTimeout, [this] { timedOutAt = now.load(); });
        curFeedState = 1;
        timer->setStartTime(1002);
        timer->setRunTime(minutes);
        timer->start();
        EXPECT_TRUE(timer->wait(30000));
        return timedOutAt;
    }
    // Feed-off frames so far: a question sent now reaches the board after every frame the ended timer sent.
    int feedOffs() const {
        const auto questions = [this] { return board->frames().count("M114"); };
        const auto asked = questions();
        printerSerial()->SendMsgToSerial("M114 ");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (questions() == asked && std::chrono::steady_clock::now() < until) {
            QThread::msleep(5);
        }
        EXPECT_GT(questions(), asked);
        return static_cast<int>(board->frames().count("M107 P1 S0"));
    }

    std::atomic<int64_t> now{1000};
    std::atomic<int64_t> timedOutAt{-1};
    std::unique_ptr<ManualFeedCheck> timer;
};

TEST_F(ManualFeedTimerTest, EndsTheRunWithinFiveSecondsAfterTheLimitFromTheLastStart) {
    ASSERT_TRUE(attachBoard()) << "motion-board simulator";
    struct Case {
        const char *name;
        int minutes;
        int64_t atNow;
        std::function<void(ManualFeedCheck &)> action;
        int64_t from;  // the start the limit counts from
        int limit;
    } cases[] = {
        {"feed", 8, 0, nullptr, 1002, 480},
        {"feed back", 15, 0, nullptr, 1002, 900},
        {"feed again at 1300", 8, 1300, [](ManualFeedCheck &t) { t.setStartTime(1300); }, 1300, 480},
        {"feed back after a stop at 1300", 8, 1300,
         [](ManualFeedCheck &t) {
             t.setStartTime(1300);
             t.setRunTime(15);
         },
         1300, 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = feedOffs();
        const int64_t at = runTimer(c.minutes, c.atNow, c.action);
        EXPECT_GE(at - c.from, c.limit);
        EXPECT_LT(at - c.from, c.limit + 5);
        EXPECT_EQ(curFeedState.load(), 0);
        EXPECT_EQ(feedOffs(), before + 1);
    }
}

TEST_F(ManualFeedTimerTest, ARunStoppedByHandGetsNoFeedOffFromTheTimer) {
    ASSERT_TRUE(attachBoard()) << "motion-board simulator";
    // The user stops at 1200; later the pump runs for a print, which the timer's limit must not stop.
    const int64_t at = runTimer(8, 1200, [](ManualFeedCheck &) { curFeedState = 0; });
    EXPECT_GE(at - 1002, 480) << "the timer still runs to its limit and tells the screen";
    EXPECT_EQ(feedOffs(), 0);
}

}  // namespace
