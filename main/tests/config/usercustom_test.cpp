// The customisation record read from /device/config/userCustom.ini.
#include <gtest/gtest.h>

#include "configtestsupport.h"
#include "config/usercustominfo.h"

namespace {

// Writes small customisation files into a temporary device root, runs parseUserCustom and checks
// what it leaves in the global record g_userCustomInfo. The parser takes no argument and returns
// nothing the tests use: its input is the file, its output the global. That global outlives a
// test, so it is set to a default record before and after each one. A file must be written before
// the parse that is meant to see it.
class UserCustomTest : public ::testing::Test {
protected:
    void SetUp() override { g_userCustomInfo = UserCustomInfo(); }
    void TearDown() override { g_userCustomInfo = UserCustomInfo(); }
    void customFile(const std::string &content) const { writeFresh(root, USER_CUSTOM_FILE_PATH, content); }

    TempDeviceRoot root;
};

TEST_F(UserCustomTest, DefaultsStandWithoutAFileAndFallWhenParsingOne) {
    // A reference to the global, not a copy, so the checks after the parse see the new values.
    const UserCustomInfo &c = g_userCustomInfo;
    EXPECT_FALSE(c.isCustom);
    EXPECT_TRUE(c.needWifi);
    EXPECT_TRUE(c.needQRcode);
    EXPECT_FALSE(c.liquidStatusTip);
    EXPECT_EQ(c.kldlpAlias, ".kldlp");
    EXPECT_EQ(c.kllineAlias, ".klline");
    EXPECT_EQ(c.kldlpv4Alias, ".kldlpv4");

    // Parsing a file that is not there turns every switch off and empties every text.
    parseUserCustom();
    EXPECT_FALSE(c.needWifi);
    EXPECT_FALSE(c.showRemoteUpdate);
    EXPECT_EQ(c.kldlpAlias, "");
    EXPECT_EQ(c.motorSpeed, 0);
    EXPECT_FALSE(c.hasCustomTranslation);
}

TEST_F(UserCustomTest, ReadsGroupsAndConvertsText) {
    // The list is in quotes because QSettings splits unquoted text at commas. Keys left out on
    // purpose, such as needCamera and feedBackTip, must come out as off.
    customFile("[ConfigVersion]\nversion=2.1\n"
               "[OldStyle]\nmotorAging=true\nscreenAging=1\nmotorSpeed=120\nopenLightTime=30\ncloseLightTime=x\n"
               "[UserCustom]\nisCustom=TRUE\nneedWifi=1\nneedQRcode=0\nstatusBarWifi=false\nstatusBarIOT=no\n"
               "email=info@example.org\nTel=+49 30 1234\nwebsite=www.example.org\nmachineSeries=Q\n"
               "kldlpAlias=.kdl\nkllineAlias=.kll\nkldlpv4Alias=.kd4\nlanguageArray=\"en,zh\"\n"
               "customCompanyInfo=true\ntempCheckTip=True\n");
    parseUserCustom();
    const UserCustomInfo &c = g_userCustomInfo;
    EXPECT_EQ(c.configVersion, "2.1");
    EXPECT_TRUE(c.motorAging);
    EXPECT_TRUE(c.screenAging);
    EXPECT_EQ(c.motorSpeed, 120);
    EXPECT_EQ(c.openLightTime, 30);
    // Text that is not a number gives 0 and does not keep the earlier value.
    EXPECT_EQ(c.closeLightTime, 0);
    EXPECT_TRUE(c.isCustom);
    EXPECT_TRUE(c.needWifi);
    EXPECT_FALSE(c.needQRcode);
    EXPECT_FALSE(c.statusBarWifi);
    EXPECT_TRUE(c.statusBarIOT);  // any text but "", "0" and "false" is on
    EXPECT_FALSE(c.needCamera);
    EXPECT_EQ(c.email, "info@example.org");
    EXPECT_EQ(c.Tel, "+49 30 1234");
    EXPECT_EQ(c.website, "www.example.org");
    EXPECT_EQ(c.machineSeries, "Q");
    EXPECT_EQ(c.kldlpAlias, ".kdl");
    EXPECT_EQ(c.kllineAlias, ".kll");
    EXPECT_EQ(c.kldlpv4Alias, ".kd4");
    EXPECT_EQ(c.languageArray, "en,zh");
    EXPECT_TRUE(c.customCompanyInfo);
    EXPECT_TRUE(c.tempCheckTip);
    EXPECT_FALSE(c.feedBackTip);
}

TEST_F(UserCustomTest, SwitchValuesAndUnquotedLists) {
    struct Case {
        const char *value;
        bool on;
    };
    // Case is ignored for "false". The last row is off because "a,b" is read as a list, and a list
    // of two has no single text, so it counts as empty.
    for (const Case &c : {Case{"1", true}, Case{"TRUE", true}, Case{"yes", true}, Case{"0", false},
                          Case{"false", false}, Case{"False", false}, Case{"", false}, Case{"a,b", false}}) {
        customFile(std::string("[UserCustom]\nisCustom=") + c.value + "\n");
        parseUserCustom();
        EXPECT_EQ(g_userCustomInfo.isCustom, c.on) << c.value;
    }
    // The same list loses its content without quotes: here the result is empty, while the quoted
    // form in the test above gives "en,zh".
    customFile("[UserCustom]\nlanguageArray=en,zh\n");
    parseUserCustom();
    EXPECT_EQ(g_userCustomInfo.languageArray, "");
}

TEST_F(UserCustomTest, CustomTranslationIsFoundByTheFirstListedCodeWithAFile) {
    struct Case {
        const char *list;
        std::vector<const char *> files;
        bool found;
    };
    // With "fr,de" and only trans_de.ini, fr finds nothing and de does. Case and extension must
    // match exactly, which relies on a case-sensitive file system. An empty list still stands for
    // one empty code, so trans_.ini counts.
    const Case cases[] = {
        {"\"fr,de\"", {"trans_de.ini"}, true},
        {"\"fr,de\"", {"TRANS_DE.ini"}, false},
        {"\"fr,de\"", {"trans_de.txt"}, false},
        {"", {"trans_.ini"}, true},
        {"\"fr,,de\"", {}, false},
    };
    for (const Case &c : cases) {
        // The trans_de.ini of the first row would otherwise make the second and third rows true as
        // well.
        root.remove(CUSTOM_CONFIG_DIR);
        g_userCustomInfo = UserCustomInfo();
        for (const char *f : c.files) {
            root.write(std::string(CUSTOM_CONFIG_DIR) + f, "print=x\n");
        }
        customFile(std::string("[UserCustom]\nisCustom=true\nlanguageArray=") + c.list + "\n");
        parseUserCustom();
        EXPECT_EQ(g_userCustomInfo.hasCustomTranslation, c.found) << c.list;
    }
}

}  // namespace
