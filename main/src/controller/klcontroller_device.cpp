// The facade's device control: Z homing and levelling, light, exposure-panel clear test, feed and heating,
// fans, maintenance, factory reset and the auto-levelling port.
#include "klcontroller.h"
#include "klcontroller_p.h"

#include <QDateTime>
#include <QDebug>
#include <QSettings>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

#include "motion/autofeed.h"
#include "config/clearbuf.h"
#include "motion/coolingfantimer.h"
#include "config/cussetting.h"
#include "motion/devicestate.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "motion/kldevicecontroll.h"
#include "display/kllightintensity.h"
#include "config/klparsefilemanager.h"
#include "display/klrgbdatasendfb.h"
#include "display/klyuvdatasendqspi.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "print/machineclaim.h"
#include "config/maintainset.h"
#include "maskcal/mengcalibrate.h"
#include "config/resetdevice.h"
#include "config/uiglobals.h"
#include "motion/zmoveenduistate.h"
#include "config/logcategories.h"

std::atomic<bool> g_curAPState{false};
std::atomic<int64_t> m_carbonFanEndTime{0};
std::atomic<int> g_printedTotal{0};

namespace {

// Guards the mover pointer; held while a move is started, and while unInitDeviceControll waits for one.
std::mutex g_deviceLock;
KLDeviceControll *m_pDeviceControll = nullptr;

// Guards the clear-test output.
std::mutex g_clearLock;
std::unique_ptr<KLYuvDataSendBase> m_pClearScreenSend;

std::mutex g_lightLock;
std::unique_ptr<KLLightIntensityBase> m_pLightIntensity;

std::mutex g_autoFeedDspLock;
std::unique_ptr<KLAutoFeedBase> m_pAutoFeedDsp;

std::mutex g_maintainLock;

// The levelling port is used by the levelling screen only; the lock keeps a stray second caller out.
std::mutex g_levelLock;
std::unique_ptr<KLSerialControl> m_pLevelSerial;

const char *const kFanOn = "M106 P2 S11 ";
const char *const kFanOff = "M106 P2 S00 ";

ToZeroThread *toZeroThread() {
    static ToZeroThread *thread = new ToZeroThread();
    return thread;
}

LevelingThread *levelingThread() {
    static LevelingThread *thread = new LevelingThread();
    return thread;
}

bool isQspiMachine() {
    return KLParseFileManager::getInstance()->getStringValueFromTorveMachine("SendImageType").toLower() == "qspi";
}

void sendFanCommand(const char *cmd) { KLSerialManager::getInstance()->GetMsgByCmd(cmd); }

int64_t nowSeconds() { return fanClockMs() / 1000; }

}  // namespace

// ---- platform ----

void KLController::initDeviceControll() {
    std::lock_guard<std::mutex> lock(g_deviceLock);
    if (m_pDeviceControll != nullptr) {
        return;
    }
    m_pDeviceControll = new KLDeviceControll(nullptr);
    const bool zScreen = readUiConfig("loginNum", 0).toInt() != 0;
    // Null while no Z-move screen is shown (the auto-levelling screen moves without one): the busy state
    // must still go back to idle at the end of a move, or the machine stays busy for good.
    ZMoveEndUiState *record = zMoveEndUiState(zScreen ? ZMoveScreen::ZMovement : ZMoveScreen::LiftPlatform);
    // No context object: the handlers run on the homing or levelling thread.
    QObject::connect(m_pDeviceControll, &KLDeviceControll::sigToZeroSuccess, [record] {
        releaseMachine(MachineOwner::Motion);
        if (record != nullptr) {
            record->reachedZero = true;
        }
    });
    QObject::connect(m_pDeviceControll, &KLDeviceControll::sigLevelingSuccess, [record] {
        qCDebug(lcController) << "KLController::initDeviceControll: receive sigLevelingSuccess";
        releaseMachine(MachineOwner::Motion);
        if (record != nullptr) {
            record->reachedLevel = true;
        }
    });
    // A stopped move ends for the screens like a finished one; it is reported on the thread of that move.
    QObject::connect(m_pDeviceControll, &KLDeviceControll::sigMoveStopped, [record] {
        releaseMachine(MachineOwner::Motion);
        if (record != nullptr) {
            (toZeroThread()->isRunning() ? record->reachedZero : record->reachedLevel) = true;
        }
    });
    // A move the board never reported in place ends too, with its failure for the screen that started it.
    QObject::connect(m_pDeviceControll, &KLDeviceControll::sigMoveFailed, [record](const QString &reason) {
        qCWarning(lcController) << "KLController::initDeviceControll: move failed:" << reason;
        releaseMachine(MachineOwner::Motion);
        if (record != nullptr) {
            record->failed = true;
            (toZeroThread()->isRunning() ? record->reachedZero : record->reachedLevel) = true;
        }
    });
}

