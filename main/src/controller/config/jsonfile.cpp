#include "config/jsonfile.h"

#include <QFile>

#include "config/logcategories.h"

QJsonDocument readJsonFile(const QString &hostPath, QJsonParseError *error) {
    QFile file(hostPath);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        content = file.readAll();
    }
    QJsonDocument doc = QJsonDocument::fromJson(content, error);
    // A file that is there but does not parse: the store falls back, and the log names the file.
    if (error != nullptr && error->error != QJsonParseError::NoError && file.exists()) {
        qCWarning(lcConfig) << hostPath << "is not readable JSON:" << error->errorString();
    }
    return doc;
}
