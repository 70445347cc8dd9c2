// The print-parameter record: its defaults, the token rule of assignment, and its refill from the store.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "klcontroller_system.h"
#include "tempdevroot.h"

namespace {

// Checks how the print-parameter record is built, copied and refilled, both as a returned value
// and as the shared global. refillFrom() writes a product group, has the store load it and then
// converts the store's values into a record. The login token follows its own rule: a refill
// replaces the settings in the global but leaves the token there. Threads reach the global through
// readPrintParamater() and editPrintParamater(), and the last test runs both against repeated
// refills.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        g_printParamater = PrintParamater();
        // The assignment above keeps the target's token and change flag, so a fresh record does
        // not reset them; they have to be cleared in place.
        editPrintParamater([](PrintParamater &p) {
            p.jwtToken.clear();
            p.isJwtTokenChange = false;
        });
    }
    void TearDown() override { KLParseFileManager::getInstance()->clear(); }

    // The order is fixed: the record is filled from what the store has loaded, so the text must be
    // on disk before parseFiles() and parsed before the refill.
    PrintParamater refillFrom(const std::string &groupBody) {
        root.write(TORVE_MACHINE_FILE_PATH, "[AB12]\n" + groupBody);
        KLParseFileManager::getInstance()->parseFiles("AB12");
        return creatPrintParamaterFromFile();
    }

    TempDeviceRoot root;
};

TEST_F(RecordTest, ConstructorDefaults) {
    // These values also matter after a refill, because a key missing from the file leaves its
    // member as built here.
    const PrintParamater p;
    EXPECT_FLOAT_EQ(p.PrintScalRatioX, 100.0f);
    EXPECT_EQ(p.AdaptiveBufferSize, 50);
    EXPECT_DOUBLE_EQ(p.AdaptiveDelayLightCoefficient, 0.06);
    EXPECT_EQ(p.MinRiseHeight, 5);
    EXPECT_EQ(p.MaxRiseHeight, 5);
    EXPECT_EQ(p.MinExposureLayersNum, 1);
    EXPECT_EQ(p.MaxExposureLayersNum, 1);
    EXPECT_EQ(p.MaxPrintExposure, 100);
    EXPECT_EQ(p.InitExposure, 0u);
    EXPECT_TRUE(p.LayerThickness.empty());
    EXPECT_FALSE(p.isJwtTokenChange);
}

TEST_F(RecordTest, AssignmentKeepsTheTargetsTokenCopyTakesTheSources) {
    PrintParamater source;
    source.jwtToken = "source-token";
    source.isJwtTokenChange = true;
    source.InitExposure = 33;
    source.LayerThickness = "0.1";

    PrintParamater target;
    target.jwtToken = "target-token";
    target = source;
    EXPECT_EQ(target.jwtToken, "target-token");
    // The change flag stays behind together with the token, while ordinary members such as
    // InitExposure are taken over.
    EXPECT_FALSE(target.isJwtTokenChange);
    EXPECT_EQ(target.InitExposure, 33u);
    EXPECT_EQ(target.LayerThickness, "0.1");

    // Construction copies everything, token included. A declaration initialised with = also
    // constructs, so only assignment to an existing record protects its token.
    const PrintParamater copy(source);
    EXPECT_EQ(copy.jwtToken, "source-token");
    EXPECT_TRUE(copy.isJwtTokenChange);
}

TEST_F(RecordTest, RefillConvertsEachKindOfValue) {
    const PrintParamater p = refillFrom(
        "PrintExposure=25\nPrintHeight=70000\nIsMirroredX=False\nImageScale=yes\nIsCompress=\n"
        "LayerThickness=0.05\nInitExposure=-1\nMinInitExposure=-1\nCushionThickness=1.5\nPixelX=0.035\n"
        "RotateAngle=-90\n");
    // The file holds tenths of a second: 25 becomes 2.5, and further down 7 becomes 0.7, so the
    // division must not be done in integers.
    EXPECT_FLOAT_EQ(p.PrintExposure, 2.5f);
    // The member keeps only the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(p.PrintHeight, 4464);
    EXPECT_FALSE(p.IsMirroredX);
    EXPECT_TRUE(p.ImageScale);
    EXPECT_FALSE(p.IsCompress);
    EXPECT_EQ(p.LayerThickness, "0.05");
    EXPECT_EQ(p.InitExposure, 4294967295u);  // a stored -1 is taken as it is
    EXPECT_EQ(p.MinInitExposure, -1);
    EXPECT_DOUBLE_EQ(p.CushionThickness, 1.5);
    EXPECT_FLOAT_EQ(p.PixelX, 0.035f);
    EXPECT_EQ(p.RotateAngle, -90);
    // Comes from the name given to parseFiles(), not from the text of the group.
    EXPECT_EQ(p.TorveMachine, "AB12");
    EXPECT_FLOAT_EQ(refillFrom("PrintExposure=7\n").PrintExposure, 0.7f);
}

