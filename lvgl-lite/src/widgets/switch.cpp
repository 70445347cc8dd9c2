// Switch: checkable; a click toggles the checked state and sends LV_EVENT_VALUE_CHANGED. The knob slides to
// the right when checked, over the main part's anim_time.
#include "internal.h"

namespace {

// Draws a two-state switch and animates its knob between the ends. A change of value starts an
// animation that writes the knob's position into anim_state, from 0 at the left to kAnimEnd at the
// right, and draw scales that to pixels. When no animation runs, anim_state is -1 and draw takes
// the position from the checked state instead. The end of an animation must therefore restore -1,
// or the knob would stay tied to the last animated position.
constexpr int32_t kAnimEnd = 256;

lv_switch_t *W(const lv_obj_t *o) {
    return reinterpret_cast<lv_switch_t *>(const_cast<lv_obj_t *>(o));
}

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    // Zero would be a real position, the left end, and would hide a checked state set without an
    // animation.
    W(obj)->anim_state = -1;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

void animExec(void *var, int32_t v) {
    W(static_cast<lv_obj_t *>(var))->anim_state = v;
    lv_obj_invalidate(static_cast<lv_obj_t *>(var));
}
void animDone(lv_anim_t *a) {
    lv_obj_t *obj = static_cast<lv_obj_t *>(a->var);
    // The callback can also run because the animation is dropped, when the object may already be
    // gone, so it is checked before being written to.
    if (lv_obj_is_valid(obj)) {
        W(obj)->anim_state = -1;
        lv_obj_invalidate(obj);
    }
}

void event(const lv_obj_class_t *cls, lv_event_t *e) {
    if (lv_obj_event_base(cls, e) != LV_RES_OK)
        return;
    lv_obj_t *obj = e->current_target;
    if (e->code != LV_EVENT_VALUE_CHANGED)
        return;
    uint32_t t = lv_obj_get_style_anim_time(obj, LV_PART_MAIN);
    // Without an animation anim_state stays negative and the knob jumps straight to its new end.
    if (t == 0)
        return;
    bool checked = lv_obj_has_state(obj, LV_STATE_CHECKED);
    // The checked state is already the new one here, so an idle knob starts from the opposite end.
    // One caught midway, say at 100, continues from 100 instead of jumping. The position is read
    // before lv_anim_start, since dropping a running animation would reset it to -1.
    int32_t from = W(obj)->anim_state >= 0 ? W(obj)->anim_state : (checked ? 0 : kAnimEnd);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, animExec);
    lv_anim_set_values(&a, from, checked ? kAnimEnd : 0);
    lv_anim_set_time(&a, t);
    lv_anim_set_deleted_cb(&a, animDone);
    lv_anim_start(&a);
}

void draw(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    lv_area_t ind = obj->coords;
    ind.x1 = static_cast<lv_coord_t>(ind.x1 + lv_obj_get_style_pad_left(obj, LV_PART_MAIN));
    ind.x2 = static_cast<lv_coord_t>(ind.x2 - lv_obj_get_style_pad_right(obj, LV_PART_MAIN));
    ind.y1 = static_cast<lv_coord_t>(ind.y1 + lv_obj_get_style_pad_top(obj, LV_PART_MAIN));
    ind.y2 = static_cast<lv_coord_t>(ind.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN));
    lvl::drawPart(ctx, obj, LV_PART_INDICATOR, ind, opa);

    // The knob is a square as high as the switch, so it can travel the width less one height.
    lv_coord_t knob = lv_obj_get_height(obj);
    lv_coord_t travel = static_cast<lv_coord_t>(lv_obj_get_width(obj) - knob);
    int32_t st = W(obj)->anim_state;
    // For a 50x26 switch travel is 24, so the halfway state 128 puts the knob at 24 * 128 / 256 =
    // 12. Multiplying first keeps the fraction from being cut to 0.
    lv_coord_t x = st >= 0 ? static_cast<lv_coord_t>(travel * st / kAnimEnd)
                           : (lv_obj_has_state(obj, LV_STATE_CHECKED) ? travel : 0);
    lv_area_t k{static_cast<lv_coord_t>(obj->coords.x1 + x), obj->coords.y1,
                static_cast<lv_coord_t>(obj->coords.x1 + x + knob - 1), obj->coords.y2};
    // Padding grows the knob outwards, and a negative padding shrinks it.
    k.x1 = static_cast<lv_coord_t>(k.x1 - lv_obj_get_style_pad_left(obj, LV_PART_KNOB));
    k.x2 = static_cast<lv_coord_t>(k.x2 + lv_obj_get_style_pad_right(obj, LV_PART_KNOB));
    k.y1 = static_cast<lv_coord_t>(k.y1 - lv_obj_get_style_pad_top(obj, LV_PART_KNOB));
    k.y2 = static_cast<lv_coord_t>(k.y2 + lv_obj_get_style_pad_bottom(obj, LV_PART_KNOB));
    lvl::drawPart(ctx, obj, LV_PART_KNOB, k, opa);
}

// The unpadded knob stays within the switch, so only padding and outline can stick out: padding 3,
// outline 2 and outline pad 1 need 6. Negative padding counts as 0.
lv_coord_t extDraw(const lv_obj_t *obj) {
    lv_coord_t pad = LV_MAX(
        LV_MAX(lv_obj_get_style_pad_left(obj, LV_PART_KNOB), lv_obj_get_style_pad_right(obj, LV_PART_KNOB)),
        LV_MAX(lv_obj_get_style_pad_top(obj, LV_PART_KNOB), lv_obj_get_style_pad_bottom(obj, LV_PART_KNOB)));
    lv_coord_t ow = lv_obj_get_style_outline_width(obj, LV_PART_KNOB);
    return static_cast<lv_coord_t>(LV_MAX(pad, 0) +
                                   (ow > 0 ? ow + lv_obj_get_style_outline_pad(obj, LV_PART_KNOB) : 0));
}

}  // namespace

// The default size follows LV_DPI_DEF with whole-number division: 130 gives 52 by 30.
extern "C" const lv_obj_class_t lv_switch_class = {&lv_obj_class,
                                                   constructor,
                                                   nullptr,
                                                   nullptr,
                                                   event,
                                                   (4 * LV_DPI_DEF) / 10,
                                                   (4 * LV_DPI_DEF) / 17,
                                                   LV_OBJ_CLASS_EDITABLE_FALSE,
                                                   LV_OBJ_CLASS_GROUP_DEF_TRUE,
                                                   sizeof(lv_switch_t)};

// Registers both functions during static initialisation, keyed by the class address.
static const bool kRegistered = (lvl::registerWidgetDraw(&lv_switch_class, draw),
                                 lvl::registerWidgetExtDraw(&lv_switch_class, extDraw), true);

extern "C" lv_obj_t *lv_switch_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_switch_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}
