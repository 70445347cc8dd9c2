// Arc: a background arc and an indicator arc on a ring, with a knob at the indicator's end. The value maps
// onto the background angles; dragging the knob changes the value, at most chg_rate degrees per second.
#include "internal.h"

#include <climits>
#include <cmath>

namespace {

// Marks an arc that has not been given a value. While it is stored, valueUpdate leaves the
// indicator angles alone, so the constructor's angles or ones set by hand stay in place.
constexpr int16_t kValueUnset = INT16_MIN;

// Casts const away so that the getters can use it too. The cast works only for objects created
// from lv_arc_class, which reserves sizeof(lv_arc_t).
lv_arc_t *A(const lv_obj_t *o) {
    return reinterpret_cast<lv_arc_t *>(const_cast<lv_obj_t *>(o));
}

// Brings an angle into 0 .. 360: -90 gives 270, 405 gives 45, and 360 and 720 both give 360.
uint16_t norm(int32_t a) {
    while (a < 0) a += 360;
    while (a >= 720) a -= 360;  // up to 360 is kept, so that 0 .. 360 stays a full circle
    if (a > 360)
        a -= 360;
    return static_cast<uint16_t>(a);
}

// Degrees from the background start to its end, clockwise (360 for a full circle).
int32_t bgSpan(const lv_arc_t *arc) {
    // An end below the start lies past the zero angle: 135 to 45 becomes 135 to 405, a span of
    // 270. Equal angles give 0.
    int32_t e = arc->bg_angle_end;
    while (e < arc->bg_angle_start) e += 360;
    return e - arc->bg_angle_start;
}

// Finds the ring's outer radius and centre for both drawing and dragging, so the knob and the
// press point use the same geometry. The ring is anchored at the top left of the padded area: 100
// x 60 without padding gives radius 30 and a centre 30 right and 30 down from the corner.
void center(const lv_obj_t *obj, lv_point_t *c, lv_coord_t *r) {
    lv_coord_t l = lv_obj_get_style_pad_left(obj, LV_PART_MAIN), rt = lv_obj_get_style_pad_right(obj, 0);
    lv_coord_t t = lv_obj_get_style_pad_top(obj, LV_PART_MAIN), b = lv_obj_get_style_pad_bottom(obj, 0);
    *r = static_cast<lv_coord_t>(LV_MIN(lv_obj_get_width(obj) - l - rt, lv_obj_get_height(obj) - t - b) / 2);
    c->x = static_cast<lv_coord_t>(obj->coords.x1 + *r + l);
    c->y = static_cast<lv_coord_t>(obj->coords.y1 + *r + t);
}

// Turns the stored value into indicator angles. It must run after each change of value, range,
// mode or background angles.
void valueUpdate(lv_obj_t *obj) {
    lv_arc_t *arc = A(obj);
    if (arc->value == kValueUnset)
        return;
    // Kept unwrapped, so that the mapping runs over one rising interval even when the background
    // crosses the zero angle.
    int32_t bgEnd = arc->bg_angle_start + bgSpan(arc);
    int32_t angle;
    switch (arc->type) {
        case LV_ARC_MODE_SYMMETRICAL: {
            // The indicator grows from the middle towards either end. With 0 .. 100 on 135 .. 405
            // the middle is 270 and value 50; value 25 maps to 202 and gives an indicator from 202
            // to 270.
            int32_t mid = (arc->bg_angle_start + bgEnd) / 2, rangeMid = (arc->min_value + arc->max_value) / 2;
            if (arc->value < rangeMid) {
                angle = lv_map(arc->value, arc->min_value, rangeMid, arc->bg_angle_start, mid);
                lv_arc_set_angles(obj, norm(angle), norm(mid));
            } else {
                angle = lv_map(arc->value, rangeMid, arc->max_value, mid, bgEnd);
                lv_arc_set_angles(obj, norm(mid), norm(angle));
            }
            break;
        }
        case LV_ARC_MODE_REVERSE:
            // The value counts back from the background's end: 25 of 0 .. 100 on 135 .. 405 maps
            // to 338, and the indicator runs from there to the end.
            angle = lv_map(arc->value, arc->min_value, arc->max_value, bgEnd, arc->bg_angle_start);
            lv_arc_set_angles(obj, norm(angle), arc->bg_angle_end);
            break;
        default:
            angle = lv_map(arc->value, arc->min_value, arc->max_value, arc->bg_angle_start, bgEnd);
            lv_arc_set_angles(obj, arc->bg_angle_start, norm(angle));
            break;
    }
    // Taken from the unwrapped angle, as degrees from the background's start, the same measure a
    // drag uses. The next drag therefore starts from the value just set: 50 in normal mode leaves
    // 135 here.
    arc->last_angle = static_cast<int16_t>(angle - arc->bg_angle_start);
}

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_arc_t *arc = A(obj);
    arc->rotation = 0;
    arc->bg_angle_start = 135;
    arc->bg_angle_end = 45;
    arc->indic_angle_start = 135;
    arc->indic_angle_end = 270;
    arc->type = LV_ARC_MODE_NORMAL;
    // With no value yet, the indicator shows the angles set above until a value or a mode is set.
    arc->value = kValueUnset;
    arc->min_close = 1;
    arc->min_value = 0;
    arc->max_value = 100;
    arc->dragging = 0;
    arc->chg_rate = 720;
    arc->last_tick = lv_tick_get();
    arc->last_angle = 0;
    lv_obj_add_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    // Keeps a drag on the knob from being passed on as scrolling to the parents.
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLL_CHAIN);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_ext_click_area(obj, LV_DPI_DEF / 10);
}

