// Test helper: opens the touch device of the root (TESSARON_ROOT) with the touch driver and prints the first
// pressed point as "x y"; exit status 1 when nothing was pressed within 20 s.
#include <cstdio>

#include <unistd.h>

#include "lv_drivers.h"

int main() {
    if (!adc_touch_set_file("/dev/input/event0")) {
        return 2;
    }
    lv_disp_drv_t dispDrv{};
    dispDrv.hor_res = 240;
    dispDrv.ver_res = 320;
    dispDrv.rotated = LV_DISP_ROT_90;
    lv_disp_t disp{};
    disp.driver = &dispDrv;
    lv_indev_drv_t drv{};
    drv.disp = &disp;
    for (int i = 0; i < 2000; ++i) {
        lv_indev_data_t data{};
        adc_touch_read(&drv, &data);
        if (data.state == LV_INDEV_STATE_PR) {
            printf("%d %d\n", data.point.x, data.point.y);
            return 0;
        }
        usleep(10000);
    }
    return 1;
}
