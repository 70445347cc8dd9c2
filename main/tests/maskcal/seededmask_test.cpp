// The calibration parameters a fresh device root holds: every machine of the seed with a frame-buffer output
// turns the fixture's grid into a mask its panel takes whole; a machine without one refuses the calibration.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "maskfilebytes.h"
#include "config/klparsefilemanager.h"
#include "config/mengcalpara.h"
#include "config/printparamater.h"
#include "maskcal/mengcalibrate.h"
#include "maskcal/lightgrid.h"
#include "tempdevroot.h"

namespace {

const std::string kSeed = TESSARON_SEED_ROOT;

// The machines of the seed: groups of the machine file that have a panel resolution.
std::vector<std::string> seededMachines() {
    QSettings ini(QString::fromStdString(kSeed + "/usr/bin/Tessaron/torvemachine.ini"), QSettings::IniFormat);
    std::vector<std::string> machines;
    for (const QString &group : ini.childGroups()) {
        if (ini.contains(group + "/OriginalResolutionX")) {
            machines.push_back(group.toStdString());
        }
    }
    return machines;
}

using Mask = MaskFileBytes;


// The warnings logged while it lives; the previous handler comes back with it.
class WarningLog {
public:
    WarningLog() { s_previous = qInstallMessageHandler(note); }
    ~WarningLog() { qInstallMessageHandler(s_previous); }
    QStringList lines() const {
        std::lock_guard<std::mutex> hold(s_lock);
        return s_lines;
    }

private:
    static void note(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (type == QtWarningMsg) {
            std::lock_guard<std::mutex> hold(s_lock);
            s_lines << message;
        }
        s_previous(type, context, message);
    }
    static inline std::mutex s_lock;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

class SeededMaskParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("/usr/bin/Tessaron/.keep", "");
        std::filesystem::copy(kSeed + "/usr/bin/Tessaron", root.path("/usr/bin/Tessaron"),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        root.write("/device/config/.keep", "");
        root.write("/tmp/.keep", "");
        MaskFile::resetClearMask();
    }
    void TearDown() override {
        MaskFile::resetClearMask();
        KLParseFileManager::getInstance()->clear();
        g_printParamater = PrintParamater();
    }
    void becomeMachine(const std::string &machine) {
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->clear();
        store->parseTorveMachineFile(QString::fromStdString(machine));
        creatPrintParamaterFromFile();
        MaskFile::resetClearMask();
    }
    TempDeviceRoot root;
};

// The fixture's own walk measures 5 x 7 points; a calibration stores them with their border, 7 x 9 (the grid
// the seed once asked to shrink into a 1 x 1 mask, so every calibration ended "fail, 蒙版数据文件保存失败").
TEST_F(SeededMaskParamsTest, EveryFrameBufferMachineBuildsAWholeMaskFromTheFixturesGrid) {
    const std::vector<std::string> machines = seededMachines();
    ASSERT_GE(machines.size(), 2u);
    int calibrated = 0;
    for (const std::string &machine : machines) {
        SCOPED_TRACE(machine);
        becomeMachine(machine);
        const PrintParamater p = readPrintParamater();
        const bool frameBuffer =
            KLParseFileManager::getInstance()->getStringValueFromTorveMachine("SendImageType").toLower() == "fb";
        if (!frameBuffer) {
            // No output to light and measure the panel with: refused at once, saying why.
            root.write("/dev/ttyUSB0", "");
            MengCalibrate cal;
            cal.startMengCal(true);
            EXPECT_FALSE(cal.isRunning());
            EXPECT_EQ(MengCalibrate::getMengCalState(), 4);
            EXPECT_EQ(MengCalibrate::getMengCalDate().errorFlag, 1u);
            EXPECT_EQ(MengCalibrate::getMengCalDate().text, "fail, 本机曝光屏不支持蒙版校正");
            root.remove("/dev/ttyUSB0");
            continue;
        }
        ++calibrated;
        MengCalibratePara para;
        ASSERT_EQ(readMengCalPara(QString::fromStdString(machine), para), 0);

        const int inRows = 7;
        const int inCols = 9;
        std::string csv;
        for (int r = 0; r < inRows; ++r) {
            for (int c = 0; c < inCols; ++c) {
                csv += std::to_string(200 + 6 * r + c) + ",";
            }
            csv += "\n";
        }
        root.remove(MENG_DATA_FILE_PATH);
        root.write(MENG_ORG_DATA_FILE_PATH, csv);
        MengCalibrate cal;  // opening the calibration screen rebuilds the mask from the stored grid
        ASSERT_EQ(cal.generateCalData(), 0);

        const Mask mask = readMaskFileBytes(root.read(MENG_DATA_FILE_PATH));
        EXPECT_EQ(mask.rows, para.nMultipleRow);
        EXPECT_EQ(mask.cols, para.nMultipleCol);
        ASSERT_GE(mask.rows, inRows);
        ASSERT_GE(mask.cols, inCols);
        ASSERT_EQ(mask.cells.size(), static_cast<size_t>(mask.rows) * static_cast<size_t>(mask.cols));
        // Every cell covers whole pixels: of the panel, and of its frame buffer (three sub-pixels a pixel).
        EXPECT_EQ(p.OriginalResolutionX % mask.rows, 0);
        EXPECT_EQ((p.OriginalResolutionX / 3) % mask.rows, 0);
        EXPECT_EQ(p.OriginalResolutionY % mask.cols, 0);
        // The measured corners stay where they are.
        EXPECT_EQ(mask.at(0, 0), 200);
        EXPECT_EQ(mask.at(0, mask.cols - 1), 200 + inCols - 1);
        EXPECT_EQ(mask.at(mask.rows - 1, 0), 200 + 6 * (inRows - 1));
        EXPECT_EQ(mask.at(mask.rows - 1, mask.cols - 1), 200 + 6 * (inRows - 1) + inCols - 1);
        // The loader keeps it (a mask the panel cannot take would become the white default) and printing uses it.
        EXPECT_TRUE(cal.haveMengCalFile());
        MaskFile::resetClearMask();
        ASSERT_EQ(MaskFile::currentMask()->rows, mask.rows);
        EXPECT_EQ(MaskFile::currentMask()->cells, std::vector<unsigned char>(mask.cells.begin(), mask.cells.end()));
    }
    EXPECT_GE(calibrated, 1);
}

// A frame-buffer machine whose group is missing says so when the calibration is set up (its masks would be
// 1 x 1, so every run would end "fail, 蒙版数据文件保存失败"); a machine that is never calibrated does not.
TEST_F(SeededMaskParamsTest, AMissingGroupIsWarnedAboutOnlyWhereItMatters) {
    root.write(MENG_CALIBRATE_INI_PATH, "; no groups\n");
    for (const std::string &machine : seededMachines()) {
        SCOPED_TRACE(machine);
        becomeMachine(machine);
        const bool frameBuffer =
            KLParseFileManager::getInstance()->getStringValueFromTorveMachine("SendImageType").toLower() == "fb";
        WarningLog log;
        { MengCalibrate cal; }
        const QStringList said = log.lines().filter("no mask calibration parameters for " + QString::fromStdString(machine));
        EXPECT_EQ(said.size(), frameBuffer ? 1 : 0) << log.lines().join("|").toStdString();
    }
}

}  // namespace
