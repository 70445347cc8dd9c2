#include "klsslechoclient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtEndian>

#include "uploadtuning.h"
#include "wsframes.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {
constexpr int kPieceBytes = 1048576;
// Deflating this much tells the speed of a whole piece to within its set-up cost.
constexpr int kSampleBytes = 65536;
constexpr int kDefaultReplyTimeoutMs = 30000;

// Byte entropy of a few spread samples of the piece, in bits per byte. Compressed data (PNG-coded layers,
// archives) comes close to 8; deflate would spend its time there for nothing.
double sampledEntropy(const char *data, int length) {
    constexpr int kSample = 4096;
    constexpr int kSamples = 4;
    unsigned counts[256] = {};
    int total = 0;
    for (int s = 0; s < kSamples; ++s) {
        const int size = qMin(kSample, length);
        const int offset =
            length > kSample ? static_cast<int>(static_cast<qint64>(length - kSample) * s / (kSamples - 1)) : 0;
        for (int i = 0; i < size; ++i) {
            ++counts[static_cast<unsigned char>(data[offset + i])];
        }
        total += size;
        if (length <= kSample) {
            break;
        }
    }
    double bits = 0;
    for (unsigned c : counts) {
        if (c != 0) {
            const double p = static_cast<double>(c) / total;
            bits -= p * std::log2(p);
        }
    }
    return bits;
}

QString str(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}
}  // namespace

KlSslEchoClient::KlSslEchoClient(const QUrl &url, QObject *parent)
    : QObject(parent), m_socket(QString(), QWebSocketProtocol::Version13) {
    // A piece goes out as one frame: the printer then takes it as it comes instead of joining fragments.
    m_socket.setOutgoingFrameSize(static_cast<quint64>(compressBound(kPieceBytes)) + 4);
    uploadtuning::keepPieceBuffersOnHeap();
    connect(&m_socket, &QWebSocket::connected, this, &KlSslEchoClient::onConnected);
    connect(&m_socket, QOverload<const QList<QSslError> &>::of(&QWebSocket::sslErrors), this,
            &KlSslEchoClient::onSslErrors);
    m_socket.open(url);
    m_url = url;
    m_keepAlive.setInterval(3000);
    connect(&m_keepAlive, &QTimer::timeout, this, &KlSslEchoClient::trying);
    connect(&m_socket, &QWebSocket::pong, this, &KlSslEchoClient::onPong);
    connect(&m_socket, &QWebSocket::stateChanged, this, &KlSslEchoClient::onStateChanged);
    m_replyTimer.setSingleShot(true);
    m_replyTimer.setInterval(kDefaultReplyTimeoutMs);
    connect(&m_replyTimer, &QTimer::timeout, this, &KlSslEchoClient::onReplyTimeout);
}

KlSslEchoClient::~KlSslEchoClient() {
    m_socket.disconnect(this);
    m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void KlSslEchoClient::openWithUrl(const QUrl &url) {
    m_url = url;
    m_socket.open(url);
}

void KlSslEchoClient::close() {
    m_closing = true;
    m_sending = false;
    if (m_transferring) {
        endTransfer();
    }
    m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
}

QAbstractSocket::SocketState KlSslEchoClient::socketConnectStatus() const {
    return m_socket.state();
}

void KlSslEchoClient::onConnected() {
    disconnect(&m_socket, &QWebSocket::textMessageReceived, this, &KlSslEchoClient::onTextMessageReceived);
    disconnect(&m_socket, &QWebSocket::disconnected, this, &KlSslEchoClient::onDisConnected);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &KlSslEchoClient::onTextMessageReceived);
    connect(&m_socket, &QWebSocket::disconnected, this, &KlSslEchoClient::onDisConnected);
    m_pingPending = false;
    m_missed = 0;
    m_keepAlive.start();
    uploadtuning::setLowDelay(&m_socket);
    emit connected();
}

void KlSslEchoClient::onDisConnected() {
    m_keepAlive.stop();
    // A lost connection ends the upload at once; the server keeps what it has for a later resume.
    if (m_transferring) {
        endTransfer();
    }
    if (m_closing) {
        emit pauseSuccess();
    } else {
        emit disconnected();
    }
    m_closing = false;
}

void KlSslEchoClient::onStateChanged(QAbstractSocket::SocketState state) {
    qDebug() << "onStateChanged(QAbstractSocket::SocketState state) =" << state;
    if (state == QAbstractSocket::ClosingState && !m_closing) {
        m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    }
}

