// Helpers of the configuration tests: the seed of the simulated device root and small file utilities.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <string>

#include "tempdevroot.h"

// The factory files a printer ships with (sim/rootfs in the source tree).
inline QString rootfsSeedDir() { return QString(TESSARON_TEST_TOOLS) + "/../../sim/rootfs"; }

// Points the seeded cloud and update addresses at a closed loopback port: a test never reaches the real hosts,
// whatever the program under test decides to send.
inline void keepSeedOffline(const TempDeviceRoot &root) {
    const char *file = "/etc/machine.json";
    if (!root.exists(file)) {
        return;
    }
    QString json = QString::fromStdString(root.read(file));
    json.replace(QRegularExpression("[A-Za-z0-9.-]+\\.tessaron3d\\.com(:[0-9]+)?"), "127.0.0.1:9");
    root.write(file, json.toStdString());
}

// Copies the whole seed into a temporary device root.
inline void copySeedInto(const TempDeviceRoot &root) {
    const QDir seed(rootfsSeedDir());
    QDirIterator it(seed.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString rel = "/" + seed.relativeFilePath(from);
        QFile f(from);
        f.open(QIODevice::ReadOnly);
        root.write(rel.toStdString(), f.readAll().toStdString());
    }
    keepSeedOffline(root);
}

// Writes a file with a modification time of its own: Qt's settings class keeps the parsed content of a
// file it has seen, and trusts it while size and time are unchanged, which a test rewriting a file within
// one millisecond would otherwise hit.
inline void writeFresh(const TempDeviceRoot &root, const char *devicePath, const std::string &content) {
    static qint64 counter = 0;
    root.write(devicePath, content);
    QFile f(QString::fromStdString(root.path(devicePath)));
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::fromSecsSinceEpoch(1600000000 + ++counter), QFileDevice::FileModificationTime);
}

inline QString hostPath(const TempDeviceRoot &root, const char *devicePath) {
    return QString::fromStdString(root.path(devicePath));
}
