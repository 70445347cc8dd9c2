// WebSocket frames and stored zlib streams of the upload data path, done without per-byte loops: a megabyte
// piece is masked, unmasked and checksummed 16 bytes at a time, and read straight into the buffer the
// message is handed on in. Pure functions and a parser; the sockets are the server's and the client's.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

namespace wsframes {

enum Opcode : quint8 { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// Close codes the reader fails a connection with.
constexpr quint16 kProtocolError = 1002;
constexpr quint16 kInvalidPayload = 1007;
constexpr quint16 kTooBig = 1009;

// The largest header: 2 bytes, an 8-byte length, a 4-byte masking key.
constexpr int kMaxHeaderBytes = 14;

// XORs `length` bytes with the masking key, the first byte with key[phase % 4]: a payload masked in parts
// continues where the previous part stopped. Masking twice restores the data.
void mask(char *data, qint64 length, const uchar key[4], qint64 phase = 0);

// Writes the header of a final frame: opcode, payload length and, for a client's frame, the masking key
// (the payload after it must then be masked with the same key). Returns its length.
int writeHeader(char *out, Opcode opcode, quint64 payloadLength, const uchar *key = nullptr);

// A whole unmasked frame, as the server sends control frames.
QByteArray serverFrame(Opcode opcode, const QByteArray &payload);
// The payload of a close frame: the code in two big-endian bytes, then the reason.
QByteArray closePayload(quint16 code, const QByteArray &reason = QByteArray());

// zlib's Adler-32, the same value, computed 16 bytes at a time where the processor allows.
quint32 adler32(quint32 adler, const char *data, qint64 length);
// Whether adler32 may take the processor's 32-byte vectors where it has them (on by default); off, it takes
// the 16-byte path every x86-64 has. For tests of both.
void allowWideVectors(bool allow);

// A zlib stream of stored blocks (what level 0 writes): its largest size for `length` bytes, and the writer,
// which returns the size written.
qint64 storedStreamBound(qint64 length);
qint64 writeStored(char *out, const char *data, qint64 length);

enum class Unstored { Ok, NotStored, Corrupt };
struct Span {
    const char *data;
    qint64 length;
};
// Checks a zlib stream made of stored blocks only: its data must come to exactly outLength bytes and match
// the stream's checksum. Ok: spans says where the data lies in `in`, in order, so it can be written out
// without a copy. NotStored: it has a deflated block, and nothing is said about it; the caller inflates it.
Unstored storedSpans(const char *in, qint64 length, qint64 outLength, std::vector<Span> &spans);
// The same, copying the data into out.
Unstored readStored(const char *in, qint64 length, char *out, qint64 outLength);

// Incoming frames of one connection, parsed from whatever pieces the socket gives. The caller writes up to
// wanted() bytes at buffer() and reports them with advance(), which says when a message, a control frame or
// a failure is complete; a payload is read straight into the message it belongs to. Follows RFC 6455 for
// a server: client frames must be masked, no extension bits, control frames short and unfragmented,
// fragments continue only a started message, text is UTF-8, messages are bounded.
class FrameReader {
public:
    enum class Event { None, Text, Binary, Ping, Pong, Close, Failed };

    // maxMessageBytes is also the largest frame: one over it is refused at its header. A text message has a
    // bound of its own, maxTextBytes (0: the same), checked the same way.
    explicit FrameReader(qint64 maxMessageBytes, bool requireMask = true, qint64 maxTextBytes = 0);

    char *buffer();
    qint64 wanted() const;
    Event advance(qint64 written);
    // Copies in what fits, event by event: for tests and small inputs. Stops at the first event.
    Event feed(const char *data, qint64 length, qint64 &used);

    // After Text or Binary: the message (the reader lets go of it).
    QByteArray takeMessage();
    // After Ping, Pong or Close: the payload.
    const QByteArray &controlPayload() const { return m_control; }
    // After Close: the peer's code (1005 when it sent none). After Failed: the code to close with.
    quint16 closeCode() const { return m_closeCode; }
    bool failed() const { return m_state == State::Failed; }

private:
    enum class State { Head, Length, Key, Payload, Failed };
    Event headerDone();
    Event lengthDone(quint64 length);
    Event startPayload();
    Event payloadDone();
    Event fail(quint16 code);

    const qint64 m_max;
    const bool m_requireMask;
    const qint64 m_maxText;
    State m_state = State::Head;
    uchar m_head[kMaxHeaderBytes] = {};
    int m_headHave = 0;
    int m_headWant = 2;
    int m_extBytes = 0;
    qint64 m_length = 0;
    quint8 m_opcode = 0;
    bool m_fin = false;
    bool m_masked = false;
    uchar m_key[4] = {};
    qint64 m_payloadLeft = 0;
    qint64 m_frameStart = 0;  // where the frame's payload begins in its message or control buffer
    bool m_inMessage = false;
    quint8 m_messageOpcode = 0;
    QByteArray m_message;
    QByteArray m_control;
    quint16 m_closeCode = 0;
};

}  // namespace wsframes
