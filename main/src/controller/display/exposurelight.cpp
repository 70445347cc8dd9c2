#include "display/exposurelight.h"

#include <QDebug>

#include <atomic>

#include "config/globalfunc.h"
#include "motion/motionboard.h"
#include "config/logcategories.h"

namespace exposurelight {

namespace {
std::atomic<bool> g_sent[3] = {{false}, {false}, {false}};

std::atomic<bool> &sentBy(Sender sender) { return g_sent[static_cast<int>(sender)]; }
}  // namespace

bool sendDefaultCurrentOnce(Sender sender, const char *who) {
    if (sentBy(sender).exchange(true)) {
        return false;
    }
    const uint32_t current = getDefaultCurrent();
    MotionBoard::setLedCurrent(static_cast<int>(current));
    qCDebug(lcDisplay) << who << " light: " << current;
    return true;
}

void forgetSent(Sender sender) { sentBy(sender) = false; }

}  // namespace exposurelight
