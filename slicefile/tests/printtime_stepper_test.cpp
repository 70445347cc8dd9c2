// Stepper move-time model: planned rates, move times against trapezoid profiles worked out by hand, and the
// inputs it refuses.
#include "printtime/stepper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double Accel = 50.0;        // mm/s^2
constexpr double RateStepSpeed = 0.5;  // mm/s: the planner keeps rates to multiples of 800 steps/s
constexpr double PeriodMs = 10.0;      // acceleration period

double quantized(double speed) { return std::floor(speed / RateStepSpeed) * RateStepSpeed; }

// Seconds for d mm entering at u, cruising at v and leaving at w (mm/s), ramps at constant acceleration.
double trapezoid(double d, double u, double v, double w) {
    return d / v + (v - u) * (v - u) / (2 * Accel * v) + (v - w) * (v - w) / (2 * Accel * v);
}

// One move from and back to the start speed s0: the peak is the move speed, or the speed reached halfway
// when the move is too short, rounded down to the planner's rate step.
double restToRest(double d, double s0, double v) {
    const double halfway = std::sqrt(s0 * s0 + Accel * d);
    const double peak = std::max(s0, quantized(std::min(v, halfway)));
    return trapezoid(d, s0, peak, s0);
}

struct MoveCase {
    std::string name;
    float startSpeed;
    std::vector<axis_move> moves;
    double handMs;  // without the fixed 3 ms of a move list
};

void PrintTo(const MoveCase &c, std::ostream *os) { *os << c.name; }

class StepperMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(StepperMoves, MatchesTheTrapezoidWithinOnePeriodPerMove) {
    const MoveCase &c = GetParam();
    axis_param_default_setting(c.startSpeed);
    const uint64_t ms = axis_estimate_time(c.moves.data(), static_cast<unsigned>(c.moves.size()));
    ASSERT_NE(ms, AXIS_TIME_ERROR);
    // A rate level lasts a whole period, so each ramp pair may be up to one period off; plus ms truncation.
    const double tolerance = PeriodMs * static_cast<double>(c.moves.size()) + 1.0;
    EXPECT_NEAR(static_cast<double>(ms), 3.0 + c.handMs, tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, StepperMoves,
    ::testing::Values(
        // too short to reach 5 mm/s: peak sqrt(1 + 50 * 0.2) = 3.3 -> 3.0 mm/s
        MoveCase{"short_triangle", 1.0f, {{0.2f, 5.0f}}, 1000 * restToRest(0.2, 1, 5)},
        MoveCase{"short_downwards", 1.0f, {{-0.2f, 5.0f}}, 1000 * restToRest(0.2, 1, 5)},
        MoveCase{"trapezoid", 1.0f, {{3.0f, 5.0f}}, 1000 * restToRest(3, 1, 5)},
        // ramps of more than 65535 steps each
        MoveCase{"fast_trapezoid", 2.0f, {{100.0f, 100.0f}}, 1000 * restToRest(100, 2, 100)},
        // 100 s: more timer ticks than 32 bits hold
        MoveCase{"long_100s", 2.0f, {{200.0f, 2.0f}}, 100000.0},
        MoveCase{"long_ramped", 1.0f, {{150.0f, 1.5f}}, 1000 * restToRest(150, 1, 1.5)},
        // 3.3 mm/s is planned as 3.0 mm/s
        MoveCase{"quantised_speed", 1.0f, {{6.0f, 3.3f}}, 1000 * restToRest(6, 1, 3.0)},
        // a reversal comes to the start speed in between
        MoveCase{"reversing", 1.0f, {{8.0f, 10.0f}, {-8.0f, 10.0f}}, 2000 * restToRest(8, 1, 10)},
        MoveCase{"reversing_short", 2.0f, {{0.3f, 10.0f}, {-0.3f, 10.0f}}, 2000 * restToRest(0.3, 2, 10)},
        // same direction: no stop at the junction, which is passed at the lower of the two speeds
        MoveCase{"junction", 1.0f, {{5.0f, 5.0f}, {5.0f, 10.0f}},
                 1000 * (trapezoid(5, 1, 5, 5) + trapezoid(5, 5, 10, 1))}),
    [](const ::testing::TestParamInfo<MoveCase> &info) { return info.param.name; });

bool multipleOfRateStep(float rate) {
    const float step = axis_param_box.rate_step;
    return std::fmod(rate, step) == 0.0f;
}

TEST(StepperPlan, RatesAreWholeRateStepsAndReversalsSlowDown) {
    axis_param_default_setting(1.3f);  // start rate 2080: not itself a multiple of 800
    const std::vector<std::vector<axis_move>> lists = {
        {{0.05f, 7.3f}},
        {{12.0f, 9.9f}, {-4.0f, 3.7f}},
        {{2.0f, 4.0f}, {2.0f, 8.0f}, {0.5f, 2.5f}, {-6.0f, 20.0f}},
    };
    for (const auto &moves : lists) {
        axis_block blocks[AXIS_MAX_MOVES];
        ASSERT_EQ(axis_plan_blocks(moves.data(), static_cast<unsigned>(moves.size()), blocks),
                  static_cast<int>(moves.size()));
        const float startRate = std::floor(axis_param_box.start_rate / 800.0f) * 800.0f;
        EXPECT_EQ(blocks[0].entry_rate, startRate);
        EXPECT_EQ(blocks[moves.size() - 1].exit_rate, 0.0f);
        for (size_t i = 0; i < moves.size(); ++i) {
            SCOPED_TRACE("list of " + std::to_string(moves.size()) + ", block " + std::to_string(i));
            EXPECT_TRUE(multipleOfRateStep(blocks[i].entry_rate)) << blocks[i].entry_rate;
            EXPECT_TRUE(multipleOfRateStep(blocks[i].nominal_rate)) << blocks[i].nominal_rate;
            EXPECT_TRUE(multipleOfRateStep(blocks[i].exit_rate)) << blocks[i].exit_rate;
            EXPECT_LE(blocks[i].nominal_rate, moves[i].speed / 0.000625f);
            EXPECT_EQ(blocks[i].direction, moves[i].distance > 0 ? 1 : -1);
            if (i + 1 < moves.size()) {
                EXPECT_EQ(blocks[i].exit_rate, blocks[i + 1].entry_rate);
                if (moves[i].distance * moves[i + 1].distance < 0) {
                    EXPECT_LE(blocks[i].exit_rate, startRate);
                }
            }
        }
    }
}

TEST(StepperPlan, SixteenMovesArePlannedSeventeenRefused) {
    axis_param_default_setting(2.0f);
    std::vector<axis_move> moves(17, axis_move{1.0f, 2.0f});
    EXPECT_EQ(axis_estimate_time(moves.data(), 16), 3u + 16u * 500u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(axis_estimate_time(moves.data(), 17), AXIS_TIME_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error:"), std::string::npos);
}

TEST(StepperRefusals, StartSpeedsAtOrBelowOneRateStep) {
    const axis_move move{5.0f, 5.0f};
    // 0.5 mm/s is exactly one rate step (800 steps/s): the step table would overrun.
    for (float start : {0.0f, 0.3f, 0.5f, -2.0f, NAN}) {
        SCOPED_TRACE(start);
        axis_param_default_setting(start);
        EXPECT_EQ(axis_param_check(), -1);
        EXPECT_EQ(axis_estimate_time(&move, 1), AXIS_TIME_ERROR);
        EXPECT_EQ(stepper_estimate_time(8000, 8000, 0, 1000), AXIS_TIME_ERROR);
    }
    axis_param_default_setting(0.501f);  // 801 steps/s
    EXPECT_EQ(axis_param_check(), 0);
    EXPECT_NE(axis_estimate_time(&move, 1), AXIS_TIME_ERROR);
}

TEST(StepperRefusals, MovesThatCannotBeTimed) {
    axis_param_default_setting(2.0f);
    const std::vector<axis_move> bad = {
        {5.0f, 0.0f},      // never arrives
        {5.0f, -3.0f},     // no speed
        {5.0f, NAN},       //
        {5.0f, 300.0f},    // beyond the step table (about 255 mm/s)
        {3.0e6f, 5.0f},    // more steps than 32 bits
        {INFINITY, 5.0f},  //
    };
    for (const axis_move &move : bad) {
        SCOPED_TRACE(std::to_string(move.distance) + " mm at " + std::to_string(move.speed));
        EXPECT_EQ(axis_estimate_time(&move, 1), AXIS_TIME_ERROR);
    }
    // A rate whose table entry does not exist.
    EXPECT_EQ(stepper_estimate_time(3200, 2000000, 0, 1000), AXIS_TIME_ERROR);
}

}  // namespace
