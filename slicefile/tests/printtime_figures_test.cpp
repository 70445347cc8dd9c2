// The worked figures of the print-time estimators, in one table.
#include "printtime/printertime.h"
#include "printtime/printplanner.h"
#include "printtime/printplanner_internal.h"
#include "printtime/stepper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// One row of the table. The callable builds its own input and returns a single number, so rows
// that check several things fold them into one value. A tolerance of 0 demands an exact match.
struct Figure {
    std::string name;
    std::function<double()> actual;
    double expected;
    double tolerance;
};

// Plans and settings are read from this plain struct, so every field starts at zero and a row sets
// just what it is about.
print_file_tag zeroTag() {
    print_file_tag tag;
    std::memset(&tag, 0, sizeof tag);
    return tag;
}

TEST(PrintTimeFigures, WorkedFiguresReproduce) {
    const std::vector<Figure> figures = {
        {"no moves cost the fixed 3 ms", [] { return double(axis_estimate_time(nullptr, 0)); }, 3, 0},
        {"start speed = move speed: one step up, one down, the rest cruising",
         [] {
             axis_param_default_setting(5.0f);  // 8000 steps/s
             // 16000 steps at a constant 8000 steps/s take 2 s, without any time for speeding up.
             return double(stepper_estimate_time(8000, 8000, 0, 16000));
         },
         16000.0 / 8000.0 * 1000.0, 0},
        {"a layer without moves costs 6 ms",
         [] {
             // The machine settings persist between calls, so the row sets them to zero instead of
             // relying on what ran before. The 6 ms are twice the fixed 3 ms of the first row.
             const float p[6] = {0, 0, 0, 0, 0, 0};
             machine_param_default_setting(p);
             print_file_tag tag = zeroTag();
             layer_plan plan;
             build_layer_plan(&tag, 0, &plan);
             return double(estimate_layer_time(&plan));
         },
         6, 0},
        {"no layers, no time",
         [] {
             const float p[6] = {30, 3, 4, 8, 1, 3};
             return double(calPrintTime(p, 0));
         },
         0, 0},
        {"a shorter lift pulls the second drop stage down with it",
         [] {
             print_file_tag tag = zeroTag();
             printer_set_args(&tag, 0, 8);
             printer_set_args(&tag, 3, 5);
             // Argument 0 is the lift and argument 3 the second drop stage. Lowering the lift from
             // 8 to 4 cuts the stage from 5 to 4, equal to the lift, whereas the next row shows
             // that setting an equal value directly is refused.
             printer_set_args(&tag, 0, 4);
             return double(tag.bottom_args.drop_distance2);
         },
         4, 0},
        {"a second drop stage as long as the lift is refused",
         [] {
             print_file_tag tag = zeroTag();
             printer_set_args(&tag, 0, 6);
             return double(printer_set_args(&tag, 3, 6));
         },
         -1, 0},
        {"the light value is stored even when unchanged",
         [] {
             print_file_tag tag = zeroTag();
             tag.bottom_args.exposure_pwm = 255;
             // Adding the return code checks both at once: 0 + 255 is 255, while a refusal with -1
             // would give 254.
             return double(printer_set_args(&tag, 9, 255)) + tag.bottom_args.exposure_pwm;
         },
         255, 0},
        {"a lift speed change of 0.00005 is ignored but accepted",
         [] {
             print_file_tag tag = zeroTag();
             tag.bottom_args.lift_speed1 = 3.0f;
             // The change is tiny but still representable as a float, so the exact comparison
             // below would notice if it had been stored.
             const int result = printer_set_args(&tag, 4, 3.00005);
             return result == 0 && tag.bottom_args.lift_speed1 == 3.0f ? 1.0 : 0.0;
         },
         1, 0},
        {"three transition layers from 8000 to 2000 ms",
         [] {
             const float p[6] = {0, 0, 0, 0, 0, 0};
             machine_param_default_setting(p);
             print_file_tag tag = zeroTag();
             tag.layer_count = 10;
             tag.bottom_layer_count = 2;
             tag.transition_layer_count = 3;
             tag.bottom_args.exposure_time = 8000;
             tag.normal_args.exposure_time = 2000;
             double digits = 0;
             // Layers 0 and 1 are bottom layers, so 2 to 4 are the transition. The 6000 ms
             // difference is split into 3 + 1 = 4 steps of 1500, which gives 6500, 5000 and 3500.
             for (uint32_t layer = 2; layer <= 4; ++layer) {
                 layer_plan plan;
                 build_layer_plan(&tag, layer, &plan);
                 // Packs the three times into one number, four decimal digits each: 6500, 5000,
                 // 3500 become 650050003500, which a double holds exactly.
                 digits = digits * 10000 + plan.exposure_time;
             }
             return digits;
         },
         650050003500.0, 0},
        {"QX31 layer time at 3 s without delay (height term in ms)",
         [] {
             kldlp::CPrinterTime t;
             t.setMachineName("QX31");
             // The terms add up to 14750 ms; the layer height and the 16 mm of travel are both
             // timed at 1.5 mm/s.
             return t.getLayerTime(3, false);
         },
         3000 + 1000 + 0.05 / 1.5 * 1000 + 16 / 1.5 * 1000 + 50, 1e-6},
        {"area smoothing: 100 then 50",
         [] {
             kldlp::CPrinterTime t;
             t.getDelayMaxArea(100, 0);
             // A falling area is followed slowly, so the result is 95 and not 50. The call with
             // 100 comes first because the smoothing starts from the value left by the previous
             // call.
             return double(t.getDelayMaxArea(50, 1));
         },
         95, 0},
        {"area smoothing: a rise takes effect at once",
         [] {
             kldlp::CPrinterTime t;
             t.getDelayMaxArea(100, 0);
             t.getDelayMaxArea(50, 1);
             return double(t.getDelayMaxArea(200, 2));
         },
         200, 0},
        {"motor speed 6 has no coefficient: lift height / 6 per return trip",
         [] {
             kldlp::CPrinterTime t;
             // Set directly, without a machine name, to reach a speed that has no coefficient; the
             // time is then 8 mm divided by the speed.
             t.m_motorSpeed = 6;
             return double(t.calculateT701ReturnTripTime());
         },
         8.0 / 6.0, 1e-6},
        {"no layers, no image area",
         [] {
             kldlp::CPrinterTime t;
             // The list holds two areas, but the layer count was never set, so neither is used.
             t.setMaxAreaLineArea({5e6, 5e6});
             return t.getImageArea(0);
         },
         0, 0},
        {"VX-QX-47 is the QX47: 236 mm, plain speed 5 mm/s",
         [] {
             kldlp::CPrinterTime t;
             t.setMachineName("VX-QX-47");
             // Folds height and speed into one number, 236 * 10 + 5 = 2365, and gives -1 when the
             // name or the speed kind is wrong.
             return t.m_machineName == "QX47" && t.m_plainSpeed ? t.m_levelHeight * 10 + t.m_motorSpeed : -1.0;
         },
         2365, 0},
        {"vx-qx-47 is the same machine",
         [] {
             kldlp::CPrinterTime t;
             t.setMachineName("vx-qx-47");
             return t.m_machineName == "QX47" && t.m_plainSpeed ? t.m_levelHeight * 10 + t.m_motorSpeed : -1.0;
         },
         2365, 0},
    };
    for (const Figure &f : figures) {
        SCOPED_TRACE(f.name);
        // The estimators print while they work. The capture ends before the check so that a
        // failure message still reaches the console.
        testing::internal::CaptureStdout();
        const double actual = f.actual();
        testing::internal::GetCapturedStdout();
        EXPECT_NEAR(actual, f.expected, f.tolerance);
    }
}

}  // namespace
