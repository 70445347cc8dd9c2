/*
 * Downloads one file over HTTP into a working file, renames it onto its target when complete, and
 * can pause and resume at a byte offset. The thread's loop delivers Qt events, then inspects the
 * reply itself and passes data, progress and end to the handlers in that order. m_lock guards the
 * state shared with callers, and signals are emitted only after it is released. One process-wide
 * slot admits a single downloading manager at a time. A stop from another thread does not touch
 * the reply; it parks it for the reply's own thread to abort.
 */
#include "network/downloadmanager.h"

#include <cstdio>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/logcategories.h"
#include "config/syncfile.h"
#include "network/qtpump.h"

namespace {

// Most bytes moved by one read; the buffer of this size lies on the downloading thread's stack.
const qint64 kChunk = 20240;

// The request as Qt's network code sends it, nothing of ours but the request: out of line two calls deep, so
// that a thread sanitizer report from inside Qt (its HTTP thread takes over objects made here) names
// startTransfer (tests/tsan.supp).
__attribute__((noinline)) QNetworkReply *getOf(QNetworkAccessManager *manager, const QNetworkRequest &request) {
    return manager->get(request);
}
__attribute__((noinline)) QNetworkReply *startTransfer(QNetworkAccessManager *manager,
                                                       const QNetworkRequest &request) {
    return getOf(manager, request);
}
// The end of the thread's network manager with its replies and its HTTP thread, likewise under endTransfer.
__attribute__((noinline)) void deleteManager(QNetworkAccessManager *manager) { delete manager; }
__attribute__((noinline)) void endTransfer(QNetworkAccessManager *manager) { deleteManager(manager); }

// Gives 0 when there is no reply or no HTTP answer yet, so a failed connection is reported with
// status 0.
int statusOf(QNetworkReply *reply) {
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

}  // namespace

// Taken by exchanging null for this, and released only if it still holds the releasing manager, so
// one manager cannot free the slot of another.
std::atomic<DownLoadManager *> DownLoadManager::s_active{nullptr};

DownLoadManager::DownLoadManager(QObject *parent) : QThread(parent) {}

DownLoadManager::~DownLoadManager() {
    // Marks the transfer stopped before the thread is asked to quit and waited for; the members
    // below are torn down only once run() has returned.
    stopWork();
    if (isRunning()) {
        quit();
        wait();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (QNetworkReply *reply : m_orphans) {
        // The replies are children of the manager and are deleted with it, so here they are only
        // disconnected.
        reply->disconnect(this);
    }
    m_orphans.clear();
    delete m_manager;  // only set here when downloadFile was called outside run()
    m_manager = nullptr;
}

void DownLoadManager::setUrl(const QString &url) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_strUrl = url;
}

void DownLoadManager::setFileName(const QString &fileName) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_fileName = fileName;
}

void DownLoadManager::setDownInto(bool downInto) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_downInto = downInto;
}

void DownLoadManager::setDownloadFileType(int type) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_downloadFileType = type;
}

// Takes effect at the next request: Qt aborts a transfer in which no bytes move for this long, and
// 0 switches the limit off.
void DownLoadManager::setStallTimeout(int ms) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stallTimeoutMs = ms;
}

// The address of the last download started, which can differ from the one given to setUrl since.
QString DownLoadManager::getDownloadUrl() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_url.toString();
}

// With the offset at 0 the next download removes any leftover working file and starts from the
// first byte.
void DownLoadManager::reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bytesDownloaded = 0;
    m_bytesReceived = 0;
    m_bytesTotal = 0;
}

void DownLoadManager::removeFile(const QString &path) {
    const QString host = devicePath(path);
    if (QFile::exists(host)) {
        QFile::remove(host);
    }
}

