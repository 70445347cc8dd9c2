// The light-intensity screens: screen 28's slider steps and repeat timer, with and without the light service,
// and screen 29's current steps sent to the motion-board simulator and the table written when it goes.
#include <QProcess>

#include "configtestsupport.h"
#include "display/klrgbdatasendfb.h"
#include "config/klparsefilemanager.h"
#include "klWidgets/lightintencityadjustwidget.h"
#include "klWidgets/lightintencitysetwidget.h"
#include "config/printparamater.h"
#include "motion/klserialmanager.h"
#include "print/machineclaim.h"
#include "boardscreenfixture.h"

namespace {

class LightScreenTest : public BoardScreenTest {
protected:
    void SetUp() override {
        BoardScreenTest::SetUp();
        KLParseFileManager::getInstance()->clear();
        p_value = c_value = ele_value = 0;
        KLRGBDataSendFb::resetFirstLight();
    }
    void TearDown() override {
        BoardScreenTest::TearDown();
        KLParseFileManager::getInstance()->clear();
        writePrintParamater(PrintParamater());
    }
    // A machine with the light service and its light bounds.
    void lightMachine(int minLight, int maxLight) {
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->setStringValueToTorveMachine("SendImageType", "qspi");
        store->setBoolValueToTorveMachine("IslightIntensity", true);
        store->setIntValueToTorveMachine("MinLight", minLight);
        store->setIntValueToTorveMachine("MaxLight", maxLight);
    }
    LightIntencitySetWidget *setScreen() const { return dynamic_cast<LightIntencitySetWidget *>(g_currentWidget); }
    LightIntencityAdjustWidget *adjustScreen() const {
        return dynamic_cast<LightIntencityAdjustWidget *>(g_currentWidget);
    }
    static lv_obj_t *slider() { return LightIntencitySetWidget::shownSlider(); }
    static int sliderValue() { return slider() ? lv_slider_get_value(slider()) : -1; }
    static std::string sliderLabel() {
        return lv_label_get_text(static_cast<lv_obj_t *>(lv_obj_get_user_data(slider())));
    }
    // Holds the finger on obj for ms of LVGL time (the repeat needs no wall time).
    void hold(lv_obj_t *obj, uint32_t ms) {
        lv_obj_update_layout(lv_scr_act());
        const lv_point_t p = lvtest::centreOf(obj);
        screen->press(p.x, p.y);
        screen->advance(ms);
    }
    QStringList currentFrames() const { return board->frames().filter(QRegularExpression("^M355 P1 C")); }
};

TEST_F(LightScreenTest, StepButtonsWithoutTheService) {
    startScreens(800, 480, {});
    show(EN_WIDGET_LIGHT_INTENCITY_SET);
    ASSERT_NE(setScreen(), nullptr);
    EXPECT_EQ(lv_slider_get_min_value(slider()), 0);
    EXPECT_EQ(lv_slider_get_max_value(slider()), 65535);
    EXPECT_EQ(sliderValue(), 0);

    clickObj(setScreen()->stepButton(2));
    EXPECT_EQ(setScreen()->stepValue(), 100);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lv_color_to32(lv_obj_get_style_bg_color(setScreen()->stepButton(i), LV_PART_MAIN)),
                  lv_color_to32(i == 2 ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor))
            << i;
    }
    clickObj(setScreen()->plusButton());
    EXPECT_EQ(sliderValue(), 100);
    EXPECT_EQ(sliderLabel(), "100");
    clickObj(setScreen()->minusButton());
    clickObj(setScreen()->minusButton());
    EXPECT_EQ(sliderValue(), 0);
    snapshot("light_set_landscape");

    // Leaving and coming back starts again with step 1.
    show(EN_WIDGET_LIGHT_INTENCITY_ADJUST);
    show(EN_WIDGET_LIGHT_INTENCITY_SET);
    EXPECT_EQ(setScreen()->stepValue(), 1);
}

