// The upload data path's own frame reader, masking, Adler-32 and stored zlib streams: the same results as zlib
// and as a byte-at-a-time reference, and the reader's answer to frames a hostile or broken peer sends.
#include <gtest/gtest.h>

#include <QtEndian>

#include <random>
#include <vector>

#include <zlib.h>

#include "testsupport.h"
#include "wsframes.h"

namespace {

using Event = wsframes::FrameReader::Event;

// The reference side of the checksum tests. `start` is the running sum to continue from, and the
// narrowing to uInt loses nothing because the callers here pass at most 70000 bytes.
quint32 zlibAdler(quint32 start, const char *data, qint64 length) {
    return static_cast<quint32>(::adler32(start, reinterpret_cast<const Bytef *>(data), static_cast<uInt>(length)));
}

// Compares each length and start with zlib twice: in one call, then in two chained calls, since a
// sum that is right in one go can still go wrong when it resumes from a carried value.
TEST(WsChecksum, Adler32IsZlibsOverSizesAlignmentsAndRunningValues) {
    // One byte more than the largest size tried, so a start shifted by one still has its full
    // length: 70000 is a multiple of 16, starts at offset 1 and ends exactly at 70001.
    const QByteArray random = randomBytes(70001, 7);
    const QByteArray ones(70001, '\xFF');  // the largest sums: where a narrow accumulator would overflow
    std::vector<int> sizes;
    // Every length from 0 to 300 leaves every possible remainder after whole 16- or 32-byte
    // vectors, including inputs shorter than one vector.
    for (int n = 0; n <= 300; ++n) {
        sizes.push_back(n);
    }
    // 5552 is the most bytes zlib sums before it must reduce modulo 65521 to stay within 32 bits;
    // 11104 is twice that, and 65535 is the longest stored block. The neighbours catch a reduction
    // done one step late.
    for (int n : {5551, 5552, 5553, 11104, 11120, 65535, 65536, 65537, 69999, 70000}) {
        sizes.push_back(n);
    }
    // The fixed seed gives the same sizes on every run, so a failing size can be reproduced.
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i) {
        sizes.push_back(static_cast<int>(rng() % 70001));
    }
    // Both vector widths: a machine without the wide ones takes the narrow path throughout.
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "32-byte vectors" : "16-byte vectors");
        // The setting belongs to the process, not to this loop, and so holds for whatever runs
        // next until it is set again.
        wsframes::allowWideVectors(wide);
        for (const QByteArray *data : {&random, &ones}) {
            for (int n : sizes) {
                const int offset = n % 16 == 0 ? 1 : 0;  // unaligned starts as well
                const int length = qMin(n, data->size() - offset);
                const char *p = data->constData() + offset;
                // 1 is the Adler-32 starting value and also the sum of no bytes, which is what
                // length 0 has to return.
                ASSERT_EQ(wsframes::adler32(1, p, length), zlibAdler(1, p, length)) << "size " << length;
                // A running value carried from earlier data, as the stream's blocks are summed in turn.
                const int split = length / 3;
                // For length 300 the first call sums 100 bytes and the second continues over the
                // other 200 from that result. Lengths below 3 give a split of 0, where the inner
                // call must hand its start value back unchanged.
                EXPECT_EQ(wsframes::adler32(wsframes::adler32(1, p, split), p + split, length - split),
                          zlibAdler(1, p, length))
                    << "split " << split << " of " << length;
            }
        }
    }
    // The last pass leaves wide vectors off; without this, later tests in the same process would
    // run only the narrow path.
    wsframes::allowWideVectors(true);
}

