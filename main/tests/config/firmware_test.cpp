// Firmware versions, package names, the package folder and file digests.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "configtestsupport.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"

namespace {

// The board type and the machine info are globals that these tests overwrite. The board type goes
// back to 1, which the installed-version test relies on without setting it.
class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override { savedInfo = g_machineInfo; }
    void TearDown() override {
        g_coreBoardType = 1;
        g_machineInfo = savedInfo;
    }

    TempDeviceRoot root;
    MachineInfo savedInfo;
};

// Numeric per field over the local version's fields; when those run out without a difference the package
// is not newer, even where it has more fields or writes a field otherwise.
TEST_F(FirmwareTest, VersionsCompareNumericallyOverTheLocalFields) {
    struct Case {
        const char *local;
        const char *pkg;
        // 1 means that the package is newer, 0 that both texts are the same apart from case, and
        // -1 that it is not newer.
        int expected;
    };
    // Fields compare as numbers: in 1.2.3 against 1.10.0, 10 beats 2, though as text it would not.
    // Equal numbers in a different writing, such as 1.02 and 1.2, give -1 and not 0. A field that
    // is no number counts as 0, so 1.x.3 is older than 1.1.3 but not than 1.0.3.
    const Case cases[] = {
        {"V1.2.3", "v1.2.3", 0},  {"1.2.3", "1.10.0", 1}, {"1.3", "1.2.9", -1}, {"1.2", "1.2.1", -1},
        {"1.02", "1.2", -1},      {"1.2", "1.2.0", -1},   {"1.2", "1.3.0", 1},  {"V1.1", "V1.2", 1},
        {"V1.3", "V1.2", -1},     {"", "0.0.1", -1},      {"2", "10", 1},       {"1.x.3", "1.0.3", -1},
        {"1.x.3", "1.1.3", 1},
        // A package with fewer fields: the ones it lacks count as 0.
        {"1.2.1", "1.2", -1},     {"1.2.0", "1.2", -1},   {"1.2.0", "1.3", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compareVersion(c.local, c.pkg), c.expected) << c.local << " vs " << c.pkg;
    }
}

TEST_F(FirmwareTest, PackageVersionFollowsTheBoardRule) {
    struct Case {
        int board;
        const char *name;
        bool second;
        const char *expected;
    };
    // Board 1 reads the fourth underscore field and drops the "V" and ".tar.gz"; board 2 reads the
    // third and keeps the ending, hence "3.0.1.bin". Board 0 splits the second field at its "a",
    // and the flag picks the part behind it: V1.0.3a1.1.0 gives 1.0.3 or 1.1.0. Too few fields
    // give 0.0.0 on boards 1 and 2, and a board without a rule gives an empty text.
    const Case cases[] = {
        {1, "Tessaron_QX31_swr_V2.1.0.tar.gz", false, "2.1.0"},
        {1, "Tessaron_QX31_swr_V2.1.0.tar.gz", true, "2.1.0"},
        {1, "Tessaron_QX31_V2.1.0.tar.gz", false, "0.0.0"},  // too few fields: no out-of-range read
        {1, "nofields.tar.gz", false, "0.0.0"},
        {2, "Tessaron_QX31_V3.0.1.bin", false, "3.0.1.bin"},
        {2, "Tessaron_V3.0.1", false, "0.0.0"},
        {0, "pkg_V1.0.3a1.1.0", false, "1.0.3"},
        {0, "pkg_V1.0.3a1.1.0", true, "1.1.0"},
        {0, "pkg_V1.0.3", false, "1.0.3"},
        {0, "pkg_V1.0.3", true, "V1.0.3"},
        {5, "a_b_c_d", false, ""},
    };
    for (const Case &c : cases) {
        // The board is not a parameter; the function reads the global, which must be set before
        // each call.
        g_coreBoardType = c.board;
        EXPECT_EQ(getFirmwarePkgVersion(c.name, c.second), c.expected) << c.board << " " << c.name;
    }

    struct SuffixCase {
        int board;
        const char *version;
        const char *suffix;
    };
    // Only board 0 weighs the given version against this one: 1.0.1 is newer and gives "swu",
    // while 1.0.0 and 0.9 give "ipk". In the other rows the board decides.
    g_machineInfo.version = "1.0.0";
    for (const SuffixCase &c : {SuffixCase{1, "9.9.9", "swr"}, SuffixCase{2, "1.0.0", "bin"},
                                SuffixCase{7, "1.0.0", "swu"}, SuffixCase{0, "1.0.1", "swu"},
                                SuffixCase{0, "1.0.0", "ipk"}, SuffixCase{0, "0.9", "ipk"}}) {
        g_coreBoardType = c.board;
        EXPECT_EQ(UseFirmwareUpgradeSuffix(c.version), c.suffix) << c.board << " " << c.version;
    }
}

