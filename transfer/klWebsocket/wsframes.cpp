/*
 * Builds and parses WebSocket frames, and writes and checks zlib streams made of stored blocks.
 * The free functions keep no state apart from one switch that picks the checksum's vector width.
 * The reader is a state machine: buffer() and wanted() offer room for the next header part or
 * payload, and advance() moves on through headerDone(), lengthDone(), startPayload() and
 * payloadDone(), skipping steps a frame does not need. Fragments gather in one message buffer
 * while control frames use another, so a ping between two fragments leaves the message intact. A
 * failure is final for that reader.
 */
#include "wsframes.h"

#include <QTextCodec>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define WSFRAMES_AVX2 1
#endif

namespace wsframes {

namespace {

// The largest prime below 65536; both Adler-32 sums are kept modulo it.
constexpr quint32 kAdlerBase = 65521;
// The most bytes before the sums must be reduced (zlib's bound for 32-bit sums; ours are 64-bit at the end).
constexpr qint64 kAdlerRun = 5552;
// A stored block gives its length in 16 bits, so longer data has to be split.
constexpr qint64 kStoredBlock = 65535;

#if defined(__SSE2__)
// Adds in 64 bits, because the four 32-bit lanes together may exceed what one lane can hold.
quint64 laneSum(__m128i v) {
    alignas(16) quint32 lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
    return static_cast<quint64>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}
#endif

#if defined(WSFRAMES_AVX2)
// The checksum of every received piece is on the upload's serial path: where the processor has 32-byte
// vectors it runs at twice the 16-byte rate. Same sums as below: over 32 bytes a += sum(x) and
// b += 32 a + sum((32 - i) x_i); `before` collects the earlier vectors' sums.
__attribute__((target("avx2"))) qint64 adlerVectors32(const uchar *p, qint64 vectors, quint64 &a, quint64 &b) {
    // Takes at most kAdlerRun / 32 = 173 vectors per call, which keeps the 32-bit lanes far from
    // overflow: a lane of `before` gains at most 2040 per earlier vector, about 30 million in all.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    __m256i sum = zero;
    __m256i before = zero;
    __m256i weighted = zero;
    for (qint64 v = 0; v < vectors; ++v, p += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        // Must come before this vector is added to `sum`: `before` counts only the bytes of
        // earlier vectors, each of which adds to b once more for every later byte.
        before = _mm256_add_epi32(before, sum);
        sum = _mm256_add_epi32(sum, _mm256_sad_epu8(x, zero));
        // The 16-bit step cannot saturate: the largest pair is 255 * 32 + 255 * 31 = 16065, below
        // 32767.
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(x, weights), ones));
    }
    alignas(32) quint32 lanes[3][8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[0]), sum);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[1]), before);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[2]), weighted);
    quint64 total[3] = {};
    for (int k = 0; k < 3; ++k) {
        for (quint32 lane : lanes[k]) {
            total[k] += lane;
        }
    }
    // b is updated first because the formula needs the value a had before these vectors.
    b += 32 * static_cast<quint64>(vectors) * a + 32 * total[1] + total[2];
    a += total[0];
    return vectors * 32;
}

// Relaxed access is enough: both paths give the same checksum, so a thread that sees a change late
// still computes the right value.
std::atomic<bool> g_wideVectors{true};

// The processor is asked once, on the first call; the switch is read each time, so it can change
// at run time.
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have && g_wideVectors.load(std::memory_order_relaxed);
}
#endif

