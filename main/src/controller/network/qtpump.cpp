#include "network/qtpump.h"

#include <QTimer>

namespace qtpump {
namespace {

// The longest a wait lasts without an event. Qt delivers the events posted before a wait and then waits for the
// next one: the last of a reply's events would otherwise leave the thread waiting with its reply finished.
constexpr int kLongestWaitMs = 20;

// Out of line two calls deep: the frame that calls into Qt does not show on a sanitizer's stack, its caller does.
__attribute__((noinline)) void processOnce(QEventLoop &loop) {
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(kLongestWaitMs);
    loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

__attribute__((noinline)) void deliverQtEvents(QEventLoop &loop) { processOnce(loop); }

bool awaitReply(QNetworkReply *reply, int ms) {
    QEventLoop loop;
    // Qt's own timer, looked at rather than connected: when it has fired, it is no longer active.
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(ms);
    while (!reply->isFinished() && limit.isActive()) {
        deliverQtEvents(loop);
    }
    return reply->isFinished();
}

}  // namespace qtpump
