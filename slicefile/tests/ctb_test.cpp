// CTB records, codecs, reader and writer.
#include "ctb/ctbread.h"
#include "ctb/ctbwrite.h"
#include "kldlpv4/kldlpv4records.h"
#include "slicefile_testing.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace CTB;

namespace {

float readF32(const Bytes &bytes, size_t at) {
    uint32_t bits = readU32(bytes, at);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

TEST(CtbRecords, SizesAndFixedValues) {
    EXPECT_EQ(HeaderSettings::size(), 112u);
    EXPECT_EQ(PreView::size(), 32u);
    EXPECT_EQ(PrintParameters::size(), 60u);
    EXPECT_EQ(SlicerInfo::size(), 76u);
    EXPECT_EQ(LayerDef::size(), 36u);
    EXPECT_EQ(LayerDefEx::size(), 84u);

    // Every field of a new record has a value; the format's own constants are there from the start.
    HeaderSettings h;
    EXPECT_EQ(h.m_Magic, default_Magic);
    EXPECT_FLOAT_EQ(h.m_LayerHeight, 0.05f);
    EXPECT_EQ(h.m_Reserved1 | h.m_Reserved2 | h.m_PrintTime | h.m_LayerCount, 0u);
    EXPECT_EQ(LayerDef().m_LayerDefExSize, 84u);
    EXPECT_EQ(SlicerInfo().m_VersionWord, 0x01090000u);
}

TEST(CtbRecords, RecordsRoundTripAndCarryTheJobsValues) {
    TempFolder dir;
    const std::string path = dir.file("records.bin");
    HeaderSettings h;
    h.m_Version = 3;
    h.m_BedSizeX = 120.5f;
    h.m_LayerCount = 7;
    h.m_PrintTime = 3600;
    h.m_LightPwm = 250;
    h.m_BottomLightPwm = 180;
    h.m_EncryptionKey = 0xABCDEF;
    h.m_SlicerInfoSize = 76;
    PrintParameters p;
    p.m_BottomLiftSpeed = 90;
    p.m_VolumeMl = 12.5f;
    p.m_Cost = 0.75f;
    p.m_BottomLayerCount = 4;
    p.m_Reserved[2] = 0x7FC00001;  // a NaN pattern passes through unchanged
    SlicerInfo si;
    si.m_MachineName = "M-1";
    si.m_MachineNameSize = 3;
    si.m_MachineNameOffset = 112 + 60 + 76;
    si.m_SlicerFlags = 1;
    si.m_SlicerStamp = 2;
    si.m_AntiAliasFlag = 0xFFFFFFFF;
    {
        kldlp::FileWrite w(path, 0);
        h.setFileWrite(w);
        p.setFileWrite(w);
        si.setFileWrite(w);
        EXPECT_EQ(h.Serialization(), 112);
        EXPECT_EQ(p.Serialization(), 172);
        EXPECT_EQ(si.Serialization(), 172 + 76 + 3);
    }
    Bytes bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 251u);
    EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + 4)), "86 00 FD 12");
    EXPECT_EQ(readU32(bytes, 68), 7u);
    // Print time, bottom PWM and volume are the job's own, not constants.
    EXPECT_EQ(readU32(bytes, 76), 3600u);
    EXPECT_EQ(bytes[98] | bytes[99] << 8, 180);
    EXPECT_FLOAT_EQ(readF32(bytes, 112 + 20), 12.5f);
    EXPECT_FLOAT_EQ(readF32(bytes, 112 + 28), 0.75f);
    EXPECT_EQ(readU32(bytes, 112 + 44 + 8), 0x7FC00001u);
    // The slicer record's flags and stamp are the format's.
    EXPECT_EQ(readU32(bytes, 172 + 36), SlicerFlags);
    EXPECT_EQ(readU32(bytes, 172 + 40), SlicerStamp);
    EXPECT_EQ(std::string(bytes.end() - 3, bytes.end()), "M-1");

    kldlp::FileRead r(path, 0);
    HeaderSettings h2(r);
    PrintParameters p2(r);
    SlicerInfo si2(r);
    h2.DeSerialization();
    p2.DeSerialization();
    si2.DeSerialization();
    EXPECT_FALSE(r.readError());
    EXPECT_EQ(h2.m_PrintTime, 3600u);
    EXPECT_EQ(h2.m_BottomLightPwm, 180);
    EXPECT_EQ(h2.m_EncryptionKey, 0xABCDEFu);
    EXPECT_FLOAT_EQ(h2.m_BedSizeX, 120.5f);
    EXPECT_FLOAT_EQ(p2.m_BottomLiftSpeed, 90);
    EXPECT_EQ(p2.m_BottomLayerCount, 4u);
    EXPECT_EQ(p2.m_Reserved[2], 0x7FC00001u);
    EXPECT_EQ(si2.m_MachineName, "M-1");
    EXPECT_EQ(si2.m_AntiAliasFlag, 0xFFFFFFFFu);
    EXPECT_EQ(si2.m_SlicerStamp, SlicerStamp);
}

