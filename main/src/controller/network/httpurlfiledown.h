// Download of one file with a hand-written HTTP/1.1 GET over a socket of its own, on a thread of its own:
// "http://" in the clear, "https://" over TLS with the server verified (system CA bundle or "ca_file"), each
// on the URL's port (80 and 443 by default). Only a 200 answer is stored; with "Content-Length" the transfer
// ends at that many bytes, without it when the server closes. A URL, request or header longer than the
// buffers of the device build is refused. Outcome: signalReplyFinished(0) or signalDownloadError; an abort
// (closeDownload) ends the transfer without a signal.
//
// The slot table: 24 process-wide slots of which only slot 0 is ever free, so one download runs at a time.
// A downloader takes the free slot when constructed (id -1 when none is free, and its start then fails) and
// gives it back when its transfer has ended, so a cancelled transfer cannot stop its successor.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class QSslSocket;

class HttpUrlFileDown : public QThread {
    Q_OBJECT
public:
    static constexpr int kSlotCount = 24;
    static constexpr int kMaxHostOrPath = 1023;
    static constexpr int kRequestBuffer = 1024;
    static constexpr int kHeaderBuffer = 2048;

    explicit HttpUrlFileDown(QObject *parent = nullptr);
    // Aborts a running transfer and waits for it; gives the slot back.
    ~HttpUrlFileDown() override;

    void setUrl(const QString &url);
    // Target path (a device path).
    void setFileName(const QString &fileName);
    // 1: a cloud print file; the print files in "/mnt/UDISK/" are deleted before the download.
    void setDownloadFileType(int type);
    void setDownInto(bool downInto);
    // Longest wait for the connection or for the next byte; 60 s by default.
    void setReceiveTimeout(int ms);
    int id() const { return m_id; }

    void reset();
    void removeFile(const QString &path);
    // Asks the running transfer to stop (seen within 100 ms); before a start it gives the slot back.
    void closeDownload();

signals:
    void signalDownloadProcess(qint64 bytesReceived, qint64 bytesTotal);
    void signalReplyFinished(int code);
    void signalDownloadError();
    void sendFileName(QString name);

protected:
    void run() override;

private:
    struct Answer {
        std::unique_ptr<QSslSocket> socket;
        int status = 0;
        qint64 length = -1;  // -1: no "Content-Length"
    };
    enum class Outcome { Done, Failed, Aborted };

    Outcome down_test(const QString &url, const QString &path);
    // Connects, sends the request and reads the header; false on any failure (logged).
    bool geturl(const QString &url, Answer &answer);
    // Reads the header bytes up to the blank line; -1 when it does not fit the buffer or the peer fails.
    int getHttpHead(QSslSocket &socket, QByteArray &head);
    // Waits in short steps until step() succeeds; false on abort or after the receive time-out.
    template <typename Step>
    bool waitFor(Step step);
    void releaseSlot();

    QString m_strUrl;
    QString m_fileName;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = 0;
    int m_id = -1;
    int m_downloadFileType = 0;
    bool m_downInto = false;
    int m_receiveTimeoutMs = 60000;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_slotHeld{false};
};
