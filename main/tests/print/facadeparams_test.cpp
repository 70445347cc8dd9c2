// The facade's print parameters: the clamps and checks over the machine's limits, the fractional cushion
// values and limits, the reset from the factory copy, each save read back from the file by another reader.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <functional>
#include <string>
#include <vector>

#include "configtestsupport.h"
#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "config/printparadata.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

// The product group as the machine-parameter file holds it; the cushion limits carry fractions.
const char kMachineFile[] =
    "[P1]\n"
    "InitExposure=30\nDelayLight=4\nPrintExposure=20\nPrintHeight=6\nEleSpeed=3\nBottomExposureNum=4\n"
    "CushionSpeed=20\nCushionDelayLight=1\nCushionThickness=0.5\n"
    "MinInitExposure=10\nMaxInitExposure=70\nMinDelayLight=1\nMaxDelayLight=10\n"
    "MinPrintExposure=10\nMaxPrintExposure=100\nMinRiseHeight=3\nMaxRiseHeight=10\n"
    "MinMotorSpeed=1\nMaxMotorSpeed=10\nMinExposureLayersNum=1\nMaxExposureLayersNum=10\n"
    "CushionMinSpeed=10\nCushionMaxSpeed=100\nCushionMinDelayLight=0.5\nCushionMaxDelayLight=2.5\n"
    "CushionMinThickness=0.2\nCushionMaxThickness=1\n"
    "AdaptiveMinCushionSpeed=15\nAdaptiveMaxCushionSpeed=60\n";

// Only the values are given, no limits, and each one differs from its counterpart in the machine
// file, so a reset that left a value alone can be told from one that copied it. PrintExposure is
// in tenths of a second: 25 here is read back as 2.5.
const char kFactoryFile[] =
    "[P1]\n"
    "InitExposure=40\nDelayLight=2\nPrintExposure=25\nPrintHeight=8\nEleSpeed=4\nBottomExposureNum=6\n"
    "CushionSpeed=30.5\nCushionDelayLight=1.5\nCushionThickness=0.25\n";

class FacadeParamsTest : public ::testing::Test {
protected:
    // The order matters: both files must be on disk before the store parses the group, and the
    // record is then built from the store. Clearing the store first keeps values parsed by an
    // earlier test from mixing with this group.
    void SetUp() override {
        KLController::quitPrint();
        writeFresh(root, "/usr/bin/Tessaron/torvemachine.ini", kMachineFile);
        writeFresh(root, "/usr/bin/Tessaron/torvemachine-bak.ini", kFactoryFile);
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->parseFiles("P1");
        creatPrintParamaterFromFile();
    }
    // The store and the current record belong to the process, not to the fixture, so they would
    // carry this test's values into the next one. The temporary root is a member and still exists
    // while this runs.
    void TearDown() override {
        KLParseFileManager::getInstance()->clear();
        writePrintParamater(PrintParamater());
    }
    // Reads the file anew on each call instead of asking the store, so a value that was changed in
    // memory but never written shows up as a mismatch. A missing group gives an empty object,
    // whose values read as empty strings and match no expected text.
    QJsonObject savedGroup() const {
        return readIniIndependently(hostPath(root, "/usr/bin/Tessaron/torvemachine.ini")).value("P1").toObject();
    }
    // A record within every limit.
    static PrintParamater valid() {
        // Fields not assigned below keep what the current record holds. The exposure is in seconds
        // while its limits are in tenths: 2.5 is 25 tenths, inside 10 to 100.
        PrintParamater p = readPrintParamater();
        p.InitExposure = 30;
        p.DelayLight = 4;
        p.PrintExposure = 2.5f;
        p.PrintHeight = 6;
        p.EleSpeed = 3;
        p.BottomExposureNum = 4;
        p.CushionSpeed = 20;
        p.CushionDelayLight = 1.5;
        p.CushionThickness = 0.5;
        return p;
    }

    TempDeviceRoot root;
};

