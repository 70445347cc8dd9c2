#include "fixture.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<lv_event_code_t> g_codes;
lv_point_t g_lastPoint;

void record(lv_event_t *e) {
    lv_event_code_t c = lv_event_get_code(e);
    if (c == LV_EVENT_PRESSING || c > LV_EVENT_DELETE)
        return;  // PRESSING comes on every read; no layout events
    g_codes.push_back(c);
    lv_indev_get_point(lv_indev_get_act(), &g_lastPoint);
}

std::vector<lv_event_code_t> onlyInput() {
    std::vector<lv_event_code_t> out;
    for (auto c : g_codes)
        if (c >= LV_EVENT_PRESSED && c <= LV_EVENT_RELEASED)
            out.push_back(c);
    return out;
}

class IndevTest : public LvTest {
protected:
    void SetUp() override {
        LvTest::SetUp();
        g_codes.clear();
        btn = box(100, 60);
        lv_obj_set_pos(btn, 20, 20);
        lv_obj_add_event_cb(btn, record, LV_EVENT_ALL, nullptr);
    }
    lv_obj_t *btn = nullptr;
};

TEST_F(IndevTest, ClickSendsPressReleaseAndClickInOrder) {
    screen->click(50, 50);
    EXPECT_EQ(onlyInput(), (std::vector<lv_event_code_t>{LV_EVENT_PRESSED, LV_EVENT_RELEASED,
                                                         LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED}));
    EXPECT_FALSE(lv_obj_has_state(btn, LV_STATE_PRESSED));
}

TEST_F(IndevTest, PressedStateWhileHeld) {
    screen->press(50, 50);
    EXPECT_TRUE(lv_obj_has_state(btn, LV_STATE_PRESSED));
    screen->release();
    EXPECT_FALSE(lv_obj_has_state(btn, LV_STATE_PRESSED));
}

// The object keeps the press while the finger slides off (press lock): CLICKED still comes, and the
// release point tells the screen that the finger left. Without the lock the press is lost instead.
TEST_F(IndevTest, SlidingOffKeepsPressOrLosesItWithoutPressLock) {
    screen->press(50, 50);
    screen->press(200, 200);
    screen->release();
    EXPECT_EQ(onlyInput(), (std::vector<lv_event_code_t>{LV_EVENT_PRESSED, LV_EVENT_RELEASED,
                                                         LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED}));
    lv_area_t a;
    lv_obj_get_coords(btn, &a);
    EXPECT_FALSE(_lv_area_is_point_on(&a, &g_lastPoint, 0));

    g_codes.clear();
    lv_obj_clear_flag(btn, LV_OBJ_FLAG_PRESS_LOCK);
    screen->press(50, 50);
    screen->press(200, 200);
    screen->release();
    EXPECT_EQ(onlyInput(), (std::vector<lv_event_code_t>{LV_EVENT_PRESSED, LV_EVENT_PRESS_LOST}));
}

TEST_F(IndevTest, LongPressAndRepeat) {
    screen->press(50, 50);
    screen->advance(420);  // pressed at the first read; long press once more than 400 ms passed
    auto count = [](lv_event_code_t c) { return std::count(g_codes.begin(), g_codes.end(), c); };
    EXPECT_EQ(count(LV_EVENT_LONG_PRESSED), 1);
    EXPECT_EQ(count(LV_EVENT_LONG_PRESSED_REPEAT), 0);
    screen->advance(360);  // repeats once more than 100 ms passed, read every 30 ms
    EXPECT_EQ(count(LV_EVENT_LONG_PRESSED), 1);
    EXPECT_EQ(count(LV_EVENT_LONG_PRESSED_REPEAT), 3);
    screen->release();
    EXPECT_EQ(count(LV_EVENT_SHORT_CLICKED), 0);  // a long press is no short click
    EXPECT_EQ(count(LV_EVENT_CLICKED), 1);
}

