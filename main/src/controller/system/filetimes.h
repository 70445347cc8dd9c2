// Sets a file's modification time from milliseconds since the epoch, dates past 2038 included. The board's
// C library keeps 32-bit time_t by default (and Debian's armhf libraries are built with it), so Qt's
// QFile::setFileTime cannot set such a date there; this call is built with 64-bit time_t and takes none.
#pragma once

#include <QString>

namespace filetimes {

// Sets the modification time of the host path (its access time stays); false when the file system refuses.
bool setModified(const QString &hostPath, qint64 msecsSinceEpoch);

}  // namespace filetimes
