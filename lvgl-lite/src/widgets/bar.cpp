// Bar: a value in a range shown as an indicator over the background. The value is kept at once; with
// LV_ANIM_ON only the drawn indicator moves there over the main part's anim_time.
#include "internal.h"

#include <climits>

namespace {

// Marks that no animation drives a drawn value, so draw uses the stored one.
constexpr int32_t kNotAnimating = INT32_MIN;

lv_bar_t *B(const lv_obj_t *o) {
    return reinterpret_cast<lv_bar_t *>(const_cast<lv_obj_t *>(o));
}

// Both drawn values start as not animating, so the first draw uses the stored values.
void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_bar_t *bar = B(obj);
    bar->min_value = 0;
    bar->max_value = 100;
    bar->cur_value = 0;
    bar->start_value = 0;
    bar->mode = LV_BAR_MODE_NORMAL;
    bar->anim_value = kNotAnimating;
    bar->anim_start_value = kNotAnimating;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

// Called for each animation step. It moves only the drawn value; cur_value already holds the
// target.
void animValue(void *var, int32_t v) {
    B(static_cast<lv_obj_t *>(var))->anim_value = v;
    lv_obj_invalidate(static_cast<lv_obj_t *>(var));
}
void animStartValue(void *var, int32_t v) {
    B(static_cast<lv_obj_t *>(var))->anim_start_value = v;
    lv_obj_invalidate(static_cast<lv_obj_t *>(var));
}
void animValueDone(lv_anim_t *a) {
    lv_obj_t *obj = static_cast<lv_obj_t *>(a->var);
    // The animation may end because its object is going away, so the object is checked before it
    // is written to.
    if (lv_obj_is_valid(obj)) {
        B(obj)->anim_value = kNotAnimating;
        lv_obj_invalidate(obj);
    }
}
void animStartValueDone(lv_anim_t *a) {
    lv_obj_t *obj = static_cast<lv_obj_t *>(a->var);
    if (lv_obj_is_valid(obj)) {
        B(obj)->anim_start_value = kNotAnimating;
        lv_obj_invalidate(obj);
    }
}

// Moves *field to v; the drawn value follows at once or over the animation time.
void setWithAnim(lv_obj_t *obj, int32_t v, int32_t *field, int32_t *drawn, lv_anim_exec_xcb_t exec,
                 lv_anim_deleted_cb_t done, lv_anim_enable_t anim) {
    // Starts from what is on screen, so a new target during an animation causes no jump: if the
    // indicator is at 40 on its way to 100 and 10 is set, it turns back from 40.
    int32_t from = *drawn != kNotAnimating ? *drawn : *field;
    *field = v;
    uint32_t t = lv_obj_get_style_anim_time(obj, LV_PART_MAIN);
    // Without a duration or a distance the animation is dropped, and clearing the drawn value
    // makes the stored one show at once.
    if (anim == LV_ANIM_OFF || t == 0 || from == v) {
        lv_anim_del(obj, exec);
        *drawn = kNotAnimating;
    } else {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        // The exec function also identifies the animation, so the value and the start value of one
        // bar can move independently.
        lv_anim_set_exec_cb(&a, exec);
        lv_anim_set_values(&a, from, v);
        lv_anim_set_time(&a, t);
        lv_anim_set_deleted_cb(&a, done);
        lv_anim_start(&a);
    }
    lv_obj_invalidate(obj);
}

void draw(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    lv_bar_t *bar = B(obj);
    lv_area_t a = obj->coords;
    a.x1 = static_cast<lv_coord_t>(a.x1 + lv_obj_get_style_pad_left(obj, LV_PART_MAIN));
    a.x2 = static_cast<lv_coord_t>(a.x2 - lv_obj_get_style_pad_right(obj, LV_PART_MAIN));
    a.y1 = static_cast<lv_coord_t>(a.y1 + lv_obj_get_style_pad_top(obj, LV_PART_MAIN));
    a.y2 = static_cast<lv_coord_t>(a.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN));
    int32_t range = bar->max_value - bar->min_value;
    // An animated value takes precedence over the stored one until its done callback clears it.
    int32_t value = bar->anim_value != kNotAnimating ? bar->anim_value : bar->cur_value;
    // In normal mode the indicator starts at the minimum; the other modes replace this below.
    // Symmetrical mode starts at zero, or at the limit nearest to it: -50 .. 100 starts at 0, 10
    // .. 100 at 10.
    int32_t start = bar->min_value;
    if (bar->mode == LV_BAR_MODE_RANGE)
        start = bar->anim_start_value != kNotAnimating ? bar->anim_start_value : bar->start_value;
    else if (bar->mode == LV_BAR_MODE_SYMMETRICAL)
        start = LV_CLAMP(bar->min_value, 0, bar->max_value);
    // Needed for symmetrical values below zero, where -20 gives an indicator from -20 to 0, and
    // for animated ends that cross on the way.
    if (start > value)
        std::swap(start, value);
    // The longer side sets the direction; a square bar counts as horizontal.
    bool hor = lv_obj_get_width(obj) >= lv_obj_get_height(obj);
    lv_coord_t len = static_cast<lv_coord_t>(hor ? lv_area_get_width(&a) : lv_area_get_height(&a));
    // Turns a value into pixels from the low end. The product is taken in 64 bits because a wide
    // range times the length can exceed 32, and an empty range gives 0 instead of a division by
    // zero.
    auto pos = [&](int32_t v) -> lv_coord_t {
        return range > 0 ? static_cast<lv_coord_t>(static_cast<int64_t>(v - bar->min_value) * len / range)
                         : 0;
    };
    lv_area_t ind = a;
    if (hor) {
        ind.x1 = static_cast<lv_coord_t>(a.x1 + pos(start));
        // Areas include their last pixel, hence the -1: value 25 of 0 .. 100 on 200 pixels covers
        // offsets 0 to 49. At the minimum x2 falls below x1 and the area is empty.
        ind.x2 = static_cast<lv_coord_t>(a.x1 + pos(value) - 1);
    } else {  // vertical bars grow upwards
        ind.y2 = static_cast<lv_coord_t>(a.y2 - pos(start));
        ind.y1 = static_cast<lv_coord_t>(a.y2 - pos(value) + 1);
    }
    bar->indic_area = ind;
    lvl::drawPart(ctx, obj, LV_PART_INDICATOR, ind, opa);
}

}  // namespace

