// The custom controls: button layouts, the message box with its click protocol, the text box and its timer,
// the slider's labels, the progress arc's done mark, the waiting box's spinner, and memory over many boxes.
#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "customcontrols.h"
#include "kitfixture.h"

namespace {

// Builds the custom controls on a simulated screen, then checks their measured geometry, their
// reaction to taps and what is left once they are gone. A test calls open() to get a new KitScreen
// before it creates objects, and then moves LVGL's time forward through screen->advance(), so
// timers and animations run under the test's control. Positions come from area(), which settles
// the layout first, and timerCount() taken before and after shows whether a control left a timer
// behind. The message box tests share g_chosen, which collects the chosen button indexes and has
// to be cleared before use.
class ControlsTest : public ::testing::Test {
protected:
    void TearDown() override { kit.reset(); }
    // A fresh root with the fonts (and the shell's pictures), a w x h screen and the theme for it.
    void open(lv_coord_t w, lv_coord_t h, bool pictures = false) {
        // The old KitScreen has to go before the new one is built; a plain assignment from
        // make_unique would construct the second while the first is still alive.
        kit.reset();
        kit = std::make_unique<KitScreen>(w, h, pictures);
        // Borrowed from kit, so it is valid only until the next open() or TearDown().
        screen = kit->screen.get();
    }
    static lv_area_t area(lv_obj_t *obj) {
        // LVGL puts off layout work, so coords read without this could still hold values from
        // before the last size or position change.
        lv_obj_update_layout(obj);
        return obj->coords;
    }
    // LVGL areas include both edges, hence the + 1: x1 = 40 and x2 = 279 make a width of 240.
    static lv_coord_t width(lv_obj_t *obj) { return static_cast<lv_coord_t>(area(obj).x2 - area(obj).x1 + 1); }
    static lv_coord_t height(lv_obj_t *obj) { return static_cast<lv_coord_t>(area(obj).y2 - area(obj).y1 + 1); }
    // Walks LVGL's whole timer list, which also holds timers that do not belong to the controls.
    // The number means nothing alone; tests compare it with an earlier count.
    static int timerCount() {
        int n = 0;
        for (lv_timer_t *t = lv_timer_get_next(nullptr); t != nullptr; t = lv_timer_get_next(t)) {
            ++n;
        }
        return n;
    }
    std::unique_ptr<KitScreen> kit;
    lvtest::Screen *screen = nullptr;
};

// The box takes three quarters of each screen side, 240 x 360 on 320 x 480. Buttons share its
// width with gaps of 2 pixels: (240 - 2) / 2 = 119 for two, and (360 - 4) / 3 = 118.67, rounded to
// 119, for three.
TEST_F(ControlsTest, MessageBoxGeometry) {
    struct Case {
        lv_coord_t w, h;
        int buttons;
        lv_coord_t row, boxW, boxH, btnW, radius;
    } cases[] = {
        {320, 480, 2, 84, 240, 360, 119, 9},  // u 6
        {480, 320, 2, 44, 360, 240, 179, 9},  // u 6, landscape row
        {320, 480, 1, 84, 240, 360, 240, 9},
        {480, 320, 3, 44, 360, 240, 119, 9},
        {240, 320, 2, 83, 180, 240, 89, 8},  // u 5
    };
    const char *texts[] = {"Cancel", "OK", "Later"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.buttons));
        open(c.w, c.h);
        lv_obj_t *box = lv_msgbox_custom_Item(nullptr, "Delete the file?", texts, c.buttons, c.w > c.h);
        lv_obj_t *backdrop = lv_obj_get_parent(box);
        EXPECT_EQ(lv_obj_get_parent(backdrop), lv_layer_top());
        EXPECT_EQ(width(backdrop), c.w);
        EXPECT_EQ(height(backdrop), c.h);
        EXPECT_EQ(width(box), c.boxW);
        EXPECT_EQ(height(box), c.boxH);
        EXPECT_EQ(area(box).x1, (c.w - c.boxW) / 2);
        EXPECT_EQ(lv_obj_get_style_radius(box, 0), c.radius);
        // Index -1 is the last child, so the button row has to stay the last thing added to the
        // box.
        lv_obj_t *row = lv_obj_get_child(box, -1);
        EXPECT_EQ(height(row), c.row);
        EXPECT_EQ(area(row).y2, area(box).y2);
        ASSERT_EQ(lv_obj_get_child_cnt(row), static_cast<uint32_t>(c.buttons));
        for (int i = 0; i < c.buttons; ++i) {
            lv_obj_t *btn = lv_obj_get_child(row, i);
            EXPECT_EQ(width(btn), c.btnW);
            EXPECT_EQ(height(btn), c.row);
            // With a box from x = 40 and buttons 119 wide, the second starts at 40 + 121 = 161 and
            // ends at 279, the box's last column.
            EXPECT_EQ(area(btn).x1, area(box).x1 + i * (c.btnW + 2));
            EXPECT_EQ(lvtest::shownText(btn), texts[i]);
        }
        EXPECT_EQ(lvtest::shownText(lv_obj_get_child(box, 0)), "Delete the file?");
        lv_obj_del(backdrop);
    }
    struct Widths {
        int box, count, want;
    } widths[] = {{240, 0, -1}, {240, 1, 240}, {240, 2, 119}, {240, 3, 79}, {359, 3, 118}};
    // Without buttons the width is -1 instead of a division by zero. For 359 and three buttons,
    // 355 / 3 = 118.33 gives 118, while 240 gives 236 / 3 = 78.67 and so 79: the result is
    // rounded, not cut.
    for (const Widths &w : widths) {
        EXPECT_EQ(lv_msgbox_checked_btn_width(w.box, w.count), w.want) << w.box << " " << w.count;
    }
}

