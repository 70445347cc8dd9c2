#include "sequencedriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "brokerview.h"
#include "cloud/kliotmanager.h"
#include "config/machineinfo.h"
#include "config/cussetting.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "cuscmd/cuscmdrunner.h"
#include "klWidgets/printparaitems.h"
#include "devroot_qt.h"
#include "fakecloud.h"
#include "fbport.h"
#include "klcontroller.h"
#include "klcontroller_cuscmd.h"
#include "lanbridge/cencrypt.h"
#include "lanbridge/des.h"
#include "lanbridge/websockettransfile.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "motionboardsim.h"
#include "mqtt/threadworkiot.h"
#include "print/klprintfilebase.h"
#include "print/klprintstatus.h"
#include "print/machineclaim.h"
#include "print/printfiledata.h"
#include "printdoors.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace seq {

namespace {

// The board at a hundredth of its time: a layer's lift, lowering and exposure take tens of milliseconds.
constexpr double kTimeScale = 0.01;
constexpr int kLayers = 6;
// How long the engine may take to settle after an event before the step counts as a disagreement. Generous:
// a loaded host may be slow, and only a disagreement ever waits this long.
constexpr int kSettleMs = 20000;
const char kStore[] = "/mnt/UDISK/";
const char kStick[] = "/mnt/exUDISK/";
const char kIdentity[] = "/usr/bin/Tessaron/config.json";
// The service command files on the stick: a move to a height, and the Z ageing.
const char kServiceMove[] = "move.TORVE";
const char kServiceAgeing[] = "age.TORVE";
// The machine file, its factory copy and their product group.
const char kMachineFile[] = "/usr/bin/Tessaron/torvemachine.ini";
const char kFactoryFile[] = "/usr/bin/Tessaron/torvemachine-bak.ini";
const char kProduct[] = "SEQ1";

// Runs f on a thread of its own and waits for it: a LAN server's thread.
void onOtherThread(const std::function<void()> &f) {
    std::thread t(f);
    t.join();
}

void pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Owner ownerNow() {
    const struct {
        MachineOwner machine;
        Owner model;
    } owners[] = {
        {MachineOwner::Print, Owner::Print},           {MachineOwner::LanTransfer, Owner::LanTransfer},
        {MachineOwner::CloudDownload, Owner::CloudDownload}, {MachineOwner::Upgrade, Owner::Upgrade},
        {MachineOwner::ClearScreen, Owner::ClearScreen}, {MachineOwner::Light, Owner::Light},
        {MachineOwner::Motion, Owner::Motion},         {MachineOwner::ServiceCommand, Owner::ServiceCommand},
        {MachineOwner::UsbImport, Owner::UsbImport},   {MachineOwner::Settling, Owner::Settling},
    };
    for (const auto &o : owners) {
        if (holdsMachine(o.machine)) {
            return o.model;
        }
    }
    return Owner::None;
}

bool isPrintFile(const QString &name) { return name.endsWith(".kldlpv4", Qt::CaseInsensitive); }

// The machine file's print parameters and limits as an ini text of the product's group (the speed and the
// light-off delay as the print tests' machine has them).
std::string machineFileText(const Params &p, bool withLimits) {
    QString t = QString("[%1]\nInitExposure=%2\nPrintExposure=%3\nPrintHeight=%4\nBottomExposureNum=%5\n"
                        "EleSpeed=5\nDelayLight=1\n")
                    .arg(kProduct)
                    .arg(p.initExposure)
                    .arg(p.exposureTenths)
                    .arg(p.liftHeight)
                    .arg(p.bottomLayers);
    if (withLimits) {
        for (const Limit &l : machineLimits()) {
            t += QString("%1=%2\n%3=%4\n").arg(l.minKey).arg(l.min).arg(l.maxKey).arg(l.max);
        }
        t += "CushionMinSpeed=0.5\nCushionMaxSpeed=3\nCushionMinDelayLight=0\nCushionMaxDelayLight=2\n"
             "CushionMinThickness=0\nCushionMaxThickness=1\n";
    }
    return t.toStdString();
}

// The four parameters as the machine file on the disk holds them, read without the program's store: the
// product's group, key=value lines.
Params readMachineFile() {
    Params p;
    QFile f(devicePath(kMachineFile));
    if (!f.open(QIODevice::ReadOnly)) {
        return p;
    }
    bool inGroup = false;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[')) {
            inGroup = line == QString("[%1]").arg(kProduct);
            continue;
        }
        const int eq = line.indexOf('=');
        if (!inGroup || eq < 0) {
            continue;
        }
        const QString key = line.left(eq).trimmed();
        const int value = qRound(line.mid(eq + 1).trimmed().toDouble());
        if (key == "InitExposure") {
            p.initExposure = value;
        } else if (key == "PrintExposure") {
            p.exposureTenths = value;
        } else if (key == "PrintHeight") {
            p.liftHeight = value;
        } else if (key == "BottomExposureNum") {
            p.bottomLayers = value;
        }
    }
    return p;
}

}  // namespace

