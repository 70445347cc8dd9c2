/*
 * Talks to the Wi-Fi manager and publishes what it learns in globals that other threads read. The
 * SSID and the scan list change under g_wifiLock; the rest are atomics. A join or a reopen takes
 * the busy flag itself, while get_connect_info and wifiScan leave that to their caller. A join
 * runs connect, status query and scan in one hold of the flag, then publishes the outcome and
 * releases it.
 */
#include "wifi/wifistation.h"

#include <QDebug>
#include <QMap>
#include <QRandomGenerator>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "config/companionclock.h"
#include "config/logcategories.h"
#include "config/machinestates.h"

std::mutex g_wifiLock;
QString g_Ssid;
QList<WifiNodeInfo> m_WifiNodeInfoList;

std::atomic<int> g_wifiStatus{stateNumber(WifiLinkState::Disconnected)};
std::atomic<int> g_wifiSigStrength{0};
std::atomic<bool> g_isWifiBusy{false};
std::atomic<bool> m_bWifiStateCh{false};
std::atomic<bool> m_isScanning{false};
std::atomic<bool> m_isScanWifi{false};
std::atomic<bool> m_wifiListExit{false};
std::atomic<int> timeCount{0};
std::atomic<int> waitExeTime{400};
std::atomic<int> m_wifiListRefreshed{WIFI_LIST_NOTHING_NEW};

namespace {
// Scan text as the manager hands it over.
constexpr int kScanBufferSize = 4096;
// One buffer serves every scan, so two scans must not overlap.
char g_scanBuffer[kScanBufferSize];

// The interface the station runs on.
const char *const kStationInterface = "wlan0";

void setSsid(const QString &ssid) {
    std::lock_guard<std::mutex> lock(g_wifiLock);
    g_Ssid = ssid;
}
}  // namespace

QString wifiCurrentSsid() {
    std::lock_guard<std::mutex> lock(g_wifiLock);
    return g_Ssid;
}

QList<WifiNodeInfo> wifiNodeInfoListCopy() {
    std::lock_guard<std::mutex> lock(g_wifiLock);
    return m_WifiNodeInfoList;
}

// exchange sets the flag and returns its old value: false means this caller has just taken it.
bool tryTakeWifiBusy() { return !g_isWifiBusy.exchange(true); }

// Not reentrant: a thread that already holds the flag would poll here forever.
void takeWifiBusy(int pollMs) {
    while (!tryTakeWifiBusy()) {
        companionclock::sleepMs(pollMs);
    }
}

// No owner is recorded, so only the thread that took the flag may call this.
void releaseWifiBusy() { g_isWifiBusy = false; }

