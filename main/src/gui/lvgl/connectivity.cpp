#include "connectivity.h"

#include <QCoreApplication>
#include <QDebug>

#include <atomic>
#include <thread>

#include "klcontroller.h"

KLWifiList *m_pWifiListClass = nullptr;
ThreadCheckNetworkState *m_threadCheckNetworkState = nullptr;

namespace {

std::atomic<bool> g_bridgeStarted{false};

// The periodic threads idle at their period until their work is built.
void idle(QThread *self, unsigned long periodMs) {
    while (!self->isInterruptionRequested()) {
        QThread::msleep(periodMs);
    }
}

}  // namespace

void KLWifiList::run() { Q_UNUSED(m_scanWaitCount); }

void ThreadCheckNetworkState::run() { idle(this, 1000); }

void init_Cencrypt() {}

void start_task_WebsocketTransFile() {
    if (g_bridgeStarted.exchange(true)) {
        return;
    }
    std::thread([] {
        static int argc = 1;
        static char name[] = "Tessaron";
        static char *argv[] = {name, nullptr};
        // Lives for the rest of the process, like the thread that owns it.
        auto *app = new QCoreApplication(argc, argv);
        app->exec();
    }).detach();
}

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
