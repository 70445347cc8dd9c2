#include "demo_screen.h"
#include "fixture.h"

namespace {

class DemoTest : public LvTest {};

// A screen test as the screens' own tests will run them: find a button by its text, press it like a
// finger would and read back what the screen shows.
TEST_F(DemoTest, ButtonFoundByTextCountsClicksAndTextsAreShown) {
    ASSERT_TRUE(demo::seedRoot(root.dir()));
    demo::Screen s = demo::build();
    lv_obj_t *print = lvtest::findByText(lv_scr_act(), "Print");
    ASSERT_NE(print, nullptr);
    lv_obj_t *btn = lv_obj_get_parent(print);
    EXPECT_EQ(btn, s.buttons[0]);
    lv_point_t c = lvtest::centreOf(btn);
    screen->click(c.x, c.y);
    screen->click(c.x, c.y);
    EXPECT_EQ(lvtest::shownText(s.counter), "Clicks: 2");
    EXPECT_EQ(lvtest::shownText(s.cjk), "打印机 プリンター 프린터");
    EXPECT_TRUE(lvtest::isShown(s.wrapped));
    EXPECT_GT(lv_obj_get_height(s.wrapped), lv_obj_get_height(s.cjk));  // wrapped onto more lines
    // Every button shows its icon: some pixel in the upper half differs from the button's background.
    lv_obj_update_layout(btn);
    uint32_t bg = screen->pixel(static_cast<lv_coord_t>(btn->coords.x1 + 3), static_cast<lv_coord_t>(c.y));
    bool icon = false;
    for (lv_coord_t y = btn->coords.y1 + 4; y < c.y && !icon; y++) icon |= screen->pixel(c.x, y) != bg;
    EXPECT_TRUE(icon);
    lv_obj_del(s.scr);
    demo::releaseFonts();
}

}  // namespace
