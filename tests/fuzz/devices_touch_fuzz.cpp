// libFuzzer target: the touch panel's input events (struct input_event records of the evdev device), read by
// the program's pointer driver on the panel display as start-up registers them (the QX31's panel, turned a
// quarter), once straight through the driver and once through LVGL's input handling over a screen with a
// button.
//
// Input: the device's bytes (whole events are taken; a cut last one is left). What must hold: every point the
// driver hands LVGL lies on the panel, the pressed state is pressed or released, and the driver's reads end.
#include <linux/input.h>

#include <QByteArray>

#include <cstdint>
#include <vector>

#include "fuzzsupport.h"
#include "lv_drivers.h"
#include "lvgl.h"
#include "startup.h"

namespace {

using fuzz::check;

constexpr uint32_t kPanelWidth = 240;
constexpr uint32_t kPanelHeight = 320;
const char kDevice[] = "/dev/input/event0";
int g_clicks = 0;

lv_disp_t *display() {
    static lv_disp_t *disp = [] {
        fuzz::deviceRoot();
        lv_init();
        static std::vector<lv_color_t> buffer(kPanelWidth * kPanelHeight);
        lv_disp_t *made = registerPanelDisplay(LV_DISP_ROT_90, buffer.data(), kPanelWidth, kPanelHeight);
        registerPointer();
        lv_obj_t *button = lv_btn_create(lv_scr_act());
        lv_obj_set_size(button, 120, 80);
        lv_obj_center(button);
        lv_obj_add_event_cb(button, [](lv_event_t *) { ++g_clicks; }, LV_EVENT_CLICKED, nullptr);
        return made;
    }();
    return disp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lv_disp_t *disp = display();
    fuzz::writeDeviceFile(kDevice, QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));

    check(adc_touch_set_file(kDevice));
    lv_indev_drv_t drv;
    lv_indev_drv_init(&drv);
    drv.disp = disp;
    const size_t events = size / sizeof(input_event);
    for (size_t read = 0;; ++read) {
        check(read <= events + 1);
        lv_indev_data_t point{};
        adc_touch_read(&drv, &point);
        check(point.point.x >= 0 && point.point.x < static_cast<lv_coord_t>(kPanelWidth));
        check(point.point.y >= 0 && point.point.y < static_cast<lv_coord_t>(kPanelHeight));
        check(point.state == LV_INDEV_STATE_PR || point.state == LV_INDEV_STATE_REL);
        if (!point.continue_reading) {
            break;
        }
    }

    check(adc_touch_set_file(kDevice));
    for (int i = 0; i < 8; ++i) {
        lv_tick_inc(40);
        lv_timer_handler();
    }
    return 0;
}
