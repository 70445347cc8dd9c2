/*
 * Serializes single records to a temporary file and checks the raw bytes, then reads the same file
 * into a new record and compares the fields. The fixture's serialize() and deserialize() share one
 * path, so deserialize() sees whatever was written last. Byte offsets and hex strings fix the
 * layout on their own, since a round trip alone would miss an error made equally in both
 * directions. The last test feeds in a hand-made record whose length cannot be true.
 */
#include "kldlpv4/kldlpv4records.h"
#include "slicefile_testing.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace KLDLPV4;

namespace {

class RecordTest : public ::testing::Test {
protected:
    // The record is taken by reference because writing can change it: the header comes back with
    // version 4 and the slicer info with its stamp set. The file is closed before it is read so
    // that all bytes have arrived.
    template <typename Record>
    Bytes serialize(Record &record) {
        kldlp::FileWrite out(m_path, 0);
        out.setFileByteOrder(kldlp::BYTEORDER_LITTLE);
        record.Serialization(out);
        out.close();
        return readBytes(m_path);
    }
    template <typename Record>
    Record deserialize() {
        kldlp::FileRead in(m_path, 0);
        in.setFileByteOrder(kldlp::BYTEORDER_LITTLE);
        Record record;
        record.DeSerialization(in);
        EXPECT_FALSE(in.readError());
        EXPECT_EQ(in.currentPosition(), in.fileLength());  // read exactly its size
        return record;
    }
    // Copying the bytes avoids a misaligned read, as offsets such as 29 are not multiples of four.
    // The value is taken in the host's byte order, so the comparisons rely on a little-endian
    // machine.
    static float floatAt(const Bytes &bytes, size_t at) {
        float value;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    }

    // Must stay declared before m_path, whose initializer calls it; members are initialized in
    // declaration order.
    TempFolder m_dir;
    std::string m_path = m_dir.file("record.bin");
};

TEST_F(RecordTest, HeaderLayout) {
    HeaderSettings header;
    header.m_Tag = v4Tag;
    header.m_Version = 2;
    header.m_MachineName = "ABCDE";
    header.m_ResolutionX = 3840;
    header.m_ResolutionY = 2400;
    header.m_BedSizeX = 82.62f;
    header.m_LayerCount = 77;
    header.m_LightPwm = 255;
    header.m_EncryptionKey = 0x11223344;
    header.m_ModelSizeZ = 9.5f;
    Bytes bytes = serialize(header);

    ASSERT_EQ(bytes.size(), 117u);
    EXPECT_EQ(header.size(), 117u);
    EXPECT_EQ(header.m_Version, 4);
    // The lengths and the version are big-endian although the stream is set to little-endian, and
    // both lengths count the closing zero: 9 for eight characters of tag, 6 for "ABCDE". That
    // makes 4 + 9 + 2 + 4 + 6 = 25 bytes before the resolution.
    EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + 25)),
              "00 00 00 09 4B 4C 51 4D 33 44 56 32 00 00 04 00 00 00 06 41 42 43 44 45 00");
    EXPECT_EQ(hex(Bytes(bytes.begin() + 25, bytes.begin() + 29)), "00 0F 60 09");  // 3840, 2400 little-endian
    EXPECT_EQ(floatAt(bytes, 29), 82.62f);
    // The + 5 in these offsets is the length of the machine name, which shifts every field behind
    // it.
    EXPECT_EQ(readU32(bytes, 56 + 5), 77u);
    EXPECT_EQ(readU32(bytes, 88 + 5), 0x11223344u);
    EXPECT_EQ(floatAt(bytes, 108 + 5), 9.5f);

    HeaderSettings back = deserialize<HeaderSettings>();
    EXPECT_EQ(back.m_Tag, v4Tag);
    EXPECT_EQ(back.m_TagLength, 9u);
    EXPECT_EQ(back.m_MachineNameLength, 6u);
    EXPECT_EQ(back.m_MachineName, "ABCDE");
    EXPECT_EQ(back.m_Version, 4);
    EXPECT_EQ(back.m_ResolutionX, 3840);
    EXPECT_EQ(back.m_ResolutionY, 2400);
    EXPECT_EQ(back.m_BedSizeX, 82.62f);
    EXPECT_EQ(back.m_LayerCount, 77u);
    EXPECT_EQ(back.m_LightPwm, 255);
    EXPECT_EQ(back.m_EncryptionKey, 0x11223344u);
    EXPECT_EQ(back.m_ModelSizeZ, 9.5f);
    EXPECT_EQ(back.size(), 117u);
}

