/*
 * Keeps the owner and up to two shared users of the device in step between the cloud API and a
 * local ini file. A refresh in parseUserConfigFile() posts for the owner, then for the shared
 * users, stores their pictures and saves the resulting map; offline or with no answer it reads the
 * file, and a refusal switches the stored users off. Sign-out and removal write the file's flags
 * first and send the cloud request second. Requests made by post() and picture downloads both
 * block in waitFor(). Map keys and file groups are paired by kEntries.
 */
#include "cloud/klwshareusersmanager.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "cloud/klhttpserver.h"
#include "wifi/netstate.h"
#include "config/printparamater.h"
#include "system/safeunpack.h"
#include "config/logcategories.h"
#include "config/syncfile.h"

namespace {

const int kTimeoutMs = 10000;
// The paths have no leading slash, since they are appended directly to getApiPreUrl(), which has
// to end with one.
const char kOwnerApi[] = "api/klw/v2/device/user/onwerInfo";
const char kShareApi[] = "api/klw/v2/device/user/shareUsersJwt";
const char kRemoveApi[] = "api/klw/v2/device/user/removeShareUserJwt";
const char kRegisterApi[] = "api/klw/v2/device/registerDevice";
const char kPictureDir[] = "/usr/bin/Tessaron/onlineMode/";

// Map key prefix and file group of each entry, with the file key of its id.
struct Entry {
    const char *prefix;
    const char *group;
    const char *idKey;
};
// The order is a rule: the index is the who of a removal (0 owner, 1 and 2 shared users), and
// getShareInfo() maps the cloud's user i to entry i + 1.
const Entry kEntries[] = {{"user", "USER", "UserId"}, {"mem1", "MEMBER1", "ID"}, {"mem2", "MEMBER2", "ID"}};

QString bingFile() { return devicePath(KLW_BING_MSG_FILE_PATH); }

// An id as the cloud gave it: text as it is, a number as its decimal digits.
QString idText(const QJsonValue &v) {
    // The cast matters: QString::number() on the double itself would give 1234567 as
    // "1.23457e+06".
    return v.isDouble() ? QString::number(static_cast<qint64>(v.toDouble())) : v.toString();
}

// Waits for the reply or the time-out in a local loop; false on the time-out. The reply is deleted later.
bool waitFor(QNetworkReply *reply, int timeoutMs, QByteArray &body, int &status) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // A reply that is already finished has no signal left to end the loop, which would then run
    // until the time-out.
    if (!reply->isFinished()) {
        loop.exec();
    }
    // Taken before abort() below, which finishes a running reply and would make a time-out look
    // like an answer.
    const bool finished = reply->isFinished();
    status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (finished && reply->error() == QNetworkReply::NoError) {
        body = reply->readAll();
    } else if (finished) {
        // An HTTP error still counts as finished: body stays empty and the caller gets true.
        qCWarning(lcCloud) << "KLWShareUsersManager: Failed: " << reply->errorString();
    }
    reply->abort();
    reply->deleteLater();
    return finished;
}

}  // namespace

KLWShareUsersManager::KLWShareUsersManager()
    : m_naManager(new QNetworkAccessManager), m_httpServer(new KLHttpServer) {
    initUserInfo();
}

KLWShareUsersManager::~KLWShareUsersManager() {
    // A reply still waiting for its deleteLater() is a child of this manager and is deleted with
    // it.
    delete m_naManager;
    delete m_httpServer;
}

