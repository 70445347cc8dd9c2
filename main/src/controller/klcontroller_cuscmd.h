// The facade's door to the service commands: the command files on a USB stick, and the one run at a time
// whose state the custom command screen polls (cuscmd/cuscmdstate.h).
#pragma once

#include <QList>
#include <QVariant>

#include "cuscmd/cuscmdstate.h"

namespace cuscmdfront {

// True when the stick's root holds a command file.
bool commandFilePresent();
// One map per command file: "name" (bare file name) and "path".
QList<QVariant> commandFiles();
// Starts the commands of a file (a bare name in the stick's root) on a thread of their own.
void start(const char *fileName);
int state();
void setState(CusCmdStateType state);

}  // namespace cuscmdfront
