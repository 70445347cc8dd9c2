// The print-file list of the file screens: a scanner thread that looks at local storage (/mnt/UDISK/) and
// the USB stick (/mnt/exUDISK/) about once a second and publishes a new list only when something changed.
//
// Each entry is a QVariantMap with the texts "name", "path" (device path), "type" ("local" or "usb") and
// "date" (modification time, "yyyy-MM-dd hh:mm:ss"); local files first, then the stick's, newest first
// within a folder. The published list outlives the thread, so a screen shows the last one at once. The
// scanner swaps the list in under a lock and readers get a copy, so a screen may read while a scan publishes.
#pragma once

#include <QList>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <cstdint>

class KLPrintFileListRefresh : public QThread {
    Q_OBJECT
public:
    KLPrintFileListRefresh();
    ~KLPrintFileListRefresh() override;

    // The stop request of this scanner. Screens set it before quit() and wait() and clear it before start();
    // the loop notices it within about 10 ms, a running scan between two files. Each scanner has its own: one
    // made or ended meanwhile neither clears nor takes another's, which would leave that one running on.
    void setExit(bool exit);

    // A copy of the last published list.
    static QList<QVariant> getPrintFileList();
    // How many new lists the scanners have announced so far (each after its signal was emitted).
    static uint64_t announced();

    // One scan: builds the list and publishes it (emitting sigPrintFilesListUpdate) when it differs from
    // the published one. Returns whether it published.
    bool checkPrintFileInFunc();
    // Appends the "*.kldlpv4" files of a device folder (any letter case), newest first; nothing for a
    // missing or empty folder.
    void addPrintFileByPath(QList<QVariant> &list, const QString &folder, const QString &type);
    // Same length and, entry by entry, the same "name", "path", "type" and "date"; "not equal" once a stop
    // is requested.
    bool compPrintFileList(const QList<QVariant> &oldList, const QList<QVariant> &newList);

signals:
    void sigPrintFilesListUpdate();

protected:
    // First scan after about 30 ms, then one about 1 s after the previous one ended.
    void run() override;

private:
    std::atomic<bool> m_printFileListExit{false};
};
