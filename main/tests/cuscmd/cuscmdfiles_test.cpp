// The file commands (2, 3, 6, 7) and copyFile in a device root: the trees they leave on the stick and the
// device, failures that must be reported (stick full, identity folder missing), file names a shell would
// have taken as commands, and concurrent starts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "cuscmd/cuscmdfiles.h"
#include "cuscmdtestsupport.h"
#include "hosttool.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "motionboardsim.h"

namespace {

const char *kOddName = "a;touch PWNED;.ctb";

// For its life, the calling thread runs without privilege, and so do the threads it starts (a new thread takes
// its creator's capabilities): the command's thread, started from here, too. Root's capabilities (CI runs as
// root) read and remove any file whatever its permission bits, so the rows about a file that cannot be read or
// removed would pass on anything there. The user stays the same, the owner of the device root, which the
// checker of the tests' file access keeps inside a folder only that user may enter. A process without
// capabilities (any other user) is left as it is.
class WithoutPrivilege {
public:
    WithoutPrivilege() {
        EXPECT_EQ(syscall(SYS_capget, &m_header, m_saved), 0) << std::strerror(errno);
        __user_cap_data_struct none[2];
        std::copy(std::begin(m_saved), std::end(m_saved), std::begin(none));
        for (__user_cap_data_struct &set : none) {
            set.effective = 0;
        }
        EXPECT_EQ(syscall(SYS_capset, &m_header, none), 0) << std::strerror(errno);
    }
    ~WithoutPrivilege() { EXPECT_EQ(syscall(SYS_capset, &m_header, m_saved), 0) << std::strerror(errno); }
    WithoutPrivilege(const WithoutPrivilege &) = delete;
    WithoutPrivilege &operator=(const WithoutPrivilege &) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
};

class CusCmdFilesTest : public CusCmdFixture {
public:
    void seedDevice() {
        root.write("/device/config/userMachinePara.ini", "[General]\nLevelHeight=150\n");
        root.write("/device/config/trans_en.ini", "k=v\n");
        root.write("/device/config/.hidden", "h");
        root.write("/device/config/sub/keep.txt", "stays");
        root.write("/device/mengData.doc", "MASK-OLD");
        root.write("/device/VBK/factory/product.txt", "P0");
        root.write("/mnt/UDISK/trovRunning.log", std::string(10000, 'L'));
        root.write("/mnt/UDISK/trovRunning.log-bak", "older log");
        root.write("/usr/bin/Tessaron/torvemachine.ini", "[M]\nLevelHeight=160\n");
        root.write("/usr/bin/Tessaron/mengCalibrate.ini", "cal");
        root.write("/usr/bin/Tessaron/klwBingMsg.ini", "users");
        root.write("/usr/bin/Tessaron/config.json", "{}");
        root.write("/etc/machine.json", "{\"version\":\"1\"}");
        root.write("/tmp/mengLight.csv", "1,2,3");
    }
    void seedPrintFiles() {
        root.write("/mnt/UDISK/part.kldlpv4", std::string(9000, 'p'));
        root.write("/mnt/UDISK/RING.CTB", "ring");
        root.write(std::string("/mnt/UDISK/") + kOddName, "odd");
        root.write("/mnt/UDISK/notes.txt", "not a print file");
    }
    // Copy of a device folder as it is now, to compare with later.
    std::string snapshot(const std::string &devicePath) {
        snapshots.push_back(std::make_unique<QTemporaryDir>());
        const QString to = snapshots.back()->path() + "/copy";
        QProcess cp;
        cp.start("cp", {"-a", QString::fromStdString(host(devicePath)), to});
        cp.waitForFinished(30000);
        EXPECT_EQ(cp.exitCode(), 0);
        return to.toStdString();
    }
    // diff -r of two host folders; empty when equal.
    static std::string diffTrees(const std::string &a, const std::string &b) {
        QProcess diff;
        diff.start("diff", {"-r", QString::fromStdString(a), QString::fromStdString(b)});
        diff.waitForFinished(30000);
        const std::string out = diff.readAllStandardOutput().toStdString();
        return diff.exitCode() == 0 ? "" : (out.empty() ? "diff failed" : out);
    }
    // Names of the entries directly in a host folder, sorted.
    static QStringList entries(const std::string &hostDir) {
        return QDir(QString::fromStdString(hostDir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    bool pwned() const {
        for (const std::string &f : root.files()) {
            if (f.find("PWNED") != std::string::npos && f.find(kOddName) == std::string::npos) {
                return true;
            }
        }
        return QFileInfo::exists("PWNED") || QFileInfo::exists(QDir::homePath() + "/PWNED");
    }

    std::vector<std::unique_ptr<QTemporaryDir>> snapshots;
};

TEST_F(CusCmdFilesTest, LogCopyLeavesTheLogsAndTheDeviceFolderOnTheStick) {
    seedDevice();
    setMachine(30, 4, false);  // the ageing defaults above LevelHeight do not matter to a log copy
    stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd2"}})}});
    EXPECT_EQ(runFile("svc.TORVE"), CUS_CMD_STATE_DONE);
    EXPECT_EQ(diffTrees(host("/device"), host("/mnt/exUDISK/device")), "");
    EXPECT_EQ(root.read("/mnt/exUDISK/trovRunning.log"), root.read("/mnt/UDISK/trovRunning.log"));
    EXPECT_EQ(root.read("/mnt/exUDISK/trovRunning.log-bak"), "older log");
    EXPECT_EQ(entries(host("/mnt/exUDISK")),
              QStringList({"device", "svc.TORVE", "trovRunning.log", "trovRunning.log-bak"}));

    // Without the older log the run still succeeds; a second run replaces what the first left.
    root.remove("/mnt/UDISK/trovRunning.log-bak");
    root.remove("/mnt/exUDISK/trovRunning.log-bak");
    root.write("/mnt/UDISK/trovRunning.log", "new log");
    root.write("/device/config/trans_en.ini", "k=w\n");
    EXPECT_EQ(runFile("svc.TORVE"), CUS_CMD_STATE_DONE);
    EXPECT_EQ(root.read("/mnt/exUDISK/trovRunning.log"), "new log");
    EXPECT_FALSE(root.exists("/mnt/exUDISK/trovRunning.log-bak"));
    EXPECT_EQ(diffTrees(host("/device"), host("/mnt/exUDISK/device")), "");
}

TEST_F(CusCmdFilesTest, RunOutcomes) {
    struct Row {
        const char *name;
        QJsonObject file;
        std::function<void(CusCmdFilesTest &)> prepare;
        int state;
        std::function<void(CusCmdFilesTest &)> check;
    };
    const QJsonObject identity = group({{"Cmd", "Cmd7"}, {"strSnum", "SN1"}});
    const std::vector<Row> rows = {
        {"print files copied, odd name a plain name",
         QJsonObject{{"PARAMS", group({{"Cmd", "Cmd3"}})}},
         [](CusCmdFilesTest &t) {
             t.seedPrintFiles();
             t.root.write(std::string("/mnt/exUDISK/") + kOddName, "stale copy to be replaced");
         },
         CUS_CMD_STATE_DONE,
         [](CusCmdFilesTest &t) {
             EXPECT_EQ(entries(t.host("/mnt/exUDISK")),
                       QStringList({"RING.CTB", kOddName, "part.kldlpv4", "svc.TORVE"}));
             EXPECT_EQ(t.root.read(std::string("/mnt/exUDISK/") + kOddName), "odd");
             EXPECT_EQ(t.root.read("/mnt/exUDISK/part.kldlpv4"), std::string(9000, 'p'));
             EXPECT_FALSE(t.pwned());
         }},
        {"no print files", QJsonObject{{"PARAMS", group({{"Cmd", "Cmd3"}})}},
         [](CusCmdFilesTest &t) { t.root.write("/mnt/UDISK/notes.txt", "x"); }, CUS_CMD_STATE_CMD_FAILED,
         [](CusCmdFilesTest &t) { EXPECT_EQ(entries(t.host("/mnt/exUDISK")), QStringList({"svc.TORVE"})); }},
        {"only a log copy", QJsonObject{{"PARAMS", group({{"Cmd", "Cmd2"}})}},
         [](CusCmdFilesTest &t) { t.seedDevice(); }, CUS_CMD_STATE_DONE, nullptr},
        {"identity, then an unknown command",
         QJsonObject{{"CUS_CMD_LIST", group({{"Cmd1", "id"}, {"Cmd2", "unknown"}})},
                     {"id", identity},
                     {"unknown", group({{"Cmd", "Cmd8"}})}},
         [](CusCmdFilesTest &t) { t.seedDevice(); }, CUS_CMD_STATE_CMD_FAILED,
         [](CusCmdFilesTest &t) { EXPECT_EQ(t.root.read("/device/VBK/factory/snum.txt"), "SN1"); }},
        {"a rejected group stops every command",
         QJsonObject{{"CUS_CMD_LIST", group({{"Cmd1", "id"}, {"Cmd2", "bad"}})},
                     {"id", identity},
                     {"bad", group({{"Cmd", "Cmd1"}, {"fDemand_high", "500"}, {"iDemand_speed", "5"}})}},
         [](CusCmdFilesTest &t) { t.seedDevice(); }, CUS_CMD_STATE_PARAM_ERROR,
         [](CusCmdFilesTest &t) { EXPECT_FALSE(t.root.exists("/device/VBK/factory/snum.txt")); }},
        {"a log copy without a log", QJsonObject{{"PARAMS", group({{"Cmd", "Cmd2"}})}},
         [](CusCmdFilesTest &t) { t.root.write("/device/x", "x"); }, CUS_CMD_STATE_CMD_FAILED, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(QString::fromStdString(root.dir())).removeRecursively();
        SetUp();
        row.prepare(*this);
        stickFile(row.file);
        EXPECT_EQ(runFile("svc.TORVE"), row.state);
        if (row.check) {
            row.check(*this);
        }
    }
}

TEST_F(CusCmdFilesTest, ExportRemoveAndImport) {
    seedDevice();
    root.write("/mnt/exUDISK/torvemachine.ini", "[M]\nLevelHeight=170\n");
    root.write("/mnt/exUDISK/mengData.doc", "MASK-NEW");
    root.write("/mnt/exUDISK/config/userCustom.ini", "custom");
    const std::string deviceBefore = snapshot("/device");
    stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd6"}, {"bExDevice", "1"}, {"bExMachineParas", "1"},
                                            {"bExMengLight", "1"}, {"bExKlwBing", "1"}, {"bRmKlwBing", "1"},
                                            {"bRmUserConfig", "1"}, {"bRmMengData", "1"}, {"bInMachineParas", "1"},
                                            {"bInMengData", "1"}, {"bInUserConfig", "1"}})}});
    EXPECT_EQ(runFile("svc.TORVE"), CUS_CMD_STATE_DONE);