class Rig::Impl {
public:
    Impl();
    ~Impl();

    QString problem;
    Outcome run(const QString &title, uint32_t seed, int count, const std::vector<Event> *given);

private:
    void resetPrinter();
    void endEverything();
    void writeJob(const std::string &devicePath, bool damaged = false) const;
    void writeStore(const QStringList &names) const;
    void plugStick(bool in);

    int execute(const Event &e, const Model &before);
    bool settle(const std::vector<Model> &candidates, bool letMove, int passes, bool untilStopped,
                int framesBefore, int answer, int *which, Observation *seen);
    QString landingName(const Model &model) const;
    Observation observe(int answer);
    void pickUpRemotePrint();
    void openPrintScreen(const QString &name, int type);
    int layersSent() const;
    void advance(int moves);
    bool readyLink();
    bool linkBack();
    void setWaits(int positionMarginMs, int imageAckMs);

    TempDeviceRoot m_root;
    FakeCloud m_cloud{m_root};
    BrokerView m_broker;
    WebsocketTransFile m_bridge;
    std::unique_ptr<Cencrypt> m_codes;
    QString m_token;
    std::unique_ptr<SimBoard> m_board;
    JobFile m_job;
    QByteArray m_jobBytes;
    int m_jobM678Base = 0;
    int m_layersChecked = 0;  // the board's layer commands (of every job) already compared with the model
    int m_layersSeen = 0;     // as many as the last observation saw
    bool m_screenShown = false;
    int m_gate = 0;
    int m_linkDownKind = 0;
    bool m_boardFailing = false;
    QString m_linkTrouble;  // what the cloud link failed to do in the sequence ("": nothing)
public:
    std::map<QString, long> landed;  // events by the moment they landed in, over every sequence
};

Rig::Impl::Impl() {
    if (!m_cloud.start()) {
        problem = "the fake cloud did not start";
        return;
    }
    if (!m_broker.problem().isEmpty()) {
        problem = m_broker.problem();
        return;
    }
    // The program's identity and its broker: the link connects to ours as it would to the cloud's.
    m_cloud.writeMachineJson({{"mqtt_abroad_url", m_broker.address()}});
    {
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        g_machineInfo.mqttAbroadServerUrl = m_broker.address();
    }
    m_root.write(kIdentity, R"({"hasPostIotData":true,"deviceName":"seq-device","tbToken":"seq-token"})");
    // A link that lost the broker tries again soon (the program waits 2.5 s).
    TBcallback::setReconnectDelayMs(50);
    m_root.write(PLAIN_CODE_FILE_PATH, "PlainCode=2468\nCameraState=OFF\n");
    m_codes.reset(new Cencrypt());
    g_pCencrypt = m_codes.get();
    char *t = des_encrypt_str("2468");
    m_token = QString::fromUtf8(t);
    free(t);
    m_root.write(TORVE_UI_CONFIG_FILE_PATH, "[General]\nloginNum=1\nairPurifyModeIndex=1\nairPurifyTime=10\n");
    m_root.write("/device/config/.keep", "");
    m_root.write("/usr/bin/Tessaron/.keep", "");
    m_root.write("/dev/disp", "");
    m_job.centroids = std::vector<uint32_t>(kLayers, 20);
    // The file's bytes once, to write and serve as often as needed.
    const QString scratch = QString::fromStdString(m_root.path("/tmp/job.kldlpv4"));
    m_root.write("/tmp/.keep", "");
    writeJobFile(scratch.toStdString(), m_job);
    QFile f(scratch);
    if (f.open(QIODevice::ReadOnly)) {
        m_jobBytes = f.readAll();
    }
    if (m_jobBytes.isEmpty()) {
        problem = "the print file could not be written";
    }
    if (!fbport::createFileFramebuffer(m_root.path("/dev/fb0"), static_cast<uint32_t>(m_job.width / 3),
                                       static_cast<uint32_t>(m_job.height), 32)) {
        problem = "the frame buffer could not be made";
    }
}

Rig::Impl::~Impl() {
    endEverything();
    KLController::unInitDeviceControll();
    setPrinterSerial(nullptr);
    m_board.reset();
    KLIotManager::getInstance()->disconnectIotMqtt();
    KLIotManager::getInstance()->reset();
    TBcallback::setReconnectDelayMs(2500);
    g_pCencrypt = nullptr;
    KLPrintFileBase::setTiming(KLPrintFileBase::Timing());
}

void Rig::Impl::writeJob(const std::string &devicePath, bool damaged) const {
    QByteArray bytes = m_jobBytes;
    if (damaged) {
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
    }
    m_root.write(devicePath, bytes.toStdString());
}

void Rig::Impl::writeStore(const QStringList &names) const {
    QDir store(devicePath(kStore));
    store.removeRecursively();
    QDir().mkpath(store.path());
    for (const QString &n : names) {
        writeJob(std::string(kStore) + n.toStdString());
    }
}

