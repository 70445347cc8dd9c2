// The MQTT device link against a private broker: identity and registration, connect options and the
// broker of the area, the attribute set on connect, remote requests, the flush and a broker restart.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lanbridge/cencrypt.h"
#include "configtestsupport.h"
#include "config/klparsefilemanager.h"
#include "logcapture.h"
#include "cloud/kliotmanager.h"
#include "config/machineinfo.h"
#include "mqtt/mqttbroker.h"
#include "print/printfiledata.h"
#include "recordingcloudprinter.h"
#include "recordingpublisher.h"
#include "standins.h"
#include "tempdevroot.h"
#include "testsupport.h"
#include "mqtt/threadworkiot.h"
#include "waituntil.h"

namespace {

const char kIdentity[] = "/usr/bin/Tessaron/config.json";
const char kUi[] = "/usr/bin/Tessaron/TORVE_UIConfig.ini";

std::string identityJson(const QString &name, const QString &token) {
    return QJsonDocument(QJsonObject{{"hasPostIotData", true}, {"deviceName", name}, {"tbToken", token}})
        .toJson()
        .toStdString();
}

void setBrokers(const QString &home, const QString &abroad) {
    std::lock_guard<std::mutex> lock(g_machineInfoLock);
    g_machineInfo.mqttHomeServerUrl = home;
    g_machineInfo.mqttAbroadServerUrl = abroad;
}

class MqttLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        TBcallback::setReconnectDelayMs(50);
        m->disconnectIotMqtt();
        m->reset();
        setIotLastTelemetryTopic(QString());
        g_IotTelemetryAcked = false;
        saved = KLParseFileManager::getInstance()->getMachineInfo();
        closed = QString("127.0.0.1:%1").arg(freeLoopbackPort());
        setBrokers(closed, broker.address());
        KLParseFileManager::getInstance()->clear();
        root.write(kIdentity, identityJson("dev01", "tok-abc"));
        m->updateDeviceExistByJsonFile();
    }
    void TearDown() override {
        m->disconnectIotMqtt();
        m->setClock(nullptr);
        m->setRegistrar(nullptr);
        TBcallback::setReconnectDelayMs(2500);
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        g_machineInfo = saved;
    }
    // Connected, and the attribute set of the connect has reached the broker.
    bool connectLink() {
        const QString setSent = "from dev01 (d0, q0, r0, m0, 'v1/devices/me/attributes'";
        const int before = broker.log().count(setSent);
        m->connectIotMqtt();
        return waitFor([&] { return g_IotIsConnected && broker.log().count(setSent) > before; }, 10000);
    }

    TempDeviceRoot root;
    MqttBroker broker;
    KLIotManager *m = KLIotManager::getInstance();
    RecordingCloudPrinter recorder;
    MachineInfo saved;
    QString closed;
};

