// The shared print and busy states: the numbers the cloud and LAN peers read, and which states each named
// set holds.
#include <gtest/gtest.h>

#include "klcontroller.h"
#include "config/machinestates.h"

namespace {

struct PrintRow {
    const char *name;
    PrintState state;
    int number;  // as published in the "state" attribute and the LAN replies
    PrintFileStatus facade;
    bool busy, runningOrPaused, printingOrPaused, finished;
};

TEST(MachineStatesTest, PrintStatesAndTheirSets) {
    const PrintRow rows[] = {
        // name, state, number, facade name, then busy, running or paused, printing or paused, finished
        {"general", PrintState::General, 0, PRINT_FILE_STATUS_GENERAL, false, false, false, false},
        {"printing", PrintState::Printing, 1, PRINT_FILE_STATUS_PRINTING, true, true, true, false},
        {"complete", PrintState::Complete, 2, PRINT_FILE_STATUS_COMPLETE, false, false, false, true},
        {"failed", PrintState::Failed, 3, PRINT_FILE_STATUS_FAILED, false, false, false, true},
        {"ended", PrintState::Ended, 4, PRINT_FILE_STATUS_ENDED, false, false, false, true},
        {"paused", PrintState::Paused, 5, PRINT_FILE_STATUS_PAUSED, true, true, true, false},
        {"pausing", PrintState::Pausing, 6, PRINT_FILE_STATUS_PAUSING, true, true, false, false},
        {"stop asked", PrintState::StopAsked, 7, PRINT_FILE_STATUS_STOPASK, true, false, false, false},
    };
    for (const PrintRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(stateNumber(row.state), row.number);
        EXPECT_EQ(static_cast<int>(row.facade), row.number);
        EXPECT_EQ(printStateOf(row.number), row.state);
        EXPECT_TRUE(isKnownPrintState(row.number));
        EXPECT_EQ(isBusy(row.state), row.busy);
        EXPECT_EQ(isRunningOrPaused(row.state), row.runningOrPaused);
        EXPECT_EQ(isPrintingOrPaused(row.state), row.printingOrPaused);
        EXPECT_EQ(isFinalState(row.state), row.finished);
    }
}

TEST(MachineStatesTest, NumbersOutsideThePrintStatesBelongToNoSet) {
    for (const int number : {-1, 8, 255}) {
        SCOPED_TRACE(number);
        const PrintState state = printStateOf(number);
        EXPECT_FALSE(isKnownPrintState(number));
        EXPECT_FALSE(isBusy(state));
        EXPECT_FALSE(isRunningOrPaused(state));
        EXPECT_FALSE(isPrintingOrPaused(state));
        EXPECT_FALSE(isFinalState(state));
    }
}

TEST(MachineStatesTest, BusyStatesKeepTheFacadeNumbers) {
    const struct {
        const char *name;
        BusyState state;
        MachinceStatus facade;
        int number;
    } rows[] = {
        {"idle", BusyState::Idle, MACHINE_STATUS_IDLE, 0},
        {"printing", BusyState::Printing, MACHINE_STATUS_PRINTING, 1},
        {"levelling", BusyState::Leveling, MACHINE_STATUS_LEVELING, 2},
        {"to zero", BusyState::ToZero, MACHINE_STATUS_TOZERO, 3},
        {"clear screen", BusyState::ClearScreen, MACHINE_STATUS_CLEARSCREEN, 4},
        {"upgrade", BusyState::Upgrade, MACHINE_STATUS_UPGRADE, 5},
        {"file transfer", BusyState::FileTransfer, MACHINE_STATUS_FILETRANSFER, 6},
        {"light on", BusyState::LightOn, MACHINE_STATUS_LIGHTON, 7},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(stateNumber(row.state), row.number);
        EXPECT_EQ(static_cast<int>(row.facade), row.number);
        EXPECT_EQ(busyStateOf(row.number), row.state);
        EXPECT_EQ(isIdle(row.state), row.number == 0);
    }
}

}  // namespace
