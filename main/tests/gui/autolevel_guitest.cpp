// Screen 48 against the levelling-sensor simulator on <root>/dev/ttyS3 (replies in order) and the motion-board
// simulator for the levelling move: the load-cell check with empty and short replies, half-auto readings,
// a full-auto run through the levelling move to its end, a second run timed like the first, a silent board, and
// the portrait layout.
#include <QElapsedTimer>
#include <QThread>

#include <memory>
#include <string>

#include "klWidgets/deviceautolevelwidget.h"
#include "klcontroller.h"
#include "accessoryscreenfixture.h"
#include "ui_header.h"

namespace {

class AutoLevelTest : public SettingsAScreenTest {
protected:
    void TearDown() override {
        SettingsAScreenTest::TearDown();
        sensor.reset();
    }
    // The sensor board answering with replies in order, the motion board at the time scale, the screen.
    void open(const QStringList &replies, double motionScale = 0.001, const QStringList &motionArgs = {},
              lv_coord_t w = 800, lv_coord_t h = 480) {
        root.write("/dev/.keep", "");
        sensor = std::make_unique<SimBoard>(0.001, SimBoard::levelSensorArgs(QString::fromStdString(root.path("/dev/ttyS3")), replies));
        ASSERT_TRUE(sensor->ok());
        board = std::make_unique<SimBoard>(motionScale, motionArgs);
        ASSERT_TRUE(board->ok());
        setPrinterSerial(std::make_shared<KLSerialControl>(board->pty(), 115200));
        startScreens(w, h, {});
        show(EN_WIDGET_DEVICE_AUTO_LEVEL);
        ASSERT_NE(v().levelBtn, nullptr);
    }
    static DeviceAutoLevelWidget::View v() { return DeviceAutoLevelWidget::view(); }
    // One timer tick after the exchange under way has ended.
    void tick() {
        QElapsedTimer t;
        t.start();
        while (DeviceAutoLevelWidget::exchangeInFlight() && t.elapsed() < 10000) {
            QThread::msleep(2);
        }
        screen->advance(100);
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            tick();
        }
    }
    QStringList sensorFrames() const { return sensor->frames(); }
    // Real time, no ticks: the levelling move ends on its own thread.
    static bool machineIdleWithin(int ms) {
        QElapsedTimer t;
        t.start();
        while (KLController::getMachineBusyState() != BusyState::Idle && t.elapsed() < ms) {
            QThread::msleep(10);
        }
        return KLController::getMachineBusyState() == BusyState::Idle;
    }
    static bool returnFree() { return btn_return && lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE); }
    static std::string text(lv_obj_t *btn) { return label(static_cast<lv_obj_t *>(lv_obj_get_user_data(btn))); }
    // A click lasts about one tick, so a tick may fall inside it: the next steps wait for a state.
    void clickFooter(lv_obj_t *btn) { clickObj(btn); }
    void ticksUntilStep(uint8_t step, int most = 8) {
        for (int i = 0; i < most && level_step != step; ++i) {
            tick();
        }
    }

    std::unique_ptr<SimBoard> sensor;
};

TEST_F(AutoLevelTest, CheckFailsOnEmptyAndShortRepliesThenHalfAutoShowsForcesAndKnobs) {
    open({"", "M119_", "M119_0", "M119_1", "M210_1.5_-2.25_0_OK", "M210_3_4", "M210_-1_2_-3.126_OK"});
    ticks(4);
    EXPECT_EQ(level_step, 1) << "empty, short and zero answers fail the check";
    EXPECT_FALSE(lv_obj_has_flag(v().levelBtn, LV_OBJ_FLAG_CLICKABLE));
    tick();
    EXPECT_EQ(level_step, 2);
    EXPECT_EQ(sensorFrames().count("M119"), 4);
    EXPECT_TRUE(lv_obj_has_flag(v().levelBtn, LV_OBJ_FLAG_CLICKABLE)) << "usable once the check passed";
    struct Reading {
        const char *left, *rightU, *knobU, *rightD, *knobD;
    } readings[] = {
        {"1.50 N", "-2.25 N", "CCW", "0.00 N", "CW"},
        {"1.50 N", "-2.25 N", "CCW", "0.00 N", "CW"},  // a short reply changes nothing
        {"-1.00 N", "2.00 N", "CW", "-3.13 N", "CCW"},
    };
    for (const Reading &r : readings) {
        tick();
        EXPECT_EQ(label(v().leftForce), r.left);
        EXPECT_EQ(label(v().rightUForce), r.rightU);
        EXPECT_EQ(label(v().rightUKnob), r.knobU);
        EXPECT_EQ(label(v().rightDForce), r.rightD);
        EXPECT_EQ(label(v().rightDKnob), r.knobD);
    }
    snapshot("screen48_800");
    // The half-auto button blocks the way back until it is pressed again; no tick ends it.
    clickFooter(v().levelBtn);
    EXPECT_EQ(text(v().levelBtn), "leveling...");
    EXPECT_FALSE(returnFree());
    ticks(3);
    EXPECT_EQ(text(v().levelBtn), "leveling...");
    EXPECT_FALSE(returnFree());
    clickFooter(v().levelBtn);
    EXPECT_EQ(text(v().levelBtn), "To leveling");
    EXPECT_TRUE(returnFree());
}

