// The state of the cloud's MQTT link that code below the link reads: whether it is connected (the time-lapse
// upload waits for it, the IoT manager publishes only then) and whether the cloud acknowledged the last
// telemetry. The MQTT worker writes them; they are plain flags, read without a lock, since a stale value only
// moves a decision to the next publish or watchdog pass.
#pragma once

#include <atomic>

extern std::atomic<bool> g_IotIsConnected;
extern std::atomic<bool> g_IotTelemetryAcked;