void DownLoadManager::run() {
    qCDebug(lcNetwork) << "enter DownLoadManager::run";
    QString url;
    QString fileName;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        url = m_strUrl;
        fileName = m_fileName;
    }
    // The loop lives on this stack, and other threads reach it through m_loop only under the lock;
    // m_loop is cleared under the same lock before the loop goes.
    QEventLoop loop;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_loop = &loop;
        m_quit = false;
    }
    downloadFile(url, fileName);
    // The check comes before the first delivery, so a refused download, which leaves m_isStop
    // true, ends the thread without waiting for an event.
    while (serviceTransfer()) {
        qtpump::deliverQtEvents(loop);
    }

    // The thread's network objects go with it; a reply still running is abandoned.
    QNetworkAccessManager *manager = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_loop = nullptr;
        // A reply is still held here when quit() ended the loop; the stops and the handlers detach
        // it themselves.
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply = nullptr;
            m_isStop = true;
            DownLoadManager *self = this;
            s_active.compare_exchange_strong(self, nullptr);
        }
        for (QNetworkReply *reply : m_orphans) {
            reply->disconnect(this);
        }
        m_orphans.clear();
        manager = m_manager;
        m_manager = nullptr;
    }
    endTransfer(manager);  // aborts and deletes its replies
}

// The thread runs its own loop, not exec(), so QThread::quit alone would not end it: the flag
// does, and the wake-up makes the loop look at it. The base method is not virtual, so a call
// through a QThread pointer does not come here.
void DownLoadManager::quit() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
        if (m_loop) {
            m_loop->wakeUp();
        }
    }
    QThread::quit();
}

// One pass of the loop; false ends the thread's work. The reply is used after the lock is
// released, which holds because other threads never delete it: they park it in m_orphans, and
// abortOrphans deletes it on this thread.
bool DownLoadManager::serviceTransfer() {
    QNetworkReply *reply = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_quit) {
            return false;
        }
        reply = m_isStop ? nullptr : m_reply;
    }
    abortOrphans();
    if (!reply) {
        std::lock_guard<std::mutex> lock(m_lock);
        return !m_isStop;  // a request still being made
    }
    // As Qt signals them: the data, then the progress, then the end (an error before the finish).
    if (reply->bytesAvailable() > 0) {
        readyReadOf(reply);
    }
    // readyReadOf may have just given up this reply. deleteLater keeps the object until events are
    // delivered again, so it can still be read, and the handlers below ignore it because it is no
    // longer m_reply.
    const bool finished = reply->isFinished();
    reportProgress(reply, finished);
    if (finished) {
        if (reply->error() != QNetworkReply::NoError) {
            errorOf(reply, reply->error());
        } else {
            finishedOf(reply);
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_isStop && !m_quit;
}

void DownLoadManager::reportProgress(QNetworkReply *reply, bool final) {
    // Before the answer's head there is no progress to tell, nor a status to judge it by.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        return;
    }
    qint64 received = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        received = m_bytesReceived;
    }
    // A pass without new bytes reports nothing, but the last one reports even so, to give the
    // final total.
    if (received == m_reported && !final) {
        return;
    }
    m_reported = received;
    // Without a length the end tells it, as Qt does: everything received was the whole.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Without a length, 5000 bytes so far give a total of -1 while running and 5000 at the end.
    const qint64 total = length.isValid() ? length.toLongLong() : (final ? received : -1);
    progressOf(reply, received, total);
}

