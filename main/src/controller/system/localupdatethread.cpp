#include "system/localupdatethread.h"

#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <mutex>

#include "system/commandrunner.h"
#include "system/firmwareupdater.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/machineinfo.h"
#include "system/safeunpack.h"
#include "config/logcategories.h"

bool g_isRemoteUpdate = false;
QString updatePkgName;
QString updatePkgVersion;

namespace {

const char kStickDir[] = UDISK_ROOT_DIR "/";
const char kMd5File[] = "configUpdate.ini";
const char kMd5Key[] = "swrMd5Value";

// The sum a package's configUpdate.ini states. Qt keeps the settings files it has read and reads one again only
// when its size or time has changed; an unpacked file carries the time its archive gives it, and every such file
// has the same size (a sum has 32 digits), so the next package's file would be taken for the last one's. A copy
// under a name of its own is read instead.
QString statedSum(const QString &iniPath) {
    QFile ini(iniPath);
    QDir().mkpath(devicePath("/tmp"));
    QTemporaryFile copy(devicePath("/tmp") + "/configUpdate-XXXXXX.ini");
    if (!ini.open(QIODevice::ReadOnly) || !copy.open() || copy.write(ini.readAll()) < 0 || !copy.flush()) {
        return QString();
    }
    return QSettings(copy.fileName(), QSettings::IniFormat).value(kMd5Key).toString();
}

QString runningVersion() {
    std::lock_guard<std::mutex> lock(g_machineInfoLock);
    return g_machineInfo.version;
}

}  // namespace

bool LocalUpdateThread::usbCheck(bool log) {
    if (log) {
        qCDebug(lcSystem) << "enter UpdateDownloadWidget::usbCheck";
    }
    QFile file(devicePath(PARTITIONS_FILE_PATH));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    file.readLine();  // column header
    file.readLine();  // empty line
    QStringList disks;
    while (!file.atEnd()) {
        const QStringList parts = QString::fromLocal8Bit(file.readLine()).split(' ', Qt::SkipEmptyParts);
        const QString name = parts.isEmpty() ? QString() : parts.last().trimmed();
        if (!name.contains("sd")) {
            continue;
        }
        // One entry per disk: a partition replaces the disk it belongs to.
        if (!disks.isEmpty() && name.contains(disks.last().left(3))) {
            disks.last() = name;
        } else {
            disks << name;
        }
    }
    return !disks.isEmpty();
}

bool LocalUpdateThread::isPackageName(const QString &name) { return isBareFileName(name) && !name.contains(".."); }

void LocalUpdateThread::getFiles(const QString &folder, QList<QVariant> &list, QMap<QString, QVariant> &scratch) {
    const QString running = runningVersion();
    const QFileInfoList files =
        QDir(devicePath(folder)).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &info : files) {
        const QString path = info.filePath();
        if (!path.endsWith(".tar.gz")) {
            continue;
        }
        qCDebug(lcSystem) << "LocalUpdateListWidget::getFiles, filePathName is " << path;
        const QString name = info.fileName().chopped(7);
        const QString version = getFirmwarePkgVersion(name, true);
        // A name the installer would refuse, or one that carries no version, is never offered.
        if (!isPackageName(name) || version.isEmpty() || version == "0.0.0") {
            qCDebug(lcSystem) << "LocalUpdateListWidget::getFiles, skipped " << name;
            continue;
        }
        if (compareVersion(running, version) > 0) {
            scratch.insert("name", name);
            scratch.insert("version", "V" + version);
            list.append(scratch);
        }
    }
}

void LocalUpdateThread::run() { firmwareUpdate(); }

void LocalUpdateThread::fail(const char *log) {
    qCWarning(lcSystem) << log;
    // Nothing was installed: the staged package would only hold the storage until the next update.
    removeStagedPackage();
    emit errUpdateFailed();
}

