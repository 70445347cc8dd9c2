// Desktop side of the LAN protocol: one client per printer. Uploads go out in 1 MiB compressed pieces, one in
// flight at a time, each sent when the server acknowledged the previous one; every reply becomes a signal.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

// The level of each upload piece. Incompressible pieces are stored. Others are deflated at level 1 while the
// link is the bottleneck: deflating pays only when the time it saves on the wire exceeds its own. The saving
// is measured, not derived from one piece: the acknowledgement of a piece also waits for the printer to
// store it, which deflating does not shorten, so a deflated piece's round trip is compared with a stored
// one's, both per byte of file data. Deflating is tried again now and then, as the link may slow down.
class PieceLevelChooser {
public:
    // Pieces between two deflated probes while storing wins: doubled after each, up to the most.
    static constexpr int kProbeEvery = 16;
    static constexpr int kMaxProbeEvery = 256;

    // The level for a piece that its content alone would give byContent (KlSslEchoClient::compressionLevel).
    int level(int byContent);
    // After level(): the piece goes stored, but deflating a sample of it is to be timed (deflated()). Used
    // where a whole deflated piece would cost more than it could ever save, to see whether that changed.
    bool sampleDue() const { return m_sampleDue; }
    // Bytes deflated at level 1 (a piece or a sample of one), and the time deflating took.
    void deflated(qint64 plainBytes, qint64 nanoseconds);
    // A piece's round trip: its file bytes, its bytes on the wire, the time until the printer acknowledged it.
    void acknowledged(qint64 plainBytes, qint64 wireBytes, qint64 nanoseconds);

private:
    double m_deflateNsPerByte = -1;
    double m_storedNsPerByte = -1;    // round trip of stored pieces, per file byte
    double m_deflatedNsPerByte = -1;  // and of deflated ones
    int m_sinceProbe = 0;
    int m_probeEvery = kProbeEvery;
    bool m_sampleDue = false;
    bool m_firstProbeSent = false;
};

class KlSslEchoClient : public QObject {
    Q_OBJECT
public:
    // transError codes of the client itself; any other code is the server's "errorcode".
    enum { NoKeyError = -1, OpenFileError = -2, ReplyTimeoutError = -3 };

    explicit KlSslEchoClient(const QUrl &url, QObject *parent = nullptr);
    ~KlSslEchoClient() override;

    void openWithUrl(const QUrl &url);
    void close();
    QAbstractSocket::SocketState socketConnectStatus() const;

    // Without a token the request carries none and the printer judges the upload by whether it is free; a
    // token given is checked.
    void sendFile(QString path, QString filename, QString token = QString());
    void cancel();

    void versionCheckCmd();
    void printStartCmd(QString filename, QString token);
    void printPauseCmd(QString token);
    void printStopCmd(QString token);
    void getPrintStatusCmd(QString token);
    void setPrintParaCmd(QJsonObject para, QString token);

    // SHA-256 of the file's content in hex; empty when it cannot be read.
    QString getFileKey(QFile &file);
    // Upload pieces: stored (level 0) when the data looks incompressible, level 1 otherwise; the frame is
    // what qUncompress reads (4-byte big-endian length, zlib stream).
    static int compressionLevel(const char *data, int length);
    static QByteArray compressPiece(const char *data, int length, int level);
    // The same piece written at `out`, which has room for pieceBound(length) bytes; returns its size, 0 when
    // deflating failed. Level 0 writes stored blocks.
    static int compressPieceInto(char *out, const char *data, int length, int level);
    static int pieceBound(int length);
    void sendFileStart(QFile &file, QString filename, QString token = QString());
    void beginTransFile(QJsonObject reply);
    void sendJsonMessage(QJsonObject message);
    QJsonObject messageToJson(QString message);

    // How long an upload waits for the acknowledgement of a piece before it gives up.
    void setReplyTimeout(int ms) { m_replyTimer.setInterval(ms); }
    bool isTransferring() const { return m_transferring; }

signals:
    void disconnected();
    void connected();
    void jsonMessageReceived(QJsonObject message);
    void fileTransProgress(QString filePath, qlonglong total, qlonglong received);
    void finish(QString filePath, int checkstate);
    void transError(int code, QString message);
    void cancelFinished();
    void pauseSuccess();
    void printErrorCode(int errorcode, QString filename);
    void printBusy(QString filename);
    void printFileChecking(QString filename);
    void printFileCheckFailed(QString filename);
    void startPrintSuccess(QString filename);
    void checkVersion();
    void getPrinterStatusInfo(QJsonObject infoJsn);

private slots:
    void onConnected();
    void onDisConnected();
    void onTextMessageReceived(QString message);
    void onSslErrors(QList<QSslError> errors);
    void trying();
    void onPong(qulonglong elapsedTime, QByteArray payload);
    void onStateChanged(QAbstractSocket::SocketState state);
    void onReplyTimeout();

private:
    void sendNextPiece();
    // Reads the next piece and frames it in m_frame; false at the end of the file or when reading fails.
    bool preparePiece();
    // Sends the prepared piece as one masked binary frame, straight to the TCP connection where it can (Qt
    // would copy it twice and mask it a byte at a time). True when the kernel took all of it at once.
    bool sendPreparedPiece();
    // Deflates a sample of a piece to refresh the deflating speed the level choice weighs; nothing is sent.
    void timeDeflatingSample(const char *data, int length);
    void endTransfer();

    QWebSocket m_socket;
    QMap<QString, QString> m_keyMap;
    bool m_sending = false;
    bool m_closing = false;
    bool m_cancel = false;
    QUrl m_url;
    bool m_ready = false;
    bool m_transferring = false;
    QTimer m_keepAlive;
    bool m_pingPending = false;
    int m_missed = 0;

    QTimer m_replyTimer;
    QFile m_file;
    QByteArray m_buffer;
    QByteArray m_frame;  // header room, then the piece as it goes on the wire
    bool m_prepared = false;
    qint64 m_preparedRead = 0;    // file bytes in the prepared piece
    int m_preparedPayload = 0;    // its payload's length
    int m_frameStart = 0;         // where its frame begins in m_frame
    uchar m_maskKey[4] = {};      // its masking key
    qint64 m_prefetchNs = 0;      // time spent on the next piece while this one was in flight
    bool m_compress = true;
    qint64 m_total = 0;
    qint64 m_sent = 0;
    int m_pieces = 0;
    PieceLevelChooser m_levels;
    QElapsedTimer m_pieceClock;  // since the piece in flight was sent
    qint64 m_wireBytes = 0;      // of the piece in flight
    qint64 m_plainBytes = 0;     // its file bytes
};
