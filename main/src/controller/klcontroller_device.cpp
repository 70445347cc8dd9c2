// The facade's device control: Z homing and levelling, light, exposure-panel clear test, feed and heating,
// fans, maintenance, factory reset and the auto-levelling port.
#include "klcontroller.h"
#include "klcontroller_p.h"

#include <QDateTime>
#include <QDebug>
#include <QSettings>
#include <QThread>

#include <atomic>

#include "config/clearbuf.h"
#include "motion/coolingfantimer.h"
#include "config/cussetting.h"
#include "display/displayservices.h"
#include "motion/devicestate.h"
#include "motion/motionservices.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "motion/motionboard.h"
#include "print/machineclaim.h"
#include "print/platformrest.h"
#include "config/maintainset.h"
#include "maskcal/mengcalibrate.h"
#include "config/resetdevice.h"
#include "config/uiglobals.h"
#include "motion/zmoveenduistate.h"
#include "config/logcategories.h"
#include "config/threadcheck.h"

std::atomic<bool> g_curAPState{false};
std::atomic<int64_t> m_carbonFanEndTime{0};

namespace {

bool isQspiMachine() {
    return KLParseFileManager::getInstance()->getStringValueFromTorveMachine("SendImageType").toLower() == "qspi";
}

int64_t nowSeconds() { return fanClockMs() / 1000; }

}  // namespace

// ---- platform ----

void KLController::initDeviceControll() {
    THREAD_GUI();
    PlatformMoves::instance().init([](KLDeviceControll &device) {
        const bool zScreen = readUiConfig("loginNum", 0).toInt() != 0;
        // Null while no Z-move screen is shown (the auto-levelling screen moves without one): the busy state
        // must still go back to idle at the end of a move, or the machine stays busy for good.
        ZMoveEndUiState *record = zMoveEndUiState(zScreen ? ZMoveScreen::ZMovement : ZMoveScreen::LiftPlatform);
        // No context object: the handlers run on the homing or levelling thread.
        QObject::connect(&device, &KLDeviceControll::sigToZeroSuccess, [record] {
            releaseMachine(MachineOwner::Motion);
            if (record != nullptr) {
                record->reachedZero = true;
            }
        });
        QObject::connect(&device, &KLDeviceControll::sigLevelingSuccess, [record] {
            qCDebug(lcController) << "KLController::initDeviceControll: receive sigLevelingSuccess";
            releaseMachine(MachineOwner::Motion);
            if (record != nullptr) {
                record->reachedLevel = true;
            }
        });
        // A stopped move ends for the screens like a finished one; it is reported on the thread of that move.
        QObject::connect(&device, &KLDeviceControll::sigMoveStopped, [record] {
            releaseMachine(MachineOwner::Motion);
            if (record != nullptr) {
                (PlatformMoves::instance().homing() ? record->reachedZero : record->reachedLevel) = true;
            }
        });
        // A move the board never reported in place ends too, with its failure for the screen that started it.
        QObject::connect(&device, &KLDeviceControll::sigMoveFailed, [record](const QString &reason) {
            qCWarning(lcController) << "KLController::initDeviceControll: move failed:" << reason;
            releaseMachine(MachineOwner::Motion);
            if (record != nullptr) {
                record->failed = true;
                (PlatformMoves::instance().homing() ? record->reachedZero : record->reachedLevel) = true;
            }
        });
    });
}

void KLController::unInitDeviceControll() {
    THREAD_GUI();
    PlatformMoves::instance().uninit();
}

namespace {
// Starts a move on its thread unless that thread still runs. A move takes the machine only when it is free
// (not while a print, a transfer or a download holds it).
void startMove(PlatformMoves::Move move, BusyState busy) {
    PlatformMoves::instance().start(move, [busy] {
        if (claimMachine(MachineOwner::Motion, busy)) {
            return true;
        }
        qCWarning(lcController) << "KLController: the machine is busy, the move does not start:" << machineBusyNumber();
        return false;
    });
}

// Stops the move and frees the machine once its thread has ended; a move that does not end keeps the machine
// held until the board reports the platform at rest.
void stopMove(PlatformMoves::Move move) {
    PlatformMoves::instance().stop(move, [](bool ended) { platformrest::giveBack(MachineOwner::Motion, ended); });
}
}  // namespace

void KLController::startToZero() {
    // Any thread.
    startMove(PlatformMoves::Move::ToZero, BusyState::ToZero);
}

void KLController::startLeveling() {
    // Any thread.
    startMove(PlatformMoves::Move::Leveling, BusyState::Leveling);
}

void KLController::stopToZero() {
    // Any thread.
    stopMove(PlatformMoves::Move::ToZero);
}