// MIB 106 is UTF-8. Invalid bytes are counted in invalidChars, while a sequence cut off at the end
// shows up only in remainingChars, so both must be zero. The length has to fit an int, which the
// reader's limits ensure.
bool validUtf8(const char *data, qint64 length) {
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(data, static_cast<int>(length), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Leaves out 1005, 1006 and 1015, which are reserved for local use and must not appear in a frame,
// as well as 1004 and the unassigned ranges.
bool validCloseCode(quint16 code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace

// The key is repeated over 16 bytes, rotated by the phase: with phase 5 the pattern starts at
// key[1]. Blocks of 64 bytes go first, then words of 8, then single bytes; both block sizes are
// multiples of 4, so the pattern fits each new block without turning it.
void mask(char *data, qint64 length, const uchar key[4], qint64 phase) {
    uchar pattern[16];
    for (int i = 0; i < 16; ++i) {
        pattern[i] = key[(phase + i) & 3];
    }
    qint64 i = 0;
#if defined(__SSE2__)
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pattern));
    for (; i + 64 <= length; i += 64) {
        auto *p = reinterpret_cast<__m128i *>(data + i);
        const __m128i a = _mm_xor_si128(_mm_loadu_si128(p), m);
        const __m128i b = _mm_xor_si128(_mm_loadu_si128(p + 1), m);
        const __m128i c = _mm_xor_si128(_mm_loadu_si128(p + 2), m);
        const __m128i d = _mm_xor_si128(_mm_loadu_si128(p + 3), m);
        _mm_storeu_si128(p, a);
        _mm_storeu_si128(p + 1, b);
        _mm_storeu_si128(p + 2, c);
        _mm_storeu_si128(p + 3, d);
    }
#endif
    quint64 wide = 0;
    // The first 8 pattern bytes are two whole turns of the key. Copying through memcpy allows data
    // at any alignment.
    std::memcpy(&wide, pattern, sizeof wide);
    for (; i + 8 <= length; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, sizeof word);
        word ^= wide;
        std::memcpy(data + i, &word, sizeof word);
    }
    // i is a multiple of 8 here, so the pattern's phase is i's.
    for (; i < length; ++i) {
        data[i] = static_cast<char>(data[i] ^ pattern[i & 3]);
    }
}

// Needs room for up to kMaxHeaderBytes at out. For 300 bytes with a key, the second byte is 0x80 |
// 126 = 0xFE, then come 0x01 0x2C and the four key bytes, and 8 is returned.
int writeHeader(char *out, Opcode opcode, quint64 payloadLength, const uchar *key) {
    auto *o = reinterpret_cast<uchar *>(out);
    o[0] = static_cast<uchar>(0x80 | opcode);
    const uchar maskBit = key != nullptr ? 0x80 : 0;
    int at = 2;
    if (payloadLength <= 125) {
        o[1] = static_cast<uchar>(maskBit | payloadLength);
    } else if (payloadLength <= 0xFFFF) {
        o[1] = static_cast<uchar>(maskBit | 126);
        qToBigEndian<quint16>(static_cast<quint16>(payloadLength), o + 2);
        at = 4;
    } else {
        o[1] = static_cast<uchar>(maskBit | 127);
        qToBigEndian<quint64>(payloadLength, o + 2);
        at = 10;
    }
    if (key != nullptr) {
        std::memcpy(o + at, key, 4);
        at += 4;
    }
    return at;
}

QByteArray serverFrame(Opcode opcode, const QByteArray &payload) {
    // Reserves for the largest header, since its real length is known only once it is written; the
    // resize below drops the surplus.
    QByteArray frame(kMaxHeaderBytes + payload.size(), Qt::Uninitialized);
    const int head = writeHeader(frame.data(), opcode, static_cast<quint64>(payload.size()));
    std::memcpy(frame.data() + head, payload.constData(), static_cast<size_t>(payload.size()));
    frame.resize(head + payload.size());
    return frame;
}

QByteArray closePayload(quint16 code, const QByteArray &reason) {
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian<quint16>(code, payload.data());
    // A control frame carries at most 125 bytes, and the code takes two of them, leaving 123 for
    // the reason.
    return payload + reason.left(123);
}

// The low half of the value is the byte sum a, the high half is b, the sum of all values of a. A
// new checksum starts from 1: the single byte 97 gives a = 98 and b = 98, so 0x00620062. Passing
// an earlier result continues it over further data.
quint32 adler32(quint32 adler, const char *data, qint64 length) {
    quint64 a = adler & 0xFFFF;
    quint64 b = adler >> 16;
    const auto *p = reinterpret_cast<const uchar *>(data);
    while (length > 0) {
        qint64 n = std::min(length, kAdlerRun);
        length -= n;
#if defined(WSFRAMES_AVX2)
        if (haveAvx2() && n >= 32) {
            // A full run of 5552 bytes is 173 vectors of 32 and 16 bytes over, which the 16-byte
            // code below picks up.
            const qint64 done = adlerVectors32(p, n / 32, a, b);
            p += done;
            n -= done;
        }
#endif
#if defined(__SSE2__)
        // Over 16 bytes x0..x15 the running sums move by a += sum(x), b += 16 a + sum((16 - i) x_i); over
        // several vectors b also gains 16 times each earlier vector's sum (`before`).
        const qint64 vectors = n / 16;
        if (vectors > 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sum = zero;
            __m128i before = zero;
            __m128i weighted = zero;
            for (qint64 v = 0; v < vectors; ++v, p += 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                before = _mm_add_epi32(before, sum);
                sum = _mm_add_epi32(sum, _mm_sad_epu8(x, zero));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weightsLow));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weightsHigh));
            }
            b += 16 * static_cast<quint64>(vectors) * a + 16 * laneSum(before) + laneSum(weighted);
            a += laneSum(sum);
            n -= vectors * 16;
        }