TEST_F(IndevTest, HiddenDisabledAndNonClickableObjectsPassTheTouchOn) {
    lv_obj_t *child = box(40, 40, btn);
    lv_obj_add_event_cb(child, record, LV_EVENT_CLICKED, nullptr);
    struct Case {
        const char *name;
        std::function<void()> setup;
        lv_obj_t *expected;
    } cases[] = {
        {"clickable child", [&] {}, child},
        {"hidden child", [&] { lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN); }, btn},
        {"disabled child",
         [&] {
             lv_obj_clear_flag(child, LV_OBJ_FLAG_HIDDEN);
             lv_obj_add_state(child, LV_STATE_DISABLED);
         },
         btn},
        {"not clickable child",
         [&] {
             lv_obj_clear_state(child, LV_STATE_DISABLED);
             lv_obj_clear_flag(child, LV_OBJ_FLAG_CLICKABLE);
         },
         btn},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        lv_obj_update_layout(btn);
        lv_point_t p{30, 30};
        EXPECT_EQ(lv_indev_search_obj(lv_scr_act(), &p), c.expected);
    }
    screen->click(30, 30);  // the last case: the touch lands on the button
    EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), LV_EVENT_CLICKED), 1);
}

void deleteBackdrop(lv_event_t *e) {
    lv_obj_del(lv_obj_get_parent(lv_event_get_current_target(e)));
}

// A modal box on the top layer takes every touch; its button deletes the box's backdrop on click (the
// click bubbles up to the box first), and the next touch reaches the screen again.
TEST_F(IndevTest, TopLayerBackdropTakesTouchesAndCanDeleteItselfOnClick) {
    lv_obj_t *backdrop = box(LV_PCT(100), LV_PCT(100), lv_layer_top());
    lv_obj_t *msgbox = box(100, 80, backdrop);
    lv_obj_center(msgbox);
    lv_obj_t *ok = box(40, 20, msgbox);
    lv_obj_center(ok);
    lv_obj_add_flag(ok, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_add_event_cb(msgbox, deleteBackdrop, LV_EVENT_CLICKED, nullptr);

    screen->click(50, 50);  // on btn, but the backdrop covers it
    EXPECT_TRUE(g_codes.empty());
    lv_point_t c = lvtest::centreOf(ok);
    screen->click(c.x, c.y);
    EXPECT_FALSE(lv_obj_is_valid(backdrop));
    EXPECT_FALSE(lv_obj_is_valid(ok));
    screen->click(50, 50);
    EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), LV_EVENT_CLICKED), 1);
}

void deleteSelfOnPress(lv_event_t *e) {
    lv_obj_del(lv_event_get_target(e));
}

TEST_F(IndevTest, DeletingThePressedObjectDuringThePressIsSafe) {
    lv_obj_add_event_cb(btn, deleteSelfOnPress, LV_EVENT_PRESSED, nullptr);
    screen->press(50, 50);
    EXPECT_FALSE(lv_obj_is_valid(btn));
    screen->advance(600);  // no long press for a dead object
    screen->release();
    EXPECT_EQ(g_codes, (std::vector<lv_event_code_t>{LV_EVENT_PRESSED, LV_EVENT_DELETE}));
}

TEST_F(IndevTest, CheckableTogglesCheckedOnRelease) {
    lv_obj_add_flag(btn, LV_OBJ_FLAG_CHECKABLE);
    screen->click(50, 50);
    EXPECT_TRUE(lv_obj_has_state(btn, LV_STATE_CHECKED));
    EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), LV_EVENT_VALUE_CHANGED), 1);
    screen->click(50, 50);
    EXPECT_FALSE(lv_obj_has_state(btn, LV_STATE_CHECKED));
}

