// Screen 25, resin feeding, both layouts: the portrait role table, the pump frames at the motion-board
// simulator, resets that change exactly the two delays, landscape mode buttons and step buttons, the mode
// saved in both layouts, and a manual run ended when the screen goes or the timer's limit passes.
#include <QJsonObject>
#include <QThread>

#include <atomic>
#include <string>

#include "klWidgets/devicefeedingsystemwidget.h"
#include "accessoryscreenfixture.h"
#include "motion/manualfeedcheck.h"
#include "ui_header.h"

namespace {

// The values differ from kFactory on purpose: a reset has to move 5 to 10 and 6 to 12, while
// PreHeatTemperature 40 against 99 and LiquidCheckTime 7 against 1 give away a reset that copies
// more than the two delays.
const char kKeys[] =
    "FeedDelayMin=1\nFeedDelayMax=30\nFeedDelayValue=5\nFeedBackDelayMin=2\nFeedBackDelayMax=40\n"
    "FeedBackDelayValue=6\nPreHeatTemperature=40\nLiquidCheckTime=7\n";
const char kFactory[] = "FeedDelayValue=10\nFeedBackDelayValue=12\nPreHeatTemperature=99\nLiquidCheckTime=1\nAutoFeedSwitch=false\n";

class FeedingTest : public SettingsAScreenTest {
protected:
    // The clock is replaced before any screen is opened, so a run started by a test already polls
    // the injected clock. It stands still at first, which means no run can reach its limit by
    // itself.
    void SetUp() override {
        SettingsAScreenTest::SetUp();
        setenv("product", "P1", 1);
        curFeedState = 0;
        // The timer's clock stands still until a test lets it run; then each 5 s poll is 5 s later.
        ManualFeedCheck::setClockForTests([this] { return now.load(); },
                                          [this](int ms) {
                                              // While the clock is held, the poll still returns,
                                              // but now stays the same. Once released, a 5000 ms
                                              // poll adds 5.
                                              if (clockRuns) {
                                                  now += ms / 1000;
                                              }
                                              // A short real sleep keeps the polling thread from
                                              // spinning. It also sets the pace: an 8 minute limit
                                              // is 480 / 5 = 96 polls, so about 0.2 s.
                                              QThread::msleep(2);
                                          });
        ASSERT_TRUE(attachBoard()) << "motion-board simulator";
    }
    void TearDown() override {
        SettingsAScreenTest::TearDown();
        // A timer left over from a test ends only when its clock moves, so the clock is released
        // before the wait below; with it held, the wait would use up its 30 s.
        clockRuns = true;
        if (g_manualFeedCheck != nullptr) {
            EXPECT_TRUE(g_manualFeedCheck->wait(30000));
        }
        // Both injected functions capture this fixture, so they are taken out only after the timer
        // thread has ended and before the fixture is destroyed.
        ManualFeedCheck::setClockForTests({}, {});
        unsetenv("product");
        curFeedState = 0;
    }
    // The layout follows from the size: width below height gives the portrait controls, otherwise
    // the landscape ones, whose view fields end in Hor or are the panels.
    void open(bool autoFeed, lv_coord_t w, lv_coord_t h) {
        useMachineFile(std::string(kKeys) + "AutoFeedSwitch=" + (autoFeed ? "true" : "false") + "\n", kFactory);
        startScreens(w, h, {});
        show(EN_WIDGET_DEVICE_FEEDING_SYSTEM);
    }
    static DeviceFeedingSystemWidget::View v() { return DeviceFeedingSystemWidget::view(); }
    // Pump frames (M107) received since the count given.
    QStringList pumpFrames(int from, int expected) const {
        // from is a frameCount() taken before the action. The wait counts frames of every kind,
        // while the result keeps the M107 ones in order of arrival, so a surplus pump frame shows
        // up as a mismatch.
        QStringList out;
        board->waitForFrames(from + expected, 10000);
        for (const QString &f : board->frames().mid(from)) {
            if (f.startsWith("M107")) {
                out << f;
            }
        }
        return out;
    }
    int frameCount() const { return static_cast<int>(board->frames().size()); }
    // Portrait controls shown, in role order.
    static std::string portraitShown() {
        // One character per role, '+' for shown and '-' for hidden. For example "--+-+--+" means
        // that the feeding animation, the status and the stop row are visible and the other five
        // are not.
        std::string out;
        lv_obj_t *roles[] = {v().valueBlock, v().picture, v().feedingAnim, v().backAnim,
                             v().status,     v().okRow,   v().pumpRow,     v().stopRow};
        for (lv_obj_t *o : roles) {
            out += hidden(o) ? '-' : '+';
        }
        return out;
    }
    // A button counts as selected only when both signs agree: the checked background colour and
    // its first child being visible.
    static bool selectedHor(int i) {
        lv_obj_t *btn = v().modeBtnHor[i];
        return lv_color_to32(lv_obj_get_style_bg_color(btn, LV_PART_MAIN)) ==
                   lv_color_to32(g_themeColorConfig.btnCheckedBgColor) &&
               !hidden(lv_obj_get_child(btn, 0));
    }
    // Values are compared as text. A key that is absent, or not stored as a string, comes back as
    // "".
    std::string saved(const char *key) const { return machineGroup().value(key).toString().toStdString(); }

