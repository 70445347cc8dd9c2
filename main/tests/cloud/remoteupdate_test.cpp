// The firmware update against the fake cloud: the check's request and the reply cases, and the download and
// installation with the recording stand-ins of swupdate_cmd.sh, opkg and reboot.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "fakecloud.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/machineinfo.h"
#include "network/downloadtestsupport.h"
#include "config/printparamater.h"
#include "config/cussetting.h"
#include "network/downloadmanager.h"
#include "cloud/remoteupdate.h"
#include "standins.h"
#include "system/systemtestsupport.h"

namespace {

const char kListPath[] = "/api/klw/v2/firmware/list";
// The two texts tell the failure's stage: this one, "upgrade failed, please consult official
// support", is expected once the package has arrived, and the other, "download failed", when it
// has not.
const QString kFailed = QString::fromUtf8("升级失败，请咨询官方客服");
const QString kDownloadFailed = QString::fromUtf8("下载失败");

// The machine record is shared between threads, so it is read and written under its lock. The same
// holds for the offer record below, which has a lock of its own.
void setRunningVersion(const QString &v) {
    std::lock_guard<std::mutex> lock(g_machineInfoLock);
    g_machineInfo.version = v;
}

QString runningVersion() {
    std::lock_guard<std::mutex> lock(g_machineInfoLock);
    return g_machineInfo.version;
}

// Called without an argument it clears the offer, which is how each test starts and ends; with one
// it installs a prepared offer as if a check had found it.
void resetOffer(const MachineLatestBetaInfo &info = MachineLatestBetaInfo()) {
    std::lock_guard<std::mutex> lock(g_machineLatestBetaInfoLock);
    g_machineLatestBetaInfo = info;
}

class RemoteUpdateTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        // The running version is a global that the tests overwrite, so it is kept here and put
        // back in TearDown.
        m_version = runningVersion();
        root.write(TORVE_UI_CONFIG_FILE_PATH, "currentArea=1\n");
        // This name is expected back as subType in the check's request body.
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("ExternalName", "Q31 Ext");
        // A token is stored so that its absence from the request means something: the check must
        // leave it out even when there is one.
        editPrintParamater([](PrintParamater &p) { p.jwtToken = "stored-token"; });
        resetOffer();
    }
    void TearDown() override {
        setRunningVersion(m_version);
        editPrintParamater([](PrintParamater &p) { p.jwtToken.clear(); });
        resetOffer();
        // The ipk test switches the board type to 0. Resetting it here works even when that test
        // ends early on a failed assertion.
        g_coreBoardType = 1;
    }

    QString m_version;
};

// The update object as the facade keeps it: on a worker thread of its own, its signals recorded there.
struct UpdateOnWorker {
    UpdateOnWorker() : update(new RemoteUpdate) {
        // No receiver object is given, so the lambdas run directly in whichever thread emits. The
        // log is therefore filled by one thread while the test reads it from another.
        QObject::connect(update, &RemoteUpdate::updateError,
                         [this](const QString &text) { log.add("updateError:" + text.toStdString()); });
        QObject::connect(update, &RemoteUpdate::startInstall, [this] { log.add("startInstall"); });
        QObject::connect(update, &RemoteUpdate::updateInformation,
                         [this](bool newer, const MachineLatestBetaInfo &) { log.add(newer ? "newer" : "not newer"); });
        // An object can be moved only from the thread it currently belongs to, so this happens in
        // the constructor, before the worker starts to handle its events.
        update->moveToThread(&worker);
        worker.start();
    }
    ~UpdateOnWorker() {
        // The event loop must have ended before the object is deleted, or a queued slot could
        // still be running on it. The log is declared before the thread and so outlives it.
        worker.quit();
        worker.wait();
        delete update;
    }
    // Compares the whole text of an event, so an error has to be given with its message, while the
    // has("updateError:") calls in the tests look for any error.
    int count(const std::string &event) const {
        int n = 0;
        for (const std::string &e : log.events()) {
            n += e == event;
        }
        return n;
    }

    SignalLog log;
    QThread worker;
    RemoteUpdate *update;
};

