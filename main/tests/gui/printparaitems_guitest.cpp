// The nine print parameters as the parameter screens list, edit, save and reset them, over the real facade
// and machine-parameter store in a temporary root; saves read back from the file by another reader.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <string>
#include <vector>

#include "configtestsupport.h"
#include "klWidgets/printparaitems.h"
#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "config/printparadata.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

// Builds the machine file for one mode. `extra` goes last into the same group, so a key repeated
// there overrides the one above it: "InitExposure=90" wins over the 30. Exposure and its limits
// are in tenths of a second, so 25 within 10 to 100 means 2.5 s within 1.0 to 10.0 s.
std::string machineFile(const char *mode, const char *extra = "") {
    return std::string("[P1]\nPrintMode=") + mode +
           "\nInitExposure=30\nDelayLight=4\nPrintExposure=25\nPrintHeight=6\nEleSpeed=3\nBottomExposureNum=4\n"
           "CushionSpeed=20\nCushionDelayLight=1.5\nCushionThickness=2\n"
           "MinInitExposure=10\nMaxInitExposure=70\nMinDelayLight=1\nMaxDelayLight=10\n"
           "MinPrintExposure=10\nMaxPrintExposure=100\nMinRiseHeight=3\nMaxRiseHeight=10\n"
           "MinMotorSpeed=1\nMaxMotorSpeed=10\nMinExposureLayersNum=1\nMaxExposureLayersNum=10\n"
           "CushionMinSpeed=10\nCushionMaxSpeed=100\nCushionMinDelayLight=0\nCushionMaxDelayLight=5\n"
           "CushionMinThickness=1\nCushionMaxThickness=8\n"
           "AdaptiveMinCushionSpeed=10\nAdaptiveMaxCushionSpeed=100\n" +
           extra;
}

// The values a reset goes back to. All nine differ from those in `machineFile`, so a test can tell
// a reset parameter from one left alone.
const char kFactoryFile[] =
    "[P1]\n"
    "InitExposure=40\nDelayLight=2\nPrintExposure=35\nPrintHeight=8\nEleSpeed=4\nBottomExposureNum=6\n"
    "CushionSpeed=30\nCushionDelayLight=3\nCushionThickness=4\n";

class PrintParaItemsTest : public ::testing::Test {
protected:
    // Puts both files in place and rebuilds what the program holds in memory. The order matters:
    // the parser is a singleton that must forget the previous file before it reads group P1, and
    // the parameters are created from what it has parsed. Tests call this again to replace the
    // file that `SetUp` loaded.
    void load(const std::string &machine) {
        KLController::quitPrint();
        writeFresh(root, "/usr/bin/Tessaron/torvemachine.ini", machine);
        writeFresh(root, "/usr/bin/Tessaron/torvemachine-bak.ini", kFactoryFile);
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->parseFiles("P1");
        creatPrintParamaterFromFile();
    }
    void SetUp() override { load(machineFile("Velox")); }
    // The parser and the current parameters outlive the test, so both are emptied here; otherwise
    // the next test could start with values from a file that is gone.
    void TearDown() override {
        KLParseFileManager::getInstance()->clear();
        writePrintParamater(PrintParamater());
    }
    // Reads the group from disk with a separate reader, so a save is judged by what is in the file
    // and not by what the program remembers.
    QJsonObject savedGroup() const {
        return readIniIndependently(hostPath(root, "/usr/bin/Tessaron/torvemachine.ini")).value("P1").toObject();
    }
    // Reduces the records to their option numbers. These identify a parameter even when rows
    // before it are left out, which list positions would not.
    static std::vector<int> options(const QList<QVariantMap> &items) {
        std::vector<int> out;
        for (const QVariantMap &m : items) {
            out.push_back(m.value("optionIndex").toInt());
        }
        return out;
    }

    // GoogleTest makes a new fixture object for each test, so each test gets a temporary root of
    // its own.
    TempDeviceRoot root;
};

