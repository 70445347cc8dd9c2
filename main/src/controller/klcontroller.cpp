#include "klcontroller.h"
#include "klcontroller_p.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>
#include <QThreadPool>

#include <mutex>

#include "motion/autofeed.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "cloud/kliotmanager.h"
#include "config/klparsefilemanager.h"
#include "print/klprintcompanions.h"
#include "print/klprintfilekldlpv4.h"
#include "print/klprintstatus.h"
#include "print/machineclaim.h"
#include "print/platformrest.h"
#include "wifi/netstate.h"
#include "config/printparamater.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"
#include "config/threadcheck.h"
#include "config/sharedtext.h"

namespace klcontroller_detail {
std::recursive_mutex &jobLock() {
    static std::recursive_mutex lock;
    return lock;
}

KLPrintFileBase *&currentJob() {
    static KLPrintFileBase *job = nullptr;
    return job;
}
}  // namespace klcontroller_detail

using klcontroller_detail::currentJob;
using klcontroller_detail::jobLock;
using klcontroller_detail::printMachine;
using klcontroller_detail::withJob;

namespace {

// How long leaving a job waits for the board to report its platform at rest (a stopped motor answers at once).
constexpr int kPlatformRestWaitMs = 3000;

std::mutex g_textLock;
QString m_printFileName;
QString g_remoteFilePath;
int g_remoteFileType = 0;  // the type of the pending remote request, with g_remoteFilePath under g_textLock

// A copy of the job's record when the job parsed its file.
bool parsedRecord(PrintFileData &out) {
    bool parsed = false;
    withJob([&](KLPrintFileBase *job) {
        out = job->getPrintFileData();
        parsed = out.ParseResult;
    });
    return parsed;
}
}  // namespace

KLController controller;

QString remoteFilePath() {
    std::lock_guard<std::mutex> lock(g_textLock);
    return g_remoteFilePath;
}

void setRemoteFilePath(const QString &path) {
    std::lock_guard<std::mutex> lock(g_textLock);
    g_remoteFilePath = path;
}

bool takeRemotePrintRequest(QString &path, int &type) {
    std::lock_guard<std::mutex> lock(g_textLock);
    if (g_remoteFilePath.isEmpty()) {
        return false;
    }
    path = g_remoteFilePath;
    type = g_remoteFileType;
    g_remoteFilePath.clear();
    return true;
}

// The shared objects (feed controller and the worker threads) are made once, on first use, by whichever
// instance needs them: constructing a facade replaces nothing and deleting one touches no job.
KLController::KLController(QObject *parent) : QObject(parent) { klcontroller_detail::installRemoteHandlers(); }

KLController::~KLController() = default;

AutoFeed *KLController::autoFeed() {
    static AutoFeed *feed = new AutoFeed();
    return feed;
}

namespace {
// An event for the current job's table, or for its rows without a job.
void tellTable(PrintEvent event) {
    bool told = false;
    withJob([&](KLPrintFileBase *job) {
        job->post(event);
        told = true;
    });
    if (!told) {
        KLPrintStateTree::settleWithoutJob(event);
    }
}
}  // namespace

void KLController::leavePrintScreen() {
    // Any thread. Frees nothing: the job gives the machine back as it ends or goes (quitPrint).
    tellTable(PrintEvent::ScreenLeft);
}

int KLController::getPrintFileState() {
    // Any thread.
    return g_printStatus;
}

MachinceStatus KLController::getMachineBusyState() {
    // Any thread.
    return machineBusyState();
}

void KLController::dropJob() {
    KLPrintFileBase *job = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(jobLock());
        job = currentJob();
        currentJob() = nullptr;
    }
    if (job == nullptr) {
        return;
    }
    // Outside the lock: a task of the job may call into the facade while it ends. A platform the job left
    // moving is stopped; a board that answers reports it at rest within this wait, and the next job finds the
    // machine free. One that does not keeps the machine held (print/platformrest.h).
    job->stopAndWait();
    if (!platformrest::waitAtRest(kPlatformRestWaitMs)) {
        qCWarning(lcController) << "the dropped job's platform is not at rest yet: the machine stays held";
    }
    // A print that was not over ends through its table: the status and the cloud follow it.
    job->post(PrintEvent::Dropped);
    if (job->thread() == QThread::currentThread()) {
        delete job;
    } else {
        job->deleteLater();
    }
}

