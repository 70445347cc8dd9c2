// Binary file streams of the slice-file library. One file mixes big-endian fields (tags, version words,
// string counts) with little-endian ones, so both explicit families sit beside the stream-order operations,
// which follow the stream's byte-order setting.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace kldlp {

enum BYTEORDER { BYTEORDER_LITTLE = 0, BYTEORDER_BIG = 1 };

// 1 on a big-endian host, 0 on a little-endian one: the host's BYTEORDER.
int byteOrderJudge();
// Reverses count bytes in place.
void changeByteOrder(char *bytes, int count);
// 64-bit tell and seek; every seek and tell of the library goes through these.
long long ftellex(FILE *file);
int fseekex(FILE *file, long long offset, int whence);

namespace detail {
// One open stdio file shared by copies of a stream: the last holder closes it, exactly once.
struct SharedFile {
    explicit SharedFile(FILE *f) : file(f) {}
    ~SharedFile();
    SharedFile(const SharedFile &) = delete;
    SharedFile &operator=(const SharedFile &) = delete;
    FILE *file;
};
}  // namespace detail

class FileRead {
public:
    FileRead();
    FileRead(std::string path, int mode);
    virtual ~FileRead();
    // Copies read the same open file and share its position; the file is closed when the last copy lets go.
    FileRead(const FileRead &) = default;
    FileRead &operator=(const FileRead &) = default;

    int open(std::string path, int mode);
    bool isOpenFile() const { return m_File != nullptr; }
    int close();
    void setFileByteOrder(BYTEORDER order) { m_FileByteOrder = order; }
    BYTEORDER fileByteOrder() const { return m_FileByteOrder; }
    const std::string &fileName() const { return m_FileName; }

    long long fileLength() const;
    long long currentPosition() const;
    // Bytes between the position and the length measured at open (0 when closed or past it).
    long long remainingBytes() const;
    long long seek(long long offset, int whence);
    long long skipRawData(long long count);
    int readRawData(char *buffer, int count);
    // Reads count bytes however large; returns how many arrived.
    long long readRawDataEx(char *buffer, long long count);
    char readChar();

    unsigned short readLittleEndianUint16();
    short readLittleEndianInt16();
    unsigned int readLittleEndianUint32();
    int readLittleEndianInt32();
    unsigned long long readLittleEndianUint64();
    long long readLittleEndianInt64();
    unsigned short readBigEndianUint16();
    short readBigEndianInt16();
    unsigned int readBigEndianUint32();
    int readBigEndianInt32();
    unsigned long long readBigEndianUint64();
    long long readBigEndianInt64();
    unsigned short readUint16();
    short readInt16();
    unsigned int readUint32();
    int readInt32();
    unsigned long long readUint64();
    long long readInt64();
    float readFloat();
    double readDouble();

    FileRead &operator>>(signed char &v);
    FileRead &operator>>(unsigned char &v);
    FileRead &operator>>(unsigned short &v);
    FileRead &operator>>(short &v);
    FileRead &operator>>(unsigned int &v);
    FileRead &operator>>(int &v);
    FileRead &operator>>(unsigned long long &v);
    FileRead &operator>>(long long &v);
    FileRead &operator>>(float &v);
    FileRead &operator>>(double &v);
    FileRead &operator>>(std::string &v);

    // Strings behind a stored count. A count larger than what is left of the file is refused: the result is
    // empty, nothing is allocated and the read error is set.
    std::string readStdString();
    std::string readStdStringLittleEndian();
    std::string readQAnsicString();

    // Set by every short read and refused count since the last open or clearReadError; records that read
    // field by field are checked through it.
    bool readError() const { return m_ReadError; }
    void clearReadError() { m_ReadError = false; }
    void markReadError() { m_ReadError = true; }

protected:
    template <typename T>
    T readNumber(BYTEORDER stored);
    std::string readCountedString(unsigned int count);

    BYTEORDER m_HostByteOrder;
    BYTEORDER m_FileByteOrder;
    std::shared_ptr<detail::SharedFile> m_File;
    std::string m_FileName;
    long long m_FileLength = 0;
    bool m_ReadError = false;
};

class FileWrite {
public:
    FileWrite();
    FileWrite(std::string path, int mode);
    virtual ~FileWrite();
    // Copies write the same open file; the file is closed when the last copy lets go.
    FileWrite(const FileWrite &) = default;
    FileWrite &operator=(const FileWrite &) = default;

    int open(std::string path, int mode);
    bool isOpenFile() const { return m_File != nullptr; }
    std::string fileName() const { return m_FileName; }
    // -1 when nothing is open or when the file could not be written out (a full disk shows here).
    int close();
    int flush();
    void setFileByteOrder(BYTEORDER order) { m_FileByteOrder = order; }
    BYTEORDER fileByteOrder() const { return m_FileByteOrder; }

    long long fileLength();
    long long currentPosition() const;
    long long seek(long long offset, int whence, bool extend);
    long long seekForce(long long offset, int whence);
    void skipRawData(int count);
    int writeRawData(const char *bytes, int count);
    long long writeRawDataEx(const char *bytes, long long count);
    int writeChar(char c);

    void writeLittleEndianUint16(unsigned short v);
    void writeLittleEndianInt16(short v);
    void writeLittleEndianUint32(unsigned int v);
    void writeLittleEndianInt32(int v);
    void writeLittleEndianUint64(unsigned long long v);
    void writeLittleEndianInt64(long long v);
    void writeBigEndianUint16(unsigned short v);
    void writeBigEndianInt16(short v);
    void writeBigEndianUint32(unsigned int v);
    void writeBigEndianInt32(int v);
    void writeBigEndianUint64(unsigned long long v);
    void writeBigEndianInt64(long long v);
    void writeUint16(unsigned short v);
    void writeInt16(short v);
    void writeUint32(unsigned int v);
    void writeInt32(int v);
    void writeUint64(unsigned long long v);
    void writeInt64(long long v);
    void writeFloat(float v);
    void writeDouble(double v);

    FileWrite &operator<<(signed char v);
    FileWrite &operator<<(unsigned char v);
    FileWrite &operator<<(unsigned short v);
    FileWrite &operator<<(short v);
    FileWrite &operator<<(unsigned int v);
    FileWrite &operator<<(int v);
    FileWrite &operator<<(unsigned long long v);
    FileWrite &operator<<(long long v);
    FileWrite &operator<<(float v);
    FileWrite &operator<<(double v);
    FileWrite &operator<<(const std::string &v);

    void writeStdString(const std::string &s);
    void writeStdStringAsQAnsic(const std::string &s);

    // Set by every short write (a full disk, an I/O error) since the last open or clearWriteError.
    bool writeError() const { return m_WriteError; }
    void clearWriteError() { m_WriteError = false; }

protected:
    template <typename T>
    void writeNumber(T value, BYTEORDER stored);

    BYTEORDER m_HostByteOrder;
    BYTEORDER m_FileByteOrder;
    std::string m_FileName;
    std::shared_ptr<detail::SharedFile> m_File;
    bool m_WriteError = false;
};

}  // namespace kldlp
