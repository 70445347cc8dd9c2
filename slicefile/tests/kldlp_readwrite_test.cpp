// Files of every kldlp variant written by KldlpWrite and read back by KldlpRead, the byte layout of the
// blocks that matter to other readers, and the streaming writer's reserved area table.
#include "checksum/checksum.h"
#include "kldlp/kldlpread.h"
#include "kldlp/kldlpwrite.h"
#include "kldlp_testing.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

using namespace kldlp;

namespace {

// Compares field by field so that a failure names the field, and so that padding bytes in the
// struct play no part.
void expectSameBackUse(const KldlpBackUse &a, const KldlpBackUse &b) {
    EXPECT_EQ(a.m_MachineHeight, b.m_MachineHeight);
    EXPECT_EQ(a.m_OptionBits, b.m_OptionBits);
    EXPECT_EQ(a.m_SupportDensity, b.m_SupportDensity);
    EXPECT_EQ(a.m_BlurPixel, b.m_BlurPixel);
    EXPECT_EQ(a.m_ExposeTimeKlLine, b.m_ExposeTimeKlLine);
    EXPECT_EQ(a.m_TotalVolume, b.m_TotalVolume);
    EXPECT_EQ(a.m_SliceModelX, b.m_SliceModelX);
    EXPECT_EQ(a.m_SliceModelY, b.m_SliceModelY);
    EXPECT_EQ(a.m_SliceModelZ, b.m_SliceModelZ);
    EXPECT_EQ(0, std::memcmp(a.m_Reserved, b.m_Reserved, sizeof a.m_Reserved));
}

// The two assertions guard the memcmp, which needs data on both sides and equal lengths. They
// leave only this helper, so the calling test goes on to its other checks.
void expectSamePreview(const DlpImage &a, const DlpImage &b) {
    ASSERT_TRUE(a.haveDatas() && b.haveDatas());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(0, std::memcmp(a.bits(), b.bits(), a.size()));
}

void expectSameParameters(const DlpParameters &a, const DlpParameters &b) {
    EXPECT_EQ(a.m_PlatformX, b.m_PlatformX);
    EXPECT_EQ(a.m_PlatformY, b.m_PlatformY);
    EXPECT_EQ(a.m_Thickness, b.m_Thickness);
    // The numbers are gathered into two arrays of short, which have no padding, and compared at
    // once. Both lists must keep the same order, and a new field has to go into both.
    const short av[] = {a.m_ExposureTime,       a.m_LightOffDelay,     a.m_FirstExposureTime,
                        a.m_FirstLayerCount,    a.m_FirstLiftDistance, a.m_FirstLiftSpeed,
                        a.m_LiftingDistance,    a.m_LiftingSpeed,      a.m_RetractSpeed,
                        a.m_FirstBrightnessPVM, a.m_BrightnessPVM};
    const short bv[] = {b.m_ExposureTime,       b.m_LightOffDelay,     b.m_FirstExposureTime,
                        b.m_FirstLayerCount,    b.m_FirstLiftDistance, b.m_FirstLiftSpeed,
                        b.m_LiftingDistance,    b.m_LiftingSpeed,      b.m_RetractSpeed,
                        b.m_FirstBrightnessPVM, b.m_BrightnessPVM};
    EXPECT_EQ(0, std::memcmp(av, bv, sizeof av));
}

void expectSameSliceBasic(const DlpSliceBasicParameters &a, const DlpSliceBasicParameters &b) {
    EXPECT_EQ(a.m_SliceSoftVersion, b.m_SliceSoftVersion);
    EXPECT_EQ(a.m_Consumables, b.m_Consumables);
    EXPECT_EQ(a.m_EnableBOffset, b.m_EnableBOffset);
    EXPECT_EQ(a.m_BOffsetThickness, b.m_BOffsetThickness);
    EXPECT_EQ(a.m_BOffsetFocalLength, b.m_BOffsetFocalLength);
    EXPECT_EQ(a.m_EnableXYCompensation, b.m_EnableXYCompensation);
    EXPECT_EQ(a.m_XYCompensation, b.m_XYCompensation);
    EXPECT_EQ(a.m_EnableZCompensation, b.m_EnableZCompensation);
    EXPECT_EQ(a.m_ZCompensation, b.m_ZCompensation);
    EXPECT_EQ(a.m_EnableAntiAliasing, b.m_EnableAntiAliasing);
    EXPECT_EQ(a.m_AntiAliasingMixGray, b.m_AntiAliasingMixGray);
    EXPECT_EQ(a.m_AntiAliasingMaxGray, b.m_AntiAliasingMaxGray);
    EXPECT_EQ(a.m_EnableImageBlur, b.m_EnableImageBlur);
    EXPECT_EQ(a.m_ImageBlurPixelNum, b.m_ImageBlurPixelNum);
}

// Finds which closing tag ends the file, or returns an empty string. A tag is stored as a
// big-endian count that includes the closing zero, then the text: for "KLQM3DV2" the count 9 is
// expected 13 bytes before the end. The caller says whether a 4-byte trailer follows the tag.
std::string tailTag(const Bytes &file, bool trailer) {
    size_t end = file.size() - (trailer ? 4 : 0);
    for (const char *tag : {"KLQM3DV2", "KLLINEV2", "KLQM3D"}) {
        const size_t len = std::strlen(tag) + 1;
        // The length test comes first so that the subtraction cannot wrap on a short file.
        // Comparing the count as well as the text keeps one tag from being taken for the end of
        // another.
        if (end >= len + 4 && readU32BE(file, end - len - 4) == len &&
            std::memcmp(file.data() + end - len, tag, len) == 0) {
            return tag;
        }
    }
    return "";
}

// Bytes of the parameter block's texts and numbers for the sample's texts.
size_t parameterBlockSize(const DlpParameters &p) {
    // Three 4-byte counts, two bytes per character without a closing zero, and eleven 16-bit
    // numbers. The sample's texts of 10, 9 and 8 characters give 12 + 54 + 22 = 88.
    return 12 + 2 * (p.m_PlatformX.size() + p.m_PlatformY.size() + p.m_Thickness.size()) + 22;
}

}  // namespace

