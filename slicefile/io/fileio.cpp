/*
 * Reads and writes numbers, strings and raw bytes through C stdio with a selectable byte order.
 * Numbers pass through one template per direction, which reverses the bytes when the stored order
 * differs from the host's, and end in readRawDataEx or writeRawDataEx, where a short transfer is
 * noticed. Such an error is recorded in the stream, so a caller can run a series of calls and test
 * once at the end. The FILE sits in a reference-counted holder, so sharers also share its
 * position.
 */
#include "io/fileio.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace kldlp {

// Looks at how a known number lies in memory: 1 when the high byte 0x12 comes first (big-endian),
// otherwise 0.
int byteOrderJudge() {
    const uint32_t probe = 0x12345678;
    unsigned char bytes[4];
    std::memcpy(bytes, &probe, sizeof bytes);
    return (bytes[0] == 0x12 && bytes[1] == 0x34 && bytes[2] == 0x56 && bytes[3] == 0x78) ? 1 : 0;
}

// Swaps from both ends towards the middle: 12 34 56 78 becomes 78 56 34 12.
void changeByteOrder(char *bytes, int count) {
    for (int i = 0; i < count / 2; ++i) {
        std::swap(bytes[i], bytes[count - 1 - i]);
    }
}

// Uses ftello because plain ftell returns a long, which has 32 bits on some platforms and cannot
// give positions past 2 GB.
long long ftellex(FILE *file) {
    return static_cast<long long>(ftello(file));
}

int fseekex(FILE *file, long long offset, int whence) {
    return fseeko(file, static_cast<off_t>(offset), whence);
}

namespace detail {
SharedFile::~SharedFile() {
    if (file) {
        std::fclose(file);
    }
}
}  // namespace detail

namespace {
BYTEORDER hostOrder() {
    return byteOrderJudge() ? BYTEORDER_BIG : BYTEORDER_LITTLE;
}

// Closes the file when this holder is the last one; otherwise only lets go of it. Returns fclose's verdict.
int releaseFile(std::shared_ptr<detail::SharedFile> &handle, bool flushShared) {
    int result = 0;
    if (handle.use_count() == 1) {
        // Closing here rather than in ~SharedFile makes the result of fclose available. The
        // pointer is then cleared so that the destructor run by reset does not close the file a
        // second time.
        result = std::fclose(handle->file) == 0 ? 0 : -1;
        handle->file = nullptr;
    } else if (flushShared) {
        result = std::fflush(handle->file) == 0 ? 0 : -1;
    }
    handle.reset();
    return result;
}
}  // namespace

// ---------------------------------------------------------------------------------------------- FileRead

FileRead::FileRead() : m_HostByteOrder(hostOrder()), m_FileByteOrder(m_HostByteOrder) {}

FileRead::FileRead(std::string path, int mode) : FileRead() {
    open(std::move(path), mode);
}

FileRead::~FileRead() {
    close();
}

int FileRead::open(std::string path, int /*mode*/) {
    if (isOpenFile()) {
        close();
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return -1;
    }
    m_File = std::make_shared<detail::SharedFile>(f);
    // The length is measured once and kept; seek and remainingBytes work against it, so later
    // growth of the file is not noticed. A failed ftello counts as length 0.
    fseekex(f, 0, SEEK_END);
    m_FileLength = std::max(0LL, ftellex(f));
    fseekex(f, 0, SEEK_SET);
    m_FileName = std::move(path);
    m_ReadError = false;
    return 0;
}

// The file itself stays open while another holder uses it. The read error is kept, so it can still
// be tested after closing.
int FileRead::close() {
    if (!m_File) {
        return -1;
    }
    releaseFile(m_File, false);
    m_FileLength = 0;
    return 0;
}

long long FileRead::fileLength() const {
    return m_File ? m_FileLength : -1;
}

long long FileRead::currentPosition() const {
    return m_File ? ftellex(m_File->file) : -1;
}

// Lets a declared size be tested before memory is set aside for it.
long long FileRead::remainingBytes() const {
    if (!m_File) {
        return 0;
    }
    long long pos = ftellex(m_File->file);
    return pos < 0 || pos > m_FileLength ? 0 : m_FileLength - pos;
}

