// A USB stick in a test's device root: /proc/partitions listing it and firmware packages on it, made with GNU
// tar, gzip and md5sum as a vendor would make them.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <mutex>
#include <string>

#include "config/globalfunc.h"
#include "system/localupdatethread.h"
#include "config/machineinfo.h"
#include "tempdevroot.h"

namespace localupdatetest {

const char kStickDisk[] = "major minor  #blocks  name\n\n 179        0    7634944 mmcblk0\n"
                          "   8        0   15633408 sda\n   8        1   15632384 sda1\n";
const char kEmmcOnly[] = "major minor  #blocks  name\n\n 179        0    7634944 mmcblk0\n"
                         " 179        1      32768 mmcblk0p1\n";
const char kFirmware[] = "firmware image bytes\n";

inline QString runTool(const QString &program, const QStringList &args, const QString &dir = QString()) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The sum as md5sum prints it.
inline QString md5sumOf(const QString &hostPath) { return runTool("md5sum", {hostPath}).section(' ', 0, 0); }

inline void setRunningVersion(const QString &v) {
    std::lock_guard<std::mutex> lock(g_machineInfoLock);
    g_machineInfo.version = v;
}

// Packs every entry of a host folder with GNU tar as <name>.tar.gz on the stick of root.
inline void packFolder(const TempDeviceRoot &root, const QString &name, const QString &hostDir) {
    const QString target =
        QString::fromStdString(root.path(UDISK_ROOT_DIR "/" + name.toStdString() + ".tar.gz"));
    QDir().mkpath(QFileInfo(target).path());
    const QStringList entries = QDir(hostDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    runTool("tar", QStringList{"czf", target, "--"} + entries, hostDir);
}

// A package with one firmware file and a configUpdate.ini of its sum ("sum" overrides the sum).
inline void addGoodPackage(const TempDeviceRoot &root, const QString &name, const QString &firmware = "a.swr",
                           const QString &sum = QString()) {
    QTemporaryDir dir;
    QFile fw(dir.filePath(firmware));
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    fw.write(kFirmware);
    fw.close();
    const QString md5 = sum.isNull() ? md5sumOf(fw.fileName()) : sum;
    QFile ini(dir.filePath("configUpdate.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("swrMd5Value=" + md5 + "\n").toUtf8());
    ini.close();
    packFolder(root, name, dir.path());
}

// A test root with a USB stick listed in /proc/partitions.
class StickRoot {
public:
    StickRoot() { root.write(PARTITIONS_FILE_PATH, kStickDisk); }

    std::string stick(const QString &file) const { return (UDISK_ROOT_DIR "/" + file).toStdString(); }
    void addGoodPackage(const QString &name, const QString &firmware = "a.swr", const QString &sum = QString()) {
        localupdatetest::addGoodPackage(root, name, firmware, sum);
    }
    void pack(const QString &name, const QString &hostDir) const { packFolder(root, name, hostDir); }

    TempDeviceRoot root;
};

}  // namespace localupdatetest
