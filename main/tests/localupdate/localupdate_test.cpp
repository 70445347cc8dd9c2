// The local firmware installer on a simulated stick: the good "swr" and "ipk" paths with the recording
// stand-ins, every failure of the installer, and names and archive members from a hostile stick.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <functional>
#include <map>

#include "localupdatetestsupport.h"
#include "standins.h"
#include "system/systemtestsupport.h"

namespace {

using namespace localupdatetest;

const char kStaging[] = "/mnt/UDISK/installPkg/";
const QString kName = "T1_Q31_fw_V1.2.3";

// Every file of the root outside the staging folder and the records an update writes on purpose.
std::map<std::string, std::string> filesOutsideStaging(const TempDeviceRoot &root) {
    std::map<std::string, std::string> result;
    for (const std::string &f : root.files()) {
        if (f.rfind(kStaging, 0) != 0 && f.rfind("/tmp/standins/", 0) != 0 && f != PRE_VERSION_CONFIG_FILE_PATH) {
            result[f] = root.read(f);
        }
    }
    return result;
}

// The files left in the staging folder.
std::vector<std::string> stagedFiles(const TempDeviceRoot &root) {
    std::vector<std::string> result;
    for (const std::string &f : root.files()) {
        if (f.rfind(kStaging, 0) == 0) {
            result.push_back(f);
        }
    }
    return result;
}

class LocalUpdateTest : public ::testing::Test, public StickRoot {
protected:
    void SetUp() override {
        g_coreBoardType = 1;
        setRunningVersion("V1.0.0");
        root.write("/overlay/upper/usr/bin/Tessaron/Tessaron", "old program");
        root.write("/overlay/upper/etc/machine.json", "{}");
        root.write("/device/.keep", "");
    }
    void TearDown() override {
        g_coreBoardType = 1;
        updatePkgName.clear();
    }

    // One run of the installer thread for a package name; the number of failures it reported.
    int install(const QString &name) {
        updatePkgName = name;
        LocalUpdateThread thread;
        std::atomic<int> failures{0};
        QObject::connect(&thread, &LocalUpdateThread::errUpdateFailed, [&failures] { ++failures; });
        thread.start();
        EXPECT_TRUE(thread.wait(60000));
        return failures;
    }

    StandIns standIns{root};
};

TEST_F(LocalUpdateTest, UsbCheckReadsPartitionTable) {
    const struct {
        const char *table;
        bool present;
    } rows[] = {
        {kStickDisk, true},
        {"major minor  #blocks  name\n\n   8        0   15633408 sda\n", true},
        {kEmmcOnly, false},
        {"major minor  #blocks  name\n\n", false},
        {"   8        0   15633408 sda\n", false},  // the first two lines are the header
    };
    for (const auto &row : rows) {
        root.write(PARTITIONS_FILE_PATH, row.table);
        EXPECT_EQ(LocalUpdateThread::usbCheck(), row.present) << row.table;
    }
    root.remove(PARTITIONS_FILE_PATH);
    EXPECT_FALSE(LocalUpdateThread::usbCheck());
}

// Names with blanks or a leading "-" are plain names: one argument each, never options.
TEST_F(LocalUpdateTest, GoodSwrPackageIsInstalledFromStaging) {
    for (const QString &name : {kName, QString("T1_Q31 new_fw_V1.2.3"), QString("-rf_Q31_fw_V1.2.3")}) {
        SCOPED_TRACE(name.toStdString());
        root.write("/overlay/upper/etc/machine.json", "{}");
        root.remove("/tmp/standins/calls.jsonl");
        addGoodPackage(name, "b.swr");
        ASSERT_EQ(install(name), 0);
        ASSERT_TRUE(standIns.waitForCalls("swupdate_cmd.sh", 1));
        const QList<StandInCall> calls = standIns.calls();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].args, (QStringList{"-i", QString::fromStdString(root.path(kStaging)) + "b.swr", "-e",
                                              "stable,upgrade_recovery"}));
        EXPECT_FALSE(root.exists(kStaging + (name + ".tar.gz").toStdString()));  // the archive is deleted
        EXPECT_EQ(root.read(std::string(kStaging) + "b.swr"), kFirmware);         // the unpacked files stay
        EXPECT_TRUE(root.exists(std::string(kStaging) + "configUpdate.ini"));
        EXPECT_FALSE(root.exists("/overlay/upper/usr/bin/Tessaron/Tessaron"));
        EXPECT_FALSE(root.exists("/overlay/upper/etc/machine.json"));
        EXPECT_EQ(root.read(PRE_VERSION_CONFIG_FILE_PATH), R"({"preVersion":"V1.0.0"})");
        EXPECT_TRUE(root.exists(stick(name + ".tar.gz")));  // the stick is left as it was
    }
}

