// The demo screen of lvgl-lite: a title bar, buttons with icons, a wrapped and a scrolling label and CJK
// text. Shared by the demo program, the tests and the benchmark.
#pragma once

#include "lvgl.h"

#include <string>

namespace demo {

// Seeds a device root with the demo's pictures on drive "S:" and the font file the screens name
// (/usr/share/fonts/msyh.ttc, linked to the system's CJK font). True when everything is in place.
bool seedRoot(const std::string &rootDir);

struct Screen {
    lv_obj_t *scr = nullptr;
    lv_obj_t *title = nullptr;      // title label
    lv_obj_t *back = nullptr;       // return button in the title bar
    lv_obj_t *buttons[4] = {};      // the icon buttons
    lv_obj_t *wrapped = nullptr;    // long text, wrapped
    lv_obj_t *scrolling = nullptr;  // long text, scrolling circularly
    lv_obj_t *cjk = nullptr;        // Chinese, Japanese and Korean text
    lv_obj_t *counter = nullptr;    // changes on every click of a button
};

// Builds the screen for the default display and loads it. Needs the root seeded and TESSARON_ROOT set.
Screen build();
// Releases the fonts made by build() (after the screen is gone).
void releaseFonts();

}  // namespace demo
