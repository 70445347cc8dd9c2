// The user machine-parameter file: its reading rules over the store's one reading, and the save through the store.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "configtestsupport.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

// Follows machine parameters from file to store to record and back. SetUp writes a product group
// AB12, a test may add a user file, and load has the store read them; parseUserMachinePara then
// applies its conversion rules to the store's texts and fills the global print-parameter record,
// while saveUserMachinePara sends the record back through the store. The store and the record are
// process-wide, so both are reset around each test. Files must be written before the store reads
// them, since later changes to a file go unseen.
class UserMachineParaTest : public ::testing::Test {
protected:
    void SetUp() override {
        store()->clear();
        writePrintParamater(PrintParamater());
        // Both switches at the end are on, so a save into this group also writes the optional
        // scale and time-lapse keys.
        root.write(TORVE_MACHINE_FILE_PATH,
                   "[AB12]\nInitExposure=35\nPrintExposure=20\nLayerThickness=0.05\nPowerMode=eco\n"
                   "HaveImageScalRatio=true\nDelayPhotographyShow=true\n");
    }
    void TearDown() override {
        store()->clear();
        writePrintParamater(PrintParamater());
    }
    static KLParseFileManager *store() { return KLParseFileManager::getInstance(); }
    // Start-up's reading of the machine files: the store reads the user file in place of the product group.
    static void load() {
        // Drops the earlier reading first, so that tests which load several files in turn do not
        // mix their keys.
        store()->clear();
        store()->parseFiles("AB12");
    }
    // Reads the file on disk, not the store's map, so a save that changed only memory would be
    // noticed.
    QJsonObject ini(const char *path) const { return readIniIndependently(QString::fromStdString(root.path(path))); }

    TempDeviceRoot root;
};

TEST_F(UserMachineParaTest, ReadsEachKindOfValueAndLeavesAbsentKeysAlone) {
    root.write(USER_MACHINE_PARA_FILE_PATH,
               "PrintExposure=25\nAdaptiveBufferSize=12.7\nEleSpeed=70000\nHelicalPitch=-1\n"
               "PrintScalRatioX=99.5\nPrintScalRatioY=100\nPreHeatTemperature=35.5\nDevName=/dev/ttyS3\n"
               "IsMirroredX=true\nAdaptiveSwitch=FALSE\nNeedcheck=no\nMaxCurrent=abc\nBottomExposureNum=2.5\n"
               "CushionThickness=1.25\nRotateAngle=-90\nDelayLight=4\n");
    load();
    // Set after the load and before the parse. The first three have no key in the user file and
    // must survive; AdaptiveSwitch starts as true so that the file's FALSE is seen to take effect.
    editPrintParamater([](PrintParamater &p) {
        p.MinLight = 7;
        p.LayerThickness = "0.05";
        p.ExternalName = "kept";
        p.AdaptiveSwitch = true;
    });
    parseUserMachinePara();
    const PrintParamater p = readPrintParamater();
    // The file holds tenths: 25 becomes 2.5.
    EXPECT_FLOAT_EQ(p.PrintExposure, 2.5f);
    EXPECT_EQ(p.AdaptiveBufferSize, 12);
    // The value is cut to 16 bits without sign: 70000 - 65536 = 4464, and -1 below becomes 65535.
    EXPECT_EQ(p.EleSpeed, 4464);
    EXPECT_EQ(p.HelicalPitch, 65535);
    // Decimal ratios and temperatures stay decimal.
    EXPECT_FLOAT_EQ(p.PrintScalRatioX, 99.5f);
    EXPECT_FLOAT_EQ(p.PrintScalRatioY, 100.0f);
    EXPECT_FLOAT_EQ(p.PreHeatTemperature, 35.5f);
    EXPECT_EQ(p.DevName, "/dev/ttyS3");
    EXPECT_TRUE(p.IsMirroredX);
    EXPECT_FALSE(p.AdaptiveSwitch);
    // "no" counts as on; only certain texts, such as FALSE above, switch off.
    EXPECT_TRUE(p.Needcheck);
    EXPECT_EQ(p.MaxCurrent, 0);
    // "2.5" is no whole number, so the conversion fails and gives 0. AdaptiveBufferSize takes
    // another way: its 12.7 is cut to 12.
    EXPECT_EQ(p.BottomExposureNum, 0u);
    EXPECT_DOUBLE_EQ(p.CushionThickness, 1.25);
    EXPECT_EQ(p.RotateAngle, -90);
    EXPECT_EQ(p.DelayLight, 4u);
    // Keys the file lacks keep what the record held.
    EXPECT_EQ(p.MinLight, 7);
    EXPECT_EQ(p.LayerThickness, "0.05");
    EXPECT_EQ(p.ExternalName, "kept");
    // Neither the file nor the edit names this one, so it still has the value from the default
    // record.
    EXPECT_EQ(p.MinInitExposure, 10);
}

