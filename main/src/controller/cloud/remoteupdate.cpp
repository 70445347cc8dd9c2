/*
 * Asks the cloud for this machine's newest firmware, then downloads and installs the package on
 * request. A check posts the running version, stores the first listed entry in
 * g_machineLatestBetaInfo and emits the comparison. firmwareUpdate later takes the address from
 * that record and installPak the digest, so both need a check that has filled it. The downloader's
 * finish signal drives compareJsonVersion, onPackageReplyFinished and installPak in that order,
 * while two pending flags tell compareJsonVersion which job it is ending.
 */
#include "cloud/remoteupdate.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>

#include "system/commandrunner.h"
#include "system/firmwareupdater.h"
#include "config/cussetting.h"
#include "devroot_qt.h"
#include "network/downloadmanager.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/machineinfo.h"
#include "system/safeunpack.h"
#include "config/logcategories.h"

MachineLatestBetaInfo g_machineLatestBetaInfo;
std::mutex g_machineLatestBetaInfoLock;

namespace {

// No leading slash: the base address it is appended to has to end with one.
const char kFirmwareListPath[] = "api/klw/v2/firmware/list";
const char kUdisk[] = "/mnt/UDISK/";

QString runningVersion() {
    std::lock_guard<std::mutex> lock(g_machineInfoLock);
    return g_machineInfo.version;
}

// The cast drops any fraction and the day is that of the local time zone, so 86400 gives
// 1970/01/02 where local time is UTC.
QString dateOf(double seconds) {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds)).toString("yyyy/MM/dd");
}

}  // namespace

MachineLatestBetaInfo machineLatestBetaInfo() {
    std::lock_guard<std::mutex> lock(g_machineLatestBetaInfoLock);
    return g_machineLatestBetaInfo;
}

RemoteUpdate::RemoteUpdate(QObject *parent) : QObject(parent) {
    qCDebug(lcCloud) << "RemoteUpdate::RemoteUpdate enter";
    // updateInformation carries this type by value, and Qt can queue it to a receiver on another
    // thread only when the type is registered.
    qRegisterMetaType<MachineLatestBetaInfo>("MachineLatestBetaInfo");
    m_downloadManager = newDownloader();
}

RemoteUpdate::~RemoteUpdate() {
    qCDebug(lcCloud) << "RemoteUpdate::~RemoteUpdate enter";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_reply) {
            m_reply->abort();
            m_reply->deleteLater();
            m_reply = nullptr;
        }
    }
    qCDebug(lcCloud) << "RemoteUpdate::~RemoteUpdate exit";
    RmtCloseDownload();
}

DownLoadManager *RemoteUpdate::newDownloader() {
    // Made without a parent because Qt refuses to move a child object to another thread, and
    // downloadPackageFromUrl moves the downloader onto itself. RmtCloseDownload deletes it.
    auto *downloader = new DownLoadManager;
    // The first connection on the finish signal, so startInstall goes out before the result is
    // examined.
    connect(downloader, &DownLoadManager::signalReplyFinished, this, &RemoteUpdate::compareJsonVersion,
            Qt::UniqueConnection);
    return downloader;
}

// ---- The check ----

bool RemoteUpdate::checkWhetherUpdate() {
    qCDebug(lcCloud) << "RemoteUpdate::checkWhetherUpdate enter";
    const QFileInfoList files = QDir(devicePath(kUdisk)).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &info : files) {
        if (info.absoluteFilePath().contains("latest.json")) {
            QFile::remove(info.absoluteFilePath());
            qCDebug(lcCloud) << "RemoteUpdate::checkWhetherUpdate remove " << info.absoluteFilePath();
        }
    }
    // A missing setting reads as 0 and so selects the address for abroad.
    const int area = QSettings(devicePath(TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat)
                         .value("currentArea", 0)
                         .toInt();
    qCDebug(lcCloud) << "currentArea index is : " << area;
    QString base;
    if (area != 0) {
        KLWHomeUrl(base);
    } else {
        KLWAbroadUrl(base);
    }
    const QString url = base + kFirmwareListPath;
    {
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        g_machineInfo.fullPathOtaUrl = url;
    }
    QString error;
    return downloadFileFromUrl(url, 10000, error) == 0;
}

