// The resumable downloader against the fake cloud: outcomes and their signal order, files on disk and their
// bytes, resuming, and instances used from several threads at once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <memory>

#include "network/downloadmanager.h"
#include "fakecloud.h"
#include "network/downloadtestsupport.h"

namespace {

const int kFileSize = 300000;
const char kTarget[] = "/mnt/UDISK/pkg/file.bin";
const std::vector<std::string> kSuccess200 = {std::string("name:") + kTarget, "finished:200"};

class DownLoadManagerTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        body = patternBytes(kFileSize);
        cloud.serveFile("a.bin", body);
        QDir().mkpath(host("/mnt/UDISK/pkg"));
        QDir().mkpath(host("/mnt/UDISK/tmpCloud"));
    }

    QString host(const char *devicePath) const { return QString::fromStdString(root.path(devicePath)); }

    // Records every signal of a downloader (on whatever thread it is emitted).
    static void watch(DownLoadManager &d, SignalLog &log) {
        QObject::connect(&d, &DownLoadManager::signalDownloadError, [&log] { log.add("error"); });
        QObject::connect(&d, &DownLoadManager::signalReplyFinished,
                         [&log](int code) { log.add("finished:" + std::to_string(code)); });
        QObject::connect(&d, &DownLoadManager::sendFileName,
                         [&log](const QString &name) { log.add("name:" + name.toStdString()); });
        QObject::connect(&d, &DownLoadManager::signalDownloadProcess,
                         [&log](qint64 r, qint64 t) { log.progress(r, t); });
    }

    // Starts the downloader's thread and waits for the outcome and the thread's end.
    static void runToEnd(DownLoadManager &d, const SignalLog &log) {
        d.start();
        ASSERT_TRUE(waitUntil([&] { return log.has("finished:"); }));
        ASSERT_TRUE(d.wait(15000));
    }

    QByteArray body;
};

TEST_F(DownLoadManagerTest, OutcomesSignalsAndFiles) {
    struct Row {
        const char *name;
        QJsonObject route;
        std::vector<std::string> expected;  // "finished:*" accepts any status
        bool downInto = false;
        bool trusted = true;
        const char *target = kTarget;
        bool oldTarget = false;   // a file is at the target before
        bool served = false;      // the target then holds the served bytes
        int stallMs = 60000;
    };
    const std::vector<std::string> failed404 = {"error", "finished:404", "error"};
    const Row rows[] = {
        {"200 from byte 0", {{"file", "a.bin"}}, kSuccess200, false, true, kTarget, false, true},
        {"206 to a range from byte 0", {{"file", "a.bin"}}, {std::string("name:") + kTarget, "finished:206"}, true,
         true, kTarget, false, true},
        {"404", {{"status", 404}, {"body", "missing"}}, failed404},
        {"302 is not followed", {{"status", 302}, {"location", "/files/a.bin"}, {"body", "moved"}},
         {"error", "finished:302", "error"}},
        {"empty body", {{"body", ""}}, {"finished:200"}},
        {"no length", {{"file", "a.bin"}, {"length", false}}, kSuccess200, false, true, kTarget, false, true},
        {"stall", {{"file", "a.bin"}, {"stall_after", 5000}}, {"error", "finished:*", "error"}, false, true,
         kTarget, false, false, 700},
        {"untrusted certificate", {{"file", "a.bin"}}, {"error", "finished:0", "error"}, false, false},
        {"unwritable folder", {{"file", "a.bin"}}, {"error", "finished:200", "error"}, false, true,
         "/mnt/UDISK/plainfile/file.bin"},
        {"existing target is replaced", {{"file", "a.bin"}}, kSuccess200, false, true, kTarget, true, true},
    };
    root.write("/mnt/UDISK/plainfile", "a file where a folder should be");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        root.remove(kTarget);
        if (row.oldTarget) {
            root.write(kTarget, "old content");
        }
        cloud.writeMachineJson({}, row.trusted);
        cloud.route("/dl", row.route);
        SignalLog log;
        DownLoadManager d;
        watch(d, log);
        d.setDownInto(row.downInto);
        d.setStallTimeout(row.stallMs);
        d.setFileName(row.target);
        d.setUrl(cloud.https("/dl"));
        runToEnd(d, log);

        std::vector<std::string> events = log.events();
        ASSERT_EQ(events.size(), row.expected.size()) << ::testing::PrintToString(events);
        for (size_t i = 0; i < events.size(); ++i) {
            if (row.expected[i] != "finished:*") {
                EXPECT_EQ(events[i], row.expected[i]);
            } else {
                EXPECT_EQ(events[i].rfind("finished:", 0), 0u) << events[i];
            }
        }
        const QString target = host(row.target);
        if (row.served) {
            EXPECT_EQ(sha256sum(target), sha256sum(cloud.filePath("a.bin")));
            EXPECT_FALSE(QFile::exists(target + "_tmp"));
            const auto progress = log.progressReports();
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back().first, kFileSize);
        } else if (row.target == kTarget) {
            EXPECT_FALSE(QFile::exists(target));
        }
    }
}

