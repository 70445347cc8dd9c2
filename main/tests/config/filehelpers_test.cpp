// File, time and other helpers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>

#include "configtestsupport.h"
#include "config/cussetting.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/usercustominfo.h"

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own device
// root. The custom info and the network probe are global and outlive it, which is why they are
// reset by hand.
class FileHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { g_userCustomInfo = UserCustomInfo(); }
    // The probe has to go back to its default too: a leftover one would point later tests at a
    // script in this test's root.
    void TearDown() override {
        g_userCustomInfo = UserCustomInfo();
        setNetCheckProbe(NetCheckProbe());
    }
    void touch(const std::string &devicePath, size_t size = 1) const { root.write(devicePath, std::string(size, 'x')); }
    // A probe program of the test's own, in the root.
    QString script(const char *name, const char *body) const {
        // The file is written under its device path, but the caller gets the host path, because
        // the probe is started as a real program of the host.
        const std::string path = std::string("/tmp/") + name;
        root.write(path, std::string("#!/bin/sh\n") + body + "\n");
        // Without the execute bit the script could not be started, and the checks below would meet
        // a start failure instead of its exit code.
        QFile::setPermissions(hostPath(root, path.c_str()),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return hostPath(root, path.c_str());
    }

    TempDeviceRoot root;
};

TEST_F(FileHelpersTest, DurationsDeviceNameAndModelCodes) {
    EXPECT_EQ(msecToString(0), "00 h 00 min");
    // 3723000 ms is 1 h 2 min 3 s; the seconds are dropped, not rounded, just as 59999 ms below
    // still gives 0 minutes.
    EXPECT_EQ(msecToString(3723000), "01 h 02 min");
    EXPECT_EQ(msecToString(59999), "00 h 00 min");
    // Hours do not wrap into days, and two digits are a minimum width, not a limit.
    EXPECT_EQ(msecToString(100LL * 3600 * 1000), "100 h 00 min");

    unsetenv("dn");
    // A variable whose name merely begins with "dn" must not be taken for it. With "dn" itself
    // unset the result is a single blank, not an empty text.
    setenv("dnx", "1", 1);
    EXPECT_EQ(getExportDn(), " ");
    // The value ends at its own first equals sign, so "a=b" comes back as "a".
    setenv("dn", "a=b", 1);
    EXPECT_EQ(getExportDn(), "a");
    setenv("dn", "printer-7", 1);
    EXPECT_EQ(getExportDn(), "printer-7");
    unsetenv("dn");
    unsetenv("dnx");

    struct Case {
        const char *product;
        bool partner;
    };
    // The match ignores case, as "qx72l" shows, and an empty product name is no partner.
    for (const Case &c : {Case{"QX72C", true}, Case{"qx72l", true}, Case{"W69", true}, Case{"QZ31", true},
                          Case{"QX31", false}, Case{"QV58P", false}, Case{"", false}}) {
        EXPECT_EQ(judgeMachineType(c.product), c.partner) << c.product;
    }
}

TEST_F(FileHelpersTest, PrintFilesAreRemovedByPatternAndCustomSuffix) {
    // The names cover both sides of the match: "B.CTB" goes in spite of its capitals, while
    // "e.kldlp.bak" stays because the suffix must stand at the end.
    for (const char *f : {"a.kldlpv4", "B.CTB", "c_tmp", "d.tmp", "e.kldlp.bak", "f.klline", "g.kdl", "h.kll",
                          "i.txt", "j."}) {
        touch(std::string("/mnt/UDISK/") + f);
    }
    // Cleaning does not descend into subfolders, so this file survives both calls although its
    // suffix matches.
    touch("/mnt/UDISK/sub/k.kldlp");
    // An alias works with or without its leading dot: ".kdl" removes g.kdl and "kll" removes
    // h.kll.
    g_userCustomInfo.kldlpAlias = ".kdl";
    g_userCustomInfo.kllineAlias = "kll";
    // An empty alias must add no pattern. If it became a bare dot suffix, the file "j." would be
    // removed as well.
    g_userCustomInfo.kldlpv4Alias = "";
    removeModelFile("/mnt/UDISK", false);
    std::vector<std::string> expected = {"/mnt/UDISK/d.tmp", "/mnt/UDISK/e.kldlp.bak", "/mnt/UDISK/i.txt",
                                         "/mnt/UDISK/j.", "/mnt/UDISK/sub/k.kldlp"};
    EXPECT_EQ(root.files(), expected);
    removeModelFile("/mnt/UDISK/", true);
    // The second call differs by its flag, which adds "d.tmp" to the removed files, and that is
    // the first entry of the list. The trailing slash on the folder makes no difference.
    expected.erase(expected.begin());
    EXPECT_EQ(root.files(), expected);
    removeModelFile("/mnt/missing", true);  // nothing there, nothing happens
}

