/*
 * Builds labels on the active screen and compares their size, shown text and drawn pixels with
 * expected values. Two kinds of check appear: geometry, which is read after lv_obj_update_layout,
 * and pictures, which are read after screen->render(). Colour checks put white or coloured text on
 * a black screen, so that text can be told from background by a channel value. Expected heights
 * are multiples of the default font's line height, not fixed pixel numbers.
 */
#include "fixture.h"

namespace {

class LabelTest : public LvTest {
protected:
    // Left at its defaults the label takes the size of its text. A fixed width or height forces
    // the wrapping, dots or scrolling that a test wants to see.
    lv_obj_t *label(const char *text, lv_coord_t w = LV_SIZE_CONTENT, lv_coord_t h = LV_SIZE_CONTENT) {
        lv_obj_t *l = lv_label_create(lv_scr_act());
        lv_obj_set_size(l, w, h);
        lv_label_set_text(l, text);
        return l;
    }
    // Expected heights built from this hold only while the labels use LV_FONT_DEFAULT.
    static lv_coord_t lineH() { return lv_font_get_line_height(LV_FONT_DEFAULT); }
};

TEST_F(LabelTest, WrapBreaksAtWordsAndGrowsInHeight) {
    lv_obj_t *l = label("alpha beta gamma delta", 90);
    lv_obj_update_layout(l);
    // A lower bound, because the exact number of lines depends on the glyph widths of the font.
    EXPECT_GE(lv_obj_get_height(l), 3 * lineH());
    EXPECT_EQ(lvtest::shownText(l), "alpha beta gamma delta");

    lv_obj_t *one = label("alpha beta gamma delta");  // content width: one line
    lv_obj_update_layout(one);
    EXPECT_EQ(lv_obj_get_height(one), lineH());

    lv_obj_t *nl = label("a\nb\n");  // a closing newline adds an empty line
    lv_obj_update_layout(nl);
    EXPECT_EQ(lv_obj_get_height(nl), 3 * lineH());
    EXPECT_EQ(lv_label_get_long_mode(l), LV_LABEL_LONG_WRAP);
}

TEST_F(LabelTest, DotModeCutsWhatDoesNotFit) {
    // One line of height leaves no room to wrap, so the rest of the text has to give way to dots.
    lv_obj_t *l = label("alpha beta gamma delta epsilon", 100, lineH());
    lv_label_set_long_mode(l, LV_LABEL_LONG_DOT);
    std::string shown = lvtest::shownText(l);
    // Stops the test here on a short text: size() - 3 is unsigned and would wrap round to a huge
    // start position for substr.
    ASSERT_GT(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(shown.rfind("alpha", 0), 0u);
    EXPECT_STREQ(lv_label_get_text(l), "alpha beta gamma delta epsilon");  // the text itself is kept
    // Ten lines are enough for the whole text, so the dots must go away again once the label
    // grows.
    lv_obj_set_height(l, 10 * lineH());
    EXPECT_EQ(lvtest::shownText(l), "alpha beta gamma delta epsilon");
}

TEST_F(LabelTest, ScrollingLabelsMoveOnlyWhenTooLong) {
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    for (lv_label_long_mode_t mode : {LV_LABEL_LONG_SCROLL, LV_LABEL_LONG_SCROLL_CIRCULAR}) {
        SCOPED_TRACE(static_cast<int>(mode));
        for (const char *text : {"A rather long file name that does not fit.kldlpv4", "Fits"}) {
            lv_obj_t *l = label(text, 100);
            lv_obj_set_style_text_color(l, lv_color_white(), 0);
            lv_label_set_long_mode(l, mode);
            lv_obj_set_style_anim_speed(l, 90, 0);
            lv_obj_update_layout(l);
            EXPECT_EQ(lv_obj_get_height(l), lineH());  // no wrapping
            // Copies the pixels of the label's own box out of the frame, which is 320 pixels wide:
            // x 5 in row 2 is index 645. The copy lets two moments be compared after a later
            // render.
            auto snapshot = [&] {
                const lv_color_t *px = screen->render();
                std::vector<uint16_t> v;
                for (int y = l->coords.y1; y <= l->coords.y2; y++)
                    for (int x = l->coords.x1; x <= l->coords.x2; x++) v.push_back(px[y * 320 + x].full);
                return v;
            };
            auto first = snapshot();
            screen->advance(300);  // 27 px at 90 px/s
            bool moved = first != snapshot();
            EXPECT_EQ(moved, std::string(text) != "Fits") << text;
            // Labels of this loop share one place, so the old one must go before the next is
            // compared.
            lv_obj_del(l);
        }
    }
}

TEST_F(LabelTest, RecolorCommandsAreNotShownAsText) {
    lv_obj_t *plain = label("Fill to MAX");
    // Without its colour command this reads the same as the plain label, so equal widths show that
    // "#17CC5F " and the closing "#" take no room.
    lv_obj_t *colored = label("Fill to #17CC5F MAX#");
    lv_label_set_recolor(colored, true);
    lv_obj_update_layout(colored);
    EXPECT_EQ(lv_obj_get_width(colored), lv_obj_get_width(plain));
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    lv_obj_set_style_text_color(colored, lv_color_white(), 0);
    // Moved away from the plain label, so that the scan below meets only the coloured one.
    lv_obj_set_pos(colored, 0, 100);
    screen->render();
    bool green = false;
    for (int x = 0; x < lv_obj_get_width(colored); x++)
        for (int y = 100; y < 100 + lineH(); y++) {
            uint32_t c = screen->pixel(static_cast<lv_coord_t>(x), static_cast<lv_coord_t>(y));
            // 0x17CC5F has green 204 and red 23 and passes. White text and its grey edges have
            // equal channels, so they cannot have green above 150 with red below 60.
            green |= ((c >> 8) & 0xFF) > 150 && ((c >> 16) & 0xFF) < 60;
        }
    EXPECT_TRUE(green);
}

TEST_F(LabelTest, TextSettersAndAlignment) {
    lv_obj_t *l = label("x");
    lv_label_set_text_fmt(l, "%d/%d", 3, 12);
    EXPECT_STREQ(lv_label_get_text(l), "3/12");
    lv_label_ins_text(l, 1, "->");
    EXPECT_STREQ(lv_label_get_text(l), "3->/12");
    // Cuts three letters from position 0, "3->", and leaves "/12".
    lv_label_cut_text(l, 0, 3);
    EXPECT_STREQ(lv_label_get_text(l), "/12");
    // The first letter takes three bytes in UTF-8, so an insert at byte 1 would split it.
    lv_label_set_text(l, "中文");
    lv_label_ins_text(l, 1, "-");  // positions count letters
    EXPECT_STREQ(lv_label_get_text(l), "中-文");
    static const char fixedText[] = "static";
    lv_label_set_text_static(l, fixedText);
    // Compares addresses, not letters: the label must hand back the very array it was given. The
    // array is static and so outlives the label.
    EXPECT_EQ(lv_label_get_text(l), fixedText);
    lv_label_set_text(l, "copied");
    EXPECT_STREQ(lv_label_get_text(l), "copied");

    // Centred text lands in the middle of a wide label.
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    lv_obj_t *c = label("I", 200);
    lv_obj_set_style_text_color(c, lv_color_white(), 0);
    lv_obj_set_style_text_align(c, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_pos(c, 0, 150);
    screen->render();
    // Start values outside the scanned range: if no pixel is lit, the middle comes out as 499 and
    // the check fails.
    int minX = 1000, maxX = -1;
    for (int x = 0; x < 200; x++)
        for (int y = 150; y < 150 + lineH(); y++)
            if (screen->pixel(static_cast<lv_coord_t>(x), static_cast<lv_coord_t>(y)) & 0xFF) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    // The label spans x 0 to 199. The tolerance of 3 covers the glyph's uneven side space and the
    // integer division.
    EXPECT_NEAR((minX + maxX) / 2, 100, 3);
}

TEST_F(LabelTest, FindByTextAndShownText) {
    lv_obj_t *btn = lv_btn_create(lv_scr_act());
    lv_obj_t *a = lv_label_create(btn);
    lv_label_set_text(a, "Print");
    lv_obj_t *b = lv_label_create(btn);
    lv_label_set_text(b, "hidden");
    lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN);
    EXPECT_EQ(lvtest::findByText(lv_scr_act(), "Print"), a);
    EXPECT_EQ(lvtest::findByText(lv_scr_act(), "Nothing"), nullptr);
    // Asked about a container, shownText gives the text of the labels inside it and leaves out the
    // hidden one.
    EXPECT_EQ(lvtest::shownText(btn), "Print");
    EXPECT_TRUE(lvtest::isShown(a));
    EXPECT_FALSE(lvtest::isShown(b));
}

}  // namespace
