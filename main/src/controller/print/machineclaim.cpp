#include "print/machineclaim.h"

#include <QDebug>

#include <atomic>
#include <mutex>
#include <optional>

#include "print/platformrest.h"
#include "print/printevents.h"
#include "config/logcategories.h"

namespace {

std::mutex g_claimLock;
// Guarded by g_claimLock: who holds the machine (none while it is idle).
std::optional<MachineOwner> g_owner;
// Written under g_claimLock, read without it.
std::atomic<int> g_busy{stateNumber(BusyState::Idle)};

// The platform goes home or levels: the owner that moves it keeps the machine until the move has ended.
bool isPlatformMoving(BusyState s) { return s == BusyState::Leveling || s == BusyState::ToZero; }

// With g_claimLock held: the new value and its report, in the order of the changes.
void store(std::optional<MachineOwner> owner, BusyState busy, BusyReport report) {
    g_owner = owner;
    g_busy = stateNumber(busy);
    if (report == BusyReport::Queued) {
        printevents::reports().queueAttribute("machineStatus", stateNumber(busy));
    }
}

}  // namespace

bool claimMachine(MachineOwner owner, BusyState busy, BusyReport report) {
    std::lock_guard<std::mutex> lock(g_claimLock);
    if (isIdle(busy)) {
        return false;
    }
    if (g_owner.has_value() && (*g_owner != owner || isPlatformMoving(busyStateOf(g_busy.load())))) {
        qCWarning(lcPrint) << "claimMachine: refused for" << static_cast<int>(owner) << "while"
                           << static_cast<int>(*g_owner) << "holds it, busy" << g_busy.load();
        return false;
    }
    store(owner, busy, report);
    return true;
}

bool passMachine(MachineOwner from, MachineOwner to) {
    std::lock_guard<std::mutex> lock(g_claimLock);
    if (g_owner != from) {
        return false;
    }
    g_owner = to;
    return true;
}

bool releaseMachine(MachineOwner owner, BusyReport report) {
    std::lock_guard<std::mutex> lock(g_claimLock);
    if (g_owner != owner) {
        return false;
    }
    store(std::nullopt, BusyState::Idle, report);
    return true;
}

bool holdsMachine(MachineOwner owner) {
    std::lock_guard<std::mutex> lock(g_claimLock);
    return g_owner == owner;
}

BusyState machineBusyState() { return busyStateOf(g_busy.load()); }

int machineBusyNumber() { return g_busy.load(); }

void resetMachineClaimForTests() {
    platformrest::stopWatch();  // outside the lock: the watch's last step may be a release
    std::lock_guard<std::mutex> lock(g_claimLock);
    g_owner.reset();
    g_busy = stateNumber(BusyState::Idle);
}
