// The machine-parameter store: loading, typed reads, the three saves and the two resets, checked against
// files read back with an independent INI reader.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "config/klparsefilemanager.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

// Feeds the parameter store from a machine file with one group per product, a factory copy and an
// optional user file, then checks both its in-memory map and what reaches the disk. A load fills
// the map, the setters change only the map, and a save carries values to the user file if there is
// one, otherwise to the product's group. Saves are refused until a product has been loaded. The
// sources give InitExposure different values, 35, 50 and 60 for the first product, so a result
// shows where it came from.
const char kMachineIni[] =
    "[Version]\n"
    "currentVersion=3\n"
    "\n"
    "[AB12]\n"
    "InitExposure=35\n"
    "PrintExposure=25\n"
    "DelayLight=2\n"
    "PrintHeight=6\n"
    "EleSpeed=3\n"
    "BottomExposureNum=4\n"
    "CushionThickness=1.5\n"
    "CushionDelayLight=0.5\n"
    "CushionSpeed=2\n"
    "IsMirroredX=FALSE\n"
    "LayerThickness=0.05\n"
    "OnlyInGroup=7\n"
    "\n"
    "[CD34]\n"
    "InitExposure=99\n"
    "PrintExposure=80\n"
    "\n"
    "[AdaptiveParameters]\n"
    "AdaptiveBufferSize=30\n"
    "InitExposure=41\n";

// Leaves out DelayLight and LayerThickness, so the reset tests can see what becomes of a key the
// factory copy lacks. OnlyInGroup is 9 here and 7 in the machine file, which tells the two apart.
const char kFactoryIni[] =
    "[AB12]\n"
    "InitExposure=50\n"
    "PrintExposure=30\n"
    "BottomExposureNum=6\n"
    "PrintHeight=8\n"
    "EleSpeed=4\n"
    "CushionThickness=1.5\n"
    "CushionDelayLight=0.25\n"
    "CushionSpeed=3.5\n"
    "OnlyInGroup=9\n";

// The first keys stand before any section heading, which the independent reader lists under
// General. OnlyInGroup is missing, so finding it in the map means the product group was read as
// well.
const char kUserIni[] =
    "InitExposure=60\n"
    "PrintExposure=21\n"
    "DelayLight=3\n"
    "UserOnly=yes\n"
    "\n"
    "[Extra]\n"
    "Inner=5\n";

// The user file is not part of the set-up, because its mere presence changes where the store loads
// from and saves to. A test calls withUserFile() at the moment the file should appear.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is one shared instance, so the map still holds what an earlier test loaded
        // unless it is emptied.
        store()->clear();
        root.write(TORVE_MACHINE_FILE_PATH, kMachineIni);
        root.write(TOVRE_MACHINE_BAK_FILE_PATH, kFactoryIni);
    }
    void TearDown() override { store()->clear(); }

    static KLParseFileManager *store() { return KLParseFileManager::getInstance(); }
    void withUserFile() const { root.write(USER_MACHINE_PARA_FILE_PATH, kUserIni); }
    QJsonObject machineFile() const {
        return readIniIndependently(QString::fromStdString(root.path(TORVE_MACHINE_FILE_PATH)));
    }
    QJsonObject userFile() const {
        return readIniIndependently(QString::fromStdString(root.path(USER_MACHINE_PARA_FILE_PATH)));
    }
    // A missing section becomes an empty object, so a missing section and a missing key both give
    // "<absent>", which stays distinct from a key stored with empty text.
    static QString at(const QJsonObject &ini, const char *section, const char *key) {
        return ini.value(section).toObject().value(key).toString("<absent>");
    }

    TempDeviceRoot root;
};

TEST_F(StoreTest, LoadsTheProductGroupOrTheUserFile) {
    store()->parseFiles("AB12");
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), 35);
    // No file holds this key: the load itself puts the product name into the map.
    EXPECT_EQ(store()->getStringValueFromTorveMachine("TorveMachine"), "AB12");
    EXPECT_EQ(store()->getIntValueFromTorveMachine("OnlyInGroup"), 7);
    EXPECT_FALSE(store()->containsKey("currentVersion"));  // other groups stay out

    // The user file, when present, replaces the group: its keys at top level, other sections by name.
    store()->clear();
    withUserFile();
    store()->parseFiles("AB12");
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), 60);
    // -1 is the integer getter's answer for an absent key, so the group was not merged in beneath
    // the user file.
    EXPECT_EQ(store()->getIntValueFromTorveMachine("OnlyInGroup"), -1);
    EXPECT_EQ(store()->getIntValueFromTorveMachine("Extra/Inner"), 5);
    EXPECT_EQ(store()->getStringValueFromTorveMachine("TorveMachine"), "AB12");

    // Loading the user file after the group keeps the group's keys the user file lacks.
    store()->clear();
    // The user file has to be away for this load, or the product group would not be read at all.
    root.remove(USER_MACHINE_PARA_FILE_PATH);
    store()->parseFiles("AB12");
    withUserFile();
    // This load adds to the map without emptying it: 60 replaces 35, while OnlyInGroup keeps its
    // 7.
    store()->parseTorveMachineFile("AB12");
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), 60);
    EXPECT_EQ(store()->getIntValueFromTorveMachine("OnlyInGroup"), 7);
}

