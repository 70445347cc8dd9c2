/*
 * Passes the USB stick queries on to LocalUpdateThread's static functions and gives each install
 * object one such thread. The failure callback is connected in the constructor, before start can
 * run the thread.
 */
#include "klcontroller_update.h"

#include "system/firmwareupdater.h"
#include "system/localupdatethread.h"
#include "config/threadcheck.h"

namespace updatefront {

bool usbPresent(bool log) {
    THREAD_GUI();
    return LocalUpdateThread::usbCheck(log);
}

void firmwarePackages(const QString &folder, QList<QVariant> &list, QMap<QString, QVariant> &scratch) {
    THREAD_GUI();
    LocalUpdateThread::getFiles(folder, list, scratch);
}

int installPercent() {
    // Any thread.
    return firmwareInstallPercent();
}

}  // namespace updatefront

UsbFirmwareInstall::UsbFirmwareInstall(std::function<void()> onFailed)
    : m_thread(std::make_unique<LocalUpdateThread>()) {
    // With no context object Qt runs the callback directly on the emitting thread.
    QObject::connect(m_thread.get(), &LocalUpdateThread::errUpdateFailed, std::move(onFailed));
}

// Returns at once when the thread was never started.
UsbFirmwareInstall::~UsbFirmwareInstall() { m_thread->wait(); }

void UsbFirmwareInstall::start() {
    THREAD_GUI();
    m_thread->start(QThread::InheritPriority);
}

void UsbFirmwareInstall::wait() {
    THREAD_GUI();
    m_thread->wait();
}
