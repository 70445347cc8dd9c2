/*
 * Accepts WebSocket connections and gives every admitted one a KlFileTransHandle, an inactivity
 * timer and, where it can, a frame reader that replaces Qt's. Frames arrive through readFrames()
 * or Qt's message signals, meet in textFrom() and binaryFrom(), and pass through handleFrame() to
 * the connection's handler. While a handler runs, m_current names its socket, which is how
 * sendJsonMessage() knows whom to answer. Questions about the printer leave as signals whose
 * reference arguments must be filled in before emit returns, so their receivers have to be
 * connected directly. The per-socket maps are filled in onNewConnection() and emptied in
 * socketDisconnected().
 */
#include "klsslechoserver.h"

#include <QDebug>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include "klfiletranshandle.h"
#include "uploadtuning.h"
#include "transfername.h"
#include "wsframes.h"

#include <sys/socket.h>

#include <cerrno>

namespace {
// Desktop applications of one household; more than this is a misbehaving client.
constexpr int kDefaultMaxConnections = 16;
// What one computer needs: a desktop application or two, and a reconnect while the old connection closes.
constexpr int kDefaultMaxPerPeer = 4;
// Silence allowed outside an upload, silence allowed between the pieces of an upload, and the
// longest a connection may live on requests that only ask.
constexpr int kDefaultIdleMs = 30000;
constexpr int kDefaultUploadMs = 60000;
constexpr int kDefaultPollIdleMs = 300000;

// Requests that only ask: they alone do not keep a connection open for ever.
bool onlyAsks(const QJsonObject &request) {
    // Text that is not a JSON object arrives here as an empty object, so its cmd is empty and it
    // counts as only asking: garbage cannot keep a connection open either.
    const QString cmd = request.value(QLatin1String("cmd")).toString();
    return cmd != QLatin1String("START_FILE") && cmd != QLatin1String("CANCEL_FILE") &&
           cmd != QLatin1String("START_PRINT") && cmd != QLatin1String("PRINT_PAUSE") &&
           cmd != QLatin1String("PRINT_STOP") && cmd != QLatin1String("PRINT_PARA_SET");
}

// One host, whichever way its address is written.
QHostAddress hostOf(const QHostAddress &address) {
    // An IPv4 peer may be reported in IPv4-mapped IPv6 form. Both forms are reduced to the same
    // IPv4 address, or one computer could be counted as two hosts in admits().
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip) : address;
}
// How long a closed connection may take over the closing handshake before it is cut.
constexpr int kCloseGraceMs = 2000;
// Room for a chunk that does not shrink, plus the overhead of its compressed form. For a chunk of
// 1 MiB that is 1048576 + 16384 + 4096 = 1069056 bytes. Changing the chunk size without the frame
// limit stops the build here.
static_assert(KlSslEchoServer::kMaxFrameBytes ==
                  KlFileTransHandle::kMaxChunkBytes + KlFileTransHandle::kMaxChunkBytes / 64 + 4096,
              "a frame holds one compressed piece");
// What Qt may hold of a connection whose frames we read: the rest waits in the kernel and is received straight
// into the message, instead of through Qt's buffer (a megabyte copy a piece on the upload's serial path).
constexpr qint64 kQtReadBytes = 16384;
}  // namespace

