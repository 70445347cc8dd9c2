// The arithmetic of the calibration runs: readings, moves, the border and mirroring of the grey grid, the
// verdicts, the grey-level steps, the current search and the stored default current.
#include <gtest/gtest.h>

#include "config/klparsefilemanager.h"
#include "maskcal/calsteps.h"
#include "maskcal/lightgrid.h"
#include "maskcal/mengcalibrate.h"
#include "config/printparamater.h"
#include "tempdevroot.h"

namespace {

// Checks the calibration arithmetic by direct calls, with no fixture or motion board attached.
// Most tests walk a table of cases and trace the current one, and they expect exact numbers, so a
// change in rounding or limits shows up here. The current search is instead fed reading after
// reading, because each value it tries depends on the answers before. The grid test works on
// process-wide state, the light grids and the parameter store, and so has a fixture class that
// resets them.
TEST(MaskCalStepsTest, PrinterDrivenReadings) {
    struct Case {
        const char *text;
        unsigned scale;
        bool ok;
        unsigned value;
    } cases[] = {
        {"M123.6\n", 1, true, 124}, {"M123.4\n", 1, true, 123}, {"light M 50.5 M7\nM9", 2, true, 101},
        {"123.6\n", 1, false, 0},   {"\n", 1, false, 0},         {"", 1, false, 0},
        {"Mabc\n", 1, true, 0},
        // No light a sensor measures: a miss, not a wrapped or undefined value.
        {"M-5.4\n", 1, false, 0},  {"M1e30\n", 1, false, 0},   {"Mnan\n", 1, false, 0},
        {"Minf\n", 1, false, 0},   {"M2000000000\n", 4, false, 0}, {"M4294967000\n", 1, true, 4294967040u},
    };
    // The value counts only when the parse succeeds. The first M decides and later ones are
    // ignored: 50.5 at scale 2 gives 101. An M without a number is still a reading of 0, while
    // text without an M is a miss. 4294967000 comes back as 4294967040, the nearest
    // single-precision float.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned v = 0;
        EXPECT_EQ(parseLightReading(c.text, c.scale, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(MaskCalStepsTest, MovesAndSerpentinePath) {
    EXPECT_EQ(moveCommand(8.0f, 40.0f, 0, 1, 40.0f), "G0 Z8 F40 D0 S1 H40 ");
    EXPECT_EQ(moveCommand(22.5f, 40.0f, 1, 0, 40.0f), "G0 Z22.5 F40 D1 S0 H40 ");
    EXPECT_EQ(moveCommand(7.0f * 10, 40.0f, 0, 1, 40.0f), "G0 Z70 F40 D0 S1 H40 ");

    const MengCalibratePara p;  // 11 points a row
    struct Case {
        unsigned index, x, y;
        const char *move;
    } cases[] = {
        {0, 0, 0, "G0 Z7 F40 D0 S1 H40 "},   {10, 10, 0, "G0 Z5 F40 D0 S0 H40 "},
        {11, 10, 1, "G0 Z7 F40 D1 S1 H40 "}, {12, 9, 1, "G0 Z7 F40 D1 S1 H40 "},
        {21, 0, 1, "G0 Z5 F40 D0 S0 H40 "},  {22, 0, 2, "G0 Z7 F40 D0 S1 H40 "},
    };
    // The move expected for a point is the one that leaves it. Points 0 to 10 run up row 0, point
    // 10 steps 5 in y, and point 11 starts row 1 at x = 10 and heads back with D1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        unsigned x = 99, y = 99;
        serpentinePoint(c.index, p.nPointsX, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(serpentineMove(p, x, y), c.move);
    }
}

TEST(MaskCalStepsTest, VerdictsOfAnEvaluation) {
    // 1900 of 4000 is 47.5 percent and rounds up to 48. A maximum of 0 gives 0 instead of a
    // division by zero.
    EXPECT_EQ(uniformityPercent(1900, 4000), 48u);
    EXPECT_EQ(uniformityPercent(5, 0), 0u);
    MengCalibratePara p;
    p.screenBrighMin = 3000;
    p.screenBrighMax = 5000;
    p.nUniPercentMin = 47;
    struct Case {
        bool needcheck;
        Evaluation e;
        unsigned uniMin;
        QString text;
    } cases[] = {
        {true, {true, 4000, 1900, 48}, 47, "fail, 请重新进行白图校正"},
        {true, {false, 4000, 1900, 48}, 47, ""},
        {true, {false, 4000, 1900, 48}, 49, "fail, 请重新进行白图校正"},
        {true, {true, 5001, 3000, 90}, 47, "fail, 电流超出范围请调节\n"},
        {true, {true, 2999, 0, 0}, 47, "fail, 电流超出范围请调节\nfail, 请重新进行白图校正fail, 光强有0值，数据有误"},
        {false, {false, 1, 1, 1}, 99, ""},
        {false, {true, 1, 0, 1}, 99, "fail, 光强有0值，数据有误"},
    };
    // Failure texts are joined in a fixed order: current, uniformity, zero light. With needcheck
    // off a zero reading is still reported, even where the light and the uniformity are far
    // outside their limits.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        p.needcheck = c.needcheck;
        p.nUniPercentMin = c.uniMin;
        EXPECT_EQ(evaluationFailures(p, c.e), c.text);
    }
}

TEST(MaskCalStepsTest, GreyLevelSteps) {
    struct Case {
        unsigned char current;
        long long d;
        bool rowBefore;
        unsigned char before;
        unsigned char next;
    } cases[] = {
        {220, 100, false, 0, 216},   // 100 / 22.5 + 0.49 = 4.93 -> 4
        {220, -100, false, 0, 224},  // -4
        {200, 20, false, 0, 200},    // within the tolerance: no rounding push, 0.88 -> 0
        {152, 200, false, 0, 150},   // not below 150
        {250, -300, false, 0, 255},  // not above 255
        {240, -100, true, 200, 230},  // at most 30 above the cell of the row before
        {240, 100, true, 255, 236},
        {200, 450, true, 240, 210},   // at most 30 below
    };
    // A positive difference means too bright and lowers the level. The limit against the row
    // before comes after the step: 240 with -100 would go to 244 but stops at 200 + 30 = 230, and
    // 200 with 450 would fall to 180 but stops at 240 - 30 = 210.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(nextGreyLevel(c.current, c.d, 25, 22.5f, c.rowBefore, c.before), c.next);
    }
}

TEST(MaskCalStepsTest, CurrentSearchHalvesItsStep) {
    // Always too dark: 100, 150, then +25, +12, +6, +3, +1, +1, and the eighth reading gives up.
    CurrentSearch up(200);
    // The starting value is half the highest current and is itself the first one measured, so
    // eight values are tried although only seven steps are taken.
    std::vector<int> tried{up.value()};
    CurrentSearch::Outcome o = CurrentSearch::TryAgain;
    while ((o = up.after(-100, 25)) == CurrentSearch::TryAgain) {
        tried.push_back(up.value());
    }
    EXPECT_EQ(tried, (std::vector<int>{100, 150, 175, 187, 193, 196, 197, 198}));
    EXPECT_EQ(o, CurrentSearch::OutOfSteps);

    CurrentSearch down(200);
    down.after(26, 25);  // target + 26 is too bright
    EXPECT_EQ(down.value(), 50);
    // The tolerance includes both its ends: 25 above and 25 below are accepted, 26 is not.
    EXPECT_EQ(down.after(25, 25), CurrentSearch::Reached);  // target + 25 is accepted
    EXPECT_EQ(down.after(-25, 25), CurrentSearch::Reached);
}

TEST(MaskCalStepsTest, StoredDefaultCurrentAndStartPosition) {
    // The stored current lies above the one found, 210 for 200 and 135 for 120, yet 255 stays 255.
    // The last two calls give -1 rather than a current.
    EXPECT_EQ(defaultCurrentFor(200, 255), 210);
    EXPECT_EQ(defaultCurrentFor(120, 255), 135);
    EXPECT_EQ(defaultCurrentFor(255, 255), 255);
    EXPECT_EQ(defaultCurrentFor(60, 63), -1);
    EXPECT_EQ(defaultCurrentFor(60, 40), -1);

    struct Case {
        const char *x, *y;
        bool autoWalk;
        float px, py;
        QString text;
    } cases[] = {
        {"", "14", true, 100, 100, ""},
        {"12", "14", false, 100, 100, "STARTPOS X12 Y14 "},
        {"12", "14", true, 120.5f, 68.4f, "STARTPOS X12 Y14 LX120.5 LY68.4 "},
        {"12", "14", true, 10.0f, 68.0f, "STARTPOS X12 Y14 "},
        {"12", "14", true, 68.0f, 10000.0f, "STARTPOS X12 Y14 "},
    };
    // Without a start X there is no text at all. The LX and LY part needs automatic walking and
    // both physical coordinates in range: one bad coordinate, such as 10 or 10000, drops the pair
    // but keeps X and Y.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        MengCalibratePara p;
        p.strStartPosX = c.x;
        p.strStartPosY = c.y;
        p.bCalToolAutoWalk = c.autoWalk;
        p.fPhysicalX = c.px;
        p.fPhysicalY = c.py;
        EXPECT_EQ(startPositionText(p), c.text);
    }
}

class MaskCalGridTest : public ::testing::Test {
protected:
    // The store and both grids outlive a test, so whatever an earlier one left would leak into
    // this one's cells.
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        root.write("/device/config/.keep", "");
        g_nLigthData.release();
        g_originalData.release();
    }
    void TearDown() override { KLParseFileManager::getInstance()->clear(); }
    TempDeviceRoot root;
};

