#include "klcontroller_cuscmd.h"

#include "cuscmd/cuscmdlist.h"
#include "cuscmd/cuscmdrunner.h"

namespace cuscmdfront {

bool commandFilePresent() { return CusCmdList::getCmdFile(); }

QList<QVariant> commandFiles() { return CusCmdList().getCmdFileList(); }

void start(const char *fileName) { start_cus_cmd_task(fileName); }

int state() { return getCusCmdState(); }

void setState(CusCmdStateType state) { setCusCmdState(state); }

}  // namespace cuscmdfront
