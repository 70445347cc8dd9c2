#include "uploadtuning.h"

#include <QAbstractSocket>
#include <QWebSocket>

#include <malloc.h>

#include <mutex>

namespace uploadtuning {

void setLowDelay(QWebSocket *socket, QObject *server) {
    QList<QAbstractSocket *> sockets = socket->findChildren<QAbstractSocket *>();
    if (sockets.isEmpty() && server != nullptr) {
        // An accepted connection's TCP socket stays with the server object; it is the one of the same ports.
        for (QAbstractSocket *tcp : server->findChildren<QAbstractSocket *>()) {
            if (tcp->peerPort() == socket->peerPort() && tcp->localPort() == socket->localPort() &&
                tcp->peerAddress() == socket->peerAddress()) {
                sockets.append(tcp);
            }
        }
    }
    for (QAbstractSocket *tcp : sockets) {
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