void KLWShareUsersManager::initUserInfo() {
    if (QFileInfo::exists(bingFile())) {
        return;
    }
    QDir().mkpath(QFileInfo(bingFile()).path());
    QSettings settings(bingFile(), QSettings::IniFormat);
    for (const Entry &e : kEntries) {
        settings.setValue(QString("%1/Eabled").arg(e.group), false);
        settings.setValue(QString("%1/Name").arg(e.group), "");
        settings.setValue(QString("%1/ImgUrl").arg(e.group), "");
        settings.setValue(QString("%1/%2").arg(e.group, e.idKey), "");
    }
    settings.setValue("USER/jwtToken", QString::fromStdString(readPrintParamater().jwtToken));
    saveSettings(settings);
    // It holds the login token: owner only (later saves replace the file and keep the mode).
    QFile::setPermissions(bingFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void KLWShareUsersManager::getUserInfoFromConfig(QMap<QString, QVariant> &map) {
    // All three flags are set first, so a caller finds them even without a file; the name, picture
    // and id keys are then absent.
    for (const Entry &e : kEntries) {
        map.insert(QString("%1_en").arg(e.prefix), false);
    }
    if (!QFileInfo::exists(bingFile())) {
        return;
    }
    QSettings settings(bingFile(), QSettings::IniFormat);
    for (const Entry &e : kEntries) {
        map.insert(QString("%1_en").arg(e.prefix), settings.value(QString("%1/Eabled").arg(e.group)).toBool());
        map.insert(QString("%1_name").arg(e.prefix), settings.value(QString("%1/Name").arg(e.group)).toString());
        map.insert(QString("%1_img").arg(e.prefix), settings.value(QString("%1/ImgUrl").arg(e.group)).toString());
        map.insert(QString("%1_id").arg(e.prefix), settings.value(QString("%1/%2").arg(e.group, e.idKey)).toString());
    }
}

void KLWShareUsersManager::userInfoSaveToConfig(const QMap<QString, QVariant> &map) {
    // Without this check QSettings would create the file on its first write, lacking the
    // owner-only mode that initUserInfo() sets.
    if (!QFileInfo::exists(bingFile())) {
        return;
    }
    QSettings settings(bingFile(), QSettings::IniFormat);
    for (const Entry &e : kEntries) {
        if (!map.value(QString("%1_en").arg(e.prefix)).toBool()) {
            continue;  // a group the cloud did not report stays as it is
        }
        settings.setValue(QString("%1/Eabled").arg(e.group), true);
        settings.setValue(QString("%1/Name").arg(e.group), map.value(QString("%1_name").arg(e.prefix)).toString());
        settings.setValue(QString("%1/ImgUrl").arg(e.group), map.value(QString("%1_img").arg(e.prefix)).toString());
        settings.setValue(QString("%1/%2").arg(e.group, e.idKey), map.value(QString("%1_id").arg(e.prefix)).toString());
    }
    // The token belongs to the owner's group and is renewed only when the cloud reported an owner.
    if (map.value("user_en").toBool()) {
        settings.setValue("USER/jwtToken", QString::fromStdString(readPrintParamater().jwtToken));
    }
}

QMap<QString, QVariant> KLWShareUsersManager::localUserConfigFile() {
    if (!g_isConnectNetwork) {
        qCDebug(lcCloud) << "KLWShareUsersManager::localUserConfigFile: no internet connection.";
    }
    QMap<QString, QVariant> map;
    getUserInfoFromConfig(map);
    return map;
}

void KLWShareUsersManager::removeOrSigoutSetDisable(int who, bool enable) {
    if (!QFileInfo::exists(bingFile()) || who < 0 || who > 2) {
        return;
    }
    // The inner call runs first, as its result is an argument here: the flag is written before the
    // request starts, and a failed request does not take it back.
    sendRemovalOrSignOut(who, markRemovedOrSignedOut(who, enable));
}

QString KLWShareUsersManager::markRemovedOrSignedOut(int who, bool enable) {
    if (!QFileInfo::exists(bingFile()) || who < 0 || who > 2) {
        return QString();
    }
    if (who == 0) {
        // Signing out the owner switches the shared users along with it. No id is needed for the
        // request that follows, so the answer is empty.
        setAllEnabled(enable);
        QSettings settings(bingFile(), QSettings::IniFormat);
        qCDebug(lcCloud) << "KLWShareUsersManager::removeOrSigoutSetDisable: sign out the " << settings.value("USER/Name");
        return QString();
    }
    QSettings settings(bingFile(), QSettings::IniFormat);
    settings.setValue(QString("%1/Eabled").arg(kEntries[who].group), enable);
    // Only the flag was changed; the id stays in the group and is still there to name the user to
    // the cloud.
    return settings.value(QString("%1/ID").arg(kEntries[who].group)).toString();
}

void KLWShareUsersManager::sendRemovalOrSignOut(int who, const QString &id) {
    if (who == 0) {
        QUrl url(getApiPreUrl() + kRegisterApi);
        m_httpServer->registerDeviceToTb(url);
        return;
    }
    if (who < 0 || who > 2) {
        return;
    }
    QString msg;
    if (!deleteUser(id, msg)) {
        qCDebug(lcCloud) << QString("delete %1:").arg(kEntries[who].group) << msg;
    }
}

// Callers check first that the file exists, because opening and writing it here would create it.
void KLWShareUsersManager::setAllEnabled(bool enable) {
    QSettings settings(bingFile(), QSettings::IniFormat);
    for (const Entry &e : kEntries) {
        settings.setValue(QString("%1/Eabled").arg(e.group), enable);
    }
}

bool KLWShareUsersManager::deleteUser(QString id, QString &msg) {
    QString text;
    const QByteArray body = QJsonDocument(QJsonObject{{"id", id}}).toJson(QJsonDocument::Compact);
    qCDebug(lcCloud) << "KLWShareUsersManager::deleteShareUser: url body para: " << body;
    // An HTTP error also passes here, with an empty text that the parse below then refuses.
    if (!post(kRemoveApi, body, text, kTimeoutMs)) {
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcCloud) << "parse json file failed, getOnwerInfo():" << error.errorString();
        return false;
    }
    // Only the cloud's success object is a removal: an array, or an object without the number 0 as its code,
    // is a failure.
    if (!doc.isObject()) {
        return false;
    }
    const QJsonValue code = doc.object().value("code");
    // Handed out before the verdict, so the caller can log the cloud's message for a refusal as
    // well.
    msg = doc.object().value("msg").toString();
    return code.isDouble() && code.toDouble() == 0 && msg == "ok";
}

void KLWShareUsersManager::member2CopyToMember1() {
    if (!QFileInfo::exists(bingFile())) {
        return;
    }
    QSettings settings(bingFile(), QSettings::IniFormat);
    for (const char *key : {"Name", "ImgUrl", "ID"}) {
        settings.setValue(QString("MEMBER1/%1").arg(key), settings.value(QString("MEMBER2/%1").arg(key)).toString());
    }
}

bool KLWShareUsersManager::getShareUsers(const QString &api, QString &reply, int timeoutMs) {
    return post(api, QByteArray("{}"), reply, timeoutMs);
}

bool KLWShareUsersManager::post(const QString &api, const QByteArray &body, QString &reply, int timeoutMs) {
    const QString url = getApiPreUrl() + api;
    qCDebug(lcCloud) << "KLWShareUsersManager::getApiUrl: The api is " << url;
    QNetworkRequest request{QUrl(url)};
    setHttpRequestHeader(request, true, "", "");
    request.setSslConfiguration(cloudSslConfiguration());
    QNetworkReply *r = m_naManager->post(request, body);
    if (r == nullptr) {
        qCWarning(lcCloud) << "KLWShareUsersManager::getShareUsers reply is nullptr";
        return false;
    }
    QByteArray answer;
    int status = 0;
    const bool finished = waitFor(r, timeoutMs, answer, status);
    reply = QString::fromUtf8(answer);
    if (!finished) {
        qCWarning(lcCloud) << "KLWShareUsersManager::getShareUsers Error Code: Network connection timeout";
        return false;
    }
    qCDebug(lcCloud) << "Status Code : " << status;
    return true;
}

// Three outcomes: a parse error or an object without "result" gives false, an object with it gives
// true, and other valid JSON, such as an array, gives true with isObject false, which the callers
// take as an answer with nobody in it.
bool KLWShareUsersManager::parseReply(const QString &text, RetJsonInfo &info, QJsonValue &result, bool &isObject) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcCloud) << "parse json file failed, getOnwerInfo():" << error.errorString();
        return false;
    }
    isObject = doc.isObject();
    if (!isObject) {
        return true;
    }
    const QJsonObject o = doc.object();
    // The fields are filled before the check for "result", so a refusal keeps its code:
    // {"code":7,"msg":"no"} returns false with info.code 7, and parseUserConfigFile() tells it
    // from a dead connection by that. A missing field keeps its old value.
    info.code = o.value("code").toInt(info.code);
    info.msg = o.value("msg").toString(info.msg);
    info.reqId = o.value("reqId").toString(info.reqId);
    if (!o.contains("result")) {
        return false;
    }
    result = o.value("result");
    return true;
}

