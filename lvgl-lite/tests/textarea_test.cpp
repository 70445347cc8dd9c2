/*
 * Drives a text area through its setters, simulated clicks and simulated time, then checks its
 * text, cursor, events and pixels. The fixture creates one text area per test and records the
 * events it receives, so tests can count them as well as look at results. The real text and the
 * text of the inner label are read separately, because password mode makes them differ. Time
 * passes through screen->advance, which password hiding and cursor blinking depend on.
 */
#include "fixture.h"

#include <string>
#include <vector>

namespace {

class TextareaTest : public LvTest {
protected:
    // The base SetUp must run first, as the text area needs an active screen. Recording starts
    // after creation and positioning, so events raised by these are not in the log.
    void SetUp() override {
        LvTest::SetUp();
        ta = lv_textarea_create(lv_scr_act());
        lv_obj_set_pos(ta, 10, 10);
        lv_obj_add_event_cb(ta, log, LV_EVENT_ALL, &events);
    }
    // Static, because LVGL takes a plain function pointer; the vector to fill arrives as user
    // data.
    static void log(lv_event_t *e) {
        static_cast<std::vector<lv_event_code_t> *>(lv_event_get_user_data(e))
            ->push_back(lv_event_get_code(e));
    }
    // Counts since SetUp or since the test last cleared the log.
    int count(lv_event_code_t code) const {
        return static_cast<int>(std::count(events.begin(), events.end(), code));
    }
    // What the inner label holds, which in password mode may be bullets where lv_textarea_get_text
    // gives the real text.
    std::string shown() const { return lv_label_get_text(lv_textarea_get_label(ta)); }
    lv_obj_t *ta = nullptr;
    std::vector<lv_event_code_t> events;
};

const std::string kBullet = LV_SYMBOL_BULLET;

TEST_F(TextareaTest, TextChangesMoveTheCursorAndRaiseValueChanged) {
    lv_textarea_set_text(ta, "Wi-Fi");
    EXPECT_STREQ(lv_textarea_get_text(ta), "Wi-Fi");
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta), 5u);  // at the end
    lv_textarea_add_char(ta, '!');
    lv_textarea_del_char(ta);
    // The first deletion takes the "!" just added, this one the final "i".
    lv_textarea_del_char(ta);
    EXPECT_STREQ(lv_textarea_get_text(ta), "Wi-F");
    lv_textarea_set_cursor_pos(ta, 2);
    lv_textarea_add_text(ta, "€x");  // letters, not bytes
    EXPECT_STREQ(lv_textarea_get_text(ta), "Wi€x-F");
    // Two letters were inserted at position 2. Counting the three bytes of the euro sign would
    // give 6.
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta), 4u);
    lv_textarea_del_char_forward(ta);
    EXPECT_STREQ(lv_textarea_get_text(ta), "Wi€xF");
    lv_textarea_set_cursor_pos(ta, 0);
    lv_textarea_del_char(ta);  // nothing before the cursor
    EXPECT_STREQ(lv_textarea_get_text(ta), "Wi€xF");
    // One each for setting the text, adding a letter, two deletions, the inserted text and the
    // forward deletion. Moving the cursor and the deletion at position 0 raise none.
    EXPECT_EQ(count(LV_EVENT_VALUE_CHANGED), 6);
}

TEST_F(TextareaTest, InsertEventMayReplaceOrDropTheText) {
    // Static, so that the lambda below can use it without a capture and still turn into a plain
    // function pointer.
    static const char *replacement;
    lv_obj_add_event_cb(
        ta, [](lv_event_t *e) { lv_textarea_set_insert_replace(lv_event_get_target(e), replacement); },
        LV_EVENT_INSERT, nullptr);
    replacement = "b";
    lv_textarea_add_char(ta, 'a');
    replacement = "";
    lv_textarea_add_text(ta, "dropped");
    EXPECT_STREQ(lv_textarea_get_text(ta), "b");
}

