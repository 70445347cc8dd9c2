// Resumable HTTP(S) download of one file into local storage, on a thread of its own. The body goes into a
// working file (the target path with "_tmp" appended) that is renamed over the target when the transfer is
// complete; with resume mode on, every request asks for the range from the bytes already downloaded.
//
// Each instance has its own network manager and reply, made and used on the instance's own thread (start()).
// That thread lets Qt deliver the reply's events (qtpump.h) and then reads the reply's state and data itself:
// nothing of ours runs inside Qt's delivery, and the outcome signals, with the slots they run directly, are
// emitted from the thread's own frames. stopWork, stopDownload, closeDownload and quit may be called from any
// thread: they stop the writes at once and have the reply aborted on its own thread. Only one transfer runs in
// the whole process; a start while another instance transfers ends on the error path.
//
// Outcome signals: success is signalReplyFinished(status) after sendFileName(target); a failure (network or
// HTTP error, a status other than 200 from byte 0 or 206 from the resume offset, a redirect, a working file
// that cannot be written or renamed, no byte for the stall time) is signalDownloadError,
// signalReplyFinished(status or 0), signalDownloadError. The thread ends after either, and after a stop.
#pragma once

#include <QNetworkReply>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <vector>

class QEventLoop;
class QNetworkAccessManager;

class DownLoadManager : public QThread {
    Q_OBJECT
public:
    explicit DownLoadManager(QObject *parent = nullptr);
    // Stops a running transfer and waits for the instance's thread to end.
    ~DownLoadManager() override;

    void setUrl(const QString &url);
    // Target path (a device path).
    void setFileName(const QString &fileName);
    void setDownInto(bool downInto);
    // 1: a cloud print file, a fresh start also deletes the print files in "/mnt/UDISK/".
    void setDownloadFileType(int type);
    // Longest time without a received byte before a transfer fails; 60 s by default.
    void setStallTimeout(int ms);
    QString getDownloadUrl() const;

    // Ends the thread: a running transfer is abandoned (its working file stays). It hides QThread::quit, which
    // ends only an exec() loop: call it through this class.
    void quit();
    // Stops the running request; the working file stays. No signal.
    void stopWork();
    // Pauses: the bytes received so far become the resume offset of the next downloadFile.
    void stopDownload();
    void reset();
    void removeFile(const QString &path);
    // Cancels: stops a running request, zeroes the counters and deletes the working file; nothing when idle.
    void closeDownload();

signals:
    void signalDownloadProcess(qint64 bytesReceived, qint64 bytesTotal);
    void signalReplyFinished(int statusCode);
    void signalDownloadError();
    void sendFileName(QString name);

protected:
    void run() override;

private:
    enum class Status { Unchecked, Accepted, Refused };

    // Starts one request on the instance's thread; does nothing while one runs.
    void downloadFile(const QString &url, const QString &fileName);
    // One look at the running reply after Qt delivered its events: its data, progress and end, in the order of
    // Qt's signals; aborts the replies stopped from other threads. False once the thread has nothing left to do.
    bool serviceTransfer();
    void reportProgress(QNetworkReply *reply, bool final);

    // With m_lock held: marks the transfer stopped, takes the reply and frees the process-wide slot. The
    // reply is returned when the caller is on its thread; otherwise it is queued for abortOrphans there.
    QNetworkReply *detachLocked();
    void progressOf(QNetworkReply *reply, qint64 bytesReceived, qint64 bytesTotal);
    void readyReadOf(QNetworkReply *reply);
    void finishedOf(QNetworkReply *reply);
    void errorOf(QNetworkReply *reply, QNetworkReply::NetworkError code);
    // Disconnects the reply from receiver and schedules its deletion; aborts it first when abort is set.
    static void abortReply(QNetworkReply *reply, QObject *receiver, bool abort = true);
    void abortOrphans();
    // With m_lock held: whether the reply's status fits the resume offset (a 200 to a resumed request
    // restarts the working file).
    Status checkStatusLocked(QNetworkReply *reply);
    // The error path; detached: the transfer was already taken off (a failed rename).
    void fail(int status, bool detached = false);

    static std::atomic<DownLoadManager *> s_active;  // the instance whose transfer runs, or null

    mutable std::mutex m_lock;  // guards everything below but the atomics
    QUrl m_url;
    QString m_strUrl;
    QString m_fileName;     // target path as set (device path)
    QString m_workingPath;  // host path of the working file of the running request
    qint64 m_bytesReceived = 0;  // bytes of the running request in the working file
    qint64 m_bytesTotal = 0;
    qint64 m_bytesDownloaded = 0;  // resume offset
    int m_downloadFileType = 0;
    bool m_downInto = false;
    bool m_isStop = true;
    int m_stallTimeoutMs = 60000;
    Status m_status = Status::Unchecked;
    bool m_quit = false;
    QEventLoop *m_loop = nullptr;  // the transfer thread's, while it waits on Qt: woken by a stop or quit
    qint64 m_reported = -1;      // transfer thread only: the progress last emitted
    QNetworkAccessManager *m_manager = nullptr;  // lives on the transfer thread
    QNetworkReply *m_reply = nullptr;            // used on the transfer thread only
    std::vector<QNetworkReply *> m_orphans;      // stopped from another thread, aborted on theirs
};