TEST_F(StoreTest, AnotherProductGroupAndAMissingOne) {
    store()->parseFiles("CD34");
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), 99);
    // The second group has no DelayLight, and the value 2 of the first group must not stand in for
    // it.
    EXPECT_EQ(store()->getIntValueFromTorveMachine("DelayLight"), -1);
    // Without this the 99 just loaded would still be in the map and hide that the next group does
    // not exist.
    store()->clear();
    store()->parseFiles("ZZ99");
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), -1);
    // The product name is recorded even when its group is missing.
    EXPECT_EQ(store()->getStringValueFromTorveMachine("TorveMachine"), "ZZ99");
}

TEST_F(StoreTest, TypedGettersConvertStoredText) {
    root.write(TORVE_MACHINE_FILE_PATH,
               "[AB12]\nB1=FALSE\nB2=0\nB3=no\nB4=\nB5=True\nI1=12.5\nI2=-7\nI3=abc\nD1=1.5\nD2=x\nS1=0.05\n");
    store()->parseFiles("AB12");
    // The rule is that of Qt's text conversion: empty text, 0 and false in any letter case are
    // false, and any other text is true, even "no". An absent key is false too.
    struct BoolCase {
        const char *key;
        bool expected;
    };
    for (const BoolCase &c : {BoolCase{"B1", false}, BoolCase{"B2", false}, BoolCase{"B3", true},
                              BoolCase{"B4", false}, BoolCase{"B5", true}, BoolCase{"absent", false}}) {
        EXPECT_EQ(store()->getBoolValueFromTorveMachine(c.key), c.expected) << c.key;
    }
    // Text that is not a whole number gives 0, so 12.5 is not cut to 12. An absent key gives -1
    // instead, which a stored -1 cannot be told from by the getter alone.
    EXPECT_EQ(store()->getIntValueFromTorveMachine("I1"), 0);
    EXPECT_EQ(store()->getIntValueFromTorveMachine("I2"), -7);
    EXPECT_EQ(store()->getIntValueFromTorveMachine("I3"), 0);
    EXPECT_EQ(store()->getIntValueFromTorveMachine("absent"), -1);
    EXPECT_DOUBLE_EQ(store()->getDoubleValueFromTorveMachine("D1"), 1.5);
    EXPECT_DOUBLE_EQ(store()->getDoubleValueFromTorveMachine("D2"), 0.0);
    EXPECT_DOUBLE_EQ(store()->getDoubleValueFromTorveMachine("absent"), -1.0);
    EXPECT_FLOAT_EQ(store()->getFloatValueFromTorveMachine("D1"), 1.5f);
    EXPECT_FLOAT_EQ(store()->getFloatValueFromTorveMachine("absent"), -1.0f);
    EXPECT_EQ(store()->getStringValueFromTorveMachine("S1"), "0.05");
    EXPECT_EQ(store()->getStringValueFromTorveMachine("absent"), "");

    // A setter puts a typed value where text was loaded, and the getters have to read both forms.
    store()->setBoolValueToTorveMachine("B1", true);
    store()->setDoubleValueToTorveMachine("D2", 2.25);
    EXPECT_TRUE(store()->getBoolValueFromTorveMachine("B1"));
    EXPECT_DOUBLE_EQ(store()->getDoubleValueFromTorveMachine("D2"), 2.25);
}

TEST_F(StoreTest, NothingIsSavedBeforeStartUp) {
    // With the whole folder gone, any file or directory a refused save created would show up
    // below.
    root.remove("/usr");
    PrintParaData data;
    EXPECT_FALSE(store()->saveValueToTorveMachineFile("InitExposure"));
    EXPECT_FALSE(store()->saveValueToTorveMachineFile(data));
    EXPECT_FALSE(store()->saveAllValueToTorveMachineFIle());
    // A refused save must not slip its values into the map either.
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), -1);
    EXPECT_FALSE(root.exists(TORVE_MACHINE_FILE_PATH));
    EXPECT_FALSE(root.exists("/usr/bin/Tessaron"));
}

