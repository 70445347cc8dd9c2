/*
 * Looks after the wifi from several threads: a loop that regularly scans or asks for the current
 * connection, one detached thread per connect request, and a poll of the network state. The loop
 * and the connect threads take turns through the wifi busy flag; whoever takes it must give it
 * back on each way out, or both stop working. A scan reports through m_wifiListRefreshed, a
 * connect through a success or failure signal and g_Ssid. Stored passphrases are read straight
 * from the supplicant's configuration file.
 */
#include "wifi/klwifilist.h"

#include <QDebug>
#include <QFile>
#include <QtConcurrent>

#include <cstring>
#include <mutex>
#include <thread>

#include "config/companionclock.h"
#include "devroot_qt.h"
#include "config/machinestates.h"
#include "wifi/netstate.h"
#include "config/logcategories.h"

KLWifiList *m_pWifiListClass = nullptr;

namespace {

const char *const kSupplicantConf = "/etc/wifi/wpa_supplicant.conf";
// Shared by the whole process, so a second list object does not get the longer first wait again.
std::atomic<bool> g_listRanBefore{false};
std::atomic<int> g_connectsRunning{0};

// A value of the configuration: quoted text without its quotes, an unquoted SSID as the hex it is written in;
// anything else (a 64-digit PSK) as it stands.
QString confValue(const QByteArray &raw, bool hexText) {
    // The size check keeps a lone quote, which both starts and ends with one, from counting as
    // quoted text. "home" in quotes gives home, and so does the unquoted SSID 686f6d65.
    if (raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"')) {
        return QString::fromUtf8(raw.mid(1, raw.size() - 2));
    }
    return QString::fromUtf8(hexText ? QByteArray::fromHex(raw) : raw);
}

// Reads the network blocks and answers the block of that SSID only: its "psk" or nothing.
bool readStoredPassphrase(const QString &ssid, QString &passwd) {
    QFile conf(devicePath(kSupplicantConf));
    if (!conf.exists()) {
        qCWarning(lcWifi) << "wpa_supplicant.conf not exist";
        return false;
    }
    if (!conf.open(QIODevice::ReadOnly)) {
        qCDebug(lcWifi) << "wpa_supplicant.conf not open";
        return false;
    }
    bool inBlock = false;
    bool named = false;
    bool hasPsk = false;
    QString blockSsid;
    QString blockPsk;
    // Evaluated at the closing brace and again after the loop, each time on the block read last.
    const auto blockMatches = [&] { return inBlock && named && blockSsid == ssid; };
    while (!conf.atEnd()) {
        const QByteArray line = conf.readLine().trimmed();
        if (line == "network={") {
            inBlock = true;
            // The flags are reset but the texts are not; without the reset, a block lacking an
            // ssid line would match by the previous block's name.
            named = hasPsk = false;
            continue;
        }
        if (!inBlock) {
            continue;
        }
        if (line == "}") {
            if (blockMatches()) {
                // inBlock stays true here, so the check after the loop still sees the match. The
                // first block with the SSID decides, even when it has no psk.
                break;
            }
            inBlock = false;
            continue;
        }
        // Splits at the first equals sign, so a passphrase may contain more of them: psk="a=b"
        // gives the value "a=b".
        const int eq = line.indexOf('=');
        if (line.startsWith('#') || eq < 0) {
            continue;
        }
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "ssid") {
            named = true;
            blockSsid = confValue(value, true);
        } else if (key == "psk") {
            hasPsk = true;
            blockPsk = confValue(value, false);
        }
    }
    // A block the file ends in without its closing brace counts too.
    if (!blockMatches() || !hasPsk) {
        return false;
    }
    // Written only on success. A stored network without a psk answers false, just like an unknown
    // one, and leaves passwd untouched.
    passwd = blockPsk;
    return true;
}

}  // namespace

KLWifiList::~KLWifiList() {
    // The loop looks at the flag at the end of a tick, so wait() can last as long as a scan in
    // progress.
    m_wifiListExit = true;
    wait();
}

void KLWifiList::setRefreshModle(bool refresh) {
    m_isRefreshModle = refresh;
    // The count restarts with the new limit. A tick sleeps 10 ms, so 800 means about 8 seconds and
    // 150 about 1.5; the next action then sets its own limit.
    timeCount = 0;
    if (refresh) {
        waitExeTime = 800;
    } else {
        waitExeTime = 150;
        // Leaving refresh mode also drops a connect request still pending in this field.
        m_wifiListRefreshed = WIFI_LIST_NOTHING_NEW;
    }
    qCDebug(lcWifi) << "waitExeTime: " << waitExeTime.load();
}

