// USB import: copies one print file from the stick (/mnt/exUDISK/) into local storage (/mnt/UDISK/) on its
// own thread, block by block with a progress count, checks the copy's size and checksum, then replaces the
// print files stored before with it and gives it the source's file times.
//
// The copy goes to "<name>.bak" first. The stored print files are removed only once that copy has passed
// its checks, just before it takes its final name, so a pulled stick, a vanished source, a bad file or a
// cancel leaves them (and no temporary file). Only when the free space cannot hold both the stored files
// and the copy are they removed before copying.
//
// Progress and result reach the screens through one shared record, polled from their timers: the import
// thread and the screen both hold it, so freeing it on the screen side (delUiData) cancels the copy at its
// next block and never leaves the import writing into freed memory.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct FileListManagerUiData {
    enum Status : int16_t { Created = 0, Copying = 1, Finished = 2, Failed = 3 };

    std::atomic<int16_t> status{Created};
    // Progress steps taken by the copy: one per 1% of the source, at most one per 4096-byte block.
    std::atomic<int16_t> progress{0};
    // Set by delUiData or by a newer import; the import then stops and writes nothing more here.
    std::atomic<bool> cancelled{false};
};

class KLPrintFileListManager : public QThread {
    Q_OBJECT
public:
    explicit KLPrintFileListManager(QObject *parent = nullptr);
    ~KLPrintFileListManager() override;

    // Starts the import of a device path on this thread. Refused (logged) while an import of this object
    // still runs.
    void copyUsbFileToLocalInThread(const QString &fromFilePath);
    // The import itself, on the calling thread; the outcome is in the record.
    void copyUsbFileToLocal(const QString &fromFilePath);
    // True when the file's checksum trailer matches (kldlp::CheckSum result 0).
    bool checkPrintFile(const QString &path);

    // The current import's record, or null.
    static std::shared_ptr<FileListManagerUiData> getUiData();
    // Drops the current record and cancels its import.
    static void delUiData();

    // Test seams: the free bytes of a host folder (default: the file system's figure), and a call on the
    // import thread after each copied block with the bytes copied so far. Empty functions restore defaults.
    static void setFreeSpaceProbe(std::function<qint64(const QString &hostDir)> probe);
    static void setBlockObserver(std::function<void(qint64 copied)> observer);

signals:
    // Declared for the screens; the import reports only through the record.
    void sigCopyFailed();
    void sigCopyFinished();
    void sigCopyProcess(int progress);
    void sigCheckPrintFileFailed();
    void sigPrintFilesListUpdate();

protected:
    void run() override;

private:
    QString m_fromFilePath;  // written before start(), read by run()
};