// Works in three steps: claim the slot and fix the offset under the lock, clear leftovers, then
// build and start the request. The lock is not held while Qt starts the transfer, so a stop may
// come in between and is checked for at the end.
void DownLoadManager::downloadFile(const QString &url, const QString &fileName) {
    bool refused = false;
    bool fresh = false;
    int fileType = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // This manager is already downloading; the call is dropped without a signal.
        if (!m_isStop) {
            return;
        }
        DownLoadManager *none = nullptr;
        // When the exchange fails, none receives the current holder, and only a holder other than
        // this refuses the download.
        if (!s_active.compare_exchange_strong(none, this)) {
            refused = none != this;
        }
        if (!refused) {
            m_isStop = false;
            m_status = Status::Unchecked;
            m_bytesReceived = 0;
            m_url = QUrl(url);
            m_fileName = fileName;
            m_workingPath = devicePath(fileName + "_tmp");
            // A working file that is not what the offset says starts again from byte 0.
            if (m_bytesDownloaded > 0 && QFileInfo(m_workingPath).size() != m_bytesDownloaded) {
                m_bytesDownloaded = 0;
            }
            // Read after the size check, so a working file that did not match its offset also
            // counts as fresh and is removed below.
            fresh = m_bytesDownloaded < 1;
            fileType = m_downloadFileType;
        }
    }
    if (refused) {
        qCWarning(lcNetwork) << "DownLoadManager::downloadFile: another download runs, refused:" << url;
        // The same sequence of signals as fail() sends, with status 0.
        emit signalDownloadError();
        emit signalReplyFinished(0);
        emit signalDownloadError();
        return;
    }
    if (fresh) {
        // Data is appended to the working file, so old bytes left in it would end up in front of
        // the new ones.
        QFile::remove(devicePath(fileName + "_tmp"));
        if (fileType == 1) {
            removeModelFile("/mnt/UDISK/", false);
        }
    }

    QNetworkRequest request;
    bool downInto = false;
    qint64 offset = 0;
    int stallMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A network manager may be used only in the thread it lives in. One made by another thread
        // is left to that thread to delete, and a new one is made here.
        if (m_manager && m_manager->thread() != QThread::currentThread()) {
            m_manager->deleteLater();
            m_manager = nullptr;
        }
        if (!m_manager) {
            m_manager = new QNetworkAccessManager;
        }
        request.setUrl(m_url);
        downInto = m_downInto;
        offset = m_bytesDownloaded;
        stallMs = m_stallTimeoutMs;
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setSslConfiguration(cloudSslConfiguration());
    // Redirects are not followed: a 302 arrives as the answer itself, and checkStatusLocked
    // refuses it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(stallMs);
    if (downInto) {
        // An offset of 3000 asks for "bytes=3000-", the rest of the file; an offset of 0 asks for
        // the whole as a range.
        request.setRawHeader("Range", QString("bytes=%1-").arg(offset).toLatin1());
    }
    qCDebug(lcNetwork) << "DownLoadManager::downloadFile, url is " << url << fileType;

    // No byte count equals -1, so even a first count of 0 is reported.
    m_reported = -1;
    // Nothing of ours is connected to the reply: the thread reads its state after each delivery.
    QNetworkReply *reply = startTransfer(m_manager, request);
    bool stoppedMeanwhile = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A stop during startTransfer found m_reply still null and had nothing to abort, so the
        // new reply is aborted here instead of being stored.
        stoppedMeanwhile = m_isStop;
        if (!stoppedMeanwhile) {
            m_reply = reply;
        }
    }
    if (stoppedMeanwhile) {
        abortReply(reply, this);
    }
}

// Call with m_lock held. Ends the transfer's claim on the slot and returns the reply for the
// caller to abort after unlocking, or null when there is none or it belongs to another thread and
// has been parked.
QNetworkReply *DownLoadManager::detachLocked() {
    m_isStop = true;
    DownLoadManager *self = this;
    s_active.compare_exchange_strong(self, nullptr);
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply || reply->thread() == QThread::currentThread()) {
        return reply;
    }
    m_orphans.push_back(reply);
    if (m_loop) {
        // Wakes the owning thread so that it aborts the parked reply now and not at its next
        // network event.
        m_loop->wakeUp();
    }
    return nullptr;
}

// Call on the reply's own thread; null is accepted. abort() emits its signals at once, hence the
// disconnect before it, and deleteLater leaves the object readable for callers further up the
// stack.
void DownLoadManager::abortReply(QNetworkReply *reply, QObject *receiver, bool abort) {
    if (reply) {
        reply->disconnect(receiver);
        // A reply that has reported its error finishes by itself; aborting it would raise a second error
        // inside Qt.
        if (abort && !reply->isFinished() && reply->error() == QNetworkReply::NoError) {
            reply->abort();
        }
        reply->deleteLater();
    }
}

void DownLoadManager::abortOrphans() {
    std::vector<QNetworkReply *> orphans;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Swapping the list out keeps the lock short, and another thread can park a further reply
        // while these are aborted.
        orphans.swap(m_orphans);
    }
    for (QNetworkReply *reply : orphans) {
        abortReply(reply, this);
    }
}

