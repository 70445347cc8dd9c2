// The clean run's service with a recording light and a test clock: every way a run ends turns the light off
// exactly once, a drawn count-down holds the deadline for its screen no longer than the grace, and a panel
// that stays dark makes no run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "display/cleanrun.h"

namespace {

struct LightLog {
    std::atomic<int> ons{0};
    std::atomic<int> offs{0};
    PanelLightStart lights = PanelLightStart::Lit;
};

bool waitFor(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QThread::msleep(5);
    }
    return done();
}

// A service with its recording light and test clock.
struct Bench {
    Bench() {
        run = std::make_unique<CleanRun>();
        run->setClockForTests([this] {
            ++clockReads;  // before the read: a read counted after a change of the time sees it
            return now.load();
        });
        run->setLight({[this] {
                           ++light.ons;
                           return light.lights;
                       },
                       [this] { ++light.offs; }});
    }
    ~Bench() { run.reset(); }  // before the light and the clock it calls
    // Waits until the watcher has looked at the clock twice more: the first of these looks saw the time as it
    // is now, and the watcher acted on it before the second. Only while the run lasts: the watcher reads the
    // clock for a running run alone.
    bool twoMoreLooks() {
        const int before = clockReads;
        return waitFor([&] { return clockReads >= before + 2 || !run->status().running; }, 15000) &&
               clockReads >= before + 2;
    }
    LightLog light;
    std::atomic<int64_t> now{1000000};
    std::atomic<int> clockReads{0};
    std::unique_ptr<CleanRun> run;
};

TEST(CleanRunTest, EveryEndingTurnsTheLightOffOnce) {
    struct Row {
        const char *name;
        std::function<void(Bench &)> end;
    };
    const Row rows[] = {
        {"stopped", [](Bench &t) { t.run->stop(); }},
        {"deadline with no screen drawing", [](Bench &t) { t.now += 25000; }},
        {"deadline after the screen stopped drawing",
         [](Bench &t) {
             t.run->markDrawn();
             t.now += 25000;
         }},
        {"screen drawing past the grace",
         [](Bench &t) {
             t.now += 25000;
             // Drawn all along, so only the grace ends it.
             for (int64_t step = 0; step <= CleanRun::kGraceMs; step += CleanRun::kDrawnHoldMs) {
                 t.run->markDrawn();
                 if (step < CleanRun::kGraceMs) {
                     EXPECT_TRUE(t.twoMoreLooks()) << step;
                     EXPECT_TRUE(t.run->status().running) << step;
                 } else {
                     // The watcher ends it on its next look, however late a loaded machine lets it run.
                     EXPECT_TRUE(waitFor([&t] { return !t.run->status().running; }, 15000)) << step;
                 }
                 t.now += CleanRun::kDrawnHoldMs;
             }
         }},
        {"service gone", [](Bench &t) { t.run.reset(); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        ASSERT_EQ(b.run->start(25000, 7), PanelLightStart::Lit);
        EXPECT_EQ(b.light.ons.load(), 1);
        EXPECT_TRUE(b.run->status().running);
        EXPECT_EQ(b.run->status().tag, 7);
        row.end(b);
        EXPECT_TRUE(waitFor([&b] { return b.light.offs.load() > 0; }, 15000));
        EXPECT_TRUE(b.run == nullptr || !b.run->status().running);
        if (b.run != nullptr) {
            // The watcher has been through its idle wait and looks at a new run: no second off for the old one.
            ASSERT_EQ(b.run->start(25000, 8), PanelLightStart::Lit);
            EXPECT_TRUE(b.twoMoreLooks());
            EXPECT_EQ(b.light.offs.load(), 1);
            b.run->stop();
            EXPECT_EQ(b.light.offs.load(), 2);
        }
        const int offs = b.light.offs;
        b.run.reset();  // a later end finds no run
        EXPECT_EQ(b.light.offs.load(), offs);
    }
}

TEST(CleanRunTest, ADrawnCountDownHoldsTheDeadlineForItsScreen) {
    Bench b;
    ASSERT_EQ(b.run->start(25000, 4), PanelLightStart::Lit);
    b.now += 24999;
    EXPECT_TRUE(b.twoMoreLooks()) << "ended before its deadline";
    b.now += 2;
    b.run->markDrawn();  // the screen shows "0" and ends the run one refresh later
    EXPECT_TRUE(b.twoMoreLooks()) << "taken from the screen that draws it";
    EXPECT_EQ(b.light.offs.load(), 0);
    b.run->stop();
    EXPECT_FALSE(b.run->status().running);
    EXPECT_EQ(b.light.offs.load(), 1);
}

TEST(CleanRunTest, ADarkPanelOrABusyMachineMakesNoRun) {
    for (const PanelLightStart refusal : {PanelLightStart::NotLit, PanelLightStart::MachineBusy}) {
        SCOPED_TRACE(static_cast<int>(refusal));
        Bench b;
        b.light.lights = refusal;
        EXPECT_EQ(b.run->start(25000, 4), refusal);
        EXPECT_FALSE(b.run->status().running);
        b.run->stop();
        EXPECT_EQ(b.light.offs.load(), 0);
    }
    // Without a light at all nothing is started either.
    CleanRun bare;
    EXPECT_EQ(bare.start(1000, 1), PanelLightStart::NotLit);
}

TEST(CleanRunTest, AStartDuringARunTakesTheNewDeadlineAndTag) {
    Bench b;
    ASSERT_EQ(b.run->start(25000, 4), PanelLightStart::Lit);
    b.now += 20000;
    ASSERT_EQ(b.run->start(25000, 49), PanelLightStart::Lit);
    EXPECT_EQ(b.run->status().tag, 49);
    EXPECT_EQ(b.run->status().endMs, b.now.load() + 25000);
    b.now += 10000;  // past the first deadline only
    EXPECT_TRUE(b.twoMoreLooks());
    EXPECT_TRUE(b.run->status().running);
    b.now += 15000;
    EXPECT_TRUE(waitFor([&b] { return !b.run->status().running; }, 15000));
    // The run is marked over before the light is switched off, outside the lock.
    EXPECT_TRUE(waitFor([&b] { return b.light.offs.load() == 1; }, 15000));
    // The watcher has been through its idle wait and looks at a new run: no second off for the old one.
    ASSERT_EQ(b.run->start(25000, 50), PanelLightStart::Lit);
    EXPECT_TRUE(b.twoMoreLooks());
    EXPECT_EQ(b.light.offs.load(), 1);
}

}  // namespace
