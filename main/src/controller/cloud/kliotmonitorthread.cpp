#include "kliotmonitorthread.h"

void KLIotMonitorThread::run() {
    while (!isInterruptionRequested()) {
        QThread::msleep(10000);
    }
}
