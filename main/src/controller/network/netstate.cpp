/*
 * Probes for internet access, trying the second check only if the first does not return 0, and
 * stores the result atomically, logging changes only.
 */
#include "netstate.h"

#include <QDebug>

#include "globalfunc.h"

std::atomic<bool> g_isConnectNetwork{false};
std::atomic<int> g_wifiFileState{0};

void glob_checkIsNetwork() {
    const bool reachable = glob_checkNetIsOk(0) == 0 || glob_checkNetIsOk(1) == 0;
    if (reachable != g_isConnectNetwork.exchange(reachable)) {
        qDebug() << "glob_checkIsNetwork: internet" << (reachable ? "reachable" : "not reachable");
    }
}