bool KLController::selectPrintFile(const std::string &path, bool paramType) {
    THREAD_GUI();
    qCDebug(lcController) << "id-----------------------=" << QThread::currentThreadId();
    dropJob();
    const QString filePath = QString::fromStdString(path);
    const QFileInfo info(filePath);
    if (info.suffix().toLower() != "kldlpv4") {
        qCWarning(lcController) << "static bool KLController::selectPrintFile(const string&, bool)" << "not a print file:" << filePath;
        return false;
    }
    // A job for a file that is not there would never report a parse result.
    if (!info.isFile() || !info.isReadable()) {
        qCWarning(lcController) << "static bool KLController::selectPrintFile(const string&, bool)" << "no such file:" << filePath;
        return false;
    }
    // The new job has not run: the previous run's counters would show as its progress. The file facts and
    // the error code stay until the new file's check replaces them.
    editPrintFileData([](PrintFileData &d) {
        d.CurrentLayer = 0;
        d.UsedVolume = 0;
        d.PrintUsedTime = 0;
    });
    // A print does not start while another owner (a transfer, the vat clean, a move) holds the machine.
    if (!claimMachine(MachineOwner::Print, BusyState::Printing)) {
        qCWarning(lcController) << "the machine is busy, no print is selected:" << machineBusyNumber();
        return false;
    }
    auto *job = new KLPrintFileKldlpv4(filePath, readPrintParamater(), paramType, nullptr);
    job->setMachine(printMachine());
    job->setPrintId(KLParseFileManager::getInstance()->getStringValueFromTorveMachine("printId"));
    KLPrintStatus::getInstance()->initPrintUiStateData();
    connectJob(job);
    if (readPrintParamater().AirPurifyMode) {
        // The air purifier runs with the print and keeps running for its run-on time after it.
        QObject::connect(job, &KLPrintStateTree::sigStartPrintToFan, [] { startCarbonBagFan(false); });
        QObject::connect(job, &KLPrintFileBase::sigPrintFinished, [] { startCarbonBagFan(true); });
    }
    {
        std::lock_guard<std::recursive_mutex> lock(jobLock());
        currentJob() = job;
    }
    job->runTask([job, filePath] { job->parsePrintFile(filePath); });
    return true;
}

