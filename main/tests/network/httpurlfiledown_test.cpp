// The plain-socket downloader against the fake cloud: outcomes, bytes, progress, abort and time-out, the slot
// table, and the default port 80 inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstring>

#include "fakecloud.h"
#include "hosttool.h"
#include "network/httpurlfiledown.h"
#include "network/downloadtestsupport.h"

namespace {

const int kFileSize = 250000;
const char kTarget[] = "/mnt/UDISK/model.kldlpv4";
const char kNamespaceMarker[] = "TESSARON_HTTPFILEDOWN_NETNS";

class HttpUrlFileDownTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        cloud.serveFile("m.kldlpv4", patternBytes(kFileSize));
        QDir().mkpath(QString::fromStdString(root.path("/mnt/UDISK")));
    }

    static void watch(HttpUrlFileDown &d, SignalLog &log) {
        QObject::connect(&d, &HttpUrlFileDown::signalDownloadError, [&log] { log.add("error"); });
        QObject::connect(&d, &HttpUrlFileDown::signalReplyFinished,
                         [&log](int code) { log.add("finished:" + std::to_string(code)); });
        QObject::connect(&d, &HttpUrlFileDown::signalDownloadProcess,
                         [&log](qint64 r, qint64 t) { log.progress(r, t); });
    }
};

TEST_F(HttpUrlFileDownTest, OutcomesBytesAndProgress) {
    struct Row {
        const char *name;
        QString url;
        QJsonObject route;
        std::vector<std::string> expected;
        bool served = false;           // the target holds the served bytes
        int progress = 0;              // 1 percentages reported, 0 none, -1 not looked at
        bool trusted = true;
        int receiveTimeoutMs = 60000;
        const char *content = nullptr;  // expected content otherwise (null: not looked at)
    };
    const char *old = "an old file";  // what a failure before the answer leaves in place
    const char *none = "(no file)";
    const std::vector<std::string> done = {"finished:0"};
    const std::vector<std::string> error = {"error"};
    const Row rows[] = {
        {"http on a loopback port", cloud.http("/m"), {{"file", "m.kldlpv4"}}, done, true, 1},
        {"verified https", cloud.https("/m"), {{"file", "m.kldlpv4"}}, done, true, 1},
        {"https with an untrusted server", cloud.https("/m"), {{"file", "m.kldlpv4"}}, error, false, 0, false, 60000,
         old},
        {"404 fails and removes the file", cloud.http("/m"), {{"status", 404}, {"body", "20 bytes of an error"}},
         error, false, 0, true, 60000, none},
        {"no length: until the server closes", cloud.http("/m"), {{"file", "m.kldlpv4"}, {"length", false}}, done,
         true, 0},
        {"length 0", cloud.http("/m"), {{"body", ""}}, done, false, 0, true, 60000, ""},
        {"a stall ends by the receive time-out", cloud.http("/m"), {{"file", "m.kldlpv4"}, {"stall_after", 3000}},
         error, false, -1, true, 500},
        {"a URL longer than its buffer", cloud.http("/" + QString(1100, 'p')), {}, error, false, 0, true, 60000,
         old},
        {"no scheme", "ftp://127.0.0.1/m", {}, error, false, 0, true, 60000, old},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        root.write(kTarget, "an old file");
        if (!row.route.isEmpty()) {
            cloud.route("/m", row.route);
        }
        cloud.writeMachineJson({}, row.trusted);
        cloud.clearRequests();
        SignalLog log;
        HttpUrlFileDown d;
        ASSERT_EQ(d.id(), 0);
        watch(d, log);
        d.setUrl(row.url);
        d.setFileName(kTarget);
        d.setReceiveTimeout(row.receiveTimeoutMs);
        d.start();
        ASSERT_TRUE(d.wait(20000));
        EXPECT_EQ(log.events(), row.expected);
        const QString target = QString::fromStdString(root.path(kTarget));
        if (row.served) {
            EXPECT_EQ(sha256sum(target), sha256sum(cloud.filePath("m.kldlpv4")));
        } else if (row.content == none) {
            EXPECT_FALSE(QFile::exists(target)) << root.read(kTarget);
        } else if (row.content) {
            EXPECT_EQ(root.read(kTarget), row.content);
        }
        const auto progress = log.progressReports();
        if (row.progress <= 0) {
            EXPECT_TRUE(row.progress < 0 || progress.empty());
            continue;
        }
        // At most one report per whole percent, rising, ending at the whole file.
        ASSERT_FALSE(progress.empty());
        EXPECT_LE(progress.size(), 100u);
        int last = 0;
        for (const auto &p : progress) {
            const int percent = static_cast<int>(p.first * 100 / p.second);
            EXPECT_GT(percent, last);
            last = percent;
        }
        EXPECT_EQ(progress.back(), std::make_pair(qint64(kFileSize), qint64(kFileSize)));
    }
    // The over-long URL never reached the server.
    EXPECT_TRUE(cloud.requests("/" + QString(1100, 'p')).isEmpty());
}

