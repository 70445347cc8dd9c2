#include "syncfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>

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
