// The light-uniformity mask: the mask file, the in-memory mask and the run-length panel image.
#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

#include "config/klparsefilemanager.h"
#include "maskcal/maskbuild.h"
#include "maskcal/mengcalibrate.h"
#include "motionboardsim.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "maskfile/maskroottest.h"
#include "testsupport.h"

namespace {

std::string hex(const std::vector<unsigned char> &bytes) {
    std::string out;
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof(buf), "%02X ", b);
        out += buf;
    }
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

class MaskTest : public MaskRootTest {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        setPanel(12, 2);
        MaskFile::resetClearMask();
        root.write("/device/config/.keep", "");  // the device folder exists on a printer
    }
};

TEST_F(MaskTest, MissingFileBecomesTheDefaultWhiteMask) {
    EXPECT_EQ(MengCalibrate::get_meng_file_data(), 0);
    EXPECT_EQ(root.read(MENG_DATA_FILE_PATH), maskFile(2, 2, {255, 255, 255, 255}));
    const auto mask = MaskFile::currentMask();
    EXPECT_EQ(mask->rows, 2);
    EXPECT_EQ(mask->cols, 2);
    EXPECT_EQ(mask->cells, std::vector<unsigned char>(4, 255));
    EXPECT_FALSE(MengCalibrate().haveMengCalFile());
}

