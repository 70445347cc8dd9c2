// Factory LED current, the run-length coded clear-screen image and the process check.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <vector>

#include "config/clearbuf.h"
#include "configtestsupport.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"

namespace {

// The machine store is a singleton and the clear-screen buffer is global, so both are emptied
// after each test to keep limits, resolutions and image bytes from reaching the next one.
class DeviceHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        store()->clear();
        writePrintParamater(PrintParamater());
    }
    void TearDown() override {
        store()->clear();
        writePrintParamater(PrintParamater());
        // Passing null with a count of 0 drops the image that a test has left in the global
        // buffer.
        setClearBuf(nullptr, 0);
    }
    static KLParseFileManager *store() { return KLParseFileManager::getInstance(); }

    TempDeviceRoot root;
};

// defaultCurrentNew is used as it stands, apart from blanks, and wins over defaultCurrent: with
// 180 and 20 the result is 180. The older key is converted, so 200 gives 190 and 100 gives 86,
// while 0 and 255 stay. Negative or empty values give MaxCurrent, but text that is no number gives
// 0.
TEST_F(DeviceHelpersTest, DefaultCurrentComesFromTheFactoryFileWithinTheLimits) {
    struct Case {
        int maxCurrent;
        int minCurrent;
        const char *factory;  // null: no factory file
        uint32_t expected;
    };
    const Case cases[] = {
        {255, 0, nullptr, 255},
        {255, 0, "[settingValue]\ndefaultCurrentNew= 180 \ndefaultCurrent=20\n", 180},
        {150, 0, "[settingValue]\ndefaultCurrentNew=180\n", 150},  // never above the limit
        {255, 100, "[settingValue]\ndefaultCurrentNew=50\n", 100},  // nor below it
        {255, 0, "[settingValue]\ndefaultCurrentNew=-5\n", 255},
        {255, 0, "[settingValue]\ndefaultCurrentNew=abc\n", 0},
        {255, 0, "[settingValue]\ndefaultCurrent=255\n", 255},
        {255, 0, "[settingValue]\ndefaultCurrent=200\n", 190},
        {255, 0, "[settingValue]\ndefaultCurrent=100\n", 86},
        {255, 0, "[settingValue]\ndefaultCurrent=75\n", 63},
        {255, 0, "[settingValue]\ndefaultCurrent=0\n", 0},
        {255, 0, "[settingValue]\ndefaultCurrent=300\n", 255},
        {255, 0, "[settingValue]\ndefaultCurrent=-10\n", 255},
        {255, 0, "[settingValue]\ndefaultCurrentNew=\ndefaultCurrent=\n", 255},
        {255, 0, "[other]\ndefaultCurrentNew=180\n", 255},
        {75, 0, "[settingValue]\ndefaultCurrent=60\n", 50},  // a MaxCurrent of 75 leaves no range to scale
    };
    for (const Case &c : cases) {
        store()->setIntValueToTorveMachine("MaxCurrent", c.maxCurrent);
        store()->setIntValueToTorveMachine("MinCurrent", c.minCurrent);
        // Removed before every case, so that a case without a factory file does not read the one
        // from the case before.
        root.remove(FACTORY_SETTING_FILE_PATH);
        if (c.factory) {
            writeFresh(root, FACTORY_SETTING_FILE_PATH, c.factory);
        }
        // The message replaces a null factory text with a word, because streaming a null character
        // pointer is undefined.
        EXPECT_EQ(getDefaultCurrent(), c.expected) << c.maxCurrent << " " << (c.factory ? c.factory : "none");
    }
}

// Asking for the default current also has a side effect: MaxCurrent in the parameter record is
// brought up to the store's value, from 1 to 200 here. Other fields, such as the token, must
// survive it.
TEST_F(DeviceHelpersTest, DefaultCurrentRefillsThePrintParameters) {
    store()->setIntValueToTorveMachine("MaxCurrent", 200);
    editPrintParamater([](PrintParamater &p) {
        p.MaxCurrent = 1;
        p.jwtToken = "token";
    });
    // There is no factory file in this root, so the result is the upper limit itself.
    EXPECT_EQ(getDefaultCurrent(), 200u);
    EXPECT_EQ(readPrintParamater().MaxCurrent, 200);
    EXPECT_EQ(readPrintParamater().jwtToken, "token");
}

// The expected bytes for the 300-pixel line are built in code because 24 equal bytes stand in the
// middle: 3 + 24 + 3 makes 30 bytes in all.
std::vector<unsigned char> longLine() {
    std::vector<unsigned char> bytes = {0x80, 0xBE, 0x7D};
    bytes.insert(bytes.end(), 24, 0xBE);
    bytes.insert(bytes.end(), {0x7D, 0xBE, 0x17});
    return bytes;
}

