// Helpers shared by the controller tests.
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// Reads an INI file with python's configparser (not with Qt) and returns {section: {key: value}}.
QJsonObject readIniIndependently(const QString &hostPath);

// The bytes of a light-uniformity mask file: 20 bytes of zeros, rows and columns big-endian, then the cells.
std::string maskFile(uint32_t rows, uint32_t cols, const std::vector<unsigned char> &cells);
