// The machine claim: the one store of the machine busy state (published as the cloud's "machineStatus" and in
// the LAN status) and the owner that holds it. The value changes only here, by a claim or a release of a named
// owner: an owner takes an idle machine, may change its own busy value while it holds it, and frees it; a
// release by an owner that does not hold the machine changes nothing. So ending the vat clean cannot free a
// machine a cloud download holds, and two owners that show the same value (a LAN upload and a cloud download
// both show BusyState::FileTransfer) cannot free each other's.
//
// While the platform moves (the busy value is levelling or homing) the owner that moves it keeps the machine:
// another owner of the same kind (a second Z move, the next print's selection) is refused like any other, and
// a platform whose end its owner did not see is held by Settling until the board reports it at rest.
//
// Taking the machine is one step under one lock, so of the owners that race for an idle machine exactly one
// wins. Every change is also queued as the attribute "machineStatus", unless the owner sends it itself with the
// rest of its report. Any thread may call; the lock is held only for the change and the queueing.
#pragma once

#include "config/machinestates.h"

enum class MachineOwner {
    Print,          // a print, from its selection until it is finished, stopped or failed or its job goes; a
                    // pause (before the first layer too) keeps it
    Motion,         // Z homing and levelling outside a print
    Light,          // the UV light switched on by the light test
    ClearScreen,    // the exposure panel lit whole (vat clean, custom commands)
    LanTransfer,    // a LAN upload
    CloudDownload,  // a cloud print download
    Upgrade,        // a cloud firmware download and its installation
    ServiceCommand, // the platform moves of a service command (move to a height, Z ageing)
    UsbImport,      // a print file copied from the stick, which replaces the stored print files
    Settling,       // after a print whose platform was not seen at rest (a failed step or rise, a job dropped
                    // mid-motion): until the board reports the platform in position (print/platformrest.h)
};

// How a change reaches the cloud: queued by the claim, or sent by the owner together with the rest of its report
// (the print loop publishes busy value and print state in one message).
enum class BusyReport { Queued, ByCaller };

// Takes the machine for owner with the busy value busy (not idle), or changes the value of an owner that holds
// it already; false, changing nothing, while another owner holds the machine, or while owner's kind holds it
// with the platform moving (levelling or homing).
bool claimMachine(MachineOwner owner, BusyState busy, BusyReport report = BusyReport::Queued);
// Hands the machine from `from` to `to` with its busy value as it is (no report: the value does not change);
// false, changing nothing, when `from` does not hold it.
bool passMachine(MachineOwner from, MachineOwner to);
// Frees the machine when owner holds it; false, changing nothing, when another owner (or none) holds it.
bool releaseMachine(MachineOwner owner, BusyReport report = BusyReport::Queued);
// True when owner holds the machine now.
bool holdsMachine(MachineOwner owner);

// The busy state now, and its number as the cloud and the LAN client get it.
BusyState machineBusyState();
int machineBusyNumber();

// Frees the machine whoever holds it, without a report, and ends a watch for the platform's rest (tests,
// between cases).
void resetMachineClaimForTests();
