// The object tree: classes, creation, deletion (also from inside an object's own event), flags and states.
#include "internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using lvl::ext;

// Builds, rearranges and tears down the object tree, and keeps flags and states in step with input
// events. Creation has two steps: lv_obj_class_create_obj allocates the object and links it to its
// parent or display, then lv_obj_class_init_obj applies the theme, runs the constructors and tells
// the parent. Deletion, whether direct, delayed or by cleaning, ends in delCore, which takes the
// subtree down and frees memory last. Event handlers can delete objects in the middle of these
// steps, so code after an event checks validity where it still needs the object.
static void obj_event(const lv_obj_class_t *class_p, lv_event_t *e);

// The root class: its null base ends the walks up a class chain, and its nonzero width and height
// defaults are what classDefault falls back to when derived classes leave theirs at 0.
extern "C" const lv_obj_class_t lv_obj_class = {nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                obj_event,
                                                LV_DPI_DEF,
                                                LV_DPI_DEF,
                                                LV_OBJ_CLASS_EDITABLE_FALSE,
                                                LV_OBJ_CLASS_GROUP_DEF_FALSE,
                                                sizeof(lv_obj_t)};

static void obj_event(const lv_obj_class_t *class_p, lv_event_t *e) {
    (void)class_p;
    lv_obj_t *obj = e->current_target;
    switch (e->code) {
        case LV_EVENT_PRESSED:
            lv_obj_add_state(obj, LV_STATE_PRESSED);
            break;
        case LV_EVENT_RELEASED:
            lv_obj_clear_state(obj, LV_STATE_PRESSED);
            // The toggle waits for the release and is skipped while the input device scrolls an
            // object, so a drag does not flip the checked state.
            if (lv_obj_has_flag(obj, LV_OBJ_FLAG_CHECKABLE) && !lv_indev_get_scroll_obj(lv_indev_get_act())) {
                if (lv_obj_has_state(obj, LV_STATE_CHECKED))
                    lv_obj_clear_state(obj, LV_STATE_CHECKED);
                else
                    lv_obj_add_state(obj, LV_STATE_CHECKED);
                // Sent after the flip, so handlers read the new state, and obj is not used again
                // afterwards.
                lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
            }
            break;
        case LV_EVENT_PRESS_LOST:
            lv_obj_clear_state(obj, LV_STATE_PRESSED);
            break;
        case LV_EVENT_FOCUSED:
            if (lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS))
                lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            lv_obj_add_state(obj, LV_STATE_FOCUSED);
            lv_obj_clear_state(obj, LV_STATE_EDITED);
            break;
        case LV_EVENT_DEFOCUSED:
            // One call clears the three bits together, so the style change is reported once.
            lv_obj_clear_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
            break;
        default:
            break;
    }
}

// Runs from the derived class down to the base, so a derived destructor still finds the base part
// intact.
static void destructChain(const lv_obj_class_t *cls, lv_obj_t *obj) {
    for (; cls; cls = cls->base_class)
        if (cls->destructor_cb)
            cls->destructor_cb(cls, obj);
}

// Recurses to the base first, so a derived constructor can build on what its base has set up.
static void constructChain(const lv_obj_class_t *cls, lv_obj_t *obj) {
    if (!cls)
        return;
    constructChain(cls->base_class, obj);
    if (cls->constructor_cb)
        cls->constructor_cb(cls, obj);
}