TEST_F(StoreTest, OneKeySaveGoesToTheUserFileOrTheProductGroup) {
    store()->parseFiles("AB12");
    store()->setIntValueToTorveMachine("DelayLight", 5);
    EXPECT_EQ(at(machineFile(), "AB12", "DelayLight"), "2");  // not before a save
    ASSERT_TRUE(store()->saveValueToTorveMachineFile("DelayLight"));
    QJsonObject ini = machineFile();
    EXPECT_EQ(at(ini, "AB12", "DelayLight"), "5");
    // Saving one key has to carry the file's other groups through the rewrite.
    EXPECT_EQ(at(ini, "CD34", "InitExposure"), "99");
    EXPECT_EQ(at(ini, "Version", "currentVersion"), "3");

    // Created while running, the user file receives the next save; the group is left alone.
    withUserFile();
    store()->setIntValueToTorveMachine("DelayLight", 9);
    ASSERT_TRUE(store()->saveValueToTorveMachineFile("DelayLight"));
    // The target is chosen when saving, not when loading: the product was loaded from its group,
    // yet the 9 goes to the user file and the group keeps the 5 saved before.
    EXPECT_EQ(at(userFile(), "General", "DelayLight"), "9");
    EXPECT_EQ(at(machineFile(), "AB12", "DelayLight"), "5");
}

TEST_F(StoreTest, OneKeySaveOfAnUnknownKeyWritesNothing) {
    store()->parseFiles("AB12");
    // The full text is compared, so even a rewrite with equal values but another order or spacing
    // would be noticed.
    const std::string before = root.read(TORVE_MACHINE_FILE_PATH);
    EXPECT_FALSE(store()->saveValueToTorveMachineFile("NoSuchKey"));
    EXPECT_EQ(root.read(TORVE_MACHINE_FILE_PATH), before);
}

TEST_F(StoreTest, SaveReportsAFileThatCannotBeWritten) {
    store()->parseFiles("AB12");
    store()->setIntValueToTorveMachine("DelayLight", 5);
    // The parameter file's place is taken by a folder: nothing can be written there.
    root.remove(TORVE_MACHINE_FILE_PATH);
    // A file below that path turns the path itself into a folder.
    root.write(std::string(TORVE_MACHINE_FILE_PATH) + "/blocker", "");
    // DelayLight is in the map, so the refusal comes from the file and not from an unknown key.
    EXPECT_FALSE(store()->saveValueToTorveMachineFile("DelayLight"));
    EXPECT_FALSE(store()->saveAllValueToTorveMachineFIle());
}

// Exposure is given in seconds but kept as a whole number of tenths. The float 2.3 is really about
// 2.29999995, so ten times it, simply cut, gives 22 instead of 23. Rounding to nearest does not do
// either, since 0.79 would become 8 tenths where 7 is expected.
TEST_F(StoreTest, NineParameterSaveWritesTenthsAndFollowsInTheMap) {
    store()->parseFiles("AB12");
    struct Case {
        float exposure;
        const char *tenths;
    };
    // Whole tenths, the rest cut (0.75 s is 7 tenths), but never a tenth lost to the float's binary error.
    for (const Case &c : {Case{2.3f, "23"}, Case{2.5f, "25"}, Case{0.75f, "7"}, Case{0.79f, "7"}, Case{12.0f, "120"},
                          Case{9.9f, "99"}, Case{0.1f, "1"}}) {
        PrintParaData data;
        data.InitExposure = 40;
        data.DelayLight = 4;
        data.PrintExposure = c.exposure;
        data.PrintHeight = 7;
        data.EleSpeed = 5;
        data.BottomExposureNum = 3;
        data.CushionThickness = 1.25;
        data.CushionDelayLight = 0.5;
        data.CushionSpeed = 2.75;
        ASSERT_TRUE(store()->saveValueToTorveMachineFile(data));
        const QJsonObject ini = machineFile();
        EXPECT_EQ(at(ini, "AB12", "PrintExposure"), c.tenths) << c.exposure;
        EXPECT_EQ(at(ini, "AB12", "InitExposure"), "40");
        EXPECT_EQ(at(ini, "AB12", "BottomExposureNum"), "3");
        EXPECT_EQ(at(ini, "AB12", "CushionThickness"), "1.25");
        EXPECT_EQ(at(ini, "AB12", "CushionSpeed"), "2.75");
        // The map holds tenths as well, not seconds, so a reader scales the value the same way
        // whether it came from a load or from a save.
        EXPECT_EQ(store()->getIntValueFromTorveMachine("PrintExposure"), QString(c.tenths).toInt());
        EXPECT_DOUBLE_EQ(store()->getDoubleValueFromTorveMachine("CushionDelayLight"), 0.5);
    }
}