// A failed listen does not throw: the object exists but serves nobody, so the caller has to ask
// isListening() and can read the reason from listenError().
KlSslEchoServer::KlSslEchoServer(quint16 port, QString certPath, QString keyPath, QString outDir,
                                 WifiFileState *state, QObject *parent, const QHostAddress &address)
    : QObject(parent),
      m_server(new QWebSocketServer(QStringLiteral("SSL Echo Server"), QWebSocketServer::NonSecureMode, this)),
      m_state(state),
      m_maxConnections(kDefaultMaxConnections),
      m_maxPerPeer(kDefaultMaxPerPeer),
      m_idleMs(kDefaultIdleMs),
      m_uploadMs(kDefaultUploadMs),
      m_pollIdleMs(kDefaultPollIdleMs),
      m_printSuffixes(transfername::defaultPrintSuffixes()) {
    // The service is plain ws; the certificate and key would only feed a configuration that is never applied.
    Q_UNUSED(certPath);
    Q_UNUSED(keyPath);
    uploadtuning::keepPieceBuffersOnHeap();
    // Connecting the signals after listen() loses no client, because new connections are only
    // announced once the event loop runs.
    if (m_server->listen(address, port)) {
        qInfo() << "SSL Echo Server listening on port" << m_server->serverPort();
        connect(m_server, &QWebSocketServer::newConnection, this, &KlSslEchoServer::onNewConnection);
        connect(m_server, &QWebSocketServer::sslErrors, this, &KlSslEchoServer::onSslErrors);
    } else {
        m_listenError = m_server->errorString();
        qWarning() << "SSL Echo Server listen failed on port" << port << ":" << m_listenError;
    }
    qInfo() << "server start ";
    m_outDir = outDir;
}

// The order matters: stop accepting, cut the sockets' signals to this object, delete the handlers,
// and only then the sockets the handlers refer to.
KlSslEchoServer::~KlSslEchoServer() {
    qInfo() << "~";
    m_server->close();
    // Handlers go with this object as its children; the sockets may still be referenced by them until then.
    const QList<QWebSocket *> sockets = m_sockets;
    m_sockets.clear();
    // Destroying an open socket can emit disconnected(), which would run socketDisconnected() in
    // the middle of this teardown.
    for (QWebSocket *socket : sockets) {
        socket->disconnect(this);
    }
    for (KlWebHandle *handler : m_handlers) {
        delete handler;
    }
    m_handlers.clear();
    qDeleteAll(sockets);
}

bool KlSslEchoServer::isListening() const {
    return m_server->isListening();
}

QString KlSslEchoServer::listenError() const {
    return m_listenError;
}

quint16 KlSslEchoServer::serverPort() const {
    return m_server->serverPort();
}

// At least one connection stays possible, whatever is passed. Lowering the limit closes nothing;
// it only affects later calls of admits().
void KlSslEchoServer::setMaxConnections(int count) {
    m_maxConnections = qMax(1, count);
}

void KlSslEchoServer::setPrintFileSuffixes(const QStringList &suffixes) {
    m_printSuffixes = suffixes;
}

void KlSslEchoServer::onNewConnection() {
    while (m_server->hasPendingConnections()) {
        QWebSocket *socket = m_server->nextPendingConnection();
        if (socket == nullptr) {
            return;
        }
        // The socket comes as a child of the listening server; from here on this object owns it.
        socket->setParent(this);
        // A refused socket gets no handler and never enters m_sockets, so it takes up no place and
        // has to delete itself once closed.
        if (!admits(socket->peerAddress())) {
            qWarning() << "connection refused, too many clients:" << socket->peerAddress().toString();
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many connections"));
            continue;
        }
        qInfo() << "Your new Client connected:" << socket->peerName() << socket->origin();
        // These limits bind Qt's own reader, for connections that takeOverReading() leaves to it.
        // FrameTap gives our reader its limits.
        socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(kMaxFrameBytes));
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(kMaxFrameBytes));
        uploadtuning::setLowDelay(socket, m_server);
        // A connection is read either by our reader or through Qt's signals. With both, messages
        // could be handled twice.
        if (!takeOverReading(socket)) {
            connect(socket, &QWebSocket::textMessageReceived, this, &KlSslEchoServer::processTextMessage);
            connect(socket, &QWebSocket::binaryMessageReceived, this, &KlSslEchoServer::processBinaryMessage);
            connect(socket, &QWebSocket::binaryFrameReceived, this, &KlSslEchoServer::binaryFrameReceived);
        }
        connect(socket, &QWebSocket::disconnected, this, &KlSslEchoServer::socketDisconnected);

        auto *handler = new KlFileTransHandle(this, socket);
        handler->setOutDir(m_outDir);
        // finish carries checkState by reference, so the slot must have run before the handler's
        // emit returns.
        connect(handler, &KlFileTransHandle::finish, this, &KlSslEchoServer::onFinish, Qt::DirectConnection);
        connect(handler, &KlFileTransHandle::checkFile, this, &KlSslEchoServer::checkFile, Qt::DirectConnection);
        connect(handler, &KlFileTransHandle::cancle, this, &KlSslEchoServer::cancle, Qt::DirectConnection);
        connect(handler, &KlFileTransHandle::fileTranStart, this, &KlSslEchoServer::fileTranStart,
                Qt::DirectConnection);
        m_sockets.append(socket);
        m_handlers.append(handler);

        // As a child of the socket the timer dies with it, so the lambda cannot fire with a
        // deleted socket.
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] { onDeadline(socket); });
        m_deadlines.insert(socket, deadline);
        // Started before restartDeadline(), which reads the elapsed time; a new connection thus
        // begins with its full allowance for mere asking.
        m_lastWork[socket].start();
        restartDeadline(socket, false);
    }
}