// One download at a time: a second downloader gets no slot and fails at once; an abort ends a stalled
// transfer without a signal, and the slot is free again when the transfer has ended.
TEST_F(HttpUrlFileDownTest, SlotTableAbortAndSuccessor) {
    cloud.route("/stall", {{"file", "m.kldlpv4"}, {"stall_after", 1000}});
    SignalLog first;
    auto running = std::make_unique<HttpUrlFileDown>();
    watch(*running, first);
    running->setUrl(cloud.http("/stall"));
    running->setFileName(kTarget);
    running->start();
    ASSERT_TRUE(waitUntil([&] { return root.read(kTarget).size() == 1000u; }));

    SignalLog second;
    {
        HttpUrlFileDown refused;
        EXPECT_EQ(refused.id(), -1);
        watch(refused, second);
        refused.setUrl(cloud.http("/files/m.kldlpv4"));
        refused.setFileName("/mnt/UDISK/other.kldlpv4");
        refused.start();
        ASSERT_TRUE(refused.wait(5000));
    }
    EXPECT_EQ(second.events(), std::vector<std::string>{"error"});
    EXPECT_FALSE(root.exists("/mnt/UDISK/other.kldlpv4"));

    // A cancelled transfer keeps its slot until it has ended; then a successor runs to its end.
    running->closeDownload();
    ASSERT_TRUE(running->wait(5000));
    EXPECT_TRUE(first.events().empty());
    running.reset();
    SignalLog third;
    HttpUrlFileDown next;
    EXPECT_EQ(next.id(), 0);
    watch(next, third);
    next.setUrl(cloud.http("/files/m.kldlpv4"));
    next.setFileName(kTarget);
    next.start();
    ASSERT_TRUE(next.wait(20000));
    EXPECT_EQ(third.events(), std::vector<std::string>{"finished:0"});
    EXPECT_EQ(sha256sum(QString::fromStdString(root.path(kTarget))), sha256sum(cloud.filePath("m.kldlpv4")));
}

// Brings the loopback interface of this (new) network namespace up.
bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

// A URL without a port goes to port 80. The test runs itself again inside a user and network namespace
// of its own (unshare -rn), where it may listen on port 80 of a private loopback.
TEST(HttpUrlFileDownNamespace, DefaultPortIs80) {
    if (qEnvironmentVariableIsSet(kNamespaceMarker)) {
        ASSERT_TRUE(loopbackUp());
        TempDeviceRoot root;
        FakeCloud cloud(root);
        ASSERT_TRUE(cloud.start({"--http-port", "80", "--no-https"}));
        cloud.serveFile("m.kldlpv4", patternBytes(kFileSize));
        QDir().mkpath(QString::fromStdString(root.path("/mnt/UDISK")));
        SignalLog log;
        HttpUrlFileDown d;
        QObject::connect(&d, &HttpUrlFileDown::signalReplyFinished, [&log](int) { log.add("finished"); });
        QObject::connect(&d, &HttpUrlFileDown::signalDownloadError, [&log] { log.add("error"); });
        d.setUrl("http://127.0.0.1/files/m.kldlpv4");
        d.setFileName(kTarget);
        d.start();
        ASSERT_TRUE(d.wait(20000));
        EXPECT_EQ(log.events(), std::vector<std::string>{"finished"});
        EXPECT_EQ(sha256sum(QString::fromStdString(root.path(kTarget))), sha256sum(cloud.filePath("m.kldlpv4")));
        EXPECT_EQ(cloud.requests("/files/m.kldlpv4").value(0).value("headers").toObject().value("HOST").toString(),
                  "127.0.0.1");
        return;
    }
    SKIP_UNLESS_HOST_HAS("unshare");
    QProcess inside;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kNamespaceMarker, "1");
    inside.setProcessEnvironment(env);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start(QString::fromStdString(hosttool::find("unshare")), {"-rn", QCoreApplication::applicationFilePath(),
                             "--gtest_filter=HttpUrlFileDownNamespace.DefaultPortIs80"});
    // unshare that is there and refuses the namespace, or hangs, fails the test with what it said.
    const bool ended = inside.waitForFinished(60000);
    const QByteArray out = inside.readAll();
    ASSERT_TRUE(ended) << "unshare -rn did not end within 60 s: " << out.right(3000).toStdString();
    EXPECT_EQ(inside.exitCode(), 0) << out.right(3000).toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.right(3000).toStdString();
}

}  // namespace
