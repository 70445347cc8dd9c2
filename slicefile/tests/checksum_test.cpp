/*
 * Tests the checksum library: the raw CRC, the probe that reads a file's tag and version, and the
 * calls that append, check or compute a trailer. File cases build an image in memory, write it to
 * a temporary folder and hand its path to the shared CheckSum instance. The probe's choice of CRC,
 * XOR or no trailer decides what the general calls do, while the Crc32 and Xor variants work
 * without a header. Expected sums come from outside the library: fixed constants, a plain XOR loop
 * and a CRC computed one byte at a time.
 */
#include "checksum/checksum.h"
#include "slicefile_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

using kldlp::CheckSum;

namespace {

// The first 15 bytes of a tagged file: counted tag, then a big-endian version word after 8-character tags.
Bytes tagged(const std::string &tag, uint16_t version, const Bytes &rest = {}) {
    // The explicit length 3 keeps the zero bytes, at which a plain literal would end. The count
    // byte includes the tag's closing zero: an 8-character tag stores 9 and puts the version at
    // offset 3 + 1 + 8 + 1 = 13, filling bytes 13 and 14.
    std::string text = std::string("\0\0\0", 3) + static_cast<char>(tag.size() + 1) + tag + '\0' +
                       static_cast<char>(version >> 8) + static_cast<char>(version & 0xFF);
    // Shorter tags are padded to 15 bytes, and the max keeps longer text from being cut. A
    // 6-character tag makes only 13 bytes, so two zeros follow.
    text.resize(std::max<size_t>(text.size(), 15), '\0');
    Bytes bytes(text.begin(), text.end());
    for (uint8_t b : rest) {
        bytes.push_back(b);
    }
    return bytes;
}

uint8_t xorOf(const Bytes &bytes) {
    uint8_t x = 0;
    for (uint8_t b : bytes) {
        x ^= b;
    }
    return x;
}

TEST(CheckSumTest, CrcHasNoInversions) {
    const Bytes abc = {'a', 'b', 'c'};
    // Standard CRC-32 complements the value at both ends and would give 0x352441C2 for the same
    // three bytes.
    EXPECT_EQ(CheckSum::instance()->makeCrc(0, abc.data(), 3), 0xCA6598D0u);
    EXPECT_EQ(CheckSum::instance(), CheckSum::instance());
}

// Values of a CRC outside this library (python's zlib.crc32, complemented on the way in and out) over the bytes
// (i * 31 + 7) & 0xFF: lengths on both sides of the widths a vector CRC folds at, an odd address, a running value.
TEST(CheckSumTest, CrcMatchesAnOutsideReference) {
    struct Case {
        const char *name;
        size_t offset;
        size_t length;
        uint32_t start;
        uint32_t crc;
    };
    const std::vector<Case> cases = {
        {"one byte", 0, 1, 0, 0x9E6495A3u},          {"15 bytes", 0, 15, 0, 0x58A4F95Cu},
        {"16 bytes", 0, 16, 0, 0xEA8DE3C0u},         {"63 bytes", 0, 63, 0, 0x91E1FC79u},
        {"64 bytes", 0, 64, 0, 0xF14503BEu},         {"65 bytes", 0, 65, 0, 0x29288C9Bu},
        {"255 bytes", 0, 255, 0, 0xA4273DA9u},       {"256 bytes", 0, 256, 0, 0x017F563Bu},
        {"1000 bytes", 0, 1000, 0, 0x8F09019Eu},     {"4103 bytes", 0, 4103, 0, 0xB76AA770u},
        {"1 MiB", 0, 1 << 20, 0, 0x731C57DDu},       {"from an odd address", 1, 4102, 0, 0x66C9DC80u},
        {"from a running value", 0, 1000, 0x12345678u, 0x2BD9CAABu},
    };
    Bytes bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>((i * 31 + 7) & 0xFF);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckSum::instance()->makeCrc(c.start, bytes.data() + c.offset, static_cast<unsigned>(c.length)),
                  c.crc);
    }
}

