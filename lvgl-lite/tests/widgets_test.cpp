// Bar, slider, arc, switch, checkbox, spinner and list: values, limits, events and what is drawn.
#include "fixture.h"

#include <utility>

namespace {

class WidgetsTest : public LvTest {
protected:
    void SetUp() override {
        LvTest::SetUp();
        lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    }
    static void count(lv_event_t *e) { (*static_cast<int *>(lv_event_get_user_data(e)))++; }
    int changes = 0;
    void countChanges(lv_obj_t *obj) { lv_obj_add_event_cb(obj, count, LV_EVENT_VALUE_CHANGED, &changes); }
    static uint32_t rgb(uint32_t hex) { return lv_color_to32(lv_color_hex(hex)) & 0xFFFFFF; }
};

TEST_F(WidgetsTest, BarKeepsItsValueInsideTheRangeAndDrawsItsShare) {
    lv_obj_t *bar = lv_bar_create(lv_scr_act());
    lv_obj_remove_style_all(bar);
    lv_obj_set_size(bar, 200, 20);
    lv_obj_set_pos(bar, 10, 10);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x00FF00), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    struct Case {
        int32_t min, max, set, want;
    } cases[] = {{0, 100, 50, 50}, {0, 100, 150, 100}, {0, 100, -5, 0}, {10, 240, 5, 10}, {-50, 50, 0, 0}};
    for (const Case &c : cases) {
        lv_bar_set_range(bar, c.min, c.max);
        lv_bar_set_value(bar, c.set, LV_ANIM_OFF);
        EXPECT_EQ(lv_bar_get_value(bar), c.want) << c.min << ".." << c.max << " set " << c.set;
    }
    lv_bar_set_range(bar, 0, 100);
    lv_bar_set_value(bar, 80, LV_ANIM_OFF);
    lv_bar_set_range(bar, 0, 50);  // the value follows the smaller range
    EXPECT_EQ(lv_bar_get_value(bar), 50);
    lv_bar_set_range(bar, 60, 20);  // an empty range is refused
    EXPECT_EQ(lv_bar_get_min_value(bar), 0);
    EXPECT_EQ(lv_bar_get_max_value(bar), 50);

    lv_bar_set_range(bar, 0, 100);
    lv_bar_set_value(bar, 25, LV_ANIM_OFF);
    EXPECT_EQ(screen->pixel(15, 20), rgb(0x00FF00));
    EXPECT_EQ(screen->pixel(55, 20), rgb(0x00FF00));
    EXPECT_EQ(screen->pixel(65, 20), 0u);
}

TEST_F(WidgetsTest, AnimatedBarValueIsKeptAtOnceWhileTheIndicatorMoves) {
    lv_obj_t *bar = lv_bar_create(lv_scr_act());
    lv_obj_remove_style_all(bar);
    lv_obj_set_size(bar, 200, 20);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x00FF00), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_anim_time(bar, 300, 0);
    lv_bar_set_value(bar, 100, LV_ANIM_ON);
    EXPECT_EQ(lv_bar_get_value(bar), 100);
    screen->advance(150);
    EXPECT_EQ(screen->pixel(195, 10), 0u);  // still on its way
    screen->advance(200);
    EXPECT_EQ(screen->pixel(195, 10), rgb(0x00FF00));
}

TEST_F(WidgetsTest, SliderFollowsTheFingerInsideItsRange) {
    lv_obj_t *s = lv_slider_create(lv_scr_act());
    lv_obj_set_size(s, 200, 20);
    lv_obj_set_pos(s, 60, 100);
    lv_slider_set_range(s, 10, 240);
    lv_slider_set_value(s, 5, LV_ANIM_OFF);
    EXPECT_EQ(lv_slider_get_value(s), 10);
    countChanges(s);
    screen->press(160, 110);  // the middle
    EXPECT_NEAR(lv_slider_get_value(s), 125, 2);
    EXPECT_TRUE(lv_slider_is_dragged(s));
    screen->press(10, 110);  // far left of the slider: held at the minimum
    EXPECT_EQ(lv_slider_get_value(s), 10);
    screen->press(310, 110);
    EXPECT_EQ(lv_slider_get_value(s), 240);
    screen->press(312, 112);  // no change, no event
    screen->release();
    EXPECT_FALSE(lv_slider_is_dragged(s));
    EXPECT_EQ(changes, 3);
    lv_slider_set_value(s, 100, LV_ANIM_ON);  // set by the program: no event
    EXPECT_EQ(changes, 3);
}

