// Screen 32, time-lapse: "-" / "+" against the limits as signed numbers and never below 1, the switch saved
// at once with its rows and ON/OFF text, and the interval saved by return and by any other way out.
#include <string>

#include "klWidgets/delayphotographywidget.h"
#include "accessoryscreenfixture.h"
#include "ui_header.h"

namespace {

// Each test writes a machine file, opens the screen on it, clicks what view() exposes, then
// compares three places that change at different times: the label, the parameters in memory and
// the machine file. A step changes the first two at once, while the file keeps the old interval
// until the screen is left.
class TimeLapseTest : public SettingsAScreenTest {
protected:
    // The file goes in before the screens start, so that they come up with these values. The
    // assertion ends only this helper on failure, not the test that called it.
    void open(const std::string &lines, lv_coord_t w = 800, lv_coord_t h = 480) {
        useMachineFile(lines);
        startScreens(w, h, {});
        show(EN_WIDGET_DELAY_PHOTOGRAPHY);
        ASSERT_NE(v().valueLabel, nullptr);
    }
    // Fetched anew at every use, because open() runs several times in one test and pointers kept
    // from an earlier screen would be stale.
    static DelayPhotographyWidget::View v() { return DelayPhotographyWidget::view(); }
    // Reads the stored setting as text, so switches compare as "true" or "false" and intervals as
    // digits.
    std::string saved(const char *key) const { return machineGroup().value(key).toString().toStdString(); }
};

TEST_F(TimeLapseTest, StepsStayWithinTheLimitsComparedAsSignedNumbersAndNeverBelowOne) {
    // Plus adds one, caps at the maximum and then lifts the result to at least 1: with a maximum
    // of 0, 3 goes to 4, is capped to 0 and ends as 1. Minus does not look at the maximum, so 3
    // with both limits 0 gives 2.
    struct Case {
        const char *limits;
        int value;
        const char *button;
        const char *expected;
    } cases[] = {
        {"DelayPhotographyMin=1\nDelayPhotographyMax=10\n", 10, "+", "10"},
        {"DelayPhotographyMin=1\nDelayPhotographyMax=10\n", 12, "+", "10"},
        {"DelayPhotographyMin=1\nDelayPhotographyMax=10\n", 1, "-", "1"},
        {"DelayPhotographyMin=1\nDelayPhotographyMax=10\n", 5, "+", "6"},
        {"DelayPhotographyMin=1\nDelayPhotographyMax=10\n", 5, "-", "4"},
        {"DelayPhotographyMin=0\nDelayPhotographyMax=0\n", 3, "-", "2"},
        {"DelayPhotographyMin=0\nDelayPhotographyMax=0\n", 1, "-", "1"},
        {"DelayPhotographyMin=0\nDelayPhotographyMax=0\n", 3, "+", "1"},
        // Limits the file lacks: no step reaches 0.
        {"", 3, "-", "2"},
        {"", 1, "-", "1"},
        {"", 3, "+", "1"},
        // Negative limits stay negative: compared unsigned they would be above any interval.
        {"DelayPhotographyMin=1\nDelayPhotographyMax=-1\n", 3, "+", "1"},
        {"DelayPhotographyMin=-5\nDelayPhotographyMax=10\n", 1, "-", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.limits) + std::to_string(c.value) + c.button);
        // The switch is on in every case because the interval row with its buttons is hidden while
        // it is off.
        open(std::string(c.limits) + "DelayPhotographySwitch=true\nDelayPhotographyLayers=" + std::to_string(c.value) +
             "\n");
        EXPECT_EQ(label(v().valueLabel), std::to_string(c.value));
        // Going through std::string compares the characters; two const char pointers would be
        // compared by address.
        clickObj(std::string(c.button) == "+" ? v().plusBtn : v().minusBtn);
        EXPECT_EQ(label(v().valueLabel), c.expected);
        EXPECT_EQ(std::to_string(readPrintParamater().DelayPhotographyLayers), c.expected);
        EXPECT_EQ(saved("DelayPhotographyLayers"), std::to_string(c.value)) << "a step saves nothing";
    }
}

TEST_F(TimeLapseTest, SwitchIsSavedAtOnceAndShowsItsRowsAndStateInBothOrientations) {
    for (auto size : {std::pair<lv_coord_t, lv_coord_t>{800, 480}, {480, 800}}) {
        SCOPED_TRACE(size.first);
        // Starts switched off with 4 layers, so the first click has to reveal the rows.
        open("DelayPhotographyMin=1\nDelayPhotographyMax=10\nDelayPhotographySwitch=false\nDelayPhotographyLayers=4\n",
             size.first, size.second);
        EXPECT_EQ(label(v().stateText), "OFF");
        EXPECT_TRUE(hidden(v().intervalRow));
        EXPECT_TRUE(hidden(v().caption));
        clickObj(v().switchArea);
        EXPECT_EQ(label(v().stateText), "ON");
        EXPECT_EQ(imgSrc(v().switchIcon), "S:switchIcon_checked.png");
        EXPECT_EQ(saved("DelayPhotographySwitch"), "true");
        // What the recorder reads when the next print starts, without waiting for a refill from the file.
        EXPECT_TRUE(readPrintParamater().DelayPhotographySwitch);
        EXPECT_FALSE(hidden(v().intervalRow));
        EXPECT_FALSE(hidden(v().caption));
        // Raises the interval from 4 to 5 while its row is visible; the last check of the loop
        // relies on this unsaved step outliving the switch.
        clickObj(v().plusBtn);
        snapshot("screen32_" + std::to_string(size.first));
        clickObj(v().switchArea);
        EXPECT_EQ(label(v().stateText), "OFF");
        EXPECT_EQ(saved("DelayPhotographySwitch"), "false");
        EXPECT_FALSE(readPrintParamater().DelayPhotographySwitch);
        EXPECT_TRUE(hidden(v().intervalRow));
        clickObj(v().switchArea);
        EXPECT_EQ(label(v().valueLabel), "5") << "switching off and on keeps the value";
    }
}

TEST_F(TimeLapseTest, IntervalIsSavedOnReturnAndWhenAnotherScreenReplacesThisOne) {
    open("DelayPhotographyMin=1\nDelayPhotographyMax=10\nDelayPhotographySwitch=true\nDelayPhotographyLayers=4\n");
    clickObj(btn_return);
    // The change of screen may come later than the click, so the loop runs on until the main
    // screen is current.
    EXPECT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_MAIN; }, 5000));
    EXPECT_EQ(saved("DelayPhotographyLayers"), "4") << "saved on every return";

    // Opening again puts 4 back into the file, which makes this half independent of the first.
    open("DelayPhotographyMin=1\nDelayPhotographyMax=10\nDelayPhotographySwitch=true\nDelayPhotographyLayers=4\n");
    clickObj(v().plusBtn);
    clickObj(v().plusBtn);
    // Replaces the screen without touching the return button, so the two steps from 4 to 6 must be
    // written by the screen's own departure.
    show(EN_WIDGET_MAIN);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_MAIN);
    EXPECT_EQ(saved("DelayPhotographyLayers"), "6");
}

}  // namespace
