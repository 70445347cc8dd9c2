// The cloud's time-lapse requests as they arrive over the MQTT link: the video list, queueing an upload and
// its state, answered on the response topic.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <mutex>

#include "fakecloud.h"
#include "cloud/kliotmanager.h"
#include "lapsetestkit.h"
#include "config/machineinfo.h"
#include "mqtt/mqttbroker.h"
#include "config/printparamater.h"
#include "mqtt/threadworkiot.h"
#include "timelapse/klaliyunvod.h"
#include "timelapse/klvideoini.h"

namespace {

const char kSecret[] = "lapse-secret-KEY555";
const char kSts[] = "lapse-sts-TOKEN666";
const char kUploadToken[] = "lapse-upload-TOKEN777";

QString preSubmit(qint64 max, qint64 used) {
    return QString(QJsonDocument(lapsetest::preSubmitReply(max, used, kSecret, kSts)).toJson());
}

class LapseRequestsTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        cloud.writeMachineJson(QJsonObject{{"vod_url", cloud.https("/vod/")}});
        // The answer to an upload waits for the upload worker's verdict over the program's own window (30 looks
        // 200 ms apart): the worker asks the cloud first, which a loaded machine under the emulator can keep past a
        // shorter window, and then no answer comes at all.
        m->setUploadCheckStepMs(200);
        TBcallback::setReconnectDelayMs(50);
        {
            std::lock_guard<std::mutex> lock(g_machineInfoLock);
            saved = g_machineInfo;
            g_machineInfo.mqttHomeServerUrl = broker.address();
            g_machineInfo.mqttAbroadServerUrl = broker.address();
        }
        root.write("/usr/bin/Tessaron/config.json",
                   R"({"hasPostIotData":true,"deviceName":"dev7","tbToken":"tok7"})");
        editPrintParamater([](PrintParamater &p) { p.jwtToken = "jwt-7"; });
        for (int i = 0; i < 7; ++i) {
            md5s << QString("%1").arg(i, 32, 10, QChar('c'));
            root.write(std::string(VIDEO_FOLDER) + "2026-12-14-10-00-0" + std::to_string(i) + "_" +
                           md5s.last().toStdString() + ".mp4",
                       std::string(static_cast<size_t>(100 + i), 'v'));
        }
        capture = std::make_unique<lapsetest::LogCapture>();
        m->updateDeviceExistByJsonFile();
        m->disconnectIotMqtt();
        g_IotIsConnected = false;
        // Connected once the connect's attribute set has reached the broker: the request subscription the
        // link makes before it is then in place.
        const QString setSent = "from dev7 (d0, q0, r0, m0, 'v1/devices/me/attributes'";
        const int before = broker.log().count(setSent);
        m->connectIotMqtt();
        ASSERT_TRUE(waitFor([&] { return g_IotIsConnected.load() && broker.log().count(setSent) > before; }, 10000));
    }
    void TearDown() override {
        waitFor([] { return !upload_vod_running; }, 30000);
        m->disconnectIotMqtt();
        capture.reset();
        TBcallback::setReconnectDelayMs(2500);
        m->setUploadCheckStepMs(200);
        g_IotIsConnected = false;
        editPrintParamater([](PrintParamater &p) { p.jwtToken.clear(); });
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        g_machineInfo = saved;
    }

    // Sends a request and returns the answer on its response topic ("<none>" when none came in 10 s).
    QString ask(int id, const QString &method, const QJsonObject &params, int waitMs = 10000) {
        const QString request = QJsonDocument(QJsonObject{{"method", method}, {"params", params}}).toJson();
        EXPECT_TRUE(mqttPublish(broker, QString("v1/devices/me/rpc/request/%1").arg(id), request));
        const QString topic = QString("v1/devices/me/rpc/response/%1").arg(id);
        QString answer = "<none>";
        waitFor(
            [&] {
                for (const auto &msg : link.waitForCount(0, 50)) {
                    if (msg.first == topic) {
                        answer = msg.second;
                        return true;
                    }
                }
                return false;
            },
            waitMs);
        return answer;
    }
    static QJsonObject json(const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

    KLIotManager *m = KLIotManager::getInstance();
    MqttBroker broker;
    MqttSubscriber link{broker, {"v1/devices/me/rpc/response/+"}};
    MachineInfo saved;
    QStringList md5s;
    std::unique_ptr<lapsetest::LogCapture> capture;
};

