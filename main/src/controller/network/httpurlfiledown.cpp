/*
 * Fetches one URL into a file with blocking socket calls on a thread that runs no event loop.
 * run() hands the URL to down_test, which has geturl connect, send the request and read the
 * header, then copies the body from the same socket to disk. Every wait goes through waitFor,
 * which polls in short steps so that m_abort, set from other threads, is noticed. The slot claimed
 * in the constructor is returned once and not claimed again, so an instance serves a single
 * download; a second start ends in signalDownloadError.
 */
#include "network/httpurlfiledown.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>

#include <mutex>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/logcategories.h"

namespace {

// Length of one blocking socket call. It bounds how late waitFor notices an abort, so a larger
// value makes closeDownload and the destructor slower.
const int kStepMs = 20;
const int kBuffer = 16384;

// 1 when bytes are there, -1 when the peer has closed with nothing left, else 0 after waiting ms.
int readable(QSslSocket &socket, int ms) {
    // The second look at bytesAvailable matters because waitForReadyRead can return false when the
    // peer closes, although its last bytes are already buffered.
    if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(ms) || socket.bytesAvailable() > 0) {
        return 1;
    }
    return socket.state() == QAbstractSocket::UnconnectedState ? -1 : 0;
}

// Where a GET goes: the host as connected to (brackets of an IPv6 address taken off), the "host[:port]" of
// the request's HOST line, and the path.
struct UrlTarget {
    bool tls = false;
    QString host, hostPort, path;
    quint16 port = 80;
};

// An http or https URL split for a GET; false, with the reason logged, for one this client refuses (blanks or
// control characters, a host or path longer than the request buffer takes, a bad port).
bool parseUrl(const QString &url, UrlTarget &t) {
    if (url.isEmpty()) {
        qCWarning(lcNetwork) << "url null";
        return false;
    }
    const bool tls = url.startsWith("https://");
    if (!tls && !url.startsWith("http://")) {
        qCWarning(lcNetwork) << "url err=" << url;
        return false;
    }
    const QString rest = url.mid(tls ? 8 : 7);
    const int slash = rest.indexOf('/');
    const QString hostPort = slash < 0 ? rest : rest.left(slash);
    const QString path = slash < 0 ? QString("/") : rest.mid(slash);
    // A blank, CR or LF copied into the request would end its first line or a header line early,
    // so the whole URL is checked before any part is used.
    for (const QChar c : url) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) {
            qCWarning(lcNetwork) << "url err= (blank or control character)" << url.left(200);
            return false;
        }
    }
    if (hostPort.isEmpty() || hostPort.toUtf8().size() > HttpUrlFileDown::kMaxHostOrPath ||
        path.toUtf8().size() > HttpUrlFileDown::kMaxHostOrPath) {
        qCWarning(lcNetwork) << "url err= (host or path too long)" << url.left(200);
        return false;
    }
    QString host = hostPort;
    quint16 port = tls ? 443 : 80;
    // The last colon starts a port only when no bracket follows it. "[::1]:8443" gives ":8443" and
    // so port 8443, while "[::1]" gives ":1]", which belongs to the address, and the default port
    // stays.
    const int colon = hostPort.lastIndexOf(':');
    if (colon >= 0 && !hostPort.mid(colon).contains(']')) {
        bool ok = false;
        const uint p = hostPort.mid(colon + 1).toUInt(&ok);
        if (!ok || p == 0 || p > 65535) {
            qCWarning(lcNetwork) << "url err= (port)" << url.left(200);
            return false;
        }
        port = static_cast<quint16>(p);
        host = hostPort.left(colon);
    }
    if (host.startsWith('[') && host.endsWith(']')) {
        host = host.mid(1, host.size() - 2);
    }
    // The target is filled in only after every check has passed; a refused URL leaves it
    // untouched.
    t.tls = tls;
    t.host = host;
    t.hostPort = hostPort;
    t.path = path;
    t.port = port;
    return true;
}

