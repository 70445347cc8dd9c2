/*
 * Sends queued videos to a cloud store one after another on a detached thread. queueVideoUpload
 * records an entry as waiting, appends it and starts a drain; a drain that finds another at work
 * returns at once, so the queue has a single worker. For each entry upload_vod_func asks the API
 * for a temporary credential and the quota, uploads when there is room, and writes the outcome
 * through KlVideoUpIni. The KlAliyunVod methods are the steps of that attempt, and their order
 * matters: vod_upload_new needs the PreSubmitPara that paraAnalyVodInfo fills from the reply.
 */
#include "timelapse/klaliyunvod.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <pthread.h>

#include <cstring>

#include "network/commontools.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "network/cloudlinkstate.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "timelapse/klvideoini.h"
#include "vodupload.h"
#include "wifi/wifistation.h"
#include "config/logcategories.h"

// The entry being uploaded stays at the head until its attempt is over. The drain then removes the
// first entry without comparing it, so other code may append but must not remove or reorder.
QList<VideoFileInf> g_VideoFileUpList;
std::mutex g_VideoFileUpLock;
std::atomic<bool> upload_vod_running{false};

namespace {

const char kPreSubmitPath[] = "api/klw/v2/device/preSubmitTimelapse";
const char kIdentityFile[] = "/usr/bin/Tessaron/config.json";

std::mutex g_starterLock;
VodThreadStarter g_starter;  // guarded by g_starterLock

// Returns 0 or the error number of pthread_create itself, not errno. A test's starter runs while
// g_starterLock is held, so it must not call setVodThreadStarterForTest, which takes the same
// lock.
int startDetachedThread(void *(*body)(void *)) {
    {
        std::lock_guard<std::mutex> hold(g_starterLock);
        if (g_starter) {
            return g_starter(body);
        }
    }
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, body, nullptr);
    if (rc == 0) {
        pthread_detach(thread);
    }
    return rc;
}

// Service address of the video store: "vod_url" of /etc/machine.json.
std::string vodEndpoint() {
    QFile file(devicePath(MACHINE_JSON_FILE_PATH));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::string();
    }
    // Text that is not JSON, or has no such key, gives an empty address just as an unreadable file
    // does. The slash is added only to a non-empty address: "host/v" becomes "host/v/".
    QString url = QJsonDocument::fromJson(file.readAll()).object().value("vod_url").toString();
    if (!url.isEmpty() && !url.endsWith('/')) {
        url += '/';
    }
    return url.toStdString();
}

// A member's value as text: numbers and booleans as their text, objects and arrays empty.
QByteArray textOf(const QJsonValue &v) {
    if (v.isString()) {
        return v.toString().toUtf8();
    }
    if (v.isBool()) {
        return v.toBool() ? "true" : "false";
    }
    if (v.isDouble()) {
        // Going through QVariant turns the number 12 into "12"; toString() on the JSON value
        // itself would give an empty text for a number.
        return QJsonValue(v).toVariant().toString().toUtf8();
    }
    return QByteArray();
}

// Looks at presence only: a key with a null value counts as held. Callers check the type of a
// member themselves where it matters.
bool holdsAll(const QJsonObject &o, std::initializer_list<const char *> keys) {
    for (const char *k : keys) {
        if (!o.contains(k)) {
            return false;
        }
    }
    return true;
}

// A missing file gives 0, not an error, so callers check that the file exists first where it
// matters.
qint64 fileSize(const QString &path) { return QFileInfo(path).size(); }

}  // namespace

