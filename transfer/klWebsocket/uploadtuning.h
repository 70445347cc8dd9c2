// Process and connection settings that keep a LAN upload at wire speed. Pieces are a megabyte each and
// stop-and-wait: every cost paid per piece is paid in series with the network.
#pragma once

class QObject;
class QTcpSocket;
class QWebSocket;

namespace uploadtuning {

// Sends small writes at once: a piece's last partial segment, held back until the previous segment is
// acknowledged, would wait out the peer's delayed acknowledgement. Call once the socket is connected; an
// accepted socket's TCP connection is looked up under the server object that accepted it.
void setLowDelay(QWebSocket *socket, QObject *server = nullptr);

// The TCP connection under a WebSocket, where the data path reads and writes its frames itself; null when
// it cannot be found. An accepted socket's is looked up under the server object that accepted it.
QTcpSocket *tcpSocketOf(QWebSocket *socket, QObject *server = nullptr);

// Qt copies each piece through a few buffers of its own (socket buffers, frame payload, the masked copy).
// glibc serves allocations of that size from fresh mappings and gives them back on free, so every piece
// page-faults its buffers in again, which costs more than the copying itself. Raises the mapping and trim
// thresholds once for the process, so those buffers are reused from the heap; at most a few megabytes stay
// reserved after a transfer.
void keepPieceBuffersOnHeap();

}  // namespace uploadtuning