// Blocks the caller in a local event loop until the reply finishes or timeoutMs runs out; 0 or
// less waits without a limit.
int RemoteUpdate::downloadFileFromUrl(const QString &url, int timeoutMs, QString &errorText) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    HttpUniHeaderData headers;
    setHttpHeaderData(headers, QString());
    headers.appId = "orvantix_website";
    headers.jwToken.clear();
    setHttpRequestHeaderData(request, headers);

    // The stripped version goes into the request only; the running version record stays as it is.
    QString version = runningVersion();
    // V1.2.3 is sent as 1.2.3; each V or v in the string goes, not just a leading one.
    version.remove('V').remove('v');
    QJsonObject item{{"type", 2},
                     {"subType", KLParseFileManager::getInstance()->getStringValueFromTorveMachine("ExternalName")},
                     {"hardwareVersionNumber", ""},
                     {"firmwareVersion", version},
                     {"dn", getExportDn()}};
    const QByteArray body =
        QJsonDocument(QJsonObject{{"items", QJsonArray{item}}, {"version", ""}}).toJson(QJsonDocument::Compact);
    qCDebug(lcCloud) << "url body para: " << body;

    // Set before the request so that the compareJsonVersion call at the end takes its check branch
    // instead of announcing an installation.
    m_checkPending = true;
    m_installPending = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_reply = manager.post(request, body);
    if (!m_reply) {
        qCWarning(lcCloud) << "RemoteUpdate::downloadFileFromUrl reply is nullptr";
        return 1000;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection finished = connect(m_reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (timeoutMs > 0) {
        timer.start(timeoutMs);
    }
    loop.exec();
    // Detached before the abort below, which makes the reply emit finished once more.
    disconnect(finished);
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    // The timer and the reply end the loop in the same way, so isFinished is what tells a time-out
    // from an answer.
    if (!reply->isFinished()) {
        qCWarning(lcCloud) << "Timeout";
        errorText = "Error Code: Network connection timeout";
        reply->abort();
        reply->deleteLater();
        return 1000;
    }
    timer.stop();
    // Qt reports HTTP statuses from 400 up as errors too, so a 404 ends here with 1001 and the
    // stored record stays untouched.
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcCloud) << "Error String : " << reply->errorString();
        errorText = "Error Code: " + reply->errorString();
        reply->deleteLater();
        return 1001;
    }
    qCDebug(lcCloud) << "Status Code : " << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString text = QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    paraBackJsonInfo(text);
    // Directly connected receivers of updateInformation run inside the emit, and m_mutex is not
    // recursive, so it is released first.
    lock.unlock();
    compareJsonVersion();
    return 0;
}

void RemoteUpdate::paraBackJsonInfo(const QString &reply) {
    if (reply.isEmpty()) {
        return;
    }
    qCDebug(lcCloud) << "replyMsgBack : " << reply.left(4000);
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8());
    const QJsonValue result = doc.object().value("result");
    const QJsonValue list = result.toObject().value("list");
    // at(0) of an empty array yields an undefined value, so a reply that lists nothing fails the
    // last test and the earlier record stays.
    if (!doc.isObject() || !result.isObject() || !list.isArray() || !list.toArray().at(0).isObject()) {
        return;
    }
    const QJsonObject e = list.toArray().at(0).toObject();
    std::lock_guard<std::mutex> lock(g_machineLatestBetaInfoLock);
    MachineLatestBetaInfo &info = g_machineLatestBetaInfo;
    if (e.value("name").isString()) {
        info.name = e.value("name").toString();
    }
    if (e.value("versionNumber").isString()) {
        const QString text = e.value("versionNumber").toString();
        const QStringList parts = text.split('_', Qt::KeepEmptyParts);
        // Four or more parts go through the package-name rule. A shorter text such as V1.2.3_beta
        // gives its first part without the leading letter, 1.2.3. Empty parts are kept, so at(0)
        // exists even for an empty text.
        info.tag_name = parts.size() > 3 ? getFirmwarePkgVersion(text, true) : parts.at(0).mid(1);
    }
    if (e.value("downloadUrl").isString()) {
        info.html_url = e.value("downloadUrl").toString();
        const QStringList parts = info.html_url.split('/', Qt::KeepEmptyParts);
        if (parts.size() > 1) {
            // The digest is the folder just above the file: pool/abc/fw.tar.gz splits into three
            // parts, and index 3 - 2 = 1 picks abc. installPak checks the archive against it.
            info.md5sum = parts.at(parts.size() - 2);
        }
    }
    // The two spellings are separate keys: create_time fills created_at, createTime fills
    // published_at.
    if (e.value("create_time").isDouble()) {
        info.created_at = dateOf(e.value("create_time").toDouble());
    }
    if (e.value("createTime").isDouble()) {
        info.published_at = dateOf(e.value("createTime").toDouble());
    }
    if (e.value("updateDescription").isArray()) {
        QString text;
        for (const QJsonValue &v : e.value("updateDescription").toArray()) {
            // Elements are joined without a separator, and one that is not a string adds nothing.
            text += v.toString();
        }
        info.html_en = text;
        info.html_zh_cn = text;
    }
}

