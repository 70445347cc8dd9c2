#include "lanbridge/websockettransfile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "lanbridge/cencrypt.h"
#include "checksum/checksum.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "lanbridge/lanprinter.h"
#include "klsslechoserver.h"
#include "print/machineclaim.h"
#include "print/printfiledata.h"
#include "config/printparadata.h"
#include "config/printparamater.h"
#include "lanbridge/threadgetwifimodelfile.h"
#include "transfername.h"
#include "config/logcategories.h"

WifiFileState g_lanFileState;
WebsocketTransFile *g_websocketTransFile = nullptr;
std::unique_ptr<ThreadGetWifiModelFile> m_threadGetWifiModelFile;
QThread *m_childThreadGetWifiModelFile = nullptr;

namespace {

// The bare name of a print file a LAN client names (the server hands it joined to the local storage folder,
// or bare); empty when it is not a bare print-file name, so nothing outside that folder is ever touched.
QString localPrintName(const QString &nameOrPath) {
    const QString outDir = QDir(devicePath(LAN_OUT_DIR)).absolutePath();
    QString name = nameOrPath;
    if (nameOrPath.startsWith(outDir + "/")) {
        name = nameOrPath.mid(outDir.size() + 1);
    }
    return transfername::isAcceptablePrintFileName(name, transfername::defaultPrintSuffixes()) ? name : QString();
}

QString hostPathOf(const QString &name) { return devicePath(QString(LAN_OUT_DIR) + name); }

int checkSumOf(const QString &hostPath) {
    return kldlp::CheckSum::instance()->checkFileSum(QFile::encodeName(hostPath).constData());
}

// A request's field, trimmed back into the record.
enum class Field { Absent, Taken, Refused };

// A whole number for a field that holds at most `max`: a value past it is refused, never wrapped into range.
Field takeWhole(QString &text, quint32 max, quint32 &out) {
    text = text.trimmed();
    if (text.isEmpty()) {
        return Field::Absent;
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    if (!ok || value > max) {
        return Field::Refused;
    }
    out = static_cast<quint32>(value);
    return Field::Taken;
}

Field takeFraction(QString &text, float &out) {
    text = text.trimmed();
    if (text.isEmpty()) {
        return Field::Absent;
    }
    bool ok = false;
    const float value = text.toFloat(&ok);
    if (!ok || !std::isfinite(value)) {
        return Field::Refused;
    }
    out = value;
    return Field::Taken;
}

// The middle of a machine limit pair: what the range check is given for a value the request does not carry.
qint64 middleWhole(const char *minKey, const char *maxKey) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    return (static_cast<qint64>(store->getIntValueFromTorveMachine(minKey)) +
            store->getIntValueFromTorveMachine(maxKey)) / 2;
}

double middleFraction(const char *minKey, const char *maxKey) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    return (store->getDoubleValueFromTorveMachine(minKey) + store->getDoubleValueFromTorveMachine(maxKey)) / 2;
}

}  // namespace

bool getPrinterLocalPathStatus() {
    const int busy = machineBusyNumber();
    const int status = g_printStatus.load();
    if (!isIdle(machineBusyState()) || isBusy(printStateOf(status))) {
        qCDebug(lcLan) << "--LocalPathStatus:" << busy << status;
        return false;
    }
    return LanPrinter::installed().printFileName().isEmpty();
}

void start_task_WebsocketTransFile() {
    if (g_websocketTransFile) {
        return;
    }
    // Lives for the rest of the process with the application object its thread owns: destroying them during
    // the program's exit would tear Qt down on that thread while the rest of Qt is already going.
    g_websocketTransFile = new WebsocketTransFile();
    g_websocketTransFile->start(QThread::InheritPriority);
}

void stop_task_WebsocketTransFile(int waitMs) {
    WebsocketTransFile *bridge = g_websocketTransFile;
    if (bridge == nullptr) {
        return;
    }
    // The flag covers a loop not started yet; a quit posted to the application is taken once its loop runs.
    bridge->m_stopRequested = true;
    bridge->quit();
    if (QCoreApplication *app = bridge->m_app.load()) {
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
    }
    bridge->wait(static_cast<unsigned long>(waitMs));
}

