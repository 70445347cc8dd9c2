/*
 * Reads the three Wi-Fi atomics one after another, so a record can straddle a concurrent update.
 */
#include "wifi/wifistatus.h"

#include "wifi/wifistation.h"
#include "config/machinestates.h"

namespace wifistatus {

WifiStatusRecord read() { return {g_wifiStatus.load(), g_wifiSigStrength.load(), g_isConnectNetwork.load()}; }

void connectedByInternet() { g_wifiStatus = stateNumber(WifiLinkState::Connected); }

}  // namespace wifistatus
