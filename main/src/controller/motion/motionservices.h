// The services of motion/ that the facade drives for the screens: the platform moves outside a print (the mover
// and its two threads), the heater of machines with the DSP mailbox, and the auto-levelling sensor's port. Each
// owns its object and the lock over it; the program has one of each (instance()). Any thread may call.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

#include "config/lockedservice.h"
#include "motion/autofeed.h"
#include "motion/kldevicecontroll.h"
#include "motion/klserialcontrol.h"

class PlatformMoves {
public:
    enum class Move { ToZero, Leveling };

    static PlatformMoves &instance();

    // Makes the mover once; connect wires its signals (their handlers run on the move's thread). Nothing when
    // it exists already.
    void init(const std::function<void(KLDeviceControll &)> &connect);
    // Stops a move that still runs, waits for its thread and deletes the mover.
    void uninit();
    // Starts the move on its thread unless that thread still runs. claim is asked first, under the lock; the
    // move starts only when it says yes. False without a mover or when the claim said no.
    bool start(Move move, const std::function<bool()> &claim);
    // Asks the move to stop and waits up to kStopWaitMs for its thread to end; then release runs, under the
    // lock, told whether it ended. One that did not leaves the platform's state unknown.
    void stop(Move move, const std::function<void(bool ended)> &release);
    static constexpr int kStopWaitMs = 3000;
    // True while the homing thread runs (a move's end is the homing's or the levelling's).
    bool homing();

private:
    PlatformMoves() = default;

    std::mutex m_lock;  // guards the mover; held while a move starts, and while uninit waits for one
    std::unique_ptr<KLDeviceControll> m_device;
    ToZeroThread m_toZero;
    LevelingThread m_leveling;
};

// The pre-heat controller of a machine whose heater is on the DSP mailbox ("SendImageType" qspi); other machines
// heat through the serial feed controller and have none.
class MailboxHeater : public LockedService<KLAutoFeedBase> {
public:
    static MailboxHeater &instance();
    // Made once, on a qspi machine only.
    void init(bool qspiMachine);

private:
    MailboxHeater() = default;
};

// The auto-levelling sensor board on its own port (/dev/ttyS3, 115200 baud): one exchange at a time. The
// levelling screen is its only user; the lock keeps a stray second caller out.
class LevelSensorPort {
public:
    static LevelSensorPort &instance();
    // One exchange: the command and its reply ("OK", or "_"-separated values). Type 0 closes the port (0); types
    // 1 and 3: 0 for an "OK", else the reply's first value (-1 without one); other types fill out[0..2] with
    // the reply's three values, 0 with an "OK", else -1 (also when the port cannot be opened).
    int exchange(unsigned char type, const QString &cmd, float *out);
    // The levelling board's commands, by the levelling screen's step: 1 the load-cell check "M119 ", 2 a reading
    // "M210 R255 ", 3 the levelling start "M212 D0 ", 4 the reading while the platform moves "M211 P0 R255 ",
    // 5 the reading at the end "M211 P1 R255 "; empty for another step. Its texts live here and nowhere else.
    static QString command(unsigned char step);

private:
    LevelSensorPort() = default;

    std::mutex m_lock;
    std::unique_ptr<KLSerialControl> m_port;
};
