// Pointer input: press and release, press lock, long press and its repeat, click on release, drag to scroll.
// Points come in the panel's own frame and are turned by the display's rotation, as in LVGL.
#include "internal.h"

#include <algorithm>
#include <cstdlib>

using lvl::ext;

namespace {

struct Proc {
    lv_point_t actPoint{0, 0};
    lv_point_t rawPoint{0, 0};  // the last point as the driver gave it (panel frame)
    lv_point_t lastPoint{0, 0};
    lv_point_t vect{0, 0};
    lv_point_t scrollSum{0, 0};
    lv_obj_t *actObj = nullptr;
    lv_obj_t *scrollObj = nullptr;
    lv_obj_t *lastPressed = nullptr;  // the object that got the focus from the last press
    lv_dir_t scrollDir = LV_DIR_NONE;
    uint32_t prTimestamp = 0;
    uint32_t longprRepTimestamp = 0;
    bool longPrSent = false;
    bool resetQuery = false;
    bool waitUntilRelease = false;
};

constexpr lv_coord_t kElasticSlowness = 4;

std::vector<lv_indev_t *> g_indevs;
lv_indev_t *g_act = nullptr;

Proc *proc(const lv_indev_t *i) {
    return static_cast<Proc *>(i->lite);
}

lv_obj_t *searchTop(lv_disp_t *d, lv_point_t *p) {
    if (!d)
        return nullptr;
    lv_obj_t *o = nullptr;
    if (d->sys_layer)
        o = lv_indev_search_obj(d->sys_layer, p);
    if (!o && d->top_layer)
        o = lv_indev_search_obj(d->top_layer, p);
    if (!o && d->act_scr)
        o = lv_indev_search_obj(d->act_scr, p);
    return o;
}

// True (and the processing of this read stops) when an event deleted or reset what we were working on.
bool resetCheck(Proc *p) {
    if (p->resetQuery) {
        p->actObj = nullptr;
        p->scrollObj = nullptr;
        p->resetQuery = false;
        return true;
    }
    return false;
}

// The object that a drag in the current direction should scroll: the pressed object or the first ancestor
// that can move that way; objects that cannot pass the drag on only when they chain it.
// An object that has more content on that axis but is at its end already is kept as a candidate: with
// nothing better further up, it takes the drag (and shows its elastic pull past the end).
lv_obj_t *findScrollObj(Proc *p) {
    bool hor = std::abs(p->scrollSum.x) > std::abs(p->scrollSum.y);
    lv_obj_t *candidate = nullptr;
    for (lv_obj_t *o = p->actObj; o; o = o->parent) {
        if (lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLLABLE)) {
            lv_dir_t dir = ext(o)->scroll_dir;
            lv_coord_t start = hor ? lv_obj_get_scroll_left(o) : lv_obj_get_scroll_top(o);
            lv_coord_t end = hor ? lv_obj_get_scroll_right(o) : lv_obj_get_scroll_bottom(o);
            lv_coord_t move = hor ? p->scrollSum.x : p->scrollSum.y;
            bool axis = dir & (hor ? LV_DIR_HOR : LV_DIR_VER);
            if (axis && (move > 0 ? start > 0 : end > 0)) {
                candidate = o;
                break;
            }
            if (axis && !candidate && (start > 0 || end > 0) &&
                lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLL_ELASTIC))
                candidate = o;
        }
        if (!lv_obj_has_flag(o, hor ? LV_OBJ_FLAG_SCROLL_CHAIN_HOR : LV_OBJ_FLAG_SCROLL_CHAIN_VER))
            break;
    }
    if (candidate)
        p->scrollDir = hor ? LV_DIR_HOR : LV_DIR_VER;
    return candidate;
}

void scrollHandler(lv_indev_t *indev, Proc *p) {
    if (!p->actObj)
        return;
    if (!p->scrollObj) {
        p->scrollSum.x += p->vect.x;
        p->scrollSum.y += p->vect.y;
        uint8_t limit = indev->driver->scroll_limit;
        if (std::abs(p->scrollSum.x) < limit && std::abs(p->scrollSum.y) < limit)
            return;
        lv_obj_t *o = findScrollObj(p);
        if (!o)
            return;
        p->scrollObj = o;
        lv_obj_clear_state(p->actObj, LV_STATE_PRESSED);
        lv_event_send(o, LV_EVENT_SCROLL_BEGIN, nullptr);
        if (resetCheck(p))
            return;
        lv_obj_add_state(o, LV_STATE_SCROLLED);
    }
    lv_coord_t dx = p->scrollDir == LV_DIR_HOR ? p->vect.x : 0;
    lv_coord_t dy = p->scrollDir == LV_DIR_VER ? p->vect.y : 0;
    lv_obj_t *o = p->scrollObj;
    if (!lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLL_ELASTIC)) {
        lv_obj_scroll_by_bounded(o, dx, dy, LV_ANIM_OFF);
        return;
    }
    // Elastic: past an end the content follows the finger at a quarter of its speed.
    lv_coord_t start = p->scrollDir == LV_DIR_HOR ? lv_obj_get_scroll_left(o) : lv_obj_get_scroll_top(o);
    lv_coord_t end = p->scrollDir == LV_DIR_HOR ? lv_obj_get_scroll_right(o) : lv_obj_get_scroll_bottom(o);
    lv_coord_t &d = p->scrollDir == LV_DIR_HOR ? dx : dy;
    if (end < 0)
        d = static_cast<lv_coord_t>((d + kElasticSlowness / 2) / kElasticSlowness);
    else if (start < 0)
        d = static_cast<lv_coord_t>((d - kElasticSlowness / 2) / kElasticSlowness);
    lv_obj_scroll_by(o, dx, dy, LV_ANIM_OFF);
}

