// What a user sees before the first layer and after the last: the resin-level and temperature waits with their
// time-outs and warnings, a pause before the platform reaches its first layer and the whole loop starting again
// on resume, and the watch of the resin's way back after the print. Whole prints against the motion-board
// simulator; the waits' minutes pass on a virtual clock that the test moves.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "print/klprintcompanions.h"
#include "print/klprintstatus.h"
#include "printenginefixture.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "storeparams.h"
#include "config/usercustominfo.h"
#include "virtualclock.h"
#include "print/machineclaim.h"

namespace {

constexpr qint64 kMinute = 60'000;

class PrePrint : public PrintEngineTest {
protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        if (!saved) {
            savedCustom = g_userCustomInfo;
            saved = true;
        }
        g_userCustomInfo.isCustom = true;
        g_userCustomInfo.liquidStatusTip = true;
        g_userCustomInfo.tempCheckTip = true;
        g_userCustomInfo.feedBackTip = true;
        jobFile.centroids = {20, 20};
        KLPrintFileBase::Timing t = KLPrintFileBase::timing();
        t.readyPollMs = 20;
        KLPrintFileBase::setTiming(t);
        KLPrintStatus::getInstance()->consumePrintUiStateData([](PrintUiStateData &d) {
            d.liquidStatus = false;
            d.tempCheckStatus = false;
            d.feedBackTimeout = false;
        });
    }
    void TearDown() override {
        // The print's check threads end at their next look (the print has ended, the times are up).
        storeParams({{"TempCheckTime", 0}, {"LiquidCheckTime", 0}});
        g_printEndedFlag = true;
        KLController::quitPrint();
        for (QThread *t : std::initializer_list<QThread *>{g_preHeatCheck, g_liquidCheck}) {
            if (t != nullptr) {
                EXPECT_TRUE(t->wait(10000));
            }
        }
        g_userCustomInfo = savedCustom;
        PrintEngineTest::TearDown();
    }
    static PrintUiStateData ui() { return KLPrintStatus::getInstance()->getPrintUiStateData(); }
    static bool moved(const SimBoard &b) { return !b.frames().filter(QRegularExpression("^G0 ")).isEmpty(); }
    bool done(const SimBoard &b) {
        const std::vector<int> states = publishedStates();
        return g_printStatus == 3 ||
               (!states.empty() && states.back() == 2 && m678(b).size() == static_cast<int>(jobFile.centroids.size()));
    }

    UserCustomInfo savedCustom;
    bool saved = false;
};