WebsocketTransFile::~WebsocketTransFile() {
    if (isRunning()) {
        if (QCoreApplication::instance() != nullptr && QCoreApplication::instance()->thread() == this) {
            QCoreApplication::quit();
        } else {
            quit();
        }
        wait();
    }
    if (m_childThreadGetWifiModelFile != nullptr) {
        m_childThreadGetWifiModelFile->quit();
        m_childThreadGetWifiModelFile->wait();
        delete m_childThreadGetWifiModelFile;
        m_childThreadGetWifiModelFile = nullptr;
    }
}

void WebsocketTransFile::run() {
    static int argc = 0;
    static char *argv[] = {nullptr};
    // The program's only application object; a host that already made one (tests) keeps its own.
    std::unique_ptr<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        app.reset(new QCoreApplication(argc, argv));
    }
    m_isTransferring = false;
    // Desktop discovery: the receive loop on its own thread, the sockets and slots on a plain event loop.
    m_threadGetWifiModelFile.reset(new ThreadGetWifiModelFile());
    m_threadGetWifiModelFile->start(QThread::InheritPriority);
    m_childThreadGetWifiModelFile = new QThread();
    m_threadGetWifiModelFile->moveToThread(m_childThreadGetWifiModelFile);
    m_childThreadGetWifiModelFile->start(QThread::InheritPriority);
    qCDebug(lcLan) << "-- in WebsocketTransFile: run";
    server = new KlSslEchoServer(LAN_SERVER_PORT, ":/localhost.cert", ":/localhost.key", devicePath(LAN_OUT_DIR),
                                 &g_lanFileState, nullptr);
    if (!server->isListening()) {
        qCWarning(lcLan) << "-- LAN server not listening:" << server->listenError();
    }
    connectServer(server);
    m_app = app.get();
    if (!m_stopRequested) {
        if (app) {
            app->exec();
        } else {
            exec();
        }
    }
    qCDebug(lcLan) << "-- in WebsocketTransFile: run out";
    delete server;
    server = nullptr;
    if (m_stopRequested) {
        m_threadGetWifiModelFile->requestInterruption();
        m_threadGetWifiModelFile->wait();
        m_childThreadGetWifiModelFile->quit();
        m_childThreadGetWifiModelFile->wait();
        // The application object stays: the program's exit follows and the GUI thread may still post to it.
        app.release();
    }
}

void WebsocketTransFile::connectServer(KlSslEchoServer *s) {
    const auto direct = Qt::DirectConnection;
    connect(s, &KlSslEchoServer::sifGetVersionCheck, s, &WebsocketTransFile::onGetVersion, direct);
    connect(s, &KlSslEchoServer::getPrintState, s,
            [this](int &state, QString token, bool needCheck) { onGetPrintState(state, token, needCheck); }, direct);
    connect(s, &KlSslEchoServer::getFilePrintState, s,
            [this](int &state, QString token, bool needCheck) { onGetFilePrintState(state, token, needCheck); },
            direct);
    connect(s, &KlSslEchoServer::sigDoPrintPause, s, [this](int &state, QString token) { onPause(state, token); },
            direct);
    connect(s, &KlSslEchoServer::sigDoPrintStop, s, [this](int &state, QString token) { onStop(state, token); },
            direct);
    connect(s, &KlSslEchoServer::sigGetPrinterStatus, s,
            [this](PrintStatusPara &record, QString token) { onGetPrinterStatus(record, token); }, direct);
    connect(s, &KlSslEchoServer::sigSetPrintPara, s,
            [this](PrintStatusPara &record, QString token) { onSetPrintPara(record, token); }, direct);
    connect(s, &KlSslEchoServer::fileTranStart, s, [this] { onFileTranStart(); }, direct);
    connect(s, &KlSslEchoServer::cancle, s, [this] { onTransferEnded("cancle"); }, direct);
    connect(s, &KlSslEchoServer::fileTranDisconnet, s, [this] { onTransferEnded("fileTranDisconnet"); }, direct);
    connect(s, &KlSslEchoServer::finish, s, [this](QString path, int &state) { onFinish(path, state); }, direct);
    connect(s, &KlSslEchoServer::checkFile, s, &WebsocketTransFile::onCheckFile, direct);
}