TEST_F(RemoteUpdateTest, CheckRequestAsTheServerSawIt) {
    // The leading "V" matters: the body must carry "1.3.7" without it, while the version header
    // and the stored version keep it.
    setRunningVersion("V1.3.7");
    cloud.route(kListPath, {{"body", R"({"result": {"list": []}})"}});
    RemoteUpdate update;
    ASSERT_TRUE(update.checkWhetherUpdate());
    ASSERT_TRUE(update.checkWhetherUpdate());  // the second check sends the same
    const QList<QJsonObject> requests = cloud.requests(kListPath);
    ASSERT_EQ(requests.size(), 2);
    for (const QJsonObject &r : requests) {
        EXPECT_EQ(r.value("method").toString(), "POST");
        // Comparing parsed objects ignores spacing and order but not a surplus or missing member.
        // The blank dn and the empty strings are part of the expected request.
        EXPECT_EQ(QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object(),
                  QJsonDocument::fromJson(R"({"items": [{"type": 2, "subType": "Q31 Ext",
                      "hardwareVersionNumber": "", "firmwareVersion": "1.3.7", "dn": " "}], "version": ""})")
                      .object());
        const QJsonObject headers = r.value("headers").toObject();
        EXPECT_EQ(headers.value("__KLW_APP_ID_").toString(), "orvantix_website");
        EXPECT_FALSE(headers.contains("__KLW_JWTOKEN_"));
        EXPECT_EQ(headers.value("__KLW_APP_VER_").toString(), "V1.3.7");
    }
    // Here the raw text is compared, so the second check must not differ even in spacing or member
    // order, nor carry anything left over from the first.
    EXPECT_EQ(requests[0].value("body"), requests[1].value("body"));
    // The running version keeps its "V"; the list address is recorded.
    EXPECT_EQ(runningVersion(), "V1.3.7");
    EXPECT_EQ(KLParseFileManager::getInstance()->getMachineInfo().fullPathOtaUrl,
              cloud.https("/") + "api/klw/v2/firmware/list");
}

