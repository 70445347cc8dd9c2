// The exposure output: pixel conversion with the light-uniformity mask, layer images through the file-backed
// frame buffer, blanking, and the light commands.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "display/klrgbdatasendfb.h"
#include "fbport.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialmanager.h"
#include "maskfile/maskfile.h"
#include "motionboardsim.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

// Follows a layer picture on its way to the panel: RGB triples are scaled by the light-uniformity
// mask into four-byte pixels, sent to a frame buffer that is a plain file, and read back byte by
// byte. Panel size and mask file have to be in place before a conversion or an output uses them.
// The light tests put a simulated or scripted board behind the shared printer serial and compare
// the frames it received. Settings, parameters, mask and serial outlive a test, so the fixture
// resets them; tests that count current commands also reset the first-light mark.
class ExposureTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", false);
        MaskFile::resetClearMask();
        root.write("/device/config/.keep", "");
    }
    void TearDown() override {
        setPrinterSerial(nullptr);
        MaskFile::resetClearMask();
        KLParseFileManager::getInstance()->clear();
        g_printParamater = PrintParamater();
    }
    // Panel of x x y sub-pixels (x / 3 frame-buffer pixels) with a mask file of rows x cols cells.
    void setPanel(int x, int y, uint32_t rows = 0, uint32_t cols = 0, std::vector<unsigned char> cells = {}) {
        // The panel size lives in two places, the settings store and g_printParamater, and both
        // get the same numbers so that it does not matter which one the tested code reads.
        KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionX", x);
        KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionY", y);
        editPrintParamater([x, y](PrintParamater &p) {
            p.OriginalResolutionX = x;
            p.OriginalResolutionY = y;
        });
        // With rows left at 0 no mask file is written, which is how a test asks for the built-in
        // white mask.
        if (rows > 0) {
            root.write("/device/mengData.doc", maskFile(rows, cols, cells));
        }
    }
    void makeFrameBuffer(uint32_t xres, uint32_t yres, uint32_t bpp = 32, uint32_t lineLength = 0) {
        root.write("/dev/disp", "");
        // A failed ASSERT leaves only this helper, not the test that called it, so tests that
        // depend on the port check hasPort() themselves. A lineLength of 0 gives lines without
        // padding.
        ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), xres, yres, bpp, lineLength));
    }
    // Returns the whole memory behind the port, including line padding, so offsets must be
    // computed with the line length and not with the visible width.
    std::vector<unsigned char> frameBuffer() {
        const std::string s = root.read("/dev/fb0");
        return std::vector<unsigned char>(s.begin(), s.end());
    }

    TempDeviceRoot root;
};

// The conversion written out plainly: mirrored rows across the width, columns down the height.
std::vector<unsigned char> expectedImage(const std::vector<unsigned char> &input, int width, int height, int rows,
                                         int cols, const std::vector<unsigned char> &cells) {
    std::vector<unsigned char> out(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Worked example: 10 pixels over 3 rows give cells 3 wide, so x = 0 yields 9 / 3 = 3,
            // one past the last row, and min() brings it back to 2. For 2 pixels over 6 rows the
            // cell width would be 0, and max() prevents the division by zero.
            const int r = std::min(rows - 1, (width - 1 - x) / std::max(1, width / rows));
            const int c = std::min(cols - 1, y / std::max(1, height / cols));
            const int m = cells[static_cast<size_t>(r * cols + c)];
            const size_t j = static_cast<size_t>(y) * width + x;
            // The product is formed in int and divided last, so the result is cut, not rounded:
            // 128 * 100 / 255 is 50. Byte 0 takes the third input byte and byte 2 the first; the
            // fourth byte stays 255 whatever the mask says.
            out[j * 4 + 0] = static_cast<unsigned char>(m * input[j * 3 + 2] / 255);
            out[j * 4 + 1] = static_cast<unsigned char>(m * input[j * 3 + 1] / 255);
            out[j * 4 + 2] = static_cast<unsigned char>(m * input[j * 3 + 0] / 255);
            out[j * 4 + 3] = 255;
        }
    }
    return out;
}

