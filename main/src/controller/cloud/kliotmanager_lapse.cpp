// The cloud's time-lapse requests: the video list, queueing a stored video for the upload, and its state.
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <atomic>

#include "cloud/kliotmanager.h"
#include "timelapse/klaliyunvod.h"
#include "timelapse/klvideoini.h"
#include "config/logcategories.h"

namespace {
std::atomic<int> g_uploadCheckStepMs{200};
// With the default step, a check gives up after 30 looks of 200 ms each, about 6 s, and it blocks
// the calling thread for that time.
const int kUploadCheckTries = 30;
}  // namespace

void KLIotManager::setUploadCheckStepMs(int ms) { g_uploadCheckStepMs = ms; }

// The reply is written only when the page holds at least one video. On a page or size below 1, or
// a page past the end, it keeps what the caller put in it.
void KLIotManager::callIot_getFileList(int page, int pageSize, QString &reply) {
    qCDebug(lcCloud) << "int callIot_getFileList page pageSize" << page << pageSize;
    if (page < 1 || pageSize < 1) {
        qCDebug(lcCloud) << "callIot_getFileList date err ";
        return;
    }
    QList<VideoFileInf> list;
    KlVideoFileIni::getVideoFileIni(list);
    // Pages count from 1, and the product is taken in 64 bits so that a large page number cannot
    // overflow int. With 13 videos and a size of 10, page 2 covers indexes 10 to 12; page 3 would
    // start at 20 with its end cut to 13, so the loop does not run.
    const qint64 from = static_cast<qint64>(page - 1) * pageSize;
    const qint64 to = qMin<qint64>(static_cast<qint64>(page) * pageSize, list.size());
    QJsonArray entries;
    for (qint64 i = from; i < to; ++i) {
        const VideoFileInf &v = list[static_cast<int>(i)];
        entries.append(QJsonObject{{"md5", v.strMd5},
                                   {"fname", v.strName},
                                   {"fsize", static_cast<int>(v.nSize)},
                                   {"ftime", v.strTime},
                                   {"fduration", static_cast<int>(v.nDuration)},
                                   {"state", v.strState}});
    }
    if (entries.isEmpty()) {
        qCDebug(lcCloud) << "callIot_getFileList date 0 page";
        return;
    }
    reply = QString::fromUtf8(QJsonDocument(QJsonObject{{"list", entries}}).toJson(QJsonDocument::Indented));
    qCDebug(lcCloud) << "callIot_getFileList strRpcData" << reply;
}

bool KLIotManager::callIot_uploadFile(QString md5, QString token, QString name) {
    qCDebug(lcCloud) << "bool KLIotManager::callIot_uploadFile(QString, QString, QString)"
             << "token:" << token.size() << "chars" << md5;
    QList<VideoFileInf> list;
    KlVideoFileIni::getVideoFileIni(list);
    auto it = std::find_if(list.begin(), list.end(), [&md5](const VideoFileInf &v) { return v.strMd5 == md5; });
    if (it == list.end()) {
        qCDebug(lcCloud) << " findFile" << name << false;
        return false;
    }
    VideoFileInf info = *it;
    KlVideoUpIni::getGroup(info);
    // In these states the request counts as accepted but nothing is queued again, and the new
    // token and name are dropped. Any other state, "5" among them, goes on to the queue.
    if (info.strState == "1" || info.strState == "3" || info.strState == "4") {
        qCDebug(lcCloud) << " file IsUploading :" << info.strName << info.strState;
        return true;
    }
    info.strToken = token;
    info.bUploadRequest = true;
    info.bManually = true;
    info.strPrintId.clear();
    info.strAppName = name;
    qCDebug(lcCloud) << " file IsUploading :" << info.strName;
    queueVideoUpload(info);
    return true;
}

// Polls the upload record by MD5, sleeping before each look, the first included. True means an
// outcome was found and the reply holds its code; after the last look it returns false and leaves
// the reply untouched.
bool KLIotManager::callIot_uploadFileCheck(QString md5, QString &reply) {
    for (int i = 0; i < kUploadCheckTries; ++i) {
        QThread::msleep(static_cast<unsigned long>(g_uploadCheckStepMs.load()));
        // Built anew for each look, so no state carries over from the look before.
        VideoFileInf info;
        info.strMd5 = md5;
        KlVideoUpIni::getGroup(info);
        if (info.strState == "2" || info.strState == "3" || info.strState == "4") {
            reply = "{\"code\":0}";
            return true;
        }
        if (info.strState == "5") {
            reply = "{\"code\":1}";
            return true;
        }
    }
    return false;
}

void KLIotManager::callIot_getUploadState(QString /*deviceName*/, QString md5, QString &reply) {
    VideoFileInf info;
    info.strMd5 = md5;
    const int ret = KlVideoUpIni::getGroup(info);
    qCDebug(lcCloud) << " getGroup ret" << ret;
    // Without this result the reply stays as the caller passed it.
    if (ret == 1) {
        // The cloud gets a reduced set of states: "4" is reported as "1" and "5" as "2", while the
        // others pass unchanged. The else keeps the two mappings exclusive.
        if (info.strState == "4") {
            info.strState = "1";
        } else if (info.strState == "5") {
            info.strState = "2";
        }
        reply = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"videoId", info.strVideoId}, {"state", info.strState}})
                .toJson(QJsonDocument::Indented));
    }
    qCDebug(lcCloud) << "ret strRpcData: " << reply;
}
