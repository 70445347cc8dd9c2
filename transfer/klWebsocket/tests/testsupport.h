// Helpers shared by the LAN server tests: waiting on the event loop, and the independent python client.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <functional>

#include "waituntil.h"

// True when every member of `expected` is in `actual` with the same value.
bool containsAll(const QJsonObject &actual, const QJsonObject &expected);

QByteArray readAll(const QString &path);
void writeFile(const QString &path, const QByteArray &content);
// Reproducible bytes that do not compress to nothing.
QByteArray patternBytes(int size, quint32 seed = 1);
// Reproducible bytes that do not compress at all.
QByteArray randomBytes(int size, unsigned seed);

// The python websockets client (wsdriver.py), one command per call; the server keeps running meanwhile.
class WsDriver {
public:
    WsDriver();
    ~WsDriver();
    bool started() const { return m_started; }
    QJsonObject call(const QJsonObject &command, int ms = 15000);

    // source: the local address to connect from (another loopback address stands for another host).
    bool open(const QString &conn, const QString &url, const QString &source = QString());
    void text(const QString &conn, const QString &data);
    void json(const QString &conn, const QJsonObject &request);
    void chunk(const QString &conn, const QByteArray &data, qint64 declared = -1);
    void binary(const QString &conn, const QByteArray &raw);
    // The next frame as an object; empty with "timeout" or "closed" set when none came.
    QJsonObject recv(const QString &conn, double timeoutSeconds = 3.0);
    void close(const QString &conn);

private:
    QProcess m_process;
    QByteArray m_pending;
    bool m_started = false;
};