bool WebsocketTransFile::checkToken(QString token) {
    init_Cencrypt();
    const QString stored = g_pCencrypt->getEncryptData();
    if (!stored.isEmpty() && stored == token) {
        return true;
    }
    // Which token was expected or given stays out of the log.
    qCDebug(lcLan) << "--checkToken false";
    return false;
}

void WebsocketTransFile::onGetVersion(QString &version) {
    version = "1";
    qCDebug(lcLan) << "in KlSslEchoServer::sifGetVersionCheck" << version;
}

void WebsocketTransFile::onGetPrintState(int &state, QString token, bool needCheck) {
    // Desktop clients send no token with an upload: then only the free test judges it.
    state = (needCheck && !checkToken(token)) ? -1 : (getPrinterLocalPathStatus() ? 1 : 0);
    qCDebug(lcLan) << "--KlSslEchoServer::getPrintState printState:" << state;
}

void WebsocketTransFile::onGetFilePrintState(int &state, QString token, bool needCheck) {
    const int status = g_printStatus.load();
    if (needCheck && !checkToken(token)) {
        state = -1;
    } else {
        state = (getPrinterLocalPathStatus() || printStateOf(status) == PrintState::Paused) ? 1 : 0;
    }
    qCDebug(lcLan) << "--KlSslEchoServer::getFilePrintState printState:" << state;
}

void WebsocketTransFile::onPause(int &state, QString token) {
    const int status = g_printStatus.load();
    if (!checkToken(token)) {
        state = -1;
    } else if (isPrintingOrPaused(printStateOf(status))) {
        // The status was read here; the job's phase decides (a stop may have been confirmed meanwhile).
        state = LanPrinter::installed().pausePrint() ? 1 : -2;
    } else {
        state = -2;
    }
    qCDebug(lcLan) << "--KlSslEchoServer::sigDoPrintPause printPauseState:" << state;
}

void WebsocketTransFile::onStop(int &state, QString token) {
    const int status = g_printStatus.load();
    if (!checkToken(token)) {
        state = -1;
    } else if (isRunningOrPaused(printStateOf(status))) {
        // While pausing the stop is kept and taken once paused.
        state = LanPrinter::installed().stopPrint() ? 1 : -2;
    } else {
        state = -2;
    }
    qCDebug(lcLan) << "--KlSslEchoServer::sigDoPrintStop printStopState:" << state;
}

void WebsocketTransFile::onGetPrinterStatus(PrintStatusPara &record, QString token) {
    const int status = g_printStatus.load();
    if (!checkToken(token)) {
        record.printStatus = 8;
    } else if (isBusy(printStateOf(status))) {
        record.printStatus = status;
        writerPrintStateInfo(record);
    } else {
        record.printStatus =
            LanPrinter::installed().printFileName().isEmpty() ? stateNumber(PrintState::General) : status;
    }
    record.mode = "0";
    init_Cencrypt();
    record.camera = g_pCencrypt->getCameraState() ? "1" : "0";
    qCDebug(lcLan) << "--sigGetPrinterStatus printState:" << record.printStatus;
}

void WebsocketTransFile::onSetPrintPara(PrintStatusPara &record, QString token) {
    if (!checkToken(token)) {
        record.cmdExeStatus = 6;
    } else {
        record.cmdExeStatus = 8;
        if (!LanPrinter::installed().printFileName().isEmpty()) {
            record.cmdExeStatus = setPrintPara(record) ? 7 : 8;
        }
    }
    qCDebug(lcLan) << "--sigSetPrintPara printState:" << record.cmdExeStatus;
}