void LocalUpdateThread::firmwareUpdate() {
    qCDebug(lcSystem) << "enter UpdateDownloadWidget::firmwareUpdate";
    const QString name = updatePkgName;
    if (!usbCheck()) {
        return fail("uDisk Error");
    }
    const QString pkgFile = name + ".tar.gz";
    qCDebug(lcSystem) << "updatePkgName is " << name;
    // The name comes from the stick: it may only name a file in the stick's top folder.
    if (!isPackageName(pkgFile)) {
        return fail("package name refused");
    }
    const QString staging = devicePath(INSTALL_PKG_DIR);
    QDir().mkpath(staging);
    removePathFile(INSTALL_PKG_DIR, "*.*");
    const QString from = devicePath(kStickDir + pkgFile);
    qCDebug(lcSystem) << "copy pkg file, the command is " << from << "->" << staging;
    // QFile::copy writes into a temporary file and renames it: the package arrives whole or not at all.
    if (!QFile::copy(from, staging + pkgFile)) {
        return fail("Local upgrade copy failed");
    }
    updateFirmwarePkg();
}

void LocalUpdateThread::updateFirmwarePkg() {
    const QString archive = findPathFileExist(INSTALL_PKG_DIR, "tar.gz");
    if (archive.isEmpty()) {
        return fail("Local upgrade copy failed");
    }
    const QString firmware = unzipFirmwareInstallPackage(archive);
    const QString firmwarePath = QString(INSTALL_PKG_DIR) + firmware;
    savePreviousVersionNumConfig();
    const QString kind = firmwarePath.right(3);
    const QString image = devicePath(firmwarePath);
    if (kind == "swr") {
        // The updater reboots the device once it has installed the image; it ending means it did not.
        if (!runFirmwareUpdater(image)) {
            return fail("swupdate_cmd.sh did not install the firmware");
        }
    } else if (kind == "ipk") {
        const QStringList args = {"install", image};
        qCDebug(lcSystem) << "install soft pkg, the command is " << OPKG_PATH << args;
        // The version and the reboot follow only a finished installation.
        const int status = commandrunner::run(OPKG_PATH, args, -1);
        if (status != 0) {
            qCWarning(lcSystem) << "opkg ended with" << status;
            return fail("opkg install failed");
        }
        changeCurrentVersionToIPK(archive);
        commandrunner::run(REBOOT_PATH, {}, 60000);
    }
}

QString LocalUpdateThread::unzipFirmwareInstallPackage(const QString &pkgFile) {
    const QString archive = QString(INSTALL_PKG_DIR) + pkgFile;
    qCDebug(lcSystem) << "unzip pkg file, the command is " << "tar" << archive << "->" << INSTALL_PKG_DIR;
    ::sync();
    QString why;
    if (!safeUnpackTarGz(archive, INSTALL_PKG_DIR, &why)) {
        qCWarning(lcSystem) << why;
        fail("Unzip pkg file error，no upgradeable firmware found");
        return QString();
    }
    const QString kind = UseFirmwareUpgradeSuffix(getFirmwarePkgVersion(pkgFile, false));
    const QString firmware = findPathFileExist(INSTALL_PKG_DIR, kind);
    if (firmware.isEmpty()) {
        fail("Unzip pkg file error，no upgradeable firmware found");
        return QString();
    }
    if (findPathFileExist(INSTALL_PKG_DIR, "ini").isEmpty()) {
        fail("err: no found md5 value config file!!!");
        return QString();
    }
    if (!checkFirmwareMD5Value(INSTALL_PKG_DIR, firmware)) {
        fail("err: md5 value check failed!!!");
        return QString();
    }
    removeConfigureFile();
    QFile::remove(devicePath(archive));
    return firmware;
}

bool LocalUpdateThread::checkFirmwareMD5Value(const QString &folder, const QString &firmwareFile) {
    const QString expected = statedSum(devicePath(folder + kMd5File));
    qCDebug(lcSystem) << "LocalUpdateThread::checkFirmwareMD5Value swrMd5Value of configUpdate is " << expected;
    // Computed here rather than by md5sum, so no command line is built from the file name.
    const QString digest = getFileMd5(folder + firmwareFile);
    qCDebug(lcSystem) << "LocalUpdateThread::checkFirmwareMD5Value md5sum is " << digest;
    // A missing file or key gives nothing to compare: never a match.
    return !digest.isEmpty() && digest == expected;
}