TEST_F(MqttLinkTest, ConnectsToTheBrokerOfTheAreaWithTheIdentity) {
    struct Case {
        const char *ui;  // TORVE_UIConfig.ini content
        bool home;       // which address the broker is on
    } cases[] = {
        {"", false},
        {"[General]\ncurrentArea=0\n", false},
        {"[General]\ncurrentArea=1\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ui);
        m->disconnectIotMqtt();
        writeFresh(root, kUi, c.ui);  // a fresh time: the settings reader caches by size and time
        if (c.home) {
            setBrokers(broker.address(), closed);
        } else {
            setBrokers(closed, broker.address());
        }
        const int before = broker.log().count("New client connected");
        ASSERT_EQ(broker.log().count("as dev01 (p2, c0, k30, u'tok-abc')"), before);
        ASSERT_TRUE(connectLink());
        EXPECT_TRUE(m->getIotThreadState());
        // Client id = device name, clean flag off, keep-alive 30, user = token.
        EXPECT_TRUE(waitFor([&] { return broker.log().count("as dev01 (p2, c0, k30, u'tok-abc')") > before; }, 5000))
            << broker.log().toStdString();
        EXPECT_EQ(broker.log().count("New client connected"), before + 1);
    }
}

// The CONNECT packet itself, caught by a listener that never answers: the broker's log cannot show that no
// password goes with the token.
TEST_F(MqttLinkTest, ConnectPacketCarriesTheTokenAsUserAndNoPassword) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    setBrokers(closed, QString("127.0.0.1:%1").arg(ntohs(addr.sin_port)));

    std::string packet;
    std::thread catcher([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) {
            return;
        }
        const int peer = accept(listener, nullptr, nullptr);
        if (peer < 0) {
            return;
        }
        // Short packets: one length byte; read until the whole packet is in or the peer goes quiet.
        char buf[512];
        while (packet.size() < 2 || packet.size() < 2u + static_cast<unsigned char>(packet[1])) {
            pollfd q{peer, POLLIN, 0};
            if (poll(&q, 1, 5000) <= 0) {
                break;
            }
            const ssize_t n = recv(peer, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            packet.append(buf, static_cast<size_t>(n));
        }
        close(peer);
    });
    m->connectIotMqtt();
    catcher.join();
    close(listener);
    m->disconnectIotMqtt();

    ASSERT_GE(packet.size(), 12u);
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(packet.at(i)); };
    const auto text = [&](size_t at) { return packet.substr(at + 2, (byte(at) << 8) | byte(at + 1)); };
    EXPECT_EQ(byte(0), 0x10);  // CONNECT
    EXPECT_EQ(text(2), "MQTT");
    const unsigned flags = byte(9);
    EXPECT_TRUE(flags & 0x80) << "user name";
    EXPECT_FALSE(flags & 0x40) << "password";
    EXPECT_FALSE(flags & 0x02) << "clean session";
    EXPECT_EQ((byte(10) << 8) | byte(11), 30);  // keep-alive
    const std::string clientId = text(12);
    EXPECT_EQ(clientId, "dev01");
    const size_t userAt = 12 + 2 + clientId.size();
    EXPECT_EQ(text(userAt), "tok-abc");
    EXPECT_EQ(packet.size(), userAt + 2 + text(userAt).size()) << "nothing after the user name";
}

TEST_F(MqttLinkTest, OnConnectSubscribesAndPublishesTheAttributeSet) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setFloatValueToTorveMachine("PrintExposure", 25.0f);  // tenths: 2.5 s
    store->setIntValueToTorveMachine("InitExposure", 3);
    store->setStringValueToTorveMachine("TorveMachine", "M-9");
    root.write("/usr/bin/Tessaron/upgrade.ini", "[General]\nupgV=2\n");
    MqttSubscriber sub(broker, {"v1/devices/me/attributes"});
    ASSERT_TRUE(connectLink());
    const auto got = sub.waitForCount(1, 5000);
    ASSERT_EQ(got.size(), 1);
    // Indented JSON, read by python's json.
    EXPECT_TRUE(got[0].second.contains("\n    \"chipType\": 3"));
    QProcess py;
    py.start(TESSARON_PYTHON, {"-c", "import json,sys; print(json.dumps(json.load(sys.stdin), sort_keys=True))"});
    py.write(got[0].second.toUtf8());
    py.closeWriteChannel();
    ASSERT_TRUE(py.waitForFinished(10000));
    const QJsonObject o = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
    EXPECT_EQ(o.size(), 16);
    // 2.5 s goes out as 2500 ms: cut to whole seconds the cloud would show an exposure the printer does not
    // use, unlike its own "printExposure" request, which carries milliseconds with the fraction.
    EXPECT_EQ(o.value("printExposure").toInt(), 2500);
    EXPECT_EQ(o.value("initExposure").toInt(), 3000);
    EXPECT_EQ(o.value("model").toString(), "M-9");
    EXPECT_EQ(o.value("upgradeStatus").toInt(), 4);
    EXPECT_EQ(o.value("chipType").toInt(), 3);
    EXPECT_EQ(o.value("printId").toString(), "");
    EXPECT_EQ(readIniIndependently(QString::fromStdString(root.path("/usr/bin/Tessaron/upgrade.ini")))
                  .value("General")
                  .toObject()
                  .value("upgV")
                  .toString(),
              "0");
    // Subscribed: a request is answered.
    MqttSubscriber replies(broker, {"v1/devices/me/rpc/response/+"});
    ASSERT_TRUE(mqttPublish(broker, "v1/devices/me/rpc/request/3", R"({"method":"set","params":{"stop":1}})"));
    EXPECT_EQ(replies.waitForCount(1, 5000).size(), 1);
}

