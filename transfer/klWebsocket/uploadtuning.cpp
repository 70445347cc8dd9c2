#include "uploadtuning.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <malloc.h>

#include <mutex>

namespace uploadtuning {

QTcpSocket *tcpSocketOf(QWebSocket *socket, QObject *server) {
    const QList<QTcpSocket *> own = socket->findChildren<QTcpSocket *>();
    if (own.size() == 1) {
        return own.first();
    }
    if (!own.isEmpty() || server == nullptr) {
        return nullptr;
    }
    // An accepted connection's TCP socket stays with the server object; it is the one of the same ports.
    for (QTcpSocket *tcp : server->findChildren<QTcpSocket *>()) {
        if (tcp->peerPort() == socket->peerPort() && tcp->localPort() == socket->localPort() &&
            tcp->peerAddress() == socket->peerAddress()) {
            return tcp;
        }
    }
    return nullptr;
}

void setLowDelay(QWebSocket *socket, QObject *server) {
    if (QTcpSocket *tcp = tcpSocketOf(socket, server)) {
        tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
}

void keepPieceBuffersOnHeap() {
    // Above a piece with its frame and socket copies; the largest layer buffers stay mapped.
    constexpr int kMapThreshold = 4 << 20;
    constexpr int kTrimThreshold = 16 << 20;
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef __GLIBC__
        mallopt(M_MMAP_THRESHOLD, kMapThreshold);
        mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
    });
}

}  // namespace uploadtuning
