// Event dispatch: pre-process callbacks, the class chain, user callbacks in the order added, then bubbling.
// Events in progress are chained so deleting an object marks every event that still points at it.
#include "internal.h"

#include <algorithm>
#include <functional>

using lvl::ext;

namespace {
// Newest event in progress. Each send links its own event in front, so nested sends form a stack
// through prev.
lv_event_t *g_eventHead = nullptr;
uint32_t g_lastEventId = _LV_EVENT_LAST;

// Decides whether the event moves on to the parent. The codes listed here concern one object's own
// drawing, size, style or children, so they stay with it even when it has the bubble flag. The
// parent test ends the climb at a root object and lets sendCore follow the pointer unchecked.
bool isBubbled(const lv_event_t *e) {
    if (e->stop_bubbling)
        return false;
    switch (e->code) {
        case LV_EVENT_HIT_TEST:
        case LV_EVENT_COVER_CHECK:
        case LV_EVENT_REFR_EXT_DRAW_SIZE:
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END:
        case LV_EVENT_DRAW_PART_BEGIN:
        case LV_EVENT_DRAW_PART_END:
        case LV_EVENT_DELETE:
        case LV_EVENT_CHILD_CREATED:
        case LV_EVENT_CHILD_DELETED:
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_SIZE_CHANGED:
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_GET_SELF_SIZE:
            return false;
        default:
            break;
    }
    return lv_obj_has_flag(e->current_target, LV_OBJ_FLAG_EVENT_BUBBLE) && e->current_target->parent;
}

// Calls the callbacks of the current target whose filter matches; INV when the object went away.
lv_res_t callUser(lv_event_t *e, bool preprocess) {
    lv_obj_t *obj = e->current_target;
    // The size is read again on each turn, so a callback added by a running callback is also
    // reached in this pass.
    for (size_t i = 0; ext(obj) && i < ext(obj)->events.size(); i++) {
        lv_event_dsc_t *d = ext(obj)->events[i].get();
        bool pre = (d->filter & LV_EVENT_PREPROCESS) != 0;
        if (!d->cb || pre != preprocess)
            continue;
        // The preprocess bit picks the pass and is masked off before codes are compared:
        // LV_EVENT_CLICKED | LV_EVENT_PREPROCESS runs only in the first pass and only for
        // LV_EVENT_CLICKED.
        int f = d->filter & ~LV_EVENT_PREPROCESS;
        if (f != LV_EVENT_ALL && f != e->code)
            continue;
        e->user_data = d->user_data;
        d->cb(e);
        // Must come before anything else touches obj, including the loop condition, because the
        // callback may have deleted it.
        if (e->deleted)
            return LV_RES_INV;
        if (e->stop_processing)
            return LV_RES_OK;
    }
    return LV_RES_OK;
}

// Runs one round per object, from the target upwards. LV_RES_INV means an object in use was
// deleted; an event stopped early still gives LV_RES_OK.
lv_res_t sendCore(lv_event_t *e) {
    for (;;) {
        if (callUser(e, true) != LV_RES_OK)
            return LV_RES_INV;
        // Stopping in the preprocess pass skips the class handler, the ordinary callbacks and the
        // parents.
        if (e->stop_processing)
            return LV_RES_OK;
        if (lv_obj_event_base(nullptr, e) != LV_RES_OK)
            return LV_RES_INV;
        if (callUser(e, false) != LV_RES_OK)
            return LV_RES_INV;
        if (e->stop_processing)
            return LV_RES_OK;
        if (!isBubbled(e))
            return LV_RES_OK;
        e->current_target = e->current_target->parent;
    }
}
}  // namespace

namespace lvl {
// Both pointers count: once a child's event has bubbled, target is the child and current_target
// the ancestor, and deleting either must end the dispatch. The walk covers outer sends too, not
// just the innermost.
void markEventsDeleted(lv_obj_t *obj) {
    for (lv_event_t *e = g_eventHead; e; e = e->prev)
        if (e->current_target == obj || e->target == obj)
            e->deleted = 1;
}
}  // namespace lvl

static bool removeIf(lv_obj_t *obj, const std::function<bool(const lv_event_dsc_t &)> &match);