// On connect the live stream starts only with the camera switched on and a camera present.
TEST_F(MqttLinkTest, OnConnectTheLiveStreamNeedsTheSwitchAndTheCamera) {
    StandIns standIns{root};
    standIns.install("/usr/bin/webrtc-daemon");
    // A process of the daemon's name elsewhere on the host (another program's, another test's stand-in) is not
    // the device's daemon and holds back no start.
    QTemporaryDir bin;
    const QString hostNamesake = bin.filePath("webrtc-other");
    ASSERT_TRUE(QFile::copy("/bin/sleep", hostNamesake));
    QProcess namesake;
    namesake.start(hostNamesake, {"600"});
    ASSERT_TRUE(namesake.waitForStarted(5000));
    const auto starts = [&] {
        int n = 0;
        for (const StandInCall &call : standIns.calls("webrtc-daemon")) {
            n += call.args.value(0) == "start" ? 1 : 0;
        }
        return n;
    };
    const struct {
        const char *name;
        const char *state;
        bool camera;
        bool starts;
    } cases[] = {
        {"switch on, camera present", "ON", true, true},
        {"switch on, no camera", "ON", false, false},
        {"switch off, camera present", "OFF", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m->disconnectIotMqtt();
        root.write(PLAIN_CODE_FILE_PATH, std::string("PlainCode=1234\nCameraState=") + c.state + "\n");
        if (c.camera) {
            root.write("/dev/video0", "");
        } else {
            root.remove("/dev/video0");
        }
        // The store's camera watcher is the other way the stream starts (when a camera comes), 500 ms after it
        // is made: counted as started already, so only the connect's start is counted however long the connect
        // takes under load.
        {
            std::lock_guard<std::mutex> lock(g_cameraLock);
            g_isWebrtcStarted = true;
        }
        Cencrypt store;
        g_pCencrypt = &store;
        const int before = starts();
        ASSERT_TRUE(connectLink());
        if (c.starts) {
            EXPECT_TRUE(waitFor([&] { return starts() == before + 1; }, 10000)) << starts() << " starts after " << before;
        } else {
            waitFor([] { return false; }, 1000);  // a start would be recorded by now
            EXPECT_EQ(starts(), before);
        }
        m->disconnectIotMqtt();
        g_pCencrypt = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_cameraLock);
        g_isWebrtcStarted = false;
    }
    namesake.kill();
    namesake.waitForFinished(5000);
}

