// The shared print and busy states: the numbers the cloud and LAN peers read, and which states each named
// set holds; the screens' other numbered states keep the numbers their globals are compared with.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "klcontroller.h"
#include "config/machinestates.h"

namespace {

// The facade takes and gives the shared states themselves, under the names its callers know.
static_assert(std::is_same_v<PrintFileStatus, PrintState>);
// An alias of the same type passes this check; a separate enum with equal numbers would stop the
// build here.
static_assert(std::is_same_v<MachinceStatus, BusyState>);

// The rows are filled by position, and the four flags are all bool, so a new or moved flag has to
// be moved in every row as well; the compiler would not notice a swap.
struct PrintRow {
    const char *name;
    PrintState state;
    int number;  // as published in the "state" attribute and the LAN replies
    bool busy, runningOrPaused, printingOrPaused, finished;
};

TEST(MachineStatesTest, PrintStatesAndTheirSets) {
    // The first three sets are nested: printing-or-paused lies within running-or-paused, which
    // lies within busy. Pausing (6) drops out of the innermost set, and a requested stop (7) is
    // only busy. The finished states 2, 3 and 4 are in none of the three, and neither is general.
    const PrintRow rows[] = {
        // name, state, number, then busy, running or paused, printing or paused, finished
        {"general", PrintState::General, 0, false, false, false, false},
        {"printing", PrintState::Printing, 1, true, true, true, false},
        {"complete", PrintState::Complete, 2, false, false, false, true},
        {"failed", PrintState::Failed, 3, false, false, false, true},
        {"ended", PrintState::Ended, 4, false, false, false, true},
        {"paused", PrintState::Paused, 5, true, true, true, false},
        {"pausing", PrintState::Pausing, 6, true, true, false, false},
        {"stop asked", PrintState::StopAsked, 7, true, false, false, false},
    };
    for (const PrintRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Both directions are checked, so a number read from outside and the state sent back
        // cannot drift apart.
        EXPECT_EQ(stateNumber(row.state), row.number);
        EXPECT_EQ(printStateOf(row.number), row.state);
        EXPECT_TRUE(isKnownPrintState(row.number));
        EXPECT_EQ(isBusy(row.state), row.busy);
        EXPECT_EQ(isRunningOrPaused(row.state), row.runningOrPaused);
        EXPECT_EQ(isPrintingOrPaused(row.state), row.printingOrPaused);
        EXPECT_EQ(isFinalState(row.state), row.finished);
    }
}

TEST(MachineStatesTest, NumbersOutsideThePrintStatesBelongToNoSet) {
    // -1 and 8 are the direct neighbours of the valid range 0 to 7; 255 lies far outside it.
    for (const int number : {-1, 8, 255}) {
        SCOPED_TRACE(number);
        // The conversion does not turn an unknown number into a known state such as general, so
        // code that takes numbers from outside asks isKnownPrintState on the number itself.
        const PrintState state = printStateOf(number);
        EXPECT_FALSE(isKnownPrintState(number));
        EXPECT_FALSE(isBusy(state));
        EXPECT_FALSE(isRunningOrPaused(state));
        EXPECT_FALSE(isPrintingOrPaused(state));
        EXPECT_FALSE(isFinalState(state));
    }
}

TEST(MachineStatesTest, BusyStatesKeepTheFacadeNumbers) {
    // The numbers run from 0 without a gap. A state inserted in the middle would shift those
    // behind it and fail here.
    const struct {
        const char *name;
        BusyState state;
        int number;
    } rows[] = {
        {"idle", BusyState::Idle, 0},
        {"printing", BusyState::Printing, 1},
        {"levelling", BusyState::Leveling, 2},
        {"to zero", BusyState::ToZero, 3},
        {"clear screen", BusyState::ClearScreen, 4},
        {"upgrade", BusyState::Upgrade, 5},
        {"file transfer", BusyState::FileTransfer, 6},
        {"light on", BusyState::LightOn, 7},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(stateNumber(row.state), row.number);
        EXPECT_EQ(busyStateOf(row.number), row.state);
        // Only 0 is idle; every other row must count as occupied, light on included.
        EXPECT_EQ(isIdle(row.state), row.number == 0);
    }
}

// Each of the other states as the number its global holds, and the sets the screens test.
TEST(MachineStatesTest, ScreenStatesKeepTheirNumbers) {
    const struct {
        const char *name;
        int number, expected;
        // What the flag means depends on the kind: for "update" rows an update being downloaded or
        // ready, for "mask" rows a result at hand, for "feed" rows manual feeding, for "pump" rows
        // a running pump, and for "cloud" rows a known number.
        bool inSet;  // the predicate the screens test for this kind
    } rows[] = {
        {"update none", stateNumber(UpdateUiState::None), 0, false},
        {"update downloading", stateNumber(UpdateUiState::Downloading), 1, true},
        {"update download failed", stateNumber(UpdateUiState::DownloadFailed), 2, false},
        {"update downloaded", stateNumber(UpdateUiState::Downloaded), 3, true},
        {"update upgrading", stateNumber(UpdateUiState::Upgrading), 4, false},
        {"update upgrade failed", stateNumber(UpdateUiState::UpgradeFailed), 5, false},
        {"mask none", stateNumber(MaskCalState::None), 0, false},
        {"mask running", stateNumber(MaskCalState::Running), 1, false},
        {"mask result waiting", stateNumber(MaskCalState::ResultWaiting), 2, true},
        {"mask shown", stateNumber(MaskCalState::Shown), 3, false},
        {"mask over", stateNumber(MaskCalState::Over), 4, true},
        {"feed automatic", stateNumber(FeedMode::Automatic), 0, false},
        {"feed manual", stateNumber(FeedMode::Manual), 1, true},
        {"feed manual back", stateNumber(FeedMode::ManualBack), 2, true},
        {"feed none", stateNumber(FeedMode::None), 100, false},
        {"pump idle", stateNumber(PumpState::Idle), 0, false},
        {"pump feeding", stateNumber(PumpState::Feeding), 1, true},
        {"pump feeding back", stateNumber(PumpState::FeedingBack), 2, true},
        {"download idle", stateNumber(DownloadState::Idle), 0, false},
        {"download running", stateNumber(DownloadState::Downloading), 1, false},
        {"download failed", stateNumber(DownloadState::Failed), 2, false},
        {"download finished", stateNumber(DownloadState::Finished), 3, false},
        {"fetch idle", stateNumber(FetchState::Idle), 0, false},
        {"fetch running", stateNumber(FetchState::Running), 1, false},
        {"fetch ended", stateNumber(FetchState::Ended), 2, false},
        {"wifi disconnected", stateNumber(WifiLinkState::Disconnected), 0, false},
        {"wifi connecting", stateNumber(WifiLinkState::Connecting), 1, false},
        {"wifi connected", stateNumber(WifiLinkState::Connected), 2, false},
        // Each cloud state picks its own title-bar icon by its number.
        {"cloud no identity", stateNumber(CloudLinkState::NoIdentity), 0, true},
        {"cloud home down", stateNumber(CloudLinkState::HomeDown), 1, true},
        {"cloud abroad down", stateNumber(CloudLinkState::AbroadDown), 2, true},
        {"cloud home up", stateNumber(CloudLinkState::HomeUp), 3, true},
        {"cloud abroad up", stateNumber(CloudLinkState::AbroadUp), 4, true},
    };
    // The numbers are checked for all rows first; the sets follow in a loop of their own, which
    // turns the numbers back into states.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.number, row.expected);
    }
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = row.name;
        // The start of the name picks the predicate, so a new row needs one of these prefixes to
        // have its set tested. Rows for download, fetch and wifi match no branch, and their flag
        // is not read.
        if (name.rfind("update", 0) == 0) {
            EXPECT_EQ(isDownloadingUpdate(stateFromNumber<UpdateUiState>(row.number)), row.inSet);
            // The expectation comes from the row's title: "failed" appears in the rows for 2 and 5
            // alone. Rewording a title can therefore change what is tested.
            EXPECT_EQ(isUpdateFailed(stateFromNumber<UpdateUiState>(row.number)),
                      name.find("failed") != std::string::npos);
        } else if (name.rfind("mask", 0) == 0) {
            // A result exists in states 2 and 4 but not in 3 between them, so a test for "at least
            // 2" would not do.
            EXPECT_EQ(hasMaskCalResult(stateFromNumber<MaskCalState>(row.number)), row.inSet);
        } else if (name.rfind("feed", 0) == 0) {
            // The value for no feed mode is 100, far from the others, and must not count as
            // manual, which a test for "not 0" would do.
            EXPECT_EQ(isManualFeed(stateFromNumber<FeedMode>(row.number)), row.inSet);
        } else if (name.rfind("pump", 0) == 0) {
            EXPECT_EQ(isPumping(stateFromNumber<PumpState>(row.number)), row.inSet);
        } else if (name.rfind("cloud", 0) == 0) {
            // This predicate takes the raw number, so it can be asked before any conversion to a
            // state.
            EXPECT_EQ(isKnownCloudLinkState(row.number), row.inSet);
        }
    }
    // The numbers just below and just above the valid range 0 to 4.
    for (const int number : {-1, 5}) {
        EXPECT_FALSE(isKnownCloudLinkState(number)) << number;  // the title bar's fallback icon
    }
}

}  // namespace