TEST(CheckSumTest, ProbeDecidesTheTrailerKind) {
    struct Case {
        const char *name;
        Bytes bytes;
        int result;
        std::string tag;
        int version;
        kldlp::EnumCheckSumType kind;
    };
    // For KLQM3DV2 the version picks the kind: 2 means XOR, 3 and 4 mean CRC. A zero in bytes
    // 13-14 sends the probe on to bytes 15-16, so a 16-byte file is one byte short and gives -3.
    // Tags that carry no version report 0 whatever follows them, as the 1, 7 and 9 here show.
    const std::vector<Case> cases = {
        {"kldlpv4", tagged("KLQM3DV2", 4), 0, "KLQM3DV2", 4, kldlp::CHECKSUM_CRC32},
        {"kldlp v2", tagged("KLQM3DV2", 2), 0, "KLQM3DV2", 2, kldlp::CHECKSUM_XOR},
        {"version in bytes 15-16", tagged("KLQM3DV2", 0, {0, 3}), 0, "KLQM3DV2", 3, kldlp::CHECKSUM_CRC32},
        {"version bytes missing", tagged("KLQM3DV2", 0, {0}), -3, "", 0, kldlp::CHECKSUM_NONE},
        {"line format", tagged("KLLINEV2", 1), 0, "KLLINEV2", 1, kldlp::CHECKSUM_CRC32},
        {"kldlp v3", tagged("KLQM3DV3", 1), 0, "KLQM3DV3", 0, kldlp::CHECKSUM_XOR},
        {"kldlp 3", tagged("KLQM3D3", 7), 0, "KLQM3D3", 0, kldlp::CHECKSUM_XOR},
        {"kldlp v1", tagged("KLQM3D", 9), 0, "KLQM3D", 0, kldlp::CHECKSUM_NONE},
        {"other maker", tagged("MKSDLP", 9), 0, "MKSDLP", 0, kldlp::CHECKSUM_NONE},
        {"unknown tag", tagged("NOTATAG", 1), -4, "", 0, kldlp::CHECKSUM_NONE},
        {"too short", Bytes(14, 0), -3, "", 0, kldlp::CHECKSUM_NONE},
    };
    TempFolder dir;
    const std::string path = dir.file("probe.bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.bytes);
        std::string tag;
        // Starting at -1 makes a probe that succeeds without setting the version fail, even where
        // 0 is expected.
        int version = -1;
        kldlp::EnumCheckSumType kind = kldlp::CHECKSUM_NONE;
        EXPECT_EQ(CheckSum::instance()->getFileVersionInfo(path.c_str(), tag, version, kind), c.result);
        if (c.result == 0) {
            EXPECT_EQ(tag, c.tag);
            EXPECT_EQ(version, c.version);
            EXPECT_EQ(kind, c.kind);
        }
    }
    std::string tag;
    int version = 0;
    kldlp::EnumCheckSumType kind;
    EXPECT_EQ(CheckSum::instance()->getFileVersionInfo(nullptr, tag, version, kind), -1);
    EXPECT_EQ(CheckSum::instance()->getFileVersionInfo(dir.file("missing").c_str(), tag, version, kind), -2);
}

TEST(CheckSumTest, XorTrailerAcceptsBothStoredForms) {
    TempFolder dir;
    const std::string path = dir.file("v2.bin");
    Bytes covered = tagged("KLQM3DV2", 2, {1, 2, 3});
    // Appending the running XOR combined with 0x85 cancels everything before it, so the covered
    // bytes come to exactly 0x85. That value has its top bit set, which the sign-extended form
    // below needs.
    covered.push_back(static_cast<uint8_t>(xorOf(covered) ^ 0x85));
    ASSERT_EQ(xorOf(covered), 0x85);
    struct Case {
        Bytes trailer;
        int result;
    };
    // As a signed byte 0x85 is negative and widens to FF FF FF 85; as an unsigned byte it widens
    // to 00 00 00 85. Both must pass. The other two trailers end in a different byte and must give
    // -5, the mismatch result.
    for (const Case &c : {Case{{0, 0, 0, 0x85}, 0}, Case{{0xFF, 0xFF, 0xFF, 0x85}, 0},
                          Case{{0, 0, 0, 0x86}, -5}, Case{{0x80, 0, 0, 0}, -5}}) {
        SCOPED_TRACE(hex(c.trailer));
        Bytes file = covered;
        file.insert(file.end(), c.trailer.begin(), c.trailer.end());
        writeBytes(path, file);
        EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), c.result);
    }
    // The last file written carries the bad trailer 80 00 00 00, so getting 0x85 shows that the
    // sum is computed from the covered bytes and not read from the trailer.
    EXPECT_EQ(CheckSum::instance()->getFileSum(path.c_str()), 0x85);
}

