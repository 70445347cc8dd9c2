// Motion-profile print-time planner: the parameter setter, the record filled from machine parameters, layer
// plans and whole estimates.
#include "printtime/printplanner.h"
#include "printtime/printplanner_internal.h"
#include "printtime/stepper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// Tests the print-time planner from single parameter writes up to whole estimates. Most tests
// start from an all-zero record, set the fields they need, then call the planner and compare the
// record, the layer plan or the time it gives. Machine settings live outside the record, in
// param_need_box and the axis parameters, so tests that depend on them set them first. Planner
// output goes to stdout, which quietly captures so that a test can hide it or search it.
print_file_tag zeroTag() {
    print_file_tag tag;
    std::memset(&tag, 0, sizeof tag);
    return tag;
}

// The flush moves buffered printf output into the capture before it is read. GoogleTest allows one
// stdout capture at a time, so calls must not be nested.
std::string quietly(const std::function<void()> &work) {
    testing::internal::CaptureStdout();
    work();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// A record with a two-stage lift (6 mm, 1 mm of it second) and a 2 mm second drop stage in both phases.
print_file_tag preparedTag() {
    print_file_tag tag = zeroTag();
    for (executive_args *args : {&tag.bottom_args, &tag.normal_args}) {
        // lift_total covers both stages, so the first lift stage is 6 - 1 = 5 mm and the first
        // drop stage 6 - 2 = 4 mm. The expected values of the set cases follow from these splits.
        args->lift_total = 6;
        args->lift_distance2 = 1;
        args->drop_distance2 = 2;
        args->lift_speed1 = 3;
        args->exposure_pwm = 200;
    }
    tag.bottom_layer_count = 5;
    return tag;
}

struct SetCase {
    int index;
    double value;
    int result;
    // Reads the field to compare, which need not be the one written: one case writes the normal
    // lift at index 14 and checks that the bottom lift is still 6.
    std::function<double(const print_file_tag &)> field;
    double expected;
};

TEST(PlannerSetArgs, EachIndexFollowsItsRule) {
    using T = const print_file_tag &;
    // Normal-phase indices are the bottom ones plus 14. Index 0 sets the first lift stage, so 0.5
    // gives a total of 0.5 + 1 = 1.5 and pulls the 2 mm second drop stage down to 1.5. Index 3
    // must stay below the total: 6.0 is refused, 5.5 taken. Index 4 ignores a change of 0.00005,
    // while index 9 stores 200.00001, which as a float differs from 200. Index 28 refuses a value
    // that 32 bits cannot hold, but index 30 keeps the low 16 bits: 70000 - 65536 = 4464.
    const SetCase cases[] = {
        {0, 3.0, 0, [](T t) { return t.bottom_args.lift_total; }, 4.0},  // second stage + first stage
        {0, 0.5, 0, [](T t) { return t.bottom_args.drop_distance2; }, 1.5},
        {1, 2.0, 0, [](T t) { return t.bottom_args.lift_total; }, 7.0},  // first stage 5 + new second 2
        {1, 2.0, 0, [](T t) { return t.bottom_args.lift_distance2; }, 2.0},
        {2, 1.0, -1, [](T t) { return t.bottom_args.lift_total; }, 6.0},
        {3, 6.0, -1, [](T t) { return t.bottom_args.drop_distance2; }, 2.0},
        {3, 5.5, 0, [](T t) { return t.bottom_args.drop_distance2; }, 5.5},
        {4, 3.00005, 0, [](T t) { return t.bottom_args.lift_speed1; }, 3.0},
        {4, 3.5, 0, [](T t) { return t.bottom_args.lift_speed1; }, 3.5},
        {8, 2500.5, 0, [](T t) { return t.bottom_args.exposure_time; }, 2500.5},
        {9, 200.00001, 0, [](T t) { return t.bottom_args.exposure_pwm; }, double(200.00001f)},
        {13, 40, 0, [](T t) { return t.bottom_args.rest_time_before_lift; }, 40},
        {14, 3.0, 0, [](T t) { return t.normal_args.lift_total; }, 4.0},
        {14, 3.0, 0, [](T t) { return t.bottom_args.lift_total; }, 6.0},
        {16, 1.0, -1, [](T t) { return t.normal_args.lift_total; }, 6.0},
        {17, 6.0, -1, [](T t) { return t.normal_args.drop_distance2; }, 2.0},
        {22, 1800, 0, [](T t) { return t.normal_args.exposure_time; }, 1800},
        {28, 7, 0, [](T t) { return t.bottom_layer_count; }, 7},
        {28, -1, -1, [](T t) { return t.bottom_layer_count; }, 5},
        {28, 5e9, -1, [](T t) { return t.bottom_layer_count; }, 5},
        {29, 65539, 0, [](T t) { return t.transition_layer_count; }, 3},  // low 16 bits
        {30, 70000, 0, [](T t) { return t.aux_layer_count; }, 70000 & 0xFFFF},
        {36, 1, -1, [](T t) { return t.bottom_layer_count; }, 5},
        {-1, 1, -1, [](T t) { return t.bottom_layer_count; }, 5},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index) + " value " + std::to_string(c.value));
        // A new record for each case, so that no write carries over into the next one.
        print_file_tag tag = preparedTag();
        quietly([&] { EXPECT_EQ(printer_set_args(&tag, c.index, c.value), c.result); });
        // Checked after refusals as well: the expected value is then the one preparedTag set, so a
        // refused write must leave the field as it was.
        EXPECT_DOUBLE_EQ(c.field(tag), c.expected);
    }
}

