// Cloud print and firmware pushed over the link: the request, the header answer, the download into
// /mnt/UDISK and its end (print hand-over or install), against the fake cloud and recording stand-ins.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

#include <atomic>
#include <mutex>
#include <thread>
#include <set>

#include "system/commandrunner.h"
#include "fakecloud.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "klcontroller.h"
#include "cloud/kliotmanager.h"
#include "lanbridge/websockettransfile.h"
#include "config/machineinfo.h"
#include "mqtt/mqttbroker.h"
#include "print/printfiledata.h"
#include "recordingcloudprinter.h"
#include "recordingpublisher.h"
#include "cloud/remoteupdate.h"
#include "logcapture.h"
#include "standins.h"
#include "system/systemtestsupport.h"
#include "mqtt/threadworkiot.h"
#include "print/machineclaim.h"
#include "testsupport.h"

namespace {

class CloudDownloadTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        m->reset();
        m->setPublisher(&pub);
        m->setHeaderTimeoutSeconds(5);
        g_IotIsConnected = true;
        resetMachineClaimForTests();
        root.write("/mnt/UDISK/old.kldlp", "old");
    }
    void TearDown() override {
        m->setPublisher(nullptr);
        m->setHeaderTimeoutSeconds(10);
        g_IotIsConnected = false;
        resetMachineClaimForTests();
    }

    // Flushes the queues as the watchdog would, recording every value of the watched keys in order, until
    // done() holds.
    bool flushUntil(const std::function<bool()> &done, int ms = 15000) {
        return waitUntil(
            [&] {
                g_IotTelemetryAcked = true;
                m->updateChangingAttributesAndTelemetry();
                return done();
            },
            ms);
    }
    // The failure is reported before the machine is released (by another thread): a test waits for the
    // release rather than reading the state once.
    static ::testing::AssertionResult machineFreed() {
        if (waitUntil([] { return machineBusyNumber() == 0; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the machine stays in busy state " << machineBusyNumber();
    }
    QList<int> seen(const char *key, bool telemetry = false) {
        QList<int> values;
        for (const QJsonObject &o : telemetry ? pub.telemetry() : pub.attributes()) {
            if (o.contains(key)) {
                values << o.value(key).toInt();
            }
        }
        return values;
    }
    std::set<std::string> filesOutsideUdisk() const {
        std::set<std::string> out;
        for (const std::string &f : root.files()) {
            if (f.rfind("/mnt/UDISK/", 0) != 0 && f.rfind("/tmp/", 0) != 0) {
                out.insert(f);
            }
        }
        return out;
    }
    QJsonObject file(const QString &name, const QByteArray &disposition) {
        QJsonObject r{{"file", name}};
        if (!disposition.isEmpty()) {
            r.insert("headers", QJsonObject{{"Content-Disposition", QString::fromUtf8(disposition)}});
        }
        return r;
    }

    KLIotManager *m = KLIotManager::getInstance();
    RecordingPublisher pub;
    // What the printer was asked at the end of a download; a failure also reaches the facade's printer, which
    // reports it to the cloud.
    RecordingCloudPrinter remote{true};
    StandIns standIns{root};
};

const QByteArray kModel = "model bytes \x01\x02\x03";

TEST_F(CloudDownloadTest, PrintFileLandsUnderItsSuggestedNameAndIsPrinted) {
    cloud.serveFile("abc.kldlpv4", kModel);
    QJsonObject slow = file("abc.kldlpv4", "attachment;filename=\"12345-My%20Model.kldlpv4\"");
    slow.insert("delay", 1);  // the flushes see the machine busy while the body is on its way
    cloud.route("/files/abc.kldlpv4", slow);
    std::thread request([&] { m->callPrintCloudPrintFile(cloud.https("/files/abc.kldlpv4")); });
    flushUntil([] { return machineBusyNumber() == 6; });
    ASSERT_TRUE(flushUntil([&] { return !remote.calls().isEmpty() && machineBusyNumber() == 0; }));
    request.join();
    EXPECT_EQ(remote.calls(), QStringList{"printDownloadedFile /mnt/UDISK/MyModel.kldlpv4 1"});
    EXPECT_EQ(root.read("/mnt/UDISK/MyModel.kldlpv4"), kModel.toStdString());
    EXPECT_FALSE(root.exists("/mnt/UDISK/old.kldlp"));
    EXPECT_FALSE(root.exists("/mnt/UDISK/tmpCloud/MyModel.kldlpv4"));
    EXPECT_EQ(seen("machineStatus"), (QList<int>{6, 0}));
    EXPECT_EQ(seen("dProgress", true).value(seen("dProgress", true).size() - 1), 100);
    QStringList printed;
    for (const QJsonObject &o : pub.attributes()) {
        if (o.contains("print"))
            printed << o.value("print").toString();
    }
    EXPECT_EQ(printed, QStringList{cloud.https("/files/abc.kldlpv4")});
}

// The older print files go only once the download has its name: one that cannot take it (a folder holds the
// name) is printed where it was downloaded, and they stay.
TEST_F(CloudDownloadTest, DownloadThatCannotTakeItsNameLeavesTheOlderFiles) {
    cloud.serveFile("abc.kldlpv4", kModel);
    cloud.route("/files/abc.kldlpv4", file("abc.kldlpv4", "attachment;filename=\"12345-My%20Model.kldlpv4\""));
    root.write("/mnt/UDISK/MyModel.kldlpv4/inside", "a folder in the way");
    std::thread request([&] { m->callPrintCloudPrintFile(cloud.https("/files/abc.kldlpv4")); });
    ASSERT_TRUE(flushUntil([&] { return !remote.calls().isEmpty() && machineBusyNumber() == 0; }));
    request.join();
    EXPECT_EQ(remote.calls(), QStringList{"printDownloadedFile /mnt/UDISK/tmpCloud/MyModel.kldlpv4 1"});
    EXPECT_EQ(root.read("/mnt/UDISK/old.kldlp"), "old");
}

TEST_F(CloudDownloadTest, RefusedWhileBusy) {
    for (const int status : {1, 5, 6}) {
        SCOPED_TRACE(status);
        pub.clear();
        cloud.clearRequests();
        holdMachineForTests(status);
        m->callPrintCloudPrintFile(cloud.https("/files/abc.kldlpv4"));
        m->callUpgradeFromCloudFile(cloud.https("/files/fw.tar.gz"));
        flushUntil([] { return false; }, 200);
        EXPECT_TRUE(cloud.requests().isEmpty());
        EXPECT_EQ(seen("machineStatus"), QList<int>{status});
        EXPECT_EQ(machineBusyNumber(), status);
    }
}

TEST_F(CloudDownloadTest, EndAtMachineStatusFourEndsThePrintStatus) {
    cloud.serveFile("late.kldlpv4", kModel);
    QJsonObject late = file("late.kldlpv4", {});
    late.insert("delay", 2);
    cloud.route("/files/late.kldlpv4", late);
    std::thread request([&] { m->callPrintCloudPrintFile(cloud.https("/files/late.kldlpv4")); });
    // The GET is logged before its delay: the machine changes state while the body is on its way.
    ASSERT_TRUE(waitUntil([&] {
        for (const QJsonObject &r : cloud.requests("/files/late.kldlpv4")) {
            if (r.value("method") == "GET")
                return true;
        }
        return false;
    }));
    request.join();
    holdMachineForTests(4);
    ASSERT_TRUE(waitUntil([&] { return !remote.calls().isEmpty(); }));
    EXPECT_EQ(remote.calls(), QStringList{"endCloudPrint"});
    EXPECT_EQ(root.read("/mnt/UDISK/late.kldlpv4"), kModel.toStdString());
    EXPECT_FALSE(root.exists("/mnt/UDISK/old.kldlp"));
}

TEST_F(CloudDownloadTest, FailedHeaderRequestFreesTheMachine) {
    struct Case {
        const char *name;
        QJsonObject route;
    } cases[] = {
        {"silent", {{"silent", true}}},
        {"error", {{"status", 500}}},
    };
    m->setHeaderTimeoutSeconds(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.route("/files/x.kldlpv4", c.route);
        QElapsedTimer t;
        t.start();
        m->callPrintCloudPrintFile(cloud.https("/files/x.kldlpv4"));
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(machineBusyNumber(), 0);
        EXPECT_EQ(remote.calls().value(remote.calls().size() - 1), "downloadFailed 2");
        pub.clear();
        m->callUpgradeFromCloudFile(cloud.https("/files/x.kldlpv4"));
        flushUntil([] { return false; }, 300);
        // What the cloud was last told is the failure (1 and 3 queued before one flush leave 3).
        EXPECT_FALSE(m->checkAttributesIsChanged("upgradeStatus", 3));
        EXPECT_TRUE(machineFreed());
    }
    // Freed: the next request is taken.
    cloud.serveFile("abc.kldlpv4", kModel);
    cloud.clearRoutes();
    m->callPrintCloudPrintFile(cloud.https("/files/abc.kldlpv4"));
    ASSERT_TRUE(waitUntil([&] { return remote.calls().last().startsWith("print"); }));
}

TEST_F(CloudDownloadTest, NamesFromOutsideWriteNothingOutside) {
    cloud.serveFile("abc.kldlpv4", kModel);
    const auto before = filesOutsideUdisk();
    struct Case {
        const char *name;
        const char *path;  // as the server sees it
        const char *url;
        QByteArray disposition;
        const char *landed;  // nullptr: refused
    } cases[] = {
        {"suggested ../", "/files/abc.kldlpv4", "/files/abc.kldlpv4",
         "attachment;filename=\"../../etc/evil.kldlpv4\"", "/mnt/UDISK/evil.kldlpv4"},
        {"suggested %2F", "/files/abc.kldlpv4", "/files/abc.kldlpv4",
         "attachment;filename=\"..%2F..%2Fusr%2Fbin%2Fx-y.kldlpv4\"", "/mnt/UDISK/y.kldlpv4"},
        {"URL name with %2F",
         "/files/../../up.kldlpv4",
         "/files/..%2F..%2Fup.kldlpv4",
         {},
         "/mnt/UDISK/up.kldlpv4"},
        {"URL without a name", "/files/", "/files/", {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.route(c.path, file("abc.kldlpv4", c.disposition));
        const int before = remote.calls().size();
        m->callPrintCloudPrintFile(cloud.https(c.url));
        ASSERT_TRUE(waitUntil([&] { return remote.calls().size() > before; }));
        if (c.landed) {
            EXPECT_EQ(remote.calls().last(), QString("printDownloadedFile %1 1").arg(c.landed));
            EXPECT_EQ(root.read(c.landed), kModel.toStdString());
        } else {
            EXPECT_EQ(remote.calls().last(), "downloadFailed 2");
        }
        EXPECT_TRUE(machineFreed());
    }
    EXPECT_EQ(filesOutsideUdisk(), before);
}

// A download the server fails (after the header answer) is reported once, starts no print, frees the machine,
// and Qt's reply raises its error once. The next, good download is the sign that every report of the failed
// one has come.
TEST_F(CloudDownloadTest, AFailedDownloadIsReportedOnceAndStartsNoPrint) {
    LogCapture log;
    cloud.serveFile("abc.kldlpv4", kModel);
    for (const int status : {500, 404}) {
        SCOPED_TRACE(status);
        cloud.route("/files/gone.kldlpv4", {{"body", "x"}, {"get_status", status}});
        const int before = remote.calls().size();
        m->callPrintCloudPrintFile(cloud.https("/files/gone.kldlpv4"));
        ASSERT_TRUE(waitUntil([&] { return remote.calls().size() > before; }));
        EXPECT_EQ(remote.calls().last(), "downloadFailed 2");
        EXPECT_TRUE(machineFreed());
    }
    m->callPrintCloudPrintFile(cloud.https("/files/abc.kldlpv4"));
    ASSERT_TRUE(waitUntil([&] { return remote.calls().last().startsWith("print"); }));
    EXPECT_EQ(remote.calls().join(" | ").toStdString(), "downloadFailed 2 | downloadFailed 2 | printDownloadedFile /mnt/UDISK/abc.kldlpv4 1");
    EXPECT_EQ(log.count("Begin to print!"), 1) << "only the good download ends in a print";
    EXPECT_EQ(log.count("tmpFile is not exists"), 0);
    EXPECT_EQ(log.count("must only be called once"), 0) << log.text().toStdString();
}

// A download that brings no file (the answer had no body) is a failed download: reported once, no print
// started, the machine free, and the next request is taken as usual.
TEST_F(CloudDownloadTest, ADownloadWithoutAFileIsReportedAsFailed) {
    cloud.serveFile("abc.kldlpv4", kModel);
    cloud.route("/files/empty.kldlpv4", {{"body", ""}});
    m->callPrintCloudPrintFile(cloud.https("/files/empty.kldlpv4"));
    ASSERT_TRUE(waitUntil([&] { return !remote.calls().isEmpty(); }));
    EXPECT_TRUE(machineFreed());
    m->callPrintCloudPrintFile(cloud.https("/files/abc.kldlpv4"));
    ASSERT_TRUE(waitUntil([&] { return remote.calls().last().startsWith("print"); }));
    EXPECT_EQ(remote.calls().join(" | ").toStdString(),
              "downloadFailed 2 | printDownloadedFile /mnt/UDISK/abc.kldlpv4 1");
    EXPECT_FALSE(root.exists("/mnt/UDISK/empty.kldlpv4"));
}

// While the header request waits for a server that never answers, the values queued meanwhile still reach
// the cloud: the request holds up nothing the watchdog's flush needs.
TEST_F(CloudDownloadTest, AttributesGoOutWhileTheHeaderRequestWaits) {
    m->setHeaderTimeoutSeconds(30);
    cloud.route("/files/quiet.kldlpv4", {{"silent", true}});
    std::atomic<bool> returned{false};
    std::thread request([&] {
        m->callPrintCloudPrintFile(cloud.https("/files/quiet.kldlpv4"));
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return !cloud.requests("/files/quiet.kldlpv4").isEmpty(); }));
    m->addAttributesToQueue("probe", 7);
    const bool sent = flushUntil(
        [&] {
            for (const QJsonObject &o : pub.attributes()) {
                if (o.value("probe").toInt() == 7)
                    return true;
            }
            return false;
        },
        10000);
    EXPECT_TRUE(sent);
    EXPECT_FALSE(returned.load()) << "the header request was to be still waiting";
    cloud.stop();  // the request ends on the closed connection
    request.join();
}

// ---- firmware ----

class CloudFirmwareTest : public CloudDownloadTest {
protected:
    void SetUp() override {
        CloudDownloadTest::SetUp();
        m_board = g_coreBoardType;
        g_coreBoardType = 1;
        root.write("/overlay/upper/usr/bin/Tessaron/Tessaron", "old program");
        root.write("/overlay/upper/etc/machine.json", "{}");
    }
    void TearDown() override {
        g_coreBoardType = m_board;
        CloudDownloadTest::TearDown();
    }
    // Serves an archive of the members; returns its MD5 as the Content-MD5 header carries it (Base64).
    QByteArray serveArchive(const QString &name, const QJsonArray &members) {
        const QString made = QString::fromStdString(root.path("/tmp/made.tar.gz"));
        QDir().mkpath(QFileInfo(made).path());
        makeTarGz(made, members);
        QFile f(made);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        cloud.serveFile(name, bytes);
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();
    }
    int upgV() {
        return QSettings(QString::fromStdString(root.path("/usr/bin/Tessaron/upgrade.ini")),
                         QSettings::IniFormat)
            .value("upgV", 0)
            .toInt();
    }
    int m_board = 1;
};

TEST_F(CloudFirmwareTest, ArchiveInstallsThroughTheInstallerAsArguments) {
    enum class Record { None, RightHere, WrongHere, WrongElsewhere };
    const QJsonArray members{QJsonObject{{"name", "a.swr"}, {"data", "image"}}};
    struct Case {
        const char *name;
        const char *archive;
        bool announceDigest;
        bool wrongDigest;
        Record record;  // the update service's record, consulted when the header has no digest
        bool installs;
    } cases[] = {
        {"digest announced and right", "pkg_a_b_V1.3.7.tar.gz", true, false, Record::None, true},
        {"no digest announced", "pkg_a_b_V1.3.8.tar.gz", false, false, Record::None, true},
        {"a name with blanks and ;", "pkg a;touch x_b_V1.3.9.tar.gz", true, false, Record::None, true},
        {"digest mismatch", "pkg_a_b_V1.4.0.tar.gz", true, true, Record::None, false},
        {"the record's right digest", "pkg_a_b_V1.4.1.tar.gz", false, false, Record::RightHere, true},
        {"the record's wrong digest", "pkg_a_b_V1.4.2.tar.gz", false, false, Record::WrongHere, false},
        {"a record of another package", "pkg_a_b_V1.4.3.tar.gz", false, false, Record::WrongElsewhere, true},
        {"the header's digest wins", "pkg_a_b_V1.4.4.tar.gz", true, false, Record::WrongHere, true},
    };
    const MachineLatestBetaInfo before = machineLatestBetaInfo();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pub.clear();
        root.write("/usr/bin/Tessaron/upgrade.ini", "");
        const QByteArray digest = serveArchive(c.archive, members);
        QJsonObject headers;
        if (c.announceDigest) {
            headers.insert("Content-MD5",
                           c.wrongDigest ? QString("AAAAAAAAAAAAAAAAAAAAAA==") : QString(digest));
        }
        const QString served = QString("/files/") + c.archive;
        cloud.route(served, {{"file", c.archive}, {"headers", headers}});
        const QString address = cloud.https(QString(QUrl::toPercentEncoding(served, "/")));
        {
            std::lock_guard<std::mutex> lock(g_machineLatestBetaInfoLock);
            g_machineLatestBetaInfo = MachineLatestBetaInfo();
            if (c.record != Record::None) {
                g_machineLatestBetaInfo.html_url =
                    c.record == Record::WrongElsewhere ? cloud.https("/files/other.tar.gz") : address;
                g_machineLatestBetaInfo.md5sum =
                    c.record == Record::RightHere ? QString(QByteArray::fromBase64(digest).toHex())
                                                  : QString("0123456789abcdef0123456789abcdef");
            }
        }
        const int calls = standIns.calls("swupdate_cmd.sh").size();
        m->callUpgradeFromCloudFile(address);
        ASSERT_TRUE(flushUntil([&] {
            const QList<int> s = seen("upgradeStatus");
            // The installer may record its start before the program has removed the overlay's copies.
            return s.contains(3) || (s.contains(2) && standIns.calls("swupdate_cmd.sh").size() > calls &&
                                     !root.exists("/overlay/upper/usr/bin/Tessaron/Tessaron"));
        }));
        if (c.installs) {
            EXPECT_EQ(seen("upgradeStatus"), (QList<int>{1, 2}));
            EXPECT_EQ(standIns.calls("swupdate_cmd.sh").last().args,
                      (QStringList{"-i", QString::fromStdString(root.path("/mnt/UDISK/installPkg/a.swr")), "-e",
                                   "stable,upgrade_recovery"}));
            EXPECT_EQ(upgV(), 2);
            EXPECT_FALSE(root.exists("/overlay/upper/usr/bin/Tessaron/Tessaron"));
            EXPECT_EQ(machineBusyNumber(), 5);
        } else {
            EXPECT_EQ(seen("upgradeStatus"), (QList<int>{1, 3}));
            EXPECT_EQ(standIns.calls("swupdate_cmd.sh").size(), calls);
            EXPECT_FALSE(root.exists("/mnt/UDISK/installPkg/a.swr"));
            EXPECT_TRUE(machineFreed());
        }
        resetMachineClaimForTests();
        root.write("/overlay/upper/usr/bin/Tessaron/Tessaron", "old program");
    }
    std::lock_guard<std::mutex> lock(g_machineLatestBetaInfoLock);
    g_machineLatestBetaInfo = before;
}

TEST_F(CloudFirmwareTest, ArchiveWithoutAnImageInstallsNothing) {
    serveArchive("pkg_a_b_V1.3.7.tar.gz", {QJsonObject{{"name", "readme.txt"}, {"data", "x"}}});
    m->callUpgradeFromCloudFile(cloud.https("/files/pkg_a_b_V1.3.7.tar.gz"));
    ASSERT_TRUE(flushUntil([&] { return seen("upgradeStatus").contains(3); }));
    EXPECT_TRUE(standIns.calls().isEmpty());
    EXPECT_TRUE(machineFreed());
}

// A firmware download the server fails: one failure report, "upgradeStatus" 3 and the machine free, and nothing
// installed; the good print download after it is the sign that every report of the failure has come.
TEST_F(CloudFirmwareTest, AFailedDownloadIsReportedOnceAndFreesTheMachine) {
    serveArchive("pkg_a_b_V1.3.7.tar.gz", {QJsonObject{{"name", "a.swr"}, {"data", "image"}}});
    cloud.route("/files/pkg_a_b_V1.3.7.tar.gz", {{"file", "pkg_a_b_V1.3.7.tar.gz"}, {"get_status", 500}});
    m->callUpgradeFromCloudFile(cloud.https("/files/pkg_a_b_V1.3.7.tar.gz"));
    ASSERT_TRUE(flushUntil([&] { return seen("upgradeStatus").contains(3) && machineBusyNumber() == 0; }));
    cloud.serveFile("abc.kldlpv4", kModel);
    m->callPrintCloudPrintFile(cloud.https("/files/abc.kldlpv4"));
    ASSERT_TRUE(waitUntil([&] { return !remote.calls().isEmpty() && remote.calls().last().startsWith("print"); }));
    EXPECT_EQ(remote.calls().join(" | ").toStdString(), "downloadFailed 11 | printDownloadedFile /mnt/UDISK/abc.kldlpv4 1");
    EXPECT_TRUE(standIns.calls().isEmpty());
}

// The system updater restarts the printer after a good install; when it refuses the image (a changed byte,
// another board's) or cannot be started, the cloud hears "upgradeStatus" 3, the machine is free again and the
// next start does not take the old version for an update.
TEST_F(CloudFirmwareTest, AnImageTheUpdaterRefusesIsReportedAndFreesTheMachine) {
    const int kInstallMs = 60000;  // download, unpack and the updater's run on a loaded machine
    struct Case {
        const char *name;
        bool fails;
        StandIns::UpdaterFailure how;
    } cases[] = {
        {"installed", false, StandIns::UpdaterFailure::Refuses},
        {"refused", true, StandIns::UpdaterFailure::Refuses},
        {"updater missing", true, StandIns::UpdaterFailure::Missing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pub.clear();
        standIns.setExitStatus("swupdate_cmd.sh", 0);
        if (c.fails) {
            standIns.failUpdater(c.how);
        }
        root.write("/usr/bin/Tessaron/upgrade.ini", "");
        serveArchive("pkg_a_b_V1.3.7.tar.gz", {QJsonObject{{"name", "a.swr"}, {"data", "image"}}});
        const int calls = standIns.calls("swupdate_cmd.sh").size();
        m->callUpgradeFromCloudFile(cloud.https("/files/pkg_a_b_V1.3.7.tar.gz"));
        if (c.fails) {
            // A quick refusal may replace the "installing" report before the next flush: the cloud then hears
            // the download's start and the failure.
            ASSERT_TRUE(flushUntil([&] { return seen("upgradeStatus").contains(3); }, kInstallMs));
            EXPECT_TRUE(machineFreed());
            const QList<int> s = seen("upgradeStatus");
            EXPECT_EQ(s.first(), 1);
            EXPECT_EQ(s.last(), 3);
            EXPECT_EQ(upgV(), 0);
            // The refused package is gone from the staging folder.
            EXPECT_TRUE(waitUntil([this] {
                return QDir(QString::fromStdString(root.path("/mnt/UDISK/installPkg"))).isEmpty(QDir::Files);
            }));
        } else {
            // Flushed all along, as the watchdog does, so that each value goes out before the next replaces it.
            ASSERT_TRUE(flushUntil([&] {
                return seen("upgradeStatus").contains(2) && standIns.calls("swupdate_cmd.sh").size() > calls;
            }, kInstallMs));
            flushUntil([] { return false; }, 500);  // time for a wrong failure report to come
            EXPECT_EQ(seen("upgradeStatus"), (QList<int>{1, 2}));
            EXPECT_EQ(upgV(), 2);
            EXPECT_EQ(machineBusyNumber(), 5);
        }
        resetMachineClaimForTests();
        standIns.install(SWUPDATE_CMD_PATH);
    }
}

TEST_F(CloudFirmwareTest, IpkRebootsOnlyAfterAGoodInstall) {
    g_coreBoardType = 0;  // ipk for a package that is not newer than the running version
    QString version;
    {
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        version = g_machineInfo.version;
        g_machineInfo.version = "9.9.9";
    }
    for (const int status : {0, 1}) {
        SCOPED_TRACE(status);
        pub.clear();
        standIns.setExitStatus("opkg", status);
        root.write("/usr/bin/Tessaron/upgrade.ini", "");
        serveArchive("pkg_a_b_V1.3.7.tar.gz", {QJsonObject{{"name", "a.ipk"}, {"data", "package"}}});
        const int opkg = standIns.calls("opkg").size();
        m->callUpgradeFromCloudFile(cloud.https("/files/pkg_a_b_V1.3.7.tar.gz"));
        ASSERT_TRUE(standIns.waitForCalls("opkg", opkg + 1));
        EXPECT_EQ(standIns.calls("opkg").last().args,
                  (QStringList{"install", QString::fromStdString(root.path("/mnt/UDISK/installPkg/a.ipk"))}));
        if (status == 0) {
            EXPECT_TRUE(standIns.waitForCalls("reboot", 1));
            EXPECT_EQ(upgV(), 2);
        } else {
            ASSERT_TRUE(flushUntil([&] { return seen("upgradeStatus").contains(3); }));
            EXPECT_EQ(upgV(), 0);
            EXPECT_TRUE(machineFreed());
            EXPECT_EQ(standIns.calls("reboot").size(), 1);
        }
        resetMachineClaimForTests();
    }
    // A refused request passes the manager's download lock after the installer's end.
    holdMachineForTests(5);
    m->callUpgradeFromCloudFile(cloud.https("/files/none.tar.gz"));
    resetMachineClaimForTests();
    std::lock_guard<std::mutex> lock(g_machineInfoLock);
    g_machineInfo.version = version;
}

// ---- the same requests as they arrive over the link ----

class CloudOverMqttTest : public CloudFirmwareTest {
protected:
    void SetUp() override {
        CloudFirmwareTest::SetUp();
        TBcallback::setReconnectDelayMs(50);
        {
            std::lock_guard<std::mutex> lock(g_machineInfoLock);
            saved = g_machineInfo;
            g_machineInfo.mqttHomeServerUrl = QString("127.0.0.1:%1").arg(freeLoopbackPort());
            g_machineInfo.mqttAbroadServerUrl = broker.address();
        }
        root.write("/usr/bin/Tessaron/config.json",
                   R"({"hasPostIotData":true,"deviceName":"dev7","tbToken":"tok7"})");
        m->updateDeviceExistByJsonFile();
        m->disconnectIotMqtt();
        g_IotIsConnected = false;
        // Connected once the connect's own attribute set has reached the broker: a test's subscriber must not
        // take that set for a request's answer.
        const QString setSent = "from dev7 (d0, q0, r0, m0, 'v1/devices/me/attributes'";
        const int before = broker.log().count(setSent);
        m->connectIotMqtt();
        ASSERT_TRUE(waitFor([&] { return g_IotIsConnected.load() && broker.log().count(setSent) > before; }, 10000));
    }
    void TearDown() override {
        m->disconnectIotMqtt();
        TBcallback::setReconnectDelayMs(2500);
        CloudFirmwareTest::TearDown();
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        g_machineInfo = saved;
    }
    // Values of one key in the messages seen on a topic, in order.
    static QList<int> values(const QList<QPair<QString, QString>> &messages, const QString &topic,
                             const char *key) {
        QList<int> out;
        for (const auto &msg : messages) {
            const QJsonObject o = QJsonDocument::fromJson(msg.second.toUtf8()).object();
            if (msg.first.startsWith(topic) && o.contains(key)) {
                out << o.value(key).toInt();
            }
        }
        return out;
    }

    MqttBroker broker;
    MachineInfo saved;
};

TEST_F(CloudOverMqttTest, PrintFirmwareAndLiveStreamRequests) {
    MqttSubscriber cloudSide(
        broker, {"v1/devices/me/attributes", "v1/devices/me/telemetry/+", "v1/devices/me/rpc/response/+"});
    // Cloud print.
    cloud.serveFile("abc.kldlpv4", kModel);
    QJsonObject slow = file("abc.kldlpv4", "attachment;filename=\"12345-My%20Model.kldlpv4\"");
    slow.insert("delay", 1);
    cloud.route("/files/abc.kldlpv4", slow);
    ASSERT_TRUE(mqttPublish(
        broker, "v1/devices/me/rpc/request/5",
        QString(R"({"method":"set","params":{"print":"%1"}})").arg(cloud.https("/files/abc.kldlpv4"))));
    ASSERT_TRUE(flushUntil([&] { return !remote.calls().isEmpty() && machineBusyNumber() == 0; }));
    EXPECT_EQ(remote.calls(), QStringList{"printDownloadedFile /mnt/UDISK/MyModel.kldlpv4 1"});
    EXPECT_EQ(root.read("/mnt/UDISK/MyModel.kldlpv4"), kModel.toStdString());
    flushUntil([] { return false; }, 300);
    auto seenOnLink = cloudSide.waitForCount(4, 3000);
    EXPECT_EQ(values(seenOnLink, "v1/devices/me/attributes", "machineStatus"), (QList<int>{6, 0}));
    EXPECT_FALSE(values(seenOnLink, "v1/devices/me/telemetry/", "dProgress").isEmpty());

    // Firmware.
    const QByteArray digest =
        serveArchive("pkg_a_b_V1.3.7.tar.gz", {QJsonObject{{"name", "a.swr"}, {"data", "image"}}});
    cloud.route("/files/pkg_a_b_V1.3.7.tar.gz", {{"file", "pkg_a_b_V1.3.7.tar.gz"},
                                                 {"delay", 1},
                                                 {"headers", QJsonObject{{"Content-MD5", QString(digest)}}}});
    ASSERT_TRUE(mqttPublish(broker, "v1/devices/me/rpc/request/6",
                            QString(R"({"method":"set","params":{"upgrade":"%1"}})")
                                .arg(cloud.https("/files/pkg_a_b_V1.3.7.tar.gz"))));
    ASSERT_TRUE(flushUntil([&] { return !standIns.calls("swupdate_cmd.sh").isEmpty(); }));
    EXPECT_EQ(standIns.calls("swupdate_cmd.sh").last().args,
              (QStringList{"-i", QString::fromStdString(root.path("/mnt/UDISK/installPkg/a.swr")), "-e",
                                   "stable,upgrade_recovery"}));
    flushUntil([] { return false; }, 300);
    cloudSide.waitForCount(seenOnLink.size() + 2, 3000);
    EXPECT_EQ(values(cloudSide.messages(), "v1/devices/me/attributes", "upgradeStatus"), (QList<int>{1, 2}));
    EXPECT_EQ(upgV(), 2);
    // The next connect reports the finished upgrade once.
    m->disconnectIotMqtt();
    g_IotIsConnected = false;
    m->connectIotMqtt();
    ASSERT_TRUE(waitFor(
        [&] { return values(cloudSide.messages(), "v1/devices/me/attributes", "upgradeStatus").contains(4); },
        10000));
    EXPECT_EQ(upgV(), 0);

    // A live-stream request with nothing reading the pipe does not hold up the next request.
    resetMachineClaimForTests();
    ASSERT_TRUE(
        mqttPublish(broker, "v1/devices/me/rpc/request/7", R"({"method":"set","params":{"livestream":0}})"));
    ASSERT_TRUE(
        mqttPublish(broker, "v1/devices/me/rpc/request/8", R"({"method":"set","params":{"reboot":1}})"));
    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto &msg : cloudSide.messages()) {
                if (msg.first == "v1/devices/me/rpc/response/8")
                    return true;
            }
            return false;
        },
        5000));
}

