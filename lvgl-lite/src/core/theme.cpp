// The default look that objects get when they are created (light colours): screens, plain objects as
// cards, buttons, and scrollbars. Screens that remove the default styles start from nothing.
#include "internal.h"

namespace {

// Holds one style per visual role. theme() fills the single instance once, and themeApply hands
// out the addresses of its members, so objects of the same kind share a style instead of owning a
// copy. Changing a member therefore concerns every object it was added to, not just the next one
// created.
struct Theme {
    lv_style_t scr, card, scrollbar, btn, btnPressed, btnChecked, btnDisabled;
    lv_style_t barBg, barIndic, knob, arcBg, arcIndic, switchKnob, cbMarker, cbMarkerChecked, taPad, taCursor,
        placeholder, listBtn, listText;
};

// Builds the styles on the first call and returns the same instance afterwards. The instance is a
// function-local static, so the style pointers given to objects stay valid until the program's
// statics are destroyed.
Theme &theme() {
    static Theme t;
    static bool ready = false;
    if (ready)
        return t;
    ready = true;
    // Each style is initialised before its setters run, because in LVGL lv_style_init empties the
    // style; moving it below the setters would lose them.
    lv_style_init(&t.scr);
    lv_style_set_bg_color(&t.scr, lv_color_hex(0xF5F5F5));
    // LVGL backgrounds are transparent by default, so a colour shows only together with an
    // opacity.
    lv_style_set_bg_opa(&t.scr, LV_OPA_COVER);
    lv_style_set_text_color(&t.scr, lv_color_hex(0x212121));

    lv_style_init(&t.card);
    lv_style_set_bg_color(&t.card, lv_color_white());
    lv_style_set_bg_opa(&t.card, LV_OPA_COVER);
    lv_style_set_radius(&t.card, 8);
    lv_style_set_border_color(&t.card, lv_color_hex(0xE0E0E0));
    lv_style_set_border_width(&t.card, 2);
    lv_style_set_pad_all(&t.card, 16);
    lv_style_set_pad_gap(&t.card, 8);

    lv_style_init(&t.scrollbar);
    lv_style_set_bg_color(&t.scrollbar, lv_color_hex(0x9E9E9E));
    lv_style_set_bg_opa(&t.scrollbar, LV_OPA_40);
    // The huge circle radius is cut down by clampRadius in draw.cpp: a bar 4 pixels wide gets
    // radius 2, which makes round ends.
    lv_style_set_radius(&t.scrollbar, LV_RADIUS_CIRCLE);
    lv_style_set_width(&t.scrollbar, 4);
    // drawScrollbar reads these paddings as positions, not as inner space: the right one is the
    // gap to the object's right edge, the top one the gap at both ends of the track.
    lv_style_set_pad_right(&t.scrollbar, 3);
    lv_style_set_pad_top(&t.scrollbar, 3);

    lv_style_init(&t.btn);
    lv_style_set_bg_color(&t.btn, lv_palette_main(LV_PALETTE_BLUE));
    lv_style_set_bg_opa(&t.btn, LV_OPA_COVER);
    lv_style_set_radius(&t.btn, 8);
    lv_style_set_text_color(&t.btn, lv_color_white());
    lv_style_set_pad_hor(&t.btn, 16);
    lv_style_set_pad_ver(&t.btn, 8);

    // The state styles carry just the colour that differs. LVGL looks up each property separately,
    // so opacity, radius and padding still come from btn.
    lv_style_init(&t.btnPressed);
    lv_style_set_bg_color(&t.btnPressed, lv_palette_darken(LV_PALETTE_BLUE, 2));
    lv_style_init(&t.btnChecked);
    lv_style_set_bg_color(&t.btnChecked, lv_palette_darken(LV_PALETTE_BLUE, 3));
    lv_style_init(&t.btnDisabled);
    lv_style_set_bg_color(&t.btnDisabled, lv_color_hex(0xBDBDBD));

    // Bars, sliders and switches: a grey track with a blue indicator and a round knob.
    lv_style_init(&t.barBg);
    lv_style_set_bg_color(&t.barBg, lv_color_hex(0xE0E0E0));
    lv_style_set_bg_opa(&t.barBg, LV_OPA_COVER);
    lv_style_set_radius(&t.barBg, LV_RADIUS_CIRCLE);
    lv_style_init(&t.barIndic);
    lv_style_set_bg_color(&t.barIndic, lv_palette_main(LV_PALETTE_BLUE));
    lv_style_set_bg_opa(&t.barIndic, LV_OPA_COVER);
    lv_style_set_radius(&t.barIndic, LV_RADIUS_CIRCLE);
    lv_style_init(&t.knob);
    lv_style_set_bg_color(&t.knob, lv_palette_main(LV_PALETTE_BLUE));
    lv_style_set_bg_opa(&t.knob, LV_OPA_COVER);
    lv_style_set_radius(&t.knob, LV_RADIUS_CIRCLE);
    lv_style_set_pad_all(&t.knob, 6);
    lv_style_init(&t.switchKnob);
    lv_style_set_bg_color(&t.switchKnob, lv_color_white());
    lv_style_set_bg_opa(&t.switchKnob, LV_OPA_COVER);
    lv_style_set_radius(&t.switchKnob, LV_RADIUS_CIRCLE);
    // In LVGL, knob padding grows the knob beyond the track's thickness. The negative value
    // shrinks it instead, so a white switch knob sits inside its track, while the slider knob
    // above sticks out by 6.
    lv_style_set_pad_all(&t.switchKnob, -4);

    lv_style_init(&t.arcBg);
    lv_style_set_arc_color(&t.arcBg, lv_color_hex(0xE0E0E0));
    lv_style_set_arc_width(&t.arcBg, 12);
    lv_style_set_arc_rounded(&t.arcBg, true);
    lv_style_init(&t.arcIndic);
    lv_style_set_arc_color(&t.arcIndic, lv_palette_main(LV_PALETTE_BLUE));
    // Same width as the background arc, so the indicator covers the track fully across its
    // thickness.
    lv_style_set_arc_width(&t.arcIndic, 12);
    lv_style_set_arc_rounded(&t.arcIndic, true);

    lv_style_init(&t.cbMarker);
    lv_style_set_border_color(&t.cbMarker, lv_palette_main(LV_PALETTE_BLUE));
    lv_style_set_border_width(&t.cbMarker, 2);
    lv_style_set_radius(&t.cbMarker, 6);
    lv_style_set_bg_color(&t.cbMarker, lv_color_white());
    lv_style_set_bg_opa(&t.cbMarker, LV_OPA_COVER);
    lv_style_set_pad_all(&t.cbMarker, 3);
    lv_style_init(&t.cbMarkerChecked);
    lv_style_set_bg_color(&t.cbMarkerChecked, lv_palette_main(LV_PALETTE_BLUE));
    lv_style_set_text_color(&t.cbMarkerChecked, lv_color_white());

    // Text areas: a card with less padding; the cursor shows only while focused, as in LVGL.
    lv_style_init(&t.taPad);
    lv_style_set_pad_all(&t.taPad, 8);
    lv_style_init(&t.taCursor);
    lv_style_set_border_color(&t.taCursor, lv_palette_main(LV_PALETTE_BLUE));
    lv_style_set_border_width(&t.taCursor, 2);
    lv_style_set_border_side(&t.taCursor, LV_BORDER_SIDE_LEFT);
    lv_style_set_pad_left(&t.taCursor, -1);
    lv_style_set_anim_time(&t.taCursor, 400);
    lv_style_init(&t.placeholder);
    lv_style_set_text_color(&t.placeholder, lv_color_hex(0x9E9E9E));

    lv_style_init(&t.listBtn);
    lv_style_set_bg_color(&t.listBtn, lv_color_white());
    lv_style_set_text_color(&t.listBtn, lv_color_hex(0x212121));
    lv_style_set_radius(&t.listBtn, 0);
    lv_style_set_border_color(&t.listBtn, lv_color_hex(0xE0E0E0));
    lv_style_set_border_width(&t.listBtn, 1);
    lv_style_set_border_side(&t.listBtn, LV_BORDER_SIDE_BOTTOM);
    lv_style_set_pad_all(&t.listBtn, 10);
    lv_style_set_pad_column(&t.listBtn, 10);
    lv_style_init(&t.listText);
    lv_style_set_bg_color(&t.listText, lv_color_hex(0xEEEEEE));
    lv_style_set_text_color(&t.listText, lv_color_hex(0x616161));
    lv_style_set_bg_opa(&t.listText, LV_OPA_COVER);
    lv_style_set_pad_all(&t.listText, 6);
    return t;
}

}  // namespace