void WebsocketTransFile::onFileTranStart() {
    qCDebug(lcLan) << "--fileTran fileTranStart";
    // An upload that takes the idle machine replaces the print files of local storage: they go once the new
    // file is there and checked (onFinish), so a power cut or a broken upload leaves them as they were.
    m_clearOnFinish = claimMachine(MachineOwner::LanTransfer, BusyState::FileTransfer);
    m_isTransferring = true;
    qCDebug(lcLan) << "--sig KlSslEchoServer::fileTranStart:" << machineBusyNumber();
}

void WebsocketTransFile::onTransferEnded(const char *what) {
    qCDebug(lcLan) << "--fileTran" << what;
    m_clearOnFinish = false;
    if (m_isTransferring.exchange(false)) {
        releaseMachine(MachineOwner::LanTransfer);
    }
    qCDebug(lcLan) << "--sig KlSslEchoServer::" << what << ":" << machineBusyNumber();
}

void WebsocketTransFile::onFinish(QString path, int &state) {
    const bool clear = m_clearOnFinish.exchange(false);
    onTransferEnded("finish");
    const QString name = localPrintName(path);
    if (name.isEmpty()) {
        state = 0;  // not a name we check or delete anything for
    } else if (checkSumOf(hostPathOf(name)) < 0) {
        state = 0;
        QFile::remove(hostPathOf(name));
    } else {
        state = 1;
        if (clear) {
            removeModelFile(LAN_OUT_DIR, false,
                            {name, QFileInfo(LanPrinter::installed().printFileName()).fileName()});
        }
    }
    qCDebug(lcLan) << "--sig KlSslEchoServer::finish--over--filePath, state:" << QFileInfo(path).fileName() << state;
}

void WebsocketTransFile::onCheckFile(QString name, int &state) {
    const int status = g_printStatus.load();
    const PrintState print = printStateOf(status);
    if (print == PrintState::Paused && LanPrinter::installed().pausePrint()) {
        state = 1;
    } else if (isBusy(print) || !isIdle(machineBusyState())) {
        // A print, its rise home or another owner holds the machine.
        state = 2;
        qCDebug(lcLan) << "--checkFile-state==2:" << status;
    } else {
        const QString bare = localPrintName(name);
        const int ret = bare.isEmpty() ? -1 : checkSumOf(hostPathOf(bare));
        qCDebug(lcLan) << "--checkFile--over--ret--strFilePath:" << ret << QFileInfo(name).fileName();
        if (ret < 0) {
            state = 0;
            if (!bare.isEmpty()) {
                QFile::remove(hostPathOf(bare));
            }
            return;
        }
        state = 1;
        LanPrinter::installed().printFile(QString(LAN_OUT_DIR) + bare, 2);
    }
    qCDebug(lcLan) << "--sig KlSslEchoServer::checkFile" << state;
}

void WebsocketTransFile::writerPrintStateInfo(PrintStatusPara &record) {
    PrintFileData d;
    LanPrinter::installed().printFileData(d);
    record.filename = LanPrinter::installed().printFileName();
    record.sliceLayerCount = QString::number(d.SliceLayerCount);
    record.curSliceLayer = QString::number(d.CurrentLayer);
    record.printRemainTime = QString::number(static_cast<qint64>(d.PrintRemainingTime * 0.001));
    record.initExposure = QString::number(d.InitExposure);
    record.delayLight = QString::number(d.DelayLight);
    record.printExposure = QString("%1").arg(static_cast<double>(d.PrintExposure), 0, 'g', -1);
    record.printHeight = QString::number(d.PrintHeight);
    record.eleSpeed = QString::number(d.EleSpeed);
    record.bottomExposureNum = QString::number(d.BottomExposureNum);
    record.layerThickness = QString::fromStdString(d.LayerThickness);
    record.resin = QString("%1").arg(static_cast<double>(d.UsedVolume), 0, 'g', -1);
    qCDebug(lcLan) << "--writerPrintStateInfo:" << d.SliceLayerCount << d.CurrentLayer << d.PrintRemainingTime;
}