QString getLocalMacAddress() {
    unsigned char mac[6];
    if (wlan_if_get_hwaddr(kStationInterface, mac) < 0) {
        perror("ioctl");
        return QString();
    }
    return QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// Each bound belongs to the higher step: -55 gives 4 bars, -56 gives 3, and anything below -100
// gives 0.
int wifiSigStrengthTrans(int level) {
    if (level >= -55) {
        return 4;
    }
    if (level >= -77) {
        return 3;
    }
    if (level >= -88) {
        return 2;
    }
    if (level >= -100) {
        return 1;
    }
    return 0;
}

// A failed query is published like a lost link: empty SSID, 0 bars, disconnected. m_bWifiStateCh
// is raised when any of the three differs from before and is not lowered here.
int get_connect_info() {
    connection_status_t info;
    memset(&info, 0, sizeof info);
    const int ret = aw_wifid_get_connect_info(&info);
    QString ssid;
    int bars = 0;
    int status = stateNumber(WifiLinkState::Disconnected);
    if (ret >= 0) {
        // strnlen stops at the array's end, so a name that fills it without a terminator is still
        // read within bounds.
        ssid = QString::fromUtf8(info.ssid, static_cast<int>(strnlen(info.ssid, sizeof info.ssid)));
        bars = wifiSigStrengthTrans(info.rssi);
        status = stateNumber(ssid.isEmpty() ? WifiLinkState::Disconnected : WifiLinkState::Connected);
    }
    {
        std::lock_guard<std::mutex> lock(g_wifiLock);
        if (g_Ssid != ssid) {
            g_Ssid = ssid;
            m_bWifiStateCh = true;
        }
    }
    if (g_wifiSigStrength.exchange(bars) != bars) {
        m_bWifiStateCh = true;
    }
    if (g_wifiStatus.exchange(status) != status) {
        m_bWifiStateCh = true;
    }
    return ret;
}

// Example with "Cafe" connected: lines for Home at -60 and -50 and for Cafe at -80 give Cafe first
// with 2 bars, then Home with 4, taken from its stronger line.
QList<WifiNodeInfo> condenseScanResults(const QByteArray &text, const QString &connectedSsid, int *connectedBars) {
    QList<QByteArray> lines = text.split('\n');
    // The text always ends in a newline; what follows the last one was cut by the buffer's end.
    lines.removeLast();
    QMap<QString, int> strongest;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        // The SSID is the fifth field, so a line needs at least five.
        if (fields.size() <= 4) {
            continue;
        }
        const int level = fields.at(2).toInt();
        const QString name = QString::fromUtf8(fields.at(4));
        const auto it = strongest.find(name);
        if (it == strongest.end()) {
            strongest.insert(name, level);
        } else if (level > it.value()) {
            it.value() = level;
        }
    }
    std::vector<std::pair<QString, int>> byLevel(strongest.keyValueBegin(), strongest.keyValueEnd());
    // Strongest first; networks of equal level come in no guaranteed order.
    std::sort(byLevel.begin(), byLevel.end(),
              [](const std::pair<QString, int> &a, const std::pair<QString, int> &b) { return a.second > b.second; });

    QList<WifiNodeInfo> list;
    if (!connectedSsid.isEmpty()) {
        for (const auto &pair : byLevel) {
            if (pair.first == connectedSsid) {
                const int bars = wifiSigStrengthTrans(pair.second);
                // Left untouched when the connected network is not in the text, which is how
                // wifiScan's -1 tells it to keep the strength it had.
                if (connectedBars != nullptr) {
                    *connectedBars = bars;
                }
                list.append(WifiNodeInfo{static_cast<qint16>(bars), 1, pair.first});
            }
        }
    }
    for (const auto &pair : byLevel) {
        // Hidden networks all collapsed into the one empty name, dropped here; the connected one
        // is already in the list.
        if (!pair.first.isEmpty() && pair.first != connectedSsid) {
            list.append(WifiNodeInfo{static_cast<qint16>(wifiSigStrengthTrans(pair.second)), 0, pair.first});
        }
        // The connected network counts towards the limit, so at most 24 others follow it.
        if (list.size() >= kWifiListMax) {
            break;
        }
    }
    return list;
}

// Refreshes the SSID from the station's status first, because the condensing step needs it to put
// the connected network on top. Returns the manager's result, negative on failure; both exits
// clear m_isScanning.
int wifiScan() {
    m_isScanning = true;
    wifi_status_t status;
    memset(&status, 0, sizeof status);
    QString ssid;
    if (aw_wifid_get_status(&status) >= 0 && status.state == WIFI_STATE_CONNECTED) {
        ssid = QString::fromUtf8(status.ssid, static_cast<int>(strnlen(status.ssid, sizeof status.ssid)));
    } else {
        g_wifiSigStrength = 0;
    }
    setSsid(ssid);

    companionclock::sleepMs(200);
    // Zeroed so that a shorter text is not followed by the remains of the previous scan.
    memset(g_scanBuffer, 0, sizeof g_scanBuffer);
    const int ret = aw_wifid_get_scan_results(g_scanBuffer, kScanBufferSize);
    if (ret < 0) {
        qCWarning(lcWifi) << "Get_scan_results failed" << ret;
        {
            // A failed scan empties the list, so screens do not go on offering networks from an
            // older one.
            std::lock_guard<std::mutex> lock(g_wifiLock);
            m_WifiNodeInfoList.clear();
        }
        m_isScanning = false;
        return ret;
    }
    const QByteArray text(g_scanBuffer, static_cast<int>(strnlen(g_scanBuffer, sizeof g_scanBuffer)));
    int bars = -1;
    const QList<WifiNodeInfo> list = condenseScanResults(text, ssid, &bars);
    if (bars >= 0) {
        g_wifiSigStrength = bars;
    }
    {
        // The list is built beforehand and only assigned under the lock, so readers get the old
        // list or the new one, never a partial one.
        std::lock_guard<std::mutex> lock(g_wifiLock);
        m_WifiNodeInfoList = list;
    }
    m_isScanning = false;
    return ret;
}