TEST_F(WidgetsTest, SliderKnobOutsideTheObjectIsRedrawnWhenItMoves) {
    lv_obj_t *s = lv_slider_create(lv_scr_act());
    lv_obj_set_size(s, 200, 20);
    lv_obj_set_pos(s, 60, 100);
    lv_obj_set_style_bg_color(s, lv_color_hex(0xFF0000), LV_PART_KNOB);
    lv_slider_set_value(s, 0, LV_ANIM_OFF);
    screen->render();
    EXPECT_EQ(screen->pixel(56, 110), rgb(0xFF0000));  // half the knob lies left of the slider
    lv_slider_set_value(s, 100, LV_ANIM_OFF);
    screen->render();
    EXPECT_EQ(screen->pixel(56, 110), 0u);
    EXPECT_EQ(screen->pixel(263, 110), rgb(0xFF0000));
}

TEST_F(WidgetsTest, ArcValueMapsOntoItsAnglesAndIsDrawnRotated) {
    lv_obj_t *arc = lv_arc_create(lv_scr_act());
    lv_obj_set_size(arc, 100, 100);
    lv_obj_set_pos(arc, 10, 10);
    lv_obj_remove_style(arc, nullptr, LV_PART_KNOB);
    lv_obj_set_style_arc_color(arc, lv_color_hex(0x00FF00), LV_PART_INDICATOR);
    lv_obj_set_style_arc_color(arc, lv_color_hex(0x0000FF), LV_PART_MAIN);
    lv_arc_set_rotation(arc, 270);
    lv_arc_set_bg_angles(arc, 0, 360);
    lv_arc_set_range(arc, 0, 200);
    lv_arc_set_value(arc, 50);
    EXPECT_EQ(lv_arc_get_angle_start(arc), 0);
    EXPECT_EQ(lv_arc_get_angle_end(arc), 90);
    lv_arc_set_value(arc, 500);  // held at the maximum
    EXPECT_EQ(lv_arc_get_value(arc), 200);
    lv_arc_set_value(arc, 50);
    // Rotated by 270: the indicator starts at 12 o'clock and runs a quarter clockwise.
    EXPECT_EQ(screen->pixel(64, 14), rgb(0x00FF00));   // just right of the top
    EXPECT_EQ(screen->pixel(92, 28), rgb(0x00FF00));   // half way to 3 o'clock
    EXPECT_EQ(screen->pixel(60, 105), rgb(0x0000FF));  // 6 o'clock: only the background
    EXPECT_EQ(screen->pixel(14, 56), rgb(0x0000FF));   // 9 o'clock too
    EXPECT_EQ(screen->pixel(60, 60), 0u);              // the centre is empty
    // Nearly full: the indicator runs on past 6 and 9 o'clock into the last quarter, up to just left of the top.
    lv_arc_set_value(arc, 198);
    EXPECT_EQ(screen->pixel(60, 105), rgb(0x00FF00));
    EXPECT_EQ(screen->pixel(14, 56), rgb(0x00FF00));
    EXPECT_EQ(screen->pixel(28, 28), rgb(0x00FF00));  // half way from 9 to 12 o'clock
    EXPECT_EQ(screen->pixel(64, 14), rgb(0x00FF00));
    lv_arc_set_range(arc, 10, 20);
    EXPECT_EQ(lv_arc_get_value(arc), 20);
    EXPECT_EQ(lv_arc_get_angle_end(arc), 360);
}

TEST_F(WidgetsTest, ArcDragIsLimitedByTheChangeRate) {
    lv_obj_t *arc = lv_arc_create(lv_scr_act());
    lv_obj_set_size(arc, 200, 200);
    lv_obj_set_pos(arc, 60, 20);
    lv_arc_set_bg_angles(arc, 0, 360);
    lv_arc_set_value(arc, 0);
    lv_arc_set_change_rate(arc, 90);  // degrees per second
    countChanges(arc);
    screen->press(160, 210);              // 6 o'clock: 90 degrees on
    EXPECT_LE(lv_arc_get_value(arc), 1);  // not in one jump
    screen->advance(1100);
    screen->press(160, 211);
    EXPECT_EQ(lv_arc_get_value(arc), 25);
    screen->release();
    EXPECT_GE(changes, 1);
}

