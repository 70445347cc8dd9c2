// Print-time planner over the stepper move-time model.
#include "printtime/printplanner.h"

#include "printtime/printplanner_internal.h"
#include "printtime/stepper.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Turns six machine parameters and a layer count into whole seconds of print time. calPrintTime
// loads this thread's parameter block and the stepper constants, app_print_set_args converts the
// block into a bottom and a normal argument set, and estimate_layers_time builds a plan per layer
// and adds up the times. build_layer_plan reads the record and this block together, so the block
// must be filled and its light-off converted to ms before a plan is built. A plan equal to the
// last timed one reuses its time, and a refused move ends the estimate, which calPrintTime reports
// as -1.
KLDLP_THREAD_LOCAL param_need param_need_box;

namespace {

// Smallest change of a plain phase field that setPhaseArg stores; smaller ones leave the old value
// in place.
constexpr double FineTolerance = 0.0001;
constexpr float PlanTolerance = 0.0001f;

// A plain f32 field of one phase, by its index within the phase (0-13).
float *phaseField(executive_args &args, int k) {
    switch (k) {
    case 4: return &args.lift_speed1;
    case 5: return &args.lift_speed2;
    case 6: return &args.drop_speed1;
    case 7: return &args.drop_speed2;
    case 8: return &args.exposure_time;
    case 9: return &args.exposure_pwm;
    case 10: return &args.light_off_time;
    case 11: return &args.rest_time_after_drop;
    case 12: return &args.rest_time_after_lift;
    case 13: return &args.rest_time_before_lift;
    default: return nullptr;
    }
}

// Restores the rule that the second drop stage is no longer than the whole lift. It has to run
// after each change of lift_total, because build_layer_plan subtracts drop_distance2 from it.
void keepDropWithinLift(executive_args &args) {
    if (args.lift_total < args.drop_distance2) {
        args.drop_distance2 = args.lift_total;
    }
}

// Writes one value of a phase, k being the index within that phase. The distances are linked: the
// record holds the whole lift and its second stage, and the first stage is their difference, so
// cases 0 and 1 recompute the total.
int setPhaseArg(executive_args &args, int k, double value) {
    const float v = static_cast<float>(value);
    switch (k) {
    case 0:  // first lift stage: the whole lift is the second stage plus this
        args.lift_total = args.lift_distance2 + v;
        keepDropWithinLift(args);
        return 0;
    case 1:  // second lift stage replaces the old one within the whole lift
        // The subtraction recovers the first stage from the old values, so it must come before
        // lift_distance2 is overwritten. With a total of 8 and a second stage of 3, a new value of
        // 2 gives (8 - 3) + 2 = 7, and the first stage stays 5.
        args.lift_total = (args.lift_total - args.lift_distance2) + v;
        args.lift_distance2 = v;
        keepDropWithinLift(args);
        return 0;
    // The first drop stage has no field of its own; build_layer_plan derives it from the lift, the
    // second drop stage and the layer height, so it cannot be set.
    case 2:
        return -1;
    case 3:
        // The second drop stage must be strictly shorter than the whole lift, so the lift has to
        // be set first. An equal or longer value is refused and the old one stays.
        if (static_cast<double>(args.lift_total) > value) {
            args.drop_distance2 = v;
            return 0;
        }
        return -1;
    // Stored without the tolerance test of the default case, so even a change below 0.0001 takes
    // effect.
    case 9:
        args.exposure_pwm = v;
        return 0;
    default: {
        float *field = phaseField(args, k);
        if (!field) {
            return -1;
        }
        if (std::fabs(static_cast<double>(*field) - value) > FineTolerance) {
            *field = v;
        }
        return 0;
    }
    }
}

// Counts must fit 32 bits unsigned; anything else would be an undefined conversion.
bool toCount(double value, uint32_t &out) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too. A
    // fraction is dropped by the conversion below.
    if (!(value >= 0.0 && value < 4294967296.0)) {
        std::printf("error: count %f out of range\n", value);
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

void setExact(float &field, double value) {
    const float v = static_cast<float>(value);
    if (field != v) {
        field = v;
    }
}

// Tests the underside of the layer, layer * layer_height, against the zone height. With 5 mm and
// 0.05 mm layers, layer 99 (4.95 mm) is inside and layer 100 is not. A zone height of about 0 or a
// mode other than 1 and 2 turns the zone off, and machine_param_default_setting leaves the mode at
// 0.
bool inBaseZone(const print_file_tag &tag, uint32_t layer) {
    const param_need &pn = param_need_box;
    return std::fabs(static_cast<double>(pn.base_zone_height)) >= 0.0001 &&
           (pn.base_zone_mode == 1 || pn.base_zone_mode == 2) &&
           static_cast<float>(layer) * tag.layer_height < pn.base_zone_height;
}

void printPlan(const layer_plan &p) {
    std::printf("lift_position1 = %f\n", double(p.lift_position1));
    std::printf("lift_position2 = %f\n", double(p.lift_position2));
    std::printf("drop_position1 = %f\n", double(p.drop_position1));
    std::printf("drop_position2 = %f\n", double(p.drop_position2));
    std::printf("lift_distance1 = %f\n", double(p.lift_distance1));
    std::printf("lift_distance2 = %f\n", double(p.lift_distance2));
    std::printf("drop_distance1 = %f\n", double(p.drop_distance1));
    std::printf("drop_distance2 = %f\n", double(p.drop_distance2));
    std::printf("lift_speed1 = %f\n", double(p.lift_speed1));
    std::printf("lift_speed2 = %f\n", double(p.lift_speed2));
    std::printf("drop_speed1 = %f\n", double(p.drop_speed1));
    std::printf("drop_speed2 = %f\n", double(p.drop_speed2));
    std::printf("exposure_pwm = %f\n", double(p.exposure_pwm));
    std::printf("exposure_time = %f\n", double(p.exposure_time));
    std::printf("light_off_time = %f\n", double(p.light_off_time));
    std::printf("rest_time_before_lift = %f\n", double(p.rest_time_before_lift));
    std::printf("rest_time_after_lift = %f\n", double(p.rest_time_after_lift));
    std::printf("rest_time_after_drop = %f\n", double(p.rest_time_after_drop));
}

void clampBelow(float &v, float limit) {
    if (v > limit) {
        v = limit;
    }
}

void notNegative(float &v) {
    if (v < 0) {
        v = 0;
    }
}

}  // namespace

extern "C" {

// Refills the whole block, reading six floats from p, which must not be null. Times are in seconds
// again afterwards, so this has to run before app_print_set_args converts them.
void machine_param_default_setting(const float *p) {
    param_need &pn = param_need_box;
    pn.z_offset = 0.0f;
    pn.max_position = 258.0f;
    pn.max_speed = 100.0f;
    pn.bottom_exposure = p[0];
    pn.motion_speed = p[1];
    pn.light_off = p[2];
    pn.lift_distance = p[3];
    pn.bottom_layers = p[4];
    pn.normal_exposure = p[5];
    pn.base_zone_height = 5.0f;
    pn.base_zone_speed = 10.0f;
    pn.base_zone_light_off = 4.0f;
    pn.base_zone_mode = 0;
}

print_file_tag *print_file_init(void) {
    return static_cast<print_file_tag *>(std::calloc(1, sizeof(print_file_tag)));
}

// Indices 0 to 13 address the bottom phase, 14 to 27 the same fields of the normal phase, 28 to 30
// the layer counts and 31 to 35 this thread's block. Index 22, for example, becomes 22 - 14 = 8,
// the normal exposure time.
int printer_set_args(print_file_tag *tag, int index, double value) {
    param_need &box = param_need_box;
    // The block indices are handled before the record is checked, so they work with a null tag.
    switch (index) {
    case 31: setExact(box.base_zone_height, value); return 0;
    case 32: setExact(box.light_off, value); return 0;
    case 33: setExact(box.motion_speed, value); return 0;
    case 34: setExact(box.base_zone_light_off, value); return 0;
    case 35: setExact(box.base_zone_speed, value); return 0;
    default: break;
    }
    if (index < 0 || index > 30) {
        return -1;
    }
    if (!tag) {
        std::printf("error: printer_set_args without a record (index %d)\n", index);
        return -1;
    }
    if (index <= 13) {
        return setPhaseArg(tag->bottom_args, index, value);
    }
    if (index <= 27) {
        return setPhaseArg(tag->normal_args, index - 14, value);
    }
    uint32_t count = 0;
    if (!toCount(value, count)) {
        return -1;
    }
    switch (index) {
    case 28:
        if (tag->bottom_layer_count != count) {
            tag->bottom_layer_count = count;
        }
        return 0;
    case 29:
        tag->transition_layer_count = static_cast<uint16_t>(count);
        return 0;
    default:
        tag->aux_layer_count = static_cast<uint16_t>(count);
        return 0;
    }
}

// Expects exposures and light-off times in seconds and writes them in ms. When pn is the thread's
// block, its light-off fields are left in ms, so a second call on it needs
// machine_param_default_setting first; otherwise 4 s would become 4000 and then 4000000.
void app_print_set_args(print_file_tag *tag, param_need *pn) {
    if (!pn) {
        std::printf("error: app_print_set_args without a parameter block\n");
        return;
    }
    param_need &box = param_need_box;
    // Bottom exposure and light-off keep their fractions of a second.
    printer_set_args(tag, 8, static_cast<double>(pn->bottom_exposure * 1000.0f));
    printer_set_args(tag, 22, static_cast<double>(pn->normal_exposure * 1000.0f));
    // The lift is cut to whole millimetres: 8.7 becomes 8.
    const double lift = std::trunc(static_cast<double>(pn->lift_distance));
    // Setting the first stage and then clearing the second gives the right total whatever the
    // record held. With an old second stage of 3 and a lift of 8, the total becomes 11 and then
    // (11 - 3) + 0 = 8.
    printer_set_args(tag, 0, lift);
    printer_set_args(tag, 1, 0);
    printer_set_args(tag, 14, lift);
    printer_set_args(tag, 15, 0);
    printer_set_args(tag, 28, std::trunc(static_cast<double>(pn->bottom_layers)));
    printer_set_args(tag, 3, 0);
    printer_set_args(tag, 17, 0);
    // The three rests of both phases are cleared, so build_layer_plan has nothing to subtract and
    // the full light-off time remains.
    for (int index : {11, 12, 13, 25, 26, 27}) {
        printer_set_args(tag, index, 0);
    }
    // pn may be this thread's block itself: read every field before it is rewritten.
    const double zoneHeight = std::trunc(static_cast<double>(pn->base_zone_height));
    const double lightOffMs = static_cast<double>(pn->light_off * 1000.0f);
    const double speed = std::trunc(static_cast<double>(pn->motion_speed));
    const double zoneSpeed = std::trunc(static_cast<double>(pn->base_zone_speed));
    const double zoneLightOffMs = static_cast<double>(pn->base_zone_light_off * 1000.0f);
    printer_set_args(tag, 31, zoneHeight);
    printer_set_args(tag, 32, lightOffMs);
    printer_set_args(tag, 33, speed);
    printer_set_args(tag, 35, zoneSpeed);
    printer_set_args(tag, 34, zoneLightOffMs);
    // First-stage lift and drop speeds of both phases, taken from the block after the speed was
    // cut to whole mm/s.
    for (int index : {4, 6, 18, 20}) {
        printer_set_args(tag, index, static_cast<double>(box.motion_speed));
    }
    // The block already holds the light-off in ms.
    printer_set_args(tag, 10, static_cast<double>(box.light_off));
    printer_set_args(tag, 24, static_cast<double>(box.light_off));
    // Second-stage speeds of 0 make build_layer_plan choose single-stage moves.
    for (int index : {5, 7, 19, 21}) {
        printer_set_args(tag, index, 0);
    }
}

int print_file_read_executive_args(print_file_tag *tag, uint32_t layer, executive_args *out) {
    if (out) {
        // Cleared before the checks, so a refused call leaves zeros rather than old values in the
        // caller's record.
        std::memset(out, 0, sizeof *out);
    }
    if (!tag || !out || layer >= tag->layer_count) {
        std::printf("print_file_read_executive_args failed file %p index %d\n", static_cast<void *>(tag),
                    static_cast<int>(layer));
        return -1;
    }
    *out = layer < tag->bottom_layer_count ? tag->bottom_args : tag->normal_args;
    return 0;
}

// Splits a duration into clock parts: 3725 s gives 1 h, 2 min and 5 s. The three output pointers
// must not be null.
void utils_second2time(uint64_t seconds, uint32_t *hours, uint32_t *minutes, uint32_t *secs) {
    *hours = static_cast<uint32_t>(seconds / 3600);
    *minutes = static_cast<uint32_t>((seconds % 3600) / 60);
    *secs = static_cast<uint32_t>(seconds % 60);
}

// Combines the phase arguments with this thread's block into one layer's moves and times. The plan
// is built in a local and copied out at the end, after the limits are applied. tag and plan must
// not be null.
void build_layer_plan(const print_file_tag *tag, uint32_t layer, layer_plan *plan) {
    const param_need &pn = param_need_box;
    const executive_args &args = layer < tag->bottom_layer_count ? tag->bottom_args : tag->normal_args;
    const float height = tag->layer_height;
    // Height of the top of the layer, so layer 0 already lies one layer height up. Widening to 64
    // bits keeps the + 1 from wrapping at the largest index.
    const float z = height * static_cast<float>(uint64_t(layer) + 1);
    layer_plan p;
    std::memset(&p, 0, sizeof p);

    // A second stage needs both a distance and a speed; if either is missing, the whole move is
    // planned as one stage.
    const bool dropTwoStages = std::fabs(args.drop_distance2) > 0 && args.drop_speed2 > 0;
    const bool liftTwoStages = std::fabs(args.lift_distance2) > 0 && args.lift_speed2 > 0;
    if (dropTwoStages) {
        // The first drop stage stops drop_distance2 above the layer and the second finishes on it.
        // With z = 0.05, a second stage of 3 and no offset, the stops are 3.05 and 0.05.
        p.drop_position1 = (args.drop_distance2 + z) + pn.z_offset;
        p.drop_position2 = pn.z_offset + z;
    } else {
        p.drop_position1 = pn.z_offset + z;
        p.drop_position2 = 0;
    }
    if (liftTwoStages) {
        p.lift_position1 = ((args.lift_total + z) - args.lift_distance2) + pn.z_offset;
        p.lift_position2 = (args.lift_total + z) + pn.z_offset;
    } else {
        p.lift_position1 = (args.lift_total + z) + pn.z_offset;
        p.lift_position2 = 0;
    }

    const bool baseZone = inBaseZone(*tag, layer);
    const float speed = baseZone ? pn.base_zone_speed : pn.motion_speed;
    // The speeds come from the block; the phase's own second-stage speeds only decide above
    // whether there are two stages. A stage that is not used still gets a speed here, but its
    // distance of 0 keeps it out of the estimate.
    p.lift_speed1 = p.lift_speed2 = p.drop_speed1 = p.drop_speed2 = speed;

    clampBelow(p.drop_position1, pn.max_position);
    clampBelow(p.drop_position2, pn.max_position);
    clampBelow(p.lift_position1, pn.max_position);
    clampBelow(p.lift_position2, pn.max_position);
    clampBelow(p.lift_speed1, pn.max_speed);
    clampBelow(p.lift_speed2, pn.max_speed);
    clampBelow(p.drop_speed1, pn.max_speed);
    clampBelow(p.drop_speed2, pn.max_speed);

    if (dropTwoStages) {
        if (layer == 0) {
            p.drop_distance1 = 0;
            p.drop_distance2 = height + pn.z_offset;
        } else {
            // The drop is one layer height shorter than the lift, so the plate ends one layer
            // higher. With a lift of 8, a second stage of 3 and a height of 0.05, the stages are
            // 4.95 and 3, together 7.95.
            p.drop_distance1 = (args.lift_total - args.drop_distance2) - height;
            p.drop_distance2 = args.drop_distance2;
        }
    } else {
        p.drop_distance1 = args.lift_total - height;
        p.drop_distance2 = 0;
    }
    if (liftTwoStages) {
        p.lift_distance1 = args.lift_total - args.lift_distance2;
        p.lift_distance2 = args.lift_distance2;
    } else {
        p.lift_distance1 = args.lift_total;
        p.lift_distance2 = 0;
    }

    p.exposure_pwm = args.exposure_pwm;
    p.rest_time_after_drop = args.rest_time_after_drop;
    p.rest_time_after_lift = args.rest_time_after_lift;
    p.rest_time_before_lift = args.rest_time_before_lift;
    const float lightOff = baseZone ? pn.base_zone_light_off : pn.light_off;
    // The rests count as part of the light-off time, and only the remainder is kept. With 4000 ms
    // and rests of 2000 ms in all, 2000 remain; rests of 5000 give -1000, which is raised to 0
    // below.
    p.light_off_time = lightOff - ((p.rest_time_before_lift + p.rest_time_after_lift) + p.rest_time_after_drop);

    const uint64_t bottom = tag->bottom_layer_count;
    const uint64_t transition = tag->transition_layer_count;
    if (!(tag->tag_flags & 1u) && layer >= bottom && layer < bottom + transition) {
        const float b = tag->bottom_args.exposure_time;
        const float n = tag->normal_args.exposure_time;
        // Dividing by transition + 1 keeps every transition layer strictly between two different
        // exposures. From 30000 to 3000 ms over 2 layers the step is 9000, giving 21000 and 12000
        // before the first normal layer at 3000.
        const float step = (b - n) / static_cast<float>(transition + 1);
        p.exposure_time = b - static_cast<float>(layer - bottom + 1) * step;
    } else {
        p.exposure_time = args.exposure_time;
    }

    notNegative(p.light_off_time);
    notNegative(p.rest_time_after_drop);
    notNegative(p.rest_time_after_lift);
    notNegative(p.rest_time_before_lift);
    notNegative(p.exposure_time);
    *plan = p;
}

// Times the drop and the lift as separate sequences of up to two moves, then adds exposure,
// light-off and rests in ms. A stage without distance or speed is left out of its sequence.
uint64_t estimate_layer_time(const layer_plan *plan) {
    axis_move moves[2];
    unsigned n = 0;
    if (std::fabs(plan->drop_distance1) > 0 && plan->drop_speed1 > 0) {
        moves[n++] = axis_move{plan->drop_distance1, plan->drop_speed1};
    }
    if (std::fabs(plan->drop_distance2) > 0 && plan->drop_speed2 > 0) {
        moves[n++] = axis_move{plan->drop_distance2, plan->drop_speed2};
    }
    const uint64_t drop = axis_estimate_time(moves, n);
    // The drop is already timed, so the array is reused for the lift.
    n = 0;
    if (std::fabs(plan->lift_distance1) > 0 && plan->lift_speed1 > 0) {
        moves[n++] = axis_move{plan->lift_distance1, plan->lift_speed1};
    }
    if (std::fabs(plan->lift_distance2) > 0 && plan->lift_speed2 > 0) {
        moves[n++] = axis_move{plan->lift_distance2, plan->lift_speed2};
    }
    const uint64_t lift = axis_estimate_time(moves, n);
    // Checked before adding, or the error marker would be summed as if it were a time.
    if (drop == AXIS_TIME_ERROR || lift == AXIS_TIME_ERROR) {
        return PLANNER_TIME_ERROR;
    }
    const uint64_t t = drop + lift;
    std::printf("estimate_ticks = %llu\n", static_cast<unsigned long long>(t));
    std::printf("exposure_time : %f\n", double(plan->exposure_time));
    std::printf("light_off_time : %f\n", double(plan->light_off_time));
    std::printf("rest_time_after_drop : %f\n", double(plan->rest_time_after_drop));
    std::printf("rest_time_after_lift : %f\n", double(plan->rest_time_after_lift));
    std::printf("rest_time_before_lift : %f\n", double(plan->rest_time_before_lift));
    const float total = static_cast<float>(t) + ((((plan->exposure_time + plan->light_off_time) +
                                                   plan->rest_time_after_drop) +
                                                  plan->rest_time_after_lift) +
                                                 plan->rest_time_before_lift);
    // The sum is a float and its fraction is dropped here: 7999.9 ms counts as 7999.
    return static_cast<uint64_t>(total);
}

// Compares the distances, speeds and times that estimate_layer_time uses. The positions are left
// out because they rise with every layer without affecting the time; including them would defeat
// the reuse in estimate_layers_time.
int layer_plan_equal(const layer_plan *a, const layer_plan *b) {
    const float fa[] = {a->lift_distance1, a->lift_distance2, a->drop_distance1, a->drop_distance2,
                        a->lift_speed1,    a->lift_speed2,    a->drop_speed1,    a->drop_speed2,
                        a->exposure_time,  a->light_off_time, a->rest_time_before_lift,
                        a->rest_time_after_lift, a->rest_time_after_drop};
    const float fb[] = {b->lift_distance1, b->lift_distance2, b->drop_distance1, b->drop_distance2,
                        b->lift_speed1,    b->lift_speed2,    b->drop_speed1,    b->drop_speed2,
                        b->exposure_time,  b->light_off_time, b->rest_time_before_lift,
                        b->rest_time_after_lift, b->rest_time_after_drop};
    for (size_t i = 0; i < sizeof fa / sizeof fa[0]; ++i) {
        // The negated test makes a NaN difference count as unequal, so such a plan is timed
        // afresh.
        if (!(std::fabs(fa[i] - fb[i]) < PlanTolerance)) {
            return 0;
        }
    }
    return 1;
}

// Adds up the layers from first_layer to the end, calling the move model only when the plan
// changes. Where bottom and normal layers differ only in exposure and there is no transition or
// base zone, a single-stage print needs two estimates. A start at or past the end gives 0.
uint64_t estimate_layers_time(const print_file_tag *tag, uint32_t first_layer) {
    uint64_t total = 0;
    uint64_t lastTime = 0;
    bool haveLast = false;
    layer_plan last;
    std::memset(&last, 0, sizeof last);
    for (uint32_t layer = first_layer; layer < tag->layer_count; ++layer) {
        layer_plan plan;
        build_layer_plan(tag, layer, &plan);
        if (!haveLast || !layer_plan_equal(&plan, &last)) {
            printPlan(plan);
            const uint64_t t = estimate_layer_time(&plan);
            if (t == PLANNER_TIME_ERROR) {
                return PLANNER_TIME_ERROR;
            }
            std::printf("estimate_ticks[%d] = %llu\n", static_cast<int>(layer), static_cast<unsigned long long>(t));
            std::printf("-----------------------------------------------------------------\n");
            // The reference is the last plan that was timed, not the previous layer, so small
            // differences cannot build up unnoticed across many layers.
            last = plan;
            lastTime = t;
            haveLast = true;
        }
        total += lastTime;
    }
    return total;
}

int calPrintTime(const float *p, unsigned layers) {
    if (!p) {
        std::printf("error: calPrintTime without machine parameters\n");
        return -1;
    }
    // The order matters: the block must be filled before app_print_set_args reads it, and the
    // stepper constants must be set from the speed before they are checked and used.
    machine_param_default_setting(p);
    axis_param_default_setting(p[1]);
    if (axis_param_check() != 0) {
        return -1;
    }
    // The plan moves at the whole part of the speed: below 1 mm/s no move would be timed at all.
    if (!(std::trunc(p[1]) >= 1.0f)) {
        std::printf("error: motion speed %f mm/s is below 1 mm/s\n", static_cast<double>(p[1]));
        return -1;
    }
    print_file_tag tag;
    std::memset(&tag, 0, sizeof tag);
    app_print_set_args(&tag, &param_need_box);
    // app_print_set_args does not set the layer count, so it is set here before the estimate. With
    // 0 layers the sum, and so the result, is 0.
    tag.layer_count = layers;
    const uint64_t total = estimate_layers_time(&tag, 0);
    if (total == PLANNER_TIME_ERROR) {
        return -1;
    }
    // A started second is dropped: 7999 ms gives 7 s.
    const uint64_t seconds = total / 1000;
    uint32_t h = 0;
    uint32_t m = 0;
    uint32_t s = 0;
    utils_second2time(seconds, &h, &m, &s);
    std::printf("total hour : %.2d h %.2d min %.2d s\n", static_cast<int>(h), static_cast<int>(m),
                static_cast<int>(s));
    // The sum is 64 bits wide but the result is an int, so a larger value is reported as an error
    // instead of being narrowed.
    if (seconds > static_cast<uint64_t>(INT_MAX)) {
        std::printf("error: estimate of %llu s does not fit the result\n", static_cast<unsigned long long>(seconds));
        return -1;
    }
    return static_cast<int>(seconds);
}

}  // extern "C"
