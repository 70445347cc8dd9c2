// The printer's cloud owner and shared users against the fake cloud: refresh, file, removal, sign-out.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "fakecloud.h"
#include "cloud/klwshareusersmanager.h"
#include "wifi/netstate.h"
#include "config/printparamater.h"

namespace {

// klwBingMsg.ini as python3's configparser reads it: "GROUP/key=value" lines in file order.
QString iniView(const TempDeviceRoot &root) {
    QProcess p;
    // optionxform=str keeps the capitals of the keys, which configparser would otherwise lower,
    // and interpolation=None keeps a percent sign in a value literal. The path goes in as its own
    // argument, so no shell quoting is needed.
    p.start(TESSARON_PYTHON,
            {"-c",
             "import configparser,sys\nc=configparser.ConfigParser(interpolation=None)\n"
             "c.optionxform=str\nc.read(sys.argv[1])\n"
             "print('\\n'.join('%s/%s=%s' % (s, k, c[s][k]) for s in c.sections() for k in c[s]))",
             QString::fromStdString(root.path(KLW_BING_MSG_FILE_PATH))});
    // Blocks for at most 10 s. If python does not start, the output is empty and the comparisons
    // in the tests fail.
    p.waitForFinished(10000);
    // Trimming drops the newline print adds, so the expected texts end without one.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Each test starts online and logged in, with an owner and three shared users in the cloud, one
// more than the file has places for.
class CloudUsersTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        // The refresh is expected to copy this token into the file as USER/jwtToken.
        editPrintParamater([](PrintParamater &p) { p.jwtToken = "login-token"; });
        // While this is false, parseUserConfigFile answers from the file instead of the cloud.
        g_isConnectNetwork = true;
        cloud.serveFile("pics/a.png", "owner picture");
        cloud.serveFile("pics/b.png", "bo picture");
        // The ids come as numbers (12345, 77) and as text ("x8"), and one stored user has no
        // picture, so both id forms and the empty address pass through the refresh.
        const QJsonObject users{
            {"owner",
             QJsonObject{
                 {"nickName", "Ann"}, {"avatar", cloud.https("/files/pics/a.png")}, {"userId", 12345}}},
            {"shareUsers",
             QJsonArray{
                 QJsonObject{{"nickName", "Bo"}, {"avatar", cloud.https("/files/pics/b.png")}, {"id", 77}},
                 QJsonObject{{"nickName", "Cy"}, {"avatar", ""}, {"id", "x8"}},
                 QJsonObject{{"nickName", "Di"}, {"avatar", ""}, {"id", "9"}}}}};
        root.write(std::string(FakeCloud::kDir) + "/users.json", QJsonDocument(users).toJson().toStdString());
    }
    // The parameters and the network flag are global and outlive the fixture; left set, they would
    // leak into later tests of the same process.
    void TearDown() override {
        editPrintParamater([](PrintParamater &p) { p.jwtToken.clear(); });
        g_isConnectNetwork = false;
    }
};