void KlSslEchoClient::onSslErrors(QList<QSslError> errors) {
    Q_UNUSED(errors);
    qWarning() << "ssl Error!";
    m_socket.ignoreSslErrors();
}

void KlSslEchoClient::trying() {
    ++m_missed;
    if (!m_pingPending) {
        m_socket.ping(QByteArrayLiteral("ping"));
        m_pingPending = true;
    } else if (!m_closing && m_missed > 3) {
        // The printer stopped answering: drop the connection, which reports it as disconnected.
        m_keepAlive.stop();
        m_socket.abort();
    }
}

void KlSslEchoClient::onPong(qulonglong elapsedTime, QByteArray payload) {
    Q_UNUSED(elapsedTime);
    Q_UNUSED(payload);
    m_pingPending = false;
    m_missed = 0;
}

QString KlSslEchoClient::getFileKey(QFile &file) {
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    // The key names the content, so a changed file of the same size never resumes an older upload. The
    // library's SHA-256 uses the processor's SHA instructions where there are any.
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context != nullptr && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    QByteArray block(kPieceBytes, Qt::Uninitialized);
    qint64 got = 0;
    while (ok && (got = file.read(block.data(), block.size())) > 0) {
        ok = EVP_DigestUpdate(context.get(), block.constData(), static_cast<size_t>(got)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    ok = ok && got == 0 && EVP_DigestFinal_ex(context.get(), digest, &digestLength) == 1;
    file.close();
    const QByteArray sum(reinterpret_cast<const char *>(digest), static_cast<int>(digestLength));
    return ok ? QString::fromLatin1(sum.toHex()) : QString();
}

int PieceLevelChooser::level(int byContent) {
    m_sampleDue = false;
    if (byContent == 0) {
        return 0;
    }
    if (m_deflateNsPerByte < 0 || m_storedNsPerByte < 0) {
        // First the two cheap measures: deflating a sample, and a stored piece's round trip.
        m_sampleDue = m_deflateNsPerByte < 0;
        return 0;
    }
    // Deflating alone takes longer than a stored piece's whole round trip: no deflated piece can win, and
    // on slice data each one costs tens of milliseconds. Only a sample is timed then, now and again.
    const bool hopeless = m_deflateNsPerByte >= m_storedNsPerByte;
    if (!hopeless && !m_firstProbeSent) {
        m_firstProbeSent = true;
        return 1;  // deflate one piece and see what its round trip saves
    }
    const bool pays = !hopeless && m_deflatedNsPerByte >= 0 &&
                      m_storedNsPerByte - m_deflatedNsPerByte > m_deflateNsPerByte;
    if (++m_sinceProbe >= m_probeEvery) {
        // A probe that keeps losing is made less often.
        m_sinceProbe = 0;
        m_probeEvery = pays ? kProbeEvery : qMin(2 * m_probeEvery, kMaxProbeEvery);
        m_sampleDue = hopeless;
        return hopeless ? 0 : 1;
    }
    return pays ? 1 : 0;
}

namespace {
// Recent pieces count most; one odd piece does not flip the choice.
double smoothed(double previous, double sample) {
    return previous < 0 ? sample : previous + (sample - previous) / 4;
}
}  // namespace

void PieceLevelChooser::deflated(qint64 plainBytes, qint64 nanoseconds) {
    // The latest figure as it is: this side's own work, measured rarely, and it follows the content.
    if (plainBytes > 0) {
        m_deflateNsPerByte = static_cast<double>(nanoseconds) / static_cast<double>(plainBytes);
    }
}

void PieceLevelChooser::acknowledged(qint64 plainBytes, qint64 wireBytes, qint64 nanoseconds) {
    if (plainBytes <= 0) {
        return;
    }
    const double perByte = static_cast<double>(nanoseconds) / static_cast<double>(plainBytes);
    // A stored piece is a few bytes longer on the wire than in the file; a deflated one is shorter.
    double &kind = wireBytes >= plainBytes ? m_storedNsPerByte : m_deflatedNsPerByte;
    kind = smoothed(kind, perByte);
}

int KlSslEchoClient::compressionLevel(const char *data, int length) {
    return sampledEntropy(data, length) > 7.5 ? 0 : 1;
}

int KlSslEchoClient::pieceBound(int length) {
    const qint64 deflated = static_cast<qint64>(compressBound(static_cast<uLong>(qMax(0, length))));
    return 4 + static_cast<int>(qMax(deflated, wsframes::storedStreamBound(length)));
}

int KlSslEchoClient::compressPieceInto(char *out, const char *data, int length, int level) {
    // The form qUncompress reads: the length in 4 big-endian bytes, then one zlib stream.
    qToBigEndian<quint32>(static_cast<quint32>(qMax(0, length)), out);
    if (length <= 0) {
        return 4;  // as qCompress gives an empty piece
    }
    if (level == 0) {
        return 4 + static_cast<int>(wsframes::writeStored(out + 4, data, length));
    }
    uLongf packed = compressBound(static_cast<uLong>(length));
    if (compress2(reinterpret_cast<Bytef *>(out + 4), &packed, reinterpret_cast<const Bytef *>(data),
                  static_cast<uLong>(length), level) != Z_OK) {
        return 0;
    }
    return 4 + static_cast<int>(packed);
}

QByteArray KlSslEchoClient::compressPiece(const char *data, int length, int level) {
    QByteArray out(pieceBound(length), Qt::Uninitialized);
    out.resize(compressPieceInto(out.data(), data, length, level));
    return out;
}

void KlSslEchoClient::sendFile(QString path, QString filename, QString token) {
    QFile file(path);
    sendFileStart(file, filename, token);
}

void KlSslEchoClient::sendFileStart(QFile &file, QString filename, QString token) {
    const QString key = getFileKey(file);
    if (key.isEmpty()) {
        emit transError(NoKeyError, QString());
        return;
    }
    m_keyMap.insert(key, file.fileName());
    QJsonObject request{{"cmd", "START_FILE"},
                        {"filename", filename},
                        {"size", QString::number(file.size())},
                        {"offset", QStringLiteral("0")},
                        {"key", key}};
    if (!token.isEmpty()) {
        request.insert("token", token);
    }
    sendJsonMessage(request);
}

void KlSslEchoClient::cancel() {
    m_cancel = true;
    if (m_socket.state() != QAbstractSocket::UnconnectedState) {
        sendJsonMessage(QJsonObject{{"cmd", "CANCEL_FILE"}});
        m_sending = false;
        if (m_transferring) {
            endTransfer();
            m_cancel = true;  // stays pending until the server confirms
        }
    } else {
        m_socket.open(m_url);
    }
}

void KlSslEchoClient::versionCheckCmd() {
    sendJsonMessage(QJsonObject{{"cmd", "VERSION_CHECK"}});
}

void KlSslEchoClient::printStartCmd(QString filename, QString token) {
    sendJsonMessage(QJsonObject{{"filename", filename}, {"token", token}, {"cmd", "START_PRINT"}});
}

void KlSslEchoClient::printPauseCmd(QString token) {
    sendJsonMessage(QJsonObject{{"token", token}, {"cmd", "PRINT_PAUSE"}});
}

void KlSslEchoClient::printStopCmd(QString token) {
    sendJsonMessage(QJsonObject{{"token", token}, {"cmd", "PRINT_STOP"}});
}

void KlSslEchoClient::getPrintStatusCmd(QString token) {
    sendJsonMessage(QJsonObject{{"token", token}, {"cmd", "GET_PRINT_STATUS"}});
}

void KlSslEchoClient::setPrintParaCmd(QJsonObject para, QString token) {
    para.insert("token", token);
    para.insert("cmd", "PRINT_PARA_SET");
    sendJsonMessage(para);
}

void KlSslEchoClient::sendJsonMessage(QJsonObject message) {
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

QJsonObject KlSslEchoClient::messageToJson(QString message) {
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

void KlSslEchoClient::onTextMessageReceived(QString message) {
    const QJsonObject reply = messageToJson(message);
    if (str(reply, "version").toInt() == 1) {
        emit checkVersion();
    }
    const QString cmd = str(reply, "cmd");
    const int errorCode = reply.value("errorcode").toInt(0);
    if (cmd == QLatin1String("START_FILE")) {
        if (m_transferring) {
            return;
        }
        if (errorCode != 0) {
            emit transError(errorCode, QString());
        } else {
            beginTransFile(reply);
        }
    } else if (cmd == QLatin1String("START_DATA")) {
        m_replyTimer.stop();
        if (m_pieceClock.isValid()) {
            // Less the time this side spent on the next piece meanwhile: that is not the link's.
            m_levels.acknowledged(m_plainBytes, m_wireBytes,
                                  qMax<qint64>(0, m_pieceClock.nsecsElapsed() - m_prefetchNs));
            m_pieceClock.invalidate();
        }
        m_ready = true;
        emit fileTransProgress(m_keyMap.value(str(reply, "key")), str(reply, "size").toLongLong(),
                               str(reply, "received").toLongLong());
        if (m_transferring) {
            if (errorCode != 0) {
                // The piece was not stored; stop here, the server keeps the upload for a resume.
                endTransfer();
                emit transError(errorCode, QString());
            } else {
                sendNextPiece();
            }
        }
    } else if (cmd == QLatin1String("CHECK_DATA")) {
        qInfo() << "check_data key =" << str(reply, "key");
        qInfo() << "check_data checkstate =" << reply.value("checkstate").toInt();
        emit finish(m_keyMap.value(str(reply, "key")), reply.value("checkstate").toInt());
    } else if (cmd == QLatin1String("CANCEL_FILE") && errorCode == 0) {
        m_cancel = false;
        emit cancelFinished();
    } else if (cmd == QLatin1String("START_PRINT")) {
        const QString status = str(reply, "status");
        const QString filename = str(reply, "filename");
        qInfo() << "print start cmd =" << status;
        if (status == QLatin1String("BUSY")) {
            emit printErrorCode(1, filename);
        } else if (status == QLatin1String("CHECKING")) {
            emit printErrorCode(2, filename);
        }
        if (status == QLatin1String("CHECK_FALSE")) {
            emit printErrorCode(3, filename);
        } else if (status == QLatin1String("STARTED")) {
            emit printErrorCode(0, filename);
        } else if (status == QLatin1String("PRINT_TOKEN_ERROR")) {
            emit printErrorCode(4, filename);
        }
    } else if (cmd == QLatin1String("PRINT_PAUSE")) {
        qInfo() << "PRINT_PAUSE received status=" << str(reply, "status");
    } else if (cmd == QLatin1String("PRINT_STOP")) {
        qInfo() << "PRINT_STOP received status=" << str(reply, "status");
    } else if (cmd == QLatin1String("GET_PRINT_STATUS")) {
        emit getPrinterStatusInfo(reply);
    } else if (cmd == QLatin1String("PRINT_PARA_SET")) {
        qInfo() << "PRINT_PARA_SET status=" << str(reply, "status");
    }
    emit jsonMessageReceived(reply);
}

void KlSslEchoClient::beginTransFile(QJsonObject reply) {
    const QString key = str(reply, "key");
    const qint64 offset = str(reply, "offset").toLongLong();
    m_compress = reply.value("compress").toBool();
    const QString path = m_keyMap.value(key);
    m_ready = true;
    m_transferring = true;
    m_file.setFileName(path);
    if (path.isEmpty() || !m_file.open(QIODevice::ReadOnly)) {
        emit transError(OpenFileError, QString());
        qWarning() << "Can't open file for read" << path << key;
        m_transferring = false;
        return;
    }
    m_total = m_file.size();
    m_buffer.resize(kPieceBytes);
    m_frame.resize(wsframes::kMaxHeaderBytes + pieceBound(kPieceBytes));
    qInfo() << "start send";
    qInfo() << "_totalBytes = " << m_total;
    m_file.seek(offset);
    m_sent = offset;
    m_pieces = 0;
    m_prepared = false;
    m_sending = true;
    sendNextPiece();
}

void KlSslEchoClient::sendNextPiece() {
    if (!m_sending || !m_ready) {
        if (!m_sending) {
            endTransfer();
        }
        return;
    }
    if (m_cancel) {
        sendJsonMessage(QJsonObject{{"cmd", "CANCEL_FILE"}});
        m_sending = false;
        endTransfer();
        m_cancel = true;  // cleared by the server's confirmation
        return;
    }
    if (!m_prepared && !preparePiece()) {
        endTransfer();
        return;
    }
    m_prepared = false;
    m_ready = false;
    m_sent += m_preparedRead;
    ++m_pieces;
    qDebug() << "sendBytes=" << m_sent << " _totalBytes=" << m_total;
    m_wireBytes = m_preparedPayload;
    m_plainBytes = m_preparedRead;
    m_pieceClock.start();
    const bool gone = sendPreparedPiece();
    m_replyTimer.start();
    // While the printer stores this piece the next one is read and framed, when the connection took the
    // whole frame already; the protocol still sends it only on the acknowledgement.
    m_prefetchNs = 0;
    if (gone) {
        QElapsedTimer busy;
        busy.start();
        preparePiece();
        m_prefetchNs = busy.nsecsElapsed();
    }
}

bool KlSslEchoClient::preparePiece() {
    m_prepared = false;
    const qint64 read = m_file.read(m_buffer.data(), m_buffer.size());
    // An empty file still sends one empty piece, which completes the upload on the server.
    if (read < 0 || (read == 0 && (m_pieces > 0 || m_total > 0))) {
        return false;
    }
    const int length = static_cast<int>(read);
    char *payload = m_frame.data() + wsframes::kMaxHeaderBytes;
    int payloadLength = length;
    if (m_compress) {
        const int level = m_levels.level(compressionLevel(m_buffer.constData(), length));
        QElapsedTimer deflating;
        deflating.start();
        payloadLength = compressPieceInto(payload, m_buffer.constData(), length, level);
        if (level > 0) {
            m_levels.deflated(length, deflating.nsecsElapsed());
        } else if (m_levels.sampleDue()) {
            timeDeflatingSample(m_buffer.constData(), length);
        }
    } else {
        std::memcpy(payload, m_buffer.constData(), static_cast<size_t>(length));
    }
    m_preparedRead = read;
    m_preparedPayload = payloadLength;
    m_frameStart = wsframes::kMaxHeaderBytes;
    // Our own frame only on plain ws, where the TCP connection carries the frames as they are.
    if (m_socket.requestUrl().scheme() == QLatin1String("ws") && uploadtuning::tcpSocketOf(&m_socket) != nullptr) {
        // The header goes right in front of the payload, whose length decides its size.
        const quint32 key = QRandomGenerator::global()->generate();
        std::memcpy(m_maskKey, &key, sizeof m_maskKey);
        char head[wsframes::kMaxHeaderBytes];
        const int headLength =
            wsframes::writeHeader(head, wsframes::Binary, static_cast<quint64>(payloadLength), m_maskKey);
        m_frameStart -= headLength;
        std::memcpy(m_frame.data() + m_frameStart, head, static_cast<size_t>(headLength));
        wsframes::mask(payload, payloadLength, m_maskKey);
    }
    m_prepared = true;
    return true;
}

void KlSslEchoClient::timeDeflatingSample(const char *data, int length) {
    // From the middle of the piece: the start of a file is its header and previews.
    const int size = qMin(length, kSampleBytes);
    const char *sample = data + (length - size) / 2;
    std::vector<Bytef> out(compressBound(static_cast<uLong>(size)));
    uLongf packed = static_cast<uLongf>(out.size());
    QElapsedTimer deflating;
    deflating.start();
    if (size > 0 && compress2(out.data(), &packed, reinterpret_cast<const Bytef *>(sample),
                              static_cast<uLong>(size), 1) == Z_OK) {
        m_levels.deflated(size, deflating.nsecsElapsed());
    }
}

bool KlSslEchoClient::sendPreparedPiece() {
    char *payload = m_frame.data() + wsframes::kMaxHeaderBytes;
    QTcpSocket *tcp = uploadtuning::tcpSocketOf(&m_socket);
    if (m_frameStart == wsframes::kMaxHeaderBytes || tcp == nullptr) {
        if (m_frameStart != wsframes::kMaxHeaderBytes) {
            wsframes::mask(payload, m_preparedPayload, m_maskKey);  // Qt masks it itself
        }
        m_socket.sendBinaryMessage(QByteArray(payload, m_preparedPayload));
        return false;
    }
    const char *frame = m_frame.constData() + m_frameStart;
    const qint64 frameLength = wsframes::kMaxHeaderBytes - m_frameStart + m_preparedPayload;
    qint64 sent = 0;
    if (tcp->bytesToWrite() == 0) {
        // Nothing of Qt's is queued, so what the kernel takes now goes out in order; Qt queues the rest.
        sent = qMax<qint64>(0, ::send(static_cast<int>(tcp->socketDescriptor()), frame,
                                      static_cast<size_t>(frameLength), MSG_DONTWAIT | MSG_NOSIGNAL));
    }
    if (sent < frameLength) {
        tcp->write(frame + sent, frameLength - sent);
    }
    return sent == frameLength;
}

void KlSslEchoClient::onReplyTimeout() {
    if (!m_transferring) {
        return;
    }
    qWarning() << "upload: no reply from the printer";
    endTransfer();
    emit transError(ReplyTimeoutError, QStringLiteral("no reply"));
}

void KlSslEchoClient::endTransfer() {
    if (m_transferring || m_file.isOpen()) {
        qInfo() << "send end";
    }
    m_replyTimer.stop();
    m_buffer = QByteArray();
    m_frame = QByteArray();
    m_prepared = false;
    if (m_file.isOpen()) {
        m_file.close();
    }
    m_cancel = false;
    m_sending = false;
    m_transferring = false;
}