// A print request over the link whose header request waits for a server that never answers: the link's thread
// waits with it (a slow action holds the link's later messages up to the header time-out), and what was queued
// meanwhile reaches the cloud once the wait has ended, after the failure is reported; the watchdog's flush
// itself does not wait.
TEST_F(CloudOverMqttTest, ValuesQueuedWhileTheHeaderRequestWaitsGoOutAfterIt) {
    MqttSubscriber cloudSide(broker, {"v1/devices/me/attributes"});
    m->setHeaderTimeoutSeconds(3);
    cloud.route("/files/quiet.kldlpv4", {{"silent", true}});
    ASSERT_TRUE(mqttPublish(
        broker, "v1/devices/me/rpc/request/9",
        QString(R"({"method":"set","params":{"print":"%1"}})").arg(cloud.https("/files/quiet.kldlpv4"))));
    ASSERT_TRUE(waitUntil([&] { return !cloud.requests("/files/quiet.kldlpv4").isEmpty(); }));
    m->addAttributesToQueue("probe", 7);
    QElapsedTimer t;
    t.start();
    m->updateChangingAttributesAndTelemetry();
    EXPECT_LT(t.elapsed(), 2000) << "the flush waited";
    EXPECT_TRUE(waitUntil([&] { return remote.calls().contains("downloadFailed 2"); }));
    EXPECT_TRUE(waitFor(
        [&] { return values(cloudSide.messages(), "v1/devices/me/attributes", "probe").contains(7); }, 10000));
    EXPECT_TRUE(machineFreed());
}