    // Atomic because the timer thread moves the clock while the test thread reads it or releases
    // it.
    std::atomic<int64_t> now{5000};
    std::atomic<bool> clockRuns{false};
};

TEST_F(FeedingTest, PortraitRolesFollowModeAndPumpStateWithTheirPumpFrames) {
    open(true, 480, 800);
    // The rows are one continuous sequence, each starting from the state the row before left. The
    // button is a function, not a pointer, so the control is looked up in the view at the moment
    // of the press.
    struct Step {
        lv_obj_t *(*button)();
        const char *shown;  // value block, picture, feeding, feed back, status, OK row, pump row, stop row
        const char *frame;  // "" for none
        const char *status;
    } steps[] = {
        {nullptr, "+----+--", "", ""},
        {[] { return v().manualBtn; }, "-+----+-", "", ""},
        {[] { return v().feedBtn; }, "--+-+--+", "M107 P1 S2", "feedSysSetFeeding"},
        {[] { return v().stopBtn; }, "-+----+-", "M107 P1 S0", ""},
        {[] { return v().backBtn; }, "---++--+", "M107 P1 S3", "feedSysSetFeedBacking"},
        {[] { return v().autoBtn; }, "+----+--", "M107 P1 S0", ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.shown);
        // Taken before the press, so that only frames caused by this step are compared.
        const int before = frameCount();
        if (s.button != nullptr) {
            clickObj(s.button());
        }
        EXPECT_EQ(portraitShown(), s.shown);
        EXPECT_EQ(pumpFrames(before, *s.frame ? 1 : 0), *s.frame ? QStringList{s.frame} : QStringList{});
        if (*s.status != 0) {
            EXPECT_EQ(label(v().status), tr(s.status));
        }
    }
    EXPECT_EQ(saved("AutoFeedSwitch"), "true");
    EXPECT_FALSE(lv_obj_has_flag(v().autoBtn, LV_OBJ_FLAG_CLICKABLE)) << "the current mode's button";
    // The table ended in automatic mode, so this press is a real change of mode and must reach the
    // file at once, without OK.
    clickObj(v().manualBtn);
    EXPECT_EQ(saved("AutoFeedSwitch"), "false");
    snapshot("screen25_480");
}

TEST_F(FeedingTest, PortraitSlidersOkAndTheTimerLimitRestylesTheScreen) {
    open(true, 480, 800);
    EXPECT_EQ(lv_slider_get_min_value(v().feedSlider), 1);
    EXPECT_EQ(lv_slider_get_max_value(v().backSlider), 40);
    // The search starts two levels above the feed slider, which picks the "+" of that slider's own
    // block and not the one of the feed back delay.
    clickObj(lvtest::findByText(lv_obj_get_parent(lv_obj_get_parent(v().feedSlider)), "+"));
    EXPECT_EQ(label(v().feedValue), "6");
    // The label already shows 6 while the file still holds 5: a step changes the screen, and only
    // OK stores it.
    EXPECT_EQ(saved("FeedDelayValue"), "5");
    clickObj(v().okBtn);
    EXPECT_EQ(saved("FeedDelayValue"), "6");
    // This 6 is the feed back delay from kKeys, which OK must leave as it was.
    EXPECT_EQ(saved("FeedBackDelayValue"), "6");

    const int beforeRun = frameCount();
    clickObj(v().manualBtn);
    clickObj(v().feedBtn);
    ASSERT_EQ(portraitShown(), "--+-+--+");
    // The pump's start reaches the simulator's log a little later; the stop is counted after it.
    bool started = false;
    // Up to 200 rounds of 50 ms, so about 10 s, for the start frame to be logged.
    for (int i = 0; i < 200 && !started; ++i) {
        started = board->frames().mid(beforeRun).contains("M107 P1 S2");
        if (!started) {
            QThread::msleep(50);
        }
    }
    ASSERT_TRUE(started);
    // Counted only after the start frame was seen; otherwise a late "M107 P1 S2" would be taken
    // for part of the stop.
    const int before = frameCount();
    // From here the polls move the time on, and the limit passes with nobody touching the screen.
    // It must return to the idle manual view, picture and pump row, and send one feed off.
    clockRuns = true;
    EXPECT_TRUE(runUntil([] { return portraitShown() == "-+----+-"; }, 20000)) << portraitShown();
    EXPECT_EQ(pumpFrames(before, 1), QStringList{"M107 P1 S0"});

    // Sliders whose minimum is not below the maximum span 0..65535.
    useMachineFile("FeedDelayMin=9\nFeedDelayMax=9\nFeedDelayValue=9\nAutoFeedSwitch=true\n");
    show(EN_WIDGET_DEVICE_FEEDING_SYSTEM);
    // Minimum and maximum are both 9 here, so the range from the file is not used.
    EXPECT_EQ(lv_slider_get_max_value(v().feedSlider), 65535);
}

TEST_F(FeedingTest, ResetChangesExactlyTheTwoDelaysInBothLayouts) {
    for (auto size : {std::pair<lv_coord_t, lv_coord_t>{480, 800}, {800, 480}}) {
        SCOPED_TRACE(size.first);
        open(true, size.first, size.second);
        // The whole group is copied and only two entries are replaced, so the comparison after the
        // reset also fails if any other key changes, appears or is lost.
        QJsonObject expected = machineGroup();
        expected["FeedDelayValue"] = "10";
        expected["FeedBackDelayValue"] = "12";
        clickObj(size.first < size.second ? v().resetBtn : v().resetHor);
        EXPECT_EQ(machineGroup(), expected);
        if (size.first < size.second) {
            EXPECT_EQ(label(v().feedValue), "10");
            EXPECT_EQ(label(v().backValue), "12");
        } else {
            EXPECT_EQ(label(v().feedValueHor), "10");
            EXPECT_EQ(label(v().backValueHor), "12");
        }
        // The same value read through the parameter reader, as a number and not as text.
        EXPECT_EQ(readPrintParamater().FeedBackDelayValue, 12u);
    }
}

TEST_F(FeedingTest, LandscapeModeButtonsSelectOneModeAndAreSaved) {
    open(false, 800, 480);
    EXPECT_FALSE(hidden(v().hint));
    EXPECT_TRUE(hidden(v().autoPanel));
    EXPECT_TRUE(hidden(v().manualPanel));
    // The presses build on each other. Button 0 is a toggle: pressed again while selected, it
    // leaves no mode selected and stores "false". Buttons 1 and 2 share the manual panel and both
    // store "false".
    struct Press {
        int button;
        int selected;  // -1 none
        bool autoPanel, manualPanel;
        const char *autoFeed;
    } presses[] = {
        {0, 0, true, false, "true"}, {0, -1, false, false, "false"}, {0, 0, true, false, "true"},
        {1, 1, false, true, "false"}, {2, 2, false, true, "false"}, {0, 0, true, false, "true"},
    };
    for (const Press &p : presses) {
        SCOPED_TRACE(std::to_string(p.button) + " -> " + std::to_string(p.selected));
        clickObj(v().modeBtnHor[p.button]);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(selectedHor(i), i == p.selected) << "button " << i;
        }
        EXPECT_EQ(!hidden(v().autoPanel), p.autoPanel);
        EXPECT_EQ(!hidden(v().manualPanel), p.manualPanel);
        EXPECT_EQ(saved("AutoFeedSwitch"), p.autoFeed);
    }
    snapshot("screen25_800");
}

