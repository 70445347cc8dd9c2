// Switch-off timer of the cooling fan: armed by the end of a print, the light switch-off and the clear-screen
// stop; the home screen's timer checks it. The fan timers read "now" from one replaceable clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

extern std::atomic<bool> g_isTimerRun;
extern std::atomic<bool> g_isTimeout;
extern std::atomic<int64_t> g_targetTime;

// Milliseconds since the epoch as the fan timers see it.
int64_t fanClockMs();
// Replaces that clock (tests); an empty function restores the system clock.
void setFanClock(std::function<int64_t()> clock);

// Starts the ten-minute count from now.
void armCoolingFanTimer();