// Blocks through the wait for the manager, the join and a scan. The caller must not hold the busy
// flag.
void connectSsid(QString ssid, QString passwd) {
    const QByteArray name = ssid.toUtf8();
    const QByteArray phrase = passwd.toUtf8();
    // Set before waiting for the manager, so the title bar shows the attempt even while another
    // operation finishes.
    g_wifiStatus = stateNumber(WifiLinkState::Connecting);
    takeWifiBusy(20);
    g_isConnectNetwork = false;
    m_wifiListRefreshed = WIFI_LIST_CONNECTING;
    qCDebug(lcWifi) << "connectSsid start connect wifi";

    bool ok = false;
    int event = WIFI_EVENT_NONE;
    const int ret = aw_wifid_connect_ap(name.constData(), phrase.constData(), &event);
    // An accepted call without an event is not yet a success; the status query after the pause
    // decides.
    if (ret >= 0 && event == WIFI_EVENT_NONE) {
        companionclock::sleepMs(200);
        wifi_status_t status;
        memset(&status, 0, sizeof status);
        ok = aw_wifid_get_status(&status) >= 0 && status.state == WIFI_STATE_CONNECTED;
        if (ok) {
            setSsid(QString::fromUtf8(status.ssid, static_cast<int>(strnlen(status.ssid, sizeof status.ssid))));
        } else {
            setSsid(QString());
            g_isConnectNetwork = false;
        }
    }
    if (ok) {
        // Scans while still holding the manager and before WIFI_LIST_CONNECTED is set, so a screen
        // reacting to that state finds the new list.
        wifiScan();
        // Restarts the list thread's wait: 450 ticks of 10 ms are 4.5 s.
        timeCount = 0;
        waitExeTime = 450;
        m_wifiListRefreshed = WIFI_LIST_CONNECTED;
        g_wifiStatus = stateNumber(WifiLinkState::Connected);
    } else {
        // The failed network is removed from the manager. The length is in UTF-8 bytes, which can
        // exceed the number of characters.
        aw_wifid_remove_networks(name.constData(), name.size());
        m_wifiListRefreshed = WIFI_LIST_CONNECT_FAILED;
        g_wifiStatus = stateNumber(WifiLinkState::Disconnected);
    }
    releaseWifiBusy();
    qCDebug(lcWifi) << "connectSsid out isConnectSucc" << ok;
}

// Holds the manager through both pauses, at least 3000 ms, so no scan or join that takes the flag
// meets a closed connection.
void wifi_reopen_fun() {
    takeWifiBusy(20);
    aw_wifid_close();
    companionclock::sleepMs(1000);
    aw_wifid_open();
    companionclock::sleepMs(2000);
    // The list thread's next action comes a full wait later.
    timeCount = 0;
    waitExeTime = 450;
    releaseWifiBusy();
}

void wifi_on_fun(aw_wifi_interface_t *iface) {
    if (iface != nullptr) {
        return;
    }
    // The bound is exclusive, so the label is never negative and fits an int.
    const int label = static_cast<int>(QRandomGenerator::global()->bounded(0x7fffffff));
    aw_wifi_interface_t *on = aw_wifi_on(wifi_state_handle, label);
    qCWarning(lcWifi) << "aw_wifi_on MSG_ERROR==" << 0;
    if (on == nullptr) {
        qCDebug(lcWifi) << "wifi_on_fun wifi_interface == NULL";
    }
}

// Callback given to aw_wifi_on. It logs the state changes, and only CONNECTED_AP triggers an
// action.
void wifi_state_handle(struct Manager_state_cb_rec *rec, int event_label) {
    static const char *const name = "wifi_state_handle";
    wmg_print(MSG_DEBUG, "<%s:%u>:event_label 0x%x\n", name, __LINE__, event_label);
    if (rec == nullptr) {
        return;
    }
    // A null name must not reach the %s formats below.
    const char *ssid = rec->ssid != nullptr ? rec->ssid : "";
    switch (rec->state) {
    case NETWORK_CONNECTED:
        wmg_print(MSG_DEBUG, "<%s:%u>:Successful network connection(%s)\n", name, __LINE__, ssid);
        break;
    case CONNECTING:
        wmg_print(MSG_INFO, "<%s:%u>:Connecting to the network(%s)......\n", name, __LINE__, ssid);
        break;
    case OBTAINING_IP:
        wmg_print(MSG_INFO, "<%s:%u>:Getting ip address(%s)......\n", name, __LINE__, ssid);
        break;
    case DISCONNECTED:
        wmg_print(MSG_ERROR, "<%s:%u>:Disconnected,the reason:%s\n", name, __LINE__, wmg_event_txt(rec->reason));
        break;
    case CONNECTED_AP:
        wmg_print(MSG_INFO, "<%s:%u>:Connected to the AP(%s)\n", name, __LINE__, ssid);
        // An address can be requested only once the station is associated with the access point,
        // so the DHCP client starts here.
        start_udhcpc();
        break;
    default:
        break;
    }
}

// Makes each value invalid but keeps the entries, so the list's size does not change.
void DeleteVariantList(QList<QVariant> &list) {
    for (QVariant &value : list) {
        value.clear();
    }
}
