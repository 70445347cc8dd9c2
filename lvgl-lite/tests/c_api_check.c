/* The public header is C: this file is compiled as C and exercises a few calls from C. */
#include "lvgl.h"

int lv_lite_c_api_check(void);

static void on_click(lv_event_t *e) {
    (void)lv_event_get_target(e);
}

/* Returns 1 when all the values read back match and 0 otherwise. It needs an active screen to
   exist, and the widgets it creates stay on that screen. */
int lv_lite_c_api_check(void) {
    lv_obj_t *btn = lv_btn_create(lv_scr_act());
    lv_obj_t *label = lv_label_create(btn);
    lv_label_set_text_fmt(label, "%d%%", 50);
    lv_obj_add_event_cb(btn, on_click, LV_EVENT_CLICKED, NULL);
    lv_obj_set_style_bg_color(btn, lv_color_hex(0x17CC5F), LV_PART_MAIN | LV_STATE_PRESSED);
    lv_obj_align(btn, LV_ALIGN_CENTER, 0, 0);
    lv_obj_t *slider = lv_slider_create(lv_scr_act());
    lv_slider_set_range(slider, 10, 240);
    /* 5 lies below the range's minimum, so the slider is expected to hold 10. */
    lv_slider_set_value(slider, 5, LV_ANIM_OFF);
    lv_obj_t *ta = lv_textarea_create(lv_scr_act());
    lv_textarea_set_one_line(ta, true);
    lv_textarea_set_max_length(ta, 64);
    lv_textarea_set_text(ta, "ok");
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, slider);
    lv_anim_set_time(&a, 500);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    lv_color_t c = lv_color_hex(0x17CC5F);
    if (lv_slider_get_value(slider) != 10 || lv_textarea_get_text(ta)[1] != 'k' || a.time != 500)
        return 0;
    /* In RGB565 the colour 0x17CC5F has red 2, green 51 and blue 11, which is 0x166B; with its two
       bytes swapped that reads 0x6B16. */
    return c.full == 0x6B16 && LV_EVENT_LAYOUT_CHANGED == 43 && lv_obj_get_child_cnt(btn) == 1;
}
