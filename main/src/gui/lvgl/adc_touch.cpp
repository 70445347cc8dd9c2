#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include "devroot.h"
#include "lv_drivers.h"

extern "C" {
int evdev_fd = -1;
int evdev_root_x = 0;
int evdev_root_y = 0;
int evdev_button = 0;
}

namespace {

// Fixed calibration of the resistive panel (raw ADC values to panel points). Worked in floating point: a raw
// value near the ends of its range must not wrap over to the other edge (the result stays within int).
int calibratedX(int rawX) { return static_cast<int>((static_cast<double>(rawX) - 2100) / 10.784483 + 160.0); }
int calibratedY(int rawY) { return static_cast<int>((static_cast<double>(rawY) - 2000) / -13.0251 + 120.0); }

// Events read but not yet handed to LVGL: when the GUI loop was busy, a whole tap (press and release) can wait
// in the device at once, and LVGL must see the press before the release or the tap is lost.
input_event g_pending[128];
size_t g_pendingCount = 0;

}  // namespace

extern "C" void adc_touch_init(const char *path) { adc_touch_set_file(path); }

extern "C" bool adc_touch_set_file(const char *path) {
    if (evdev_fd != -1) {
        close(evdev_fd);
    }
    const std::string mapped = devroot::path(path);
    evdev_fd = open(mapped.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (evdev_fd == -1) {
        perror("unable to open evdev interface:");
        return false;
    }
    fcntl(evdev_fd, F_SETFL, O_ASYNC | O_NONBLOCK);
    evdev_root_x = 0;
    evdev_root_y = 0;
    evdev_button = LV_INDEV_STATE_REL;
    g_pendingCount = 0;
    return true;
}

namespace {

// Applies the pending events up to the end of the first report that presses or lifts the finger (its EV_SYN,
// or the next change of the button when the writer sent no EV_SYN); true when events are left for the next
// read.
bool applyPending() {
    size_t i = 0;
    bool changed = false;
    for (; i < g_pendingCount; ++i) {
        const input_event &in = g_pending[i];
        if (in.type == EV_SYN && changed) {
            ++i;
            break;
        }
        if (in.type == EV_ABS) {
            if (in.code == ABS_X) {
                evdev_root_y = in.value;  // the panel's axes are crossed
            } else if (in.code == ABS_Y) {
                evdev_root_x = in.value;
            }
        } else if (in.type == EV_KEY && (in.code == BTN_MOUSE || in.code == BTN_TOUCH) &&
                   (in.value == 0 || in.value == 1)) {
            const int button = in.value == 0 ? LV_INDEV_STATE_REL : LV_INDEV_STATE_PR;
            if (button != evdev_button) {
                if (changed) {
                    break;
                }
                evdev_button = button;
                changed = true;
            }
        }
    }
    std::copy(g_pending + i, g_pending + g_pendingCount, g_pending);
    g_pendingCount -= i;
    return g_pendingCount > 0;
}

}  // namespace

extern "C" void adc_touch_read(lv_indev_drv_t *drv, lv_indev_data_t *data) {
    bool more = false;
    if (evdev_fd != -1) {
        pollfd p{evdev_fd, POLLIN, 0};
        poll(&p, 1, 0);
        const size_t room = (sizeof g_pending / sizeof g_pending[0]) - g_pendingCount;
        const ssize_t got = room > 0 ? read(evdev_fd, g_pending + g_pendingCount, room * sizeof(input_event)) : 0;
        // Whole events only: the writers put whole batches into the device (or FIFO) at once.
        g_pendingCount += got > 0 ? static_cast<size_t>(got) / sizeof(input_event) : 0;
        more = applyPending();
    }
    data->continue_reading = more;
    // Without new events the stored point and button stand, so a finger held still stays pressed.
    int x = calibratedX(evdev_root_x);
    int y = calibratedY(evdev_root_y);
    data->state = evdev_button ? LV_INDEV_STATE_PR : LV_INDEV_STATE_REL;
    if (x < 0) {
        x = 0;
    }
    if (y < 0) {
        y = 0;
    }
    const lv_disp_drv_t *disp = drv->disp != nullptr ? drv->disp->driver : nullptr;
    if (disp != nullptr) {
        const bool turned = disp->rotated == LV_DISP_ROT_90 || disp->rotated == LV_DISP_ROT_270;
        const int maxX = (turned ? disp->ver_res : disp->hor_res) - 1;
        const int maxY = (turned ? disp->hor_res : disp->ver_res) - 1;
        if (x > maxX) {
            x = maxX;
        }
        if (y > maxY) {
            y = maxY;
        }
        // The calibration gives the point as the user sees the screen; LVGL turns pointer points from the
        // panel's own frame by the rotation, so hand it the panel point that turns back into this one.
        const int w = disp->hor_res;
        const int h = disp->ver_res;
        int px = x;
        int py = y;
        switch (disp->rotated) {
            case LV_DISP_ROT_90: px = y; py = h - 1 - x; break;
            case LV_DISP_ROT_180: px = w - 1 - x; py = h - 1 - y; break;
            case LV_DISP_ROT_270: px = w - 1 - y; py = x; break;
            default: break;
        }
        x = px;
        y = py;
    }
    data->point.x = static_cast<lv_coord_t>(x);
    data->point.y = static_cast<lv_coord_t>(y);
}

extern "C" int map(long x, long in_min, long in_max, long out_min, long out_max) {
    return static_cast<int>((x - in_min) * (out_max - out_min) / (in_max - in_min) + out_min);
}
