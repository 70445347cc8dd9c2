// Hands a firmware image to the system's updater, as the update paths do: "swupdate_cmd.sh -i IMAGE -e
// stable,upgrade_recovery", after removing the overlay's copies of the program and of the board identity so
// that the new firmware's take effect (before the updater starts, so that the removal can never take a copy the
// install has just written). The updater runs the update framework, which checks the image, installs it and
// reboots the device; it ending with status 0 means just that (the reboot is under way). Any other end, or an
// updater that could not be started, means nothing was installed: the running firmware stays and the caller
// reports the failure.
//
// Each run gets a work folder of its own for the framework (TMPDIR, under the device's /tmp, removed after the
// run), and the install's progress is read from the framework's progress socket in it ("swupdateprog").
#pragma once

#include <QByteArray>
#include <QString>

struct progress_msg;

// imagePath: the image as the updater is given it (a host path under the device root here). Blocks until the
// updater ends, without a limit. True when it installed the image.
bool runFirmwareUpdater(const QString &imagePath);

// How far the running install is, in per cent of the framework's steps, 0 to 99 (the end is the reboot); -1 while
// no install runs. Any thread.
int firmwareInstallPercent();

// Removes the plain files of the staging folder (/mnt/UDISK/installPkg/): the package, its unpacked image and
// sum, once an install has ended either way.
void removeStagedPackage();

// Reads the framework's progress messages (progress_ipc.h) from its socket "swupdateprog" in a work folder,
// without blocking, while the updater runs: connects once the socket is there and takes every whole message
// that has come into firmwareInstallPercent(). runFirmwareUpdater's own reader; declared here for the fuzz
// target, which plays the framework's end of the socket.
class InstallProgressReader {
public:
    explicit InstallProgressReader(const QString &folder) : m_folder(folder) {}
    ~InstallProgressReader();
    InstallProgressReader(const InstallProgressReader &) = delete;
    InstallProgressReader &operator=(const InstallProgressReader &) = delete;

    void poll();

private:
    // The socket's path may be longer than an address holds (a deep device root): then it is reached through
    // the folder's descriptor.
    bool connectSocket();
    // The share of the steps done, rising only; the framework's success is the last per cent before the reboot.
    static void take(const progress_msg &m);

    QString m_folder;
    int m_folderFd = -1;
    int m_socket = -1;
    QByteArray m_pending;
};
