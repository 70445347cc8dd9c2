// Readable gtest output for Qt text types.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <ostream>

// gtest finds these overloads by argument-dependent lookup, so they must stay in the global
// namespace, where Qt declares its types.
inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os) {
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

inline void PrintTo(const QJsonObject &o, std::ostream *os) {
    *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// A QJsonDocument takes only an array or object as its root, so the value is wrapped: 5 prints as
// [5].
inline void PrintTo(const QJsonValue &v, std::ostream *os) {
    *os << QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}
