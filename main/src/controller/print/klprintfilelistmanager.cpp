#include "print/klprintfilelistmanager.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "checksum/checksum.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/logcategories.h"
#include "system/filetimes.h"
#include "config/syncfile.h"
#include "print/machineclaim.h"

namespace {

constexpr qint64 kBlockSize = 4096;
const QString kLocalDir = QStringLiteral("/mnt/UDISK/");

std::mutex g_uiDataLock;
std::shared_ptr<FileListManagerUiData> g_pFileListManagerUiData;  // guarded by g_uiDataLock

std::mutex g_seamLock;
std::function<qint64(const QString &)> g_freeSpaceProbe;  // guarded by g_seamLock
std::function<void(qint64)> g_blockObserver;              // guarded by g_seamLock

// A new record becomes the current one; the one it replaces is cancelled, so its import stops.
std::shared_ptr<FileListManagerUiData> replaceUiData() {
    auto record = std::make_shared<FileListManagerUiData>();
    std::lock_guard<std::mutex> lock(g_uiDataLock);
    if (g_pFileListManagerUiData) {
        g_pFileListManagerUiData->cancelled = true;
    }
    g_pFileListManagerUiData = record;
    return record;
}

qint64 freeBytes(const QString &hostDir) {
    std::lock_guard<std::mutex> lock(g_seamLock);
    return g_freeSpaceProbe ? g_freeSpaceProbe(hostDir) : QStorageInfo(hostDir).bytesAvailable();
}

std::function<void(qint64)> blockObserver() {
    std::lock_guard<std::mutex> lock(g_seamLock);
    return g_blockObserver;
}

// The local path with its last suffix replaced by "bak" ("<name>.bak" when it has none).
QString temporaryPath(const QString &localPath) {
    const int dot = localPath.lastIndexOf('.');
    return dot > localPath.lastIndexOf('/') ? localPath.left(dot + 1) + "bak" : localPath + ".bak";
}

bool exists(const QByteArray &hostPath) {
    return ::access(hostPath.constData(), F_OK) == 0;
}

// The copy loop: 4096-byte blocks while the stick is plugged, the source still there and the record not
// dropped; one progress step per 1% of the size, at most one per block. Returns the bytes copied.
qint64 copyBlocks(QFile &from, QFile &to, qint64 size, FileListManagerUiData &record) {
    const qint64 step = size / 100;
    const QByteArray sda = QFile::encodeName(devicePath("/dev/sda"));
    const QByteArray sda1 = QFile::encodeName(devicePath("/dev/sda1"));
    const QByteArray source = QFile::encodeName(from.fileName());
    const std::function<void(qint64)> observer = blockObserver();
    std::vector<char> buffer(kBlockSize);
    qint64 copied = 0;
    int16_t k = 0;
    while ((exists(sda) || exists(sda1)) && !from.atEnd()) {
        if (!exists(source)) {
            qCDebug(lcPrint) << "fromFileInfo.exists() is false";
            break;
        }
        if (record.cancelled) {
            break;
        }
        const qint64 got = from.read(buffer.data(), kBlockSize);
        if (got <= 0 || to.write(buffer.data(), got) != got) {
            break;  // read or write error: the size test fails
        }
        copied += got;
        if (k * step < copied) {
            qCDebug(lcPrint) << "iProgress : " << k;
            ++k;
            if (!record.cancelled) {
                record.progress = k;
            }
        }
        if (observer) {
            observer(copied);
        }
    }
    return copied;
}

// Gives the imported file the source's modification time, which the file list shows and sorts by, with a call
// that takes dates past 2038 on the board too; a failure is logged and the import still counts. The inode's
// change time is not asked for: the kernel stamps it at every change and no call sets it.
void copyModificationTime(const QString &hostPath, const QDateTime &modificationTime) {
    if (!filetimes::setModified(hostPath, modificationTime.toMSecsSinceEpoch())) {
        qCWarning(lcPrint) << "FileModificationTime error :" << modificationTime << std::strerror(errno);
    }
}

}  // namespace

KLPrintFileListManager::KLPrintFileListManager(QObject *parent) : QThread(parent) {}

KLPrintFileListManager::~KLPrintFileListManager() {
    qCDebug(lcPrint) << "KLPrintFileListManager::~KLPrintFileListManager()";
    wait();
}

void KLPrintFileListManager::copyUsbFileToLocalInThread(const QString &fromFilePath) {
    if (isRunning()) {
        qCWarning(lcPrint) << "USB import refused, one is still running:" << fromFilePath;
        return;
    }
    m_fromFilePath = fromFilePath;
    start(QThread::HighestPriority);
}

void KLPrintFileListManager::run() {
    copyUsbFileToLocal(m_fromFilePath);
}

