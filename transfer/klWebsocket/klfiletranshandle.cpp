#include "klfiletranshandle.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "durablefile.h"
#include "klsslechoserver.h"
#include "printstatuspara.h"
#include "transfername.h"
#include "wsframes.h"

namespace {

const QString kTmpName = QStringLiteral("wifi_tranfer.tmp");

// Request members are read as strings whatever the client sent.
QString str(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// An announced size: decimal digits only; -1 for anything else (a sign, spaces, a number past 64 bits).
qint64 toSize(const QString &text) {
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return -1;
        }
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : -1;
}

// Disk space a file really takes: a temporary file left by a broken upload is mostly a hole.
qint64 allocatedBytes(const QString &path) {
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return static_cast<qint64>(info.st_blocks) * 512;
}

// A chunk is a 4-byte big-endian size, then a zlib stream. Gives where the piece's bytes lie: in the chunk
// itself when it came stored (checked, not copied), else inflated into `inflated`. Inflates into exactly the
// declared size, so a stream that would go on past it (a decompression bomb) costs no more than that.
bool unpackChunk(const QByteArray &chunk, qint64 maxBytes, QByteArray &inflated,
                 std::vector<wsframes::Span> &spans) {
    spans.clear();
    if (chunk.size() < 4) {
        return false;
    }
    const quint32 declared = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(chunk.constData()));
    if (declared > maxBytes) {
        qWarning() << "upload: chunk refused, declared size" << declared;
        return false;
    }
    if (declared == 0 && chunk.size() == 4) {
        return true;  // how Qt's compressed-block format writes nothing
    }
    switch (wsframes::storedSpans(chunk.constData() + 4, chunk.size() - 4, declared, spans)) {
    case wsframes::Unstored::Ok:
        return true;
    case wsframes::Unstored::Corrupt:
        return false;
    case wsframes::Unstored::NotStored:
        break;
    }
    // One buffer for every inflated piece of the upload: a fresh megabyte a piece is mostly page faults.
    inflated.resize(static_cast<int>(declared));
    char none = 0;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.constData() + 4));
    stream.avail_in = static_cast<uInt>(chunk.size() - 4);
    stream.next_out = reinterpret_cast<Bytef *>(declared > 0 ? inflated.data() : &none);
    stream.avail_out = declared;
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (result != Z_STREAM_END || stream.avail_out != 0) {
        return false;
    }
    if (declared > 0) {
        spans.push_back({inflated.constData(), declared});
    }
    return true;
}

// Writes the spans one after the other from offset, all or nothing said: false when any byte was not written.
bool writeSpansAt(int fd, qint64 offset, std::vector<wsframes::Span> spans) {
    std::vector<iovec> parts;
    size_t first = 0;
    while (first < spans.size()) {
        parts.clear();
        for (size_t i = first; i < spans.size() && parts.size() < IOV_MAX; ++i) {
            parts.push_back({const_cast<char *>(spans[i].data), static_cast<size_t>(spans[i].length)});
        }
        const ssize_t wrote = ::pwritev(fd, parts.data(), static_cast<int>(parts.size()), offset);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        offset += wrote;
        // Drop what went out; a span written in part goes on from where the kernel stopped.
        for (qint64 left = wrote; left > 0;) {
            wsframes::Span &span = spans[first];
            const qint64 n = qMin(left, span.length);
            span.data += n;
            span.length -= n;
            left -= n;
            if (span.length == 0) {
                ++first;
            }
        }
    }
    return true;
}

// What the resume trailer takes behind the data: two 8-byte counts and two strings of UTF-16 with their
// 4-byte lengths.
qint64 trailerBytes(const QString &fileName, const QString &key) {
    return 8 + 8 + 4 + 2 * static_cast<qint64>(fileName.size()) + 4 + 2 * static_cast<qint64>(key.size());
}

// The upload's blocks taken at its start, its trailer's included: each piece's write then finds them, instead
// of reserving its own page by page on the upload's serial path (a tenth of the write), and a disk that fills
// up meanwhile still has room for the trailer, so the upload can resume. Where the file system cannot, pieces
// reserve as before.
void reserveBlocks(const QString &path, qint64 size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (size > 0) {
        (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    }
    ::close(fd);
}

}  // namespace