TEST_F(FeedingTest, LandscapeStepsHoldTheLimitsWithTheMaximumWinning) {
    // In the first case a step down from 0 must stay at 0. In the last two the limits are crossed:
    // 30 becomes 31 or 29, is raised to the minimum 50 and then cut to the maximum 20. Applying
    // the limits the other way round would give 50.
    struct Case {
        const char *limits;
        int line;
        bool plus;
        const char *expected;
    } cases[] = {
        {"FeedDelayMin=0\nFeedDelayMax=30\nFeedDelayValue=0\n", 0, false, "0"},
        {"FeedDelayMin=1\nFeedDelayMax=30\nFeedDelayValue=30\n", 0, true, "30"},
        {"FeedDelayMin=1\nFeedDelayMax=30\nFeedDelayValue=1\n", 0, false, "1"},
        {"FeedDelayMin=1\nFeedDelayMax=30\nFeedDelayValue=7\n", 0, true, "8"},
        {"FeedBackDelayMin=50\nFeedBackDelayMax=20\nFeedBackDelayValue=30\n", 1, true, "20"},
        {"FeedBackDelayMin=50\nFeedBackDelayMax=20\nFeedBackDelayValue=30\n", 1, false, "20"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.limits) + (c.plus ? "+" : "-"));
        useMachineFile(std::string(c.limits) + "AutoFeedSwitch=true\n");
        startScreens(800, 480, {});
        show(EN_WIDGET_DEVICE_FEEDING_SYSTEM);
        // The raw text of the file is kept, so any write by a step is noticed, even one to another
        // key.
        const std::string before = root.read("/usr/bin/Tessaron/torvemachine.ini");
        clickObj(c.plus ? v().plusHor[c.line] : v().minusHor[c.line]);
        EXPECT_EQ(label(c.line == 0 ? v().feedValueHor : v().backValueHor), c.expected);
        EXPECT_EQ(root.read("/usr/bin/Tessaron/torvemachine.ini"), before) << "steps store nothing";
        clickObj(v().saveHor);
        EXPECT_EQ(saved(c.line == 0 ? "FeedDelayValue" : "FeedBackDelayValue"), c.expected);
    }
}

