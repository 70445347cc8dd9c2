/*
 * Keeps the single job record behind one lock, handing out copies for reading and running edits in
 * place, next to the atomic print status, which needs no lock.
 */
#include "print/printfiledata.h"

#include <mutex>

PrintFileData g_sPrintFileData;
std::atomic<int> g_printStatus{stateNumber(PrintState::Complete)};

namespace {
std::mutex &printFileDataLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

PrintFileData readPrintFileData() {
    std::lock_guard<std::mutex> lock(printFileDataLock());
    return g_sPrintFileData;
}

void editPrintFileData(const std::function<void(PrintFileData &)> &edit) {
    std::lock_guard<std::mutex> lock(printFileDataLock());
    // The mutex is not recursive, so an edit that called readPrintFileData() would block itself.
    edit(g_sPrintFileData);
}

void resetPrintFileDataForTests() {
    std::lock_guard<std::mutex> lock(printFileDataLock());
    g_sPrintFileData = PrintFileData();
}