// As scripts/usbstick.sh leaves it: the stick's files and the disk's device nodes, or an empty mount point.
void Rig::Impl::plugStick(bool in) {
    QDir stick(devicePath(kStick));
    stick.removeRecursively();
    QDir().mkpath(stick.path());
    if (in) {
        writeJob(std::string(kStick) + "usb1.kldlpv4");
        writeJob(std::string(kStick) + "usb2.kldlpv4");
        m_root.write(std::string(kStick) + kServiceMove, "[PARAMS]\nCmd = Cmd1\nfDemand_high = 30\niDemand_speed = 5\n");
        m_root.write(std::string(kStick) + kServiceAgeing,
                     "[PARAMS]\nCmd = Cmd4\niMotorSpeed = 20\nfHigh_dowm = 40\nfHigh_up = 20\n");
        m_root.write("/dev/sda", "");
        m_root.write("/dev/sda1", "");
    } else {
        m_root.remove("/dev/sda");
        m_root.remove("/dev/sda1");
    }
}

void Rig::Impl::setWaits(int positionMarginMs, int imageAckMs) {
    KLPrintFileBase::Timing t;
    t.imageWaitMs = 20000;
    t.imageAckWaitMs = imageAckMs;
    t.positionMarginMs = positionMarginMs;
    t.motionScale = kTimeScale;
    t.pollMs = 5;
    t.readyPollMs = 20;
    KLPrintFileBase::setTiming(t);
}

// Whatever the last sequence left running ends: the print screen is left, lights and transfers end, held
// downloads go on to their end.
void Rig::Impl::endEverything() {
    if (m_board) {
        m_board->fault("");
        m_board->hold(false);
    }
    for (int g = 1; g <= m_gate; ++g) {
        m_cloud.release(QString("gate%1").arg(g));
    }
    KLController::stopToZero();
    stopCusCmdRun(kSettleMs);
    cuscmdfront::setState(CUS_CMD_STATE_IDLE);
    KLController::setPrintFileName(QString());
    KLController::quitPrint();
    KLController::stopCleanRun();
    KLController::closeLight();
    m_bridge.onTransferEnded("cancle");
    KLController::endUsbImport(5000);
    QString path;
    int type = 0;
    takeRemotePrintRequest(path, type);
    KLController::leavePrintScreen();
    m_screenShown = false;
}

void Rig::Impl::resetPrinter() {
    endEverything();
    setPrinterSerial(nullptr);
    m_board.reset();
    resetMachineClaimForTests();
    seedPrintMachineRecord(m_job);
    KLParseFileManager *store = KLParseFileManager::getInstance();
    // The machine file with known parameters and limits, and its factory copy, read as start-up reads them: the
    // editors' limits and a reset's values are the rig's, and the saves go to the file.
    m_root.write(kMachineFile, machineFileText(machineParams(), true));
    m_root.write(kFactoryFile, machineFileText(factoryParams(), false));
    store->parseFiles(kProduct);
    // A QSPI machine has both lights a user may switch on: the whole panel (vat clean) and the light test.
    store->setStringValueToTorveMachine("SendImageType", "QSPI");
    store->setStringValueToTorveMachine("printId", "cloud-7");
    creatPrintParamaterFromFile();
    static const bool lightsMade = [] {
        KLController::initClearScreenData();
        KLController::initLightIntensity();
        return true;
    }();
    (void)lightsMade;
    resetPrintFileDataForTests();
    KLPrintStatus::getInstance()->initPrintUiStateData();

    writeStore({"a.kldlpv4", "b.kldlpv4"});
    plugStick(true);
    m_board.reset(new SimBoard(kTimeScale));
    if (!m_board->ok()) {
        problem = QString::fromStdString(m_board->error());
        return;
    }
    m_board->holdAfter(0);
    m_jobM678Base = 0;
    m_layersChecked = 0;
    auto port = std::make_shared<KLSerialControl>(m_board->pty(), 115200);
    port->setReplyWaitMs(20);
    setPrinterSerial(port);
    // The Z-move screen's mover, on the new board.
    KLController::unInitDeviceControll();
    KLController::initDeviceControll();
    setWaits(60000, 20000);
    // The service commands' pauses short; their moves are not given up on while the driver holds them.
    CusCmdTiming service;
    service.scale = 0.05;
    service.minTimeoutMs = 2 * kSettleMs;
    setCusCmdTiming(service);

    if (!readyLink()) {
        problem = "the cloud link did not connect to the broker";
    }
    m_broker.forgetOrder();
    m_linkTrouble.clear();
}

