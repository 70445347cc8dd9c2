#include "network/qtpump.h"

#include <QTimer>

namespace qtpump {
namespace {

// Out of line two calls deep: the frame that calls into Qt does not show on a sanitizer's stack, its caller does.
__attribute__((noinline)) void processOnce(QEventLoop &loop) {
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
