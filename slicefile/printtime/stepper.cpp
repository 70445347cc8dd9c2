// Stepper move-time model. The planner works in f32 like the motion board's own planner so that the estimate
// follows the board's rounding; the step generator is simulated with integer timer ticks.
#include "printtime/stepper.h"

#include <cmath>
#include <cstdio>

KLDLP_THREAD_LOCAL axis_param axis_param_box;

namespace {

constexpr uint32_t TimerHz = 50000000u;
constexpr unsigned StepTableSize = 512;
// The generator reloads its rate this many ticks late, which the table and the timing both follow.
constexpr uint64_t ReloadTicks = 23;

struct StepperConstants {
    uint32_t base;  // start rate, steps/s
    uint32_t inc;   // rate gained per period, steps/s
    uint32_t periodTicks;
};

StepperConstants stepperConstants() {
    const axis_param &p = axis_param_box;
    StepperConstants c;
    c.base = static_cast<uint32_t>(static_cast<double>(p.start_speed) / p.step_length);
    c.inc = static_cast<uint32_t>(static_cast<double>(p.accel) / p.step_length * p.period);
    c.periodTicks = static_cast<uint32_t>(p.period * TimerHz);
    return c;
}

// Highest rate whose step count the table holds: the table is filled until the rate passes 511 increments.
float tableTopRate(const StepperConstants &c) { return static_cast<float>(511.0 * c.inc); }

// Steps simulated before each rate change, from the start rate. Returns the number of entries filled
// (indices 0 and 1 are 0). Counts are kept whole: a 16-bit table would cut the ramps of fast moves short.
unsigned buildStepTable(uint32_t (&table)[StepTableSize], const StepperConstants &c) {
    table[0] = 0;
    table[1] = 0;
    unsigned index = 2;
    uint32_t rate = c.base;
    uint32_t count = 0;
    uint64_t elapsed = 0;
    while (rate <= 511u * c.inc && index < StepTableSize) {
        elapsed += TimerHz / rate;
        ++count;
        const uint32_t next =
            static_cast<uint32_t>(c.inc * ((elapsed + ReloadTicks) / c.periodTicks)) + c.base;
        if (next != rate) {
            table[index++] = count;
        }
        rate = next;
    }
    return index;
}

float quantize(float rate) {
    const float step = axis_param_box.rate_step;
    return static_cast<float>(static_cast<int32_t>(rate / step)) * step;
}

float rateAfter(float from, float a, float steps) {
    return static_cast<float>(std::sqrt(static_cast<double>(from * from + (a + a) * steps)));
}

}  // namespace

