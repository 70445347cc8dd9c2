/*
 * Verifies, computes or appends the 4-byte big-endian sum that ends a slice file. The calls that
 * name no kind first open the file to read its tag, pick XOR or CRC-32 from it and go on to the
 * matching method. The six kind-specific methods all end in run(), which opens the file again and
 * streams it through one buffer. Results are int codes, zero for success and negative for failure,
 * except that the Get calls return the sum itself. Between calls only the CRC table, filled by the
 * constructor, is kept.
 */
#include "checksum/checksum.h"

#include "io/fileio.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(KLDLP_CRC_LIBDEFLATE)
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace kldlp {

namespace {
// Large reads: the whole file passes through one buffer with few system calls.
constexpr int kBlock = 256 * 1024;

// XOR of all bytes, a machine word at a time.
unsigned int xorBytes(const unsigned char *data, size_t length) {
    uint64_t word = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        // memcpy loads the word without needing data + i to be aligned. Byte order does not
        // matter, since all eight bytes end up in the same 8-bit sum.
        std::memcpy(&w, data + i, 8);
        word ^= w;
    }
    // Each step folds the upper half onto the lower, 64 to 32 to 16 to 8 bits. Bytes 01 02 04
    // followed by five zeros give 07.
    word ^= word >> 32;
    word ^= word >> 16;
    word ^= word >> 8;
    unsigned int value = static_cast<unsigned int>(word & 0xFF);
    // Takes the 0 to 7 bytes that fill no whole word: of 10 bytes, 8 go through the word and 2
    // come here.
    for (; i < length; ++i) {
        value ^= data[i];
    }
    return value;
}

// Closes the file on every return path. Code that closes the file itself must set f to null, or it
// would be closed twice.
struct FileCloser {
    FILE *f;
    ~FileCloser() {
        if (f) {
            std::fclose(f);
        }
    }
};
}  // namespace

// The object is built on the first call, so the table is ready before a caller gets the pointer.
// The caller must not delete it.
CheckSum *CheckSum::instance() {
    static CheckSum checker;
    return &checker;
}

CheckSum::CheckSum() {
    makeCrc32Table();
}

// Entry i is the CRC of the single byte i, lowest bit first. Entry 128 shifts down to 1 in seven
// steps, and the eighth turns it into 0xEDB88320.
void CheckSum::makeCrc32Table() {
    for (unsigned int i = 0; i < 256; ++i) {
        unsigned int c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        m_Crc32Table[i] = c;
    }
}

