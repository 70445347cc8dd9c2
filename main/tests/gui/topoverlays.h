// What the service-screen tests share.
#pragma once

#include "basicwidget.h"
#include "lvgl.h"

// Modal boxes and overlays on the top layer (the title icon bar lives there too).
inline uint32_t topOverlays() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(lv_layer_top()); ++i) {
        n += lv_obj_get_child(lv_layer_top(), static_cast<int32_t>(i)) != g_titleIconBar ? 1 : 0;
    }
    return n;
}
