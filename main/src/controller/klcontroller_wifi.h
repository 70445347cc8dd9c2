// The facade's door to the Wi-Fi workers the screens drive: the list thread (connection information and the
// scan list), the network check, joining a network from the password screen, and the station's address.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#include "wifi/wifinode.h"

class ThreadCheckNetworkState;

// The network check thread, made once by startNetworkCheck.
extern ThreadCheckNetworkState *m_threadCheckNetworkState;

namespace wififront {

// The list thread, made once and kept for the run; started with the refresh of the connection information.
void startListThread();
// The network check, made once and started.
void startNetworkCheck();

// The list screen: makes the list thread when there is none yet and asks it for periodic rescans (refresh:
// the connection information too); startListIfStopped then starts it when it does not run (true when it did).
void prepareList(bool refresh);
bool startListIfStopped();
void setScanning(bool scan);
QList<WifiNodeInfo> listNetworks();
WifiListUIStatus listStatus();
void setListStatus(WifiListUIStatus status);
// The stored pass phrase of a network; joinStored joins with it on the thread pool and returns at once.
bool storedPassphrase(const QString &ssid, QString &passwd);
void joinStored(const QString &ssid, const QString &passwd);

// The password screen's join. dropJoin deletes the worker, which waits for a callback in progress and silences
// the rest; newJoin replaces the worker, whose three callbacks run on its thread. join starts an attempt with
// the current worker (none: nothing).
struct JoinCallbacks {
    std::function<void()> connecting;
    std::function<void()> connected;
    std::function<void()> failed;
};
void dropJoin();
void newJoin(JoinCallbacks callbacks);
void join(const QByteArray &passwd, const QByteArray &ssid);
// The title bar's link state (0 not connected, 1 connecting, 2 connected), which the password screen sets around
// its own attempts and restores after a failed one. Any thread may call.
int linkState();
void setLinkState(int state);

// The station interface's hardware address as "AA:BB:CC:DD:EE:FF"; empty when there is none.
QString macAddress();

}  // namespace wififront