void KLController::stopLeveling() {
    // Any thread.
    stopMove(PlatformMoves::Move::Leveling);
}

// ---- light ----

namespace {
// Runs f on the light test's light; without one the result is the given empty value.
template <class R, class F>
R withLight(R empty, F f) {
    R result = empty;
    LightTestLight::instance().with([&](KLLightIntensityBase &light) { result = f(light); });
    return result;
}

template <class F>
void withLight(F f) {
    LightTestLight::instance().with(f);
}
}  // namespace

void KLController::initLightIntensity() {
    THREAD_GUI();
    LightTestLight::instance().init(isQspiMachine());
}

void KLController::unInitLightIntensity() {
    THREAD_GUI();
    LightTestLight::instance().uninit();
}

PanelLightStart KLController::openLight() {
    // Any thread.
    return withLight(PanelLightStart::NotLit, [](KLLightIntensityBase &light) {
        if (!claimMachine(MachineOwner::Light, BusyState::LightOn)) {
            return PanelLightStart::MachineBusy;
        }
        light.openLight();
        return PanelLightStart::Lit;
    });
}

void KLController::closeLight() {
    // Any thread.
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
    // Any thread.
    withLight([](KLLightIntensityBase &light) { light.calibrationOver(); });
}

void KLController::setLightValue(int level) {
    // Any thread.
    withLight([level](KLLightIntensityBase &light) { light.setLightValue(level); });
}

void KLController::setCurrentValue(int current) {
    // Any thread.
    withLight([current](KLLightIntensityBase &light) { light.setCurrentValue(current); });
}

int KLController::getCurrentValue(int level) {
    // Any thread.
    return withLight(0, [level](KLLightIntensityBase &light) { return light.getCurrentValueInMap(level); });
}

void KLController::setCurrentValueByLightValue(int current, int level) {
    // Any thread.
    withLight([current, level](KLLightIntensityBase &light) { light.setCurrentValueByLightValue(current, level); });
}

int KLController::getInitCurrentValue() {
    // Any thread.
    return withLight(0, [](KLLightIntensityBase &light) { return light.getInitCurrentValue(); });
}

int KLController::getLightValue() {
    // Any thread.
    return withLight(0, [](KLLightIntensityBase &light) { return light.getLightValue(); });
}

bool KLController::getIslightIntensity() {
    // Any thread.
    return withLight(false, [](KLLightIntensityBase &light) { return light.getIslightIntensity(); });
}

QMap<QString, QVariant> KLController::getLightIntensityBestValue() {
    // Any thread.
    return withLight(QMap<QString, QVariant>(),
                     [](KLLightIntensityBase &light) { return light.getLightIntensityBestValue(); });
}

// ---- clear test ----

void KLController::initClearScreenData() {
    THREAD_GUI();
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
    // Any thread.
    const char *sig = "static void KLController::startClearScreen()";
    const QString type = KLParseFileManager::getInstance()->getStringValueFromTorveMachine("SendImageType");
    qCDebug(lcController) << sig << "sendImageType : " << type;
    // The panel is lit only for an owner: not while a print, a transfer or a move holds the machine. Its output
    // exists only while the clear test holds it, so another owner's light is never touched here.
    const PanelLightStart lit = ClearPanel::instance().light(
        type, [] { return claimMachine(MachineOwner::ClearScreen, BusyState::ClearScreen); },
        [] { releaseMachine(MachineOwner::ClearScreen); });
    if (lit == PanelLightStart::MachineBusy) {
        qCWarning(lcController) << sig << "the machine is busy:" << machineBusyNumber();
    } else if (lit == PanelLightStart::Lit) {
        startCarbonBagFan(true);
    }
    return lit;
}

void KLController::stopClearScreen() {
    // Any thread.
    armCoolingFanTimer();
    ClearPanel::instance().darken();
    // A clear test that never held the machine ends nothing: the fan stays as the holder left it.
    if (releaseMachine(MachineOwner::ClearScreen)) {
        startCarbonBagFan(false);
    }
}

// ---- fans ----

void KLController::fanTiming() {
    THREAD_GUI();
    if (g_targetTime < fanClockMs()) {
        g_isTimeout = true;
    }
}

void KLController::coolingFanStartAndClose(bool on) {
    // Any thread.
    qCDebug(lcController) << "static void KLController::coolingFanStartAndClose(bool)" << on;
    MotionBoard::fan(on);
}

void KLController::startCarbonBagFan(bool timed) {
    // Any thread.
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
            MotionBoard::fan(true);
        }
    } else if (!clearTest) {
        qCDebug(lcController) << "enter manual mode air purify system!!!";
        MotionBoard::fan(true);
    }
}

