#include "wifi/wifistatus.h"

#include "wifi/wifistation.h"

namespace wifistatus {

WifiStatusRecord read() { return {g_wifiStatus.load(), g_wifiSigStrength.load(), g_isConnectNetwork.load()}; }

void connectedByInternet() { g_wifiStatus = 2; }

}  // namespace wifistatus
