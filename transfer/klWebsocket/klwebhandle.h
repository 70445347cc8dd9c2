// One protocol handler per WebSocket connection of the LAN server.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

class QWebSocket;
class KlSslEchoServer;

class KlWebHandle : public QObject {
    Q_OBJECT
public:
    // Only the server creates handlers; it is the handler's parent.
    KlWebHandle(QObject *parent, QWebSocket *socket);
    ~KlWebHandle() override;

    bool hasSocket(QWebSocket *socket) const;
    void sendMessage(const QJsonObject &message);

public slots:
    virtual void processJson(QJsonObject message) = 0;
    virtual void processBinary(QByteArray message) = 0;
    virtual void onDisconnect() = 0;
    // 0 idle, 2 an upload is in progress, 3 a print file is being checked.
    virtual int status() = 0;

protected:
    KlSslEchoServer *server() const { return m_server; }

private:
    KlSslEchoServer *m_server;
    QWebSocket *m_socket;
};