KlFileTransHandle::KlFileTransHandle(QObject *parent, QWebSocket *socket)
    : KlWebHandle(parent, socket),
      m_cmdEnum(QMetaEnum::fromType<TRANSCMD>()),
      m_printEnum(QMetaEnum::fromType<STAET_PRINT_STATUS>()) {}

KlFileTransHandle::~KlFileTransHandle() = default;

void KlFileTransHandle::setOutDir(QString dir) {
    m_outDir = dir;
}

QString KlFileTransHandle::outPath(const QString &name) const {
    // Joined by hand: QDir takes a name beginning with ":" for a resource path and hands it back as it is, which
    // would put the file in the working folder.
    return QDir(m_outDir).absolutePath() + QLatin1Char('/') + name;
}

int KlFileTransHandle::status() {
    if (m_transfer) {
        return 2;
    }
    return m_printState == CHECKING ? 3 : 0;
}

QString KlFileTransHandle::getCmdExeStatusKey(int status) {
    switch (status) {
    case 7: return QStringLiteral("CMD_SUCCES");
    case 8: return QStringLiteral("CMD_FAIL");
    case 6: return QStringLiteral("TOKEN_ERROR");
    default: return QString();
    }
}

QString KlFileTransHandle::getPrintStatusKey(int status) {
    static const char *const names[] = {"PRINT_GENERAL", "PRINT_PROCESSING", "PRINT_COMPLETE",
                                        "PRINT_FAIL",    "PRINT_END",        "PRINT_STOP",
                                        "PRINT_STOPING", "PRINT_COMPLETING", "TOKEN_ERROR"};
    if (status < 0 || status > 8) {
        return QString();
    }
    return QString::fromLatin1(names[status]);
}

void KlFileTransHandle::processJson(QJsonObject message) {
    const QString cmd = str(message, "cmd");
    if (cmd.isEmpty()) {
        return;
    }
    bool known = false;
    const int value = m_cmdEnum.keyToValue(cmd.toLatin1().constData(), &known);
    if (!known) {
        return;
    }
    switch (value) {
    case GET_PRINT_STATUS: qInfo() << "strCmd:" << cmd; printStatus(message); break;
    case START_FILE: qInfo() << "strCmd:" << cmd; startFile(message); break;
    case CANCEL_FILE: qInfo() << "strCmd:" << cmd; cancelFile(message); break;
    case START_PRINT: qInfo() << "strCmd:" << cmd; startPrint(message); break;
    case PRINT_PAUSE: qInfo() << "strCmd:" << cmd; pauseOrStop(message, true); break;
    case PRINT_STOP: qInfo() << "strCmd:" << cmd; pauseOrStop(message, false); break;
    case VERSION_CHECK: qInfo() << "strCmd:" << cmd; versionCheck(); break;
    case PRINT_PARA_SET: qInfo() << "strCmd:" << cmd; setPrintPara(message); break;
    default: break;  // TRANSCMD_NULL, START_DATA and CHECK_DATA are ours to send, not to receive
    }
}

