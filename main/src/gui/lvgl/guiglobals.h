// Process-wide values of the user-interface shell.
#pragma once

#include <atomic>

// Landscape layout; decided once at start-up from the machine key "IsHorizontal".
extern bool g_isHorizontal;

// Status shown by the title icon bar; written by the connectivity and cloud threads, read by the icon timer (the
// Wi-Fi link itself is read through the facade, KLController::wifiStatus).
extern std::atomic<int> g_klwStatus;        // cloud link 0 to 4
extern std::atomic<bool> g_isConnectNetwork;