// Keeps the key and the length of each secret and drops its characters: "token":"abc" becomes
// "token":"<3 chars>". The value pattern steps over escaped quotes, so a quote inside a secret
// does not end the match early and leave the rest readable.
QString maskedVodText(const QString &text) {
    static const QRegularExpression secret(
        R"re(("(?:accessKeySecret|securityToken|accessKeyId|token|jwtToken)"\s*:\s*")((?:[^"\\]|\\.)*)")re");
    QString out = text;
    QRegularExpressionMatch m;
    int from = 0;
    while ((m = secret.match(out, from)).hasMatch()) {
        const QString replacement = m.captured(1) + QString("<%1 chars>").arg(m.captured(2).size()) + "\"";
        out.replace(m.capturedStart(), m.capturedLength(), replacement);
        // Nothing before the match moved, so its start still holds in the changed text. The search
        // must go on behind the replacement: the masked value fits the pattern too and would be
        // matched for ever.
        from = m.capturedStart() + replacement.size();
    }
    return out;
}

void setVodThreadStarterForTest(VodThreadStarter starter) {
    std::lock_guard<std::mutex> hold(g_starterLock);
    g_starter = std::move(starter);
}

int start_vod_upload_task() {
    const int rc = startDetachedThread(upload_vod_pthread);
    if (rc != 0) {
        // The entry stays queued; the next start takes it.
        qCWarning(lcTimelapse) << "start_vod_upload_task pthread_create fail:" << strerror(rc);
    }
    return 0;
}

// The state is written before the entry can be seen by a drain. The other way round, a drain
// already running could finish the video first and its final state would be overwritten with "1".
void queueVideoUpload(VideoFileInf info) {
    info.strState = "1";
    KlVideoUpIni::setGroup(info);
    {
        std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
        g_VideoFileUpList.append(info);
    }
    start_vod_upload_task();
}

void *upload_vod_pthread(void *) {
    // Setting the flag and reading its old value is one step, so of two threads starting together
    // just one goes on.
    if (upload_vod_running.exchange(true)) {
        return nullptr;  // the running drain takes the new entry too
    }
    createMultipleFolders(VIDEO_FOLDER);
    for (;;) {
        QThread::msleep(20);
        VideoFileInf head;
        {
            std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
            if (g_VideoFileUpList.isEmpty()) {
                // Cleared under the queue's lock: an append after this point starts a drain that runs.
                upload_vod_running = false;
                return nullptr;
            }
            // A copy, so the lock is free during the upload and queueVideoUpload does not wait for
            // the network.
            head = g_VideoFileUpList.first();
        }
        const int ret = upload_vod_func(head);
        {
            std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
            // Appends go to the end, so the first entry is still the one just handled. It leaves
            // the queue after a failure as well: the drain itself does not try a video twice.
            g_VideoFileUpList.removeFirst();
        }
        qCDebug(lcTimelapse) << "upload_vod_func over ret=" << ret;
    }
}

// The state starts as "2", so every early way out counts as failed. It becomes "5" when the
// account has no room, "4" while the upload runs, and "3" once the video is up.
int upload_vod_func(VideoFileInf info) {
    qCDebug(lcTimelapse) << "upload_vod_func" << info.strName << info.strMd5 << "token:" << info.strToken.size() << "chars"
             << info.bManually << info.strPrintId << info.strAppName;
    const QString path = devicePath(VIDEO_FOLDER) + info.strName;
    QString state = "2";
    QString videoId;
    QThread::msleep(20);
    // The steps sit in a lambda so that each return inside still reaches the final state write
    // below it.
    [&] {
        if (!g_IotIsConnected || info.strToken.isEmpty()) {
            qCDebug(lcTimelapse) << "upload_vod_func not connected or no token" << g_IotIsConnected.load();
            return;
        }
        // The name is joined to the folder as text: a slash could lead out of the folder, and an
        // empty name would give the folder itself.
        if (info.strName.isEmpty() || info.strName.contains('/') || !QFileInfo(path).isFile()) {
            qCWarning(lcTimelapse) << "upload_vod_func == false file not exists:" << path;
            return;
        }
        KlAliyunVod vod(VIDEO_FOLDER, info.strName, info.strMd5, info.strToken, info.bManually, info.strPrintId);
        QString baseUrl;
        QString region;
        vod.setKlwUrl(baseUrl, region);
        vod.setRegionId(region);
        qCDebug(lcTimelapse) << "api url pre : " << baseUrl;
        QJsonObject body;
        vod.setAskParaBodyData(body, info.strAppName);
        const QString url = baseUrl + kPreSubmitPath;
        QString reply;
        if (!vod.getStsFromUrl_curl(url, body, 5, reply) || reply.isEmpty()) {
            qCWarning(lcTimelapse) << "getStsFromUrl() faile!" << url << info.strName << maskedVodText(reply);
            return;
        }
        // Measured once, and used twice: for the room check now and, after the upload, to tell
        // whether the whole file was sent.
        const qint64 size = fileSize(path);
        PreSubmitPara para;
        if (!vod.paraAnalyVodInfo(reply, para)) {
            qCWarning(lcTimelapse) << "paraAnalyVodInfo() fail!" << url << info.strName << maskedVodText(reply);
            return;
        }
        // Signed: used space above the maximum is no room at all.
        if (para.enough && para.maxStorageSpace - para.usedStorageSpace >= size) {
            state = "4";
        } else {
            qCDebug(lcTimelapse) << "upload_vod_func StorageSpace() not enough!  fileSize= " << size;
            state = "5";
        }
        // The interim state goes out on a copy; info receives its state only at the end, together
        // with the video id.
        VideoFileInf written = info;
        written.strState = state;
        KlVideoUpIni::setGroup(written);
        if (state == "5") {
            return;
        }
        // The drain uploads several videos on this one thread, so the count of sent bytes must
        // start anew. A count left by a larger video before could pass the size test below.
        resetUploadProgressOfThisThread();
        QString result;
        const int code = vod.vod_upload_new(result, para);
        const bool found = KlAliyunVod::getValueFromResult(result, "VideoId", videoId);
        qCDebug(lcTimelapse) << "strVideoId: " << videoId << info.strName;
        const uint64_t sent = uploadProgressOfThisThread();
        // The local file is deleted only when the status, a non-empty id and the byte count all
        // agree, because after that the printer has no copy.
        if (code == 200 && found && !videoId.isEmpty() && sent >= static_cast<uint64_t>(size)) {
            QFile::remove(path);
            state = "3";
        } else {
            qCWarning(lcTimelapse) << "up fail strFilePath " << path;
            qCWarning(lcTimelapse) << "up fail ret httpCode strVideoId: " << found << code << videoId;
            qCWarning(lcTimelapse) << "up fail total_bytes  fileSize== " << sent << size;
            state = "2";
        }
    }();
    // Empty when the attempt ended before an upload. A failed upload can still have brought an id,
    // which is then stored along with state "2".
    info.strVideoId = videoId;
    info.strState = state;
    KlVideoUpIni::setGroup(info);
    return state == "3" ? 1 : 0;
}

// The folder is kept as a device path and goes through devicePath() at each use. The file name is
// appended without a separator, so the folder must end with a slash.
KlAliyunVod::KlAliyunVod(QString folder, QString fileName, QString md5, QString token, bool manually,
                         QString printId)
    : m_folder(std::move(folder)),
      m_fileName(std::move(fileName)),
      m_printId(std::move(printId)),
      m_md5(std::move(md5)),
      m_token(std::move(token)),
      m_manually(manually) {}

KlAliyunVod::~KlAliyunVod() { qCDebug(lcTimelapse) << "~KlAliyunVod"; }

// getApiPreUrl also reports an area through its argument: 0 selects "ap-southeast-1", any other
// value "cn-shanghai".
int KlAliyunVod::setKlwUrl(QString &baseUrl, QString &regionId) {
    int area = 0;
    baseUrl = getApiPreUrl(&area);
    regionId = area != 0 ? "cn-shanghai" : "ap-southeast-1";
    return 1;
}

void KlAliyunVod::setRegionId(QString regionId) { m_regionId = std::move(regionId); }

// A member that is not a string is passed over, so a number under "deviceName" still lets
// "DeviceName" be tried. An empty string counts as found, which is why setAskParaBodyData tests
// for empty too. On false, name is left as it was.
bool KlAliyunVod::getDeviceName(QByteArray &name) {
    QFile file(devicePath(kIdentityFile));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcTimelapse) << "File open error getKLWIotDataFromJsonFile()";
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonObject o = doc.object();
    for (const char *key : {"deviceName", "DeviceName"}) {
        if (o.value(key).isString()) {
            name = o.value(key).toString().toUtf8();
            return true;
        }
    }
    qCDebug(lcTimelapse) << "The json file has not json string!";
    return false;
}

int KlAliyunVod::setAskParaBodyData(QJsonObject &body, QString name) {
    // A copy: the shared MAC text keeps its colons for its other readers.
    body.insert("mac", getLocalMacAddress().remove(':'));
    body.insert("printId", m_printId);
    QByteArray device;
    if (!getDeviceName(device) || device.isEmpty()) {
        return 0;
    }
    body.insert("deviceName", QString::fromUtf8(device));
    body.insert("md5", m_md5);
    body.insert("manually", m_manually);
    // A manual upload goes under the name given by the caller, an automatic one under its file
    // name.
    body.insert("name", m_manually ? name : m_fileName);
    body.insert("size", static_cast<int>(fileSize(devicePath(m_folder) + m_fileName)));
    return 1;
}

// True says only that the exchange worked and reply holds the answer; whether the service agreed
// is decided by paraAnalyVodInfo. Without a login token no request is sent.
bool KlAliyunVod::getStsFromUrl_curl(QString url, QJsonObject &body, int /*timeout*/, QString &reply) {
    if (readPrintParamater().jwtToken.empty()) {
        return false;
    }
    curl_slist *headers = CommonTools::getHeadBase(true);
    std::string response;
    const CURLcode rc = CommonTools::HttpPost(url.toStdString(), headers,
                                              QJsonDocument(body).toJson(QJsonDocument::Indented).toStdString(),
                                              response, 3);
    // Freed before the result is looked at, so both ways out release the list.
    curl_slist_free_all(headers);
    qCDebug(lcTimelapse) << "getStsFromUrl_curl() HttpPost  ret=" << rc;
    if (rc != CURLE_OK) {
        qCDebug(lcTimelapse) << "getStsFromUrl_curl() HttpPost  strResponse=" << maskedVodText(QString::fromStdString(response));
        return false;
    }
    reply = QString::fromStdString(response);
    return true;
}

// Every check comes before the first write to para, so a refused reply leaves it untouched.
bool KlAliyunVod::paraAnalyVodInfo(QString reply, PreSubmitPara &para) {
    if (reply.isEmpty()) {
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8());
    if (!doc.isObject()) {
        return false;
    }
    qCDebug(lcTimelapse) << "replyMsgBack : " << maskedVodText(reply);
    const QJsonObject o = doc.object();
    if (!holdsAll(o, {"code", "msg", "result"}) || o.value("code").toInt() != 0 ||
        !o.value("msg").toString().contains("ok", Qt::CaseInsensitive)) {
        return false;
    }
    const QJsonObject result = o.value("result").toObject();
    if (!holdsAll(result, {"vodCredential", "createUploadVideoRequest", "storageSpace", "enough"})) {
        return false;
    }
    const QJsonValue credential = result.value("vodCredential");
    const QJsonValue request = result.value("createUploadVideoRequest");
    const QJsonValue storage = result.value("storageSpace");
    if (!credential.isObject() ||
        !holdsAll(credential.toObject(), {"regionId", "accessKeyId", "accessKeySecret", "securityToken"}) ||
        !request.isObject() || !holdsAll(request.toObject(), {"tags", "workflowId", "userData"}) ||
        !storage.isObject() || !holdsAll(storage.toObject(), {"maxStorageSpace", "usedStorageSpace"})) {
        return false;
    }
    const QJsonObject c = credential.toObject();
    para.regionId = textOf(c.value("regionId"));
    para.accessKeyId = textOf(c.value("accessKeyId"));
    para.accessKeySecret = textOf(c.value("accessKeySecret"));
    para.securityToken = textOf(c.value("securityToken"));
    const QJsonObject r = request.toObject();
    para.tags = textOf(r.value("tags"));
    para.workflowId = textOf(r.value("workflowId"));
    para.userData = textOf(r.value("userData"));
    const QJsonObject s = storage.toObject();
    // The detour through QVariant takes a number as well as digits in a string, and keeps sizes
    // beyond 32 bits, where toInt() would fall back to 0.
    para.maxStorageSpace = s.value("maxStorageSpace").toVariant().toLongLong();
    para.usedStorageSpace = s.value("usedStorageSpace").toVariant().toLongLong();
    // Anything but a JSON true reads as false, and upload_vod_func then reports no room.
    para.enough = result.value("enough").toBool();
    qCDebug(lcTimelapse) << " preSubmitData over:" << para.enough << para.maxStorageSpace << para.usedStorageSpace
             << para.regionId;
    return true;
}

// Gives -1 with result untouched when nothing was sent, otherwise the code of the response. The
// connection is tested again because the pre-submit request took time in between.
int KlAliyunVod::vod_upload_new(QString &result, const PreSubmitPara &para) {
    if (!g_IotIsConnected || para.securityToken.isEmpty()) {
        return -1;
    }
    const QString path = devicePath(m_folder) + m_fileName;
    if (!QFileInfo(path).isFile()) {
        return -1;
    }
    const VodCredential credential{para.regionId.toStdString(), para.accessKeyId.toStdString(),
                                   para.accessKeySecret.toStdString(), para.securityToken.toStdString()};
    CreateUploadVideoRequest request;
    request.Title = ("SLA_" + m_fileName).toUtf8().toStdString();
    request.FileName = m_fileName.toStdString();
    request.Tags = para.tags.toStdString();
    request.WorkflowId = para.workflowId.toStdString();
    request.UserData = para.userData.toStdString();
    UploadOptions options;
    // Read for each upload, so a changed address applies from the next video on.
    options.endpoint = vodEndpoint();
    options.caFile = cloudCaFile().toStdString();
    options.progress = testCallback;
    const VodApiResponse response = uploadLocalVideo(credential, request, QFile::encodeName(path).toStdString(), options);
    result = QString::fromStdString(response.result);
    qCDebug(lcTimelapse) << "httpCode: " << response.code;
    qCDebug(lcTimelapse) << "strResult: " << maskedVodText(result);
    return response.code;
}

// Cleared first, so an id from an earlier call cannot survive a failure. True means the key is
// there; a value that is not a string still comes out empty, so callers test for that as well.
bool KlAliyunVod::getValueFromResult(QString json, QString key, QString &value) {
    value.clear();
    if (json.isEmpty()) {
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject() || !doc.object().contains(key)) {
        return false;
    }
    value = doc.object().value(key).toString();
    return true;
}
