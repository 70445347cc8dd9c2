/*
 * Drives the list thread, the network check thread and one join worker for the screens. The two
 * threads are made on first need and not deleted here, while newJoin replaces the join worker.
 * Apart from startListThread and prepareList, the list functions use the thread's pointer
 * untested, so one of those two must have run first. The pointers have no lock because everything
 * except the link state belongs to the GUI thread.
 */
#include "klcontroller_wifi.h"

#include "wifi/klwifilist.h"
#include "wifi/wifistation.h"
#include "config/threadcheck.h"

ThreadCheckNetworkState *m_threadCheckNetworkState = nullptr;

namespace wififront {

namespace {

// The password screen's worker outlives its screen: a second screen's join silences the first one's.
WifiSet *s_joinWorker = nullptr;

}  // namespace

// A list object that prepareList already made is left alone, not started; startListIfStopped does
// that.
void startListThread() {
    THREAD_GUI();
    if (m_pWifiListClass == nullptr) {
        m_pWifiListClass = new KLWifiList();
        m_pWifiListClass->setRefreshModle(true);
        m_pWifiListClass->start(QThread::InheritPriority);
    }
}

void startNetworkCheck() {
    THREAD_GUI();
    if (m_threadCheckNetworkState == nullptr) {
        m_threadCheckNetworkState = new ThreadCheckNetworkState();
        m_threadCheckNetworkState->start(QThread::InheritPriority);
    }
}

void prepareList(bool refresh) {
    THREAD_GUI();
    if (m_pWifiListClass == nullptr) {
        m_pWifiListClass = new KLWifiList();
    }
    m_pWifiListClass->setRefreshModle(refresh);
    m_pWifiListClass->setScanWifi(true);
}

bool startListIfStopped() {
    THREAD_GUI();
    if (m_pWifiListClass->isRunning()) {
        return false;
    }
    m_pWifiListClass->start(QThread::InheritPriority);
    return true;
}

void setScanning(bool scan) {
    THREAD_GUI();
    m_pWifiListClass->setScanWifi(scan);
}

QList<WifiNodeInfo> listNetworks() {
    THREAD_GUI();
    return m_pWifiListClass->getWifiNodeInfoList();
}

WifiListUIStatus listStatus() {
    THREAD_GUI();
    return m_pWifiListClass->getWifiListRefreshStatus();
}

void setListStatus(WifiListUIStatus status) {
    THREAD_GUI();
    m_pWifiListClass->setWifiListRefreshStatus(status);
}

bool storedPassphrase(const QString &ssid, QString &passwd) {
    THREAD_GUI();
    return m_pWifiListClass->findSsidPasswd(ssid, passwd);
}

void joinStored(const QString &ssid, const QString &passwd) {
    THREAD_GUI();
    m_pWifiListClass->connectSsid_run(ssid, passwd);
}

void dropJoin() {
    THREAD_GUI();
    if (s_joinWorker != nullptr) {
        // Cut the connections before the delete, so that an attempt ending meanwhile finds no
        // callback to run.
        s_joinWorker->disconnect();
        delete s_joinWorker;
        // Cleared so that join does nothing and the next dropJoin does not delete twice.
        s_joinWorker = nullptr;
    }
}

void newJoin(JoinCallbacks callbacks) {
    THREAD_GUI();
    dropJoin();
    s_joinWorker = new WifiSet();
    WifiSet *worker = s_joinWorker;
    // Direct, because a queued callback would run on the thread the worker object belongs to, not
    // on the one that emits. Connecting here, before join can start an attempt, means no signal is
    // missed.
    QObject::connect(worker, &WifiSet::wifiConnecting, worker, std::move(callbacks.connecting),
                     Qt::DirectConnection);
    QObject::connect(worker, &WifiSet::wifiConnectSuccessSignal, worker, std::move(callbacks.connected),
                     Qt::DirectConnection);
    QObject::connect(worker, &WifiSet::wifiConnectFailedSignal, worker, std::move(callbacks.failed),
                     Qt::DirectConnection);
}

// The pass phrase comes first here but second in joinStored; both are byte arrays, so a swap would
// compile.
void join(const QByteArray &passwd, const QByteArray &ssid) {
    THREAD_GUI();
    if (s_joinWorker != nullptr) {
        s_joinWorker->ConnectWifi2(passwd, ssid, false);
    }
}

int linkState() {
    // Any thread.
    return g_wifiStatus.load();
}

void setLinkState(int state) {
    // Any thread.
    g_wifiStatus = state;
}

QString macAddress() {
    THREAD_GUI();
    return getLocalMacAddress();
}

}  // namespace wififront
