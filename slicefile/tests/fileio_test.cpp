#include "io/dlpimage.h"
#include "io/fileio.h"
#include "slicefile_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using kldlp::DlpImage;
using kldlp::FileRead;
using kldlp::FileWrite;

namespace {

class FileIoTest : public ::testing::Test {
protected:
    // Opens a reader over the given bytes.
    FileRead over(const Bytes &bytes) {
        writeBytes(m_path, bytes);
        FileRead file(m_path, 0);
        EXPECT_TRUE(file.isOpenFile());
        return file;
    }
    TempFolder m_dir;
    std::string m_path = m_dir.file("data.bin");
};

TEST(ByteOrder, HostProbeAndReversal) {
    EXPECT_EQ(kldlp::byteOrderJudge(), kldlp::BYTEORDER_LITTLE);  // the printer and this host
    char bytes[] = {1, 2, 3};
    kldlp::changeByteOrder(bytes, 3);
    EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{3, 2, 1}));
    char one[] = {7};
    kldlp::changeByteOrder(one, 1);
    EXPECT_EQ(one[0], 7);
}

TEST_F(FileIoTest, NumbersFollowTheirStoredOrder) {
    struct Case {
        const char *name;
        Bytes bytes;
        kldlp::BYTEORDER streamOrder;
        std::function<unsigned long long(FileRead &)> read;
        unsigned long long expected;
    };
    const std::vector<Case> cases = {
        {"big u32",
         {0, 0, 0, 9},
         kldlp::BYTEORDER_LITTLE,
         [](FileRead &f) { return f.readBigEndianUint32(); },
         9},
        {"little u32",
         {9, 0, 0, 0},
         kldlp::BYTEORDER_BIG,
         [](FileRead &f) { return f.readLittleEndianUint32(); },
         9},
        {"plain u32 little",
         {9, 0, 0, 0},
         kldlp::BYTEORDER_LITTLE,
         [](FileRead &f) { return f.readUint32(); },
         9},
        {"plain u32 big", {0, 0, 0, 9}, kldlp::BYTEORDER_BIG, [](FileRead &f) { return f.readUint32(); }, 9},
        {"big u16",
         {0x12, 0x34},
         kldlp::BYTEORDER_LITTLE,
         [](FileRead &f) { return f.readBigEndianUint16(); },
         0x1234},
        {"little i16",
         {0xFE, 0xFF},
         kldlp::BYTEORDER_BIG,
         [](FileRead &f) { return static_cast<unsigned long long>(f.readLittleEndianInt16() + 10); },
         8},
        {"big u64",
         {1, 2, 3, 4, 5, 6, 7, 8},
         kldlp::BYTEORDER_LITTLE,
         [](FileRead &f) { return f.readBigEndianUint64(); },
         0x0102030405060708ull},
        {"plain u64 little",
         {8, 7, 6, 5, 4, 3, 2, 1},
         kldlp::BYTEORDER_LITTLE,
         [](FileRead &f) { return f.readUint64(); },
         0x0102030405060708ull},
        // A short read yields the bytes that arrived and zeros for the rest.
        {"short little u32",
         {0x34, 0x12},
         kldlp::BYTEORDER_LITTLE,
         [](FileRead &f) { return f.readLittleEndianUint32(); },
         0x1234},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileRead file = over(c.bytes);
        file.setFileByteOrder(c.streamOrder);
        EXPECT_EQ(c.read(file), c.expected);
    }
}

TEST_F(FileIoTest, WritersMirrorReaders) {
    {
        FileWrite out(m_path, 0);
        out.setFileByteOrder(kldlp::BYTEORDER_BIG);
        out.writeLittleEndianUint32(0x01020304);
        out.writeBigEndianUint16(0x0506);
        out.writeUint32(0x0708090A);  // big, the stream's order
        out.writeFloat(1.5f);
        out.writeDouble(-2.25);
        out << static_cast<unsigned char>(0xAB) << static_cast<short>(-2);
    }
    Bytes bytes = readBytes(m_path);
    ASSERT_EQ(bytes.size(), 4u + 2 + 4 + 4 + 8 + 1 + 2);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 14),
              (Bytes{4, 3, 2, 1, 5, 6, 7, 8, 9, 10, 0x3F, 0xC0, 0x00, 0x00}));
    FileRead in(m_path, 0);
    in.setFileByteOrder(kldlp::BYTEORDER_BIG);
    EXPECT_EQ(in.readLittleEndianUint32(), 0x01020304u);
    EXPECT_EQ(in.readBigEndianUint16(), 0x0506);
    EXPECT_EQ(in.readUint32(), 0x0708090Au);
    EXPECT_EQ(in.readFloat(), 1.5f);
    EXPECT_EQ(in.readDouble(), -2.25);
    unsigned char c = 0;
    short s = 0;
    in >> c >> s;
    EXPECT_EQ(c, 0xAB);
    EXPECT_EQ(s, -2);
    EXPECT_FALSE(in.readError());
}

