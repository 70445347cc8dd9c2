/*
 * Carries out the cloud link's HTTP exchanges, with calls that block their thread until the reply
 * ends or the time limit passes. Registration posts a signed body, checks the answer's members,
 * merges the kept ones into the identity file and reports the outcome by signals. Its manager is
 * the shared one from manager(), remade when the calling thread changes, while the other requests
 * make a manager of their own and end it before they return. Waiting is done in two ways:
 * waitForReply runs a QEventLoop, which the data requests take from their caller, and
 * qtpump::awaitReply serves the header request and the device records.
 */
#include "cloud/klhttpserver.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <functional>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "config/syncfile.h"
#include "mqtt/threadworkiot.h"
#include "wifi/wifistation.h"
#include "config/logcategories.h"
#include "network/qtpump.h"

namespace {

// The limit in seconds for registration, the data requests and the device records; the waits take
// milliseconds, so it is multiplied to 10000 where it is used. getFileMd5 gets its limit from its
// caller instead.
const int kRequestSeconds = 10;
const char kIdentityFile[] = "/usr/bin/Tessaron/config.json";
// Our own default; a cloud service that expects another one names it in /etc/machine.json.
const char kDefaultSignKey[] = "Tq7Lw2Xc9Rb4Nm6Vd1Hs8Kp3Zf5G";

// The members of a registration answer's "result" that are kept, in this order.
const char *const kTextMembers[] = {"deviceName", "productKey", "deviceSecret", "region", "iotId",
                                    "macAddress", "wifiSsid",   "tbToken",      "tbId",   "parentDevice"};
// Kept only when the answer holds them as JSON numbers: a quoted "4" is dropped, and the member
// already in the identity file then stays as it was.
const char *const kIntegerMembers[] = {"networkType", "regionId", "iotType"};

// Runs the loop until the reply finishes or the seconds pass; true when it finished.
bool waitForReply(QNetworkReply *reply, const int &seconds, QEventLoop &loop) {
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection finished =
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(seconds * 1000);
    // A reply that has already finished does not emit finished again, so entering the loop for it
    // would wait out the whole time limit.
    if (!reply->isFinished()) {
        // Other events of this thread are still delivered here, user input excepted, so slots may
        // run before the caller gets its result.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The loop belongs to the caller and outlives this wait: without the disconnect, the finished
    // signal of a later abort() would still reach its quit.
    QObject::disconnect(finished);
    // The reply's own state decides, not what ended the loop, so a timeout and a quit from outside
    // both give false.
    return reply->isFinished();
}

}  // namespace

KLHttpServer::KLHttpServer(QObject *parent) : QObject(parent) {}

KLHttpServer::~KLHttpServer() {
    // Deferred because the manager may live in another thread than the one that destroys this
    // object; it is then deleted in its own thread.
    if (m_manager) {
        m_manager->deleteLater();
    }
}

// Gives the manager of the calling thread. A QNetworkAccessManager may be used only in the thread
// it lives in, so one left by another thread is handed to that thread for deletion and a new one
// is made. It has no parent, since this object may live in a different thread.
QNetworkAccessManager *KLHttpServer::manager() {
    if (m_manager && m_manager->thread() != QThread::currentThread()) {
        m_manager->deleteLater();
        m_manager = nullptr;
    }
    if (!m_manager) {
        m_manager = new QNetworkAccessManager;
    }
    return m_manager;
}

// The file is read again at each call, so a changed key counts from the next registration. A file
// that is missing or is not valid JSON, and a member that is empty or not a string, all lead to
// the default key.
QString KLHttpServer::registrationSignKey() {
    QFile file(devicePath(MACHINE_JSON_FILE_PATH));
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonValue v = QJsonDocument::fromJson(file.readAll()).object().value("register_sign_key");
        if (v.isString() && !v.toString().isEmpty()) {
            return v.toString();
        }
    }
    return QString::fromLatin1(kDefaultSignKey);
}

void KLHttpServer::registerDeviceToTb(QUrl &url) {
    QString answer;
    // The result is not needed: after a failure answer is still empty, and the parse returns at
    // its first check without a signal.
    getRegisterDeviceAnswer(url, answer, kRequestSeconds);
    qCDebug(lcCloud) << "answer :" << iot::maskedPayload(answer);
    parseRegisterDeviceAnswer(answer);
}

