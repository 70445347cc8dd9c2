// Archives for the unpacking and installation tests, made by tests/tools/make_tar.py (Python's tarfile).
#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QProcess>
#include <QString>

// Writes a .tar.gz at a host path from members such as {{"name", "a.swr"}, {"data", "x"}}.
inline void makeTarGz(const QString &hostPath, const QJsonArray &members) {
    QProcess p;
    p.start(TESSARON_PYTHON, {QString(TESSARON_TEST_TOOLS) + "/make_tar.py", hostPath,
                              QString::fromUtf8(QJsonDocument(members).toJson(QJsonDocument::Compact))});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}
