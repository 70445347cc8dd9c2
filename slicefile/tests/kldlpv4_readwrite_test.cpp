/*
 * Writes files through the writer or the shared sample helpers and reads them back to pin down
 * layout, error codes and record lifetime. Data goes from fill() into the writer's record lists,
 * through encode(), which also closes the file, and back through openDlpFile() and parseFile().
 * The reader depends on that order, because its section reads take their positions and counts from
 * the header. The file checksum joins both halves: a finished file passes it, and one whose
 * encode() failed on its records does not.
 */
#include "checksum/checksum.h"
#include "kldlpv4/kldlpv4read.h"
#include "kldlpv4/kldlpv4write.h"
#include "slicefile_testing.h"

#include <gtest/gtest.h>

#include <functional>

using namespace KLDLPV4;

namespace {

// A writer filled the way the front end fills it: two previews, n layers with their extended records.
void fill(KLDLPV4Write &writer, const std::string &name, std::vector<unsigned> previewLengths,
          std::vector<unsigned> codeLengths) {
    // Both vectors give byte counts, one per preview or layer, and their lengths set how many
    // records are made. Layer count, preview lengths and data sizes agree with the data here,
    // because encode() refuses records that contradict each other.
    auto header = writer.headerSettings();
    header->m_Tag = v4Tag;
    // Writing replaces this value: the layout test reads version 4 back.
    header->m_Version = 2;
    header->m_MachineName = name;
    header->m_ResolutionX = 100;
    header->m_ResolutionY = 10;
    header->m_LayerCount = static_cast<unsigned>(codeLengths.size());
    for (unsigned length : previewLengths) {
        auto preview = std::make_shared<PreView>();
        preview->m_ImageLength = length;
        preview->m_ImageData.assign(length, 0);
        writer.preViews().push_back(preview);
    }
    for (unsigned length : codeLengths) {
        auto entry = std::make_shared<LayerDef>();
        entry->m_Data.assign(length, 0x01);
        // The size covers the 44-byte extended record as well as the code, so 100 bytes of code
        // give 144.
        entry->m_DataSize = length + 44;
        writer.layerDef().push_back(entry);
        writer.layerDefEx().push_back(std::make_shared<LayerDefEx>());
    }
}

TEST(Kldlpv4Write, SectionPositionsAndTrailer) {
    TempFolder dir;
    const std::string path = dir.file("layout.kldlpv4");
    KLDLPV4Write writer;
    ASSERT_EQ(writer.openDlpFile(path, false), 0);
    fill(writer, "ABCDE", {10, 20}, {100, 7, 1000});
    ASSERT_EQ(writer.encode(""), 0);
    EXPECT_FALSE(writer.isOpenFile());

    KLDLPV4Read reader;
    ASSERT_EQ(reader.openDlpFile(path, true), 0);
    ASSERT_EQ(reader.parseFile(), 0);
    const HeaderSettings *h = reader.headerSettings();
    EXPECT_EQ(h->m_Version, 4);
    // Each offset is the sum of the sizes before it. The header takes 117 bytes and a preview
    // record 32, so the pictures of 10 and 20 bytes start at 149 and 191. The second picture ends
    // at 211, then 68 bytes of print parameters and 76 of slicer info lead to 355.
    EXPECT_EQ(h->m_Preview1Offset, 117u);
    EXPECT_EQ(reader.preViews()[0]->m_ImageOffset, 149u);
    EXPECT_EQ(h->m_Preview2Offset, 159u);
    EXPECT_EQ(reader.preViews()[1]->m_ImageOffset, 191u);
    EXPECT_EQ(h->m_PrintParametersOffset, 211u);
    EXPECT_EQ(h->m_SlicerInfoOffset, 279u);
    EXPECT_EQ(h->m_LayerDefsOffset, 355u);
    EXPECT_EQ(h->m_PrintParametersSize, 0u);  // the front end's value, passed through
    const std::vector<LayerDef *> layers = reader.layerDef();
    ASSERT_EQ(layers.size(), 3u);
    // Three table entries fill the 120 bytes from 355 to 475. After that each block starts where
    // the previous one ends by its m_DataSize: 100 + 44 = 144, then 7 + 44 = 51.
    EXPECT_EQ(layers[0]->m_DataAddress, 475u);
    EXPECT_EQ(layers[1]->m_DataAddress, 475u + 144);
    EXPECT_EQ(layers[2]->m_DataAddress, 475u + 144 + 51);
    // Past the 1239 bytes of layer blocks come 44 more bytes per layer and a 4-byte trailer, 1850
    // in total.
    EXPECT_EQ(reader.fileLength(), 475 + (144 + 51 + 1044) + 44 * 3 + 4);
    EXPECT_EQ(kldlp::CheckSum::instance()->checkFileSum(path.c_str()), 0);

    std::string tag;
    int version = 0;
    EXPECT_EQ(reader.getFileVersion(path.c_str(), tag, version), 0);
    EXPECT_EQ(tag, "KLQM3DV2");
    EXPECT_EQ(version, 4);

    // The raw layer read hands back the code exactly.
    LayerDefEx extended;
    ASSERT_EQ(reader.readLayerImage(layers[1], &extended), 0);
    EXPECT_EQ(layers[1]->m_Data, std::vector<unsigned char>(7, 0x01));
}

TEST(Kldlpv4Write, OpenFailures) {
    TempFolder dir;
    KLDLPV4Write writer;
    EXPECT_EQ(writer.openDlpFile(dir.file("no/such/dir.kldlpv4"), false), -3);
    EXPECT_EQ(writer.changeDlpFile(dir.file("no/such/dir.kldlpv4"), false), -3);
    EXPECT_FALSE(writer.isOpenFile());
    // Closing a writer that holds no file reports success, so a caller may close after a failed
    // open.
    EXPECT_EQ(writer.close(), 0);

    const std::string path = dir.file("bad.kldlpv4");
    writeSample(path);
    Bytes bytes = readBytes(path);
    // One changed byte at the very end is enough to fail the check requested by the second
    // argument.
    bytes.back() ^= 0xFF;
    writeBytes(path, bytes);
    EXPECT_EQ(writer.openDlpFile(path, true), -1);
    EXPECT_EQ(readBytes(path), bytes);  // left as it was
}

TEST(Kldlpv4Write, FailuresAreReportedAndNeverSealed) {
    TempFolder dir;
    const std::string path = dir.file("broken.kldlpv4");
    struct Case {
        const char *name;
        // Runs after fill(), so each case starts from consistent records and breaks a single rule.
        std::function<void(KLDLPV4Write &)> spoil;
    };
    // The filled layers claim 3 + 44 = 47 bytes each. The cases then set a count of 5 against two
    // entries, a size of 10 that cannot hold the 44-byte extended record, and a claim of 147 bytes
    // where 47 exist.
    const std::vector<Case> cases = {
        {"layer count differs from the table", [](KLDLPV4Write &w) { w.headerSettings()->m_LayerCount = 5; }},
        {"extended record missing", [](KLDLPV4Write &w) { w.layerDefEx().pop_back(); }},
        {"data size below the extended record", [](KLDLPV4Write &w) { w.layerDef()[0]->m_DataSize = 10; }},
        {"data shorter than its size", [](KLDLPV4Write &w) { w.layerDef()[1]->m_DataSize += 100; }},
        {"preview without picture", [](KLDLPV4Write &w) { w.preViews()[0]->m_ImageData.clear(); }},
        {"preview shorter than its length", [](KLDLPV4Write &w) { w.preViews()[1]->m_ImageData.pop_back(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KLDLPV4Write writer;
        ASSERT_EQ(writer.openDlpFile(path, false), 0);
        fill(writer, "M", {4, 4}, {3, 3});
        c.spoil(writer);
        EXPECT_EQ(writer.encode(""), KLDLPV4Write::WriteNoRecord);
        EXPECT_FALSE(writer.isOpenFile());
        // A refused encode() must leave a file that fails the checksum, otherwise a checking
        // reader would accept half a print.
        EXPECT_NE(kldlp::CheckSum::instance()->checkFileSum(path.c_str()), 0);
    }

    // A full disk is the first failure, not the last section's 0.
    KLDLPV4Write full;
    // On Linux this device opens normally but refuses written data for lack of space, so the error
    // has to come out of encode().
    ASSERT_EQ(full.openDlpFile("/dev/full", false), 0);
    fill(full, "M", {4, 4}, {20000, 20000});
    EXPECT_EQ(full.encode(""), KLDLPV4Write::WriteFailed);
}

TEST(Kldlpv4Read, OpenAndSectionContracts) {
    TempFolder dir;
    const std::string path = dir.file("sample.kldlpv4");
    writeSample(path);
    {
        KLDLPV4Read never;  // destroying a reader that never opened is harmless
        EXPECT_EQ(never.parseFile(), -1);
        EXPECT_EQ(never.readHeader(), KLDLPV4Read::ReadNoHeader);
        EXPECT_EQ(never.closeDlpFile(), 0);
    }
    KLDLPV4Read reader;
    // Without the check a missing file is an open failure, -3. With it the checksum fails first
    // and gives -1.
    EXPECT_EQ(reader.openDlpFile(dir.file("missing"), false), -3);
    EXPECT_EQ(reader.openDlpFile(dir.file("missing"), true), -1);
    ASSERT_EQ(reader.openDlpFile(path, true), 0);
    // Sections before the header find nothing to go by.
    EXPECT_EQ(reader.readPreviews(), KLDLPV4Read::ReadNoHeader);
    EXPECT_EQ(reader.readLayerDefs(), KLDLPV4Read::ReadNoHeader);
    EXPECT_EQ(reader.readLayerDefExs(), KLDLPV4Read::ReadNoHeader);
    ASSERT_EQ(reader.parseFile(), 0);
    EXPECT_EQ(reader.layerDef().size(), 3u);
    EXPECT_EQ(reader.layerDefEx().size(), 3u);
    // The extended record sits at the front of its layer's block, so both positions are equal.
    EXPECT_EQ(reader.layerDefEx()[2]->m_BeginPos, reader.layerDef()[2]->m_DataAddress);
    const HeaderSettings *first = reader.headerSettings();
    EXPECT_EQ(reader.readLayerDefs(), 0);
    EXPECT_EQ(reader.layerDef().size(), 6u);  // a second read appends
    // readHeader() reads from the current position, so the file has to be rewound before the
    // header can be read again.
    ASSERT_EQ(reader.seek(0, SEEK_SET), 0);
    EXPECT_EQ(reader.readHeader(), 0);
    EXPECT_NE(reader.headerSettings(), first);
    EXPECT_EQ(first->m_LayerCount, 3u);  // the former record stays alive
    EXPECT_EQ(reader.closeDlpFile(), 0);
    EXPECT_EQ(reader.closeDlpFile(), 0);
    EXPECT_EQ(reader.parseFile(), -1);
    EXPECT_EQ(reader.headerSettings()->m_LayerCount, 3u);  // records outlive the close

    Bytes bytes = readBytes(path);
    // A single flipped bit in the middle is caught only when the check is requested; the unchecked
    // open accepts the same file.
    bytes[300] ^= 0x10;
    writeBytes(path, bytes);
    EXPECT_EQ(reader.openDlpFile(path, true), -1);
    EXPECT_EQ(reader.openDlpFile(path, false), 0);
}

// The layer index takes part in the decoding, so a right key with a wrong index must not give the
// picture.
TEST(Kldlpv4Read, ScrambledLayersDecodeWithTheirOwnIndex) {
    TempFolder dir;
    const std::string path = dir.file("scrambled.kldlpv4");
    SampleOptions options;
    options.key = 0x5EED;
    writeSample(path, options);
    KLDLPV4Read reader;
    ASSERT_EQ(reader.openDlpFile(path, true), 0);
    ASSERT_EQ(reader.parseFile(), 0);
    ASSERT_EQ(reader.headerSettings()->m_EncryptionKey, 0x5EEDu);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Bytes expected = patternImage(options.width, options.height, i);
        // Encoding keeps fewer gray levels than the source picture has, so the expectation is
        // reduced the same way before comparing.
        for (uint8_t &g : expected) {
            g = quantizeGray(g);
        }
        std::vector<unsigned char> image =
            reader.readLayerImage(reader.headerSettings(), reader.layerDef()[i], i, reader.layerDefEx()[i]);
        EXPECT_EQ(Bytes(image.begin(), image.end()), expected);
        std::vector<unsigned char> wrong =
            reader.readLayerImage(reader.headerSettings(), reader.layerDef()[i], i + 1, nullptr);
        EXPECT_NE(Bytes(wrong.begin(), wrong.end()), expected);
    }
}

}  // namespace
