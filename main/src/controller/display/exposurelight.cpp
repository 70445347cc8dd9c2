/*
 * Sends the default LED current to the motion board until one send is answered, then skips it for
 * the rest of the process. An atomic flag carries that state between callers.
 */
#include "display/exposurelight.h"

#include <QDebug>

#include <atomic>

#include "config/globalfunc.h"
#include "motion/motionboard.h"
#include "config/logcategories.h"

namespace exposurelight {

namespace {
std::atomic<bool> g_defaultSent{false};
}  // namespace

bool sendDefaultCurrentOnce(Sender, const char *who) {
    if (g_defaultSent) {
        return false;
    }
    const uint32_t current = getDefaultCurrent();
    const MotionBoard::Reply reply = MotionBoard::setLedCurrent(static_cast<int>(current));
    qCDebug(lcDisplay) << who << " light: " << current;
    // The flag stays clear here, so the next caller tries again.
    if (reply != MotionBoard::Reply::Answered) {
        qCWarning(lcDisplay) << who << "the motion board did not take the LED current" << current;
        return false;
    }
    g_defaultSent = true;
    return true;
}

void forgetSent() { g_defaultSent = false; }

}  // namespace exposurelight
