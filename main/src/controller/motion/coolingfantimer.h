// Switch-off timer of the cooling fan: armed by the end of a print, the light switch-off and the clear-screen
// stop; the home screen's timer checks it.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<bool> g_isTimerRun;
extern std::atomic<bool> g_isTimeout;
extern std::atomic<int64_t> g_targetTime;

// Starts the ten-minute count from now.
void armCoolingFanTimer();
