#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>

QJsonObject readIniIndependently(const QString &hostPath) {
    QProcess p;
    p.start(TESSARON_PYTHON, {QString(TESSARON_TEST_TOOLS) + "/ini_dump.py", hostPath});
    p.waitForFinished(30000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