TEST_F(MqttLinkTest, RemoteRequests) {
    ASSERT_TRUE(connectLink());
    struct Case {
        const char *name;
        const char *topic;
        const char *payload;
        QStringList calls;       // printer calls, in order
        QStringList published;   // "topic payload" as the cloud sees them (attributes compacted)
    } cases[] = {
        {"table order, reply first", "v1/devices/me/rpc/request/7",
         R"({"method":"set","params":{"printHeight":5,"eleSpeed":2}})",
         {"setEleSpeed 2", "setPrintHeight 5"},
         {R"(v1/devices/me/rpc/response/7 {"code":0})",
          R"(v1/devices/me/attributes {"eleSpeed":2,"printHeight":5})"}},
        {"milliseconds", "v1/devices/me/rpc/request/8",
         R"({"method":"set","params":{"initExposure":2500,"delayLight":1999,"printExposure":2500}})",
         {"setInitExposure 2", "setPrintExposure 2.5", "setDelayLight 1"},
         {R"(v1/devices/me/rpc/response/8 {"code":0})",
          R"(v1/devices/me/attributes {"delayLight":1999,"initExposure":2500,"printExposure":2500})"}},
        {"wrong types skipped", "v1/devices/me/rpc/request/9",
         R"({"method":"set","params":{"jwtToken":5,"printHeight":"5","eleSpeed":2.5,"initExposure":"x",)"
         R"("printExposure":2500.5,"printId":7}})",
         {},
         {R"(v1/devices/me/rpc/response/9 {"code":0})"}},
        {"texts and plain keys", "v1/devices/me/rpc/request/10",
         R"({"method":"set","params":{"reboot":0,"pause":0,"stop":0,"jwtToken":"jw","printId":"p-1"}})",
         {"setPrintId p-1", "setToken jw", "stopPrint", "pausePrint",
          "rebootDevice"},
         {R"(v1/devices/me/rpc/response/10 {"code":0})", R"(v1/devices/me/attributes {"printId":"p-1"})"}},
        {"invalid JSON", "v1/devices/me/rpc/request/11", R"({"method":"set",)", {}, {}},
        {"reset counts as set", "v1/devices/me/rpc/request/12", R"({"method":"reset","params":{"stop":1}})",
         {"stopPrint"},
         {R"(v1/devices/me/rpc/response/12 {"code":0})"}},
        {"unknown method", "v1/devices/me/rpc/request/13", R"({"method":"get","params":{"stop":1}})", {}, {}},
        // Delivered straight to the dispatcher: the link subscribes only the request topics.
        {"no request prefix", "v1/devices/me/other/14", R"({"method":"set","params":{"eleSpeed":3}})",
         {"setEleSpeed 3"},
         {R"(v1/devices/me/attributes {"eleSpeed":3})"}},
        {"lapse list out of range", "v1/devices/me/rpc/request/15",
         R"({"method":"lapse/getFileList","params":{"page":99,"pageSize":4}})", {},
         {R"(v1/devices/me/rpc/response/15 {"list":""})"}},
        {"lapse upload without token", "v1/devices/me/rpc/request/16",
         R"({"method":"lapse/uploadFile","params":{"md5":"ab"}})", {},
         {R"(v1/devices/me/rpc/response/16 {"code":0})"}},
        {"lapse state without md5", "v1/devices/me/rpc/request/17",
         R"({"method":"lapse/getUploadState","params":{"dn":"d"}})", {},
         {R"(v1/devices/me/rpc/response/17 {"videoId":"","state":"0"})"}},
        {"other lapse", "v1/devices/me/rpc/request/18", R"({"method":"lapse/other"})", {},
         {R"(v1/devices/me/rpc/response/18 {"code":0})"}},
        {"exposure seconds beyond an int skipped", "v1/devices/me/rpc/request/19",
         R"({"method":"set","params":{"initExposure":9007199254740993000,"eleSpeed":3}})", {"setEleSpeed 3"},
         {R"(v1/devices/me/rpc/response/19 {"code":0})", R"(v1/devices/me/attributes {"eleSpeed":3})"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MqttSubscriber sub(broker, {"v1/devices/me/rpc/response/+", "v1/devices/me/attributes"});
        const int callsBefore = recorder.calls().size();
        if (QString(c.topic).contains("rpc/request/")) {
            ASSERT_TRUE(mqttPublish(broker, c.topic, c.payload));
        } else {
            ThreadWorkIOT::message_arrived(mqtt::make_message(c.topic, c.payload));
        }
        auto got = sub.waitForCount(c.published.size(), 5000);
        // Nothing more arrives afterwards (a marker request goes through the same client thread).
        ASSERT_TRUE(mqttPublish(broker, "v1/devices/me/rpc/request/999", R"({"method":"lapse/x"})"));
        got = sub.waitForCount(c.published.size() + 1, 5000);
        ASSERT_EQ(got.size(), c.published.size() + 1);
        got.removeLast();
        QStringList published;
        for (const auto &p : got) {
            const QJsonDocument d = QJsonDocument::fromJson(p.second.toUtf8());
            published << p.first + " " +
                             (p.first.contains("attributes") ? QString::fromUtf8(d.toJson(QJsonDocument::Compact))
                                                             : p.second);
        }
        EXPECT_EQ(published, c.published);
        EXPECT_EQ(recorder.calls().mid(callsBefore), c.calls);
    }
}

TEST_F(MqttLinkTest, FlushGoesOutThroughTheWorker) {
    ASSERT_TRUE(connectLink());
    MqttSubscriber sub(broker, {"v1/devices/me/telemetry/+", "v1/devices/me/attributes"});
    m->addTelemetryToQueue("curSliceLayer", 4);
    m->addAttributesToQueue("err", 2);
    m->updateChangingAttributesAndTelemetry();
    const auto got = sub.waitForCount(2, 5000);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].first, "v1/devices/me/attributes");
    EXPECT_EQ(QJsonDocument::fromJson(got[0].second.toUtf8()).object().value("err").toInt(), 2);
    // The first telemetry is due at once; its topic carries the publish time.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(got[1].first.startsWith("v1/devices/me/telemetry/"));
    const qint64 id = got[1].first.mid(24).toLongLong();
    EXPECT_LE(std::llabs(now - id), 10000);
    EXPECT_EQ(QJsonDocument::fromJson(got[1].second.toUtf8()).object(), (QJsonObject{{"curSliceLayer", 4}}));
    EXPECT_EQ(iotLastTelemetryTopic(), got[1].first);
}

