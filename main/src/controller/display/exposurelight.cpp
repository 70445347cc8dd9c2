#include "display/exposurelight.h"

#include <QDebug>

#include "config/globalfunc.h"
#include "motion/motionboard.h"
#include "config/logcategories.h"

namespace exposurelight {

void sendDefaultCurrentOnce(std::atomic<bool> &sent, const char *who) {
    if (sent.exchange(true)) {
        return;
    }
    const uint32_t current = getDefaultCurrent();
    MotionBoard::setLedCurrent(static_cast<int>(current));
    qCDebug(lcDisplay) << who << " light: " << current;
}

}  // namespace exposurelight