// Returns the knob's area around the point in the middle of the indicator's stroke, half a stroke
// width in from radius r. The knob's own padding enlarges it on each side.
lv_area_t knobArea(lv_obj_t *obj, const lv_point_t &c, lv_coord_t r) {
    lv_arc_t *arc = A(obj);
    lv_coord_t iw = lv_obj_get_style_arc_width(obj, LV_PART_INDICATOR),
               half = static_cast<lv_coord_t>(iw / 2);
    float rr = static_cast<float>(r - half);
    // In reverse mode the indicator's start moves with the value and its end is fixed, so the knob
    // sits at the start.
    int32_t ang =
        arc->rotation + (arc->type == LV_ARC_MODE_REVERSE ? arc->indic_angle_start : arc->indic_angle_end);
    float rad = static_cast<float>(ang) * 3.14159265f / 180;
    // Screen y grows downwards, so a rising angle runs clockwise from the right.
    lv_coord_t kx = static_cast<lv_coord_t>(std::lround(rr * std::cos(rad)));
    lv_coord_t ky = static_cast<lv_coord_t>(std::lround(rr * std::sin(rad)));
    return lv_area_t{
        static_cast<lv_coord_t>(c.x + kx - lv_obj_get_style_pad_left(obj, LV_PART_KNOB) - half),
        static_cast<lv_coord_t>(c.y + ky - lv_obj_get_style_pad_top(obj, LV_PART_KNOB) - half),
        static_cast<lv_coord_t>(c.x + kx + lv_obj_get_style_pad_right(obj, LV_PART_KNOB) + half),
        static_cast<lv_coord_t>(c.y + ky + lv_obj_get_style_pad_bottom(obj, LV_PART_KNOB) + half)};
}

// Scales one opacity by another, with 255 as the neutral factor: 128 by 128 gives 64.
lv_opa_t mul(lv_opa_t a, lv_opa_t b) {
    return static_cast<lv_opa_t>(a * b / 255);
}

