/*
 * Defines the two shared link flags, both false at start.
 */
#include "network/cloudlinkstate.h"

std::atomic<bool> g_IotIsConnected{false};
std::atomic<bool> g_IotTelemetryAcked{false};