    // Exports: /device as it was, the parameter, cloud and light files.
    EXPECT_EQ(diffTrees(deviceBefore, host("/mnt/exUDISK/export/device")), "");
    EXPECT_EQ(entries(host("/mnt/exUDISK/export")),
              QStringList({"config.json", "device", "klwBingMsg.ini", "machine.json", "mengCalibrate.ini",
                           "mengLight.csv", "torvemachine.ini"}));
    EXPECT_EQ(root.read("/mnt/exUDISK/export/torvemachine.ini"), "[M]\nLevelHeight=160\n");
    EXPECT_EQ(root.read("/mnt/exUDISK/export/klwBingMsg.ini"), "users");
    // Removals: the cloud files, the files of the user configuration (folder and sub-folder stay).
    EXPECT_FALSE(root.exists("/usr/bin/Tessaron/klwBingMsg.ini"));
    EXPECT_FALSE(root.exists("/usr/bin/Tessaron/config.json"));
    EXPECT_EQ(entries(host("/device/config")), QStringList({"sub", "userCustom.ini"}));
    EXPECT_EQ(root.read("/device/config/sub/keep.txt"), "stays");
    // Imports: what the stick's root holds; what it lacks stays as it was.
    EXPECT_EQ(root.read("/usr/bin/Tessaron/torvemachine.ini"), "[M]\nLevelHeight=170\n");
    EXPECT_EQ(root.read("/etc/machine.json"), "{\"version\":\"1\"}");
    EXPECT_EQ(root.read("/device/mengData.doc"), "MASK-NEW");
    EXPECT_EQ(root.read("/device/config/userCustom.ini"), "custom");
}

