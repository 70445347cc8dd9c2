// The default look that objects get when they are created (light colours): screens, plain objects as
// cards, buttons, and scrollbars. Screens that remove the default styles start from nothing.
#include "internal.h"

namespace {

struct Theme {
    lv_style_t scr, card, scrollbar, btn, btnPressed, btnChecked, btnDisabled;
};

Theme &theme() {
    static Theme t;
    static bool ready = false;
    if (ready)
        return t;
    ready = true;
    lv_style_init(&t.scr);
    lv_style_set_bg_color(&t.scr, lv_color_hex(0xF5F5F5));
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
    lv_style_set_radius(&t.scrollbar, LV_RADIUS_CIRCLE);
    lv_style_set_width(&t.scrollbar, 4);
    lv_style_set_pad_right(&t.scrollbar, 3);
    lv_style_set_pad_top(&t.scrollbar, 3);

    lv_style_init(&t.btn);
    lv_style_set_bg_color(&t.btn, lv_palette_main(LV_PALETTE_BLUE));
    lv_style_set_bg_opa(&t.btn, LV_OPA_COVER);
    lv_style_set_radius(&t.btn, 8);
    lv_style_set_text_color(&t.btn, lv_color_white());
    lv_style_set_pad_hor(&t.btn, 16);
    lv_style_set_pad_ver(&t.btn, 8);

    lv_style_init(&t.btnPressed);
    lv_style_set_bg_color(&t.btnPressed, lv_palette_darken(LV_PALETTE_BLUE, 2));
    lv_style_init(&t.btnChecked);
    lv_style_set_bg_color(&t.btnChecked, lv_palette_darken(LV_PALETTE_BLUE, 3));
    lv_style_init(&t.btnDisabled);
    lv_style_set_bg_color(&t.btnDisabled, lv_color_hex(0xBDBDBD));
    return t;
}

}  // namespace

namespace lvl {

void themeApply(lv_obj_t *obj) {
    Theme &t = theme();
    if (!obj->parent) {
        lv_obj_add_style(obj, &t.scr, 0);
        lv_obj_add_style(obj, &t.scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &lv_obj_class)) {
        lv_obj_add_style(obj, &t.card, 0);
        lv_obj_add_style(obj, &t.scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &lv_btn_class)) {
        lv_obj_add_style(obj, &t.btn, 0);
        lv_obj_add_style(obj, &t.btnPressed, LV_STATE_PRESSED);
        lv_obj_add_style(obj, &t.btnChecked, LV_STATE_CHECKED);
        lv_obj_add_style(obj, &t.btnDisabled, LV_STATE_DISABLED);
    }
}

}  // namespace lvl