// Posts the registration and waits for it; answer is written only when the result is true. The
// signature is the hex SHA-256 of address, request id and key joined in that order, with the
// colons removed from the address: "AA:BB:CC:00:11:22" enters as "AABBCC001122".
bool KLHttpServer::getRegisterDeviceAnswer(QUrl &url, QString &answer, const int &seconds) {
    const QString requestId = getQrandData();
    const QString mac = getLocalMacAddress().remove(':');
    const QByteArray sign = QCryptographicHash::hash((mac + requestId + registrationSignKey()).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex();
    QJsonObject body;
    body.insert("mac", mac);
    body.insert("sign", QString::fromLatin1(sign));
    body.insert("type", 4);
    body.insert("iotType", 2);
    body.insert("printerName", QString::fromStdString(readPrintParamater().TorveMachine));
    const QString text = QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
    qCDebug(lcCloud) << " simp_ayjson is " << text;

    QEventLoop loop;
    // The id that went into the signature must also be the one handed on for the headers, or the
    // two would not belong together.
    QNetworkReply *reply = getAddressByPost(url, text, requestId, seconds);
    const bool finished = waitForReply(reply, seconds, loop);
    bool ok = false;
    if (!finished) {
        qCWarning(lcCloud) << "registration: no answer within" << seconds << "s";
    } else {
        qCDebug(lcCloud) << "Status Code : " << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                 << reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        if (reply->error() != QNetworkReply::NoError) {
            qCWarning(lcCloud) << "Failed : " << reply->errorString();
        } else {
            answer = QString::fromUtf8(reply->readAll());
            ok = true;
        }
    }
    // Stops a transfer that ran out of time; on a finished reply it has no effect.
    reply->abort();
    reply->deleteLater();
    return ok;
}

// Ends in one of three ways: sendRequestCode(516) when the answer carries that code or lacks
// deviceName or tbToken, silence when it is no JSON object or has no result object, or else the
// file update, which sends its own signal.
void KLHttpServer::parseRegisterDeviceAnswer(const QString &answer) {
    qCDebug(lcCloud) << "parseRegisterDeviceAnswer" << iot::maskedPayload(answer);
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
    if (!doc.isObject()) {
        return;
    }
    const QJsonObject o = doc.object();
    const QJsonValue code = o.value("code");
    if (code.isDouble() && code.toDouble() == 516) {
        emit sendRequestCode(516);
        return;
    }
    const QJsonValue result = o.value("result");
    if (!result.isObject()) {
        return;
    }
    const QJsonObject r = result.toObject();
    QMap<QString, QString> texts;
    QMap<QString, int> integers;
    for (const char *name : kTextMembers) {
        // A member of another type counts as absent, so a deviceName sent as a number ends in the
        // 516 report below.
        if (r.value(name).isString()) {
            texts.insert(name, r.value(name).toString());
        }
    }
    for (const char *name : kIntegerMembers) {
        if (r.value(name).isDouble()) {
            integers.insert(name, r.value(name).toInt());
        }
    }
    if (!texts.contains("deviceName")) {
        emit sendRequestCode(516);
        qCWarning(lcCloud) << "code:" << 516 << "   because deviceName does not exist";
        return;
    }
    if (!texts.contains("tbToken")) {
        emit sendRequestCode(516);
        qCWarning(lcCloud) << "   because tbToken does not exist";
        return;
    }
    updateIotJsonFile(texts, integers);
}

// Merges the members into the identity file. With texts {region: "b"}, a file holding {region:
// "a", x: 1} becomes {hasPostIotData: true, region: "b", x: 1}: keys that are not named survive. A
// file that is missing or unreadable as JSON starts from an empty object.
void KLHttpServer::updateIotJsonFile(const QMap<QString, QString> &texts,
                                     const QMap<QString, int> &integers) {
    if (texts.isEmpty() && integers.isEmpty()) {
        emit sendDeviceExist(false);
        return;
    }
    const QString path = devicePath(kIdentityFile);
    QJsonObject o;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        o = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
    }
    o.insert("hasPostIotData", true);
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it) {
        o.insert(it.key(), it.value());
    }
    for (auto it = integers.constBegin(); it != integers.constEnd(); ++it) {
        o.insert(it.key(), it.value());
    }
    // It holds the link's token: owner only.
    if (!writeFileAtomically(path, QJsonDocument(o).toJson(QJsonDocument::Indented),
                             QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(lcCloud) << "File open error" << path;
        emit sendDeviceExist(false);
        return;
    }
    qCDebug(lcCloud) << "Write to file";
    // Sent only after the write succeeded, so a receiver can read the new identity from the file.
    emit sendDeviceExist(true);
}