TEST_F(IndevTest, DragScrollsTheListAndIsNoClick) {
    lv_obj_t *list = box(100, 100);
    lv_obj_set_pos(list, 200, 0);
    lv_obj_t *rows[4];
    for (int i = 0; i < 4; i++) {
        rows[i] = box(100, 50, list);
        lv_obj_set_y(rows[i], static_cast<lv_coord_t>(i * 50));
        lv_obj_add_event_cb(rows[i], record, LV_EVENT_ALL, nullptr);
    }
    static std::vector<lv_event_code_t> listCodes;
    listCodes.clear();
    lv_obj_add_event_cb(
        list,
        [](lv_event_t *e) {
            static_cast<std::vector<lv_event_code_t> *>(lv_event_get_user_data(e))
                ->push_back(lv_event_get_code(e));
        },
        LV_EVENT_ALL, &listCodes);
    screen->drag(250, 80, 250, 20);
    EXPECT_GT(lv_obj_get_scroll_y(list), 30);
    EXPECT_FALSE(lv_obj_has_state(rows[1], LV_STATE_PRESSED));
    screen->release();
    EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), LV_EVENT_CLICKED), 0);
    EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), LV_EVENT_RELEASED), 1);
    EXPECT_EQ(std::count(listCodes.begin(), listCodes.end(), LV_EVENT_SCROLL_BEGIN), 1);
    EXPECT_EQ(std::count(listCodes.begin(), listCodes.end(), LV_EVENT_SCROLL_END), 1);

    screen->drag(250, 20, 250, 200);  // back up: stops at the top
    screen->release();
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);

    lv_obj_clear_flag(list, LV_OBJ_FLAG_SCROLLABLE);  // not scrollable: the drag is a click after all
    g_codes.clear();
    screen->drag(250, 80, 250, 40);
    screen->release();
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
    EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), LV_EVENT_CLICKED), 1);
}

TEST_F(IndevTest, EventsSentByTheProgramHaveNoPoint) {
    lv_point_t p{5, 5};
    lv_indev_get_point(lv_indev_get_act(), &p);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

}  // namespace

namespace {

int g_reads = 0;

// A touch driver that has nothing new to say leaves the record alone: that reads as a release at the
// last point (the panel's driver relies on it).
TEST_F(IndevTest, ReadThatLeavesTheRecordAloneIsAReleaseAtTheLastPoint) {
    static lv_indev_drv_t drv;
    lv_indev_drv_init(&drv);
    drv.type = LV_INDEV_TYPE_POINTER;
    drv.read_cb = [](lv_indev_drv_t *, lv_indev_data_t *data) {
        if (g_reads++ == 0) {
            data->point = lv_point_t{50, 50};
            data->state = LV_INDEV_STATE_PRESSED;
        }
    };
    g_reads = 0;
    lv_indev_t *touch = lv_indev_drv_register(&drv);
    screen->advance(60);
    EXPECT_EQ(onlyInput(), (std::vector<lv_event_code_t>{LV_EVENT_PRESSED, LV_EVENT_RELEASED,
                                                         LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED}));
    lv_point_t p;
    lv_indev_get_point(touch, &p);
    EXPECT_EQ(p.x, 50);
    EXPECT_EQ(p.y, 50);
    lv_indev_delete(touch);
}

}  // namespace

namespace {

class ElasticTest : public LvTest {};

// A list at its end pulled further: the scroll end is reported while it is still pulled past (as the
// model list pages on), then the content goes back inside. Without the elastic flag it stops at the end.
TEST_F(ElasticTest, ListPulledPastItsEndReportsItAtScrollEndThenGoesBack) {
    lv_obj_t *list = box(100, 100);
    lv_obj_set_pos(list, 100, 20);
    for (int i = 0; i < 4; i++) lv_obj_set_y(box(100, 50, list), static_cast<lv_coord_t>(i * 50));
    lv_obj_scroll_to_y(list, 100, LV_ANIM_OFF);
    ASSERT_EQ(lv_obj_get_scroll_bottom(list), 0);
    static lv_coord_t bottomAtEnd, topAtEnd;
    bottomAtEnd = topAtEnd = 999;
    lv_obj_add_event_cb(
        list,
        [](lv_event_t *e) {
            bottomAtEnd = lv_obj_get_scroll_bottom(lv_event_get_target(e));
            topAtEnd = lv_obj_get_scroll_top(lv_event_get_target(e));
        },
        LV_EVENT_SCROLL_END, nullptr);
    screen->drag(150, 110, 150, 30);  // up by 80
    EXPECT_LT(lv_obj_get_scroll_bottom(list), -5);
    EXPECT_GT(lv_obj_get_scroll_bottom(list), -40);  // slower than the finger
    screen->release();
    EXPECT_LT(bottomAtEnd, 0);
    EXPECT_GE(topAtEnd, -10);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 100);