TEST_F(FileHelpersTest, PathFilesSuffixLookupsAndSizes) {
    // b.swu is written before a.swu, so the expected "a.swu" shows that the first match by name
    // counts, not the oldest file.
    touch("/mnt/UDISK/installPkg/b.swu");
    touch("/mnt/UDISK/installPkg/a.swu");
    touch("/mnt/UDISK/installPkg/c.bin");
    EXPECT_EQ(findPathFileExist("/mnt/UDISK/installPkg", ".swu"), "a.swu");
    EXPECT_EQ(findPathFileExist("/mnt/UDISK/installPkg", ".ipk"), "");
    EXPECT_EQ(findPathFileExist("/mnt/missing", ".swu"), "");

    // The flash-done marker goes along with the .swu files: only c.bin is left after the call.
    touch(STM32_FLASH_DONE_FILE_PATH);
    removePathFile("/mnt/UDISK/installPkg", ".swu");
    EXPECT_EQ(root.files(), std::vector<std::string>{"/mnt/UDISK/installPkg/c.bin"});
    removePathFile("/mnt/UDISK/installPkg", "*.*");
    EXPECT_TRUE(root.files().empty());

    // Each file is cut to whole MiB before adding: 1.5 gives 1 and 0.9 gives 0, together 1. Adding
    // the bytes first would give 2.4 MiB and so 2. The 5 MiB .txt file must not count at all.
    touch("/mnt/UDISK/video/a.mp4", 1572864);  // 1.5 MiB
    touch("/mnt/UDISK/video/b.mp4", 943718);   // 0.9 MiB
    touch("/mnt/UDISK/video/c.txt", 5242880);
    EXPECT_EQ(getPathTypeFileSize("/mnt/UDISK/video", ".mp4"), 1);
    // Asking for the size of a missing folder gives 0 and creates the folder as a side effect.
    EXPECT_EQ(getPathTypeFileSize("/mnt/UDISK/newdir", ".mp4"), 0);
    EXPECT_TRUE(QDir(hostPath(root, "/mnt/UDISK/newdir")).exists());
}

TEST_F(FileHelpersTest, OldMachineParameterFilesAreRemoved) {
    struct Case {
        const char *ini;
        bool removed;
    };
    // A file without a version counts as old, like V1.1; V1.2 is the first version that is kept.
    for (const Case &c : {Case{"[QX31]\nInitExposure=1\n", true}, Case{"[Version]\ncurrentVersion=V1.1\n", true},
                          Case{"[Version]\ncurrentVersion=V1.2\n", false},
                          Case{"[Version]\ncurrentVersion=V1.3\n", false}}) {
        // The main file and its backup each have a second copy under the overlay, and a removal
        // has to clear all four, or the root would not be empty.
        for (const char *f : {TORVE_MACHINE_FILE_PATH, TOVRE_MACHINE_BAK_FILE_PATH}) {
            writeFresh(root, f, c.ini);
            writeFresh(root, (std::string("/overlay/upper") + f).c_str(), c.ini);
        }
        removeConfigureFile();
        EXPECT_EQ(root.files().empty(), c.removed) << c.ini;
    }
}

TEST_F(FileHelpersTest, AreaFiltersFollowRisesAndDecayOverTenLayers) {
    // The filter remembers earlier layers, so each expected value depends on the calls before it
    // and the order of these lines matters.
    EXPECT_EQ(getDelayMaxArea(1000, 0), 1000u);
    for (unsigned layer = 1; layer <= 9; ++layer) {
        // The drop from 1000 to 500 is spread over ten layers, 50 for each: layer 1 gives 950,
        // layer 9 gives 550, and layer 10 reaches 500.
        EXPECT_EQ(getDelayMaxArea(500, layer), 1000u - 50u * layer) << layer;
    }
    EXPECT_EQ(getDelayMaxArea(500, 10), 500u);
    EXPECT_EQ(getDelayMaxArea(500, 11), 500u);
    // A rise is not smoothed: 800 after 500 is returned at once.
    EXPECT_EQ(getDelayMaxArea(800, 12), 800u);
    // The countdown filter keeps a table of its own.
    EXPECT_EQ(getCountdownDelayMaxArea(100, 1), 18010u);
    EXPECT_EQ(getDelayMaxArea(800, 13), 800u);
}

TEST_F(FileHelpersTest, FoldersAndPictureFolder) {
    // This file makes /mnt/UDISK exist, which gives the search for an existing ancestor a place to
    // stop.
    touch("/mnt/UDISK/.keep");
    EXPECT_EQ(createMultipleFolders("/mnt/UDISK/a/b"), "/mnt/UDISK/a/b");
    EXPECT_TRUE(QDir(hostPath(root, "/mnt/UDISK/a/b")).exists());
    EXPECT_EQ(createMultipleFolders("/mnt/UDISK/c/d/"), "/mnt/UDISK/c/d/");
    EXPECT_TRUE(QDir(hostPath(root, "/mnt/UDISK/c/d")).exists());
    EXPECT_EQ(createMultipleFolders("/mnt/UDISK/a"), "/mnt/UDISK/a");
    // A relative name has no ancestor to stop at: returned as it is, nothing created.
    EXPECT_EQ(createMultipleFolders("relative-name"), "relative-name");
    EXPECT_FALSE(QDir("relative-name").exists());

    touch(std::string(PRINT_PICTURE_DIR) + "/layer1.png");
    reCreatSavePicPath();
    EXPECT_TRUE(QDir(hostPath(root, PRINT_PICTURE_DIR)).exists());
    // A missing folder would also count as empty, so the check for existence above is needed as
    // well.
    EXPECT_TRUE(QDir(hostPath(root, PRINT_PICTURE_DIR)).isEmpty());
}