// Brings a finished reply into the same parse as registerDeviceToTb. readAll consumes the body, so
// a later reader of this reply finds nothing.
void KLHttpServer::replyFinished(QNetworkReply *reply) {
    const QString answer = QString::fromUtf8(reply->readAll());
    qCDebug(lcCloud) << "replyFinished" << iot::maskedPayload(answer);
    parseRegisterDeviceAnswer(answer);
}

namespace {
// The header request as Qt's network code sends it, nothing of ours but the request: out of line two calls
// deep, so that a thread sanitizer report from inside Qt names startHeadRequest (tests/tsan.supp).
__attribute__((noinline)) QNetworkReply *headOf(QNetworkAccessManager *manager, const QNetworkRequest &request) {
    return manager->head(request);
}
__attribute__((noinline)) QNetworkReply *startHeadRequest(QNetworkAccessManager *manager,
                                                          const QNetworkRequest &request) {
    return headOf(manager, request);
}
// The end of the request's network manager, with its reply and its HTTP thread; likewise two calls deep under
// endHeadRequest (tests/tsan.supp): what Qt's HTTP thread wrote is freed here.
__attribute__((noinline)) void deleteManager(QNetworkAccessManager *manager) { delete manager; }
__attribute__((noinline)) void endHeadRequest(QNetworkAccessManager *manager) { deleteManager(manager); }
}  // namespace

// Asks for the headers only and computes no hash: the reply goes out with sigMd5Finised, and the
// receiver takes what it needs from it. True means that a reply came without a network error.
bool KLHttpServer::getFileMd5(QString url, int seconds) {
    QNetworkRequest request{QUrl(url)};
    if (url.left(5).toLower() == "https") {
        request.setSslConfiguration(cloudSslConfiguration());
    }
    // The request's own network manager, made and ended here: its HTTP thread (and OpenSSL's memory of that
    // thread) ends with it. The answer comes in this thread, while the reply lives.
    auto *manager = new QNetworkAccessManager;
    QNetworkReply *reply = startHeadRequest(manager, request);
    // Waited for without a slot of ours: Qt's delivery of the reply's events on this thread runs Qt's code only.
    const bool finished = qtpump::awaitReply(reply, seconds * 1000);
    bool answered = false;
    if (!finished) {
        qCWarning(lcCloud) << "getFileMd5: no answer within" << seconds << "s";
        reply->abort();
    } else {
        qCDebug(lcCloud) << "Status Code : " << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError) {
            qCWarning(lcCloud) << "Failed : " << reply->errorString();
        } else {
            answered = true;
            // The reply is valid only during this emit, so a receiver has to be connected directly
            // and must not keep the pointer.
            emit sigMd5Finised(reply);
        }
    }
    // Deletes the reply as well, as it is a child of its manager; nothing may touch it after this.
    endHeadRequest(manager);
    return answered;
}

void KLHttpServer::setRequestHead(QNetworkRequest &request) {
    setHttpRequestHeader(request, false, QString(), QString());
}

// Only starts the post and returns at once; the unnamed number has no effect, as the time limit is
// applied by whoever waits. The caller has to wait in this same thread and dispose of the reply.
QNetworkReply *KLHttpServer::getAddressByPost(QUrl &url, const QString &body, const QString &requestId,
                                              const int &) {
    QNetworkRequest request(url);
    setHttpRequestHeader(request, false, requestId, QString());
    return manager()->post(request, body.toUtf8());
}

