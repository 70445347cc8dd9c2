// Registration against the fake cloud, the network check and the cloud-link watchdog.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "configtestsupport.h"
#include "fakecloud.h"
#include "cloud/klhttpserver.h"
#include "cloud/kliotmanager.h"
#include "cloud/kliotmonitorthread.h"
#include "config/klparsefilemanager.h"
#include "print/klprintcompanions.h"
#include "config/machineinfo.h"
#include "mqtt/mqttbroker.h"
#include "wifi/netstate.h"
#include "standins.h"
#include "mqtt/threadworkiot.h"
#include "wifi/wifistation.h"

namespace {

// Paths as the printer sees them. root.path() maps them to the place under the temporary root that
// Python, QFileInfo and stat() open. kRegisterPath is also the key under which the fake cloud
// keeps routes, requests and connections.
const char kIdentity[] = "/usr/bin/Tessaron/config.json";
const char kUi[] = "/usr/bin/Tessaron/TORVE_UIConfig.ini";
const char kRegisterPath[] = "/api/klw/v2/device/registerDevice";
const char kPingState[] = "/tmp/pingnetstate.log";

// The members of config.json as python3's json module reads them, one "key=value" per line, sorted.
QString pythonView(const TempDeviceRoot &root) {
    // A second JSON reader checks the stored file independently of Qt. %r keeps the types visible:
    // text comes out quoted, a number bare and a boolean as True, so regionId=2 and regionId='2'
    // differ. If Python cannot parse the file, nothing reaches standard output and the comparison
    // fails on an empty string.
    QProcess p;
    p.start(TESSARON_PYTHON, {"-c",
                              "import json,sys\nd=json.load(open(sys.argv[1]))\n"
                              "print('\\n'.join('%s=%r' % (k, d[k]) for k in sorted(d)))",
                              QString::fromStdString(root.path(kIdentity))});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void setSsid(const QString &ssid) {
    // The link test changes the SSID while the watchdog thread is running, so the write takes the
    // lock.
    std::lock_guard<std::mutex> lock(g_wifiLock);
    g_Ssid = ssid;
}

// What one registration reported.
struct Outcome {
    // Lists instead of last values: an empty list means the signal never came, and a signal sent
    // twice shows up as two entries.
    QList<int> codes;
    QList<bool> exists;
};

class CloudRegistrationTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        root.write(kUi, "");  // the folder of config.json exists, as on the printer
        wifimg::setHardwareAddress("0a:1b:2c:3d:4e:5f");
    }
    // Runs one fetch and parse on a fresh server object and collects the signals of both steps.
    // out is declared before server and so outlives it, which keeps the reference held by the two
    // lambdas valid.
    Outcome registerOnce(int seconds = 10) {
        Outcome out;
        KLHttpServer server;
        QObject::connect(&server, &KLHttpServer::sendRequestCode, [&out](int c) { out.codes << c; });
        QObject::connect(&server, &KLHttpServer::sendDeviceExist, [&out](bool e) { out.exists << e; });
        QUrl url(cloud.https(kRegisterPath));
        QString answer;
        server.getRegisterDeviceAnswer(url, answer, seconds);
        // Called whatever the fetch brought, so a timeout or a refused connection goes through the
        // parser too. The rows with two empty lists rely on it emitting nothing then.
        server.parseRegisterDeviceAnswer(answer);
        return out;
    }
};

