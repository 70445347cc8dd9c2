// The upload of queued videos against the fake cloud: pre-submit replies to states, the upload through the
// kit, failures, and the drain with appends from several threads.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "fakecloud.h"
#include "cloud/kliotmanager.h"
#include "lapsetestkit.h"
#include "config/printparamater.h"
#include "timelapse/klaliyunvod.h"
#include "timelapse/klvideoini.h"

namespace {

// Path the fake cloud answers for the pre-submit step. A test routes a reply to it before the
// upload and later counts the requests that reached it.
const QString kPreSubmit = "/api/klw/v2/device/preSubmitTimelapse";
const char kSecret[] = "vod-secret-XYZ123";
const char kSts[] = "sts-token-QWE456";
const char kJwt[] = "jwt-login-ASD789";
const char kUploadToken[] = "upload-token-ZXC012";

// Fills in the same secret and token constants that the secrecy checks later search for, so a leak
// shows up as a plain text match. max and used are byte counts, and the room left for a video is
// their difference.
QJsonObject preSubmit(qint64 max, qint64 used, bool enough = true, const QString &msg = "ok") {
    return lapsetest::preSubmitReply(max, used, kSecret, kSts, enough, msg);
}

class VideoUploadTest : public FakeCloudTest {
protected:
    // The base SetUp comes first because the cloud and device root used here come from it. The
    // link flag goes up because upload_vod_func sends no request while it is down.
    void SetUp() override {
        FakeCloudTest::SetUp();
        cloud.writeMachineJson(QJsonObject{{"vod_url", cloud.https("/vod/")}});
        root.write("/usr/bin/Tessaron/config.json", R"({"deviceName": "dev-1"})");
        root.write("/tmp/fakecloud/vod.json", std::string(R"({"secret": ")") + kSecret + "\"}");
        editPrintParamater([](PrintParamater &p) { p.jwtToken = kJwt; });
        g_IotIsConnected = true;
    }
    void TearDown() override {
        // The drain thread can outlive a test body. It has to end before the token and link flag
        // it works with are reset, or it would run into the next test.
        ASSERT_TRUE(waitUntil([] { return !upload_vod_running; }, 30000));
        setVodThreadStarterForTest(nullptr);
        g_IotIsConnected = false;
        editPrintParamater([](PrintParamater &p) { p.jwtToken.clear(); });
    }