// Outside an upload the shorter of two limits applies: the idle time, and what is left of
// m_pollIdleMs since the last real work. With the defaults and work done 290 s ago, 10000 ms are
// left, so the timer gets 10000 instead of 30000. A limit of 0 switches that limit off.
void KlSslEchoServer::restartDeadline(QWebSocket *socket, bool uploading) {
    QTimer *deadline = m_deadlines.value(socket);
    if (deadline == nullptr) {
        return;
    }
    int ms = uploading ? m_uploadMs : m_idleMs;
    if (!uploading && m_pollIdleMs > 0) {
        const qint64 left = qMax<qint64>(0, m_pollIdleMs - m_lastWork.value(socket).elapsed());
        ms = ms > 0 ? static_cast<int>(qMin<qint64>(ms, left)) : static_cast<int>(left);
        // An exhausted allowance must fire at once; left at 0 it would read as "no limit" below
        // and stop the timer.
        ms = qMax(ms, 1);
    }
    if (ms > 0) {
        deadline->start(ms);
    } else {
        deadline->stop();
    }
}

void KlSslEchoServer::onDeadline(QWebSocket *socket) {
    KlWebHandle *handler = handlerOf(socket);
    if (handler == nullptr) {
        return;
    }
    // Remembered before breakOff(), as the handler may no longer report an upload afterwards, and
    // the close reason depends on it.
    const bool uploading = handler->status() == 2;
    if (uploading) {
        qWarning() << "upload sent nothing for" << m_uploadMs << "ms, broken off:" << socket->peerAddress().toString();
        breakOff(handler);
    } else {
        qInfo() << "idle connection closed:" << socket->peerAddress().toString();
    }
    closeConnection(socket, QWebSocketProtocol::CloseCodeGoingAway,
                    uploading ? QStringLiteral("upload went silent") : QStringLiteral("idle"));
    // A peer that never answers the close would otherwise keep its place in m_sockets. With the
    // socket as context, the call lapses if the socket is deleted first.
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
}

// The status is asked before onDisconnect(), while the handler still reports the upload, so that
// listeners hear of a broken transfer only when one was running.
void KlSslEchoServer::breakOff(KlWebHandle *handler) {
    if (handler->status() == 2) {
        emit fileTranDisconnet();
    }
    handler->onDisconnect();
}

KlWebHandle *KlSslEchoServer::handlerOf(QWebSocket *socket) const {
    for (KlWebHandle *handler : m_handlers) {
        if (handler->hasSocket(socket)) {
            return handler;
        }
    }
    return nullptr;
}

