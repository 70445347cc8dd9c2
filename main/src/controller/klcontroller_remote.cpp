// The facade's remote requests (MQTT and LAN slots), firmware-update road, model download and cloud users.
#include "klcontroller.h"
#include "klcontroller_p.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "devroot_qt.h"
#include "network/downloadmanager.h"
#include "cloud/getuserinfothread.h"
#include "config/globalfunc.h"
#include "cloud/kliotmanager.h"
#include "cloud/kliotmonitorthread.h"
#include "config/klparsefilemanager.h"
#include "config/machinestates.h"
#include "print/klprintfilebase.h"
#include "cloud/klwshareusersmanager.h"
#include "wifi/netstate.h"
#include "cloud/remoteupdate.h"
#include "config/printparamater.h"
#include "system/safeunpack.h"
#include "config/logcategories.h"

using klcontroller_detail::withJob;

namespace {

const char kModelDir[] = "/mnt/UDISK/";

// The firmware-update object and the one worker thread its checks run on, both made by the first request.
struct UpdateState {
    std::mutex lock;
    RemoteUpdate *update = nullptr;
    QThread *worker = nullptr;
    bool isRemoteUpdating = false;  // the three relays to the facade's signals exist
    std::atomic<int> pendingChecks{0};  // requested checks not yet finished
    QList<QMetaObject::Connection> connections;
};

UpdateState &updateState() {
    static UpdateState state;
    return state;
}

std::atomic<int> m_downValue{-1};

// With the lock held: the relays of the update object's progress, error and install signals, made once.
void connectUpdateRelaysLocked(UpdateState &s) {
    if (s.isRemoteUpdating) {
        return;
    }
    s.isRemoteUpdating = true;
    s.connections << QObject::connect(s.update, &RemoteUpdate::setProgressBar, &controller,
                                      [](qint64 current, qint64 total) {
                                          KLController::sltDownProcess(static_cast<int>(current),
                                                                       static_cast<int>(total));
                                      });
    s.connections << QObject::connect(s.update, &RemoteUpdate::updateError, &controller,
                                      &KLController::sigSentOTAUpdateMsg);
    s.connections << QObject::connect(s.update, &RemoteUpdate::startInstall, &controller,
                                      &KLController::sigBeginOTAUpdate);
}

DownLoadManager *fileDownloader() {
    static DownLoadManager *downloader = [] {
        auto *d = new DownLoadManager();
        d->moveToThread(d);
        // Made once for the downloader's life, so no signal is relayed twice.
        QObject::connect(d, &DownLoadManager::signalDownloadProcess, &controller, &KLController::setDownProgress,
                         Qt::DirectConnection);
        QObject::connect(d, &DownLoadManager::signalDownloadError, &controller, [] {
            g_wifiFileState = stateNumber(DownloadState::Idle);
            emit controller.sigFileDownError();
        }, Qt::DirectConnection);
        QObject::connect(d, &DownLoadManager::signalDownloadError, &controller, &KLController::closeDwonload,
                         Qt::DirectConnection);
        return d;
    }();
    return downloader;
}

// One worker for the account page's cloud requests, so a removal and a sign-out reach the cloud in order.
QThreadPool *accountPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

GetUserInfoThread *userInfoThread() {
    static GetUserInfoThread *thread = [] {
        auto *t = new GetUserInfoThread();
        // Direct: the facade's signal goes out on the fetch thread, as the fetch's own does.
        QObject::connect(t, &GetUserInfoThread::sigUserInfo, &controller, &KLController::sigKLWUserBingInfo,
                         Qt::DirectConnection);
        return t;
    }();
    return thread;
}

// The file name of a text that may carry folders; empty when nothing usable is left.
QString bareName(const QString &text) {
    const QString name = text.mid(text.lastIndexOf('/') + 1);
    return isBareFileName(name) ? name : QString();
}

// One parameter of the cloud link into the job, the machine record and the store. A value its member cannot
// hold is refused rather than wrapped; limits of the screens do not apply.
template <class Set>
void setRemoteParamater(const char *signature, const char *label, double value, double highest, const char *key,
                        int stored, Set set) {
    qCDebug(lcController) << signature << label << value;
    if (!std::isfinite(value) || value < 0 || value > highest) {
        qCWarning(lcController) << signature << "refused, out of range:" << value;
        return;
    }
    klcontroller_detail::changePrintParams(set, [key, stored] {
        KLParseFileManager::getInstance()->setIntValueToTorveMachine(key, stored);
        KLParseFileManager::getInstance()->saveValueToTorveMachineFile(QString(key));
    });
}

constexpr double kMaxUnsigned = std::numeric_limits<int>::max();  // what the store's int keeps
constexpr double kMaxU16 = 65535;

}  // namespace

