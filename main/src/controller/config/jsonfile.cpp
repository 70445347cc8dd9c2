#include "config/jsonfile.h"

#include <QFile>

QJsonDocument readJsonFile(const QString &hostPath, QJsonParseError *error) {
    QFile file(hostPath);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        content = file.readAll();
    }
    return QJsonDocument::fromJson(content, error);
}