// A quarter of the places is kept for hosts that have no connection yet. With 16 places and 4 per
// host, a newcomer gets in while fewer than 16 are taken, but a host already holding one only
// while fewer than 12 are. Connections being closed count until their disconnected signal arrives.
bool KlSslEchoServer::admits(const QHostAddress &peer) const {
    const QHostAddress host = hostOf(peer);
    int held = 0;
    for (QWebSocket *socket : m_sockets) {
        held += hostOf(socket->peerAddress()) == host ? 1 : 0;
    }
    const int keptForNewPeers = m_maxConnections / 4;
    const int limit = held == 0 ? m_maxConnections : m_maxConnections - keptForNewPeers;
    return held < m_maxPerPeer && m_sockets.size() < limit;
}

void KlSslEchoServer::handleFrame(QWebSocket *socket, bool piece, bool work,
                                  const std::function<void(KlWebHandle *)> &handle) {
    KlWebHandle *handler = handlerOf(socket);
    if (handler == nullptr) {
        return;
    }
    // Taken before handling, since the request itself may start or end an upload.
    const bool wasUploading = handler->status() == 2;
    if (work || (piece && wasUploading)) {
        m_lastWork[socket].start();
    }
    // The previous socket is restored, not cleared, so that a frame handled within another's
    // handling leaves the outer one's replies going to the right client.
    QWebSocket *previous = m_current;
    m_current = socket;
    handle(handler);
    m_current = previous;
    // Compared with the earlier status: a request that starts an upload switches to the upload
    // limit, and one that ends it switches back to the idle limit. A status question in mid-upload
    // changes nothing, and neither does a binary message outside an upload.
    const bool uploading = handler->status() == 2;
    // During an upload only its pieces (or its end) put the deadline off; otherwise any request does.
    if (piece ? wasUploading : (!wasUploading || !uploading)) {
        restartDeadline(socket, uploading);
    }
}

// Reading state of one connection we read ourselves. The TCP socket is only borrowed; closeSent
// keeps us from sending a second Close frame.
struct KlSslEchoServer::FrameTap {
    explicit FrameTap(QTcpSocket *connection) : tcp(connection), reader(kMaxFrameBytes, true, kMaxTextBytes) {}
    QTcpSocket *tcp;
    wsframes::FrameReader reader;
    bool closeSent = false;
};

bool KlSslEchoServer::takeOverReading(QWebSocket *socket) {
    QTcpSocket *tcp = uploadtuning::tcpSocketOf(socket, m_server);
    // Qt's reader goes off the connection first; should it not, two readers would split the stream.
    if (tcp == nullptr || !QObject::disconnect(tcp, SIGNAL(readyRead()), socket, nullptr)) {
        qWarning() << "frames of" << socket->peerAddress().toString() << "read by Qt";
        return false;
    }
    tcp->setReadBufferSize(kQtReadBytes);
    m_taps.insert(socket, std::make_shared<FrameTap>(tcp));
    connect(tcp, &QIODevice::readyRead, this, [this, socket] { readFrames(socket); });
    // Bytes Qt has already buffered may raise no further readyRead. The read is queued because
    // onNewConnection() has yet to create the handler, without which frames would be dropped.
    if (tcp->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, [this, socket] { readFrames(socket); }, Qt::QueuedConnection);
    }
    return true;
}