    lv_obj_clear_flag(list, LV_OBJ_FLAG_SCROLL_ELASTIC);
    screen->drag(150, 110, 150, 30);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);
    screen->release();
    EXPECT_EQ(lv_obj_get_scroll_y(list), 100);
}

}  // namespace

namespace {

std::vector<std::string> g_focusLog;

void logFocus(lv_event_t *e) {
    const bool in = lv_event_get_code(e) == LV_EVENT_FOCUSED;
    g_focusLog.push_back((in ? "+" : "-") + std::string(static_cast<const char *>(lv_event_get_user_data(e))));
}

class FocusTest : public LvTest {
protected:
    void SetUp() override {
        LvTest::SetUp();
        g_focusLog.clear();
        list = box(100, 100);  // rows 40 high: row 2 is half outside, row 3 wholly
        lv_obj_set_pos(list, 10, 10);
        for (int i = 0; i < 4; i++) {
            rows[i] = box(100, 40, list);
            lv_obj_set_y(rows[i], static_cast<lv_coord_t>(i * 40));
            lv_obj_add_flag(rows[i], LV_OBJ_FLAG_SCROLL_ON_FOCUS);
            lv_obj_add_event_cb(rows[i], logFocus, LV_EVENT_FOCUSED, const_cast<char *>(kNames[i]));
            lv_obj_add_event_cb(rows[i], logFocus, LV_EVENT_DEFOCUSED, const_cast<char *>(kNames[i]));
        }
    }
    static constexpr const char *kNames[4] = {"r0", "r1", "r2", "r3"};
    lv_obj_t *list = nullptr;
    lv_obj_t *rows[4] = {};
};

// A press focuses a click-focusable object as LVGL does without groups; with scroll-on-focus the list
// brings it wholly into view, without the flag the list stays put.
TEST_F(FocusTest, PressFocusesAndScrollsTheRowIntoView) {
    screen->click(50, 30);
    EXPECT_TRUE(lv_obj_has_state(rows[0], LV_STATE_FOCUSED));
    screen->click(50, 100);  // row 2 shows only its top
    EXPECT_EQ(lv_obj_get_scroll_y(list), 20);
    EXPECT_EQ(rows[2]->coords.y2, list->coords.y2);
    EXPECT_FALSE(lv_obj_has_state(rows[0], LV_STATE_FOCUSED));
    EXPECT_TRUE(lv_obj_has_state(rows[2], LV_STATE_FOCUSED));
    screen->click(50, 90);  // the focused row again: nothing new
    EXPECT_EQ(g_focusLog, (std::vector<std::string>{"+r0", "-r0", "+r2"}));

    lv_obj_scroll_to_y(list, 0, LV_ANIM_OFF);
    lv_obj_clear_flag(rows[2], LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    screen->click(50, 30);
    screen->click(50, 100);
    EXPECT_TRUE(lv_obj_has_state(rows[2], LV_STATE_FOCUSED));
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);

    lv_obj_clear_flag(rows[0], LV_OBJ_FLAG_CLICK_FOCUSABLE);  // clicks, takes no focus
    screen->click(50, 30);
    EXPECT_TRUE(lv_obj_has_state(rows[2], LV_STATE_FOCUSED));
    EXPECT_FALSE(lv_obj_has_state(rows[0], LV_STATE_FOCUSED));

    g_focusLog.clear();
    lv_obj_del(rows[2]);  // the focused object gone: the next focus tells nobody freed
    screen->click(50, 60);
    EXPECT_EQ(g_focusLog, (std::vector<std::string>{"+r1"}));
}

// The default look draws a text area's cursor only while it is focused, so a tap shows it.
TEST_F(FocusTest, TappedTextAreaShowsItsCursor) {
    lv_obj_t *ta = lv_textarea_create(lv_scr_act());
    lv_obj_set_pos(ta, 150, 20);
    lv_obj_set_size(ta, 150, 50);
    auto cursorPixels = [&]() {
        screen->render();
        int n = 0;
        for (lv_coord_t y = ta->coords.y1; y <= ta->coords.y2; y++)
            for (lv_coord_t x = ta->coords.x1; x <= ta->coords.x2; x++)
                n += screen->pixel(x, y) == (lv_color_to32(lv_palette_main(LV_PALETTE_BLUE)) & 0xFFFFFF);
        return n;
    };
    EXPECT_EQ(cursorPixels(), 0);
    screen->click(200, 40);
    EXPECT_TRUE(lv_obj_has_state(ta, LV_STATE_FOCUSED));
    EXPECT_GT(cursorPixels(), 10);
}

// On a 240 x 320 panel turned by 90 degrees a tap where the panel shows a button reaches that button: the
// pointer driver reports panel points and the library turns them by the rotation, as LVGL does.
class RotatedPanelTest : public ::testing::Test {
protected:
    void TearDown() override { lv_deinit(); }
    TempDeviceRoot root;
};

lv_point_t g_panelPoint;
bool g_fingerDown = false;

TEST_F(RotatedPanelTest, TapOnThePanelLandsOnTheButtonDrawnThere) {
    lvtest::Screen screen(240, 320, LV_DISP_ROT_90);  // logical 320 x 240
    lv_obj_t *btn = lv_obj_create(lv_scr_act());
    lv_obj_remove_style_all(btn);
    lv_obj_set_style_bg_color(btn, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_bg_opa(btn, LV_OPA_COVER, 0);
    lv_obj_set_size(btn, 60, 40);
    lv_obj_set_pos(btn, 230, 20);
    static int clicks;
    clicks = 0;
    lv_obj_add_event_cb(btn, [](lv_event_t *) { clicks++; }, LV_EVENT_CLICKED, nullptr);

    // Where the panel shows it, read from the panel's own pixels.
    const lv_color_t *px = screen.render();
    lv_area_t seen{32767, 32767, -1, -1};
    for (lv_coord_t y = 0; y < 320; y++)
        for (lv_coord_t x = 0; x < 240; x++)
            if ((lv_color_to32(px[y * 240 + x]) & 0xFFFFFF) == 0xFF0000) {
                seen.x1 = std::min(seen.x1, x);
                seen.y1 = std::min(seen.y1, y);
                seen.x2 = std::max(seen.x2, x);
                seen.y2 = std::max(seen.y2, y);
            }
    ASSERT_EQ(seen.x2 - seen.x1 + 1, 40);
    ASSERT_EQ(seen.y2 - seen.y1 + 1, 60);

    static lv_indev_drv_t drv;
    lv_indev_drv_init(&drv);
    drv.type = LV_INDEV_TYPE_POINTER;
    drv.disp = screen.disp();
    drv.read_cb = [](lv_indev_drv_t *, lv_indev_data_t *data) {
        data->point = g_panelPoint;
        data->state = g_fingerDown ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
    };
    lv_indev_t *touch = lv_indev_drv_register(&drv);
    struct Case {
        lv_point_t panel;
        int clicks;
    } cases[] = {
        {{static_cast<lv_coord_t>((seen.x1 + seen.x2) / 2), static_cast<lv_coord_t>((seen.y1 + seen.y2) / 2)}, 1},
        {{seen.x1, seen.y1}, 1},  // both corners of what is drawn
        {{seen.x2, seen.y2}, 1},
        {{static_cast<lv_coord_t>(seen.x2 + 2), seen.y2}, 0},  // beside it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.panel.x) + "," + std::to_string(c.panel.y));
        clicks = 0;
        g_panelPoint = c.panel;
        g_fingerDown = true;
        screen.advance(60);
        g_fingerDown = false;
        screen.advance(60);
        EXPECT_EQ(clicks, c.clicks);
    }
    // The test screen's own finger takes logical points.
    clicks = 0;
    screen.click(260, 40);
    EXPECT_EQ(clicks, 1);
    lv_indev_delete(touch);
}

}  // namespace
