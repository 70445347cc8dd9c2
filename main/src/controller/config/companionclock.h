// "Now" and the sleeps of the worker threads that wait on wall time (the print companions, the network
// check, the Wi-Fi list and station). Tests put a virtual clock in (epoch milliseconds and a sleep that may
// move it); empty functions bring the real clocks back.
#pragma once

#include <QtGlobal>

#include <functional>

namespace companionclock {
void set(std::function<qint64()> epochMs, std::function<void(int)> sleepMs);
qint64 epochMs();
qint64 epochSeconds();
// The real one is monotonic; with a virtual clock it is the virtual time.
qint64 monotonicMs();
void sleepMs(int ms);
}  // namespace companionclock
