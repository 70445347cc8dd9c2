// The two state numbers the whole program shares: the print status of the current job (`g_printStatus`) and
// the machine busy state (`g_machineStatus`). Both stay plain ints where they are stored, because the cloud
// attributes and the LAN replies carry the numbers; code names them here and converts where it compares, so
// a print status can never be tested against a busy state by mistake.
#pragma once

enum class PrintState : int {
    General = 0,  // never set by the job; the print screen's "nothing started yet"
    Printing = 1,
    Complete = 2,  // also what an idle printer reports once the print screen is left
    Failed = 3,
    Ended = 4,
    Paused = 5,  // also set by a confirmed stop until the print loop reaches its next check
    Pausing = 6,
    StopAsked = 7,
};

enum class BusyState : int {
    Idle = 0,
    Printing = 1,
    Leveling = 2,  // also while the platform returns home after a stop
    ToZero = 3,
    ClearScreen = 4,
    Upgrade = 5,
    FileTransfer = 6,
    LightOn = 7,
};

constexpr PrintState printStateOf(int number) {
    return static_cast<PrintState>(number);
}
constexpr BusyState busyStateOf(int number) {
    return static_cast<BusyState>(number);
}
// The number stored and published for a state.
constexpr int stateNumber(PrintState s) {
    return static_cast<int>(s);
}
constexpr int stateNumber(BusyState s) {
    return static_cast<int>(s);
}

// A number the print status can hold at all.
constexpr bool isKnownPrintState(int number) {
    return number >= stateNumber(PrintState::General) && number <= stateNumber(PrintState::StopAsked);
}

// A job is between its start and its end, the stop question included: a remote print is dropped, the LAN
// link reports the printer taken and shows the running job.
constexpr bool isBusy(PrintState s) {
    return s == PrintState::Printing || s == PrintState::Paused || s == PrintState::Pausing ||
           s == PrintState::StopAsked;
}

// A job still holds the platform and can be stopped, and the print screen cannot be left; while the stop
// question is open it is not counted, since the question itself decides.
constexpr bool isRunningOrPaused(PrintState s) {
    return s == PrintState::Printing || s == PrintState::Paused || s == PrintState::Pausing;
}

// A job that has settled into printing or pause: the one it toggles between, and the states in which the
// running job keeps its bottom exposure settings.
constexpr bool isPrintingOrPaused(PrintState s) {
    return s == PrintState::Printing || s == PrintState::Paused;
}

// The job has reached one of its ends.
constexpr bool isFinalState(PrintState s) {
    return s == PrintState::Complete || s == PrintState::Failed || s == PrintState::Ended;
}

constexpr bool isIdle(BusyState s) {
    return s == BusyState::Idle;
}