void KLController::closeCarbonBagFan() {
    // Any thread.
    qCDebug(lcController) << "static void KLController::closeCarbonBagFan()";
    m_carbonFanEndTime = 0;
    g_curAPState = false;
    writeUiConfig([](QSettings &s) { s.setValue("airPurifyManualSta", false); });
    MotionBoard::fan(false);
}

void KLController::threadTimingCarbonFan(int) {
    THREAD_WORKER();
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
    // Any thread.
    MailboxHeater::instance().init(isQspiMachine());
}

void KLController::uInitAutoFeed() {
    // Any thread.
    MailboxHeater::instance().uninit();
}

bool KLController::getPreHeatSwitch() {
    // Any thread.
    return KLParseFileManager::getInstance()->getBoolValueFromTorveMachine("PreHeatSwitch");
}

int KLController::getPreHeatValue() {
    // Any thread.
    return static_cast<int>(KLParseFileManager::getInstance()->getDoubleValueFromTorveMachine("PreHeatTemperature"));
}

// Pre-heat goes to the mailbox controller where a qspi machine has one, else over the serial feed controller.
void KLController::setPreHeat(bool on) {
    // Any thread.
    const bool mailbox = MailboxHeater::instance().with([on](KLAutoFeedBase &heater) {
        if (on) {
            heater.setOpenPreHeat();
        } else {
            heater.setClosePreHeat();
        }
    });
    if (mailbox) {
        return;
    }
    if (on) {
        autoFeed()->setOpenPreHeat();
    } else {
        autoFeed()->setClosePreHeat();
    }
}

void KLController::setPreHeatValue(int value) {
    // Any thread.
    if (!MailboxHeater::instance().with([value](KLAutoFeedBase &heater) { heater.setPreHeatValue(value); })) {
        autoFeed()->setPreHeatValue(value);
    }
}

QString KLController::getPreHeatCurValue() {
    // Any thread.
    QString value;
    if (MailboxHeater::instance().with([&value](KLAutoFeedBase &heater) { value = heater.getPreHeatCurValue(); })) {
        return value;
    }
    return autoFeed()->getPreHeatCurValue();
}

void KLController::waitForAutoFeed() {
    // Any thread.
    autoFeed()->watcher()->wait();
    autoFeed()->waitTemperatureRead();
}

void KLController::setAutoFeed(bool on) {
    // Any thread.
    if (on) {
        autoFeed()->setOpenAutoFeed();
    } else {
        autoFeed()->setCloseFeed();
    }
}

void KLController::setAutoFeedBack() {
    // Any thread.
    autoFeed()->setOpenAutoFeedBack();
}

int KLController::getLiquidLevelStatus() {
    // Any thread.
    return autoFeed()->getLiquidLevelStatus() ? 1 : 0;
}

void KLController::setMenuFeed(bool on) {
    // Any thread.
    if (on) {
        autoFeed()->setOpenMenuFeed();
    } else {
        autoFeed()->setCloseFeed();
    }
}

void KLController::setReturnMaterial(bool on) {
    // Any thread.
    if (on) {
        autoFeed()->setOpenBackPump();
    } else {
        autoFeed()->setCloseFeed();
    }
}

// ---- maintenance ----

void KLController::getMaintainConfigPara(MaintainConfigInfo &info) {
    // Any thread.
    MaintainSet::getInstance()->parseMaintainConfigFile(info);
}

void KLController::saveMaintainSetData(MaintainConfigInfo info) {
    // Any thread.
    MaintainSet::getInstance()->saveDeviceMaintainPagePara(info);
}

void KLController::saveCustomMaintainSetData(MaintainConfigInfo info) {
    // Any thread.
    MaintainSet::getInstance()->saveUserMaintainPagePara(info);
}

bool KLController::getMaintainSetDataState(int left, int interval) {
    // Any thread.
    return MaintainSet::getInstance()->getMaintainTipsState(left, interval);
}

void KLController::setMaintainTimeLeft(double milliseconds) {
    // Any thread.
    MaintainSet::getInstance()->addPrintedTime(milliseconds);
}

// ---- factory reset ----

void KLController::resetDevice() {
    // Any thread.
    qCDebug(lcController) << "static void KLController::resetDevice()";
    removeCache();
    CusSetting().resetConfig();
    ResetDevice().resetTool();
}

// ---- auto-levelling port ----

int KLController::getAutoLevelData(unsigned char type, QString cmd, float *out) {
    // Any thread.
    return LevelSensorPort::instance().exchange(type, cmd, out);
}

QString KLController::autoLevelCommand(unsigned char step) {
    // Any thread.
    return LevelSensorPort::command(step);
}