TEST_F(TextareaTest, PasswordModeMasksTheShownTextAndKeepsTheReal) {
    lv_textarea_set_password_mode(ta, true);
    lv_textarea_set_text(ta, "secret");
    EXPECT_STREQ(lv_textarea_get_text(ta), "secret");
    EXPECT_EQ(shown(), "secret");  // a set text is readable for the show time, as in LVGL
    // The extra 60 ms give the hiding step time to run after the show time ends.
    screen->advance(LV_TEXTAREA_DEF_PWD_SHOW_TIME + 60);
    std::string six;
    for (int i = 0; i < 6; i++) six += kBullet;
    EXPECT_EQ(shown(), six);
    EXPECT_EQ(lvtest::shownText(ta), six);
    lv_textarea_add_char(ta, '7');  // only the newest letter is readable for a moment
    lv_textarea_add_char(ta, '8');
    // Typing "8" hides the "7" at once, even though its own show time has not passed.
    EXPECT_EQ(shown(), six + kBullet + "8");
    // Still inside the show time of the "8"; the 160 ms that follow bring the total to 60 ms past
    // it.
    screen->advance(LV_TEXTAREA_DEF_PWD_SHOW_TIME - 100);
    EXPECT_EQ(shown(), six + kBullet + "8");
    screen->advance(160);
    EXPECT_EQ(shown(), six + kBullet + kBullet);
    lv_textarea_set_password_mode(ta, false);  // the eye button of the screens
    EXPECT_EQ(shown(), "secret78");
    lv_textarea_set_password_mode(ta, true);
    lv_textarea_set_password_bullet(ta, "*");
    // Turning the mode on again hides all eight letters at once, without a show time.
    EXPECT_EQ(shown(), "********");
    lv_textarea_set_password_show_time(ta, 0);  // no show time: bullets at once
    lv_textarea_set_text(ta, "pin");
    EXPECT_EQ(shown(), "***");
}

TEST_F(TextareaTest, MaxLengthAndAcceptedCharactersFilterInput) {
    struct Case {
        const char *accepted;
        uint32_t maxLen;
        const char *typed;
        const char *want;
    } cases[] = {
        {nullptr, 5, "abcdefg", "abcde"},
        {nullptr, 3, "€¥£x", "€¥£"},  // letters are counted, not bytes
        {"0123456789.-", 0, "1a2.b-3", "12.-3"},
        {"0123456789", 4, "12ab345", "1234"},
    };
    // Adding and setting must filter alike. In the last case the letters "a" and "b" are dropped
    // before the length counts, so "12ab345" fills its four places with 1, 2, 3 and 4. A null list
    // accepts every letter, and a limit of 0 means no limit.
    for (const Case &c : cases) {
        lv_textarea_set_text(ta, "");
        lv_textarea_set_accepted_chars(ta, c.accepted);
        lv_textarea_set_max_length(ta, c.maxLen);
        lv_textarea_add_text(ta, c.typed);
        EXPECT_STREQ(lv_textarea_get_text(ta), c.want) << c.typed;
        lv_textarea_set_text(ta, c.typed);
        EXPECT_STREQ(lv_textarea_get_text(ta), c.want) << c.typed;
    }
    // The loop logged its own changes. The rules and text of the last case still apply: "9" is an
    // accepted digit, so only the full length refuses it.
    events.clear();
    lv_textarea_add_char(ta, '9');  // full: refused without an event
    EXPECT_STREQ(lv_textarea_get_text(ta), "1234");
    EXPECT_EQ(count(LV_EVENT_VALUE_CHANGED), 0);
}

TEST_F(TextareaTest, OneLineRefusesLineBreaksAndIsOneLineHigh) {
    lv_textarea_set_one_line(ta, true);
    lv_textarea_set_text(ta, "a\nb");
    lv_textarea_add_char(ta, '\n');
    EXPECT_STREQ(lv_textarea_get_text(ta), "ab");
    lv_obj_update_layout(ta);
    const lv_font_t *font = lv_obj_get_style_text_font(ta, 0);
    // The content height leaves out padding and border, so it can equal the line height exactly.
    EXPECT_EQ(lv_obj_get_content_height(ta), lv_font_get_line_height(font));
    // A long text scrolls so that the cursor at its end stays in view.
    lv_obj_set_width(ta, 120);
    lv_textarea_set_text(ta, "a rather long network name");
    lv_obj_update_layout(ta);
    EXPECT_GT(lv_obj_get_scroll_x(ta), 0);
}

TEST_F(TextareaTest, ClickPlacesTheCursorAtTheTouchedLetter) {
    lv_textarea_set_one_line(ta, true);
    lv_obj_set_width(ta, 300);
    lv_textarea_set_text(ta, "0123456789");
    lv_obj_t *label = lv_textarea_get_label(ta);
    lv_obj_update_layout(ta);
    const lv_font_t *font = lv_obj_get_style_text_font(ta, 0);
    lv_coord_t digit = lv_font_get_glyph_width(font, '0', 0);
    lv_coord_t y = lvtest::centreOf(ta).y;
    // Counts from the inner label, not the text area, whose padding shifts the text. Three digit
    // widths plus 2 px lies just inside the fourth digit, so the cursor goes before it, to
    // position 3.
    screen->click(static_cast<lv_coord_t>(label->coords.x1 + digit * 3 + 2), y);  // left part of "3"
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta), 3u);
    lv_textarea_add_char(ta, '-');
    EXPECT_STREQ(lv_textarea_get_text(ta), "012-3456789");
    lv_textarea_set_cursor_click_pos(ta, false);
    // Points at the first digit, which would move the cursor if clicks still placed it. It has to
    // stay at 4, where the inserted "-" left it.
    screen->click(static_cast<lv_coord_t>(label->coords.x1 + 1), y);
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta), 4u);
}

