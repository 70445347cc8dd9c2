/*
 * Decides whether the internet counts as reachable and stores the verdict in g_isConnectNetwork.
 * With no network joined, or while Wi-Fi restarts, the verdict is false without a probe. Otherwise
 * one call runs the probe, and calls that arrive meanwhile only count overruns, until enough of
 * them reopen Wi-Fi.
 */
#include "wifi/netstate.h"

#include <QDebug>
#include <QFileInfo>

#include <mutex>

#include "config/companionclock.h"
#include "config/machinestates.h"
#include "devroot_qt.h"
#include "wifi/wifistation.h"
#include "config/logcategories.h"

std::atomic<bool> g_isConnectNetwork{false};
std::atomic<int> g_wifiFileState{stateNumber(DownloadState::Idle)};

namespace {
// Another process of the device keeps this file while the internet answers.
const char *const kPingStateFile = "/tmp/pingnetstate.log";

std::atomic<bool> g_checkRunning{false};
std::atomic<bool> g_wifiRestarting{false};
std::atomic<int> g_overruns{0};

std::mutex g_probeLock;
std::function<bool()> g_probe;

bool internetAnswers() {
    std::function<bool()> probe;
    {
        // Copied under the lock but called outside it, so a probe that blocks does not hold up
        // setNetworkCheckProbe.
        std::lock_guard<std::mutex> lock(g_probeLock);
        probe = g_probe;
    }
    return probe ? probe() : QFileInfo::exists(devicePath(kPingStateFile));
}

QString currentSsid() {
    std::lock_guard<std::mutex> lock(g_wifiLock);
    return g_Ssid;
}
}  // namespace

void glob_checkIsNetwork() {
    const QString ssid = currentSsid();
    if (ssid.isEmpty() || g_wifiRestarting) {
        g_wifiStatus = stateNumber(WifiLinkState::Disconnected);
        // exchange returns the old value, so the loss is logged when it happens and not on every
        // later call.
        if (g_isConnectNetwork.exchange(false)) {
            qCDebug(lcWifi) << "g_Ssid.isEmpty isConnectNetwork==" << 0;
        }
        return;
    }
    if (g_checkRunning.exchange(true)) {
        // A check that overran: the fourth in a row declares the internet lost, the sixth restarts Wi-Fi.
        if (g_overruns == 3 && g_isConnectNetwork.exchange(false)) {
            qCDebug(lcWifi) << "isConnectNetwork==" << 0 << ssid;
        }
        const int overruns = ++g_overruns;
        qCDebug(lcWifi) << "isConnectNetwork outTime==" << g_isConnectNetwork.load() << overruns;
        if (overruns <= 5) {
            return;
        }
        // Calls arriving during the restart leave at the top as disconnected. The pauses here and
        // in wifi_reopen_fun add up to 5000 ms; this call then runs the probe itself and clears
        // g_checkRunning at the end.
        g_wifiRestarting = true;
        wifi_reopen_fun();
        companionclock::sleepMs(2000);
        g_wifiRestarting = false;
        qCDebug(lcWifi) << "wifi_reopen_fun" << overruns;
    }
    g_overruns = 0;
    const bool reachable = internetAnswers();
    if (!reachable) {
        qCDebug(lcWifi) << "g_Ssid ping out==" << ssid;
    }
    if (reachable != g_isConnectNetwork.exchange(reachable)) {
        qCDebug(lcWifi) << "glob_checkIsNetwork isConnectNetwork==" << reachable;
    }
    g_checkRunning = false;
}

void setNetworkCheckProbe(std::function<bool()> probe) {
    std::lock_guard<std::mutex> lock(g_probeLock);
    g_probe = std::move(probe);
}