TEST_F(FileHelpersTest, PictureTypeFromItsFirstBytes) {
    struct Case {
        QByteArray head;
        const char *suffix;
    };
    // Besides one match for each type, the table holds near misses: the "MM" form of TIFF is not
    // recognised, only "II" is, and the first four bytes of a PNG alone are too few.
    const Case cases[] = {
        {QByteArray::fromHex("424d000000"), ".bmp"},   {QByteArray::fromHex("ffd8ffe000"), ".jpg"},
        {QByteArray::fromHex("89504e470d"), ".png"},   {QByteArray::fromHex("4749463839"), ".gif"},
        {QByteArray::fromHex("49492a0008"), ".tif"},   {QByteArray::fromHex("4d4d002a00"), ""},
        {QByteArray::fromHex("89504e47"), ""},         {QByteArray(), ""},
    };
    for (const Case &c : cases) {
        QByteArray head = c.head;
        EXPECT_EQ(getPictrueFileSuff(head), c.suffix) << c.head.toHex().toStdString();
    }
}

TEST_F(FileHelpersTest, LayerPictureSettingsComeFromTheirOwnFile) {
    struct Case {
        const char *file;  // null: no file
        bool save;
        int start;
        int end;
    };
    // With the switch off, the layers in the file are ignored and 0 and 1 are returned. With it
    // on, a missing layer key falls back to the same two values, and "1" counts as true.
    const Case cases[] = {
        {nullptr, false, 0, 1},
        {"[SaveSliceLayer]\nisSaveSliceLayer=true\nnStartLayer=5\nnEndLayer=9\n", true, 5, 9},
        {"[SaveSliceLayer]\nisSaveSliceLayer=false\nnStartLayer=5\nnEndLayer=9\n", false, 0, 1},
        {"[SaveSliceLayer]\nisSaveSliceLayer=1\n", true, 0, 1},
    };
    for (const Case &c : cases) {
        root.remove(SAVE_SLICE_LAYER_FILE_PATH);
        if (c.file) {
            writeFresh(root, SAVE_SLICE_LAYER_FILE_PATH, c.file);
        }
        // The outputs start with values no case expects, so a call that leaves one of them unset
        // fails the test.
        bool save = !c.save;
        int start = -1;
        int end = -1;
        setSavePicPara(save, start, end);
        EXPECT_EQ(save, c.save);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
    EXPECT_FALSE(root.exists(TORVE_UI_CONFIG_FILE_PATH));
}

TEST_F(FileHelpersTest, NetworkCheckRunsTheConfiguredProbe) {
    // Polled every 20 ms with room for a slow start (under a tracer, say); only the slow probe runs out.
    NetCheckProbe probe;
    probe.pollMs = 20;
    probe.maxPauses = 500;
    // The script's exit code is that of its last test: 0 only for the arguments "-c 1 second".
    // Host 0 is "first" and therefore fails with -1.
    probe.program = script("probe", "[ \"$1\" = \"-c\" ] && [ \"$2\" = \"1\" ] && [ \"$3\" = \"second\" ]");
    probe.hosts = QStringList{"first", "second"};
    setNetCheckProbe(probe);
    EXPECT_EQ(glob_checkNetIsOk(0), -1);
    EXPECT_EQ(glob_checkNetIsOk(1), 0);
    // An index past the end of the two hosts still reaches "second" instead of reading outside the
    // list.
    EXPECT_EQ(glob_checkNetIsOk(5), 0);

    probe.program = hostPath(root, "/tmp/no-such-program");
    setNetCheckProbe(probe);
    EXPECT_EQ(glob_checkNetIsOk(0), -3);

    probe.program = script("slow", "exec sleep 30");  // the probe itself, which a time-out ends
    // Two pauses of 20 ms are far less than the 30 s sleep, so this probe is bound to time out,
    // with a code different from that of a failed start.
    probe.maxPauses = 2;
    setNetCheckProbe(probe);
    EXPECT_EQ(glob_checkNetIsOk(0), -4);

    // The long limit must be back before the real ping runs, which could take more than 40 ms.
    probe.maxPauses = 500;
    probe.program = "ping";
    probe.hosts = QStringList{"127.0.0.1"};
    setNetCheckProbe(probe);
    EXPECT_EQ(glob_checkNetIsOk(0), 0);
}

}  // namespace