extern "C" {

lv_res_t lv_event_send(lv_obj_t *obj, lv_event_code_t event_code, void *param) {
    if (!lv_obj_is_valid(obj))
        return LV_RES_INV;
    lv_event_t e{};
    e.target = obj;
    e.current_target = obj;
    e.code = event_code;
    e.param = param;
    e.prev = g_eventHead;
    g_eventHead = &e;
    lv_res_t res = sendCore(&e);
    // The event lives on this stack frame, so it has to be unlinked before returning, after a
    // deletion as well.
    g_eventHead = e.prev;
    return res;
}

// Runs just one handler, the nearest one up the class chain. A null class_p starts at the object's
// own class; a handler passes its own class to continue with the next base that has a handler.
lv_res_t lv_obj_event_base(const lv_obj_class_t *class_p, lv_event_t *e) {
    const lv_obj_class_t *base = class_p ? class_p->base_class : e->current_target->class_p;
    while (base && !base->event_cb) base = base->base_class;
    if (!base)
        return LV_RES_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RES_INV : LV_RES_OK;
}

lv_event_dsc_t *lv_obj_add_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                    void *user_data) {
    if (!obj)
        return nullptr;
    auto d = std::make_unique<lv_event_dsc_t>();
    d->cb = event_cb;
    d->filter = filter;
    d->user_data = user_data;
    // The list owns the descriptor on the heap, so this pointer stays good as a handle while the
    // list grows, until the callback is removed.
    lv_event_dsc_t *raw = d.get();
    ext(obj)->events.push_back(std::move(d));
    return raw;
}

// A null event_cb matches any callback, so the oldest one goes. One call removes at most one
// entry.
bool lv_obj_remove_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb) {
    return removeIf(obj, [&](const lv_event_dsc_t &d) { return !event_cb || d.cb == event_cb; });
}

bool lv_obj_remove_event_cb_with_user_data(lv_obj_t *obj, lv_event_cb_t event_cb, const void *user_data) {
    return removeIf(obj, [&](const lv_event_dsc_t &d) {
        return (!event_cb || d.cb == event_cb) && d.user_data == user_data;
    });
}

// Matches by address, not content, so two registrations with equal fields stay distinct.
bool lv_obj_remove_event_dsc(lv_obj_t *obj, lv_event_dsc_t *event_dsc) {
    return removeIf(obj, [&](const lv_event_dsc_t &d) { return &d == event_dsc; });
}

void *lv_obj_get_event_user_data(lv_obj_t *obj, lv_event_cb_t event_cb) {
    if (!obj)
        return nullptr;
    for (auto &d : ext(obj)->events)
        if (d->cb == event_cb)
            return d->user_data;
    return nullptr;
}

lv_obj_t *lv_event_get_target(lv_event_t *e) {
    return e->target;
}
lv_obj_t *lv_event_get_current_target(lv_event_t *e) {
    return e->current_target;
}
lv_event_code_t lv_event_get_code(lv_event_t *e) {
    return static_cast<lv_event_code_t>(e->code & ~LV_EVENT_PREPROCESS);
}
void *lv_event_get_param(lv_event_t *e) {
    return e->param;
}
void *lv_event_get_user_data(lv_event_t *e) {
    return e->user_data;
}
void lv_event_stop_bubbling(lv_event_t *e) {
    e->stop_bubbling = 1;
}
void lv_event_stop_processing(lv_event_t *e) {
    e->stop_processing = 1;
}
uint32_t lv_event_register_id(void) {
    // Incremented first, so the first id handed out is _LV_EVENT_LAST + 1.
    return ++g_lastEventId;
}

// param is read as an input device only for these codes; for others it may point to something
// else, so the result is null.
lv_indev_t *lv_event_get_indev(lv_event_t *e) {
    switch (e->code) {
        case LV_EVENT_PRESSED:
        case LV_EVENT_PRESSING:
        case LV_EVENT_PRESS_LOST:
        case LV_EVENT_SHORT_CLICKED:
        case LV_EVENT_LONG_PRESSED:
        case LV_EVENT_LONG_PRESSED_REPEAT:
        case LV_EVENT_CLICKED:
        case LV_EVENT_RELEASED:
            return static_cast<lv_indev_t *>(e->param);
        default:
            return nullptr;
    }
}

void lv_event_set_ext_draw_size(lv_event_t *e, lv_coord_t size) {
    (void)e, (void)size;
}

lv_point_t *lv_event_get_self_size_info(lv_event_t *e) {
    return e->code == LV_EVENT_GET_SELF_SIZE ? static_cast<lv_point_t *>(e->param) : nullptr;
}

}  // extern "C"

static bool removeIf(lv_obj_t *obj, const std::function<bool(const lv_event_dsc_t &)> &match) {
    if (!obj)
        return false;
    auto &ev = ext(obj)->events;
    for (auto it = ev.begin(); it != ev.end(); ++it) {
        if (match(**it)) {
            // Erasing frees the descriptor and invalidates the iterator, hence the immediate
            // return.
            ev.erase(it);
            return true;
        }
    }
    return false;
}