extern "C" {

lv_obj_t *lv_obj_class_create_obj(const lv_obj_class_t *class_p, lv_obj_t *parent) {
    // Returns at once when already initialised, so creating an object is enough to start the
    // library.
    lv_init();
    size_t size = class_p->instance_size;
    // An instance size of 0 means the size of the nearest base class that gives one. The check
    // below keeps room for the lv_obj_t fields in any case.
    for (const lv_obj_class_t *c = class_p; size == 0 && c; c = c->base_class) size = c->instance_size;
    if (size < sizeof(lv_obj_t))
        size = sizeof(lv_obj_t);
    // Zeroed memory gives the object an empty state and null user data. It comes from calloc, so
    // delCore must pair it with free, while spec_attr is paired with delete.
    auto *obj = static_cast<lv_obj_t *>(std::calloc(1, size));
    if (!obj)
        return nullptr;
    obj->class_p = class_p;
    obj->parent = parent;
    obj->spec_attr = new lvl::ObjExt();
    lvl::registerObj(obj);
    // Without a parent the object is a screen and covers the default display. With no display the
    // size is 0, which gives corners 0, 0, -1, -1: an empty area.
    if (!parent) {
        lv_disp_t *disp = lv_disp_get_default();
        ext(obj)->disp = disp;
        if (disp)
            lvl::screensOf(disp).push_back(obj);
        lv_coord_t w = disp ? lv_disp_get_hor_res(disp) : 0, h = disp ? lv_disp_get_ver_res(disp) : 0;
        lv_area_set(&obj->coords, 0, 0, static_cast<lv_coord_t>(w - 1), static_cast<lv_coord_t>(h - 1));
    } else {
        ext(parent)->children.push_back(obj);
        // Starts at the parent's corner with no size until layout: for a parent at x1 = 10, x2 is
        // 9 and the width is 0.
        obj->coords.x1 = parent->coords.x1;
        obj->coords.y1 = parent->coords.y1;
        obj->coords.x2 = parent->coords.x1 - 1;
        obj->coords.y2 = parent->coords.y1 - 1;
    }
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE |
                 LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM |
                 LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    // Scroll chaining and gesture bubbling pass things on to a parent, which a screen does not
    // have.
    if (parent)
        obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t *obj) {
    if (!obj)
        return;
    // The theme comes before the constructors, so a shared style added by a constructor lands
    // ahead of any the theme added the same way.
    lvl::themeApply(obj);
    constructChain(obj->class_p, obj);
    lvl::markLayoutDirty();
    lv_obj_invalidate(obj);
    // The parent hears of the child only once it is fully constructed.
    if (obj->parent) {
        lv_event_send(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_event_send(obj->parent, LV_EVENT_CHILD_CREATED, obj);
    }
}

lv_obj_t *lv_obj_create(lv_obj_t *parent) {
    // A failed allocation gives null, which the init step ignores and the caller receives.
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

}  // extern "C"

static void delTimerCb(lv_timer_t *t) {
    // The object is read out before the timer is deleted. The timer goes before the object, so
    // delCore finds it already gone when it cancels the timers pending for obj.
    auto *obj = static_cast<lv_obj_t *>(t->user_data);
    lv_timer_del(t);
    lv_obj_del(obj);
}

// Deletes obj and its subtree. The DELETE event goes to the object before its children, as in LVGL.
static void delCore(lv_obj_t *obj) {
    lvl::ObjExt *x = ext(obj);
    // Set before the event, so a handler that calls lv_obj_del on the same object returns at once
    // instead of deleting it twice. The child loop below ends because each child removes itself
    // from this list.
    x->deleting = true;
    lv_event_send(obj, LV_EVENT_DELETE, nullptr);
    while (!x->children.empty()) delCore(x->children.front());
    // Other modules drop their references while obj is still allocated. Anything new that stores
    // object pointers needs a matching step here, or it would keep a dangling one.
    lvl::markEventsDeleted(obj);
    lvl::indevObjDeleted(obj);
    lvl::tickerRemove(obj);
    lv_anim_del(obj, nullptr);
    lvl::cancelTimersWithUserData(delTimerCb, obj);
    // Destructors run after the children are gone but while the parent link, styles and extension
    // data still exist.
    destructChain(obj->class_p, obj);
    // This removal is what lets the loops over children in delCore and lv_obj_clean move on.
    if (obj->parent) {
        auto &sib = ext(obj->parent)->children;
        sib.erase(std::remove(sib.begin(), sib.end(), obj), sib.end());
    } else {
        lvl::screenDeleted(obj);
    }
    // Local styles are listed in x, so they must be freed before it. Unregistering before the free
    // makes lv_obj_is_valid answer false for the old address.
    lvl::freeLocalStyles(obj);
    lvl::unregisterObj(obj);
    delete x;
    obj->spec_attr = nullptr;
    std::free(obj);
}

extern "C" {

void lv_obj_del(lv_obj_t *obj) {
    // Covers null, already freed objects and those whose deletion is under way further up the call
    // stack.
    if (!lv_obj_is_valid(obj) || ext(obj)->deleting)
        return;
    // Done while the object still has its coordinates, so the area it covered gets redrawn.
    lv_obj_invalidate(obj);
    // Saved now because obj is freed by delCore.
    lv_obj_t *parent = obj->parent;
    delCore(obj);
    lvl::markLayoutDirty();
    // A DELETE handler may have removed the parent as well, so it is checked again. The events
    // carry null because the child no longer exists.
    if (parent && lv_obj_is_valid(parent) && !ext(parent)->deleting) {
        lv_event_send(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_event_send(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

// Children go first to last and the parent hears nothing per child, as in LVGL; the emptied object
// starts again unscrolled.
void lv_obj_clean(lv_obj_t *obj) {
    if (!lv_obj_is_valid(obj))
        return;
    lv_obj_invalidate(obj);
    // Validity and the list are looked up again on each pass, since delCore changes the list and a
    // handler may delete obj itself.
    while (lv_obj_is_valid(obj)) {
        auto &ch = ext(obj)->children;
        // Skips children already being deleted further up the call stack; their own delCore call
        // finishes them, and a second one would free them twice.
        auto next = std::find_if(ch.begin(), ch.end(), [](lv_obj_t *c) { return !ext(c)->deleting; });
        if (next == ch.end())
            break;
        delCore(*next);
    }
    if (!lv_obj_is_valid(obj))
        return;
    lvl::markLayoutDirty();
    ext(obj)->scroll_x = 0;
    ext(obj)->scroll_y = 0;
    lv_obj_invalidate(obj);
}

}  // extern "C"

extern "C" {

// The pending deletion is cancelled when the object goes earlier by other means (see delCore).
void lv_obj_del_delayed(lv_obj_t *obj, uint32_t delay_ms) {
    if (!lv_obj_is_valid(obj))
        return;
    // The object is the timer's user data, and together with delTimerCb it is the key by which
    // delCore finds and cancels the timer.
    lv_timer_t *t = lv_timer_create(delTimerCb, delay_ms, obj);
    lv_timer_set_repeat_count(t, 1);
}

void lv_obj_del_async(lv_obj_t *obj) {
    // Even with no delay the deletion waits for the timer, so an event handler can go on using the
    // object until it returns.
    lv_obj_del_delayed(obj, 0);
}

void lv_obj_set_parent(lv_obj_t *obj, lv_obj_t *parent) {
    // A screen cannot be moved under a parent, and naming the current parent changes nothing, not
    // even the order.
    if (!obj || !parent || !obj->parent || obj->parent == parent)
        return;
    // Invalidated here for the old place and again at the end, under the new parent.
    lv_obj_invalidate(obj);
    lv_obj_t *old = obj->parent;
    auto &sib = ext(old)->children;
    sib.erase(std::remove(sib.begin(), sib.end(), obj), sib.end());
    // The object becomes the last child, the same place lv_obj_move_foreground gives.
    ext(parent)->children.push_back(obj);
    obj->parent = parent;
    lvl::markLayoutDirty();
    lv_event_send(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_event_send(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
}

void lv_obj_move_to_index(lv_obj_t *obj, int32_t index) {
    if (!obj || !obj->parent)
        return;
    auto &sib = ext(obj->parent)->children;
    int32_t n = static_cast<int32_t>(sib.size());
    // Negative indexes count from the end and the rest is clamped. With 4 children, -1 becomes 3,
    // -6 becomes 0 and 9 becomes 3.
    if (index < 0)
        index = n + index;
    if (index < 0)
        index = 0;
    if (index >= n)
        index = n - 1;
    // The index applies to the list without obj, so n - 1 is then its end and the insert appends.
    sib.erase(std::remove(sib.begin(), sib.end(), obj), sib.end());
    sib.insert(sib.begin() + index, obj);
    lvl::markLayoutDirty();
    lv_obj_invalidate(obj->parent);
}

void lv_obj_move_foreground(lv_obj_t *obj) {
    lv_obj_move_to_index(obj, -1);
}
void lv_obj_move_background(lv_obj_t *obj) {
    lv_obj_move_to_index(obj, 0);
}

void lv_obj_swap(lv_obj_t *a, lv_obj_t *b) {
    if (!a || !b || !a->parent || !b->parent)
        return;
    auto &sa = ext(a->parent)->children;
    auto &sb = ext(b->parent)->children;
    auto ia = std::find(sa.begin(), sa.end(), a);
    auto ib = std::find(sb.begin(), sb.end(), b);
    // Swaps the two slots in place, so the siblings keep their positions. Under a shared parent
    // both lists are the same one and the parent swap has no effect.
    std::swap(*ia, *ib);
    std::swap(a->parent, b->parent);
    lvl::markLayoutDirty();
    lv_obj_invalidate(a);
    lv_obj_invalidate(b);
}

lv_obj_t *lv_obj_get_screen(const lv_obj_t *obj) {
    const lv_obj_t *o = obj;
    while (o && o->parent) o = o->parent;
    return const_cast<lv_obj_t *>(o);
}

lv_disp_t *lv_obj_get_disp(const lv_obj_t *obj) {
    // Creation stores the display only on screens, so the search goes up to the root first.
    lv_obj_t *scr = lv_obj_get_screen(obj);
    return scr ? ext(scr)->disp : nullptr;
}

lv_obj_t *lv_obj_get_parent(const lv_obj_t *obj) {
    return obj ? obj->parent : nullptr;
}

lv_obj_t *lv_obj_get_child(const lv_obj_t *obj, int32_t id) {
    if (!obj)
        return nullptr;
    const auto &c = ext(obj)->children;
    int32_t n = static_cast<int32_t>(c.size());
    // Counts from the end like lv_obj_move_to_index but does not clamp: with 3 children, -1 is the
    // last and -4 gives null.
    if (id < 0)
        id = n + id;
    if (id < 0 || id >= n)
        return nullptr;
    return c[static_cast<size_t>(id)];
}

uint32_t lv_obj_get_child_cnt(const lv_obj_t *obj) {
    return obj ? static_cast<uint32_t>(ext(obj)->children.size()) : 0;
}

uint32_t lv_obj_get_index(const lv_obj_t *obj) {
    // The largest uint32_t stands for no index, since 0 is a real position.
    if (!obj || !obj->parent)
        return 0xFFFFFFFF;
    const auto &c = ext(obj->parent)->children;
    return static_cast<uint32_t>(std::find(c.begin(), c.end(), obj) - c.begin());
}

void lv_obj_add_flag(lv_obj_t *obj, lv_obj_flag_t f) {
    if (!obj)
        return;
    bool wasHidden = obj->flags & LV_OBJ_FLAG_HIDDEN;
    // Must come before the flag is set, while the object still counts as visible, so the place it
    // leaves is redrawn.
    if (f & LV_OBJ_FLAG_HIDDEN)
        lv_obj_invalidate(obj);
    obj->flags |= f;
    // Hiding an already hidden object does not trigger a new layout, unless f carries other bits
    // as well.
    if ((f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) &&
        !(wasHidden && f == LV_OBJ_FLAG_HIDDEN))
        lvl::markLayoutDirty();
    if (f & (LV_OBJ_FLAG_OVERFLOW_VISIBLE | LV_OBJ_FLAG_SCROLLABLE))
        lv_obj_invalidate(obj);
}

void lv_obj_clear_flag(lv_obj_t *obj, lv_obj_flag_t f) {
    if (!obj)
        return;
    obj->flags &= ~f;
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING))
        lvl::markLayoutDirty();
    // Here the redraw follows the change, because a shown object has to be visible for it to
    // count.
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_OVERFLOW_VISIBLE | LV_OBJ_FLAG_SCROLLABLE))
        lv_obj_invalidate(obj);
}

bool lv_obj_has_flag(const lv_obj_t *obj, lv_obj_flag_t f) {
    // All bits of f must be set; lv_obj_has_flag_any is content with one.
    return obj && (obj->flags & f) == f;
}
bool lv_obj_has_flag_any(const lv_obj_t *obj, lv_obj_flag_t f) {
    return obj && (obj->flags & f) != 0;
}

static void setState(lv_obj_t *obj, lv_state_t s) {
    // An unchanged state stops here, which spares a redraw and a layout when events repeat.
    if (obj->state == s)
        return;
    obj->state = s;
    lvl::styleChanged(obj);
}

void lv_obj_add_state(lv_obj_t *obj, lv_state_t state) {
    if (obj)
        setState(obj, obj->state | state);
}
void lv_obj_clear_state(lv_obj_t *obj, lv_state_t state) {
    if (obj)
        setState(obj, obj->state & static_cast<lv_state_t>(~state));
}
lv_state_t lv_obj_get_state(const lv_obj_t *obj) {
    return obj ? obj->state : 0;
}
bool lv_obj_has_state(const lv_obj_t *obj, lv_state_t state) {
    // One shared bit is enough, unlike lv_obj_has_flag, so a combined state is true when just part
    // of it is set.
    return obj && (obj->state & state);
}

void lv_obj_set_user_data(lv_obj_t *obj, void *user_data) {
    if (obj)
        obj->user_data = user_data;
}
void *lv_obj_get_user_data(lv_obj_t *obj) {
    return obj ? obj->user_data : nullptr;
}

const lv_obj_class_t *lv_obj_get_class(const lv_obj_t *obj) {
    return obj ? obj->class_p : nullptr;
}
bool lv_obj_check_type(const lv_obj_t *obj, const lv_obj_class_t *class_p) {
    // Matches the exact class only; lv_obj_has_class also accepts base classes.
    return obj && obj->class_p == class_p;
}
bool lv_obj_has_class(const lv_obj_t *obj, const lv_obj_class_t *class_p) {
    if (!obj)
        return false;
    for (const lv_obj_class_t *c = obj->class_p; c; c = c->base_class)
        if (c == class_p)
            return true;
    return false;
}

}  // extern "C"
