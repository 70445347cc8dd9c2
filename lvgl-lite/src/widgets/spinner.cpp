// Spinner: an arc without knob whose indicator, arc_length degrees long, runs round the circle once per
// `time` ms, its two ends eased so that it stretches and shrinks on the way.
#include "internal.h"

namespace {

// Turns an arc into an endless busy indicator with two repeating animations, one for each end of
// the arc. Both use the same duration and easing and differ only by arc_length, so the ends stay
// that many degrees apart while their speed varies. The spinner keeps no state beyond the arc's
// own.
struct lv_spinner_t {
    lv_arc_t arc;
};

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_style(obj, nullptr, LV_PART_KNOB);
    lv_arc_set_bg_angles(obj, 0, 360);
    // Arc angles count from the right-hand side, so this turns the zero point to the top.
    lv_arc_set_rotation(obj, 270);
}

// The animation runs up to 360, which wraps to 0 here, so a new round begins where the last one
// ended.
void startAngle(void *obj, int32_t v) {
    lv_arc_set_start_angle(static_cast<lv_obj_t *>(obj), static_cast<uint16_t>(v % 360));
}
void endAngle(void *obj, int32_t v) {
    lv_arc_set_end_angle(static_cast<lv_obj_t *>(obj), static_cast<uint16_t>(v % 360));
}

}  // namespace

extern "C" const lv_obj_class_t lv_spinner_class = {&lv_arc_class,
                                                    constructor,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    0,
                                                    0,
                                                    LV_OBJ_CLASS_EDITABLE_INHERIT,
                                                    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                                    sizeof(lv_spinner_t)};

extern "C" lv_obj_t *lv_spinner_create(lv_obj_t *parent, uint32_t time, uint32_t arc_length) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_spinner_class, parent);
    lv_obj_class_init_obj(obj);
    if (time == 0)
        time = 1;
    // Whole turns drop out: 400 becomes 40, and 360 becomes 0.
    arc_length %= 360;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_time(&a, time);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_in_out);
    lv_anim_set_exec_cb(&a, endAngle);
    // For length 60 this runs from 60 to 420, and 420 wraps back to 60.
    lv_anim_set_values(&a, static_cast<int32_t>(arc_length), static_cast<int32_t>(360 + arc_length));
    lv_anim_start(&a);
    // The same descriptor is reused for the other end; lv_anim_start has already taken its copy.
    lv_anim_set_exec_cb(&a, startAngle);
    lv_anim_set_values(&a, 0, 360);
    lv_anim_start(&a);
    return obj;
}