// The screens' protocol: a click callback on the box reads the button index and deletes the backdrop.
std::vector<int> g_chosen;

// The current target is the object the callback was added to, here the box, even if the click
// began on a child. Its parent is the backdrop, and deleting that takes the box along, so box
// pointers held by the test are dead afterwards.
void onBoxClicked(lv_event_t *e) {
    g_chosen.push_back(lv_msgbox_custom_get_btn_id());
    lv_obj_del(lv_obj_get_parent(lv_event_get_current_target(e)));
}

lv_obj_t *openBox() {
    static const char *texts[] = {"Cancel", "OK"};
    lv_obj_t *box = lv_msgbox_custom_Item(nullptr, "Stop printing?", texts, 2, false);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_event_cb(box, onBoxClicked, LV_EVENT_CLICKED, nullptr);
    return box;
}

// A click that reached the callback by mistake would add an entry to g_chosen and delete the box,
// so an unchanged list and a valid box together show that a tap was ignored.
TEST_F(ControlsTest, MessageBoxActsOnlyOnItsButtons) {
    open(320, 480);
    g_chosen.clear();
    lv_obj_t *box = openBox();
    lv_obj_t *row = lv_obj_get_child(box, -1);
    lv_point_t second = lvtest::centreOf(lv_obj_get_child(row, 1));
    screen->click(second.x, second.y);
    EXPECT_EQ(g_chosen, std::vector<int>{1});
    EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), 0u);

    // A new box: taps on its text, on the gap between the buttons and on the backdrop choose nothing (they
    // would otherwise repeat the 1 of the box before).
    box = openBox();
    row = lv_obj_get_child(box, -1);
    // The gap covers x2 + 1 and x2 + 2 and the next button starts at x2 + 3, so the second miss
    // below lands on the gap's last column.
    const lv_area_t first = area(lv_obj_get_child(row, 0));
    const lv_point_t misses[] = {lvtest::centreOf(lv_obj_get_child(box, 0)),
                                 {static_cast<lv_coord_t>(first.x2 + 2), static_cast<lv_coord_t>(first.y1 + 10)},
                                 {static_cast<lv_coord_t>(area(box).x1 + 3), static_cast<lv_coord_t>(area(box).y1 + 3)},
                                 {5, 5}};
    for (const lv_point_t &p : misses) {
        screen->click(p.x, p.y);
    }
    EXPECT_EQ(g_chosen, std::vector<int>{1});
    // An assertion that ends the test, because the lines below would otherwise work on a deleted
    // box.
    ASSERT_TRUE(lv_obj_is_valid(box));

    // Button 0's text is the accent colour, the plain text colour while held.
    lv_obj_t *text0 = lvtest::findByText(box, "Cancel");
    const lv_point_t c0 = lvtest::centreOf(lv_obj_get_child(row, 0));
    EXPECT_EQ(lv_obj_get_style_text_color(text0, 0).full, g_themeColorConfig.accentColor.full);
    screen->press(c0.x, c0.y);
    EXPECT_EQ(lv_obj_get_style_text_color(text0, 0).full, g_themeColorConfig.textColor.full);
    // The release completes the click on button 0. The callback then deletes the box, so text0 and
    // row must not be used after this.
    screen->release();
    EXPECT_EQ(g_chosen, (std::vector<int>{1, 0}));
}