void KLController::startIotMonitorThread() {
    // Any thread.
    static std::mutex lock;
    static KLIotMonitorThread *monitor = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (monitor == nullptr) {
        monitor = new KLIotMonitorThread(nullptr);
    }
    if (!monitor->isRunning()) {
        qCDebug(lcController) << "KLController::startIotMonitorThread() starts the cloud-link watchdog";
        monitor->start(QThread::InheritPriority);
    }
}

bool KLController::sltIotStopPrint() {
    // Any thread. The answer is the phase's: a stop is taken from the start to the rise after a stop (kept while
    // the print pauses), never answered and then dropped.
    qCDebug(lcController) << "static void KLController::sltIotStopPrint()";
    bool taken = false;
    withJob([&taken](KLPrintFileBase *job) {
        taken = job->takesStop();
        if (taken) {
            job->wantStopPrint();
            job->okStopPrint();
        }
    });
    if (taken) {
        emit controller.sigPrintStatusChanged(g_printStatus);
    }
    return taken;
}

bool KLController::sltIotPausePrint() {
    // Any thread. Starts a parsed print, pauses one that goes on, resumes a paused one; refused while it
    // pauses, is asked to stop, stops or rises home.
    qCDebug(lcController) << "static void KLController::sltIotPausePrint()";
    const int status = g_printStatus;
    std::optional<PrintEvent> button;
    withJob([&button](KLPrintFileBase *job) {
        button = job->pauseButton();
        if (button == PrintEvent::Pause) {
            qCDebug(lcController) << "static void KLController::sltIotPausePrint()" << "pasuse";
            job->pausePrint();
        } else if (button == PrintEvent::Start) {
            qCDebug(lcController) << "static void KLController::sltIotPausePrint()" << "start";
            job->startPrint();
        }
    });
    if (button) {
        emit controller.sigPrintStatusChanged(status);
    }
    return button.has_value();
}

void KLController::sltIotRebootDevice() {
    // Any thread.
    qCDebug(lcController) << "static void KLController::sltIotRebootDevice()";
}

void KLController::sltIotSetPrintId(const QString &printId) {
    // Any thread.
    qCDebug(lcController) << "static void KLController::sltIotSetPrintId(const QString&)" << "printId : " << printId;
    withJob([&printId](KLPrintFileBase *job) { job->setPrintId(printId); });
}

void KLController::sltIotSetToken(const QString &token) {
    // Any thread.
    // The token is a credential: the log says only that one came.
    qCDebug(lcController) << "static void KLController::sltIotSetToken(const QString&)" << "jwtToken : received,"
             << token.size() << "characters";
    editPrintParamater([&token](PrintParamater &p) {
        p.jwtToken = token.toStdString();
        p.isJwtTokenChange = true;
    });
}

void KLController::sltIotSetBottomExposureLayer(const int &layer) {
    // Any thread.
    setRemoteParamater("static void KLController::sltIotSetBottomExposureLayer(const int&)", "layer : ", layer,
                       kMaxUnsigned, "BottomExposureNum", layer,
                       [layer](PrintParamater &p) { p.BottomExposureNum = static_cast<uint32_t>(layer); });
}

void KLController::sltIotSetInitExposure(const int &initExposure) {
    // Any thread.
    setRemoteParamater("static void KLController::sltIotSetInitExposure(const int&)", "initExposure : ", initExposure,
                       kMaxUnsigned, "InitExposure", initExposure,
                       [initExposure](PrintParamater &p) { p.InitExposure = static_cast<uint32_t>(initExposure); });
}

void KLController::sltIotSetPrintExposure(const double &exposure) {
    // Any thread.
    // The store keeps whole tenths of a second, truncated.
    const double tenths = exposure * 10.0;
    const int stored = std::isfinite(tenths) && std::fabs(tenths) < kMaxUnsigned ? static_cast<int>(tenths) : 0;
    setRemoteParamater("static void KLController::sltIotSetPrintExposure(const double&)", "exposure : ", exposure,
                       kMaxUnsigned / 10.0, "PrintExposure", stored,
                       [exposure](PrintParamater &p) { p.PrintExposure = static_cast<float>(exposure); });
}

void KLController::sltIotSetDelayLight(const int &delayLight) {
    // Any thread.
    setRemoteParamater("static void KLController::sltIotSetDelayLight(const int&)", "delayLight : ", delayLight,
                       kMaxUnsigned, "DelayLight", delayLight,
                       [delayLight](PrintParamater &p) { p.DelayLight = static_cast<uint32_t>(delayLight); });
}

void KLController::sltIotSetEleSpeed(const int &eleSpeed) {
    // Any thread.
    setRemoteParamater("static void KLController::sltIotSetEleSpeed(const int&)", "eleSpeed : ", eleSpeed, kMaxU16,
                       "EleSpeed", eleSpeed,
                       [eleSpeed](PrintParamater &p) { p.EleSpeed = static_cast<uint16_t>(eleSpeed); });
}

