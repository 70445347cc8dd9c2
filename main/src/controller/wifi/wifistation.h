// The printer's side of the Wi-Fi manager: connection state, the condensed scan list, joining a network and
// restarting the manager's connection, and the globals the title bar, the Wi-Fi screens and the cloud code read.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <mutex>

#include "wifimg.h"
#include "wifi/wifinode.h"


// Guards g_Ssid and m_WifiNodeInfoList: a scan rebuilds them on a pool thread while screens copy them.
extern std::mutex g_wifiLock;
extern QString g_Ssid;
extern QList<WifiNodeInfo> m_WifiNodeInfoList;

extern std::atomic<bool> g_isConnectNetwork;  // defined with the network check
extern std::atomic<int> g_wifiStatus;         // title bar: 0 not connected, 1 connecting, 2 connected
extern std::atomic<int> g_wifiSigStrength;    // title bar: 0 to 4
// One manager operation runs; taken only through the helpers below.
extern std::atomic<bool> g_isWifiBusy;
extern std::atomic<bool> m_bWifiStateCh;  // the connection changed since the last scan
extern std::atomic<bool> m_isScanning;
extern std::atomic<bool> m_isScanWifi;    // the list screen wants periodic rescans
extern std::atomic<bool> m_wifiListExit;
extern std::atomic<int> timeCount;        // ticks of the Wi-Fi list thread
extern std::atomic<int> waitExeTime;      // ticks between two of its actions
extern std::atomic<int> m_wifiListRefreshed;

// Copies taken under g_wifiLock.
QString wifiCurrentSsid();
QList<WifiNodeInfo> wifiNodeInfoListCopy();

// Takes the manager for one operation: true when it was free (test-and-set, so two threads never both win).
bool tryTakeWifiBusy();
// Waits for the manager, polling every pollMs.
void takeWifiBusy(int pollMs);
void releaseWifiBusy();

// The station interface's ("wlan0") hardware address as "AA:BB:CC:DD:EE:FF"; empty when there is none.
QString getLocalMacAddress();
int wifiSigStrengthTrans(int level);
int get_connect_info();
int wifiScan();
// The scan list of a scan text: one entry per SSID at its strongest level, the connected network first, then
// the strongest; hidden networks, short lines and a last line cut by the buffer left out. connectedBars gets the
// bars of the connected network when it is in the text.
QList<WifiNodeInfo> condenseScanResults(const QByteArray &text, const QString &connectedSsid, int *connectedBars);
void connectSsid(QString ssid, QString passwd);
void wifi_reopen_fun();
void wifi_on_fun(aw_wifi_interface_t *iface);
void wifi_state_handle(struct Manager_state_cb_rec *rec, int event_label);
void DeleteVariantList(QList<QVariant> &list);
