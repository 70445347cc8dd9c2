// The facade's remote requests: the cloud link's print control and parameters against a running print, the
// firmware checks on their one worker, the model download from a local server and the cloud-user fetch.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "configtestsupport.h"
#include "fakecloud.h"
#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "wifi/netstate.h"
#include "print/printenginefixture.h"
#include "config/printparamater.h"
#include "testsupport.h"

namespace {

bool printedTo(int layer) { return readPrintFileData().CurrentLayer >= static_cast<uint32_t>(layer); }

int taskCount() { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

// Print tests whose store saves into a product group of the machine-parameter file.
class RemotePrintTest : public PrintEngineTest {
protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        writeFresh(root, "/usr/bin/Tessaron/torvemachine.ini", "[P1]\nPrintExposure=20\nInitExposure=3\n");
        KLParseFileManager::getInstance()->parseTorveMachineFile("P1");
        jobFile.centroids = {12, 30, 60, 45, 5, 20, 33, 41, 17, 25};
    }
    QJsonObject savedGroup() const {
        return readIniIndependently(hostPath(root, "/usr/bin/Tessaron/torvemachine.ini")).value("P1").toObject();
    }
    std::vector<int> statusSignals;
    QMetaObject::Connection watch = QObject::connect(&controller, &KLController::sigPrintStatusChanged,
                                                     [this](int s) { statusSignals.push_back(s); });
    void TearDown() override {
        QObject::disconnect(watch);
        PrintEngineTest::TearDown();
    }
};

TEST_F(RemotePrintTest, PauseResumesAndStopsWithoutAsking) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    g_printFileType = 0;  // waits for a start after the parse
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([] { return KLController::getFileParseResult(); }, 5000);
    KLController::sltIotPausePrint();  // a parsed, unstarted job starts
    pumpUntil([] { return printedTo(2); }, 10000);
    ASSERT_EQ(g_printStatus.load(), 1);

    KLController::sltIotPausePrint();
    pumpUntil([] { return g_printStatus == 5; }, 5000);
    ASSERT_EQ(g_printStatus.load(), 5);
    const int paused = m678(*board).size();
    KLController::sltIotPausePrint();  // while paused: resumes
    pumpUntil([&] { return m678(*board).size() > paused && g_printStatus == 1; }, 5000);
    EXPECT_GT(m678(*board).size(), paused);
    EXPECT_EQ(g_printStatus.load(), 1);

    KLController::sltIotStopPrint();  // both stop requests: no confirmation asked
    pumpUntil([] { return g_printStatus == 4; }, 5000);
    EXPECT_EQ(g_printStatus.load(), 4);
    pumpUntil([&] { return board->frames().contains("M410 S0"); }, 5000);
    EXPECT_TRUE(board->frames().contains("M410 S0"));  // stopped, not finished
    // One status per request, the pause and the resume with the status they found.
    ASSERT_EQ(statusSignals.size(), 4u);
    EXPECT_EQ(statusSignals[1], 1);
    EXPECT_EQ(statusSignals[2], 5);
}

TEST_F(RemotePrintTest, ParametersReachTheNextLayerAndTheFile) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([] { return printedTo(3); }, 10000);
    ASSERT_EQ(g_printStatus.load(), 1);

    KLController::sltIotSetPrintExposure(2.55);
    KLController::sltIotSetInitExposure(500);  // far beyond the screens' limits: taken
    KLController::sltIotSetEleSpeed(70000);    // cannot be held in 16 bits: refused
    KLController::sltIotSetDelayLight(-1);     // cannot be held unsigned: refused
    pumpUntil([] { return g_printStatus == 2; }, 15000);

    EXPECT_TRUE(m678(*board).last().contains(" P2550 ")) << m678(*board).join('\n').toStdString();
    const PrintParamater g = readPrintParamater();
    EXPECT_FLOAT_EQ(g.PrintExposure, 2.55f);
    EXPECT_EQ(g.InitExposure, 500u);
    EXPECT_EQ(g.EleSpeed, 5);
    EXPECT_EQ(g.DelayLight, 1u);
    const QJsonObject saved = savedGroup();
    EXPECT_EQ(saved.value("PrintExposure").toString(), "25");
    EXPECT_EQ(saved.value("InitExposure").toString(), "500");
    EXPECT_FALSE(saved.contains("EleSpeed"));
    EXPECT_FALSE(saved.contains("DelayLight"));
}