// Moves only within the file, where the position right behind the last byte still counts as
// inside. Returns the new position, -1 without a file and -2 for a target outside. In a 100-byte
// file seek(-4, SEEK_END) gives 96 and seek(101, SEEK_SET) gives -2.
long long FileRead::seek(long long offset, int whence) {
    if (!m_File) {
        return -1;
    }
    long long base = whence == SEEK_SET ? 0 : whence == SEEK_END ? m_FileLength : ftellex(m_File->file);
    // Checked without overflow: offsets come from files.
    if ((offset > 0 && base > LLONG_MAX - offset) || (offset < 0 && base < LLONG_MIN - offset)) {
        return -2;
    }
    long long target = base + offset;
    if (target < 0 || target > m_FileLength) {
        return -2;
    }
    if (fseekex(m_File->file, target, SEEK_SET) != 0) {
        return -2;
    }
    return ftellex(m_File->file);
}

long long FileRead::skipRawData(long long count) {
    return seek(count, SEEK_CUR);
}

int FileRead::readRawData(char *buffer, int count) {
    if (count <= 0) {
        return 0;
    }
    return static_cast<int>(readRawDataEx(buffer, count));
}

// A count of 0 or less is no error, even without a file. After a short read only the returned
// number of bytes in buffer is valid.
long long FileRead::readRawDataEx(char *buffer, long long count) {
    if (count <= 0) {
        return 0;
    }
    if (!m_File) {
        m_ReadError = true;
        return 0;
    }
    size_t got = std::fread(buffer, 1, static_cast<size_t>(count), m_File->file);
    if (static_cast<long long>(got) != count) {
        m_ReadError = true;
    }
    return static_cast<long long>(got);
}

char FileRead::readChar() {
    char c = 0;
    readRawDataEx(&c, 1);
    return c;
}

