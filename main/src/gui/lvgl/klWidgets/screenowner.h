// A handler that LVGL calls with only an event or a timer finds the instance of the screen it belongs to
// from the screen's root object, instead of from a file global. The root is looked up in a register kept by
// the screens themselves, not in its user data, which other screens may use for their own state. What lies
// outside the screen (a box on the top layer, a keypad's result) reaches the shown screen instead.
#pragma once

#include <map>

#include "basicwidget.h"
#include "lvgl.h"
#include "widgetsctr.h"

// Root object -> the screen instance built on it, while that instance lives.
inline std::map<const lv_obj_t *, BasicWidget *> &screenOwners() {
    static std::map<const lv_obj_t *, BasicWidget *> owners;
    return owners;
}

inline void screenOwnerAttach(BasicWidget *screen) {
    screenOwners()[screen->get_current_obj()] = screen;
}

// Called from the screen's destructor: the root outlives the instance until the next screen is loaded.
inline void screenOwnerDetach(BasicWidget *screen) {
    const auto it = screenOwners().find(screen->get_current_obj());
    if (it != screenOwners().end() && it->second == screen) {
        screenOwners().erase(it);
    }
}

template <class Screen>
Screen *screenOwner(lv_obj_t *obj) {
    if (obj == nullptr) {
        return nullptr;
    }
    const auto it = screenOwners().find(lv_obj_get_screen(obj));
    return it == screenOwners().end() ? nullptr : dynamic_cast<Screen *>(it->second);
}

template <class Screen>
Screen *screenOwner(lv_event_t *e) {
    return e == nullptr ? nullptr : screenOwner<Screen>(lv_event_get_current_target(e));
}

// The screen the framework shows, when it is a Screen.
template <class Screen>
Screen *shownScreen() {
    return dynamic_cast<Screen *>(g_currentWidget);
}

// The event's screen, or the shown one for an event from outside any screen (or none).
template <class Screen>
Screen *screenOf(lv_event_t *e) {
    Screen *owner = screenOwner<Screen>(e);
    return owner != nullptr ? owner : shownScreen<Screen>();
}
