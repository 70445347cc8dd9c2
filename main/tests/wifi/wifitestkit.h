// A simulated station in a temporary device root, a virtual clock for the Wi-Fi workers and a log catcher.
#pragma once

#include <QStringList>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "wifi/klwifilist.h"
#include "tempdevroot.h"
#include "print/klprintcompanions.h"
#include "wifi/wifistation.h"

struct AirNetwork {
    QString ssid;
    int level;
    QString psk;  // empty: open
    bool hidden = false;
};

// Every sleep moves the virtual time at once and lets real time pass at 1/500 of it, so polling loops
// stay polite to the other threads.
class VirtualWifiClock {
public:
    VirtualWifiClock() {
        companionclock::set([this] { return m_now.load(); },
                       [this](int ms) {
                           m_now += ms;
                           std::this_thread::sleep_for(std::chrono::microseconds(2 * ms));
                       });
    }
    ~VirtualWifiClock() { companionclock::set({}, {}); }
    qint64 now() const { return m_now.load(); }

private:
    std::atomic<qint64> m_now{1700000000000};
};

// Collects every log line of the process while alive.
class LogCatcher {
public:
    LogCatcher() {
        instance() = this;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
            LogCatcher *self = instance();
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_lines << msg;
        });
    }
    ~LogCatcher() {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    QStringList lines() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    bool contains(const QString &text) { return lines().join('\n').contains(text); }

private:
    static LogCatcher *&instance() {
        static LogCatcher *current = nullptr;
        return current;
    }
    std::mutex m_lock;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

class WifiStationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        resetWifiGlobals();
        m_root.write("/etc/wifi/wpa_supplicant.conf", "ctrl_interface=/etc/wifi/sockets\nupdate_config=1\n");
        setAir({{"Home", -50, "correct-horse"}, {"Cafe", -70, ""}, {"Far", -92, "far-away-phrase"}});
    }
    void TearDown() override { resetWifiGlobals(); }

    static void resetWifiGlobals() {
        {
            std::lock_guard<std::mutex> lock(g_wifiLock);
            g_Ssid.clear();
            m_WifiNodeInfoList.clear();
        }
        g_wifiStatus = 0;
        g_wifiSigStrength = 0;
        g_isConnectNetwork = false;
        g_isWifiBusy = false;
        m_bWifiStateCh = false;
        m_isScanning = false;
        m_isScanWifi = false;
        m_wifiListExit = false;
        timeCount = 0;
        waitExeTime = 400;
        m_wifiListRefreshed = WIFI_LIST_NOTHING_NEW;
        wifimg::resetCounters();
    }

    // The air through the station's own test seam; timings and injected failures in the rest of air.
    void setAir(const QList<AirNetwork> &networks, wifimg::SimAir air = wifimg::SimAir()) {
        air.networks.clear();
        for (const AirNetwork &a : networks) {
            air.networks.emplace_back(a.ssid.toStdString(), a.level, a.psk.toStdString(), a.hidden);
        }
        wifimg::writeAir(air);
    }
    static wifimg::SimAir timing(int connectMs, int scanMs = 0) {
        wifimg::SimAir air;
        air.connectMs = connectMs;
        air.scanMs = scanMs;
        return air;
    }

    std::string conf() const { return m_root.read("/etc/wifi/wpa_supplicant.conf"); }

    TempDeviceRoot m_root;
};