// The program's link up, as the last sequence left it or connected at the first: its first connect's full
// report told the cloud a printer at rest, and the last sequence ended at rest too. What that end told the cloud
// has come through once the link answers a request: the link sends in order.
bool Rig::Impl::readyLink() {
    KLIotManager *cloud = KLIotManager::getInstance();
    if (!g_ThreadWorkIotIsRun) {
        cloud->setHeaderTimeoutSeconds(60);
        cloud->updateDeviceExistByJsonFile();
        const int reports = m_broker.seen().fullReports;
        cloud->connectIotMqtt();
        if (!waitUntil([&] { return m_broker.seen().fullReports > reports; }, kSettleMs)) {
            return false;
        }
    }
    if ((!m_broker.running() || !g_IotIsConnected) && !linkBack()) {
        return false;
    }
    cloud->startIotWorkThread();  // its worker publishes again, if the last sequence ended refusing
    return m_broker.request(QJsonObject{{"method", "set"}, {"params", QJsonObject()}}, kSettleMs);
}

// The broker back: the link, which gave up after its one try while the broker was gone, is reconnected as the
// cloud-link watchdog does on each pass that finds it down (its flush, which would send the present state,
// does not run here), until its full report has come through.
bool Rig::Impl::linkBack() {
    const int reports = m_broker.seen().fullReports;
    if (!m_broker.startBroker()) {
        return false;
    }
    QElapsedTimer sinceTry;
    bool tried = false;
    return waitUntil(
        [&] {
            if (!g_IotIsConnected && (!tried || sinceTry.elapsed() > 500)) {
                tried = true;
                KLIotManager::getInstance()->reconnectIotMqtt();
                sinceTry.restart();
            }
            return m_broker.seen().fullReports > reports;
        },
        kSettleMs);
}

int Rig::Impl::layersSent() const {
    return m_board ? m_board->frames().filter(QRegularExpression("^M678 ")).size() - m_jobM678Base : 0;
}

// The print screen opened for a file: it shows the file's name and selects it (type 0 with the machine's
// parameters, remote types with the file's); a screen whose selection was refused says so and is left.
void Rig::Impl::openPrintScreen(const QString &name, int type) {
    KLController::setPrintFileType(type);
    KLController::setPrintFileName(name);
    m_jobM678Base = m_board->frames().filter(QRegularExpression("^M678 ")).size();
    m_layersChecked = m_jobM678Base;
    const bool remote = type == 1 || type == 2;
    if (KLController::selectPrintFile(devicePath(kStore + name).toStdString(), !remote)) {
        m_screenShown = true;
        return;
    }
    printdoors::leavePrint();
}

// The screen base's pick-up of a print a remote client asked for, by the screens' own decision; the print
// screen it opens is played here.
void Rig::Impl::pickUpRemotePrint() {
    QString path;
    if (!printdoors::takeRemotePrint(m_screenShown, &path)) {
        return;
    }
    m_screenShown = false;
    openPrintScreen(path.split('/').last(), KLController::getPrintFileType());
}