bool KLWShareUsersManager::getOnwerInfo(QMap<QString, QVariant> &map, RetJsonInfo &info) {
    map.insert("user_en", false);
    QString text;
    if (!getShareUsers(kOwnerApi, text, kTimeoutMs)) {
        return false;
    }
    qCDebug(lcCloud) << "KLWShareUsersManager::getOnwerInfo retData is " << text.left(2000);
    QJsonValue result;
    bool isObject = false;
    if (!parseReply(text, info, result, isObject)) {
        return false;
    }
    if (isObject && result.isObject()) {
        const QJsonObject owner = result.toObject();
        map.insert("user_en", true);
        map.insert("user_name", owner.value("nickName").toString());
        map.insert("user_img", storePicture(owner.value("avatar").toString()));
        map.insert("user_id", QString::number(static_cast<qint64>(owner.value("userId").toDouble())));
        qCDebug(lcCloud) << "user_id is " << map.value("user_id");
    }
    return true;
}

bool KLWShareUsersManager::getShareInfo(QMap<QString, QVariant> &map, RetJsonInfo &info) {
    map.insert("mem1_en", false);
    map.insert("mem2_en", false);
    QString text;
    if (!getShareUsers(kShareApi, text, kTimeoutMs)) {
        return false;
    }
    QJsonValue result;
    bool isObject = false;
    if (!parseReply(text, info, result, isObject)) {
        return false;
    }
    if (isObject && result.isObject()) {
        const QJsonArray users = result.toObject().value("shareUsers").toArray();
        // At most two users fit, as kEntries has two member groups; later ones are dropped. With
        // one user, mem1 is filled and mem2_en stays false.
        for (int i = 0; i < users.size() && i < 2; ++i) {
            const QJsonObject user = users.at(i).toObject();
            const QString prefix = kEntries[i + 1].prefix;
            map.insert(prefix + "_en", true);
            map.insert(prefix + "_name", user.value("nickName").toString());
            map.insert(prefix + "_img", storePicture(user.value("avatar").toString()));
            map.insert(prefix + "_id", idText(user.value("id")));
        }
    }
    return true;
}