TEST_F(CusCmdFilesTest, FailedWritesAndRemovalsFailTheCommand) {
    struct Row {
        const char *name;
        QJsonObject params;
        std::function<void(CusCmdFilesTest &)> prepare;
        std::function<void(CusCmdFilesTest &)> check;
    };
    const std::vector<Row> rows = {
        {"identity folder missing", group({{"Cmd", "Cmd7"}, {"strProduct", "P1"}, {"strSnum", "S1"}}),
         [](CusCmdFilesTest &t) { t.root.remove("/device/VBK/factory/product.txt"); },
         [](CusCmdFilesTest &t) { EXPECT_FALSE(t.root.exists("/device/VBK/factory/product.txt")); }},
        {"user configuration file that cannot be removed", group({{"Cmd", "Cmd6"}, {"bRmUserConfig", "1"}}),
         [](CusCmdFilesTest &t) { ::chmod(t.host("/device/config").c_str(), 0555); },
         [](CusCmdFilesTest &t) {
             ::chmod(t.host("/device/config").c_str(), 0755);
             EXPECT_TRUE(t.root.exists("/device/config/trans_en.ini"));
         }},
        {"export that fails keeps the cloud files",
         group({{"Cmd", "Cmd6"}, {"bExKlwBing", "1"}, {"bRmKlwBing", "1"}}),
         [](CusCmdFilesTest &t) { t.root.write("/mnt/exUDISK/export", "a file where the folder should be"); },
         [](CusCmdFilesTest &t) { EXPECT_EQ(t.root.read("/usr/bin/Tessaron/klwBingMsg.ini"), "users"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(QString::fromStdString(root.dir())).removeRecursively();
        SetUp();
        seedDevice();
        if (row.name == std::string("identity folder missing")) {
            QDir(QString::fromStdString(host("/device/VBK"))).removeRecursively();
        }
        row.prepare(*this);
        stickFile(QJsonObject{{"PARAMS", row.params}});
        {
            const WithoutPrivilege unprivileged;
            EXPECT_EQ(runFile("svc.TORVE"), CUS_CMD_STATE_CMD_FAILED);
        }
        row.check(*this);
    }
    // Without privilege the configuration is removed from a folder that may be written: the rows failed on what
    // they set.
    QDir(QString::fromStdString(root.dir())).removeRecursively();
    SetUp();
    seedDevice();
    stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd6"}, {"bRmUserConfig", "1"}})}});
    {
        const WithoutPrivilege unprivileged;
        EXPECT_EQ(runFile("svc.TORVE"), CUS_CMD_STATE_DONE);
    }
    EXPECT_FALSE(root.exists("/device/config/trans_en.ini"));
}

TEST_F(CusCmdFilesTest, CopyFileResultsAndTargets) {
    root.write("/mnt/UDISK/a.ctb", "new content");
    root.write("/device/secret", "secret");
    QDir().mkpath(QString::fromStdString(host("/mnt/exUDISK/dir")));
    struct Row {
        const char *name;
        const char *from;
        const char *to;
        std::function<void(CusCmdFilesTest &)> prepare;
        int result;
        const char *written;  // device path that must hold the new content
    };
    const std::vector<Row> rows = {
        {"new target", "/mnt/UDISK/a.ctb", "/mnt/exUDISK/a.ctb", nullptr, 0, "/mnt/exUDISK/a.ctb"},
        {"longer old target replaced", "/mnt/UDISK/a.ctb", "/mnt/exUDISK/a.ctb",
         [](CusCmdFilesTest &t) { t.root.write("/mnt/exUDISK/a.ctb", std::string(50000, 'o')); }, 0,
         "/mnt/exUDISK/a.ctb"},
        {"link as target replaced, its file untouched", "/mnt/UDISK/a.ctb", "/mnt/exUDISK/link.ctb",
         [](CusCmdFilesTest &t) {
             ASSERT_EQ(::symlink(t.host("/device/secret").c_str(), t.host("/mnt/exUDISK/link.ctb").c_str()), 0);
         },
         0, "/mnt/exUDISK/link.ctb"},
        {"folder with its slash", "/mnt/UDISK/a.ctb", "/mnt/exUDISK/dir/", nullptr, 0, "/mnt/exUDISK/dir/a.ctb"},
        {"folder without its slash", "/mnt/UDISK/a.ctb", "/mnt/exUDISK/dir", nullptr, 0, "/mnt/exUDISK/dira.ctb"},
        {"no source", "/mnt/UDISK/none.ctb", "/mnt/exUDISK/none.ctb", nullptr, -1, nullptr},
        {"source unreadable", "/mnt/UDISK/a.ctb", "/mnt/exUDISK/b.ctb",
         [](CusCmdFilesTest &t) { ::chmod(t.host("/mnt/UDISK/a.ctb").c_str(), 0); }, -2, nullptr},
        {"target folder missing", "/mnt/UDISK/a.ctb", "/mnt/exUDISK/gone/a.ctb", nullptr, -3, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.prepare) {
            row.prepare(*this);
        }
        {
            const WithoutPrivilege unprivileged;
            EXPECT_EQ(copyFile(row.from, row.to), row.result);
        }
        ::chmod(host("/mnt/UDISK/a.ctb").c_str(), 0644);
        if (row.written != nullptr) {
            EXPECT_FALSE(QFileInfo(QString::fromStdString(host(row.written))).isSymLink());
            EXPECT_EQ(root.read(row.written), "new content");
        }
    }
    EXPECT_EQ(root.read("/device/secret"), "secret");
}

// Runs inside a user and mount namespace (started by the test below), where the stick is a 64 KiB tmpfs.
void runOnFullStick(const std::string &parentRoot, CusCmdFixture &t) {
    qputenv("TESSARON_ROOT", QByteArray::fromStdString(parentRoot));
    const std::string stick = parentRoot + "/mnt/exUDISK";
    struct Row {
        const char *name;
        const char *cmd;
    };
    for (const Row &row : {Row{"print files", "Cmd3"}, Row{"logs", "Cmd2"}}) {
        SCOPED_TRACE(row.name);
        for (const QString &e : QDir(QString::fromStdString(stick)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            QFileInfo(QString::fromStdString(stick) + "/" + e).isDir()
                ? (void)QDir(QString::fromStdString(stick) + "/" + e).removeRecursively()
                : (void)QFile::remove(QString::fromStdString(stick) + "/" + e);
        }
        writeCmdFile(stick + "/svc.TORVE", QJsonObject{{"PARAMS", group({{"Cmd", row.cmd}})}});
        EXPECT_EQ(t.runFile("svc.TORVE"), CUS_CMD_STATE_CMD_FAILED);
    }
    // A copy that does not fit leaves the file it would have replaced as it was, and no temporary beside it.
    const QString folder = QString::fromStdString(stick);
    for (const QString &e : QDir(folder).entryList(QDir::Files)) {
        QFile::remove(folder + "/" + e);
    }
    const auto put = [&folder](const QString &name, const QByteArray &data) {
        QFile f(folder + "/" + name);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    };
    ASSERT_TRUE(put("big0.ctb", "the older copy"));
    ASSERT_TRUE(put("filler", QByteArray(36000, 'f')));
    EXPECT_EQ(copyFile("/mnt/UDISK/big0.ctb", "/mnt/exUDISK/big0.ctb"), -4);
    QFile kept(folder + "/big0.ctb");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the older copy");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({"big0.ctb", "filler"}));
}

TEST_F(CusCmdFilesTest, StickThatFillsUpEndsAsFailure) {
    const QByteArray parentRoot = qgetenv("CUSCMD_FULL_STICK_ROOT");
    if (!parentRoot.isEmpty()) {
        runOnFullStick(parentRoot.toStdString(), *this);
        return;
    }
    SKIP_UNLESS_HOST_HAS("unshare");
    seedDevice();
    for (int i = 0; i < 3; ++i) {
        root.write("/mnt/UDISK/big" + std::to_string(i) + ".ctb", std::string(40000, 'b'));
    }
    root.write("/mnt/UDISK/trovRunning.log", std::string(100000, 'L'));
    // The same test, run again as root of a new namespace with a small tmpfs over the stick.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CUSCMD_FULL_STICK_ROOT", QString::fromStdString(root.dir()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString stick = QString::fromStdString(host("/mnt/exUDISK"));
    child.start(QString::fromStdString(hosttool::find("unshare")), {"-Urm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$1\" && exec \"$2\" \"$3\"",
                            "sh", stick, QCoreApplication::applicationFilePath(),
                            "--gtest_filter=CusCmdFilesTest.StickThatFillsUpEndsAsFailure"});
    // unshare that is there and refuses the namespace, or hangs, fails the test with what it said.
    const bool ended = child.waitForFinished(60000);
    const QString out = QString::fromUtf8(child.readAll());
    ASSERT_TRUE(ended) << "unshare -Urm did not end within 60 s: " << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST_F(CusCmdFilesTest, ConcurrentStartsRunOnce) {
    // The board reports no move done until the gate opens, so the run lasts until every start below is made
    // however the starting threads are scheduled.
    std::atomic<bool> gate {false};
    ScriptedBoard board([&gate](const std::string &text) {
        const std::string type = text.substr(0, text.find_first_of(" :"));
        return type == "M114" && !gate.load() ? std::string() : type + "_OK";
    });
    auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
    port->setReplyWaitMs(20);
    setPrinterSerial(port);
    CusCmdTiming slow;
    slow.scale = 0.3;
    setCusCmdTiming(slow);
    stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd1"}, {"fDemand_high", "10"}, {"iDemand_speed", "5"}})}});
    // What the refused starts name: the identity write, which would leave a file behind.
    stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd7"}, {"strSnum", "X"}})}}, "other.TORVE");
    QDir().mkpath(QString::fromStdString(host("/device/VBK/factory")));

    // The run is claimed by the time the start returns, not when its thread gets to run; a start right after
    // it, likely before that thread ran, is refused and leaves the run its file.
    start_cus_cmd_task("svc.TORVE");
    EXPECT_EQ(getCusCmdState(), CUS_CMD_STATE_RUNNING);
    start_cus_cmd_task("other.TORVE");
    std::vector<std::thread> starters;
    std::atomic<int> ready {0};
    for (int i = 0; i < 16; ++i) {
        starters.emplace_back([&ready] {
            ++ready;
            while (ready.load() < 16) {
            }
            start_cus_cmd_task("other.TORVE");
        });
    }
    for (std::thread &t : starters) {
        t.join();
    }
    gate = true;
    EXPECT_EQ(waitForOutcome(10000), CUS_CMD_STATE_DONE);
    EXPECT_TRUE(stopCusCmdRun(5000));
    EXPECT_EQ(board.frames().filter(QRegularExpression("^G0 Z1000 ")).size(), 1);
    EXPECT_FALSE(root.exists("/device/VBK/factory/snum.txt"));
    setPrinterSerial(nullptr);
}

}  // namespace