TEST(WsChecksum, MaskMatchesTheByteRuleInPartsAndUndoesItself) {
    // Four different bytes, so a key applied at the wrong phase changes the result. 0x00 leaves
    // its byte as it is and 0xFF flips every bit.
    const uchar key[4] = {0x12, 0xA5, 0x00, 0xFF};
    const QByteArray plain = randomBytes(1100, 9);
    for (int length : {0, 1, 3, 7, 8, 15, 16, 17, 63, 64, 65, 130, 1031}) {
        for (int offset : {0, 1, 5}) {
            for (int phase = 0; phase < 4; ++phase) {
                QByteArray data = plain.mid(0, length + offset);
                // The non-const data() detaches the copy, so masking in place cannot alter
                // `plain`, which stays the reference for every combination.
                char *p = data.data() + offset;
                wsframes::mask(p, length, key, phase);
                for (int i = 0; i < length; ++i) {
                    // The rule byte by byte: with phase 3, byte 0 takes key[3] and byte 1 wraps
                    // round to key[0].
                    ASSERT_EQ(static_cast<uchar>(p[i]),
                              static_cast<uchar>(plain[offset + i] ^ static_cast<char>(key[(phase + i) % 4])))
                        << "length " << length << " offset " << offset << " phase " << phase << " byte " << i;
                }
                // In two parts, the second continuing the key where the first stopped.
                const int first = length / 2 + 1 > length ? length : length / 2 + 1;
                // XOR with the same key restores the text, so masking the already masked bytes
                // must give `plain` back. The parts are deliberately uneven: 16 bytes split into 9
                // and 7, so the second part starts off any vector boundary. Length 1 leaves the
                // second part empty, and length 0 leaves both empty.
                wsframes::mask(p, first, key, phase);
                // The phase passed here can be far above 3, for example 3 + 516 = 519 for length
                // 1031, so mask() has to take it modulo 4.
                wsframes::mask(p + first, length - first, key, phase + first);
                // Compares from the start of the buffer, so bytes in front of `p` that masking
                // should not have touched are checked too.
                ASSERT_EQ(data, plain.mid(0, length + offset)) << "length " << length;
            }
        }
    }
}

TEST(WsStored, StoredStreamsRoundTripWithZlibBothWays) {
    // A stored block holds its length in 16 bits, so 65535 bytes is the most that fits in one and
    // 65536 is the first size that needs a second.
    for (int size : {0, 1, 65534, 65535, 65536, 200000, 1048576}) {
        const QByteArray data = randomBytes(size, static_cast<unsigned>(size));
        // Ours, read by zlib.
        QByteArray stream(static_cast<int>(wsframes::storedStreamBound(size)), Qt::Uninitialized);
        // The bound is only an upper limit; the stream is cut to the count writeStored() returns,
        // so that zlib is not handed uninitialised bytes after the checksum.
        stream.resize(static_cast<int>(wsframes::writeStored(stream.data(), data.constData(), size)));
        // One spare byte, so a stream that yields a byte too many shows up as a wrong length in
        // the comparison below.
        QByteArray inflated(size + 1, '\0');
        // Used both ways by zlib: the room available going in, the bytes produced coming out.
        uLongf inflatedLength = static_cast<uLongf>(inflated.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &inflatedLength,
                             reinterpret_cast<const Bytef *>(stream.constData()), static_cast<uLong>(stream.size())),
                  Z_OK)
            << "size " << size;
        EXPECT_EQ(inflated.left(static_cast<int>(inflatedLength)), data) << "size " << size;
        // zlib's level 0, read by ours.
        QByteArray zlibStream(static_cast<int>(compressBound(static_cast<uLong>(size))), Qt::Uninitialized);
        uLongf zlibLength = static_cast<uLongf>(zlibStream.size());
        ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(zlibStream.data()), &zlibLength,
                            reinterpret_cast<const Bytef *>(data.constData()), static_cast<uLong>(size), 0),
                  Z_OK);
        QByteArray out(size, Qt::Uninitialized);
        // The output length must match the stream's content exactly; a byte more or less is
        // reported as Corrupt, as the next test shows.
        EXPECT_EQ(wsframes::readStored(zlibStream.constData(), static_cast<qint64>(zlibLength), out.data(), size),
                  wsframes::Unstored::Ok)
            << "size " << size;
        EXPECT_EQ(out, data) << "size " << size;
    }
}