template <typename T>
T FileRead::readNumber(BYTEORDER stored) {
    // Zeroed so that a short read gives a defined value: if only 34 12 is left, a little-endian
    // 32-bit read yields 0x00001234 and sets the read error.
    char bytes[sizeof(T)] = {};
    readRawDataEx(bytes, sizeof(T));
    // On a little-endian host, 12 34 stored big-endian is turned to 34 12 and read as 0x1234;
    // stored little-endian, the bytes are taken as they are.
    if (stored != m_HostByteOrder) {
        changeByteOrder(bytes, sizeof(T));
    }
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

unsigned short FileRead::readLittleEndianUint16() {
    return readNumber<uint16_t>(BYTEORDER_LITTLE);
}
short FileRead::readLittleEndianInt16() {
    return readNumber<int16_t>(BYTEORDER_LITTLE);
}
unsigned int FileRead::readLittleEndianUint32() {
    return readNumber<uint32_t>(BYTEORDER_LITTLE);
}
int FileRead::readLittleEndianInt32() {
    return readNumber<int32_t>(BYTEORDER_LITTLE);
}
unsigned long long FileRead::readLittleEndianUint64() {
    return readNumber<uint64_t>(BYTEORDER_LITTLE);
}
long long FileRead::readLittleEndianInt64() {
    return readNumber<int64_t>(BYTEORDER_LITTLE);
}
unsigned short FileRead::readBigEndianUint16() {
    return readNumber<uint16_t>(BYTEORDER_BIG);
}
short FileRead::readBigEndianInt16() {
    return readNumber<int16_t>(BYTEORDER_BIG);
}
unsigned int FileRead::readBigEndianUint32() {
    return readNumber<uint32_t>(BYTEORDER_BIG);
}
int FileRead::readBigEndianInt32() {
    return readNumber<int32_t>(BYTEORDER_BIG);
}
unsigned long long FileRead::readBigEndianUint64() {
    return readNumber<uint64_t>(BYTEORDER_BIG);
}
long long FileRead::readBigEndianInt64() {
    return readNumber<int64_t>(BYTEORDER_BIG);
}
// The readers from here on follow m_FileByteOrder, which starts as the host order; a format with a
// fixed order has to set it first.
unsigned short FileRead::readUint16() {
    return readNumber<uint16_t>(m_FileByteOrder);
}
short FileRead::readInt16() {
    return readNumber<int16_t>(m_FileByteOrder);
}
unsigned int FileRead::readUint32() {
    return readNumber<uint32_t>(m_FileByteOrder);
}
int FileRead::readInt32() {
    return readNumber<int32_t>(m_FileByteOrder);
}
unsigned long long FileRead::readUint64() {
    return readNumber<uint64_t>(m_FileByteOrder);
}
long long FileRead::readInt64() {
    return readNumber<int64_t>(m_FileByteOrder);
}
float FileRead::readFloat() {
    return readNumber<float>(m_FileByteOrder);
}
double FileRead::readDouble() {
    return readNumber<double>(m_FileByteOrder);
}

FileRead &FileRead::operator>>(signed char &v) {
    v = static_cast<signed char>(readChar());
    return *this;
}
FileRead &FileRead::operator>>(unsigned char &v) {
    v = static_cast<unsigned char>(readChar());
    return *this;
}
FileRead &FileRead::operator>>(unsigned short &v) {
    v = readUint16();
    return *this;
}
FileRead &FileRead::operator>>(short &v) {
    v = readInt16();
    return *this;
}
FileRead &FileRead::operator>>(unsigned int &v) {
    v = readUint32();
    return *this;
}
FileRead &FileRead::operator>>(int &v) {
    v = readInt32();
    return *this;
}
FileRead &FileRead::operator>>(unsigned long long &v) {
    v = readUint64();
    return *this;
}
FileRead &FileRead::operator>>(long long &v) {
    v = readInt64();
    return *this;
}
FileRead &FileRead::operator>>(float &v) {
    v = readFloat();
    return *this;
}
FileRead &FileRead::operator>>(double &v) {
    v = readDouble();
    return *this;
}
FileRead &FileRead::operator>>(std::string &v) {
    v = readStdString();
    return *this;
}

// count includes the terminator: 4 with the bytes 61 62 63 00 gives "abc", and 1 gives an empty
// string.
std::string FileRead::readCountedString(unsigned int count) {
    if (count == 0) {
        return std::string();
    }
    // Refused before the string is allocated, so a damaged count cannot ask for up to 4 GB.
    if (static_cast<long long>(count) > remainingBytes()) {
        m_ReadError = true;
        return std::string();
    }
    std::string text(count, '\0');
    long long got = readRawDataEx(&text[0], count);
    text.resize(static_cast<size_t>(got));
    // The stored zero terminator is dropped whatever it is.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// The count is big-endian whatever m_FileByteOrder says, matching writeStdString.
std::string FileRead::readStdString() {
    return readCountedString(readBigEndianUint32());
}

std::string FileRead::readStdStringLittleEndian() {
    return readCountedString(readLittleEndianUint32());
}

// The count is in bytes, two for each character, and only the low byte of each big-endian pair is
// kept: 00 00 00 04 00 61 00 62 gives "ab".
std::string FileRead::readQAnsicString() {
    unsigned int count = readBigEndianUint32();
    // An over-large count gives an empty string without setting the read error, and the stream
    // stays right behind the count.
    if (count == 0 || count > 0x10000) {
        return std::string();
    }
    if (static_cast<long long>(count) > remainingBytes()) {
        m_ReadError = true;
        return std::string();
    }
    std::string text;
    text.reserve(count / 2);
    for (unsigned int i = 0; i < count / 2; ++i) {
        text.push_back(static_cast<char>(readBigEndianUint16() & 0xFF));
    }
    return text;
}

// --------------------------------------------------------------------------------------------- FileWrite

FileWrite::FileWrite() : m_HostByteOrder(hostOrder()), m_FileByteOrder(m_HostByteOrder) {}

FileWrite::FileWrite(std::string path, int mode) : FileWrite() {
    open(std::move(path), mode);
}

FileWrite::~FileWrite() {
    close();
}

// Creates the file or empties an existing one. The write error is reset only once the new file is
// open.
int FileWrite::open(std::string path, int /*mode*/) {
    if (isOpenFile()) {
        close();
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return -1;
    }
    m_File = std::make_shared<detail::SharedFile>(f);
    m_FileName = std::move(path);
    m_WriteError = false;
    return 0;
}

// The last holder closes the file, any other flushes it. Buffered bytes may fail to reach a full
// disk only at this point, so the result matters even when the writes seemed to succeed.
int FileWrite::close() {
    if (!m_File) {
        return -1;
    }
    int result = releaseFile(m_File, true);
    if (result != 0) {
        m_WriteError = true;
    }
    return result;
}

int FileWrite::flush() {
    if (!m_File) {
        return -1;
    }
    if (std::fflush(m_File->file) != 0) {
        m_WriteError = true;
        return -1;
    }
    return 0;
}

// Measured afresh on each call, since writing changes it; the position is put back afterwards.
long long FileWrite::fileLength() {
    if (!m_File) {
        return -1;
    }
    FILE *f = m_File->file;
    long long pos = ftellex(f);
    fseekex(f, 0, SEEK_END);
    long long length = ftellex(f);
    fseekex(f, pos, SEEK_SET);
    return length;
}

long long FileWrite::currentPosition() const {
    return m_File ? ftellex(m_File->file) : -1;
}

// The return value has two meanings: the new position for a target inside the file, the number of
// zero bytes appended for one past the end. In a 100-byte file seek(150, SEEK_SET, true) appends
// 50 zeros, returns 50 and ends at position 150; without extend it returns -2 and moves nothing.
long long FileWrite::seek(long long offset, int whence, bool extend) {
    if (!m_File) {
        return -1;
    }
    long long length = fileLength();
    long long base = whence == SEEK_SET ? 0 : whence == SEEK_END ? length : currentPosition();
    if ((offset > 0 && base > LLONG_MAX - offset) || (offset < 0 && base < LLONG_MIN - offset)) {
        return -2;
    }
    long long target = base + offset;
    if (target < 0) {
        return -2;
    }
    if (target <= length) {
        if (fseekex(m_File->file, target, SEEK_SET) != 0) {
            return -2;
        }
        return currentPosition();
    }
    if (!extend) {
        return -2;
    }
    fseekex(m_File->file, 0, SEEK_END);
    static const char zeros[4096] = {};
    long long missing = target - length;
    long long appended = 0;
    while (appended < missing) {
        long long chunk = std::min<long long>(missing - appended, sizeof zeros);
        long long wrote = writeRawDataEx(zeros, chunk);
        appended += wrote;
        // Without this exit the loop would not end on a full disk, where nothing more is appended.
        if (wrote != chunk) {
            break;
        }
    }
    return appended;
}

// Does no range check and returns how far the position moved, negative for a move back. A position
// past the end is allowed; the file does not grow until something is written there.
long long FileWrite::seekForce(long long offset, int whence) {
    if (!m_File) {
        return -1;
    }
    long long before = currentPosition();
    fseekex(m_File->file, offset, whence);
    return currentPosition() - before;
}

// Passes over existing bytes without changing them; past the end it appends zeros.
void FileWrite::skipRawData(int count) {
    seek(count, SEEK_CUR, true);
}

int FileWrite::writeRawData(const char *bytes, int count) {
    if (count <= 0) {
        return 0;
    }
    return static_cast<int>(writeRawDataEx(bytes, count));
}

// The count is tested first, so a null pointer with count 0, as an empty vector may give, is no
// error; with a larger count it sets the write error.
long long FileWrite::writeRawDataEx(const char *bytes, long long count) {
    if (count <= 0) {
        return 0;
    }
    if (!m_File || !bytes) {
        m_WriteError = true;
        return 0;
    }
    size_t wrote = std::fwrite(bytes, 1, static_cast<size_t>(count), m_File->file);
    if (static_cast<long long>(wrote) != count) {
        m_WriteError = true;
    }
    return static_cast<long long>(wrote);
}

int FileWrite::writeChar(char c) {
    return static_cast<int>(writeRawDataEx(&c, 1));
}

// Mirrors readNumber: 0x1234 stored little-endian goes out as 34 12 on either kind of host.
template <typename T>
void FileWrite::writeNumber(T value, BYTEORDER stored) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (stored != m_HostByteOrder) {
        changeByteOrder(bytes, sizeof(T));
    }
    writeRawDataEx(bytes, sizeof(T));
}

void FileWrite::writeLittleEndianUint16(unsigned short v) {
    writeNumber<uint16_t>(v, BYTEORDER_LITTLE);
}
void FileWrite::writeLittleEndianInt16(short v) {
    writeNumber<int16_t>(v, BYTEORDER_LITTLE);
}
void FileWrite::writeLittleEndianUint32(unsigned int v) {
    writeNumber<uint32_t>(v, BYTEORDER_LITTLE);
}
void FileWrite::writeLittleEndianInt32(int v) {
    writeNumber<int32_t>(v, BYTEORDER_LITTLE);
}
void FileWrite::writeLittleEndianUint64(unsigned long long v) {
    writeNumber<uint64_t>(v, BYTEORDER_LITTLE);
}
void FileWrite::writeLittleEndianInt64(long long v) {
    writeNumber<int64_t>(v, BYTEORDER_LITTLE);
}
void FileWrite::writeBigEndianUint16(unsigned short v) {
    writeNumber<uint16_t>(v, BYTEORDER_BIG);
}
void FileWrite::writeBigEndianInt16(short v) {
    writeNumber<int16_t>(v, BYTEORDER_BIG);
}
void FileWrite::writeBigEndianUint32(unsigned int v) {
    writeNumber<uint32_t>(v, BYTEORDER_BIG);
}
void FileWrite::writeBigEndianInt32(int v) {
    writeNumber<int32_t>(v, BYTEORDER_BIG);
}
void FileWrite::writeBigEndianUint64(unsigned long long v) {
    writeNumber<uint64_t>(v, BYTEORDER_BIG);
}
void FileWrite::writeBigEndianInt64(long long v) {
    writeNumber<int64_t>(v, BYTEORDER_BIG);
}
void FileWrite::writeUint16(unsigned short v) {
    writeNumber<uint16_t>(v, m_FileByteOrder);
}
void FileWrite::writeInt16(short v) {
    writeNumber<int16_t>(v, m_FileByteOrder);
}
void FileWrite::writeUint32(unsigned int v) {
    writeNumber<uint32_t>(v, m_FileByteOrder);
}
void FileWrite::writeInt32(int v) {
    writeNumber<int32_t>(v, m_FileByteOrder);
}
void FileWrite::writeUint64(unsigned long long v) {
    writeNumber<uint64_t>(v, m_FileByteOrder);
}
void FileWrite::writeInt64(long long v) {
    writeNumber<int64_t>(v, m_FileByteOrder);
}
// Floating-point values take the same path as integers: their bit pattern is copied, and only the
// byte order may change.
void FileWrite::writeFloat(float v) {
    writeNumber<float>(v, m_FileByteOrder);
}
void FileWrite::writeDouble(double v) {
    writeNumber<double>(v, m_FileByteOrder);
}

FileWrite &FileWrite::operator<<(signed char v) {
    writeChar(static_cast<char>(v));
    return *this;
}
FileWrite &FileWrite::operator<<(unsigned char v) {
    writeChar(static_cast<char>(v));
    return *this;
}
FileWrite &FileWrite::operator<<(unsigned short v) {
    writeUint16(v);
    return *this;
}
FileWrite &FileWrite::operator<<(short v) {
    writeInt16(v);
    return *this;
}
FileWrite &FileWrite::operator<<(unsigned int v) {
    writeUint32(v);
    return *this;
}
FileWrite &FileWrite::operator<<(int v) {
    writeInt32(v);
    return *this;
}
FileWrite &FileWrite::operator<<(unsigned long long v) {
    writeUint64(v);
    return *this;
}
FileWrite &FileWrite::operator<<(long long v) {
    writeInt64(v);
    return *this;
}
FileWrite &FileWrite::operator<<(float v) {
    writeFloat(v);
    return *this;
}
FileWrite &FileWrite::operator<<(double v) {
    writeDouble(v);
    return *this;
}
FileWrite &FileWrite::operator<<(const std::string &v) {
    writeStdString(v);
    return *this;
}

// The count covers the closing zero, which readCountedString drops again: "abc" becomes 00 00 00
// 04 61 62 63 00, and an empty string 00 00 00 01 00.
void FileWrite::writeStdString(const std::string &s) {
    writeBigEndianUint32(static_cast<unsigned int>(s.size() + 1));
    writeRawDataEx(s.data(), static_cast<long long>(s.size()));
    writeChar('\0');
}

// Counterpart of readQAnsicString, whose limit of 65536 bytes means that at most 32768 characters
// can be read back.
void FileWrite::writeStdStringAsQAnsic(const std::string &s) {
    writeBigEndianUint32(static_cast<unsigned int>(s.size() * 2));
    for (char c : s) {
        // The cast stops sign extension where char is signed: 0xE9 goes out as 00 E9, not FF E9.
        writeBigEndianUint16(static_cast<unsigned char>(c));
    }
}

}  // namespace kldlp