void KLController::sltIotSetPrintHeight(const int &printHeight) {
    // Any thread.
    setRemoteParamater("static void KLController::sltIotSetPrintHeight(const int&)", "printHeight : ", printHeight,
                       kMaxU16, "PrintHeight", printHeight,
                       [printHeight](PrintParamater &p) { p.PrintHeight = static_cast<uint16_t>(printHeight); });
}

void KLController::sltDownLoadFileFailed(const int &errorCode) {
    // Any thread.
    qCWarning(lcController) << "static void KLController::sltDownLoadFileFailed(const int&)" << "errorCode : " << errorCode;
    KLIotManager::getInstance()->addEventToQueue("err", errorCode);
    KLIotManager::getInstance()->addAttributesToQueue("state", static_cast<int>(g_printStatus));
}

// ---- Firmware update ----

void KLController::getRemotePkgInfo() {
    // Any thread.
    qCDebug(lcController) << "enter KLController::getRemotePkgInfo";
    removeCache();
    UpdateState &s = updateState();
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.update == nullptr) {
        // One long-lived worker runs every check in turn; no thread per request.
        s.worker = new QThread();
        s.worker->setObjectName("RemoteUpdateWorker");
        s.update = new RemoteUpdate();
        s.update->moveToThread(s.worker);
        s.connections << QObject::connect(s.update, &RemoteUpdate::updateInformation, &controller,
                                          [](bool newer, const MachineLatestBetaInfo &info) {
                                              sltRecvRemotePkgInfo(newer, info);
                                              emit controller.sigThreadFinished();
                                          },
                                          Qt::DirectConnection);
        s.worker->start(QThread::InheritPriority);
    }
    connectUpdateRelaysLocked(s);
    // A check waits for its answer in a local event loop, which would start the next queued check inside
    // the running one: requests are counted instead, and one run works them off in turn.
    if (s.pendingChecks.fetch_add(1) > 0) {
        return;
    }
    RemoteUpdate *update = s.update;
    QMetaObject::invokeMethod(update, [update, &s] {
        do {
            if (!update->checkWhetherUpdate()) {
                emit controller.sigRemotePkgOutTime(false);
            }
        } while (s.pendingChecks.fetch_sub(1) > 1);
    }, Qt::QueuedConnection);
}

void KLController::sltRecvRemotePkgInfo(bool isUpdate, MachineLatestBetaInfo info) {
    // Any thread.
    qCDebug(lcController) << "enter KLController::sltRecvRemotePkgInfo";
    if (!isUpdate) {
        emit controller.sigIsRemotePkgNewer(false);
        return;
    }
    QMap<QString, QVariant> pkg;
    pkg.insert("tag_name", info.tag_name);
    pkg.insert("html_url", info.html_url);
    pkg.insert("name", info.name);
    pkg.insert("md5sum", info.md5sum);
    pkg.insert("created_at", info.created_at);
    pkg.insert("html_en", info.html_en);
    pkg.insert("html_zh_cn", info.html_zh_cn);
    pkg.insert("fixed_en", info.fixed_en);
    pkg.insert("fixed_zh_cn", info.fixed_zh_cn);
    pkg.insert("feature_en", info.feature_en);
    pkg.insert("feature_zh_cn", info.feature_zh_cn);
    emit controller.sigSendRemotePkgInfo(pkg);
}

void KLController::startDownAndUpdateOTA() {
    // Any thread.
    qCDebug(lcController) << "enter KLController::startDownAndUpdateOTA";
    UpdateState &s = updateState();
    RemoteUpdate *update = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.update == nullptr) {
            return;  // a package request must come first
        }
        removeCache();
        connectUpdateRelaysLocked(s);
        update = s.update;
    }
    update->firmwareUpdate();
}

void KLController::sltDownProcess(int current, int total) {
    // Any thread.
    qCDebug(lcController) << "enter KLController::sltDownProcess, current is " << current << ", total is " << total;
    if (total <= 0) {
        return;  // no size known yet: no fraction
    }
    emit controller.sigSendPkgDownLoadProcess(static_cast<float>(current) / static_cast<float>(total));
}

void KLController::closeDwonload() {
    // Any thread.
    qCDebug(lcController) << "KLController::closeDwonload()";
    fileDownloader()->closeDownload();
    g_wifiFileState = stateNumber(DownloadState::Idle);
    UpdateState &s = updateState();
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.update != nullptr) {
        qCDebug(lcController) << "m_remoteUpdate->RmtCloseDownload()";
        s.update->RmtCloseDownload();
    }
}

