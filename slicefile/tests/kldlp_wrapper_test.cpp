// The slicer's simple roads to kldlp files: the version 2 and line write wrappers, read back through
// KldlpRead and the line read wrapper, and the calls they refuse.
#include "checksum/checksum.h"
#include "kldlp/kldlpwrapper.h"
#include "kldlp_testing.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kldlp;

namespace {

// The resolution of 12 x 8 matches the pictures the tests pass in. Several values are picked to
// show a conversion on the way to the file, such as 160.5 for the height or 130.56f for the
// platform.
DlpV2ParamWrapper v2Param(int layers, int versionCode) {
    DlpV2ParamWrapper p;
    p.versionCode = versionCode;
    p.machineType = "TS-200";
    p.layerCount = layers;
    p.resolutionX = 12;
    p.resolutionY = 8;
    p.machineHeight = 160.5f;
    p.enableXYCompensate = 1;
    p.supportPad = 0;
    p.autoAllSupport = 7;
    p.supportDensity = 0.5f;
    p.platformX = 130.56f;
    p.platformY = 72.0f;
    p.thickness = 0.05f;
    p.exposure_time = 3;
    p.light_off_delay = 1;
    p.first_exposure_time = 30;
    p.first_layer_count = 5;
    p.first_lift_distance = 6;
    p.first_lift_speed = 65536 + 60;  // cut to 16 bits
    p.lifting_distance = 5;
    p.lifting_speed = 120;
    p.retract_speed = 150;
    p.firstBrightnessPVM = 200;
    p.brightnessPVM = 255;
    return p;
}

Bytes grayPicture(unsigned width, unsigned height, unsigned seed) {
    return patternImage(width, height, seed);
}

// Gives the first count previews, so a test can stop short of a complete set. A failing ASSERT
// leaves only this helper, not the calling test.
void givePreviews(KldlpV2Wrapper &w, int count = 3) {
    const Bytes small(116 * 116, 128), large(290 * 290, 255);
    if (count > 0) {
        ASSERT_EQ(w.setGrayPreview116X116(small.data()), 0);
    }
    if (count > 1) {
        ASSERT_EQ(w.setGrayPreview290X290(large.data(), 0), 0);
    }
    if (count > 2) {
        ASSERT_EQ(w.setGrayPreview290X290(large.data(), 1), 0);
    }
}

// The result starts at -1. Check it before using structure, since nothing here makes sure that a
// failed read supplies one.
struct ReadBack {
    int result = -1;
    std::unique_ptr<DlpFileStructure> structure;
    std::vector<std::vector<WhiteData>> runs;
    std::vector<unsigned int> areas;
};

// The structure is taken over from the reader and the runs and areas are swapped out of it,
// because the reader ends with this function.
ReadBack readBack(const std::string &path) {
    ReadBack r;
    KldlpRead reader;
    r.result = reader.readDlpFile(path, false, true);
    r.structure.reset(reader.takeDlpFileStructure());
    reader.swapWhiteDatas(r.runs);
    reader.swapLayerAreas(r.areas);
    return r;
}

// The expected runs come straight from the picture, without passing through a file, so a
// comparison with them tests writing and reading together.
std::vector<WhiteData> scanned(const Bytes &gray, int width, int height) {
    std::vector<WhiteData> runs;
    grayDataVecWhiteData(gray.data(), width, height, runs);
    return runs;
}

}  // namespace

