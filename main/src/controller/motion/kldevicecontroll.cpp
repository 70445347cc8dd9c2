/*
 * Runs the homing and levelling moves on the calling thread and reports how they ended by signal.
 * A move first waits for an earlier one to finish, then sends its own Z move and waits for that,
 * and settle() turns the end of either wait into a result. Stop requests are atomic flags that the
 * wait itself checks, so a stop takes effect inside whichever wait is running. The flags stay set
 * until arm() clears them.
 */
#include "motion/kldevicecontroll.h"

#include <QDebug>
#include <QThread>

#include "config/printparamater.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"

namespace {
std::atomic<int> g_defaultRoundMs{KLDeviceControll::kPositionRoundMs};
std::atomic<int> g_defaultLimitMs{KLDeviceControll::kPositionLimitMs};
}  // namespace

// The parent argument is ignored, so no QObject parent deletes this object. The default timings
// are copied here, and changing the defaults later does not reach a mover that already exists.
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

// Only raises the flag. The motor is stopped by the moving thread, in settle(), once its wait has
// seen the request.
void KLDeviceControll::stopToZero() { m_stopToZero = true; }
void KLDeviceControll::stopLeveling() { m_stopLeveling = true; }

void KLDeviceControll::arm() {
    m_stopToZero = false;
    m_stopLeveling = false;
}

void KLDeviceControll::setPositionWaitTiming(int roundMs, int limitMs) {
    m_roundMs = roundMs;
    m_limitMs = limitMs;
}

void KLDeviceControll::report(MoveResult result, void (KLDeviceControll::*success)()) {
    switch (result) {
    case MoveArrived: emit(this->*success)(); break;
    case MoveStopped: emit sigMoveStopped(); break;
    case MoveTimedOut: emit sigMoveFailed("no in-position reply from the motion board"); break;
    case MoveRefused: emit sigMoveFailed("the motion board refused the move"); break;
    }
}

// Starts no thread of its own: it blocks the caller until the move has ended. ToZeroThread gets
// here through startToZero().
void KLDeviceControll::startToZeroInThread() {
    report(moveToZero(true), &KLDeviceControll::sigToZeroSuccess);
}

void KLDeviceControll::startLevelingInThread() {
    MoveResult result = MoveArrived;
    bool first = true;
    do {
        // Each round of the motor ageing starts afresh; the first keeps a stop asked since the start.
        if (!first) {
            arm();
        }
        first = false;
        result = moveToZero(true);
        if (result == MoveTimedOut || result == MoveRefused) {
            break;  // the board does not answer or refuses: lowering blind would be worse
        }
        const MoveResult down = moveToDown(true);
        // The first result other than arrival is kept: a homing that was stopped is reported as
        // stopped even if the lowering then arrives.
        if (result == MoveArrived) {
            result = down;
        }
        if (result == MoveTimedOut || result == MoveRefused) {
            break;
        }
    } while (g_userCustomInfo.motorAging);
    report(result, &KLDeviceControll::sigLevelingSuccess);
}

KLDeviceControll::MoveResult KLDeviceControll::move(bool down, bool minSpeed, const char *signature) {
    qCDebug(lcMotion) << signature << "begin";
    // A move never starts while an earlier one runs. A stop request asked meanwhile still lets the move go out:
    // its own wait stops the motor again at once.
    const MoveResult before = waitMotorArrival();
    // Nothing has been sent at this point, and settle() has already stopped the motor.
    if (before == MoveTimedOut) {
        qCDebug(lcMotion) << signature << "end";
        return before;
    }
    const MoveResult after = settle(zaxis::moveZ(motionMove(down, minSpeed), positionWait()));
    qCDebug(lcMotion) << signature << "end";
    // A stop seen in the first wait outranks whatever the second one gave: stopped, then arrived,
    // still returns MoveStopped.
    return before == MoveStopped ? MoveStopped : after;
}

KLDeviceControll::MoveResult KLDeviceControll::moveToZero(bool minSpeed) {
    return move(false, minSpeed, "bool KLDeviceControll::moveToZero(bool)");
}

KLDeviceControll::MoveResult KLDeviceControll::moveToDown(bool minSpeed) {
    return move(true, minSpeed, "bool KLDeviceControll::moveToDown(bool)");
}

// The timings are read anew for each wait, so setPositionWaitTiming() applies from the next wait
// on. The check holds a pointer to this mover, which must therefore outlive the wait.
zaxis::PositionWait KLDeviceControll::positionWait() {
    zaxis::PositionWait w;
    w.askEachRound = false;
    w.roundMs = m_roundMs;
    w.limitMs = m_limitMs;
    w.check = [this] { return m_stopToZero || m_stopLeveling ? zaxis::Round::Stop : zaxis::Round::Go; };
    return w;
}

KLDeviceControll::MoveResult KLDeviceControll::waitMotorArrival() { return settle(zaxis::waitInPosition(positionWait())); }

KLDeviceControll::MoveResult KLDeviceControll::settle(zaxis::Arrival arrival) {
    static const char *sig = "bool KLDeviceControll::waitMotorArrivalPositionAndCheck()";
    switch (arrival) {
    case zaxis::Arrival::Arrived:
        qCDebug(lcMotion) << sig << "bMotorOk : " << true;
        return MoveArrived;
    case zaxis::Arrival::Stopped:
        qCDebug(lcMotion) << sig << "stop flag is true";
        stopMotor();
        return MoveStopped;
    case zaxis::Arrival::TimedOut:
        qCWarning(lcMotion) << sig << "no in-position reply within" << m_limitMs.load() << "ms";
        stopMotor();
        return MoveTimedOut;
    // The one failure that sends no motor stop, since the board did not accept the move.
    case zaxis::Arrival::Refused:
        qCWarning(lcMotion) << sig << "the motion board refused the move";
        return MoveRefused;
    }
    return MoveTimedOut;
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

// With minSpeed the speed is raised to at least 4: a setting of 2 becomes 4, while 6 stays 6.
// Without it the setting goes through unchanged.
MotionBoard::ZMove KLDeviceControll::motionMove(bool down, bool minSpeed) {
    const PrintParamater p = readPrintParamater();
    int speed = getMotorSpeed();
    if (minSpeed && speed < 4) {
        speed = 4;
    }
    return zaxis::zMove(down ? p.LevelHeight : 1000, speed, !down, p);
}

void DeviceMoveThread::run() {
    std::lock_guard<std::mutex> lock(m_running);
    // The pointer is read once, so a setDevice() during the run does not switch movers halfway.
    // With no mover set the thread ends at once.
    if (KLDeviceControll *device = m_device) {
        move(*device);
    }
}