TEST(CheckSumTest, AppendThenCheckAndOneFlippedByte) {
    TempFolder dir;
    const std::string path = dir.file("v4.bin");
    for (uint16_t version : {4, 2}) {
        SCOPED_TRACE(version);
        Bytes content = tagged("KLQM3DV2", version, Bytes(3000, 0x5A));
        writeBytes(path, content);
        ASSERT_EQ(CheckSum::instance()->appendFileSum(path.c_str()), 0);
        EXPECT_EQ(readBytes(path).size(), content.size() + 4);
        EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), 0);
        Bytes flipped = readBytes(path);
        // Byte 2000 lies in the payload, past the 15 header bytes and before the trailer at 3015,
        // so the probe still picks the same kind. A single changed bit alters both an XOR and a
        // CRC.
        flipped[2000] ^= 0x01;
        writeBytes(path, flipped);
        EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), -5);
    }

    // A CRC trailer is the value of the covered bytes, big-endian.
    writeBytes(path, {'a', 'b', 'c', 0xCA, 0x65, 0x98, 0xD0});
    EXPECT_EQ(CheckSum::instance()->checkFileSumCrc32(path.c_str()), 0);
    EXPECT_EQ(static_cast<unsigned>(CheckSum::instance()->getFileSumCrc32(path.c_str())), 0xCA6598D0u);
}

TEST(CheckSumTest, FilesWithoutTrailerKind) {
    TempFolder dir;
    const std::string path = dir.file("v1.bin");
    for (const char *tag : {"KLQM3D", "MKSDLP"}) {
        SCOPED_TRACE(tag);
        Bytes content = tagged(tag, 0, {9, 9, 9, 9, 9});
        writeBytes(path, content);
        // With no trailer kind there is nothing to compare or add: check and append both report
        // success, and append must leave the file byte for byte as it was.
        EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), 0);
        EXPECT_EQ(CheckSum::instance()->appendFileSum(path.c_str()), 0);
        EXPECT_EQ(readBytes(path), content);
    }
    writeBytes(path, Bytes(10, 0));
    // The general calls return -1 when the probe refuses a file, whether it is too short or has an
    // unknown tag; the probe's own -3 and -4 are not passed on.
    EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), -1);
    writeBytes(path, tagged("BADTAG", 0));
    EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), -1);
    EXPECT_EQ(CheckSum::instance()->getFileSum(path.c_str()), -1);
    EXPECT_EQ(CheckSum::instance()->appendFileSum(path.c_str()), -1);
}

TEST(CheckSumTest, KindOperationsOnEdgeFiles) {
    TempFolder dir;
    const std::string path = dir.file("edge.bin");
    writeBytes(path, {1, 2, 3, 4});  // nothing covered
    // All four bytes count as trailer, so the sum of no bytes is 0. Were they included, the XOR
    // would be 1 ^ 2 ^ 3 ^ 4 = 4.
    EXPECT_EQ(CheckSum::instance()->getFileSumXor(path.c_str()), 0);
    EXPECT_EQ(CheckSum::instance()->getFileSumCrc32(path.c_str()), 0);
    writeBytes(path, {1, 2});
    EXPECT_EQ(CheckSum::instance()->checkFileSumCrc32(path.c_str()), -4);
    EXPECT_EQ(CheckSum::instance()->checkFileSumXor(nullptr), -1);
    EXPECT_EQ(CheckSum::instance()->checkFileSumXor(dir.file("missing").c_str()), -2);
    EXPECT_EQ(CheckSum::instance()->appendFileSumCrc32(dir.file("missing").c_str()), -2);
}