TEST(KldlpV2Wrapper, BufferedLayersWholeFile) {
    TempFolder dir;
    for (int code : {2, 3}) {
        SCOPED_TRACE(code);
        const std::string path = dir.file("v2.kldlp");
        KldlpV2Wrapper w;
        ASSERT_EQ(w.open(path), 0);
        givePreviews(w);
        ASSERT_EQ(w.setDlpV2Param(v2Param(3, code)), 0);
        // One bit for the parameters and one for each of the three previews; all four are needed
        // before the structure can be written.
        EXPECT_EQ(w.readyFlags(), 15u);
        std::vector<Bytes> layers;
        for (int i = 2; i >= 0; --i) {  // any order: each lands at its own index
            // The loop runs from index 2 down to 0, so inserting at the front keeps layers[i] the
            // picture of layer i.
            layers.insert(layers.begin(), grayPicture(12, 8, unsigned(i)));
            ASSERT_EQ(w.setLayerImage(i, layers.front().data(), 12, 8, 2499.9 + 1000 * i), 0);
        }
        ASSERT_TRUE(w.writeDlpStructure());
        EXPECT_FALSE(w.writeDlpStructure());  // once only
        ASSERT_EQ(w.writeTail(), 0);
        w.close();

        // The record's version code reaches the file and picks the trailer and the slice basic block.
        const Bytes file = readBytes(path);
        // The version code is stored high byte first in bytes 13 and 14.
        EXPECT_EQ(file[13] * 256 + file[14], code);
        std::string tag;
        int version = 0;
        EnumCheckSumType kind = CHECKSUM_NONE;
        ASSERT_EQ(CheckSum::instance()->getFileVersionInfo(path.c_str(), tag, version, kind), 0);
        // Code 2 gets the XOR trailer and code 3 the CRC32 one. A checkFileSum result of 0 means
        // that the trailer matches the content.
        EXPECT_EQ(kind, code > 2 ? CHECKSUM_CRC32 : CHECKSUM_XOR);
        EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), 0);

        ReadBack r = readBack(path);
        ASSERT_EQ(r.result, 0);
        const DlpV2Header &h = r.structure->m_V2Header;
        EXPECT_EQ(h.m_VersionCode, code);
        EXPECT_EQ(h.m_MachineType, "TS-200");
        EXPECT_EQ(h.m_ResolutionX, 12);
        // The height is kept in thousandths as a whole number: 160.5 * 1000 = 160500.
        EXPECT_EQ(h.m_BackUse.m_MachineHeight, 160500u);
        // Two options are nonzero and two bits are set. autoAllSupport was given as 7 but doesn't
        // appear as a 7 in the bits.
        EXPECT_EQ(h.m_BackUse.m_OptionBits, 0x101);
        EXPECT_EQ(h.m_BackUse.m_SupportDensity, 0.5f);
        // Gray previews as two-byte pixels, low byte first: 128 -> 80 90, 255 -> FF FF.
        EXPECT_EQ(h.m_Preview116.bits()[0], 0x80);
        EXPECT_EQ(h.m_Preview116.bits()[1], 0x90);
        EXPECT_EQ(h.m_Preview290B.bits()[2 * 290 * 290 - 1], 0xFF);
        const DlpParameters &p = r.structure->m_Parameters;
        // The floats are stored as text with six decimals. The float nearest to 130.56 prints as
        // 130.559998, so the expected text differs from the number given.
        EXPECT_EQ(p.m_PlatformX, "130.559998");
        EXPECT_EQ(p.m_Thickness, "0.050000");
        // 65536 + 60 keeps only its low 16 bits, which leaves 60.
        EXPECT_EQ(p.m_FirstLiftSpeed, 60);
        EXPECT_EQ(p.m_BrightnessPVM, 255);
        EXPECT_EQ(r.areas, (std::vector<unsigned int>{2, 3, 4}));  // 2499.9, 3499.9, 4499.9 in thousandths
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(r.runs[i], scanned(layers[i], 12, 8)) << i;
        }
    }
}

TEST(KldlpV2Wrapper, GrayPreviewPixels) {
    TempFolder dir;
    KldlpV2Wrapper w;
    ASSERT_EQ(w.open(dir.file("p")), 0);
    Bytes gray(116 * 116, 0);
    gray[1] = 255;
    gray[2] = 128;
    gray[3] = 1;
    ASSERT_EQ(w.setGrayPreview116X116(gray.data()), 0);
    const unsigned char *px = w.structure()->m_V2Header.m_Preview116.bits();
    // Two bytes per pixel, for the grays 0, 255, 128 and 1 in that order.
    EXPECT_EQ(hex(Bytes(px, px + 8)), "00 00 FF FF 80 90 21 29");
    // The buffer holds only 116 x 116 bytes, so the bad index has to be refused before pixels are
    // read.
    EXPECT_EQ(w.setGrayPreview290X290(gray.data(), 2), -1);
    EXPECT_EQ(w.setGrayPreview116X116(nullptr), -1);
    // Refused calls change no flag: the 2 is left from the one preview that was accepted.
    EXPECT_EQ(w.readyFlags(), 2u);
}

