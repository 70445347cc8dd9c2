// Crafted and truncated files: each is refused with an error code, never read past its end, and never makes
// the reader allocate more than the file holds. The fuzz build runs these under AddressSanitizer and UBSan.
#include "checksum/checksum.h"
#include "kldlpv4/kldlpv4read.h"
#include "slicefile_testing.h"

#include <gtest/gtest.h>

#include <functional>

using namespace KLDLPV4;

namespace {

// Field positions of the sample's header (machine name "M1").
constexpr size_t kNameCount = 15;
// This and the positions below lie behind the machine name, so they hold only while the sample's
// name keeps its two characters.
constexpr size_t kResolutionX = 22;
constexpr size_t kPreview1Offset = 50;
constexpr size_t kLayerDefsOffset = 54;
constexpr size_t kLayerCount = 58;
constexpr size_t kPrintParametersOffset = 74;
constexpr size_t kSlicerInfoOffset = 94;

// Stores the highest byte first, as the two string counts need: the shift is 24 for i = 0 and 0
// for i = 3, so 0x7FFFFFFF becomes 7F FF FF FF.
void patchBigU32(Bytes &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// Decodes every layer the reader knows of in every form; sizes must be what the header promises.
void decodeEverything(KLDLPV4Read &reader) {
    const HeaderSettings *header = reader.headerSettings();
    // A parse that failed early may leave no header, and without one there is no size to decode
    // by.
    if (!header) {
        return;
    }
    const size_t pixels = static_cast<size_t>(header->m_ResolutionX) * header->m_ResolutionY;
    std::vector<unsigned char> seq(pixels + 44);
    const std::vector<LayerDef *> layers = reader.layerDef();
    for (size_t i = 0; i < layers.size(); ++i) {
        std::vector<unsigned char> image =
            reader.readLayerImage(header, layers[i], static_cast<int>(i), nullptr);
        EXPECT_TRUE(image.empty() || image.size() == pixels);
        int length = 0;
        reader.readLayerImage(header, layers[i], static_cast<int>(i), seq.data(), length, nullptr, 0, 0);
        EXPECT_LE(length, static_cast<int>(pixels));
        layers[i]->decodeSeqData(reader, reinterpret_cast<char *>(seq.data()), header->m_ResolutionX,
                                 header->m_ResolutionY);
        LayerDefEx extended;
        reader.readLayerImage(layers[i], &extended);
    }
    for (const PreView *preview : reader.preViews()) {
        preview->decodeImg(preview->m_ImageData.data(), static_cast<unsigned>(preview->m_ImageData.size()));
    }
}

// Keeps one good sample in memory. Tests change copies of it, and parse() writes each copy over
// the same path, so no case sees the damage of the one before.
class Malformed : public ::testing::Test {
protected:
    void SetUp() override {
        writeSample(m_path);
        m_good = readBytes(m_path);
        // Pins the first preview record to position 114, which the cases below use as a plain
        // number (114 + 12, 118). With another layout they would patch the wrong fields.
        ASSERT_EQ(readU32(m_good, kPreview1Offset), 112u + 2);
    }
    // Opens without the checksum, which would otherwise refuse a crafted file before its bad field
    // is reached. Opening has to succeed even for an empty file; the refusal is expected from
    // parseFile(). Decoding runs after a failed parse too, over whatever records are left.
    int parse(const Bytes &bytes) {
        writeBytes(m_path, bytes);
        KLDLPV4Read reader;
        EXPECT_EQ(reader.openDlpFile(m_path, false), 0);
        int result = reader.parseFile();
        decodeEverything(reader);
        return result;
    }
    // Entries are 40 bytes apart, with the data address at 12 and the data size at 16, so
    // layerTable() + 80 + 16 is the size of the third layer.
    uint32_t layerTable() const { return readU32(m_good, kLayerDefsOffset); }

    // Must stay declared before m_path, whose initializer asks it for the file name.
    TempFolder m_dir;
    std::string m_path = m_dir.file("crafted.kldlpv4");
    Bytes m_good;
};

TEST_F(Malformed, CraftedFieldsAreRefused) {
    struct Case {
        const char *name;
        std::function<void(Bytes &)> craft;
        int result;
    };
    const std::vector<Case> cases = {
        {"huge tag count", [](Bytes &b) { patchBigU32(b, 0, 0xFFFFFFF0u); }, KLDLPV4Read::ReadTruncated},
        {"huge machine name count", [](Bytes &b) { patchBigU32(b, kNameCount, 0x7FFFFFFFu); },
         KLDLPV4Read::ReadTruncated},
        {"resolution beyond any panel",
         [](Bytes &b) {
             // 65535 x 65535 is 4294836225, which still fits in 32 unsigned bits, so the refusal
             // has to come from a limit on the size and not from a wrapped product.
             patchU16(b, kResolutionX, 65535);
             patchU16(b, kResolutionX + 2, 65535);
         },
         KLDLPV4Read::ReadBadValue},
        {"preview offset past the end", [](Bytes &b) { patchU32(b, kPreview1Offset, 0xFFFFFFF0u); },
         KLDLPV4Read::ReadBadOffset},
        {"preview length past the end", [](Bytes &b) { patchU32(b, 114 + 12, 0xFFFFFFFFu); },
         KLDLPV4Read::ReadTruncated},
        {"preview size beyond any picture",
         [](Bytes &b) {
             // 100000 x 100000 does not fit in 32 bits: it would wrap to 1410065408.
             patchU32(b, 114, 100000);
             patchU32(b, 118, 100000);
         },
         KLDLPV4Read::ReadBadValue},
        {"preview record cut by the end",
         [](Bytes &b) { patchU32(b, kPreview1Offset, static_cast<uint32_t>(b.size() - 20)); },
         KLDLPV4Read::ReadTruncated},
        {"print parameters past the end", [](Bytes &b) { patchU32(b, kPrintParametersOffset, 0x80000000u); },
         KLDLPV4Read::ReadBadOffset},
        {"print parameters cut by the end",
         [](Bytes &b) { patchU32(b, kPrintParametersOffset, static_cast<uint32_t>(b.size() - 10)); },
         KLDLPV4Read::ReadTruncated},
        {"slicer information past the end", [](Bytes &b) { patchU32(b, kSlicerInfoOffset, 0xFFFFFFFFu); },
         KLDLPV4Read::ReadBadOffset},
        {"layer table past the end", [](Bytes &b) { patchU32(b, kLayerDefsOffset, 0xFFFFFF00u); },
         KLDLPV4Read::ReadBadOffset},
        {"huge layer count", [](Bytes &b) { patchU32(b, kLayerCount, 0xFFFFFFFFu); },
         KLDLPV4Read::ReadBadValue},
        {"layer count beyond the table", [](Bytes &b) { patchU32(b, kLayerCount, 40); },
         KLDLPV4Read::ReadBadValue},
        {"data size below the extended record", [this](Bytes &b) { patchU32(b, layerTable() + 40 + 16, 10); },
         KLDLPV4Read::ReadBadValue},
        {"data address past the end", [this](Bytes &b) { patchU32(b, layerTable() + 40 + 12, 0xFFFFFF00u); },
         KLDLPV4Read::ReadBadValue},
        {"data size past the end", [this](Bytes &b) { patchU32(b, layerTable() + 80 + 16, 0xFFFFFFFFu); },
         KLDLPV4Read::ReadBadValue},
        {"data block wrapping 32 bits",
         [this](Bytes &b) {
             // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, an end that would seem to lie inside
             // the file.
             patchU32(b, layerTable() + 12, 0xFFFFFFF0u);
             patchU32(b, layerTable() + 16, 0x20);
         },
         KLDLPV4Read::ReadBadValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = m_good;
        c.craft(bytes);
        EXPECT_EQ(parse(bytes), c.result);
    }
    // The untouched sample still parses, so the refusals above come from the crafted fields and
    // not from the sample or the helper.
    EXPECT_EQ(parse(m_good), 0);
}

TEST_F(Malformed, EveryTruncationIsRefusedOrReadSafely) {
    // The last layer's block ends before the repeated extended records and the trailer; cuts there still
    // parse.
    const size_t parsedFrom = m_good.size() - 3 * 44 - 4;
    // Covers each prefix from the empty file to the one lacking just the last byte.
    for (size_t length = 0; length < m_good.size(); ++length) {
        SCOPED_TRACE(length);
        int result = parse(Bytes(m_good.begin(), m_good.begin() + static_cast<long>(length)));
        if (length >= parsedFrom) {
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_LT(result, 0);
        }
        // At lengths 0, 97, 194 and so on, the cut file that parse() left at m_path must fail the
        // checksum as well, even where the parser accepts it.
        if (length % 97 == 0) {
            EXPECT_NE(kldlp::CheckSum::instance()->checkFileSum(m_path.c_str()), 0);
        }
    }
}

// The same layer count that parseFile() refuses in the crafted cases is stopped earlier here: the
// checksum no longer matches, so the open itself fails and leaves no file open.
TEST_F(Malformed, OpenWithCheckRefusesTamperedFiles) {
    Bytes bytes = m_good;
    patchU32(bytes, kLayerCount, 0xFFFFFFFFu);
    writeBytes(m_path, bytes);
    KLDLPV4Read reader;
    EXPECT_EQ(reader.openDlpFile(m_path, true), -1);
    EXPECT_FALSE(reader.isOpenFile());
}

}  // namespace