TEST_F(LightScreenTest, LightBoundsAbove16BitsAreTheSliderRange) {
    lightMachine(1000, 50000);
    root.write("/device/lightValue.ini", "[settingValue]\nlightValue=49500\n");
    startScreens(480, 800, {});
    show(EN_WIDGET_LIGHT_INTENCITY_SET);
    ASSERT_NE(setScreen(), nullptr);
    EXPECT_EQ(lv_slider_get_min_value(slider()), 1000);
    EXPECT_EQ(lv_slider_get_max_value(slider()), 50000);
    EXPECT_EQ(sliderValue(), 49500);
    snapshot("light_set_portrait");

    clickObj(setScreen()->stepButton(3));
    clickObj(setScreen()->plusButton());
    EXPECT_EQ(sliderValue(), 50000);
    hold(setScreen()->plusButton(), 1000);
    screen->release();
    screen->advance(40);
    EXPECT_EQ(sliderValue(), 50000);
    EXPECT_EQ(sliderLabel(), "50000");
}

TEST_F(LightScreenTest, LongPressRepeatsEvery100MsAndEndsWithoutAnExtraStep) {
    startScreens(800, 480, {});
    show(EN_WIDGET_LIGHT_INTENCITY_SET);
    ASSERT_NE(setScreen(), nullptr);
    lv_obj_t *plus = setScreen()->plusButton();
    hold(plus, 400 + 50);  // the long press begins after 400 ms
    const int started = sliderValue();
    screen->advance(500);
    const int steps = sliderValue() - started;
    EXPECT_GE(steps, 4);
    EXPECT_LE(steps, 6);
    screen->release();
    screen->advance(40);
    const int released = sliderValue();
    screen->advance(500);
    EXPECT_EQ(sliderValue(), released);  // the lifting click added nothing and the repeat stopped
    clickObj(plus);
    EXPECT_EQ(sliderValue(), released + 1);
}

TEST_F(LightScreenTest, RepeatStopsWhenTheLongPressIsLostOrTheScreenGoes) {
    startScreens(800, 480, {EN_WIDGET_PRINT});
    show(EN_WIDGET_LIGHT_INTENCITY_SET);
    ASSERT_NE(setScreen(), nullptr);
    // The finger slides off the held button and is lifted there.
    lv_obj_t *plus = setScreen()->plusButton();
    hold(plus, 700);
    const lv_point_t p = lvtest::centreOf(plus);
    screen->press(static_cast<lv_coord_t>(p.x), static_cast<lv_coord_t>(p.y + 150));
    screen->advance(20);
    screen->release();
    screen->advance(40);
    const int lifted = sliderValue();
    screen->advance(500);
    EXPECT_EQ(sliderValue(), lifted);
    clickObj(plus);
    EXPECT_EQ(sliderValue(), lifted + 1);  // the next short click steps once

    // A print opened from the cloud replaces the screen during a long press.
    hold(setScreen()->minusButton(), 700);
    show(EN_WIDGET_PRINT);
    EXPECT_EQ(slider(), nullptr);
    screen->advance(500);
    screen->release();
    screen->advance(40);
    show(EN_WIDGET_LIGHT_INTENCITY_SET);
    const int shown = sliderValue();
    screen->advance(500);
    EXPECT_EQ(sliderValue(), shown);
}