TEST_F(FirmwareTest, InstalledVersionIsWrittenIntoTheBoardFileAsAWhole) {
    root.write(MACHINE_JSON_FILE_PATH, R"({"version": "1.0.0", "appid": "a", "webrtc_flag": 1})");
    changeCurrentVersionToIPK("Tessaron_QX31_swr_V2.1.0.tar.gz");
    const std::string written = root.read(MACHINE_JSON_FILE_PATH);
    // The whole text is compared, so this also fixes the layout: keys in alphabetical order, four
    // blanks of indent and a final line break. The other keys keep their values and types,
    // webrtc_flag as a number.
    EXPECT_EQ(written, "{\n    \"appid\": \"a\",\n    \"version\": \"2.1.0\",\n    \"webrtc_flag\": 1\n}\n");

    // A name without a version of this board's form, or a file that does not parse, changes nothing.
    changeCurrentVersionToIPK("Tessaron_V3.tar.gz");
    EXPECT_EQ(root.read(MACHINE_JSON_FILE_PATH), written);
    root.write(MACHINE_JSON_FILE_PATH, "{broken");
    changeCurrentVersionToIPK("Tessaron_QX31_swr_V2.2.0.tar.gz");
    EXPECT_EQ(root.read(MACHINE_JSON_FILE_PATH), "{broken");
    // The update only changes an existing file; with none there it must not create one.
    root.remove(MACHINE_JSON_FILE_PATH);
    changeCurrentVersionToIPK("Tessaron_QX31_swr_V2.2.0.tar.gz");
    EXPECT_FALSE(root.exists(MACHINE_JSON_FILE_PATH));

    // Board 0 takes the version after the "a" of the second field.
    g_coreBoardType = 0;
    root.write(MACHINE_JSON_FILE_PATH, R"({"version": "1.0.0"})");
    changeCurrentVersionToIPK("pkg_V1.0.3a1.1.0_x.ipk");
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(root.read(MACHINE_JSON_FILE_PATH)))
                  .object()
                  .value("version")
                  .toString(),
              "1.1.0");
}

TEST_F(FirmwareTest, PreviousVersionIsRemembered) {
    // The placeholder makes the /device folder exist, so that the missing file after the first
    // call is due to the empty version and not to a missing folder.
    root.write("/device/.keep", "");
    g_machineInfo.version = "";
    savePreviousVersionNumConfig();
    EXPECT_FALSE(root.exists(PRE_VERSION_CONFIG_FILE_PATH));
    g_machineInfo.version = "1.0.8";
    savePreviousVersionNumConfig();
    EXPECT_EQ(root.read(PRE_VERSION_CONFIG_FILE_PATH), R"({"preVersion":"1.0.8"})");
    g_machineInfo.version = "1.0.9";
    savePreviousVersionNumConfig();
    // Each save replaces the file, so only the latest version is in it.
    EXPECT_EQ(root.read(PRE_VERSION_CONFIG_FILE_PATH), R"({"preVersion":"1.0.9"})");
}

TEST_F(FirmwareTest, PackageFolderCleanupKeepsOtherPackages) {
    for (const char *f : {"a.swr", "b.ipk", "c.swu", "d.bin", "e.SWR"}) {
        // The names are appended directly, so INSTALL_PKG_DIR has to end with a slash.
        root.write(std::string(INSTALL_PKG_DIR) + f, "x");
    }
    root.write(STM32_FLASH_DONE_FILE_PATH, "");
    root.write(START_BRING_FLAG_FILE_PATH, "");
    removeSwuFileAndSignFile();
    // Only .swr and .ipk files and the two flag files go. The suffix is matched with its case,
    // unlike in the cleaning of print files, so e.SWR stays.
    const std::vector<std::string> expected = {"/mnt/UDISK/installPkg/c.swu", "/mnt/UDISK/installPkg/d.bin",
                                               "/mnt/UDISK/installPkg/e.SWR"};
    EXPECT_EQ(root.files(), expected);
}

