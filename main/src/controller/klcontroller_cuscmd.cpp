/*
 * Passes calls from the GUI thread straight on to the command list and the command runner; it
 * keeps no state itself, so state() reports whatever the runner or setState() last stored.
 */
#include "klcontroller_cuscmd.h"

#include "cuscmd/cuscmdlist.h"
#include "cuscmd/cuscmdrunner.h"
#include "config/threadcheck.h"

namespace cuscmdfront {

bool commandFilePresent() {
    THREAD_GUI();
    return CusCmdList::getCmdFile();
}

QList<QVariant> commandFiles() {
    THREAD_GUI();
    return CusCmdList().getCmdFileList();
}

void start(const char *fileName) {
    THREAD_GUI();
    start_cus_cmd_task(fileName);
}

int state() {
    THREAD_GUI();
    return getCusCmdState();
}

void setState(CusCmdStateType state) {
    THREAD_GUI();
    setCusCmdState(state);
}

}  // namespace cuscmdfront