void KlFileTransHandle::startFile(const QJsonObject &request) {
    const QString fileName = str(request, "filename");
    const QString sizeText = str(request, "size");
    const QString key = str(request, "key");
    const QString token = str(request, "token");

    QJsonObject reply{{"cmd", "START_FILE"}, {"errorcode", NO_ERROR}, {"compress", true}};
    const qint64 size = toSize(sizeText);

    // The token is checked when the request carries one; without it only the free test judges the upload.
    const int code = server()->getFileTransStatus(token, request.contains(QLatin1String("token")));
    if (code != 0) {
        reply.insert("errorcode", code == 6 ? TOKEN_ERROR : SERVER_BUSY);
        reply.insert("wifistate", code);
        sendMessage(reply);
        return;
    }

    const QString tmpPath = outPath(kTmpName);
    const QFileInfo tmpInfo(tmpPath);
    // The temporary file of an earlier upload is replaced or resumed: what it takes of the disk is ours.
    const qint64 reusable = tmpInfo.exists() ? allocatedBytes(tmpPath) : 0;
    const QStorageInfo storage(m_outDir);
    const qint64 room = storage.isValid() ? storage.bytesAvailable() + reusable : -1;
    const qint64 trailerRoom = trailerBytes(fileName, key);
    if (!transfername::isAcceptablePrintFileName(fileName, server()->printFileSuffixes()) || size < 0 ||
        size > room - trailerRoom) {
        qWarning() << "START_FILE refused: name or size not acceptable, size" << sizeText;
        reply.insert("errorcode", FILE_BUSY);
        sendMessage(reply);
        return;
    }

    emit fileTranStart();
    m_tmpFileName = kTmpName;
    if (m_file.isOpen()) {
        m_file.close();
    }
    m_file.setFileName(tmpPath);

    Trailer trailer;
    if (tmpInfo.exists() && readTrailer(tmpPath, size, trailer) && trailer.key == key && trailer.size == size &&
        trailer.received >= 0 && trailer.received <= size &&
        transfername::isAcceptablePrintFileName(trailer.fileName, server()->printFileSuffixes())) {
        m_transFileSize = trailer.size;
        m_received = trailer.received;
        m_fileName = trailer.fileName;
        m_key = trailer.key;
        qInfo() << "m_transFileSize" << m_received << "resumed upload";
        QJsonObject resume{{"cmd", "START_FILE"},
                           {"key", m_key},
                           {"filename", m_fileName},
                           {"size", QString::number(m_transFileSize)},
                           {"offset", QString::number(m_received)},
                           {"compress", true}};
        sendMessage(resume);
        m_transfer = true;
        return;
    }

    bool prepared = m_file.open(QIODevice::WriteOnly);
    if (prepared) {
        m_file.close();
        prepared = m_file.resize(size);
    }
    if (!prepared) {
        qWarning() << "START_FILE: cannot prepare" << tmpPath << m_file.errorString();
        reply.insert("errorcode", FILE_BUSY);
        sendMessage(reply);
        emit cancle();  // hands back the busy state the host took for this upload
        return;
    }
    reserveBlocks(tmpPath, size + trailerRoom);
    m_transFileSize = size;
    m_received = 0;
    m_key = key;
    m_fileName = fileName;
    m_transfer = true;
    reply.insert("filename", fileName);
    reply.insert("size", sizeText);
    reply.insert("offset", QStringLiteral("0"));
    reply.insert("key", key);
    sendMessage(reply);
}

QString KlFileTransHandle::uploadTemporaryName() {
    return kTmpName;
}

bool KlFileTransHandle::resumable(const QString &path) {
    // The trailer sits at the data's size, which it holds first, and ends the file; its strings are short.
    QFile file(path);
    const qint64 length = file.size();
    const qint64 from = std::max<qint64>(0, length - 4096);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) {
        return false;
    }
    const QByteArray tail = file.read(length - from);
    for (qint64 at = from; at + 16 <= from + tail.size(); ++at) {
        Trailer t;
        if (qFromBigEndian<qint64>(tail.constData() + (at - from)) == at && readTrailer(path, at, t) &&
            at + trailerBytes(t.fileName, t.key) == length && t.received >= 0 && t.received <= t.size) {
            return true;
        }
    }
    return false;
}

bool KlFileTransHandle::readTrailer(const QString &path, qint64 at, Trailer &out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(at)) {
        return false;
    }
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_12);
    in.setByteOrder(QDataStream::BigEndian);
    in >> out.size >> out.received >> out.fileName >> out.key;
    return in.status() == QDataStream::Ok;
}

QJsonObject KlFileTransHandle::getKeyInfo() {
    Trailer trailer;
    if (!readTrailer(m_file.fileName().isEmpty() ? outPath(kTmpName) : m_file.fileName(), m_transFileSize,
                     trailer)) {
        return QJsonObject();
    }
    return QJsonObject{{"cmd", "START_FILE"},
                       {"key", trailer.key},
                       {"filename", trailer.fileName},
                       {"size", QString::number(trailer.size)},
                       {"offset", QString::number(trailer.received)}};
}

