// One network of the Wi-Fi scan list and the list screen's state, as the Wi-Fi screens read them.
#pragma once

#include <QString>
#include <QtGlobal>

struct WifiNodeInfo {
    qint16 sigStrength = 0;  // bars 0 to 4
    qint16 isConnected = 0;  // 1 for the network the station is on
    QString ssid;
};

// List and connect state shared with the Wi-Fi screens.
enum WifiListUIStatus : int {
    WIFI_LIST_NOTHING_NEW = 0,
    WIFI_LIST_REFRESHED = 1,        // the list screen rebuilds its rows and sets 0
    WIFI_LIST_CONNECT_STORED = 2,   // the list screen asked to join with a stored pass phrase
    WIFI_LIST_CONNECTING = 3,
    WIFI_LIST_CONNECTED = 4,        // the list screen sets 1
    WIFI_LIST_CONNECT_FAILED = 5,   // the list screen stops scanning and sets 0
};

// The scan list never holds more networks than this.
constexpr int kWifiListMax = 25;