TEST_F(RecordTest, SlicerInfoStampAndReorderedFields) {
    SlicerInfo info;
    // Any value set here is overwritten on writing, so 5 must not reach the file.
    info.m_SlicerStamp = 5;
    Bytes bytes = serialize(info);
    ASSERT_EQ(bytes.size(), 76u);
    EXPECT_EQ(info.m_SlicerStamp, 0x01A4FA00u);
    EXPECT_EQ(hex(Bytes(bytes.begin() + 32, bytes.begin() + 36)), "00 FA A4 01");
    EXPECT_EQ(readU32(bytes, 52), 0xFFFFFFFFu);
    EXPECT_EQ(floatAt(bytes, 56), -1.0f);
    EXPECT_EQ(floatAt(bytes, 60), -1.0f);

    // This count is stored as a float: 3.0f is 0x40400000, or 00 00 40 40 in little-endian order.
    // The 70000 below does not fit in 16 bits, so a narrowed field would show.
    info.m_ReservedCount1 = 3;
    info.m_ReservedCount2 = 70000;
    info.m_SlicerValues[6] = 1.25f;
    info.m_ExposureTime = 2.0f;
    bytes = serialize(info);
    EXPECT_EQ(hex(Bytes(bytes.begin() + 44, bytes.begin() + 48)), "00 00 40 40");
    SlicerInfo back = deserialize<SlicerInfo>();
    EXPECT_EQ(back.m_ReservedCount1, 3u);
    EXPECT_EQ(back.m_ReservedCount2, 70000u);
    EXPECT_EQ(back.m_SlicerValues[6], 1.25f);
    EXPECT_EQ(back.m_SlicerStamp, 0x01A4FA00u);
    EXPECT_EQ(back.m_ReservedWord4, 0xFFFFFFFFu);
    // Only the normal exposure time was set, so the untouched -1 here shows that the two fields
    // are not swapped.
    EXPECT_EQ(back.m_BottomExposureTime, -1.0f);
    EXPECT_EQ(back.m_ExposureTime, 2.0f);
}

TEST_F(RecordTest, FixedRecordsRoundTripAtTheirSize) {
    PrintParameters params;
    params.m_BottomLiftHeight = 6.5f;
    params.m_LiftSpeed = 180;
    params.m_BottomLayerCount = 4;
    params.m_CushionDelay = 0.75f;
    params.m_PrintParamTail = 0xCAFEBABE;
    EXPECT_EQ(serialize(params).size(), PrintParameters::size());
    PrintParameters p = deserialize<PrintParameters>();
    EXPECT_EQ(p.m_BottomLiftHeight, 6.5f);
    EXPECT_EQ(p.m_LiftSpeed, 180.0f);
    EXPECT_EQ(p.m_BottomLayerCount, 4u);
    EXPECT_EQ(p.m_CushionDelay, 0.75f);
    EXPECT_EQ(p.m_PrintParamTail, 0xCAFEBABEu);

    LayerDef entry;
    entry.m_PositionZ = 0.1f;
    entry.m_DataAddress = 475;
    entry.m_DataSize = 1044;
    entry.m_LayerDataType = 2;
    entry.m_LayerArea = 12345;
    EXPECT_EQ(serialize(entry).size(), LayerDef::size());
    LayerDef e = deserialize<LayerDef>();
    EXPECT_EQ(e.m_PositionZ, 0.1f);
    EXPECT_EQ(e.m_DataAddress, 475u);
    EXPECT_EQ(e.m_DataSize, 1044u);
    EXPECT_EQ(e.m_LayerDataType, 2u);
    EXPECT_EQ(e.m_LayerArea, 12345u);
    EXPECT_EQ(e.m_LayerDefExSize, 44u);

    LayerDefEx extended;
    extended.m_LiftHeight = 5;
    extended.m_RetractSpeed = 150;
    extended.m_LightPwm = 255;
    Bytes bytes = serialize(extended);
    EXPECT_EQ(bytes.size(), LayerDefEx::size());
    // The speed and the light value are floats in this record, and the latter fills the last four
    // of the 44 bytes.
    EXPECT_EQ(floatAt(bytes, 16), 150.0f);
    EXPECT_EQ(floatAt(bytes, 40), 255.0f);
    LayerDefEx x = deserialize<LayerDefEx>();
    EXPECT_EQ(x.m_LiftHeight, 5.0f);
    EXPECT_EQ(x.m_LightPwm, 255.0f);

    PreView preview;
    preview.m_ResolutionX = 2;
    preview.m_ResolutionY = 1;
    preview.m_ImageLength = 3;
    preview.m_ImageData = {7, 8, 9};
    bytes = serialize(preview);
    EXPECT_EQ(bytes.size(), PreView::size() + 3);
    PreView back;
    kldlp::FileRead in(m_path, 0);
    back.DeSerialization(in);
    ASSERT_EQ(back.m_ImageLength, 3u);
    EXPECT_EQ(back.m_ImageData, (Bytes{7, 8, 9}));
    // The 32-byte record plus 3 bytes of picture end at position 35.
    EXPECT_EQ(back.m_EndPos, 35);
}

TEST_F(RecordTest, PreviewLongerThanTheFileIsNotAllocated) {
    Bytes bytes(32, 0);
    // The claimed length is close to 4 GiB in a file of 32 bytes. Added to 32 in 32-bit arithmetic
    // it would wrap round to 16 and seem to fit, so the length has to be held against what the
    // file really contains.
    patchU32(bytes, 12, 0xFFFFFFF0u);
    writeBytes(m_path, bytes);
    kldlp::FileRead in(m_path, 0);
    PreView preview;
    preview.DeSerialization(in);
    EXPECT_TRUE(in.readError());
    EXPECT_TRUE(preview.m_ImageData.empty());
}

}  // namespace
