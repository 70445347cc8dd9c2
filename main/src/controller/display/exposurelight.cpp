#include "display/exposurelight.h"

#include <QDebug>
#include <QString>

#include "config/globalfunc.h"
#include "motion/klserialmanager.h"
#include "config/logcategories.h"

namespace exposurelight {

void lightOn() { KLSerialManager::getInstance()->GetMsgByCmd("M42 P2 M1 S0 "); }

void lightOff() { KLSerialManager::getInstance()->GetMsgByCmd("M42 P2 M1 S1 "); }

void setCurrent(int current) { KLSerialManager::getInstance()->GetMsgByCmd(QString("M355 P1 C%1 ").arg(current)); }

void sendDefaultCurrentOnce(std::atomic<bool> &sent, const char *who) {
    if (sent.exchange(true)) {
        return;
    }
    const uint32_t current = getDefaultCurrent();
    setCurrent(static_cast<int>(current));
    qCDebug(lcDisplay) << who << " light: " << current;
}

}  // namespace exposurelight