// Takes over the reply: once it is passed in, the caller must not use it again, whatever the
// result. data is changed only on success. The loop comes from the caller, so quitting it ends the
// wait early, which counts as a failure.
bool KLHttpServer::getPostData(QNetworkReply *reply, QByteArray &data, const int &seconds, QEventLoop &loop) {
    if (!reply) {
        return false;
    }
    bool ok = false;
    if (!waitForReply(reply, seconds, loop)) {
        // Time passed, or the wait was ended from outside.
        reply->abort();
    } else if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcCloud) << "Failed : " << reply->errorString();
        qCWarning(lcCloud) << "Failed url: " << reply->url().toString();
    } else {
        data = reply->readAll();
        ok = true;
    }
    // Where the manager is a local of the caller, its destructor deletes the reply first and Qt
    // drops this pending deletion, so the reply is freed once.
    reply->deleteLater();
    return ok;
}

bool KLHttpServer::postGetOnlineMode(QUrl &url, QByteArray &body, int page, QByteArray &data, QEventLoop &loop) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    setHttpRequestHeader(request, false, QString(), QString());
    QNetworkReply *reply = manager.post(request, body);
    // The page is not sent by this: it is attached to the local reply object, and the server sees
    // only the address, headers and body.
    reply->setProperty("page", page);
    return getPostData(reply, data, kRequestSeconds, loop);
}

bool KLHttpServer::postGetHttpData(QUrl &url, QByteArray &body, QByteArray &data, QEventLoop &loop) {
    QNetworkRequest request(url);
    // The headers are asked for with true here, and a refusal ends the call before anything is
    // sent, with data untouched.
    if (!setHttpRequestHeader(request, true, QString(), QString())) {
        return false;
    }
    QNetworkAccessManager manager;
    return getPostData(manager.post(request, body), data, kRequestSeconds, loop);
}

// A plain GET with the cloud's TLS settings but without the headers that the posts set.
bool KLHttpServer::getRequestPictrue(QUrl &url, QByteArray &data, QEventLoop &loop) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(cloudSslConfiguration());
    return getPostData(manager.get(request), data, kRequestSeconds, loop);
}

namespace {
// A device record's post as Qt's network code makes it: its own manager, the post and the wait for the reply,
// nothing of ours but the request and the body, and no slot of ours connected.
struct RecordReply {
    bool sent = false;
    // To be checked before error: after a timeout error still holds NoError and status 0, which
    // are only the defaults.
    bool finished = false;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QByteArray body;
};
// Copies everything out by value, because the reply and its manager do not outlive this call.
RecordReply exchangeRecord(const QNetworkRequest &request, const QByteArray &body, int timeoutMs) {
    RecordReply answer;
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.post(request, body);
    if (!reply) {
        return answer;
    }
    answer.sent = true;
    if (qtpump::awaitReply(reply, timeoutMs)) {
        answer.finished = true;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->error();
        if (answer.error != QNetworkReply::NoError) {
            answer.errorString = reply->errorString();
        } else {
            answer.body = reply->readAll();
        }
    }
    // Comes before abort, which makes a running reply emit finished; by then nobody is connected
    // to hear it.
    reply->disconnect();
    reply->abort();
    reply->close();
    reply->deleteLater();
    return answer;
}
}  // namespace

// Blocks the calling thread for up to 10 seconds, and the outcome goes to the log only: a caller
// cannot tell a delivered record from a lost one.
void KLHttpServer::postDeviceDataToTB(const QString &url, const QString &data) {
    QNetworkRequest request{QUrl(url)};
    setHttpRequestHeader(request, false, QString(), QString());
    const RecordReply reply = exchangeRecord(request, data.toLatin1(), kRequestSeconds * 1000);
    if (!reply.sent) {
        qCWarning(lcCloud) << " reply is nullptr";
        return;
    }
    QString body;
    if (reply.finished) {
        qCDebug(lcCloud) << "Status Code : " << reply.status;
        if (reply.error != QNetworkReply::NoError) {
            qCWarning(lcCloud) << " Failed: " << reply.errorString;
        } else {
            body = QString::fromUtf8(reply.body);
        }
    } else {
        qCWarning(lcCloud) << " Error Code: Network connection timeout";
    }
    qCDebug(lcCloud) << " reply data is " << body;
}