TEST(PlannerSetArgs, SecondLiftStageCanBeSetAgain) {
    print_file_tag tag = preparedTag();
    printer_set_args(&tag, 1, 2.0);
    // Repeating the write must replace the second stage and not add it again: 7 - 2 + 2 = 7.
    // Writing 0 afterwards leaves just the 5 mm first stage.
    printer_set_args(&tag, 1, 2.0);
    EXPECT_FLOAT_EQ(tag.bottom_args.lift_total, 7.0f);
    printer_set_args(&tag, 1, 0.0);
    EXPECT_FLOAT_EQ(tag.bottom_args.lift_total, 5.0f);
    EXPECT_FLOAT_EQ(tag.bottom_args.lift_distance2, 0.0f);
}

TEST(PlannerSetArgs, MachineBlockIndicesIgnoreTheRecord) {
    const float p[6] = {30, 3, 4, 8, 1, 3};
    machine_param_default_setting(p);
    // Indices 31 to 35 write to param_need_box, so they work with a null record. Index 4 belongs
    // to the record and is refused without one.
    EXPECT_EQ(printer_set_args(nullptr, 31, 7), 0);
    EXPECT_EQ(printer_set_args(nullptr, 32, 2500), 0);
    EXPECT_EQ(printer_set_args(nullptr, 33, 6), 0);
    EXPECT_EQ(printer_set_args(nullptr, 34, 3500), 0);
    EXPECT_EQ(printer_set_args(nullptr, 35, 9), 0);
    EXPECT_FLOAT_EQ(param_need_box.base_zone_height, 7);
    EXPECT_FLOAT_EQ(param_need_box.light_off, 2500);
    EXPECT_FLOAT_EQ(param_need_box.motion_speed, 6);
    EXPECT_FLOAT_EQ(param_need_box.base_zone_light_off, 3500);
    EXPECT_FLOAT_EQ(param_need_box.base_zone_speed, 9);
    quietly([] { EXPECT_EQ(printer_set_args(nullptr, 4, 1), -1); });
}