// After an elastic drag the content goes back inside its ends (at once: there is no scroll animation).
void scrollBackInside(lv_obj_t *o) {
    if (!lv_obj_is_valid(o))
        return;
    lv_coord_t dx = 0, dy = 0;
    if (lv_obj_get_scroll_left(o) < 0)
        dx = lv_obj_get_scroll_left(o);
    else if (lv_obj_get_scroll_right(o) < 0)
        dx = static_cast<lv_coord_t>(-lv_obj_get_scroll_right(o));
    if (lv_obj_get_scroll_top(o) < 0)
        dy = lv_obj_get_scroll_top(o);
    else if (lv_obj_get_scroll_bottom(o) < 0)
        dy = static_cast<lv_coord_t>(-lv_obj_get_scroll_bottom(o));
    if (dx || dy)
        lv_obj_scroll_by(o, dx, dy, LV_ANIM_OFF);
}

// A press on a click-focusable object moves the focus to it (the object's class adds the focused state and
// scrolls it into view).
void clickFocus(lv_indev_t *indev, Proc *p) {
    lv_obj_t *obj = p->actObj;
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICK_FOCUSABLE) || p->lastPressed == obj)
        return;
    if (p->lastPressed) {
        lv_event_send(p->lastPressed, LV_EVENT_DEFOCUSED, indev);
        if (resetCheck(p))
            return;
    }
    p->lastPressed = obj;
    lv_event_send(obj, LV_EVENT_FOCUSED, indev);
    resetCheck(p);
}

void procPress(lv_indev_t *indev, Proc *p) {
    if (p->waitUntilRelease)
        return;
    lv_disp_t *d = indev->driver->disp ? indev->driver->disp : lv_disp_get_default();
    lv_obj_t *found = p->actObj;
    if (!found) {
        found = searchTop(d, &p->actPoint);
    } else if (!p->scrollObj && !lv_obj_has_flag(p->actObj, LV_OBJ_FLAG_PRESS_LOCK)) {
        found = searchTop(d, &p->actPoint);
    }
    if (found != p->actObj) {
        p->lastPoint = p->actPoint;
        if (p->actObj) {
            lv_event_send(p->actObj, LV_EVENT_PRESS_LOST, indev);
            if (resetCheck(p))
                return;
        }
        p->actObj = found;
        if (found) {
            p->prTimestamp = lv_tick_get();
            p->longPrSent = false;
            p->scrollSum = lv_point_t{0, 0};
            p->scrollObj = nullptr;
            p->vect = lv_point_t{0, 0};
            lv_event_send(found, LV_EVENT_PRESSED, indev);
            if (resetCheck(p) || p->waitUntilRelease)
                return;
            clickFocus(indev, p);
            if (resetCheck(p) || !p->actObj)
                return;
        }
    }
    if (!p->actObj)
        return;
    scrollHandler(indev, p);
    if (resetCheck(p) || !p->actObj)
        return;
    lv_event_send(p->actObj, LV_EVENT_PRESSING, indev);
    if (resetCheck(p))
        return;
    if (p->scrollObj)
        return;
    if (!p->longPrSent) {
        if (lv_tick_elaps(p->prTimestamp) > indev->driver->long_press_time) {
            p->longPrSent = true;
            p->longprRepTimestamp = lv_tick_get();
            lv_event_send(p->actObj, LV_EVENT_LONG_PRESSED, indev);
            resetCheck(p);
        }
    } else if (lv_tick_elaps(p->longprRepTimestamp) > indev->driver->long_press_repeat_time) {
        p->longprRepTimestamp = lv_tick_get();
        lv_event_send(p->actObj, LV_EVENT_LONG_PRESSED_REPEAT, indev);
        resetCheck(p);
    }
}

