#include "connectivity.h"

#include <QCoreApplication>
#include <QDebug>

#include <atomic>
#include <thread>

#include "klcontroller.h"

ThreadCheckNetworkState *m_threadCheckNetworkState = nullptr;

void startIotMonitorThread() { KLController::startIotMonitorThread(); }

void startConnectivityThreads() {
    if (m_pWifiListClass == nullptr) {
        m_pWifiListClass = new KLWifiList();
        m_pWifiListClass->setRefreshModle(true);
        m_pWifiListClass->start(QThread::InheritPriority);
    }
    if (m_threadCheckNetworkState == nullptr) {
        m_threadCheckNetworkState = new ThreadCheckNetworkState();
        m_threadCheckNetworkState->start(QThread::InheritPriority);
    }
    start_task_WebsocketTransFile();
}
