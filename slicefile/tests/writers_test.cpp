// Writer front ends: framework, factory, the four formats read back by their readers, and the failures a
// slicer must be told about.
#include "checksum/checksum.h"
#include "ctb/ctbread.h"
#include "kldlp/kldlpread.h"
#include "kldlp/whitedata.h"
#include "kldlpv4/kldlpv4read.h"
#include "slicefile_testing.h"
#include "writers/dlpctb.h"
#include "writers/dlpklv2.h"
#include "writers/dlpklv4.h"
#include "writers/dlpline.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kldlp;

namespace {

// Width and height must be the same in makeWriter, layerImage and pathsOf, because an image is a
// bare byte vector of 20 * 12 = 240 gray values that carries no size of its own.
constexpr unsigned kWidth = 20;
constexpr unsigned kHeight = 12;

// A stat that fails for whatever reason counts as absent, and a folder counts as present, so the
// tests ask only about full file paths.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The copy is bounded by the source alone, so bytes must not be longer than the buffer the image
// allocates for width * height * bytesPerPixel.
KLdlpImage picture(const Bytes &bytes, int width, int height, int bytesPerPixel) {
    KLdlpImage image(width, height, bytesPerPixel);
    std::copy(bytes.begin(), bytes.end(), image.data->begin());
    return image;
}

// Three pictures are what the writers need to build a header; the failure test asks for two to
// provoke ResultNoHeader. The index is the seed, so the pictures can be made again at will.
std::vector<KLdlpImage> previews(int count = 3) {
    std::vector<KLdlpImage> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(picture(patternPreview(8, 5, unsigned(i)), 8, 5, 3));
    }
    return list;
}

// The layer index is the seed, so a test can rebuild the expected picture at comparison time
// instead of keeping what it handed to the writer.
Bytes layerImage(unsigned index) {
    return patternImage(kWidth, kHeight, index);
}

// The settings a slicer gives every front end.
std::unique_ptr<DLPWriter> makeWriter(const std::string &path, int layers) {
    // The factory hands back a raw pointer that the caller owns; the unique_ptr takes it at once,
    // so a failed assertion in a test still deletes the writer.
    std::unique_ptr<DLPWriter> writer(createDLPWriter(path));
    // An unknown suffix gives null, which is returned before the settings below would dereference
    // it.
    if (!writer) {
        return writer;
    }
    // The factory looks at the suffix but leaves m_FilePath empty, so the path has to be set here,
    // before start(). addLayer also reads it to choose the kind of layer call.
    writer->m_FilePath = path;
    writer->m_LayerCount = layers;
    // Type and model differ on purpose in the checks: the CTB and kldlp jobs read back Type-A as
    // the machine, the kldlpv4 job reads back Model-A.
    writer->m_MachineType = "Type-A";
    writer->m_Param.machineModel = "Model-A";
    writer->m_Param.resolutionX = kWidth;
    writer->m_Param.resolutionY = kHeight;
    writer->m_Param.printTime = 1234;
    writer->m_Param.volume = 6.5f;
    writer->m_Param.weight = 8.0f;
    DlpFileStructure &s = writer->m_Param.fileStructure;
    // Both headers get the resolution, so the same settings serve whichever front end the suffix
    // selected.
    s.m_V2Header.m_ResolutionX = s.m_LineHeader.m_ResolutionX = kWidth;
    s.m_V2Header.m_ResolutionY = s.m_LineHeader.m_ResolutionY = kHeight;
    DlpParameters &p = s.m_Parameters;
    p.m_PlatformX = "120.0";
    p.m_PlatformY = "68.0";
    p.m_Thickness = "0.05";
    // Normal exposure is in tenths of a second and bottom exposure in whole seconds: 25 reads back
    // as 2.5, while the 35 below reads back as 35.
    p.m_ExposureTime = 25;
    p.m_LightOffDelay = 2;
    p.m_FirstExposureTime = 35;
    // Layers 0 to 2 are bottom layers, so a job of four layers has exactly one, layer 3, with the
    // normal exposure.
    p.m_FirstLayerCount = 3;
    p.m_FirstLiftDistance = 8;
    // Speeds go in per second and are read back per minute from CTB and kldlpv4: 1 becomes 60, the
    // lifting speed 3 becomes 180 and the retract speed 4 becomes 240.
    p.m_FirstLiftSpeed = 1;
    p.m_LiftingDistance = 5;
    p.m_LiftingSpeed = 3;
    p.m_RetractSpeed = 4;
    p.m_FirstBrightnessPVM = 200;
    p.m_BrightnessPVM = 240;
    return writer;
}