void procRelease(lv_indev_t *indev, Proc *p) {
    if (p->waitUntilRelease) {
        p->actObj = nullptr;
        p->scrollObj = nullptr;
        p->waitUntilRelease = false;
    }
    if (p->actObj) {
        lv_obj_t *obj = p->actObj;
        lv_event_send(obj, LV_EVENT_RELEASED, indev);
        if (resetCheck(p))
            return;
        if (!p->scrollObj) {
            if (!p->longPrSent) {
                lv_event_send(obj, LV_EVENT_SHORT_CLICKED, indev);
                if (resetCheck(p))
                    return;
            }
            lv_event_send(obj, LV_EVENT_CLICKED, indev);
            if (resetCheck(p))
                return;
        }
        p->actObj = nullptr;
    }
    if (p->scrollObj) {
        // The end of the scroll is reported while the content may still be pulled past its end (the
        // screens read that as a request for more), then it goes back inside.
        lv_obj_t *s = p->scrollObj;
        p->scrollObj = nullptr;
        lv_obj_clear_state(s, LV_STATE_SCROLLED);
        lv_event_send(s, LV_EVENT_SCROLL_END, nullptr);
        resetCheck(p);
        scrollBackInside(s);
    }
    p->prTimestamp = 0;
    p->longprRepTimestamp = 0;
}

// Pointer drivers report points in the panel's own frame; as in LVGL, they are turned by the display's
// rotation into the logical frame the objects live in (the inverse of how the display shows them).
void toLogical(const lv_disp_t *d, lv_point_t &pt) {
    if (!d)
        return;
    const lv_disp_drv_t *drv = d->driver;
    if (drv->rotated == LV_DISP_ROT_180 || drv->rotated == LV_DISP_ROT_270) {
        pt.x = static_cast<lv_coord_t>(drv->hor_res - pt.x - 1);
        pt.y = static_cast<lv_coord_t>(drv->ver_res - pt.y - 1);
    }
    if (drv->rotated == LV_DISP_ROT_90 || drv->rotated == LV_DISP_ROT_270) {
        lv_coord_t tmp = pt.y;
        pt.y = pt.x;
        pt.x = static_cast<lv_coord_t>(drv->ver_res - tmp - 1);
    }
}

void readOnce(lv_indev_t *indev) {
    Proc *p = proc(indev);
    // A driver that leaves the record alone reports the last point, released (as LVGL does).
    lv_indev_data_t data{};
    data.point = p->rawPoint;
    data.state = LV_INDEV_STATE_RELEASED;
    if (indev->driver->read_cb)
        indev->driver->read_cb(indev->driver, &data);
    if (indev->driver->type != LV_INDEV_TYPE_POINTER)
        return;
    p->rawPoint = data.point;
    toLogical(indev->driver->disp, data.point);
    p->vect.x = static_cast<lv_coord_t>(data.point.x - p->actPoint.x);
    p->vect.y = static_cast<lv_coord_t>(data.point.y - p->actPoint.y);
    p->lastPoint = p->actPoint;
    p->actPoint = data.point;
    g_act = indev;
    if (data.state == LV_INDEV_STATE_PRESSED) {
        if (indev->driver->disp)
            lv_disp_trig_activity(indev->driver->disp);
        procPress(indev, p);
    } else {
        procRelease(indev, p);
    }
    g_act = nullptr;
    if (data.continue_reading)
        readOnce(indev);
}

}  // namespace

namespace lvl {

void indevObjDeleted(lv_obj_t *obj) {
    for (lv_indev_t *i : g_indevs) {
        Proc *p = proc(i);
        if (p->lastPressed == obj)
            p->lastPressed = nullptr;
        if (p->actObj == obj || p->scrollObj == obj)
            lv_indev_reset(i, obj);
    }
}

void deinitIndevs() {
    for (lv_indev_t *i : g_indevs) {
        delete proc(i);
        delete i;
    }
    g_indevs.clear();
    g_act = nullptr;
}

}  // namespace lvl