// Each case changes one field of a valid record and then looks at the result in two places: the
// record in memory and the text in the file. A clamp applied to only one of them fails.
TEST_F(FacadeParamsTest, SetClampsToTheRecordLimitsAndSavesWhatItStored) {
    struct Case {
        const char *name;
        std::function<void(PrintParamater &)> input;
        std::function<double(const PrintParamater &)> member;
        const char *key;
        // The number expected in the record, in the member's own unit.
        double stored;
        // The exact text expected in the file. It can differ from the stored number: an exposure
        // of 0.5 s is saved in tenths as "5", and the cushion values keep a decimal point even
        // when whole, as in "1.0".
        const char *saved;
    };
    // The members have different numeric types; each accessor turns its member into a double so
    // that one comparison serves all the cases.
    const auto init = [](const PrintParamater &p) { return double(p.InitExposure); };
    const auto thickness = [](const PrintParamater &p) { return p.CushionThickness; };
    const auto speed = [](const PrintParamater &p) { return p.CushionSpeed; };
    // The two thickness cases near the top enclose the tolerance: 0.9999995 lies 0.0000005 under
    // the limit of 1 and is stored as 1.0, while 0.9999985 lies 0.0000015 under it and is kept as
    // given. The exposure of 0.5 s is 5 tenths, under the file's minimum of 10, and is still
    // stored unchanged.
    const Case cases[] = {
        {"bottom exposure above", [](PrintParamater &p) { p.InitExposure = 80; }, init, "InitExposure", 70, "70"},
        {"bottom exposure below", [](PrintParamater &p) { p.InitExposure = 5; }, init, "InitExposure", 10, "10"},
        {"exposure never clamped", [](PrintParamater &p) { p.PrintExposure = 0.5f; },
         [](const PrintParamater &p) { return double(p.PrintExposure); }, "PrintExposure", 0.5, "5"},
        {"thickness within tolerance of the top", [](PrintParamater &p) { p.CushionThickness = 0.9999995; },
         thickness, "CushionThickness", 1.0, "1.0"},
        {"thickness just inside", [](PrintParamater &p) { p.CushionThickness = 0.9999985; }, thickness,
         "CushionThickness", 0.9999985, "0.9999985"},
        {"thickness above the top", [](PrintParamater &p) { p.CushionThickness = 1.5; }, thickness,
         "CushionThickness", 1.0, "1.0"},
        {"thickness below the bottom", [](PrintParamater &p) { p.CushionThickness = 0.1; }, thickness,
         "CushionThickness", 0.2, "0.2"},
        // The cushion speed keeps to the machine's cushion pair (10..100), not to the adaptive-print pair
        // (15..60) that lies elsewhere.
        {"cushion speed inside the cushion pair, outside the adaptive one", [](PrintParamater &p) { p.CushionSpeed = 80; },
         speed, "CushionSpeed", 80, "80.0"},
        {"cushion speed below the cushion pair", [](PrintParamater &p) { p.CushionSpeed = 5; }, speed,
         "CushionSpeed", 10, "10.0"},
        {"cushion speed above the cushion pair", [](PrintParamater &p) { p.CushionSpeed = 150; }, speed,
         "CushionSpeed", 100, "100.0"},
        {"cushion delay fraction kept", [](PrintParamater &p) { p.CushionDelayLight = 1.25; },
         [](const PrintParamater &p) { return p.CushionDelayLight; }, "CushionDelayLight", 1.25, "1.25"},
        {"cushion delay above", [](PrintParamater &p) { p.CushionDelayLight = 7.5; },
         [](const PrintParamater &p) { return p.CushionDelayLight; }, "CushionDelayLight", 2.5, "2.5"},
        {"lift height below", [](PrintParamater &p) { p.PrintHeight = 1; },
         [](const PrintParamater &p) { return double(p.PrintHeight); }, "PrintHeight", 3, "3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh valid record per case undoes the previous case's change, so that no clamped
        // value is carried over.
        PrintParamater p = valid();
        c.input(p);
        KLController::setPrintParamater(p);
        // The allowed difference must stay far below 0.0000005, or the case that snaps to the top
        // limit would pass without snapping.
        EXPECT_NEAR(c.member(readPrintParamater()), c.stored, 1e-9);
        PrintParaData shown;
        KLController::getPrintParamater(shown);
        EXPECT_EQ(savedGroup().value(c.key).toString().toStdString(), c.saved);
        EXPECT_EQ(shown.DelayLight, 4);
    }
}

// The screens' record: every entry a value with the range offered for it, with the record's own defaults;
// the facade fills and takes only the values, the limits stay the screen's.
TEST_F(FacadeParamsTest, TheScreensRecordHoldsAValueAndARangePerParameter) {
    // Taken before any facade call, so the numbers are those of the record type itself. Each row
    // holds value, minimum and maximum, in that order.
    PrintParaData data;
    const std::vector<std::vector<double>> defaults = {
        {double(data.InitExposure.value), double(data.InitExposure.minValue), double(data.InitExposure.maxValue)},
        {double(data.DelayLight.value), double(data.DelayLight.minValue), double(data.DelayLight.maxValue)},
        {double(data.PrintExposure.value), double(data.PrintExposure.minValue), double(data.PrintExposure.maxValue)},
        {double(data.PrintHeight.value), double(data.PrintHeight.minValue), double(data.PrintHeight.maxValue)},
        {double(data.EleSpeed.value), double(data.EleSpeed.minValue), double(data.EleSpeed.maxValue)},
        {double(data.BottomExposureNum.value), double(data.BottomExposureNum.minValue),
         double(data.BottomExposureNum.maxValue)},
        {data.CushionSpeed.value, data.CushionSpeed.minValue, data.CushionSpeed.maxValue},
        {data.CushionDelayLight.value, data.CushionDelayLight.minValue, data.CushionDelayLight.maxValue},
        {data.CushionThickness.value, data.CushionThickness.minValue, data.CushionThickness.maxValue},
    };
    // The print exposure's value is in seconds and its range in tenths, hence a 2 beside 10 and
    // 100.
    const std::vector<std::vector<double>> expected = {{30, 10, 70}, {4, 1, 10}, {2, 10, 100}, {6, 5, 5}, {1, 1, 10},
                                                       {2, 1, 1},    {0, 0, 0},  {0, 0, 0},    {0, 0, 0}};
    EXPECT_EQ(defaults, expected);

    // These three limits match neither the record's defaults nor the machine file (11 against 10,
    // 99 against 100, 0.75 against 0 and 1), so a getter that wrote limits from either source
    // would be noticed.
    data.InitExposure.minValue = 11;
    data.PrintExposure.maxValue = 99;
    data.CushionThickness.maxValue = 0.75;
    KLController::getPrintParamater(data);
    EXPECT_EQ(data.InitExposure.value, 30);
    // The default is 2 and the file says 4, so this value shows that the getter really filled the
    // record; the thickness, 0 by default and 0.5 in the file, does the same.
    EXPECT_EQ(data.BottomExposureNum.value, 4);
    // The file's 20 tenths come back as 2 seconds.
    EXPECT_FLOAT_EQ(data.PrintExposure.value, 2.0f);
    EXPECT_DOUBLE_EQ(data.CushionThickness.value, 0.5);
    EXPECT_EQ(data.InitExposure.minValue, 11);
    EXPECT_EQ(data.InitExposure.maxValue, 70);
    EXPECT_EQ(data.PrintExposure.maxValue, 99);
    EXPECT_DOUBLE_EQ(data.CushionThickness.maxValue, 0.75);

    // 7 is inside the file's range of 1 to 10 but above the maximum of 3 set on the screen's
    // record next. It must be stored as 7, because the clamp uses the machine's limits.
    data.DelayLight.value = 7;
    data.DelayLight.maxValue = 3;  // a limit is no value: it is neither applied nor saved
    KLController::setPrintParamater_task(data);
    EXPECT_EQ(readPrintParamater().DelayLight, 7u);
    EXPECT_EQ(savedGroup().value("DelayLight").toString(), "7");
    // The file still holds its own maximum; the 3 from the screen was not written over it.
    EXPECT_EQ(savedGroup().value("MaxDelayLight").toString(), "10");
}

TEST_F(FacadeParamsTest, CheckStopsAtTheFirstValueOutsideItsStoredLimits) {
    struct Case {
        const char *name;
        std::function<void(PrintParamater &)> change;
        bool ok;
    };
    // Limits are inclusive: 70 passes and 71 fails. Exposures are compared in tenths, so 0.8 s
    // counts as 8 and falls under 10, while 10 s counts as 100 and just passes. The layer count is
    // unsigned, so -1 arrives as 4294967295; it has to be refused whether it is read as huge or as
    // negative.
    const Case cases[] = {
        {"all within", [](PrintParamater &) {}, true},
        {"bottom exposure at its top", [](PrintParamater &p) { p.InitExposure = 70; }, true},
        {"bottom exposure above", [](PrintParamater &p) { p.InitExposure = 71; }, false},
        {"negative bottom layers", [](PrintParamater &p) { p.BottomExposureNum = static_cast<uint32_t>(-1); }, false},
        {"exposure 0.8 s under 10 tenths", [](PrintParamater &p) { p.PrintExposure = 0.8f; }, false},
        {"exposure 10 s at the top", [](PrintParamater &p) { p.PrintExposure = 10.0f; }, true},
        // Fractional limits: read as integers 2.5 would be 2 and 0.5 would be 0.
        {"cushion delay 2.3 under 2.5", [](PrintParamater &p) { p.CushionDelayLight = 2.3; }, true},
        {"cushion delay 2.6 over 2.5", [](PrintParamater &p) { p.CushionDelayLight = 2.6; }, false},
        {"cushion delay 0.4 under 0.5", [](PrintParamater &p) { p.CushionDelayLight = 0.4; }, false},
        {"thickness 0.1 under 0.2", [](PrintParamater &p) { p.CushionThickness = 0.1; }, false},
        {"cushion speed 100.5 over 100", [](PrintParamater &p) { p.CushionSpeed = 100.5; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every other field is within its limits, so a refusal can only come from the field the
        // case changes.
        PrintParamater p = valid();
        c.change(p);
        EXPECT_EQ(KLController::checkPrintParamater(p), c.ok);
    }
    // The check changes nothing.
    EXPECT_EQ(savedGroup().value("CushionDelayLight").toString(), "1");
}

TEST_F(FacadeParamsTest, LimitsAnswerTheCushionFractions) {
    const QMap<QString, QVariant> limits = KLController::getBestValueParamater();
    // Nine minimum and maximum pairs make 18. The adaptive cushion speed pair in the machine file
    // is not among them; with it there would be 20.
    EXPECT_EQ(limits.size(), 18);
    EXPECT_EQ(limits.value("MaxInitExposure").toInt(), 70);
    EXPECT_DOUBLE_EQ(limits.value("CushionMaxDelayLight").toDouble(), 2.5);
    EXPECT_DOUBLE_EQ(limits.value("CushionMinDelayLight").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(limits.value("CushionMinThickness").toDouble(), 0.2);
}

TEST_F(FacadeParamsTest, ResetBringsTheFactoryValuesWithTheirFractions) {
    // Moves the record and the file away from the factory values first, for example bottom
    // exposure 30 against 40 and thickness 0.5 against 0.25, so the numbers checked below can only
    // come from the factory copy.
    KLController::setPrintParamater(valid());
    KLController::resetPrintParamater();
    const PrintParamater g = readPrintParamater();
    EXPECT_EQ(g.InitExposure, 40u);
    EXPECT_EQ(g.BottomExposureNum, 6u);
    EXPECT_FLOAT_EQ(g.PrintExposure, 2.5f);
    EXPECT_EQ(g.PrintHeight, 8);
    EXPECT_DOUBLE_EQ(g.CushionSpeed, 30.5);
    EXPECT_DOUBLE_EQ(g.CushionDelayLight, 1.5);
    EXPECT_DOUBLE_EQ(g.CushionThickness, 0.25);
    // The reset must reach the file as well as the record, otherwise the old values would return
    // at the next parse.
    const QJsonObject saved = savedGroup();
    EXPECT_EQ(saved.value("InitExposure").toString(), "40");
    EXPECT_EQ(saved.value("CushionSpeed").toString(), "30.5");
    EXPECT_EQ(saved.value("CushionThickness").toString(), "0.25");
    PrintParaData shown;
    KLController::getPrintParamater(shown);
    EXPECT_DOUBLE_EQ(shown.CushionDelayLight, 1.5);
}

}  // namespace