TEST(CtbCodec, PreviewKeepsTheEncodersChannelOrder) {
    const Bytes rgb = {0xF8, 0x80, 0x08, 0xF8, 0x80, 0x08, 0xF8, 0x80, 0x08, 0xF8, 0x80, 0x08};
    std::vector<unsigned char> code = PreView::encodeImg(rgb.data(), static_cast<unsigned>(rgb.size()));
    const unsigned short word = (0xF8 >> 3) | ((0x80 >> 2) << 5) | ((0x08 >> 3) << 11);
    ASSERT_EQ(code.size(), 4u);
    EXPECT_EQ(code[0] | code[1] << 8, word | REPEATRGB15MASK);
    EXPECT_EQ(code[2], 3);
    EXPECT_EQ(code[3], 0x30);

    PreView preview;
    preview.m_ResolutionX = 2;
    preview.m_ResolutionY = 2;
    std::vector<unsigned char> back = preview.decodeImg(code.data(), static_cast<unsigned>(code.size()));
    ASSERT_EQ(back.size(), 12u);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(back[3 * p], 0xF8);
        EXPECT_EQ(back[3 * p + 1], 0x80);
        EXPECT_EQ(back[3 * p + 2], 0x08);
    }
    // The kldlpv4 decoder reads the same word with its channels the other way round.
    KLDLPV4::PreView v4;
    v4.m_ResolutionX = 2;
    v4.m_ResolutionY = 2;
    std::vector<unsigned char> other = v4.decodeImg(code.data(), static_cast<unsigned>(code.size()));
    EXPECT_EQ(other[0], 0x08);
    EXPECT_EQ(other[2], 0xF8);

    // A longer picture: every channel comes back with its low bits cleared, a code cut short stops.
    Bytes picture = patternPreview(9, 7, 3);
    code = PreView::Encode(picture.data(), static_cast<unsigned>(picture.size()));
    preview.m_ResolutionX = 9;
    preview.m_ResolutionY = 7;
    back = preview.decodeImg(code.data(), static_cast<unsigned>(code.size()));
    for (size_t i = 0; i < picture.size(); ++i) {
        ASSERT_EQ(back[i], picture[i] & 0xF8) << i;
    }
    back = preview.decodeImg(code.data(), 3);
    EXPECT_EQ(back.size(), picture.size());
}

TEST(CtbCodec, LayerCodeQuantisesAndScramblesPerLayer) {
    // Zeros: one run value with the count behind it, decoded without writing.
    const Bytes zeros(100, 0);
    EXPECT_EQ(hex(LayerDef::encodeCtbImage(zeros.data(), 100, 0, 0)), "80 64");
    std::vector<unsigned char> image(4, 7);
    int position = 0;
    LayerDef::FillSpan(image, position, 2, 0, 1);
    EXPECT_EQ(hex(image), "07 07 07 07");
    EXPECT_EQ(position, 2);

    TempFolder dir;
    const Bytes gray = {255, 128, 1, 0, 2, 254, 254, 254};
    const std::string path = dir.file("code.bin");
    const unsigned key = 0x1234567;
    std::vector<unsigned char> plain = LayerDef::encodeCtbImage(gray.data(), 8, 0, 0);
    std::vector<unsigned char> layer0 = LayerDef::encodeCtbImage(gray.data(), 8, key, 0);
    std::vector<unsigned char> layer1 = LayerDef::encodeCtbImage(gray.data(), 8, key, 1);
    EXPECT_NE(layer0, plain);
    EXPECT_NE(layer0, layer1);
    EXPECT_EQ(CTBWrite::LayerRleCrypt(key, 1, layer1), plain);

    Bytes file(layer1.begin(), layer1.end());
    writeBytes(path, file);
    kldlp::FileRead r(path, 0);
    LayerDef entry(r);
    entry.m_DataAddress = 0;
    entry.m_DataSize = static_cast<unsigned>(file.size());
    EXPECT_EQ(hex(entry.decodeCtbImage(4, 2, 1, key)), "FF 81 00 00 03 FF FF FF");
    // Another layer index descrambles into something else.
    EXPECT_NE(hex(entry.decodeCtbImage(4, 2, 0, key)), "FF 81 00 00 03 FF FF FF");
}

