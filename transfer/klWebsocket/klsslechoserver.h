// The LAN WebSocket server of the printer: accepts desktop clients, gives each connection its own protocol
// handler and asks the hosting program every printer question through its signals. Each signal is emitted
// synchronously; the host connects them directly and writes its answer into the reference parameter before
// the call returns. Plain WebSocket (ws): no TLS is ever applied.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "printstatuspara.h"

class QTimer;
class QWebSocket;
class QWebSocketServer;
class KlWebHandle;
struct WifiFileState;  // the host's transfer-state record; kept, never used here

class KlSslEchoServer : public QObject {
    Q_OBJECT
public:
    // A frame may hold one compressed upload piece (1 MiB) plus zlib's worst-case growth. Frames are limited
    // as well as messages: Qt reads a whole frame before it looks at the message limit.
    static constexpr qint64 kMaxFrameBytes = 1024 * 1024 + 1024 * 1024 / 64 + 4096;
    // Text frames carry single commands of a few hundred bytes.
    static constexpr qint64 kMaxTextBytes = 64 * 1024;

    // Listens at once on `address` (every address unless told otherwise) and `port` (0 picks a free port).
    // certPath and keyPath are accepted for the host's call but nothing is read from them.
    KlSslEchoServer(quint16 port, QString certPath, QString keyPath, QString outDir, WifiFileState *state,
                    QObject *parent = nullptr, const QHostAddress &address = QHostAddress::Any);
    ~KlSslEchoServer() override;

    // How the host learns whether the listener is up (the constructor cannot signal it).
    bool isListening() const;
    QString listenError() const;
    quint16 serverPort() const;

    // Connections beyond the cap are closed right after the handshake. One peer address holds at most
    // maxConnectionsPerPeer of them, and the last quarter of the slots is kept for addresses that hold none.
    void setMaxConnections(int count);
    int maxConnections() const { return m_maxConnections; }
    void setMaxConnectionsPerPeer(int count) { m_maxPerPeer = qMax(1, count); }
    int maxConnectionsPerPeer() const { return m_maxPerPeer; }
    int connectionCount() const { return m_sockets.size(); }
    // A connection that completes no request for the idle time-out is closed, so a socket that sends nothing
    // never holds a slot. While it uploads, only pieces count, against the upload time-out; when that runs
    // out the upload is broken off as if the connection had dropped (trailer kept, host told) and the
    // connection closed. 0 or less: never.
    void setIdleTimeout(int ms) { m_idleMs = ms; }
    int idleTimeout() const { return m_idleMs; }
    void setUploadTimeout(int ms) { m_uploadMs = ms; }
    int uploadTimeout() const { return m_uploadMs; }
    // Status and version requests keep a connection open only this long after its last command that does
    // something (an upload, a print, pause, stop, parameters, a cancel); 0 or less: as long as they come.
    void setPollIdleTimeout(int ms) { m_pollIdleMs = ms; }
    int pollIdleTimeout() const { return m_pollIdleMs; }

    // Suffixes of the print files clients may upload and print (lower case, no dot).
    void setPrintFileSuffixes(const QStringList &suffixes);
    QStringList printFileSuffixes() const { return m_printSuffixes; }
    QString outDir() const { return m_outDir; }
    WifiFileState *wifiFileState() const { return m_state; }

    // Requests of the handlers, all synchronous; codes 0 free, 3 uploading, 4 checking, 5 busy, 6 token refused.
    int getFileTransStatus(QString token, bool needCheckToken);
    int getFilePrintStatus(QString token, bool needCheckToken);
    // 7 done, 6 token refused, 8 failed.
    int getPrintPauseStatus(QString token);
    int getPrintStopStatus(QString token);
    void getPrinterStatus(PrintStatusPara &para, QString token);
    void setPrintPara(PrintStatusPara &para, QString token);
    QString getVersionCheck();

    QJsonObject messageToJson(QString message) const;
    QString JsonToString(const QJsonObject &object) const;
    // Sends on the connection whose frame is being handled; dropped outside such handling.
    void sendJsonMessage(const QJsonObject &object);

signals:
    void finish(QString FilePath, int &checkState);
    void checkFile(QString FilePath, int &checkState);
    void getPrintState(int &printState, QString token, bool needCheckToken);
    void getFilePrintState(int &printState, QString token, bool needCheckToken);
    void cancle();
    void fileTranDisconnet();
    void fileTranStart();
    void sifGetVersionCheck(QString &version);
    void sigDoPrintPause(int &pauseState, QString token);
    void sigDoPrintStop(int &stopState, QString token);
    void sigGetPrinterStatus(PrintStatusPara &printStatusPara, QString token);
    void sigSetPrintPara(PrintStatusPara &printStatusPara, QString token);

public slots:
    void onNewConnection();
    void processTextMessage(QString message);
    void processBinaryMessage(QByteArray message);
    void binaryFrameReceived(QByteArray frame, bool isLastFrame);
    void socketDisconnected();
    void onSslErrors(QList<QSslError> errors);
    void onTextMessageReceived(QString message);
    void onFinish(QString filePath, int &checkState);

private:
    KlWebHandle *handlerOf(QWebSocket *socket) const;
    // Hands a frame of `socket` to its handler, with `socket` as the connection answers go to meanwhile.
    // `piece`: a binary frame, which counts as a request only while its connection uploads.
    // `work`: the frame asks for something beyond status and version (or is a piece of the upload).
    void handleFrame(QWebSocket *socket, bool piece, bool work, const std::function<void(KlWebHandle *)> &handle);
    bool admits(const QHostAddress &peer) const;
    void textFrom(QWebSocket *socket, const QString &message);
    void binaryFrom(QWebSocket *socket, const QByteArray &message);
    void restartDeadline(QWebSocket *socket, bool uploading);
    void onDeadline(QWebSocket *socket);
    // Ends the handler's upload as broken off: the host hears of it first, then the trailer is written.
    void breakOff(KlWebHandle *handler);
    int busyCode() const;
    // The data path: frames of an accepted connection are read here instead of by Qt, straight into the
    // buffer a piece is handed on in (Qt's reader copies a piece twice and unmasks it a byte at a time).
    // Qt still writes the replies. False when the connection's TCP socket cannot be taken over.
    struct FrameTap;
    bool takeOverReading(QWebSocket *socket);
    void readFrames(QWebSocket *socket);
    // Starts the closing handshake, by our frame or Qt's, whichever reads the connection.
    void closeConnection(QWebSocket *socket, quint16 code, const QString &reason);

    QWebSocketServer *m_server;
    QList<QWebSocket *> m_sockets;
    QList<KlWebHandle *> m_handlers;
    QHash<QWebSocket *, QTimer *> m_deadlines;
    QHash<QWebSocket *, QElapsedTimer> m_lastWork;
    QHash<QWebSocket *, std::shared_ptr<FrameTap>> m_taps;
    QString m_outDir;
    WifiFileState *m_state;
    QWebSocket *m_current = nullptr;
    int m_maxConnections;
    int m_maxPerPeer;
    int m_idleMs;
    int m_uploadMs;
    int m_pollIdleMs;
    QStringList m_printSuffixes;
    QString m_listenError;
};
