#include "system/firmwareupdater.h"

#include <QDebug>
#include <QFile>
#include <QStringList>

#include "devroot_qt.h"
#include "system/commandrunner.h"
#include "config/logcategories.h"

bool runFirmwareUpdater(const QString &imagePath) {
    QFile::remove(devicePath("/overlay/upper/usr/bin/Tessaron/Tessaron"));
    QFile::remove(devicePath("/overlay/upper/etc/machine.json"));
    const QStringList args = {"-i", imagePath, "-e", "stable,upgrade_recovery"};
    qCDebug(lcSystem) << "install soft pkg, the command is " << SWUPDATE_CMD_PATH << args;
    const int status = commandrunner::run(SWUPDATE_CMD_PATH, args, -1);
    if (status != 0) {
        qCWarning(lcSystem) << "swupdate_cmd.sh did not install" << imagePath << "status" << status;
        return false;
    }
    return true;
}
