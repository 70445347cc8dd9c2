/*
 * Start-up glue: forwards each call to the functions that start the threads and keeps no state
 * itself.
 */
#include "connectivity.h"

#include <QCoreApplication>
#include <QDebug>

#include <atomic>
#include <thread>

#include "klcontroller.h"

void startIotMonitorThread() { KLController::startIotMonitorThread(); }

void startConnectivityThreads() {
    wififront::startListThread();
    wififront::startNetworkCheck();
    start_task_WebsocketTransFile();
}