// Called directly by the check and again by the downloader's finish signal; with neither flag set
// it does nothing. It sees no download status, so startInstall means that the download has ended,
// not that it succeeded.
void RemoteUpdate::compareJsonVersion() {
    if (m_checkPending) {
        const MachineLatestBetaInfo info = machineLatestBetaInfo();
        // A positive result is taken to mean that the cloud's version is newer, so the running
        // version must stay the first argument.
        const bool newer = compareVersion(runningVersion(), info.tag_name) > 0;
        emit updateInformation(newer, info);
        m_checkPending = false;
    } else if (m_installPending) {
        emit startInstall();
        m_installPending = false;
    }
}

// ---- Download and installation ----

void RemoteUpdate::firmwareUpdate() {
    qCDebug(lcCloud) << "enter StartDownLoadPkg::firmwareUpdate";
    QDir().mkpath(devicePath(INSTALL_PKG_DIR));
    // installPak finds the archive and the image by their endings, so files of an earlier attempt
    // must be gone first.
    removePathFile(INSTALL_PKG_DIR, "*.*");
    const QString url = machineLatestBetaInfo().html_url;
    qCDebug(lcCloud) << "g_machineLatestBetaInfo.html_url = " << url;
    // The archive's name comes from outside: only a bare ".tar.gz" name may become a file here.
    const QString name = url.mid(url.lastIndexOf('/') + 1);
    // Without a slash the whole address counts as the name. An address with a query behind .tar.gz
    // fails the ending test and is refused.
    if (!isBareFileName(name) || !name.endsWith(".tar.gz") || name == ".tar.gz") {
        qCWarning(lcCloud) << "RemoteUpdate::firmwareUpdate: no package name in" << url.left(300);
        emit updateError(tr("下载失败"));
        return;
    }
    downloadPackageFromUrl(url, QString(INSTALL_PKG_DIR) + name);
}

int RemoteUpdate::downloadPackageFromUrl(const QString &url, const QString &target) {
    qCDebug(lcCloud) << "enter RemoteUpdate::downloadPackageFromUrl";
    m_installPending = true;
    m_checkPending = false;
    m_url = url;
    if (!m_downloadManager) {
        qCDebug(lcCloud) << "RemoteUpdate::downloadPackageFromUrl m_downloadManager is nullptr";
        m_downloadManager = newDownloader();
    }
    if (m_downloadManager->isRunning()) {
        qCDebug(lcCloud) << "RemoteUpdate::downloadPackageFromUrl m_downloadManager is running";
    }
    // Made once per downloader: a retry must not run the completion slots twice.
    connect(m_downloadManager, &DownLoadManager::signalDownloadProcess, this,
            &RemoteUpdate::setFileDownloadProgressBar, Qt::UniqueConnection);
    // Connected before installPak because slots run in order of connection: a bad status is
    // reported before the staged files are looked at.
    connect(m_downloadManager, &DownLoadManager::signalReplyFinished, this, &RemoteUpdate::onPackageReplyFinished,
            Qt::UniqueConnection);
    connect(m_downloadManager, &DownLoadManager::signalReplyFinished, this, &RemoteUpdate::installPak,
            Qt::UniqueConnection);
    m_downloadManager->setDownInto(true);
    m_downloadManager->setUrl(m_url);
    m_downloadManager->setFileName(target);
    // A QThread object belongs to the thread that created it; moved onto itself, it handles its
    // queued calls and events in the thread it runs.
    m_downloadManager->moveToThread(m_downloadManager);
    m_downloadManager->start();
    qCDebug(lcCloud) << "exit RemoteUpdate::downloadPackageFromUrl";
    return 1;
}

void RemoteUpdate::RmtCloseDownload() {
    if (!m_downloadManager) {
        return;
    }
    // Detached first so that a finish signal raised by the cancelling cannot start an
    // installation. The wait must precede the delete, since destroying a running QThread aborts
    // the program.
    m_downloadManager->disconnect(this);
    m_downloadManager->closeDownload();
    m_downloadManager->quit();
    m_downloadManager->wait();
    delete m_downloadManager;
    m_downloadManager = nullptr;
}