namespace lvl {

// Picks one branch by the object's class and adds that kind's styles per part and state. In LVGL
// lv_obj_check_type matches the exact class and not its bases, so a class that isn't listed here
// and has a parent gets nothing, and a new widget needs its own branch.
void themeApply(lv_obj_t *obj) {
    Theme &t = theme();
    // Must come before the plain-object test: a screen is usually a plain object too and would
    // otherwise be styled as a card with border and padding.
    if (!obj->parent) {
        lv_obj_add_style(obj, &t.scr, 0);
        lv_obj_add_style(obj, &t.scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &lv_obj_class)) {
        lv_obj_add_style(obj, &t.card, 0);
        lv_obj_add_style(obj, &t.scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &lv_bar_class) || lv_obj_check_type(obj, &lv_slider_class)) {
        lv_obj_add_style(obj, &t.barBg, 0);
        lv_obj_add_style(obj, &t.barIndic, LV_PART_INDICATOR);
        if (lv_obj_check_type(obj, &lv_slider_class))
            lv_obj_add_style(obj, &t.knob, LV_PART_KNOB);
    } else if (lv_obj_check_type(obj, &lv_switch_class)) {
        lv_obj_add_style(obj, &t.barBg, 0);
        // Tied to the checked state, so a switch that is off shows just the grey track.
        lv_obj_add_style(obj, &t.barIndic, LV_PART_INDICATOR | LV_STATE_CHECKED);
        lv_obj_add_style(obj, &t.switchKnob, LV_PART_KNOB);
    } else if (lv_obj_check_type(obj, &lv_arc_class) || lv_obj_check_type(obj, &lv_spinner_class)) {
        lv_obj_add_style(obj, &t.arcBg, 0);
        lv_obj_add_style(obj, &t.arcIndic, LV_PART_INDICATOR);
        lv_obj_add_style(obj, &t.knob, LV_PART_KNOB);
    } else if (lv_obj_check_type(obj, &lv_checkbox_class)) {
        lv_obj_add_style(obj, &t.cbMarker, LV_PART_INDICATOR);
        lv_obj_add_style(obj, &t.cbMarkerChecked, LV_PART_INDICATOR | LV_STATE_CHECKED);
        lv_style_value_t gap;
        gap.num = 8;
        // Set as a local property, which in LVGL outranks added styles; a style added later
        // doesn't change this gap.
        lv_obj_set_local_style_prop(obj, LV_STYLE_PAD_COLUMN, gap, 0);
    } else if (lv_obj_check_type(obj, &lv_textarea_class)) {
        lv_obj_add_style(obj, &t.card, 0);
        // Has to follow the card style: among styles for the same part and state the last one
        // added wins, so the padding is 8 and not the card's 16.
        lv_obj_add_style(obj, &t.taPad, 0);
        lv_obj_add_style(obj, &t.scrollbar, LV_PART_SCROLLBAR);
        lv_obj_add_style(obj, &t.taCursor, LV_PART_CURSOR | LV_STATE_FOCUSED);
        lv_obj_add_style(obj, &t.placeholder, LV_PART_TEXTAREA_PLACEHOLDER);
    } else if (lv_obj_check_type(obj, &lv_list_class)) {
        lv_obj_add_style(obj, &t.card, 0);
        lv_obj_add_style(obj, &t.scrollbar, LV_PART_SCROLLBAR);
        lv_style_value_t zero;
        zero.num = 0;
        // The card's padding of 16 and row gap of 8 are overridden with 0, so that the rows touch
        // each other and reach the list's edges.
        for (lv_style_prop_t p :
             {LV_STYLE_PAD_TOP, LV_STYLE_PAD_BOTTOM, LV_STYLE_PAD_LEFT, LV_STYLE_PAD_RIGHT, LV_STYLE_PAD_ROW})
            lv_obj_set_local_style_prop(obj, p, zero, 0);
    } else if (lv_obj_check_type(obj, &lv_list_btn_class)) {
        lv_obj_add_style(obj, &t.listBtn, 0);
        lv_obj_add_style(obj, &t.btnPressed, LV_STATE_PRESSED);
    } else if (lv_obj_check_type(obj, &lv_list_text_class)) {
        lv_obj_add_style(obj, &t.listText, 0);
    } else if (lv_obj_check_type(obj, &lv_btn_class)) {
        lv_obj_add_style(obj, &t.btn, 0);
        lv_obj_add_style(obj, &t.btnPressed, LV_STATE_PRESSED);
        lv_obj_add_style(obj, &t.btnChecked, LV_STATE_CHECKED);
        lv_obj_add_style(obj, &t.btnDisabled, LV_STATE_DISABLED);
    }
}

}  // namespace lvl