// The status code of an answer's head (0 when its first line is no HTTP status line) and its Content-Length
// (-1 when absent or not a number).
void readStatusAndLength(const QByteArray &head, int &status, qint64 &length) {
    const QList<QByteArray> lines = head.split('\n');
    // "HTTP/1.1 200 OK" splits into three parts and the second gives 200. value() returns an empty
    // array for a missing part, so a truncated line yields 0 instead of an out-of-range access.
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    status = statusLine.value(0).startsWith("HTTP/") ? statusLine.value(1).toInt() : 0;
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Content-Length")) {
            const int sep = line.indexOf(':');
            bool ok = false;
            // ok stays false when the line has no colon, so that case also ends as -1, the same as
            // an unreadable or negative number. The first matching line decides.
            const qint64 n = sep < 0 ? -1 : line.mid(sep + 1).trimmed().toLongLong(&ok);
            length = ok && n >= 0 ? n : -1;
            qCDebug(lcNetwork) << "m_bytesTotal == " << length;
            break;
        }
    }
}

// True means free (or, in the device build, "asked to stop"); only slot 0 starts free.
std::mutex g_slotLock;
bool b_isExisting[HttpUrlFileDown::kSlotCount] = {true};

}  // namespace

HttpUrlFileDown::HttpUrlFileDown(QObject *parent) : QThread(parent) {
    std::lock_guard<std::mutex> lock(g_slotLock);
    for (int i = 0; i < kSlotCount; ++i) {
        if (b_isExisting[i]) {
            b_isExisting[i] = false;
            m_id = i;
            m_slotHeld = true;
            break;
        }
    }
    qCDebug(lcNetwork) << "m_id:" << m_id;
}

HttpUrlFileDown::~HttpUrlFileDown() {
    // The order matters: the thread must have ended before members it uses are destroyed, and the
    // slot may pass to another downloader only when this transfer no longer runs.
    m_abort = true;
    wait();
    releaseSlot();
}

// These setters write plain fields that run() reads without a lock, so call them before start().
void HttpUrlFileDown::setUrl(const QString &url) { m_strUrl = url; }
void HttpUrlFileDown::setFileName(const QString &fileName) { m_fileName = fileName; }
void HttpUrlFileDown::setDownloadFileType(int type) { m_downloadFileType = type; }
void HttpUrlFileDown::setDownInto(bool downInto) { m_downInto = downInto; }
void HttpUrlFileDown::setReceiveTimeout(int ms) { m_receiveTimeoutMs = ms; }

void HttpUrlFileDown::reset() {
    m_bytesReceived = 0;
    m_bytesTotal = 0;
}

void HttpUrlFileDown::removeFile(const QString &path) {
    const QString host = devicePath(path);
    if (QFile::exists(host)) {
        QFile::remove(host);
    }
}

void HttpUrlFileDown::releaseSlot() {
    // The exchange lets just one caller return the slot. run(), closeDownload and the destructor
    // may all get here, and a second release could free a slot that a newer downloader has since
    // taken.
    if (m_slotHeld.exchange(false)) {
        std::lock_guard<std::mutex> lock(g_slotLock);
        b_isExisting[m_id] = true;
    }
}

void HttpUrlFileDown::closeDownload() {
    // Nothing sets this flag back to false, so a cancelled instance cannot be started again.
    m_abort = true;
    if (!isRunning()) {
        releaseSlot();  // no transfer will start on it: run() sees the abort first
    }
}

void HttpUrlFileDown::run() {
    qCDebug(lcNetwork) << "HttpUrlFileDown::run()------in-- id=" << m_id;
    // An abort seen here, before the transfer begins, is reported as an error, unlike one during
    // the transfer. The test also precedes removeModelFile, so a refused start deletes no print
    // files.
    if (m_id == -1 || m_abort || !m_slotHeld) {
        emit signalDownloadError();
        return;
    }
    if (m_downloadFileType == 1) {
        removeModelFile("/mnt/UDISK/", false);
    }
    const Outcome outcome = down_test(m_strUrl, m_fileName);
    // The slot is free before the owner hears of the end, so it can start the next download at once.
    releaseSlot();
    qCDebug(lcNetwork) << "HttpUrlFileDown::run()-------out-- id=" << m_id;
    if (outcome == Outcome::Done) {
        emit signalReplyFinished(0);
    } else if (outcome == Outcome::Failed) {
        emit signalDownloadError();
    }
}

