// Light levels to LED currents: interpolation over the calibration table, the level and table saved in
// lightValue.ini (read back with configparser), and the commands that reach the motion board.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <string>

#include "display/klrgbdatasendfb.h"
#include "fbport.h"
#include "display/kllightintensity.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialmanager.h"
#include "motionboardsim.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

const char *const kLightFile = "/device/lightValue.ini";

class LightIntensityTest : public ::testing::Test {
protected:
    void SetUp() override { setMachine(true); }
    void TearDown() override {
        setPrinterSerial(nullptr);
        KLParseFileManager::getInstance()->clear();
        g_printParamater = PrintParamater();
    }
    // Levels 0 to 100 for currents 500 to 1500, default level 42.
    static void setMachine(bool calibration) {
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->clear();
        store->setBoolValueToTorveMachine("IsDspCommunicate", false);
        store->setBoolValueToTorveMachine("IslightIntensity", calibration);
        store->setIntValueToTorveMachine("DefaultLightValue", 42);
        store->setIntValueToTorveMachine("MinLight", 0);
        store->setIntValueToTorveMachine("MaxLight", 100);
        store->setIntValueToTorveMachine("MinCurrent", 500);
        store->setIntValueToTorveMachine("MaxCurrent", 1500);
    }
    QJsonObject savedFile() const { return readIniIndependently(QString::fromStdString(root.path(kLightFile))); }

    TempDeviceRoot root;
};

TEST_F(LightIntensityTest, LevelToCurrent) {
    struct Case {
        const char *name;
        std::string table;  // lines of the "LightToCurrent" group
        int level;
        int current;
        bool stored;
    } cases[] = {
        {"between the lower limit and a point", "50=1000", 25, 750, true},
        {"between a point and the upper limit", "50=1000", 75, 1250, true},
        {"exactly a point", "50=1000", 50, 1000, true},
        {"the upper limit", "50=1000", 100, 1500, true},
        {"above the upper limit", "50=1000", 140, 1500, true},
        {"the lower limit", "50=1000", 0, 500, true},
        {"below the lower limit", "50=1000", -3, 500, true},
        {"between two points", "20=600\n60=1400", 30, 800, true},
        {"flat bracket", "20=900\n40=900", 30, -1, false},
        {"falling bracket", "20=1200\n40=900", 30, -1, false},
        {"half a step rounds up", "10=500\n14=510", 11, 503, true},  // 2.5 steps of current
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        root.write(kLightFile, "[LightToCurrent]\n" + c.table + "\n[settingValue]\nlightValue=7\n");
        KLLightIntensityQspi light;
        ASSERT_EQ(light.getInitCurrentValue(), 7);
        EXPECT_EQ(light.getCurrentValueByLightValue(c.level), c.current);
        EXPECT_EQ(savedFile()["settingValue"].toObject()["lightValue"].toString(),
                  QString::number(c.stored ? c.level : 7));
    }
}

TEST_F(LightIntensityTest, LoadingTheTable) {
    struct Case {
        const char *name;
        bool calibration;
        std::string file;  // empty: no file
        int level;         // what loading returns
        int maxLight, minLight;
        int pointAt150, pointAt60;
    } cases[] = {
        // Points outside the machine's limits widen them; a level between points is no point.
        {"points widen the limits", true, "[LightToCurrent]\n150=1800\n-10=300\n30=700\n[settingValue]\nlightValue=77\n",
         77, 150, -10, 1800, 0},
        {"no file: the default level", true, "", 42, 100, 0, 0, 0},
        {"level key of another case is not the level", true, "[settingValue]\nLightValue=77\n", 42, 100, 0, 0, 0},
        {"calibration off offers the full range", false, "[LightToCurrent]\n150=1800\n", 42, 20000, 0, 1800, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setMachine(c.calibration);
        root.remove(kLightFile);
        if (!c.file.empty()) {
            root.write(kLightFile, c.file);
        }
        KLLightIntensityQspi light;
        EXPECT_EQ(light.getInitCurrentValue(), c.level);
        EXPECT_EQ(light.getLightValue(), c.level);
        EXPECT_EQ(light.getIslightIntensity(), c.calibration);
        const QVariantMap best = light.getLightIntensityBestValue();
        EXPECT_EQ(best["maxLight"].toInt(), c.maxLight);
        EXPECT_EQ(best["minLight"].toInt(), c.minLight);
        EXPECT_EQ(light.getCurrentValueInMap(150), c.pointAt150);
        EXPECT_EQ(light.getCurrentValueInMap(60), c.pointAt60);
        if (!c.calibration) {
            EXPECT_EQ(light.getCurrentValueByLightValue(50), -1);
            EXPECT_FALSE(light.setLightValue(50));
        }
    }
}

TEST_F(LightIntensityTest, CalibrationOverSavesThePoints) {
    root.write(kLightFile, "[LightToCurrent]\n10=700\n[settingValue]\nlightValue=33\n");
    KLLightIntensityQspi light;
    light.setCurrentValueByLightValue(1200, 60);
    light.setCurrentValueByLightValue(2100, 250);
    light.calibrationOver();

    const QJsonObject saved = savedFile();
    // Keys that are not table points stay; the other group is untouched.
    EXPECT_EQ(saved["LightToCurrent"].toObject(),
              (QJsonObject{{"10", "700"}, {"60", "1200"}, {"250", "2100"}}));
    EXPECT_EQ(saved["settingValue"].toObject(), (QJsonObject{{"lightValue", "33"}}));
    EXPECT_EQ(light.getLightIntensityBestValue()["maxLight"].toInt(), 250);
    EXPECT_EQ(light.getCurrentValueInMap(60), 1200);
    // The widened limits take part at once: 250 is now the top of the scale.
    EXPECT_EQ(light.getCurrentValueByLightValue(250), 2100);
}

TEST_F(LightIntensityTest, LevelsReachTheMotionBoard) {
    SimBoard board;
    REQUIRE_SIM(board);
    setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
    KLRGBDataSendFb::resetFirstLight();
    root.write(kLightFile, "[LightToCurrent]\n50=1000\n");
    // The UV light goes on only over the clear image, so the panel is there.
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionX", 30);
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionY", 10);
    root.write("/dev/disp", "");
    ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), 10, 10, 32));

    KLLightIntensityQspi light;
    light.init();                          // the default level 42: 500 + 42 x 10
    EXPECT_TRUE(light.setLightValue(75));  // 1250
    light.setCurrentValue(1100);
    light.openLight();  // the first light of the process sends the default current first
    light.closeLight();
    EXPECT_EQ(light.getLightValue(), 75);

    // A level without a current changes nothing and sends nothing.
    root.write(kLightFile, "[LightToCurrent]\n20=900\n40=900\n[settingValue]\nlightValue=75\n");
    KLLightIntensityQspi flat;
    flat.getInitCurrentValue();
    EXPECT_FALSE(flat.setLightValue(30));
    EXPECT_EQ(flat.getLightValue(), 75);

    EXPECT_EQ(board.frames(), (QStringList{"M355 P1 C920", "M355 P1 C1250", "M355 P1 C1100", "M355 P1 C1500",
                                           "M42 P2 M1 S0", "M42 P2 M1 S1"}));
    EXPECT_EQ(savedFile()["settingValue"].toObject()["lightValue"].toString(), "75");
}

}  // namespace