TEST(KldlpV2Wrapper, StructureWaitsForParametersAndPreviews) {
    TempFolder dir;
    const std::string path = dir.file("ready");
    KldlpV2Wrapper w;
    EXPECT_FALSE(w.writeDlpStructure());  // nothing open
    ASSERT_EQ(w.open(path), 0);
    ASSERT_EQ(w.setDlpV2Param(v2Param(1, 2)), 0);
    givePreviews(w, 2);
    EXPECT_FALSE(w.writeDlpStructure());
    // The refused write must not have put a single byte into the file, otherwise the later good
    // write would not start at its beginning.
    EXPECT_EQ(readBytes(path).size(), 0u);
    // Giving a preview a second time is allowed; this call repeats the first two and adds the
    // missing third.
    givePreviews(w, 3);
    EXPECT_TRUE(w.writeDlpStructure());
    // A fresh open starts over.
    ASSERT_EQ(w.open(path), 0);
    EXPECT_EQ(w.readyFlags(), 0u);
    EXPECT_EQ(w.open(dir.file("missing/x")), -1);
    // A failed open also drops what the open before it had set up, so the setters have nothing to
    // fill and return -1.
    EXPECT_EQ(w.structure(), nullptr);
    EXPECT_EQ(w.setGrayPreview116X116(Bytes(116 * 116).data()), -1);
}

TEST(KldlpV2Wrapper, LayerIndexesAndAreas) {
    TempFolder dir;
    KldlpV2Wrapper w;
    ASSERT_EQ(w.open(dir.file("areas")), 0);
    const Bytes gray = grayPicture(4, 4, 1);
    EXPECT_EQ(w.setLayerImage(0, gray.data(), 4, 4, 1), -1);  // no layer count yet
    ASSERT_EQ(w.setDlpV2Param(v2Param(5, 2)), 0);
    ASSERT_EQ(w.setLayerImage(3, gray.data(), 4, 4, 2500.0), 0);
    // The list grows only up to the highest index given, not to the layer count of 5, and skipped
    // layers hold 0. 2500 is 2.5 thousand and rounds up to 3.
    EXPECT_EQ(w.layerAreas(), (std::vector<unsigned int>{0, 0, 0, 3}));
    ASSERT_EQ(w.setLayerImage(1, gray.data(), 4, 4, 2499.0), 0);
    ASSERT_EQ(w.setLayerImage(0, gray.data(), 4, 4, -1500.0), 0);
    // -1500 is -1.5 thousand and rounds away from zero to -2, which the unsigned list holds as
    // 4294967294.
    EXPECT_EQ(w.layerAreas(), (std::vector<unsigned int>{static_cast<unsigned int>(-2), 2, 0, 3}));
    EXPECT_EQ(w.setLayerImage(5, gray.data(), 4, 4, 1), -1);
    EXPECT_EQ(w.setLayerImage(-1, gray.data(), 4, 4, 1), -1);
    EXPECT_EQ(w.layerAreas().size(), 4u);
    // Larger than runs can address.
    EXPECT_EQ(w.setLayerImage(2, gray.data(), 16385, 0, 1), KldlpWrite::WriteNotAddressable);
    // Runs address columns up to 16383 and rows up to 8191, so 16385 columns or 8193 rows are too
    // many. The size must be checked before the pixels are read, since gray holds only 16 bytes.
    EXPECT_EQ(w.setLayerImage(2, gray.data(), 1, 8193, 1), KldlpWrite::WriteNotAddressable);
    EXPECT_EQ(wrapperLayerArea(0), 0u);
    EXPECT_EQ(wrapperLayerArea(2499.9), 2u);
    EXPECT_EQ(wrapperLayerArea(2500), 3u);
}

TEST(KldlpV2Wrapper, MissingLayersGoOutEmpty) {
    TempFolder dir;
    const std::string path = dir.file("gaps");
    KldlpV2Wrapper w;
    ASSERT_EQ(w.open(path), 0);
    givePreviews(w);
    ASSERT_EQ(w.setDlpV2Param(v2Param(3, 3)), 0);
    const Bytes gray = grayPicture(12, 8, 4);
    // Only the middle of three layers is given. Layer 0 is a gap before it, while layer 2 lies
    // past the end of the buffered list, and both have to be written.
    ASSERT_EQ(w.setLayerImage(1, gray.data(), 12, 8, 7000), 0);
    ASSERT_TRUE(w.writeDlpStructure());
    ASSERT_EQ(w.writeTail(), 0);
    ReadBack r = readBack(path);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.areas, (std::vector<unsigned int>{0, 7, 0}));
    EXPECT_TRUE(r.runs[0].empty() && r.runs[2].empty());
    EXPECT_EQ(r.runs[1], scanned(gray, 12, 8));
}

