// The two state numbers the whole program shares: the print status of the current job (`g_printStatus`) and
// the machine busy state (the machine claim's, print/machineclaim.h); below them the states of the update, the
// mask calibration, the feeding and the downloads. All stay plain ints where they are stored, because the cloud
// attributes, the LAN replies and the screens' shared globals carry the numbers; code names them here and
// converts where it compares or writes, so a print status can never be tested against a busy state by mistake.
#pragma once

#include <type_traits>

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

// The other numbered states, each kept as a plain int where the screens and threads store it.

// The firmware-update screen's state (`g_updateUiState`), written by the screen, the facade's signals and the
// stick installer, turned into the display by the screen's timer.
enum class UpdateUiState : int {
    None = 0,
    Downloading = 1,
    DownloadFailed = 2,
    Downloaded = 3,
    Upgrading = 4,
    UpgradeFailed = 5,
};

// The mask calibration run as its screen sees it (`g_mengCalState`).
enum class MaskCalState : int {
    None = 0,
    Running = 1,        // a run was asked for or is running
    ResultWaiting = 2,  // a result or a message waits for the screen
    Shown = 3,          // the screen has shown it
    Over = 4,           // the run is over; its result is final
};

// The feeding mode a feeding screen has selected: the portrait screen knows automatic and manual only
// (`curFeedModel`), the landscape one the two manual directions and none at all (`curFeedModel_hor`).
enum class FeedMode : int {
    Automatic = 0,
    Manual = 1,  // in landscape: manual feed
    ManualBack = 2,
    None = 100,
};

// The manual resin pump (`curFeedState`); a pump direction asked for is one of the running states.
enum class PumpState : int {
    Idle = 0,
    Feeding = 1,
    FeedingBack = 2,
};

// A download the screens follow: a print file fetched for the download screen, or a model file
// (`g_wifiFileState`, only idle or downloading).
enum class DownloadState : int {
    Idle = 0,
    Downloading = 1,
    Failed = 2,
    Finished = 3,
};

// The online-model list's fetch thread (`g_onlineModelState`).
enum class FetchState : int {
    Idle = 0,  // also after a cancel
    Running = 1,
    Ended = 2,
};

// The Wi-Fi link as every title bar shows it (`g_wifiStatus`).
enum class WifiLinkState : int {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
};

// The cloud link as every title bar shows it (`g_klwStatus`): a device without a cloud identity, or the link
// of its region (home or abroad) down or up; each has its own icon.
enum class CloudLinkState : int {
    NoIdentity = 0,
    HomeDown = 1,
    AbroadDown = 2,
    HomeUp = 3,
    AbroadUp = 4,
};

constexpr PrintState printStateOf(int number) {
    return static_cast<PrintState>(number);
}
constexpr BusyState busyStateOf(int number) {
    return static_cast<BusyState>(number);
}
// The state a stored number stands for (the screens' states: stateFromNumber<FeedMode>(curFeedModel_hor)).
template <typename State, typename = std::enable_if_t<std::is_enum_v<State>>>
constexpr State stateFromNumber(int number) {
    return static_cast<State>(number);
}
// The number stored and published for a state.
template <typename State, typename = std::enable_if_t<std::is_enum_v<State>>>
constexpr int stateNumber(State s) {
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

// The update screen's download is under way and needs the network.
constexpr bool isDownloadingUpdate(UpdateUiState s) {
    return s == UpdateUiState::Downloading || s == UpdateUiState::Downloaded;
}

// The update flow has failed for good: the screen shows the failure and stops polling.
constexpr bool isUpdateFailed(UpdateUiState s) {
    return s == UpdateUiState::DownloadFailed || s == UpdateUiState::UpgradeFailed;
}

// The calibration screen has something to show: a waiting result or the run's end.
constexpr bool hasMaskCalResult(MaskCalState s) {
    return s == MaskCalState::ResultWaiting || s == MaskCalState::Over;
}

// A manual direction is selected: the pump can be started from the screen.
constexpr bool isManualFeed(FeedMode m) {
    return m == FeedMode::Manual || m == FeedMode::ManualBack;
}

constexpr bool isPumping(PumpState s) {
    return s != PumpState::Idle;
}

// A number the cloud-link state can hold, one with an icon of its own.
constexpr bool isKnownCloudLinkState(int number) {
    return number >= stateNumber(CloudLinkState::NoIdentity) && number <= stateNumber(CloudLinkState::AbroadUp);
}