void draw(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    lv_arc_t *arc = A(obj);
    lv_point_t c;
    lv_coord_t r;
    center(obj, &c, &r);
    if (r <= 0)
        return;
    // The end is passed as start plus span, so it is never below the start, even after the
    // rotation is added.
    lvl::drawArc(ctx, c.x, c.y, r, lv_obj_get_style_arc_width(obj, LV_PART_MAIN),
                 arc->bg_angle_start + arc->rotation, arc->bg_angle_start + arc->rotation + bgSpan(arc),
                 lv_obj_get_style_arc_color(obj, LV_PART_MAIN),
                 mul(opa, lv_obj_get_style_arc_opa(obj, LV_PART_MAIN)),
                 lv_obj_get_style_arc_rounded(obj, LV_PART_MAIN));
    // One inset for all sides, the largest of the four, keeps the indicator a circle about the
    // same centre.
    lv_coord_t pad = LV_MAX(LV_MAX(lv_obj_get_style_pad_left(obj, LV_PART_INDICATOR),
                                   lv_obj_get_style_pad_right(obj, LV_PART_INDICATOR)),
                            LV_MAX(lv_obj_get_style_pad_top(obj, LV_PART_INDICATOR),
                                   lv_obj_get_style_pad_bottom(obj, LV_PART_INDICATOR)));
    lv_coord_t ir = static_cast<lv_coord_t>(r - pad);
    // Stored angles are wrapped, so the end is lifted above the start again: 135 to 45 is drawn as
    // 135 to 405. Equal angles draw no indicator, but the knob still appears.
    int32_t s = arc->indic_angle_start, e = arc->indic_angle_end;
    while (e < s) e += 360;
    if (ir > 0 && e > s)
        lvl::drawArc(ctx, c.x, c.y, ir, lv_obj_get_style_arc_width(obj, LV_PART_INDICATOR), s + arc->rotation,
                     e + arc->rotation, lv_obj_get_style_arc_color(obj, LV_PART_INDICATOR),
                     mul(mul(opa, lv_obj_get_style_opa(obj, LV_PART_INDICATOR)),
                         lv_obj_get_style_arc_opa(obj, LV_PART_INDICATOR)),
                     lv_obj_get_style_arc_rounded(obj, LV_PART_INDICATOR));
    lvl::drawPart(ctx, obj, LV_PART_KNOB, knobArea(obj, c, ir), opa);
}

// Tells how far the knob can reach outside the object. Padding of 6 with an outline 2 wide and 1
// away gives 6 + 3 + 2 = 11; negative padding counts as 0, and the outline's distance counts only
// if it has a width.
lv_coord_t extDraw(const lv_obj_t *obj) {
    lv_coord_t pad = LV_MAX(
        LV_MAX(lv_obj_get_style_pad_left(obj, LV_PART_KNOB), lv_obj_get_style_pad_right(obj, LV_PART_KNOB)),
        LV_MAX(lv_obj_get_style_pad_top(obj, LV_PART_KNOB), lv_obj_get_style_pad_bottom(obj, LV_PART_KNOB)));
    lv_coord_t ow = lv_obj_get_style_outline_width(obj, LV_PART_KNOB);
    return static_cast<lv_coord_t>(LV_MAX(pad, 0) +
                                   (ow > 0 ? ow + lv_obj_get_style_outline_pad(obj, LV_PART_KNOB) : 0) + 2);
}