TEST_F(RecordTest, AbsentKeysKeepTheConstructorDefaults) {
    const PrintParamater p = refillFrom("DelayLight=3\n");
    EXPECT_EQ(p.DelayLight, 3u);
    // The store's getter answers -1 for an absent key, which in this unsigned member would turn
    // into 4294967295. The refill therefore has to ask whether the key exists; testing for -1
    // would not do, since a stored -1 counts as a value.
    EXPECT_EQ(p.InitExposure, 0u);  // never 4294967295 seconds of exposure
    EXPECT_EQ(p.PrintHeight, 0);
    EXPECT_FLOAT_EQ(p.PrintScalRatioX, 100.0f);
    EXPECT_EQ(p.AdaptiveBufferSize, 50);
    EXPECT_EQ(p.MinInitExposure, 10);
    EXPECT_FLOAT_EQ(p.PrintExposure, 0.0f);
}

TEST_F(RecordTest, RefillKeepsTheGlobalsTokenAndReturnsAnEmptyOne) {
    editPrintParamater([](PrintParamater &p) {
        p.jwtToken = "login";
        p.isJwtTokenChange = true;
    });
    const PrintParamater returned = refillFrom("InitExposure=12\n");
    // Code that needs the token has to read the global; the returned record does not carry it.
    EXPECT_TRUE(returned.jwtToken.empty());
    EXPECT_FALSE(returned.isJwtTokenChange);
    const PrintParamater global = readPrintParamater();
    EXPECT_EQ(global.jwtToken, "login");
    EXPECT_TRUE(global.isJwtTokenChange);
    EXPECT_EQ(global.InitExposure, 12u);
}

TEST_F(RecordTest, ANineParameterSaveSurvivesTheNextRefill) {
    refillFrom("PrintExposure=25\nInitExposure=30\n");
    PrintParaData data;
    data.PrintExposure = 2.3f;
    data.InitExposure = 45;
    ASSERT_TRUE(KLParseFileManager::getInstance()->saveValueToTorveMachineFile(data));
    // Nothing is parsed again in between, as the save has updated the map too. 2.3 s is stored as
    // 23 tenths and comes back as 2.3; a lost tenth would read 2.2.
    const PrintParamater p = creatPrintParamaterFromFile();
    EXPECT_FLOAT_EQ(p.PrintExposure, 2.3f);
    EXPECT_EQ(p.InitExposure, 45u);
}

// A screen's change reaches the live record and the machine file at once; a value of the wrong kind for the
// member leaves the member alone, and the refill from the file gives what was changed.
TEST_F(RecordTest, AScreensChangeSetsTheMemberAndTheFile) {
    // The product must be loaded first, or the store would refuse the saves below.
    refillFrom("PreHeatSwitch=false\nPreHeatTemperature=30\nDelayPhotographySwitch=false\n");
    // A whole number is accepted for a float member; only a different kind of value, like the
    // number for a flag below, is turned away.
    systemfront::changePrintParamater("PreHeatTemperature", 45);
    systemfront::changePrintParamater("PreHeatSwitch", true);
    systemfront::changePrintParamater("DelayPhotographySwitch", 1);  // a number for a flag: the file only
    const PrintParamater live = readPrintParamater();
    EXPECT_FLOAT_EQ(live.PreHeatTemperature, 45.0f);
    EXPECT_TRUE(live.PreHeatSwitch);
    EXPECT_FALSE(live.DelayPhotographySwitch);
    // Loading the file again makes the next record show what was saved to disk.
    KLParseFileManager::getInstance()->parseFiles("AB12");
    const PrintParamater stored = creatPrintParamaterFromFile();
    EXPECT_FLOAT_EQ(stored.PreHeatTemperature, 45.0f);
    EXPECT_TRUE(stored.PreHeatSwitch);
}

TEST_F(RecordTest, RefillsWhileOtherThreadsReadAndEdit) {
    refillFrom("LayerThickness=0.05\nInitExposure=12\n");
    editPrintParamater([](PrintParamater &p) { p.jwtToken = "token-start"; });
    std::atomic<bool> stop{false};
    // Every refill uses the same file, so a reader must see these two values at all times; a
    // half-replaced record would show something else.
    std::thread reader([&] {
        while (!stop) {
            const PrintParamater p = readPrintParamater();
            EXPECT_EQ(p.LayerThickness, "0.05");
            EXPECT_EQ(p.InitExposure, 12u);
        }
    });
    // The token changes while refills replace the record around it, so a refill has to keep the
    // token that is current at that moment.
    std::thread editor([&] {
        for (int i = 0; !stop; ++i) {
            editPrintParamater([i](PrintParamater &p) { p.jwtToken = "token-" + std::to_string(i); });
        }
    });
    for (int i = 0; i < 200; ++i) {
        creatPrintParamaterFromFile();
    }
    // Both threads loop until this is set, so joining first would wait forever.
    stop = true;
    reader.join();
    editor.join();
    EXPECT_EQ(readPrintParamater().jwtToken.rfind("token-", 0), 0u);  // refills never dropped the token
}

}  // namespace
