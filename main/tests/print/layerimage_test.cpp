// The exposure image the print job builds from a layer's code in one pass, against the plain way: decode the
// layer to gray, then gray2RGBA32 (the mask conversion). Every kind of layer on every panel and mask must
// give the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fbport.h"
#include "kldlpv4/kldlpv4read.h"
#include "config/klparsefilemanager.h"
#include "print/klprintfilekldlpv4.h"
#include "maskfile/maskfile.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- Layers: what the code of each stands for, as gray sub-pixels of the panel ----

Bytes sliceLike(int x, int y) {
    Bytes g(static_cast<size_t>(x) * y, 0);
    for (int j = 0; j < y; ++j) {
        for (int i = 0; i < x; ++i) {
            const int dx = i - x / 2;
            const int dy = j - y / 2;
            // Distance from the centre with the vertical part weighted by 4, so the shape is an
            // ellipse twice as wide as it is high. On a 24 x 12 panel r is 64: on the middle line
            // dx up to 7 gives white, 8 and 9 (64 and 81, below 88) give the 128 rim, and 10 gives
            // black.
            const int d = dx * dx + 4 * dy * dy;
            const int r = x * x / 9;
            g[static_cast<size_t>(j) * x + i] = d < r ? 255 : (d < r + x ? 128 : 0);
        }
    }
    return g;
}

Bytes antiAliased(int x, int y) {
    Bytes g(static_cast<size_t>(x) * y);
    for (size_t i = 0; i < g.size(); ++i) {
        // The index is halved so both sub-pixels of a pair share a gray: 0, 0, 37, 37, 74, 74 and
        // so on, wrapping at 256.
        g[i] = static_cast<unsigned char>((i / 2) * 37 % 256);  // every gray, in runs of two
    }
    return g;
}

Bytes noise(int x, int y) {
    Bytes g(static_cast<size_t>(x) * y);
    // A fixed seed and wrapping 32-bit arithmetic give the same noise on every run, so a failure
    // can be repeated.
    uint32_t s = 99;
    for (unsigned char &v : g) {
        s = s * 1664525u + 1013904223u;
        // The top two bits choose: a quarter of the values black, a quarter white, and the rest
        // take the top byte, which is then 128 to 255.
        v = (s >> 30) == 0 ? 0 : ((s >> 30) == 1 ? 255 : static_cast<unsigned char>(s >> 24));
    }
    return g;
}

// The gray may be shorter or longer than the panel; two of the layers rely on that.
struct Layer {
    const char *name;
    Bytes gray;  // encoded as it is
};

std::vector<Layer> layers(int x, int y) {
    const size_t n = static_cast<size_t>(x) * y;
    Bytes shortCode = sliceLike(x, y);
    // For 24 x 12 this keeps 97 of 288 sub-pixels: four whole lines and one sub-pixel of the
    // fifth.
    shortCode.resize(n / 3 + 1);  // the code ends in the middle of a line
    Bytes longCode(n + 40, 255);  // runs past the end of the image
    return {{"slice-like", sliceLike(x, y)},       {"anti-aliased", antiAliased(x, y)},
            {"random noise", noise(x, y)},         {"all black", Bytes(n, 0)},
            {"all white", Bytes(n, 255)},          {"code ends early", shortCode},
            {"code runs past the image", longCode}};
}

void writeFile(const std::string &path, int x, int y, const std::vector<Layer> &content) {
    JobFile job;
    job.width = x;
    job.height = y;
    for (const Layer &layer : content) {
        job.layers.push_back(layer.gray);
    }
    writeJobFile(path, job);
}

class LayerImageTest : public ::testing::Test {
protected:
    // The mask, the settings store and the print parameters are shared by the whole process, so
    // they are put back here for the tests that follow.
    void TearDown() override {
        MaskFile::resetClearMask();
        KLParseFileManager::getInstance()->clear();
        writePrintParamater(PrintParamater());
    }
    TempDeviceRoot root;
};