void KlSslEchoServer::readFrames(QWebSocket *socket) {
    using Event = wsframes::FrameReader::Event;
    const std::shared_ptr<FrameTap> tap = m_taps.value(socket);  // held while frames are handled
    if (tap == nullptr) {
        return;
    }
    QTcpSocket *tcp = tap->tcp;
    wsframes::FrameReader &reader = tap->reader;
    // A peer that never stops sending must not keep the event loop from the other connections: past the
    // budget the rest is read on a later turn.
    qint64 budget = 4 * kMaxFrameBytes;
    // Handling a frame can end in socketDisconnected(), which removes the tap; the loop then must
    // not go on with that connection. A queued call for a connection gone meanwhile ends at the
    // lookup above in the same way.
    while (reader.wanted() > 0 && budget > 0 && m_taps.value(socket) == tap) {
        qint64 got = 0;
        // What Qt has buffered came earlier in the stream than what the kernel still holds, so it
        // has to be read first.
        if (tcp->bytesAvailable() > 0) {
            got = tcp->read(reader.buffer(), reader.wanted());
        } else {
            // Qt's buffer is empty, so the kernel's bytes come next in the stream. Nothing there, or the peer's
            // end: Qt's own notifier sees to that.
            got = ::recv(static_cast<int>(tcp->socketDescriptor()), reader.buffer(),
                         static_cast<size_t>(reader.wanted()), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
        }
        if (got <= 0) {
            return;
        }
        budget -= got;
        if (budget <= 0) {
            // Queued here because the bytes left behind may not be announced again.
            QMetaObject::invokeMethod(this, [this, socket] { readFrames(socket); }, Qt::QueuedConnection);
        }
        switch (reader.advance(got)) {
        case Event::None:
        case Event::Pong:
            break;
        case Event::Text:
            textFrom(socket, QString::fromUtf8(reader.takeMessage()));
            break;
        case Event::Binary:
            binaryFrom(socket, reader.takeMessage());
            // The piece's acknowledgement leaves now, not on the event loop's next turn: the client waits for it.
            tcp->flush();
            break;
        case Event::Ping:
            tcp->write(wsframes::serverFrame(wsframes::Pong, reader.controlPayload()));
            break;
        case Event::Close:
        case Event::Failed:
            // The peer's close is answered with its code; a broken frame fails the connection with ours.
            if (!tap->closeSent) {
                // 1005 stands for "no code received" and must not appear on the wire, so a Close
                // without a code is answered with an empty one.
                const quint16 code = reader.closeCode();
                tcp->write(wsframes::serverFrame(wsframes::Close,
                                                 code == 1005 ? QByteArray() : wsframes::closePayload(code)));
                tap->closeSent = true;
            }
            // Pending writes, the Close frame among them, still go out before the connection ends.
            tcp->disconnectFromHost();
            return;
        }
    }
}

// Qt no longer reads a tapped connection and would not see the peer's answer, so the Close frame
// is written directly. The connection stays open until that answer reaches readFrames(), which
// then disconnects; closeSent prevents another Close there.
void KlSslEchoServer::closeConnection(QWebSocket *socket, quint16 code, const QString &reason) {
    const std::shared_ptr<FrameTap> tap = m_taps.value(socket);
    if (tap == nullptr) {
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
        return;
    }
    if (!tap->closeSent) {
        tap->tcp->write(wsframes::serverFrame(wsframes::Close, wsframes::closePayload(code, reason.toUtf8())));
        tap->closeSent = true;
    }
}

void KlSslEchoServer::textFrom(QWebSocket *socket, const QString &message) {
    const QJsonObject request = messageToJson(message);
    handleFrame(socket, false, !onlyAsks(request), [&](KlWebHandle *handler) { handler->processJson(request); });
}

// A piece is not declared as work: handleFrame() counts it as such only if an upload was running.
void KlSslEchoServer::binaryFrom(QWebSocket *socket, const QByteArray &message) {
    handleFrame(socket, true, false, [&](KlWebHandle *handler) { handler->processBinary(message); });
}

// sender() names the socket only while a signal is being delivered, so this slot must not be
// called directly.
void KlSslEchoServer::processTextMessage(QString message) {
    textFrom(qobject_cast<QWebSocket *>(sender()), message);
}

void KlSslEchoServer::processBinaryMessage(QByteArray message) {
    binaryFrom(qobject_cast<QWebSocket *>(sender()), message);
}

void KlSslEchoServer::binaryFrameReceived(QByteArray frame, bool isLastFrame) {
    Q_UNUSED(frame);
    Q_UNUSED(isLastFrame);
}

void KlSslEchoServer::socketDisconnected() {
    qInfo() << "Client disconnected";
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (socket == nullptr) {
        return;
    }
    // The handler may still be on the call stack when the connection drops, hence deleteLater()
    // and not delete.
    if (KlWebHandle *handler = handlerOf(socket)) {
        breakOff(handler);
        m_handlers.removeAll(handler);
        handler->deleteLater();
    }
    m_deadlines.remove(socket);
    m_lastWork.remove(socket);
    m_taps.remove(socket);
    // Only the call that actually removes the socket schedules its deletion.
    if (m_sockets.removeAll(socket) > 0) {
        socket->deleteLater();
    }
}

void KlSslEchoServer::onSslErrors(QList<QSslError> errors) {
    Q_UNUSED(errors);
    qWarning() << "Ssl errors occurred";
}

void KlSslEchoServer::onTextMessageReceived(QString message) {
    const QJsonObject object = messageToJson(message);
    // Iterates over a copy, as processing a message may change m_handlers.
    const QList<KlWebHandle *> handlers = m_handlers;
    for (KlWebHandle *handler : handlers) {
        handler->processJson(object);
    }
}

void KlSslEchoServer::onFinish(QString filePath, int &checkState) {
    emit finish(filePath, checkState);
}

// Looks at the handlers of all connections, so one client's transfer makes the printer busy for
// the others too. Status 2 gives 3, status 3 gives 4; the first such handler in connection order
// decides.
int KlSslEchoServer::busyCode() const {
    for (KlWebHandle *handler : m_handlers) {
        const int status = handler->status();
        if (status == 2) {
            return 3;
        }
        if (status == 3) {
            return 4;
        }
    }
    return 0;
}

// A busy code wins and the signal is not even emitted. Otherwise answer 1 becomes 0, -1 becomes 6
// and anything else 5, including the initial 0 when no receiver answers.
int KlSslEchoServer::getFileTransStatus(QString token, bool needCheckToken) {
    if (const int busy = busyCode()) {
        return busy;
    }
    int answer = 0;
    emit getPrintState(answer, token, needCheckToken);
    return answer == 1 ? 0 : (answer == -1 ? 6 : 5);
}

int KlSslEchoServer::getFilePrintStatus(QString token, bool needCheckToken) {
    if (const int busy = busyCode()) {
        return busy;
    }
    int answer = 0;
    emit getFilePrintState(answer, token, needCheckToken);
    return answer == 1 ? 0 : (answer == -1 ? 6 : 5);
}

// Unlike the two checks above, pausing does not ask busyCode(), so it goes through during a
// transfer as well. With no answer the result is 8.
int KlSslEchoServer::getPrintPauseStatus(QString token) {
    int answer = 0;
    emit sigDoPrintPause(answer, token);
    return answer == 1 ? 7 : (answer == -1 ? 6 : 8);
}

int KlSslEchoServer::getPrintStopStatus(QString token) {
    int answer = 0;
    emit sigDoPrintStop(answer, token);
    return answer == 1 ? 7 : (answer == -1 ? 6 : 8);
}

// Starts from a fresh record, so nothing the caller had in para survives, even when no receiver
// answers.
void KlSslEchoServer::getPrinterStatus(PrintStatusPara &para, QString token) {
    PrintStatusPara record;
    emit sigGetPrinterStatus(record, token);
    para = record;
}

// Starts from the caller's values, so fields a receiver leaves alone come back as they were sent.
void KlSslEchoServer::setPrintPara(PrintStatusPara &para, QString token) {
    PrintStatusPara record(para);
    emit sigSetPrintPara(record, token);
    para = record;
}

QString KlSslEchoServer::getVersionCheck() {
    QString version;
    emit sifGetVersionCheck(version);
    return version;
}

// Malformed text and JSON that is not an object, such as an array, both give an empty object.
QJsonObject KlSslEchoServer::messageToJson(QString message) const {
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

QString KlSslEchoServer::JsonToString(const QJsonObject &object) const {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Works only while handleFrame() is running a handler; at other times there is no addressee and
// the message is dropped.
void KlSslEchoServer::sendJsonMessage(const QJsonObject &object) {
    if (m_current == nullptr) {
        return;
    }
    m_current->sendTextMessage(JsonToString(object));
}