TEST_F(TextareaTest, CursorPartIsDrawnAndBlinks) {
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    lv_obj_remove_style_all(ta);
    // The size is set after the styles are removed, because LVGL keeps width and height as local
    // styles and they would be lost with the others.
    lv_obj_set_size(ta, 200, 40);
    lv_textarea_set_one_line(ta, true);
    lv_obj_set_style_bg_color(ta, lv_color_hex(0x00FF00), LV_PART_CURSOR);
    lv_obj_set_style_bg_opa(ta, LV_OPA_COVER, LV_PART_CURSOR);
    lv_obj_set_style_anim_time(ta, 500, LV_PART_CURSOR);
    lv_textarea_set_text(ta, "ab");
    lv_obj_update_layout(ta);
    lv_obj_t *label = lv_textarea_get_label(ta);
    const lv_font_t *font = lv_obj_get_style_text_font(ta, 0);
    // Two pixels past the end of "ab", inside the cursor block.
    lv_coord_t x = static_cast<lv_coord_t>(label->coords.x1 + lv_txt_get_width("ab", 2, font, 0, 0) + 2);
    lv_coord_t y = static_cast<lv_coord_t>(label->coords.y1 + 5);
    // Passed through the 16-bit colour and back, as the drawn pixel is, with the alpha byte masked
    // off.
    uint32_t green = lv_color_to32(lv_color_hex(0x00FF00)) & 0xFFFFFF;
    EXPECT_EQ(screen->pixel(x, y), green);  // a block after the last letter
    int on = 0, off = 0;
    for (int i = 0; i < 20; i++) {  // two seconds: about half of the time shown
        screen->advance(100);
        (screen->pixel(x, y) == green ? on : off)++;
    }
    // Twenty samples at 100 ms give about ten each way; asking for six leaves room for where in a
    // blink the sampling starts.
    EXPECT_GE(on, 6);
    EXPECT_GE(off, 6);
    lv_obj_set_style_bg_opa(ta, LV_OPA_TRANSP, LV_PART_CURSOR);  // how the screens hide it
    screen->advance(600);
    EXPECT_NE(screen->pixel(x, y), green);
}

TEST_F(TextareaTest, PlaceholderShowsOnlyWhileEmpty) {
    lv_textarea_set_placeholder_text(ta, "Range 10~300");
    EXPECT_STREQ(lv_textarea_get_placeholder_text(ta), "Range 10~300");
    lv_obj_set_style_text_color(ta, lv_color_hex(0xFF0000), LV_PART_TEXTAREA_PLACEHOLDER);
    // Samples every second pixel in both directions. Asking for strong red with little blue leaves
    // out white and grey, which have as much blue as red.
    auto redPixels = [&]() {
        screen->render();
        int n = 0;
        for (lv_coord_t y = ta->coords.y1; y <= ta->coords.y2; y += 2)
            for (lv_coord_t x = ta->coords.x1; x <= ta->coords.x2; x += 2)
                n += (screen->pixel(x, y) & 0xFF0000) > 0x800000 && (screen->pixel(x, y) & 0xFF) < 0x80;
        return n;
    };
    EXPECT_GT(redPixels(), 10);
    lv_textarea_set_text(ta, "1");
    EXPECT_EQ(redPixels(), 0);
}

TEST_F(TextareaTest, TheToolkitNeverSendsLayoutChanged) {
    lv_textarea_set_one_line(ta, true);
    lv_textarea_set_password_mode(ta, true);
    lv_textarea_set_text(ta, "12345678");
    lv_obj_set_size(ta, 250, 50);
    lv_point_t c = lvtest::centreOf(ta);
    screen->click(c.x, c.y);
    lv_textarea_add_text(ta, "9");
    lv_textarea_del_char(ta);
    screen->advance(2000);
    screen->render();
    EXPECT_EQ(count(LV_EVENT_LAYOUT_CHANGED), 0);
    // Shows that the log was recording; without it, the zero above would prove nothing.
    EXPECT_GT(count(LV_EVENT_VALUE_CHANGED), 0);
    EXPECT_EQ(count(LV_EVENT_CLICKED), 1);
}

}  // namespace