// The expected sizes are worked out from the text's unwrapped width in the same font: up to 100
// gives a box of 100, up to 200 gives the width plus 5 (150 becomes 155), and anything longer
// gives 200 with wrapped lines.
TEST_F(ControlsTest, TextBoxWidthsAndItsOwnEnd) {
    open(480, 320);
    const lv_font_t *font = ui_freetype_font[3].font;
    ASSERT_NE(font, nullptr);
    struct Case {
        const char *text;
        lv_coord_t minL, maxL;  // the range the text's width must fall in for the rule to apply
    } cases[] = {
        {"Saved", 0, 100},
        {"The file was saved", 101, 200},
        {"The file was saved to the USB stick", 201, 380},
        {"The file was saved to the USB stick and the printer will now restart", 381, 2000},
    };
    for (bool withParent : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.text) + (withParent ? " with parent" : ""));
            lv_point_t size;
            lv_txt_get_size(&size, c.text, font, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
            // The two assertions make sure that a sample text really belongs to its width class;
            // with another font it could slip into a neighbouring one and test the wrong rule.
            ASSERT_GE(size.x, c.minL);
            ASSERT_LE(size.x, c.maxL);
            const int timers = timerCount();
            lv_obj_t *parent = withParent ? lv_obj_create(lv_scr_act()) : nullptr;
            if (parent != nullptr) {
                lv_obj_set_size(parent, 400, 200);
            }
            lv_msgbox_custom_onlyText(parent, c.text, 100, 40, lv_color_hex(0x3A3D42));
            // The box is reached through its text: the label is searched for in the caller's
            // parent, or on the top layer when there is none, and the label's parent is the box.
            lv_obj_t *label = lvtest::findByText(parent != nullptr ? parent : lv_layer_top(), c.text);
            ASSERT_NE(label, nullptr);
            lv_obj_t *box = lv_obj_get_parent(label);
            const lv_coord_t l = size.x;
            const lv_coord_t want = l <= 100 ? 100 : (l <= 200 ? static_cast<lv_coord_t>(l + 5) : 200);
            EXPECT_EQ(width(box), want);
            // The given height (doubled for the longest), or taller where the wrapped lines need it: the two lines
            // of a text between 200 and 380 wide do not fit 40.
            lv_point_t lines;
            lv_txt_get_size(&lines, c.text, font, 0, 0, l > 200 ? 192 : LV_COORD_MAX, LV_TEXT_FLAG_NONE);
            EXPECT_EQ(height(box), std::max<lv_coord_t>(l > 380 ? 80 : 40, static_cast<lv_coord_t>(lines.y + 8)));
            EXPECT_GE(height(box), lines.y);
            if (l > 200) {
                EXPECT_EQ(width(label), 192);
            }
            // It does not hold the screen: a tap on it reaches what lies under it.
            static int underneath = 0;
            // Static because a lambda handed to LVGL as a plain function pointer cannot capture; a
            // static local needs no capture. It is set to 0 for each case since it outlives the
            // loop round.
            underneath = 0;
            lv_obj_t *below = lv_btn_create(lv_scr_act());
            lv_obj_set_size(below, LV_PCT(100), LV_PCT(100));
            // Put behind everything on the screen, so the button hears the tap only if nothing
            // above takes it. The caller's parent is an ordinary clickable object and does take
            // it, hence the expected 0 in that case.
            lv_obj_move_background(below);
            lv_obj_add_event_cb(below, [](lv_event_t *) { ++underneath; }, LV_EVENT_CLICKED, nullptr);
            const lv_point_t mid = lvtest::centreOf(box);
            screen->click(mid.x, mid.y);
            EXPECT_EQ(underneath, parent != nullptr ? 0 : 1);  // a caller's own parent is the caller's affair
            lv_obj_del(below);
            // It stays long enough to be read (about two seconds), then goes by itself.
            screen->advance(1900);
            // The checks at 1900 and 2100 enclose the two seconds from both sides. lv_obj_is_valid
            // looks the pointer up among the living objects, so it may be asked about a deleted
            // box.
            EXPECT_TRUE(lv_obj_is_valid(box));
            screen->advance(200);
            EXPECT_FALSE(lv_obj_is_valid(box));
            EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), 0u);
            if (parent != nullptr) {
                EXPECT_TRUE(lv_obj_is_valid(parent));  // the caller's own stays
                lv_obj_del(parent);
            }
            EXPECT_EQ(timerCount(), timers);
        }
    }
}