// The pre-print wait: each check gives up after its own minutes with its warning, and the print goes on.
TEST_F(PrePrint, ResinAndTemperatureWaitsTimeOutWithTheirWarnings) {
    struct Stage {
        qint64 atMs;         // virtual time since the start
        bool liquidWarning;  // shown by then
        bool tempWarning;
        bool started;  // the platform has begun to move
    };
    struct Row {
        const char *name;
        bool feed, heat;
        QStringList board;
        std::vector<Stage> stages;
    };
    const std::vector<Row> rows = {
        {"cold resin: the temperature warning after 10 minutes, then the print", false, true,
         {"--temperature", "20"},
         {{9 * kMinute, false, false, false}, {10 * kMinute + 1000, false, true, true}}},
        {"low resin: the level warning after 20 minutes, then the print", true, false, {"--level", "0"},
         {{19 * kMinute, false, false, false}, {20 * kMinute + 1000, true, false, true}}},
        {"both: each warning once on its own time, the print when both are up", true, true,
         {"--level", "0", "--temperature", "20"},
         {{10 * kMinute + 1000, false, true, false}, {15 * kMinute, false, true, false},
          {20 * kMinute + 1000, true, true, true}}},
        {"both good: the print at once, no warning", true, true, {"--level", "1", "--temperature", "35"},
         {{0, false, false, true}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KLController::quitPrint();
        SetUp();
        VirtualClock clock(false);
        storeParams({{"AutoFeedSwitch", r.feed}, {"PreHeatSwitch", r.heat}, {"PreHeatTemperature", 30.0},
                     {"TempCheckTime", 10}, {"LiquidCheckTime", 20}, {"PreModuleCheckTime", 60},
                     {"FeedModuleCheckTime", 60}, {"LiquidFeedBackCheckTime", 0}});
        auto board = startBoard(r.board);
        REQUIRE_SIM(*board);
        ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
        // The wait asks the board for what it watches on every look, before it reads the time.
        const auto questions = [&] {
            return board->frames().filter(QRegularExpression("^M10[58] $|^M10[58]$")).size();
        };
        const int perLook = (r.feed ? 1 : 0) + (r.heat ? 1 : 0);
        pumpUntil([&] { return questions() > 0; }, 15000);
        for (const Stage &s : r.stages) {
            SCOPED_TRACE(s.atMs);
            clock.advance(s.atMs - clock.elapsedMs());
            if (s.started) {
                pumpUntil([&] { return moved(*board); }, 15000);
            } else {
                // Five more looks' questions (one every 20 ms): the looks after the clock moved have read the
                // new time and acted on it.
                const int asked = questions();
                pumpUntil([&] { return questions() >= asked + 5 * perLook; }, 15000);
                ASSERT_GE(questions(), asked + 5 * perLook);
            }
            EXPECT_EQ(moved(*board), s.started);
            EXPECT_EQ(ui().liquidStatus, s.liquidWarning);
            EXPECT_EQ(ui().tempCheckStatus, s.tempWarning);
        }
        pumpUntil([&] { return done(*board); }, 15000);
        EXPECT_EQ(g_printStatus.load(), 2);
        if (r.heat) {
            EXPECT_TRUE(board->frames().contains("M105 T30 ON"));
        }
        if (r.feed) {
            EXPECT_TRUE(board->frames().contains("M107 P1 S1 T" + QString::number(readPrintParamater().FeedDelayValue)));
        }
        TearDown();
    }
}

// A pause before the platform reaches its first layer stops the motor and ends the loop; the resume starts the
// whole loop again (pre-print wait, homing, the way down) and the print then runs to the end, every layer once.
TEST_F(PrePrint, PauseBeforeTheFirstLayerRestartsTheLoopOnResume) {
    struct Row {
        const char *name;
        bool heat;
        QString pauseAfter;  // the frame after which the pause is asked for
    };
    const std::vector<Row> rows = {
        {"paused while the resin warms", true, "M105 T30 ON"},
        {"paused on the platform's way down", false, "G0 Z170 F5 D0 S0 H4"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KLController::quitPrint();
        SetUp();
        storeParams({{"LevelHeight", 170}, {"PreHeatSwitch", r.heat}, {"PreHeatTemperature", 30.0},
                     {"TempCheckTime", 10}, {"PreModuleCheckTime", 60}});
        KLPrintFileBase::Timing t = KLPrintFileBase::timing();
        t.motionScale = 0.05;
        KLPrintFileBase::setTiming(t);
        // The way down takes 1.7 s from its frame: the pause lands in it however late a loaded machine lets
        // this thread see the frame. The resin warms by 2 degrees a second while the heater is on: the pause
        // lands before it is warm, and the heater is off while the print is paused.
        auto board = startBoard({"--time-scale", "0.05", "--floor", "170", "--temperature", "20", "--heat-rate", "0.1"});
        REQUIRE_SIM(*board);
        ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
        pumpUntil([&] { return board->frames().contains(r.pauseAfter); }, 10000);
        ASSERT_TRUE(board->frames().contains(r.pauseAfter));
        KLController::pausePrint();
        pumpUntil([] { return g_printStatus == 5; }, 10000);
        ASSERT_EQ(g_printStatus.load(), 5);
        const PrintFileData paused = readPrintFileData();
        EXPECT_TRUE(paused.PauseFlag);
        EXPECT_FALSE(paused.PrintStart);
        EXPECT_TRUE(holdsMachine(MachineOwner::Print));  // the run ended, the print did not
        // The stop's answer is logged after the place where it left the platform.
        pumpUntil([&] { return board->logLines().contains("reply M410_OK"); }, 15000);
        ASSERT_TRUE(board->logLines().contains("reply M410_OK"));
        const QStringList atPause = board->frames();
        EXPECT_TRUE(atPause.contains("M410 S0"));  // the motor stopped
        EXPECT_TRUE(m678(*board).isEmpty());
        if (!r.heat) {
            const double stoppedAt = board->positions().back();
            EXPECT_GT(stoppedAt, 0.0);  // between the top and the vat
            EXPECT_LT(stoppedAt, 170.0);
        }

        // Resumed: the warm-up (the heater on again) and the moves start again from the beginning.
        KLController::startPrint();
        pumpUntil([&] { return done(*board); }, 20000);
        ASSERT_EQ(g_printStatus.load(), 2);
        const QStringList after = board->frames().mid(atPause.size());
        if (r.heat) {
            EXPECT_TRUE(after.contains("M105 T30 ON"));
        }
        EXPECT_EQ(after.filter(QRegularExpression("^G0 Z170 F5 D0 ")).size(), 1);
        EXPECT_EQ(m678(*board).size(), 2);
        EXPECT_NEAR(board->positions().back(), 0.0, 1e-6);
        TearDown();
    }
}

// After the last layer of a print with resin feed, the resin is sent back and its level watched: a level that
// drops ends the watch quietly; one that stays up past the feed-back time gives its warning. The QV58P does
// not watch.
TEST_F(PrePrint, FeedBackWatchAfterTheLastLayer) {
    struct Row {
        const char *name;
        const char *model;
        const char *level;
        bool warning;
    };
    const std::vector<Row> rows = {
        {"the level stays up: warning after 30 minutes", "QX31", "1", true},
        {"the level drops: the watch ends", "QX31", "0", false},
        {"QV58P: no watch", "QV58P", "1", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KLController::quitPrint();
        SetUp();
        VirtualClock clock(false);
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("TorveMachine", r.model);
        storeParams({{"AutoFeedSwitch", true}, {"LiquidCheckTime", 0}, {"FeedModuleCheckTime", 60},
                     {"LiquidFeedBackCheckTime", 30}, {"FeedBackDelayValue", 5}});
        auto board = startBoard({"--level", r.level});
        REQUIRE_SIM(*board);
        ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
        // A low level lets the print go after the check time of 0 minutes (more than 0 seconds).
        pumpUntil([&] { return !board->frames().filter(QRegularExpression("^M108")).isEmpty(); }, 5000);
        if (QString(r.level) == "0") {
            clock.advance(1000);
        }
        pumpUntil([&] { return done(*board) && board->frames().contains("M107 P1 S3 T5"); }, 15000);
        ASSERT_EQ(g_printStatus.load(), 2);
        if (QString(r.model) != "QV58P") {
            // The watch asks for the level once before it takes its start time and again on every look: a second
            // question after the feed-back command means the watch's time runs, so the clock may move on.
            const auto levelQuestions = [&] {
                const QStringList frames = board->frames();
                return frames.mid(frames.indexOf("M107 P1 S3 T5")).filter(QRegularExpression("^M108")).size();
            };
            pumpUntil([&] { return levelQuestions() >= 2 || g_printEndedFlag; }, 15000);
            ASSERT_TRUE(levelQuestions() >= 2 || g_printEndedFlag) << board->frames().join('|').toStdString();
        }
        clock.advance(30 * kMinute + 1000);
        pumpUntil([] { return g_printEndedFlag.load(); }, 15000);
        EXPECT_TRUE(g_printEndedFlag.load());
        EXPECT_EQ(ui().feedBackTimeout, r.warning);
        TearDown();
    }
}

}  // namespace