// Two-point vertical paths of the lit runs of a layer: what the line format can hold of an image.
std::vector<std::vector<Vec3i>> pathsOf(const Bytes &gray) {
    std::vector<WhiteData> runs;
    imageGray2VecWhiteData(gray.data(), int(kWidth), int(kHeight), runs, false);
    std::vector<std::vector<Vec3i>> paths;
    for (const auto &r : runs) {
        // Both points take their x from the start of the run, and the gray level is dropped, so
        // two images with the same lit runs but different grays give equal paths.
        paths.push_back({Vec3i(int(r.m_StartPoint.x), int(r.m_StartPoint.y), 0),
                         Vec3i(int(r.m_StartPoint.x), int(r.m_EndPoint.y), 0)});
    }
    return paths;
}

// The line format takes its layers as paths and the other three as images. The last argument is
// twice the area, so a front end that stored the wrong one would show it: 2500 must read back as
// 3, not 5.
void addLayer(DLPWriter &writer, unsigned index, double area = 1000.0, int batchSize = 1) {
    if (endsWith(writer.m_FilePath, ".klline")) {
        writer.setLayerPath(int(index), pathsOf(layerImage(index)), area);
        return;
    }
    KLdlpImage image = picture(layerImage(index), int(kWidth), int(kHeight), 1);
    writer.setLayerImage(int(index), image, area, batchSize, area * 2);
}

// start, previews, layers, success.
void runJob(DLPWriter &writer, unsigned layers, int batchSize = 1) {
    writer.start();
    // setPreImage takes a list it may change, so it needs a named vector; the kldlpv4 front end,
    // for one, moves the pixel data out of it.
    std::vector<KLdlpImage> pictures = previews();
    writer.setPreImage(pictures);
    for (unsigned i = 0; i < layers; ++i) {
        // Areas rise by 1000 with each layer, so no two layers of a job share one.
        addLayer(writer, i, 1000.0 * (i + 1), batchSize);
    }
    writer.success();
}

}  // namespace

TEST(WriterFramework, SuffixesAndFactory) {
    EXPECT_TRUE(endsWith("part.ctb", ".ctb"));
    // An empty suffix matches everything; the two checks after it cover a name shorter than the
    // suffix and a difference in case.
    EXPECT_TRUE(endsWith("part", ""));
    EXPECT_FALSE(endsWith("ctb", ".ctb"));
    EXPECT_FALSE(endsWith("part.CTB", ".ctb"));

    struct Case {
        const char *name;
        int writerType;  // -1: no front end
    };
    // The -1 rows show that the suffix must stand at the very end and in lower case, and that an
    // empty name gives null too.
    for (const Case &c : {Case{"part.kldlpv4", DLPWriter::WriterKLV4}, Case{"part.kldlp", DLPWriter::WriterKLV2},
                          Case{"part.klline", DLPWriter::WriterLine}, Case{"part.ctb", DLPWriter::WriterCTB},
                          Case{"PART.CTB", -1}, Case{"part.ctb.bak", -1}, Case{"part", -1}, Case{"", -1}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DLPWriter> writer(createDLPWriter(c.name));
        if (c.writerType < 0) {
            EXPECT_EQ(writer, nullptr);
            continue;
        }
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writer->m_WriterType, c.writerType);
        EXPECT_TRUE(writer->m_FilePath.empty());
        EXPECT_EQ(writer->m_LayerCount, 0);
        EXPECT_EQ(writer->m_DlpVersion, c.writerType == DLPWriter::WriterLine ? 12 : 2);
    }
    // The temporary unique_ptr lives until the end of the full expression, so the cast pointer is
    // compared while its object still exists. It must not be stored for later use.
    EXPECT_NE(dynamic_cast<DLPKLV4 *>(std::unique_ptr<DLPWriter>(createDLPWriter("a.kldlpv4")).get()), nullptr);
    EXPECT_NE(dynamic_cast<DLPCTB *>(std::unique_ptr<DLPWriter>(createDLPWriter("a.ctb")).get()), nullptr);
}