TEST(CtbWriter, OffsetsOfTheWorkedExample) {
    TempFolder dir;
    struct Case {
        unsigned version;
        unsigned firstAddress;
    };
    for (const Case c : {Case{3, 539}, Case{2, 455}}) {
        SCOPED_TRACE(c.version);
        const std::string path = dir.file("example.ctb");
        CtbSample s;
        s.version = c.version;
        s.previewCodeLengths = {10, 20};
        CTBWrite writer;
        ASSERT_EQ(writer.openDlpFile(path, false), 0);
        fillCtbSample(writer, s);
        ASSERT_EQ(writer.encode(), 0);
        writer.close();

        const HeaderSettings &h = *writer.headerSettings();
        EXPECT_EQ(h.m_Preview2Offset, 154u);
        EXPECT_EQ(h.m_PrintParametersOffset, 206u);
        EXPECT_EQ(h.m_SlicerInfoOffset, 266u);
        EXPECT_EQ(writer.slicerInfo()->m_MachineNameOffset, 342u);
        EXPECT_EQ(h.m_LayerDefsOffset, 347u);
        EXPECT_EQ(writer.layerDef()[0]->m_DataAddress, c.firstAddress);

        // The header at offset 0 holds the final offsets; the file ends with the last layer's code.
        Bytes bytes = readBytes(path);
        EXPECT_EQ(readU32(bytes, 60), 112u);
        EXPECT_EQ(readU32(bytes, 64), 347u);
        EXPECT_EQ(readU32(bytes, 72), 154u);
        EXPECT_EQ(readU32(bytes, 84), 206u);
        EXPECT_EQ(readU32(bytes, 104), 266u);
        EXPECT_EQ(readU32(bytes, 347 + 12), c.firstAddress);
        const LayerDef &last = *writer.layerDef().back();
        EXPECT_EQ(bytes.size(), size_t(last.m_DataAddress) + last.m_DataSize);
        EXPECT_EQ(std::string(bytes.begin() + 342, bytes.begin() + 347), "ABCDE");
    }
}

TEST(CtbReadWrite, LayersComeBackThroughTheReader) {
    TempFolder dir;
    for (unsigned key : {0u, 0x5EED1234u}) {
        SCOPED_TRACE(key);
        const std::string path = dir.file("roundtrip.ctb");
        CtbSample s;
        s.key = key;
        s.layers = 4;
        writeCtbSample(path, s);

        CTBRead reader;
        ASSERT_EQ(reader.openDlpFile(path, true), 0);
        ASSERT_TRUE(reader.parseFile());
        const HeaderSettings &h = *reader.headerSettings();
        EXPECT_EQ(h.m_LayerCount, 4u);
        EXPECT_EQ(h.m_EncryptionKey, key);
        EXPECT_EQ(h.m_PrintTime, 4321u);
        EXPECT_EQ(h.m_BottomLightPwm, 180);

        auto previews = reader.preViews();
        ASSERT_EQ(previews.size(), 2u);
        Bytes rgb = patternPreview(6, 4, 1);
        std::vector<unsigned char> pixels =
            previews[1]->decodeImg(previews[1]->m_ImageData.data(), previews[1]->m_ImageLength);
        for (size_t i = 0; i < rgb.size(); ++i) {
            ASSERT_EQ(pixels[i], rgb[i] & 0xF8) << i;
        }
        EXPECT_FLOAT_EQ(reader.printParameters().m_VolumeMl, 12.5f);
        EXPECT_EQ(reader.slicerInfo().m_MachineName, "ABCDE");

        auto entries = reader.layerDef(true);
        ASSERT_EQ(entries.size(), 4u);
        for (unsigned i = 0; i < 4; ++i) {
            Bytes gray = patternImage(s.width, s.height, i);
            EXPECT_EQ(entries[i]->data(), LayerDef::encodeCtbImage(gray.data(), unsigned(gray.size()), key, i));
            std::vector<unsigned char> image = reader.readLayerImage(h, *entries[i], int(i), LayerDefEx());
            ASSERT_EQ(image.size(), gray.size());
            for (size_t p = 0; p < gray.size(); ++p) {
                ASSERT_EQ(image[p], quantizeGray(gray[p])) << "layer " << i << " pixel " << p;
            }
        }

        auto extended = reader.layerDefEx();
        ASSERT_EQ(extended.size(), 4u);
        EXPECT_EQ(extended[2]->m_LayerDef.m_DataAddress, entries[2]->m_DataAddress);
        EXPECT_EQ(extended[2]->m_TotalSize, 84 + entries[2]->m_DataSize);
        EXPECT_FLOAT_EQ(extended[2]->m_RetractSpeed, 150);
        EXPECT_EQ(reader.layerDefEx().size(), 8u);

        LayerDef raw = *entries[3];
        LayerDefEx rawExtended;
        EXPECT_EQ(reader.readLayerImage(raw, rawExtended), entries[3]->m_DataSize);
        EXPECT_EQ(raw.data(), entries[3]->data());
        EXPECT_FLOAT_EQ(rawExtended.m_LightPwm, 200);
    }
}