TEST_F(LightScreenTest, AdjustScreenSendsEachCurrentStepAndWritesTheTableWhenItGoes) {
    ASSERT_TRUE(startBoard(0.001)) << "motion-board simulator not built";
    lightMachine(0, 50000);
    root.write("/device/lightValue.ini", "[LightToCurrent]\n1000=300\n");
    startScreens(800, 480, {EN_WIDGET_MAIN});
    show(EN_WIDGET_LIGHT_INTENCITY_ADJUST);
    LightIntencityAdjustWidget *s = adjustScreen();
    ASSERT_NE(s, nullptr);
    snapshot("light_adjust_landscape");
    ASSERT_TRUE(board->waitForFrames(1));
    const int opened = currentFrames().size();  // the light's first current

    struct Step {
        const char *button;
        int light, current;
        const char *frame;  // sent for this step, or null
    };
    const Step steps[] = {
        {"-", 0, 0, nullptr},          // light "-" at 0 stays 0, sends nothing
        {"+", 500, 0, nullptr},        // the light buttons send nothing
        {"c+10", 500, 10, "M355 P1 C10"},
        {"c-", 500, 9, "M355 P1 C9"},
        {"c-10", 500, 0, "M355 P1 C0"},  // 9 - 10 stops at 0
        {"c+", 500, 1, "M355 P1 C1"},
        {"OK", 500, 1, nullptr},
        {"+", 1000, 1, nullptr},
        {"-", 500, 1, nullptr},
    };
    QStringList expected;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.button);
        clickObj(s->button(step.button));
        EXPECT_EQ(p_value, step.light);
        EXPECT_EQ(c_value, step.current);
        EXPECT_EQ(std::string(lv_label_get_text(s->lightLabel())), std::to_string(step.light));
        EXPECT_EQ(std::string(lv_label_get_text(s->currentLabel())), std::to_string(step.current));
        if (step.frame != nullptr) {
            expected << step.frame;
        }
    }
    EXPECT_TRUE(board->waitForFrames(opened + expected.size()));
    EXPECT_EQ(currentFrames().mid(opened), expected);
    // The table's current for the light value: the pair recorded by OK.
    EXPECT_EQ(std::string(lv_label_get_text(s->eleLabel())), "1");

    show(EN_WIDGET_MAIN);
    const auto table = [this](const char *key) {
        QProcess crudini;
        crudini.start("crudini", {"--get", hostPath(root, "/device/lightValue.ini"), "LightToCurrent", key});
        crudini.waitForFinished(10000);
        return QString::fromUtf8(crudini.readAllStandardOutput()).trimmed();
    };
    EXPECT_EQ(table("500"), "1");
    EXPECT_EQ(table("1000"), "300");
    EXPECT_TRUE(board->frames().contains("M42 P2 M1 S1"));  // the light went off with the screen
}

// The light test takes the machine as its owner: while a LAN upload holds it the light stays off, the screen
// says why and goes when the user has read it, and the upload keeps the machine.
TEST_F(LightScreenTest, AdjustScreenOnAMachineAnotherOwnerHoldsSaysSoAndLeaves) {
    ASSERT_TRUE(startBoard(0.001)) << "motion-board simulator not built";
    lightMachine(0, 50000);
    for (const auto &[w, h] : {std::pair{320, 240}, std::pair{240, 320}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ASSERT_TRUE(claimMachine(MachineOwner::LanTransfer, BusyState::FileTransfer));
        startScreens(w, h, {EN_WIDGET_MAIN});
        show(EN_WIDGET_LIGHT_INTENCITY_ADJUST);
        ASSERT_NE(adjustScreen(), nullptr);
        const std::string busyText = g_curLangManager.text("devMachineBusy").toStdString();
        lv_obj_t *text = lvtest::findByText(lv_layer_top(), busyText);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(wholeOnPanel(text));
        snapshot("light_adjust_busy_" + std::to_string(w) + "x" + std::to_string(h));
        lv_obj_t *ok = lvtest::findByText(lv_layer_top(), g_curLangManager.text("setPageCfm").toStdString());
        ASSERT_NE(ok, nullptr);
        clickObj(lv_obj_get_parent(ok));
        ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_MAIN; }));
        EXPECT_EQ(lvtest::findByText(lv_layer_top(), busyText), nullptr);
        EXPECT_TRUE(holdsMachine(MachineOwner::LanTransfer));
        resetMachineClaimForTests();
    }
    // A question sent now reaches the board after anything the screens sent: no light on, no light off.
    const int before = board->frames().size();
    KLSerialManager::getInstance()->GetMsgByCmd("M114 ");
    ASSERT_TRUE(board->waitForFrames(before + 1));
    EXPECT_TRUE(board->frames().filter(QRegularExpression("^M42 ")).isEmpty()) << board->frames().join(", ").toStdString();
}

}  // namespace