TEST_F(FirmwareTest, DigestEqualsTheSystemTool) {
    std::string binary;
    // 70000 bytes exceed 64 KiB, so reading in blocks up to that size takes more than one. As 7 is
    // odd, the pattern runs through all 256 byte values, zero included.
    for (int i = 0; i < 70000; ++i) {
        binary.push_back(static_cast<char>(i * 7 % 256));
    }
    root.write("/mnt/UDISK/with blank.swr", "firmware\n");
    root.write("/mnt/UDISK/empty", "");
    root.write("/mnt/UDISK/binary.bin", binary);
    for (const char *f : {"/mnt/UDISK/with blank.swr", "/mnt/UDISK/empty", "/mnt/UDISK/binary.bin"}) {
        QProcess md5sum;
        // The path is passed as an argument of its own without a shell, so the blank in the first
        // name needs no quoting.
        md5sum.start("md5sum", {hostPath(root, f)});
        ASSERT_TRUE(md5sum.waitForFinished(10000));
        // The tool prints the digest, blanks and the name; the part before the first blank is the
        // digest.
        const QString expected = QString::fromLatin1(md5sum.readAllStandardOutput()).section(' ', 0, 0);
        // Without this stop, a tool that printed nothing would give an empty text, which would
        // equal the empty result of a failed digest.
        ASSERT_EQ(expected.size(), 32);
        EXPECT_EQ(getFileMd5(f), expected) << f;
        EXPECT_EQ(getFileMd5(hostPath(root, f)), expected) << f;  // a path already inside the root
    }
    // A missing file and a folder both give an empty text, which differs from the digest of an
    // empty file.
    EXPECT_EQ(getFileMd5("/mnt/UDISK/missing"), "");
    EXPECT_EQ(getFileMd5("/mnt/UDISK"), "");

    root.write("/mnt/UDISK/copy.bin", binary);
    EXPECT_EQ(checkFileMd5("/mnt/UDISK/binary.bin", "/mnt/UDISK/binary.bin"), 0);
    EXPECT_EQ(checkFileMd5("/mnt/UDISK/binary.bin", "/mnt/UDISK/copy.bin"), 0);
    EXPECT_EQ(checkFileMd5("/mnt/UDISK/binary.bin", "/mnt/UDISK/empty"), -6);
    // Two files that cannot be read have equal, empty digests, yet this must count as a failure
    // and not as a match.
    EXPECT_EQ(checkFileMd5("/mnt/UDISK/missing", "/mnt/UDISK/missing"), -6);
}

TEST_F(FirmwareTest, VersionsOfConfigurationFiles) {
    root.write("/mnt/UDISK/latest.json", R"({"jsonVersion": "V1.4", "other": 1})");
    // A version that is not a string is not converted; it gives an empty text, like a broken or
    // missing file.
    root.write("/mnt/UDISK/number.json", R"({"jsonVersion": 14})");
    root.write("/mnt/UDISK/broken.json", "{");
    EXPECT_EQ(getJsonFileVersionCompareResult("/mnt/UDISK/latest.json"), "V1.4");
    EXPECT_EQ(getJsonFileVersionCompareResult("/mnt/UDISK/number.json"), "");
    EXPECT_EQ(getJsonFileVersionCompareResult("/mnt/UDISK/broken.json"), "");
    EXPECT_EQ(getJsonFileVersionCompareResult("/mnt/UDISK/missing.json"), "");

    // The second section has a key of the same name, which shows that the lookup is bound to
    // [Version].
    root.write(TORVE_MACHINE_FILE_PATH, "[Version]\ncurrentVersion=V1.3\n[QX31]\ncurrentVersion=V9\n");
    EXPECT_EQ(getIniFileVersionCompareResult(TORVE_MACHINE_FILE_PATH), "V1.3");
    EXPECT_EQ(getIniFileVersionCompareResult(TOVRE_MACHINE_BAK_FILE_PATH), "");
}

}  // namespace
