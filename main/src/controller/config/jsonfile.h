#pragma once

#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

// Parses the JSON file at a host path. A file that cannot be opened reads as empty, so error says so.
QJsonDocument readJsonFile(const QString &hostPath, QJsonParseError *error);