TEST_F(StoreTest, WholeMapSaveRewritesOnlyKeysTheFileHolds) {
    store()->parseFiles("AB12");
    store()->setIntValueToTorveMachine("InitExposure", 44);
    store()->setFloatValueToTorveMachine("CushionSpeed", 2.5f);
    store()->setStringValueToTorveMachine("printId", "abc");  // run-time key, not in the file
    ASSERT_TRUE(store()->saveAllValueToTorveMachineFIle());
    const QJsonObject ini = machineFile();
    EXPECT_EQ(at(ini, "AB12", "InitExposure"), "44");
    EXPECT_EQ(at(ini, "AB12", "CushionSpeed"), "2.5");  // plain text, not a tagged binary value
    EXPECT_EQ(at(ini, "AB12", "printId"), "<absent>");
    // The load put this key into the map but no file has it; writing out the map as it stands
    // would add it to the group.
    EXPECT_EQ(at(ini, "AB12", "TorveMachine"), "<absent>");
    EXPECT_EQ(at(ini, "AB12", "OnlyInGroup"), "7");
    EXPECT_EQ(at(ini, "CD34", "InitExposure"), "99");

    // A key the file lists but the map lacks keeps the file's value.
    root.write(TORVE_MACHINE_FILE_PATH, std::string(kMachineIni) + "[AB12]\nLateKey=13\n");
    // The file was replaced after the load and the map was not refreshed, so the store meets
    // LateKey for the first time while saving. The repeated heading continues the same group.
    ASSERT_TRUE(store()->saveAllValueToTorveMachineFIle());
    EXPECT_EQ(at(machineFile(), "AB12", "LateKey"), "13");
}

TEST_F(StoreTest, ResetFromTheFactoryCopy) {
    store()->parseFiles("AB12");
    // Both changes exist only in memory. The factory copy holds the first key and overrules the 1;
    // it lacks the second, so the 4 stays.
    store()->setIntValueToTorveMachine("InitExposure", 1);
    store()->setIntValueToTorveMachine("DelayLight", 4);
    store()->resetParseFiles();
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), 50);
    EXPECT_EQ(store()->getIntValueFromTorveMachine("DelayLight"), 4);  // factory group lacks it
    const QJsonObject ini = machineFile();
    EXPECT_EQ(at(ini, "AB12", "InitExposure"), "50");
    EXPECT_EQ(at(ini, "AB12", "OnlyInGroup"), "9");
    // The unsaved 4 has replaced the file's 2: this reset also writes what the map holds for the
    // file's other keys, unlike resetPrintParameter(), which leaves them alone.
    EXPECT_EQ(at(ini, "AB12", "DelayLight"), "4");

    // With the user file present the factory values go there.
    withUserFile();
    store()->parseTorveMachineFile("AB12");
    store()->resetParseFiles();
    const QJsonObject user = userFile();
    EXPECT_EQ(at(user, "General", "InitExposure"), "50");
    EXPECT_EQ(at(user, "General", "PrintExposure"), "30");
    // The factory group does hold this key, but the user file does not, and the reset adds no key
    // to it.
    EXPECT_EQ(at(user, "General", "OnlyInGroup"), "<absent>");
}

TEST_F(StoreTest, ResetOfThePrintParametersKeepsDecimalsAndSkipsAbsentKeys) {
    store()->parseFiles("AB12");
    store()->setIntValueToTorveMachine("DelayLight", 6);  // changed in memory, never saved
    // The key now has three values, 7 in the file, 8 in the map and 9 in the factory copy, so the
    // last check shows which one was written.
    store()->setStringValueToTorveMachine("OnlyInGroup", "8");
    store()->resetPrintParameter();
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), 50);
    EXPECT_EQ(store()->getIntValueFromTorveMachine("PrintExposure"), 30);
    EXPECT_EQ(store()->getIntValueFromTorveMachine("DelayLight"), 6);
    // The cushion values must not pass through an integer on the way: 1.5, 0.25 and 3.5 would
    // become 1, 0 and 3.
    EXPECT_DOUBLE_EQ(store()->getDoubleValueFromTorveMachine("CushionThickness"), 1.5);
    EXPECT_DOUBLE_EQ(store()->getDoubleValueFromTorveMachine("CushionDelayLight"), 0.25);
    EXPECT_DOUBLE_EQ(store()->getDoubleValueFromTorveMachine("CushionSpeed"), 3.5);
    const QJsonObject ini = machineFile();
    EXPECT_EQ(at(ini, "AB12", "PrintExposure"), "30");
    EXPECT_EQ(at(ini, "AB12", "CushionThickness"), "1.5");
    // Only the print parameters the factory copy holds are saved: the file's other keys keep their saved text,
    // not what the map holds for them.
    EXPECT_EQ(at(ini, "AB12", "DelayLight"), "2");
    EXPECT_EQ(at(ini, "AB12", "OnlyInGroup"), "7");
}