void KLController::connectJob(KLPrintFileBase *job) {
    KLPrintStatus *ui = KLPrintStatus::getInstance();
    const auto direct = Qt::DirectConnection;
    QObject::connect(job, &KLPrintFileBase::sigErrorMessage, [ui](const QString &t) { ui->setErrorMessage(t); });
    QObject::connect(job, &KLPrintFileBase::sigUpdateCurrentLayer, [ui](float v) { ui->setCurrentLayer(v); });
    QObject::connect(job, &KLPrintFileBase::sigTotalVolume, [ui](float v) { ui->setTotalVolume(v); });
    QObject::connect(job, &KLPrintFileBase::sigUpdateUsedVolume, [ui](float v) { ui->setUsedVolume(v); });
    QObject::connect(job, &KLPrintFileBase::sigUpdatePrintRemainingTime, [ui](double v) { ui->setRemainingTime(v); });
    QObject::connect(job, &KLPrintStateTree::sigPrintStatusChanged, [ui](int s) { ui->setPrintStatus(s); });
    QObject::connect(job, &KLPrintFileBase::sigLiquidStatus, [ui](bool s) {
        qCDebug(lcController) << "recevied KLPrintFileBase::sigLiquidStatus, sigLiquidStatus's status is " << s;
        ui->setLiquidStatus(s, "KLPrintFileBase");
    });
    // The process-wide checks are connected once, not again at every selection.
    static std::once_flag checks;
    std::call_once(checks, [ui] {
        if (LiquidCheck *c = g_liquidCheck.load()) {
            QObject::connect(c, &LiquidCheck::sigLiquidStatus, [ui](bool s) {
                qCDebug(lcController) << "recevied LiquidCheck::sigLiquidStatus, sigLiquidStatus's status is " << s;
                ui->setLiquidStatus(s, "LiquidCheck");
            });
        }
        if (PreHeatCheck *c = g_preHeatCheck.load()) {
            QObject::connect(c, &PreHeatCheck::sigTempCheckStatus, [ui](bool s) { ui->setTempCheckStatus(s); });
        }
    });
    QObject::connect(job, &KLPrintFileBase::sigFeedBackTimeout, [ui](bool s) { ui->setFeedBackTimeout(s); });
    QObject::connect(job, &KLPrintFileBase::sigTempCheckStatus, [ui](bool s) { ui->setTempCheckStatus(s); });
    QObject::connect(job, &KLPrintStateTree::sigPrintFileParseSuccessed, job, [job, ui](bool success) {
        if (!success) {
            return;  // the refused print gave the machine back
        }
        ui->setParseSucceeded(true);
        if (g_printFileType == 1 || g_printFileType == 2) {
            // Only this job, and only while it is still the current one.
            withJob([job](KLPrintFileBase *current) {
                if (current == job) {
                    current->startPrint();
                }
            });
        }
    }, direct);
}

void KLController::quitPrint() {
    THREAD_GUI();
    dropJob();
}

namespace {
// Sends the job's request when its phase takes it; whether it did.
bool requestIfTaken(PrintEvent event, void (KLPrintFileBase::*request)()) {
    bool taken = false;
    withJob([&](KLPrintFileBase *job) {
        taken = job->takes(event);
        if (taken) {
            (job->*request)();
        }
    });
    return taken;
}
}  // namespace

bool KLController::startPrint() {
    // Any thread.
    return requestIfTaken(PrintEvent::Start, &KLPrintFileBase::startPrint);
}

bool KLController::pausePrint() {
    // Any thread.
    return requestIfTaken(PrintEvent::Pause, &KLPrintFileBase::pausePrint);
}

void KLController::wantStopPrint() {
    // Any thread.
    withJob([](KLPrintFileBase *job) { job->wantStopPrint(); });
}

void KLController::okStopPrint() {
    // Any thread.
    withJob([](KLPrintFileBase *job) { job->okStopPrint(); });
}

void KLController::cancelStopPrint() {
    // Any thread.
    withJob([](KLPrintFileBase *job) { job->cancelStopPrint(); });
}

bool KLController::hasPrintJob() {
    // Any thread.
    std::lock_guard<std::recursive_mutex> lock(jobLock());
    return currentJob() != nullptr;
}

bool KLController::getFileParseResult() {
    // Any thread.
    PrintFileData d;
    return parsedRecord(d);
}

QString KLController::getFileName() {
    // Any thread.
    PrintFileData d;
    return parsedRecord(d) ? QString::fromStdString(d.FileName) : QString();
}

QString KLController::getLayerThickness() {
    // Any thread.
    PrintFileData d;
    return parsedRecord(d) ? QString::fromStdString(d.LayerThickness) : QString();
}

int KLController::getLayerCount() {
    // Any thread.
    PrintFileData d;
    return parsedRecord(d) ? d.SliceLayerCount : 0;
}

double KLController::getPrintRemainingTime() {
    // Any thread.
    PrintFileData d;
    return parsedRecord(d) ? d.PrintRemainingTime : 0.0;
}

int KLController::getCurrentLayerNum() {
    // Any thread.
    PrintFileData d;
    return parsedRecord(d) ? static_cast<int>(d.CurrentLayer) : 0;
}

