// Print files of gigabytes: a machine of 8520 x 4320 pixels with many layers makes files past 2 GiB, and the
// format's 32-bit offsets reach up to 4 GiB. The files here are sparse (their layers sit far apart with holes
// of zeros between), so they take a few kilobytes of disk.
#include "checksum/checksum.h"
#include "kldlpv4/kldlpv4read.h"
#include "slicefile_testing.h"

#include <gtest/gtest.h>

using namespace KLDLPV4;

namespace {

constexpr uint64_t kGiB = 1ull << 30;

SampleOptions largeOptions() {
    SampleOptions options;
    options.width = 96;
    options.height = 40;
    options.layers = 5;
    options.key = 0x5A17;
    return options;
}

Bytes decodedLayer(KLDLPV4Read &reader, unsigned index) {
    return reader.readLayerImage(reader.headerSettings(), reader.layerDef()[index], static_cast<int>(index), nullptr);
}

Bytes expectedLayer(const SampleOptions &options, unsigned index) {
    Bytes image = patternImage(options.width, options.height, index);
    for (uint8_t &g : image) {
        g = quantizeGray(g);
    }
    return image;
}

}  // namespace

// The last two layers just past 2 GiB and just under 4 GiB: the length, the checksum, the section tables and
// both layers read as in a file of kilobytes.
TEST(Kldlpv4LargeFile, LayersPastTwoAndNearFourGiBAreReadAndChecked) {
    TempFolder dir;
    const std::string path = dir.file("large.kldlpv4");
    const SampleOptions options = largeOptions();
    const uint64_t pastTwo = 2 * kGiB + 4096;
    const uint64_t nearFour = 4 * kGiB - 64 * 1024;
    writeSpreadSample(path, options, {pastTwo, nearFour});

    const long long length = kldlp::CheckSum::instance()->getFileSize(path.c_str());
    EXPECT_GT(length, static_cast<long long>(nearFour));
    EXPECT_LT(length, static_cast<long long>(4 * kGiB));

    KLDLPV4Read reader;
    ASSERT_EQ(reader.openDlpFile(path, true), KLDLPV4Read::OpenOk);  // the checksum over every byte
    ASSERT_EQ(reader.parseFile(), KLDLPV4Read::ReadOk);
    EXPECT_EQ(reader.fileLength(), length);
    const std::vector<LayerDef *> layers = reader.layerDef();
    ASSERT_EQ(layers.size(), options.layers);
    ASSERT_EQ(reader.layerDefEx().size(), options.layers);
    EXPECT_EQ(layers[3]->m_DataAddress, pastTwo);
    EXPECT_EQ(layers[4]->m_DataAddress, nearFour);
    EXPECT_FLOAT_EQ(reader.layerDefEx()[4]->m_LiftHeight, 5.0f);  // read at its block, near 4 GiB
    for (unsigned index : {0u, 3u, 4u}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(decodedLayer(reader, index), expectedLayer(options, index));
    }
}

// Past 4 GiB the file's offsets cannot reach its end: refused at open, before a checksum pass reads it all.
TEST(Kldlpv4LargeFile, AFileOverFourGiBIsRefusedAtOpen) {
    TempFolder dir;
    const std::string path = dir.file("toolarge.kldlpv4");
    writeSpreadSample(path, largeOptions(), {2 * kGiB + 4096, 4 * kGiB - 64 * 1024}, 4 * kGiB + 4096);
    ASSERT_EQ(kldlp::CheckSum::instance()->getFileSize(path.c_str()), static_cast<long long>(4 * kGiB + 4096));

    for (bool check : {false, true}) {
        SCOPED_TRACE(check);
        KLDLPV4Read reader;
        testing::internal::CaptureStdout();
        EXPECT_EQ(reader.openDlpFile(path, check), KLDLPV4Read::OpenTooLarge);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("larger than 4 GiB"), std::string::npos) << said;
        EXPECT_FALSE(reader.isOpenFile());
    }
}