// Drops the transfer without touching the offset or the working file, and emits nothing.
void DownLoadManager::stopWork() {
    qCDebug(lcNetwork) << "DownLoadManager::stopWork()";
    QNetworkReply *reply = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        reply = detachLocked();
    }
    abortReply(reply, this);
    qCDebug(lcNetwork) << "----------------------out stopWork()";
}

void DownLoadManager::stopDownload() {
    QNetworkReply *reply = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_isStop) {
            return;
        }
        // Pauses: with an offset of 1000 and 500 bytes received, the next download resumes at
        // 1500. Data is written and counted under the same lock, so the sum matches the working
        // file's size.
        m_bytesDownloaded += m_bytesReceived;
        m_bytesReceived = 0;
        reply = detachLocked();
    }
    abortReply(reply, this);
}

void DownLoadManager::closeDownload() {
    QNetworkReply *reply = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_isStop) {
            return;
        }
        reply = detachLocked();
        m_bytesDownloaded = 0;
        m_bytesReceived = 0;
        m_bytesTotal = 0;
        QFile::remove(m_workingPath);  // under the lock: no write can follow
    }
    abortReply(reply, this);
}

// Call with m_lock held. The verdict is reached once per transfer and then kept. It must come
// before the first write and the first progress report, since a status of 200 sets the offset back
// to 0.
DownLoadManager::Status DownLoadManager::checkStatusLocked(QNetworkReply *reply) {
    if (m_status != Status::Unchecked) {
        return m_status;
    }
    const int status = statusOf(reply);
    m_status = Status::Refused;
    if (status == 200) {
        if (m_bytesDownloaded > 0) {
            qCDebug(lcNetwork) << "DownLoadManager: the server sent the whole file, starting again from byte 0";
            m_bytesDownloaded = 0;
            QFile::remove(m_workingPath);
        }
        m_status = Status::Accepted;
    } else if (status == 206) {
        // The part must start exactly at the offset. At offset 1500, "bytes 1500-4999/5000" is
        // accepted, while "bytes 0-4999/5000" is refused because appending it would repeat the
        // first 1500 bytes. A missing header is refused as well.
        static const QRegularExpression range("^bytes (\\d+)-\\d+/(\\d+|\\*)$");
        const QRegularExpressionMatch m = range.match(QString::fromLatin1(reply->rawHeader("Content-Range")));
        if (m.hasMatch() && m.captured(1).toLongLong() == m_bytesDownloaded) {
            m_status = Status::Accepted;
        }
    }
    if (m_status == Status::Refused) {
        qCWarning(lcNetwork) << "DownLoadManager: answer refused, status" << status << reply->rawHeader("Content-Range");
    }
    return m_status;
}

void DownLoadManager::progressOf(QNetworkReply *reply, qint64 bytesReceived, qint64 bytesTotal) {
    qint64 offset = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_isStop || !reply || reply != m_reply) {
            return;
        }
        // Qt may report progress before the first readyRead: the status decides here too.
        if (checkStatusLocked(reply) != Status::Accepted) {
            return;  // readyRead or finished takes the error path
        }
        m_bytesTotal = bytesTotal;
        // Read after the status check, which may just have reset it.
        offset = m_bytesDownloaded;
    }
    // A resumed answer counts only its own part: at offset 1000 of a 5000-byte file its length is
    // 4000, and 500 bytes received are reported as 1500 of 5000.
    emit signalDownloadProcess(bytesReceived + offset, bytesTotal + offset);
}