// A vat clean started and ended, as its screen does, while a cloud print download holds the machine: the cloud
// sees the machine busy with the download until the download ends and idle only then, and a LAN client's start
// is refused meanwhile and taken afterwards.
TEST_F(CloudOverMqttTest, VatCleanDuringADownloadLeavesTheCloudSeeingItBusy) {
    MqttSubscriber cloudSide(broker, {"v1/devices/me/attributes"});
    KLParseFileManager::getInstance()->setStringValueToTorveMachine("SendImageType", "fb");
    m->setHeaderTimeoutSeconds(30);
    cloud.serveFile("big.kldlpv4", kModel);
    QJsonObject held = file("big.kldlpv4", QByteArray());
    held.insert("get_until", "go");  // the body waits until the test lets the download end
    cloud.route("/files/big.kldlpv4", held);
    // The machine states the cloud has received, once a probe queued after them has arrived.
    int probes = 0;
    const auto onTheWire = [&] {
        m->addAttributesToQueue("probe", ++probes);
        EXPECT_TRUE(flushUntil(
            [&] { return values(cloudSide.messages(), "v1/devices/me/attributes", "probe").contains(probes); }));
        return values(cloudSide.messages(), "v1/devices/me/attributes", "machineStatus");
    };
    ASSERT_TRUE(mqttPublish(
        broker, "v1/devices/me/rpc/request/11",
        QString(R"({"method":"set","params":{"print":"%1"}})").arg(cloud.https("/files/big.kldlpv4"))));
    ASSERT_TRUE(flushUntil([&] {
        return !cloud.requests("/files/big.kldlpv4").isEmpty() && holdsMachine(MachineOwner::CloudDownload);
    }));

    EXPECT_EQ(KLController::startCleanRun(25000, 1), PanelLightStart::MachineBusy);
    EXPECT_EQ(onTheWire(), QList<int>{6});
    KLController::stopCleanRun();
    KLController::stopClearScreen();
    EXPECT_EQ(onTheWire(), QList<int>{6});
    WebsocketTransFile bridge;
    int state = -99;
    bridge.onGetFilePrintState(state, QString(), false);
    EXPECT_EQ(state, 0) << "a LAN start during the download";
    EXPECT_TRUE(remote.calls().isEmpty()) << "the download was to be still waiting";

    cloud.release("go");
    ASSERT_TRUE(flushUntil([&] { return !remote.calls().isEmpty() && machineBusyNumber() == 0; }));
    EXPECT_EQ(remote.calls(), QStringList{"printDownloadedFile /mnt/UDISK/big.kldlpv4 1"});
    EXPECT_EQ(onTheWire(), (QList<int>{6, 0}));
    bridge.onGetFilePrintState(state = -99, QString(), false);
    EXPECT_EQ(state, 1) << "a LAN start after the download";
    KLParseFileManager::getInstance()->clear();
}