TEST(WriterFramework, DefaultsAndSharedPictures) {
    DLPParam param;
    EXPECT_EQ(param.bedSizeX, 300.0);
    EXPECT_EQ(param.bedSizeY, 300.0);
    EXPECT_EQ(param.bedSizeZ, 300.0);
    EXPECT_TRUE(param.machineModel.empty());
    // One sum stands for four zero defaults.
    EXPECT_EQ(param.resolutionX + param.printTime + param.layerDataType + param.printParamTail, 0u);

    KLdlpImage image(3, 2, 1);
    // Copying an image shares the pixel buffer rather than duplicating it, so a write through the
    // copy must show in the original. The V2 writer's queue relies on this, as its batch test
    // shows.
    KLdlpImage copy = image;
    (*copy.data)[4] = 77;
    EXPECT_EQ((*image.data)[4], 77);
    EXPECT_EQ(image.dataSize, 6);
    // A picture that says more than it holds is never read.
    copy.dataSize = 7;
    EXPECT_EQ(copy.bytes(), nullptr);
}

TEST(WriterFrontEnds, CtbJobReadsBack) {
    TempFolder dir;
    const std::string path = dir.file("job.ctb");
    // Four layers are one more than the three bottom layers, so both exposures occur in the file.
    auto writer = makeWriter(path, 4);
    writer->start();
    std::vector<KLdlpImage> pictures = previews();
    writer->setPreImage(pictures);
    for (unsigned i = 0; i < 4; ++i) {
        addLayer(*writer, i);
        // Operations the CTB front end does not provide change nothing.
        trimesh::TriMesh mesh;
        // A mesh with vertices, a real path and an area of 5000 give a front end that did act on
        // these calls something to write, which would upset the layer count or the images checked
        // below.
        mesh.vertices.resize(3);
        writer->setLayerMesh(mesh, 5000);
        writer->setLayerPath(int(i), {{Vec3i(1, 2, 3)}}, 5000);
        writer->setLayerTotalArea(int(i), 5000);
        writer->setSliceData();
    }
    writer->success();
    ASSERT_EQ(writer->result(), DLPWriter::ResultOk);

    CTB::CTBRead reader;
    ASSERT_EQ(reader.openDlpFile(path, true), 0);
    ASSERT_EQ(reader.readHeader(), 0);
    const CTB::HeaderSettings &h = *reader.headerSettings();
    // The key is chosen by the writer, so the test compares the header with scrambleKey() instead
    // of a constant, then makes sure it is not zero.
    EXPECT_EQ(h.m_EncryptionKey, static_cast<DLPCTB &>(*writer).scrambleKey());
    EXPECT_NE(h.m_EncryptionKey, 0u);
    EXPECT_EQ(h.m_LayerCount, 4u);
    EXPECT_FLOAT_EQ(h.m_ExposureTime, 2.5f);
    EXPECT_FLOAT_EQ(h.m_BottomExposureTime, 35);
    EXPECT_FLOAT_EQ(h.m_LightOffDelay, 2);
    // The height is derived from count and thickness: 4 * 0.05 = 0.2.
    EXPECT_FLOAT_EQ(h.m_TotalHeight, 0.2f);
    EXPECT_EQ(h.m_PrintTime, 1234u);
    EXPECT_EQ(h.m_BottomLightPwm, 200);
    const CTB::PrintParameters p = reader.printParameters();
    EXPECT_FLOAT_EQ(p.m_BottomLiftHeight, 8);
    EXPECT_FLOAT_EQ(p.m_BottomLiftSpeed, 60);
    EXPECT_FLOAT_EQ(p.m_LiftSpeed, 180);
    EXPECT_FLOAT_EQ(p.m_RetractSpeed, 240);
    EXPECT_FLOAT_EQ(p.m_VolumeMl, 6.5f);
    EXPECT_FLOAT_EQ(p.m_LightOffDelay, 2);
    EXPECT_FLOAT_EQ(p.m_BottomLightOffDelay, 2);
    EXPECT_EQ(reader.slicerInfo().m_MachineName, "Type-A");

    auto entries = reader.layerDef(false);
    auto extended = reader.layerDefEx();
    ASSERT_EQ(entries.size(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(entries[i]->m_ExposureTime, i < 3 ? 35.0f : 2.5f);
        // A layer's position is its top, counted from one thickness: layer 0 is at 0.05 and layer
        // 3 at 0.2, the total height.
        EXPECT_FLOAT_EQ(entries[i]->m_PositionZ, 0.05f * float(i + 1));
        EXPECT_FLOAT_EQ(extended[i]->m_RetractSpeed, 240);
        std::vector<unsigned char> image = reader.readLayerImage(h, *entries[i], int(i), *extended[i]);
        Bytes expected = layerImage(i);
        // The file keeps 7 bits of gray, so the original must be quantized before comparing: 200
        // comes back as 201, 255 stays 255 and 1 becomes 0.
        for (auto &g : expected) {
            g = quantizeGray(g);
        }
        EXPECT_EQ(Bytes(image.begin(), image.end()), expected);
    }
}

TEST(WriterFrontEnds, TwoCtbJobsAtOnceKeepTheirOwnKeys) {
    TempFolder dir;
    auto first = makeWriter(dir.file("a.ctb"), 2);
    auto second = makeWriter(dir.file("b.ctb"), 2);
    std::vector<KLdlpImage> p1 = previews(), p2 = previews();
    // The two jobs are interleaved call by call, so any state shared between writers, such as a
    // key, would be overwritten by the second before the first is done.
    first->start();
    second->start();
    first->setPreImage(p1);
    second->setPreImage(p2);
    for (unsigned i = 0; i < 2; ++i) {
        addLayer(*first, i);
        addLayer(*second, i);
    }
    first->success();
    second->success();
    ASSERT_EQ(first->result(), DLPWriter::ResultOk);
    ASSERT_EQ(second->result(), DLPWriter::ResultOk);
    // Equal keys would let the image checks below pass even if the writers shared one, so the keys
    // must differ.
    EXPECT_NE(static_cast<DLPCTB &>(*first).scrambleKey(), static_cast<DLPCTB &>(*second).scrambleKey());
    for (const char *name : {"a.ctb", "b.ctb"}) {
        SCOPED_TRACE(name);
        CTB::CTBRead reader;
        ASSERT_EQ(reader.openDlpFile(dir.file(name), false), 0);
        ASSERT_EQ(reader.readHeader(), 0);
        auto entries = reader.layerDef(false);
        ASSERT_EQ(entries.size(), 2u);
        // Layer 1 is the telling one: in either file it was written after the other writer had
        // handled a layer of its own.
        std::vector<unsigned char> image = reader.readLayerImage(*reader.headerSettings(), *entries[1], 1, {});
        Bytes expected = layerImage(1);
        for (auto &g : expected) {
            g = quantizeGray(g);
        }
        EXPECT_EQ(Bytes(image.begin(), image.end()), expected);
    }
}

TEST(WriterFrontEnds, Kldlpv4JobReadsBack) {
    TempFolder dir;
    const std::string path = dir.file("job.kldlpv4");
    auto writer = makeWriter(path, 4);
    // The box gives the three model sizes in the header as max less min: 10, 20 and 30. The
    // sequence test leaves it unset and reads back 0.
    writer->m_ModelBox.min = trimesh::point(0, 0, 0);
    writer->m_ModelBox.max = trimesh::point(10, 20, 30);
    writer->m_ModelBox.valid = true;
    writer->start();
    std::vector<KLdlpImage> pictures = previews();
    writer->setPreImage(pictures);
    EXPECT_FALSE(pictures[0].data);  // taken over
    EXPECT_EQ(pictures[0].width, 8);
    // These two layers belong to a first pass. Starting again at index 0 drops them, so the file
    // must hold 4 layers and not 6.
    addLayer(*writer, 0);
    addLayer(*writer, 1);
    // The slicer starts its pass again: only the second pass is written.
    for (unsigned i = 0; i < 4; ++i) {
        // The areas sit on either side of a rounding step: 2500.0 is stored as 3 and 2499.9 as 2.
        addLayer(*writer, i, i == 2 ? 2499.9 : 2500.0);
    }
    // A total set after the layer replaces the area given with it, so layer 1 stores 8 for 7600
    // instead of 3. Index 4 is past the last layer, 3, and must change nothing.
    writer->setLayerTotalArea(1, 7600.0);
    writer->setLayerTotalArea(4, 9000.0);
    writer->success();
    ASSERT_EQ(writer->result(), DLPWriter::ResultOk);
    // Zero means that the checksum in the file matches its contents.
    EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), 0);

    KLDLPV4::KLDLPV4Read reader;
    ASSERT_EQ(reader.openDlpFile(path, true), 0);
    ASSERT_EQ(reader.parseFile(), 0);
    const KLDLPV4::HeaderSettings &h = *reader.headerSettings();
    const KLDLPV4::PrintParameters &p = *reader.printParameters();
    EXPECT_EQ(h.m_EncryptionKey, 0u);
    EXPECT_EQ(h.m_MachineName, "Model-A");
    EXPECT_EQ(h.m_LayerCount, 4u);
    EXPECT_EQ(h.m_BottomLayerCount, 3u);
    EXPECT_EQ(h.m_BottomLightPwm, 200);
    EXPECT_FLOAT_EQ(h.m_ModelSizeX, 10);
    EXPECT_FLOAT_EQ(h.m_ModelSizeY, 20);
    EXPECT_FLOAT_EQ(h.m_ModelSizeZ, 30);
    EXPECT_FLOAT_EQ(p.m_ExposureTime, 2.5f);
    EXPECT_FLOAT_EQ(p.m_BottomExposureTime, 35);
    EXPECT_FLOAT_EQ(p.m_LiftSpeed, 180);
    // Bottom lift and retract come from their own inputs.
    EXPECT_FLOAT_EQ(p.m_BottomLiftHeight, 8);
    EXPECT_FLOAT_EQ(p.m_BottomLiftSpeed, 60);
    EXPECT_FLOAT_EQ(p.m_LiftHeight, 5);
    EXPECT_FLOAT_EQ(p.m_RetractSpeed, 240);
    EXPECT_FLOAT_EQ(p.m_VolumeMl, 6.5f);
    // The cost follows from the weight of 8 at 30 per 1000: 0.24.
    EXPECT_FLOAT_EQ(p.m_Cost, 8.0f * 30 / 1000);
    EXPECT_FLOAT_EQ(reader.slicerInfo()->m_ExposureTime, 2.5f);
    EXPECT_EQ(reader.slicerInfo()->m_ReservedWord4, 0u);

    auto entries = reader.layerDef();
    auto extended = reader.layerDefEx();
    ASSERT_EQ(entries.size(), 4u);
    // In thousands, rounded: 2500 gives 3, the replaced 7600 gives 8, 2499.9 gives 2 and 2500
    // gives 3.
    const unsigned areas[] = {3, 8, 2, 3};
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(entries[i]->m_ExposureTime, i < 3 ? 35.0f : 2.5f);
        EXPECT_EQ(entries[i]->m_LayerArea, areas[i]);
        EXPECT_FLOAT_EQ(extended[i]->m_RetractSpeed, 240);
        std::vector<unsigned char> image = reader.readLayerImage(&h, entries[i], int(i), extended[i]);
        Bytes expected = layerImage(i);
        for (auto &g : expected) {
            g = quantizeGray(g);
        }
        EXPECT_EQ(Bytes(image.begin(), image.end()), expected);
    }
}

