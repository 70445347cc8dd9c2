// The platform after a print that did not see it come to rest: a step that failed (the board refused a move or
// did not report its end), a rise home that failed or ran out of time, a job dropped while its platform moved.
// The machine passes from the print to MachineOwner::Settling; one watch thread stops the motor ("M410 S0")
// and asks for the position until the board reports the platform in position, then frees the machine. A board
// that never reports it leaves the machine held: nothing may start on a platform whose state is not known.
#pragma once

#include "print/machineclaim.h"

namespace platformrest {

// Hands the machine from owner (when owner holds it) to the watch; any thread, returns at once.
void holdUntilAtRest(MachineOwner owner);
// Gives owner's machine back after its move: freed when the move ended in position, else held by the watch.
void giveBack(MachineOwner owner, bool atRest);
// True while a watch runs.
bool watching();
// Waits up to ms for the watch to end; true when none runs (the platform rests, or no watch was needed).
bool waitAtRest(int ms);
// Ends the watch (it gives up at its next round) and waits for its thread; the machine stays as it is. At the
// program's end and between tests.
void stopWatch();
// The pause between the watch's position questions, in milliseconds (tests shorten it).
void setRoundMs(int ms);

}  // namespace platformrest
