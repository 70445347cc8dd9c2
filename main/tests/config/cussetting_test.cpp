// The UI settings file: first-start seeding, repair at later starts, setters and the write protocol.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSettings>
#include <QSysInfo>

#include <thread>
#include <vector>

#include "configtestsupport.h"
#include "logcapture.h"
#include "config/cussetting.h"
#include "config/syncfile.h"
#include "config/printparamater.h"
#include "testsupport.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"

namespace {

// Start-up defaults depend on three things that outlive a test: the customisation record, the
// partner-brand flag and the parameter record. They are reset before and after each test, and the
// settings file lives in a temporary root.
class CusSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
        writePrintParamater(PrintParamater());
        QDir().mkpath(hostPath(root, "/usr/bin/Tessaron"));
    }
    void TearDown() override {
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
        writePrintParamater(PrintParamater());
    }
    // Sets the product group, which decides the default language at a first start, so it has to be
    // called before the CusSetting is built.
    static void product(const char *group) {
        editPrintParamater([&](PrintParamater &p) { p.TorveMachine = group; });
    }
    // The file as another program sees it: raw text values of its general section.
    QJsonObject file() const {
        // Values come back as text without passing through QSettings, which is why the tests
        // compare with strings such as false and -1.
        return readIniIndependently(hostPath(root, TORVE_UI_CONFIG_FILE_PATH)).value("General").toObject();
    }
    // A value decoded the way every reader of the file decodes it.
    QVariant value(const char *key) const {
        QSettings s(hostPath(root, TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
        return s.value(key);
    }

    TempDeviceRoot root;
};

// With no settings file, building a CusSetting is enough to create it with all its defaults. The
// group QV58P starts in English, and each default is checked both through the getters and in the
// file.
TEST_F(CusSettingTest, FirstStartWritesEveryDefault) {
    product("QV58P");
    {
        CusSetting setting;
        EXPECT_EQ(setting.getCurrentLang(), "English");
        EXPECT_EQ(setting.getCurrentLangIndex(), -1);
        EXPECT_EQ(setting.getLoginNum(), 0);
        EXPECT_EQ(setting.getCurrentArea(), 1);
        EXPECT_EQ(setting.getCurrentClearTime(), 25);
        EXPECT_FALSE(setting.getCurrentMaintainPopup());
        EXPECT_EQ(setting.getKlqmEMail(), value("klqmEMail").toString());
        EXPECT_FALSE(setting.getKlqmWebsite().isEmpty());
    }
    const QJsonObject f = file();
    const std::vector<std::pair<const char *, const char *>> expected = {
        {"currentLang", "English"}, {"currentLangIndex", "-1"},   {"currentSkin", "0"},
        {"loginNum", "0"},          {"currentArea", "1"},         {"isDunmarraMachine", "false"},
        {"currentClearTime", "25"}, {"currentMaintainPopup", "false"}, {"airPurifyModeIndex", "0"},
        {"airPurifyTime", "10"},    {"airPurifyManualSta", "false"},
    };
    for (const auto &kv : expected) {
        EXPECT_EQ(f.value(kv.first).toString(), kv.second) << kv.first;
    }
    // The contact texts are checked for being there and not for their wording, so new contacts do
    // not break this test.
    for (const char *key : {"klqmWebsite", "klqmEMail", "klqmTelephone", "klqmWebsite_en", "klqmEMail_en",
                            "klqmTelephone_en"}) {
        EXPECT_FALSE(f.value(key).toString().isEmpty()) << key;
    }

    // Any other product starts in Simplified Chinese; while loginNum stays 0 every start rewrites it.
    product("QX31");
    CusSetting again;
    EXPECT_EQ(again.getCurrentLang(), QString::fromUtf8("简体中文"));
    EXPECT_EQ(value("currentLang").toString(), QString::fromUtf8("简体中文"));
}

// loginNum is 3, so this is not a first start and stored choices must survive. A clear time of 0
// is treated as missing and becomes 25, while 0 is a valid region and stays.
TEST_F(CusSettingTest, LaterStartRepairsOnlyMissingKeys) {
    writeFresh(root, TORVE_UI_CONFIG_FILE_PATH,
               "[General]\nloginNum=3\ncurrentClearTime=0\ncurrentLang=Deutsch\ncurrentArea=0\n"
               "currentLangIndex=2\nklqmEMail=hand@edited\nklqmEMail_en=hand@edited\n");
    CusSetting setting;
    EXPECT_EQ(setting.getLoginNum(), 3);
    EXPECT_EQ(setting.getCurrentLang(), "Deutsch");
    EXPECT_EQ(setting.getCurrentLangIndex(), 2);
    EXPECT_EQ(setting.getCurrentArea(), 0);
    EXPECT_EQ(setting.getCurrentClearTime(), 25);
    const QJsonObject f = file();
    EXPECT_EQ(f.value("currentClearTime").toString(), "25");
    EXPECT_EQ(f.value("currentMaintainPopup").toString(), "false");
    EXPECT_EQ(f.value("airPurifyModeIndex").toString(), "0");
    EXPECT_EQ(f.value("airPurifyTime").toString(), "10");
    EXPECT_EQ(f.value("airPurifyManualSta").toString(), "false");
    EXPECT_EQ(f.value("currentLang").toString(), "Deutsch");
    EXPECT_EQ(f.value("currentArea").toString(), "0");
    // The repair does not cover this key: a first start writes it, but a later start leaves it
    // out.
    EXPECT_FALSE(f.contains("currentSkin"));
    // Contacts are rewritten from the built-in set at every start; region 0 shows the international one.
    EXPECT_NE(f.value("klqmEMail").toString(), "hand@edited");
    EXPECT_EQ(setting.getKlqmEMail(), f.value("klqmEMail_en").toString());
    EXPECT_EQ(setting.getKlqmTelephone(), f.value("klqmTelephone_en").toString());

    // A partner-brand build writes the partner's contacts.
    const QString makerMail = f.value("klqmEMail").toString();
    g_isDunmarraMachine = true;
    CusSetting partner;
    EXPECT_NE(file().value("klqmEMail").toString(), makerMail);
}

// The first code in the list that has a file in the custom folder wins. With fr,de and just the
// German file the result is Deutsch; with both files it is Français. An unknown code with a file
// gives an empty name and does not move on to de, and with no files at all the product default
// applies.
TEST_F(CusSettingTest, CustomisedLanguageListChoosesTheStartLanguage) {
    struct Case {
        const char *list;
        std::vector<const char *> files;
        QString expected;
    };
    const Case cases[] = {
        {"fr,de", {"trans_de.ini"}, QString::fromUtf8("Deutsch")},
        {"fr,de", {"trans_de.ini", "trans_fr.ini"}, QString::fromUtf8("Français")},
        {"xx,de", {"trans_xx.ini", "trans_de.ini"}, QString()},
        {"fr,de", {}, QString::fromUtf8("简体中文")},
    };
    for (const Case &c : cases) {
        // The folder is emptied so that a translation file from the case before cannot decide this
        // one.
        root.remove(CUSTOM_CONFIG_DIR);
        for (const char *f : c.files) {
            root.write(std::string(CUSTOM_CONFIG_DIR) + f, "print=x\n");
        }
        g_userCustomInfo.isCustom = true;
        g_userCustomInfo.languageArray = c.list;
        // Without the settings file each pass is a first start, the moment at which the language
        // is chosen.
        root.remove(TORVE_UI_CONFIG_FILE_PATH);
        CusSetting setting;
        EXPECT_EQ(setting.getCurrentLang(), c.expected) << c.list;
    }
}

TEST_F(CusSettingTest, SettersWriteOnlyChangesAndResetBringsDefaultsBack) {
    CusSetting setting;
    setting.setLoginNum(1);
    EXPECT_EQ(file().value("loginNum").toString(), "1");

    // Same value: no write, so a change made behind its back stays.
    QSettings other(hostPath(root, TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
    other.setValue("loginNum", 9);
    other.sync();
    // The setter compares with the value it holds in memory, which is still 1, and not with the 9
    // now in the file.
    setting.setLoginNum(1);
    EXPECT_EQ(file().value("loginNum").toString(), "9");

    setting.setCurrentArea(0);
    EXPECT_EQ(file().value("currentArea").toString(), "0");
    // Changing the region also changes which contact the getter returns: the _en entry for region
    // 0 and the plain one for region 1.
    EXPECT_EQ(setting.getKlqmWebsite(), file().value("klqmWebsite_en").toString());
    setting.setCurrentArea(1);
    EXPECT_EQ(setting.getKlqmWebsite(), file().value("klqmWebsite").toString());

    setting.setCurrentLang(QString::fromUtf8("日本語"));
    EXPECT_EQ(value("currentLang").toString(), QString::fromUtf8("日本語"));
    setting.setCurrentClearTime(40);
    setting.setCurrentMaintainPopup(true);
    setting.setCurrentLangIndex(7);
    // Region 1 is active at this point, and the address goes to the plain key.
    setting.setKlqmEMail("me@example.org");
    EXPECT_EQ(file().value("currentClearTime").toString(), "40");
    EXPECT_EQ(file().value("currentMaintainPopup").toString(), "true");
    EXPECT_EQ(file().value("currentLangIndex").toString(), "7");
    EXPECT_EQ(file().value("klqmEMail").toString(), "me@example.org");

    // Reset has to reach both copies: the file is checked first, then the value the object holds
    // in memory.
    setting.resetConfig();
    EXPECT_EQ(file().value("loginNum").toString(), "0");
    EXPECT_EQ(file().value("currentClearTime").toString(), "25");
    EXPECT_EQ(file().value("currentLangIndex").toString(), "-1");
    EXPECT_EQ(setting.getCurrentLangIndex(), -1);
}

// A folder under the file's name makes opening fail on any system, even for a privileged user. The
// setter still keeps the new value in memory, the folder is not replaced, and writeUiConfig
// reports the failure with false.
TEST_F(CusSettingTest, FileThatCannotBeOpenedIsLeftAlone) {
    QDir().mkpath(hostPath(root, TORVE_UI_CONFIG_FILE_PATH));  // a folder where the file should be
    CusSetting setting;
    setting.setLoginNum(4);
    EXPECT_EQ(setting.getLoginNum(), 4);
    EXPECT_TRUE(QFileInfo(hostPath(root, TORVE_UI_CONFIG_FILE_PATH)).isDir());
    EXPECT_FALSE(writeUiConfig([](QSettings &s) { s.setValue("x", 1); }));
}

// A power cut can leave the settings class's lock file named but empty (its name reached the disk, its
// content did not); the class then waits until the file is 30 s old before it writes, and the start-up with it.
// A save goes ahead at once and the log names the file.
TEST_F(CusSettingTest, LockFileEmptiedByAPowerCutHoldsNoSaveUp) {
    writeFresh(root, TORVE_UI_CONFIG_FILE_PATH, "[General]\nloginNum=2\n");
    root.write(TORVE_UI_CONFIG_FILE_PATH ".lock", "");  // made just now
    // Has to exist before the save, or the line that names the lock file would not be caught.
    LogCapture log;
    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(writeUiConfig([](QSettings &s) { s.setValue("loginNum", 3); }));
    // Ten seconds is well below the 30 second wait and still leaves room for a slow test machine.
    EXPECT_LT(took.elapsed(), 10000);
    EXPECT_EQ(file().value("loginNum").toString(), "3");
    EXPECT_TRUE(log.text().contains("TORVE_UIConfig.ini.lock")) << log.text().toStdString();
}

// At start the locks a power cut left go: one that names no owner and one whose owner is gone; a living
// owner's stays, and so does a file that is no lock.
TEST_F(CusSettingTest, LocksACutLeftGoAtStart) {
    // A lock file names its owner by process id, program name and host. The rows use this
    // machine's host name because a process id says something just on the host it belongs to.
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    // The living row carries the id and name of the test program itself, an owner that is sure to
    // be running during the check.
    const struct {
        const char *name;
        QByteArray content;
        bool stays;
    } rows[] = {
        {"empty.ini.lock", "", false},
        {"gone.ini.lock", "4194303\nTessaron\n" + host + "\n", false},
        {"living.ini.lock",
         QByteArray::number(QCoreApplication::applicationPid()) + "\n" +
             QCoreApplication::applicationName().toUtf8() + "\n" + host + "\n",
         true},
        {"notes.txt", "not a lock", true},
    };
    for (const auto &row : rows) {
        root.write(std::string("/usr/bin/Tessaron/") + row.name, row.content.toStdString());
    }
    LogCapture log;
    removeCutLocks(hostPath(root, "/usr/bin/Tessaron"));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(root.exists(std::string("/usr/bin/Tessaron/") + row.name), row.stays);
        // The log has to name each removed file and none of the kept ones, so the same flag gives
        // both expectations.
        EXPECT_EQ(log.text().contains(row.name), !row.stays) << log.text().toStdString();
    }
}

// Four threads add 1 five times each, so the counter must end at 4 * 5 = 20; any lost update
// leaves it lower.
TEST_F(CusSettingTest, ReadModifyWriteUnderTheLockLosesNoUpdate) {
    writeFresh(root, TORVE_UI_CONFIG_FILE_PATH, "[General]\ncounter=0\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 5; ++i) {
                // The lock is held across the read and the write. If it covered each call alone,
                // two threads could both read 7 and both write 8. The mutex is recursive, so a
                // call made inside this block may take it again on the same thread.
                std::lock_guard<std::recursive_mutex> lock(uiConfigMutex());
                const int v = readUiConfig("counter").toInt();
                writeUiConfig([&](QSettings &s) { s.setValue("counter", v + 1); });
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(file().value("counter").toString(), "20");
}

}  // namespace