TEST(WsStored, BrokenOrDeflatedStreamsAreToldApart) {
    // 65535 bytes go in the first block and 4465 in the second, so damage can be placed in either
    // one.
    const QByteArray data = randomBytes(70000, 4);  // two stored blocks
    QByteArray good(static_cast<int>(wsframes::storedStreamBound(data.size())), Qt::Uninitialized);
    good.resize(static_cast<int>(wsframes::writeStored(good.data(), data.constData(), data.size())));
    QByteArray deflated(static_cast<int>(compressBound(70000)), Qt::Uninitialized);
    uLongf deflatedLength = static_cast<uLongf>(deflated.size());
    // 11 bytes repeated 6400 times, 70400 in all: so repetitive that level 1 writes compressed
    // blocks instead of falling back to stored ones.
    const QByteArray text = QByteArray("layer code ").repeated(6400);
    compress2(reinterpret_cast<Bytef *>(deflated.data()), &deflatedLength,
              reinterpret_cast<const Bytef *>(text.constData()), static_cast<uLong>(text.size()), 1);
    deflated.resize(static_cast<int>(deflatedLength));

    // Damages one byte of a copy, leaving `good` intact for the other cases. In the stream, bytes
    // 0 and 1 are the zlib header, 2 the block header, 3 and 4 the length, 5 and 6 its complement,
    // and data starts at 7; the last four bytes are the checksum.
    auto changed = [&](int at, char value) {
        QByteArray copy = good;
        copy[at] = value;
        return copy;
    };
    struct Case {
        const char *name;
        QByteArray stream;
        int outLength;
        wsframes::Unstored expected;
    };
    // Corrupt is expected where a stream starts out as stored and then breaks or has the wrong
    // length; NotStored where it never was one: compressed blocks, another header, or nothing at
    // all.
    const std::vector<Case> cases = {
        {"whole", good, data.size(), wsframes::Unstored::Ok},
        {"a data byte changed", changed(100, static_cast<char>(good[100] ^ 1)), data.size(),
         wsframes::Unstored::Corrupt},
        {"the checksum changed", changed(good.size() - 1, static_cast<char>(good[good.size() - 1] ^ 1)),
         data.size(), wsframes::Unstored::Corrupt},
        {"length and its complement disagree", changed(5, static_cast<char>(good[5] ^ 1)), data.size(),
         wsframes::Unstored::Corrupt},
        {"cut in the second block", good.left(good.size() - 10), data.size(), wsframes::Unstored::Corrupt},
        {"cut before the checksum", good.left(good.size() - 2), data.size(), wsframes::Unstored::Corrupt},
        {"cut after the header", good.left(2), data.size(), wsframes::Unstored::Corrupt},
        {"more than declared", good, data.size() - 1, wsframes::Unstored::Corrupt},
        {"less than declared", good, data.size() + 1, wsframes::Unstored::Corrupt},
        {"deflated blocks", deflated, text.size(), wsframes::Unstored::NotStored},
        {"not a zlib header", QByteArray("\x1f\x8b\x08\x00", 4), 4, wsframes::Unstored::NotStored},
        {"empty", QByteArray(), 0, wsframes::Unstored::NotStored},
    };
    for (const Case &c : cases) {
        QByteArray out(c.outLength, Qt::Uninitialized);
        EXPECT_EQ(wsframes::readStored(c.stream.constData(), c.stream.size(), out.data(), c.outLength), c.expected)
            << c.name;
    }
}

// ---- Frames ----