void KLWifiList::setScanWifi(bool scan) {
    m_isScanWifi = scan;
    qCDebug(lcWifi) << "useScan: " << scan;
}

QList<WifiNodeInfo> KLWifiList::getWifiNodeInfoList() {
    const QList<WifiNodeInfo> list = wifiNodeInfoListCopy();
    qCDebug(lcWifi) << "QList<WifiNodeInfo> KLWifiList::getWifiNodeInfoList()"
             << "count1 : " << list.size();
    return list;
}

bool KLWifiList::findSsidPasswd(const QString &ssid, QString &passwd) {
    const bool found = readStoredPassphrase(ssid, passwd);
    qCDebug(lcWifi) << "findSsidPasswd" << ssid << (found ? "stored" : "not stored");
    return found;
}

// Returns at once; the pool thread works on its own copies of both strings.
void KLWifiList::connectSsid_run(QString ssid, QString passwd) { QtConcurrent::run(connectSsid, ssid, passwd); }

void KLWifiList::beginLoop() {
    waitExeTime = m_isRefreshModle ? 450 : 400;
    if (!g_listRanBefore.exchange(true)) {
        // Counting from -150 to above 450 takes 601 ticks, about 6 seconds instead of 4.5.
        timeCount = -150;  // the first action of the run comes later than the next ones
    }
}

bool KLWifiList::tick() {
    // The flag is tried only once the wait is over. If another thread holds it, timeCount stays
    // above the limit and the next tick tries again.
    if (timeCount > waitExeTime && tryTakeWifiBusy()) {
        act();
    }
    companionclock::sleepMs(10);
    // Time during which the wifi is busy does not count towards the wait.
    if (!g_isWifiBusy) {
        ++timeCount;
    }
    // Reading the flag also clears it, so an earlier stop request does not end a later run.
    if (m_wifiListExit.exchange(false)) {
        qCDebug(lcWifi) << "out KLWifiList::run2 ";
        return true;
    }
    return false;
}

// Runs with the busy flag already taken by tick() and gives it back at the end; an early return
// added here would have to release it too.
void KLWifiList::act() {
    timeCount = 0;
    if (m_isScanWifi || m_bWifiStateCh) {
        waitExeTime = 800;
        // A scan already under way is waited for instead of starting a second one.
        if (m_isScanning) {
            while (m_isScanning) {
                companionclock::sleepMs(10);
            }
        } else {
            // Marked before the pool picks it up, so the wait below cannot miss a scan that starts late.
            m_isScanning = true;
            QtConcurrent::run(wifiScan);
            companionclock::sleepMs(1000);
            while (m_isScanning) {
                companionclock::sleepMs(20);
            }
        }
        // A connect request of the list screen stays pending.
        int expected = m_wifiListRefreshed;
        // The weak exchange may fail without cause or because another thread changed the value;
        // either way expected is reloaded and tested again. The loop ends once the refresh is
        // marked or a stored connect request is found.
        while (expected != WIFI_LIST_CONNECT_STORED &&
               !m_wifiListRefreshed.compare_exchange_weak(expected, WIFI_LIST_REFRESHED)) {
        }
        m_bWifiStateCh = false;
    } else {
        waitExeTime = 450;
        get_connect_info();
    }
    releaseWifiBusy();
}

void wifiListForgetFirstRun() { g_listRanBefore = false; }

void KLWifiList::run() {
    beginLoop();
    while (!tick()) {
    }
}

// Link between a WifiSet and its detached connect threads, which may outlive it. Each thread holds
// a share, so the lock stays valid after the WifiSet is gone. The lock is recursive because a
// directly connected slot may delete the WifiSet during the signal, and the destructor then locks
// again on the same thread.
struct WifiSet::Owner {
    std::recursive_mutex lock;
    WifiSet *set = nullptr;

    template <typename Signal>
    void emitIfAlive(Signal signal) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (set != nullptr) {
            (set->*signal)();
        }
    }
};

WifiSet::WifiSet(QObject *parent) : QObject(parent), m_owner(std::make_shared<Owner>()) { m_owner->set = this; }

WifiSet::~WifiSet() {
    // Waits for a signal being emitted on another thread; threads that finish later find null and
    // emit nothing.
    std::lock_guard<std::recursive_mutex> guard(m_owner->lock);
    m_owner->set = nullptr;
}