// What the text box's timer would delete may go first: the timer goes with it and touches nothing after.
TEST_F(ControlsTest, TextBoxDeletedEarlyTakesItsTimerAlong) {
    open(320, 480);
    const int timers = timerCount();
    for (bool withParent : {false, true}) {
        SCOPED_TRACE(withParent);
        lv_obj_t *parent = withParent ? lv_obj_create(lv_scr_act()) : nullptr;
        lv_msgbox_custom_onlyText(parent, "Copied", 100, 40, lv_color_hex(0x3A3D42));
        lv_obj_t *box = lv_obj_get_parent(lvtest::findByText(withParent ? parent : lv_layer_top(), "Copied"));
        lv_obj_del(withParent ? parent : lv_obj_get_parent(box));  // the screen goes, or someone cleans up
        // Checked before any time passes: the timer has to vanish with the deletion itself, not at
        // its next run.
        EXPECT_EQ(timerCount(), timers);
        lv_obj_t *bystander = lv_obj_create(lv_layer_top());
        screen->advance(200);
        EXPECT_TRUE(lv_obj_is_valid(bystander));
        lv_obj_del(bystander);
    }
}

// The slider's user data points to the value label, and that label's user data points to the unit
// label. Code that wants to change the texts follows this chain, so neither link may be used for
// something else.
TEST_F(ControlsTest, SliderLabelsAndTheirUserDataChain) {
    open(480, 320);
    struct Case {
        bool tenths;
        const char *text;
    } cases[] = {{true, "5.5"}, {false, "55"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        lv_obj_t *panel = lv_obj_create(lv_scr_act());
        // Without styles the panel has no padding or border, so the distances below can be
        // measured from its outer edges.
        lv_obj_remove_style_all(panel);
        lv_obj_set_size(panel, 400, 140);
        lv_obj_t *slider = lv_slider_custom(panel, 360, 140, "Exposure", 55, "s", c.tenths);
        auto *value = static_cast<lv_obj_t *>(lv_obj_get_user_data(slider));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(lvtest::shownText(value), c.text);
        auto *unit = static_cast<lv_obj_t *>(lv_obj_get_user_data(value));
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(lvtest::shownText(unit), "s");
        // The slider keeps the raw 55 in both cases; tenths only changes the text, from "55" to
        // "5.5".
        EXPECT_EQ(lv_slider_get_value(slider), 55);
        EXPECT_EQ(area(value).x2 + 1, area(unit).x1);
        EXPECT_EQ(area(value).y1, area(unit).y1);
        // For the height of 140 this is 40 / 4 + 10 = 20 pixels below the panel's top.
        EXPECT_EQ(area(unit).y1, area(panel).y1 + (140 - 100) / 4 + 10);
        lv_obj_t *title = lvtest::findByText(panel, "Exposure");
        EXPECT_EQ(width(title), 360 - (width(value) + width(unit) + 20));
        EXPECT_EQ(width(slider), 360);
        EXPECT_EQ(height(slider), 28);
        EXPECT_EQ(area(slider).y2, area(panel).y2 - 20);
        lv_obj_del(panel);
    }
}

TEST_F(ControlsTest, ArcShowsTheDoneMarkAtTheNextStepAfterItsMaximum) {
    open(320, 480, true);
    lv_obj_t *holder = lv_obj_create(lv_scr_act());
    lv_obj_set_size(holder, 200, 200);
    constexpr uint32_t kOneStep = LV_DISP_DEF_REFR_PERIOD + 5;  // the animations' period and a little
    lv_obj_t *arc = lv_arc_bar_custom(holder, 160, 0, 360, 0, 100);
    // Label and done mark are found by child index, so the order in which the control creates its
    // parts matters here.
    lv_obj_t *label = lv_obj_get_child(holder, 1);
    lv_obj_t *done = lv_obj_get_child(holder, 2);
    EXPECT_EQ(lvtest::shownText(label), "0%");
    EXPECT_TRUE(lv_obj_has_flag(done, LV_OBJ_FLAG_HIDDEN));
    lv_arc_set_value(arc, 40);
    screen->advance(kOneStep);
    EXPECT_EQ(lvtest::shownText(label), "40%");
    EXPECT_TRUE(lv_obj_has_flag(done, LV_OBJ_FLAG_HIDDEN));
    lv_arc_set_value(arc, 100);
    EXPECT_FALSE(lv_obj_has_flag(label, LV_OBJ_FLAG_HIDDEN));  // only the animation refreshes
    screen->advance(kOneStep);
    EXPECT_FALSE(lv_obj_has_flag(done, LV_OBJ_FLAG_HIDDEN));
    EXPECT_TRUE(lv_obj_has_flag(label, LV_OBJ_FLAG_HIDDEN));
    const uint16_t running = lv_anim_count_running();
    lv_obj_del(holder);  // the animation ends with the arc
    // One animation fewer right after the deletion; one left running would go on with a pointer to
    // the deleted arc.
    EXPECT_EQ(lv_anim_count_running(), running - 1);
    screen->advance(100);
}

// The last case names a picture that does not exist: box and spinner area must keep their full
// size, and nothing may move.
TEST_F(ControlsTest, WaitingBoxSizesAndSpinnerPictures) {
    struct Case {
        lv_coord_t w, h;
        const char *src;
        lv_coord_t boxW, boxH, spin;
        bool moves;
    } cases[] = {
        {320, 480, "S:wifiTitle_connecting_grey.gif", 190, 112, 39, true},  // u 66
        {480, 320, "S:wifiTitle_connecting_grey.gif", 192, 96, 28, true},   // v 66
        {320, 480, "S:wifiTitle_4_connected.png", 190, 112, 39, false},
        {320, 480, "S:nothing.bmp", 190, 112, 39, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        open(c.w, c.h, true);
        lv_obj_t *box = lv_waiting_label_custom(nullptr, c.w > c.h, "Connecting", c.src);
        lv_obj_t *backdrop = lv_obj_get_parent(box);
        EXPECT_TRUE(lv_obj_check_type(backdrop, &lv_waiting_backdrop_class));
        EXPECT_EQ(width(backdrop), c.w);
        EXPECT_EQ(width(box), c.boxW);
        EXPECT_EQ(height(box), c.boxH);
        lv_obj_t *spinner = lv_obj_get_child(box, 0);
        EXPECT_EQ(width(spinner), c.spin);
        EXPECT_EQ(lvtest::shownText(box), "Connecting");
        // Copies the pixels of the spinner's area from the screen. Two copies taken 700 apart tell
        // an animated picture from a still one without knowing its frames.
        auto picture = [&]() {
            std::vector<uint32_t> px;
            const lv_area_t a = area(spinner);
            for (lv_coord_t y = a.y1; y <= a.y2; ++y) {
                for (lv_coord_t x = a.x1; x <= a.x2; ++x) {
                    px.push_back(screen->pixel(x, y));
                }
            }
            return px;
        };
        const std::vector<uint32_t> before = picture();
        screen->advance(700);
        EXPECT_EQ(picture() != before, c.moves);
        lv_waiting_label_close(box, true);
        EXPECT_FALSE(lv_obj_is_valid(backdrop));
    }
}

// Type 0 has only the text and type 1 only the icon. Type 9 stands for an unknown number and has
// to come out like type 2.
TEST_F(ControlsTest, ButtonFillerLayouts) {
    open(480, 320, true);
    constexpr int kOffset = 10;
    struct Case {
        int type;
        bool label, holder;
    } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}, {3, true, true},
                 {4, true, true},  {5, true, true},  {9, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        lv_obj_t *btn = lv_btn_create(lv_scr_act());
        lv_obj_set_size(btn, 220, 120);
        lv_obj_center(btn);
        lv_obj_t *label =
            lv_button_custom(btn, 220, 32, 80, "Print", c.type, "S:tickCheckIcon_white_large.png", kOffset);
        EXPECT_EQ(label != nullptr, c.label);
        EXPECT_FALSE(lv_obj_has_flag(btn, LV_OBJ_FLAG_SCROLL_ON_FOCUS));
        EXPECT_EQ(lv_obj_get_style_bg_color(btn, 0).full, g_themeColorConfig.btnBgColor.full);
        // The two bools add up as numbers, giving 1 or 2 children. No empty holder or label may be
        // left in the button.
        EXPECT_EQ(lv_obj_get_child_cnt(btn), static_cast<uint32_t>(c.label + c.holder));
        lv_area_t content;
        lv_obj_update_layout(btn);
        // The offsets are measured from the content area, inside the button's padding, not from
        // its outer edge.
        lv_obj_get_content_coords(btn, &content);
        const lv_coord_t midX = static_cast<lv_coord_t>((content.x1 + content.x2) / 2);
        const lv_coord_t midY = static_cast<lv_coord_t>((content.y1 + content.y2) / 2);
        lv_obj_t *holder = c.holder ? lv_obj_get_child(btn, 0) : nullptr;
        if (holder != nullptr) {
            EXPECT_EQ(width(holder), 32);
            EXPECT_EQ(height(holder), 32);
            lv_obj_t *img = lv_obj_get_child(holder, 0);
            ASSERT_NE(img, nullptr);
            // LVGL's zoom is 256 for full size, so 32 / 64 * 256 = 128.
            EXPECT_EQ(lv_img_get_zoom(img), 128);  // the 64-pixel mark shrunk to 32
        }
        if (label != nullptr) {
            EXPECT_EQ(width(label), 80);
            EXPECT_EQ(lvtest::shownText(label), "Print");
        }
        // A missing part gets an all-zero area, which is never compared: case 0 reads only l and
        // case 1 only h.
        const lv_area_t l = label != nullptr ? area(label) : lv_area_t{};
        const lv_area_t h = holder != nullptr ? area(holder) : lv_area_t{};
        switch (c.type) {
            case 0:
                // One pixel of tolerance, because integer halves of odd and even sizes can differ
                // by one.
                EXPECT_NEAR((l.x1 + l.x2) / 2, midX, 1);
                EXPECT_NEAR((l.y1 + l.y2) / 2, midY, 1);
                break;
            case 1:
                EXPECT_NEAR((h.x1 + h.x2) / 2, midX, 1);
                EXPECT_NEAR((h.y1 + h.y2) / 2, midY, 1);
                break;
            case 3:
                EXPECT_EQ(l.y1, content.y1 + kOffset);
                EXPECT_EQ(h.y1, l.y2 + 1 + kOffset);
                EXPECT_NEAR((h.x1 + h.x2) / 2, midX, 1);
                break;
            case 4:
                EXPECT_EQ(h.x1, content.x1 + kOffset);
                EXPECT_NEAR((h.y1 + h.y2) / 2, midY, 1);
                // Between icon and text lies half the offset, 5 pixels; the + 1 is there because
                // x2 is still part of the icon.
                EXPECT_EQ(l.x1, h.x2 + 1 + kOffset / 2);
                EXPECT_NEAR((l.y1 + l.y2) / 2, midY, 1);
                break;
            case 5:
                EXPECT_EQ(l.x1, content.x1 + kOffset);
                EXPECT_EQ(h.x2, content.x2 - kOffset);
                EXPECT_NEAR((h.y1 + h.y2) / 2, midY, 1);
                break;
            default:  // 2 and anything unknown: icon over text
                EXPECT_EQ(h.y1, content.y1 + kOffset);
                EXPECT_NEAR((h.x1 + h.x2) / 2, midX, 1);
                EXPECT_EQ(l.y1, h.y2 + 1 + kOffset);
                EXPECT_NEAR((l.x1 + l.x2) / 2, midX, 1);
                break;
        }
        lv_obj_del(btn);
    }
    EXPECT_EQ(lv_button_custom(nullptr, 0, 32, 80, "x", 2, "S:tickCheckIcon_white_large.png", 0), nullptr);
}

// Every box opened and closed a thousand times, the screen switched in between, leaves memory and timers
// where they started.
TEST_F(ControlsTest, OpeningAndClosingBoxesLeavesNothingBehind) {
    open(320, 480, true);
    auto cycle = [&](int i) {
        lv_obj_t *old = lv_scr_act();
        lv_obj_t *scr = lv_obj_create(nullptr);
        // The new screen is loaded before the old one is deleted, so the active screen is never
        // the one destroyed. The old one takes the arc, slider and switch of the round before with
        // it.
        lv_scr_load(scr);
        lv_obj_del(old);
        lv_obj_t *box = openBox();
        const lv_point_t p = lvtest::centreOf(lv_obj_get_child(lv_obj_get_child(box, -1), i % 2));
        screen->click(p.x, p.y);
        // Each third text box sits on the screen and dies with it in the next round, before its
        // two seconds are over. The others sit on the top layer and run out by themselves, so
        // several are alive at once. Both ways of ending get exercised.
        lv_msgbox_custom_onlyText(i % 3 == 0 ? scr : nullptr, "Saved", 100, 40, lv_color_hex(0x3A3D42));
        lv_obj_t *waiting = lv_waiting_label_custom(nullptr, false, "Wait", "S:wifiTitle_connecting_grey.gif");
        lv_arc_bar_custom(scr, 100, 0, 360, 0, 100);
        lv_slider_custom(scr, 200, 140, "Speed", i, "mm/s", i % 2 == 0);
        lv_switch_custom(scr, 0, 0, i % 2 == 0);
        screen->advance(120);
        lv_waiting_label_close(waiting, true);
    };
    // Warm-up rounds: memory that is allocated once and then kept is already in the starting
    // figure and does not count as growth.
    for (int i = 0; i < 20; ++i) {
        cycle(i);
    }
    screen->advance(2100);  // the text boxes end by themselves after two seconds
    g_chosen.clear();
    const int timers = timerCount();
    // glibc's count of heap bytes in use. It is read after the last text boxes have run out, as is
    // the figure at the end.
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 1000; ++i) {
        cycle(i);
    }
    screen->advance(2100);
    const size_t after = mallinfo2().uordblks;
    EXPECT_EQ(g_chosen.size(), 1000u);
    EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), 0u);
    EXPECT_EQ(timerCount(), timers);
    // The limit of 65536 bytes is about 65 for each of the 1000 rounds, so even a small object
    // lost per round breaks it. It also leaves room for g_chosen, which grows to 1000 ints in
    // between.
    EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) << " bytes";
}

}  // namespace