TEST_F(LocalUpdateTest, FirstFirmwareInCaseInsensitiveOrderAndStaleFilesGone) {
    root.write(std::string(kStaging) + "0old.swr", "left from before");
    QTemporaryDir dir;
    for (const char *f : {"B.swr", "a.swr"}) {
        QFile file(dir.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kFirmware);
    }
    QFile ini(dir.filePath("configUpdate.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("swrMd5Value=" + md5sumOf(dir.filePath("a.swr")) + "\n").toUtf8());
    ini.close();
    pack(kName, dir.path());
    ASSERT_EQ(install(kName), 0);
    ASSERT_TRUE(standIns.waitForCalls("swupdate_cmd.sh", 1));
    EXPECT_EQ(standIns.calls()[0].args.value(1).toStdString(), root.path(kStaging) + "a.swr");
    EXPECT_FALSE(root.exists(std::string(kStaging) + "0old.swr"));
}

// Each failure ends in one errUpdateFailed, with nothing installed and nothing changed outside the staging
// folder, including for names and members that point elsewhere.
TEST_F(LocalUpdateTest, FailuresReportOnceAndInstallNothing) {
    const auto members = [this](const QJsonArray &m) {
        QDir().mkpath(QString::fromStdString(root.path(UDISK_ROOT_DIR)));
        makeTarGz(QString::fromStdString(root.path(stick(kName + ".tar.gz"))), m);
    };
    const QJsonObject fw{{"name", "a.swr"}, {"data", kFirmware}};
    const QString goodSum = QString::fromLatin1(QCryptographicHash::hash(kFirmware, QCryptographicHash::Md5).toHex());
    const QJsonObject ini{{"name", "configUpdate.ini"}, {"data", "swrMd5Value=" + goodSum + "\n"}};
    const struct {
        const char *name;
        std::function<void()> setUp;
        QString package = kName;
        bool stagingMade = true;
    } rows[] = {
        {"no stick", [this] { root.write(PARTITIONS_FILE_PATH, "major minor  #blocks  name\n\n"); }, kName, false},
        {"eMMC only", [this] { root.write(PARTITIONS_FILE_PATH, kEmmcOnly); }, kName, false},
        {"copy failed", [] {}},
        {"no firmware", [&] { members({ini}); }},
        {"no ini", [&] { members({fw}); }},
        {"another ini",
         [&] { members({fw, QJsonObject{{"name", "other.ini"}, {"data", "swrMd5Value=" + goodSum + "\n"}}}); }},
        {"wrong sum", [this] { addGoodPackage(kName, "a.swr", "0123456789abcdef0123456789abcdef"); }},
        {"upper-case sum", [&] { addGoodPackage(kName, "a.swr", goodSum.toUpper()); }},
        {"name leaving the stick",
         [this] { addGoodPackage("x"); QFile::rename(QString::fromStdString(root.path(stick("x.tar.gz"))),
                                                     QString::fromStdString(root.path("/mnt/x.tar.gz"))); },
         "../x", false},
        {"absolute member", [&] { members({fw, ini, QJsonObject{{"name", "/etc/evil.swr"}, {"data", "x"}}}); }},
        {"member with ..", [&] { members({fw, ini, QJsonObject{{"name", "../../../etc/evil"}, {"data", "x"}}}); }},
        {"symlink member",
         [&] { members({QJsonObject{{"name", "a.swr"}, {"type", "symlink"}, {"target", "/etc/machine.json"}}, ini}); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        root.remove("/tmp/standins/calls.jsonl");
        QDir(QString::fromStdString(root.path("/mnt"))).removeRecursively();
        root.write(PARTITIONS_FILE_PATH, kStickDisk);
        root.write("/etc/machine.json", R"({"version": "1.0.0"})");
        row.setUp();
        const auto before = filesOutsideStaging(root);
        EXPECT_EQ(install(row.package), 1);
        EXPECT_EQ(filesOutsideStaging(root), before);
        EXPECT_TRUE(standIns.calls().isEmpty());
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(root.path(kStaging))), row.stagingMade);
        EXPECT_FALSE(root.exists(std::string(kStaging) + "etc/evil.swr"));
        EXPECT_EQ(stagedFiles(root), std::vector<std::string>{});  // nothing of the package holds the storage
    }
}

// The updater reboots the device once it has installed the image: one that ends instead refused it (or could not
// run), a failure like the others.
TEST_F(LocalUpdateTest, SwrUpdaterThatEndsIsAFailure) {
    for (const auto how : {StandIns::UpdaterFailure::Refuses, StandIns::UpdaterFailure::Missing}) {
        SCOPED_TRACE(how == StandIns::UpdaterFailure::Refuses ? "refuses" : "missing");
        root.remove("/tmp/standins/calls.jsonl");
        standIns.failUpdater(how);
        addGoodPackage(kName, "a.swr");
        EXPECT_EQ(install(kName), 1);
        EXPECT_EQ(standIns.calls("swupdate_cmd.sh").size(), how == StandIns::UpdaterFailure::Refuses ? 1 : 0);
        EXPECT_EQ(stagedFiles(root), std::vector<std::string>{});  // the refused package is gone
    }
}

// Packages made alike carry the same time on their files (a vendor's reproducible build), and their
// configUpdate.ini the same size (a sum has 32 digits): each package is checked against the sum it states itself.
TEST_F(LocalUpdateTest, EachPackageIsCheckedAgainstItsOwnSum) {
    for (const char *image : {"first image\n", "second image\n"}) {
        SCOPED_TRACE(image);
        root.remove("/tmp/standins/calls.jsonl");
        QTemporaryDir dir;
        QFile fw(dir.filePath("a.swr"));
        ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
        fw.write(image);
        fw.close();
        QFile ini(dir.filePath("configUpdate.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("swrMd5Value=" + md5sumOf(fw.fileName()) + "\n").toUtf8());
        ini.close();
        const QString package = QString::fromStdString(root.path(stick(kName + ".tar.gz")));
        QDir().mkpath(QFileInfo(package).path());
        runTool("tar", {"czf", package, "--mtime=@1700000000", "a.swr", "configUpdate.ini"}, dir.path());
        EXPECT_EQ(install(kName), 0);
        ASSERT_TRUE(standIns.waitForCalls("swupdate_cmd.sh", 1));
    }
}

// "ipk" packages (board family 0, package not newer than the running firmware): the version and the reboot
// follow only a successful opkg.
TEST_F(LocalUpdateTest, IpkInstallGatesVersionAndRebootOnOpkg) {
    g_coreBoardType = 0;
    setRunningVersion("V2.0.0");
    const QString name = "Q31_V1.2.3a1.2.4_fw";
    for (const int status : {0, 1}) {
        SCOPED_TRACE(status);
        root.remove("/tmp/standins/calls.jsonl");
        root.write("/etc/machine.json", R"({"version": "1.0.0"})");
        standIns.setExitStatus("opkg", status);
        addGoodPackage(name, "fw.ipk");
        EXPECT_EQ(install(name), status == 0 ? 0 : 1);
        const QList<StandInCall> opkg = standIns.calls("opkg");
        ASSERT_EQ(opkg.size(), 1);
        EXPECT_EQ(opkg[0].args, (QStringList{"install", QString::fromStdString(root.path(kStaging)) + "fw.ipk"}));
        EXPECT_EQ(standIns.calls("reboot").size(), status == 0 ? 1 : 0);
        EXPECT_EQ(root.read("/etc/machine.json").find("1.2.4") != std::string::npos, status == 0);
    }
}

TEST_F(LocalUpdateTest, PackageScanListsNewerReadableNames) {
    setRunningVersion("V1.2.0");
    for (const char *f : {"b_x_y_V1.3.0.tar.gz", "A_x_y_V1.2.1.tar.gz", "c_x_y_V1.2.0.tar.gz", "d_x_y_V1.1.9.tar.gz",
                          "short_V9.tar.gz", "e_x_y_V2.0.0.zip", "f_x_y_.tar.gz", "g_x_y_V9..1.tar.gz",
                          "h_x_y_Vbeta.tar.gz"}) {
        root.write(stick(f), "p");
    }
    root.write(stick("dir_x_y_V3.0.0.tar.gz") + "/inner", "a folder, not a package");
    QList<QVariant> list;
    QMap<QString, QVariant> scratch;
    LocalUpdateThread::getFiles(UDISK_ROOT_DIR, list, scratch);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toMap(), (QMap<QString, QVariant>{{"name", "A_x_y_V1.2.1"}, {"version", "V1.2.1"}}));
    EXPECT_EQ(list[1].toMap(), (QMap<QString, QVariant>{{"name", "b_x_y_V1.3.0"}, {"version", "V1.3.0"}}));
    EXPECT_EQ(scratch, list[1].toMap());
}

}  // namespace