void KLController::unInitDeviceControll() {
    std::lock_guard<std::mutex> lock(g_deviceLock);
    if (m_pDeviceControll == nullptr) {
        return;
    }
    // A move that still runs is stopped and waited for, so no thread uses the mover once it is deleted.
    m_pDeviceControll->stopToZero();
    m_pDeviceControll->stopLeveling();
    toZeroThread()->waitEnded();
    levelingThread()->waitEnded();
    toZeroThread()->setDevice(nullptr);
    levelingThread()->setDevice(nullptr);
    delete m_pDeviceControll;
    m_pDeviceControll = nullptr;
}

namespace {
// Starts a move on its thread unless that thread still runs.
void startMove(MachinceStatus busy, DeviceMoveThread *thread) {
    std::lock_guard<std::mutex> lock(g_deviceLock);
    if (m_pDeviceControll == nullptr) {
        return;
    }
    // A move takes the machine only when it is free (not while a print, a transfer or a download holds it).
    if (!claimMachine(MachineOwner::Motion, busy)) {
        qCWarning(lcController) << "KLController: the machine is busy, the move does not start:" << machineBusyNumber();
        return;
    }
    if (!thread->isRunning()) {
        thread->setDevice(m_pDeviceControll);
        thread->start();
    }
}

// Only asks the mover to stop; the busy state is idle before the thread has ended.
void stopMove(void (KLDeviceControll::*stop)()) {
    std::lock_guard<std::mutex> lock(g_deviceLock);
    if (m_pDeviceControll == nullptr) {
        return;
    }
    releaseMachine(MachineOwner::Motion);
    (m_pDeviceControll->*stop)();
}
}  // namespace

void KLController::startToZero() { startMove(BusyState::ToZero, toZeroThread()); }
void KLController::startLeveling() { startMove(BusyState::Leveling, levelingThread()); }
void KLController::stopToZero() { stopMove(&KLDeviceControll::stopToZero); }
void KLController::stopLeveling() { stopMove(&KLDeviceControll::stopLeveling); }

// ---- light ----

namespace {
// Runs f on the light object; without one the result is the given empty value.
template <class R, class F>
R withLight(R empty, F f) {
    std::lock_guard<std::mutex> lock(g_lightLock);
    return m_pLightIntensity != nullptr ? f(*m_pLightIntensity) : empty;
}

template <class F>
void withLight(F f) {
    std::lock_guard<std::mutex> lock(g_lightLock);
    if (m_pLightIntensity != nullptr) {
        f(*m_pLightIntensity);
    }
}
}  // namespace

void KLController::initLightIntensity() {
    std::lock_guard<std::mutex> lock(g_lightLock);
    if (m_pLightIntensity == nullptr && isQspiMachine()) {
        m_pLightIntensity = std::make_unique<KLLightIntensityQspi>();
    }
}

void KLController::unInitLightIntensity() {
    std::lock_guard<std::mutex> lock(g_lightLock);
    m_pLightIntensity.reset();
}

PanelLightStart KLController::openLight() {
    return withLight(PanelLightStart::NotLit, [](KLLightIntensityBase &light) {
        if (!claimMachine(MachineOwner::Light, BusyState::LightOn)) {
            return PanelLightStart::MachineBusy;
        }
        light.openLight();
        return PanelLightStart::Lit;
    });
}

void KLController::closeLight() {
    armCoolingFanTimer();
    // Only the light this test switched on goes off: a light another owner holds stays as it is.
    withLight([](KLLightIntensityBase &light) {
        if (releaseMachine(MachineOwner::Light)) {
            light.closeLight();
        }
    });
    qCDebug(lcController) << "static void KLController::closeLight()" << g_targetTime.load();
}

