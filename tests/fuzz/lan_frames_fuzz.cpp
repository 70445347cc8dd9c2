// libFuzzer target: a LAN client's WebSocket byte stream, read by the frame reader the server gives each
// connection, in the chunks a socket may hand over (up to wanted() bytes at buffer(), then advance(), as the
// server's read loop does), until the reader closes or fails. What the reader hands on must keep its
// contract: messages within their bounds, text valid UTF-8, control payloads short, close codes allowed. Each
// binary message is also taken as an upload piece: where the stored-block reader accepts it, zlib must read
// the same bytes, and the checksum must be zlib's.
//
// Input: one byte choosing the chunk sizes (0: as much as is wanted), then the stream.
#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "klsslechoserver.h"
#include "wsframes.h"

namespace {

using Event = wsframes::FrameReader::Event;

using fuzz::check;

bool allowedCloseCode(quint16 code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// An upload piece: its declared size in four big-endian bytes, then a zlib stream.
void checkPiece(const QByteArray &piece) {
    if (piece.size() < 4) {
        return;
    }
    const quint32 declared = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(piece.constData()));
    const char *stream = piece.constData() + 4;
    const qint64 length = piece.size() - 4;
    check(wsframes::adler32(1, stream, length) ==
          static_cast<quint32>(::adler32(1, reinterpret_cast<const Bytef *>(stream), static_cast<uInt>(length))));
    if (declared > 4 * 1024 * 1024) {
        return;
    }
    std::vector<wsframes::Span> spans;
    if (wsframes::storedSpans(stream, length, declared, spans) != wsframes::Unstored::Ok) {
        return;
    }
    QByteArray ours;
    for (const wsframes::Span &span : spans) {
        check(span.data >= stream && span.data + span.length <= stream + length);
        ours.append(span.data, static_cast<int>(span.length));
    }
    check(ours.size() == static_cast<int>(declared));
    QByteArray theirs(static_cast<int>(declared) + 1, '\0');
    uLongf produced = static_cast<uLongf>(theirs.size());
    const int result = ::uncompress(reinterpret_cast<Bytef *>(theirs.data()), &produced,
                                    reinterpret_cast<const Bytef *>(stream), static_cast<uLong>(length));
    // zlib may stop at the stream's end with bytes after it; the stored reader takes the checksum's end as
    // the stream's end in the same way.
    check(result == Z_OK && produced == declared && std::memcmp(theirs.constData(), ours.constData(), declared) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes input(data, size);
    const uint8_t pieceMode = input.byte();
    const QByteArray stream = input.rest();
    wsframes::FrameReader reader(KlSslEchoServer::kMaxFrameBytes, true, KlSslEchoServer::kMaxTextBytes);
    uint32_t lcg = pieceMode;
    qint64 at = 0;
    while (at < stream.size()) {
        const qint64 wanted = reader.wanted();
        check(wanted > 0 && reader.buffer() != nullptr);
        qint64 piece = std::min<qint64>(wanted, stream.size() - at);
        if (pieceMode != 0) {
            lcg = lcg * 1103515245u + 12345u;
            piece = std::min<qint64>(piece, 1 + (lcg >> 16) % pieceMode);
        }
        std::memcpy(reader.buffer(), stream.constData() + at, static_cast<size_t>(piece));
        at += piece;
        const Event event = reader.advance(piece);
        switch (event) {
        case Event::None:
            break;
        case Event::Text: {
            const QByteArray message = reader.takeMessage();
            check(message.size() <= KlSslEchoServer::kMaxTextBytes);
            // Valid UTF-8 converts there and back unchanged (NUL included).
            check(QString::fromUtf8(message.constData(), message.size()).toUtf8() == message);
            break;
        }
        case Event::Binary: {
            const QByteArray message = reader.takeMessage();
            check(message.size() <= KlSslEchoServer::kMaxFrameBytes);
            checkPiece(message);
            break;
        }
        case Event::Ping:
        case Event::Pong:
            check(reader.controlPayload().size() <= 125);
            break;
        case Event::Close:
            check(reader.controlPayload().size() <= 125);
            check(reader.closeCode() == 1005 ? reader.controlPayload().isEmpty()
                                             : allowedCloseCode(reader.closeCode()));
            return 0;
        case Event::Failed:
            check(reader.failed() && reader.wanted() == 0);
            check(reader.closeCode() == wsframes::kProtocolError || reader.closeCode() == wsframes::kInvalidPayload ||
                  reader.closeCode() == wsframes::kTooBig);
            return 0;
        }
    }
    return 0;
}