// Each row ends in one of three ways: the identity is stored and existence reported, 516 is
// reported, or nothing is reported. 516 covers more than the server's own refusal: an answer with
// code 0 whose tbToken is absent or not text gives it as well. In the last two outcomes the file
// must stay as it was.
TEST_F(CloudRegistrationTest, AnswersAndTheStoredIdentity) {
    // One member registration does not know and one it replaces. After "full identity" ownMember
    // is still 'kept' while deviceName has gone from 'old' to 'fake-device-0001', so the answer is
    // merged into the file and does not replace it whole. In "regionId as text" the wrongly typed
    // member is left out and the rest is stored.
    const QString earlier = R"({"ownMember":"kept","deviceName":"old"})";
    struct Case {
        const char *name;
        QJsonObject route;  // empty: the server's own signed answer
        bool trusted;
        QList<int> codes;
        QList<bool> exists;
        const char *file;  // the python view afterwards; nullptr: untouched
    } cases[] = {
        {"full identity",
         {},
         true,
         {},
         {true},
         "deviceName='fake-device-0001'\ndeviceSecret='secret-0001'\nhasPostIotData=True\niotId='iot01'\n"
         "iotType=2\nmacAddress=''\nnetworkType=1\nownMember='kept'\nparentDevice=''\nproductKey='pk01'\n"
         "region='eu'\nregionId=2\ntbId='tb01'\ntbToken='fake-token-0001'\nwifiSsid=''"},
        {"refused", {{"body", R"({"code":516})"}}, true, {516}, {}, nullptr},
        {"no token", {{"body", R"({"code":0,"result":{"deviceName":"d2"}})"}}, true, {516}, {}, nullptr},
        {"token not text",
         {{"body", R"({"code":0,"result":{"deviceName":"d2","tbToken":7}})"}},
         true,
         {516},
         {},
         nullptr},
        {"regionId as text",
         {{"body", R"({"code":3,"result":{"deviceName":"d3","tbToken":"t3","regionId":"2"}})"}},
         true,
         {},
         {true},
         "deviceName='d3'\nhasPostIotData=True\nownMember='kept'\ntbToken='t3'"},
        {"no result", {{"body", R"({"code":0})"}}, true, {}, {}, nullptr},
        {"not JSON", {{"body", "<html>busy</html>"}}, true, {}, {}, nullptr},
        {"server error",
         {{"status", 500}, {"body", R"({"code":0,"result":{"deviceName":"d4","tbToken":"t4"}})"}},
         true,
         {},
         {},
         nullptr},
        {"untrusted certificate", {}, false, {}, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each row, since a successful row leaves its own token and name behind.
        root.write(kIdentity, earlier.toStdString());
        // A canned answer stays in force until cleared. Without this, "untrusted certificate",
        // which has no route of its own, would run against the status 500 of the row before it.
        cloud.clearRoutes();
        if (!c.route.isEmpty()) {
            cloud.route(kRegisterPath, c.route);
        }
        cloud.writeMachineJson({}, c.trusted);
        const Outcome out = registerOnce();
        EXPECT_EQ(out.codes, c.codes);
        EXPECT_EQ(out.exists, c.exists);
        if (c.file) {
            EXPECT_EQ(pythonView(root), c.file);
            // The mask covers Qt's owner (0x7000), group (0x0070) and other (0x0007) bits. It
            // skips the user bits (0x0700), which depend on who runs the test. The expected 0x6000
            // is mode 0600: the file holds the token and the secret.
            EXPECT_EQ(QFileInfo(QString::fromStdString(root.path(kIdentity))).permissions() & 0x7077,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        } else {
            // Compared as raw text, so even rewriting the same members in another layout would
            // fail.
            EXPECT_EQ(root.read(kIdentity), earlier.toStdString());
        }
    }
    // The signed body as the server saw it; the signature was checked there ("full identity" got an answer).
    const QJsonObject body =
        QJsonDocument::fromJson(cloud.requests(kRegisterPath).value(0).value("body").toString().toUtf8())
            .object();
    // toInt() gives 0 for a JSON string, so these two checks also prove that the values were sent
    // as numbers.
    EXPECT_EQ(body.value("type").toInt(), 4);
    EXPECT_EQ(body.value("iotType").toInt(), 2);
    EXPECT_EQ(body.value("sign").toString().size(), 64);
    // The station interface's address as the Wi-Fi layer gives every reader, without its colons.
    EXPECT_EQ(body.value("mac").toString(), "0A1B2C3D4E5F");
}

TEST_F(CloudRegistrationTest, SignatureKeyIsASetting) {
    root.remove(kIdentity);
    // A key the server does not share: refused (no result, no outcome).
    cloud.writeMachineJson({{"register_sign_key", "ABCDEFGHIJKLMNOPQRSTUVWXYZ12"}});
    Outcome out = registerOnce();
    EXPECT_TRUE(out.codes.isEmpty());
    EXPECT_TRUE(out.exists.isEmpty());
    EXPECT_FALSE(root.exists(kIdentity));
    // The same key on both sides.
    root.write(std::string(FakeCloud::kDir) + "/registration.json",
               R"({"sign_key":"ABCDEFGHIJKLMNOPQRSTUVWXYZ12"})");
    // The client's key from the first half still applies; only the server's side has changed
    // between the two calls.
    out = registerOnce();
    EXPECT_EQ(out.exists, QList<bool>{true});
}

TEST_F(CloudRegistrationTest, SilenceIsNoOutcome) {
    root.remove(kIdentity);
    cloud.route(kRegisterPath, {{"silent", true}});
    const Outcome out = registerOnce(1);
    EXPECT_TRUE(out.codes.isEmpty());
    EXPECT_TRUE(out.exists.isEmpty());
    EXPECT_FALSE(root.exists(kIdentity));
    // How long the client kept the silent connection, on the server's clock: from its accept, so the setting
    // up of the request before it (slow under an emulator) does not count. Given up after the one second
    // asked for, not the default ten, nor left to the server's own limit of thirty. A client that gave up before
    // its request was out left nothing to wait for (a wait of ten seconds always gets it out). No events run
    // meanwhile: only the program closes the connection.
    QList<QJsonObject> ended;
    // 800 passes of 50 ms make 40 seconds, longer than the server's limit of thirty, so a
    // connection left to that limit would still be seen here and fail on its duration.
    for (int i = 0; i < 800; ++i) {
        // connections() is read in full on each pass, so keeping earlier finds would count the
        // same connection twice.
        ended.clear();
        for (const QJsonObject &c : cloud.connections()) {
            if (c.value("path").toString() == kRegisterPath) {
                ended << c;
            }
        }
        // From pass 200, about ten seconds in, the loop stops waiting if no request was ever
        // recorded; there is then no duration to check.
        if (!ended.isEmpty() || (i >= 200 && cloud.requests(kRegisterPath).isEmpty())) {
            break;
        }
        QThread::msleep(50);
    }
    if (!cloud.requests(kRegisterPath).isEmpty()) {
        ASSERT_EQ(ended.size(), 1);
        // Five seconds lies between the one asked for and the default ten, which tells the two
        // apart and leaves room for a slow machine.
        EXPECT_LT(ended[0].value("seconds").toDouble(), 5.0) << QJsonDocument(ended[0]).toJson().toStdString();
    }
}

// Qt takes a plain function as message handler, so the collected lines have to live outside the
// test. The lock is needed because Qt calls the handler on whichever thread logs.
std::mutex s_logLock;
QStringList s_log;
void keepLog(QtMsgType, const QMessageLogContext &, const QString &message) {
    std::lock_guard<std::mutex> lock(s_logLock);
    s_log << message;
}

TEST_F(CloudRegistrationTest, SecretsStayOutOfTheLog) {
    const QtMessageHandler previous = qInstallMessageHandler(keepLog);
    QUrl url(cloud.https(kRegisterPath));
    // The temporary object is destroyed at the end of this statement, while keepLog is still
    // installed, so messages from its destructor are checked too.
    KLHttpServer().registerDeviceToTb(url);
    qInstallMessageHandler(previous);
    // The stored token proves that the registration went through. Without this check a failed
    // request would pass, as it would have no secrets to log.
    EXPECT_NE(pythonView(root).indexOf("fake-token-0001"), -1);
    std::lock_guard<std::mutex> lock(s_logLock);
    const QString log = s_log.join('\n');
    // Shows that the handler really caught the line about the answer, the likeliest place for a
    // secret to appear.
    EXPECT_TRUE(log.contains("answer :"));
    for (const char *secret : {"fake-token-0001", "secret-0001", "Tq7Lw2Xc9Rb4Nm6Vd1Hs8Kp3Zf5G"}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
}

TEST_F(CloudRegistrationTest, PrintRecordReachesTheServer) {
    KLHttpServer().postDeviceDataToTB(cloud.https("/api/klw/v2/device/user/localPrint"),
                                      R"({"printId":"p-77"})");
    // Read straight after the call with no waiting, so postDeviceDataToTB() must have delivered
    // the record before it returns. The body is compared as text and must arrive unaltered.
    const QList<QJsonObject> seen = cloud.requests("/api/klw/v2/device/user/localPrint");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].value("body").toString(), R"({"printId":"p-77"})");
}

// ---- network check ----

class NetworkCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook notes the length of each pause in milliseconds, so the Wi-Fi restart can be
        // checked by its steps. The lock is there because checks also run on threads of the tests.
        companionclock::set(nullptr, [this](int ms) {
            std::lock_guard<std::mutex> lock(sleepLock);
            sleeps.push_back(ms);
        });
        setSsid("home-net");
        g_isConnectNetwork = false;
        glob_checkIsNetwork();  // leaves no check in progress and the counter at 0
    }
    void TearDown() override {
        // The probe captures locals of a test and the clock hook captures this fixture. Both must
        // be gone before those objects are.
        setNetworkCheckProbe(nullptr);
        companionclock::set(nullptr, nullptr);
        setSsid(QString());
        g_isConnectNetwork = false;
    }
    TempDeviceRoot root;
    std::mutex sleepLock;
    std::vector<int> sleeps;
};

