// The state one screen instance owns (its objects, timers and values), kept in a struct that hangs on the
// screen's root object as user data and is freed when the root is deleted. The root's children go first,
// so their own delete handlers still find the state; the screen class keeps only a plain pointer to it.
#pragma once

#include "lvgl.h"

namespace screenstate {

// Makes a State for root and ties its life to the root's. One state per root.
template <class State>
State *attach(lv_obj_t *root) {
    auto *state = new State();
    lv_obj_set_user_data(root, state);
    lv_obj_add_event_cb(
        root,
        [](lv_event_t *e) {
            lv_obj_t *gone = lv_event_get_target(e);
            lv_obj_clean(gone);
            lv_obj_set_user_data(gone, nullptr);
            delete static_cast<State *>(lv_event_get_user_data(e));
        },
        LV_EVENT_DELETE, state);
    return state;
}

// The State of the screen that obj belongs to; null when obj is not on a screen made with attach<State>
// (a message box on the top layer, for one: hand those the state as event user data instead).
template <class State>
State *of(lv_obj_t *obj) {
    lv_obj_t *screen = obj != nullptr ? lv_obj_get_screen(obj) : nullptr;
    return screen != nullptr ? static_cast<State *>(lv_obj_get_user_data(screen)) : nullptr;
}

}  // namespace screenstate