void KlFileTransHandle::saveKeyInfo() {
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadWrite)) {
        qWarning() << "saveKeyInfo: cannot open" << m_file.fileName();
        return;
    }
    if (m_file.seek(m_transFileSize)) {
        QDataStream out(&m_file);
        out.setVersion(QDataStream::Qt_5_12);
        out.setByteOrder(QDataStream::BigEndian);
        out << m_transFileSize << m_received << m_fileName << m_key;
    }
    m_file.close();
}

void KlFileTransHandle::removePcModelFile(QString dir, const QString &spare) {
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden);
    std::vector<std::string> removed;
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (entry.fileName() == spare) {
            continue;
        }
        if (path.endsWith(QLatin1String(".kldlp")) || path.endsWith(QLatin1String(".klline")) ||
            path.endsWith(QLatin1String(".bak"))) {
            removed.push_back(QFile::encodeName(path).toStdString());
            qInfo() << "wifi remove file: " << path;
        }
    }
    // With the upload they make way for: on the disk, or a power cut brings them back.
    if (!durable::removeFiles(removed)) {
        qWarning() << "upload: removing the older files of" << dir << "failed:" << strerror(errno);
    }
}

void KlFileTransHandle::processBinary(QByteArray message) {
    if (!m_transfer) {
        return;
    }
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadWrite)) {
        qWarning() << "upload: cannot open" << m_file.fileName() << m_file.errorString();
        sendDataReply(FILE_BUSY);
        return;
    }
    std::vector<wsframes::Span> &spans = m_pieceSpans;
    if (!m_compress) {
        spans.clear();
        if (!message.isEmpty()) {
            spans.push_back({message.constData(), message.size()});
        }
    } else if (!unpackChunk(message, kMaxChunkBytes, m_piece, spans)) {
        qWarning() << "upload: chunk does not decompress to the size it declares";
        sendDataReply(FILE_BUSY);
        return;
    }
    // Straight from the received frame where the piece came stored: no copy of it is made.
    if (!writeSpansAt(m_file.handle(), m_received, spans)) {
        const int error = errno;
        qWarning() << "upload: write failed" << strerror(error);
        sendDataReply(FILE_BUSY);
        return;
    }
    for (const wsframes::Span &span : spans) {
        m_received += span.length;
    }
    sendDataReply(NO_ERROR);
    if (m_received >= m_transFileSize) {
        completeUpload();
    }
}

void KlFileTransHandle::sendDataReply(int errorCode) {
    sendMessage(QJsonObject{{"cmd", "START_DATA"},
                            {"key", m_key},
                            {"errorcode", errorCode},
                            {"size", QString::number(m_transFileSize)},
                            {"received", QString::number(m_received)}});
}

void KlFileTransHandle::completeUpload() {
    m_piece = QByteArray();
    m_file.close();
    m_file.resize(m_transFileSize);
    const QString target = outPath(m_fileName);
    // On the disk under its temporary name first, then renamed over what held its name: the name never shows
    // half a file, not even after a power cut.
    if (durable::publish(QFile::encodeName(m_file.fileName()).toStdString(), QFile::encodeName(target).toStdString())) {
        m_file.setFileName(target);
        // The leftovers of earlier transfers go only now: a power cut or a broken upload leaves them.
        removePcModelFile(m_outDir, m_fileName);
    } else {
        qWarning() << "upload: rename to" << target << "failed:" << strerror(errno);
    }
    int checkState = 0;
    emit finish(m_file.fileName(), checkState);
    sendMessage(QJsonObject{{"cmd", "CHECK_DATA"}, {"key", m_key}, {"checkstate", checkState}});
    m_transfer = false;
}

void KlFileTransHandle::cancelFile(QJsonObject request) {
    request.insert("cmd", "CANCEL_FILE");
    request.insert("errorcode", NO_ERROR);
    // Only this connection's own upload can be cancelled; another connection's stays as it is.
    const bool hadUpload = m_transfer;
    if (hadUpload) {
        m_transfer = false;
        if (m_file.isOpen()) {
            m_file.close();
        }
        m_transFileSize = 0;
        m_received = 0;
        if (m_file.fileName() == outPath(kTmpName) && m_file.exists()) {
            m_file.remove();
        }
    }
    sendMessage(request);
    if (hadUpload) {
        emit cancle();
    }
}