// The steps build on each other: found, lost, found again, then no SSID, then recovery. In the
// fourth the file is present but the empty SSID wins, and only there does the check set the Wi-Fi
// status, to 0.
TEST_F(NetworkCheckTest, FollowsThePingFileAndTheSsid) {
    struct Step {
        const char *ssid;
        bool file;
        bool connected;
        int wifiStatus;  // -1: untouched
    } steps[] = {
        {"home-net", true, true, -1}, {"home-net", false, false, -1}, {"home-net", true, true, -1},
        {"", true, false, 0},         {"home-net", true, true, -1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.ssid) + (s.file ? " file" : " no file"));
        setSsid(s.ssid);
        if (s.file) {
            root.write(kPingState, "");
        } else {
            root.remove(kPingState);
        }
        // A starting value that no step expects the check to write, so an untouched status reads 2
        // and the fourth step's 0 stands out.
        g_wifiStatus = 2;
        glob_checkIsNetwork();
        EXPECT_EQ(g_isConnectNetwork.load(), s.connected);
        EXPECT_EQ(g_wifiStatus.load(), s.wifiStatus < 0 ? 2 : s.wifiStatus);
    }
}

// One check is held open inside its probe on a second thread, so every call from the test's own
// thread finds it in progress and counts as an overrun.
TEST_F(NetworkCheckTest, OverrunsDeclareTheInternetLostThenRestartWifi) {
    QSemaphore entered, release;
    std::atomic<int> probes{0};
    setNetworkCheckProbe([&] {
        // Only the first probe blocks. The second, run by the sixth overrun, returns true at once,
        // which brings the connected flag back.
        if (++probes == 1) {
            entered.release();
            release.acquire();  // the first check stays open
        }
        return true;
    });
    g_isConnectNetwork = true;
    std::thread held([] { glob_checkIsNetwork(); });
    // Waits until the held thread is inside the probe. Otherwise the loop below might make the
    // first call itself and block on release.
    ASSERT_TRUE(entered.tryAcquire(1, 5000));
    for (int overrun = 1; overrun <= 5; ++overrun) {
        SCOPED_TRACE(overrun);
        // Overruns 1 to 3 leave the flag true, 4 and 5 find it false. The probe count stays at 1
        // because an overrun returns without probing.
        glob_checkIsNetwork();
        // The fourth overrun in a row declares the internet lost.
        EXPECT_EQ(g_isConnectNetwork.load(), overrun < 4);
        EXPECT_EQ(probes.load(), 1);
    }
    {
        std::lock_guard<std::mutex> lock(sleepLock);
        EXPECT_TRUE(sleeps.empty());
    }
    // The sixth restarts Wi-Fi (1 s closed, 2 s opening, 2 s more), then checks itself.
    glob_checkIsNetwork();
    {
        std::lock_guard<std::mutex> lock(sleepLock);
        EXPECT_EQ(sleeps, (std::vector<int>{1000, 2000, 2000}));
    }
    EXPECT_EQ(probes.load(), 2);
    EXPECT_TRUE(g_isConnectNetwork.load());
    // Let go only after the checks above, so the outcome of the first check cannot be mistaken for
    // that of the sixth call.
    release.release();
    held.join();
}

