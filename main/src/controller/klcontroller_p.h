// The facade's own shared state, for its units only (the print, parameter, device and remote halves).
#pragma once

#include <functional>
#include <mutex>

class KLPrintFileBase;
class PrintMachine;

namespace klcontroller_detail {
// Guards the current job pointer; held while a caller uses the job, never while a job is being stopped.
std::recursive_mutex &jobLock();
KLPrintFileBase *&currentJob();
// Serialises the parameter changes of the screens, the LAN bridge and the cloud link (job, record and save).
std::mutex &paramMutex();
// The one way a print parameter is changed and kept: edit goes into the print's record (when a print exists)
// and into the machine's record, then save writes the machine file; under paramMutex.
void changePrintParams(const std::function<void(class PrintParamater &)> &edit, const std::function<void()> &save);
// The machine print jobs drive: feed, heater and printed hours through the facade's own calls.
PrintMachine &printMachine();

// Installs the facade into the areas below it that call back up (klcontroller_remotemethods.cpp): the cloud
// link (where its requests land, the table of remote methods it runs), the LAN bridge, the live-stream switch
// and the service commands. Called once, when the facade is made, before any of them can start.
void installRemoteHandlers();

// Runs f on the current job under the lock; false without a job.
template <class F>
bool withJob(F f) {
    std::lock_guard<std::recursive_mutex> lock(jobLock());
    if (currentJob() == nullptr) {
        return false;
    }
    f(currentJob());
    return true;
}
}  // namespace klcontroller_detail