std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Since 37 is odd, the values repeat only after 256 bytes and neighbours differ (11, 48,
        // 85, ...), so swapped channels or a shifted line show up in a comparison.
        v[i] = static_cast<unsigned char>((i * 37 + 11) % 256);
    }
    return v;
}

TEST_F(ExposureTest, ConversionWithoutAMaskReversesTheTriples) {
    setPanel(6, 2);  // no mask file: the 2 x 2 white mask
    const std::vector<unsigned char> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<unsigned char> out(16, 0);
    KLRGBDataSendFb::getMengCalImage(out.data(), in.data(), false, 2, 2);
    EXPECT_EQ(out, (std::vector<unsigned char>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}));
    // With the flag set the picture is all white before masking and no input is read, hence the
    // null pointer; under a white mask every byte comes out as 255.
    KLRGBDataSendFb::getMengCalImage(out.data(), nullptr, true, 2, 2);
    EXPECT_EQ(out, std::vector<unsigned char>(16, 255));
}

TEST_F(ExposureTest, MaskCellsOfPixels) {
    // 4 rows x 3 cols on a 120 x 90 image: pixel (0, 0) takes row 3 (mirrored), column 0; (119, 89) row 0, col 2.
    std::vector<unsigned char> cells(12);
    for (int i = 0; i < 12; ++i) {
        // Each cell has its own value, 10 to 21, so a wrong row or column cannot pass: cell (3, 0)
        // is 19 and cell (0, 2) is 12.
        cells[static_cast<size_t>(i)] = static_cast<unsigned char>(10 + i);
    }
    // The panel is given in sub-pixels, 360 / 3 = 120, while the conversion below takes pixels.
    setPanel(360, 90, 4, 3, cells);
    std::vector<unsigned char> out(120 * 90 * 4);
    KLRGBDataSendFb::getMengCalImage(out.data(), nullptr, true, 120, 90);
    EXPECT_EQ(out[0], cells[3 * 3 + 0]);
    EXPECT_EQ(out[(89 * 120 + 119) * 4], cells[0 * 3 + 2]);

    const std::vector<unsigned char> in = pattern(120 * 90 * 3);
    KLRGBDataSendFb::getMengCalImage(out.data(), in.data(), false, 120, 90);
    EXPECT_EQ(out, expectedImage(in, 120, 90, 4, 3, cells));
}

TEST_F(ExposureTest, MaskValueScalesEverySubPixel) {
    // A single column and three equal rows give every pixel the same factor, which leaves only the
    // arithmetic to check: 255 becomes 128, 100 becomes 50 and 0 stays 0, in reversed order.
    setPanel(9, 3, 3, 1, {128, 128, 128});
    const std::vector<unsigned char> in = {255, 100, 0, 255, 100, 0, 255, 100, 0,
                                           255, 100, 0, 255, 100, 0, 255, 100, 0,
                                           255, 100, 0, 255, 100, 0, 255, 100, 0};
    std::vector<unsigned char> out(9 * 4);
    KLRGBDataSendFb::getMengCalImage(out.data(), in.data(), false, 3, 3);
    for (int px = 0; px < 9; ++px) {
        EXPECT_EQ(out[px * 4 + 0], 0);
        EXPECT_EQ(out[px * 4 + 1], 50);
        EXPECT_EQ(out[px * 4 + 2], 128);
        EXPECT_EQ(out[px * 4 + 3], 255);
    }
}