TEST_F(LapseRequestsTest, ListUploadAndState) {
    // Pages of the list.
    const QJsonArray page2 = json(ask(1, "lapse/getFileList", {{"page", 2}, {"pageSize", 5}})).value("list").toArray();
    ASSERT_EQ(page2.size(), 2);
    EXPECT_EQ(page2[0].toObject().value("md5").toString(), md5s[5]);
    EXPECT_EQ(page2[1].toObject().value("fsize").toInt(), 106);
    EXPECT_EQ(page2[1].toObject().value("state").toString(), "0");
    EXPECT_EQ(ask(2, "lapse/getFileList", {{"page", 3}, {"pageSize", 5}}), "{\"list\":\"\"}");

    // States as the cloud sees them; a video already uploaded is not queued again.
    VideoFileInf uploading;
    uploading.strMd5 = md5s[0];
    uploading.strState = "4";
    KlVideoUpIni::setGroup(uploading);
    EXPECT_EQ(json(ask(3, "lapse/getUploadState", {{"dn", "dev7"}, {"md5", md5s[0]}})).value("state").toString(),
              "1");
    VideoFileInf done;
    done.strMd5 = md5s[1];
    done.strState = "3";
    done.strVideoId = "old-id";
    KlVideoUpIni::setGroup(done);
    EXPECT_EQ(ask(4, "lapse/uploadFile", {{"md5", md5s[1]}, {"token", kUploadToken}, {"name", "n"}}),
              "{\"code\":0}");
    EXPECT_EQ(json(ask(9, "lapse/getUploadState", {{"md5", md5s[1]}})).value("videoId").toString(), "old-id");
    EXPECT_TRUE(cloud.requests("/api/klw/v2/device/preSubmitTimelapse").isEmpty());

    // Too little room.
    cloud.route("/api/klw/v2/device/preSubmitTimelapse", QJsonObject{{"body", preSubmit(100, 50)}});
    EXPECT_EQ(ask(5, "lapse/uploadFile", {{"md5", md5s[2]}, {"token", kUploadToken}, {"name", "mine"}}),
              "{\"code\":1}");

    // An upload that goes through.
    cloud.route("/api/klw/v2/device/preSubmitTimelapse", QJsonObject{{"body", preSubmit(1 << 30, 0)}});
    EXPECT_EQ(ask(6, "lapse/uploadFile", {{"md5", md5s[3]}, {"token", kUploadToken}, {"name", "mine"}}),
              "{\"code\":0}");
    QJsonObject state;
    int id = 100;
    ASSERT_TRUE(waitFor(
        [&] {
            state = json(ask(++id, "lapse/getUploadState", {{"dn", "dev7"}, {"md5", md5s[3]}}));
            return state.value("state").toString() == "3";
        },
        20000));
    EXPECT_FALSE(state.value("videoId").toString().isEmpty());
    const QList<QJsonObject> pre = cloud.requests("/api/klw/v2/device/preSubmitTimelapse");
    ASSERT_EQ(pre.size(), 2);
    const QJsonObject body = json(pre.last().value("body").toString());
    EXPECT_EQ(body.value("name").toString(), "mine");
    EXPECT_TRUE(body.value("manually").toBool());
    EXPECT_EQ(ask(8, "lapse/uploadFile", {{"md5", "nothere"}, {"token", kUploadToken}}, 2000), "<none>");

    const QString log = capture->text();
    EXPECT_TRUE(log.contains("replyMsgBack"));
    for (const char *secret : {kSecret, kSts, kUploadToken, "jwt-7"}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
}

}  // namespace