// step(ms) returns a positive number for success, a negative one for failure and 0 to be called
// again. The clock starts anew with each call, so the time-out limits a single wait and not the
// whole download.
template <typename Step>
bool HttpUrlFileDown::waitFor(Step step) {
    QElapsedTimer idle;
    idle.start();
    while (!m_abort) {
        const int result = step(kStepMs);
        if (result != 0) {
            return result > 0;
        }
        if (idle.elapsed() >= m_receiveTimeoutMs) {
            return false;
        }
    }
    return false;
}

bool HttpUrlFileDown::geturl(const QString &url, Answer &answer) {
    UrlTarget target;
    if (!parseUrl(url, target)) {
        return false;
    }
    const bool tls = target.tls;
    const QString &hostPort = target.hostPort;
    const QString &path = target.path;
    qCDebug(lcNetwork) << "GET = \n" << path << "host = \n" << hostPort << "url = \n" << url;

    // "Connection: close" makes the server close after its answer, which is what ends a body sent
    // without a length.
    const QByteArray request = "GET " + path.toUtf8() + " HTTP/1.1\r\nHOST: " + hostPort.toUtf8() +
                               "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    // The fixed text takes 69 bytes and the request may have 1023 at most, so host and path share
    // 954 bytes, although parseUrl lets each one reach 1023 alone.
    if (request.size() >= kRequestBuffer) {
        qCWarning(lcNetwork) << "request too long for its buffer:" << request.size();
        return false;
    }
    qCDebug(lcNetwork) << "request = \n" << request;

    // The socket is created here, on the transfer thread, because a Qt socket must be used on the
    // thread it belongs to. down_test owns it through answer and destroys it on that thread too.
    answer.socket = std::make_unique<QSslSocket>();
    QSslSocket &socket = *answer.socket;
    if (tls) {
        socket.setSslConfiguration(cloudSslConfiguration());
        socket.connectToHostEncrypted(target.host, target.port);
    } else {
        socket.connectToHost(target.host, target.port);
    }
    // For https one time-out covers both the TCP connection and the TLS handshake. A step that
    // merely timed out returns 0; only an unconnected socket ends the wait early.
    const bool connected = waitFor([&](int ms) {
        if (tls ? socket.waitForEncrypted(ms) : socket.waitForConnected(ms)) {
            return 1;
        }
        return socket.state() == QAbstractSocket::UnconnectedState ? -1 : 0;
    });
    if (!connected || (tls && !socket.isEncrypted())) {
        qCWarning(lcNetwork) << "connect error" << socket.errorString() << socket.sslHandshakeErrors().size();
        return false;
    }
    socket.write(request);
    const bool sent = waitFor([&](int ms) {
        if (socket.bytesToWrite() == 0) {
            return 1;
        }
        socket.waitForBytesWritten(ms);
        return socket.state() == QAbstractSocket::UnconnectedState ? -1 : 0;
    });
    if (!sent) {
        qCWarning(lcNetwork) << "向服务器发送请求的request失败!";
        return false;
    }

    QByteArray head;
    const int headLength = getHttpHead(socket, head);
    qCDebug(lcNetwork) << "head = \n" << head << "\n headLenth==" << headLength;
    if (headLength < 0) {
        return false;
    }
    readStatusAndLength(head, answer.status, answer.length);
    return true;
}

int HttpUrlFileDown::getHttpHead(QSslSocket &socket, QByteArray &head) {
    // Counts CR and LF characters in a row: the end of a header line brings it to 2, the next
    // letter resets it to 0, and the blank line's "\r\n\r\n" reaches 4. Reading single bytes
    // leaves the start of the body in the socket for down_test.
    int breaks = 0;
    while (breaks < 4) {
        char c = 0;
        if (!socket.getChar(&c)) {
            const bool more = waitFor([&](int ms) { return readable(socket, ms); });
            if (!more || socket.bytesAvailable() == 0) {
                qCWarning(lcNetwork) << "header not complete:" << socket.errorString();
                return -1;
            }
            continue;
        }
        // Tested before the append, so a header of exactly 2048 bytes still passes.
        if (head.size() >= kHeaderBuffer) {
            qCWarning(lcNetwork) << "header longer than" << kHeaderBuffer << "bytes, refused";
            return -1;
        }
        head.append(c);
        breaks = (c == '\r' || c == '\n') ? breaks + 1 : 0;
    }
    return head.size();
}