    // A video of the given size in the folder; its queue record.
    VideoFileInf video(const QString &md5, int size) {
        // The md5 argument serves as record key and part of the file name; it is not a digest of
        // these bytes. Callers therefore have to pass a different one for each video.
        const QByteArray bytes(size, 'v');
        VideoFileInf info;
        info.strMd5 = md5;
        info.strName = "2026-12-14-10-00-00_" + md5 + ".mp4";
        info.strAppName = info.strName;
        info.strToken = kUploadToken;
        info.strPrintId = "p1";
        root.write(std::string(VIDEO_FOLDER) + info.strName.toStdString(), bytes.toStdString());
        return info;
    }
    bool videoExists(const VideoFileInf &info) const {
        return root.exists(std::string(VIDEO_FOLDER) + info.strName.toStdString());
    }
    // Only the md5 is set before getGroup, which looks the record up by it and fills in the rest,
    // such as state and video id.
    static VideoFileInf stateOf(const QString &md5) {
        VideoFileInf info;
        info.strMd5 = md5;
        KlVideoUpIni::getGroup(info);
        return info;
    }
    QByteArray uploaded(const QString &videoId) const {
        QFile f(QString::fromStdString(root.path("/tmp/fakecloud/vod/" + videoId.toStdString() + ".mp4")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
};

TEST_F(VideoUploadTest, PreSubmitRepliesToStates) {
    QJsonObject noUserData = preSubmit(1000, 0);
    QJsonObject result = noUserData.value("result").toObject();
    // Replaces the whole request object, so what remains is a good reply that lacks userData.
    // QJsonObject hands out copies, hence the changed result is inserted back.
    result.insert("createUploadVideoRequest", QJsonObject{{"tags", "t"}, {"workflowId", "w"}});
    noUserData.insert("result", result);
    // State 3 is an upload done, 2 a failure and 5 too little room. With maximum 1000 and 400
    // used, 600 bytes still fit and 601 do not. With 700 used of 600 the room is negative and must
    // count as none. The message "ok" passes in either case of letters, while "success" does not.
    const struct {
        const char *name;
        QJsonObject reply;
        int size;
        const char *state;
    } cases[] = {
        {"ok", preSubmit(1000, 0), 600, "3"},
        {"OK", preSubmit(1000, 0, true, "OK"), 600, "3"},
        {"success", preSubmit(1000, 0, true, "success"), 600, "2"},
        {"no userData", noUserData, 600, "2"},
        {"enough false", preSubmit(1000, 0, false), 600, "5"},
        {"exactly room", preSubmit(1000, 400), 600, "3"},
        {"one byte short", preSubmit(1000, 400), 601, "5"},
        {"used above maximum", preSubmit(600, 700), 600, "5"},
        {"code not 0", QJsonObject{{"code", 1}, {"msg", "ok"}, {"result", result}}, 600, "2"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Pads the row number with zeros to 32 characters, so each row gets its own queue record
        // and no state carries over from the row before.
        const QString md5 = QString("%1").arg(++n, 32, 10, QChar('0'));
        cloud.route(kPreSubmit, lapsetest::preSubmitRoute(c.reply));
        const VideoFileInf info = video(md5, c.size);
        EXPECT_EQ(upload_vod_func(info), QString(c.state) == "3" ? 1 : 0) << c.name;
        const VideoFileInf after = stateOf(md5);
        EXPECT_EQ(after.strState, c.state) << c.name;
        // The local file goes away only after a successful upload; in states 2 and 5 it has to
        // stay.
        EXPECT_EQ(videoExists(info), QString(c.state) != "3") << c.name;
    }
}

TEST_F(VideoUploadTest, FullUploadKeepsTheBytesAndSecretsStayOut) {
    cloud.route(kPreSubmit, lapsetest::preSubmitRoute(preSubmit(1 << 30, 0)));
    const int size = 20 * 1024 * 1024 + 17;  // several parts, the last one short
    VideoFileInf info = video("abcdefabcdefabcdefabcdefabcdef01", size);
    // Read before the upload, because success deletes the local file.
    const QByteArray bytes = QByteArray::fromStdString(root.read(std::string(VIDEO_FOLDER) + info.strName.toStdString()));

    // Started just before the call, so the text checked below comes from the upload and not from
    // the setup.
    lapsetest::LogCapture capture;
    const int ret = upload_vod_func(info);

    EXPECT_EQ(ret, 1);
    const VideoFileInf after = stateOf(info.strMd5);
    EXPECT_EQ(after.strState, "3");
    // The id names the server's copy, so without it the comparison of bytes below would have no
    // file to read.
    ASSERT_FALSE(after.strVideoId.isEmpty());
    EXPECT_TRUE(uploaded(after.strVideoId) == bytes) << "the server holds other bytes";
    EXPECT_FALSE(videoExists(info));

    const QList<QJsonObject> pre = cloud.requests(kPreSubmit);
    ASSERT_EQ(pre.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(pre[0].value("body").toString().toUtf8()).object();
    EXPECT_FALSE(body.value("mac").toString().contains(':'));
    EXPECT_EQ(body.value("deviceName").toString(), "dev-1");
    EXPECT_EQ(body.value("md5").toString(), info.strMd5);
    EXPECT_EQ(body.value("name").toString(), info.strName);
    EXPECT_EQ(body.value("size").toInt(), size);
    EXPECT_EQ(pre[0].value("headers").toObject().value("__KLW_JWTOKEN_").toString(), kJwt);
    // Goes through the recorded requests of every path, headers and body included. The login token
    // is not searched for here, since it is expected in a header.
    for (const QJsonObject &r : cloud.requests()) {
        EXPECT_FALSE(QJsonDocument(r).toJson().contains(kSecret)) << "the secret went out in clear";
    }
    const QString log = capture.text();
    // Proves that the capture caught the upload's log lines; with an empty log the checks for
    // absent secrets would pass without meaning anything.
    EXPECT_TRUE(log.contains("replyMsgBack"));
    for (const char *secret : {kSecret, kSts, kJwt, kUploadToken}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
}

TEST_F(VideoUploadTest, FailuresKeepTheFile) {
    cloud.route(kPreSubmit, lapsetest::preSubmitRoute(preSubmit(1 << 30, 0)));
    // The store answers 200 but names no video.
    cloud.route("/vod/CreateUploadVideo", QJsonObject{{"body", R"({"UploadAddress": "upload/vid-x"})"}});
    VideoFileInf noId = video("11111111111111111111111111111111", 100);
    EXPECT_EQ(upload_vod_func(noId), 0);
    EXPECT_EQ(stateOf(noId.strMd5).strState, "2");
    EXPECT_TRUE(videoExists(noId));

    // A part the store refuses.
    cloud.route("/vod/CreateUploadVideo", QJsonObject{{"body", R"({"VideoId": "v9", "UploadAddress": "upload/v9"})"}});
    cloud.route("/vod/upload/v9", QJsonObject{{"status", 500}});
    VideoFileInf refused = video("22222222222222222222222222222222", 100);
    EXPECT_EQ(upload_vod_func(refused), 0);
    const VideoFileInf state = stateOf(refused.strMd5);
    EXPECT_EQ(state.strState, "2");
    // The id is recorded although the upload failed, so it must be saved as soon as the store
    // names it and not at the end.
    EXPECT_EQ(state.strVideoId, "v9");
    EXPECT_TRUE(videoExists(refused));

    // Link down: no request at all.
    cloud.clearRequests();
    g_IotIsConnected = false;
    VideoFileInf offline = video("33333333333333333333333333333333", 100);
    EXPECT_EQ(upload_vod_func(offline), 0);
    EXPECT_EQ(stateOf(offline.strMd5).strState, "2");
    EXPECT_TRUE(videoExists(offline));
    EXPECT_TRUE(cloud.requests().isEmpty());
}

// Appends from three threads while a drain runs: each entry uploaded once, none left behind.
TEST_F(VideoUploadTest, DrainTakesEveryEntryOnce) {
    cloud.route(kPreSubmit, lapsetest::preSubmitRoute(preSubmit(1 << 30, 0)));
    std::vector<VideoFileInf> infos;
    for (int i = 0; i < 12; ++i) {
        // Pads 100 to 111 with the letter a, giving twelve distinct keys of 32 characters. The
        // sizes differ too, from 1000 to 1011 bytes.
        infos.push_back(video(QString("%1").arg(i + 100, 32, 10, QChar('a')), 1000 + i));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&infos, t] {
            // Thread 0 takes entries 0, 3, 6 and 9, thread 1 takes 1, 4, 7 and 10, and thread 2
            // the rest. No index is shared, and the vector no longer grows, so it needs no lock.
            for (int i = t; i < 12; i += 3) {
                queueVideoUpload(infos[static_cast<size_t>(i)]);
                // Pauses of 0, 15, 30 or 45 ms spread the appends, so some can arrive while the
                // drain is busy or just about to end.
                QThread::msleep(static_cast<unsigned long>(i % 4) * 15);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            // The list is shared with the drain thread and is read under its lock. An empty list
            // alone is not enough, as the drain may still be running.
            std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
            return g_VideoFileUpList.isEmpty() && !upload_vod_running;
        },
        60000));
    for (const VideoFileInf &info : infos) {
        EXPECT_EQ(stateOf(info.strMd5).strState, "3") << info.strName.toStdString();
        EXPECT_FALSE(videoExists(info));
    }
    // Twelve entries give exactly twelve requests of each kind; an entry taken twice would make it
    // thirteen.
    EXPECT_EQ(cloud.requests("/vod/CreateUploadVideo").size(), 12);
    EXPECT_EQ(cloud.requests(kPreSubmit).size(), 12);
}

// A drain thread that cannot be made leaves the entry queued for the next start.
TEST_F(VideoUploadTest, ThreadThatCannotStartLeavesTheEntryQueued) {
    cloud.route(kPreSubmit, lapsetest::preSubmitRoute(preSubmit(1 << 30, 0)));
    // Returns an error number as pthread_create does and never runs the function it is given, so
    // no drain begins.
    setVodThreadStarterForTest([](void *(*)(void *)) { return EAGAIN; });
    VideoFileInf info = video("44444444444444444444444444444444", 100);
    queueVideoUpload(info);
    {
        std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
        EXPECT_EQ(g_VideoFileUpList.size(), 1);
    }
    // State 1 marks an entry that is queued and not yet tried. The failed start must not turn it
    // into a failure.
    EXPECT_EQ(stateOf(info.strMd5).strState, "1");
    // Passing nullptr brings the normal starter back, so the next call can make a real thread and
    // drain the entry left in the list.
    setVodThreadStarterForTest(nullptr);
    start_vod_upload_task();
    ASSERT_TRUE(waitUntil([&] { return stateOf(info.strMd5).strState == "3"; }, 30000));
}

}  // namespace