TEST_F(NetworkCheckTest, TwoCallersAtOnce) {
    root.write(kPingState, "");
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i) {
        callers.emplace_back([&] {
            for (int n = 0; n < 200 && !stop; ++n) {
                glob_checkIsNetwork();
            }
        });
    }
    for (std::thread &t : callers) {
        t.join();
    }
    // The two callers may overrun each other and leave either value behind. With both joined, this
    // last check runs alone and must follow the ping file.
    glob_checkIsNetwork();
    EXPECT_TRUE(g_isConnectNetwork.load());
}

// ---- watchdog ----

class CloudWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m->disconnectIotMqtt();
        m->reset();
        m->setRegistrar(nullptr);
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        saved = g_machineInfo;
    }
    void TearDown() override {
        // The wait comes first, so that work the manager still has running is over before the link
        // is cut and the state reset. The manager is a singleton, and what is left here would
        // reach the next test.
        m->wait(15000);
        m->disconnectIotMqtt();
        m->reset();
        g_IotIsConnected = false;
        g_isConnectNetwork = false;
        g_klwStatus = 0;
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        g_machineInfo = saved;
    }
    TempDeviceRoot root;
    KLIotManager *m = KLIotManager::getInstance();
    MachineInfo saved;
};

// Without an identity the state is 0. Otherwise home gives 1 and abroad 2, plus 2 when internet
// and link are both up: home with both is 3, abroad with both is 4. A missing currentArea counts
// as abroad. A link still reported up does not help once the internet is lost, so that home row
// stays at 1.
TEST_F(CloudWatchdogTest, CloudStateOfTheTitleBar) {
    struct Case {
        const char *name;
        bool identity;
        const char *ui;
        bool internet;
        bool link;
        int state;
    } cases[] = {
        {"not registered", false, "", true, true, 0},
        {"abroad, area missing, down", true, "", true, false, 2},
        {"abroad, up", true, "[General]\ncurrentArea=0\n", true, true, 4},
        {"home, down", true, "[General]\ncurrentArea=1\n", true, false, 1},
        {"home, up", true, "[General]\ncurrentArea=1\n", true, true, 3},
        {"home, internet lost before the link notices", true, "[General]\ncurrentArea=1\n", false, true, 1},
        {"abroad, internet lost", true, "", false, true, 2},
    };
    // Never started: updateIotState() is called directly, so the lambda runs on this thread and
    // emitted needs no lock.
    KLIotMonitorThread watchdog;
    QList<int> emitted;
    QObject::connect(&watchdog, &KLIotMonitorThread::sendKLWState, [&](int s) { emitted << s; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m->reset();
        root.remove(kIdentity);
        if (c.identity) {
            root.write(kIdentity, R"({"hasPostIotData":true,"deviceName":"dev5","tbToken":"tok5"})");
        }
        // Must follow the change to the file, as the manager takes from here whether the device is
        // registered.
        m->updateDeviceExistByJsonFile();
        writeFresh(root, kUi, c.ui);  // a fresh time: the settings reader caches by size and time
        g_isConnectNetwork = c.internet;
        g_IotIsConnected = c.link;
        watchdog.updateIotState();
        EXPECT_EQ(g_klwStatus.load(), c.state);
        EXPECT_EQ(emitted.value(emitted.size() - 1), c.state);
    }
}

class CloudRegistrationLinkTest : public CloudWatchdogTest {
protected:
    void SetUp() override {
        CloudWatchdogTest::SetUp();
        // 50 ms in place of the 2500 that TearDown puts back, so the reconnects after the broker's
        // return fit the time limits.
        TBcallback::setReconnectDelayMs(50);
        ASSERT_TRUE(cloud.start());
        cloud.writeMachineJson({{"mqtt_abroad_url", broker.address()}});
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        g_machineInfo.klwAbroadUrl = cloud.https("/");
        // The home addresses lead to neither the fake cloud nor the broker. The test can only
        // succeed through the abroad pair, which the empty UI settings select.
        g_machineInfo.klwHomeUrl = "https://127.0.0.1:1/";
        g_machineInfo.mqttAbroadServerUrl = broker.address();
        g_machineInfo.mqttHomeServerUrl = QString("127.0.0.1:%1").arg(freeLoopbackPort());
    }
    void TearDown() override {
        TBcallback::setReconnectDelayMs(2500);
        CloudWatchdogTest::TearDown();
    }
    // root belongs to the base fixture, so it exists before the cloud that uses it and is
    // destroyed after it.
    FakeCloud cloud{root};
    MqttBroker broker;
};

TEST_F(CloudRegistrationLinkTest, WatchdogRegistersThenConnectsWithTheNewIdentity) {
    root.remove(kIdentity);
    root.write(kUi, "");
    // With the file missing, the manager starts out as not registered. The file written next has
    // no token, only a member that must survive the registration.
    m->updateDeviceExistByJsonFile();
    root.write(kIdentity, R"({"ownMember":"kept"})");
    setSsid("home-net");
    root.write(kPingState, "");
    glob_checkIsNetwork();
    ASSERT_TRUE(g_isConnectNetwork.load());

    KLIotMonitorThread watchdog;
    watchdog.setPeriods(100, 0);
    watchdog.start();
    const bool connected = waitFor([] { return g_IotIsConnected.load(); }, 20000);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(waitFor([] { return g_klwStatus == 4; }, 5000));
    // Many watchdog passes may have gone by, yet a stored identity must not be requested again.
    // The same count is checked after the outages below.
    EXPECT_EQ(cloud.requests(kRegisterPath).size(), 1);
    EXPECT_TRUE(pythonView(root).startsWith("deviceName='fake-device-0001'"));
    EXPECT_NE(pythonView(root).indexOf("ownMember='kept'"), -1);
    EXPECT_NE(pythonView(root).indexOf("regionId=2"), -1);
    // The broker's own log shows which identity logged in: the name and token from the
    // registration answer.
    EXPECT_TRUE(broker.log().contains("as fake-device-0001 (p2, c0, k30, u'fake-token-0001')"));

    // The internet goes: the cloud state follows on the next pass, before the link notices.
    root.remove(kPingState);
    glob_checkIsNetwork();
    EXPECT_TRUE(waitFor([] { return g_klwStatus == 2; }, 5000));
    root.write(kPingState, "");
    glob_checkIsNetwork();
    EXPECT_TRUE(waitFor([] { return g_klwStatus == 4; }, 5000));
    // No Wi-Fi network: no internet whatever the file says.
    setSsid(QString());
    glob_checkIsNetwork();
    EXPECT_FALSE(g_isConnectNetwork.load());
    EXPECT_TRUE(waitFor([] { return g_klwStatus == 2; }, 5000));
    setSsid("home-net");
    glob_checkIsNetwork();
    EXPECT_TRUE(waitFor([] { return g_klwStatus == 4; }, 5000));
    // The broker goes away and comes back: the watchdog's reconnects bring the link up again.
    broker.stop();
    EXPECT_TRUE(waitFor([] { return g_klwStatus == 2; }, 10000));
    ASSERT_TRUE(broker.start());
    EXPECT_TRUE(waitFor([] { return g_klwStatus == 4; }, 20000));
    EXPECT_EQ(cloud.requests(kRegisterPath).size(), 1);
    // The thread has to end before watchdog goes out of scope, since destroying a running QThread
    // aborts the program.
    watchdog.requestInterruption();
    EXPECT_TRUE(watchdog.wait(10000));
    // The base TearDown does not reset the SSID, so it is done here.
    setSsid(QString());
}

// ---- live stream ----

class LiveStreamTest : public ::testing::Test {
protected:
    void SetUp() override { standIns.install("/usr/bin/webrtc-daemon"); }
    QList<StandInCall> daemonCalls() const { return standIns.calls("webrtc-daemon"); }
    std::string fifo() const { return root.path("/tmp/uvc_fifo"); }

    TempDeviceRoot root;
    StandIns standIns{root};
    KLIotManager *m = KLIotManager::getInstance();
};

TEST_F(LiveStreamTest, NoReaderDropsTheMessageAtOnce) {
    const QString request = R"({"method":"set","params":{"livestream":0}})";
    QElapsedTimer t;
    t.start();
    // Nothing has made the pipe yet, so the first call has to create it and the second finds it
    // there. Both must return although no one reads.
    m->callLiveStream(request);
    m->callLiveStream(request);
    // An open that waited for a reader would not return at all; the bound leaves a loaded machine its room.
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(daemonCalls().isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(fifo().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LiveStreamTest, OpeningStartsTheDaemonThenFeedsThePipe) {
    // Made in advance, so callLiveStream() must also accept a pipe that already exists.
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    // O_NONBLOCK lets the open succeed before there is a writer, and keeps the read below from
    // hanging if no message was sent.
    const int reader = ::open(fifo().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The daemon's second argument is webrtc_flag when the setting exists, even if it is 0: "flag
    // 0" starts with "0" although the area is home. Without the flag it is "1" for home and "2"
    // for abroad or a missing area. A blank before the 1 keeps the daemon from starting, yet the
    // message is still passed on.
    struct Case {
        const char *name;
        const char *machineJson;
        const char *ui;
        const char *request;
        QStringList start;  // empty: the daemon is not started
    } cases[] = {
        {"area missing, no flag",
         "{}",
         "",
         R"({"method":"set","params":{"livestream":1,"ch":"a"}})",
         {"start", "2"}},
        {"home", "{}", "[General]\ncurrentArea=1\n", R"({"params":{"livestream":1}})", {"start", "1"}},
        {"abroad", "{}", "[General]\ncurrentArea=0\n", R"({"params":{"livestream":1}})", {"start", "2"}},
        {"flag 0",
         R"({"webrtc_flag":0})",
         "[General]\ncurrentArea=1\n",
         R"({"params":{"livestream":1}})",
         {"start", "0"}},
        {"flag 3", R"({"webrtc_flag":3})", "", R"({"params":{"livestream":1}})", {"start", "3"}},
        {"blank after the colon", "{}", "", R"({"params":{"livestream": 1}})", {}},
        {"closing", "{}", "", R"({"params":{"livestream":0,"sdp":"x y"}})", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        root.write("/etc/machine.json", c.machineJson);
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", c.ui);
        // The recorded calls add up over the rows, so each row compares with the count before its
        // own request.
        const int before = daemonCalls().size();
        QElapsedTimer t;
        t.start();
        m->callLiveStream(c.request);
        const qint64 took = t.elapsed();
        if (c.start.isEmpty()) {
            EXPECT_EQ(daemonCalls().size(), before);
        } else {
            ASSERT_EQ(daemonCalls().size(), before + 1);
            EXPECT_EQ(daemonCalls().last().args, c.start);
            EXPECT_GE(took, 150);  // the daemon gets its time before the first message
        }
        char buffer[4096];
        // Also empties the pipe, so the next row reads only its own message.
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        // The request follows the prefix unchanged, with nothing after it; the blank inside "x y"
        // must come through as well.
        EXPECT_EQ(QString::fromUtf8(buffer, static_cast<int>(n)), QString("webRtc=") + c.request);
    }
    ::close(reader);
}

}  // namespace