QString KLController::getParseErrorMsg() {
    // Any thread.
    PrintFileData d;
    return parsedRecord(d) ? d.ErrorMessage : QString();
}

QString KLController::getScallImagePath() {
    // Any thread.
    PrintFileData d;
    return parsedRecord(d) ? QString("/usr/bin/Tessaron/FrontImag.png") : QString();
}

bool KLController::getPrintFileDataStruct(PrintFileData &out) {
    // Any thread.
    return withJob([&out](KLPrintFileBase *job) {
        PrintFileData d = job->getPrintFileData();
        const PrintParamater p = job->getPrintParamater();
        d.InitExposure = static_cast<uint16_t>(p.InitExposure);
        d.DelayLight = static_cast<uint16_t>(p.DelayLight);
        d.PrintHeight = p.PrintHeight;
        d.EleSpeed = p.EleSpeed;
        d.BottomExposureNum = static_cast<uint16_t>(p.BottomExposureNum);
        d.PrintExposure = p.PrintExposure;
        d.CushionThickness = static_cast<float>(p.CushionThickness);
        d.CushionSpeed = static_cast<float>(p.CushionSpeed);
        d.CushionDelayLight = static_cast<float>(p.CushionDelayLight);
        out = std::move(d);
    });
}

void KLController::setPrintFileName(const QString &name) {
    // Any thread.
    std::lock_guard<std::mutex> lock(g_textLock);
    assignSharedText(m_printFileName, name);
}

QString KLController::getPrintFileName() {
    // Any thread.
    std::lock_guard<std::mutex> lock(g_textLock);
    return m_printFileName;
}

void KLController::setPrintFileType(int type) {
    // Any thread.
    g_printFileType = type;
}

int KLController::getPrintFileType() {
    // Any thread.
    return g_printFileType;
}

void KLController::sltPrintCloudFile(QString filePath, int type) {
    // Any thread.
    qCDebug(lcController) << "static void KLController::sltPrintCloudFile(QString, int)" << "filePath : " << filePath;
    // The type becomes the print-file type when the request is picked up, so a request dropped during a
    // print does not change the running job's type.
    std::lock_guard<std::mutex> lock(g_textLock);
    g_remoteFilePath = filePath;
    g_remoteFileType = type;
}

void KLController::sltChangePrintStatusToEnd() {
    // Any thread.
    qCDebug(lcController) << "static void KLController::sltChangePrintStatusToEnd()";
    tellTable(PrintEvent::CloudPrintRefused);
}

void KLController::printFileError(const QString &errorMsg) {
    // Any thread.
    qCWarning(lcController) << "static void KLController::printFileError(const QString&)" << "errorMsg : " << errorMsg;
}

void KLController::parseCustomIni() {
    THREAD_GUI();
    if (QFileInfo::exists(devicePath(USER_MACHINE_PARA_FILE_PATH))) {
        qCDebug(lcController) << "userMachinePara.ini is exists, start parse userMachinePara.ini";
        parseUserMachinePara();
    } else {
        qCWarning(lcController) << "userMachinePara.ini is not exists";
    }
    if (QFileInfo::exists(devicePath(USER_CUSTOM_FILE_PATH))) {
        qCDebug(lcController) << "userCustom.ini is exists, start parse userCustom.ini";
        parseUserCustom();
    } else {
        qCWarning(lcController) << "userCustom.ini is not exists";
    }
}

void KLController::initTorveMachineFile(const QString &product) {
    THREAD_GUI();
    KLParseFileManager::getInstance()->parseFiles(product);
}

QString KLController::getIsHorizontal() {
    // Any thread.
    const QString text = KLParseFileManager::getInstance()->getStringValueFromTorveMachine("IsHorizontal");
    qCDebug(lcController) << "static QString KLController::getIsHorizontal()" << "is Horizontal : " << text;
    return text;
}

bool KLController::checkIsNetwork(bool recheck) {
    // Any thread.
    if (recheck) {
        glob_checkIsNetwork();
    }
    return g_isConnectNetwork;
}
