// The home screen's "meng" button, shown while the calibration fixture is plugged in, in both panel shapes:
// a press on a settings screen's back arrow and a second press at the same place stay on the home screen
// (the button once lay where the back arrows are), and the button itself still opens the calibration.
#include <cstdlib>
#include <string>

#include "klWidgets/mainwidget.h"
#include "menuscreenfixture.h"
#include "ui_header.h"

namespace {

class HomeServiceButtonTest : public MenuScreenTest {
protected:
    void TearDown() override {
        MenuScreenTest::TearDown();
        root.remove("/dev/ttyUSB0");
    }
    // The real home and settings screens; a stand-in for the calibration, which would open the fixture.
    void startRealScreens(lv_coord_t w, lv_coord_t h) {
        stopScreens();
        screenharness::start(ctr, screen, w, h, menuStandIn, {EN_WIDGET_MENG_CAL});
        screen->advance(60);
    }
    static EnumWidget shown() { return BasicWidget::get_lase_widget(); }
    lv_obj_t *meng() const {
        auto *home = dynamic_cast<MainWidget *>(g_currentWidget);
        return home != nullptr ? home->mengDragButton() : nullptr;
    }
};

TEST_F(HomeServiceButtonTest, BackTwiceFromSettingsStaysHomeAndMengOpensTheCalibration) {
    root.write("/dev/ttyUSB0", "");
    for (const auto &size : {std::pair<int, int>{320, 240}, std::pair<int, int>{240, 320}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        startRealScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second));
        ASSERT_EQ(shown(), EN_WIDGET_MAIN);
        ASSERT_NE(meng(), nullptr);
        EXPECT_TRUE(lvtest::isShown(meng()));

        for (EnumWidget menu : {EN_WIDGET_SETTING_CUSTOM, EN_WIDGET_SETTING}) {
            SCOPED_TRACE(static_cast<int>(menu));
            show(menu);
            ASSERT_EQ(shown(), menu);
            ASSERT_NE(btn_return, nullptr);
            lv_obj_update_layout(lv_scr_act());
            const lv_area_t arrow = btn_return->coords;
            // Back, and a second press at the same place: the back arrow's area lies beside "meng".
            lv_obj_t *home = nullptr;
            const lv_point_t at = lvtest::centreOf(btn_return);
            screen->click(at.x, at.y);
            screen->advance(60);
            ASSERT_EQ(shown(), EN_WIDGET_MAIN);
            home = meng();
            ASSERT_NE(home, nullptr);
            lv_obj_update_layout(lv_scr_act());
            const lv_area_t button = home->coords;
            const bool apart = button.x1 > arrow.x2 || button.x2 < arrow.x1 || button.y1 > arrow.y2 || button.y2 < arrow.y1;
            EXPECT_TRUE(apart) << "meng " << button.x1 << "," << button.y1 << " " << button.x2 << "," << button.y2
                               << " back arrow " << arrow.x1 << "," << arrow.y1 << " " << arrow.x2 << "," << arrow.y2;
            screen->click(at.x, at.y);
            screen->advance(60);
            EXPECT_NE(shown(), EN_WIDGET_MENG_CAL);
            if (shown() != EN_WIDGET_MAIN) {
                show(EN_WIDGET_MAIN);
            }
        }
        // On the screen, whole, and it opens the calibration.
        ASSERT_EQ(shown(), EN_WIDGET_MAIN);
        lv_obj_update_layout(lv_scr_act());
        const lv_area_t b = meng()->coords;
        EXPECT_GE(b.x1, 0);
        EXPECT_GE(b.y1, 0);
        EXPECT_LT(b.x2, size.first);
        EXPECT_LT(b.y2, size.second);
        clickObj(meng());
        EXPECT_EQ(shown(), EN_WIDGET_MENG_CAL);
    }
}

}  // namespace
