// The Z axis as every mover drives it: the print, the platform moves of the settings screens and the service
// commands build their move with zMove, send it with moveZ and wait for the platform with waitInPosition. A
// mover differs only in the wait it describes (how often the board is asked, what ends the wait early, how
// long the board may take), never in the frames of the move itself.
//
// A wait asks "M114 " and reads the board's answers until one says the platform is in position. Each round it
// first asks the mover whether to go on: Go, Hold (the print is paused: nothing is asked or read, and the time
// limit starts again when it goes on) or Stop (the wait ends Stopped at once). A board that says nothing within
// the limit ends it TimedOut. The exchanges take no channel lock (motion/motionboard.h); the calling thread
// blocks for the whole wait, so movers call these from worker threads.
#pragma once

#include <cstdint>
#include <functional>

#include "motion/motionboard.h"

class PrintParamater;

namespace zaxis {

enum class Arrival {
    Arrived,   // the board reported the platform in position
    Stopped,   // the mover's check ended the wait
    TimedOut,  // no in-position answer within the limit
    Refused,   // the board answered the move with an error: the platform did not move
};

enum class Round { Go, Hold, Stop };

struct PositionWait {
    // Ask again every round, or once for the whole wait (the answer to a move just sent comes when it ends).
    bool askEachRound = true;
    int readsPerRound = 1;      // answers read after each question (or each round, when asked once)
    int roundMs = 20;           // pause between rounds
    int64_t limitMs = 180000;   // from the start, or from the end of the last hold
    std::function<Round()> check;         // every round, before the board is asked; none: always Go
    std::function<void()> exposureOver;   // a "DELATLIGHT_OVER" was read (it ends that round's reading)
};

// The move of distance at speed up or down, on the machine's motor and lead screw ("ExternalMotor",
// "HelicalPitch" of machine): the one place a Z move is put together.
MotionBoard::ZMove zMove(double distance, int speed, bool up, const PrintParamater &machine);

// Waits until the platform is in position, as wait describes.
Arrival waitInPosition(const PositionWait &wait);

// Sends the move and waits for its end as wait describes; Refused, without waiting, when the board answered
// the move with an error. A silent answer is not a refusal: the wait decides.
Arrival moveZ(const MotionBoard::ZMove &move, const PositionWait &wait);

}  // namespace zaxis
