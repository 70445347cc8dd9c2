// Factory reset and the device-information map.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>

#include "configtestsupport.h"
#include "config/cussetting.h"
#include "config/detailinfo.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "config/resetdevice.h"
#include "config/usercustominfo.h"
#include "wifimg.h"

namespace {

// Runs the factory reset on a seeded temporary device tree, and builds the device-information map
// from its several sources. The reset tests compare the complete list of remaining files, so a
// file wrongly deleted counts as much as one left over. The information tests change one source at
// a time, be it a settings file, a global, the environment or the simulated Wi-Fi, and ask a new
// DetailInfo each time. Globals and the environment outlive a test, so that fixture puts them
// back.
const char kWpaHead[] = "ctrl_interface=/etc/wifi/sockets\ndisable_scan_offload=1\nupdate_config=1\n";
// Kept apart from the head, so that the head alone is the exact text expected after a reset.
const char kWpaNetworks[] =
    "network={\n\tssid=\"home\"\n\tpsk=\"secret-pass-phrase\"\n}\n"
    "network={\n\tssid=\"office\"\n\tpsk=\"another-secret\"\n}\n";

class ResetDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        copySeedInto(root);
        // Taken before a test adds its own files: this is the list the reset has to come back to.
        seedFiles = root.files();
    }

    TempDeviceRoot root;
    std::vector<std::string> seedFiles;
};

TEST_F(ResetDeviceTest, LeavesExactlyTheFactoryTree) {
    const std::string factory = root.read(TOVRE_MACHINE_BAK_FILE_PATH);
    // Made different from the factory copy, so equality afterwards proves that the copy was put
    // back.
    root.write(TORVE_MACHINE_FILE_PATH, "[QX31]\nInitExposure=99\n");
    root.write(WPA_SUPPLICANT_CONF_PATH, std::string(kWpaHead) + kWpaNetworks);
    // User settings, maintenance counters and files that are not print jobs survive, also inside
    // the folder that is searched for jobs.
    const std::vector<std::string> kept = {"/device/config/userMachinePara.ini", "/device/config/userCustom.ini",
                                           "/device/maintainCofig.json", "/mnt/UDISK/notes.txt",
                                           "/mnt/UDISK/tmpCloud/readme.md"};
    // The list covers an upper-case ending, a name ending in _tmp without a dot, and files one
    // folder further down.
    const std::vector<std::string> removed = {
        "/mnt/UDISK/a.kldlpv4", "/mnt/UDISK/b.tmp",    "/mnt/UDISK/c.CTB",         "/mnt/UDISK/tmpCloud/d.kldlp",
        "/mnt/UDISK/tmpCloud/e_tmp", "/usr/bin/Tessaron/klwBingMsg.ini", "/usr/bin/Tessaron/config.json",
        "/etc/f_start_bring_flag", "/etc/CENCRYPT",   "/etc/PLAINCODE"};
    for (const std::string &f : kept) root.write(f, "keep");
    for (const std::string &f : removed) root.write(f, "gone");

    ResetDevice().resetTool();

    std::vector<std::string> expected = seedFiles;
    expected.insert(expected.end(), kept.begin(), kept.end());
    // The lists are compared element by element, so the expected one must be in order; unique()
    // also needs equal names side by side.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());  // the seed has some too
    EXPECT_EQ(root.files(), expected);
    EXPECT_EQ(root.read(TORVE_MACHINE_FILE_PATH), factory);
    EXPECT_EQ(root.read(WPA_SUPPLICANT_CONF_PATH), kWpaHead);
    EXPECT_EQ(root.read("/device/config/userMachinePara.ini"), "keep");
}

TEST_F(ResetDeviceTest, WithoutTheFactoryCopyTheMachineFileStays) {
    root.remove(TOVRE_MACHINE_BAK_FILE_PATH);
    root.write(TORVE_MACHINE_FILE_PATH, "[QX31]\nInitExposure=99\n");
    root.write("/etc/PLAINCODE", "PlainCode=1234\n");
    ResetDevice().resetTool();
    EXPECT_EQ(root.read(TORVE_MACHINE_FILE_PATH), "[QX31]\nInitExposure=99\n");
    // The missing factory copy does not stop the reset: the remaining clean-up is still done.
    EXPECT_FALSE(root.exists("/etc/PLAINCODE"));
}