TEST(WriterFrontEnds, Kldlpv4SequenceLayersAndNoModelBox) {
    TempFolder dir;
    const std::string path = dir.file("seq.kldlpv4");
    auto writer = makeWriter(path, 3);
    // Type 2 selects the sequence coding, which decodeSeqData and encodeSeqData handle, in place
    // of the image coding of the test above.
    writer->m_Param.layerDataType = 2;
    runJob(*writer, 3);
    ASSERT_EQ(writer->result(), DLPWriter::ResultOk);

    KLDLPV4::KLDLPV4Read reader;
    ASSERT_EQ(reader.openDlpFile(path, false), 0);
    ASSERT_EQ(reader.parseFile(), 0);
    EXPECT_EQ(reader.headerSettings()->m_ModelSizeX, 0);
    auto entries = reader.layerDef();
    ASSERT_EQ(entries.size(), 3u);
    // The layer's data is preceded by 44 bytes in the block, so the buffer is one byte per pixel
    // plus those: 240 + 44 = 284.
    std::vector<char> block(kWidth * kHeight + 44);
    ASSERT_GT(entries[2]->decodeSeqData(reader, block.data(), kWidth, kHeight), 44);
    Bytes gray = layerImage(2);
    unsigned int length = 0;
    // The encoder works in place: afterwards the first length bytes of gray are codes, not pixels,
    // and they are what the file must hold from byte 44 on.
    KLDLPV4::LayerDef::encodeSeqData(kWidth, kHeight, gray.data(), length);
    EXPECT_EQ(entries[2]->m_LayerDataType, 2u);
    EXPECT_EQ(entries[2]->m_DataSize, length + 44);
    EXPECT_EQ(Bytes(block.begin() + 44, block.begin() + 44 + length), Bytes(gray.begin(), gray.begin() + length));
}

