/*
 * Runs the two ways a print file arrives, a download and a copy from the stick, each on a thread
 * object of its own. The download's signals leave their result in flags and a state that
 * takeDownloadEvent() turns into one event per poll; the import is polled through the record its
 * manager shares. Both are closed by their end call, which waits a limited time and leaves a slow
 * thread to delete itself later.
 */
#include "print/printfiletransfer.h"

#include <QCoreApplication>
#include <QDebug>

#include <memory>

#include "network/httpurlfiledown.h"
#include "print/klprintfilelistmanager.h"
#include "config/logcategories.h"

HttpUrlFileDown *m_pDownloadManager = nullptr;

namespace {

// Waits up to waitMs for thread, then deletes it; a thread still running is deleted when it ends.
void finishThread(QThread *thread, int waitMs) {
    // On a timeout the thread must not be deleted while it runs, so deletion moves to its finished
    // signal.
    if (thread == nullptr) {
        return;
    }
    if (thread->wait(static_cast<unsigned long>(waitMs))) {
        delete thread;
        return;
    }
    qCDebug(lcPrint) << "transfer thread still running, deleted when it ends";
    // Whichever of the two paths below comes first deletes the thread.
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    // Queued to the application object, so the deletion runs in that object's thread and not in
    // the ending one. The shared flag outlives this function and tells a late call that the thread
    // is already gone.
    QObject::connect(
        thread, &QThread::finished, QCoreApplication::instance(),
        [thread, claimed] {
            if (!claimed->exchange(true)) {
                thread->wait();
                delete thread;
            }
        },
        Qt::QueuedConnection);
    if (thread->isFinished() && !claimed->exchange(true)) {  // ended between the wait and the connection
        thread->wait();
        delete thread;
    }
}

}  // namespace

PrintFileTransfer &PrintFileTransfer::instance() {
    static PrintFileTransfer transfer;
    return transfer;
}

void PrintFileTransfer::startDownload(const QString &url, const QString &localPath) {
    // Results of an earlier download are cleared before the new thread starts, so the poll cannot
    // take them for the new one's.
    m_progress = 0;
    m_progressed = false;
    m_failed = false;
    m_finished = false;
    m_downloadState = DownloadState::Downloading;
    m_pDownloadManager = new HttpUrlFileDown(nullptr);
    // Run on the downloader's thread; they only leave their result for the poll.
    QObject::connect(m_pDownloadManager, &HttpUrlFileDown::signalDownloadProcess, [this](qint64 received, qint64 total) {
        if (total > 0) {  // without a known size there is no percentage
            // Whole percent, rounded down: 1500 of 4000 bytes gives 37. The product is formed in
            // 64 bits, before the narrowing to int.
            m_progress = static_cast<int>(received * 100 / total);
            m_downloadState = DownloadState::Downloading;
            m_progressed = true;
        }
    });
    QObject::connect(m_pDownloadManager, &HttpUrlFileDown::signalDownloadError, [this] {
        qCWarning(lcPrint) << "signalDownloadError : ";
        m_downloadState = DownloadState::Failed;
        m_failed = true;
    });
    QObject::connect(m_pDownloadManager, &HttpUrlFileDown::signalReplyFinished, [this](int code) {
        qCDebug(lcPrint) << "stateCOde : " << code;
        m_downloadState = DownloadState::Finished;
        m_finished = true;
    });
    qCDebug(lcPrint) << "filePath  == " << localPath;
    m_pDownloadManager->setDownInto(true);
    m_pDownloadManager->setUrl(url);
    m_pDownloadManager->setFileName(localPath);
    m_pDownloadManager->setDownloadFileType(1);
    m_pDownloadManager->start(QThread::InheritPriority);
}

void PrintFileTransfer::cancelDownload() {
    if (m_pDownloadManager != nullptr) {
        m_pDownloadManager->closeDownload();
    }
}

PrintFileDownloadEvent PrintFileTransfer::takeDownloadEvent() {
    // Several progress signals between two polls become one event with the latest percentage. Once
    // the state has moved on, progress not yet taken is passed over in favour of the outcome.
    if (m_progressed && m_downloadState == DownloadState::Downloading) {
        m_progressed = false;
        return {PrintFileDownloadEvent::Progress, m_progress.load()};
    }
    if (m_failed && m_downloadState == DownloadState::Failed) {
        m_downloadState = DownloadState::Idle;
        m_failed = false;
        return {PrintFileDownloadEvent::Failed, 0};
    }
    if (m_finished && m_downloadState == DownloadState::Finished) {
        // Lowering the flag makes this event come once; the state stays Finished until
        // endDownload() or the next start.
        m_finished = false;
        return {PrintFileDownloadEvent::Finished, 100};
    }
    return {};
}

void PrintFileTransfer::startImport(const QString &usbPath) {
    // A second start is ignored until endImport() clears the pointer, even when the copy is over
    // or forgetImport() was called.
    if (m_import == nullptr) {
        m_import = new KLPrintFileListManager(nullptr);
        m_import->copyUsbFileToLocalInThread(usbPath);
    }
}

UsbImportStatus PrintFileTransfer::importStatus() const {
    // The local shared pointer keeps the record alive while its fields are read.
    const std::shared_ptr<FileListManagerUiData> record = KLPrintFileListManager::getUiData();
    if (!record) {
        return {};
    }
    return {true, record->status.load(), record->progress.load()};
}

void PrintFileTransfer::forgetImport() { KLPrintFileListManager::delUiData(); }

void PrintFileTransfer::endImport(int waitMs) {
    if (m_import != nullptr) {
        KLPrintFileListManager::delUiData();
        finishThread(m_import, waitMs);
        m_import = nullptr;
    }
}

void PrintFileTransfer::endDownload(int waitMs) {
    if (m_pDownloadManager != nullptr) {
        // A running download is told to close before the wait, so that the wait has an end to
        // expect.
        if (m_pDownloadManager->isRunning()) {
            qCDebug(lcPrint) << "m_pDownloadManager->isRunning ";
            m_pDownloadManager->closeDownload();
        }
        finishThread(m_pDownloadManager, waitMs);
        m_pDownloadManager = nullptr;
    }
    // No event matches Idle, so a flag still raised is not reported after the end.
    m_downloadState = DownloadState::Idle;
}