// The cloud acknowledges a telemetry publish on a topic that holds its topic; a good acknowledgement lets the
// next telemetry out before the 30 s pace.
TEST_F(MqttLinkTest, TelemetryAcknowledgement) {
    const QString last = "v1/devices/me/telemetry/1700000000000";
    const auto deliver = [](const QString &topic, const QString &payload) {
        ThreadWorkIOT::message_arrived(mqtt::make_message(topic.toStdString(), payload.toStdString()));
    };
    const struct {
        const char *name;
        QString lastTopic;  // of the last telemetry publish; empty before the first
        QString topic;
        const char *payload;
        bool before, after;
    } rows[] = {
        {"before any telemetry every topic qualifies, a missing code reads 0", "", "v1/devices/me/rpc/request/1",
         R"({"method":"get"})", false, true},
        {"code 0 on the last telemetry's topic", last, last, R"({"code":0})", false, true},
        {"a topic that holds it", last, last + "/ack", R"({"code":0})", false, true},
        {"another code clears", last, last, R"({"code":3})", true, false},
        {"a missing code reads 0", last, last, "{}", false, true},
        {"code null changes nothing", last, last, R"({"code":null})", true, true},
        {"another topic changes nothing", last, "v1/devices/me/rpc/request/2", R"({"code":0})", false, false},
        {"not JSON changes nothing", last, last, "code 0", false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        setIotLastTelemetryTopic(row.lastTopic);
        g_IotTelemetryAcked = row.before;
        deliver(row.topic, row.payload);
        EXPECT_EQ(g_IotTelemetryAcked.load(), row.after);
    }

    // Over the link: the second telemetry is held 10 s after the first until the cloud acknowledges it.
    setIotLastTelemetryTopic(QString());
    g_IotTelemetryAcked = false;
    ASSERT_TRUE(connectLink());
    int64_t now = 1700000000000;
    m->setClock([&now] { return now; });
    MqttSubscriber sub(broker, {"v1/devices/me/telemetry/+"});
    m->addTelemetryToQueue("curSliceLayer", 1);
    m->updateChangingAttributesAndTelemetry();
    ASSERT_EQ(sub.waitForCount(1, 5000).size(), 1);
    EXPECT_EQ(iotLastTelemetryTopic(), last);
    now += 10000;
    m->addTelemetryToQueue("curSliceLayer", 2);
    m->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(sub.waitForCount(2, 500).size(), 1);
    deliver(last, R"({"code":0})");
    m->updateChangingAttributesAndTelemetry();
    const auto got = sub.waitForCount(2, 5000);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[1].first, "v1/devices/me/telemetry/1700000010000");
    EXPECT_EQ(QJsonDocument::fromJson(got[1].second.toUtf8()).object(), (QJsonObject{{"curSliceLayer", 2}}));
    EXPECT_FALSE(g_IotTelemetryAcked.load());
}