TEST_F(MaskCalGridTest, BorderFillAndMirroring) {
    MengCalibrate cal;
    cal.setGridSize(3, 2);  // 3 x 2 points: 5 x 4 cells
    const unsigned char points[3][2] = {{100, 120}, {240, 200}, {10, 140}};
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned c = 0; c < 2; ++c) {
            // Measured points start at cell (1, 1), which leaves the outer ring free for the
            // border that recvDataDeal() fills in.
            g_nLigthData.set(r + 1, c + 1, points[r][c]);
        }
    }
    cal.setGridSize(5, 4);  // the evaluation's size with the border
    cal.recvDataDeal();
    EXPECT_EQ(g_nLigthData.at(1, 0), 80);   // 2 x 100 - 120
    EXPECT_EQ(g_nLigthData.at(2, 0), 255);  // 2 x 240 - 200, limited
    EXPECT_EQ(g_nLigthData.at(3, 0), 0);    // 2 x 10 - 140, limited
    EXPECT_EQ(g_nLigthData.at(0, 1), 0);    // 2 x 100 - 240
    EXPECT_EQ(g_nLigthData.at(4, 2), 80);   // 2 x 140 - 200

    // A row-by-row copy, four cells to a row, because doMirrored() changes the grid in place. Cell
    // (r, c) is at r * 4 + c.
    std::vector<unsigned char> before;
    for (unsigned r = 0; r < 5; ++r) {
        for (unsigned c = 0; c < 4; ++c) {
            before.push_back(g_nLigthData.at(r, c));
        }
    }
    cal.doMirrored("XY");
    for (unsigned r = 0; r < 5; ++r) {
        for (unsigned c = 0; c < 4; ++c) {
            EXPECT_EQ(g_nLigthData.at(r, c), before[(4 - r) * 4 + (3 - c)]) << r << "," << c;
        }
    }
    // Works on the grid already mirrored by "XY". "Y" reverses the columns, so (0, 0) takes that
    // grid's (0, 3), which came from (4, 0) of the copy.
    cal.doMirrored("Y");
    EXPECT_EQ(g_nLigthData.at(0, 0), before[4 * 4 + 0]);
}

}  // namespace