TEST(PlannerSetArgs, AppFillsTheRecordKeepingFractionsOfASecond) {
    // As the checks below show, the order is bottom exposure (s), speed, light-off (s), lift
    // height, bottom layer count and normal exposure (s). Times become milliseconds with their
    // fraction kept, 2.25 s to 2250, while speed, height and count lose theirs: 5.7 to 5, 6.8 to
    // 6, 3.9 to 3.
    const float p[6] = {2.5f, 5.7f, 1.5f, 6.8f, 3.9f, 2.25f};
    machine_param_default_setting(p);
    print_file_tag tag = zeroTag();
    app_print_set_args(&tag, &param_need_box);

    EXPECT_FLOAT_EQ(tag.bottom_args.exposure_time, 2500);
    EXPECT_FLOAT_EQ(tag.normal_args.exposure_time, 2250);
    EXPECT_EQ(tag.bottom_layer_count, 3u);
    // Layer count and layer height are not among the six parameters, so the record keeps its zeros
    // here.
    EXPECT_EQ(tag.layer_count, 0u);
    EXPECT_FLOAT_EQ(tag.layer_height, 0);
    for (const executive_args *args : {&tag.bottom_args, &tag.normal_args}) {
        EXPECT_FLOAT_EQ(args->lift_total, 6);
        EXPECT_FLOAT_EQ(args->lift_distance2, 0);
        EXPECT_FLOAT_EQ(args->drop_distance2, 0);
        EXPECT_FLOAT_EQ(args->lift_speed1, 5);
        EXPECT_FLOAT_EQ(args->drop_speed1, 5);
        // Zero second-stage speeds make the layer plan use one lift stage and one drop stage, as
        // TwoStageMovesAndPositions shows.
        EXPECT_FLOAT_EQ(args->lift_speed2, 0);
        EXPECT_FLOAT_EQ(args->drop_speed2, 0);
        EXPECT_FLOAT_EQ(args->light_off_time, 1500);  // ms, like every other time of the record
        EXPECT_FLOAT_EQ(args->rest_time_after_drop + args->rest_time_after_lift + args->rest_time_before_lift, 0);
    }
    EXPECT_FLOAT_EQ(param_need_box.light_off, 1500);
    EXPECT_FLOAT_EQ(param_need_box.motion_speed, 5);
    // The zone height of 5 mm and speed of 10 are defaults, not cut from p: the LayerPlan tests
    // pass six zeros and get the same zone.
    EXPECT_FLOAT_EQ(param_need_box.base_zone_height, 5);
    EXPECT_FLOAT_EQ(param_need_box.base_zone_speed, 10);
    EXPECT_FLOAT_EQ(param_need_box.base_zone_light_off, 4000);
}

TEST(PlannerSetArgs, ReadExecutiveArgsByPhase) {
    print_file_tag tag = preparedTag();
    tag.layer_count = 8;
    tag.bottom_args.exposure_time = 9000;
    tag.normal_args.exposure_time = 2000;
    executive_args out;
    // With 5 bottom layers, index 4 is the last one to get the bottom arguments and index 5 the
    // first to get the normal ones.
    EXPECT_EQ(print_file_read_executive_args(&tag, 4, &out), 0);
    EXPECT_FLOAT_EQ(out.exposure_time, 9000);
    EXPECT_EQ(print_file_read_executive_args(&tag, 5, &out), 0);
    EXPECT_FLOAT_EQ(out.exposure_time, 2000);

    // Indices run from 0 to layer_count - 1, so 8 is the first one past the end.
    std::string printed = quietly([&] { EXPECT_EQ(print_file_read_executive_args(&tag, 8, &out), -1); });
    EXPECT_NE(printed.find("print_file_read_executive_args failed file"), std::string::npos);
    EXPECT_NE(printed.find("index 8"), std::string::npos);
    // out still held the 2000 ms of the read before, so a zero here proves that a failed read
    // clears the output and leaves no stale arguments.
    EXPECT_FLOAT_EQ(out.exposure_time, 0);
    EXPECT_FLOAT_EQ(out.lift_total, 0);
    quietly([&] { EXPECT_EQ(print_file_read_executive_args(nullptr, 0, &out), -1); });

    print_file_tag *fresh = print_file_init();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->layer_count, 0u);
    EXPECT_FLOAT_EQ(fresh->normal_args.lift_total, 0);
    // The record belongs to the caller and is released with free, not delete.
    std::free(fresh);
}

// Plans single layers from a two-stage record. param_need_box outlives a test, so SetUp sets the
// speed and light-off times again for each one, and tests may change them and the tag freely.
class LayerPlan : public ::testing::Test {
protected:
    void SetUp() override {
        const float p[6] = {0, 0, 0, 0, 0, 0};
        machine_param_default_setting(p);
        // These must follow machine_param_default_setting, which would otherwise overwrite them
        // with values taken from the zeros in p.
        param_need_box.motion_speed = 4;
        param_need_box.light_off = 3000;
        param_need_box.base_zone_light_off = 5000;
        tag = zeroTag();
        tag.layer_height = 0.05f;
        tag.layer_count = 200;
        tag.bottom_layer_count = 1;
        for (executive_args *args : {&tag.bottom_args, &tag.normal_args}) {
            args->lift_total = 8;
            args->lift_distance2 = 2;
            // A second-stage speed only switches the stage on by being non-zero; the plan still
            // moves at the machine speed of 4.
            args->lift_speed2 = 1;
            args->drop_distance2 = 3;
            args->drop_speed2 = 1;
            args->exposure_time = 2000;
        }
    }
    layer_plan plan(uint32_t layer) const {
        layer_plan p;
        build_layer_plan(&tag, layer, &p);
        return p;
    }
    print_file_tag tag;
};

