#include "coolingfantimer.h"

#include <QDateTime>

std::atomic<bool> g_isTimerRun{false};
std::atomic<bool> g_isTimeout{false};
std::atomic<int64_t> g_targetTime{0};

void armCoolingFanTimer() {
    g_isTimeout = false;
    g_targetTime = QDateTime::currentMSecsSinceEpoch() + 600000;
    g_isTimerRun = true;
}
