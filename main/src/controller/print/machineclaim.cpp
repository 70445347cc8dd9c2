#include "print/machineclaim.h"

#include <QDebug>

#include <mutex>

#include "print/printevents.h"
#include "print/printfiledata.h"
#include "config/logcategories.h"

namespace {

std::mutex g_claimLock;
// Guarded by g_claimLock: the owner and the busy value it claimed. A claim whose value was since overwritten
// directly (the print engine writes the value itself) is no longer held by anyone.
MachineOwner g_owner = MachineOwner::None;
int g_claimed = stateNumber(BusyState::Idle);

bool heldBy(MachineOwner owner) {
    return owner != MachineOwner::None && g_owner == owner && !isIdle(busyStateOf(g_claimed)) &&
           g_machineStatus == g_claimed;
}

// With g_claimLock held: the new value and its report, in the order of the changes.
void store(MachineOwner owner, int busy, BusyReport report = BusyReport::Queued) {
    g_owner = isIdle(busyStateOf(busy)) ? MachineOwner::None : owner;
    g_claimed = busy;
    g_machineStatus = busy;
    if (report == BusyReport::Queued) {
        printevents::reports().queueAttribute("machineStatus", busy);
    }
}

}  // namespace

bool claimMachine(MachineOwner owner, int busy) {
    std::lock_guard<std::mutex> lock(g_claimLock);
    if (isIdle(busyStateOf(busy)) || owner == MachineOwner::None) {
        return false;
    }
    // The owner may go on with another step of its own (homing, then levelling).
    if (heldBy(owner)) {
        store(owner, busy);
        return true;
    }
    // The print engine writes the busy value directly as well: idle is what the value says.
    if (!isIdle(busyStateOf(g_machineStatus))) {
        qCWarning(lcPrint) << "claimMachine: refused for" << static_cast<int>(owner) << "busy" << g_machineStatus.load();
        return false;
    }
    store(owner, busy);
    return true;
}

bool releaseMachine(MachineOwner owner) {
    std::lock_guard<std::mutex> lock(g_claimLock);
    if (!heldBy(owner)) {
        return false;
    }
    store(MachineOwner::None, 0);
    return true;
}

bool holdsMachine(MachineOwner owner) {
    std::lock_guard<std::mutex> lock(g_claimLock);
    return heldBy(owner);
}

void setMachineBusy(int busy, BusyReport report) {
    std::lock_guard<std::mutex> lock(g_claimLock);
    store(MachineOwner::None, busy, report);
}
