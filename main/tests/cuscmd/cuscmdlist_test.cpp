// Command files on the stick: which files are found, and what one file parses into.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QSettings>

#include <vector>

#include "cuscmd/cuscmdlist.h"
#include "cuscmdtestsupport.h"

namespace {

class CusCmdParseTest : public CusCmdFixture {};

// One row of the parse table. The defaults let a row name only what it tests: LevelHeight is 160
// unless the row sets it, and a speed of -1 leaves the speed unchecked.
struct ParseRow {
    const char *name;
    QJsonObject file;
    std::vector<int> commands;  // empty: the file is rejected
    int levelHeight = 160;
    int speed = -1;  // the speed the (last) command moves at, when checked
};

// Builds a file whose only group is PARAMS, with no CUS_CMD_LIST, so the parser has to take its
// fallback.
QJsonObject params(std::initializer_list<std::pair<const char *, const char *>> kv) {
    return QJsonObject{{"PARAMS", group(kv)}};
}

TEST_F(CusCmdParseTest, FilesParseIntoTheirCommandsOrAreRejectedWhole) {
    // Limits are tested from both sides: speeds 0 and 51 are rejected while 50 passes, and height
    // 160 passes where 160.5 does not. 65541 is 65536 + 5, so its low 16 bits give 5, which is
    // within the range. In the row with Cmd1 and Cmd3 the missing Cmd2 hides group B, whose
    // malformed Cmd would otherwise reject the file. The rows with LevelHeight 30 show that
    // commands 2 and 5 pass although the default fHigh_up of 50 lies above it.
    const std::vector<ParseRow> rows = {
        {"PARAMS alone, three unread characters", params({{"Cmd", "XXX2"}}), {2}},
        {"white space around Cmd", params({{"Cmd", "  Cmd7  "}}), {7}},
        {"three characters only", params({{"Cmd", "Cmd"}}), {}},
        {"no Cmd", params({{"fDemand_high", "3"}}), {}},
        {"number 0", params({{"Cmd", "Cmd0"}}), {}},
        {"number 8 passes the parser", params({{"Cmd", "Cmd8"}}), {8}},
        {"number 9999", params({{"Cmd", "Cmd9999"}}), {9999}},
        {"number 10000", params({{"Cmd", "Cmd10000"}}), {}},
        {"not a number", params({{"Cmd", "Cmdtwo"}}), {}},
        {"list of Cmd1 and Cmd3 reads Cmd1 and Cmd2",
         QJsonObject{{"CUS_CMD_LIST", group({{"Cmd1", "A"}, {"Cmd3", "B"}})},
                     {"A", group({{"Cmd", "Cmd2"}})},
                     {"B", group({{"Cmd", "x"}})}},
         {2}},
        {"list order kept",
         QJsonObject{{"CUS_CMD_LIST", group({{"first", "A"}, {"second", "B"}, {"Cmd1", "B"}, {"Cmd2", "A"}})},
                     {"A", group({{"Cmd", "Cmd3"}})},
                     {"B", group({{"Cmd", "Cmd7"}})}},
         {7, 3}},
        {"list with only empty values falls back to PARAMS",
         QJsonObject{{"CUS_CMD_LIST", group({{"Cmd1", ""}})}, {"PARAMS", group({{"Cmd", "Cmd3"}})}}, {3}},
        {"one rejected group rejects the file",
         QJsonObject{{"CUS_CMD_LIST", group({{"Cmd1", "A"}, {"Cmd2", "B"}})},
                     {"A", group({{"Cmd", "Cmd2"}})},
                     {"B", group({{"Cmd", "Cmd1"}, {"fDemand_high", "10"}})}},
         {}},
        {"move without speed", params({{"Cmd", "Cmd1"}, {"fDemand_high", "10"}}), {}},
        {"move at speed 0", params({{"Cmd", "Cmd1"}, {"fDemand_high", "10"}, {"iDemand_speed", "0"}}), {}},
        {"move at speed 50", params({{"Cmd", "Cmd1"}, {"fDemand_high", "10"}, {"iDemand_speed", "50"}}), {1}, 160, 50},
        {"move at speed 51", params({{"Cmd", "Cmd1"}, {"fDemand_high", "10"}, {"iDemand_speed", "51"}}), {}},
        {"move at speed 65541 keeps 5 of 16 bits",
         params({{"Cmd", "Cmd1"}, {"fDemand_high", "10"}, {"iDemand_speed", "65541"}}), {1}, 160, 5},
        {"move to LevelHeight", params({{"Cmd", "Cmd1"}, {"fDemand_high", "160"}, {"iDemand_speed", "5"}}), {1}},
        {"move 0.5 above LevelHeight", params({{"Cmd", "Cmd1"}, {"fDemand_high", "160.5"}, {"iDemand_speed", "5"}}), {}},
        {"move to a negative height", params({{"Cmd", "Cmd1"}, {"fDemand_high", "-1"}, {"iDemand_speed", "5"}}), {}},
        {"Z ageing speed from iMotorSpeed",
         params({{"Cmd", "Cmd4"}, {"iMotorSpeed", "20"}, {"iDemand_speed", "99"}, {"fHigh_dowm", "80"}, {"fHigh_up", "20"}}),
         {4}, 160, 20},
        {"Z ageing without iMotorSpeed",
         params({{"Cmd", "Cmd4"}, {"iDemand_speed", "20"}, {"fHigh_dowm", "80"}, {"fHigh_up", "20"}}), {}},
        {"Z ageing end above LevelHeight",
         params({{"Cmd", "Cmd4"}, {"iMotorSpeed", "20"}, {"fHigh_dowm", "20"}, {"fHigh_up", "161"}}), {}},
        {"Z ageing negative end",
         params({{"Cmd", "Cmd4"}, {"iMotorSpeed", "20"}, {"fHigh_dowm", "-5"}, {"fHigh_up", "20"}}), {}},
        {"log copy with LevelHeight 30", params({{"Cmd", "Cmd2"}}), {2}, 30},
        {"panel ageing with LevelHeight 30", params({{"Cmd", "Cmd5"}, {"iLedOnTime", "1"}}), {5}, 30},
    };
    for (const ParseRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Set again for each row, before the parse that checks heights against it; otherwise the
        // 30 of one row would carry over into the next.
        setMachine(row.levelHeight, 4, false);
        const std::string name = stickFile(row.file);
        const QList<CusCmdFileData> list = getCusCmdList(QString::fromStdString(name));
        std::vector<int> got;
        for (const CusCmdFileData &d : list) {
            got.push_back(d.iCmd);
        }
        // Compares number and order at once. A rejected file gives an empty list, which equals the
        // empty commands of its row.
        EXPECT_EQ(got, row.commands);
        // The comparison above does not stop the test when it fails, and last() must not be called
        // on an empty list.
        if (row.speed >= 0 && !list.isEmpty()) {
            EXPECT_EQ(list.last().iDemand_speed, row.speed);
        }
    }
}

TEST_F(CusCmdParseTest, KeysOfEachCommandAndDefaultsOfTheRest) {
    stickFile(QJsonObject{{"CUS_CMD_LIST", group({{"Cmd1", "panel"}, {"Cmd2", "files"}, {"Cmd3", "id"}})},
                          {"panel", group({{"Cmd", "Cmd5"}, {"iLedOnTime", "7"}, {"fHigh_up", "99"}})},
                          {"files", group({{"Cmd", "Cmd6"}, {"bExDevice", "1"}, {"bRmMengData", "2"}, {"bInUserConfig", "0"}})},
                          {"id", group({{"Cmd", "Cmd7"}, {"strProduct", "P-1"}, {"strMac", "AA:BB"}})}});
    const QList<CusCmdFileData> list = getCusCmdList("svc.TORVE");
    // Stops the test here on a wrong count, because the lines below index the list up to 2.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].iLedOnTime, 7);
    EXPECT_EQ(list[0].iLedOffTime, 0);  // missing key reads as 0
    EXPECT_EQ(list[0].fHigh_up, 50.0f);  // not read by command 5
    EXPECT_TRUE(list[1].bExDevice);
    // The file holds \"2\": a flag does not have to be exactly 1 to count as set.
    EXPECT_TRUE(list[1].bRmMengData);
    EXPECT_FALSE(list[1].bInUserConfig);
    EXPECT_EQ(list[2].strProduct, "P-1");
    EXPECT_EQ(list[2].strSnum, "");
    EXPECT_EQ(list[2].strMac, "AA:BB");
}

TEST_F(CusCmdParseTest, NamesOutsideTheStickRootAndMissingFilesGiveNoCommands) {
    // A valid command file one level above the stick's root. \"../outside.TORVE\" would reach it
    // and give command 2, so an empty result shows that the name was refused and not that the file
    // was absent.
    writeCmdFile(host("/mnt/outside.TORVE"), params({{"Cmd", "Cmd2"}}));
    writeCmdFile(host("/tmp/cusCmdTmp.ini"), params({{"Cmd", "Cmd2"}}));  // a stale copy of an earlier parse
    for (const char *name : {"../outside.TORVE", "missing.TORVE", "", "..", "a\\b.TORVE"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(getCusCmdList(name).isEmpty());
        CusCmdFileData d;
        // The single-group reader is called directly as well, so it must report the failure itself
        // and not rely on getCusCmdList to do so.
        EXPECT_EQ(getParams(name, "PARAMS", d), -1);
    }
}

// Sets the modification time of a file; ReadWrite keeps its content. The ASSERT macros need a
// function returning void and leave only this helper, so after a failure the caller goes on, with
// the test marked as failed.
void touch(const std::string &path, const QDateTime &when) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

TEST_F(CusCmdParseTest, CommandFilesAreFoundInTheRootNewestFirst) {
    // One object serves the whole test: it first gives an empty list and later four names, so the
    // list must be read from the stick at each call and not kept from construction.
    CusCmdList provider;
    EXPECT_FALSE(CusCmdList::getCmdFile());  // empty stick
    EXPECT_TRUE(provider.getCmdFileList().isEmpty());

    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-1000);
    // Three decoys: a matching name in a sub-folder, a file with another ending, and below a
    // folder whose own name matches. None may count as a command file.
    root.write("/mnt/exUDISK/sub/deep.TORVE", "");
    root.write("/mnt/exUDISK/notes.txt", "");
    QDir().mkpath(QString::fromStdString(host("/mnt/exUDISK/folder.TORVE")));
    EXPECT_FALSE(CusCmdList::getCmdFile());  // none in the root

    // Seconds after t0, which lies 1000 s back, so every time is in the past. The expected order
    // 300, 100, 50, 10 is neither the order of writing nor that of the alphabet, so only sorting
    // by time gives it. The endings also differ in case.
    const std::vector<std::pair<const char *, int>> files = {
        {"old.torve", 10}, {"newest.Dunmarra", 300}, {"middle.TORVE", 100}, {"plain.DUNMARRA", 50}};
    for (const auto &f : files) {
        root.write(std::string("/mnt/exUDISK/") + f.first, "");
        touch(host(std::string("/mnt/exUDISK/") + f.first), t0.addSecs(f.second));
    }
    EXPECT_TRUE(CusCmdList::getCmdFile());
    QStringList names;
    for (const QVariant &v : provider.getCmdFileList()) {
        const QVariantMap m = v.toMap();
        names << m.value("name").toString();
        // The path is the device's own, without the temporary root in front.
        EXPECT_EQ(m.value("path").toString(), "/mnt/exUDISK/" + m.value("name").toString());
    }
    EXPECT_EQ(names, QStringList({"newest.Dunmarra", "middle.TORVE", "plain.DUNMARRA", "old.torve"}));

    // Removes the folder itself, unlike the first check of this test, where it was there but
    // empty.
    QDir(QString::fromStdString(host("/mnt/exUDISK"))).removeRecursively();
    EXPECT_FALSE(CusCmdList::getCmdFile());  // no stick
}

}  // namespace