TEST_F(UserMachineParaTest, CompressedResolutionIsReadOnlyWithCompression) {
    struct Case {
        const char *file;
        int expected;
    };
    // 111 marks a value left untouched. 640 gets through only when the file says IsCompress=true,
    // and compression without a resolution keeps what was there.
    for (const Case &c : {Case{"IsCompress=false\nCompressResolutionX=640\n", 111},
                          Case{"CompressResolutionX=640\n", 111},
                          Case{"IsCompress=true\nCompressResolutionX=640\n", 640},
                          Case{"IsCompress=true\n", 111}}) {
        // Needed for each row: the third leaves compression on and 640 in the record, which would
        // spoil the fourth.
        editPrintParamater([](PrintParamater &p) {
            p.IsCompress = false;
            p.CompressResolutionX = 111;
        });
        writeFresh(root, USER_MACHINE_PARA_FILE_PATH, c.file);
        load();
        parseUserMachinePara();
        EXPECT_EQ(readPrintParamater().CompressResolutionX, c.expected) << c.file;
    }
}

TEST_F(UserMachineParaTest, PixelSizesBelowFiveMicrometresBecomeFifty) {
    struct Case {
        const char *file;
        float expected;
    };
    // Sizes are in millimetres and the limit itself is allowed: 0.004 and -1 become 0.05, while
    // 0.005 stays.
    for (const Case &c : {Case{"", 0.05f}, Case{"PixelX=0.004\n", 0.05f}, Case{"PixelX=-1\n", 0.05f},
                          Case{"PixelX=0.005\n", 0.005f}, Case{"PixelX=0.035\n", 0.035f}}) {
        // Starts from the default record, so the row without a PixelX does not inherit a size from
        // another row.
        writePrintParamater(PrintParamater());
        writeFresh(root, USER_MACHINE_PARA_FILE_PATH, c.file);
        load();
        parseUserMachinePara();
        EXPECT_FLOAT_EQ(readPrintParamater().PixelX, c.expected) << c.file;
    }
}

// The file is read once, by the store: the rules apply to what the store read and holds since (a save
// included), not to a second reading of the file.
TEST_F(UserMachineParaTest, TheRulesApplyToTheStoresReadingNotToTheFileAgain) {
    root.write(USER_MACHINE_PARA_FILE_PATH, "PixelX=0.035\nAdaptiveBufferSize=12.7\nIsCompress=true\n"
                                            "CompressResolutionX=640\n");
    load();
    // Rewritten after the load as a trap: a second reading would give 0.05 for the pixel size, as
    // 0.002 is below the limit, and 3 for the buffer size.
    writeFresh(root, USER_MACHINE_PARA_FILE_PATH, "PixelX=0.002\nAdaptiveBufferSize=3\n");
    // A value set through the store replaces the 640 it read, so the rules must see 720.
    store()->setStringValueToTorveMachine("CompressResolutionX", "720");
    parseUserMachinePara();
    const PrintParamater p = readPrintParamater();
    EXPECT_FLOAT_EQ(p.PixelX, 0.035f);
    EXPECT_EQ(p.AdaptiveBufferSize, 12);
    EXPECT_EQ(p.CompressResolutionX, 720);
    // The store's map still holds the text it read; only the record took the rules.
    EXPECT_EQ(store()->getStringValueFromTorveMachine("AdaptiveBufferSize"), "12.7");
}