TEST_F(MqttLinkTest, BrokerRestartAndReconnect) {
    ASSERT_TRUE(connectLink());
    LogCapture log;
    broker.stop();
    ASSERT_TRUE(waitFor([] { return !g_IotIsConnected.load(); }, 10000));
    // The link's own retry (one connect, after the reconnect delay) meets no broker. Its end is waited for: a
    // retry held back on a loaded machine would reach the restarted broker, and publish the attribute set, before
    // the test's subscriber is there.
    ASSERT_TRUE(waitFor([&log] { return log.count("failure, token type") + log.count("Error: ") > 0; }, 10000))
        << log.text().toStdString();
    // Publishes while down fail.
    EXPECT_FALSE(m->publishAttributes(QJsonObject{{"err", 1}}));
    EXPECT_FALSE(m->publishTelemetry(QJsonObject{{"curSliceLayer", 1}}));
    ASSERT_TRUE(broker.start());
    MqttSubscriber attributes(broker, {"v1/devices/me/attributes", "v1/devices/me/telemetry/+"});
    m->reconnectIotMqtt();
    ASSERT_TRUE(waitFor([] { return g_IotIsConnected.load(); }, 10000));
    // The attribute set republished, and nothing of what failed while down.
    const auto got = attributes.waitForCount(1, 5000);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(got[0].second.toUtf8()).object().value("err").toInt(), 0);
    // Subscribed again.
    MqttSubscriber replies(broker, {"v1/devices/me/rpc/response/+"});
    ASSERT_TRUE(mqttPublish(broker, "v1/devices/me/rpc/request/5", R"({"method":"set","params":{}})"));
    EXPECT_EQ(replies.waitForCount(1, 5000).size(), 1);
    EXPECT_EQ(attributes.messages().size(), 1);
}

std::mutex s_logLock;
QStringList s_log;

void keepLog(QtMsgType, const QMessageLogContext &, const QString &text) {
    std::lock_guard<std::mutex> lock(s_logLock);
    s_log << text;
}

std::atomic<int> s_reportsBegun{0};
std::atomic<int> s_slowReports{0};

// A report that takes a while (a log write on a loaded board) and then reads its token, as the link's own does.
void slowReport(const mqtt::token &tok) {
    ++s_reportsBegun;
    QThread::msleep(30);
    if (tok.get_type() == mqtt::token::CONNECT) {
        ++s_slowReports;
    }
}

// The broker down and the watchdog's passes coming faster than the client reports its failed connects (a loaded
// board, a clock run fast), against the client library itself: every report must find its token (the sanitizer
// pass reports a freed one), and the tokens the link keeps for that stay few. How many connects the link asks
// and the library reports varies from run to run; OneConnectAwaitsItsReport makes the case.
TEST(MqttReconnect, ManyConnectsToAClosedPortEndClean) {
    TBcallback::setReconnectDelayMs(0);
    mqtt::async_client client("tcp://127.0.0.1:" + std::to_string(freeLoopbackPort()), "dev01", nullptr);
    mqtt::connect_options options;
    options.set_clean_session(false);
    options.set_user_name("tok-abc");
    {
        TBcallback link(&client, options);
        link.setFailureFunction(&slowReport);
        for (int i = 0; i < 150; ++i) {
            link.reconnect();
            QThread::msleep(7);
            ASSERT_LE(link.keptForTests(), 64u);
        }
        // Until no report runs and none has begun for a second, before the link and its tokens go.
        int seen = -1;
        EXPECT_TRUE(waitUntil(
            [&seen] {
                const int begun = s_reportsBegun;
                const bool still = begun == seen && begun == s_slowReports;
                seen = begun;
                QThread::msleep(1000);
                return still;
            },
            60000));
        // The link's lock, taken last at each report's end, orders the link's end after the reports'.
        EXPECT_LE(link.keptForTests(), 64u);
    }
    client.disable_callbacks();
    TBcallback::setReconnectDelayMs(2500);
}

}  // namespace