TEST_F(AutoLevelTest, FullAutoRunMovesThePlatformAndEndsIdleWithTheWayBackFree) {
    open({"M119_1", "M212_1", "", "M212_OK", "M211_1_2_3", "M211_4_5_6_OK"});
    clickObj(v().fullBtn);
    ticksUntilStep(10, 3);
    EXPECT_EQ(level_step, 10) << "a check passed in full-auto mode leaves the screen idle";
    EXPECT_TRUE(lv_obj_has_flag(v().autoBtn, LV_OBJ_FLAG_CLICKABLE));
    const int movesBefore = static_cast<int>(board->frames().size());
    clickFooter(v().autoBtn);
    EXPECT_EQ(text(v().autoBtn), "auto leveling...");
    EXPECT_FALSE(returnFree());
    ticksUntilStep(4);
    ASSERT_EQ(level_step, 4) << "refused, silent, then accepted";
    EXPECT_EQ(sensorFrames().count("M212 D0"), 3);
    // The levelling move runs on the motion board and ends with the machine idle again.
    EXPECT_TRUE(board->waitForFrames(movesBefore + 6, 20000)) << board->frames().join("|").toStdString();
    EXPECT_TRUE(machineIdleWithin(20000));
    // The end poll: a reply without "OK" keeps it going, the one with "OK" ends the run.
    ticksUntilStep(5, 2);
    EXPECT_EQ(level_step, 5);
    ticksUntilStep(10, 6);
    EXPECT_EQ(level_step, 10);
    EXPECT_EQ(sensorFrames().count("M211 P1 R255"), 2);
    EXPECT_EQ(sensorFrames().count("M211 P0 R255"), 0) << "the move ended before the countdown";
    EXPECT_EQ(text(v().autoBtn), "To autoleveling");
    EXPECT_TRUE(returnFree());
    clickObj(btn_return);
    EXPECT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_MAIN; }, 5000));
}

TEST_F(AutoLevelTest, ASecondFullAutoRunIsTimedLikeTheFirst) {
    // A slow motion board: the move outlasts the countdown of step 4.
    open({"M119_1", "M212_OK", "M211_0_0_0_OK", "M212_OK", "M211_0_0_0_OK"}, 1.0, {"--start-z", "150"});
    clickObj(v().fullBtn);
    ticksUntilStep(10, 3);
    int stepFourTicks[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run == 1) {
            clickFooter(v().autoBtn);  // ends the display of the first run
        }
        clickFooter(v().autoBtn);
        ticksUntilStep(4);
        ASSERT_EQ(level_step, 4);
        for (int i = 0; i < 40 && level_step == 4; ++i) {
            tick();
            ++stepFourTicks[run];
        }
        EXPECT_EQ(level_step, 10);
    }
    EXPECT_EQ(sensorFrames().count("M211 P0 R255"), 2);
    EXPECT_GE(stepFourTicks[0], 8) << "the countdown of step 4";
    EXPECT_EQ(stepFourTicks[1], stepFourTicks[0]);
}

TEST_F(AutoLevelTest, ASilentBoardDoesNotHoldTheScreen) {
    open({});
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 100; ++i) {
        screen->advance(100);
    }
    // Waiting for the board inside the tick would take at least 150 ms per tick, 15 s for these; the rest is
    // room for a loaded (or sanitized) machine.
    EXPECT_LT(t.elapsed(), 12000);
    EXPECT_EQ(level_step, 1);
    // The check went out off the GUI thread; the simulator logs it when it arrives.
    bool asked = false;
    for (int i = 0; i < 200 && !asked; ++i) {
        asked = sensorFrames().count("M119") >= 1;
        if (!asked) {
            QThread::msleep(50);
        }
    }
    EXPECT_TRUE(asked);
}

TEST_F(AutoLevelTest, PortraitShowsReadingsAndSwitchesModes) {
    open({"M119_1", "M210_1_2_-3_OK"}, 0.001, {}, 480, 800);
    ticksUntilStep(2, 3);
    tick();
    tick();
    EXPECT_EQ(label(v().rightUKnob), "CW");
    EXPECT_EQ(label(v().rightDForce), "-3.00 N");
    EXPECT_EQ(label(v().rightDKnob), "CCW");
    snapshot("screen48_480");
    clickObj(v().fullBtn);
    EXPECT_TRUE(lvtest::isShown(v().autoBtn));
    EXPECT_FALSE(lvtest::isShown(v().levelBtn));
    clickFooter(v().autoBtn);
    EXPECT_EQ(text(v().autoBtn), "auto leveling...");
    snapshot("screen48_running_480");
}

}  // namespace
