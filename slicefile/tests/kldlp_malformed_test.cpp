// Damaged and crafted kldlp files: each is refused with its error code and the reader closed, no count
// read from a file makes the reader allocate or read more than the file holds. The fuzz build runs these
// under AddressSanitizer and UBSan.
#include "kldlp/kldlpread.h"
#include "kldlp/kldlpwrapper.h"
#include "kldlp_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kldlp;

namespace {

// Stores the value most significant byte first, as the format does: 0x7FFFFFFF becomes 7F FF FF FF
// through shifts of 24, 16, 8 and 0. at() throws on a position past the end, so a wrong offset
// fails the test instead of writing outside the buffer.
void patchBigU32(Bytes &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

void patchBigU16(Bytes &bytes, size_t at, uint16_t value) {
    bytes.at(at) = static_cast<uint8_t>(value >> 8);
    bytes.at(at + 1) = static_cast<uint8_t>(value);
}

// Positions in the version 2 sample (machine type "TS-200 Ω", two layers, code 3).
constexpr size_t kMachineTypeCount = 15;
// The machine type's count takes 4 bytes and its text 10: seven ASCII characters, two bytes for
// the Ω and a closing zero. 15 + 4 + 10 = 29.
constexpr size_t kLayerCount = 29;
constexpr size_t kResolutionX = 31;
constexpr size_t kPreviews = 99;
constexpr size_t kFirstSplitTag = kPreviews + 116 * 116 * 2;
// The preview block is 26912 + 2 x 168200 bytes of pixels plus a two-byte split tag after each of
// the three images, 363318 in total.
constexpr size_t kParameters = kPreviews + 363318;
// Three 4-byte counts, two bytes for each character of texts 10, 9 and 8 long, then eleven 16-bit
// numbers.
constexpr size_t kAreaTable = kParameters + 12 + 2 * (10 + 9 + 8) + 22;
// Two 4-byte areas and the table's split tag come first.
constexpr size_t kSliceBasic = kAreaTable + 2 * 4 + 2;
// The slice basic block is a counted "2.4.1" (4 + 6), a counted "standard grey" (4 + 14), 20 bytes
// of fixed fields and a split tag.
constexpr size_t kFirstLayer = kSliceBasic + 10 + 18 + 20 + 2;

// Holds one good version 2 file in memory. Tests damage copies of it, so they do not depend on
// each other's changes.
class KldlpMalformed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(writeKldlpSample(m_path, makeKldlpSample(2, 2, 6, 4, 3)), 0);
        m_good = readBytes(m_path);
        ASSERT_EQ(readU32BE(m_good, kFirstLayer), 1000u);  // the positions above are right
    }

    // Applies one change to a fresh copy of the good file, reads it whole and returns the reader's
    // code. The reader must be closed afterwards, whatever that code is.
    int readWith(const std::function<void(Bytes &)> &damage, bool previews = true) {
        Bytes bytes = m_good;
        damage(bytes);
        writeBytes(m_path, bytes);
        KldlpRead reader;
        const int ret = reader.readDlpFile(m_path, false, previews);
        EXPECT_FALSE(reader.isOpen());
        return ret;
    }

    // Must stay declared before m_path, whose initializer uses it.
    TempFolder m_dir;
    std::string m_path = m_dir.file("damaged");
    Bytes m_good;
};

}  // namespace

