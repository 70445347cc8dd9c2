/* The public header is C: this file is compiled as C and exercises a few calls from C. */
#include "lvgl.h"

int lv_lite_c_api_check(void);

static void on_click(lv_event_t *e) {
    (void)lv_event_get_target(e);
}

int lv_lite_c_api_check(void) {
    lv_obj_t *btn = lv_btn_create(lv_scr_act());
    lv_obj_t *label = lv_label_create(btn);
    lv_label_set_text_fmt(label, "%d%%", 50);
    lv_obj_add_event_cb(btn, on_click, LV_EVENT_CLICKED, NULL);
    lv_obj_set_style_bg_color(btn, lv_color_hex(0x17CC5F), LV_PART_MAIN | LV_STATE_PRESSED);
    lv_obj_align(btn, LV_ALIGN_CENTER, 0, 0);
    lv_color_t c = lv_color_hex(0x17CC5F);
    return c.full == 0x6B16 && LV_EVENT_LAYOUT_CHANGED == 43 && lv_obj_get_child_cnt(btn) == 1;
}
