// The on-screen keyboards, built from buttons: the letter keyboard (lower case, upper case, digits, symbols),
// the digit keypad with ESC and OK, and the compact keyboard whose seven pages are turned with the page
// indicator. Each writes into a text area. The end of an entry is signalled by LV_EVENT_LAYOUT_CHANGED sent
// to the text area (letter Enter, compact Enter) and through the process-wide result callback (digit ESC
// gives 0, OK gives 1, compact Enter gives 0, each with the text). One keyboard of each kind is live at a
// time: building one replaces the keys, panel and text area of the previous one of its kind. GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lvgl.h"

struct KeyboardData_t {
    std::vector<lv_obj_t *>
        keys;  // the content of each key (label, or image for image keys), in creation order
    lv_obj_t *panel = nullptr;
    lv_obj_t *textarea = nullptr;
};

using KeyboardResultCb = std::function<void(int, std::string)>;

// Build a keyboard w x h on panel writing into textarea; nothing happens when either is null.
void kl_set_keboard_abc(int w, int h, lv_obj_t *panel, lv_obj_t *textarea);
// The least height of the letter keyboard whose keys are tall enough for their labels.
int kl_keyboard_abc_min_height();
void kl_set_keboard_digital(int w, int h, lv_obj_t *panel, lv_obj_t *textarea);
void kl_set_cus_keyboard_abc(int w, int h, lv_obj_t *panel, lv_obj_t *textarea);
// Stores a copy as the result callback; an empty function clears it.
void kl_set_keyboard_digital_cb(const KeyboardResultCb &cb);
// Points the letter keyboard at another text area.
void changedTextareaItem(lv_obj_t *textarea);

// Counts the replacements of the result callback, so that an overlay clears only the callback it installed.
unsigned kl_keyboard_result_cb_serial();