extern "C" {

void lv_indev_drv_init(lv_indev_drv_t *driver) {
    *driver = lv_indev_drv_t{};
    driver->type = LV_INDEV_TYPE_NONE;
    driver->scroll_limit = LV_INDEV_DEF_SCROLL_LIMIT;
    driver->scroll_throw = LV_INDEV_DEF_SCROLL_THROW;
    driver->long_press_time = LV_INDEV_DEF_LONG_PRESS_TIME;
    driver->long_press_repeat_time = LV_INDEV_DEF_LONG_PRESS_REP_TIME;
    driver->gesture_limit = 50;
    driver->gesture_min_velocity = 3;
}

lv_indev_t *lv_indev_drv_register(lv_indev_drv_t *driver) {
    lv_init();
    if (!driver->disp)
        driver->disp = lv_disp_get_default();
    auto *i = new lv_indev_t();
    i->driver = driver;
    i->lite = new Proc();
    driver->read_timer = lv_timer_create(lv_indev_read_timer_cb, LV_INDEV_DEF_READ_PERIOD, i);
    g_indevs.push_back(i);
    return i;
}

void lv_indev_drv_update(lv_indev_t *indev, lv_indev_drv_t *new_drv) {
    if (indev->driver->read_timer)
        lv_timer_del(indev->driver->read_timer);
    indev->driver = new_drv;
    new_drv->read_timer = lv_timer_create(lv_indev_read_timer_cb, LV_INDEV_DEF_READ_PERIOD, indev);
}

void lv_indev_delete(lv_indev_t *indev) {
    auto it = std::find(g_indevs.begin(), g_indevs.end(), indev);
    if (it == g_indevs.end())
        return;
    g_indevs.erase(it);
    if (indev->driver->read_timer)
        lv_timer_del(indev->driver->read_timer);
    if (g_act == indev)
        g_act = nullptr;
    delete proc(indev);
    delete indev;
}

lv_indev_t *lv_indev_get_next(lv_indev_t *indev) {
    if (!indev)
        return g_indevs.empty() ? nullptr : g_indevs.front();
    auto it = std::find(g_indevs.begin(), g_indevs.end(), indev);
    if (it == g_indevs.end() || ++it == g_indevs.end())
        return nullptr;
    return *it;
}

void lv_indev_read_timer_cb(lv_timer_t *timer) {
    auto *indev = static_cast<lv_indev_t *>(timer->user_data);
    if (lvl::layoutDirty())
        lvl::layoutAll();  // hit tests need the current coordinates
    readOnce(indev);
}

lv_indev_t *lv_indev_get_act(void) {
    return g_act;
}
lv_indev_type_t lv_indev_get_type(const lv_indev_t *indev) {
    return indev ? indev->driver->type : LV_INDEV_TYPE_NONE;
}

void lv_indev_reset(lv_indev_t *indev, lv_obj_t *obj) {
    for (lv_indev_t *i : g_indevs) {
        if (indev && i != indev)
            continue;
        Proc *p = proc(i);
        if (!obj || p->lastPressed == obj)
            p->lastPressed = nullptr;
        if (!obj || p->actObj == obj || p->scrollObj == obj) {
            p->resetQuery = true;
            if (p->actObj == obj || !obj)
                p->actObj = nullptr;
            if (p->scrollObj == obj || !obj)
                p->scrollObj = nullptr;
        }
    }
}

void lv_indev_reset_long_press(lv_indev_t *indev) {
    Proc *p = proc(indev);
    p->longPrSent = false;
    p->prTimestamp = lv_tick_get();
    p->longprRepTimestamp = lv_tick_get();
}

// With no input device (an event the program sent itself) the point is (0, 0).
void lv_indev_get_point(const lv_indev_t *indev, lv_point_t *point) {
    if (!indev) {
        point->x = 0;
        point->y = 0;
        return;
    }
    *point = proc(indev)->actPoint;
}

void lv_indev_get_vect(const lv_indev_t *indev, lv_point_t *point) {
    if (!indev) {
        point->x = 0;
        point->y = 0;
        return;
    }
    *point = proc(indev)->vect;
}

lv_obj_t *lv_indev_get_scroll_obj(const lv_indev_t *indev) {
    return indev ? proc(indev)->scrollObj : nullptr;
}
lv_dir_t lv_indev_get_scroll_dir(const lv_indev_t *indev) {
    return indev ? proc(indev)->scrollDir : static_cast<lv_dir_t>(LV_DIR_NONE);
}

void lv_indev_wait_release(lv_indev_t *indev) {
    if (indev)
        proc(indev)->waitUntilRelease = true;
}

lv_obj_t *lv_indev_get_obj_act(void) {
    return g_act ? proc(g_act)->actObj : nullptr;
}

// The top-most clickable object under the point; children are searched only inside their parent's area
// unless the parent lets them overflow.
lv_obj_t *lv_indev_search_obj(lv_obj_t *obj, lv_point_t *point) {
    if (!obj || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return nullptr;
    lv_area_t click;
    lv_obj_get_click_area(obj, &click);
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE) || _lv_area_is_point_on(&click, point, 0)) {
        auto &ch = ext(obj)->children;
        for (size_t k = ch.size(); k-- > 0;) {
            lv_obj_t *found = lv_indev_search_obj(ch[k], point);
            if (found)
                return found;
        }
    }
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICKABLE) && !lv_obj_has_state(obj, LV_STATE_DISABLED) &&
        _lv_area_is_point_on(&click, point, 0))
        return obj;
    return nullptr;
}

}  // extern "C"
