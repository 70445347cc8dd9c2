/*
 * Runs one pass after another on its own thread: it reads the switch, brings the MQTT link up or
 * takes it down through KLIotManager, publishes the resulting link state and then flushes changed
 * attributes and telemetry. The switch is shared with other threads under m_lock, the two periods
 * are atomics, and the state goes out both through g_klwStatus and the sendKLWState signal.
 */
#include "cloud/kliotmonitorthread.h"

#include <QDebug>

#include "config/cussetting.h"
#include "cloud/kliotmanager.h"
#include "wifi/netstate.h"
#include "config/logcategories.h"
#include "config/machinestates.h"

std::atomic<int> g_klwStatus{stateNumber(CloudLinkState::NoIdentity)};

KLIotMonitorThread::KLIotMonitorThread(QObject *parent) : QThread(parent) {}

void KLIotMonitorThread::setIotSwitch(const bool &on) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_switch = on;
}

void KLIotMonitorThread::setPeriods(int passMs, int firstWaitMs) {
    m_passMs = passMs;
    m_firstWaitMs = firstWaitMs;
}

void KLIotMonitorThread::sleepMs(int ms) {
    // In slices, so a requested end is seen soon.
    for (int left = ms; left > 0 && !isInterruptionRequested(); left -= 50) {
        // The last slice is the remainder: 120 ms sleeps 50, 50 and 20.
        QThread::msleep(static_cast<unsigned long>(qMin(left, 50)));
    }
}

void KLIotMonitorThread::run() {
    while (!isInterruptionRequested()) {
        pass();
        sleepMs(m_passMs);
    }
}

void KLIotMonitorThread::pass() {
    KLIotManager *iot = KLIotManager::getInstance();
    bool on;
    {
        // Only the copy is made under the lock, so setIotSwitch() need not wait while a pass
        // sleeps or connects.
        std::lock_guard<std::mutex> lock(m_lock);
        on = m_switch;
    }
    if (on) {
        if (g_isConnectNetwork) {
            // The wait is spent once, on the first pass that finds the switch on and the network
            // up.
            if (m_firstPass) {
                m_firstPass = false;
                sleepMs(m_firstWaitMs);
            }
            if (!iot->getIotThreadState()) {
                qCDebug(lcCloud) << "KLIotMonitorThread getIotThreadState:" << iot->getIotThreadState();
                iot->connectIotMqtt();
            } else if (!iot->getIotConnextState()) {
                qCDebug(lcCloud) << "KLIotMonitorThread link down, reconnecting";
                iot->reconnectIotMqtt();
            } else {
                qCDebug(lcCloud) << "KLIotMonitorThread cloud link is running";
            }
        }
    } else if (iot->getIotThreadState() && iot->getIotConnextState()) {
        iot->disconnectIotMqtt();
    }
    updateIotState();
    iot->updateChangingAttributesAndTelemetry();
}

void KLIotMonitorThread::updateIotState() {
    CloudLinkState link = CloudLinkState::NoIdentity;
    if (KLIotManager::getInstance()->getDeviceExist()) {
        // A missing currentArea reads as 0 and counts as abroad.
        const bool home = readUiConfig("currentArea", 0).toInt() != 0;
        const bool up = g_isConnectNetwork && KLIotManager::getInstance()->getIotConnextState();
        link = home ? (up ? CloudLinkState::HomeUp : CloudLinkState::HomeDown)
                    : (up ? CloudLinkState::AbroadUp : CloudLinkState::AbroadDown);
    }
    const int state = stateNumber(link);
    g_klwStatus = state;
    emit sendKLWState(state);
}