TEST(FacadeProgressTest, EachFractionAndPercentageOnce) {
    TempDeviceRoot root;
    std::vector<int> percents;
    std::vector<float> fractions;
    auto a = QObject::connect(&controller, &KLController::sigFileDownProgress, [&](int v) { percents.push_back(v); });
    auto b = QObject::connect(&controller, &KLController::sigSendPkgDownLoadProcess,
                              [&](float v) { fractions.push_back(v); });
    KLController::downModelFile("http://127.0.0.1:9/files/", "x");  // no file name: refused, counter reset
    const std::vector<std::pair<qint64, qint64>> steps = {{50, 100}, {50, 100}, {40, 100}, {7, 0}, {5, -1},
                                                          {100, 100}};
    g_wifiFileState = 1;
    for (const auto &s : steps) {
        KLController::setDownProgress(s.first, s.second);
        KLController::sltDownProcess(static_cast<int>(s.first), static_cast<int>(s.second));
    }
    QObject::disconnect(a);
    QObject::disconnect(b);
    EXPECT_EQ(percents, (std::vector<int>{50, 100}));
    EXPECT_EQ(fractions, (std::vector<float>{0.5f, 0.5f, 0.4f, 1.0f}));
    EXPECT_EQ(g_wifiFileState.load(), 0);
}

std::mutex g_logLock;
QStringList g_logLines;

void recordLog(QtMsgType, const QMessageLogContext &, const QString &text) {
    std::lock_guard<std::mutex> lock(g_logLock);
    g_logLines << text;
}

TEST(FacadeTokenTest, ATokenIsStoredAndFlaggedButNeverLogged) {
    const QtMessageHandler previous = qInstallMessageHandler(recordLog);
    KLController::sltIotSetToken("eyJ.secret-token.sig");
    qInstallMessageHandler(previous);
    const PrintParamater g = readPrintParamater();
    EXPECT_EQ(g.jwtToken, "eyJ.secret-token.sig");
    EXPECT_TRUE(g.isJwtTokenChange);
    std::lock_guard<std::mutex> lock(g_logLock);
    EXPECT_FALSE(g_logLines.isEmpty());
    EXPECT_TRUE(g_logLines.filter("secret-token").isEmpty()) << g_logLines.join('\n').toStdString();
    editPrintParamater([](PrintParamater &p) {
        p.jwtToken.clear();
        p.isJwtTokenChange = false;
    });
}

// The facade's signals come from worker threads; the handlers get their own object on the test thread, so
// they run there (queued) while the test waits.
class FacadeCloudTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        root.write("/mnt/UDISK/.keep", "");
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\ncurrentArea=0\n");
        KLParseFileManager::getInstance()->parseMachineJsonFile();
    }
    void TearDown() override {
        // A fetch still ending would read the users file after the root is gone.
        EXPECT_TRUE(waitUntil([] { return !KLController::isGetUserInfoRunning(); }, 10000));
        EXPECT_TRUE(KLController::waitForAccountRequests(30000));
        g_isConnectNetwork = false;
    }

};

TEST_F(FacadeCloudTest, ModelDownloadStaysInStorageUnderABareName) {
    // Queued answers die with the test's own locals, never reaching them after the body ended.
    QObject inbox;
    QByteArray model(300000, 'm');
    cloud.serveFile("cube.kldlpv4", model);
    root.write("/mnt/UDISK/old.kldlp", "o");
    root.write("/mnt/UDISK/old.klline", "o");
    root.write("/mnt/UDISK/keep.kldlpv4", "k");
    std::vector<int> percents;
    int errors = 0;
    auto a = QObject::connect(&controller, &KLController::sigFileDownProgress, &inbox,
                              [&](int v) { percents.push_back(v); });
    auto b = QObject::connect(&controller, &KLController::sigFileDownError, &inbox, [&] { ++errors; });

    KLController::downModelFile(cloud.http("/files/cube.kldlpv4"), "../../etc/my part");
    ASSERT_TRUE(waitUntil([&] { return !percents.empty() && percents.back() == 100; }));
    waitUntil([&] { return QFile::exists(hostPath(root, "/mnt/UDISK/my part.kldlpv4")); }, 2000);
    // The downloader's thread ends after the rename; a second download is refused until it has.
    ASSERT_TRUE(waitUntil([] { return !KLController::isModelDownloadRunning(); }, 10000));
    EXPECT_TRUE(root.read("/mnt/UDISK/my part.kldlpv4") == model.toStdString());
    EXPECT_FALSE(QFile::exists(hostPath(root, "/etc/my part.kldlpv4")));
    EXPECT_EQ(root.read("/mnt/UDISK/keep.kldlpv4"), "k");
    EXPECT_FALSE(QFile::exists(hostPath(root, "/mnt/UDISK/old.kldlp")));
    EXPECT_FALSE(QFile::exists(hostPath(root, "/mnt/UDISK/old.klline")));
    for (size_t i = 1; i < percents.size(); ++i) {
        EXPECT_LT(percents[i - 1], percents[i]);
    }

    // A second download relays its progress once per step, not once per call made so far.
    percents.clear();
    KLController::downModelFile(cloud.http("/files/cube.kldlpv4"), "again");
    ASSERT_TRUE(waitUntil([&] { return !percents.empty() && percents.back() == 100; }));
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1);
    EXPECT_EQ(errors, 0);
    ASSERT_TRUE(waitUntil([] { return !KLController::isModelDownloadRunning(); }, 10000));

    // Names that leave nothing usable are refused before any request.
    cloud.clearRequests();
    for (const QString &name : {QString(".."), QString("dir/"), QString("")}) {
        KLController::downModelFile(cloud.http("/files/cube.kldlpv4"), name);
    }
    KLController::downModelFile(cloud.http("/files/.."), "x");
    EXPECT_EQ(errors, 4);
    EXPECT_EQ(g_wifiFileState.load(), 0);
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(cloud.requests().isEmpty());
    QObject::disconnect(a);
    QObject::disconnect(b);
}