bool WebsocketTransFile::setPrintPara(PrintStatusPara &record) {
    // Fields a request leaves empty keep the current values (the job's, else the machine record's).
    PrintParaData cur;
    LanPrinter::installed().printParaData(cur);
    PrintParamater p = readPrintParamater();
    LanPrinter::installed().applyParaData(p, cur);
    quint32 initExposure = p.InitExposure, delayLight = p.DelayLight, height = p.PrintHeight, speed = p.EleSpeed,
            bottom = p.BottomExposureNum;
    float exposure = p.PrintExposure;
    const Field fields[] = {
        takeWhole(record.initExposure, UINT32_MAX, initExposure),
        takeWhole(record.delayLight, UINT32_MAX, delayLight),
        takeFraction(record.printExposure, exposure),
        takeWhole(record.printHeight, UINT16_MAX, height),
        takeWhole(record.eleSpeed, UINT16_MAX, speed),
        takeWhole(record.bottomExposureNum, UINT32_MAX, bottom),
    };
    bool ok = std::none_of(std::begin(fields), std::end(fields), [](Field f) { return f == Field::Refused; });
    if (ok) {
        p.InitExposure = initExposure;
        p.DelayLight = delayLight;
        p.PrintExposure = exposure;
        p.PrintHeight = static_cast<uint16_t>(height);
        p.EleSpeed = static_cast<uint16_t>(speed);
        p.BottomExposureNum = bottom;
        // Only what the request carries is judged: a current value outside the limits (a file's cushion speed
        // of 0, say) cannot fail it, so the check sees the middle of the limits in its place.
        PrintParamater checked = p;
        const auto absent = [&fields](int i) { return fields[i] == Field::Absent; };
        if (absent(0)) {
            checked.InitExposure = static_cast<uint32_t>(middleWhole("MinInitExposure", "MaxInitExposure"));
        }
        if (absent(1)) {
            checked.DelayLight = static_cast<uint32_t>(middleWhole("MinDelayLight", "MaxDelayLight"));
        }
        if (absent(2)) {
            checked.PrintExposure = static_cast<float>(middleFraction("MinPrintExposure", "MaxPrintExposure") / 10);
        }
        if (absent(3)) {
            checked.PrintHeight = static_cast<uint16_t>(middleWhole("MinRiseHeight", "MaxRiseHeight"));
        }
        if (absent(4)) {
            checked.EleSpeed = static_cast<uint16_t>(middleWhole("MinMotorSpeed", "MaxMotorSpeed"));
        }
        if (absent(5)) {
            checked.BottomExposureNum =
                static_cast<uint32_t>(middleWhole("MinExposureLayersNum", "MaxExposureLayersNum"));
        }
        checked.CushionDelayLight = middleFraction("CushionMinDelayLight", "CushionMaxDelayLight");
        checked.CushionSpeed = middleFraction("CushionMinSpeed", "CushionMaxSpeed");
        checked.CushionThickness = middleFraction("CushionMinThickness", "CushionMaxThickness");
        ok = LanPrinter::installed().checkPrintParamater(checked);
    }
    qCDebug(lcLan) << "pc checkPrintParamater=: " << ok;
    if (!ok) {
        record.cmdExeStatus = 8;
        qCDebug(lcLan) << "--set err:" << record.initExposure << record.delayLight << record.printExposure
                 << record.printHeight << record.eleSpeed << record.bottomExposureNum;
        return false;
    }
    LanPrinter::installed().setPrintParamater(p);
    qCDebug(lcLan) << "pc setPrintParamater:\n " << p.InitExposure << p.DelayLight << p.PrintExposure << p.PrintHeight
             << p.EleSpeed << p.BottomExposureNum;
    return true;
}