TEST_F(FileIoTest, CountedStrings) {
    {
        FileWrite out(m_path, 0);
        out.writeStdString("abc");
        out.writeStdStringAsQAnsic("ab");
    }
    EXPECT_EQ(hex(readBytes(m_path)), "00 00 00 04 61 62 63 00 00 00 00 04 00 61 00 62");
    FileRead in(m_path, 0);
    EXPECT_EQ(in.readStdString(), "abc");
    EXPECT_EQ(in.currentPosition(), 8);
    EXPECT_EQ(in.readQAnsicString(), "ab");
    EXPECT_FALSE(in.readError());

    FileRead empty = over({0, 0, 0, 0, 'x'});
    EXPECT_EQ(empty.readStdString(), "");
    EXPECT_EQ(empty.currentPosition(), 4);

    FileRead tooLong = over({0, 1, 0, 1, 0, 'a'});  // 0x10001 bytes of 16-bit text
    EXPECT_EQ(tooLong.readQAnsicString(), "");
    EXPECT_EQ(tooLong.currentPosition(), 4);

    FileRead little = over({3, 0, 0, 0, 'h', 'i', 0});
    EXPECT_EQ(little.readStdStringLittleEndian(), "hi");
}

TEST_F(FileIoTest, CountsBeyondTheFileAreRefusedWithoutAllocating) {
    for (const Bytes &bytes : {Bytes{0xFF, 0xFF, 0xFF, 0xF0, 'a', 'b'}, Bytes{0, 0, 0, 3, 'a', 'b'}}) {
        FileRead file = over(bytes);
        EXPECT_EQ(file.readStdString(), "");
        EXPECT_TRUE(file.readError());
    }
    FileRead qt = over({0, 0, 0x10, 0, 0, 'a'});
    EXPECT_EQ(qt.readQAnsicString(), "");
    EXPECT_TRUE(qt.readError());
}

TEST_F(FileIoTest, ReadSeekStaysInsideTheFile) {
    FileRead file = over(Bytes(10, 1));
    EXPECT_EQ(file.fileLength(), 10);
    EXPECT_EQ(file.seek(10, SEEK_SET), 10);
    EXPECT_EQ(file.seek(-4, SEEK_END), 6);
    EXPECT_EQ(file.seek(5, SEEK_CUR), -2);
    EXPECT_EQ(file.currentPosition(), 6);
    EXPECT_EQ(file.seek(-7, SEEK_CUR), -2);
    EXPECT_EQ(file.skipRawData(2), 8);
    EXPECT_EQ(file.seek(0x7FFFFFFFFFFFFFFFLL, SEEK_END), -2);
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(file.close(), -1);
    EXPECT_EQ(file.seek(0, SEEK_SET), -1);
    EXPECT_EQ(file.fileLength(), -1);
    EXPECT_EQ(file.fileName(), m_path);

    FileRead missing;
    EXPECT_EQ(missing.open(m_dir.file("none"), 32), -1);
    EXPECT_FALSE(missing.isOpenFile());
}

TEST_F(FileIoTest, WriteSeekExtendsWithZerosOnlyWhenAsked) {
    FileWrite out(m_path, 0);
    EXPECT_EQ(out.seek(10, SEEK_SET, false), -2);
    EXPECT_EQ(out.seek(10, SEEK_SET, true), 10);
    EXPECT_EQ(out.fileLength(), 10);
    EXPECT_EQ(out.seek(-1, SEEK_SET, true), -2);
    EXPECT_EQ(out.seek(3, SEEK_SET, false), 3);
    out.writeChar('x');
    EXPECT_EQ(out.seek(0, SEEK_END, false), 10);
    out.skipRawData(4);
    EXPECT_EQ(out.seekForce(-14, SEEK_CUR), -14);
    EXPECT_EQ(out.close(), 0);
    Bytes expected(14, 0);
    expected[3] = 'x';
    EXPECT_EQ(readBytes(m_path), expected);
}