TEST_F(MaskTest, LoadingValidatesTheFile) {
    struct Case {
        const char *name;
        int panelX, panelY;
        std::string file;
        int rows, cols;            // the mask in memory afterwards
        bool replacedByDefault;    // the file on disk became the default file
    } cases[] = {
        {"valid 3 x 2 grid", 12, 4, maskFile(3, 2, {1, 2, 3, 4, 5, 6}), 3, 2, false},
        {"rows do not divide X", 15, 16, maskFile(10, 16, std::vector<unsigned char>(160, 9)), 2, 2, true},
        {"zero rows", 12, 4, maskFile(0, 2, {}), 2, 2, true},
        {"huge rows read as negative", 12, 4, maskFile(0x80000000u, 2, {}), 2, 2, true},
        {"cells missing", 12, 4, maskFile(3, 2, {1, 2, 3}), 2, 2, false},
        {"header cut short", 12, 4, std::string(22, '\0'), 2, 2, true},
        // A panel of unknown size (a machine record without it) takes any counts: the file's own size bounds
        // them before anything is allocated.
        {"counts far beyond the file", 0, 0, maskFile(0x53535353u, 0x53535353u, {1, 2, 3}), 2, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MaskFile::resetClearMask();
        setPanel(c.panelX, c.panelY);
        root.write(MENG_DATA_FILE_PATH, c.file);
        MengCalibrate::get_meng_file_data();
        const auto mask = MaskFile::currentMask();
        EXPECT_EQ(mask->rows, c.rows);
        EXPECT_EQ(mask->cols, c.cols);
        EXPECT_EQ(mask->cells.size(), static_cast<size_t>(c.rows * c.cols));
        EXPECT_EQ(root.read(MENG_DATA_FILE_PATH), c.replacedByDefault ? maskFile(2, 2, {255, 255, 255, 255}) : c.file);
    }
}

TEST_F(MaskTest, AHeaderThatChangedSinceTheFirstReadIsRefused) {
    root.write(MENG_DATA_FILE_PATH, maskFile(4, 2, std::vector<unsigned char>(8, 7)));
    std::vector<unsigned char> buffer(6, 0);  // sized for a 3 x 2 grid read earlier
    int rows = 3;
    int cols = 2;
    EXPECT_EQ(MaskFile::get_doc_data(buffer.data(), rows, cols, QString()), -4);
    EXPECT_EQ(buffer, std::vector<unsigned char>(6, 0));
}

TEST_F(MaskTest, WhiteningDeletesTheFilesAndNothingReloads) {
    setPanel(12, 4);
    root.write(MENG_DATA_FILE_PATH, maskFile(3, 2, {1, 2, 3, 4, 5, 6}));
    root.write(MENG_ORG_DATA_FILE_PATH, "1,2,3\n");
    EXPECT_TRUE(MengCalibrate().haveMengCalFile());
    MengCalibrate::set_meng_whiter_data(true);
    EXPECT_FALSE(root.exists(MENG_DATA_FILE_PATH));
    EXPECT_FALSE(root.exists(MENG_ORG_DATA_FILE_PATH));
    MengCalibrate::get_meng_file_data();
    EXPECT_EQ(MaskFile::currentMask()->rows, 2);
    EXPECT_FALSE(root.exists(MENG_DATA_FILE_PATH));  // the white mask is loaded: no reload, no new file
    EXPECT_FALSE(MengCalibrate().haveMengCalFile());
}

TEST(PanelImage, WorkedExamples) {
    struct Case {
        int rows, cols;
        std::vector<unsigned char> cells;
        int width, height;
        const char *bytes;
    } cases[] = {
        {1, 2, {255, 100}, 12, 2, "00 00 04 B0 05 00 00 04 B0 05 80"},
        {1, 2, {100, 255}, 12, 2, "80 B0 04 00 05 B0 B0 04 00 05 80"},
        {2, 2, {200, 30, 255, 255}, 8, 4, "00 E1 02 8E 03 E1 E1 02 8E 03 00 03 00 03 00 03 00 03 80"},
        {1, 1, {100}, 8, 2, "80 B0 B0 B0 B0 03 B0 B0 B0 B0 B0 03 80"},
        {2, 2, {255, 255, 255, 255}, 600, 2,
         "00 00 7D 00 7D 00 2E 00 7D 00 7D 00 2F 00 7D 00 7D 00 2F 00 7D 00 7D 00 2F 80"},
        {1, 1, {254}, 4, 1, "00 FC FC 01 80"},
        {1, 1, {1}, 4, 1, "80 80 80 01 80"},
    };
    for (const Case &c : cases) {
        MengMask mask;
        mask.rows = c.rows;
        mask.cols = c.cols;
        mask.cells = c.cells;
        EXPECT_EQ(hex(MaskBuilder::encodePanelImage(mask, c.width, c.height)), c.bytes)
            << c.rows << "x" << c.cols << " on " << c.width << "x" << c.height;
    }
}

TEST_F(MaskTest, PanelImageFromTheStoreAndItsRefusals) {
    int length = -1;
    setPanel(12, 2);
    root.write(MENG_DATA_FILE_PATH, maskFile(1, 2, {255, 100}));
    unsigned char *image = MengCalibrate::getClearDataBuf(length);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(hex(std::vector<unsigned char>(image, image + length)), "00 00 04 B0 05 00 00 04 B0 05 80");
    delete[] image;

    // Grids that pass the header check (rows with X, columns with Y) but do not divide the image's way (rows
    // along the lines): encoded as they are, three rows on two lines give no line at all, and four rows on six
    // lines only four of them, so the panel would read the next image's bytes as its missing lines. The white
    // mask's image is sent instead: uncorrected, but whole.
    struct Grid {
        const char *name;
        int width, height;
        uint32_t rows, cols;
        std::vector<unsigned char> cells;
        const char *bytes;
    } grids[] = {
        {"more rows than lines", 12, 2, 3, 2, {10, 20, 30, 40, 50, 60}, "00 00 04 00 05 00 05 00 05 80"},
        {"rows leave lines over", 12, 6, 4, 2, {10, 20, 30, 40, 50, 60, 70, 80},
         "00 00 04 00 05 00 00 04 00 05 00 00 04 00 05 00 05 00 05 00 05 00 05 00 05 00 05 80"},
    };
    for (const Grid &g : grids) {
        SCOPED_TRACE(g.name);
        setPanel(g.width, g.height);
        MaskFile::resetClearMask();
        root.write(MENG_DATA_FILE_PATH, maskFile(g.rows, g.cols, g.cells));
        image = MengCalibrate::getClearDataBuf(length);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(MaskFile::currentMask()->rows, static_cast<int>(g.rows));  // the grid itself is kept
        EXPECT_EQ(hex(std::vector<unsigned char>(image, image + length)), g.bytes);
        delete[] image;
    }

    // No panel size: no image, no division by zero.
    setPanel(0, 0);
    image = MengCalibrate::getClearDataBuf(length);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(MaskTest, ReadersKeepTheirMaskWhileItIsReplaced) {
    setPanel(12, 4);
    root.write(MENG_DATA_FILE_PATH, maskFile(3, 2, {1, 2, 3, 4, 5, 6}));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            const auto mask = MaskFile::currentMask();
            int sum = 0;
            for (unsigned char v : mask->cells) {
                sum += v;
            }
            if (!(sum == 21 || sum == 4 * 255) || mask->cells.size() != static_cast<size_t>(mask->rows * mask->cols)) {
                ++bad;
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        MaskFile::resetClearMask();
        MengCalibrate::get_meng_file_data();
        MengCalibrate::set_meng_whiter_data(false);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