TEST_F(ResetDeviceTest, SavedNetworksAndTheirPassPhrasesAreDropped) {
    struct Case {
        const char *before;  // null: no file
        const char *after;   // null: no file
    };
    // Copying ends at the first network line, indented or not, and after four lines at the latest,
    // so e=5 is dropped even though no network follows. A last line without a line break does not
    // gain one.
    const Case cases[] = {
        {"a=1\nb=2\nc=3\nnetwork={\n\tpsk=\"x\"\n}\n", "a=1\nb=2\nc=3\n"},
        {"a=1\nb=2\n", "a=1\nb=2\n"},
        {"a=1\nb=2\nc=3\nd=4\ne=5\n", "a=1\nb=2\nc=3\nd=4\n"},
        {"a=1\n  network={\n\tpsk=\"x\"\n}\n", "a=1\n"},
        {"a=1\nb=2", "a=1\nb=2"},
        {nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Clears away the previous row's result, which the row without a file would otherwise
        // find.
        root.remove(WPA_SUPPLICANT_CONF_PATH);
        if (c.before) {
            root.write(WPA_SUPPLICANT_CONF_PATH, c.before);
        }
        ResetDevice().delWifiConfFile();
        EXPECT_EQ(root.exists(WPA_SUPPLICANT_CONF_PATH), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(root.read(WPA_SUPPLICANT_CONF_PATH), c.after) << c.before;
        }
        // No second copy of the configuration may stay next to the first, whichever way the row
        // went.
        EXPECT_FALSE(root.exists("/etc/wifi/wpa_supplicant2.conf"));
    }
}

class DetailInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_userCustomInfo = UserCustomInfo();
        editPrintParamater([](PrintParamater &p) { p.ExternalName = "Tessaron Q31"; });
        // Every contact exists in two languages: index -1 selects the plain keys, index 0 those
        // ending in _en.
        writeFresh(root, TORVE_UI_CONFIG_FILE_PATH,
                   "[General]\nklqmTelephone=T\nklqmEMail=E\nklqmWebsite=W\n"
                   "klqmTelephone_en=T_en\nklqmEMail_en=E_en\nklqmWebsite_en=W_en\ncurrentLangIndex=-1\n");
    }
    void TearDown() override {
        g_userCustomInfo = UserCustomInfo();
        writePrintParamater(PrintParamater());
        unsetenv("snum");
    }
    // An absent key also reads as empty text, so where the difference matters a test has to ask
    // contains() as well.
    static QString at(const QVariantMap &m, const char *key) { return m.value(key).toString(); }

    TempDeviceRoot root;
};

TEST_F(DetailInfoTest, ContactsNameVersionAndSerial) {
    // The serial number comes from the environment, and the machine running the tests might have
    // this variable set.
    unsetenv("snum");
    QVariantMap m = DetailInfo().getMessage();
    EXPECT_EQ(at(m, "machineName"), "Tessaron Q31");
    EXPECT_EQ(at(m, "strSNUM"), "");
    EXPECT_EQ(at(m, "strVersion"), "v" + g_machineInfo.version);
    EXPECT_EQ(at(m, "strTel"), "T");
    EXPECT_EQ(at(m, "strEmail"), "E");
    EXPECT_EQ(at(m, "strWebsite"), "W");
    // The station's address, as the Wi-Fi layer has it: none before a join.
    EXPECT_TRUE(m.contains("ipAddr"));
    EXPECT_EQ(at(m, "ipAddr"), "");
    // The simulated network must be written before the join, which needs its name and pass phrase
    // to match.
    wifimg::SimAir air;
    air.networks = {{"Workshop", -52, "resin-printer-1", false, "192.168.7.23"}};
    wifimg::writeAir(air);
    wifimg::joinStored("Workshop", "resin-printer-1");
    EXPECT_EQ(at(DetailInfo().getMessage(), "ipAddr"), "192.168.7.23");

    // Only the telephone is given in the second language. The missing e-mail stays empty and is
    // not borrowed from another language.
    writeFresh(root, TORVE_UI_CONFIG_FILE_PATH, "[General]\nklqmTelephone=T\nklqmTelephone_en=T_en\ncurrentLangIndex=0\n");
    setenv("snum", "SN0042", 1);
    m = DetailInfo().getMessage();
    EXPECT_EQ(at(m, "strTel"), "T_en");
    EXPECT_EQ(at(m, "strEmail"), "");
    EXPECT_EQ(at(m, "strSNUM"), "SN0042");

    // A customised build may name the machine and the company itself.
    root.write(USER_MACHINE_PARA_FILE_PATH, "ExternalName=Custom Printer\n");
    EXPECT_EQ(at(DetailInfo().getMessage(), "machineName"), "Tessaron Q31");  // not customised
    // This switch alone releases the machine name from the user file; the company contacts wait
    // for customCompanyInfo, so the telephone below is still T_en.
    g_userCustomInfo.isCustom = true;
    g_userCustomInfo.Tel = "+1 555";
    g_userCustomInfo.email = "c@example.org";
    g_userCustomInfo.website = "example.org";
    m = DetailInfo().getMessage();
    EXPECT_EQ(at(m, "machineName"), "Custom Printer");
    EXPECT_EQ(at(m, "strTel"), "T_en");
    g_userCustomInfo.customCompanyInfo = true;
    m = DetailInfo().getMessage();
    EXPECT_EQ(at(m, "strTel"), "+1 555");
    EXPECT_EQ(at(m, "strEmail"), "c@example.org");
    EXPECT_EQ(at(m, "strWebsite"), "example.org");
    // An empty name counts as none, and the name from the print-parameter record is used again.
    writeFresh(root, USER_MACHINE_PARA_FILE_PATH, "ExternalName=\n");
    EXPECT_EQ(at(DetailInfo().getMessage(), "machineName"), "Tessaron Q31");
}

}  // namespace
