// The simulated printer's own devices as the program meets them: the reboot stand-in of the seed and the USB
// stick that scripts/usbstick.sh plugs and pulls, read by the program's stick checks and file list.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "system/commandrunner.h"
#include "guitestsupport.h"
#include "klWidgets/filelistparts.h"
#include "print/klprintfilelist.h"
#include "system/localupdatethread.h"
#include "tempdevroot.h"

namespace {

const QString kStickScript = QString(TESSARON_SIM_ROOTFS) + "/../../scripts/usbstick.sh";

int stick(const QStringList &args) {
    QProcess p;
    p.start("bash", QStringList{kStickScript} + args);
    if (!p.waitForFinished(30000)) {
        return -1;
    }
    return p.exitCode();
}

QStringList stickFiles() {
    KLPrintFileListRefresh scanner;
    QList<QVariant> list;
    scanner.addPrintFileByPath(list, "/mnt/exUDISK/", "usb");
    QStringList names;
    for (const QVariant &v : list) {
        names << v.toMap().value("name").toString();
    }
    return names;
}

}  // namespace

// "reboot -f" as a screen runs it reaches the seed's stand-in, which asks run.sh for the restart.
TEST(SimulatedDevices, SeedRebootLeavesTheRequestForRunSh) {
    TempDeviceRoot root;
    seedPrinterRoot(root);
    EXPECT_EQ(commandrunner::run(REBOOT_PATH, {"-f"}), 0);
    EXPECT_TRUE(root.exists("/reboot.request"));
    EXPECT_EQ(root.read("/tmp/commands.log"), "reboot -f\n");
}

// Plugged, every reader of the program sees the stick and its files; pulled, none does, and the folder
// keeps its files. A stick can go in again while nothing else changed.
TEST(SimulatedDevices, UsbStickPlugAndPullAsTheProgramSeesThem) {
    TempDeviceRoot root;
    QTemporaryDir stickDir;
    ASSERT_TRUE(stickDir.isValid());
    const std::string stickPath = stickDir.path().toStdString();
    QFile(stickDir.filePath("cube.kldlpv4")).open(QIODevice::WriteOnly);

    struct Step {
        const char *what;
        QStringList args;
        bool present;
    };
    const QString r = QString::fromStdString(root.dir());
    const Step steps[] = {
        {"fresh root, pulled", {"pull", r}, false},
        {"plugged", {"plug", r, QString::fromStdString(stickPath)}, true},
        {"pulled", {"pull", r}, false},
        {"plugged again", {"plug", r, QString::fromStdString(stickPath)}, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(stick(s.args), 0);
        EXPECT_EQ(filelists::usbStickPresent(), s.present);
        EXPECT_EQ(LocalUpdateThread::usbCheck(false), s.present);
        EXPECT_EQ(root.exists("/dev/sda") || root.exists("/dev/sda1"), s.present);  // what the import copies by
        EXPECT_EQ(stickFiles(), s.present ? QStringList{"cube.kldlpv4"} : QStringList{});
        EXPECT_TRUE(QDir(QString::fromStdString(root.path("/mnt/exUDISK"))).exists());
    }
    EXPECT_TRUE(QFile::exists(QString::fromStdString(stickPath + "/cube.kldlpv4")));
    // An export the program writes lands on the stick itself.
    root.write("/mnt/exUDISK/export/log.txt", "x");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(stickPath + "/export/log.txt")));
    // A mount point holding files of its own is not taken over.
    ASSERT_EQ(stick({"pull", r}), 0);
    root.write("/mnt/exUDISK/own.kldlpv4", "");
    EXPECT_NE(stick({"plug", r, QString::fromStdString(stickPath)}), 0);
    EXPECT_TRUE(root.exists("/mnt/exUDISK/own.kldlpv4"));
}