void event(const lv_obj_class_t *cls, lv_event_t *e) {
    if (lv_obj_event_base(cls, e) != LV_RES_OK)
        return;
    lv_obj_t *obj = e->current_target;
    lv_arc_t *arc = A(obj);
    lv_indev_t *indev = lv_indev_get_act();
    if (e->code == LV_EVENT_PRESSED) {
        arc->dragging = 1;
        // Starts the time allowance at the press, so that idle time before it does not permit a
        // large jump.
        arc->last_tick = lv_tick_get();
    } else if (e->code == LV_EVENT_PRESSING && arc->dragging && indev) {
        lv_point_t p, c;
        lv_coord_t r;
        lv_indev_get_point(indev, &p);
        center(obj, &c, &r);
        // The centre has no direction, so the last angle is kept.
        if (p.x == c.x && p.y == c.y)
            return;
        // The angle of the point from the background's start, clockwise.
        int32_t angle =
            static_cast<int32_t>(std::lround(std::atan2(p.y - c.y, p.x - c.x) * 180 / 3.14159265));
        int32_t rel = angle - arc->rotation - arc->bg_angle_start;
        while (rel < 0) rel += 360;
        rel %= 360;
        // With a span of 270, a point at 300 is 30 past the end and 60 before the start, so it
        // becomes 270; a point at 320 becomes 0.
        int32_t span = bgSpan(arc);
        if (rel > span)  // in the gap: the nearer end
            rel = (rel - span < 360 - rel) ? span : 0;
        // Limit the speed of change so that a jump across the gap does not flip the value.
        uint32_t el = lv_tick_elaps(arc->last_tick);
        // At 720 degrees per second, 20 ms allow 14 degrees.
        int32_t maxDelta = static_cast<int32_t>(arc->chg_rate * el / 1000);
        int32_t delta = rel - arc->last_angle;
        if (LV_ABS(delta) > maxDelta) {
            // This return also keeps a rate of 0 away from the division below.
            if (maxDelta == 0)
                return;  // too little time passed: keep the tick for the next round
            rel = arc->last_angle + (delta > 0 ? maxDelta : -maxDelta);
            // Only the time the step used up counts as spent, so slow rates lose nothing to rounding.
            arc->last_tick += static_cast<uint32_t>(maxDelta) * 1000 / arc->chg_rate;
        } else {
            arc->last_tick = lv_tick_get();
        }
        // Stored even if the value stays the same, so that small steps add up until they reach the
        // next value.
        arc->last_angle = static_cast<int16_t>(rel);
        int32_t v = lv_map(rel, 0, span, arc->min_value, arc->max_value);
        // Mirrors the value as valueUpdate does: 203 of 270 degrees maps to 75, which becomes 25.
        if (arc->type == LV_ARC_MODE_REVERSE)
            v = arc->max_value - (v - arc->min_value);
        if (v != arc->value) {
            lv_arc_set_value(obj, static_cast<int16_t>(v));
            // Setting the value moved last_angle to that value's exact angle. Restoring it keeps
            // the part below one value step: with 0 .. 10 on 270 degrees, 50 degrees gives value
            // 1, whose own angle is 27, and 23 degrees would be lost.
            arc->last_angle = static_cast<int16_t>(rel);
            // Sent only for drags; the setters stay silent. It comes last, as a handler may delete
            // the object.
            lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
        }
    } else if (e->code == LV_EVENT_RELEASED || e->code == LV_EVENT_PRESS_LOST) {
        arc->dragging = 0;
    }
}

}  // namespace

extern "C" const lv_obj_class_t lv_arc_class = {&lv_obj_class,
                                                constructor,
                                                nullptr,
                                                nullptr,
                                                event,
                                                LV_DPI_DEF,
                                                LV_DPI_DEF,
                                                LV_OBJ_CLASS_EDITABLE_TRUE,
                                                LV_OBJ_CLASS_GROUP_DEF_TRUE,
                                                sizeof(lv_arc_t)};

// Runs during static initialisation and ties both functions to the class; the comma expression
// only supplies the value true.
static const bool kRegistered =
    (lvl::registerWidgetDraw(&lv_arc_class, draw), lvl::registerWidgetExtDraw(&lv_arc_class, extDraw), true);