bool KLPrintFileListManager::checkPrintFile(const QString &path) {
    const int ret = kldlp::CheckSum::instance()->checkFileSum(QFile::encodeName(devicePath(path)).constData());
    qCDebug(lcPrint) << " ret : " << ret;
    return ret == 0;
}

std::shared_ptr<FileListManagerUiData> KLPrintFileListManager::getUiData() {
    std::lock_guard<std::mutex> lock(g_uiDataLock);
    return g_pFileListManagerUiData;
}

void KLPrintFileListManager::delUiData() {
    std::lock_guard<std::mutex> lock(g_uiDataLock);
    if (g_pFileListManagerUiData) {
        g_pFileListManagerUiData->cancelled = true;
        g_pFileListManagerUiData.reset();
    }
}

void KLPrintFileListManager::setFreeSpaceProbe(std::function<qint64(const QString &)> probe) {
    std::lock_guard<std::mutex> lock(g_seamLock);
    g_freeSpaceProbe = std::move(probe);
}

void KLPrintFileListManager::setBlockObserver(std::function<void(qint64)> observer) {
    std::lock_guard<std::mutex> lock(g_seamLock);
    g_blockObserver = std::move(observer);
}

void KLPrintFileListManager::copyUsbFileToLocal(const QString &fromFilePath) {
    const std::shared_ptr<FileListManagerUiData> record = replaceUiData();
    // Once the record is dropped the screen has stopped looking: nothing more is written to it.
    const auto setStatus = [&record](FileListManagerUiData::Status status) {
        if (!record->cancelled) {
            record->status = status;
        }
    };
    // The import replaces the stored print files: never while a print, a transfer or a move holds the machine.
    if (!claimMachine(MachineOwner::UsbImport, BusyState::FileTransfer)) {
        qCWarning(lcPrint) << "USB import refused, the machine is busy:" << static_cast<int>(machineBusyState());
        setStatus(FileListManagerUiData::Failed);
        return;
    }
    struct Release {
        ~Release() { releaseMachine(MachineOwner::UsbImport); }
    } release;
    setStatus(FileListManagerUiData::Copying);

    qCDebug(lcPrint) << "fromFilePath : " << fromFilePath;
    const QString hostFrom = devicePath(fromFilePath);
    QFile from(hostFrom);
    if (!from.open(QIODevice::ReadOnly)) {
        qCWarning(lcPrint) << "open from file fail!";
        setStatus(FileListManagerUiData::Failed);
        return;
    }
    const qint64 size = from.size();

    const QString localPath = kLocalDir + QFileInfo(fromFilePath).fileName();
    qCDebug(lcPrint) << "localFilePath : " << localPath;
    const QString hostLocal = devicePath(localPath);
    const QString hostTemporary = temporaryPath(hostLocal);

    // Normally the stored files stay until the copy is on the disk under its name; without room for both they go
    // first.
    bool storedRemoved = false;
    const qint64 available = freeBytes(devicePath(kLocalDir));
    if (available < size) {
        qCDebug(lcPrint) << "no room for" << size << "bytes beside the stored print files (" << available
                 << "free), removing them first";
        removeModelFile(kLocalDir, true);
        storedRemoved = true;
    }

    QFile to(hostTemporary);
    if (!to.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcPrint) << "open to file fail!";
        setStatus(FileListManagerUiData::Failed);
        return;
    }
    const QFileInfo fromInfo(hostFrom);
    const QDateTime modificationTime = fromInfo.lastModified();
    qCDebug(lcPrint) << "from file size : " << size;

    const qint64 copied = copyBlocks(from, to, size, *record);
    const bool complete = copied == size && to.flush();
    from.close();
    to.close();
    qCDebug(lcPrint) << "KLPrintFileListManager::copyUsbFileToLocal: copy finished";

    if (!complete || record->cancelled || !checkPrintFile(hostTemporary)) {
        QFile::remove(hostTemporary);
        qCWarning(lcPrint) << "file checked failed";
        setStatus(FileListManagerUiData::Failed);
        return;
    }
    if (!publishFile(hostTemporary, hostLocal)) {
        qCWarning(lcPrint) << "cannot rename the imported file to" << localPath;
        QFile::remove(hostTemporary);
        setStatus(FileListManagerUiData::Failed);
        return;
    }
    // The older files go once the new one is on the disk under its name: a power cut before leaves them.
    if (!storedRemoved) {
        removeModelFile(kLocalDir, true, {QFileInfo(hostLocal).fileName()});
    }
    qCDebug(lcPrint) << "file checked finished";
    copyModificationTime(hostLocal, modificationTime);
    setStatus(FileListManagerUiData::Finished);
}