TEST(WriterFrontEnds, KldlpV2JobReadsBackInBatches) {
    TempFolder dir;
    const std::string path = dir.file("job.kldlp");
    auto writer = makeWriter(path, 3);
    writer->start();
    std::vector<KLdlpImage> pictures = previews();
    writer->setPreImage(pictures);
    // A queued layer shares the caller's bytes until its batch is written.
    KLdlpImage layer0 = picture(layerImage(0), kWidth, kHeight, 1);
    KLdlpImage layer1 = picture(layerImage(1), kWidth, kHeight, 1);
    KLdlpImage layer2 = picture(layerImage(2), kWidth, kHeight, 1);
    // With a batch size of 2 the first layer only waits in the queue, so its buffer has two
    // owners: this test and the writer.
    writer->setLayerImage(0, layer0, 1200.0, 2, 0);
    EXPECT_EQ(layer0.data.use_count(), 2);
    // The second layer fills the batch. Both are written and released, which brings the counts
    // back to 1.
    writer->setLayerImage(1, layer1, 2499.9, 2, 0);
    EXPECT_EQ(layer0.data.use_count(), 1);
    EXPECT_EQ(layer1.data.use_count(), 1);
    // The third layer opens a new batch that never fills, so success() has to write it; without
    // that the file would hold two layers.
    writer->setLayerImage(2, layer2, 2500.0, 2, 0);
    EXPECT_EQ(layer2.data.use_count(), 2);
    writer->success();
    ASSERT_EQ(writer->result(), DLPWriter::ResultOk);

    KldlpRead reader;
    ASSERT_EQ(reader.readDlpFile(path, false, false), 0);
    DlpFileStructure &s = *reader.getDlpFileStructure();
    EXPECT_EQ(s.m_V2Header.m_VersionCode, 3);
    EXPECT_EQ(s.m_V2Header.m_MachineType, "Type-A");
    EXPECT_EQ(s.layerCount(), 3);
    EXPECT_EQ(s.m_V2Header.m_BackUse.getSliceModelX(), 0);
    std::vector<unsigned int> areas;
    std::vector<std::vector<WhiteData>> runs;
    reader.swapLayerAreas(areas);
    reader.swapWhiteDatas(runs);
    // Areas are stored in thousands and rounded to the nearest: 1200 gives 1, 2499.9 gives 2 and
    // 2500 gives 3.
    EXPECT_EQ(areas, (std::vector<unsigned int>{1, 2, 3}));
    ASSERT_EQ(runs.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        std::vector<WhiteData> expected;
        Bytes gray = layerImage(i);
        // The expected runs come from the unquantized image, because this format stores the runs
        // with their own gray values.
        imageGray2VecWhiteData(gray.data(), int(kWidth), int(kHeight), expected, false);
        EXPECT_EQ(runs[i], expected) << i;
    }
    EXPECT_EQ(CheckSum::instance()->checkFileSum(path.c_str()), 0);
}

