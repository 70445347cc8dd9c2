/*
 * Ties a handler to one connection and passes its answers to the server, which sends them on the
 * connection whose frame it is handling.
 */
#include "klwebhandle.h"

#include "klsslechoserver.h"

KlWebHandle::KlWebHandle(QObject *parent, QWebSocket *socket)
    : QObject(parent), m_server(qobject_cast<KlSslEchoServer *>(parent)), m_socket(socket) {
    Q_ASSERT(m_server != nullptr);
}

KlWebHandle::~KlWebHandle() = default;

bool KlWebHandle::hasSocket(QWebSocket *socket) const {
    return socket != nullptr && socket == m_socket;
}

void KlWebHandle::sendMessage(const QJsonObject &message) {
    if (m_server != nullptr) {
        m_server->sendJsonMessage(message);
    }
}