void KLController::calibrationOver() {
    withLight([](KLLightIntensityBase &light) { light.calibrationOver(); });
}

void KLController::setLightValue(int level) {
    withLight([level](KLLightIntensityBase &light) { light.setLightValue(level); });
}

void KLController::setCurrentValue(int current) {
    withLight([current](KLLightIntensityBase &light) { light.setCurrentValue(current); });
}

int KLController::getCurrentValue(int level) {
    return withLight(0, [level](KLLightIntensityBase &light) { return light.getCurrentValueInMap(level); });
}

void KLController::setCurrentValueByLightValue(int current, int level) {
    withLight([current, level](KLLightIntensityBase &light) { light.setCurrentValueByLightValue(current, level); });
}

int KLController::getInitCurrentValue() {
    return withLight(0, [](KLLightIntensityBase &light) { return light.getInitCurrentValue(); });
}

int KLController::getLightValue() {
    return withLight(0, [](KLLightIntensityBase &light) { return light.getLightValue(); });
}

bool KLController::getIslightIntensity() {
    return withLight(false, [](KLLightIntensityBase &light) { return light.getIslightIntensity(); });
}

QMap<QString, QVariant> KLController::getLightIntensityBestValue() {
    return withLight(QMap<QString, QVariant>(),
                     [](KLLightIntensityBase &light) { return light.getLightIntensityBestValue(); });
}

// ---- clear test ----

void KLController::initClearScreenData() {
    const char *sig = "static void KLController::initClearScreenData()";
    const QString format = "yyyy-MM-dd hh:mm:ss.zzz";
    setClearBuf(nullptr, 0);
    qCDebug(lcController) << sig << "getClearDataBuf begin " << QDateTime::currentDateTime().toString(format);
    int length = 0;
    unsigned char *buf = MengCalibrate::getClearDataBuf(length);
    setClearBuf(buf, length);
    qCDebug(lcController) << sig << "getClearDataBuf end " << QDateTime::currentDateTime().toString(format);
    if (g_clearBuf == nullptr) {
        changeQspiClearImage(nullptr, 0, 0);
    }
}

PanelLightStart KLController::startClearScreen() {
    const char *sig = "static void KLController::startClearScreen()";
    const QString type = KLParseFileManager::getInstance()->getStringValueFromTorveMachine("SendImageType").toLower();
    qCDebug(lcController) << sig << "sendImageType : " << type;
    if (type != "fb" && type != "qspi") {
        qCWarning(lcController) << sig << "no clear-screen output for this machine";
        return PanelLightStart::NotLit;
    }
    {
        std::lock_guard<std::mutex> lock(g_clearLock);
        // The panel is lit only for an owner: not while a print, a transfer or a move holds the machine. The
        // output exists only while the clear test holds it, so another owner's light is never touched here.
        if (!claimMachine(MachineOwner::ClearScreen, BusyState::ClearScreen)) {
            qCWarning(lcController) << sig << "the machine is busy:" << machineBusyNumber();
            return PanelLightStart::MachineBusy;
        }
        if (m_pClearScreenSend == nullptr) {
            if (type == "fb") {
                qCDebug(lcController) << "new KLRGBDataSendFb";
                m_pClearScreenSend = std::make_unique<KLRGBDataSendFb>();
            } else {
                qCDebug(lcController) << "new KLYuvDataSendQspi";
                m_pClearScreenSend = std::make_unique<KLYuvDataSendQspi>();
            }
        }
        m_pClearScreenSend->setScreenSleepMode(0);
        m_pClearScreenSend->openLight(true);
        if (!m_pClearScreenSend->isLit()) {
            // Nothing is exposed, so the machine is not in the clear test either.
            qCWarning(lcController) << sig << "the panel could not be lit";
            m_pClearScreenSend->setScreenSleepMode(1);
            m_pClearScreenSend.reset();
            releaseMachine(MachineOwner::ClearScreen);
            return PanelLightStart::NotLit;
        }
    }
    startCarbonBagFan(true);
    return PanelLightStart::Lit;
}

