// What the title bar reads of the Wi-Fi link: a plain copy of the station's and the network check's state.
#pragma once

struct WifiStatusRecord {
    int status = 0;        // 0 not connected, 1 connecting, 2 connected
    int sigStrength = 0;   // bars, 0 to 4
    bool internet = false; // the network check reached the internet
};