TEST_F(KldlpMalformed, EachDamageHasItsCode) {
    struct Case {
        const char *name;
        std::function<void(Bytes &)> damage;
        int code;
    };
    // The code tells which block was refused. The last entry counts back from the end: 4 bytes of
    // trailer, 13 of closing tag (a count and nine characters), then the second byte of the last
    // layer's split tag.
    const std::vector<Case> cases = {
        {"unknown tag", [](Bytes &b) { b[10] = 'X'; }, -2},
        {"tag count past the end", [](Bytes &b) { patchBigU32(b, 0, 0xFFFFFFF0u); }, -2},
        {"machine type count past the end", [](Bytes &b) { patchBigU32(b, kMachineTypeCount, 0x7FFFFFFF); },
         -2},
        {"more layers than bytes", [](Bytes &b) { patchBigU16(b, kLayerCount, 0xFFFF); }, -3},
        {"zero resolution", [](Bytes &b) { patchBigU16(b, kResolutionX, 0); }, -4},
        {"preview split tag", [](Bytes &b) { b[kFirstSplitTag] = 0; }, -2},
        {"empty platform text", [](Bytes &b) { patchBigU32(b, kParameters, 0); }, -4},
        {"oversized platform text", [](Bytes &b) { patchBigU32(b, kParameters, 0x10002); }, -4},
        {"area table split tag", [](Bytes &b) { b[kSliceBasic - 1] = 0; }, -4},
        {"slice basic text past the end", [](Bytes &b) { patchBigU32(b, kSliceBasic, 0x40000000); }, -5},
        {"slice basic split tag", [](Bytes &b) { b[kFirstLayer - 2] = 0; }, -5},
        {"run count past the end", [](Bytes &b) { patchBigU32(b, kFirstLayer + 4, 0x7FFFFFFF); }, -5},
        {"run count with wrapping size", [](Bytes &b) { patchBigU32(b, kFirstLayer + 4, 0xFFFFFFFF); }, -5},
        {"layer split tag", [](Bytes &b) { b[b.size() - 4 - 13 - 1] ^= 0xFF; }, -5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(readWith(c.damage), c.code) << c.name;
    }
}

TEST_F(KldlpMalformed, TruncatedAnywhereIsRefused) {
    // The closing tag and trailer are not read by the reader; every cut before them must fail.
    const size_t end = m_good.size() - 4 - 13;
    // The cuts fall in different blocks: 3 is inside the tag's count, 12 inside its text, 60
    // inside the 64 bytes before the previews, and end - 1 takes half of the last split tag.
    for (size_t cut :
         {size_t(3), size_t(12), kLayerCount + 1, size_t(60), kFirstSplitTag + 1, kParameters - 1,
          kParameters + 30, kAreaTable + 5, kSliceBasic + 20, kFirstLayer + 6, end - 1}) {
        for (bool previews : {true, false}) {
            // Only the sign is tested, since the code depends on the block that was cut. Skipping
            // the previews must notice a short file just as reading them does.
            EXPECT_LT(readWith([cut](Bytes &b) { b.resize(cut); }, previews), 0) << cut << " " << previews;
        }
    }
}

TEST_F(KldlpMalformed, OtherVariantsAreBoundedToo) {
    struct Case {
        const char *name;
        unsigned version;
        size_t at;  // position of the layer count
        int code;
    };
    for (const Case &c : {Case{"version 1", 1, 11, -3},
                          Case{"version 3", 3, 12 + size_t(DlpV3Header::thumbImageSize()) + 4, -3}}) {
        const std::string path = m_dir.file(c.name);
        ASSERT_EQ(writeKldlpSample(path, makeKldlpSample(c.version, 1, 6, 4)), 0);
        Bytes bytes = readBytes(path);
        // The sample has one layer, so the low byte of the big-endian count is 1. This proves the
        // position before it is patched.
        ASSERT_EQ(bytes.at(c.at + 1), 1) << c.name;
        for (bool previews : {true, false}) {
            Bytes damaged = bytes;
            // Even an empty layer takes six bytes, a run count and a split tag, so 40000 of them
            // need 240000 bytes, more than the file has.
            patchBigU16(damaged, c.at, 40000);
            writeBytes(path, damaged);
            KldlpRead reader;
            EXPECT_EQ(reader.readDlpFile(path, false, previews), c.code) << c.name;
            damaged.resize(c.at - 1);  // cut inside the previews or the tag
            writeBytes(path, damaged);
            // The same reader object is used again, so a refused file must leave it fit for
            // another one.
            EXPECT_LT(reader.readDlpFile(path, false, previews), 0) << c.name;
        }
    }
}

TEST_F(KldlpMalformed, ChecksumTestedOpenRefusesChangedFile) {
    Bytes bytes = m_good;
    bytes[kFirstLayer + 9] ^= 0x10;  // inside a run, so only the checksum can tell
    writeBytes(m_path, bytes);
    KldlpRead reader;
    // The same bytes are refused with the checksum test and accepted without it two lines down,
    // which shows that opening alone does not look at the runs.
    EXPECT_EQ(reader.openDlpFile(m_path, true), -1);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.openDlpFile(m_path, false), 0);
    EXPECT_EQ(reader.openDlpFile(m_dir.file("missing"), false), -3);
    std::string tag;
    // The failed open has also dropped the file opened just before it, so reads report a closed
    // reader.
    EXPECT_EQ(reader.readTag(tag), -1);
    EXPECT_EQ(reader.readDlpStructure(true), -1);
}

