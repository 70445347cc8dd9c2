// The UV light commands that every exposure output sends to the motion board (replies not examined).
#pragma once

#include <atomic>

namespace exposurelight {

// "M42 P2 M1 S0 ": light on.
void lightOn();
// "M42 P2 M1 S1 ": light off.
void lightOff();
// "M355 P1 C<current> ": the LED current, in plain decimal.
void setCurrent(int current);
// Sends the default LED current when sent is still false and sets it; each kind of output keeps its own
// flag, so the current goes out once per process and kind. who names the caller in the log.
void sendDefaultCurrentOnce(std::atomic<bool> &sent, const char *who);

}  // namespace exposurelight