void RemoteUpdate::setFileDownloadProgressBar(qint64 bytesReceived, qint64 bytesTotal) {
    qCDebug(lcCloud) << "enter RemoteUpdate::setFileDownloadProgressBar";
    emit setProgressBar(bytesReceived, bytesTotal);
}

void RemoteUpdate::onPackageReplyFinished(int status) {
    // Codes up to 399 pass here, and the digest check in installPak judges what was really stored.
    if (status >= 200 && status <= 399) {
        qCDebug(lcCloud) << "RemoteUpdate::onPackageReplyFinished, Download Success";
        return;
    }
    qCWarning(lcCloud) << "RemoteUpdate::onPackageReplyFinished, Download Failed" << status;
    emit updateError(tr("下载失败"));
}

void RemoteUpdate::failInstall(const char *log, const QString &text) {
    qCWarning(lcCloud) << log;
    // Nothing was installed: the staged package would only hold the storage until the next update.
    removeStagedPackage();
    emit updateError(text);
}

// Ignores the status it is handed: a staged archive with the matching digest is what lets it go
// on. It blocks the object's thread until the installer has ended.
void RemoteUpdate::installPak(int) {
    qCDebug(lcCloud) << "RemoteUpdate enter StartDownLoadPkg::installPak";
    const QString archive = findPathFileExist(INSTALL_PKG_DIR, "tar.gz");
    if (archive.isEmpty()) {
        return failInstall("下载安装包失败！", tr("下载失败"));
    }
    const QString archivePath = QString(INSTALL_PKG_DIR) + archive;
    const QString expected = machineLatestBetaInfo().md5sum;
    // Nothing of the archive is unpacked, let alone run, before its digest matches.
    qCDebug(lcCloud) << archive << " md5sum is " << getFileMd5(archivePath);
    qCDebug(lcCloud) << "json file md5sum is " << expected;
    if (!fileMd5Matches(archivePath, expected)) {
        return failInstall("MD5 校验失败！", tr("升级失败，请咨询官方客服"));
    }
    removeSwuFileAndSignFile();
    if (!safeUnpackTarGz(archivePath, INSTALL_PKG_DIR)) {
        return failInstall("解压安装包失败！", tr("升级失败，请咨询官方客服"));
    }
    qCDebug(lcCloud) << "uncompress success";
    // A name too short for the package-version rule carries no version: this board's suffix then.
    const QString version = getFirmwarePkgVersion(archive, false);
    // The suffix decides which kind of image is looked for among the unpacked files; a package
    // without that kind counts as failed.
    const QString suffix = version == "0.0.0" ? QString("swr") : UseFirmwareUpgradeSuffix(version);
    const QString image = findPathFileExist(INSTALL_PKG_DIR, suffix);
    if (image.isEmpty()) {
        return failInstall("解压安装包失败！", tr("升级失败，请咨询官方客服"));
    }
    // Only the archive's name is needed from here on, for the version record of an ipk package.
    QFile::remove(devicePath(archivePath));
    qCDebug(lcCloud) << "remove file:" << archive;
    // These two steps come before the updater because a successful image installation ends in a
    // reboot and does not return here.
    removeConfigureFile();
    savePreviousVersionNumConfig();

    const QString imagePath = devicePath(QString(INSTALL_PKG_DIR) + image);
    const QString kind = imagePath.right(3);
    if (kind == "swr") {
        // The updater reboots the device once it has installed the image; it ending means it did not.
        if (!runFirmwareUpdater(imagePath)) {
            return failInstall("swupdate_cmd.sh did not install the firmware", tr("升级失败，请咨询官方客服"));
        }
    } else if (kind == "ipk") {
        const QStringList args = {"install", imagePath};
        qCDebug(lcCloud) << "install soft pkg, the command is " << OPKG_PATH << args;
        const int status = commandrunner::run(OPKG_PATH, args, -1);
        if (status != 0) {
            qCWarning(lcCloud) << "opkg ended with" << status;
            return failInstall("opkg install failed", tr("升级失败，请咨询官方客服"));
        }
        // Recorded only after opkg has returned 0, and before the reboot ends this process.
        changeCurrentVersionToIPK(archive);
        commandrunner::run(REBOOT_PATH, {}, 60000);
    }
}