TEST(KldlpReadWrite, EveryVariantReadsBackWhole) {
    struct Case {
        const char *name;
        unsigned version;
        unsigned sub;
        EnumCheckSumType kind;
        const char *tail;
    };
    // The checksum kind depends on the version and, within version 2, on the code. Version 1 has
    // none.
    const Case cases[] = {
        {"version 1", 1, 0, CHECKSUM_NONE, "KLQM3D"},
        {"version 2 code 2", 2, 2, CHECKSUM_XOR, "KLQM3DV2"},
        {"version 2 code 3", 2, 3, CHECKSUM_CRC32, "KLQM3DV2"},
        {"version 3", 3, 0, CHECKSUM_XOR, "KLQM3D"},
        {"line, white data", 12, 0, CHECKSUM_CRC32, "KLLINEV2"},
    };
    TempFolder dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("sample");
        KldlpSample sample = makeKldlpSample(c.version, 4, 37, 21, c.sub);
        ASSERT_EQ(writeKldlpSample(path, sample), 0);

        std::string tag;
        int code = -1;
        EnumCheckSumType kind = CHECKSUM_NONE;
        // The kind is worked out from the file alone, as a reader without the sample at hand would
        // have to do it.
        ASSERT_EQ(CheckSum::instance()->getFileVersionInfo(path.c_str(), tag, code, kind), 0);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), 0);
        EXPECT_EQ(tailTag(readBytes(path), c.kind != CHECKSUM_NONE), c.tail);

        KldlpRead reader;
        ASSERT_EQ(reader.readDlpFile(path, false, true), 0);
        // readDlpFile closes the file itself, while the data stays in the reader for the checks
        // below.
        EXPECT_FALSE(reader.isOpen());
        const DlpFileStructure &got = *reader.getDlpFileStructure();
        const DlpFileStructure &want = sample.structure;
        EXPECT_EQ(got.m_Version, c.version);
        EXPECT_EQ(got.layerCount(), 4);
        EXPECT_EQ(reader.getLayerCount(), 4u);
        EXPECT_EQ(got.getResolutionX(), 37);
        EXPECT_EQ(got.getResulutionY(), 21);
        expectSameParameters(got.m_Parameters, want.m_Parameters);
        switch (c.version) {
            case 1:
                expectSamePreview(got.m_V1Header.m_Preview116, want.m_V1Header.m_Preview116);
                expectSamePreview(got.m_V1Header.m_Preview290, want.m_V1Header.m_Preview290);
                break;
            case 3:
                EXPECT_EQ(got.m_V3Header.m_ZBegin, 3);
                EXPECT_EQ(got.m_V3Header.m_ZEnd, 480);
                expectSamePreview(got.m_V3Header.m_Preview116, want.m_V3Header.m_Preview116);
                expectSamePreview(got.m_V3Header.m_Preview212A, want.m_V3Header.m_Preview212A);
                expectSamePreview(got.m_V3Header.m_Preview212B, want.m_V3Header.m_Preview212B);
                break;
            default: {
                const DlpV2Header &g = c.version == 2 ? got.m_V2Header : got.m_LineHeader;
                const DlpV2Header &w = c.version == 2 ? want.m_V2Header : want.m_LineHeader;
                // Version 2 files carry the code they were asked for; line files carry 2.
                EXPECT_EQ(g.m_VersionCode, c.version == 2 ? c.sub : 2u);
                EXPECT_EQ(g.m_MachineType, "TS-200 Ω");
                expectSameBackUse(g.m_BackUse, w.m_BackUse);
                expectSamePreview(g.m_Preview116, w.m_Preview116);
                expectSamePreview(g.m_Preview290A, w.m_Preview290A);
                expectSamePreview(g.m_Preview290B, w.m_Preview290B);
                break;
            }
        }
        if (c.version == 2 && c.sub > 2) {
            expectSameSliceBasic(got.m_SliceBasicParameters, want.m_SliceBasicParameters);
        } else {
            // Where the block is not in the file, its fields must keep their defaults.
            expectSameSliceBasic(got.m_SliceBasicParameters, DlpSliceBasicParameters());
        }

        std::vector<std::vector<WhiteData>> runs;
        // Swapping moves the runs out of the reader without copying them, so a second swap would
        // not give them again.
        reader.swapWhiteDatas(runs);
        EXPECT_EQ(runs, sample.runs);
        std::vector<unsigned int> areas;
        reader.swapLayerAreas(areas);
        const bool withAreas = c.version == 2 || c.version == 12;
        // Without stored areas the reader still gives one zero per layer, so the list's length
        // matches the layer count.
        EXPECT_EQ(areas, withAreas ? sample.areas : std::vector<unsigned int>(4, 0));
        // Volume: area x thickness / 10^6 over the records that carry an area.
        const double volume = withAreas ? (1000 + 1017 + 1034 + 1051) * 0.05 / 1e6 : 0;
        // The four areas add up to 4102, and 4102 x 0.05 / 10^6 is 0.0002051. The volume is still
        // there after the runs and areas were swapped out.
        EXPECT_NEAR(reader.getTotalValum(), volume, 1e-9);
    }
}

TEST(KldlpReadWrite, VersionOneAndThreeHaveNoAreaTable) {
    TempFolder dir;
    for (unsigned version : {1u, 3u}) {
        const std::string path = dir.file("v" + std::to_string(version));
        KldlpSample sample = makeKldlpSample(version, 2, 5, 3);
        // An empty layer followed by a layer with one default run shows both the shortest record
        // and how a run is packed.
        sample.runs = {{}, {}};
        sample.runs[1].push_back(WhiteData());
        ASSERT_EQ(writeKldlpSample(path, sample), 0);
        const Bytes file = readBytes(path);
        // A 4-byte count, then the tag with its closing zero: 7 bytes in version 1 and 8 in
        // version 3.
        const size_t tag = 4 + (version == 1 ? 7 : 8);
        const size_t header =
            version == 1 ? 6 + DlpV1Header::thumbImageSize() : DlpV3Header::thumbImageSize() + 10;
        const size_t layers = tag + header + parameterBlockSize(sample.structure.m_Parameters);
        // Right after the eleven numbers: the first record's run count (0), no table, no split tag.
        EXPECT_EQ(hex(Bytes(file.begin() + layers, file.begin() + layers + 18)),
                  "00 00 00 00 0D 0A 00 00 00 01 00 00 00 00 00 00 0D 0A")
            << version;
    }
}

TEST(KldlpReadWrite, VersionTwoCodeDecidesSliceBasicParameters) {
    TempFolder dir;
    for (unsigned sub : {2u, 3u}) {
        const std::string path = dir.file("v2");
        KldlpSample sample = makeKldlpSample(2, 1, 4, 4, sub);
        // Sets a header code that must not reach the file; the next check finds sub there instead.
        sample.structure.setVersionCode(9);  // the writer takes the code from m_SubVersionNum
        ASSERT_EQ(writeKldlpSample(path, sample), 0);
        const Bytes file = readBytes(path);
        // The code is a big-endian 16-bit number right after the tag's count and nine characters.
        EXPECT_EQ(file[13] * 256 + file[14], static_cast<int>(sub));
        // Adds up what precedes the area table: tag (13), code (2), machine type count and text (4
        // + 10), layer count and resolution (6), back use block (64), previews and parameters.
        const size_t table = 13 + 2 + 4 + 10 + 6 + 64 + DlpV2Header::thumbImageSize() +
                             parameterBlockSize(sample.structure.m_Parameters);
        // With one layer the table is a single entry, so its split tag starts at byte 4 and the
        // next block at byte 6.
        EXPECT_EQ(readU32BE(file, table), sample.areas[0]);
        EXPECT_EQ(file[table + 4], 0x0D);
        // After the table: the slice basic parameters (a counted "2.4.1"), or the layer's own area.
        EXPECT_EQ(readU32BE(file, table + 6), sub > 2 ? 6u : sample.areas[0]);
    }
}

// Streaming order: structure, layers, areas, tail. The structure leaves room for the areas because
// they are known only once the layers are written, and writeLayerAreasDealyer goes back to fill
// that room.
TEST(KldlpReadWrite, StreamedVersionTwoFillsReservedTable) {
    TempFolder dir;
    const std::string path = dir.file("streamed");
    KldlpSample sample = makeKldlpSample(2, 5, 8, 6, 3);
    KldlpWrite writer;
    ASSERT_EQ(writer.openDlpFile(path), 0);
    ASSERT_EQ(writer.writeDlpStructure(sample.structure), 0);
    // One slot for every layer the structure announces.
    EXPECT_EQ(writer.reservedAreaCount(), 5);
    const size_t table = 13 + 2 + 4 + 10 + 6 + 64 + DlpV2Header::thumbImageSize() +
                         parameterBlockSize(sample.structure.m_Parameters);
    for (unsigned i = 0; i < 5; ++i) {
        ASSERT_EQ(writer.writeLayerWhiteData(sample.runs[i], &sample.areas[i]), 0);
    }
    const unsigned int endBefore = writer.filePosition();
    ASSERT_EQ(writer.writeLayerAreasDealyer(sample.areas), 0);
    // Without the return to the end, writeTail would write its tag over the first layers.
    EXPECT_EQ(writer.filePosition(), endBefore);  // back at the end
    ASSERT_EQ(writer.writeTail(2), 0);
    const Bytes file = readBytes(path);
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(readU32BE(file, table + 4 * i), sample.areas[i]);
    }
    // Five areas take 20 bytes, and the split tag follows them.
    EXPECT_EQ(hex(Bytes(file.begin() + table + 20, file.begin() + table + 22)), "0D 0A");
    // The trailer has to cover the table as filled in, not the zeros that were there when the
    // structure was written.
    EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), 0);

    KldlpRead reader;
    ASSERT_EQ(reader.readDlpFile(path, false, false), 0);
    std::vector<std::vector<WhiteData>> runs;
    reader.swapWhiteDatas(runs);
    EXPECT_EQ(runs, sample.runs);
}

// A writer stopped before the areas are known leaves zeros in the table, and in its split tag as
// well.
TEST(KldlpReadWrite, ReservedTableIsZerosUntilFilled) {
    TempFolder dir;
    const std::string path = dir.file("reserved");
    KldlpSample sample = makeKldlpSample(12, 5, 8, 6);
    KldlpWrite writer;
    ASSERT_EQ(writer.openDlpFile(path), 0);
    ASSERT_EQ(writer.writeDlpStructure(sample.structure), 0);
    writer.close();
    const Bytes file = readBytes(path);
    // Five areas of 4 bytes and the 2-byte split tag. A line file has no slice basic block, so the
    // table is the last thing written.
    const size_t table = file.size() - 22;
    EXPECT_EQ(file.size(), 13 + 2 + 4 + 10 + 6 + 64 + DlpV2Header::thumbImageSize() +
                               parameterBlockSize(sample.structure.m_Parameters) + 22);
    // The split tag's bytes are zero too, so a file whose table was never filled can be told from
    // a finished one.
    EXPECT_EQ(Bytes(file.begin() + table, file.end()), Bytes(22, 0));
}

TEST(KldlpReadWrite, StructureReadWithAndWithoutPreviews) {
    TempFolder dir;
    const std::string path = dir.file("v1");
    KldlpSample sample = makeKldlpSample(1, 2, 9, 9);
    ASSERT_EQ(writeKldlpSample(path, sample), 0);
    for (bool previews : {true, false}) {
        KldlpRead reader;
        // Opened with the checksum test, which reads through the file; the structure must still be
        // read from its start.
        ASSERT_EQ(reader.openDlpFile(path, true), 0);
        ASSERT_EQ(reader.readDlpStructure(previews), 0);
        const DlpV1Header &h = reader.getDlpFileStructure()->m_V1Header;
        // Skipped previews hold no data, but the reader still has to move past their bytes.
        EXPECT_EQ(h.m_Preview290.haveDatas(), previews);
        unsigned short x = 0, y = 0;
        reader.sendResolution(x, y);
        EXPECT_EQ(x, 9);
        EXPECT_EQ(y, 9);
        // Positioned at the first layer either way.
        std::vector<WhiteData> runs = {WhiteData()};
        // The list starts with an entry that is not in the file, so this also shows that the call
        // replaces its contents.
        EXPECT_EQ(reader.getWhiteDatas(runs), 0);
        EXPECT_EQ(runs, sample.runs[0]);
    }
}

TEST(KldlpReadWrite, HeaderDataForCallers) {
    TempFolder dir;
    const std::string path = dir.file("v2");
    KldlpSample sample = makeKldlpSample(2, 3, 9, 9, 2);
    ASSERT_EQ(writeKldlpSample(path, sample), 0);
    std::vector<unsigned char> small(116 * 116 * 2), large1(290 * 290 * 2), large2(290 * 290 * 2);
    std::string tag, machine;
    unsigned short code = 0, layers = 0, x = 0, y = 0;

    KldlpRead withoutPreviews;
    ASSERT_EQ(withoutPreviews.readDlpFile(path, true, false), 0);
    // The result is false because there are no previews to copy, yet the other values are filled
    // in, as the layer count shows.
    EXPECT_FALSE(withoutPreviews.getHeaderParaV2(tag, code, machine, layers, x, y, small.data(),
                                                 large1.data(), large2.data()));
    EXPECT_EQ(layers, 3);

    KldlpRead reader;
    ASSERT_EQ(reader.readDlpFile(path, true, true), 0);
    ASSERT_TRUE(
        reader.getHeaderParaV2(tag, code, machine, layers, x, y, small.data(), large1.data(), large2.data()));
    EXPECT_EQ(tag, "KLQM3DV2");
    EXPECT_EQ(code, 2);
    EXPECT_EQ(machine, "TS-200 Ω");
    // The second large preview is the one to check: a reader that copied the first into both
    // buffers would pass a test of the first.
    EXPECT_EQ(0, std::memcmp(large2.data(), sample.structure.m_V2Header.m_Preview290B.bits(), large2.size()));

    std::string px, py, th;
    unsigned short n[11] = {};
    std::vector<unsigned int> areas = {42};
    unsigned long long sum = 0;
    // Called twice to pin down a difference between two outputs: the sum is added to, 3051 and
    // then 6102, while the area list is replaced.
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(reader.getStructDataPara(px, py, th, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8],
                                           n[9], n[10], areas, sum),
                  1);
        EXPECT_EQ(sum, round * (1000ull + 1017 + 1034));
    }
    // The starting 42 is gone, and two calls have not doubled the list.
    EXPECT_EQ(areas, sample.areas);
    EXPECT_EQ(th, "0.050000");
    // A negative setting passes through an unsigned parameter as its 16-bit pattern, so -120
    // arrives as 65416 and the caller has to cast it back.
    EXPECT_EQ(n[7], static_cast<unsigned short>(-120));

    KldlpRead v1;
    ASSERT_EQ(writeKldlpSample(path, makeKldlpSample(1, 1, 4, 4)), 0);
    ASSERT_EQ(v1.readDlpFile(path, true, true), 0);
    // A version 1 file is refused before the null buffers are used, but its tag is still reported.
    EXPECT_FALSE(v1.getHeaderParaV2(tag, code, machine, layers, x, y, nullptr, nullptr, nullptr));
    EXPECT_EQ(tag, "KLQM3D");
}

// A record does not say whether it has an area or heights. The reader must ask with the flags the
// writer used and in the same order, or it would take an area for a count.
TEST(KldlpReadWrite, MeshAndPathRecords) {
    TempFolder dir;
    const std::string path = dir.file("records");
    KldlpWrite writer;
    ASSERT_EQ(writer.openDlpFile(path), 0);
    trimesh::TriMesh mesh;
    for (int i = 0; i < 7; ++i) {
        mesh.vertices.emplace_back(i * 1.5f, -i * 0.25f, 100.0f + i);
    }
    const std::vector<std::vector<Vec3i>> paths = {{{1, 2, 3}, {4, 5, 6}, {-7, 8, 9}},
                                                   {{10, 11, 12}, {13, 14, 15}, {16, 17, 18}, {19, 20, 21}}};
    const unsigned int area = 77;
    EXPECT_EQ(writer.writeLayerTrimesh(mesh, &area, false), 7);
    EXPECT_EQ(writer.writeLayerTrimesh(mesh, nullptr, true), 7);
    // The writer returns the number of points, 3 + 4, whereas the reader returns the number of
    // paths, 2.
    EXPECT_EQ(writer.writeLayerPath(paths, &area, false), 7);
    EXPECT_EQ(writer.writeLayerPath(paths, nullptr, true), 7);
    writer.close();
    // Vertex records: count then x and y (and z) as big-endian floats.
    const Bytes file = readBytes(path);
    // Area 77 is 4D, then the count 7, then vertex 0 with x and y of 4 bytes each. There is no z
    // because the record was written without heights.
    EXPECT_EQ(hex(Bytes(file.begin(), file.begin() + 16)), "00 00 00 4D 00 00 00 07 00 00 00 00 00 00 00 00");
    // Vertex 1: 1.5 is 3F C0 00 00 and -0.25 is BE 80 00 00.
    EXPECT_EQ(hex(Bytes(file.begin() + 16, file.begin() + 24)), "3F C0 00 00 BE 80 00 00");

    KldlpRead reader;
    ASSERT_EQ(reader.openDlpFile(path, false), 0);
    trimesh::TriMesh back;
    // A face that is there beforehand shows that the reader adds faces and does not clear them.
    back.faces.emplace_back(9, 9, 9);
    unsigned int gotArea = 0;
    ASSERT_EQ(reader.readLayerMesh(back, &gotArea, false), 7);
    EXPECT_EQ(gotArea, 77u);
    ASSERT_EQ(back.vertices.size(), 7u);
    // Vertex 6 is 6 x 1.5 and -6 x 0.25. Its height of 106 was not stored and comes back as zero.
    EXPECT_EQ(back.vertices[6], trimesh::point(9.0f, -1.5f, 0.0f));
    // Every three vertices in a row make a face, so seven give two and the last vertex belongs to
    // none.
    EXPECT_EQ(back.faces, (std::vector<trimesh::TriMesh::Face>{{9, 9, 9}, {0, 1, 2}, {3, 4, 5}}));
    trimesh::TriMesh withZ;
    // The second record has neither an area nor flat points, so it is read with a null area and
    // with heights.
    ASSERT_EQ(reader.readLayerMesh(withZ, nullptr, true), 7);
    EXPECT_EQ(withZ.vertices, mesh.vertices);

    // Unlike the mesh's faces, the paths that were there before are replaced.
    std::vector<std::vector<Vec3i>> gotPaths = {{{0, 0, 0}}};
    ASSERT_EQ(reader.readLayerPath(gotPaths, &gotArea, false), 2);
    // The first path record was written without heights, so the expected points get z = 0.
    std::vector<std::vector<Vec3i>> flat = paths;
    for (auto &p : flat) {
        for (Vec3i &v : p) {
            v.z = 0;
        }
    }
    EXPECT_EQ(gotPaths, flat);
    ASSERT_EQ(reader.readLayerPath(gotPaths, nullptr, true), 2);
    EXPECT_EQ(gotPaths, paths);
}

TEST(KldlpReadWrite, AreaMismatchIsOnlyAWarning) {
    TempFolder dir;
    const std::string path = dir.file("v2");
    KldlpSample sample = makeKldlpSample(2, 2, 6, 6, 2);
    ASSERT_EQ(writeKldlpSample(path, sample), 0);
    Bytes file = readBytes(path);
    const size_t table = 13 + 2 + 4 + 10 + 6 + 64 + DlpV2Header::thumbImageSize() +
                         parameterBlockSize(sample.structure.m_Parameters);
    file[table + 6] = 0;  // table entry of layer 1: 1017 becomes 120
    file[table + 7] = 120;
    writeBytes(path, file);
    KldlpRead reader;
    // The warning goes to standard output and not into the return code, so the output is captured
    // around the read.
    testing::internal::CaptureStdout();
    EXPECT_EQ(reader.readDlpFile(path, false, false), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("warning: layer area not equal"), std::string::npos);
    std::vector<unsigned int> areas;
    reader.swapLayerAreas(areas);
    // The table's value is kept, not the 1017 in the layer's own record.
    EXPECT_EQ(areas[1], 120u);
}

// ------------------------------------------------------------------------------------------ writer refusals

TEST(KldlpWriteRefusals, StructureChecks) {
    TempFolder dir;
    const std::string path = dir.file("refused");
    struct Case {
        const char *name;
        unsigned version;
        size_t runs;
        size_t areas;
        int code;
    };
    // One run list per layer for every version, and one area per list in versions 2 and line.
    const Case cases[] = {
        {"v2: 4 areas, 3 run lists", 2, 3, 4, -9},
        {"v1: 2 run lists for 3 layers", 1, 2, 3, -9},
        {"v3: 4 run lists for 3 layers", 3, 4, 3, -9},
        {"line: 2 areas", 12, 3, 2, -9},
        {"no version", 0, 3, 3, -10},
    };
    for (const Case &c : cases) {
        // Version 0 has no sample of its own, so a version 2 sample is built and its number
        // changed below.
        KldlpSample sample = makeKldlpSample(c.version ? c.version : 2, 3, 6, 6);
        sample.structure.m_Version = c.version;
        sample.runs.resize(c.runs);
        sample.areas.resize(c.areas);
        EXPECT_EQ(writeKldlpSample(path, sample), c.code) << c.name;
        // The file was created on opening but nothing was written, so the counts are compared
        // before the first byte goes out.
        EXPECT_EQ(readBytes(path).size(), 0u) << c.name;  // refused before the tag
    }
    KldlpWrite empty;
    // No structure was given to this writer, which is an error of its own.
    EXPECT_EQ(empty.writeDlpFile(path), -6);
}

TEST(KldlpWriteRefusals, HeaderWithoutPreviewWritesNothingOfIt) {
    TempFolder dir;
    const std::string path = dir.file("nopreview");
    KldlpSample sample = makeKldlpSample(2, 1, 6, 6);
    // The last preview is the one released, so a writer that checked each image only on reaching
    // it would already have written the rest of the header.
    sample.structure.m_V2Header.m_Preview290B.release();
    KldlpWrite writer;
    ASSERT_EQ(writer.openDlpFile(path), 0);
    EXPECT_EQ(writer.writeDlpV2Header(sample.structure.m_V2Header), -6);
    EXPECT_EQ(writer.filePosition(), 0u);
    const std::vector<unsigned int> twoAreas = {1, 2};
    EXPECT_EQ(writer.writeDlpStructure(sample.structure, &twoAreas), -6);  // one layer, two areas
    EXPECT_EQ(writer.filePosition(), 0u);
    KldlpWrite closed;
    EXPECT_EQ(closed.writeDlpV1Header(sample.structure.m_V1Header), -1);
    EXPECT_EQ(closed.writeDlpStructure(sample.structure), -1);
    // Without an open file the header and structure calls give -1, while the area table and the
    // tail give -2.
    EXPECT_EQ(closed.writeLayerAreasDealyer({}), -2);
    EXPECT_EQ(closed.writeTail(2), -2);
}

TEST(KldlpWriteRefusals, AreaTableHoldsOnlyWhatWasReserved) {
    TempFolder dir;
    const std::string path = dir.file("table");
    KldlpSample sample = makeKldlpSample(2, 3, 6, 6, 2);
    KldlpWrite writer;
    ASSERT_EQ(writer.openDlpFile(path), 0);
    ASSERT_EQ(writer.writeDlpStructure(sample.structure), 0);
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_EQ(writer.writeLayerWhiteData(sample.runs[i], &sample.areas[i]), 0);
    }
    writer.close();
    // Kept to compare the bytes before the table after the second pass.
    const Bytes before = readBytes(path);
    ASSERT_EQ(writer.openDlpFile(path), 0);  // a fresh file without a table
    // Reopening starts the file over and forgets the table reserved earlier, so there is no room
    // for even one area. An empty list needs no room and is accepted.
    EXPECT_EQ(writer.writeLayerAreasDealyer({1}), KldlpWrite::WriteAreaTableFull);
    EXPECT_EQ(writer.writeLayerAreasDealyer({}), 0);
    EXPECT_EQ(writer.filePosition(), 0u);

    ASSERT_EQ(writer.openDlpFile(path), 0);
    ASSERT_EQ(writer.writeDlpStructure(sample.structure), 0);
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_EQ(writer.writeLayerWhiteData(sample.runs[i], &sample.areas[i]), 0);
    }
    // Refused as a whole: the call below can still fill the table, and nothing of the 3 and 4
    // shows up in it.
    EXPECT_EQ(writer.writeLayerAreasDealyer({1, 2, 3, 4}), KldlpWrite::WriteAreaTableFull);
    // Fewer areas: the rest stay zero and the split tag keeps its place.
    ASSERT_EQ(writer.writeLayerAreasDealyer({5, 6}), 0);
    ASSERT_EQ(writer.writeTail(2), 0);
    const Bytes file = readBytes(path);
    const size_t table = 13 + 2 + 4 + 10 + 6 + 64 + DlpV2Header::thumbImageSize() +
                         parameterBlockSize(sample.structure.m_Parameters);
    // Two areas, the third slot still zero, and the split tag at byte 12 for three slots, not at
    // byte 8 for two values.
    EXPECT_EQ(hex(Bytes(file.begin() + table, file.begin() + table + 14)),
              "00 00 00 05 00 00 00 06 00 00 00 00 0D 0A");
    // Going back to fill the table has not touched anything before it.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + table), Bytes(before.begin(), before.begin() + table));
}