void DownLoadManager::readyReadOf(QNetworkReply *reply) {
    bool writeFailed = false;
    bool refusedStatus = false;
    {
        // Held while writing, so a stop waits for the end of this batch and then finds the count
        // and the file in step.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_isStop || !reply || reply != m_reply) {
            return;
        }
        if (reply->bytesAvailable() < 1) {
            return;
        }
        refusedStatus = checkStatusLocked(reply) != Status::Accepted;
        if (!refusedStatus) {
            QFile file(m_workingPath);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
                qCWarning(lcNetwork) << "open fail-------=" << m_workingPath;
                writeFailed = true;
            } else {
                char buffer[kChunk];
                while (reply->bytesAvailable() > 0) {
                    const qint64 n = reply->read(buffer, kChunk);
                    if (n <= 0) {
                        break;
                    }
                    // A chunk written only in part is not counted, so the file may then be longer
                    // than the count says.
                    if (file.write(buffer, n) != n) {
                        qCWarning(lcNetwork) << "DownLoadManager: write failed:" << m_workingPath << file.errorString();
                        writeFailed = true;
                        break;
                    }
                    // Counted as written: Qt reports progress at most every so often, a pause must know
                    // exactly what the working file holds.
                    m_bytesReceived += n;
                }
                // Writes are buffered, so a full disk may show only here.
                if (!file.flush()) {
                    writeFailed = true;
                }
                file.close();
            }
        }
    }
    if (writeFailed || refusedStatus) {
        // fail() takes m_lock itself, so it is called after the lock is released.
        fail(statusOf(reply));
    }
}

void DownLoadManager::finishedOf(QNetworkReply *reply) {
    bool failed = false;
    bool renamed = false;
    bool renameFailed = false;
    QString target;
    const int status = statusOf(reply);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        qCDebug(lcNetwork) << "enter DownLoadManager::onFinished" << m_isStop;
        if (m_isStop || !reply || reply != m_reply) {
            return;
        }
        // An answer without a body never reaches readyReadOf, so its status may be judged here for
        // the first time.
        failed = reply->error() != QNetworkReply::NoError || checkStatusLocked(reply) != Status::Accepted;
        if (!failed) {
            // Detached before the rename and under the same lock, so a later stop finds the
            // transfer over. The result is not needed, as it is the reply already at hand.
            detachLocked();
            target = m_fileName;
            // An empty body leaves no working file: nothing is renamed and sendFileName is not
            // emitted, but the finish is still signalled.
            if (QFile::exists(m_workingPath)) {
                // The data on the disk, then one rename over an old target.
                const QString hostTarget = devicePath(m_fileName);
                failed = !publishFile(m_workingPath, hostTarget);
                renamed = !failed;
                renameFailed = failed;
                if (failed) {
                    qCWarning(lcNetwork) << "DownLoadManager: rename failed:" << m_workingPath << "->" << hostTarget;
                }
            }
            if (!failed) {
                m_bytesDownloaded = 0;
                m_bytesReceived = 0;
            }
        }
    }
    if (failed) {
        if (reply->error() != QNetworkReply::NoError) {
            qCWarning(lcNetwork) << "__________" << reply->errorString();
        }
        // After a failed rename the transfer is already detached; without the flag fail() would
        // take it for a stop and emit nothing.
        fail(status, renameFailed);
        return;
    }
    abortReply(reply, this);
    if (renamed) {
        emit sendFileName(target);
        qCDebug(lcNetwork) << "realName ------" << target;
    }
    emit signalReplyFinished(status);
}

void DownLoadManager::errorOf(QNetworkReply *reply, QNetworkReply::NetworkError code) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // When readyReadOf has already failed this reply in the same pass, it is no longer
        // m_reply, and the error is not reported twice.
        if (m_isStop || !reply || reply != m_reply) {
            return;
        }
    }
    qCWarning(lcNetwork) << "__________" << code << (reply ? reply->errorString() : QString());
    fail(statusOf(reply));
}

// The bytes of the failed transfer are not added to the offset. If a resume from 1500 fails after
// 200 more, the file holds 1700, the next start sees the mismatch and begins again from byte 0.
void DownLoadManager::fail(int status, bool detached) {
    QNetworkReply *reply = nullptr;
    if (!detached) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_isStop) {
            return;  // stopped meanwhile: a stop reports nothing
        }
        reply = detachLocked();
    }
    // Not aborted: an answer refused for its status still has Qt's own error for that status on its way,
    // and an abort's error before it would be the second. Deleting the reply ends its transfer quietly.
    abortReply(reply, this, false);
    emit signalDownloadError();
    emit signalReplyFinished(status);
    emit signalDownloadError();
}