namespace mqtt {

// The client library with its broker down, as its own threads and its wrapper behave (seen against a closed port
// and under the sanitizer): a connect asked while another is under way waits in the client's queue until its
// thread drops it unreported; one asked while that one still waits is ignored (the wrapper throws and frees its
// token), yet the client has already taken its context as the one the connect under way reports through, by a
// plain pointer from a thread of its own. The wrapper holds only its newest connect token, and none after an
// ignored one. The library lets a class of this name deliver a token's reports as its threads do.
class mock_async_client : public async_client {
public:
    mock_async_client() : async_client("tcp://127.0.0.1:1", "dev01", nullptr) {}
    token_ptr connect(connect_options, void *context, iaction_listener &listener) override {
        auto tok = std::make_shared<token>(token::Type::CONNECT, *this, context, listener);
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_asked;
        m_reportsThrough = tok;
        if (m_queued) {
            m_newest.reset();
            throw exception(MQTTASYNC_COMMAND_IGNORED);
        }
        (m_underWay ? m_queued : m_underWay) = true;
        m_newest = tok;
        return tok;
    }
    int asked() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_asked;
    }
    std::weak_ptr<token> newest() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_newest;
    }
    // The client's thread takes the queued connect and drops it, one being under way.
    void dropQueued() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queued = false;
    }
    // The connect under way fails and is reported; false (and no report) when the token it reports through is
    // gone, where the library reads freed memory.
    bool failUnderWay() {
        token *raw = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_underWay = false;
            const token_ptr alive = m_reportsThrough.lock();
            if (!alive) {
                return false;
            }
            raw = alive.get();
        }
        MQTTAsync_failureData data{};
        data.code = MQTTASYNC_FAILURE;
        token::on_failure(raw, &data);
        return true;
    }

private:
    std::mutex m_lock;
    int m_asked = 0;
    bool m_underWay = false;
    bool m_queued = false;
    token_ptr m_newest;
    std::weak_ptr<token> m_reportsThrough;
};

}  // namespace mqtt

namespace {

// The watchdog and the link's own retry asking again while a connect to a down broker is under way: the report
// of the connect under way must come through a token the link still holds.
TEST(MqttReconnect, TheConnectUnderWayReportsThroughAHeldToken) {
    TBcallback::setReconnectDelayMs(0);
    mqtt::mock_async_client client;
    mqtt::connect_options options;
    {
        TBcallback link(&client, options);
        link.reconnect();
        link.reconnect();
        link.reconnect();
        EXPECT_TRUE(client.failUnderWay()) << "the connect under way reported through a freed token";
    }
    TBcallback::setReconnectDelayMs(2500);
}

// The link's report function, held at its first call until the test lets it go; then it reads its token.
struct HeldReport {
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    bool released = false;
    bool tokenGone = false;  // the test saw the token freed: the report must not read it
    mqtt::token::Type typeRead = mqtt::token::DISCONNECT;
};
HeldReport s_held;

void heldReport(const mqtt::token &tok) {
    std::unique_lock<std::mutex> lock(s_held.lock);
    if (++s_held.calls == 1) {
        s_held.changed.notify_all();
        s_held.changed.wait(lock, [] { return s_held.released; });
    }
    if (!s_held.tokenGone) {
        s_held.typeRead = tok.get_type();
    }
}

// A connect's failure report that runs while the link is asked to reconnect: no connect is asked until it has
// returned, its token outlasts it (and the next connect, the client touching it a little after), and a connect
// the client never reports holds the next one back only for twice the connect timeout.
TEST(MqttReconnect, OneConnectAwaitsItsReport) {
    TBcallback::setReconnectDelayMs(0);
    mqtt::mock_async_client client;
    mqtt::connect_options options;
    options.set_connect_timeout(1);
    {
        std::lock_guard<std::mutex> lock(s_held.lock);
        s_held.calls = 0;
        s_held.released = false;
        s_held.tokenGone = false;
        s_held.typeRead = mqtt::token::DISCONNECT;
    }
    {
        TBcallback link(&client, options);
        link.setFailureFunction(&heldReport);
        link.reconnect();
        const std::weak_ptr<mqtt::token> first = client.newest();
        std::thread report([&client] { client.failUnderWay(); });
        {
            std::unique_lock<std::mutex> lock(s_held.lock);
            EXPECT_TRUE(s_held.changed.wait_for(lock, std::chrono::seconds(20), [] { return s_held.calls == 1; }));
        }
        for (int i = 0; i < 3; ++i) {
            link.reconnect();
        }
        EXPECT_EQ(client.asked(), 1) << "a connect was asked while the last one's report ran";
        {
            std::lock_guard<std::mutex> lock(s_held.lock);
            EXPECT_FALSE(first.expired()) << "the first token was freed while its report ran";
            s_held.tokenGone = first.expired();
            s_held.released = true;
            s_held.changed.notify_all();
        }
        report.join();
        EXPECT_EQ(s_held.typeRead, mqtt::token::CONNECT);

        // Reported: the next connect is asked, and the reported token still held through it.
        link.reconnect();
        EXPECT_EQ(client.asked(), 2);
        EXPECT_FALSE(first.expired());

        // That one is never reported: the next is asked two connect timeouts (2 s) after it, not before.
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitUntil(
            [&link, &client] {
                link.reconnect();
                QThread::msleep(50);
                return client.asked() == 3;
            },
            20000));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1900));
        EXPECT_TRUE(first.expired());
        // Asked while the unreported one may still be under way, it is the one the client reports through.
        EXPECT_TRUE(client.failUnderWay()) << "the connect under way reported through a freed token";
        EXPECT_EQ(s_held.calls, 2);
    }
    TBcallback::setReconnectDelayMs(2500);
}

