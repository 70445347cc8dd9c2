// Qt form of the device-root mapping (see devroot.h).
#pragma once

#include <QString>

#include "devroot.h"

inline QString devicePath(const QString &path) {
    return QString::fromStdString(devroot::path(path.toStdString()));
}