TEST(CheckSumTest, FileSizeOfReadOnlyFiles) {
    TempFolder dir;
    const std::string path = dir.file("ro.bin");
    writeBytes(path, Bytes(123, 0));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(CheckSum::instance()->getFileSize(path.c_str()), 123);
    // A running program cannot be opened for writing even by root: this binary is read-only to everyone.
    char self[PATH_MAX] = {};
    // readlink writes no terminating zero; the zeroed buffer and the byte held back by the - 1
    // supply it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    struct stat info {};
    ASSERT_EQ(stat(self, &info), 0);
    EXPECT_EQ(CheckSum::instance()->getFileSize(self), static_cast<long long>(info.st_size));
    EXPECT_EQ(CheckSum::instance()->getFileSize(nullptr), -1);
    EXPECT_EQ(CheckSum::instance()->getFileSize(dir.file("missing").c_str()), -2);
}

}  // namespace

namespace {

// The trailer CRC as files were always written: the reflected table, one byte at a time, from 0, no inversion.
uint32_t byteTableCrc(const Bytes &bytes, size_t count) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        // Each entry is the effect of eight shifts on one byte value. For 128, seven shifts bring
        // the set bit down to 1 and the eighth replaces it with the polynomial, so table[128] is
        // 0xEDB88320.
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    uint32_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

void appendBigEndian(Bytes &bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

}  // namespace

// Files closed the old way (trailer computed byte by byte) check with today's reads and CRC, at sizes around
// the read block, and getFileSum gives the value that was stored.
TEST(CheckSumTest, FilesWrittenByteByByteStillCheck) {
    TempFolder dir;
    const std::string path = dir.file("old.bin");
    struct Kind {
        const char *name;
        std::string tag;
        uint16_t version;
        bool crc;
    };
    const std::vector<Kind> kinds = {{"kldlpv4 CRC", "KLQM3DV2", 4, true},
                                     {"line CRC", "KLLINEV2", 1, true},
                                     {"kldlp v2 XOR", "KLQM3DV2", 2, false},
                                     {"kldlp v3 XOR", "KLQM3DV3", 0, false}};
    uint32_t seed = 7;
    for (const Kind &kind : kinds) {
        for (size_t covered : {size_t{16}, size_t{1000}, size_t{65535}, size_t{65536}, size_t{65537},
                               size_t{262143}, size_t{262144}, size_t{262145}, size_t{700001}}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(covered));
            Bytes file = tagged(kind.tag, kind.version);
            while (file.size() < covered) {
                // The generator wraps modulo 2^32, and its top byte is taken because the low bits
                // of such a sequence repeat after short periods. The seed is fixed and runs on
                // from file to file, so contents differ between files but not between runs.
                seed = seed * 1664525u + 1013904223u;
                file.push_back(static_cast<uint8_t>(seed >> 24));
            }
            const uint32_t value = kind.crc ? byteTableCrc(file, file.size()) : xorOf(file);
            appendBigEndian(file, value);
            writeBytes(path, file);
            EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), 0);
            EXPECT_EQ(static_cast<uint32_t>(CheckSum::instance()->getFileSum(path.c_str())), value);
            // The flipped byte is halfway through the part after the header: byte 507 for 1000
            // covered bytes, byte 15 for 16. Touching the header could change the tag or version
            // and so yield another error than the mismatch.
            file[15 + (covered - 15) / 2] ^= 0x10;  // past the header
            writeBytes(path, file);
            EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), -5);
        }
    }
    // The running value carries over between calls as the byte loop's did.
    const Bytes bytes(100000, 0xA7);
    // Without a final inversion a finished CRC is also the state to continue from, so two calls
    // over 40000 and 60000 bytes must equal one pass over all 100000.
    const uint32_t half = CheckSum::instance()->makeCrc(0, bytes.data(), 40000);
    EXPECT_EQ(CheckSum::instance()->makeCrc(half, bytes.data() + 40000, 60000), byteTableCrc(bytes, bytes.size()));
}