// With no connect timeout nothing holds a connect back; the tokens of connects the client drops unreported are
// kept, but not without bound.
TEST(MqttReconnect, UnreportedTokensStayBounded) {
    TBcallback::setReconnectDelayMs(0);
    mqtt::mock_async_client client;
    mqtt::connect_options options;
    options.set_connect_timeout(0);
    {
        TBcallback link(&client, options);
        for (int i = 0; i < 100; ++i) {
            link.reconnect();
            client.dropQueued();
        }
        EXPECT_EQ(client.asked(), 100);
        EXPECT_EQ(link.keptForTests(), 64u);
    }
    TBcallback::setReconnectDelayMs(2500);
}

TEST_F(MqttLinkTest, SecretsStayOutOfTheLog) {
    {
        std::lock_guard<std::mutex> lock(s_logLock);
        s_log.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(keepLog);
    root.write(kIdentity, identityJson("dev01", "SECRET-ACCESS-1"));
    m->updateDeviceExistByJsonFile();
    const bool linked = connectLink();
    MqttSubscriber replies(broker, {"v1/devices/me/rpc/response/+"});
    mqttPublish(broker, "v1/devices/me/rpc/request/1", R"({"method":"set","params":{"jwtToken":"SECRET-JWT-2"}})");
    mqttPublish(broker, "v1/devices/me/rpc/request/2",
                R"({"method":"lapse/uploadFile","params":{"md5":"","token":"SECRET-UP-3","name":"n"}})");
    // (Without an md5 the upload request is answered at once; a known video's answer waits for its upload.)
    const int answered = replies.waitForCount(2, 5000).size();
    qInstallMessageHandler(previous);
    ASSERT_TRUE(linked);
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(recorder.calls(), QStringList{"setToken SECRET-JWT-2"});
    std::lock_guard<std::mutex> lock(s_logLock);
    ASSERT_FALSE(s_log.isEmpty());
    for (const QString &line : s_log) {
        EXPECT_FALSE(line.contains("SECRET")) << line.toStdString();
    }
}

// Run under ThreadSanitizer by hand: publishers, arriving requests, flushes and reconnects at once.
TEST_F(MqttLinkTest, ConcurrentUse) {
    ASSERT_TRUE(connectLink());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([this, t, &stop] {
            for (int i = 0; i < 200 && !stop; ++i) {
                m->addTelemetryToQueue("curSliceLayer", i);
                m->addAttributesToQueue("err", t);
                m->publishAttributesIndependentOfQueue(QJsonObject{{"state", t}});
                m->publishTelemetryIndependentOfQueue(QJsonObject{{"usedVolume", i}});
                QThread::msleep(2);
            }
        });
    }
    threads.emplace_back([this, &stop] {
        for (int i = 0; i < 20 && !stop; ++i) {
            m->updateChangingAttributesAndTelemetry();
            (void)m->getDeviceName();
            QThread::msleep(20);
        }
    });
    threads.emplace_back([this] {
        for (int i = 0; i < 2; ++i) {
            m->reconnectIotMqtt();
        }
    });
    for (int i = 0; i < 20; ++i) {
        mqttPublish(broker, QString("v1/devices/me/rpc/request/%1").arg(i),
                    R"({"method":"set","params":{"eleSpeed":2,"printId":"p"}})");
    }
    stop = true;
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_TRUE(waitFor([] { return g_IotIsConnected.load(); }, 10000));
}

}  // namespace