// One frame as a client writes it: masked unless told otherwise, FIN as given, any header bits.
QByteArray clientFrame(quint8 firstByte, const QByteArray &payload, bool masked = true) {
    const uchar key[4] = {0x37, 0xFA, 0x21, 0x3D};
    QByteArray frame(wsframes::kMaxHeaderBytes, Qt::Uninitialized);
    // The header is written first for its length and mask fields; a null key leaves the frame
    // unmasked. The opcode passed here does not matter, as the first byte is replaced below.
    const int head = wsframes::writeHeader(frame.data(), wsframes::Binary, static_cast<quint64>(payload.size()),
                                           masked ? key : nullptr);
    frame.resize(head);
    // Puts in the caller's FIN, reserved and opcode bits unchecked, so invalid frames can be built
    // as well: 0x82 is a final binary frame, 0x01 an unfinished text, 0x80 a final continuation,
    // and 0xC2 a binary frame with a reserved bit set.
    frame[0] = static_cast<char>(firstByte);
    QByteArray body = payload;
    if (masked) {
        wsframes::mask(body.data(), body.size(), key);
    }
    return frame + body;
}

QByteArray closeFrame(const QByteArray &payload) {
    return clientFrame(0x88, payload);
}

// One reported event. `code` is 0 for messages and otherwise whatever closeCode() gives at that
// moment.
struct Seen {
    Event event;
    QByteArray payload;  // the message, or a control frame's payload
    quint16 code;
};

// Feeds the bytes in pieces of the given sizes (cycled) and collects what the reader reports, up to and
// including a failure.
std::vector<Seen> readAll(wsframes::FrameReader &reader, const QByteArray &bytes, const std::vector<int> &pieces) {
    std::vector<Seen> seen;
    qint64 at = 0;
    for (size_t i = 0; at < bytes.size() && !reader.failed(); ++i) {
        const qint64 piece = qMin<qint64>(pieces[i % pieces.size()], bytes.size() - at);
        qint64 done = 0;
        // feed() may stop at an event before the end of the piece; `used` tells how far it got,
        // and the remainder is fed again so that several frames in one piece are all seen.
        while (done < piece && !reader.failed()) {
            qint64 used = 0;
            const Event event = reader.feed(bytes.constData() + at + done, piece - done, used);
            done += used;
            if (event == Event::Text || event == Event::Binary) {
                // The message is taken out before the next feed(), which may already begin another
                // one.
                seen.push_back({event, reader.takeMessage(), 0});
            } else if (event != Event::None) {
                seen.push_back({event, reader.controlPayload(), reader.closeCode()});
            }
            // No progress means another call with the same bytes would loop here; the unread ones
            // are offered again as part of the next piece.
            if (used == 0) {
                break;
            }
        }
        at += done;
    }
    return seen;
}

TEST(WsFrameReader, MessagesArriveWholeHoweverTheStreamIsCut) {
    const QByteArray big = randomBytes(1048576 + 77, 5);
    const QByteArray stream = clientFrame(0x82, big)                                      // one binary frame
                              + clientFrame(0x01, "{\"cmd\":") + clientFrame(0x89, "ping!")  // text, ping between
                              + clientFrame(0x80, "\"VERSION_CHECK\"}")                   // the text's end
                              + clientFrame(0x02, big.left(70000)) + clientFrame(0x8A, "")  // binary, pong between
                              + clientFrame(0x00, QByteArray()) + clientFrame(0x80, big.mid(70000, 10))
                              + clientFrame(0x82, QByteArray())                           // empty binary
                              + closeFrame(wsframes::closePayload(1000, "bye"));
    // Ten frames give seven events. A control frame is reported at once, ahead of the message it
    // interrupts, so the ping precedes the text. The empty continuation adds nothing and is not
    // reported, whereas the empty final binary frame is a message of its own.
    const std::vector<Seen> expected = {
        {Event::Binary, big, 0},
        {Event::Ping, "ping!", 0},
        {Event::Text, "{\"cmd\":\"VERSION_CHECK\"}", 0},
        {Event::Pong, "", 0},
        {Event::Binary, big.left(70000) + big.mid(70000, 10), 0},
        {Event::Binary, "", 0},
        {Event::Close, wsframes::closePayload(1000, "bye"), 1000},
    };
    // From everything in one call to a single byte at a time, which cuts inside every header, mask
    // key and payload; the mixed sizes shift the cuts from frame to frame.
    const std::vector<std::vector<int>> cuts = {{1 << 30}, {1}, {3, 1, 7}, {13, 65536}, {2, 4, 8, 1500}};
    for (const std::vector<int> &cut : cuts) {
        wsframes::FrameReader reader(16 << 20);
        const std::vector<Seen> seen = readAll(reader, stream, cut);
        ASSERT_EQ(seen.size(), expected.size()) << "first cut " << cut.front();
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].event, expected[i].event) << i;
            // Compared as a bool, so a mismatch does not print payloads of a megabyte.
            EXPECT_TRUE(seen[i].payload == expected[i].payload) << i << " first cut " << cut.front();
            EXPECT_EQ(seen[i].code, expected[i].code) << i;
        }
    }
}

