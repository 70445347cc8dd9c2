// Per-machine print-time model: machine names, the four estimates worked out by hand, and the inputs they
// refuse.
#include "printtime/printertime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using kldlp::CPrinterTime;

// Runs an estimate with its printing hidden and returns the result by value. The callable must
// return something, and it must not capture stdout itself, as only one capture can be active at a
// time.
template <typename F>
auto quietly(F work) -> decltype(work()) {
    testing::internal::CaptureStdout();
    auto result = work();
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    return result;
}

// Holds the name as given, the normalised name and the values expected from the lookup.
struct MachineCase {
    std::string given;
    std::string name;
    float levelHeight;
    bool plainSpeed;
    float motorSpeed;
};

// Normalising turns letters to upper case, removes hyphens and drops a leading VX, while QV stays.
// The lookup then needs the whole name: QX47, QX47D and QX47DA are different machines with their
// own values.
TEST(PrinterTimeMachines, NamesAreNormalisedAndLookedUp) {
    const MachineCase cases[] = {
        {"VX-QX-47", "QX47", 236, true, 5},
        {"vx-qx-47", "QX47", 236, true, 5},
        {"Vx-qx-47-d", "QX47D", 136, true, 5},
        {"qx31rs", "QX31RS", 170, false, 1},
        {"QV-77-PRO", "QV77PRO", 320, true, 3},
        {"W82", "W82", 132, true, 5},
        {"QX47DA", "QX47DA", 136, false, 3},
        {"QZ86U", "QZ86U", 100, true, 1},
        {"QX-99", "QX99", 236, false, 3},  // unknown: the defaults
        {"", "", 236, false, 3},
    };
    for (const MachineCase &c : cases) {
        SCOPED_TRACE(c.given);
        CPrinterTime t;
        t.m_plainSpeed = true;  // must be replaced even for an unknown name
        t.setMachineName(c.given);
        EXPECT_EQ(t.m_machineName, c.name);
        EXPECT_FLOAT_EQ(t.m_levelHeight, c.levelHeight);
        EXPECT_FLOAT_EQ(t.getLevelHeight(), c.levelHeight);
        EXPECT_EQ(t.m_plainSpeed, c.plainSpeed);
        EXPECT_FLOAT_EQ(t.m_motorSpeed, c.motorSpeed);
    }
    CPrinterTime t;
    // The three tables run in parallel, so a new machine needs an entry in each of them and a new
    // count here.
    EXPECT_EQ(t.m_levelHeightMap.size(), 28u);
    EXPECT_EQ(t.m_plainSpeedMap.size(), 28u);
    EXPECT_EQ(t.m_motorSpeedMap.size(), 28u);
}

TEST(PrinterTimeEstimates, LevelLayersAndImageArea) {
    CPrinterTime t;
    t.setMachineName("QX47");  // 236 mm, plain speed 5 mm/s
    t.setLayerCount(10);
    // per layer: exposure + 4 s delay + 1 s overhead + 0.05 / 5 s + 16 / 5 s + 50 ms
    const double first = 30000 + 4000 + 1000 + 10 + 3200 + 50;
    const double other = 3000 + 4000 + 1000 + 10 + 3200 + 50;
    const double level = 236000.0 / 5;
    // In numbers: 47200 ms for the level move, 38260 for the first layer and 9 * 11260 for the
    // others, 186.8 s in all.
    EXPECT_NEAR(quietly([&] { return t.callPrinterTime(); }), (level + first + 9 * other) / 1000, 1e-3);

    // the first area comes from the screen (100 x 50 px of 0.05 mm: 12), then 1200 and 2400: 0 + 1 + 2 s
    t.setResolution(100, 50);
    // The screen measures 5 x 2.5 mm, 12.5 cut to 12, and replaces the 0 given for the first
    // layer. The other entries are divided by 1000. Layers beyond the end of this list add no area
    // time.
    t.setMaxAreaLineArea({0, 1.2e6, 2.4e6});
    EXPECT_NEAR(quietly([&] { return t.callPrinterTime(); }), (level + first + 9 * other + 3000) / 1000, 1e-3);

    t.setLayerCount(1);  // one layer that is a first layer: counted once
    t.setMaxAreaLineArea({});
    EXPECT_NEAR(quietly([&] { return t.callPrinterTime(); }), (level + first) / 1000, 1e-3);
}

