// Platform moves outside a print: homing, lowering to the levelling position, stopping the motor, and waiting
// until the motion board reports the platform in position, with the one Z move and position wait
// (motion/zaxis.h): one question per wait, a stop request ends it, a time limit bounds it.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

#include "motion/motionboard.h"
#include "motion/zaxis.h"

class KLDeviceControll : public QObject {
    Q_OBJECT
public:
    // How a move or a position wait ended.
    enum MoveResult { MoveArrived = 0, MoveStopped = 1, MoveTimedOut = 2, MoveRefused = 3 };

    explicit KLDeviceControll(QObject *parent = nullptr);

    void startToZero();
    void startLeveling();
    // May be called from any thread.
    void stopToZero();
    void stopLeveling();
    // Forgets a stop asked of an earlier move. Called before a move's thread starts, not by the thread: a stop
    // asked between the start and the thread's first step is then kept, not lost while the machine is free.
    void arm();

    void startToZeroInThread();
    void startLevelingInThread();
    MoveResult moveToZero(bool minSpeed);
    MoveResult moveToDown(bool minSpeed);
    void stopMotor();
    // Arrived, stopped by a request, or no in-position reply within the limit (the motor is stopped then).
    MoveResult waitMotorArrival();
    // The wait of these moves: one question, a stop request ends it, the limit of setPositionWaitTiming.
    zaxis::PositionWait positionWait();
    bool waitMotorArrivalPositionAndCheck() { return waitMotorArrival() == MoveArrived; }
    // The move to the levelling position (down) or home, and its command text.
    MotionBoard::ZMove motionMove(bool down, bool minSpeed);
    QString getMotionCmd(bool down, bool minSpeed) { return MotionBoard::text(motionMove(down, minSpeed)); }
    int getMotorSpeed();

    // Poll period of the position wait (20 ms) and its limit (180 s); tests shorten them.
    void setPositionWaitTiming(int roundMs, int limitMs);
    // The same for every mover made from now on (the facade makes its own).
    static void setDefaultPositionWaitTiming(int roundMs, int limitMs);
    static constexpr int kPositionRoundMs = 20;
    static constexpr int kPositionLimitMs = 180000;

signals:
    // Emitted only when the platform is really there.
    void sigToZeroSuccess();
    void sigLevelingSuccess();
    // A stop request ended the run before the platform arrived.
    void sigMoveStopped();
    // The motion board did not report the position in time, or refused the move.
    void sigMoveFailed(const QString &reason);

private:
    MoveResult move(bool down, bool minSpeed, const char *signature);
    // Logs the end of a wait and stops the motor when a request or the limit ended it.
    MoveResult settle(zaxis::Arrival arrival);
    void report(MoveResult result, void (KLDeviceControll::*success)());

    std::atomic<bool> m_stopToZero{false};
    std::atomic<bool> m_stopLeveling{false};
    std::atomic<int> m_roundMs{20};
    std::atomic<int> m_limitMs{180000};
};

// The threads that run homing and levelling on a mover; the mover is given before each start.
class DeviceMoveThread : public QThread {
public:
    void setDevice(KLDeviceControll *device) { m_device = device; }
    // Waits until the thread has ended. The run holds a lock from start to end, so taking it afterwards also
    // tells race checkers that everything the run did is over (they cannot see inside the thread library).
    void waitEnded() {
        wait();
        std::lock_guard<std::mutex> lock(m_running);
    }
    // The same within ms; false when the thread still runs then.
    bool waitEnded(int ms) {
        if (!wait(static_cast<unsigned long>(ms))) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_running);
        return true;
    }

protected:
    void run() override;
    virtual void move(KLDeviceControll &device) = 0;

private:
    std::atomic<KLDeviceControll *> m_device{nullptr};
    std::mutex m_running;
};

class ToZeroThread : public DeviceMoveThread {
protected:
    void move(KLDeviceControll &device) override { device.startToZero(); }
};

class LevelingThread : public DeviceMoveThread {
protected:
    void move(KLDeviceControll &device) override { device.startLeveling(); }
};