TEST_F(FeedingTest, ManualRunsStopWhenTheModeChangesAndWhenTheScreenGoes) {
    for (auto size : {std::pair<lv_coord_t, lv_coord_t>{800, 480}, {480, 800}}) {
        SCOPED_TRACE(size.first);
        const bool landscape = size.first > size.second;
        open(false, size.first, size.second);
        // Not const, because it is taken anew for each of the three parts below. The clock stands
        // still throughout, so every feed off seen here comes from the screen and not from the
        // timer.
        int before = frameCount();
        if (landscape) {
            clickObj(v().modeBtnHor[1]);
            clickObj(v().startStopHor);
            EXPECT_EQ(label(lv_obj_get_child(v().startStopHor, 0)), tr("feedSysSetStop"));
            EXPECT_FALSE(hidden(v().manualAnim));
            // Unlike the automatic button, the active manual mode is not switched off by a second
            // press.
            clickObj(v().modeBtnHor[1]);
            EXPECT_EQ(curFeedState.load(), 1) << "the active mode again keeps the pump running";
            // Going from mode 1 to mode 2 stops the pump but does not start it the other way; that
            // takes another press on the start button, hence S2, S0, S3 in this order.
            clickObj(v().modeBtnHor[2]);
            EXPECT_EQ(curFeedState.load(), 0);
            EXPECT_EQ(label(lv_obj_get_child(v().startStopHor, 0)), "Start");
            clickObj(v().startStopHor);
            EXPECT_EQ(pumpFrames(before, 3), (QStringList{"M107 P1 S2", "M107 P1 S0", "M107 P1 S3"}));
        } else {
            // The screen was opened with AutoFeedSwitch=false, so portrait is in manual mode
            // already and needs no mode press first.
            clickObj(v().feedBtn);
            EXPECT_EQ(pumpFrames(before, 1), QStringList{"M107 P1 S2"});
        }
        // Another screen replaces this one: the run ends with it.
        before = frameCount();
        show(EN_WIDGET_MAIN);
        EXPECT_EQ(curFeedState.load(), 0);
        EXPECT_EQ(pumpFrames(before, 1), QStringList{"M107 P1 S0"});
        // Return sends feed off even with the pump idle.
        show(EN_WIDGET_DEVICE_FEEDING_SYSTEM);
        // Counted after the screen is shown again, so the frame expected below can only come from
        // the way back.
        before = frameCount();
        clickObj(btn_return);
        EXPECT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_MAIN; }, 5000));
        EXPECT_EQ(pumpFrames(before, 1), QStringList{"M107 P1 S0"});
    }
}

}  // namespace