// The steps build on each other: each makes a new manager and works on the file as the step before
// left it, so their order matters.
TEST_F(CloudUsersTest, OwnerAndTwoSharedUsersReachMapAndFile) {
    QMap<QString, QVariant> map = KLWShareUsersManager().parseUserConfigFile();
    EXPECT_EQ(map.value("user_en").toBool(), true);
    EXPECT_EQ(map.value("user_id").toString(), "12345");
    // The picture keeps only the last part of its address: /files/pics/a.png becomes a.png in the
    // onlineMode folder.
    EXPECT_EQ(map.value("user_img").toString(), "S:../onlineMode/a.png");
    EXPECT_EQ(map.value("mem1_id").toString(), "77");  // a number, kept as its digits
    EXPECT_EQ(map.value("mem2_name").toString(), "Cy");
    // The whole file is compared, so a trace of the third shared user, Di, or any extra key would
    // fail here.
    EXPECT_EQ(iniView(root).toStdString(),
              "MEMBER1/Eabled=true\nMEMBER1/ID=77\nMEMBER1/ImgUrl=S:../onlineMode/b.png\nMEMBER1/Name=Bo\n"
              "MEMBER2/Eabled=true\nMEMBER2/ID=x8\nMEMBER2/ImgUrl=\nMEMBER2/Name=Cy\n"
              "USER/Eabled=true\nUSER/ImgUrl=S:../onlineMode/a.png\nUSER/Name=Ann\nUSER/UserId=12345\n"
              "USER/jwtToken=login-token");
    // The mask leaves out the 0x0700 bits, which Qt reports for whoever runs the test. What
    // remains must be owner read and write alone (mode 0600), as the file holds the login token.
    EXPECT_EQ(QFileInfo(QString::fromStdString(root.path(KLW_BING_MSG_FILE_PATH))).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The pictures came over the verified secure address as given.
    EXPECT_EQ(root.read("/usr/bin/Tessaron/onlineMode/a.png"), "owner picture");
    EXPECT_EQ(root.read("/usr/bin/Tessaron/onlineMode/b.png"), "bo picture");

    // Removing shared user 1 posts its real id and clears its flag.
    KLWShareUsersManager().removeOrSigoutSetDisable(1, false);
    const QList<QJsonObject> removals = cloud.requests("/api/klw/v2/device/user/removeShareUserJwt");
    ASSERT_EQ(removals.size(), 1);
    // The argument 1 names the place; the id sent is the 77 stored there, as text.
    EXPECT_EQ(removals[0].value("body").toString(), R"({"id":"77"})");
    // The text spans two lines, so it also shows that the id stays when the flag is cleared.
    EXPECT_TRUE(iniView(root).contains("MEMBER1/Eabled=false\nMEMBER1/ID=77"));

    // Signing out clears the three flags and registers the device again.
    KLWShareUsersManager().removeOrSigoutSetDisable(0, false);
    const QString after = iniView(root);
    // MEMBER1 was already false from the removal; USER and MEMBER2 change here.
    for (const char *flag : {"USER/Eabled=false", "MEMBER1/Eabled=false", "MEMBER2/Eabled=false"}) {
        EXPECT_TRUE(after.contains(flag)) << flag;
    }
    // Requests are counted from the start of the test, so neither the refresh nor the removal may
    // have registered the device.
    EXPECT_EQ(cloud.requests("/api/klw/v2/device/registerDevice").size(), 1);
    EXPECT_NE(root.read("/usr/bin/Tessaron/config.json").find("fake-device-0001"), std::string::npos);

    // Offline, the file answers.
    g_isConnectNetwork = false;
    // Sign-out cleared flags only, so the names and ids are still there to be read back.
    map = KLWShareUsersManager().parseUserConfigFile();
    EXPECT_EQ(map.value("user_en").toBool(), false);
    EXPECT_EQ(map.value("user_name").toString(), "Ann");
    EXPECT_EQ(map.value("mem2_id").toString(), "x8");
}

// A removal counts only if the answer is an object whose code is the number 0 and whose msg is
// exactly "ok". Code 3 with "ok" and code 0 with "OK" each fail on one half, and 0.5 must not be
// cut down to 0.
TEST_F(CloudUsersTest, RemovalAnswers) {
    struct Case {
        const char *name;
        // Left empty, no route is set and the fake cloud gives its own answer.
        QJsonObject route;
        bool removed;
    } cases[] = {
        {"ok", {}, true},
        {"OK in capitals", {{"body", R"({"code":0,"msg":"OK"})"}}, false},
        {"refused", {{"body", R"({"code":3,"msg":"ok"})"}}, false},
        {"not JSON", {{"body", "busy"}}, false},
        // Parsed without error, yet not the success object.
        {"an empty array", {{"body", "[]"}}, false},
        {"the success object inside an array", {{"body", R"([{"code":0,"msg":"ok"}])"}}, false},
        {"no code", {{"body", R"({"msg":"ok"})"}}, false},
        {"the code as text", {{"body", R"({"code":"0","msg":"ok"})"}}, false},
        {"a code that is no whole number", {{"body", R"({"code":0.5,"msg":"ok"})"}}, false},
        {"a null code", {{"body", R"({"code":null,"msg":"ok"})"}}, false},
        {"the success object with more members", {{"body", R"({"code":0,"msg":"ok","result":null})"}}, true},
        {"server error", {{"status", 500}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a case would still get the answer routed for the one before.
        cloud.clearRoutes();
        if (!c.route.isEmpty()) {
            cloud.route("/api/klw/v2/device/user/removeShareUserJwt", c.route);
        }
        QString msg;
        EXPECT_EQ(KLWShareUsersManager().deleteUser("7", msg), c.removed);
    }
}

// What a refresh makes of the owner request's answers once the file holds the three users.
TEST_F(CloudUsersTest, RefreshAfterTheCloudAnswersWithAnErrorOrNothingUsable) {
    const QString owner = "/api/klw/v2/device/user/onwerInfo";
    struct Case {
        const char *name;
        QJsonObject route;
        // Read from the file, while ownerShown is read from the returned map; the two must agree
        // in each case.
        bool flags;      // the three "Eabled" flags after the refresh
        bool ownerShown; // "user_en" of the answered map
    } cases[] = {
        // The cloud refused (for example a login that expired): every entry is disabled, the rest kept.
        {"cloud error", {{"body", R"({"code":401,"msg":"expired"})"}}, false, false},
        // No usable answer: the file answers as it is.
        {"answer without a result", {{"body", R"({"code":0,"msg":"ok"})"}}, true, true},
        {"server error", {{"status", 500}}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.clearRoutes();
        // A good refresh first turns all flags on again. The "cloud error" case leaves them false,
        // and the cases after it expect true.
        KLWShareUsersManager().parseUserConfigFile();
        ASSERT_TRUE(iniView(root).contains("USER/Eabled=true"));
        // Set only after the good refresh, which needs the normal owner answer.
        cloud.route(owner, c.route);
        const QMap<QString, QVariant> map = KLWShareUsersManager().parseUserConfigFile();
        EXPECT_EQ(map.value("user_en").toBool(), c.ownerShown);
        const QString flag = c.flags ? "true" : "false";
        const QString after = iniView(root);
        // Only the owner request is given a bad answer, yet the shared users' flags must follow it
        // too.
        for (const char *group : {"USER", "MEMBER1", "MEMBER2"}) {
            EXPECT_TRUE(after.contains(QString(group) + "/Eabled=" + flag)) << group;
        }
        EXPECT_TRUE(after.contains("USER/Name=Ann\nUSER/UserId=12345"));
        EXPECT_TRUE(after.contains("MEMBER2/ID=x8"));
    }
}

TEST_F(CloudUsersTest, SecondSharedUserMovesIntoTheFirstPlace) {
    KLWShareUsersManager().parseUserConfigFile();
    // Removing user 1 first makes the flags differ (false and true), so a copy that also took the
    // flag would show.
    KLWShareUsersManager().removeOrSigoutSetDisable(1, false);
    KLWShareUsersManager().member2CopyToMember1();
    // Name, picture and id move up; no flag changes and the second place keeps its keys.
    EXPECT_EQ(iniView(root).toStdString(),
              "MEMBER1/Eabled=false\nMEMBER1/ID=x8\nMEMBER1/ImgUrl=\nMEMBER1/Name=Cy\n"
              "MEMBER2/Eabled=true\nMEMBER2/ID=x8\nMEMBER2/ImgUrl=\nMEMBER2/Name=Cy\n"
              "USER/Eabled=true\nUSER/ImgUrl=S:../onlineMode/a.png\nUSER/Name=Ann\nUSER/UserId=12345\n"
              "USER/jwtToken=login-token");
}

}  // namespace
