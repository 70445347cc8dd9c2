// Where the platform goes during whole prints of both machines against the motion-board simulator, read back
// from the simulator's log of positions: the QV58P's resin stirring, the layers, a pause in a bottom layer.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <set>

#include <string>
#include <vector>

#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "print/klprintcompanions.h"
#include "motion/klserialmanager.h"
#include "lightoffreports.h"
#include "printenginefixture.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "storeparams.h"

namespace {

std::string describe(const std::vector<double> &v) {
    std::string out;
    for (double d : v) {
        out += QString::number(d, 'f', 3).toStdString() + " ";
    }
    return out;
}

class MachinePrint : public PrintEngineTest {
protected:
    // The seed's values of a machine that decide its moves.
    void machine(const char *model, int levelHeight, int pitch, bool stirring) {
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("TorveMachine", model);
        storeParams({{"LevelHeight", levelHeight}, {"HelicalPitch", pitch}, {"ExternalMotor", false},
                     {"ReadyRiseSwitch", stirring}, {"ReadyRiseSum", 3}, {"ReadyRiseDistance", 10},
                     {"ReadyRiseSpeed", 3}, {"ReadyRiseHeight", 20}});
        // Moves at a hundredth of their time; a position wait gives up 600 ms after a move's own time, so a
        // move that goes further than its frame says fails the print.
        KLPrintFileBase::Timing t = KLPrintFileBase::timing();
        t.motionScale = 0.01;
        t.positionMarginMs = 600;
        t.imageAckWaitMs = 3000;
        KLPrintFileBase::setTiming(t);
        floor = levelHeight;
    }
    std::unique_ptr<SimBoard> board() {
        return startBoard({"--time-scale", "0.01", "--floor", QString::number(floor)});
    }
    bool finished(const SimBoard &b) const {
        const std::vector<int> states = const_cast<MachinePrint *>(this)->publishedStates();
        return g_printStatus == 3 ||
               (!states.empty() && states.back() == 2 && m678(b).size() == static_cast<int>(jobFile.centroids.size()));
    }
    // The platform's heights above the vat, from its first arrival there to its last position before the
    // final way home.
    std::vector<double> printHeights(const SimBoard &b) const {
        const std::vector<double> z = b.positions();
        std::vector<double> out;
        size_t first = 0;
        while (first < z.size() && z[first] < floor - 1e-6) {
            ++first;
        }
        for (size_t i = first; i + 1 < z.size(); ++i) {
            out.push_back(floor - z[i]);
        }
        return out;
    }

