// The LED current each exposure output sends once per process before its first light (the UV light itself is
// switched through the motion board, motion/motionboard.h).
#pragma once

#include <atomic>

namespace exposurelight {

// Sends the default LED current when sent is still false and sets it; each kind of output keeps its own
// flag, so the current goes out once per process and kind. who names the caller in the log.
void sendDefaultCurrentOnce(std::atomic<bool> &sent, const char *who);

}  // namespace exposurelight