// A paused download continues with a range from the bytes it has; a server that answers the range with the
// whole file makes it start again; a range that starts elsewhere is no part of the file.
TEST_F(DownLoadManagerTest, ResumeAfterStopDownload) {
    struct Row {
        const char *name;
        QJsonObject route;
        std::vector<std::string> expected;
        qint64 firstProgressAtLeast;
        bool served;
    };
    const std::string named = std::string("name:") + kTarget;
    const Row rows[] = {
        {"206 from the offset", {{"file", "a.bin"}}, {named, "finished:206"}, 1000, true},
        {"200 to a resumed request", {{"file", "a.bin"}, {"range", false}}, {named, "finished:200"}, 0, true},
        {"206 from another byte",
         {{"status", 206}, {"headers", QJsonObject{{"Content-Range", "bytes 0-9/10"}}}, {"body", "0123456789"}},
         {"error", "finished:206", "error"}, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        root.remove(kTarget);
        cloud.clearRequests();
        cloud.route("/dl", {{"file", "a.bin"}, {"stall_after", 1000}});
        SignalLog log;
        DownLoadManager d;
        watch(d, log);
        d.setDownInto(true);
        d.setFileName(kTarget);
        d.setUrl(cloud.https("/dl"));
        d.start();
        ASSERT_TRUE(waitUntil([&] { return root.read(std::string(kTarget) + "_tmp").size() == 1000u; }));
        d.stopDownload();
        EXPECT_EQ(root.read(std::string(kTarget) + "_tmp").size(), 1000u);
        d.quit();
        ASSERT_TRUE(d.wait(15000));
        EXPECT_TRUE(log.events().empty()) << "a stop reports nothing";

        log.clear();
        cloud.route("/dl", row.route);
        runToEnd(d, log);
        EXPECT_EQ(log.events(), row.expected);
        const QList<QJsonObject> requests = cloud.requests("/dl");
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0].value("headers").toObject().value("Range").toString(), "bytes=0-");
        EXPECT_EQ(requests[1].value("headers").toObject().value("Range").toString(), "bytes=1000-");
        if (!row.served) {
            EXPECT_FALSE(root.exists(kTarget));
            continue;
        }
        const auto progress = log.progressReports();
        ASSERT_FALSE(progress.empty());
        EXPECT_GE(progress.front().first, row.firstProgressAtLeast);
        EXPECT_EQ(progress.back(), std::make_pair(qint64(kFileSize), qint64(kFileSize)));
        EXPECT_EQ(sha256sum(host(kTarget)), sha256sum(cloud.filePath("a.bin")));
    }
}

// As the firmware update (own thread), the MQTT link (started from its thread) and the facade (cancels from
// the main thread) use their instances: one transfer at a time, and no instance touches another's transfer.
TEST_F(DownLoadManagerTest, ThreeInstancesFromThreeThreads) {
    cloud.route("/slow", {{"file", "a.bin"}, {"delay", 1.0}});
    cloud.route("/stalled", {{"file", "a.bin"}, {"stall_after", 2000}});
    SignalLog updateLog;
    SignalLog mqttLog;

    // The firmware update: the downloader is moved into its own thread and started there.
    auto *update = new DownLoadManager;
    watch(*update, updateLog);
    update->setDownInto(true);
    update->setFileName(kTarget);
    update->setUrl(cloud.https("/slow"));
    update->moveToThread(update);
    update->start();
    ASSERT_TRUE(waitUntil([&] { return cloud.requests("/slow").size() == 1; }));

    // The MQTT link: its own instance, made and started on its thread, is refused while the other runs.
    std::unique_ptr<DownLoadManager> mqtt;
    std::unique_ptr<QThread> iot(QThread::create([&] {
        mqtt = std::make_unique<DownLoadManager>();
        watch(*mqtt, mqttLog);
        mqtt->setDownInto(true);
        mqtt->setFileName("/mnt/UDISK/tmpCloud/print.kldlpv4");
        mqtt->setUrl(cloud.https("/files/a.bin"));
        mqtt->start();
        mqtt->wait(15000);
    }));
    iot->start();
    ASSERT_TRUE(iot->wait(20000));
    EXPECT_EQ(mqttLog.events(), (std::vector<std::string>{"error", "finished:0", "error"}));

    // The facade: its idle instance is stopped, cancelled and destroyed on the main thread.
    {
        DownLoadManager facade;
        facade.stopWork();
        facade.closeDownload();
    }
    ASSERT_TRUE(waitUntil([&] { return updateLog.has("finished:"); }));
    ASSERT_TRUE(update->wait(15000));
    EXPECT_EQ(updateLog.events(), (std::vector<std::string>{std::string("name:") + kTarget, "finished:206"}));
    EXPECT_EQ(sha256sum(host(kTarget)), sha256sum(cloud.filePath("a.bin")));

    // Cancelled from the main thread while its thread transfers: no more bytes, no signal, no working file.
    updateLog.clear();
    root.remove(kTarget);
    update->setUrl(cloud.https("/stalled"));
    update->start();
    ASSERT_TRUE(waitUntil([&] { return root.read(std::string(kTarget) + "_tmp").size() == 2000u; }));
    update->closeDownload();
    EXPECT_FALSE(root.exists(std::string(kTarget) + "_tmp"));
    // The slot is free again: the MQTT link's next download runs.
    mqttLog.clear();
    mqtt->start();
    ASSERT_TRUE(waitUntil([&] { return mqttLog.has("finished:"); }));
    mqtt->wait(15000);
    EXPECT_EQ(mqttLog.events(),
              (std::vector<std::string>{"name:/mnt/UDISK/tmpCloud/print.kldlpv4", "finished:206"}));
    EXPECT_TRUE(updateLog.events().empty());
    update->quit();
    ASSERT_TRUE(update->wait(15000));
    delete update;
    mqtt.reset();
}

}  // namespace