// Copies share one open file; each may close or die without closing the file under the others.
TEST_F(FileIoTest, CopiesShareOneFileAndCloseItOnce) {
    FileRead original = over({1, 2, 3, 4});
    FileRead copy(original);
    EXPECT_EQ(copy.readChar(), 1);
    EXPECT_EQ(original.readChar(), 2);  // shared position
    EXPECT_EQ(original.close(), 0);
    EXPECT_EQ(copy.readChar(), 3);
    {
        FileRead another = copy;
        EXPECT_EQ(another.readChar(), 4);
    }
    EXPECT_TRUE(copy.isOpenFile());
    EXPECT_EQ(copy.seek(0, SEEK_SET), 0);
    EXPECT_EQ(copy.readChar(), 1);

    FileWrite writer(m_dir.file("out.bin"), 0);
    {
        FileWrite writerCopy = writer;
        writerCopy.writeChar('a');
    }
    writer.writeChar('b');
    EXPECT_EQ(writer.close(), 0);
    EXPECT_EQ(readBytes(m_dir.file("out.bin")), (Bytes{'a', 'b'}));
}

TEST(FileWriteFailure, FullDiskIsReported) {
    FileWrite out("/dev/full", 0);
    ASSERT_TRUE(out.isOpenFile());
    Bytes block(64 * 1024, 7);
    out.writeRawData(reinterpret_cast<const char *>(block.data()), static_cast<int>(block.size()));
    out.writeChar('x');
    EXPECT_EQ(out.flush(), -1);
    EXPECT_TRUE(out.writeError());
    out.close();
}

TEST(DlpImageTest, SizesAndLazyData) {
    DlpImage image(4, 3, DlpImage::PIXEL_COLOR16);
    EXPECT_EQ(image.size(), 24u);
    EXPECT_EQ(image.widthBytes(), 8u);
    EXPECT_EQ(image.pixelWidth(), 2);
    EXPECT_FALSE(image.haveDatas());
    ASSERT_TRUE(image.needData());
    EXPECT_EQ(Bytes(image.bits(), image.bits() + 24), Bytes(24, 0));
    unsigned char *block = image.bits();
    EXPECT_TRUE(image.needData());
    EXPECT_EQ(image.bits(), block);

    DlpImage negative(-5, 3);
    EXPECT_EQ(negative.size(), 0u);
    EXPECT_FALSE(negative.needData());

    unsigned char *detached = image.detachData();
    EXPECT_EQ(detached, block);
    EXPECT_FALSE(image.haveDatas());
    std::free(detached);
}

TEST(DlpImageTest, CopyAndAssignment) {
    DlpImage source(3, 2);
    source.needData();
    std::memset(source.bits(), 9, source.size());

    DlpImage copy(source);
    ASSERT_TRUE(copy.haveDatas());
    EXPECT_NE(copy.bits(), source.bits());
    EXPECT_EQ(Bytes(copy.bits(), copy.bits() + 6), Bytes(6, 9));

    DlpImage same(3, 2);
    same.needData();
    unsigned char *kept = same.bits();
    same = source;
    EXPECT_EQ(same.bits(), kept);  // same shape: block reused
    EXPECT_EQ(Bytes(same.bits(), same.bits() + 6), Bytes(6, 9));

    DlpImage other(10, 10, DlpImage::PIXEL_COLOR16);
    other.needData();
    other = source;
    EXPECT_EQ(other.width(), 3);
    EXPECT_EQ(other.pixelType(), DlpImage::PIXEL_GRAY8);
    EXPECT_EQ(Bytes(other.bits(), other.bits() + 6), Bytes(6, 9));

    DlpImage empty(2, 2);
    other = empty;
    EXPECT_FALSE(other.haveDatas());
    EXPECT_EQ(other.width(), 2);

    DlpImage &alias = other;
    other = alias;  // self-assignment changes nothing
    EXPECT_EQ(other.width(), 2);
}

}  // namespace
