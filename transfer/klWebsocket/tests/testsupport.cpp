/*
 * Provides file and test-data helpers, and drives WebSocket connections through a Python child
 * process. Each WsDriver command is one line of JSON on the child's stdin, answered by one line on
 * its stdout. All commands go through call(), which waits for that answer, so they run strictly
 * one after another. Connections are told apart by the name given as conn.
 */
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <random>

// Extra keys in actual are ignored, so {"a":1,"b":2} contains {"a":1}. Nested objects must match
// exactly.
bool containsAll(const QJsonObject &actual, const QJsonObject &expected) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key()) || actual.value(it.key()) != it.value()) {
            return false;
        }
    }
    return true;
}

// A file that can't be opened gives the same empty result as an empty file.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(content);
    }
}

QByteArray patternBytes(int size, quint32 seed) {
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Bytes 0, 7, 14 and so on are zero, so the data always has embedded NULs; the same seed
        // repeats the same bytes.
        out[i] = static_cast<char>((i % 7 == 0) ? 0 : (x & 0xff));
    }
    return out;
}

QByteArray randomBytes(int size, unsigned seed) {
    // The standard fixes mt19937's sequence, so a seed gives the same bytes on every platform.
    std::mt19937 rng(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

WsDriver::WsDriver() {
    m_process.setProgram(QStringLiteral(TESSARON_PYTHON));
    m_process.setArguments({QStringLiteral(WSDRIVER_PY)});
    // Only stdout carries answers; the child's error output goes to the test's own stderr.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    m_started = m_process.waitForStarted(5000);
}

WsDriver::~WsDriver() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.write("{\"op\":\"quit\"}\n");
        m_process.closeWriteChannel();
        // The child gets 3 seconds to leave by itself before it is killed.
        if (!waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
}

QJsonObject WsDriver::call(const QJsonObject &command, int ms) {
    if (!m_started) {
        return QJsonObject{{"ok", false}, {"error", "driver not started"}};
    }
    // Compact JSON has no line breaks, so the added newline reliably ends the command.
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
    int newline = -1;
    const bool got = waitUntil(
        [&] {
            m_pending += m_process.readAllStandardOutput();
            newline = m_pending.indexOf('\n');
            // A child that has exited ends the wait early; the newline check below then tells this
            // from an answer.
            return newline >= 0 || m_process.state() == QProcess::NotRunning;
        },
        ms);
    if (!got || newline < 0) {
        return QJsonObject{{"ok", false}, {"error", "no answer from driver"}};
    }
    const QByteArray line = m_pending.left(newline);
    // Bytes after the newline stay in m_pending for the next call.
    m_pending.remove(0, newline + 1);
    return QJsonDocument::fromJson(line).object();
}

bool WsDriver::open(const QString &conn, const QString &url, const QString &source) {
    QJsonObject command{{"op", "open"}, {"conn", conn}, {"url", url}};
    if (!source.isEmpty()) {
        command.insert("source", source);
    }
    return call(command).value("ok").toBool();
}

void WsDriver::text(const QString &conn, const QString &data) {
    call({{"op", "text"}, {"conn", conn}, {"data", data}});
}

void WsDriver::json(const QString &conn, const QJsonObject &request) {
    text(conn, QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
}

void WsDriver::chunk(const QString &conn, const QByteArray &data, qint64 declared) {
    QJsonObject command{{"op", "chunk"}, {"conn", conn}, {"hex", QString::fromLatin1(data.toHex())}};
    // A negative value leaves the field out, while 0 is sent as a declared size.
    if (declared >= 0) {
        command.insert("declared", declared);
    }
    call(command);
}

void WsDriver::binary(const QString &conn, const QByteArray &raw) {
    call({{"op", "binary"}, {"conn", conn}, {"hex", QString::fromLatin1(raw.toHex())}});
}

QJsonObject WsDriver::recv(const QString &conn, double timeoutSeconds) {
    // The wait outlasts the driver's own timeout by 5 seconds, so the driver can report it first:
    // 2.5 seconds gives 7500 ms.
    const QJsonObject answer =
        call({{"op", "recv"}, {"conn", conn}, {"timeout", timeoutSeconds}}, static_cast<int>(timeoutSeconds * 1000) + 5000);
    if (!answer.value("ok").toBool()) {
        return answer;
    }
    // On success the caller gets the parsed frame itself, without ok; a frame that isn't a JSON
    // object becomes an empty object.
    return QJsonDocument::fromJson(answer.value("frame").toString().toUtf8()).object();
}

void WsDriver::close(const QString &conn) {
    call({{"op", "close"}, {"conn", conn}});
}