TEST(WsFrameReader, BrokenFramesFailWithTheirCloseCode) {
    const qint64 max = 4096;
    // Keeps only the two fixed header bytes. With 127 in the length field an 8-byte length
    // follows, and no key or payload is ever supplied, so the reader has to fail on the length
    // alone.
    QByteArray hugeLength = clientFrame(0x82, QByteArray()).left(2);
    hugeLength[1] = static_cast<char>(0x80 | 127);
    QByteArray length64(8, '\0');
    qToBigEndian<quint64>(100000000, length64.data());
    QByteArray topBit(8, '\0');
    topBit[0] = static_cast<char>(0x80);
    QByteArray control126 = clientFrame(0x89, QByteArray(126, 'p'));

    struct Case {
        const char *name;
        QByteArray bytes;
        quint16 code;
    };
    // The sizes sit just past the limits: 3000 + 1100 = 4100 against 4096, and 1000 + 25 = 1025
    // against 1024. C3 needs a continuation byte, which 28 is not; E2 82 is a valid beginning of a
    // three-byte character, so that error is certain only when the final fragment ends the text.
    const std::vector<Case> cases = {
        {"an unmasked client frame", clientFrame(0x82, "data", false), wsframes::kProtocolError},
        {"an extension bit", clientFrame(0xC2, "data"), wsframes::kProtocolError},
        {"an unknown data opcode", clientFrame(0x83, "data"), wsframes::kProtocolError},
        {"an unknown control opcode", clientFrame(0x8B, ""), wsframes::kProtocolError},
        {"a fragmented ping", clientFrame(0x09, "p"), wsframes::kProtocolError},
        {"a control frame over 125 bytes", control126, wsframes::kProtocolError},
        {"a continuation with nothing started", clientFrame(0x80, "tail"), wsframes::kProtocolError},
        {"a new message inside a fragmented one", clientFrame(0x02, "a") + clientFrame(0x82, "b"),
         wsframes::kProtocolError},
        {"a length with its top bit set", hugeLength + topBit, wsframes::kProtocolError},
        {"a frame over the limit, refused at its header", hugeLength + length64, wsframes::kTooBig},
        {"fragments together over the limit", clientFrame(0x02, QByteArray(3000, 'a')) +
                                                  clientFrame(0x80, QByteArray(1100, 'b')),
         wsframes::kTooBig},
        {"text over the text bound", clientFrame(0x81, QByteArray(1025, ' ')), wsframes::kTooBig},
        {"text fragments together over the text bound", clientFrame(0x01, QByteArray(1000, ' ')) +
                                                            clientFrame(0x80, QByteArray(25, ' ')),
         wsframes::kTooBig},
        {"text that is not UTF-8", clientFrame(0x81, "\xC3\x28"), wsframes::kInvalidPayload},
        {"text cut inside a character", clientFrame(0x01, "\xE2\x82") + clientFrame(0x80, ""),
         wsframes::kInvalidPayload},
        {"a close of one byte", closeFrame("\x03"), wsframes::kProtocolError},
        {"a close code that may not be sent", closeFrame(wsframes::closePayload(1005)), wsframes::kProtocolError},
        {"a close reason that is not UTF-8", closeFrame(wsframes::closePayload(1000, "\xFF")),
         wsframes::kInvalidPayload},
    };
    for (const Case &c : cases) {
        wsframes::FrameReader reader(max, true, 1024);  // text has a bound of its own
        // A short masked header takes six bytes, so pieces of five also split it between two
        // calls.
        const std::vector<Seen> seen = readAll(reader, c.bytes, {5});
        ASSERT_FALSE(seen.empty()) << c.name;
        // readAll() stops at a failure, so the failure has to be the last entry.
        EXPECT_EQ(seen.back().event, Event::Failed) << c.name;
        EXPECT_EQ(seen.back().code, c.code) << c.name;
        EXPECT_EQ(reader.wanted(), 0) << c.name << ": reads nothing more";
    }
}