QString KLWShareUsersManager::storePicture(QString address) {
    // Fetched at the address given, over verified TLS when it is secure.
    qCDebug(lcCloud) << Q_FUNC_INFO << "value is " << address;
    // The name comes from outside: only a bare name becomes a file.
    const QString name = address.mid(address.lastIndexOf('/') + 1);
    if (!isBareFileName(name)) {
        return QString();
    }
    QByteArray data;
    QNetworkRequest request{QUrl(address)};
    request.setSslConfiguration(cloudSslConfiguration());
    QNetworkReply *reply = m_naManager->get(request);
    int status = 0;
    waitFor(reply, kTimeoutMs, data, status);
    const QString picture = devicePath(createMultipleFolders(kPictureDir) + name);
    if (!writeFileAtomically(picture, data)) {
        qCWarning(lcCloud) << "picture not written:" << picture;
    }
    qCDebug(lcCloud) << Q_FUNC_INFO << "strFilePathTmp is " << picture;
    return "S:../onlineMode/" + name;
}

bool KLWShareUsersManager::gated(const std::function<void()> &write) const {
    if (!m_gate) {
        write();
        return true;
    }
    return m_gate(write);
}

// Blocks the calling thread: two posts and up to three pictures, each with a 10 s limit, can add
// up to about 50 s of waiting.
QMap<QString, QVariant> KLWShareUsersManager::parseUserConfigFile() {
    QMap<QString, QVariant> map;
    if (!g_isConnectNetwork) {
        qCDebug(lcCloud) << "KLWShareUsersManager::parseUserConfigFile: no internet connection.";
        qCWarning(lcCloud) << "KLWShareUsersManager::parseUserConfigFile: get onwer info failed.";
        getUserInfoFromConfig(map);
        return map;
    }
    RetJsonInfo info;
    if (getOnwerInfo(map, info)) {
        RetJsonInfo shareInfo;
        // A failed share request does not undo the owner's data: both member flags are already
        // false in the map, so the save skips those groups and the file keeps its earlier users.
        if (!getShareInfo(map, shareInfo)) {
            qCDebug(lcCloud) << "KLWShareUsersManager::parseUserConfigFile: no shared users.";
        }
        // The map is returned even when the gate refuses the write.
        gated([&] { userInfoSaveToConfig(map); });
        return map;
    }
    // A non-zero code means the cloud answered but gave no result, so the stored users are
    // switched off. The returned map holds just user_en as false.
    if (info.code != 0) {
        qCDebug(lcCloud) << "KLWShareUsersManager::parseUserConfigFile: retCode is " << info.code << ", retMsg is " << info.msg;
        gated([this] {
            if (QFileInfo::exists(bingFile())) {
                setAllEnabled(false);
            }
        });
        return map;
    }
    qCWarning(lcCloud) << "KLWShareUsersManager::parseUserConfigFile: get onwer info failed.";
    // Reached with code 0, for example after a time-out, an HTTP error or an unreadable answer:
    // nothing was learned about the users, so the last saved ones are returned.
    map.clear();
    getUserInfoFromConfig(map);
    return map;
}
