// The live-stream daemon, driven with argument lists through the command runner.
#include <sys/stat.h>
#include <sys/types.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "commandrunner.h"
#include "cussetting.h"
#include "devroot_qt.h"
#include "globalfunc.h"
#include "kliotmanager.h"

#define WEBRTC_DAEMON_PATH "/usr/bin/webrtc-daemon"
#define UVC_FIFO_PATH "/tmp/uvc_fifo"

namespace {

// True when a process whose name starts with "webrtc" runs (the daemon names itself so).
bool webrtcRunning() {
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile comm("/proc/" + pid + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("webrtc")) {
            return true;
        }
    }
    return false;
}

int regionNumber() {
    int flag = -1;
    if (WebrtcUrlFlag(flag) && flag >= 0) {
        return flag;
    }
    return readUiConfig("currentArea", 1).toInt() != 0 ? 1 : 2;
}

}  // namespace

void KLIotManager::startWebrtc() {
    if (webrtcRunning()) {
        return;
    }
    const QString fifo = devicePath(UVC_FIFO_PATH);
    if (!QFileInfo::exists(fifo) && ::mkfifo(QFile::encodeName(fifo).constData(), 0777) != 0) {
        qDebug() << "--startWebrtc: cannot create" << fifo;
    }
    const int rc = commandrunner::run(WEBRTC_DAEMON_PATH, {"start", QString::number(regionNumber())});
    qDebug() << "--startWebrtc:" << rc;
}

void KLIotManager::stopWebrtc() {
    const int rc = commandrunner::run(WEBRTC_DAEMON_PATH, {"stop"});
    qDebug() << "--stopWebrtc:" << rc;
}