TEST(WriterFrontEnds, LineJobReadsBack) {
    TempFolder dir;
    const std::string path = dir.file("job.klline");
    auto writer = makeWriter(path, 3);
    writer->m_Param.zThrough = 4;
    writer->m_Param.maxGray = 250;
    writer->start();
    std::vector<KLdlpImage> pictures = previews();
    writer->setPreImage(pictures);
    // A snapshot after the header: the line front end has no use for images, so the setLayerImage
    // call below must leave the file byte for byte the same.
    const Bytes head = readBytes(path);
    KLdlpImage ignored = picture(layerImage(0), kWidth, kHeight, 1);
    writer->setLayerImage(0, ignored, 1000, 1, 0);
    EXPECT_EQ(readBytes(path), head);

    trimesh::TriMesh mesh;
    for (int v = 0; v < 6; ++v) {
        // The height 9 is there to be lost: vertex 5 goes in as (5, 10, 9) and comes back as (5,
        // 10, 0).
        mesh.vertices.emplace_back(float(v), float(2 * v), 9.0f);
    }
    // The mesh counts as the first of the three announced layers, so only two path layers follow.
    writer->setLayerMesh(mesh, 3400.0);
    writer->setLayerPath(1, pathsOf(layerImage(1)), 1500.0);
    // Index 7 is beyond the three layers, yet the layer is written as the third: in this format
    // the order of the calls decides the place, not the index.
    writer->setLayerPath(7, pathsOf(layerImage(2)), 0.0);
    writer->success();
    ASSERT_EQ(writer->result(), DLPWriter::ResultOk);

    KldlpRead reader;
    ASSERT_EQ(reader.openDlpFile(path, true), 0);
    // The reader moves through the file in order: structure, image parameters, mesh, then one path
    // layer per call. Swapping these calls would read one part as another.
    ASSERT_EQ(reader.readDlpStructure(false), 0);
    DlpImageParam imageParam;
    ASSERT_EQ(reader.readDlpImageParam(imageParam), 0);
    EXPECT_EQ(imageParam.m_ZThrough, 4);
    EXPECT_EQ(imageParam.m_MaxGray, 250);
    trimesh::TriMesh back;
    unsigned int area = 0;
    ASSERT_EQ(reader.readLayerMesh(back, &area, false), 6);
    EXPECT_EQ(area, 3u);
    EXPECT_EQ(back.vertices[5], trimesh::point(5, 10, 0));
    for (unsigned i = 1; i < 3; ++i) {
        std::vector<std::vector<Vec3i>> paths;
        ASSERT_GE(reader.readLayerPath(paths, &area, false), 0);
        EXPECT_EQ(paths, pathsOf(layerImage(i)));
        // 1500 rounds up to 2, and an area of 0 stays 0.
        EXPECT_EQ(area, i == 1 ? 2u : 0u);
    }
}