TEST_F(LayerPlan, TwoStageMovesAndPositions) {
    const layer_plan p = plan(10);  // plate at 0.55 mm
    EXPECT_FLOAT_EQ(p.lift_distance1, 6);
    EXPECT_FLOAT_EQ(p.lift_distance2, 2);
    // The drop starts at the previous layer's lifted height, 0.5 + 8 = 8.5 mm, so it is one layer
    // height shorter than the lift: 8 - 0.05 = 7.95 mm. The second stage takes 3 mm of that and
    // the first 4.95 mm, which gives the stops 8.5 - 4.95 = 3.55 and 0.55.
    EXPECT_FLOAT_EQ(p.drop_distance1, 4.95f);
    EXPECT_FLOAT_EQ(p.drop_distance2, 3);
    EXPECT_FLOAT_EQ(p.lift_position1, 6.55f);
    EXPECT_FLOAT_EQ(p.lift_position2, 8.55f);
    EXPECT_FLOAT_EQ(p.drop_position1, 3.55f);
    EXPECT_FLOAT_EQ(p.drop_position2, 0.55f);
    for (float speed : {p.lift_speed1, p.lift_speed2, p.drop_speed1, p.drop_speed2}) {
        EXPECT_FLOAT_EQ(speed, 4);  // every stage moves at the machine speed
    }
    EXPECT_FLOAT_EQ(p.light_off_time, 3000);

    const layer_plan first = plan(0);  // the first layer drops only onto the vat floor
    // The whole drop is one layer height, 0.05 mm. That is less than the 3 mm second stage, which
    // therefore takes all of it and leaves nothing for the first.
    EXPECT_FLOAT_EQ(first.drop_distance1, 0);
    EXPECT_FLOAT_EQ(first.drop_distance2, 0.05f);

    // The second-stage distances stay set; the zero speeds alone merge the stages into 8 mm up and
    // 7.95 mm down. A second position of 0 then means that the stage is unused, not that the plate
    // goes to 0.
    tag.normal_args.drop_speed2 = 0;  // one stage
    tag.normal_args.lift_speed2 = 0;
    const layer_plan single = plan(10);
    EXPECT_FLOAT_EQ(single.drop_distance1, 7.95f);
    EXPECT_FLOAT_EQ(single.drop_distance2, 0);
    EXPECT_FLOAT_EQ(single.lift_distance1, 8);
    EXPECT_FLOAT_EQ(single.lift_position2, 0);
}

TEST_F(LayerPlan, BaseZoneAndClamps) {
    param_need_box.base_zone_mode = 1;
    // The zone is compared with layer index times layer height, not with the plate position: layer
    // 99 has its plate at 5.0 mm and is still inside. Layer 100 gives exactly 5.0 and is outside,
    // so the limit itself does not belong to the zone.
    const layer_plan inside = plan(99);  // 99 x 0.05 = 4.95 mm, below the 5 mm zone
    EXPECT_FLOAT_EQ(inside.lift_speed1, 10);
    EXPECT_FLOAT_EQ(inside.drop_speed2, 10);
    EXPECT_FLOAT_EQ(inside.light_off_time, 5000);
    const layer_plan outside = plan(100);
    EXPECT_FLOAT_EQ(outside.lift_speed1, 4);
    EXPECT_FLOAT_EQ(outside.light_off_time, 3000);
    param_need_box.base_zone_mode = 3;  // not a zone mode
    EXPECT_FLOAT_EQ(plan(0).lift_speed1, 4);

    param_need_box.motion_speed = 150;
    tag.layer_height = 3;
    // The plate would stand at 91 x 3 = 273 mm, with the lift ending at 281 and the first drop
    // stage at 276. Both positions are held at 258, and the speed of 150 at 100.
    const layer_plan high = plan(90);
    EXPECT_FLOAT_EQ(high.lift_speed1, 100);
    EXPECT_FLOAT_EQ(high.lift_position2, 258);
    EXPECT_FLOAT_EQ(high.drop_position1, 258);
}

