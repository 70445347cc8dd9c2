// The machine claim: which door holds the machine busy. `g_machineStatus` stays the published busy value (the
// cloud's "machineStatus", the LAN status); the claim adds who holds it, so that two doors showing the same
// value (a LAN upload and a cloud download both show BusyState::FileTransfer) cannot free each other's.
//
// Taking the machine is one step under one lock: it succeeds only while the busy value is idle, so of the
// doors that race for an idle machine (screens, LAN bridge, cloud link) exactly one wins. Every change of the
// busy value made here is also queued as the attribute "machineStatus", so the cloud learns each of them.
// Any thread may call; the lock is held only for the change and the queueing.
#pragma once

enum class MachineOwner {
    None,           // idle, or set by a path that does not claim (setMachineBusy)
    Motion,         // Z homing and levelling
    Light,          // UV light switched on by hand
    ClearScreen,    // the exposure-panel clear test
    LanTransfer,    // a LAN upload
    CloudDownload,  // a cloud print download
    Upgrade,        // a cloud firmware download and its installation
};

// Takes the machine for `owner` with the busy value `busy` (not idle); false, changing nothing, when the
// machine is not idle. An owner that holds the machine may change its busy value.
bool claimMachine(MachineOwner owner, int busy);
// Frees the machine when `owner` holds it; false, changing nothing, when another owner (or none) holds it.
bool releaseMachine(MachineOwner owner);
// True when `owner` holds the machine now.
bool holdsMachine(MachineOwner owner);
// How a change of the busy value reaches the cloud: queued by the claim, or sent by the caller together with
// the rest of its report (the print loop publishes busy value and print state in one message).
enum class BusyReport { Queued, ByCaller };
// Sets the busy value whoever holds it (the print engine's own changes); the machine then has no owner.
void setMachineBusy(int busy, BusyReport report = BusyReport::Queued);