extern "C" {

lv_obj_t *lv_arc_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_arc_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_arc_set_start_angle(lv_obj_t *obj, uint16_t start) {
    A(obj)->indic_angle_start = norm(start);
    lv_obj_invalidate(obj);
}
void lv_arc_set_end_angle(lv_obj_t *obj, uint16_t end) {
    A(obj)->indic_angle_end = norm(end);
    lv_obj_invalidate(obj);
}
// Sets the indicator alone. The value does not follow, and the next valueUpdate overwrites these
// angles if a value is set.
void lv_arc_set_angles(lv_obj_t *obj, uint16_t start, uint16_t end) {
    lv_arc_set_end_angle(obj, end);
    lv_arc_set_start_angle(obj, start);
}
void lv_arc_set_bg_start_angle(lv_obj_t *obj, uint16_t start) {
    A(obj)->bg_angle_start = norm(start);
    valueUpdate(obj);
    lv_obj_invalidate(obj);
}
void lv_arc_set_bg_end_angle(lv_obj_t *obj, uint16_t end) {
    A(obj)->bg_angle_end = norm(end);
    valueUpdate(obj);
    lv_obj_invalidate(obj);
}
// Both ends are stored before the one update, so the value is never mapped onto a half-changed
// background.
void lv_arc_set_bg_angles(lv_obj_t *obj, uint16_t start, uint16_t end) {
    A(obj)->bg_angle_start = norm(start);
    A(obj)->bg_angle_end = norm(end);
    valueUpdate(obj);
    lv_obj_invalidate(obj);
}
// Added only when drawing and subtracted when reading a press; the stored angles and the getters
// leave it out.
void lv_arc_set_rotation(lv_obj_t *obj, uint16_t rotation) {
    A(obj)->rotation = static_cast<uint16_t>(rotation % 360);
    lv_obj_invalidate(obj);
}
void lv_arc_set_mode(lv_obj_t *obj, lv_arc_mode_t type) {
    lv_arc_t *arc = A(obj);
    int16_t v = arc->value;
    arc->type = type & 3;
    // No integer equals its own -v - 1 (30 gives -31), so lv_arc_set_value cannot return early and
    // maps the value anew for the mode. An unset value becomes the minimum here.
    arc->value = static_cast<int16_t>(-v - 1);  // force the update below
    lv_arc_set_value(obj, v == kValueUnset ? arc->min_value : v);
}
void lv_arc_set_value(lv_obj_t *obj, int16_t value) {
    lv_arc_t *arc = A(obj);
    if (arc->value == value)
        return;
    int16_t v = LV_CLAMP(arc->min_value, value, arc->max_value);
    // The second test catches values that clamping brings back to the current one, such as 150
    // when the value is already at a maximum of 100.
    if (arc->value == v)
        return;
    arc->value = v;
    valueUpdate(obj);
}
// Ignores a reversed range and accepts equal limits. The angles are mapped anew even for an
// unchanged value: 50 lies at 270 in 0 .. 100 but at 202 in 0 .. 200 on the default background.
void lv_arc_set_range(lv_obj_t *obj, int16_t min, int16_t max) {
    lv_arc_t *arc = A(obj);
    if (min > max)
        return;
    arc->min_value = min;
    arc->max_value = max;
    if (arc->value != kValueUnset)
        arc->value = LV_CLAMP(min, arc->value, max);
    valueUpdate(obj);
}
void lv_arc_set_change_rate(lv_obj_t *obj, uint16_t rate) {
    A(obj)->chg_rate = rate;
}
uint16_t lv_arc_get_angle_start(lv_obj_t *obj) {
    return A(obj)->indic_angle_start;
}
uint16_t lv_arc_get_angle_end(lv_obj_t *obj) {
    return A(obj)->indic_angle_end;
}
uint16_t lv_arc_get_bg_angle_start(lv_obj_t *obj) {
    return A(obj)->bg_angle_start;
}
uint16_t lv_arc_get_bg_angle_end(lv_obj_t *obj) {
    return A(obj)->bg_angle_end;
}
// Gives INT16_MIN as long as no value has been set.
int16_t lv_arc_get_value(const lv_obj_t *obj) {
    return A(obj)->value;
}
int16_t lv_arc_get_min_value(const lv_obj_t *obj) {
    return A(obj)->min_value;
}
int16_t lv_arc_get_max_value(const lv_obj_t *obj) {
    return A(obj)->max_value;
}
lv_arc_mode_t lv_arc_get_mode(const lv_obj_t *obj) {
    return A(obj)->type;
}

}  // extern "C"