TEST_F(ExposureTest, GridsThatDoNotFitTheImageStayInsideTheMask) {
    struct Case {
        const char *name;
        int panelX, panelY, rows, cols;
        int width, height;
        bool applied;
    } cases[] = {
        {"two rows are never applied", 30, 5, 2, 5, 10, 5, false},
        {"width not a multiple of rows", 30, 6, 3, 3, 10, 5, true},
        {"grid finer than the image", 30, 6, 6, 6, 2, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case brings another mask, so the one of the case before has to be dropped before
        // the next conversion.
        MaskFile::resetClearMask();
        std::vector<unsigned char> cells(static_cast<size_t>(c.rows * c.cols));
        for (size_t i = 0; i < cells.size(); ++i) {
            // The values run from 100 to at most 135, never 255, so an applied mask is always
            // visible on the white input and cannot be mistaken for one that was skipped.
            cells[i] = static_cast<unsigned char>(100 + i);
        }
        setPanel(c.panelX, c.panelY, static_cast<uint32_t>(c.rows), static_cast<uint32_t>(c.cols), cells);
        const std::vector<unsigned char> in(static_cast<size_t>(c.width * c.height * 3), 255);
        // Eight guard bytes follow the image; they are cut off again before the comparison.
        std::vector<unsigned char> out(static_cast<size_t>(c.width * c.height * 4) + 8, 0xEE);
        KLRGBDataSendFb::getMengCalImage(out.data(), in.data(), false, c.width, c.height);
        EXPECT_EQ(out[out.size() - 1], 0xEE);  // nothing written past the image
        const std::vector<unsigned char> image(out.begin(), out.end() - 8);
        if (c.applied) {
            EXPECT_EQ(image, expectedImage(in, c.width, c.height, c.rows, c.cols, cells));
        } else {
            // A single white cell stands for no mask at all: every factor is 255, and the expected
            // picture is the plain conversion.
            EXPECT_EQ(image, expectedImage(in, c.width, c.height, 1, 1, {255}));
        }
    }
}

TEST_F(ExposureTest, LayerThroughTheFrameBufferByteForByte) {
    // 6 x 3 frame-buffer pixels with lines of 32 bytes (8 of them padding), a 3 x 3 mask.
    const std::vector<unsigned char> cells = {255, 128, 200, 10, 20, 30, 0, 64, 255};
    setPanel(18, 3, 3, 3, cells);
    makeFrameBuffer(6, 3, 32, 32);
    KLRGBDataSendFb output;
    ASSERT_TRUE(output.hasPort());

    const std::vector<unsigned char> layer = pattern(6 * 3 * 3);
    std::vector<unsigned char> packed(6 * 3 * 4);
    KLRGBDataSendFb::getMengCalImage(packed.data(), layer.data(), false, 6, 3);
    ASSERT_TRUE(output.sendData(packed.data(), static_cast<int>(packed.size()), false));

    const std::vector<unsigned char> expected = expectedImage(layer, 6, 3, 3, 3, cells);
    const std::vector<unsigned char> fb = frameBuffer();
    ASSERT_EQ(fb.size(), 96u);
    for (int y = 0; y < 3; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(std::vector<unsigned char>(fb.begin() + y * 32, fb.begin() + y * 32 + 24),
                  std::vector<unsigned char>(expected.begin() + y * 24, expected.begin() + y * 24 + 24));
        // The padding must keep the zeros it was created with, which shows that no line ran over
        // its 24 visible bytes.
        EXPECT_EQ(std::vector<unsigned char>(fb.begin() + y * 32 + 24, fb.begin() + y * 32 + 32),
                  std::vector<unsigned char>(8, 0));
    }
}

TEST_F(ExposureTest, CopyIsBoundedAndOnlyThirtyTwoBitsAreWritten) {
    setPanel(12, 2);
    // The visible page starts one line down and the memory holds only two lines after it.
    root.write("/dev/fb0", std::string(48, '\0'));
    root.write("/dev/fb0.info", "xres=4\nyres=3\nbits_per_pixel=32\nline_length=16\nsmem_len=48\nyoffset=1\n");
    {
        KLRGBDataSendFb output;
        std::vector<unsigned char> image(4 * 4 * 5, 0xAB);  // longer than the page
        EXPECT_TRUE(output.sendData(image.data(), static_cast<int>(image.size()), false));
    }
    EXPECT_EQ(root.read("/dev/fb0"), std::string(16, '\0') + std::string(32, '\xAB'));

    // The port opens at 16 bits per pixel too; the refusal comes only with the picture. The 4 * 2
    // * 2 = 16 bytes must then still be zero.
    makeFrameBuffer(4, 2, 16);
    KLRGBDataSendFb output16;
    ASSERT_TRUE(output16.hasPort());
    std::vector<unsigned char> image(4 * 2 * 4, 0xCD);
    EXPECT_FALSE(output16.sendData(image.data(), static_cast<int>(image.size()), false));
    EXPECT_EQ(root.read("/dev/fb0"), std::string(16, '\0'));
}

TEST_F(ExposureTest, BlankRequestsAreRecordedAndAMissingFrameBufferDoesNothing) {
    setPanel(12, 2);
    makeFrameBuffer(4, 2);
    // The counter belongs to the process and may already hold requests of other tests, so only the
    // difference counts.
    const int before = fbport_blank_count();
    {
        KLRGBDataSendFb output;
        output.setScreenSleepMode(0);
        output.setScreenSleepMode(1);
    }
    EXPECT_EQ(fbport_blank_count(), before + 2);
    EXPECT_EQ(fbport_last_blank(), 1);
    EXPECT_EQ(root.read("/dev/disp"), "blank 0\nblank 1\n");

    // With the device gone an output can still be built, but it has no port: pictures are refused
    // and a blank request is dropped without being counted.
    root.remove("/dev/fb0");
    KLRGBDataSendFb none;
    EXPECT_FALSE(none.hasPort());
    unsigned char px[4] = {1, 2, 3, 4};
    EXPECT_FALSE(none.sendData(px, 4, false));
    none.setScreenSleepMode(1);
    EXPECT_EQ(fbport_blank_count(), before + 2);
}

// Two outputs on two threads: each fills whole frames of its own value, both starting together in every
// round; between rounds a reader takes the frame buffer as the panel would show it. A frame holding both
// values is a mix: the copies of the two outputs ran into each other.
TEST_F(ExposureTest, TwoOutputsNeverMixTheirImages) {
    setPanel(12, 2);
    constexpr uint32_t kSide = 512;  // a copy long enough for two copies to overlap
    constexpr int kRounds = 60;
    makeFrameBuffer(kSide, kSide);
    std::vector<unsigned char> a(kSide * kSide * 4, 0x11);
    std::vector<unsigned char> b(kSide * kSide * 4, 0x22);
    int mixed = 0;
    int shown[2] = {0, 0};
    {
        KLRGBDataSendFb first;
        KLRGBDataSendFb second;
        std::atomic<int> round{0};
        std::atomic<int> done{0};
        // Each writer waits for its round number, sends one frame and reports in done. Waiting for
        // "at least r" means a writer that was scheduled late cannot miss its start.
        auto writer = [&round, &done](KLRGBDataSendFb *out, std::vector<unsigned char> *frame) {
            for (int r = 1; r <= kRounds; ++r) {
                while (round.load() < r) {
                    std::this_thread::yield();
                }
                out->sendData(frame->data(), static_cast<int>(frame->size()), false);
                ++done;
            }
        };
        std::thread ta(writer, &first, &a);
        std::thread tb(writer, &second, &b);
        for (int r = 1; r <= kRounds; ++r) {
            // done must be cleared before round is raised. The other way round, a quick writer
            // could report first, have its count wiped, and leave the loop below waiting for ever.
            done = 0;
            round = r;
            while (done.load() < 2) {
                std::this_thread::yield();
            }
            // Both writers have reported and wait for the next round, so nothing is being copied
            // during this read; two values in it can only come from the copies themselves.
            const std::string fb = root.read("/dev/fb0");
            const bool oneValue = fb.find_first_not_of(fb[0]) == std::string::npos;
            mixed += oneValue ? 0 : 1;
            if (oneValue) {
                ++shown[fb[0] == '\x11' ? 0 : 1];
            }
        }
        // The threads use first, second and the two counters, so they must end before this block
        // destroys those.
        ta.join();
        tb.join();
    }
    EXPECT_EQ(mixed, 0) << "of " << kRounds << " frames";
    EXPECT_EQ(shown[0] + shown[1] + mixed, kRounds);
}

TEST_F(ExposureTest, LightCommandsAndTheClearImage) {
    SimBoard board;
    REQUIRE_SIM(board);
    setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("MaxCurrent", 150);
    const std::vector<unsigned char> cells = {255, 128, 64};
    setPanel(540, 2560, 3, 1, cells);
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionX", 540);
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionY", 2560);
    makeFrameBuffer(180, 2560);
    // Whether the default current was already sent is remembered across outputs; without the reset
    // an earlier test could have used it up and the M355 frame would be missing.
    KLRGBDataSendFb::resetFirstLight();

    KLRGBDataSendFb output;
    output.openLight(false);
    output.openLight(true);
    output.closeLight();
    KLRGBDataSendFb other;
    other.openLight(false);
    // Four calls give three frames: the first openLight(false) sends only the current,
    // openLight(true) sends S0 and closeLight() sends S1. The second output adds nothing, because
    // the current is already marked as sent.
    EXPECT_EQ(board.frames(), (QStringList{"M355 P1 C150", "M42 P2 M1 S0", "M42 P2 M1 S1"}));

    // The clear image: every pixel its (mirrored) mask value.
    const std::vector<unsigned char> fb = frameBuffer();
    ASSERT_EQ(fb.size(), 180u * 2560 * 4);
    // 180 pixels over 3 mask rows make bands of 60: x = 0 gives 179 / 60 = 2, x = 179 gives 0, and
    // x = 90 gives 89 / 60 = 1.
    EXPECT_EQ(fb[0], 64);                  // left edge: last mask row
    EXPECT_EQ(fb[179 * 4], 255);           // right edge: first mask row
    EXPECT_EQ(fb[(2559 * 180 + 90) * 4], 128);
    EXPECT_EQ(fb[3], 255);
}

// A light the board answers is lit; one it refuses is not, whatever the panel shows.
TEST_F(ExposureTest, ALightTheBoardRefusesIsNotLit) {
    const std::vector<unsigned char> cells = {255};
    setPanel(540, 2560, 1, 1, cells);
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionX", 540);
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionY", 2560);
    makeFrameBuffer(180, 2560);
    for (const char *answer : {"M42_OK", "M42_ERR"}) {
        SCOPED_TRACE(answer);
        ScriptedBoard board([answer](const std::string &text) {
            // Only the light command gets the scripted answer; any other command is answered with
            // its own first word and "_OK", so nothing but the light can decide the result.
            return text.rfind("M42 ", 0) == 0 ? std::string(answer) : text.substr(0, text.find(' ')) + "_OK";
        });
        setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
        KLRGBDataSendFb output;
        output.openLight(true);
        EXPECT_EQ(output.isLit(), std::string(answer) == "M42_OK");
        setPrinterSerial(nullptr);
    }
}

// The default LED current counts as on the board only once the board answered it: a refused or unanswered one
// goes out again with the next light.
TEST_F(ExposureTest, TheDefaultCurrentIsMarkedOnlyOnTheBoardsGoodAnswer) {
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("MaxCurrent", 150);
    struct Row {
        const char *name;
        const char *answer;  // the board's answer to "M355", "" for none
        int sent;            // "M355" frames after two lights
    };
    const Row rows[] = {
        {"answered", "M355_OK", 1},
        {"refused", "M355_ERR", 2},
        {"unanswered", "", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row must start with the current unsent, or the good answer of the first row would
        // suppress the frames of the next two.
        KLRGBDataSendFb::resetFirstLight();
        const std::string answer = row.answer;
        ScriptedBoard board([answer](const std::string &text) {
            return text.rfind("M355 ", 0) == 0 ? answer : text.substr(0, text.find(' ')) + "_OK";
        });
        setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
        KLRGBDataSendFb first;
        first.openLight(false);
        // A second output, not a second call on the first, shows that the mark is shared: after a
        // good answer this one sends no current, otherwise it sends it again.
        KLRGBDataSendFb second;
        second.openLight(false);
        EXPECT_EQ(board.frames().filter("M355 P1 C150").size(), row.sent);
        setPrinterSerial(nullptr);
    }
}

}  // namespace
