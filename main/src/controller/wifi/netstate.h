// The network state that the status bar, the file lists and the cloud code read: whether the internet is
// reachable, and the LAN transfer state while the printer itself downloads a model file.
#pragma once

#include <atomic>
#include <functional>

// Internet reachable; written by the network check and the Wi-Fi code.
extern std::atomic<bool> g_isConnectNetwork;
// 1 while a model file downloads, else 0; shared with the LAN file-transfer server.
extern std::atomic<int> g_wifiFileState;

// Runs the network check once and stores its verdict in g_isConnectNetwork: with a Wi-Fi network joined, the
// internet is reachable while /tmp/pingnetstate.log exists. Callers read g_isConnectNetwork afterwards.
void glob_checkIsNetwork();

// Replaces the internet test (the existence of /tmp/pingnetstate.log) with a probe, so a test can hold a
// check open; null restores the file test.
void setNetworkCheckProbe(std::function<bool()> probe);
