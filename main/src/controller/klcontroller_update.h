// The facade's door to the firmware update from a USB stick: finding the stick and its packages, and the
// installer of the chosen package (updatePkgName in system/updatechoice.h).
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class LocalUpdateThread;

namespace updatefront {

// True when a USB mass-storage disk is present (log: say so in the log).
bool usbPresent(bool log);
// The packages in a folder newer than the running firmware: one map per package ("name", "version")
// appended to list; scratch keeps the last one.
void firmwarePackages(const QString &folder, QList<QVariant> &list, QMap<QString, QVariant> &scratch);
// How far the system's updater has installed the firmware, 0 to 99 per cent; -1 while it does not run.
int installPercent();

}  // namespace updatefront

// Installs the chosen package on a thread of its own. Success is not reported (the system installer takes the
// device over); a failure calls onFailed once, on the installer's thread. The installer must not outlive its
// object: the destructor waits for it.
class UsbFirmwareInstall {
public:
    explicit UsbFirmwareInstall(std::function<void()> onFailed);
    ~UsbFirmwareInstall();
    UsbFirmwareInstall(const UsbFirmwareInstall &) = delete;
    UsbFirmwareInstall &operator=(const UsbFirmwareInstall &) = delete;

    void start();
    void wait();

private:
    std::unique_ptr<LocalUpdateThread> m_thread;
};
