// Cloud print and firmware over the MQTT link: the request, the header answer, the download and its end.
// Requests run on the MQTT client's thread that delivered them, which waits for the header answer (a slow
// server holds the link's later messages up to the header time-out, as the link's other slow actions do); the
// answer comes in that thread; progress, error and finish arrive on the downloader's thread.
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "system/commandrunner.h"
#include "devroot_qt.h"
#include "network/downloadmanager.h"
#include "config/globalfunc.h"
#include "cloud/cloudprinter.h"
#include "cloud/klhttpserver.h"
#include "cloud/kliotmanager.h"
#include "print/machineclaim.h"
#include "print/printfiledata.h"
#include "cloud/remoteupdate.h"
#include "system/firmwareupdater.h"
#include "system/safeunpack.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"
#include "config/syncfile.h"

namespace {

const char kPkgDir[] = "/mnt/UDISK/installPkg/";
const char kPrintDir[] = "/mnt/UDISK/";
const char kTmpCloudDir[] = "/mnt/UDISK/tmpCloud/";
const char kUpgradeFile[] = "/usr/bin/Tessaron/upgrade.ini";

// A name from outside as a bare file name: its last path component; empty when none is left.
QString bareName(const QString &name) {
    QString last = name;
    last.replace('\\', '/');
    last = last.mid(last.lastIndexOf('/') + 1);
    return isBareFileName(last) ? last : QString();
}

// Makes the folder or empties it of files.
void prepareFolder(const QString &deviceDir) {
    QDir dir(devicePath(deviceDir));
    if (!dir.exists()) {
        QDir().mkpath(dir.path());
        return;
    }
    for (const QString &f : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        dir.remove(f);
    }
}

void setUpgV(int value) {
    QSettings upgrade(devicePath(kUpgradeFile), QSettings::IniFormat);
    upgrade.setValue("upgV", value);
    saveSettings(upgrade);
}

}  // namespace

void KLIotManager::setHeaderTimeoutSeconds(int seconds) {
    m_headerSeconds = seconds;
}

void KLIotManager::callPrintCloudPrintFile(const QString &url) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_downloadLock);
        if (m_downloading || !claimMachine(MachineOwner::CloudDownload, BusyState::FileTransfer)) {
            addAttributesToQueue("machineStatus", machineBusyNumber());
            addTelemetryToQueue("usedVolume", 0);
            addTelemetryToQueue("printJobTime", 0);
            return;
        }
        m_downloading = true;
        m_isUpgrade = false;
        addAttributesToQueue("print", url);
    }
    if (!m_httpServer->getFileMd5(url, m_headerSeconds)) {
        failRequest();
    }
}

void KLIotManager::callUpgradeFromCloudFile(const QString &url) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_downloadLock);
        // A second request while an upgrade holds the machine is refused like any other: the owner's own
        // claim would let it through and start a second download over the first.
        if (m_downloading || holdsMachine(MachineOwner::Upgrade) ||
            !claimMachine(MachineOwner::Upgrade, BusyState::Upgrade)) {
            addAttributesToQueue("machineStatus", machineBusyNumber());
            return;
        }
        m_isUpgrade = true;
        addEventToQueue("upgradeStatus", 1);
        addTelemetryToQueue("dProgress", 0);
    }
    if (!m_httpServer->getFileMd5(url, m_headerSeconds)) {
        failRequest();
    }
}

void KLIotManager::failRequest() {
    std::lock_guard<std::recursive_mutex> lock(m_downloadLock);
    if (m_isUpgrade) {
        firmwareFailed();
        return;
    }
    CloudPrinter::installed().downloadFailed(2);
    m_downloading = false;
    m_pending = false;
    releaseMachine(MachineOwner::CloudDownload);
}

void KLIotManager::firmwareFailed() {
    // Reported before the machine is free, so whoever sees it free also sees the refusal.
    addEventToQueue("upgradeStatus", 3);
    releaseMachine(MachineOwner::Upgrade);
}

