// Device-control state kept by the facade's device unit that other parts read: the carbon-bag fan.
#pragma once

#include <atomic>
#include <cstdint>

// The carbon-bag fan is on (manual state).
extern std::atomic<bool> g_curAPState;
// Seconds since the epoch (fan clock) at which the carbon-bag fan's run-on ends; 0 = no run-on.
extern std::atomic<int64_t> m_carbonFanEndTime;