TEST_F(RemoteUpdateTest, ReplyCasesAndCleanUp) {
    const char *tz = std::getenv("TZ");
    // The value is copied, because the pointer from getenv() may no longer be valid once setenv()
    // has changed the variable. A null pointer is remembered separately: unset and empty are
    // restored differently.
    const std::string oldTz = tz ? tz : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    struct Row {
        const char *name;
        const char *running;
        QJsonObject route;  // answer of the list
        bool result;
        const char *signal;  // "newer", "not newer" or "" (none)
        MachineLatestBetaInfo expected;
        // The offer that stands before the check. Being last and having a default, it can be left
        // out by the rows that start from a fresh record.
        MachineLatestBetaInfo before = MachineLatestBetaInfo();
    };
    // Wraps one list element into a complete reply, so a row shows only the members it is about.
    const auto element = [](const QJsonObject &e) {
        return QJsonObject{{"body", QString::fromUtf8(QJsonDocument(QJsonObject{
                                        {"code", 0}, {"result", QJsonObject{{"list", QJsonArray{e}}}}})
                                                          .toJson())}};
    };
    MachineLatestBetaInfo v137;
    v137.tag_name = "1.3.7";
    MachineLatestBetaInfo full;
    full.name = "Q31 firmware";
    full.tag_name = "1.4.0";
    full.html_url = "https://cdn.example/fw/3f2a9c/pkg.tar.gz";
    // The digest has no member of its own in the reply. It is the folder before the file name in
    // the download address: .../3f2a9c/pkg.tar.gz gives 3f2a9c.
    full.md5sum = "3f2a9c";
    full.created_at = "1970/01/01";
    full.published_at = "2023/11/14";
    // The parts of updateDescription are joined without a separator, "Fix A. " and "Add B.", and
    // the result goes to both language fields.
    full.html_en = full.html_zh_cn = "Fix A. Add B.";
    // Starts from the full record because its row does too: members that are missing or of the
    // wrong type leave the earlier value. An address without a slash has no folder, so the old
    // digest stays as well.
    MachineLatestBetaInfo kept = full;
    kept.html_url = "no-slash";
    kept.tag_name = "1.5.0";
    MachineLatestBetaInfo v1210;
    v1210.tag_name = "1.10.0";
    MachineLatestBetaInfo v121;
    v121.tag_name = "1.2.1";
    // As text "10" would sort before "3", but 1.10.0 must be newer than 1.3.7. A name of four
    // parts such as pkg_a_b_V1.4.0 gives its last part as the version, while those of one to three
    // parts here give the first.
    const Row rows[] = {
        {"equal after V and v are removed", "V1.3.7", element({{"versionNumber", "V1.3.7"}}), true, "not newer",
         v137},
        {"parts compare as numbers", "1.3.7", element({{"versionNumber", "V1.10.0_beta"}}), true, "newer", v1210},
        // The comparison runs over the running version's parts: when they run out equal, not newer.
        {"a running version with fewer parts", "1.2", element({{"versionNumber", "V1.2.1"}}), true, "not newer",
         v121},
        {"every member", "1.3.7",
         element({{"name", "Q31 firmware"}, {"versionNumber", "pkg_a_b_V1.4.0"},
                  {"downloadUrl", "https://cdn.example/fw/3f2a9c/pkg.tar.gz"}, {"create_time", 0},
                  {"createTime", 1700000000}, {"updateDescription", QJsonArray{"Fix A. ", "Add B."}}}),
         true, "newer", full},
        {"three parts give the first without its letter, wrong types are ignored", "1.3.7",
         element({{"versionNumber", "V1.5.0_beta_x"}, {"downloadUrl", "no-slash"}, {"create_time", "0"},
                  {"updateDescription", "text"}}),
         true, "newer", kept, full},
        {"empty list, fresh record", "1.0.0", {{"body", R"({"result": {"list": []}})"}}, true, "not newer",
         MachineLatestBetaInfo()},
        {"not JSON", "1.0.0", {{"body", "<html>"}}, true, "not newer", MachineLatestBetaInfo()},
        {"HTTP error", "1.0.0", {{"status", 500}, {"body", R"({"result": {"list": [{"versionNumber": "V9"}]}})"}},
         false, "", MachineLatestBetaInfo()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setRunningVersion(row.running);
        resetOffer(row.before);
        cloud.route(kListPath, row.route);
        // A check deletes the files whose names contain latest.json directly in this folder, but
        // not in subfolders. They are written anew for each row, since every row, the HTTP error
        // included, must remove them.
        root.write("/mnt/UDISK/latest.json", "{}");
        root.write("/mnt/UDISK/old-latest.json.bak", "{}");
        root.write("/mnt/UDISK/sub/latest.json", "{}");
        root.write("/mnt/UDISK/print.kldlpv4", "x");
        std::vector<std::string> seen;
        RemoteUpdate update;
        QObject::connect(&update, &RemoteUpdate::updateInformation,
                         [&](bool newer, const MachineLatestBetaInfo &) { seen.push_back(newer ? "newer" : "not newer"); });
        EXPECT_EQ(update.checkWhetherUpdate(), row.result);
        // The whole list is compared, so a signal sent twice fails too. An empty text in the row
        // stands for no signal at all, as expected after an HTTP error.
        EXPECT_EQ(seen, row.signal[0] ? std::vector<std::string>{row.signal} : std::vector<std::string>{});
        const MachineLatestBetaInfo got = machineLatestBetaInfo();
        const MachineLatestBetaInfo &want = row.expected;
        EXPECT_EQ(got.tag_name, want.tag_name);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.html_url, want.html_url);
        EXPECT_EQ(got.md5sum, want.md5sum);
        EXPECT_EQ(got.created_at, want.created_at);
        EXPECT_EQ(got.published_at, want.published_at);
        EXPECT_EQ(got.html_en, want.html_en);
        EXPECT_EQ(got.html_zh_cn, want.html_zh_cn);
        EXPECT_FALSE(root.exists("/mnt/UDISK/latest.json"));
        EXPECT_FALSE(root.exists("/mnt/UDISK/old-latest.json.bak"));
        EXPECT_TRUE(root.exists("/mnt/UDISK/sub/latest.json"));
        EXPECT_TRUE(root.exists("/mnt/UDISK/print.kldlpv4"));
    }
    if (tz) {
        setenv("TZ", oldTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(RemoteUpdateTest, SilentListTimesOut) {
    cloud.route(kListPath, {{"silent", true}});
    RemoteUpdate update;
    bool emitted = false;
    QObject::connect(&update, &RemoteUpdate::updateInformation, [&] { emitted = true; });
    QString error;
    // A server that accepts the request and stays silent must end in the result 1000 together with
    // the error text, and no signal may claim that the check found an answer.
    EXPECT_EQ(update.downloadFileFromUrl(cloud.https(kListPath), 500, error), 1000);
    EXPECT_EQ(error, "Error Code: Network connection timeout");
    EXPECT_FALSE(emitted);
}

// ---- Installation ----

class InstallTest : public RemoteUpdateTest {
protected:
    void SetUp() override {
        RemoteUpdateTest::SetUp();
        // Older than the 1.3.7 that offer() puts up.
        setRunningVersion("1.0.8");
        // These two copies in the overlay are what a successful swr installation removes. The
        // tests use them to see whether an installation went ahead or left the device as it was.
        root.write("/overlay/upper/usr/bin/Tessaron/Tessaron", "old program");
        root.write("/overlay/upper/etc/machine.json", "{}");
        root.write("/etc/machine.json", root.read("/etc/machine.json"));
    }

    // Makes an archive, serves it under /files/fw/<digest>/<name> and offers it; returns the archive's MD5.
    QString offer(const QString &name, const QJsonArray &members, const QString &digestOverride = QString()) {
        const QString made = QString::fromStdString(root.path("/tmp/made.tar.gz"));
        QDir().mkpath(QFileInfo(made).path());
        makeTarGz(made, members);
        QFile f(made);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        // The digest comes from the md5sum program, independent of the code under test. Its output
        // is the digest, blanks and the file name, so the first field is taken.
        QProcess md5;
        md5.start("md5sum", {made});
        md5.waitForFinished(10000);
        const QString digest = QString::fromLatin1(md5.readAllStandardOutput()).section(' ', 0, 0);
        // The digest reaches the update through the folder name. An override changes the address
        // and the offer together, so they agree with each other and only the archive itself does
        // not match.
        const QString folder = digestOverride.isEmpty() ? digest : digestOverride;
        cloud.serveFile("fw/" + folder + "/" + name, bytes);
        MachineLatestBetaInfo info;
        info.tag_name = "1.3.7";
        info.html_url = cloud.https("/files/fw/" + folder + "/" + name);
        info.md5sum = folder;
        resetOffer(info);
        // This is the archive's real digest even when another one was offered, which lets a caller
        // derive a variant from it and offer the archive again.
        return digest;
    }

    QString staged(const QString &name) const {
        return QString::fromStdString(root.path("/mnt/UDISK/installPkg/")) + name;
    }

    // Waits for the installation's end: an error reported, or a program of the stand-ins started.
    bool waitForOutcome(const UpdateOnWorker &u, const StandIns &s) {
        // A started program already counts as the end, so what comes after it, such as an updater
        // failing or a reboot, has to be awaited separately by the test.
        const bool ended = waitUntil([&] { return u.log.has("updateError:") || !s.calls().isEmpty(); }, 30000);
        settle(u);  // anything that would wrongly follow has come by now
        return ended;
    }
    // The download thread has ended and the worker has handled everything queued for it before this call.
    static void settle(const UpdateOnWorker &u) {
        EXPECT_TRUE(u.update->downloader()->wait(30000));
        // The empty call is queued behind everything already waiting and blocks until it has run.
        // It must come from a thread other than the worker, which would otherwise wait for itself.
        QMetaObject::invokeMethod(u.update, [] {}, Qt::BlockingQueuedConnection);
    }
};

TEST_F(InstallTest, SwrPackagesAndRefusals) {
    const QJsonObject a{{"name", "a.swr"}, {"data", "first image"}};
    const QJsonObject b{{"name", "b.swr"}, {"data", "second image"}};
    struct Row {
        const char *name;
        QString archive;
        QJsonArray members;
        int digest;  // 0 right, 1 wrong, 2 right in capitals
        bool installed;
        QString error;
    };
    // The archive holds b.swr before a.swr, yet a.swr must be installed: the name decides, not the
    // order of packing. A member that would land outside the folder refuses the whole package,
    // including the good image beside it.
    const Row rows[] = {
        {"two images: the first by name", "pkg_a_b_V1.3.7.tar.gz", {b, a}, 0, true, ""},
        {"wrong digest unpacks nothing", "pkg_a_b_V1.3.7.tar.gz", {b, a}, 1, false, kFailed},
        {"digest in capitals never matches", "pkg_a_b_V1.3.7.tar.gz", {b, a}, 2, false, kFailed},
        {"no image", "pkg_a_b_V1.3.7.tar.gz", {QJsonObject{{"name", "readme.txt"}, {"data", "x"}}}, 0, false,
         kFailed},
        {"a member leaving the folder", "pkg_a_b_V1.3.7.tar.gz",
         {a, QJsonObject{{"name", "../../../etc/evil.swr"}, {"data", "x"}}}, 0, false, kFailed},
        {"a name with blanks is one argument", "pkg a_b_V1.3.7.tar.gz", {a}, 0, true, ""},
        {"an option-like name is one argument", "--checkpoint-action=exec=touch pwned.tar.gz", {a}, 0, true, ""},
        {"a short name takes swr", "pkg.tar.gz", {a}, 0, true, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        root.remove("/overlay/upper/usr/bin/Tessaron/Tessaron");
        // An installed row has removed this file, so each row gets a fresh one. Without it the
        // check that a refused package leaves the old program alone would have nothing to look at.
        root.write("/overlay/upper/usr/bin/Tessaron/Tessaron", "old program");
        StandIns standIns(root);
        QString wrong;
        if (row.digest == 1) {
            // Well formed, with 32 hexadecimal digits, so the refusal must come from the
            // comparison and not from the look of the digest.
            wrong = "0123456789abcdef0123456789abcdef";
        }
        const QString digest = offer(row.archive, row.members, wrong);
        if (row.digest == 2) {
            // The first offer was needed to learn the digest. This one replaces it, with the same
            // archive in a folder whose name is in capitals.
            offer(row.archive, row.members, digest.toUpper());
        }
        UpdateOnWorker u;
        u.update->firmwareUpdate();
        ASSERT_TRUE(waitForOutcome(u, standIns));
        // The announcement comes before the digest and the content are checked, so the refused
        // rows have it too, followed by the error.
        EXPECT_EQ(u.count("startInstall"), 1);
        if (!row.installed) {
            EXPECT_EQ(u.log.events().back(), "updateError:" + row.error.toStdString());
            // A refused package must leave no trace: no program started, no image in the staging
            // folder, the old program still in place and nothing written outside the folder.
            EXPECT_TRUE(standIns.calls().isEmpty());
            EXPECT_FALSE(QFile::exists(staged("a.swr")));
            EXPECT_TRUE(root.exists("/overlay/upper/usr/bin/Tessaron/Tessaron"));
            EXPECT_FALSE(root.exists("/etc/evil.swr"));
            continue;
        }
        EXPECT_FALSE(u.log.has("updateError:"));
        ASSERT_TRUE(standIns.waitForCalls("swupdate_cmd.sh", 1));
        const QList<StandInCall> calls = standIns.calls();
        ASSERT_EQ(calls.size(), 1);
        // The staged path is one argument of its own, and the list is compared whole, so a path
        // split at a blank or an added option would fail.
        EXPECT_EQ(calls[0].args, (QStringList{"-i", staged("a.swr"), "-e", "stable,upgrade_recovery"}));
        EXPECT_FALSE(QFile::exists(staged(row.archive)));
        EXPECT_FALSE(root.exists("/overlay/upper/usr/bin/Tessaron/Tessaron"));
        EXPECT_FALSE(root.exists("/overlay/upper/etc/machine.json"));
        // Read as an option, the archive name would make tar run "touch pwned". The file could
        // then appear in the working directory or in the test root, so both are looked at.
        EXPECT_FALSE(QFile::exists("pwned"));
        EXPECT_FALSE(root.exists("/pwned"));
        // The installation just removed this copy. The program file is renewed at the head of the
        // loop, but this one is not.
        root.write("/overlay/upper/etc/machine.json", "{}");
    }
}

// The updater reboots the device once it has installed the image: one that ends instead refused it (or could not
// run), and the screen hears that the upgrade failed.
TEST_F(InstallTest, SwrUpdaterThatEndsIsAFailure) {
    for (const auto how : {StandIns::UpdaterFailure::Refuses, StandIns::UpdaterFailure::Missing}) {
        SCOPED_TRACE(how == StandIns::UpdaterFailure::Refuses ? "refuses" : "missing");
        StandIns standIns(root);
        standIns.failUpdater(how);
        offer("pkg_a_b_V1.3.7.tar.gz", {QJsonObject{{"name", "a.swr"}, {"data", "image"}}});
        UpdateOnWorker u;
        u.update->firmwareUpdate();
        // waitForOutcome() would be too early here: it also ends when the updater's start is
        // recorded, which in the refusing case comes before the error.
        ASSERT_TRUE(waitUntil([&] { return u.log.has("updateError:"); }, 30000));
        settle(u);
        EXPECT_EQ(u.log.events(), (std::vector<std::string>{"startInstall", "updateError:" + kFailed.toStdString()}));
        // A missing updater cannot record a call, so 0 is expected there, and the failure has to
        // be noticed from the start that did not succeed.
        EXPECT_EQ(standIns.calls("swupdate_cmd.sh").size(), how == StandIns::UpdaterFailure::Refuses ? 1 : 0);
        // The refused package is gone from the staging folder.
        EXPECT_TRUE(QDir(QString::fromStdString(root.path("/mnt/UDISK/installPkg"))).isEmpty(QDir::Files));
    }
}

TEST_F(InstallTest, NameThatIsNoArchiveIsNotDownloaded) {
    // The file names are, in turn, empty, of another type, the parent folder, and a bare suffix
    // with nothing before it.
    for (const char *url : {"https://127.0.0.1/fw/abc/", "https://127.0.0.1/fw/abc/pkg.zip",
                            "https://127.0.0.1/fw/abc/..", "https://127.0.0.1/fw/abc/.tar.gz"}) {
        SCOPED_TRACE(url);
        MachineLatestBetaInfo info;
        info.html_url = url;
        resetOffer(info);
        UpdateOnWorker u;
        u.update->firmwareUpdate();
        // The log is read right after the call without waiting, so the refusal has to be reported
        // before firmwareUpdate() returns. No startInstall may precede it.
        EXPECT_EQ(u.log.events(), std::vector<std::string>{"updateError:" + kDownloadFailed.toStdString()});
    }
}

// Cancelled mid-download and started again: from byte 0 into an emptied folder, announced before installing.
TEST_F(InstallTest, CancelAndRestartFromZero) {
    StandIns standIns(root);
    const QString name = "pkg_a_b_V1.3.7.tar.gz";
    // The data must leave the packed archive longer than 100 bytes, or the stall below would not
    // interrupt the download.
    QJsonArray members{QJsonObject{{"name", "a.swr"}, {"data", QString(100000, 'x')}}};
    const QString digest = offer(name, members);
    const QString path = "/files/fw/" + digest + "/" + name;
    cloud.route(path, {{"file", "fw/" + digest + "/" + name}, {"stall_after", 100}});
    UpdateOnWorker u;
    u.update->firmwareUpdate();
    // Until it is complete the download carries the suffix _tmp. Exactly 100 bytes show that the
    // part has been written and that the transfer now hangs.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(staged(name + "_tmp")).size() == 100; }));
    u.update->RmtCloseDownload();
    // The part file must be gone by the time the cancel returns, and the cancel is no failure:
    // neither an error nor an installation is reported.
    EXPECT_FALSE(QFile::exists(staged(name + "_tmp")));
    EXPECT_TRUE(u.log.events().empty());

    // Removes the stall, while the archive stays served and the offer still stands, so the second
    // start downloads the same package.
    cloud.clearRoutes();
    u.update->firmwareUpdate();
    ASSERT_TRUE(waitForOutcome(u, standIns));
    EXPECT_EQ(u.log.events(), std::vector<std::string>{"startInstall"});
    EXPECT_EQ(standIns.calls("swupdate_cmd.sh").size(), 1);
    const QList<QJsonObject> requests = cloud.requests(path);
    ASSERT_EQ(requests.size(), 2);
    // Continuing the old part would have asked for "bytes=100-", although the file holding those
    // 100 bytes was deleted by the cancel.
    EXPECT_EQ(requests[1].value("headers").toObject().value("Range").toString(), "bytes=0-");
}

// A failed download retried without a cancel: its completion runs each slot once, so one installation.
TEST_F(InstallTest, RetryWithoutCancelInstallsOnce) {
    StandIns standIns(root);
    const QString name = "pkg_a_b_V1.3.7.tar.gz";
    const QString digest = offer(name, {QJsonObject{{"name", "a.swr"}, {"data", "image"}}});
    const QString path = "/files/fw/" + digest + "/" + name;
    cloud.route(path, {{"status", 404}, {"body", "later"}});
    UpdateOnWorker u;
    u.update->firmwareUpdate();
    // One failed download reports its error twice. Both have to be in before the log is cleared,
    // or the second would turn up among the events of the retry.
    ASSERT_TRUE(waitUntil([&] { return u.count("updateError:" + kDownloadFailed.toStdString()) == 2; }));
    // The retry should start after the download thread has ended, not while it is still finishing
    // the failed attempt.
    u.update->downloader()->wait(10000);

    cloud.clearRoutes();
    u.log.clear();
    u.update->firmwareUpdate();
    ASSERT_TRUE(waitForOutcome(u, standIns));
    ASSERT_TRUE(standIns.waitForCalls("swupdate_cmd.sh", 1));
    settle(u);
    // Were the slots connected again at every start, the retry's completion would run them twice
    // and start the updater a second time.
    EXPECT_EQ(standIns.calls("swupdate_cmd.sh").size(), 1);
    EXPECT_EQ(u.log.events(), std::vector<std::string>{"startInstall"});
}

// An "ipk" package: the version and the reboot follow only opkg's success.
TEST_F(InstallTest, IpkFollowsOpkgsExitStatus) {
    g_coreBoardType = 0;  // the board family whose packages may be ipk
    for (const int status : {0, 1}) {
        SCOPED_TRACE(status);
        // Written anew for each pass, because a successful one changes the version in this file.
        // The address and the certificate file have to be kept, or the download could not reach
        // the fake cloud.
        root.write("/etc/machine.json", QJsonDocument(QJsonObject{{"version", "1.0.8"},
                                                                  {"klw_home_url", cloud.https("/")},
                                                                  {"ca_file", FakeCloud::kCaFile}})
                                            .toJson()
                                            .toStdString());
        StandIns standIns(root);
        standIns.setExitStatus("opkg", status);
        // The version to be stored is in the archive's name: "pkg_V1.0.0a1.3.9" must give 1.3.9,
        // the part behind the "a". The offer itself says 1.3.7, so the two sources cannot be
        // confused.
        const QString name = "pkg_V1.0.0a1.3.9.tar.gz";
        offer(name, {QJsonObject{{"name", "app.ipk"}, {"data", "package"}}});
        UpdateOnWorker u;
        u.update->firmwareUpdate();
        ASSERT_TRUE(waitForOutcome(u, standIns));
        const QList<StandInCall> opkg = standIns.calls("opkg");
        ASSERT_EQ(opkg.size(), 1);
        // opkg gets the unpacked package from the staging folder, not the downloaded archive.
        EXPECT_EQ(opkg[0].args, (QStringList{"install", staged("app.ipk")}));
        // The reboot comes last: once it is recorded the version has been written (a loaded machine can take
        // longer than the outcome wait between opkg and the reboot).
        if (status == 0) {
            EXPECT_TRUE(standIns.waitForCalls("reboot", 1));
        }
        const QString version =
            QJsonDocument::fromJson(QByteArray::fromStdString(root.read("/etc/machine.json"))).object().value("version").toString();
        if (status == 0) {
            EXPECT_EQ(standIns.calls("reboot").size(), 1);
            EXPECT_EQ(version, "1.3.9");
            EXPECT_FALSE(u.log.has("updateError:"));
        } else {
            // When opkg fails, the device must neither reboot nor claim the new version: the file
            // keeps 1.0.8, and the last event is the failure.
            EXPECT_TRUE(standIns.calls("reboot").isEmpty());
            EXPECT_EQ(version, "1.0.8");
            EXPECT_EQ(u.log.events().back(), "updateError:" + kFailed.toStdString());
        }
    }
}

}  // namespace