TEST(CtbRead, EachEntryGetsABufferOfItsOwnSize) {
    TempFolder dir;
    const std::string path = dir.file("buffers.ctb");
    CtbSample s;
    writeCtbSample(path, s);
    CTBRead reader;
    ASSERT_EQ(reader.openDlpFile(path, false), 0);
    ASSERT_EQ(reader.readHeader(), 0);
    auto entries = reader.layerDef(false);
    ASSERT_EQ(entries.size(), 3u);

    // An entry copied from another shares its buffer, which is too small for the entry's own code.
    LayerDef small = *entries[0];
    small.setData(std::vector<unsigned char>(2, 0xEE));
    LayerDef shared = small;
    shared.m_DataAddress = entries[1]->m_DataAddress;
    shared.m_DataSize = entries[1]->m_DataSize;
    ASSERT_GT(shared.m_DataSize, 2u);

    LayerDefEx extended;
    EXPECT_EQ(reader.readLayerImage(shared, extended), shared.m_DataSize);
    EXPECT_EQ(shared.data().size(), shared.m_DataSize);
    EXPECT_EQ(hex(small.data()), "EE EE");

    const long long second = reader.headerSettings()->m_LayerDefsOffset + 36;
    ASSERT_EQ(reader.seek(second, SEEK_SET), second);
    LayerDef again = small;
    again.setFileRead(reader);
    again.DeSerialization(true);
    EXPECT_EQ(again.data().size(), again.m_DataSize);
    EXPECT_EQ(again.data(), shared.data());
    EXPECT_EQ(hex(small.data()), "EE EE");
    EXPECT_EQ(reader.currentPosition(), second + 36);
}