#endif
        // Takes what the vectors left, or the whole run where there are none.
        for (; n > 0; --n) {
            a += *p++;
            b += a;
        }
        // Reducing after each run bounds the start values of the next one and lets both sums fit
        // their 16-bit halves at the end.
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    return static_cast<quint32>(b << 16 | a);
}

void allowWideVectors(bool allow) {
#if defined(WSFRAMES_AVX2)
    g_wideVectors.store(allow, std::memory_order_relaxed);
#else
    Q_UNUSED(allow);
#endif
}

// Two header bytes, five per block, the data and a four-byte checksum. 70000 bytes need two
// blocks, so 70016; no bytes still need one empty block, so 11.
qint64 storedStreamBound(qint64 length) {
    const qint64 blocks = std::max<qint64>(1, (length + kStoredBlock - 1) / kStoredBlock);
    return 2 + blocks * 5 + length + 4;
}

// The caller provides storedStreamBound(length) bytes at out; exactly that many are written.
qint64 writeStored(char *out, const char *data, qint64 length) {
    auto *o = reinterpret_cast<uchar *>(out);
    o[0] = 0x78;  // deflate, 32 KiB window
    o[1] = 0x01;  // no dictionary, fastest; the check bits make 0x7801 a multiple of 31
    qint64 at = 2;
    qint64 done = 0;
    // Runs at least once, so empty input still gets a block with the last flag, without which the
    // stream would have no end.
    do {
        const qint64 n = std::min(length - done, kStoredBlock);
        o[at] = done + n == length ? 1 : 0;  // last block flag, type 0 (stored)
        qToLittleEndian<quint16>(static_cast<quint16>(n), o + at + 1);
        qToLittleEndian<quint16>(static_cast<quint16>(~n), o + at + 3);
        at += 5;
        std::memcpy(o + at, data + done, static_cast<size_t>(n));
        at += n;
        done += n;
    } while (done < length);
    qToBigEndian<quint32>(adler32(1, data, length), o + at);
    return at + 4;
}

// Walks the block headers without touching the data except to checksum it. The spans point into
// `in`, which must outlive them, and they are meaningful only after Ok, because a later block can
// still fail the check.
Unstored storedSpans(const char *in, qint64 length, qint64 outLength, std::vector<Span> &spans) {
    spans.clear();
    const auto *p = reinterpret_cast<const uchar *>(in);
    // Requires the deflate method, a window of at most 32 KiB, a header divisible by 31 and no
    // preset dictionary. Anything else is left to the inflating path rather than called corrupt.
    if (length < 2 || (p[0] & 0x0F) != 8 || (p[0] >> 4) > 7 || ((p[0] << 8) | p[1]) % 31 != 0 || (p[1] & 0x20)) {
        return Unstored::NotStored;
    }
    qint64 at = 2;
    qint64 total = 0;
    quint32 adler = 1;
    for (bool last = false; !last;) {
        if (at >= length) {
            return Unstored::Corrupt;
        }
        // The flag and type can be read from the low three bits because a stored block ends on a
        // byte boundary, so the next header starts a fresh byte. One block of another type gives
        // up the whole stream, even after stored ones.
        if (((p[at] >> 1) & 3) != 0) {
            return Unstored::NotStored;
        }
        last = (p[at] & 1) != 0;
        if (at + 5 > length) {
            return Unstored::Corrupt;
        }
        const quint16 n = qFromLittleEndian<quint16>(p + at + 1);
        if (static_cast<quint16>(~qFromLittleEndian<quint16>(p + at + 3)) != n) {
            return Unstored::Corrupt;
        }
        at += 5;
        // Compares with what remains instead of adding to the offsets, so no span reaches past the
        // input or beyond the announced output size.
        if (n > length - at || n > outLength - total) {
            return Unstored::Corrupt;
        }
        // An empty block is legal and adds nothing, so it gets no span.
        if (n > 0) {
            spans.push_back({in + at, n});
            adler = adler32(adler, in + at, n);
        }
        total += n;
        at += n;
    }
    // The bounds test stands before the checksum is read, so a stream cut short there is refused
    // without reading past its end.
    if (total != outLength || at + 4 > length || qFromBigEndian<quint32>(p + at) != adler) {
        return Unstored::Corrupt;
    }
    return Unstored::Ok;
}