TEST(PrinterTimeEstimates, D528DelaysFollowTheAreaWindow) {
    CPrinterTime t;
    t.setMachineName("QX47");
    const double level = 236000.0 / 5;
    // Unlike the general estimate, the fixed 4 s delay is left out here, because it is counted
    // together with the area delay below.
    const double first = 30000 + 1000 + 10 + 3200 + 50;  // without the delay
    const double other = 3000 + 1000 + 10 + 3200 + 50;

    // a full window of 65: every layer 4 + 65 x 0.18 s, the first eleven 11 s more
    t.setLayerCount(12);
    t.setMaxAreaLineArea(std::vector<double>(12, 65.0));
    // Each layer waits 4 + 11.7 = 15.7 s, so twelve take 188.4 s, and the extra 11 s on eleven
    // layers bring the total to 309.4 s.
    const double delays = 12 * (4 + 65 * 0.18) + 11 * 11;
    EXPECT_NEAR(quietly([&] { return t.calD528PrintTime(); }), (level + first + 11 * other) / 1000 + delays, 1e-3);

    // small areas pull the 50-layer average down one step at a time: 64, then 63
    t.setLayerCount(2);
    t.setMaxAreaLineArea({15, 15});
    // Every new area pushes out one of the 50 starting values of 65: (49 * 65 + 15) / 50 = 64,
    // then (48 * 65 + 30) / 50 = 63. Both layers are among the first eleven and get the extra 11
    // s.
    const double twoDelays = (4 + 64 * 0.18 + 11) + (4 + 63 * 0.18 + 11);
    EXPECT_NEAR(quietly([&] { return t.calD528PrintTime(); }), (level + first + other) / 1000 + twoDelays, 1e-3);
    EXPECT_EQ(t.m_areaWindow.size(), 50u);
}

TEST(PrinterTimeEstimates, D528AreaWindowBands) {
    struct Band {
        double average;
        double added;
    };
    // The factor depends on the window's average and is multiplied by that same average. The
    // values 9 and 66 lie outside the bands and add nothing.
    const Band bands[] = {{65, 65 * 0.18}, {50, 50 * 0.17}, {40, 40 * 0.16}, {30, 30 * 0.15},
                          {20, 20 * 0.14}, {10, 10 * 0.14}, {9, 0},          {66, 0}};
    for (const Band &b : bands) {
        SCOPED_TRACE(b.average);
        CPrinterTime t;
        t.m_areaWindow.assign(50, b.average);
        // Starts at 1 and not 0, to show that the method adds to the delay it is given instead of
        // replacing it.
        double delay = 1;
        // Equal to the window's contents, so taking it in leaves the average unchanged.
        double area = b.average;
        t.calculateD528DefaultParameters(delay, area);
        EXPECT_NEAR(delay, 1 + b.added, 1e-9);
    }
}

TEST(PrinterTimeEstimates, D528WindowStartsFullWhenCalledOnItsOwn) {
    CPrinterTime t;
    ASSERT_TRUE(t.m_areaWindow.empty());
    double delay = 0;
    double area = 15;
    // An empty window is first filled with 65s, so a single area of 15 gives an average of 64 and
    // a delay of 11.52 s.
    t.calculateD528DefaultParameters(delay, area);
    EXPECT_EQ(t.m_areaWindow.size(), 50u);
    EXPECT_NEAR(delay, 64 * 0.18, 1e-9);
}

TEST(PrinterTimeEstimates, D528ShortAreaListIsAnErrorValue) {
    CPrinterTime t;
    t.setLayerCount(10);
    t.setMaxAreaLineArea(std::vector<double>(5, 65.0));
    // Captured by hand because the printed text is checked too, which quietly() would throw away.
    testing::internal::CaptureStdout();
    float result = 0;
    EXPECT_NO_THROW(result = t.calD528PrintTime());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1.0f);
    EXPECT_NE(printed.find("error:"), std::string::npos);
}

// One estimate whose expected value is the sum of first-layer exposures, other exposures, delays
// and return trips.
struct FourPartCase {
    std::string name;
    std::string machine;
    int layers;
    int firstLayers;
    std::function<double(CPrinterTime &)> estimate;
    double expected;
};

