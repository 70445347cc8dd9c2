#include "klsslechoclient.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonDocument>

namespace {
constexpr int kPieceBytes = 1048576;
constexpr int kDefaultReplyTimeoutMs = 30000;

QString str(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}
}  // namespace

KlSslEchoClient::KlSslEchoClient(const QUrl &url, QObject *parent)
    : QObject(parent), m_socket(QString(), QWebSocketProtocol::Version13) {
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
    // The key names the content, so a changed file of the same size never resumes an older upload.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool ok = hash.addData(&file);
    file.close();
    return ok ? QString::fromLatin1(hash.result().toHex()) : QString();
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
    const QByteArray piece = QByteArray::fromRawData(m_buffer.constData(), static_cast<int>(read));
    m_socket.sendBinaryMessage(m_compress ? qCompress(piece) : QByteArray(piece.constData(), piece.size()));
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