// A request that fails before the watchdog's next pass: afterwards the cloud sees the printer idle, and each
// failure arrives, the second like the first (the same value again is an event, not an unchanged state).
TEST_F(CloudOverMqttTest, FailedDownloadsLeaveTheCloudSeeingAnIdlePrinter) {
    MqttSubscriber cloudSide(broker, {"v1/devices/me/attributes"});
    int sent = 0;
    // Three passes of the watchdog; what the cloud has received then, waiting for every pass's publish.
    const auto passes = [&] {
        for (int pass = 0; pass < 3; ++pass) {
            m->updateChangingAttributesAndTelemetry();
        }
        sent += 3;
        return cloudSide.waitForCount(sent, 5000);
    };
    passes();
    cloud.route("/files/gone.kldlpv4", {{"body", "x"}, {"get_status", 500}});
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const int failures = remote.calls().count("downloadFailed 2");
        ASSERT_TRUE(mqttPublish(
            broker, QString("v1/devices/me/rpc/request/%1").arg(attempt),
            QString(R"({"method":"set","params":{"print":"%1"}})").arg(cloud.https("/files/gone.kldlpv4"))));
        ASSERT_TRUE(waitUntil([&] { return remote.calls().count("downloadFailed 2") > failures; }));
        EXPECT_TRUE(machineFreed());
        const auto seenOnLink = passes();
        EXPECT_EQ(values(seenOnLink, "v1/devices/me/attributes", "machineStatus").value(0, -1), 0);
        EXPECT_FALSE(values(seenOnLink, "v1/devices/me/attributes", "machineStatus").contains(6));
        EXPECT_EQ(values(seenOnLink, "v1/devices/me/attributes", "err").count(2), attempt);
    }

    // A firmware archive refused for its digest.
    serveArchive("pkg_a_b_V1.3.7.tar.gz", {QJsonObject{{"name", "a.swr"}, {"data", "image"}}});
    cloud.route("/files/pkg_a_b_V1.3.7.tar.gz",
                {{"file", "pkg_a_b_V1.3.7.tar.gz"},
                 {"headers", QJsonObject{{"Content-MD5", QString("AAAAAAAAAAAAAAAAAAAAAA==")}}}});
    ASSERT_TRUE(mqttPublish(broker, "v1/devices/me/rpc/request/3",
                            QString(R"({"method":"set","params":{"upgrade":"%1"}})")
                                .arg(cloud.https("/files/pkg_a_b_V1.3.7.tar.gz"))));
    // Busy from the header request on, until the archive is refused.
    ASSERT_TRUE(waitUntil([&] {
        for (const QJsonObject &r : cloud.requests("/files/pkg_a_b_V1.3.7.tar.gz")) {
            if (r.value("method") == "GET")
                return true;
        }
        return false;
    }));
    ASSERT_TRUE(waitUntil([&] { return machineBusyNumber() == 0; }));
    const auto seenOnLink = passes();
    const QList<int> machine = values(seenOnLink, "v1/devices/me/attributes", "machineStatus");
    EXPECT_EQ(machine.value(machine.size() - 1, -1), 0);
    EXPECT_EQ(values(seenOnLink, "v1/devices/me/attributes", "upgradeStatus"), QList<int>{3});
    EXPECT_TRUE(standIns.calls("swupdate_cmd.sh").isEmpty());
}

}  // namespace