TEST(WriterFrontEnds, FailuresAreReported) {
    TempFolder dir;
    for (const char *suffix : {".ctb", ".kldlpv4", ".kldlp", ".klline"}) {
        SCOPED_TRACE(suffix);
        const std::string path = dir.file(std::string("job") + suffix);

        // start() could not open the file: success() says so and writes nothing.
        auto unopened = makeWriter(dir.file(std::string("missing/job") + suffix), 2);
        // The folder named missing does not exist, so opening fails. The whole job still runs, to
        // show that the later calls cope with a writer that never opened its file.
        runJob(*unopened, 2);
        EXPECT_EQ(unopened->result(), DLPWriter::ResultNotStarted);
        EXPECT_FALSE(exists(dir.file(std::string("missing/job") + suffix)));

        // Two pictures build no header; the layers and success() report it and leave no file.
        auto headless = makeWriter(path, 2);
        headless->start();
        std::vector<KLdlpImage> two = previews(2);
        headless->setPreImage(two);
        // The error is already set after setPreImage and must survive the layer and success()
        // calls, so the caller learns the first cause.
        EXPECT_EQ(headless->result(), DLPWriter::ResultNoHeader);
        addLayer(*headless, 0);
        headless->success();
        EXPECT_EQ(headless->result(), DLPWriter::ResultNoHeader);
        EXPECT_FALSE(exists(path));

        // A layer count beyond the 16-bit field is refused, not wrapped.
        auto huge = makeWriter(path, 0x10001);
        // 0x10001 is 65537, which would turn into a believable count of 1 if it were cut to 16
        // bits.
        huge->start();
        std::vector<KLdlpImage> three = previews();
        huge->setPreImage(three);
        EXPECT_EQ(huge->result(), DLPWriter::ResultBadLayerCount);
        huge->failed();
        EXPECT_FALSE(exists(path));

        // Fewer layers than announced.
        auto shortJob = makeWriter(path, 3);
        // Two layers of three are written; the shortfall can only be noticed in success(), which
        // then removes the file.
        runJob(*shortJob, 2);
        EXPECT_EQ(shortJob->result(), DLPWriter::ResultBadLayerCount);
        EXPECT_FALSE(exists(path));
    }
}

