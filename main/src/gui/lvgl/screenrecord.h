// Where a screen keeps its state. Three lengths of life, all reached from the screen's root object:
//  - the screen instance (a BasicWidget): its members; a handler that LVGL calls with only an event or a timer
//    finds it with screenOwner<Screen>(e), and what lies outside the screen (a box on the top layer, a keypad's
//    result) reaches the shown one with screenOf<Screen>(e);
//  - the root: a State made with screenstate::attach<State>(root), freed when the root is deleted. The root
//    outlives the instance until the next screen is loaded, so what the root's delete handlers and late
//    timers read lives here;
//  - the screen class: screenKept<State>(), what a screen remembers across rebuilds.
// One record per root holds the first two. It is kept beside the root, not in its user data, which the
// controls use for their own links.
#pragma once

#include <map>

#include "basicwidget.h"
#include "lvgl.h"
#include "widgetsctr.h"

struct ScreenRecord {
    BasicWidget *owner = nullptr;  // the instance built on the root, while it lives
    void *state = nullptr;         // the root's State, while the root lives
    const void *stateType = nullptr;
    void (*freeState)(void *) = nullptr;
};

namespace screenrecord {

// The record of root, made on first use and freed with root (its children are deleted first, so their delete
// handlers still find the state).
ScreenRecord &of(lv_obj_t *root);
// The record of the screen obj is on; null when there is none.
ScreenRecord *find(const lv_obj_t *obj);
// Roots that have a record now (for the tests: a deleted root leaves none behind).
size_t count();

template <class State>
const void *typeOf() {
    static const char tag = 0;
    return &tag;
}

}  // namespace screenrecord

// --- the instance ---

inline void screenOwnerAttach(BasicWidget *screen) {
    screenrecord::of(screen->get_current_obj()).owner = screen;
}

// Called from the screen's destructor: the root outlives the instance until the next screen is loaded.
inline void screenOwnerDetach(BasicWidget *screen) {
    ScreenRecord *record = screenrecord::find(screen->get_current_obj());
    if (record != nullptr && record->owner == screen) {
        record->owner = nullptr;
    }
}

template <class Screen>
Screen *screenOwner(lv_obj_t *obj) {
    ScreenRecord *record = screenrecord::find(obj);
    return record == nullptr ? nullptr : dynamic_cast<Screen *>(record->owner);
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

// --- the root ---

namespace screenstate {

// Makes a State for root and ties its life to the root's. One state per root.
template <class State>
State *attach(lv_obj_t *root) {
    ScreenRecord &record = screenrecord::of(root);
    if (record.state != nullptr && record.freeState != nullptr) {
        record.freeState(record.state);
    }
    auto *state = new State();
    record.state = state;
    record.stateType = screenrecord::typeOf<State>();
    record.freeState = [](void *gone) { delete static_cast<State *>(gone); };
    return state;
}

// The State of the screen that obj belongs to; null when obj is not on a screen made with attach<State>
// (a message box on the top layer, for one: hand those the state as event user data instead).
template <class State>
State *of(lv_obj_t *obj) {
    ScreenRecord *record = screenrecord::find(obj);
    return record != nullptr && record->stateType == screenrecord::typeOf<State>()
               ? static_cast<State *>(record->state)
               : nullptr;
}

}  // namespace screenstate

// --- the class ---

// One State per screen class for the program's life.
template <class State>
State &screenKept() {
    static State kept;
    return kept;
}
