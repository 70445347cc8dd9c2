#include "config/syncfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSaveFile>

namespace {

bool fsyncPath(const QString &path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool syncFileToDisk(const QString &hostPath) {
    // The folder too: a save that replaced the file by renaming is only durable once the entry is.
    return fsyncPath(hostPath, O_RDONLY) && fsyncPath(QFileInfo(hostPath).absolutePath(), O_RDONLY | O_DIRECTORY);
}

bool writeFileAtomically(const QString &hostPath, const QByteArray &content, QFileDevice::Permissions mode) {
    QSaveFile file(hostPath);
    // The mode is set before any byte is written, so a secret is never readable by others, not even briefly.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(mode)) {
        return false;
    }
    if (file.write(content) != content.size() || !file.commit()) {
        return false;
    }
    return syncFileToDisk(hostPath);
}