// Every save goes through one: the values given go into the map and into the file in one replace; the file's
// other keys, its other groups and the map's unsaved changes stay out of it.
TEST_F(StoreTest, TheOneSaveWritesItsKeysAndKeepsEveryOtherKey) {
    store()->parseFiles("AB12");
    store()->setIntValueToTorveMachine("DelayLight", 6);  // changed in memory, never saved
    // A whole number, a float and a flag go in together and reach the file as plain text. The
    // group lacks the last two keys and gains them, because heldOnly is not set.
    ASSERT_TRUE(store()->saveValues({{"InitExposure", 44}, {"PreHeatTemperature", 37.5f}, {"NewKey", true}}));
    const QJsonObject ini = machineFile();
    EXPECT_EQ(at(ini, "AB12", "InitExposure"), "44");
    EXPECT_EQ(at(ini, "AB12", "PreHeatTemperature"), "37.5");
    EXPECT_EQ(at(ini, "AB12", "NewKey"), "true");
    EXPECT_EQ(at(ini, "AB12", "DelayLight"), "2");
    EXPECT_EQ(at(ini, "AB12", "OnlyInGroup"), "7");
    EXPECT_EQ(at(ini, "CD34", "InitExposure"), "99");
    EXPECT_EQ(at(ini, "Version", "currentVersion"), "3");
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), 44);
    EXPECT_FLOAT_EQ(store()->getFloatValueFromTorveMachine("PreHeatTemperature"), 37.5f);

    // heldOnly: a key the file lacks reaches the map only.
    ASSERT_TRUE(store()->saveValues({{"InitExposure", 45}, {"LaterKey", 3}}, true));
    EXPECT_EQ(at(machineFile(), "AB12", "InitExposure"), "45");
    EXPECT_EQ(at(machineFile(), "AB12", "LaterKey"), "<absent>");
    // The call reported success although this key was left out of the file, so true does not mean
    // that every key was written.
    EXPECT_EQ(store()->getIntValueFromTorveMachine("LaterKey"), 3);
}

TEST_F(StoreTest, AdaptiveParametersComeFromTheirGroupOrTheUserFile) {
    store()->parseFiles("AB12");
    store()->parseAdaptiveParameters();
    EXPECT_EQ(store()->getIntValueFromTorveMachine("AdaptiveBufferSize"), 30);
    // The adaptive group lands in the same flat map, so its 41 replaces the product's 35. The
    // order of the two loads therefore matters.
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), 41);  // same name replaces

    store()->clear();
    withUserFile();
    store()->parseFiles("AB12");
    // A marker in memory: getting 60 back shows that the second load reads the user file again and
    // overrules unsaved changes.
    store()->setIntValueToTorveMachine("InitExposure", 1);
    store()->parseAdaptiveParameters();
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), 60);
    // With a user file present the machine file's adaptive group is not consulted, even for a key
    // the user file lacks.
    EXPECT_EQ(store()->getIntValueFromTorveMachine("AdaptiveBufferSize"), -1);
}

// Four threads write and read 50 shared keys while the main thread saves and reloads ten times.
// The stored numbers, i + t, are never negative, so a -1 from the getter would mean that a key had
// vanished between write and read.
TEST_F(StoreTest, ConcurrentReadersWritersAndSaves) {
    store()->parseFiles("AB12");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000 && !stop; ++i) {
                const QString key = QString("Key%1").arg(i % 50);
                store()->setIntValueToTorveMachine(key, i + t);
                EXPECT_GE(store()->getIntValueFromTorveMachine(key), 0);
                (void)store()->getStringValueFromTorveMachine("LayerThickness");
            }
        });
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(store()->saveAllValueToTorveMachineFIle());
        // The reload must not empty the map first, or the other threads would briefly find their
        // keys missing.
        store()->parseTorveMachineFile("AB12");
    }
    stop = true;
    for (auto &th : threads) {
        th.join();
    }
    // No thread writes this key, so ten rounds of saving and loading have to leave it at 35.
    EXPECT_EQ(store()->getIntValueFromTorveMachine("InitExposure"), 35);
}

}  // namespace