TEST(WriterFrontEnds, FailedRemovesOnlyTheFileItCreated) {
    TempFolder dir;
    for (const char *suffix : {".ctb", ".kldlpv4", ".kldlp", ".klline"}) {
        SCOPED_TRACE(suffix);
        const std::string path = dir.file(std::string("job") + suffix);
        auto writer = makeWriter(path, 3);
        writer->start();
        std::vector<KLdlpImage> pictures = previews();
        writer->setPreImage(pictures);
        addLayer(*writer, 0);
        // The file must be there first, or its absence after failed() would prove nothing.
        ASSERT_TRUE(exists(path));
        writer->failed();
        EXPECT_FALSE(exists(path));

        // Never started: a file that happens to be at the path is not this writer's.
        const std::string foreign = dir.file(std::string("foreign") + suffix);
        // Three known bytes, so that the last check of the loop can tell an untouched file from
        // one that was emptied or rewritten.
        writeBytes(foreign, Bytes{1, 2, 3});
        auto idle = makeWriter(foreign, 1);
        idle->failed();
        EXPECT_TRUE(exists(foreign));

        // The path changed after start(): the created file goes, the other stays.
        auto moved = makeWriter(path, 1);
        moved->start();
        // The writer has to remember which file start() created. Deleting by m_FilePath would
        // remove the foreign file and leave its own behind.
        moved->m_FilePath = foreign;
        moved->failed();
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(readBytes(foreign), (Bytes{1, 2, 3}));
    }
}