TEST(KldlpV2Wrapper, LayersWrittenAtOnce) {
    TempFolder dir;
    const std::string path = dir.file("streamed");
    KldlpV2Wrapper w;
    ASSERT_EQ(w.open(path), 0);
    givePreviews(w);
    ASSERT_EQ(w.setDlpV2Param(v2Param(2, 3)), 0);
    const Bytes a = grayPicture(12, 8, 1), b = grayPicture(12, 8, 2);
    EXPECT_EQ(w.wrieLayerImage(a.data(), 12, 8, 1000), -1);  // before the structure: would precede the header
    ASSERT_TRUE(w.writeDlpStructure());
    ASSERT_EQ(w.wrieLayerImage(a.data(), 12, 8, 1000), 0);
    EXPECT_EQ(w.setLayerImage(1, b.data(), 12, 8, 1000), -1);  // no mixing with buffered layers
    // The refused tail leaves the file usable: the second layer and a good tail still follow.
    EXPECT_EQ(w.writeTail(), -1);                              // one of two layers
    ASSERT_EQ(w.wrieLayerImage(b.data(), 12, 8, 5600), 0);
    EXPECT_EQ(w.wrieLayerImage(b.data(), 12, 8, 5600), -1);  // no room in the table
    ASSERT_EQ(w.writeTail(), 0);
    ReadBack r = readBack(path);
    ASSERT_EQ(r.result, 0);
    // These areas were given only after the structure had been written, yet they read back in call
    // order: 1000 gives 1 and 5600 rounds to 6.
    EXPECT_EQ(r.areas, (std::vector<unsigned int>{1, 6}));
    EXPECT_EQ(r.runs[0], scanned(a, 12, 8));
    EXPECT_EQ(r.runs[1], scanned(b, 12, 8));
    EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), 0);
}

TEST(KldlpV2Wrapper, BufferedLayersRefuseStreaming) {
    TempFolder dir;
    const std::string path = dir.file("buffered");
    KldlpV2Wrapper w;
    ASSERT_EQ(w.open(path), 0);
    givePreviews(w);
    ASSERT_EQ(w.setDlpV2Param(v2Param(2, 2)), 0);
    const Bytes a = grayPicture(12, 8, 1);
    ASSERT_EQ(w.setLayerImage(0, a.data(), 12, 8, 1000), 0);
    ASSERT_TRUE(w.writeDlpStructure());
    // One buffered layer settles the mode for this file, so streaming is refused even though the
    // structure is already out.
    EXPECT_EQ(w.wrieLayerImage(a.data(), 12, 8, 1000), -1);
    // Cleared buffers leave no record per layer: refused rather than sealing a short file.
    w.clear();
    EXPECT_EQ(w.writeTail(), -1);
    w.close();
    // Without a tail the file must not pass the checksum test, so a reader can tell that it is
    // unfinished.
    EXPECT_NE(CheckSum::instance()->checkFileSum(path.c_str()), 0);
}

// ----------------------------------------------------------------------------------------------- line format

namespace {

// The version code isn't set here, so the 2 that the test finds in the file is the default of the
// parameter record.
DlpLineV2ParamWrapper lineParam(int layers) {
    DlpLineV2ParamWrapper p;
    p.machineType = "L1";
    p.layerCount = layers;
    p.resolutionX = 3840;
    p.resolutionY = 2400;
    p.machineHeight = 200;
    p.supportPad = 1;
    p.supportDensity = 0.25f;
    p.blurPixel = 3;
    p.platformX = 192;
    p.platformY = 120;
    p.thickness = 0.1f;
    p.exposure_time = 2;
    p.brightnessPVM = 230;
    p.zThrough = 4;
    p.enableAliasing = 1;
    p.minGray = 20;
    // Only the low 16 bits are kept, so this reads back as 240.
    p.maxGray = 65536 + 240;
    return p;
}

// Three paths per layer, one with two points, one with a single point and one empty. The seed
// marks the layer, and its negative checks that signs survive.
std::vector<std::vector<Vec3i>> somePaths(int seed) {
    return {{{seed, 2, 0}, {3, -seed, 0}}, {{7, 8, 0}}, {}};
}

}  // namespace

