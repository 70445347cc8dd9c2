// Slider: a bar with a knob at the end of the indicator. Pressing or dragging sets the value from the
// touch point; LV_EVENT_VALUE_CHANGED goes out whenever the value changes that way.
#include "internal.h"

namespace {

// Extends the bar with one knob, or two in range mode, and turns touch points into bar values. A
// press picks which end of the bar moves and remembers it in value_to_set; pressing events then
// convert the point with valueAt and pass the result to the bar's setters, until release clears
// the choice. Drawing runs the bar's own draw function first, since the knobs are placed from the
// indic_area it leaves behind. The extra draw size reserves room for knobs that stick out past the
// slider's edges.
lv_slider_t *S(const lv_obj_t *o) {
    return reinterpret_cast<lv_slider_t *>(const_cast<lv_obj_t *>(o));
}

// Orientation comes from the current size alone: 200x10 is horizontal, 10x200 vertical, and a
// square counts as horizontal.
bool horizontal(const lv_obj_t *obj) {
    return lv_obj_get_width(obj) >= lv_obj_get_height(obj);
}

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    // Keeps a sideways drag on the knob from being handed on to a scrollable parent.
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLL_CHAIN_HOR);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_ext_click_area(obj, lv_dpx(8));
}

// The knob: as thick as the slider, centred on the end of the indicator, grown by the knob's padding.
lv_area_t knobArea(lv_obj_t *obj, bool atStart) {
    lv_slider_t *s = S(obj);
    const lv_area_t &ind = s->bar.indic_area;
    lv_area_t k;
    if (horizontal(obj)) {
        lv_coord_t size = lv_obj_get_height(obj);
        lv_coord_t x = atStart ? ind.x1 : ind.x2;
        // Areas include both edges, hence the -1: size 10 at x 50 covers 45 to 54.
        k = lv_area_t{static_cast<lv_coord_t>(x - size / 2), obj->coords.y1,
                      static_cast<lv_coord_t>(x - size / 2 + size - 1), obj->coords.y2};
    } else {
        lv_coord_t size = lv_obj_get_width(obj);
        // A vertical slider starts at the bottom, so its start is the larger y.
        lv_coord_t y = atStart ? ind.y2 : ind.y1;
        k = lv_area_t{obj->coords.x1, static_cast<lv_coord_t>(y - size / 2), obj->coords.x2,
                      static_cast<lv_coord_t>(y - size / 2 + size - 1)};
    }
    k.x1 = static_cast<lv_coord_t>(k.x1 - lv_obj_get_style_pad_left(obj, LV_PART_KNOB));
    k.x2 = static_cast<lv_coord_t>(k.x2 + lv_obj_get_style_pad_right(obj, LV_PART_KNOB));
    k.y1 = static_cast<lv_coord_t>(k.y1 - lv_obj_get_style_pad_top(obj, LV_PART_KNOB));
    k.y2 = static_cast<lv_coord_t>(k.y2 + lv_obj_get_style_pad_bottom(obj, LV_PART_KNOB));
    return k;
}

void draw(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    // Must come before knobArea, which would otherwise place the knobs from the previous
    // indicator.
    if (lvl::DrawFn barDraw = lvl::widgetDrawFn(&lv_bar_class))
        barDraw(ctx, obj, opa);  // background parts and the indicator, which also places indic_area
    lv_slider_t *s = S(obj);
    s->right_knob_area = knobArea(obj, false);
    lvl::drawPart(ctx, obj, LV_PART_KNOB, s->right_knob_area, opa);
    // Only range mode has a movable start; its knob is drawn last and lies on top where the two
    // overlap.
    if (s->bar.mode == LV_BAR_MODE_RANGE) {
        s->left_knob_area = knobArea(obj, true);
        lvl::drawPart(ctx, obj, LV_PART_KNOB, s->left_knob_area, opa);
    }
}

lv_coord_t extDraw(const lv_obj_t *obj) {
    lv_coord_t pad = LV_MAX(
        LV_MAX(lv_obj_get_style_pad_left(obj, LV_PART_KNOB), lv_obj_get_style_pad_right(obj, LV_PART_KNOB)),
        LV_MAX(lv_obj_get_style_pad_top(obj, LV_PART_KNOB), lv_obj_get_style_pad_bottom(obj, LV_PART_KNOB)));
    lv_coord_t ow = lv_obj_get_style_outline_width(obj, LV_PART_KNOB);
    if (ow > 0)
        ow = static_cast<lv_coord_t>(ow + lv_obj_get_style_outline_pad(obj, LV_PART_KNOB));
    // A knob centred on the end of the indicator can reach half its thickness beyond the slider.
    // For a 200x10 slider with knob padding 6, outline 2 and outline pad 1, the result is 5 + 6 +
    // 3 + 2 = 16.
    lv_coord_t half = static_cast<lv_coord_t>(LV_MIN(lv_obj_get_width(obj), lv_obj_get_height(obj)) / 2);
    return static_cast<lv_coord_t>(half + LV_MAX(pad, 0) + ow + 2);
}

