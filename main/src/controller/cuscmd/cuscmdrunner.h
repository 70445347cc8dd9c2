// The service command runner: runs the commands of one command file (cuscmdlist.h) on a detached thread of
// its own and reports the outcome through the run state (CusCmdStateType) that the custom command screen
// polls. At most one run proceeds at a time: a start while the state is "running" ends at once.
//
// Commands: 1 move the platform to a height, 2 copy the logs and /device to the stick, 3 copy the print
// files to the stick, 4 Z axis ageing, 5 exposure panel ageing, 6 export, remove and import files, 7 write
// the device identity files. 4 and 5 run until the printer is switched off (or a move times out).
// Z moves are the one Z move of motion/zaxis.h and wait for the position within a time-out; a board that never
// answers, or refuses a move, ends the command with a failure.
#pragma once

#include <QString>

#include "cuscmd/cuscmdlist.h"

// Pauses and waits of the runner; tests shrink them.
struct CusCmdTiming {
    // Multiplies the 20 ms polling pauses, the ageing seconds of command 5 and the move time-outs.
    double scale = 1.0;
    // The least a scaled move time-out waits: a test's quick board may answer late on a loaded machine.
    int minTimeoutMs = 0;
};
void setCusCmdTiming(const CusCmdTiming &timing);

// The exposure panel shown clear with the light on (false when it could not be lit), and dark again: what
// the panel ageing of command 5 switches. The print facade installs its own once, when it is made; until
// then command 5 only waits.
using CusCmdPanelOn = bool (*)();
using CusCmdPanelOff = void (*)();
void setCusCmdPanel(CusCmdPanelOn on, CusCmdPanelOff off);

// The machine taken for the platform moves of commands 1 and 4 and given back after them: a command moves the
// platform only when nothing else (a print, its rise home, a transfer, another move) holds the machine, and
// fails at once otherwise. The print facade installs its own once, when it is made; until then the moves are
// not guarded. The giver learns whether the command's last move ended in position: when the board refused it or
// never reported its end, the platform is not known at rest and the machine must stay held until it is.
using CusCmdMachineTake = bool (*)();
using CusCmdMachineGive = void (*)(bool atRest);
void setCusCmdMachine(CusCmdMachineTake take, CusCmdMachineGive give);

int getCusCmdState();
void setCusCmdState(CusCmdStateType state);

// Claims the run (the state becomes "running" before it returns) and starts the command thread on the file
// (a bare name in the stick's root). Always 0; a start while a run goes on is refused, and a thread that
// cannot be created is logged and the state becomes "command failed".
int start_cus_cmd_task(const char *pFileName);
// The command thread's body: runs the file whose name arg holds (a new QString it deletes) in a run
// already claimed.
void *startCmdProcess(void *arg);
// Runs one command by its number; its result, -1 for a number other than 1 to 7.
int exeCusCmd(const CusCmdFileData &data);

// The commands: 0 done, negative failed.
int do_ding_move_z(const CusCmdFileData &data);
int do_get_log(const CusCmdFileData &data);
int do_get_print_file(const CusCmdFileData &data);
int do_ag_lead(const CusCmdFileData &data);
int do_ag_screen(const CusCmdFileData &data);
int do_files_opt(const CusCmdFileData &data);
int do_in_dev_info(const CusCmdFileData &data);

// Sends a Z move (direction 1 up, 0 down; the machine's motor) and waits until it is done: 1, or -1 when the
// board did not report it done in time.
int movePos_z(float distance, int speed, int direction, int pitch);
// The homing move (distance 1000, direction 1) at the command's speed: 1, or -1 on a time-out.
int moveToZero(const CusCmdFileData &data);
// Asks the position every 220 ms (scaled) until the board reports it reached: 1, or -1 after timeoutMs (scaled).
int waitMotorArrivalPosition(int timeoutMs);

// The time a move of the distance at the speed (millimetres per second) may take before the board counts as
// silent: half as long again as the move, plus 10 s. Unscaled milliseconds.
int moveTimeoutMs(float distance, int speed);

// Ends an endless command (4 or 5) at its next step with -1 and waits up to waitMs for the command thread to
// end. True when no command thread is left. Not used on the printer; the ageing runs until power-off there.
bool stopCusCmdRun(int waitMs);