void WifiSet::ConnectWifi2(QByteArray passwd, QByteArray ssid, bool unused) {
    Q_UNUSED(unused);
    emit wifiConnecting();
    m_passwd = passwd;
    m_ssid = ssid;
    const qint64 now = companionclock::epochMs();
    qCDebug(lcWifi) << "currentDateTime --in---== " << now;
    m_connectOutTime = now + 50000;
    qCDebug(lcWifi) << "currentDateTime outtime== " << m_connectOutTime;
    // Counted before the thread exists, so connectsRunning() cannot miss one that is still
    // starting.
    ++g_connectsRunning;
    std::thread(run2, m_owner, m_ssid, m_passwd, m_connectOutTime).detach();
}

int WifiSet::connectsRunning() { return g_connectsRunning; }

// Static and given copies of all it needs, so it touches no member of the WifiSet. It ends in
// exactly one of the two signals, provided the owner is still alive.
void WifiSet::run2(std::shared_ptr<Owner> owner, QByteArray ssid, QByteArray passwd, qint64 outTime) {
    g_isConnectNetwork = false;
    bool ok = false;
    // A phrase of 1 to 7 bytes cannot be right: no attempt.
    const bool tryIt = passwd.isEmpty() || passwd.size() >= 8;
    // The condition never changes inside the loop, which is left by break. When no attempt is
    // allowed, ok stays false and the failure signal follows.
    while (tryIt) {
        if (tryTakeWifiBusy()) {
            qCDebug(lcWifi) << "WifiSet::run2 start connect wifi";
            int event = WIFI_EVENT_NONE;
            const int ret = aw_wifid_connect_ap(ssid.constData(), passwd.constData(), &event);
            if (ret < 0 || event != WIFI_EVENT_NONE) {
                releaseWifiBusy();
                break;
            }
            qCDebug(lcWifi) << "WifiSet::run2 connect_ap ret==" << ret;
            companionclock::sleepMs(200);
            wifi_status_t status;
            memset(&status, 0, sizeof status);
            // A connect call without an error is not enough; only the status read afterwards
            // decides.
            ok = aw_wifid_get_status(&status) >= 0 && status.state == WIFI_STATE_CONNECTED;
            if (ok) {
                std::lock_guard<std::mutex> lock(g_wifiLock);
                // strnlen stops at the array's end, in case the name fills it without a
                // terminating zero.
                g_Ssid = QString::fromUtf8(status.ssid, static_cast<int>(strnlen(status.ssid, sizeof status.ssid)));
            } else {
                {
                    std::lock_guard<std::mutex> lock(g_wifiLock);
                    g_Ssid.clear();
                }
                g_isConnectNetwork = false;
                companionclock::sleepMs(100);
            }
            releaseWifiBusy();
            break;
        }
        // The deadline limits only the wait for the busy flag, not the connect itself. It is
        // checked after a failed try, so one try is made in any case; a request made at 100000
        // gives up at the first check past 150000.
        if (companionclock::epochMs() > outTime) {
            g_isConnectNetwork = false;
            break;
        }
        companionclock::sleepMs(100);
    }
    if (ok) {
        companionclock::sleepMs(1500);
        qCDebug(lcWifi) << "WifiSet::wifiConnectSuccessSignal";
        owner->emitIfAlive(&WifiSet::wifiConnectSuccessSignal);
    } else {
        qCDebug(lcWifi) << "wifiConnectFailedSignal";
        owner->emitIfAlive(&WifiSet::wifiConnectFailedSignal);
    }
    qCDebug(lcWifi) << "currentDateTime== " << companionclock::epochMs();
    qCDebug(lcWifi) << "WifiSet::run2() out";
    // Comes after the signal, so a count of 0 means that no started connect has a signal left to
    // emit.
    --g_connectsRunning;
}

void ThreadCheckNetworkState::run() {
    // An interruption request is noticed only between rounds, after the current check and its
    // one-second sleep.
    while (!isInterruptionRequested()) {
        glob_checkIsNetwork();
        companionclock::sleepMs(1000);
    }
}

bool findSsidPasswd(const QString &ssid, QString &passwd) {
    const bool found = readStoredPassphrase(ssid, passwd);
    qCDebug(lcWifi) << "globalFunc:findSsidPasswd ssid is " << ssid << (found ? ", stored" : ", not stored");
    return found;
}