Observation Rig::Impl::observe(int answer) {
    Observation o;
    o.answer = answer;
    o.status = KLController::getPrintFileState();
    o.busy = stateNumber(KLController::getMachineBusyState());
    o.owner = ownerNow();
    // Read after the claim: a move that is held now was under way when the claim was read (a held move waits
    // until this thread lets it go, or the engine stops it).
    o.freeWhileMoving = o.busy == 0 && m_board->heldMove() > m_board->movesEnded();
    o.layer = KLPrintStatus::getInstance()->getPrintUiStateData().currentLayer;
    // The job's layer commands since the last step: each with the lift and the exposure it was sent with.
    static const QRegularExpression layerFrame("^M678 Z(\\S+) U\\S+ D\\S+ T\\S+ P(\\S+) ");
    const QStringList sent = m_board->frames().filter(QRegularExpression("^M678 "));
    o.layersSent = sent.size() - m_jobM678Base;
    for (int i = std::max(m_layersChecked, m_jobM678Base); i < sent.size(); ++i) {
        const QRegularExpressionMatch m = layerFrame.match(sent.at(i));
        o.layers.push_back({i - m_jobM678Base, m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    m_layersSeen = sent.size();
    o.stored = readMachineFile();
    o.jobFile = KLController::getFileName();
    o.screenFile = KLController::getPrintFileName();
    PrintStatusPara record;
    m_bridge.onGetPrinterStatus(record, m_token);
    o.lanStatus = record.printStatus;
    o.lanFile = record.filename;
    // What the broker delivered to the cloud's side.
    const BrokerView::Seen told = m_broker.seen();
    o.cloudState = told.state;
    o.cloudBusy = told.busy;
    o.cloudOrder = told.order.join(", ");
    for (const QString &name : QDir(devicePath(kStore)).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (isPrintFile(name)) {
            o.files << name;
        } else if (name.endsWith(".bak") || name.endsWith(".tmp") || name.endsWith("_tmp")) {
            o.strays << name;
        }
    }
    return o;
}

// Lets the running print go on by `moves` ends of platform moves (or to its end, when it gets there first).
void Rig::Impl::advance(int moves) {
    const long ended = m_board->movesEnded();
    m_board->holdAfter(ended + moves);
    waitUntil(
        [&] {
            return m_board->heldMove() > ended + moves || KLController::getPrintFileState() != 1 ||
                   machineBusyState() != BusyState::Printing;
        },
        kSettleMs);
}

int Rig::Impl::execute(const Event &e, const Model &before) {
    int answer = 0;
    const auto lan = [](const std::function<void()> &f) { onOtherThread(f); };
    // Through the broker to the program's client, which handles it on its own thread; done once handled.
    const auto cloudRequest = [this](const QJsonObject &params) {
        if (!m_broker.request(QJsonObject{{"method", "set"}, {"params", params}}, kSettleMs)) {
            m_linkTrouble = "a request was not handled";
        }
    };
    switch (e.act) {
    case Act::Advance:
        // A move held in pausing or a rise home is let on by settle(), move by move.
        if (!before.moving()) {
            advance(e.n);
        }
        break;
    case Act::RunToEnd:
        if (e.variant == 1 && before.phase() == Phase::Running) {
            // Move by move until the last layer is done: the rise home then waits at its end.
            QElapsedTimer spent;
            spent.start();
            while (KLController::getPrintFileState() == 1 && machineBusyState() == BusyState::Printing &&
                   spent.elapsed() < kSettleMs) {
                advance(1);
            }
        } else {
            m_board->hold(false);
        }
        break;
    case Act::ScreenPrint:
        openPrintScreen(e.file, 0);
        if (m_screenShown) {
            // The user starts once the file is read (the parameter question answered either way).
            waitUntil([] {
                const PrintUiStateData ui = KLPrintStatus::getInstance()->getPrintUiStateData();
                return ui.parseSucceeded || ui.errorChanged;
            }, kSettleMs);
            KLController::startPrint();
        }
        break;
    case Act::ScreenPauseButton:
        // Pressed twice in a row (variant 1): the button shows the other action after the first press, but a
        // pause just asked for is not taken back (the print is not printing then).
        if (before.phase() == Phase::Running) {
            KLController::pausePrint();
        } else {
            KLController::startPrint();
            if (e.variant == 1) {
                KLController::pausePrint();
            }
        }
        break;
    case Act::ScreenStart: KLController::startPrint(); break;
    case Act::ScreenStopConfirm:
        // The question shown already is answered; else it is asked and answered at once.
        if (before.phase() != Phase::StopQuestion) {
            KLController::wantStopPrint();
        }
        KLController::okStopPrint();
        break;
    case Act::ScreenStopAsk: KLController::wantStopPrint(); break;
    case Act::ScreenStopCancel: KLController::cancelStopPrint(); break;
    case Act::ScreenReturn:
        printdoors::leavePrint();
        m_screenShown = false;
        break;
    case Act::LanPause: lan([&] { m_bridge.onPause(answer, m_token); }); break;
    case Act::LanStop: lan([&] { m_bridge.onStop(answer, m_token); }); break;
    case Act::LanStart:
        lan([&] {
            m_bridge.onGetFilePrintState(answer, m_token, true);
            if (answer == 1) {
                int checked = -1;
                m_bridge.onCheckFile(e.file, checked);
                answer = 10 + checked;
            }
        });
        break;
    case Act::LanUploadBegin:
        lan([&] {
            const bool withToken = e.variant == 0;
            m_bridge.onGetPrintState(answer, withToken ? m_token : QString(), withToken);
            if (answer == 1) {
                m_bridge.onFileTranStart();
            }
        });
        break;
    case Act::LanUploadEnd:
        if (e.variant <= 1) {
            writeJob(std::string(kStore) + before.uploadName().toStdString(), e.variant == 1);
            const QString path = devicePath(kStore + before.uploadName());
            lan([&] { m_bridge.onFinish(path, answer); });
        } else {
            lan([&] { m_bridge.onTransferEnded(e.variant == 2 ? "cancle" : "fileTranDisconnet"); });
        }
        break;
    case Act::CloudPause: cloudRequest({{"pause", 1}}); break;
    case Act::CloudStop: cloudRequest({{"stop", 1}}); break;
    case Act::CloudPrint:
    case Act::CloudFirmware: {
        const QString route = "/files/" + e.file;
        QJsonObject answerRoute{{"file", e.file}};
        if (e.variant == 1) {
            // The header answers at once (the request waits for it on the link's thread); the body waits.
            answerRoute.insert("get_until", QString("gate%1").arg(++m_gate));
        }
        // A firmware package that is no archive: its unpacking refuses it.
        m_cloud.serveFile(e.file, e.act == Act::CloudPrint ? m_jobBytes : QByteArray("not an archive"));
        m_cloud.route(route, answerRoute);
        cloudRequest({{e.act == Act::CloudPrint ? "print" : "upgrade", m_cloud.https(route)}});
        break;
    }
    case Act::CloudRelease:
        m_cloud.release(QString("gate%1").arg(m_gate));
        break;
    case Act::VatClean: answer = KLController::startCleanRun(10 * 60 * 1000, 1) == PanelLightStart::Lit ? 1 : 0; break;
    case Act::VatCleanEnd: KLController::stopCleanRun(); break;
    case Act::LightTest: answer = KLController::openLight() == PanelLightStart::Lit ? 1 : 0; break;
    case Act::LightTestEnd: KLController::closeLight(); break;
    case Act::UsbImport: {
        KLController::startUsbImport(kStick + e.file);
        const auto ended = [] {
            const UsbImportStatus s = KLController::usbImportStatus();
            return s.present && (s.state == UsbImportStatus::Finished || s.state == UsbImportStatus::Failed);
        };
        if (e.n >= 0) {
            waitUntil([&] { return ended() || KLController::usbImportStatus().progress >= e.n; }, kSettleMs);
            plugStick(false);
        }
        waitUntil(ended, kSettleMs);
        answer = KLController::usbImportStatus().state;
        KLController::endUsbImport(5000);
        break;
    }
    case Act::UsbPull: plugStick(false); break;
    case Act::UsbPlug: plugStick(true); break;
    case Act::BoardError:
    case Act::BoardTimeout:
        // The waits begun from now on give up soon: the board that fails is not waited for long.
        setWaits(300, 300);
        m_board->fault(e.act == Act::BoardError ? "error" : "silent");
        m_boardFailing = true;
        m_board->hold(false);
        break;
    case Act::HandOver: {
        const QString path = devicePath(kStore + e.file);
        lan([&path] { KLController::sltPrintCloudFile(path, 2); });
        break;
    }
    case Act::ZHome: KLController::startToZero(); break;
    case Act::ServiceCommand: {
        // As the custom command screen starts a file: the outcome it showed last is cleared first. Taken, the
        // command's first move waits at its end; refused, the run has ended.
        cuscmdfront::setState(CUS_CMD_STATE_IDLE);
        const long heldBefore = m_board->heldMove();
        cuscmdfront::start(e.variant == 1 ? kServiceAgeing : kServiceMove);
        waitUntil(
            [&] {
                return cuscmdfront::state() != CUS_CMD_STATE_RUNNING ||
                       (holdsMachine(MachineOwner::ServiceCommand) && m_board->heldMove() > heldBefore);
            },
            kSettleMs);
        answer = cuscmdfront::state();
        break;
    }
    case Act::ServiceCommandEnd:
        m_board->hold(false);
        if (before.owner() == Owner::ServiceCommand && e.variant == 1) {
            // The ageing goes on until it is ended (on the printer, until the power goes).
            stopCusCmdRun(kSettleMs);
        }
        waitUntil([] { return cuscmdfront::state() != CUS_CMD_STATE_RUNNING; }, kSettleMs);
        answer = cuscmdfront::state();
        break;
    case Act::ZHomeEnd:
        if (e.variant == 1) {
            KLController::stopToZero();
        } else {
            m_board->hold(false);
        }
        break;
    case Act::LinkDown:
        m_linkDownKind = e.variant;
        if (e.variant == 0) {
            // The broker stops: the link learns it has lost its connection, and publishes fail from then on.
            m_broker.stopBroker();
            if (!waitUntil([] { return !g_IotIsConnected; }, kSettleMs)) {
                m_linkTrouble = "the link did not notice the broker gone";
            }
        } else {
            // The link stays up, but the manager has no publisher to send through: every publish fails.
            KLIotManager::getInstance()->setPublisher(nullptr);
        }
        break;
    case Act::ParamSave: {
        // As the editor saves one parameter: the nine as they stand, the edited one put in.
        PrintParaData edited;
        printpara::setValueOf(edited, e.n, e.n == kPrintExposure ? e.value / 10.0 : e.value);
        printpara::saveValues(printpara::currentWithEdited(edited, e.n));
        break;
    }
    case Act::ParamReset: printpara::resetValues(); break;
    case Act::CloudParam: {
        static const std::map<int, const char *> names = {{kInitExposure, "initExposure"},
                                                          {kPrintExposure, "printExposure"},
                                                          {kLiftHeight, "printHeight"},
                                                          {kBottomLayers, "bottomExposureLayer"}};
        cloudRequest({{names.at(e.n), e.value}});
        break;
    }
    case Act::LanParam:
        lan([&] {
            PrintStatusPara record;
            const QString value = e.n == kPrintExposure ? QString::number(e.value / 10.0) : QString::number(e.value);
            switch (e.n) {
            case kInitExposure: record.initExposure = value; break;
            case kPrintExposure: record.printExposure = value; break;
            case kLiftHeight: record.printHeight = value; break;
            default: record.bottomExposureNum = value; break;
            }
            m_bridge.onSetPrintPara(record, m_token);
            answer = record.cmdExeStatus;
        });
        break;
    case Act::LinkUp:
        if (m_linkDownKind == 0) {
            if (!linkBack()) {
                m_linkTrouble = "the link did not come back with its full report";
            }
        } else {
            KLIotManager::getInstance()->startIotWorkThread();  // its worker publishes again
        }
        break;
    }
    return answer;
}

// Waits until the engine shows one of the states the model allows, pumping the GUI thread's events and
// playing the screen base meanwhile. letMove: the event sets the print moving; the board's moves are let end
// one by one, `passes` of them (-1: all at once), and a state of a move (running, pausing, rising home) is
// taken once the next move waits at its end. A move where the print shows no state the model allows (a stop
// on its way to the loop's check) is let end too, a few times at most.
bool Rig::Impl::settle(const std::vector<Model> &candidates, bool letMove, int passes, bool untilStopped,
                       int framesBefore, int answer, int *which, Observation *seen) {
    // Requests from the LAN's and the cloud's threads reach the print through this thread's events: they are
    // taken before the print is let go on, so each lands where the event was applied.
    pump();
    bool holding = letMove && untilStopped;
    if (letMove && passes < 0 && !holding) {
        m_board->hold(false);
    }
    long passedTo = m_board->movesEnded();
    int unmatchedPasses = 0;
    QElapsedTimer unmatched;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        pump();
        pickUpRemotePrint();
        // A move held while the engine watches it for a pause or a stop goes on once the engine has stopped it.
        if (holding && m_board->frames().mid(framesBefore).contains("M410 S0")) {
            holding = false;
            if (passes < 0) {
                m_board->hold(false);
            }
        }
        // The print failed on the board's fault: the board comes back, so the engine learns the platform is at
        // rest and frees the machine.
        if (m_boardFailing && KLController::getPrintFileState() == stateNumber(PrintState::Failed)) {
            m_boardFailing = false;
            m_board->fault("");
        }
        *seen = observe(answer);
        const long ended = m_board->movesEnded();
        const bool parked = m_board->heldMove() > ended && ended >= passedTo;
        const auto letOneEnd = [&] {
            passedTo = ended + 1;
            m_board->holdAfter(passedTo);
        };
        if (letMove && parked && passes > 0 && !holding) {
            letOneEnd();
            --passes;
            continue;
        }
        // A state of a move counts once the move waits at its end: so every event finds the print at a known
        // point, and no request overtakes the last one.
        for (size_t k = 0; k < candidates.size(); ++k) {
            const Model &c = candidates[k];
            const bool inMotion = c.phase() == Phase::Running || c.moving();
            if (c.matches(*seen, nullptr) && (!inMotion || parked)) {
                *which = static_cast<int>(k);
                return true;
            }
        }
        const bool printAgrees = std::any_of(candidates.begin(), candidates.end(),
                                             [&](const Model &c) { return c.matchesPrint(*seen); });
        if (!parked || holding || printAgrees) {
            unmatched.invalidate();
        } else if (!unmatched.isValid()) {
            unmatched.start();
        } else if (unmatched.elapsed() > 100 && unmatchedPasses < 3) {
            letOneEnd();
            ++unmatchedPasses;
            unmatched.invalidate();
        }
        if (timer.elapsed() > kSettleMs) {
            return false;
        }
        QThread::msleep(2);
    }
}

// The moment an event lands in: the print's state (split where the board does different things), or what
// holds the machine when no print shows.
QString Rig::Impl::landingName(const Model &model) const {
    // A platform move outside the print is its own moment, whatever the print screen shows meanwhile.
    if (model.owner() == Owner::Motion) {
        return "Z homing";
    }
    if (model.owner() == Owner::ServiceCommand) {
        return "service command";
    }
    switch (model.phase()) {
    case Phase::Running:
        return layersSent() == 0 ? "printing: homing, moving down" : "printing: at a layer";
    case Phase::None:
        switch (model.owner()) {
        case Owner::None: return "no print";
        case Owner::ClearScreen:
        case Owner::Light: return "no print: a light on";
        default: return "no print: a transfer";
        }
    default: return phaseName(model.phase());
    }
}

Outcome Rig::Impl::run(const QString &title, uint32_t seed, int count, const std::vector<Event> *given) {
    Outcome out;
    resetPrinter();
    if (!problem.isEmpty()) {
        out.ok = false;
        out.report = title + ": " + problem;
        return out;
    }
    std::mt19937 rng(seed);
    int closing = 0;
    Model model({"a.kldlpv4", "b.kldlpv4"}, {"usb1.kldlpv4", "usb2.kldlpv4"}, kLayers);
    const BrokerView::Seen told = m_broker.seen();
    model.setCloudTold(told.state, told.busy);
    QStringList trace;
    const int total = given != nullptr ? static_cast<int>(given->size()) : count;
    // After the sequence's own events, the ones that bring the printer to rest, checked as well.
    for (int i = 0;; ++i) {
        Event e;
        if (i < total) {
            e = given != nullptr ? (*given)[static_cast<size_t>(i)] : model.pick(rng, i + 1);
        } else if (!model.closingEvent(&e)) {
            break;
        } else if (++closing > 20) {
            // A printer that never comes to rest is a disagreement too.
            out.ok = false;
            out.report = QString("%1: not at rest after 20 closing events: %2\n%3")
                             .arg(title, model.describe(), trace.join('\n'));
            break;
        }
        trace << QString("%1. %2").arg(i + 1, 2).arg(e.text());
        if (!model.applicable(e)) {
            out.ok = false;
            out.report = QString("%1: event %2 cannot be applied to: %3\n%4")
                             .arg(title)
                             .arg(i + 1)
                             .arg(model.describe(), trace.join('\n'));
            break;
        }
        std::vector<Model> candidates = model.after(e);
        const QString landed = landingName(model);
        const bool faulted = e.act == Act::BoardError || e.act == Act::BoardTimeout;
        // The print moves to settle: a pause, a stop, a failure, a continue taken back at once (its platform
        // goes down and up again); a move held in pausing or rising home goes on by the event's moves. The job
        // dropped while the platform rises is not let move: the engine has to stop the board itself.
        const bool twice = e.act == Act::ScreenPauseButton && e.variant == 1;
        const bool moveOn = (e.act == Act::Advance || e.act == Act::RunToEnd) && model.moving();
        // Brought to its rise home by execute(), move by move, where it stays held.
        const bool toTheRise = e.act == Act::RunToEnd && e.variant == 1 && model.phase() == Phase::Running;
        const bool letMove = moveOn || (e.act != Act::Advance && e.act != Act::ScreenReturn && !toTheRise &&
                                        (faulted || twice || candidates.front().needsMotion(model)));
        const int passes = moveOn && e.act == Act::Advance ? e.n : faulted || twice || moveOn ? -1 : e.moves;
        // On its way to the first layer the engine watches the move under way for a pause or a stop and stops
        // it itself: that move stays held until the engine did, so the request lands before the first layer,
        // and no state of a move is waited in there (the engine leaves it by itself).
        const bool beforeFirstLayer = !faulted && m_board->heldMove() > m_board->movesEnded() && layersSent() == 0;
        // Every move let go, the print rests only at the end of what it does.
        if (letMove && (passes < 0 || (beforeFirstLayer && !moveOn))) {
            candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                            [](const Model &c) { return c.moving(); }),
                             candidates.end());
        }
        const int framesBefore = m_board->frames().size();
        QElapsedTimer took;
        took.start();
        const int answer = execute(e, model);
        int which = -1;
        Observation seen;
        const bool settled =
            settle(candidates, letMove, passes, beforeFirstLayer, framesBefore, answer, &which, &seen);
        trace.last() += QString(" (%1 ms)").arg(took.elapsed());
        out.events = i + 1;
        if (!settled || !m_linkTrouble.isEmpty()) {
            QStringList expected;
            for (const Model &c : candidates) {
                QString why;
                c.matches(seen, &why);
                expected << "  " + c.describe() + "\n    differs: " + why;
            }
            out.ok = false;
            out.report = QString("%1: disagreement at event %2 (%3)\nevents:\n%4\nthe model allowed:\n%5\nthe engine "
                                 "shows: %6")
                             .arg(title)
                             .arg(i + 1)
                             .arg(e.text(), trace.join('\n'), expected.join('\n'), seen.text()) +
                         (m_linkTrouble.isEmpty() ? QString() : "\nthe cloud link: " + m_linkTrouble);
            break;
        }
        model = candidates[static_cast<size_t>(which)];
        model.learn(seen);
        m_layersChecked = m_layersSeen;
        out.applied.push_back({e, landed, model.phase(), seen.layer});
        ++this->landed[landed];
        trace.last() += QString(": in %1 -> %2, layer %3").arg(landed, phaseName(model.phase())).arg(seen.layer);
        if (faulted) {
            m_boardFailing = false;
            m_board->fault("");
            setWaits(60000, 20000);
        }
        // Nothing moves on until the next event says so.
        m_board->holdAfter(m_board->movesEnded());
    }
    endEverything();
    out.trace = trace.join('\n');
    return out;
}

Rig::Rig() : d(new Impl()) {}
Rig::~Rig() = default;

QString Rig::problem() const { return d->problem; }

Outcome Rig::runSeed(uint32_t seed, int count) {
    return d->run(QString("seed %1").arg(seed), seed, count, nullptr);
}

Outcome Rig::runEvents(const QString &name, const std::vector<Event> &events) {
    return d->run(name, 0, 0, &events);
}

QString Rig::landingTable() const {
    long total = 0;
    for (const auto &k : d->landed) {
        total += k.second;
    }
    QStringList lines{QString("events by the moment they landed in (%1 events):").arg(total)};
    for (const auto &k : d->landed) {
        lines << QString("  %1 %2 %3%").arg(k.first, -32).arg(k.second, 7).arg(100.0 * k.second / std::max(total, 1L), 5, 'f', 1);
    }
    return lines.join('\n');
}

}  // namespace seq
