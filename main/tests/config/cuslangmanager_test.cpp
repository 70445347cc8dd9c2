// Languages, translation files and the current translation.
#include <gtest/gtest.h>

#include <QSettings>

#include <atomic>
#include <thread>
#include <vector>

#include "configtestsupport.h"
#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "config/usercustominfo.h"

namespace {

// Each test gets a device root filled with the seed files and then altered: the German file is cut
// to two keys and the Polish one is removed. A CusLangManager built on it provides the translation
// that g_curLangManager reads.
class CusLangManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_userCustomInfo = UserCustomInfo();
        copySeedInto(root);
        // The file lacks setPageSetting on purpose, so that reading this key in German has to fall
        // back to English.
        root.write(TRANSLATION_DIR "trans_de.ini", "print=Drucken\nsetting=Einstellungen\n");
        root.remove(TRANSLATION_DIR "trans_pl.ini");  // a language of the list whose file is missing
    }
    void TearDown() override { g_userCustomInfo = UserCustomInfo(); }
    // Takes the name in the escaped form of the settings file. loginNum is 1 because a start with
    // 0 counts as a first start, at which the stored language is replaced by a default.
    void storedLanguage(const char *escaped) const {
        writeFresh(root, TORVE_UI_CONFIG_FILE_PATH, std::string("[General]\nloginNum=1\ncurrentLang=") + escaped + "\n");
    }
    QString stored() const {
        // Read through QSettings so that escaped names come back as plain text and can be compared
        // directly.
        QSettings s(hostPath(root, TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
        return s.value("currentLang").toString();
    }

    TempDeviceRoot root;
};

// An unlisted name such as Klingon stays the current name although the texts are English. Polski
// is listed but has no file, so its raw value is empty while text() still answers in English.
TEST_F(CusLangManagerTest, StoredLanguageBecomesCurrentWithEnglishAsFallback) {
    struct Case {
        const char *stored;
        QString current;
        QString print;     // a key the language's file has
        QString rawPrint;  // the same key read from the current file itself
        QString settings;  // a key the test's German file lacks
    };
    const QString zh = QString::fromUtf8("简体中文");
    const Case cases[] = {
        {"Deutsch", "Deutsch", "Drucken", "Drucken", "Settings"},
        {"\\x7b80\\x4f53\\x4e2d\\x6587", zh, QString::fromUtf8("打印"), QString::fromUtf8("打印"),
         QString::fromUtf8("设置")},
        {"English", "English", "Print", "Print", "Settings"},
        {"Klingon", "Klingon", "Print", "Print", "Settings"},
        {"", "", "Print", "Print", "Settings"},
        {"Polski", "Polski", "Print", "", "Settings"},  // in the list, but this device has no Polish file
    };
    for (const Case &c : cases) {
        storedLanguage(c.stored);
        // Built after the file is written, because the stored language is taken up at
        // construction, and destroyed at the end of each pass.
        CusLangManager manager;
        EXPECT_EQ(manager.currentLang(), c.current) << c.stored;
        EXPECT_EQ(g_curLangManager.text("print"), c.print) << c.stored;
        // The arrow reaches the current file itself and so goes round the English fallback of
        // text(). This is what tells the Polski case from the Klingon one.
        EXPECT_EQ(g_curLangManager->value("print").toString(), c.rawPrint) << c.stored;
        // A key the language's file lacks shows the English text, never an empty one.
        EXPECT_EQ(g_curLangManager.text("setPageSetting"), c.settings) << c.stored;
        EXPECT_EQ(g_curLangManager.text("no such key"), "");
        // The list keeps its size even though the Polish file is missing, so a listed language
        // need not have a file.
        EXPECT_EQ(manager.languages().size(), 14);
    }
    EXPECT_EQ(g_curLangManager.get(), nullptr);  // gone with its manager
    EXPECT_EQ(g_curLangManager.text("print"), "");
}

// A known name changes the current name, the texts and the stored value together; an unknown one
// must change none of the three.
TEST_F(CusLangManagerTest, SwitchingStoresTheChoiceAndIgnoresUnknownNames) {
    storedLanguage("English");
    CusLangManager manager;
    manager.setCurLang(QString::fromUtf8("简体中文"));
    EXPECT_EQ(manager.currentLang(), QString::fromUtf8("简体中文"));
    EXPECT_EQ(g_curLangManager.text("setting"), QString::fromUtf8("设置"));
    EXPECT_EQ(g_curLangManager.text("paraSetPrntExp"), QString::fromUtf8("曝光时间"));
    EXPECT_EQ(stored(), QString::fromUtf8("简体中文"));

    manager.setCurLang("Klingon");
    EXPECT_EQ(manager.currentLang(), QString::fromUtf8("简体中文"));
    EXPECT_NE(g_curLangManager.get(), nullptr);
    EXPECT_EQ(g_curLangManager.text("setting"), QString::fromUtf8("设置"));
    EXPECT_EQ(stored(), QString::fromUtf8("简体中文"));

    // reTrans with the current name writes nothing; with another one it switches.
    QSettings other(hostPath(root, TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
    // Puts a value into the file without the manager knowing. If reTrans wrote the current name
    // again, this text would be lost.
    other.setValue("currentLang", "changed elsewhere");
    other.sync();
    manager.reTrans(QString::fromUtf8("简体中文"));
    EXPECT_EQ(stored(), "changed elsewhere");
    // The comparison is with the manager's own current name, not with the file, so Deutsch counts
    // as a change and replaces the foreign value.
    manager.reTrans("Deutsch");
    EXPECT_EQ(stored(), "Deutsch");
    EXPECT_EQ(g_curLangManager.text("print"), "Drucken");
}

TEST_F(CusLangManagerTest, CustomisedListTakesFilesFromTheConfigFolder) {
    // The wording differs from the usual Print, so the check below shows which folder the text
    // came from.
    root.write(CUSTOM_CONFIG_DIR "trans_en.ini", "print=Print it\n");
    g_userCustomInfo.isCustom = true;
    // The empty entry between the commas is skipped. The resulting list has English first although
    // zh is named first, so it does not follow the order of this string.
    g_userCustomInfo.languageArray = "zh,,en";
    storedLanguage("English");
    CusLangManager manager;
    EXPECT_EQ(manager.languages(), (QStringList{"English", QString::fromUtf8("简体中文")}));
    EXPECT_EQ(g_curLangManager.text("print"), "Print it");
    manager.setCurLang(QString::fromUtf8("简体中文"));
    EXPECT_EQ(g_curLangManager.text("print"), QString::fromUtf8("打印"));
}

// Readers call text() without a lock of their own while the main thread switches. Either language
// is a right answer at any moment; an empty text would mean that a reader saw a half-finished
// switch.
TEST_F(CusLangManagerTest, WorkersReadWhileTheLanguageSwitches) {
    storedLanguage("English");
    CusLangManager manager;
    std::atomic<bool> stop{false};
    // Readers count wrong texts and the main thread checks the sum after joining, which keeps the
    // assertion out of the loops.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const QString text = g_curLangManager.text("print");
                if (text != "Print" && text != QString::fromUtf8("打印")) {
                    ++bad;
                }
            }
        });
    }
    // Even passes choose Chinese and odd ones English, so each of the 20 calls is a real change of
    // language.
    for (int i = 0; i < 20; ++i) {
        manager.setCurLang(i % 2 ? "English" : QString::fromUtf8("简体中文"));
    }
    // Must come before the joins, since the readers loop until they see it. The joins in turn must
    // come before the manager goes out of scope.
    stop = true;
    for (std::thread &t : readers) {
        t.join();
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace
