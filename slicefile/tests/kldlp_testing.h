// Sample kldlp files for the tests, the oracle check and the fuzzer's seeds: a structure of every variant
// with patterned previews, parameters and runs scanned from patterned gray layers.
#pragma once

#include "kldlp/kldlpstructure.h"
#include "kldlp/kldlpwrite.h"
#include "kldlp/whitedata.h"
#include "slicefile_testing.h"

#include <string>
#include <vector>

// Builds deterministic sample data and hands it to the writer. makeKldlpSample fills a structure
// for the requested version, then adds one image, one run list and one area per layer, so those
// three vectors share the layer index. writeKldlpSample works on copies, because the writer takes
// its input by swapping, and one sample can therefore be written repeatedly.
struct KldlpSample {
    kldlp::DlpFileStructure structure;
    std::vector<unsigned int> areas;
    std::vector<std::vector<kldlp::WhiteData>> runs;
    std::vector<Bytes> images;  // gray layers the runs were scanned from
    unsigned width = 0;
    unsigned height = 0;
};

// The buffer must be allocated before size() and bits() are used. Since i * 31 alone repeats every
// 256 bytes, the i >> 9 term varies the pattern further on: with seed 1, byte 0 is 7 but byte 512
// is 6.
inline void fillPreview(kldlp::DlpImage &preview, unsigned seed) {
    preview.needData();
    for (size_t i = 0; i < preview.size(); ++i) {
        preview.bits()[i] = static_cast<unsigned char>((i * 31 + seed * 7) ^ (i >> 9));
    }
}

// Bytes are widened before shifting, since a promoted signed int could overflow at << 24. The
// lowest index is the most significant: 00 01 11 70 gives 70000.
inline uint32_t readU32BE(const Bytes &bytes, size_t at) {
    return uint32_t(bytes.at(at)) << 24 | uint32_t(bytes.at(at + 1)) << 16 | uint32_t(bytes.at(at + 2)) << 8 |
           uint32_t(bytes.at(at + 3));
}

// version 1, 2, 3 or 12; subVersion is the version 2 code (above 2: slice basic parameters, CRC trailer).
inline KldlpSample makeKldlpSample(unsigned version, unsigned layers = 3, unsigned width = 24,
                                   unsigned height = 10, unsigned subVersion = 3) {
    using namespace kldlp;
    KldlpSample sample;
    sample.width = width;
    sample.height = height;
    DlpFileStructure &s = sample.structure;
    // The version has to be set before any setter below, because they dispatch on it and drop
    // their values while none is set.
    s.m_Version = version;
    s.m_SubVersionNum = subVersion;
    s.setLayerCount(static_cast<int>(layers));
    s.setResolution(static_cast<int>(width), static_cast<int>(height));
    s.setVersionCode(static_cast<unsigned short>(version == DLP_VERSION_2 ? subVersion : 2));
    s.setMachineType("TS-200 Ω");
    // Null for versions 1 and 3, which then skip this whole block.
    if (KldlpBackUse *b = s.getKldlpBackUse()) {
        b->setMachineHeight(150.25f);
        b->setEnableXYCompensate(true);
        b->setAutoAllSupport(true);
        b->settSupportDensity(0.75f);
        b->setBlurPixel(2);
        b->setExposeTimeKlLine(12);
        b->setTotalVolume(33.5f);
        b->setSliceModelX(40.5f);
        b->setSliceModelY(30.25f);
        b->setSliceModelZ(12.0f);
        // Marks the reserved bytes at indexes 0 and 29 with different values, so a shifted or
        // dropped range shows up.
        b->m_Reserved[0] = 0xA5;
        b->m_Reserved[29] = 0x5A;
    }
    // Written directly to the field, so it is set whatever the version is.
    s.m_V3Header.m_ZBegin = 3;
    s.m_V3Header.m_ZEnd = 480;
    unsigned seed = 1;
    // Fills the previews of all four headers, not just the live one. Each gets its own seed, 1 to
    // 11, so swapped previews can be told apart.
    for (DlpImage *p :
         {&s.m_V1Header.m_Preview116, &s.m_V1Header.m_Preview290, &s.m_V2Header.m_Preview116,
          &s.m_V2Header.m_Preview290A, &s.m_V2Header.m_Preview290B, &s.m_V3Header.m_Preview116,
          &s.m_V3Header.m_Preview212A, &s.m_V3Header.m_Preview212B, &s.m_LineHeader.m_Preview116,
          &s.m_LineHeader.m_Preview290A, &s.m_LineHeader.m_Preview290B}) {
        fillPreview(*p, seed++);
    }
    DlpParameters &p = s.m_Parameters;
    p.m_PlatformX = "120.960000";
    p.m_PlatformY = "68.040000";
    p.m_Thickness = "0.050000";
    p.m_ExposureTime = 3;
    p.m_LightOffDelay = 1;
    p.m_FirstExposureTime = 35;
    p.m_FirstLayerCount = 4;
    p.m_FirstLiftDistance = 6;
    p.m_FirstLiftSpeed = 60;
    p.m_LiftingDistance = 5;
    // Negative values here and in the compensation fields exercise signed storage; -70000 below
    // also needs more than 16 bits.
    p.m_LiftingSpeed = -120;
    p.m_RetractSpeed = 150;
    p.m_FirstBrightnessPVM = 200;
    p.m_BrightnessPVM = 255;
    DlpSliceBasicParameters &b = s.m_SliceBasicParameters;
    b.m_SliceSoftVersion = "2.4.1";
    b.m_Consumables = "standard grey";
    b.m_EnableBOffset = 1;
    b.m_BOffsetThickness = -70000;
    b.m_BOffsetFocalLength = 123456;
    b.m_EnableXYCompensation = 1;
    b.m_XYCompensation = -12;
    b.m_EnableZCompensation = 0;
    b.m_ZCompensation = 300;
    b.m_EnableAntiAliasing = 1;
    b.m_AntiAliasingMixGray = 16;
    b.m_AntiAliasingMaxGray = 250;
    b.m_EnableImageBlur = 1;
    b.m_ImageBlurPixelNum = 3;
    // Zero layers leaves all three vectors empty. Areas are synthetic and not measured from the
    // image: 1000, 1017, 1034 for the default three layers.
    for (unsigned i = 0; i < layers; ++i) {
        sample.images.push_back(patternImage(width, height, i));
        std::vector<WhiteData> runs;
        // Scans the stored image, so the runs and the kept gray layer describe the same pixels and
        // a decoded file can be compared with either.
        grayDataVecWhiteData(sample.images.back().data(), static_cast<int>(width), static_cast<int>(height),
                             runs);
        sample.runs.push_back(runs);
        sample.areas.push_back(1000 + 17 * i);
    }
    return sample;
}

// Writes the sample whole through KldlpWrite::writeDlpFile; its result.
inline int writeKldlpSample(const std::string &path, const KldlpSample &sample) {
    kldlp::KldlpWrite writer;
    kldlp::DlpFileStructure *structure = new kldlp::DlpFileStructure(sample.structure);
    // The writer takes the new copy and hands back the structure it held before, so the delete
    // below frees that old one and not the copy about to be written.
    writer.swapDlpFileStructure(structure);
    delete structure;
    // Swapping needs modifiable vectors, and the sample is const, so local copies are exchanged
    // instead.
    std::vector<unsigned int> areas = sample.areas;
    std::vector<std::vector<kldlp::WhiteData>> runs = sample.runs;
    writer.swapLayerAreas(areas);
    writer.swapWhiteDatas(runs);
    return writer.writeDlpFile(path);
}