TEST(KlLineV2Wrapper, WritesAndReadsBack) {
    TempFolder dir;
    const std::string path = dir.file("line.kldlp");
    Bytes pixels(kPreview290Bytes);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The values step by 7 modulo 256 and repeat only after 256 bytes, so a shifted or cut
        // copy would show. The line wrapper stores these bytes unchanged, while KldlpV2Wrapper
        // turns gray values into two-byte pixels.
        pixels[i] = static_cast<uint8_t>(i * 7);
    }
    {
        KlLineV2WriteWrapper w;
        ASSERT_EQ(w.open(path), 0);
        ASSERT_EQ(w.setGrayPreview116X116(nullptr), 0);  // counts as given, stays zero-filled
        ASSERT_EQ(w.setGrayPreview290X290(pixels.data(), 0), 0);
        ASSERT_EQ(w.setGrayPreview290X290(pixels.data(), 1), 0);
        ASSERT_EQ(w.setDlpLineV2Param(lineParam(3)), 0);
        EXPECT_EQ(w.setLayerPath(0, somePaths(1), 1000), -1);  // before the structure
        ASSERT_TRUE(w.writeDlpStructure());
        // Records go out in call order whatever the index says.
        ASSERT_EQ(w.setLayerPath(2, somePaths(1), 1500), 0);
        ASSERT_EQ(w.setLayerPath(0, somePaths(2), 2500), 0);
        EXPECT_EQ(w.writeTail(), -1);  // a layer is missing
        // Only two of three layers have been written, so this is refused for its index, which must
        // be below the layer count.
        EXPECT_EQ(w.setLayerPath(3, somePaths(3), 100), -1);
        ASSERT_EQ(w.setLayerPath(1, somePaths(3), 0), 0);
        // Index 1 is valid, but three calls have already filled the three layers.
        EXPECT_EQ(w.setLayerPath(1, somePaths(4), 0), -1);  // more calls than layers
        ASSERT_EQ(w.writeTail(), 0);
        w.close();
    }
    EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), 0);
    const Bytes file = readBytes(path);
    EXPECT_EQ(file[13] * 256 + file[14], 2);  // the line record's version code, unchanged

    KlLineV2ReadWrapper r;
    ASSERT_EQ(r.open(path, true), 0);
    DlpV2LineHeader header;
    ASSERT_EQ(r.readHeader(header, true), 0);
    EXPECT_EQ(header.m_VersionCode, 2);
    EXPECT_EQ(header.m_MachineType, "L1");
    EXPECT_EQ(header.m_LayerCount, 3);
    EXPECT_EQ(header.m_ResolutionY, 2400);
    EXPECT_EQ(header.m_BackUse.getBlurPixel(), 3);
    EXPECT_TRUE(header.m_BackUse.isSupportPad());
    EXPECT_EQ(Bytes(header.m_Preview116.bits(), header.m_Preview116.bits() + kPreview116Bytes),
              Bytes(kPreview116Bytes, 0));
    EXPECT_EQ(0, std::memcmp(header.m_Preview290B.bits(), pixels.data(), pixels.size()));
    DlpParameters parameters;
    // The area list is passed in already sized by the layer count, so the header has to be read
    // first. The later reads follow the order in the file: parameters, image parameters, then the
    // layers.
    std::vector<unsigned int> areas(header.m_LayerCount);
    ASSERT_EQ(r.readDlpParam(parameters, areas), 0);
    EXPECT_EQ(parameters.m_Thickness, "0.100000");
    EXPECT_EQ(parameters.m_BrightnessPVM, 230);
    // In call order again: 1500 was passed with index 2 but is the first entry and rounds to 2,
    // then 2500 gives 3 and 0 stays 0.
    EXPECT_EQ(areas, (std::vector<unsigned int>{2, 3, 0}));
    DlpImageParam image;
    ASSERT_EQ(r.readDlpImageParam(image), 0);
    EXPECT_EQ(image.m_ZThrough, 4);
    EXPECT_EQ(image.m_MaxGray, 240);
    for (int seed : {1, 2, 3}) {
        std::vector<std::vector<Vec3i>> paths;
        unsigned int area = 99;
        // The result is the number of paths, and the empty third one counts.
        ASSERT_EQ(r.readLayerPath(paths, area), 3);
        EXPECT_EQ(paths, somePaths(seed));
    }
    r.close();
}