TEST_F(LayerPlan, RestsComeOutOfTheLightOffAndNothingGoesNegative) {
    tag.normal_args.rest_time_after_drop = 500;
    tag.normal_args.rest_time_after_lift = 700;
    tag.normal_args.rest_time_before_lift = 800;
    // 3000 - 500 - 700 - 800 = 1000: the rests are part of the light-off time, not added to it.
    EXPECT_FLOAT_EQ(plan(5).light_off_time, 1000);
    tag.normal_args.rest_time_after_drop = 5000;
    tag.normal_args.exposure_time = -10;
    tag.normal_args.rest_time_after_lift = -1;
    // The 5000 ms rest alone exceeds the 3000 ms light-off, so the remainder stops at 0. Negative
    // times in the record become 0 as well.
    const layer_plan p = plan(5);
    EXPECT_FLOAT_EQ(p.light_off_time, 0);
    EXPECT_FLOAT_EQ(p.exposure_time, 0);
    EXPECT_FLOAT_EQ(p.rest_time_after_lift, 0);
}

TEST_F(LayerPlan, TransitionCanBeSwitchedOff) {
    tag.bottom_args.exposure_time = 8000;
    tag.transition_layer_count = 1;
    // Layer 1 follows the single bottom layer. One transition layer splits the way from 8000 to
    // 2000 into two steps of 3000, so it gets 5000.
    EXPECT_FLOAT_EQ(plan(1).exposure_time, 5000);
    tag.tag_flags = 1;
    EXPECT_FLOAT_EQ(plan(1).exposure_time, 2000);
}

TEST(PlannerEstimate, EqualPlansAreTimedOnce) {
    const float p[6] = {0, 0, 0, 0, 0, 0};
    machine_param_default_setting(p);
    param_need_box.motion_speed = 3;
    param_need_box.light_off = 1000;
    // The start speed equals the move speed, so moves have no ramps and their time can be worked
    // out by hand.
    axis_param_default_setting(3.0f);
    print_file_tag tag = zeroTag();
    tag.layer_count = 10;
    tag.bottom_layer_count = 3;
    tag.transition_layer_count = 2;
    for (executive_args *args : {&tag.bottom_args, &tag.normal_args}) {
        args->lift_total = 6;
    }
    tag.bottom_args.exposure_time = 9000;
    tag.normal_args.exposure_time = 3000;

    uint64_t total = 0;
    const std::string printed = quietly([&] { total = estimate_layers_time(&tag, 0); });
    // Timing a plan prints this line, so the count shows how many of the ten layers were really
    // timed.
    EXPECT_EQ(occurrences(printed, "estimate_ticks["), 4u);  // bottom, two transition layers, normal

    uint64_t expected = 0;
    quietly([&] {
        // Times each layer separately, so the total from reused results has to match the full sum.
        for (uint32_t layer = 0; layer < tag.layer_count; ++layer) {
            layer_plan plan;
            build_layer_plan(&tag, layer, &plan);
            expected += estimate_layer_time(&plan);
        }
    });
    EXPECT_EQ(total, expected);
    // 6 mm up and 6 mm down at 3 mm/s from a 3 mm/s start: 2000 ms each (less the timer's rounding) + 3 ms
    const axis_move move{6.0f, 3.0f};
    const uint64_t moveMs = axis_estimate_time(&move, 1);
    EXPECT_NEAR(double(moveMs), 2003.0, 1.0);
    const uint64_t moves = 2 * moveMs;
    // The two transition layers step down by (9000 - 3000) / 3 = 2000 ms, to 7000 and 5000. Lift
    // and drop are timed as separate move lists, so each brings its own fixed 3 ms.
    EXPECT_EQ(expected, 3 * (9000 + 1000 + moves) + (7000 + 1000 + moves) + (5000 + 1000 + moves) +
                            5 * (3000 + 1000 + moves));
}

TEST(PlannerEstimate, CalPrintTimeKeepsFractionsOfASecond) {
    // 2.5 s bottom exposure, 1.5 s light-off: whole seconds would lose 5 x 0.5 + 40 x 0.5 = 22.5 s.
    const float p[6] = {2.5f, 5.0f, 1.5f, 6.0f, 5.0f, 2.0f};
    int seconds = 0;
    const std::string printed = quietly([&] { seconds = calPrintTime(p, 40); });
    const long movesMs = 2 * (6000 / 5 + 3);
    // Moves take 2 x (1200 + 3) = 2406 ms, so the sum is 5 x 6406 + 35 x 5906 = 238740 ms. Cut to
    // 238 s, that is the 3 min 58 s searched for below.
    const long totalMs = 5 * (2500 + 1500 + movesMs) + 35 * (2000 + 1500 + movesMs);
    EXPECT_EQ(seconds, totalMs / 1000);
    EXPECT_NE(printed.find("total hour : 00 h 03 min 58 s"), std::string::npos) << printed;
}

