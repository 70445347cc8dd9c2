#include "config/syncfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include "config/logcategories.h"
#include "durablefile.h"

namespace {

std::string hostName(const QString &path) { return QFile::encodeName(path).toStdString(); }

mode_t modeOf(QFileDevice::Permissions p) {
    mode_t mode = 0;
    const struct {
        QFileDevice::Permission qt;
        mode_t bit;
    } bits[] = {{QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
                {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
                {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH}};
    for (const auto &b : bits) {
        if (p.testFlag(b.qt)) {
            mode |= b.bit;
        }
    }
    return mode;
}

}  // namespace

bool syncFileToDisk(const QString &hostPath) { return durable::syncFileAndFolder(hostName(hostPath)); }

bool writeFileAtomically(const QString &hostPath, const QByteArray &content) {
    return durable::replace(hostName(hostPath), content.constData(), static_cast<std::size_t>(content.size()));
}

bool writeFileAtomically(const QString &hostPath, const QByteArray &content, QFileDevice::Permissions mode) {
    return durable::replace(hostName(hostPath), content.constData(), static_cast<std::size_t>(content.size()),
                            modeOf(mode));
}

bool saveSettings(QSettings &settings) {
    // The settings class locks the file with "<file>.lock", which holds its owner. One that holds nothing was
    // left by a power cut (its name reached the disk, its content did not); the class would wait until it is
    // 30 s old. The program is the file's only writer, so such a lock goes.
    QLockFile lock(settings.fileName() + ".lock");
    qint64 pid = 0;
    QString host;
    QString app;
    if (QFileInfo::exists(settings.fileName() + ".lock") && !lock.getLockInfo(&pid, &host, &app)) {
        qCWarning(lcConfig) << settings.fileName() + ".lock" << "names no owner (left by a power cut): removed";
        lock.removeStaleLockFile();
    }
    // The settings class writes a temporary file, syncs it and renames it over the old one (never in place).
    settings.setAtomicSyncRequired(true);
    settings.sync();
    const bool ok = settings.status() == QSettings::NoError && syncFileToDisk(settings.fileName());
    if (!ok) {
        qCWarning(lcConfig) << "saving" << settings.fileName() << "failed";
    }
    return ok;
}

bool publishFile(const QString &hostFrom, const QString &hostTo) {
    return durable::publish(hostName(hostFrom), hostName(hostTo));
}

bool removeFilesDurably(const QStringList &hostPaths) {
    std::vector<std::string> paths;
    for (const QString &path : hostPaths) {
        paths.push_back(hostName(path));
    }
    const bool ok = durable::removeFiles(paths);
    if (!ok) {
        qCWarning(lcConfig) << "removing" << hostPaths << "failed:" << strerror(errno);
    }
    return ok;
}

void removeCutTemporaries(const QString &hostFolder) {
    for (const std::string &name : durable::removeTemporaries(hostName(hostFolder))) {
        qCWarning(lcConfig) << "removed" << hostFolder + "/" + QString::fromStdString(name)
                            << ", a temporary a power cut left";
    }
}

void removeCutLocks(const QString &hostFolder) {
    const QFileInfoList locks = QDir(hostFolder).entryInfoList({"*.lock"}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &f : locks) {
        QLockFile lock(f.absoluteFilePath());
        qint64 pid = 0;
        QString host;
        QString app;
        bool removed = false;
        if (!lock.getLockInfo(&pid, &host, &app)) {
            // Named, but its owner never reached the disk: the lock class would wait until it is 30 s old.
            removed = lock.removeStaleLockFile();
        } else if (lock.tryLock(0)) {
            // Its owner is gone (the lock class judges it stale and takes it over); letting go removes it.
            lock.unlock();
            removed = true;
        }
        if (removed) {
            durable::syncFolder(hostName(f.absoluteFilePath()));
            qCWarning(lcConfig) << "removed" << f.absoluteFilePath() << ", a settings lock a power cut left";
        }
    }
}
