// Brings one print file onto local storage for the download screen: a web address is downloaded on the
// downloader's own thread (HttpUrlFileDown), a name on the USB stick imported on the import thread
// (KLPrintFileListManager). Results wait in the service until the screen's poll takes them; an end cancels
// a transfer and gives its thread a bounded time, a later end deleting the thread by itself.
// Start, end and the takes come from the GUI thread; the threads only leave their results.
#pragma once

#include <QString>

#include <atomic>

#include "config/machinestates.h"
#include "print/printfiletransferstatus.h"

class HttpUrlFileDown;
class KLPrintFileListManager;

// The downloader of the running download, null when none (tests speak for it through its signals).
extern HttpUrlFileDown *m_pDownloadManager;

class PrintFileTransfer {
public:
    static PrintFileTransfer &instance();

    // Downloads url into localPath (resumable); the state is "downloading" from here.
    void startDownload(const QString &url, const QString &localPath);
    // Asks a running download to stop; its thread ends by itself.
    void cancelDownload();
    // 0 idle, 1 downloading, 2 failed, 3 finished.
    int downloadState() const { return stateNumber(m_downloadState.load()); }
    PrintFileDownloadEvent takeDownloadEvent();

    // Copies usbPath into local storage on the import thread.
    void startImport(const QString &usbPath);
    UsbImportStatus importStatus() const;
    // The import's report is taken away; a running import stops.
    void forgetImport();

    // Each cancels its transfer and waits up to waitMs for its thread.
    void endImport(int waitMs);
    void endDownload(int waitMs);

private:
    PrintFileTransfer() = default;

    KLPrintFileListManager *m_import = nullptr;  // GUI thread only
    // Written by the downloader's thread, taken by the poll.
    std::atomic<DownloadState> m_downloadState{DownloadState::Idle};
    std::atomic<int> m_progress{0};
    std::atomic<bool> m_progressed{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_finished{false};
};
