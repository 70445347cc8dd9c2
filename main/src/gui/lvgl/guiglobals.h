// Process-wide values of the user-interface shell.
#pragma once

#include <atomic>

// Landscape layout; decided once at start-up from the machine key "IsHorizontal".
extern bool g_isHorizontal;

// Status shown by the title icon bar; written by the connectivity and cloud threads, read by the icon timer.
extern std::atomic<int> g_wifiStatus;       // 0 not connected, 1 connecting, 2 connected
extern std::atomic<int> g_wifiSigStrength;  // 0 to 4
extern std::atomic<int> g_klwStatus;        // cloud link 0 to 4
extern std::atomic<bool> g_isConnectNetwork;
