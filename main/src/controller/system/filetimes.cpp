/*
 * Splits a millisecond count into whole seconds and nanoseconds for utimensat.
 */
#include "system/filetimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>

static_assert(sizeof(time_t) == 8, "filetimes.cpp is built with 64-bit time_t (main/CMakeLists.txt)");

namespace filetimes {

bool setModified(const QString &hostPath, qint64 msecsSinceEpoch) {
    qint64 seconds = msecsSinceEpoch / 1000;
    qint64 millis = msecsSinceEpoch % 1000;
    if (millis < 0) {  // before 1970: the nanoseconds count forwards from a whole second
        // tv_nsec may not be negative: -1500 divides into -1 and -500, which becomes second -2
        // plus 500 ms.
        --seconds;
        millis += 1000;
    }
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(millis * 1000000);
    return ::utimensat(AT_FDCWD, QFile::encodeName(hostPath).constData(), times, 0) == 0;
}

}  // namespace filetimes