void KLController::stopClearScreen() {
    armCoolingFanTimer();
    {
        std::lock_guard<std::mutex> lock(g_clearLock);
        if (m_pClearScreenSend != nullptr) {
            m_pClearScreenSend->closeLight();
            m_pClearScreenSend->setScreenSleepMode(1);
            m_pClearScreenSend.reset();
        }
    }
    // A clear test that never held the machine ends nothing: the fan stays as the holder left it.
    if (releaseMachine(MachineOwner::ClearScreen)) {
        startCarbonBagFan(false);
    }
}

// ---- fans ----

void KLController::fanTiming() {
    if (g_targetTime < fanClockMs()) {
        g_isTimeout = true;
    }
}

void KLController::coolingFanStartAndClose(bool on) {
    const char *cmd = on ? kFanOn : kFanOff;
    qCDebug(lcController) << "static void KLController::coolingFanStartAndClose(bool)" << cmd;
    sendFanCommand(cmd);
}

void KLController::startCarbonBagFan(bool timed) {
    qCDebug(lcController) << "static void KLController::startCarbonBagFan(bool)";
    g_curAPState = true;
    const bool clearTest = machineBusyState() == BusyState::ClearScreen;
    // The UI settings defaults hold when the file cannot be read: automatic mode, ten minutes.
    int mode = 0;
    int minutes = 10;
    writeUiConfig([&](QSettings &s) {
        mode = s.value("airPurifyModeIndex", mode).toInt();
        minutes = s.value("airPurifyTime", minutes).toInt();
        s.setValue("airPurifyManualSta", true);
    });
    if (mode == 0) {
        qCDebug(lcController) << "enter auto mode air purify system!!!";
        if (timed) {
            m_carbonFanEndTime = nowSeconds() + static_cast<int64_t>(minutes) * 60;
        } else {
            m_carbonFanEndTime = 0;
            sendFanCommand(kFanOn);
        }
    } else if (!clearTest) {
        qCDebug(lcController) << "enter manual mode air purify system!!!";
        sendFanCommand(kFanOn);
    }
}

void KLController::closeCarbonBagFan() {
    qCDebug(lcController) << "static void KLController::closeCarbonBagFan()";
    m_carbonFanEndTime = 0;
    g_curAPState = false;
    writeUiConfig([](QSettings &s) { s.setValue("airPurifyManualSta", false); });
    sendFanCommand(kFanOff);
}

void KLController::threadTimingCarbonFan(int) {
    g_curAPState = true;
    while (g_curAPState) {
        if (m_carbonFanEndTime == 0) {
            break;
        }
        QThread::msleep(500);
        if (m_carbonFanEndTime < nowSeconds()) {
            closeCarbonBagFan();
            break;
        }
        QThread::msleep(500);
    }
    m_carbonFanEndTime = 0;
}

// ---- feed and heating ----

void KLController::initAutoFeed() {
    std::lock_guard<std::mutex> lock(g_autoFeedDspLock);
    if (m_pAutoFeedDsp == nullptr && isQspiMachine()) {
        m_pAutoFeedDsp = std::make_unique<KLAutoFeedDsp>();
    }
}

void KLController::uInitAutoFeed() {
    std::lock_guard<std::mutex> lock(g_autoFeedDspLock);
    m_pAutoFeedDsp.reset();
}

bool KLController::getPreHeatSwitch() {
    return KLParseFileManager::getInstance()->getBoolValueFromTorveMachine("PreHeatSwitch");
}

int KLController::getPreHeatValue() {
    return static_cast<int>(KLParseFileManager::getInstance()->getDoubleValueFromTorveMachine("PreHeatTemperature"));
}

// Pre-heat goes to the mailbox controller where a qspi machine has one, else over the serial feed controller.
void KLController::setPreHeat(bool on) {
    {
        std::lock_guard<std::mutex> lock(g_autoFeedDspLock);
        if (m_pAutoFeedDsp != nullptr) {
            if (on) {
                m_pAutoFeedDsp->setOpenPreHeat();
            } else {
                m_pAutoFeedDsp->setClosePreHeat();
            }
            return;
        }
    }
    if (on) {
        autoFeed()->setOpenPreHeat();
    } else {
        autoFeed()->setClosePreHeat();
    }
}

void KLController::setPreHeatValue(int value) {
    {
        std::lock_guard<std::mutex> lock(g_autoFeedDspLock);
        if (m_pAutoFeedDsp != nullptr) {
            m_pAutoFeedDsp->setPreHeatValue(value);
            return;
        }
    }
    autoFeed()->setPreHeatValue(value);
}

