// Helpers shared by the controller tests.
#pragma once

#include <QJsonObject>
#include <QString>

// Reads an INI file with python's configparser (not with Qt) and returns {section: {key: value}}.
QJsonObject readIniIndependently(const QString &hostPath);