TEST_F(KldlpMalformed, MeshAndPathCountsAreBounded) {
    const std::string path = m_dir.file("records");
    struct Case {
        const char *name;
        size_t at;  // count to patch, in a file of one path record then one mesh record
        uint32_t value;
        bool mesh;
    };
    // Path record: area, path count 1, point count 2, 2 x 8 bytes, split tag (30 bytes); then the mesh.
    const Case cases[] = {
        {"path count", 4, 0x20000000, false},   {"path count, wrapping size", 4, 0xFFFFFFFF, false},
        {"point count", 8, 0x10000000, false},  {"point count, wrapping size", 8, 0xE0000000, false},
        {"vertex count", 34, 0x40000000, true}, {"vertex count, wrapping size", 34, 0xFFFFFFFF, true},
    };
    for (const Case &c : cases) {
        {
            // The inner scope ends the writer's life before the file is read back and patched.
            KldlpWrite writer;
            ASSERT_EQ(writer.openDlpFile(path), 0);
            const unsigned int area = 5;
            writer.writeLayerPath({{{1, 2, 3}, {4, 5, 6}}}, &area, false);
            trimesh::TriMesh mesh;
            mesh.vertices.resize(3);
            writer.writeLayerTrimesh(mesh, &area, false);
        }
        Bytes bytes = readBytes(path);
        patchBigU32(bytes, c.at, c.value);
        writeBytes(path, bytes);
        KldlpRead reader;
        ASSERT_EQ(reader.openDlpFile(path, false), 0);
        std::vector<std::vector<Vec3i>> paths;
        unsigned int area = 0;
        // The path record comes first in the file, so the mesh cases have to read past it too;
        // there it is undamaged and gives its one path.
        const int first = reader.readLayerPath(paths, &area, false);
        if (!c.mesh) {
            EXPECT_EQ(first, -5) << c.name;
            EXPECT_FALSE(reader.isOpen());
            continue;
        }
        ASSERT_EQ(first, 1);
        trimesh::TriMesh mesh;
        EXPECT_EQ(reader.readLayerMesh(mesh, &area, true), -5) << c.name;
        EXPECT_FALSE(reader.isOpen());
        // The count is refused before any vertex is stored.
        EXPECT_TRUE(mesh.vertices.empty());
    }
}

TEST_F(KldlpMalformed, LineReadWrapperReportsEachBlock) {
    KlLineV2ReadWrapper wrapper;
    ASSERT_EQ(wrapper.open(m_path, true),
              0);  // a version 2 file: the line header fits, the tag is not compared
    DlpV2LineHeader header;
    ASSERT_EQ(wrapper.readHeader(header, false), 0);
    EXPECT_EQ(header.m_LayerCount, 2);
    DlpParameters parameters;
    std::vector<unsigned int> areas(3);  // one more than the table holds: its split tag is missing
    // Three entries take 12 bytes: both areas, the split tag and two bytes of the next block's
    // count. The tag is then looked for in that count's remaining bytes, 00 06, and not found.
    EXPECT_EQ(wrapper.readDlpParam(parameters, areas), -1);
    wrapper.close();

    Bytes bytes = m_good;
    patchBigU32(bytes, 0, 0x7FFFFFFF);
    writeBytes(m_path, bytes);
    ASSERT_EQ(wrapper.open(m_path, false), 0);
    // Opening without the checksum test accepted the file, so the oversized tag count only shows
    // when the header is read.
    EXPECT_EQ(wrapper.readHeader(header, true), -2);
    DlpImageParam image;
    wrapper.close();
    // After close the block readers report -1 instead of touching the file.
    EXPECT_EQ(wrapper.readDlpImageParam(image), -1);
    std::vector<std::vector<Vec3i>> paths;
    unsigned int area = 0;
    EXPECT_EQ(wrapper.readLayerPath(paths, area), -1);
}

TEST_F(KldlpMalformed, VolumeSumSaturates) {
    KldlpSample sample = makeKldlpSample(2, 2, 6, 4, 2);
    // 3e38 still fits a float, whose largest value is about 3.4e38, but 3e38 x 4294967295 / 10^6
    // is about 1.3e42. The total must become infinity while the read itself succeeds.
    sample.structure.m_Parameters.m_Thickness = "3e38";
    sample.areas = {0xFFFFFFFF, 0xFFFFFFFF};
    ASSERT_EQ(writeKldlpSample(m_path, sample), 0);
    KldlpRead reader;
    ASSERT_EQ(reader.readDlpFile(m_path, false, false), 0);
    EXPECT_TRUE(std::isinf(reader.getTotalValum()));
}
