// The remote requests of the cloud: every arriving message passes here, on the client thread that
// delivered it.
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cmath>

#include "klparsefilemanager.h"
#include "threadworkiot.h"

namespace {

const char kAck[] = "{\"code\":0}";

// The typed readers skip a member of the wrong type instead of acting on an empty text or a 0.
bool readText(const QJsonObject &params, const char *key, QString *out) {
    const QJsonValue v = params.value(key);
    if (!v.isString()) {
        return false;
    }
    *out = v.toString();
    return true;
}

bool readNumber(const QJsonObject &params, const char *key, double *out) {
    const QJsonValue v = params.value(key);
    if (!v.isDouble()) {
        return false;
    }
    *out = v.toDouble();
    return true;
}

bool readWhole(const QJsonObject &params, const char *key, int *out) {
    double d = 0;
    if (!readNumber(params, key, &d) || d != std::floor(d) || std::fabs(d) > 2147483647.0) {
        return false;
    }
    *out = static_cast<int>(d);
    return true;
}

// Lapse "page"-style members: 0 when missing or not whole, as the page checks expect.
int wholeOrZero(const QJsonObject &params, const char *key) {
    int v = 0;
    return readWhole(params, key, &v) ? v : 0;
}

void reply(mqtt::const_message_ptr msg, bool answered, const QString &text) {
    TBcallback *cb = ThreadWorkIOT::skltb.load();
    if (answered && cb != nullptr) {
        cb->rpc_reply(msg, text.toStdString());
    }
}

void runSet(mqtt::const_message_ptr msg, bool answered, const QJsonObject &params, const QString &payload) {
    reply(msg, answered, kAck);
    KLIotManager *m = KLIotManager::getInstance();
    QJsonObject echo;
    QString text;
    int whole = 0;
    double number = 0;
    if (params.contains("print") && readText(params, "print", &text)) {
        m->callPrintCloudPrintFile(text);
        echo.insert("state", 0);
    }
    if (params.contains("printId") && readText(params, "printId", &text)) {
        m->callIotSetPrintId(text);
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("printId", text);
        echo.insert("printId", text);
    }
    if (params.contains("jwtToken") && readText(params, "jwtToken", &text)) {
        qDebug() << "jwtToken:" << iot::masked(text);
        m->callIotSetToken(text);
    }
    if (params.contains("stop")) {
        m->callIotStopPrint();
    }
    if (params.contains("upgrade") && readText(params, "upgrade", &text)) {
        m->callUpgradeFromCloudFile(text);
    }
    if (params.contains("pause")) {
        m->callIotPausePrint();
    }
    if (readWhole(params, "bottomExposureLayer", &whole)) {
        m->callIotSetBottomExposureLayer(whole);
        echo.insert("bottomExposureLayer", whole);
    }
    if (readNumber(params, "initExposure", &number)) {
        m->callIotSetInitExposure(static_cast<int>(number / 1000));
        echo.insert("initExposure", number);
    }
    if (readWhole(params, "printExposure", &whole)) {
        m->callIotSetPrintExposure(whole / 1000.0);
        echo.insert("printExposure", whole);
    }
    if (readWhole(params, "delayLight", &whole)) {
        m->callIotSetDelayLight(whole / 1000);
        echo.insert("delayLight", whole);
    }
    if (readWhole(params, "eleSpeed", &whole)) {
        m->callIotSetEleSpeed(whole);
        echo.insert("eleSpeed", whole);
    }
    if (readWhole(params, "printHeight", &whole)) {
        m->callIotSetPrintHeight(whole);
        echo.insert("printHeight", whole);
    }
    if (params.contains("reboot")) {
        m->callIotRebootDevice();
    }
    if (params.contains("livestream")) {
        m->callLiveStream(payload);
    }
    if (!echo.isEmpty()) {
        m->publishAttributesIndependentOfQueue(echo);
    }
}

void runLapse(mqtt::const_message_ptr msg, bool answered, const QJsonObject &params, const QString &method) {
    QString text = kAck;
    if (method.contains("lapse/getFileList")) {
        const int page = wholeOrZero(params, "page");
        const int pageSize = wholeOrZero(params, "pageSize");
        text = "{\"list\":\"\"}";
        if (page >= 1 && page <= 98 && pageSize >= 1 && pageSize <= 98) {
            KLIotManager::getInstance()->callIot_getFileList(page, pageSize, text);
        }
    } else if (method.contains("lapse/uploadFile")) {
        QString md5;
        QString token;
        QString name;
        readText(params, "md5", &md5);
        readText(params, "token", &token);
        readText(params, "name", &name);
        qDebug() << "lapse upload" << md5 << "token:" << iot::masked(token);
        if (!md5.isEmpty() && !token.isEmpty()) {
            KLIotManager *m = KLIotManager::getInstance();
            if (!m->callIot_uploadFile(md5, token, name)) {
                return;
            }
            const bool checked = m->callIot_uploadFileCheck(md5, text);
            qDebug() << "uploadFileCheck ret :" << checked << text;
            if (!checked) {
                return;
            }
        }
    } else if (method.contains("lapse/getUploadState")) {
        text = "{\"videoId\":\"\",\"state\":\"0\"}";
        QString dn;
        QString md5;
        readText(params, "dn", &dn);
        readText(params, "md5", &md5);
        if (!md5.isEmpty()) {
            KLIotManager::getInstance()->callIot_getUploadState(dn, md5, text);
        }
    }
    if (text.isEmpty()) {
        text = kAck;
    }
    reply(msg, answered, text);
}

}  // namespace

void ThreadWorkIOT::message_arrived(mqtt::const_message_ptr msg) {
    const QString topic = QString::fromStdString(msg->get_topic());
    const QString payload = QString::fromStdString(msg->get_payload_str());
    const int requestAt = topic.indexOf(iot::kRequestPrefix);
    const int ackAt = topic.indexOf(iotLastTelemetryTopic());
    qDebug() << "message_arrived on" << QThread::currentThread() << requestAt << ackAt
             << "message_arrived string :  " << iot::maskedPayload(payload);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug() << "parseJsonErr : " << error.errorString();
        return;
    }
    const QJsonObject o = doc.object();
    const QJsonValue code = o.value("code");
    if (ackAt >= 0 && !code.isNull()) {
        g_IotTelemetryAcked = code.toInt() == 0;
        qDebug() << "retCode is " << code.toInt();
    } else {
        qDebug() << "codeJson is null";
    }
    const QJsonObject params = o.value("params").toObject();
    const QString method = o.value("method").toString();
    if (method.contains("set")) {
        runSet(msg, requestAt >= 0, params, payload);
    } else if (method.contains("lapse/")) {
        runLapse(msg, requestAt >= 0, params, method);
    }
}
