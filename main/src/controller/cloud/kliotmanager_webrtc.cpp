// The live-stream daemon, driven with argument lists through the command runner and fed through its pipe.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <mutex>

#include "system/commandrunner.h"
#include "config/cussetting.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "cloud/kliotmanager.h"
#include "mqtt/threadworkiot.h"
#include "config/logcategories.h"

#define WEBRTC_DAEMON_PATH "/usr/bin/webrtc-daemon"
#define UVC_FIFO_PATH "/tmp/uvc_fifo"

namespace {

// True when a process whose name starts with "webrtc" runs (the daemon names itself so). The process table
// is the device's: a process of that name elsewhere on a host running the program is not its daemon.
bool webrtcRunning() {
    const QString proc = devicePath("/proc");
    const QStringList pids = QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile comm(proc + "/" + pid + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("webrtc")) {
            return true;
        }
    }
    return false;
}

// The pipe, made owner-only when missing; false when it neither exists nor could be made.
bool makeFifo(const QString &fifo) {
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0 && errno != EEXIST) {
        qCDebug(lcCloud) << "mkfifo file" << fifo << errno;
        return false;
    }
    return true;
}

std::mutex s_liveStreamLock;
std::atomic<int> s_firstMessageWaitMs{150};

int regionNumber() {
    int flag = -1;
    if (WebrtcUrlFlag(flag) && flag >= 0) {
        return flag;
    }
    return readUiConfig("currentArea", 0).toInt() != 0 ? 1 : 2;
}

}  // namespace

void KLIotManager::startWebrtc() {
    if (webrtcRunning()) {
        return;
    }
    makeFifo(devicePath(UVC_FIFO_PATH));
    const int rc = commandrunner::run(WEBRTC_DAEMON_PATH, {"start", QString::number(regionNumber())});
    qCDebug(lcCloud) << "--startWebrtc:" << rc;
}

void KLIotManager::stopWebrtc() {
    const int rc = commandrunner::run(WEBRTC_DAEMON_PATH, {"stop"});
    qCDebug(lcCloud) << "--stopWebrtc:" << rc;
}

void KLIotManager::setLiveStreamStartWaitMs(int ms) {
    s_firstMessageWaitMs = ms;
}

void KLIotManager::callLiveStream(const QString &request) {
    std::lock_guard<std::mutex> lock(s_liveStreamLock);
    const bool open = request.contains("\"livestream\":1");
    qCDebug(lcCloud) << "isOpenLive::" << open;
    if (open) {
        const bool wasRunning = webrtcRunning();
        startWebrtc();
        if (!wasRunning) {
            QThread::msleep(static_cast<unsigned long>(s_firstMessageWaitMs.load()));
        }
    }
    const QString fifo = devicePath(UVC_FIFO_PATH);
    if (!makeFifo(fifo)) {
        return;
    }
    const QByteArray message = ("webRtc=" + request).toUtf8();
    qCDebug(lcCloud) << "sizeof fifomsg ::" << message.size();
    qCDebug(lcCloud) << " fifomsg ::" << iot::maskedPayload(QString::fromUtf8(message));
    // Non-blocking: with no reader (the daemon not running) the open fails at once instead of holding the
    // MQTT thread for good.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcCloud) << "write webRtc Msg fail: no reader on" << fifo << errno;
        return;
    }
    if (::write(fd, message.constData(), static_cast<size_t>(message.size())) != message.size()) {
        qCWarning(lcCloud) << "write webRtc Msg fail";
    }
    ::close(fd);
}