TEST_F(LayerImageTest, OnePassGivesTheBytesOfDecodeThenConvert) {
    struct Panel {
        const char *name;
        int x, y;        // sub-pixels
        int rows, cols;  // mask grid, 0 for none
    };
    const std::vector<Panel> panels = {
        {"white mask", 24, 12, 0, 0},
        {"4 x 3 mask", 24, 12, 4, 3},
        {"cells that do not divide the width", 33, 10, 3, 5},
        {"grid finer than the width, panel not a multiple of 3", 26, 9, 13, 3},
        {"bands of one line", 36, 7, 6, 7},
    };
    root.write("/usr/bin/Tessaron/.keep", "");
    root.write("/mnt/UDISK/.keep", "");
    root.write("/dev/disp", "");
    for (const Panel &panel : panels) {
        SCOPED_TRACE(panel.name);
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->clear();
        store->setIntValueToTorveMachine("OriginalResolutionX", panel.x);
        store->setIntValueToTorveMachine("OriginalResolutionY", panel.y);
        store->setIntValueToTorveMachine("LevelHeight", 60);
        store->setIntValueToTorveMachine("MaxRiseHeight", 10);
        store->setBoolValueToTorveMachine("IsDspCommunicate", false);
        creatPrintParamaterFromFile();
        // Three sub-pixels make one framebuffer pixel, rounded down: a width of 26 gives 8 pixels
        // and leaves two sub-pixels over.
        ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), static_cast<uint32_t>(panel.x / 3),
                                                  static_cast<uint32_t>(panel.y), 32));
        // Removes the mask of the previous panel, so a panel without a grid does not depend on its
        // place in the list.
        root.remove("/device/mengData.doc");
        if (panel.rows > 0) {
            Bytes cells;
            for (int i = 0; i < panel.rows * panel.cols; ++i) {
                // Values stay within 120 to 255 and differ between neighbouring cells (120, 173,
                // 226, 143), so taking the wrong cell changes the bytes.
                cells.push_back(static_cast<unsigned char>(120 + (i * 53) % 136));
            }
            root.write("/device/mengData.doc",
                       maskFile(static_cast<uint32_t>(panel.rows), static_cast<uint32_t>(panel.cols), cells));
        }
        // Must come after the mask file is written or removed, so that the check below sees this
        // panel's mask; with no file the mask has 2 rows.
        MaskFile::resetClearMask();
        ASSERT_EQ(MaskFile::currentMask()->rows, panel.rows > 0 ? panel.rows : 2);

        const std::vector<Layer> content = layers(panel.x, panel.y);
        const std::string path = root.path("/mnt/UDISK/layers.kldlpv4");
        writeFile(path, panel.x, panel.y, content);
        KLPrintFileKldlpv4 job(QString::fromStdString(path), readPrintParamater(), true);
        ASSERT_TRUE(job.parsePrintFile(QString::fromStdString(path)));
        // A second reader on the same file supplies the plain decode, apart from the job's
        // one-pass image.
        KLDLPV4::KLDLPV4Read reader;
        ASSERT_EQ(reader.openDlpFile(path, false), 0);
        ASSERT_EQ(reader.parseFile(), 0);

        for (size_t i = 0; i < content.size(); ++i) {
            SCOPED_TRACE(content[i].name);
            // The job takes its layer from this shared index, so it is set before the image is
            // built.
            editPrintFileData([i](PrintFileData &d) { d.CurrentLayer = static_cast<uint32_t>(i); });
            job.parseOnePrintImage();
            std::vector<unsigned char> gray = reader.readLayerImage(
                reader.headerSettings(), reader.layerDef()[i], static_cast<int>(i), reader.layerDefEx()[i]);
            Bytes expected(static_cast<size_t>(panel.x / 3) * panel.y * 4, 0);
            ASSERT_EQ(job.gray2RGBA32(expected.data(), gray), static_cast<int>(expected.size()));
            // The size is asserted first because the next line copies that many bytes from the
            // job's buffer.
            ASSERT_EQ(job.exposureImageSize(), static_cast<int>(expected.size()));
            EXPECT_EQ(Bytes(job.exposureImage(), job.exposureImage() + expected.size()), expected);
        }
    }
}

}  // namespace
