/*
 * Polls two storage folders from a thread and keeps the outcome in one process-wide list shared by
 * all scanner objects. The loop in run() only counts short sleeps and starts a scan at set counts.
 * A scan gathers entries into a local list, compares it with the shared one and swaps it in before
 * the signal goes out. The per-object stop flag is read at each stage, but only the loop clears
 * it.
 */
#include "print/klprintfilelist.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

#include <atomic>
#include <mutex>

#include "devroot_qt.h"
#include "config/logcategories.h"

namespace {

constexpr int kLoopSleepMs = 10;
// Loop counter values: the first scan comes at kFirstScan, later ones once the counter passes kNextScan
// after being set back to kAfterScan.
constexpr int kFirstScan = 3;
// Lies above kFirstScan, so the equality test for the first scan cannot match again. Counting from
// 21 to 121 takes 101 sleeps of 10 ms, about 1 s.
constexpr int kAfterScan = 20;
constexpr int kNextScan = 120;

// Lists published and announced so far, by any scanner.
std::atomic<uint64_t> g_announced{0};

std::mutex g_listPrintFilesLock;
QList<QVariant> g_listPrintFiles;  // guarded by g_listPrintFilesLock

// These must match the keys addPrintFileByPath inserts: a key left out here would let a change in
// it go unnoticed.
const char *const kFileKeys[] = {"name", "path", "type", "date"};

}  // namespace

KLPrintFileListRefresh::KLPrintFileListRefresh() {
    m_printFileListExit = false;
}

KLPrintFileListRefresh::~KLPrintFileListRefresh() {
    qCDebug(lcPrint) << "KLPrintFileListRefresh::~KLPrintFileListRefresh()";
}

void KLPrintFileListRefresh::setExit(bool exit) {
    m_printFileListExit = exit;
    qCDebug(lcPrint) << "m_sExit : " << exit;
}

uint64_t KLPrintFileListRefresh::announced() { return g_announced; }

QList<QVariant> KLPrintFileListRefresh::getPrintFileList() {
    std::lock_guard<std::mutex> lock(g_listPrintFilesLock);
    // The copy is made before the lock is released; QList shares its data implicitly, so this is
    // cheap.
    return g_listPrintFiles;
}

void KLPrintFileListRefresh::run() {
    int counter = 0;
    for (;;) {
        // Taking the request also clears it. The scan functions only read the flag, so a stop
        // during a scan is still set when the loop tests it.
        if (m_printFileListExit.exchange(false)) {
            return;
        }
        if (counter == kFirstScan || counter > kNextScan) {
            counter = kAfterScan;
            checkPrintFileInFunc();
        }
        ++counter;
        if (m_printFileListExit.exchange(false)) {
            return;
        }
        QThread::msleep(kLoopSleepMs);
    }
}

bool KLPrintFileListRefresh::checkPrintFileInFunc() {
    QList<QVariant> list;
    addPrintFileByPath(list, "/mnt/UDISK/", "local");
    if (!m_printFileListExit) {
        addPrintFileByPath(list, "/mnt/exUDISK/", "usb");
    }
    // A stop may have cut the list short, so it must not be published.
    if (m_printFileListExit) {
        return false;
    }
    // Compared with a copy: two scanners racing here at worst publish an equal list twice.
    if (compPrintFileList(getPrintFileList(), list)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_listPrintFilesLock);
        // The previous list ends up in the local variable and is freed after the lock is gone.
        g_listPrintFiles.swap(list);
    }
    if (m_printFileListExit) {
        return false;
    }
    emit sigPrintFilesListUpdate();
    ++g_announced;
    return true;
}

void KLPrintFileListRefresh::addPrintFileByPath(QList<QVariant> &list, const QString &folder, const QString &type) {
    const QDir dir(devicePath(folder));
    if (!dir.exists()) {
        return;
    }
    // QDir matches name filters without regard to case unless told otherwise.
    const QFileInfoList files = dir.entryInfoList({"*.kldlpv4"}, QDir::Files, QDir::Time);
    // Built from the folder as passed, not from the mapped directory opened above.
    const QString base = folder.endsWith('/') ? folder : folder + '/';
    for (const QFileInfo &info : files) {
        if (m_printFileListExit) {
            return;
        }
        QVariantMap entry;
        entry.insert("name", info.fileName());
        entry.insert("path", base + info.fileName());
        entry.insert("type", type);
        entry.insert("date", info.lastModified().toString("yyyy-MM-dd hh:mm:ss"));
        list.append(entry);
    }
}

bool KLPrintFileListRefresh::compPrintFileList(const QList<QVariant> &oldList, const QList<QVariant> &newList) {
    if (oldList.size() != newList.size()) {
        return false;
    }
    for (int i = 0; i < oldList.size(); ++i) {
        if (m_printFileListExit) {
            return false;
        }
        // Compared by position, so the same files in another order count as a change.
        const QVariantMap before = oldList.at(i).toMap();
        const QVariantMap after = newList.at(i).toMap();
        for (const char *key : kFileKeys) {
            if (before.value(key).toString() != after.value(key).toString()) {
                return false;
            }
        }
    }
    return true;
}
