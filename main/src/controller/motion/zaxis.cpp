/*
 * Builds a Z move from the machine's settings, sends it and polls the board until the platform
 * arrives, the caller's check stops the wait or the time limit passes. Each round runs the check
 * first, then the reads, then the limit test, and sleeps before the next.
 */
#include "motion/zaxis.h"

#include <QThread>

#include <chrono>

#include "config/printparamater.h"

namespace zaxis {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

MotionBoard::ZMove zMove(double distance, int speed, bool up, const PrintParamater &machine) {
    MotionBoard::ZMove m;
    m.distance = distance;
    m.speed = speed;
    m.up = up;
    m.externalMotor = machine.ExternalMotor;
    m.pitch = machine.HelicalPitch;
    return m;
}

Arrival waitInPosition(const PositionWait &wait) {
    const auto limitFrom = [&wait](Clock::time_point from) { return from + std::chrono::milliseconds(wait.limitMs); };
    Clock::time_point limit = limitFrom(Clock::now());
    // Asked once, the question goes out before anything else: the answer to a move just sent comes at its end.
    MotionBoard::Ask ask;
    if (!wait.askEachRound) {
        ask = MotionBoard::askPosition();
    }
    for (;;) {
        const Round round = wait.check ? wait.check() : Round::Go;
        if (round == Round::Stop) {
            return Arrival::Stopped;
        }
        if (round == Round::Hold) {
            // A held round reads nothing and restarts the full limit: with 10000 ms and a hold
            // until second 4, time runs out at about second 14.
            limit = limitFrom(Clock::now());
        } else {
            if (wait.askEachRound) {
                ask = MotionBoard::askPosition();
            }
            for (int read = 0; read < wait.readsPerRound; ++read) {
                const MotionBoard::Event event = MotionBoard::read(ask);
                if (event == MotionBoard::Event::InPosition) {
                    return Arrival::Arrived;
                }
                if (event == MotionBoard::Event::ExposureOver && wait.exposureOver) {
                    wait.exposureOver();
                    // Leaves the read loop alone; the wait for the position goes on.
                    break;
                }
            }
            if (Clock::now() >= limit) {
                return Arrival::TimedOut;
            }
        }
        QThread::msleep(static_cast<unsigned long>(wait.roundMs));
    }
}

Arrival moveZ(const MotionBoard::ZMove &move, const PositionWait &wait) {
    // A Silent reply does not end the move here, since the board may still have taken it; the wait
    // decides.
    if (MotionBoard::moveZ(move) == MotionBoard::Reply::Refused) {
        return Arrival::Refused;
    }
    return waitInPosition(wait);
}

}  // namespace zaxis