void KLController::dInitRemoteUpdate() {
    // Any thread.
    UpdateState &s = updateState();
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.update == nullptr) {
        return;
    }
    s.isRemoteUpdating = false;
    s.pendingChecks = 0;
    for (const QMetaObject::Connection &c : s.connections) {
        QObject::disconnect(c);
    }
    s.connections.clear();
    // The object lives on the worker: it is deleted there, and the worker ends after it.
    s.update->deleteLater();
    s.update = nullptr;
    s.worker->quit();
    s.worker->wait();
    delete s.worker;
    s.worker = nullptr;
}

// ---- Model download ----

void KLController::downModelFile(QString url, QString name) {
    // Any thread.
    g_wifiFileState = stateNumber(DownloadState::Downloading);
    const QString dir = devicePath(kModelDir);
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Files)) {
        if (info.suffix() == "klline" || info.suffix() == "kldlp") {
            QFile::remove(info.absoluteFilePath());
        }
    }
    m_downValue = -1;
    DownLoadManager *downloader = fileDownloader();

    // Both names come from outside: only bare names make the path, and only the file name is renamed.
    const QString fileName = bareName(QUrl(url).path());
    const QString oldPath = kModelDir + fileName;
    qCDebug(lcController) << "oldname:" << oldPath;
    const QString base = QFileInfo(fileName).completeBaseName();
    QString newName = bareName(name);
    if (!fileName.isEmpty() && !base.isEmpty() && !newName.isEmpty()) {
        newName = bareName(QString(fileName).replace(base, newName));
    } else {
        newName.clear();
    }
    if (newName.isEmpty()) {
        qCWarning(lcController) << "KLController::downModelFile: no usable file name in" << url.left(300) << name.left(300);
        g_wifiFileState = stateNumber(DownloadState::Idle);
        emit controller.sigFileDownError();
        return;
    }
    const QString target = kModelDir + newName;
    qCDebug(lcController) << "newName:" << target;
    if (downloader->isRunning()) {
        qCWarning(lcController) << "KLController::downModelFile: a download runs already";
        g_wifiFileState = stateNumber(DownloadState::Idle);
        emit controller.sigFileDownError();
        return;
    }
    downloader->setUrl(url);
    downloader->setFileName(target);
    downloader->start(QThread::InheritPriority);
}

bool KLController::isModelDownloadRunning() {
    // Any thread.
    return fileDownloader()->isRunning();
}

void KLController::setDownProgress(qint64 received, qint64 total) {
    // Any thread.
    if (total <= 0) {
        return;  // size not known
    }
    const qint64 percent = received * 100 / total;
    qCDebug(lcController) << "KLController::setDownProgress, value is " << percent << ", m_downValue is" << m_downValue.load();
    if (percent > m_downValue) {
        m_downValue = static_cast<int>(percent);
        emit controller.sigFileDownProgress(static_cast<int>(percent));
        if (percent == 100) {
            g_wifiFileState = stateNumber(DownloadState::Idle);
        }
    }
}

// ---- Cloud users ----

void KLController::getUserConfigFileInfo() {
    // Any thread.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    GetUserInfoThread *thread = userInfoThread();
    if (!thread->isRunning()) {
        thread->markAsked();
        thread->start(QThread::InheritPriority);
    }
}

bool KLController::isGetUserInfoRunning() {
    // Any thread.
    return userInfoThread()->isRunning();
}

QMap<QString, QVariant> KLController::localUserConfigFile() {
    // Any thread.
    return KLWShareUsersManager().localUserConfigFile();
}

void KLController::klwRemoveOrSigoutSetDisable(int pGroup) {
    // Any thread.
    qCDebug(lcController) << "[QML::Operation]" << "klwRemoveOrSigoutSetDisable";
    const bool marks = QFileInfo::exists(devicePath(KLW_BING_MSG_FILE_PATH)) && pGroup >= 0 && pGroup <= 2;
    // The account page calls this on the GUI thread: the flags are written at once (the page is rebuilt
    // from them), the cloud request waits for the cloud on the account worker, one request after another.
    QString id;
    const auto mark = [&] {
        if (marks) {
            id = KLWShareUsersManager().markRemovedOrSignedOut(pGroup, false);
        }
    };
    if (pGroup == 0) {
        signOutUserFetches(mark);
    } else {
        mark();
    }
    if (!marks) {
        return;
    }
    accountPool()->start([pGroup, id] { KLWShareUsersManager().sendRemovalOrSignOut(pGroup, id); });
}

bool KLController::waitForAccountRequests(int ms) {
    // Any thread.
    return accountPool()->waitForDone(ms);
}

void KLController::klwMember2CopyToMember1() {
    // Any thread.
    qCDebug(lcController) << "[QML::Operation]" << "klwMember2CopyToMember1";
    KLWShareUsersManager().member2CopyToMember1();
}
