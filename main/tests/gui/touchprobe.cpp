// Test helper: opens the touch device of the root (TESSARON_ROOT) with the touch driver on a 240 x 320 panel
// turned 90 degrees and prints the first pressed point as the screen sees it ("x y"); exit status 1 when nothing
// was pressed within 20 s.
#include <cstdio>

#include <unistd.h>

#include "lv_drivers.h"
#include "lv_lite_host.h"

int main() {
    if (!adc_touch_set_file("/dev/input/event0")) {
        return 2;
    }
    lv_init();
    lv_disp_t *disp = lv_lite_headless_create(240, 320, LV_DISP_ROT_90);
    lv_indev_drv_t drv;
    lv_indev_drv_init(&drv);
    drv.type = LV_INDEV_TYPE_POINTER;
    drv.read_cb = adc_touch_read;
    drv.disp = disp;
    lv_indev_drv_register(&drv);
    static bool pressed = false;
    static lv_point_t at{};
    lv_obj_add_event_cb(
        lv_scr_act(),
        [](lv_event_t *) {
            lv_indev_get_point(lv_indev_get_act(), &at);
            pressed = true;
        },
        LV_EVENT_PRESSED, nullptr);
    for (int i = 0; i < 2000 && !pressed; ++i) {
        lv_tick_inc(10);
        lv_timer_handler();
        usleep(10000);
    }
    if (pressed) {
        printf("%d %d\n", at.x, at.y);
    }
    lv_lite_headless_delete(disp);
    lv_deinit();
    return pressed ? 0 : 1;
}