// The panel size comes from the store and the grid is stretched over it: a grid of 1 by 2 on 8 by
// 2 pixels gives each cell 4 columns and both rows. Four cells on 2 pixels get half a pixel each,
// so nothing is coded.
TEST_F(DeviceHelpersTest, ClearImageCodesRunsPerHalfLine) {
    struct Case {
        int width;
        int height;
        int rows;
        int cols;
        std::vector<unsigned char> grid;
        std::vector<unsigned char> expected;
    };
    const Case cases[] = {
        {8, 2, 1, 2, {255, 100}, {0x00, 0x00, 0x02, 0xB0, 0x03, 0x00, 0x00, 0x02, 0xB0, 0x03}},
        {10, 2, 1, 1, {10},
         {0x80, 0x84, 0x84, 0x84, 0x84, 0x84, 0x04, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x04}},
        {8, 4, 2, 2, {200, 0, 254, 255},
         {0x00, 0xE1, 0x02, 0x80, 0x03, 0xE1, 0xE1, 0x02, 0x80, 0x03, 0xFC, 0x03, 0x00, 0x03, 0xFC, 0x03, 0x00,
          0x03}},
        // Runs are at most 125 pixels and never cross the middle of a 300-pixel line: after the first run
        // the pixels up to the middle are coded one by one.
        {300, 1, 1, 1, {128}, longLine()},
        // A panel narrower than 2 pixels has no middle, and does not divide by zero.
        {1, 2, 1, 1, {10}, {0x80, 0x84}},
        // Cells narrower than a pixel code nothing; the first grid line is still there once.
        {2, 2, 1, 4, {1, 2, 3, 4}, {}},
    };
    for (const Case &c : cases) {
        store()->setIntValueToTorveMachine("OriginalResolutionX", c.width);
        store()->setIntValueToTorveMachine("OriginalResolutionY", c.height);
        // A copy is needed because the cases are const and the function takes a pointer to data it
        // may change.
        std::vector<unsigned char> grid = c.grid;
        unsigned char *out = changeQspiClearImage(grid.data(), c.rows, c.cols);
        // The function returns a bare pointer, so the length has to come from g_clearBufCount. The
        // bytes are copied at once because the next call replaces the buffer.
        const std::vector<unsigned char> got = out ? std::vector<unsigned char>(out, out + g_clearBufCount)
                                                   : std::vector<unsigned char>();
        EXPECT_EQ(got, c.expected) << c.width << "x" << c.height;
        EXPECT_EQ(out, g_clearBuf);
        EXPECT_EQ(g_clearBufCount, static_cast<int>(c.expected.size()));
    }
}

// An image is made first, so that the null call has something to release. Pointer and count must
// go back together, or a reader would use a length without a buffer.
TEST_F(DeviceHelpersTest, ClearImageWithoutAGridReleasesTheOldOne) {
    store()->setIntValueToTorveMachine("OriginalResolutionX", 8);
    store()->setIntValueToTorveMachine("OriginalResolutionY", 2);
    unsigned char grid[] = {1, 2};
    ASSERT_NE(changeQspiClearImage(grid, 1, 2), nullptr);
    EXPECT_EQ(changeQspiClearImage(nullptr, 0, 0), nullptr);
    EXPECT_EQ(g_clearBuf, nullptr);
    EXPECT_EQ(g_clearBufCount, 0);
    // A negative column count is refused like a missing grid, even though the grid pointer is
    // valid.
    EXPECT_EQ(changeQspiClearImage(grid, 1, -1), nullptr);
}

// The function returns true while a matching program runs, whatever its name may suggest.
TEST_F(DeviceHelpersTest, ProcessCheckFindsARunningProgramByName) {
    // The random part makes the marker unique, so no other process on the machine can match it by
    // chance.
    const QString marker = "probe-" + QUuid::createUuid().toString(QUuid::Id128);
    EXPECT_FALSE(isProcExit(marker));
    EXPECT_FALSE(isProcExit(""));

    QProcess child;
    // The marker is a trailing argument that the script ignores, so a match shows that the whole
    // command line is searched and not just the program's name.
    child.start(TESSARON_PYTHON, {"-c", "import time; time.sleep(30)", marker});
    ASSERT_TRUE(child.waitForStarted(5000));
    EXPECT_TRUE(isProcExit(marker));
    EXPECT_FALSE(isProcExit(marker.toUpper()));  // letter case counts
    child.kill();
    // Waiting collects the ended child, so that no leftover process entry remains when the last
    // check looks for the marker.
    child.waitForFinished(5000);
    EXPECT_FALSE(isProcExit(marker));
}

}  // namespace