TEST_F(PrintParaItemsTest, ListsSixRowsInNormalModeAndNineOtherwiseLeavingOutRowsWithoutARange) {
    struct Case {
        const char *mode;
        const char *extra;
        std::vector<int> rows;
    };
    // An empty mode counts as normal. A row needs a minimum below its maximum: equal limits of 5
    // and 5 drop row 3, the lift height, and the reversed limits 9 and 3 drop row 7, the cushion
    // speed.
    const Case cases[] = {
        {"Normal", "", {0, 1, 2, 3, 4, 5}},
        {"", "", {0, 1, 2, 3, 4, 5}},
        {"Velox", "", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"Velox+", "", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        // Equal limits: the row goes, the rows after it keep their own numbers.
        {"Velox", "MinRiseHeight=5\nMaxRiseHeight=5\n", {0, 1, 2, 4, 5, 6, 7, 8}},
        {"Velox", "CushionMinSpeed=9\nCushionMaxSpeed=3\n", {0, 1, 2, 3, 4, 5, 6, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.extra);
        load(machineFile(c.mode, c.extra));
        PrintParaData data;
        EXPECT_EQ(options(printpara::loadItems(data, printpara::Form::List, "list")), c.rows);
        EXPECT_EQ(options(printpara::loadItems(data, printpara::Form::Slider, "slider")), c.rows);
    }
}

TEST_F(PrintParaItemsTest, RecordsCarryTheValuesInTheFormOfTheirScreenClampedToTheirLimits) {
    // Stored values outside their limits: shown at the nearer limit, stored as they were.
    load(machineFile("Velox", "InitExposure=90\nDelayLight=0\nCushionThickness=9.5\n"));
    PrintParaData data;
    const QList<QVariantMap> list = printpara::loadItems(data, printpara::Form::List, "list");
    // Has to stop the test on failure, because the records are read by position from here on.
    ASSERT_EQ(list.size(), 9);
    EXPECT_EQ(list[0].value("value"), QVariant(70));
    EXPECT_EQ(list[1].value("value"), QVariant(1));
    // The list shows the exposure in seconds as a decimal value: the stored 25 becomes 2.5, and
    // the limits 10 and 100 become 1.0 and 10.0.
    EXPECT_EQ(list[2].value("value").userType(), QMetaType::Float);
    EXPECT_EQ(list[2].value("value").toFloat(), 2.5f);
    EXPECT_DOUBLE_EQ(list[2].value("minValue").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(list[2].value("maxValue").toDouble(), 10.0);
    EXPECT_TRUE(list[2].value("FloatFlag").toBool());
    EXPECT_FALSE(list[3].value("FloatFlag").toBool());
    EXPECT_DOUBLE_EQ(list[6].value("value").toDouble(), 8.0);
    EXPECT_DOUBLE_EQ(list[8].value("value").toDouble(), 1.5);
    EXPECT_EQ(list[0].value("unit").toString(), "s");
    EXPECT_EQ(list[4].value("unit").toString(), "mm/s");
    // `loadItems` also fills `data`, with the clamped 70. The stored 90 stays as it is in memory
    // and in the file, so merely opening a screen changes no setting.
    EXPECT_EQ(data.InitExposure, 70);
    EXPECT_EQ(readPrintParamater().InitExposure, 90u);
    EXPECT_EQ(savedGroup().value("InitExposure").toString(), "90");

    const QList<QVariantMap> slider = printpara::loadItems(data, printpara::Form::Slider, "slider");
    // The slider works in whole numbers: the exposure stays in tenths, 25 within 10 to 100, and
    // the cushion delay of 1.5 is cut to 1.
    EXPECT_EQ(slider[2].value("value"), QVariant(25));
    EXPECT_EQ(slider[2].value("minValue"), QVariant(10));
    EXPECT_EQ(slider[2].value("maxValue"), QVariant(100));
    EXPECT_FALSE(slider[2].contains("FloatFlag"));
    EXPECT_EQ(slider[8].value("value"), QVariant(1));
}

TEST_F(PrintParaItemsTest, ASaveWritesTheNineKeysWithTheExposureShownInTenths) {
    PrintParaData data;
    // Fills `data` with all nine values. Those not changed below are saved just as they were
    // loaded.
    printpara::loadItems(data, printpara::Form::Slider, "slider");
    // The slider stands at 26 tenths: saved is 2.6 s, not 2.605 s.
    data.PrintExposure = printpara::secondsFromTenths(26);
    data.PrintHeight = 9;
    data.CushionThickness = 3;
    printpara::saveValues(data);

    EXPECT_EQ(readPrintParamater().PrintExposure, 2.6f);
    PrintParaData after;
    // The value is read back three ways: from the parameter store, through the facade and from the
    // file.
    KLController::getPrintParamater(after);
    EXPECT_EQ(after.PrintExposure, 2.6f);
    const QJsonObject saved = savedGroup();
    // The exposure is written in tenths again, 26 for 2.6 s. The cushion delay is still 1.5,
    // although its slider stood at 1: the cut value is only for show and does not reach the save.
    const std::vector<std::pair<const char *, double>> keys = {
        {"InitExposure", 30}, {"DelayLight", 4},        {"PrintExposure", 26},     {"PrintHeight", 9},
        {"EleSpeed", 3},      {"BottomExposureNum", 4}, {"CushionThickness", 3}, {"CushionSpeed", 20},
        {"CushionDelayLight", 1.5}};
    // Compared as numbers, so it does not matter whether the file spells a value "3" or "3.0".
    for (const auto &kv : keys) {
        EXPECT_DOUBLE_EQ(saved.value(kv.first).toString().toDouble(), kv.second) << kv.first;
    }
}

TEST_F(PrintParaItemsTest, EditorSavesAndResetsKeepAChangeMadeElsewhereWhileItWasOpen) {
    // The editor opens on the exposure.
    PrintParaData edited;
    // This copy is taken before the remote change, so its lift height stays at the old 6.
    KLController::getPrintParamater(edited);
    // Meanwhile a remote request sets the lift height.
    KLController::sltIotSetPrintHeight(9);

    edited.PrintExposure = 3.1f;
    // Takes only the exposure from the copy and all else from the current values. Saving `edited`
    // itself would put the height back from 9 to 6.
    printpara::saveValues(printpara::currentWithEdited(edited, printpara::kPrintExposure));
    EXPECT_EQ(readPrintParamater().PrintHeight, 9);
    EXPECT_EQ(readPrintParamater().PrintExposure, 3.1f);

    KLController::sltIotSetDelayLight(7);
    // Fetches the exposure alone from the factory file, where 35 means 3.5 s. The delay stays at
    // the remote 7 and not the factory 2, and the initial exposure at 30 and not 40.
    printpara::resetOne(printpara::kPrintExposure);
    const PrintParamater p = readPrintParamater();
    EXPECT_EQ(p.PrintExposure, 3.5f);
    EXPECT_EQ(p.PrintHeight, 9);
    EXPECT_EQ(p.DelayLight, 7u);
    EXPECT_EQ(p.InitExposure, 30u);
    const QJsonObject saved = savedGroup();
    EXPECT_EQ(saved.value("PrintExposure").toString(), "35");
    EXPECT_EQ(saved.value("PrintHeight").toString(), "9");
    EXPECT_EQ(saved.value("DelayLight").toString(), "7");
}

TEST(PrintParaEntryTest, KeypadEntriesAreTakenOnlyAsNumbersOfTheParametersKindWithinTheLimits) {
    struct Case {
        const char *text;
        bool isFloat;
        double min, max;
        bool accepted;
        double value;
    };
    // Both limits belong to the range: 1 and 10 are taken, 0.9 and 10.1 are not. The entry has to
    // be a number from beginning to end, so "1a" is refused and not read as 1. A whole number is
    // fine for a decimal parameter, but not the other way round.
    const Case cases[] = {
        {"10", false, 1, 10, true, 10},  {"12", false, 1, 10, false, 0}, {"1", false, 1, 10, true, 1},
        {"0", false, 1, 10, false, 0},   {"-3", false, -5, 5, true, -3}, {"", false, 0, 10, false, 0},
        // Not a whole number: refused, never read as 0 where 0 is allowed.
        {"1.5", false, 0, 10, false, 0}, {"2.5", false, 1, 10, false, 0}, {"-", false, 0, 10, false, 0},
        {"1.2.3", true, 1, 10, false, 0}, {"-", true, 0, 10, false, 0},   {".", true, 0, 10, false, 0},
        {"2.5", true, 1, 10, true, 2.5},  {"10.0", true, 1, 10, true, 10}, {"10.1", true, 1, 10, false, 0},
        {"0.9", true, 1, 10, false, 0},   {"7", true, 1, 10, true, 7},     {"1a", true, 1, 10, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.isFloat ? " decimal" : " whole"));
        // A value no case accepts, so it reveals any write: a refused entry must leave the
        // caller's value untouched.
        double v = -99;
        EXPECT_EQ(printpara::acceptEntry(c.text, c.isFloat, c.min, c.max, v), c.accepted);
        EXPECT_DOUBLE_EQ(v, c.accepted ? c.value : -99);
    }
}

TEST(PrintParaEntryTest, StepsMoveByATenthOrOneAndStopAtTheLimits) {
    struct Case {
        double from;
        bool isFloat, up;
        double min, max;
        bool moved;
        const char *shown;
    };
    // A decimal parameter moves by 0.1, a whole one by 1. A step may land on a limit but not pass
    // it, and it is never shortened to fit: 9.9 goes up to 10.0, while 4.5 with a maximum of 5
    // stays at 4.5 because 5.5 would be too much.
    const Case cases[] = {
        {2.5, true, true, 1, 10, true, "2.6 s"},    {9.9, true, true, 1, 10, true, "10.0 s"},
        {10.0, true, true, 1, 10, false, "10.0 s"}, {1.1, true, false, 1, 10, true, "1.0 s"},
        {1.0, true, false, 1, 10, false, "1.0 s"},  {9, false, true, 1, 10, true, "10 s"},
        {10, false, true, 1, 10, false, "10 s"},    {1, false, false, 1, 10, false, "1 s"},
        {2, false, false, 1, 10, true, "1 s"},
        // A cushion value stored with a fraction: shown as it is, whole steps keep the fraction, and a step
        // that would pass a limit (whole or not) is not taken.
        {1.5, false, true, 0, 5, true, "2.5 s"},    {1.5, false, false, 0, 5, true, "0.5 s"},
        {4.5, false, true, 0, 5, false, "4.5 s"},   {0.5, false, false, 0, 5, false, "0.5 s"},
        {1, false, false, 0.5, 10, false, "1 s"},   {5, false, true, 0.5, 5.5, false, "5 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.up ? " +" : " -"));
        double w = c.from;
        // `w` is changed in place and the result tells whether it moved. The text is checked after
        // refused steps as well, which shows that the value stayed as it was.
        EXPECT_EQ(printpara::stepValue(w, c.isFloat, c.up, c.min, c.max), c.moved);
        EXPECT_EQ(printpara::valueText(w, c.isFloat, "s").toStdString(), c.shown);
    }
    // Ten steps up from 1.0 end on 2.0 exactly, as shown and as saved.
    double w = 1.0;
    // 0.1 has no exact binary form, so plain repeated adding can drift away from the tenths.
    for (int i = 0; i < 10; ++i) {
        printpara::stepValue(w, true, true, 1, 10);
    }
    // Compared as float, the type in which the exposure is stored.
    EXPECT_EQ(static_cast<float>(w), 2.0f);
}

}  // namespace