void KlFileTransHandle::startPrint(const QJsonObject &request) {
    const QString fileName = str(request, "filename");
    const QString token = str(request, "token");
    QJsonObject reply{{"cmd", "START_PRINT"}, {"filename", fileName}};

    const int code = server()->getFilePrintStatus(token, true);
    if (code != 0) {
        reply.insert("status", m_printEnum.valueToKey(code == 6 ? PRINT_TOKEN_ERROR : BUSY));
        sendMessage(reply);
        return;
    }
    if (!transfername::isAcceptablePrintFileName(fileName, server()->printFileSuffixes())) {
        qWarning() << "START_PRINT refused: name not acceptable";
        reply.insert("status", m_printEnum.valueToKey(CHECK_FALSE));
        sendMessage(reply);
        return;
    }
    m_printState = CHECKING;
    m_fileName = fileName;
    reply.insert("status", m_printEnum.valueToKey(CHECKING));
    sendMessage(reply);

    if (m_file.isOpen()) {
        m_file.close();
    }
    m_file.setFileName(outPath(fileName));
    int checkState = 0;
    emit checkFile(m_file.fileName(), checkState);
    const int result = checkState == 1 ? STARTED : (checkState == 2 ? BUSY : CHECK_FALSE);
    reply.insert("status", m_printEnum.valueToKey(result));
    sendMessage(reply);
    m_printState = STARTED;
}

void KlFileTransHandle::pauseOrStop(const QJsonObject &request, bool pause) {
    const QString token = str(request, "token");
    const int code = pause ? server()->getPrintPauseStatus(token) : server()->getPrintStopStatus(token);
    sendMessage(QJsonObject{{"cmd", pause ? "PRINT_PAUSE" : "PRINT_STOP"}, {"status", getCmdExeStatusKey(code)}});
    m_printState = pause ? STARTED : UN_START;
}

void KlFileTransHandle::printStatus(const QJsonObject &request) {
    PrintStatusPara para;
    server()->getPrinterStatus(para, str(request, "token"));
    sendMessage(QJsonObject{{"cmd", "GET_PRINT_STATUS"},
                            {"printStatus", getPrintStatusKey(para.printStatus)},
                            {"filename", para.filename},
                            {"sliceLayerCount", para.sliceLayerCount},
                            {"curSliceLayer", para.curSliceLayer},
                            {"printRemainTime", para.printRemainTime},
                            {"initExposure", para.initExposure},
                            {"delayLight", para.delayLight},
                            {"printExposure", para.printExposure},
                            {"printHeight", para.printHeight},
                            {"eleSpeed", para.eleSpeed},
                            {"bottomExposureNum", para.bottomExposureNum},
                            {"layerThickness", para.layerThickness},
                            {"resin", para.resin},
                            {"mode", para.mode},
                            {"camera", para.camera}});
}

void KlFileTransHandle::setPrintPara(const QJsonObject &request) {
    PrintStatusPara para;
    para.initExposure = str(request, "initExposure");
    para.delayLight = str(request, "delayLight");
    para.printExposure = str(request, "printExposure");
    para.printHeight = str(request, "printHeight");
    para.eleSpeed = str(request, "eleSpeed");
    para.bottomExposureNum = str(request, "bottomExposureNum");
    server()->setPrintPara(para, str(request, "token"));
    sendMessage(QJsonObject{{"cmd", "PRINT_PARA_SET"}, {"status", getCmdExeStatusKey(para.cmdExeStatus)}});
}

void KlFileTransHandle::versionCheck() {
    sendMessage(QJsonObject{{"version", server()->getVersionCheck()}});
}

void KlFileTransHandle::onDisconnect() {
    m_piece = QByteArray();
    if (m_file.isOpen()) {
        m_file.close();
    }
    if (m_transfer) {
        saveKeyInfo();
        m_transfer = false;
    }
}