// Copies only after the whole stream has been checked, so out stays untouched unless the result is
// Ok. It must hold outLength bytes.
Unstored readStored(const char *in, qint64 length, char *out, qint64 outLength) {
    std::vector<Span> spans;
    const Unstored result = storedSpans(in, length, outLength, spans);
    if (result == Unstored::Ok) {
        for (const Span &span : spans) {
            std::memcpy(out, span.data, static_cast<size_t>(span.length));
            out += span.length;
        }
    }
    return result;
}

// The limit is capped at the int range because QByteArray sizes are ints. m_maxText reads m_max,
// which works because m_max is declared before it.
FrameReader::FrameReader(qint64 maxMessageBytes, bool requireMask, qint64 maxTextBytes)
    : m_max(std::min<qint64>(maxMessageBytes, std::numeric_limits<int>::max())),
      m_requireMask(requireMask),
      m_maxText(maxTextBytes > 0 ? std::min(maxTextBytes, m_max) : m_max) {}

// The pointer is good only until the next advance(), which may resize the buffer.
char *FrameReader::buffer() {
    switch (m_state) {
    case State::Head:
        return reinterpret_cast<char *>(m_head) + m_headHave;
    case State::Payload: {
        QByteArray &target = (m_opcode & 0x8) != 0 ? m_control : m_message;
        // The target already has its final size, so the write position is counted back from its
        // end: with 100 bytes held, a 50-byte fragment and 30 bytes still due, it is 150 - 30 =
        // 120.
        return target.data() + target.size() - m_payloadLeft;
    }
    default:
        return nullptr;
    }
}

// Zero means the reader has failed; in the other states at least one byte is still due.
qint64 FrameReader::wanted() const {
    switch (m_state) {
    case State::Head:
        return m_headWant - m_headHave;
    case State::Payload:
        return m_payloadLeft;
    default:
        return 0;
    }
}

// written must not exceed wanted(). A masked frame of 300 bytes asks for 2 header bytes, 2 of
// length, 4 of key and then the payload.
FrameReader::Event FrameReader::advance(qint64 written) {
    if (m_state == State::Head) {
        // The header comes in three steps, each checked as soon as it is in: the first two bytes, the
        // extended length (a frame over the limit is refused before its key), the masking key.
        m_headHave += static_cast<int>(written);
        if (m_headHave < m_headWant) {
            return Event::None;
        }
        if (m_headHave == 2) {
            return headerDone();
        }
        if (m_headHave == 2 + m_extBytes) {
            return lengthDone(m_extBytes == 2 ? qFromBigEndian<quint16>(m_head + 2)
                                              : qFromBigEndian<quint64>(m_head + 2));
        }
        // The key is the last four header bytes, whichever length form came before it.
        std::memcpy(m_key, m_head + m_headHave - 4, 4);
        return startPayload();
    }
    if (m_state == State::Payload) {
        m_payloadLeft -= written;
        return m_payloadLeft > 0 ? Event::None : payloadDone();
    }
    return Event::None;
}

// After an event, used tells where to go on, and the caller passes the rest in again. A failed
// reader takes nothing, so a loop around this call must stop on Failed.
FrameReader::Event FrameReader::feed(const char *data, qint64 length, qint64 &used) {
    used = 0;
    while (used < length && wanted() > 0) {
        const qint64 n = std::min(wanted(), length - used);
        std::memcpy(buffer(), data + used, static_cast<size_t>(n));
        used += n;
        const Event event = advance(n);
        if (event != Event::None) {
            return event;
        }
    }
    return Event::None;
}

