// Every message the link receives passes here, on the client thread that delivered it: the cloud's answer to
// the last telemetry is noted, and a request runs through the remote-method table the facade installed.
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include "mqtt/remotemethods.h"
#include "mqtt/threadworkiot.h"
#include "config/logcategories.h"

namespace {
// Atomic because the table may be installed on one thread while the client's thread reads it for a
// message.
std::atomic<const RemoteMethods *(*)()> s_table{nullptr};
}  // namespace

void ThreadWorkIOT::setRemoteMethods(const RemoteMethods *(*table)()) { s_table = table; }

void ThreadWorkIOT::message_arrived(mqtt::const_message_ptr msg) {
    const QString topic = QString::fromStdString(msg->get_topic());
    const QString payload = QString::fromStdString(msg->get_payload_str());
    const int requestAt = topic.indexOf(iot::kRequestPrefix);
    // telemetry_publish stores the topic it sends on, message id included, so an answer to that
    // publish is recognised by finding the stored text in its topic.
    const int ackAt = topic.indexOf(iotLastTelemetryTopic());
    qCDebug(lcMqtt) << "message_arrived on" << QThread::currentThread() << requestAt << ackAt
             << "message_arrived string :  " << iot::maskedPayload(payload);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcMqtt) << "parseJsonErr : " << error.errorString();
        return;
    }
    // JSON that is valid but not an object, such as an array, gives an empty object here, so the
    // method text and the params below are empty too.
    const QJsonObject o = doc.object();
    const QJsonValue code = o.value("code");
    if (ackAt >= 0 && !code.isNull()) {
        g_IotTelemetryAcked = code.toInt() == 0;
        qCDebug(lcMqtt) << "retCode is " << code.toInt();
    } else {
        qCDebug(lcMqtt) << "codeJson is null";
    }
    const RemoteMethods *(*table)() = s_table.load();
    // The function is called anew for each message; having no function, or getting null from it,
    // ends the handling without an answer.
    const RemoteMethods *methods = table != nullptr ? table() : nullptr;
    if (methods == nullptr) {
        return;
    }
    // The table runs whatever the topic was; requestAt only decides whether an answer may be sent.
    runRemoteRequest(*methods, o.value("method").toString(), o.value("params").toObject(), payload, requestAt >= 0,
                     [&msg](const QString &text) {
                         // The callback is looked up when the answer is due, as the link may have
                         // withdrawn it by then; the answer is then dropped.
                         if (TBcallback *cb = skltb.load()) {
                             cb->rpc_reply(msg, text.toStdString());
                         }
                     });
}