TEST(PlannerEstimate, CalPrintTimeRefusesSpeedsTheModelCannotTime) {
    // The planner keeps whole speeds, as 5.7 became 5 above, so 0.5 and 0.9 count as 0 and such a
    // move would never end.
    for (float speed : {0.0f, 0.5f, 0.9f, -3.0f, NAN}) {
        SCOPED_TRACE(speed);
        const float p[6] = {30, speed, 4, 8, 1, 3};
        int seconds = 0;
        const std::string printed = quietly([&] { seconds = calPrintTime(p, 100); });
        EXPECT_EQ(seconds, -1);
        EXPECT_NE(printed.find("error:"), std::string::npos);
    }
    quietly([] { EXPECT_EQ(calPrintTime(nullptr, 10), -1); });
}

TEST(PlannerEstimate, ZeroLayersPrintsAZeroTotal) {
    const float p[6] = {30, 3, 4, 8, 1, 3};
    // Starts at a value that is neither the expected 0 nor the -1 of a refusal. No layers is valid
    // input with a zero time.
    int seconds = -2;
    const std::string printed = quietly([&] { seconds = calPrintTime(p, 0); });
    EXPECT_EQ(seconds, 0);
    EXPECT_NE(printed.find("total hour : 00 h 00 min 00 s\n"), std::string::npos);
}

// The GUI, the LAN bridge and the cloud link estimate at the same time: two different estimates on two
// threads each get what they get alone.
TEST(PlannerEstimate, EstimatesOnTwoThreadsKeepTheirOwnState) {
    const float slow[6] = {30, 2, 4, 8, 5, 3};
    const float fast[6] = {2.5f, 7, 1.5f, 5, 2, 2};
    const axis_move longMove{-12.0f, 6.0f};
    struct Estimate {
        const float *p;
        unsigned layers;
        float startSpeed;
        axis_move move;
        int seconds = 0;
        uint64_t moveMs = 0;
        void runOnce() {
            seconds = calPrintTime(p, layers);
            // The other thread sets a different start speed at the same time. If the axis
            // parameters were shared, the move timed next could use that one.
            axis_param_default_setting(startSpeed);
            moveMs = axis_estimate_time(&move, 1);
        }
    };
    Estimate a{slow, 300, 2, longMove};
    Estimate b{fast, 40, 7, axis_move{3.0f, 7.0f}};
    std::atomic<int> wrong{0};
    // One capture surrounds both threads because stdout belongs to the whole process; they are
    // joined before it ends.
    quietly([&] {
        // Each estimate first runs alone to give the reference that the threads compare with.
        a.runOnce();
        b.runOnce();
        // Takes its estimate by value, so the threads share only the atomic counter, which is
        // checked after both have ended.
        auto race = [&wrong](Estimate alone) {
            for (int i = 0; i < 20; ++i) {
                Estimate again = alone;
                again.runOnce();
                wrong += again.seconds != alone.seconds || again.moveMs != alone.moveMs;
            }
        };
        std::thread first(race, a);
        std::thread second(race, b);
        first.join();
        second.join();
    });
    // The two estimates must differ, or a mix-up between the threads would go unnoticed.
    EXPECT_NE(a.seconds, b.seconds);
    EXPECT_NE(a.moveMs, b.moveMs);
    EXPECT_GT(a.seconds, 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PlannerEstimate, SecondsToClock) {
    uint32_t h = 0;
    uint32_t m = 0;
    uint32_t s = 0;
    // 90061 = 25 x 3600 + 60 + 1: hours run past 24 and do not turn into days.
    utils_second2time(90061, &h, &m, &s);
    EXPECT_EQ(h, 25u);
    EXPECT_EQ(m, 1u);
    EXPECT_EQ(s, 1u);
    utils_second2time(59, &h, &m, &s);
    // Packs the three parts into one number, so 59 also proves that the earlier hour and minute
    // were overwritten with 0.
    EXPECT_EQ(h * 10000 + m * 100 + s, 59u);
}

}  // namespace