TEST_F(FacadeCloudTest, PackageChecksShareOneWorker) {
    // Queued answers die with the test's own locals, never reaching them after the body ended.
    QObject inbox;
    const char newer[] = R"({"result": {"list": [{"versionNumber": "V9.1.2", "downloadUrl": "https://x/abc/p.tar.gz"}]}})";
    cloud.route("/api/klw/v2/firmware/list", {{"body", newer}});
    int answers = 0;
    QMap<QString, QVariant> info;
    auto a = QObject::connect(&controller, &KLController::sigThreadFinished, &inbox, [&] { ++answers; });
    auto b = QObject::connect(&controller, &KLController::sigSendRemotePkgInfo, &inbox,
                              [&](const QMap<QString, QVariant> &m) { info = m; });
    KLController::getRemotePkgInfo();
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }));
    EXPECT_EQ(info.value("tag_name").toString(), "9.1.2");
    EXPECT_EQ(info.value("md5sum").toString(), "abc");

    const int before = taskCount();
    for (int i = 0; i < 50; ++i) {
        KLController::getRemotePkgInfo();
    }
    EXPECT_TRUE(waitUntil([&] { return answers == 51; }, 60000)) << answers;
    // No thread per request: the checks leave no more threads than before (an idle pool thread may end).
    EXPECT_TRUE(waitUntil([&] { return taskCount() <= before; }, 5000)) << taskCount() << " threads, " << before
                                                                         << " before";
    EXPECT_EQ(cloud.requests("/api/klw/v2/firmware/list").size(), 51);
    QObject::disconnect(a);
    QObject::disconnect(b);
}

TEST_F(FacadeCloudTest, SignOutSuppressesARunningFetch) {
    // Queued answers die with the test's own locals, never reaching them after the body ended.
    QObject inbox;
    g_isConnectNetwork = true;
    int reports = 0;
    QMap<QString, QVariant> last;
    auto a = QObject::connect(&controller, &KLController::sigKLWUserBingInfo, &inbox,
                              [&](const QMap<QString, QVariant> &m) {
                                  ++reports;
                                  last = m;
                              });
    const QString owner = "/api/klw/v2/device/user/onwerInfo";
    cloud.route(owner, {{"delay", 1.5},
                        {"body", R"({"code": 0, "msg": "ok", "result": {"nickName": "Ann", "userId": 42}})"}});
    KLController::getUserConfigFileInfo();
    ASSERT_TRUE(waitUntil([&] { return !cloud.requests(owner).isEmpty(); }, 5000));
    KLController::klwRemoveOrSigoutSetDisable(0);
    // Asked again while the stale fetch still waits for its answer: that neither revives it nor starts another.
    KLController::getUserConfigFileInfo();
    ASSERT_TRUE(waitUntil([] { return !KLController::isGetUserInfoRunning(); }, 10000));
    ASSERT_TRUE(KLController::waitForAccountRequests(30000));
    QCoreApplication::processEvents();  // delivers what the fetch sent before it ended
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(cloud.requests(owner).size(), 1);
    // Nor does it undo the sign-out in the file.
    EXPECT_EQ(readIniIndependently(hostPath(root, "/usr/bin/Tessaron/klwBingMsg.ini"))
                  .value("USER").toObject().value("Eabled").toString(), "false");

    // Without a sign-out the same fetch reports once, and the file keeps the users.
    cloud.clearRoutes();
    root.write(std::string(FakeCloud::kDir) + "/users.json",
               R"({"owner": {"nickName": "Ann", "userId": 42}, "shareUsers": [{"nickName": "Bo", "id": "7"}]})");
    KLController::getUserConfigFileInfo();
    ASSERT_TRUE(waitUntil([] { return !KLController::isGetUserInfoRunning(); }, 10000));
    QCoreApplication::processEvents();
    ASSERT_EQ(reports, 1);
    EXPECT_EQ(last.value("user_name").toString(), "Ann");
    EXPECT_EQ(last.value("user_id").toString(), "42");
    EXPECT_EQ(last.value("mem1_name").toString(), "Bo");
    EXPECT_FALSE(last.value("mem2_en").toBool());
    const QJsonObject file = readIniIndependently(hostPath(root, "/usr/bin/Tessaron/klwBingMsg.ini"));
    EXPECT_EQ(file.value("USER").toObject().value("Name").toString(), "Ann");
    EXPECT_EQ(file.value("MEMBER1").toObject().value("ID").toString(), "7");
    EXPECT_EQ(KLController::localUserConfigFile().value("mem1_name").toString(), "Bo");
    QObject::disconnect(a);
}

}  // namespace
