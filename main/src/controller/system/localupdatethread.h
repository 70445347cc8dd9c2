// Installs a firmware package that the user picked on a USB stick: copies it into the staging folder, unpacks
// it safely, checks the firmware file against the sum in its "configUpdate.ini" and hands the firmware to the
// system's installer. Success is not reported (the installer takes the device over and reboots it); every
// failure, an installer that refuses the firmware included, is one errUpdateFailed, emitted on the installer
// thread.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QThread>
#include <QVariant>

#include "system/updatechoice.h"

#define PARTITIONS_FILE_PATH "/proc/partitions"

class LocalUpdateThread : public QThread {
    Q_OBJECT
public:
    LocalUpdateThread() = default;

    // True when /proc/partitions lists a USB mass-storage disk (a name with "sd").
    static bool usbCheck(bool log = true);
    // The packages in a folder that are newer than the running firmware, in case-insensitive name order:
    // one map per package with "name" (file name without ".tar.gz") and "version" ("V" + version), appended
    // to list; scratch keeps the last one. Names that are no bare file names or carry no version are skipped.
    static void getFiles(const QString &folder, QList<QVariant> &list, QMap<QString, QVariant> &scratch);
    // A package name the installer accepts: a bare file name without "..".
    static bool isPackageName(const QString &name);

    void firmwareUpdate();
    void updateFirmwarePkg();
    QString unzipFirmwareInstallPackage(const QString &pkgFile);
    bool checkFirmwareMD5Value(const QString &folder, const QString &firmwareFile);

signals:
    void errUpdateFailed();

protected:
    void run() override;

private:
    void fail(const char *log);
};