void KLIotManager::getFileMd5(QNetworkReply *reply) {
    const QByteArray disposition = reply->rawHeader("Content-Disposition");
    const QByteArray md5 = reply->rawHeader("Content-MD5");
    const QString url = reply->request().url().toString();
    qCDebug(lcCloud) << "Content-MD5:" << reply->hasRawHeader("Content-MD5")
             << "Content-Disposition:" << reply->hasRawHeader("Content-Disposition");
    reply->abort();
    reply->deleteLater();
    bool upgrade;
    {
        std::lock_guard<std::recursive_mutex> lock(m_downloadLock);
        upgrade = m_isUpgrade;
        m_printFName.clear();
        m_fileMd5.clear();
        if (!disposition.isEmpty()) {
            QString name = QString::fromUtf8(disposition);
            name.remove('"');
            name.remove("attachment;filename=");
            name = QUrl::fromPercentEncoding(name.toUtf8());
            if (!upgrade) {
                name.remove(' ');
                const int dash = name.indexOf('-');
                if (dash >= 0) {
                    name.remove(name.left(dash) + "-");
                }
                // Reduced to a bare name before it forms a path.
                name = bareName(name);
                m_printFName = name;
                m_printFSuffix = name.mid(name.lastIndexOf('.') + 1);
                if (name.endsWith(g_userCustomInfo.kllineAlias)) {
                    m_printFName.remove(g_userCustomInfo.kllineAlias);
                } else if (name.endsWith(g_userCustomInfo.kldlpAlias)) {
                    m_printFName.remove(g_userCustomInfo.kldlpAlias);
                } else if (name.endsWith(g_userCustomInfo.kldlpv4Alias)) {
                    m_printFName.remove(g_userCustomInfo.kldlpv4Alias);
                }
                qCDebug(lcCloud) << "m_printFName : " << m_printFName << "m_printFSuffix : " << m_printFSuffix;
            }
        }
        if (!md5.isEmpty()) {
            m_fileMd5 = QString::fromLatin1(QByteArray::fromBase64(md5).toHex());
            qCDebug(lcCloud) << "get file's md5 value is :" << m_fileMd5;
        } else if (upgrade) {
            // Without a header digest, the update service's record vouches for the package it names.
            const MachineLatestBetaInfo latest = machineLatestBetaInfo();
            if (!latest.md5sum.isEmpty() && !latest.html_url.isEmpty() && QUrl(latest.html_url) == QUrl(url)) {
                m_fileMd5 = latest.md5sum.toLower();
                qCDebug(lcCloud) << "the update record's md5 value is :" << m_fileMd5;
            }
        }
    }
    if (!downloadFileFromUrl(url, upgrade ? kPkgDir : kPrintDir, upgrade)) {
        failRequest();
    }
    qCDebug(lcCloud) << "getFileMd5 end_______";
}

bool KLIotManager::downloadFileFromUrl(const QString &url, const QString &folder, bool upgrade) {
    // Outside the lock: a downloader that is still ending may be reporting into a slot that takes it.
    if (m_downloadManager->isRunning()) {
        m_downloadManager->quit();
        m_downloadManager->wait();
    }
    std::lock_guard<std::recursive_mutex> lock(m_downloadLock);
    const QString urlName = bareName(QUrl(url).fileName(QUrl::FullyDecoded));
    qCDebug(lcCloud) << "The url filename was:" << urlName;
    if (urlName.isEmpty()) {
        qCWarning(lcCloud) << "downloadFileFromUrl: no file name in" << url;
        return false;
    }
    prepareFolder(kPkgDir);
    QString target = folder + urlName;
    if (upgrade) {
        m_archiveName = urlName;
    } else {
        m_pending = true;
        QString fileName = urlName;
        if (!m_printFName.isEmpty()) {
            // The suggested base name and suffix on the URL's file name.
            const QString urlBase = urlName.section('.', 0, 0);
            const QString suggestedBase = m_printFName.section('.', 0, 0);
            fileName.replace(urlBase, suggestedBase);
            const QString suffix = fileName.mid(fileName.lastIndexOf('.') + 1);
            if (fileName.contains('.') && !m_printFSuffix.isEmpty()) {
                fileName.replace(suffix, m_printFSuffix);
            }
            fileName = bareName(fileName);
            if (fileName.isEmpty()) {
                qCWarning(lcCloud) << "downloadFileFromUrl: the suggested name forms no file name";
                return false;
            }
        }
        m_printFName = folder + fileName;
        qCDebug(lcCloud) << "m_printFName : " << m_printFName << "filename : " << fileName;
        prepareFolder(kTmpCloudDir);
        target = kTmpCloudDir + fileName;
        qCDebug(lcCloud) << "filePath:" << target;
    }
    m_downloadReported = false;
    m_downloadManager->setDownInto(true);
    m_downloadManager->setFileName(target);
    m_downloadManager->setUrl(url);
    qCDebug(lcCloud) << "m_downloadManager.isRunning : " << m_downloadManager->isRunning();
    m_downloadManager->start();
    return true;
}