TEST_F(UserMachineParaTest, SaveWritesTheKeysTheReaderReadsAndARefillKeepsThem) {
    root.write(USER_MACHINE_PARA_FILE_PATH,
               "InitExposure=35\nPrintExposure=20\nHaveImageScalRatio=true\nDelayPhotographyShow=true\n"
               "PrintScalRatioX=100\nOther=keep me\n");
    store()->parseFiles("AB12");
    // Fills the record from the store first, so the save below writes loaded values for whatever
    // the edit does not touch.
    creatPrintParamaterFromFile();
    editPrintParamater([](PrintParamater &p) {
        p.InitExposure = 40;
        p.PrintExposure = 2.5f;
        p.PrintHeight = 7;
        p.EleSpeed = 4;
        p.DelayLight = 3;
        p.BottomExposureNum = 6;
        p.PrintScalRatioX = 99.5f;
        p.PrintScalRatioY = 100.0f;
        p.DelayPhotographySwitch = true;
        p.DelayPhotographyLayers = 12;
    });
    saveUserMachinePara();

    // Keys that stand before a group header are reported under General.
    const QJsonObject general = ini(USER_MACHINE_PARA_FILE_PATH).value("General").toObject();
    EXPECT_EQ(general.value("InitExposure").toString(), "40");
    // The way back of the tenths rule: 2.5 is saved as 25. The scale ratios further down are saved
    // with two decimals instead.
    EXPECT_EQ(general.value("PrintExposure").toString(), "25");
    EXPECT_EQ(general.value("PrintHeight").toString(), "7");
    EXPECT_EQ(general.value("EleSpeed").toString(), "4");
    EXPECT_EQ(general.value("DelayLight").toString(), "3");
    EXPECT_EQ(general.value("BottomExposureNum").toString(), "6");
    EXPECT_EQ(general.value("PrintScalRatioX").toString(), "99.50");
    EXPECT_EQ(general.value("PrintScalRatioY").toString(), "100.00");
    EXPECT_EQ(general.value("DelayPhotographySwitch").toString(), "true");
    EXPECT_EQ(general.value("DelayPhotographyLayers").toString(), "12");
    // A key the program does not know stays, so a save must update the file and not replace it.
    EXPECT_EQ(general.value("Other").toString(), "keep me");
    // Keys are case-sensitive; a second spelling beside PrintScalRatioX would be a separate entry.
    EXPECT_FALSE(general.contains("printScalRatioX"));

    // The refill reads the store's map, which followed the save; so does a fresh read of the file.
    writePrintParamater(PrintParamater());
    creatPrintParamaterFromFile();
    EXPECT_FLOAT_EQ(readPrintParamater().PrintExposure, 2.5f);
    EXPECT_EQ(readPrintParamater().InitExposure, 40u);
    EXPECT_FLOAT_EQ(readPrintParamater().PrintScalRatioX, 99.5f);
    // Parsing after the refill must not scale twice: it starts again from the stored text 25, so
    // the result is 2.5 and not 0.25.
    parseUserMachinePara();
    EXPECT_FLOAT_EQ(readPrintParamater().PrintExposure, 2.5f);
    EXPECT_FLOAT_EQ(readPrintParamater().PrintScalRatioX, 99.5f);
    EXPECT_TRUE(readPrintParamater().DelayPhotographySwitch);
}

TEST_F(UserMachineParaTest, SaveWritesOptionalKeysOnlyWhenTheirSwitchesSayAndNeverMakesAUserFile) {
    // No user file: the product group is where the store reads from, so that is where the save goes.
    store()->parseFiles("AB12");
    creatPrintParamaterFromFile();
    editPrintParamater([](PrintParamater &p) { p.PrintExposure = 3.0f; });
    saveUserMachinePara();
    EXPECT_FALSE(root.exists(USER_MACHINE_PARA_FILE_PATH));
    EXPECT_EQ(ini(TORVE_MACHINE_FILE_PATH).value("AB12").toObject().value("PrintExposure").toString(), "30");
    // Not edited in this test, yet written, because the product group has HaveImageScalRatio=true.
    EXPECT_EQ(ini(TORVE_MACHINE_FILE_PATH).value("AB12").toObject().value("PrintScalRatioX").toString(), "100.00");

    // Lower-case switches are other keys, and without DelayPhotographyShow the time-lapse keys stay out.
    store()->clear();
    root.write(USER_MACHINE_PARA_FILE_PATH, "haveImageScalRatio=true\nInitExposure=1\n");
    store()->parseFiles("AB12");
    // The record is not refilled here; what counts is which keys the save writes, not their
    // values.
    saveUserMachinePara();
    const QJsonObject general = ini(USER_MACHINE_PARA_FILE_PATH).value("General").toObject();
    EXPECT_TRUE(general.contains("InitExposure"));
    EXPECT_FALSE(general.contains("PrintScalRatioX"));
    EXPECT_FALSE(general.contains("printScalRatioX"));
    EXPECT_FALSE(general.contains("DelayPhotographySwitch"));
    EXPECT_FALSE(general.contains("DelayPhotographyLayers"));
}

}  // namespace