TEST(PrinterTimeEstimates, FourPartSumsCountEveryLayerOnce) {
    auto t701 = [](CPrinterTime &t) { return double(t.calT701PrintTime()); };
    auto qx61l = [](CPrinterTime &t) { return t.calQX61LPrintTime(); };
    // With a coefficient the return trip is the square root of 16 / coefficient, about 7.45 s here
    // and 10.40 s below. Without one it is 8 mm divided by the speed, as in the last case: 8 / 5 =
    // 1.6 s. The two estimates know different speeds, since 5 mm/s has a coefficient in the first
    // but not in the second.
    const double trip5 = std::sqrt(16 / 0.288);   // QX47: 5 mm/s
    const double trip3 = std::sqrt(16 / 0.148);   // QX77: 3 mm/s
    const FourPartCase cases[] = {
        // first layers 30 s, others 3 s, 4 s delay per layer, return trip per layer
        {"t701", "QX47", 10, 1, t701, 30 + 9 * 3 + 40 + 10 * trip5},
        {"t701_all_first", "QX47", 10, 20, t701, 10 * 30 + 40 + 10 * trip5},
        {"t701_exactly_all_first", "QX47", 10, 10, t701, 10 * 30 + 40 + 10 * trip5},
        {"qx61l", "QX77", 10, 1, qx61l, 30 + 9 * 3 + 40 + 10 * trip3},
        {"qx61l_all_first", "QX77", 4, 6, qx61l, 4 * 30 + 16 + 4 * trip3},
        {"qx61l_no_coefficient", "QX47", 10, 1, qx61l, 30 + 27 + 40 + 10 * (8.0 / 5)},
    };
    for (const FourPartCase &c : cases) {
        SCOPED_TRACE(c.name);
        CPrinterTime t;
        t.setMachineName(c.machine);
        t.setLayerCount(c.layers);
        // May exceed the layer count: 20 first layers in a print of 10 count as 10, so no layer is
        // added twice or subtracted.
        t.m_firstLayerNum = c.firstLayers;
        EXPECT_NEAR(quietly([&] { return c.estimate(t); }), c.expected, 1e-3);
    }
}

TEST(PrinterTimeEstimates, MotorSpeedsThatCannotTimeAMoveAreRefused) {
    // NAN is listed because every ordering comparison with it is false, so a plain test for speed
    // <= 0 would let it through.
    for (float speed : {0.0f, -3.0f, NAN}) {
        SCOPED_TRACE(speed);
        CPrinterTime t;
        t.m_motorSpeed = speed;
        t.setMaxAreaLineArea({65.0});
        EXPECT_EQ(quietly([&] { return t.getLayerTime(3, true); }), -1.0);
        EXPECT_EQ(quietly([&] { return t.callPrinterTime(); }), -1.0f);
        EXPECT_EQ(quietly([&] { return t.calD528PrintTime(); }), -1.0f);
        EXPECT_EQ(quietly([&] { return t.calT701PrintTime(); }), -1.0f);
        EXPECT_EQ(quietly([&] { return t.calQX61LPrintTime(); }), -1.0);
    }
    // below 1 mm/s the whole-number speed of the return trip is 0
    CPrinterTime slow;
    // Cut to a whole number this is 0, which the return trip cannot divide by, while the general
    // estimate works with the fraction.
    slow.m_motorSpeed = 0.5f;
    EXPECT_EQ(quietly([&] { return slow.calT701PrintTime(); }), -1.0f);
    EXPECT_GT(quietly([&] { return slow.callPrinterTime(); }), 0.0f);
}

// The smoothed value belongs to the class, not to the object, so estimates that run in turn affect
// each other. Here b continues from a's 100 to 95, a goes on to 90, and b's rise to 100 takes
// effect at once.
TEST(PrinterTimeEstimates, AreaSmoothingIsSharedByAllObjects) {
    CPrinterTime a;
    CPrinterTime b;
    EXPECT_EQ(a.getDelayMaxArea(100, 0), 100u);
    EXPECT_EQ(b.getDelayMaxArea(50, 1), 95u);
    EXPECT_EQ(a.getDelayMaxArea(50, 2), 90u);
    EXPECT_EQ(b.getDelayMaxArea(100, 3), 100u);
}

}  // namespace
