/*
 * Checks how a style value is found for an object: from its own styles, from a parent for text
 * properties, or from a default. Values are read through the style getters, which need no layout
 * or render pass; only the class sizes are checked after a layout update. The selector test is one
 * running sequence in which each step builds on the styles and states left by the step before.
 * Colours are compared by their 16-bit value.
 */
#include "fixture.h"

namespace {

class StyleTest : public LvTest {};

TEST_F(StyleTest, TextPropertiesInheritOthersDoNot) {
    lv_obj_t *parent = box(100, 100);
    lv_obj_t *child = box(50, 50, parent);
    // Two levels below the parent, so an inherited value has to pass through child, which sets
    // none of its own at first.
    lv_obj_t *label = lv_label_create(child);
    lv_obj_set_style_text_color(parent, lv_color_hex(0x17CC5F), 0);
    lv_obj_set_style_text_align(parent, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_style_bg_color(parent, lv_color_hex(0x101216), 0);
    lv_obj_set_style_bg_opa(parent, LV_OPA_COVER, 0);
    EXPECT_EQ(lv_obj_get_style_text_color(label, 0).full, lv_color_hex(0x17CC5F).full);
    EXPECT_EQ(lv_obj_get_style_text_align(label, 0), LV_TEXT_ALIGN_CENTER);
    EXPECT_EQ(lv_obj_get_style_bg_opa(child, 0), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_bg_color(child, 0).full, lv_color_white().full);  // the default
    lv_obj_set_style_text_color(child, lv_color_hex(0xFF9100), 0);               // nearer wins
    EXPECT_EQ(lv_obj_get_style_text_color(label, 0).full, lv_color_hex(0xFF9100).full);
    EXPECT_EQ(lv_obj_get_style_text_font(label, 0), LV_FONT_DEFAULT);
}

TEST_F(StyleTest, SelectorsByStateAndPartAndPriority) {
    // Objects keep pointers to shared styles, so these must outlive the object, which still exists
    // when the test body ends.
    static lv_style_t base, pressed, later;
    lv_style_init(&base);
    lv_style_set_bg_color(&base, lv_color_hex(0x24272C));
    lv_style_set_radius(&base, 4);
    lv_style_init(&pressed);
    lv_style_set_bg_color(&pressed, lv_color_hex(0x17CC5F));
    lv_style_init(&later);
    lv_style_set_radius(&later, 9);
    lv_obj_t *o = box(10, 10);
    lv_obj_add_style(o, &base, 0);
    lv_obj_add_style(o, &pressed, LV_STATE_PRESSED);
    EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).full, lv_color_hex(0x24272C).full);
    lv_obj_add_state(o, LV_STATE_PRESSED);
    EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).full, lv_color_hex(0x17CC5F).full);
    lv_obj_add_state(o, LV_STATE_CHECKED);  // pressed and checked: the pressed selector still matches
    EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).full, lv_color_hex(0x17CC5F).full);
    // Back to the default state, so that the radius checks below depend only on the order and kind
    // of the styles.
    lv_obj_clear_state(o, LV_STATE_PRESSED | LV_STATE_CHECKED);

    lv_obj_add_style(o, &later, 0);  // added later: wins over the earlier shared style
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 9);
    lv_obj_set_style_radius(o, 2, 0);  // local beats shared
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 2);
    // A value for another part is stored beside the main one and must not replace it.
    lv_obj_set_style_radius(o, 7, LV_PART_SCROLLBAR);
    EXPECT_EQ(lv_obj_get_style_radius(o, LV_PART_SCROLLBAR), 7);
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 2);

    lv_style_set_radius(&later, 11);  // a shared style changed afterwards
    lv_obj_report_style_change(&later);
    // The local radius of 2 would go on hiding the shared style; with it removed, the changed
    // value 11 shows.
    lv_obj_remove_local_style_prop(o, LV_STYLE_RADIUS, 0);
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 11);

    // Takes away one shared style, and the earlier one with radius 4 counts again.
    lv_obj_remove_style(o, &later, 0);
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 4);
    lv_obj_remove_style_all(o);
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 0);
}

TEST_F(StyleTest, StyleReinitialisedInPlaceAndDefaultSizes) {
    static lv_style_t s;
    lv_style_init(&s);
    // Sets the padding of all four sides, so reading LV_STYLE_PAD_TOP below tells whether anything
    // was left over.
    lv_style_set_pad_all(&s, 3);
    lv_style_init(&s);  // re-initialising keeps nothing of before
    lv_style_set_bg_opa(&s, LV_OPA_60);
    lv_style_value_t v;
    EXPECT_EQ(lv_style_get_prop(&s, LV_STYLE_PAD_TOP, &v), LV_RES_INV);
    EXPECT_EQ(lv_style_get_prop(&s, LV_STYLE_BG_OPA, &v), LV_RES_OK);
    EXPECT_EQ(v.num, LV_OPA_60);

    // Size defaults come from the class: a plain object, a button (content) and a class of 100 % x 100 %.
    static const lv_obj_class_t fullClass = {&lv_obj_class, nullptr,     nullptr, nullptr, nullptr,
                                             LV_PCT(100),   LV_PCT(100), 0,       0,       sizeof(lv_obj_t)};
    // Creation and initialisation are two calls. On the top layer, 100 % resolves to the display's
    // 320 x 240.
    lv_obj_t *full = lv_obj_class_create_obj(&fullClass, lv_layer_top());
    lv_obj_class_init_obj(full);
    lv_obj_t *plain = lv_obj_create(lv_scr_act());
    lv_obj_update_layout(full);
    EXPECT_EQ(lv_obj_get_width(full), 320);
    EXPECT_EQ(lv_obj_get_height(full), 240);
    EXPECT_EQ(lv_obj_get_width(plain), LV_DPI_DEF);
    // lv_obj_has_class also accepts a base class; lv_obj_check_type wants the exact class.
    EXPECT_TRUE(lv_obj_has_class(full, &lv_obj_class));
    EXPECT_FALSE(lv_obj_check_type(full, &lv_obj_class));
}

TEST_F(StyleTest, ColoursAreSwappedRgb565) {
    // 0x17CC5F keeps 5, 6 and 5 bits per channel: red 2, green 51, blue 11. Packed, that is
    // 0x166B, and with its two bytes swapped 0x6B16. lv_color_to16 gives the unswapped form.
    EXPECT_EQ(lv_color_hex(0x17CC5F).full, 0x6B16);
    EXPECT_EQ(lv_color_hex(0x101216).full, 0x8210);
    EXPECT_EQ(lv_color_hex(0xFF9C40).full, 0xE8FC);
    EXPECT_EQ(lv_color_to16(lv_color_hex(0x17CC5F)), 0x166B);
    EXPECT_EQ(lv_color_to32(lv_color_white()), 0xFFFFFFFFu);
    EXPECT_EQ(lv_color_hex(0xFF0000).ch.red, 31);
}

}  // namespace
