// Shared by the time-lapse tests: the log kept while a test runs, and the cloud's pre-submit reply.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <mutex>

namespace lapsetest {

// Keeps every log line from its creation to its end.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> lock(s_lock);
        s_lines.clear();
        m_previous = qInstallMessageHandler(keep);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QString text() const {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_lines.join('\n');
    }

private:
    static void keep(QtMsgType, const QMessageLogContext &, const QString &message) {
        std::lock_guard<std::mutex> lock(s_lock);
        s_lines << message;
    }
    static inline std::mutex s_lock;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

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

}  // namespace lapsetest