extern "C" {

void axis_param_default_setting(float start_speed) {
    axis_param &p = axis_param_box;
    p.step_length = 0.000625;
    p.start_speed = start_speed;
    p.accel = 50.0f;
    p.period = 0.01;
    p.accel_rate = static_cast<float>(static_cast<double>(p.accel) / p.step_length);
    p.start_rate = static_cast<float>(static_cast<double>(p.start_speed) / p.step_length);
    p.rate_step = static_cast<float>(static_cast<double>(p.accel) * p.period / p.step_length);
}

int axis_param_check(void) {
    const axis_param &p = axis_param_box;
    const double startRate = static_cast<double>(p.start_speed) / p.step_length;
    const double inc = static_cast<double>(p.accel) / p.step_length * p.period;
    const double periodTicks = p.period * TimerHz;
    // Integer ranges first: the conversions below must be defined.
    // Every simulated step must take at least one tick, up to the table's top rate of 511 increments.
    if (!(startRate >= 0 && startRate < 4294967296.0) || !(inc >= 1 && inc * 511 < TimerHz) ||
        !(periodTicks >= 1 && periodTicks < 4294967296.0)) {
        std::printf("error: axis parameters out of range (start speed %f mm/s)\n",
                    static_cast<double>(p.start_speed));
        return -1;
    }
    const StepperConstants c = stepperConstants();
    if (c.base <= c.inc) {
        std::printf("error: axis start speed %f mm/s is not above one rate step\n",
                    static_cast<double>(p.start_speed));
        return -1;
    }
    return 0;
}

int axis_plan_blocks(const axis_move *moves, unsigned count, axis_block *blocks) {
    if (count > AXIS_MAX_MOVES) {
        std::printf("error: %u moves, at most %u can be planned\n", count, AXIS_MAX_MOVES);
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    if (!moves || !blocks || axis_param_check() != 0) {
        return -1;
    }
    const axis_param &p = axis_param_box;
    const float top = tableTopRate(stepperConstants());
    float nominal[AXIS_MAX_MOVES];
    for (unsigned i = 0; i < count; ++i) {
        const float steps = std::fabs(static_cast<float>(static_cast<double>(moves[i].distance) / p.step_length));
        const float rate = static_cast<float>(static_cast<double>(moves[i].speed) / p.step_length);
        if (!(steps < 4294967296.0f)) {
            std::printf("error: move %u of %f mm has too many steps\n", i, static_cast<double>(moves[i].distance));
            return -1;
        }
        if (!(moves[i].speed > 0) || !(rate <= top)) {
            std::printf("error: move %u speed %f mm/s cannot be timed\n", i, static_cast<double>(moves[i].speed));
            return -1;
        }
        blocks[i].steps = steps;
        blocks[i].direction = moves[i].distance > 0 ? 1 : -1;
        nominal[i] = rate;
        blocks[i].nominal_rate = rate;
    }

    const float a = p.accel_rate;
    // Forward pass: each block accelerates from where the previous one ended.
    for (unsigned i = 0; i < count; ++i) {
        axis_block &b = blocks[i];
        b.entry_rate = i == 0 ? p.start_rate : blocks[i - 1].exit_rate;
        if (i + 1 == count || b.direction * blocks[i + 1].direction < 0) {
            b.exit_rate = p.start_rate;
        } else {
            b.exit_rate = nominal[i] < nominal[i + 1] ? nominal[i] : nominal[i + 1];
        }
        b.entry_rate = quantize(b.entry_rate);
        b.nominal_rate = quantize(b.nominal_rate);
        b.exit_rate = quantize(b.exit_rate);
        const float meet = ((b.exit_rate * b.exit_rate - b.entry_rate * b.entry_rate) / (a + a) + b.steps) * 0.5f;
        const float toNominal = (b.nominal_rate * b.nominal_rate - b.entry_rate * b.entry_rate) / (a + a);
        if (meet < 0) {
            // cannot slow down in time; the reverse pass lowers the entry
        } else if (toNominal < meet) {
            if (b.steps <= toNominal) {
                const float reach = rateAfter(b.entry_rate, a, b.steps);
                b.exit_rate = quantize(b.exit_rate < reach ? b.exit_rate : reach);
            }
        } else if (b.steps > meet) {
            b.nominal_rate = quantize(rateAfter(b.entry_rate, a, meet));
        } else {
            b.nominal_rate = quantize(rateAfter(b.entry_rate, a, b.steps));
            b.exit_rate = b.nominal_rate;
        }
    }
    // Reverse pass: the list ends at rest, and each block must be able to slow down to its successor.
    for (unsigned k = count; k-- > 0;) {
        axis_block &b = blocks[k];
        b.exit_rate = k + 1 == count ? 0.0f : blocks[k + 1].entry_rate;
        const float meet = ((b.exit_rate * b.exit_rate - b.entry_rate * b.entry_rate) / (a + a) + b.steps) * 0.5f;
        const float toNominal = (b.nominal_rate * b.nominal_rate - b.entry_rate * b.entry_rate) / (a + a);
        if (meet < 0) {
            const float reach = rateAfter(b.exit_rate, a, b.steps);
            b.entry_rate = quantize(b.entry_rate < reach ? b.entry_rate : reach);
            b.nominal_rate = b.entry_rate;
        } else if (toNominal < meet) {
            if (b.steps <= toNominal) {
                const float reach = rateAfter(b.entry_rate, a, b.steps);
                b.exit_rate = quantize(b.exit_rate < reach ? b.exit_rate : reach);
            }
        } else {
            b.nominal_rate = quantize(rateAfter(b.entry_rate, a, b.steps > meet ? meet : b.steps));
        }
    }
    return static_cast<int>(count);
}

uint64_t axis_estimate_time(const axis_move *moves, unsigned count) {
    axis_block blocks[AXIS_MAX_MOVES];
    const int planned = axis_plan_blocks(moves, count, blocks);
    if (planned < 0) {
        return AXIS_TIME_ERROR;
    }
    uint64_t total = 3;
    for (int i = 0; i < planned; ++i) {
        const uint64_t t = stepper_estimate_time(
            static_cast<uint32_t>(blocks[i].entry_rate), static_cast<uint32_t>(blocks[i].nominal_rate),
            static_cast<uint32_t>(blocks[i].exit_rate), static_cast<uint32_t>(blocks[i].steps));
        if (t == AXIS_TIME_ERROR) {
            return AXIS_TIME_ERROR;
        }
        total += t;
    }
    return total;
}

uint64_t stepper_estimate_time(uint32_t entry, uint32_t nominal, uint32_t exit, uint32_t steps) {
    if (axis_param_check() != 0) {
        return AXIS_TIME_ERROR;
    }
    const StepperConstants c = stepperConstants();
    uint32_t table[StepTableSize];
    const unsigned filled = buildStepTable(table, c);

    entry = entry < c.base ? c.base : entry;
    nominal = nominal < c.base ? c.base : nominal;
    exit = exit < c.base ? c.base : exit;
    const uint32_t iE = (entry - c.base) / c.inc + 1;
    const uint32_t iN = (nominal - c.base) / c.inc + 1;
    const uint32_t iX = (exit - c.base) / c.inc + 1;
    if (iE >= filled || iN >= filled || iX >= filled) {
        std::printf("error: step rates %u/%u/%u lie past the step table\n", entry, nominal, exit);
        return AXIS_TIME_ERROR;
    }

    int64_t acc = int64_t(table[iN]) - table[iE] + 1;
    int64_t dec = int64_t(table[iN]) - table[iX] + 1;
    const int64_t cruise = int64_t(steps) - acc - dec;

    // Tick sums are 64-bit: a move of more than about 86 s would wrap 32 bits. Each rate level lasts one
    // acceleration period, as in the step table, and a ramp ends when its steps are used up.
    uint64_t used = 0;
    if (acc > 0) {
        uint64_t budget = 0;
        uint64_t v = entry;
        while (v <= nominal && acc > 0) {
            budget += c.periodTicks;
            const uint64_t w = TimerHz / v;
            while (used + ReloadTicks < budget && acc > 0) {
                used += w;
                --acc;
            }
            v += c.inc;
        }
        for (; acc > 0; --acc) {
            used += TimerHz / v;
        }
    }
    uint64_t used2 = 0;
    if (dec > 0) {
        uint64_t budget = 0;
        uint64_t v = nominal;
        while (v > exit && dec > 0) {
            budget += c.periodTicks;
            v -= c.inc;
            const uint64_t w = TimerHz / v;
            while (used2 + ReloadTicks < budget && dec > 0) {
                used2 += w;
                --dec;
            }
        }
        for (; dec > 0; --dec) {
            used2 += TimerHz / v;
        }
    }
    const uint64_t cruiseTicks = cruise > 0 ? uint64_t(cruise) * (TimerHz / nominal) : 0;
    const float ticks = static_cast<float>(used + used2 + cruiseTicks);
    return static_cast<uint64_t>(ticks * 1000.0f / 50000000.0f);
}

}  // extern "C"