    int floor = 0;
};

TEST_F(MachinePrint, QV58PStirsTheResinByItsOwnLiftAndPrintsToTheEnd) {
    machine("QV58P", 286, 8, true);
    auto b = board();
    REQUIRE_SIM(*b);
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([&] { return finished(*b); }, 30000);
    ASSERT_EQ(g_printStatus.load(), 2) << readPrintFileData().ErrorMessage.toStdString();
    EXPECT_EQ(m678(*b).size(), static_cast<int>(jobFile.centroids.size()));

    // Three stirring lifts of 10 mm at 3 mm/s, back down, the return to the first-layer height (already
    // there), then each layer: up by the file's lift height of 5 mm, down to one layer higher.
    std::vector<double> expected = {0, 10, 0, 10, 0, 10, 0, 0};
    for (size_t i = 0; i < jobFile.centroids.size(); ++i) {
        expected.push_back(i * 0.05 + 5);
        expected.push_back((i + 1) * 0.05);
    }
    const std::vector<double> heights = printHeights(*b);
    ASSERT_EQ(heights.size(), expected.size()) << describe(heights);
    for (size_t i = 0; i < heights.size(); ++i) {
        EXPECT_NEAR(heights[i], expected[i], 1e-3) << i << ": " << describe(heights);
    }
    EXPECT_TRUE(b->frames().contains("G0 Z10 F3 D1 S1 H8"));
    EXPECT_NEAR(b->positions().back(), 0.0, 1e-6);  // home at the end
    EXPECT_EQ(b->badFrames(), 0);
}

// Paused in a bottom layer, the QX31 lifts the platform by the pause rise (60 mm in all above the vat), not
// to the top, and takes it down again on resume; every other lift is the file's.
TEST_F(MachinePrint, QX31PausedInABottomLayerRisesByThePauseHeight) {
    machine("QX31", 170, 4, false);
    jobFile.centroids.assign(8, 20);
    jobFile.bottomLayers = 4;
    auto b = board();
    REQUIRE_SIM(*b);
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([] { return readPrintFileData().CurrentLayer >= 1; }, 10000);
    KLController::pausePrint();
    pumpUntil([] { return g_printStatus == 5; }, 10000);
    ASSERT_EQ(g_printStatus.load(), 5);
    const PrintFileData paused = readPrintFileData();
    ASSERT_LE(paused.CurrentLayer, jobFile.bottomLayers);
    const int rise = qRound(60 - paused.CurrentLayer * 0.05);
    EXPECT_EQ(paused.PauseRiseHeight, rise);
    // Paused once the rise is over.
    EXPECT_TRUE(b->frames().contains(QString("G0 Z%1 F5 D1 S1 H4").arg(rise)));
    const double pausedAt = paused.CurrentLayer * 0.05;
    EXPECT_NEAR(floor - b->positions().back(), pausedAt + rise, 1e-3) << describe(b->positions());

    KLController::startPrint();
    pumpUntil([&] { return finished(*b); }, 30000);
    ASSERT_EQ(g_printStatus.load(), 2) << readPrintFileData().ErrorMessage.toStdString();
    EXPECT_TRUE(b->frames().contains(QString("G0 Z%1 F5 D0 S1 H4").arg(rise)));

    // Above the file's lift over the last layer only once: the pause.
    const double liftTop = jobFile.centroids.size() * 0.05 + jobFile.liftHeight;
    int above = 0;
    for (double h : printHeights(*b)) {
        if (h > liftTop + 1e-6) {
            ++above;
            EXPECT_NEAR(h, pausedAt + rise, 1e-3);
        }
    }
    EXPECT_EQ(above, 1) << describe(printHeights(*b));
    EXPECT_EQ(b->badFrames(), 0);
}

// The loop sleeps between two position queries far longer than it reads, so nearly every light-off report
// arrives while it sleeps: it still takes every one (a layer without it gets no time-lapse frame).
TEST_F(MachinePrint, EveryLightOffReportReachesTheLoop) {
    machine("QX31", 170, 4, false);
    jobFile.centroids.assign(20, 20);
    KLPrintFileBase::Timing t = KLPrintFileBase::timing();
    t.pollMs = 40;
    KLPrintFileBase::setTiming(t);
    auto b = board();
    REQUIRE_SIM(*b);
    printerSerial()->setReplyWaitMs(1);
    lightoff::start();
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([&] { return finished(*b); }, 30000);
    lightoff::stop();
    EXPECT_EQ(g_printStatus.load(), 2);
    const std::vector<int> noted = lightoff::layers();
    const std::set<int> reported(noted.begin(), noted.end());
    std::set<int> all;
    for (int layer = 1; layer <= 20; ++layer) {
        all.insert(layer);
    }
    EXPECT_EQ(reported, all) << reported.size() << " of 20 layers";
}

// Pre-heat on a machine whose heater hangs on the serial board: the temperature the board reports is read, so
// the print starts as soon as the resin is warm instead of after the whole check time, and the heater stays on.
TEST_F(MachinePrint, SerialPreHeatStartsOnceTheResinIsWarm) {
    machine("QX31", 170, 4, false);
    storeParams({{"PreHeatSwitch", true}, {"PreHeatTemperature", 30.0}, {"TempCheckTime", 10},
                 {"PreModuleCheckTime", 10}});
    jobFile.centroids = {20, 20};
    // 20 degrees, warming by 2 a second while the heater is on: 5 s to 30 degrees, at a hundredth.
    auto b = startBoard({"--time-scale", "0.01", "--floor", "170", "--temperature", "20", "--heat-rate", "2"});
    REQUIRE_SIM(*b);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([&] { return !m678(*b).isEmpty() || g_printStatus == 3; }, 15000);
    ASSERT_FALSE(m678(*b).isEmpty()) << "the print did not start";
    EXPECT_LT(clock.elapsed(), 10000);
    pumpUntil([&] { return finished(*b); }, 30000);
    EXPECT_EQ(g_printStatus.load(), 2);

    // The heater got its target, the readings rose to it before the first layer, and the heater stayed on.
    const QStringList log = b->logLines();
    const int firstLayer = log.indexOf(QRegularExpression("^frame M678 .*"));
    ASSERT_GT(firstLayer, 0);
    EXPECT_TRUE(log.mid(0, firstLayer).contains("frame M105 T30 ON"));
    std::vector<double> readings;
    for (const QString &line : log.mid(0, firstLayer)) {
        if (line.startsWith("reply M105_TA")) {
            readings.push_back(line.mid(13).toDouble());
        }
    }
    ASSERT_GE(readings.size(), 2u);
    EXPECT_TRUE(std::is_sorted(readings.begin(), readings.end())) << describe(readings);
    EXPECT_GE(readings.back(), 30.0) << describe(readings);
    EXPECT_FALSE(b->frames().contains("M105 T OFF"));
    EXPECT_EQ(KLController::getPreHeatCurValue(), "30.0");

    // The temperature check of the print ends at its next warning time (the print has ended).
    storeParams({{"TempCheckTime", 0}});
    EXPECT_TRUE(g_preHeatCheck.load()->wait(10000));
}

}  // namespace
