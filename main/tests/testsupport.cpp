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

std::string maskFile(uint32_t rows, uint32_t cols, const std::vector<unsigned char> &cells) {
    std::string s(20, '\0');
    for (uint32_t v : {rows, cols}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            s.push_back(static_cast<char>(v >> shift));
        }
    }
    s.append(cells.begin(), cells.end());
    return s;
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