QString KLController::getPreHeatCurValue() {
    {
        std::lock_guard<std::mutex> lock(g_autoFeedDspLock);
        if (m_pAutoFeedDsp != nullptr) {
            return m_pAutoFeedDsp->getPreHeatCurValue();
        }
    }
    return autoFeed()->getPreHeatCurValue();
}

void KLController::setAutoFeed(bool on) {
    if (on) {
        autoFeed()->setOpenAutoFeed();
    } else {
        autoFeed()->setCloseFeed();
    }
}

void KLController::setAutoFeedBack() { autoFeed()->setOpenAutoFeedBack(); }

int KLController::getLiquidLevelStatus() { return autoFeed()->getLiquidLevelStatus() ? 1 : 0; }

void KLController::setMenuFeed(bool on) {
    if (on) {
        autoFeed()->setOpenMenuFeed();
    } else {
        autoFeed()->setCloseFeed();
    }
}

void KLController::setReturnMaterial(bool on) {
    if (on) {
        autoFeed()->setOpenBackPump();
    } else {
        autoFeed()->setCloseFeed();
    }
}

// ---- maintenance ----

void KLController::getMaintainConfigPara(MaintainConfigInfo &info) {
    MaintainSet::getInstance()->parseMaintainConfigFile(info);
}

void KLController::saveMaintainSetData(MaintainConfigInfo info) {
    MaintainSet::getInstance()->saveDeviceMaintainPagePara(info);
}

void KLController::saveCustomMaintainSetData(MaintainConfigInfo info) {
    MaintainSet::getInstance()->saveUserMaintainPagePara(info);
}

bool KLController::getMaintainSetDataState(int left, int interval) {
    return MaintainSet::getInstance()->getMaintainTipsState(left, interval);
}

void KLController::setMaintainTimeLeft(double milliseconds) {
    std::lock_guard<std::mutex> lock(g_maintainLock);
    g_printedTotal += static_cast<int>(milliseconds) / 1000;
    const int hours = g_printedTotal / 3600;
    if (hours < 1) {
        return;
    }
    qCDebug(lcController) << "*********************** hours = " << hours;
    const int due = MaintainSet::getInstance()->setMaintainObjToConfigFile(hours);
    g_printedTotal -= hours * 3600;
    g_maintainStatus = due > 0;
}

// ---- factory reset ----

void KLController::resetDevice() {
    qCDebug(lcController) << "static void KLController::resetDevice()";
    removeCache();
    CusSetting().resetConfig();
    ResetDevice().resetTool();
}

// ---- auto-levelling port ----

int KLController::getAutoLevelData(unsigned char type, QString cmd, float *out) {
    std::lock_guard<std::mutex> lock(g_levelLock);
    if (type == 0) {
        m_pLevelSerial.reset();
        return 0;
    }
    if (m_pLevelSerial == nullptr) {
        try {
            m_pLevelSerial = std::make_unique<KLSerialControl>(devicePath("/dev/ttyS3").toStdString(), 115200);
        } catch (const std::exception &e) {
            qCWarning(lcController) << "level port /dev/ttyS3 cannot be opened:" << e.what();
            return -1;
        }
    }
    m_pLevelSerial->SendMsgToSerial(cmd.toStdString());
    qCDebug(lcController) << "level data cmd : " << cmd;
    QString reply;
    for (int i = 0; i < 3 && reply.isEmpty(); ++i) {
        reply = QString::fromStdString(m_pLevelSerial->RecvMsgFromSerial()).trimmed();
        if (reply.isEmpty()) {
            QThread::msleep(50);
        }
    }
    qCDebug(lcController) << "level recive data: " << reply;
    const QStringList parts = reply.split('_', Qt::KeepEmptyParts);
    const bool ok = reply.contains("OK");
    if (type == 1 || type == 3) {
        if (ok) {
            return 0;
        }
        // A reply without its value part answers nothing usable.
        return parts.size() > 1 ? static_cast<int>(parts[1].toDouble()) : -1;
    }
    if (out == nullptr || parts.size() < 4) {
        return -1;
    }
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<float>(parts[i + 1].toDouble());
    }
    return ok ? 0 : -1;
}