TEST(KldlpWriteRefusals, RunsBeyondTheirFields) {
    TempFolder dir;
    const std::string path = dir.file("wide");
    KldlpSample sample = makeKldlpSample(3, 1, 6, 6);
    WhiteData far;
    // 16384 is 2^14, one more than fourteen bits can hold.
    far.m_StartPoint = Vec2(16384, 0);
    far.m_EndPoint = Vec2(16384, 0);
    far.m_Gray = 255;
    sample.runs[0].push_back(far);
    EXPECT_EQ(writeKldlpSample(path, sample), KldlpWrite::WriteNotAddressable);
    EXPECT_NE(CheckSum::instance()->checkFileSum(path.c_str()), 0);  // no trailer on a file left short

    KldlpWrite writer;
    ASSERT_EQ(writer.openDlpFile(path), 0);
    WhiteData low;
    low.m_StartPoint = Vec2(3, 8000);
    // The start fits but the end, 8192 or 2^13, does not, so both ends have to be tested.
    low.m_EndPoint = Vec2(3, 8192);
    EXPECT_EQ(writer.writeLayerWhiteData({low}), KldlpWrite::WriteNotAddressable);
    // The run is refused before the record's count is written, so the file holds no partial
    // record.
    EXPECT_EQ(writer.filePosition(), 0u);
}

TEST(KldlpWriteRefusals, ZeroLayerStreamedFileIsReadable) {
    TempFolder dir;
    const std::string path = dir.file("empty");
    KldlpSample sample = makeKldlpSample(2, 0, 6, 6, 3);
    KldlpWrite writer;
    ASSERT_EQ(writer.openDlpFile(path), 0);
    ASSERT_EQ(writer.writeDlpStructure(sample.structure), 0);
    // Needed even without layers: the table has no slots, but its split tag stays zero until this
    // call and the reader looks for it.
    ASSERT_EQ(writer.writeLayerAreasDealyer({}), 0);
    ASSERT_EQ(writer.writeTail(2), 0);
    KldlpRead reader;
    EXPECT_EQ(reader.readDlpFile(path, false, false), 0);
    // The block after the empty table is still found in its place.
    EXPECT_EQ(reader.getDlpFileStructure()->m_SliceBasicParameters.m_Consumables, "standard grey");
}

// A full disk: the file size limit makes writes fail part-way. Run in a child so the limit stays there.
TEST(KldlpWriteRefusals, ShortWriteGetsNoTrailer) {
    TempFolder dir;
    const std::string path = dir.file("full");
    const KldlpSample sample = makeKldlpSample(2, 3, 40, 40, 3);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal would kill the child at the limit. Ignored, it lets the write
        // call fail with an error, which the writer has to notice.
        std::signal(SIGXFSZ, SIG_IGN);
        // In bytes. The three previews alone take more than 363000, so the limit is hit while the
        // header is being written.
        struct rlimit limit = {200000, 200000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The code is negated because an exit status holds only 0 to 255. _exit leaves without
        // running the test program's exit handlers or flushing output inherited from the parent.
        _exit(-writeKldlpSample(path, sample));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status can be read only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), -KldlpWrite::WriteFailed);
    EXPECT_LE(readBytes(path).size(), 200000u);
    // A file cut short must not pass as complete, so its checksum test has to fail.
    EXPECT_NE(CheckSum::instance()->checkFileSum(path.c_str()), 0);
}

// Wide texts hold one byte per 16-bit unit, as the format has it: UTF-8 text keeps its bytes through our
// writer and reader, though a reader that takes the units as UTF-16 sees one character per byte.
TEST(KldlpReadWrite, TextsKeepTheirBytes) {
    TempFolder dir;
    const std::string path = dir.file("text");
    KldlpSample sample = makeKldlpSample(2, 1, 4, 4, 3);
    sample.structure.m_Parameters.m_PlatformX = "Ω1";
    sample.structure.m_SliceBasicParameters.m_Consumables = "树脂";
    ASSERT_EQ(writeKldlpSample(path, sample), 0);
    const Bytes file = readBytes(path);
    // The parameter block starts here, and its first field is the platform text's count.
    const size_t parameters = 13 + 2 + 4 + 10 + 6 + 64 + DlpV2Header::thumbImageSize();
    // The count 6 is in bytes: Ω is CE A9 in UTF-8 and 1 is 31, and each of the three bytes gets a
    // zero byte in front.
    EXPECT_EQ(hex(Bytes(file.begin() + parameters, file.begin() + parameters + 10)),
              "00 00 00 06 00 CE 00 A9 00 31");
    KldlpRead reader;
    ASSERT_EQ(reader.readDlpFile(path, true, false), 0);
    EXPECT_EQ(reader.getDlpFileStructure()->m_Parameters.m_PlatformX, "Ω1");
    EXPECT_EQ(reader.getDlpFileStructure()->m_SliceBasicParameters.m_Consumables, "树脂");
}
