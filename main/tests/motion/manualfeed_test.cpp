// The manual feed service with a recording pump and the timer's clock in the test's hand: each direction
// drives its own pump call, a limited run is switched off by the timer at its limit (and says so), an
// unlimited one runs on, and a stop always switches the pump off.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <mutex>

#include "motion/manualfeedcheck.h"

namespace {

class ManualFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = ManualFeed::pump();
        ManualFeed::setPump({[this] { record("feed"); }, [this] { record("back"); }, [this] { record("off"); }});
        curFeedState = 0;
        // Each 5 s poll of the timer is 5 s later once the clock runs.
        ManualFeedCheck::setClockForTests([this] { return now.load(); },
                                          [this](int ms) {
                                              if (clockRuns) {
                                                  now += ms / 1000;
                                              }
                                              QThread::msleep(1);
                                          });
    }
    void TearDown() override {
        clockRuns = true;
        if (g_manualFeedCheck != nullptr) {
            EXPECT_TRUE(g_manualFeedCheck->wait(10000));
        }
        QCoreApplication::processEvents();
        ManualFeedCheck::setClockForTests({}, {});
        ManualFeed::setPump(saved);
        curFeedState = 0;
    }
    void record(const char *call) {
        std::lock_guard<std::mutex> l(lock);
        calls << call;
    }
    QStringList takeCalls() {
        std::lock_guard<std::mutex> l(lock);
        QStringList out = calls;
        calls.clear();
        return out;
    }
    bool waitFor(const std::function<bool()> &done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 10000) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        return done();
    }

    ManualFeed::Pump saved;
    std::mutex lock;
    QStringList calls;  // guarded by lock
    std::atomic<int64_t> now{5000};
    std::atomic<bool> clockRuns{false};
};

TEST_F(ManualFeedTest, ALimitedRunIsSwitchedOffAtItsLimit) {
    struct Row {
        const char *name;
        int direction, minutes;
        const char *on;
    };
    for (const Row &row : {Row{"feed, 8 minutes", 1, 8, "feed"}, Row{"feed back, 15 minutes", 2, 15, "back"}}) {
        SCOPED_TRACE(row.name);
        now = 5000;
        clockRuns = false;
        QObject context;
        std::atomic<int> timeouts{0};
        ManualFeed::onTimeout(&context, [&timeouts] { ++timeouts; });
        ManualFeed::start(row.direction, row.minutes);
        EXPECT_EQ(ManualFeed::state(), row.direction);
        EXPECT_EQ(takeCalls(), QStringList{row.on});
        clockRuns = true;
        ASSERT_TRUE(waitFor([&timeouts] { return timeouts.load() > 0; }));
        EXPECT_GE(now.load() - 5000, row.minutes * 60);
        EXPECT_LE(now.load() - 5000, row.minutes * 60 + 5);
        EXPECT_EQ(ManualFeed::state(), 0);
        EXPECT_EQ(takeCalls(), QStringList{"off"});
        ASSERT_TRUE(g_manualFeedCheck->wait(10000));
    }
}

TEST_F(ManualFeedTest, AnUnlimitedRunGoesOnUntilStopped) {
    ManualFeed::start(2, 0);
    EXPECT_EQ(takeCalls(), QStringList{"back"});
    EXPECT_TRUE(g_manualFeedCheck == nullptr || !g_manualFeedCheck->isRunning());
    EXPECT_EQ(ManualFeed::state(), 2);
    ManualFeed::stop();
    EXPECT_EQ(ManualFeed::state(), 0);
    EXPECT_EQ(takeCalls(), QStringList{"off"});
    ManualFeed::stop();  // idle: the pump is switched off all the same
    EXPECT_EQ(takeCalls(), QStringList{"off"});
}

}  // namespace
