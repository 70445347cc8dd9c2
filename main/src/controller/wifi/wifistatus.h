// The Wi-Fi state shown in every title bar. The station and the network check write it; a reachable internet
// also counts as connected, which the title bar reports when it shows the internet (connectedByInternet).
// Any thread may call.
#pragma once

#include "wifi/wifistatusrecord.h"

namespace wifistatus {

WifiStatusRecord read();
// The internet is reachable: the link counts as connected.
void connectedByInternet();

}  // namespace wifistatus