// The value under the touch point, in the slider's range.
int32_t valueAt(lv_obj_t *obj, const lv_point_t &p) {
    lv_bar_t *bar = &S(obj)->bar;
    int32_t range = bar->max_value - bar->min_value;
    int32_t v;
    if (horizontal(obj)) {
        lv_coord_t l = lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
        lv_coord_t w =
            static_cast<lv_coord_t>(lv_obj_get_width(obj) - l - lv_obj_get_style_pad_right(obj, 0));
        int32_t rel = p.x - (obj->coords.x1 + l);
        // Adding w / 2 rounds to the nearest value: 51 pixels into a 200 pixel track with range
        // 100 gives 5200 / 200 = 26. A track with no width yields the minimum.
        v = w > 0 ? (rel * range + w / 2) / w : 0;
    } else {
        lv_coord_t b = lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
        lv_coord_t h = static_cast<lv_coord_t>(lv_obj_get_height(obj) - b - lv_obj_get_style_pad_top(obj, 0));
        // Measured upwards from the bottom, because y grows downwards while the value grows
        // upwards.
        int32_t rel = (obj->coords.y2 - b) - p.y;
        v = h > 0 ? (rel * range + h / 2) / h : 0;
    }
    // A drag may leave the track, so points beyond either end give the minimum or maximum.
    return LV_CLAMP(bar->min_value, v + bar->min_value, bar->max_value);
}

void event(const lv_obj_class_t *cls, lv_event_t *e) {
    if (lv_obj_event_base(cls, e) != LV_RES_OK)
        return;
    lv_obj_t *obj = e->current_target;
    lv_slider_t *s = S(obj);
    lv_indev_t *indev = lv_indev_get_act();
    switch (e->code) {
        case LV_EVENT_PRESSED: {
            s->dragging = 1;
            s->value_to_set = &s->bar.cur_value;
            if (s->bar.mode == LV_BAR_MODE_RANGE && indev) {
                // The knob nearer to the touch point moves.
                lv_point_t p;
                lv_indev_get_point(indev, &p);
                int32_t v = valueAt(obj, p);
                // With ends at 20 and 80, a touch at 30 takes the start knob; a tie, as at 50,
                // takes the other one. The choice holds for the whole drag.
                bool left = LV_ABS(v - s->bar.start_value) < LV_ABS(v - s->bar.cur_value);
                s->left_knob_focus = left;
                s->value_to_set = left ? &s->bar.start_value : &s->bar.cur_value;
            }
            [[fallthrough]];
        }
        case LV_EVENT_PRESSING: {
            // Falling through from PRESSED lets a mere tap set the value. Keys, a scroll in
            // progress, or a pressing event with no press before it change nothing.
            if (!s->value_to_set || !indev || lv_indev_get_type(indev) != LV_INDEV_TYPE_POINTER ||
                lv_indev_get_scroll_obj(indev))
                return;
            lv_point_t p;
            lv_indev_get_point(indev, &p);
            int32_t v = valueAt(obj, p);
            if (v == *s->value_to_set)
                return;
            // The pointer only tells which end moves; the new value goes through the bar's
            // setters, without animation so that the knob keeps up with the finger.
            if (s->value_to_set == &s->bar.start_value)
                lv_bar_set_start_value(obj, v, LV_ANIM_OFF);
            else
                lv_bar_set_value(obj, v, LV_ANIM_OFF);
            // Sent after the value is stored, so handlers read the new one. Keep it the last step,
            // as a handler may delete the slider.
            lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
            break;
        }
        case LV_EVENT_RELEASED:
        case LV_EVENT_PRESS_LOST:
            s->dragging = 0;
            // Makes later pressing events return early until the next press picks an end again.
            s->value_to_set = nullptr;
            lv_obj_invalidate(obj);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" const lv_obj_class_t lv_slider_class = {&lv_bar_class,
                                                   constructor,
                                                   nullptr,
                                                   nullptr,
                                                   event,
                                                   0,
                                                   0,
                                                   LV_OBJ_CLASS_EDITABLE_TRUE,
                                                   LV_OBJ_CLASS_GROUP_DEF_TRUE,
                                                   sizeof(lv_slider_t)};

// The comma expression runs both registrations during static initialisation; the flag itself
// carries no information.
static const bool kRegistered = (lvl::registerWidgetDraw(&lv_slider_class, draw),
                                 lvl::registerWidgetExtDraw(&lv_slider_class, extDraw), true);

extern "C" {

lv_obj_t *lv_slider_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_slider_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// True from press to release or press lost, even if the value has not changed.
bool lv_slider_is_dragged(const lv_obj_t *obj) {
    return S(obj)->dragging;
}

}  // extern "C"