FrameReader::Event FrameReader::headerDone() {
    m_fin = (m_head[0] & 0x80) != 0;
    m_opcode = m_head[0] & 0x0F;
    m_masked = (m_head[1] & 0x80) != 0;
    const quint8 length7 = m_head[1] & 0x7F;
    const bool control = (m_opcode & 0x8) != 0;
    // The three reserved bits belong to extensions, and none is negotiated here.
    if ((m_head[0] & 0x70) != 0 || (m_requireMask && !m_masked)) {
        return fail(kProtocolError);
    }
    if (control) {
        if (m_opcode != Close && m_opcode != Ping && m_opcode != Pong) {
            return fail(kProtocolError);
        }
        if (!m_fin || length7 > 125) {
            return fail(kProtocolError);
        }
    } else if (m_opcode > Binary || (m_opcode == Continuation) != m_inMessage) {
        return fail(kProtocolError);
    }
    m_extBytes = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
    if (m_extBytes > 0) {
        m_headWant = 2 + m_extBytes;
        return Event::None;
    }
    return lengthDone(length7);
}

FrameReader::Event FrameReader::lengthDone(quint64 length) {
    if ((length >> 63) != 0) {
        return fail(kProtocolError);
    }
    if ((m_opcode & 0x8) == 0) {
        const bool text = (m_opcode == Continuation ? m_messageOpcode : m_opcode) == Text;
        // The limit covers the whole message: with 1000 allowed and 700 held, a fragment of 301 is
        // refused. A finished message must have been taken by now, or its bytes would count here
        // and stand before the new ones.
        if (length > static_cast<quint64>((text ? m_maxText : m_max) - m_message.size())) {
            return fail(kTooBig);
        }
    }
    m_length = static_cast<qint64>(length);
    if (m_masked) {
        m_headWant = 2 + m_extBytes + 4;
        return Event::None;
    }
    return startPayload();
}

FrameReader::Event FrameReader::startPayload() {
    if ((m_opcode & 0x8) != 0) {
        m_control.resize(static_cast<int>(m_length));
    } else {
        m_frameStart = m_message.size();
        m_message.resize(static_cast<int>(m_frameStart + m_length));
    }
    m_state = State::Payload;
    m_payloadLeft = m_length;
    // An empty payload is finished at once, since no further bytes would come to complete it.
    return m_payloadLeft > 0 ? Event::None : payloadDone();
}

FrameReader::Event FrameReader::payloadDone() {
    const bool control = (m_opcode & 0x8) != 0;
    if (m_masked) {
        if (control) {
            mask(m_control.data(), m_control.size(), m_key);
        } else {
            mask(m_message.data() + m_frameStart, m_message.size() - m_frameStart, m_key);
        }
    }
    // Made ready for the next header before the content is judged; fail() below then replaces this
    // state with Failed.
    m_state = State::Head;
    m_headHave = 0;
    m_headWant = 2;
    if (control) {
        if (m_opcode == Ping) {
            return Event::Ping;
        }
        if (m_opcode == Pong) {
            return Event::Pong;
        }
        m_closeCode = 1005;  // none given
        if (m_control.size() == 1) {
            return fail(kProtocolError);
        }
        if (m_control.size() >= 2) {
            m_closeCode = qFromBigEndian<quint16>(m_control.constData());
            // A peer that sends 1005 itself is refused here, so after Close that code can only
            // mean none was given.
            if (!validCloseCode(m_closeCode)) {
                return fail(kProtocolError);
            }
            if (!validUtf8(m_control.constData() + 2, m_control.size() - 2)) {
                return fail(kInvalidPayload);
            }
        }
        return Event::Close;
    }
    // Kept apart from m_opcode, which continuations and control frames overwrite before the
    // message ends.
    if (m_opcode != Continuation) {
        m_messageOpcode = m_opcode;
    }
    m_inMessage = !m_fin;
    if (!m_fin) {
        return Event::None;
    }
    // Checked on the whole message only, because a character may be split between fragments: C3 at
    // the end of one and A9 at the start of the next are valid together.
    if (m_messageOpcode == Text) {
        return validUtf8(m_message.constData(), m_message.size()) ? Event::Text : fail(kInvalidPayload);
    }
    return Event::Binary;
}

// Nothing leaves the Failed state, so the connection needs a new reader. The partial message is
// released right away.
FrameReader::Event FrameReader::fail(quint16 code) {
    m_state = State::Failed;
    m_closeCode = code;
    m_message = QByteArray();
    return Event::Failed;
}

// The swap hands the buffer over without copying and leaves an empty one, so the next message
// starts at offset 0.
QByteArray FrameReader::takeMessage() {
    QByteArray message;
    message.swap(m_message);
    return message;
}

}  // namespace wsframes