TEST_F(WidgetsTest, SwitchAndCheckboxToggleOnClick) {
    lv_obj_t *sw = lv_switch_create(lv_scr_act());
    lv_obj_set_pos(sw, 20, 20);
    lv_obj_set_style_bg_color(sw, lv_color_hex(0xFF0000), LV_PART_KNOB);
    lv_obj_t *cb = lv_checkbox_create(lv_scr_act());
    lv_checkbox_set_text(cb, "Keep");
    lv_obj_set_pos(cb, 20, 100);
    EXPECT_STREQ(lv_checkbox_get_text(cb), "Keep");
    countChanges(sw);
    countChanges(cb);
    lv_point_t c = lvtest::centreOf(sw);
    EXPECT_EQ(screen->pixel(static_cast<lv_coord_t>(sw->coords.x1 + 8), c.y), rgb(0xFF0000));  // knob left
    screen->click(c.x, c.y);
    EXPECT_TRUE(lv_obj_has_state(sw, LV_STATE_CHECKED));
    screen->advance(300);
    EXPECT_EQ(screen->pixel(static_cast<lv_coord_t>(sw->coords.x2 - 8), c.y), rgb(0xFF0000));  // and right
    lv_point_t k = lvtest::centreOf(cb);
    screen->click(k.x, k.y);
    screen->click(k.x, k.y);
    EXPECT_FALSE(lv_obj_has_state(cb, LV_STATE_CHECKED));
    EXPECT_EQ(changes, 3);
    EXPECT_GT(lv_obj_get_width(cb), lv_obj_get_height(cb));  // marker and text side by side
}

TEST_F(WidgetsTest, SpinnerTurnsAndListRowsCarryTheirTexts) {
    lv_obj_t *sp = lv_spinner_create(lv_scr_act(), 1000, 60);
    uint16_t a0 = lv_arc_get_angle_start(sp);
    screen->advance(250);
    EXPECT_NE(lv_arc_get_angle_start(sp), a0);
    EXPECT_FALSE(lv_obj_has_flag(sp, LV_OBJ_FLAG_CLICKABLE));

    lv_obj_t *list = lv_list_create(lv_scr_act());
    lv_obj_set_size(list, 200, 200);
    lv_obj_set_pos(list, 110, 10);
    lv_list_add_text(list, "Networks");
    lv_obj_t *a = lv_list_add_btn(list, LV_SYMBOL_WIFI, "Home");
    lv_obj_t *b = lv_list_add_btn(list, nullptr, "Office");
    EXPECT_NE(lvtest::findByText(list, "Networks"), nullptr);  // text rows are labels too
    EXPECT_EQ(lv_obj_get_parent(lvtest::findByText(list, "Office")), b);
    EXPECT_STREQ(lv_list_get_btn_text(list, a), "Home");
    EXPECT_STREQ(lv_list_get_btn_text(list, b), "Office");
    lv_obj_update_layout(list);
    EXPECT_GT(b->coords.y1, a->coords.y2 - 1);  // rows one below the other
    EXPECT_EQ(lv_obj_get_width(a), lv_obj_get_content_width(list));
    int clicks = 0;
    lv_obj_add_event_cb(b, count, LV_EVENT_CLICKED, &clicks);
    lv_point_t c = lvtest::centreOf(b);
    screen->click(c.x, c.y);
    EXPECT_EQ(clicks, 1);
}

// The least tab view, as the screen switcher uses it to measure the screen: it fills its parent and holds
// the tab-button bar on the side asked for and the content in the rest.
TEST_F(WidgetsTest, TabViewFillsItsParentWithTheBarOnItsSide) {
    struct Case {
        lv_dir_t pos;
        lv_coord_t size;
        lv_area_t bar, content;
    } cases[] = {
        {LV_DIR_TOP, 45, {0, 0, 319, 44}, {0, 45, 319, 239}},
        {LV_DIR_BOTTOM, 30, {0, 210, 319, 239}, {0, 0, 319, 209}},
        {LV_DIR_LEFT, 50, {0, 0, 49, 239}, {50, 0, 319, 239}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pos));
        lv_obj_t *tv = lv_tabview_create(lv_scr_act(), c.pos, c.size);
        lv_obj_update_layout(tv);
        EXPECT_TRUE(lv_obj_has_class(tv, &lv_tabview_class));
        EXPECT_EQ(lv_obj_get_width(tv), 320);
        EXPECT_EQ(lv_obj_get_height(tv), 240);
        for (auto [obj, want] : {std::make_pair(lv_tabview_get_tab_btns(tv), c.bar),
                                 std::make_pair(lv_tabview_get_content(tv), c.content)}) {
            EXPECT_EQ(obj->coords.x1, want.x1);
            EXPECT_EQ(obj->coords.y1, want.y1);
            EXPECT_EQ(obj->coords.x2, want.x2);
            EXPECT_EQ(obj->coords.y2, want.y2);
        }
        lv_obj_del(tv);
    }
}

}  // namespace