void KLIotManager::setProgressBar(long long current, long long total) {
    if (total <= 0) {
        return;  // no size given: no percentage
    }
    const int percent = static_cast<int>(current * 100 / total);
    addTelemetryToQueue("dProgress", percent);
    if (percent == 100 && m_downloading.exchange(false)) {
        releaseMachine(MachineOwner::CloudDownload);
    }
}

void KLIotManager::onReplyFinished(int statusCode) {
    qCDebug(lcCloud) << "onReplyFinished" << statusCode;
}

void KLIotManager::downFailed() {
    std::lock_guard<std::recursive_mutex> lock(m_downloadLock);
    if (std::exchange(m_downloadReported, true)) {
        return;
    }
    CloudPrinter::installed().downloadFailed(m_isUpgrade ? 11 : 2);
    m_downloading = false;
    if (m_isUpgrade) {
        firmwareFailed();
    } else {
        releaseMachine(MachineOwner::CloudDownload);
    }
}

void KLIotManager::fileDownFinished(int) {
    std::lock_guard<std::recursive_mutex> lock(m_downloadLock);
    if (std::exchange(m_downloadReported, true)) {
        return;
    }
    if (m_isUpgrade) {
        installFirmware();
    } else {
        finishPrintFile();
    }
}

void KLIotManager::finishPrintFile() {
    if (m_downloading.exchange(false)) {
        releaseMachine(MachineOwner::CloudDownload);
    }
    qCDebug(lcCloud) << "Begin to print!";
    if (!m_pending) {
        return;
    }
    const QString fileName = QFileInfo(m_printFName).fileName();
    const QString tmpFile = devicePath(kTmpCloudDir + fileName);
    if (!QFileInfo::exists(tmpFile)) {
        // An answer without a body leaves no file: the download failed, and the cloud hears of it.
        qCWarning(lcCloud) << "tmpFile is not exists " << tmpFile;
        m_pending = false;
        CloudPrinter::installed().downloadFailed(2);
        return;
    }
    const BusyState busy = machineBusyState();
    const bool replacesOthers = busy == BusyState::Idle || busy == BusyState::ClearScreen;
    if (!replacesOthers) {
        qCDebug(lcCloud) << "--machineStatus--machineStatus:" << machineBusyNumber();
    }
    const QString finalPath = devicePath(m_printFName);
    // A writer still holding the file gets a moment to let go; the move goes ahead either way. The move replaces
    // a file of the name; the older print files go only once the new one is on the disk under its name, so a
    // power cut before leaves them.
    const int fd = ::open(QFile::encodeName(tmpFile).constData(), O_RDONLY | O_CLOEXEC);
    const auto tryTen = [fd](int op) {
        for (int i = 0; fd >= 0 && i < 10; ++i) {
            if (::flock(fd, op | LOCK_NB) == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    };
    tryTen(LOCK_EX);
    const bool moved = publishFile(tmpFile, finalPath);
    tryTen(LOCK_UN);
    if (fd >= 0) {
        ::close(fd);
    }
    if (!moved) {
        qCWarning(lcCloud) << "false copy m_printFName failed !  Ret : " << m_printFName;
        m_printFName = kTmpCloudDir + fileName;
    } else if (replacesOthers) {
        QStringList older;
        for (const QFileInfo &f : QDir(devicePath(kPrintDir)).entryInfoList(QDir::Files)) {
            const QString suffix = f.suffix().toLower();
            if ((suffix == "kldlp" || suffix == "klline" || suffix == "kldlpv4") && f.fileName() != fileName) {
                older << f.filePath();
            }
        }
        removeFilesDurably(older);
    }
    const BusyState status = machineBusyState();
    if (status == BusyState::Idle) {
        CloudPrinter::installed().printDownloadedFile(m_printFName, 1);
        m_pending = false;
    } else if (status != BusyState::Printing) {
        CloudPrinter::installed().endCloudPrint();
    }
}

void KLIotManager::installFirmware() {
    qCDebug(lcCloud) << "enter StartDownLoadPkg::installPak";
    const QString archive = findPathFileExist(kPkgDir, "tar.gz");
    if (archive.isEmpty()) {
        qCWarning(lcCloud) << "the package download failed";
        firmwareFailed();
        return;
    }
    const QString archivePath = kPkgDir + archive;
    // An announced digest must match before anything of the archive is unpacked.
    if (!m_fileMd5.isEmpty() && !fileMd5Matches(archivePath, m_fileMd5)) {
        qCWarning(lcCloud) << "installPak: the archive's MD5 differs from the announced one";
        QFile::remove(devicePath(archivePath));
        firmwareFailed();
        return;
    }
    removeSwuFileAndSignFile();
    QString why;
    if (!safeUnpackTarGz(archivePath, kPkgDir, &why)) {
        qCWarning(lcCloud) << "installPak: unpack refused:" << why;
        QFile::remove(devicePath(archivePath));
        firmwareFailed();
        return;
    }
    qCDebug(lcCloud) << "uncompress success";
    QFile::remove(devicePath(archivePath));
    const QString version = getFirmwarePkgVersion(archive, false);
    const QString suffix = UseFirmwareUpgradeSuffix(version);
    const QString package = findPathFileExist(kPkgDir, suffix);
    qCDebug(lcCloud) << "swuVer : " << version << "suf : " << suffix << "swuFile : " << package;
    if (package.isEmpty() || suffix.isEmpty()) {
        qCWarning(lcCloud) << "tar -zxf" << archivePath << ", the commond exec failed!";
        firmwareFailed();
        return;
    }
    addEventToQueue("upgradeStatus", 2);
    setUpgV(2);
    savePreviousVersionNumConfig();
    // The installers run outside the device root's mapping: they get the path as it is on this system.
    const QString path = devicePath(kPkgDir + package);
    if (path.endsWith("swr")) {
        // Off this thread, and waited for: a good install restarts the printer, so the installer only comes
        // back when it refused the image (bad checksum, another board), and the cloud must then hear of it.
        std::thread([this, path] {
            if (runFirmwareUpdater(path)) {
                return;
            }
            removeStagedPackage();
            std::lock_guard<std::recursive_mutex> lock(m_downloadLock);
            setUpgV(0);
            firmwareFailed();
        }).detach();
    } else if (path.endsWith("ipk")) {
        qCDebug(lcCloud) << "install soft pkg, the command is " << OPKG_PATH << "install" << path;
        // Off this thread: the installer may take long; only a good install reboots and takes the version.
        std::thread([this, path, archive] {
            const int rc = commandrunner::run(OPKG_PATH, {"install", path}, -1);
            std::lock_guard<std::recursive_mutex> lock(m_downloadLock);
            if (rc == 0) {
                changeCurrentVersionToIPK(archive);
                commandrunner::run(REBOOT_PATH, {});
                return;
            }
            qCWarning(lcCloud) << "opkg install failed:" << rc;
            setUpgV(0);
            firmwareFailed();
        }).detach();
    }
}
