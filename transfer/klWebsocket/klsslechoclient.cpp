#include "klsslechoclient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QtEndian>

#include "uploadtuning.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cmath>
#include <memory>

namespace {
constexpr int kPieceBytes = 1048576;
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
    if (byContent == 0) {
        return 0;
    }
    if (m_deflateNsPerByte < 0 || m_wireNsPerByte < 0 || ++m_sinceProbe >= kProbeEvery) {
        m_sinceProbe = 0;
        return 1;
    }
    return m_savedFraction * m_wireNsPerByte > m_deflateNsPerByte ? 1 : 0;
}

namespace {
// Recent pieces count most; one odd piece does not flip the choice.
double smoothed(double previous, double sample) {
    return previous < 0 ? sample : previous + (sample - previous) / 4;
}
}  // namespace

void PieceLevelChooser::deflated(qint64 plainBytes, qint64 packedBytes, qint64 nanoseconds) {
    if (plainBytes <= 0) {
        return;
    }
    const double plain = static_cast<double>(plainBytes);
    m_deflateNsPerByte = smoothed(m_deflateNsPerByte, static_cast<double>(nanoseconds) / plain);
    m_savedFraction = smoothed(m_savedFraction, 1.0 - static_cast<double>(packedBytes) / plain);
}

void PieceLevelChooser::acknowledged(qint64 wireBytes, qint64 nanoseconds) {
    if (wireBytes > 0) {
        m_wireNsPerByte = smoothed(m_wireNsPerByte, static_cast<double>(nanoseconds) / static_cast<double>(wireBytes));
    }
}

int KlSslEchoClient::compressionLevel(const char *data, int length) {
    return sampledEntropy(data, length) > 7.5 ? 0 : 1;
}

QByteArray KlSslEchoClient::compressPiece(const char *data, int length, int level) {
    // The form qUncompress reads: the length in 4 big-endian bytes, then one zlib stream.
    if (length <= 0) {
        return QByteArray(4, '\0');  // as qCompress gives an empty piece
    }
    QByteArray out(4 + static_cast<int>(compressBound(static_cast<uLong>(length))), Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(length), out.data());
    uLongf packed = static_cast<uLongf>(out.size() - 4);
    if (compress2(reinterpret_cast<Bytef *>(out.data() + 4), &packed, reinterpret_cast<const Bytef *>(data),
                  static_cast<uLong>(length), level) != Z_OK) {
        return QByteArray();
    }
    out.resize(4 + static_cast<int>(packed));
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
    sendJsonMessage(QJsonObject{{"cmd", "START_FILE"},
                                {"filename", filename},
                                {"size", QString::number(file.size())},
                                {"offset", QStringLiteral("0")},
                                {"key", key},
                                {"token", token}});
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
            m_levels.acknowledged(m_wireBytes, m_pieceClock.nsecsElapsed());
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
    qInfo() << "start send";
    qInfo() << "_totalBytes = " << m_total;
    m_file.seek(offset);
    m_sent = offset;
    m_pieces = 0;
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
    const qint64 read = m_file.read(m_buffer.data(), m_buffer.size());
    // An empty file still sends one empty piece, which completes the upload on the server.
    if (read < 0 || (read == 0 && (m_pieces > 0 || m_total > 0))) {
        endTransfer();
        return;
    }
    m_ready = false;
    m_sent += read;
    ++m_pieces;
    qDebug() << "sendBytes=" << m_sent << " _totalBytes=" << m_total;
    const int length = static_cast<int>(read);
    QByteArray piece;
    if (m_compress) {
        const int level = m_levels.level(compressionLevel(m_buffer.constData(), length));
        QElapsedTimer deflating;
        deflating.start();
        piece = compressPiece(m_buffer.constData(), length, level);
        if (level > 0) {
            m_levels.deflated(length, piece.size(), deflating.nsecsElapsed());
        }
    } else {
        piece = QByteArray(m_buffer.constData(), length);
    }
    m_wireBytes = piece.size();
    m_pieceClock.start();
    m_socket.sendBinaryMessage(piece);
    m_replyTimer.start();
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
    m_buffer.clear();
    m_buffer.squeeze();
    if (m_file.isOpen()) {
        m_file.close();
    }
    m_cancel = false;
    m_sending = false;
    m_transferring = false;
}