TEST(WsFrameReader, TextUpToItsBoundAndBinaryBeyondItArrive) {
    // 1000 + 24 bytes of text is exactly the bound and must pass, where 1025 fails above; the 4000
    // bytes of binary are held only to the larger limit.
    wsframes::FrameReader reader(4096, true, 1024);
    const QByteArray text(1024, ' ');
    const QByteArray binary = randomBytes(4000, 3);
    const std::vector<Seen> seen =
        readAll(reader, clientFrame(0x01, text.left(1000)) + clientFrame(0x80, text.mid(1000)) +
                            clientFrame(0x82, binary), {7});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].event, Event::Text);
    EXPECT_EQ(seen[0].payload, text);
    EXPECT_EQ(seen[1].event, Event::Binary);
    EXPECT_EQ(seen[1].payload, binary);
}

TEST(WsFrameReader, TruncatedAndRandomStreamsNeverOverrun) {
    // Every prefix of a frame: nothing reported yet, more wanted.
    const QByteArray frame = clientFrame(0x82, randomBytes(300, 1));
    // The frame is 308 bytes: 2 fixed, 2 of extended length, 4 of key and 300 of payload. Stopping
    // at 307 leaves even the longest prefix one byte short.
    for (int n = 0; n < frame.size(); ++n) {
        wsframes::FrameReader reader(4096);
        EXPECT_TRUE(readAll(reader, frame.left(n), {7}).empty()) << n;
        EXPECT_GT(reader.wanted(), 0) << n;
    }
    // Random bytes, and valid frames with random bytes changed: whatever comes, the reader stays inside its
    // buffers (the sanitizer build checks) and within its limit, and stops at the first failure.
    std::mt19937 rng(11);
    const QByteArray valid = clientFrame(0x81, "{\"cmd\":\"START_DATA\"}") + clientFrame(0x89, "p") +
                             clientFrame(0x02, randomBytes(200, 2)) + clientFrame(0x80, randomBytes(90, 3));
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes;
        if (round % 2 == 0) {
            bytes = randomBytes(static_cast<int>(rng() % 400), rng());
        } else {
            bytes = valid;
            for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
                // The new byte may equal the old one or land harmlessly in a payload, so a changed
                // stream can still be valid; the checks below therefore do not demand a failure.
                bytes[static_cast<int>(rng() % static_cast<unsigned>(bytes.size()))] = static_cast<char>(rng());
            }
        }
        wsframes::FrameReader reader(1024);
        const std::vector<Seen> seen = readAll(reader, bytes, {1 + static_cast<int>(rng() % 40)});
        for (size_t i = 0; i < seen.size(); ++i) {
            // The limit covers a whole message, not one frame, so fragments joined together must
            // stay within 1024 as well.
            ASSERT_LE(seen[i].payload.size(), 1024) << round;
            ASSERT_TRUE(seen[i].event != Event::Failed || i + 1 == seen.size()) << round;
        }
    }
}

}  // namespace
