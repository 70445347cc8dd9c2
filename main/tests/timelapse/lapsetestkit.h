// Shared by the time-lapse tests: the log kept while a test runs, and the cloud's pre-submit reply.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <mutex>

#include "logcapture.h"
#include "tempdevroot.h"
#include "timelapse/klvideocapture.h"

namespace lapsetest {

using LogCapture = ::LogCapture;

// A pre-submit reply with a credential of the given secret and security token.
inline QJsonObject preSubmitReply(qint64 max, qint64 used, const char *secret, const char *sts, bool enough = true,
                                  const QString &msg = "ok") {
    return QJsonObject{
        {"code", 0},
        {"msg", msg},
        {"result",
         QJsonObject{{"vodCredential", QJsonObject{{"regionId", "ap-southeast-1"},
                                                   {"accessKeyId", "key-1"},
                                                   {"accessKeySecret", secret},
                                                   {"securityToken", sts}}},
                     {"createUploadVideoRequest",
                      QJsonObject{{"tags", "t"}, {"workflowId", "w"}, {"userData", "{\"u\":1}"}}},
                     {"storageSpace", QJsonObject{{"maxStorageSpace", max}, {"usedStorageSpace", used}}},
                     {"enough", enough}}}};
}

// The reply as a route of the fake cloud answers it.
inline QJsonObject preSubmitRoute(const QJsonObject &reply) {
    return QJsonObject{{"body", QString(QJsonDocument(reply).toJson())}};
}

// The capture stand-in installed in the root, with the camera plugged in; false when it could not be copied.
inline bool installCaptureStandIn(const TempDeviceRoot &root) {
    const QString daemon = QString(TESSARON_SEED_ROOT) + "/../videocapture/klVideoCapture-daemon";
    const QString target = QString::fromStdString(root.path(VIDEO_CAPTURE_PROGRAM));
    QDir().mkpath(QFileInfo(target).path());
    if (!QFile::copy(daemon, target)) {
        return false;
    }
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    root.write(VIDEO_CAMERA_DEVICE, "");
    QDir().mkpath(QString::fromStdString(root.path("/tmp")));
    return true;
}

// The recorder's waits cut short: its decisions stay the same, only the pauses between them shrink.
inline VideoCaptureTiming quickRecorderTiming() {
    VideoCaptureTiming t;
    t.passMs = 1;
    t.preparePollMs = 2;
    t.cameraPasses = 3;
    t.startSettleMs = 20;
    t.startWaitMs = 100;
    t.restartWaitMs = 100;
    t.resumeWaitMs = 100;
    t.stepMs = 5;
    t.statusEndPauseMs = 50;
    return t;
}

// The pipe commands the stand-in logged, in order.
inline QStringList capturedCommands(const TempDeviceRoot &root) {
    QStringList out;
    for (const QString &line : QString::fromStdString(root.read(VIDEO_CAPTURE_LOG)).split('\n')) {
        if (line.startsWith("cmd ")) {
            out << line.mid(4);
        }
    }
    return out;
}

}  // namespace lapsetest