HttpUrlFileDown::Outcome HttpUrlFileDown::down_test(const QString &url, const QString &path) {
    Answer answer;
    const QString hostPath = devicePath(path);
    if (!geturl(url, answer)) {
        qCWarning(lcNetwork) << "sockfd fail = " << -1;
        // geturl returns false for an abort as well, so the flag decides whether the owner gets an
        // error signal.
        return m_abort ? Outcome::Aborted : Outcome::Failed;
    }
    QSslSocket &socket = *answer.socket;
    // An earlier file at the target survives a failed connection or header, but is removed once a
    // header has been read, whatever its status.
    QFile::remove(hostPath);
    if (answer.status != 200) {
        qCWarning(lcNetwork) << "HttpUrlFileDown: answer" << answer.status << "for" << url;
        return Outcome::Failed;
    }
    QFile file(hostPath);
    // Unbuffered: what has arrived is in the file, as with the device build's write().
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qCWarning(lcNetwork) << "fd = " << -1 << hostPath;
        return Outcome::Failed;
    }
    m_bytesTotal = answer.length;
    m_bytesReceived = 0;
    int lastPercent = 0;
    char buffer[kBuffer];
    // Failed is the starting value, so a break that sets nothing else, such as after a short
    // write, counts as a failure.
    Outcome outcome = Outcome::Failed;
    while (true) {
        if (m_abort) {
            outcome = Outcome::Aborted;
            break;
        }
        // A length of 0 ends here on the first pass and leaves an empty file; -1 skips the test
        // and leaves the end to the server's close.
        if (m_bytesTotal >= 0 && m_bytesReceived >= m_bytesTotal) {
            qCDebug(lcNetwork) << "rev finish!" << m_bytesReceived;
            outcome = Outcome::Done;
            break;
        }
        const qint64 n = socket.read(buffer, sizeof(buffer));
        if (n > 0) {
            if (file.write(buffer, n) != n) {
                qCWarning(lcNetwork) << "HttpUrlFileDown: write failed" << file.errorString();
                break;
            }
            m_bytesReceived += n;
            if (m_bytesTotal > 0) {
                // Signals only when the whole percentage rises: with 200000 bytes in total, a
                // first read of 16384 gives 8 and one signal. Without a length there is no
                // progress signal.
                const int percent = static_cast<int>(m_bytesReceived * 100 / m_bytesTotal);
                if (percent > lastPercent) {
                    lastPercent = percent;
                    emit signalDownloadProcess(m_bytesReceived, m_bytesTotal);
                }
            }
            continue;
        }
        if (n < 0 || socket.state() == QAbstractSocket::UnconnectedState) {
            if (m_bytesTotal < 0 && socket.bytesAvailable() == 0) {
                outcome = Outcome::Done;  // without a length the close ends the body
            } else {
                qCWarning(lcNetwork) << "HttpUrlFileDown: the server closed after" << m_bytesReceived << "of" << m_bytesTotal;
            }
            // Bytes still buffered after the close are read on the next pass; the loop ends only
            // when none are left.
            if (socket.bytesAvailable() == 0) {
                break;
            }
            continue;
        }
        // A close (-1) is turned into 1 so that the loop comes round and judges it above. A false
        // result therefore means only an abort or the time-out.
        const bool more = waitFor([&](int ms) { return readable(socket, ms) == 0 ? 0 : 1; });
        if (!more) {
            if (m_abort) {
                outcome = Outcome::Aborted;
            } else {
                qCWarning(lcNetwork) << "HttpUrlFileDown: nothing received for" << m_receiveTimeoutMs << "ms";
            }
            break;
        }
    }
    file.close();
    socket.abort();
    qCDebug(lcNetwork) << "down_test-------out";
    return outcome;
}
