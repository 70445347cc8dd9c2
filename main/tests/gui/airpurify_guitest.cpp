// Screen 34, the air purifier: the run-time slider and its limits with a stored value below them, the
// drop-down, the manual switch's fan frames at the motion-board simulator, and what return saves.
#include <string>

#include "klWidgets/deviceairpurifywidget.h"
#include "accessoryscreenfixture.h"
#include "ui_header.h"

namespace {

// Drives the air purifier screen through real clicks and checks three results: the widgets, the
// settings file on disk and the frames logged by the simulated motion board. Each scenario starts
// in open(), which writes the settings before the screens start, so the page is built from known
// values. From there the tests click the widgets that v() exposes and read the file back through
// saved(). Leaving with the return button goes through leave(), while one test switches screens
// directly to show that the pending choice is then dropped.
class AirPurifyTest : public SettingsAScreenTest {
protected:
    void open(const std::string &keys, lv_coord_t w = 800, lv_coord_t h = 480) {
        writeFresh(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\n" + keys);
        startScreens(w, h, {});
        show(EN_WIDGET_DEVICE_AIR_PURIFY);
        ASSERT_NE(v().slider, nullptr);
    }
    static DeviceAirPurifyWidget::View v() { return DeviceAirPurifyWidget::view(); }
    // Reads the file again on each call, so it shows what was really written; a missing key gives
    // an empty string and fails the comparison.
    std::string saved(const char *key) const { return uiConfig().value(key).toString().toStdString(); }
    // A failed ASSERT here ends only this helper, and the calling test runs on to its own checks.
    void leave() {
        clickObj(btn_return);
        ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_MAIN; }, 5000));
    }
};

TEST_F(AirPurifyTest, RunTimeStaysWithinTenToTwoHundredFortyAndReturnSavesTheSlider) {
    struct Case {
        int stored;
        const char *button;
        const char *label;
        int saved;
    } cases[] = {
        {5, "", "5", 10}, {5, "+", "11", 11}, {240, "+", "240", 240}, {10, "-", "10", 10}, {100, "-", "99", 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + c.button);
        open("airPurifyModeIndex=0\nairPurifyTime=" + std::to_string(c.stored) + "\n");
        EXPECT_EQ(label(v().valueLabel), std::to_string(c.stored));
        if (*c.button != 0) {
            clickObj(std::string(c.button) == "+" ? v().plusBtn : v().minusBtn);
        }
        EXPECT_EQ(label(v().valueLabel), c.label);
        EXPECT_EQ(saved("airPurifyTime"), std::to_string(c.stored)) << "nothing is written before return";
        leave();
        EXPECT_EQ(saved("airPurifyTime"), std::to_string(c.saved));
        EXPECT_EQ(saved("airPurifyModeIndex"), "0");
    }
}

TEST_F(AirPurifyTest, DropDownChoosesTheModeRowAndAnotherWayOutKeepsTheFile) {
    open("airPurifyModeIndex=0\nairPurifyTime=30\n");
    EXPECT_EQ(label(v().headText), tr("APsysSetAuto"));
    EXPECT_TRUE(hidden(v().list));
    EXPECT_FALSE(hidden(v().sliderRow));
    EXPECT_TRUE(hidden(v().switchRow));
    clickObj(v().head);
    ASSERT_FALSE(hidden(v().list));
    EXPECT_FALSE(hidden(lv_obj_get_child(v().autoOption, 1))) << "the chosen option shows its check";
    EXPECT_TRUE(hidden(lv_obj_get_child(v().manualOption, 1)));
    clickObj(v().autoOption);
    EXPECT_TRUE(hidden(v().list)) << "the current mode again only closes the list";
    EXPECT_FALSE(hidden(v().sliderRow));
    clickObj(v().head);
    // Five pixels in from the left and above the body's lower edge, so the click lands on neither
    // the list nor a row.
    screen->click(5, static_cast<lv_coord_t>(lv_obj_get_y2(v().body) - 5));
    screen->advance(40);
    EXPECT_TRUE(hidden(v().list)) << "a click on the free body closes the list";
    clickObj(v().head);
    clickObj(v().manualOption);
    EXPECT_EQ(label(v().headText), tr("APsysSetManual"));
    EXPECT_TRUE(hidden(v().sliderRow));
    EXPECT_FALSE(hidden(v().switchRow));
    snapshot("screen34_manual_800");

    // Switches screens without the return button, so the manual mode just chosen is not saved and
    // index 0 stays.
    show(EN_WIDGET_MAIN);
    EXPECT_EQ(saved("airPurifyModeIndex"), "0");
    EXPECT_EQ(saved("airPurifyTime"), "30");
}

TEST_F(AirPurifyTest, ManualSwitchRunsTheFanAndAutomaticModeStopsIt) {
    ASSERT_TRUE(attachBoard()) << "motion-board simulator";
    for (auto size : {std::pair<lv_coord_t, lv_coord_t>{800, 480}, {480, 800}}) {
        SCOPED_TRACE(size.first);
        // The board and its log outlast both passes, so each pass compares only the frames after
        // this count.
        const int before = board->frames().size();
        open("airPurifyModeIndex=1\nairPurifyTime=30\nairPurifyManualSta=false\n", size.first, size.second);
        EXPECT_EQ(imgSrc(v().switchIcon), "S:switchIcon_unchecked.png");
        EXPECT_EQ(v().stateText == nullptr, size.first < size.second) << "ON/OFF only in landscape";
        clickObj(v().switchArea);
        EXPECT_EQ(imgSrc(v().switchIcon), "S:switchIcon_checked.png");
        if (v().stateText != nullptr) {
            EXPECT_EQ(label(v().stateText), "ON");
        }
        // Waits for the frame to be logged, since it may arrive after the click has been handled.
        EXPECT_EQ(boardFrames(before + 1).mid(before), QStringList{"M106 P2 S11"});
        EXPECT_EQ(saved("airPurifyManualSta"), "true");
        snapshot("screen34_" + std::to_string(size.first));

        clickObj(v().head);
        clickObj(v().autoOption);
        EXPECT_EQ(imgSrc(v().switchIcon), "S:switchIcon_unchecked.png");
        EXPECT_EQ(boardFrames(before + 2).mid(before), (QStringList{"M106 P2 S11", "M106 P2 S00"}));
        EXPECT_EQ(saved("airPurifyManualSta"), "false");
        clickObj(v().head);
        // Going back to manual mode does not restore the earlier ON state; the switch stays off
        // until it is clicked.
        clickObj(v().manualOption);
        EXPECT_FALSE(hidden(v().switchRow));
        EXPECT_EQ(imgSrc(v().switchIcon), "S:switchIcon_unchecked.png");
        leave();
        EXPECT_EQ(saved("airPurifyModeIndex"), "1");
    }
}

}  // namespace