extern "C" const lv_obj_class_t lv_bar_class = {&lv_obj_class,
                                                constructor,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                LV_DPI_DEF * 2,
                                                LV_DPI_DEF / 10,
                                                LV_OBJ_CLASS_EDITABLE_FALSE,
                                                LV_OBJ_CLASS_GROUP_DEF_FALSE,
                                                sizeof(lv_bar_t)};

// Runs during static initialisation, so the draw function is known before a bar is created at run
// time.
static const bool kDrawRegistered = (lvl::registerWidgetDraw(&lv_bar_class, draw), true);

extern "C" {

lv_obj_t *lv_bar_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim) {
    lv_bar_t *bar = B(obj);
    // Clamped to the range first, then in range mode raised to the start value, so the indicator's
    // ends stay in order.
    value = LV_CLAMP(bar->min_value, value, bar->max_value);
    if (bar->mode == LV_BAR_MODE_RANGE && value < bar->start_value)
        value = bar->start_value;
    if (bar->cur_value == value)
        return;
    setWithAnim(obj, value, &bar->cur_value, &bar->anim_value, animValue, animValueDone, anim);
}

void lv_bar_set_start_value(lv_obj_t *obj, int32_t start_value, lv_anim_enable_t anim) {
    lv_bar_t *bar = B(obj);
    if (bar->mode != LV_BAR_MODE_RANGE)
        return;
    // The current value is the upper limit. To move both ends up, set the value first: with the
    // value at 30, a start of 50 would be cut to 30.
    start_value = LV_CLAMP(bar->min_value, start_value, bar->cur_value);
    if (bar->start_value == start_value)
        return;
    setWithAnim(obj, start_value, &bar->start_value, &bar->anim_start_value, animStartValue,
                animStartValueDone, anim);
}

void lv_bar_set_range(lv_obj_t *obj, int32_t min, int32_t max) {
    lv_bar_t *bar = B(obj);
    if (min > max)
        return;  // as LVGL: an empty range is refused
    bar->min_value = min;
    bar->max_value = max;
    // The value is clamped before the start, which needs the new value as its limit: value 80 and
    // start 60 in a new range 0 .. 50 both become 50.
    bar->cur_value = LV_CLAMP(min, bar->cur_value, max);
    bar->start_value = LV_CLAMP(min, bar->start_value, bar->cur_value);
    if (bar->mode != LV_BAR_MODE_RANGE)
        bar->start_value = min;
    // Running animations still head for targets from the old range, so they are stopped and the
    // bar shows the stored values.
    lv_anim_del(obj, animValue);
    lv_anim_del(obj, animStartValue);
    lv_obj_invalidate(obj);
}

void lv_bar_set_mode(lv_obj_t *obj, lv_bar_mode_t mode) {
    lv_bar_t *bar = B(obj);
    bar->mode = mode & 3;
    // A start set earlier is dropped, so a later return to range mode begins at the minimum.
    if (bar->mode != LV_BAR_MODE_RANGE)
        bar->start_value = bar->min_value;
    lv_obj_invalidate(obj);
}

// Returns the target even while the drawn indicator is still moving towards it.
int32_t lv_bar_get_value(const lv_obj_t *obj) {
    return B(obj)->cur_value;
}
// Outside range mode this is the minimum, also in symmetrical mode, where the drawing starts at
// zero.
int32_t lv_bar_get_start_value(const lv_obj_t *obj) {
    lv_bar_t *bar = B(obj);
    return bar->mode == LV_BAR_MODE_RANGE ? bar->start_value : bar->min_value;
}
int32_t lv_bar_get_min_value(const lv_obj_t *obj) {
    return B(obj)->min_value;
}
int32_t lv_bar_get_max_value(const lv_obj_t *obj) {
    return B(obj)->max_value;
}
lv_bar_mode_t lv_bar_get_mode(lv_obj_t *obj) {
    return B(obj)->mode;
}

}  // extern "C"