TEST(CtbRead, MalformedFilesAreReadNoFurtherThanTheyReach) {
    TempFolder dir;
    const std::string good = dir.file("good.ctb");
    writeCtbSample(good, CtbSample());
    const Bytes original = readBytes(good);
    const uint32_t table = readU32(original, 64);
    const uint32_t slicer = readU32(original, 104);

    struct Case {
        const char *name;
        size_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"layer count beyond the file", 68, 0x10000000},
        {"anti-alias groups beyond the file", 92, 0xFFFFFFFF},
        {"layer address beyond the file", table + 12, 0xFFFFFF00},
        {"layer size beyond the file", table + 16, 0x7FFFFFFF},
        {"preview picture beyond the file", 112 + 12, 0xFFFFFFF0},
        {"machine name beyond the file", slicer + 32, 0x40000000},
        {"print parameters beyond the file", 84, 0xFFFFFFF0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = original;
        patchU32(bytes, c.at, c.value);
        const std::string path = dir.file("bad.ctb");
        writeBytes(path, bytes);
        CTBRead reader;
        ASSERT_EQ(reader.openDlpFile(path, true), 0);
        ASSERT_EQ(reader.readHeader(), 0);
        const HeaderSettings &h = *reader.headerSettings();
        for (const auto &preview : reader.preViews()) {
            EXPECT_LE(preview->m_ImageData.size(), bytes.size());
        }
        EXPECT_LE(reader.slicerInfo().m_MachineName.size(), bytes.size());
        reader.printParameters();
        for (const auto &entry : reader.layerDef(true)) {
            EXPECT_LE(entry->data().size(), bytes.size());
            std::vector<unsigned char> image = reader.readLayerImage(h, *entry, 0, LayerDefEx());
            EXPECT_TRUE(image.empty() || image.size() == size_t(h.m_ResolutionX) * h.m_ResolutionY);
        }
        reader.layerDefEx();
    }
    // Only the entry whose code is not in the file comes back without code.
    Bytes bytes = original;
    patchU32(bytes, table + 12, 0xFFFFFF00);
    writeBytes(dir.file("bad.ctb"), bytes);
    CTBRead reader;
    ASSERT_EQ(reader.openDlpFile(dir.file("bad.ctb"), false), 0);
    ASSERT_EQ(reader.readHeader(), 0);
    auto entries = reader.layerDef(true);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0]->data().empty());
    EXPECT_TRUE(reader.readLayerImage(*reader.headerSettings(), *entries[0], 0, LayerDefEx()).empty());
    EXPECT_FALSE(entries[1]->data().empty());

    // A file shorter than a header has none.
    writeBytes(dir.file("short.ctb"), Bytes(original.begin(), original.begin() + 100));
    CTBRead shortReader;
    ASSERT_EQ(shortReader.openDlpFile(dir.file("short.ctb"), false), 0);
    EXPECT_EQ(shortReader.readHeader(), -1);
    EXPECT_EQ(shortReader.headerSettings(), nullptr);
    EXPECT_TRUE(shortReader.layerDef(true).empty());
}

TEST(CtbOpen, CheckTestsTheFormatNotATrailer) {
    TempFolder dir;
    const std::string ctb = dir.file("a.ctb");
    writeCtbSample(ctb, CtbSample());
    const std::string other = dir.file("other.kldlpv4");
    writeSample(other);
    const Bytes otherBytes = readBytes(other);

    CTBRead reader;
    EXPECT_EQ(reader.openDlpFile(ctb, true), 0);
    EXPECT_EQ(reader.openDlpFile(other, true), -1);
    EXPECT_FALSE(reader.isOpenFile());
    EXPECT_EQ(reader.openDlpFile(dir.file("missing/x.ctb"), false), -3);
    EXPECT_EQ(reader.openDlpFile(dir.file("missing/x.ctb"), true), -1);
    EXPECT_FALSE(reader.parseFile());

    CTBWrite writer;
    EXPECT_EQ(writer.openDlpFile(other, true), -1);
    EXPECT_EQ(readBytes(other), otherBytes);
    EXPECT_EQ(writer.openDlpFile(ctb, true), 0);
    EXPECT_EQ(writer.openDlpFile(dir.file("new.ctb"), true), 0);
    EXPECT_EQ(writer.openDlpFile(dir.file("missing/x.ctb"), false), -3);
    EXPECT_FALSE(writer.isOpenFile());
}

TEST(CtbWriter, IncompleteRecordsWriteNothing) {
    TempFolder dir;
    struct Case {
        const char *name;
        void (*spoil)(CTBWrite &);
    };
    const Case cases[] = {
        {"missing extended record", [](CTBWrite &w) { w.layerDefEx().pop_back(); }},
        {"layer count differs", [](CTBWrite &w) { w.headerSettings()->m_LayerCount = 5; }},
        {"one preview", [](CTBWrite &w) { w.preViews().pop_back(); }},
        {"code shorter than its size", [](CTBWrite &w) { w.layerDef()[1]->m_DataSize += 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("incomplete.ctb");
        CTBWrite writer;
        ASSERT_EQ(writer.openDlpFile(path, false), 0);
        fillCtbSample(writer, CtbSample());
        c.spoil(writer);
        EXPECT_EQ(writer.encode(), CTBWrite::WriteNoRecord);
        writer.close();
        EXPECT_TRUE(readBytes(path).empty());
    }
    CTBWrite closed;
    fillCtbSample(closed, CtbSample());
    EXPECT_EQ(closed.encode(), CTBWrite::WriteFailed);
}
