#include "motion/kldevicecontroll.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include "config/printparamater.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"

namespace {
std::atomic<int> g_defaultRoundMs{KLDeviceControll::kPositionRoundMs};
std::atomic<int> g_defaultLimitMs{KLDeviceControll::kPositionLimitMs};
}  // namespace

KLDeviceControll::KLDeviceControll(QObject * /*parent*/)
    : QObject(nullptr), m_roundMs(g_defaultRoundMs.load()), m_limitMs(g_defaultLimitMs.load()) {}

void KLDeviceControll::setDefaultPositionWaitTiming(int roundMs, int limitMs) {
    g_defaultRoundMs = roundMs;
    g_defaultLimitMs = limitMs;
}

void KLDeviceControll::startToZero() {
    qCDebug(lcMotion) << "void KLDeviceControll::startToZero()";
    startToZeroInThread();
}

void KLDeviceControll::startLeveling() {
    qCDebug(lcMotion) << "void KLDeviceControll::startLeveling()";
    startLevelingInThread();
}

void KLDeviceControll::stopToZero() { m_stopToZero = true; }
void KLDeviceControll::stopLeveling() { m_stopLeveling = true; }

void KLDeviceControll::setPositionWaitTiming(int roundMs, int limitMs) {
    m_roundMs = roundMs;
    m_limitMs = limitMs;
}

void KLDeviceControll::report(MoveResult result, void (KLDeviceControll::*success)()) {
    switch (result) {
    case MoveArrived: emit(this->*success)(); break;
    case MoveStopped: emit sigMoveStopped(); break;
    case MoveTimedOut: emit sigMoveFailed("no in-position reply from the motion board"); break;
    }
}

void KLDeviceControll::startToZeroInThread() {
    m_stopToZero = false;
    m_stopLeveling = false;
    report(moveToZero(true), &KLDeviceControll::sigToZeroSuccess);
}

void KLDeviceControll::startLevelingInThread() {
    MoveResult result = MoveArrived;
    do {
        m_stopToZero = false;
        m_stopLeveling = false;
        result = moveToZero(true);
        if (result == MoveTimedOut) {
            break;  // the board does not answer: lowering blind would be worse
        }
        const MoveResult down = moveToDown(true);
        if (result == MoveArrived) {
            result = down;
        }
        if (result == MoveTimedOut) {
            break;
        }
    } while (g_userCustomInfo.motorAging);
    report(result, &KLDeviceControll::sigLevelingSuccess);
}

KLDeviceControll::MoveResult KLDeviceControll::move(bool down, bool minSpeed, const char *signature) {
    qCDebug(lcMotion) << signature << "begin";
    const MoveResult before = waitMotorArrival();
    if (before == MoveTimedOut) {
        qCDebug(lcMotion) << signature << "end";
        return before;
    }
    MotionBoard::moveZ(motionMove(down, minSpeed));
    const MoveResult after = waitMotorArrival();
    qCDebug(lcMotion) << signature << "end";
    return before == MoveStopped ? MoveStopped : after;
}

KLDeviceControll::MoveResult KLDeviceControll::moveToZero(bool minSpeed) {
    return move(false, minSpeed, "bool KLDeviceControll::moveToZero(bool)");
}

KLDeviceControll::MoveResult KLDeviceControll::moveToDown(bool minSpeed) {
    return move(true, minSpeed, "bool KLDeviceControll::moveToDown(bool)");
}

KLDeviceControll::MoveResult KLDeviceControll::waitMotorArrival() {
    static const char *sig = "bool KLDeviceControll::waitMotorArrivalPositionAndCheck()";
    const MotionBoard::Ask ask = MotionBoard::askPosition();
    QElapsedTimer elapsed;
    elapsed.start();
    int round = 0;
    for (;;) {
        if (round > 10) {
            round = 0;
            if (MotionBoard::read(ask) == MotionBoard::Event::InPosition) {
                qCDebug(lcMotion) << sig << "bMotorOk : " << true;
                return MoveArrived;
            }
        }
        if (m_stopToZero || m_stopLeveling) {
            qCDebug(lcMotion) << sig << "stop flag is true";
            stopMotor();
            return MoveStopped;
        }
        if (elapsed.elapsed() >= m_limitMs) {
            qCWarning(lcMotion) << sig << "no in-position reply within" << m_limitMs.load() << "ms";
            stopMotor();
            return MoveTimedOut;
        }
        ++round;
        QThread::msleep(static_cast<unsigned long>(m_roundMs.load()));
    }
}

void KLDeviceControll::stopMotor() {
    qCDebug(lcMotion) << "void KLDeviceControll::stopMotor()" << "begin";
    MotionBoard::motor(MotionBoard::Motor::Stop);
    qCDebug(lcMotion) << "void KLDeviceControll::stopMotor()" << "end";
}

int KLDeviceControll::getMotorSpeed() {
    if (g_userCustomInfo.motorAging) {
        return g_userCustomInfo.motorSpeed;
    }
    return readPrintParamater().EleSpeed;
}

MotionBoard::ZMove KLDeviceControll::motionMove(bool down, bool minSpeed) {
    const PrintParamater p = readPrintParamater();
    int speed = getMotorSpeed();
    if (minSpeed && speed < 4) {
        speed = 4;
    }
    MotionBoard::ZMove move;
    move.distance = down ? p.LevelHeight : 1000;
    move.speed = speed;
    move.up = !down;
    move.externalMotor = p.ExternalMotor;
    move.pitch = p.HelicalPitch;
    return move;
}

void DeviceMoveThread::run() {
    std::lock_guard<std::mutex> lock(m_running);
    if (KLDeviceControll *device = m_device) {
        move(*device);
    }
}
