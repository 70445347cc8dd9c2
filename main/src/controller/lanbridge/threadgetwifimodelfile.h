// The printer's side of desktop discovery (UDP 45454: "10001\t<port>" answered with "20001", serial, machine
// name, "00", "01", camera; "10010" opens the file service) and of the framed file stream on TCP 40454
// (total length, name-field length, name, bytes). The receive loop runs on this thread; the object itself
// is moved to an event-loop thread where the sockets, the timer and the slots are served.
#pragma once

#include <netinet/in.h>

#include <atomic>

#include <QAbstractSocket>
#include <QHostAddress>
#include <QString>
#include <QThread>
#include <QTimer>

class QFile;
class QTcpServer;
class QTcpSocket;
class QUdpSocket;

#define DESKTOP_UDP_PORT 45454
#define DESKTOP_TCP_PORT 40454

class ThreadGetWifiModelFile : public QThread {
    Q_OBJECT
public:
    // Ports other than the device's are for tests on loopback; 0 takes a free one (see udpPort/tcpPort).
    explicit ThreadGetWifiModelFile(QObject *parent = nullptr, quint16 udpPort = DESKTOP_UDP_PORT,
                                    quint16 tcpPort = DESKTOP_TCP_PORT);
    ~ThreadGetWifiModelFile() override;

    static QString getExportSn();
    void answerConnect(const QString &text);
    void startListen() {}
    // The ports actually bound; the TCP one is 0 until "10010" has opened the file service.
    quint16 udpPort() const { return m_udpPort; }
    quint16 tcpPort() const { return m_tcpPort; }
    // How long a connection may send nothing before it is let go (3000 ms); set before the object moves to
    // its event-loop thread.
    void setStallTimeout(int ms);

signals:
    void signalScanAsk(QByteArray datagram);
    void signalShowMsg(QString line);
    void signalTcpError(QAbstractSocket::SocketError socketError);
    void recvFileEnd();
    void receiveData(QString data, QString host);

public slots:
    void listenDesktop(QString data, QString host);
    void receiveTcpConnect();
    void sendError(QAbstractSocket::SocketError socketError);
    void receiveFile();
    void checkStatus();

protected:
    void run() override;

private:
    // Ends the current stream: counters reset, the temporary file removed, the connection closed.
    void abandon(const char *why);
    // Closes the current connection and takes the next waiting one.
    void closeConnection();
    // Reads what the current connection holds: header, name, data, and the end of the stream.
    void readAvailable();
    bool readHeader();
    bool readName();
    // Gives the complete file its name, then clears the older print files and temporaries of local storage.
    void storeReceived();

    QTcpServer *m_tcpServer = nullptr;
    QTcpSocket *m_tcpSocket = nullptr;
    socklen_t m_udpAddrLen = sizeof(sockaddr_in);
    int m_udpFd = -1;
    sockaddr_in m_udpAddr{};
    QUdpSocket *m_udpSocket = nullptr;
    std::atomic<quint16> m_udpPort;
    std::atomic<quint16> m_tcpPort;
    quint16 m_tcpPortAsked;
    QHostAddress m_peerAddress;
    int m_peerPort = 0;
    qint64 m_recevBytes = 0;
    qint64 m_totalBytes = 0;
    qint64 m_fileNameSize = 0;
    QString m_fileName;
    QString m_filePath;
    QFile *m_localFile = nullptr;
    QTimer m_timer{this};  // a child, so it moves to the event-loop thread with the object
};
