// The Wi-Fi workers: the list thread that keeps the connection information and the scan list current, the
// connect worker of the password screen, and the network check thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QThread>

#include <memory>

#include "wifi/wifistation.h"

class KLWifiList : public QThread {
    Q_OBJECT
public:
    KLWifiList() = default;
    ~KLWifiList() override;

    void setRefreshModle(bool refresh);
    void setScanWifi(bool scan);
    void setWifiListRefreshStatus(WifiListUIStatus status) { m_wifiListRefreshed = status; }
    WifiListUIStatus getWifiListRefreshStatus() const {
        return static_cast<WifiListUIStatus>(m_wifiListRefreshed.load());
    }
    QList<WifiNodeInfo> getWifiNodeInfoList();
    bool findSsidPasswd(const QString &ssid, QString &passwd);
    // Joins on the thread pool and returns at once.
    void connectSsid_run(QString ssid, QString passwd);

    // run() is beginLoop() and then tick() until it says to stop; tests drive the ticks themselves.
    void beginLoop();
    // One 10 ms tick: acts when the wait is over and the manager is free. True when the loop is to end.
    bool tick();

protected:
    void run() override;

private:
    void act();

    std::atomic<bool> m_isRefreshModle{false};
};

// Joins a network on a thread of its own and tells the outcome by signals. The worker touches the object only
// to emit; deleting the object waits for an emission in progress and silences the rest. It leaves the title
// bar's link state alone: the password screen shows its attempt there (and the list thread's next refresh
// reads what the station has).
class WifiSet : public QObject {
    Q_OBJECT
public:
    explicit WifiSet(QObject *parent = nullptr);
    ~WifiSet() override;

    void ConnectWifi2(QByteArray passwd, QByteArray ssid, bool unused);
    // Connect attempts whose thread has not finished yet (tests wait for none before the next one).
    static int connectsRunning();

signals:
    void wifiConnecting();
    void wifiConnectSuccessSignal();
    void wifiConnectFailedSignal();

private:
    struct Owner;
    static void run2(std::shared_ptr<Owner> owner, QByteArray ssid, QByteArray passwd, qint64 outTime);

    QByteArray m_passwd;
    QByteArray m_ssid;
    qint64 m_connectOutTime = 0;
    std::shared_ptr<Owner> m_owner;
};

// Runs the network check every second until interrupted.
class ThreadCheckNetworkState : public QThread {
    Q_OBJECT
protected:
    void run() override;
};

extern KLWifiList *m_pWifiListClass;
// For tests: the next list loop counts as the first of the process.
void wifiListForgetFirstRun();

// The stored pass phrase of a network in /etc/wifi/wpa_supplicant.conf.
bool findSsidPasswd(const QString &ssid, QString &passwd);