// The result can be passed back in as crc for the next block, which is how run() sums a file piece
// by piece from 0.
unsigned int CheckSum::makeCrc(unsigned int crc, const unsigned char *data, unsigned int length) const {
    // The same table CRC as m_Crc32Table gives byte by byte; zlib and libdeflate keep their running value
    // complemented (they start from all ones and invert at the end), so complementing on the way in and out
    // makes it ours. libdeflate where the build takes it (slicefile/CMakeLists.txt): the CPU's CRC instructions.
    if (length == 0) {
        // zlib answers a null pointer with its start value, so an empty call must not reach it or
        // the running sum would be lost.
        return crc;
    }
#if defined(KLDLP_CRC_LIBDEFLATE)
    return libdeflate_crc32(crc ^ 0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
#else
    const uLong z = ::crc32(static_cast<uLong>(crc ^ 0xFFFFFFFFu), data, static_cast<uInt>(length));
    return static_cast<unsigned int>(z) ^ 0xFFFFFFFFu;
#endif
}

int CheckSum::getFileVersionInfo(const char *path, std::string &versionName, int &subVersionNum,
                                 EnumCheckSumType &kind) {
    if (!path) {
        return -1;
    }
    FileCloser file{std::fopen(path, "rb")};
    if (!file.f) {
        return -2;
    }
    subVersionNum = 0;
    kind = CHECKSUM_NONE;
    unsigned char buffer[16] = {};
    // Only 15 of the 16 zeroed bytes are filled; the last one ends the tag string even if the file
    // has no zero byte there.
    if (std::fread(buffer, 1, 15, file.f) != 15) {
        return -3;
    }
    const char *tag = reinterpret_cast<const char *>(buffer + 4);
    versionName = tag;
    // Big-endian: bytes 01 02 give 258. An eight-letter tag fills offsets 4 to 11 and needs a zero
    // at 12, otherwise the version bytes run into the name and no tag matches.
    const int word = buffer[13] * 256 + buffer[14];
    if (versionName == "MKSDLP" || versionName == "KLQM3D") {
        kind = CHECKSUM_NONE;
    } else if (versionName == "KLQM3D3" || versionName == "KLQM3DV3") {
        kind = CHECKSUM_XOR;
    } else if (versionName == "KLQM3DV2") {
        subVersionNum = word;
        // A zero word means that the version stands in the next two bytes, where the stream
        // already is after the 15-byte read.
        if (subVersionNum == 0) {
            unsigned char extra[2];
            if (std::fread(extra, 1, 2, file.f) != 2) {
                return -3;
            }
            subVersionNum = extra[0] * 256 + extra[1];
        }
        // Version 2 still takes XOR; version 3 is the first with CRC-32.
        kind = subVersionNum > 2 ? CHECKSUM_CRC32 : CHECKSUM_XOR;
    } else if (versionName == "KLLINEV2") {
        subVersionNum = word;
        kind = CHECKSUM_CRC32;
    } else {
        return -4;
    }
    return 0;
}

namespace {

// Finds the file's trailer kind and runs the matching operation; a file without a trailer passes.
int byTrailerKind(CheckSum *sum, const char *path, int (CheckSum::*onXor)(const char *),
                  int (CheckSum::*onCrc32)(const char *)) {
    std::string name;
    int version = 0;
    EnumCheckSumType kind = CHECKSUM_NONE;
    // Any probe failure becomes -1 for the caller; the exact code appears only in the printed
    // line.
    int probe = sum->getFileVersionInfo(path, name, version, kind);
    if (probe != 0) {
        std::printf("getFileVersionInfo failed, ret:%d\n", probe);
        return -1;
    }
    std::printf("checkFileSum, file:%s, versionName:%s, subVersionNum:%d, checktype:%d\n", path, name.c_str(),
                version, kind);
    switch (kind) {
        case CHECKSUM_XOR:
            return (sum->*onXor)(path);
        case CHECKSUM_CRC32:
            return (sum->*onCrc32)(path);
        default:
            return 0;
    }
}

}  // namespace

int CheckSum::checkFileSum(const char *path) {
    return byTrailerKind(this, path, &CheckSum::checkFileSumXor, &CheckSum::checkFileSumCrc32);
}

int CheckSum::getFileSum(const char *path) {
    return byTrailerKind(this, path, &CheckSum::getFileSumXor, &CheckSum::getFileSumCrc32);
}

int CheckSum::appendFileSum(const char *path) {
    return byTrailerKind(this, path, &CheckSum::appendFileSumXor, &CheckSum::appendFileSumCrc32);
}

// The covered-byte loop shared by the six kind operations.
int CheckSum::run(const char *path, EnumCheckSumType kind, Op op) {
    if (!path) {
        return -1;
    }
    // Append needs a writable file and "rb+" keeps its content; the other two operations work on a
    // read-only file.
    FileCloser file{std::fopen(path, op == Op::Append ? "rb+" : "rb")};
    if (!file.f) {
        return -2;
    }
    fseekex(file.f, 0, SEEK_END);
    long long length = ftellex(file.f);
    fseekex(file.f, 0, SEEK_SET);
    // Of a 100-byte file, Check and Get cover 96 bytes, while Append covers all 100. Append
    // therefore expects a file without a trailer: a second call would sum the first trailer and
    // add another.
    long long covered = op == Op::Append ? length : length - 4;
    if (covered < 0) {
        // Not even a trailer: nothing to check against.
        return op == Op::Check ? -4 : -3;
    }
    unsigned int value = 0;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlock]);
    unsigned char *block = buffer.get();
    for (long long done = 0; done < covered;) {
        int want = covered - done < kBlock ? static_cast<int>(covered - done) : kBlock;
        if (std::fread(block, 1, static_cast<size_t>(want), file.f) != static_cast<size_t>(want)) {
            return -3;
        }
        if (kind == CHECKSUM_CRC32) {
            value = makeCrc(value, block, static_cast<unsigned int>(want));
        } else {
            // XOR does not depend on grouping, so the sums of the blocks combine to the sum of the
            // whole.
            value ^= xorBytes(block, static_cast<size_t>(want));
        }
        done += want;
    }

    if (op == Op::Get) {
        return static_cast<int>(value);
    }
    if (op == Op::Check) {
        // The loop stopped right before the trailer, so no seek is needed.
        unsigned char trailer[4];
        if (std::fread(trailer, 1, 4, file.f) != 4) {
            return -4;
        }
        uint32_t stored = (uint32_t(trailer[0]) << 24) | (uint32_t(trailer[1]) << 16) |
                          (uint32_t(trailer[2]) << 8) | uint32_t(trailer[3]);
        if (kind == CHECKSUM_CRC32) {
            return stored == value ? 0 : -5;
        }
        // Producers store the XOR sum either as an unsigned byte value or sign-extended from a signed char;
        // both forms are accepted.
        long long computed = std::llabs(static_cast<long long>(value));
        // A sum of 0x90 is 144. Stored as 0x00000090 it compares equal; stored as 0xFFFFFF90 it
        // reads as -112, and 144 + 112 = 256.
        long long signedStored = std::llabs(static_cast<long long>(static_cast<int32_t>(stored)));
        return (computed == signedStored || computed + signedStored == 256) ? 0 : -5;
    }
    // C requires a positioning call between reading and writing on the same update stream, even
    // when the stream already stands at the end.
    fseekex(file.f, 0, SEEK_END);
    unsigned char trailer[4] = {static_cast<unsigned char>(value >> 24),
                                static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    size_t wrote = std::fwrite(trailer, 1, 4, file.f);
    // Buffered bytes may be written out only at the close, so a failed close counts as a failed
    // append.
    int closed = std::fclose(file.f);
    file.f = nullptr;
    if (wrote != 4 || closed != 0) {
        if (kind == CHECKSUM_XOR) {
            std::printf("appendFileSumXor error -4\n");
        }
        return -4;
    }
    return 0;
}

int CheckSum::checkFileSumXor(const char *path) {
    return run(path, CHECKSUM_XOR, Op::Check);
}
int CheckSum::checkFileSumCrc32(const char *path) {
    return run(path, CHECKSUM_CRC32, Op::Check);
}
int CheckSum::getFileSumXor(const char *path) {
    return run(path, CHECKSUM_XOR, Op::Get);
}
int CheckSum::getFileSumCrc32(const char *path) {
    return run(path, CHECKSUM_CRC32, Op::Get);
}
int CheckSum::appendFileSumXor(const char *path) {
    return run(path, CHECKSUM_XOR, Op::Append);
}
int CheckSum::appendFileSumCrc32(const char *path) {
    return run(path, CHECKSUM_CRC32, Op::Append);
}

long long CheckSum::getFileSize(const char *path) {
    if (!path) {
        return -1;
    }
    // Read-only: the size of a write-protected file is just as well known.
    FileCloser file{std::fopen(path, "rb")};
    if (!file.f) {
        return -2;
    }
    fseekex(file.f, 0, SEEK_END);
    return ftellex(file.f);
}

}  // namespace kldlp
