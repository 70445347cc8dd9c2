// Measured grid to mask: the grid file, the interpolation into the mask file, the parameter file and the
// fixture's data lines.
#include <gtest/gtest.h>

#include <QProcess>

#include "configtestsupport.h"
#include "config/klparsefilemanager.h"
#include "maskcal/lightgrid.h"
#include "maskcal/mengcalibrate.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "maskfile/maskroottest.h"
#include "testsupport.h"

namespace {

// Tests write a grid file, a parameter group or a mask under the temporary device root, then let
// MengCalibrate work on them and compare files, return codes or the parameters read. The light
// grids are globals that SetUp does not touch, so a test that fills them releases them first.
class MaskDataTest : public MaskRootTest {
protected:
    void SetUp() override {
        // The settings manager is a singleton shared by all tests, so values left by an earlier
        // one are dropped before the machine name is set. That name is also the group header
        // writeParams puts into the parameter file.
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("TorveMachine", "QX61");
        setPanel(24, 12);
        MaskFile::resetClearMask();
        // The placeholder files bring the two directories into being before the code under test
        // writes into them.
        root.write("/device/config/.keep", "");
        root.write("/tmp/.keep", "");
    }
    // Takes bare key=value lines; the group header is added here.
    void writeParams(const std::string &group) {
        // A fresh time: the settings reader trusts a cached file of the same size and time.
        writeFresh(root, MENG_CALIBRATE_INI_PATH, "[QX61]\n" + group);
    }
    // The mask file as python reads it: rows, cols and the cells.
    std::vector<int> maskByPython() {
        // Reading the file outside the C++ mask code keeps a shared layout mistake from cancelling
        // out. Rows and cols are big-endian 32-bit numbers at bytes 20 and 24, and the cells
        // follow row by row from byte 28, so a 3 x 4 mask yields 14 numbers.
        QProcess p;
        p.start(TESSARON_PYTHON,
                {"-c",
                 "import struct,sys\nd=open(sys.argv[1],'rb').read()\nr,c=struct.unpack('>II',d[20:28])\n"
                 "print(r,c,*d[28:28+r*c])",
                 QString::fromStdString(root.path(MENG_DATA_FILE_PATH))});
        // If python does not start or gives no output within 10 seconds, the list stays empty and
        // the caller's comparison fails.
        p.waitForFinished(10000);
        std::vector<int> out;
        for (const QString &n : QString::fromUtf8(p.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts)) {
            out.push_back(n.toInt());
        }
        return out;
    }
};

TEST_F(MaskDataTest, GridFileBecomesTheInterpolatedMask) {
    // The 24 x 12 panel from SetUp could not take the second case, as 12 is not divisible by its 8
    // columns.
    setPanel(24, 24);  // divisible by every mask size below
    struct Case {
        const char *csv;
        const char *params;
        // Cells between two measured values are the left value plus a share of the difference cut
        // toward zero. From 255 to 250 over three steps the shares are 5/3 and 10/3, cut to 1 and
        // 3, which gives 254 and 252. Between rows it works alike: 255 above 248 gives 252
        // halfway.
        std::vector<int> mask;  // rows, cols, cells
    } cases[] = {
        {"255,250,\n248,255,\n", "nMultipleRow=3\nnMultipleCol=4\n",
         {3, 4, 255, 254, 252, 250, 252, 252, 252, 252, 248, 250, 252, 255}},
        // Three values widened to eight: the second gap takes the extra value.
        {"0,100,200,\n0,100,200,\n", "nMultipleRow=2\nnMultipleCol=8\n",
         {2, 8, 0, 33, 66, 100, 125, 150, 175, 200, 0, 33, 66, 100, 125, 150, 175, 200}},
        // Out-of-range fields read as 255, text as 0; a short line ends the grid.
        {"300,-5,\nabc,7,\n1\n9,9,\n", "nMultipleRow=2\nnMultipleCol=2\n", {2, 2, 255, 255, 0, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.csv);
        root.write(MENG_ORG_DATA_FILE_PATH, c.csv);
        writeParams(std::string("devName=F1\n") + c.params);
        MengCalibrate cal;  // construction rebuilds the mask
        EXPECT_EQ(maskByPython(), c.mask);
        // The mask has already been read under its final name, so a _tmp file still here would be
        // a leftover of the save.
        EXPECT_FALSE(root.exists(MENG_DATA_FILE_PATH "_tmp"));
    }
}

// A rebuild that fails must leave the stored mask byte for byte as it was, both when the
// constructor tries it and when generateCalData is called directly. The second call is needed
// because a constructor cannot return the code.
TEST_F(MaskDataTest, UnusableGridKeepsTheMaskInPlace) {
    const std::string imported = maskFile(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char *name;
        // Every value is followed by a comma, and the last comma opens no further field:
        // "255,\n250,\n" is two rows of one column. It therefore passes the comma check that
        // returns -3 and fails on its size with -4.
        const char *csv;  // nullptr: no grid file
        const char *params;
        int result;
    } cases[] = {
        {"no grid file", nullptr, "nMultipleRow=4\nnMultipleCol=4\n", -1},
        {"first line without a comma", "255 250\n", "nMultipleRow=4\nnMultipleCol=4\n", -3},
        {"one measured row", "255,250,\n", "nMultipleRow=4\nnMultipleCol=4\n", -4},
        {"one measured column", "255,\n250,\n", "nMultipleRow=4\nnMultipleCol=4\n", -4},
        {"target smaller than the grid", "1,2,3,\n4,5,6,\n", "nMultipleRow=2\nnMultipleCol=2\n", -4},
        {"no parameter file: target 1 x 1", "1,2,\n3,4,\n", nullptr, -4},
        // The loader would replace a 5-row mask on a 24-wide panel by the white default.
        {"mask size the panel cannot take", "1,2,\n3,4,\n", "nMultipleRow=5\nnMultipleCol=4\n", -4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed because a case with nullptr would otherwise read what the case
        // before it wrote.
        root.remove(MENG_ORG_DATA_FILE_PATH);
        root.remove(MENG_CALIBRATE_INI_PATH);
        if (c.csv != nullptr) {
            root.write(MENG_ORG_DATA_FILE_PATH, c.csv);
        }
        if (c.params != nullptr) {
            writeParams(std::string("devName=F1\n") + c.params);
        }
        // This 4 x 2 mask fits the 24 x 12 panel, so its own size gives no reason to replace it.
        root.write(MENG_DATA_FILE_PATH, imported);
        MengCalibrate cal;
        EXPECT_EQ(root.read(MENG_DATA_FILE_PATH), imported);
        EXPECT_EQ(cal.generateCalData(), c.result);
        EXPECT_EQ(root.read(MENG_DATA_FILE_PATH), imported);
    }
}

// The result is 0 for a file that was read, -1 for no file and -2 for an empty devName. The check
// then looks at the parameters the object holds after the read.
TEST_F(MaskDataTest, ParameterFileEdgeCases) {
    struct Case {
        const char *name;
        const char *group;  // nullptr: no file
        int result;
        std::function<void(const MengCalibratePara &)> check;
    } cases[] = {
        {"no file keeps the defaults", nullptr, -1,
         [](const MengCalibratePara &p) {
             // Without a file the multiples stay at 1, while a file that lacks them or sets 0
             // gives 2, as the next case shows.
             EXPECT_EQ(p.nMultipleRow, 1);
             EXPECT_EQ(p.nMultipleCol, 1);
             EXPECT_TRUE(p.needcheck);
             EXPECT_EQ(p.screenBrighMin, 0u);
             EXPECT_EQ(p.screenBrighMax, std::numeric_limits<unsigned>::max());
             EXPECT_EQ(p.nMaskMax, 0u);
         }},
        {"zero and missing multiples become 2, empty uniformity keeps 80", "devName=F1\nnMultipleRow=0\nnUniPercentMin=\n", 0,
         [](const MengCalibratePara &p) {
             EXPECT_EQ(p.nMultipleRow, 2);
             EXPECT_EQ(p.nMultipleCol, 2);
             EXPECT_EQ(p.nUniPercentMin, 80u);
             // A file that does not name needcheck turns it off, although it is on when there is
             // no file at all.
             EXPECT_FALSE(p.needcheck);
             EXPECT_FALSE(p.needSetCurrent);
         }},
        {"every key", "devName=F1\nstrCalModels=CMD\nneedcheck=true\nneedSetCurrent=true\nmirrored=XY\n"
                      "nMultipleRow=40\nnMultipleCol=60\nscreenBrighMax=5000\nscreenBrighMin=3000\nnMaskMax=7\n"
                      "iThreshold=30\nnBrightTargetIni=3500\nnUniPercentMin=85\nfStartPosX=12\nfStartPosY=14\n"
                      "fPhysicalX=120.5\nfPhysicalY=68.25\nbCalToolAutoWalk=true\n",
         0,
         [](const MengCalibratePara &p) {
             EXPECT_EQ(p.devName, "F1");
             EXPECT_EQ(p.strCalModels, "CMD");
             EXPECT_TRUE(p.needcheck && p.needSetCurrent && p.bCalToolAutoWalk);
             EXPECT_EQ(p.mirrored, "XY");
             EXPECT_EQ(p.nMultipleRow, 40);
             EXPECT_EQ(p.nMultipleCol, 60);
             EXPECT_EQ(p.screenBrighMax, 5000u);
             EXPECT_EQ(p.screenBrighMin, 3000u);
             EXPECT_EQ(p.nMaskMax, 7u);
             EXPECT_EQ(p.iThreshold, 30);
             EXPECT_EQ(p.nBrightTargetIni, 3500u);
             EXPECT_EQ(p.nUniPercentMin, 85u);
             EXPECT_EQ(p.strStartPosX, "12");
             EXPECT_EQ(p.strStartPosY, "14");
             EXPECT_FLOAT_EQ(p.fPhysicalX, 120.5f);
             EXPECT_FLOAT_EQ(p.fPhysicalY, 68.25f);
         }},
        {"empty devName stops reading", "devName=\nnMultipleRow=40\nneedcheck=true\n", -2,
         [](const MengCalibratePara &p) {
             // The 40 in the file is not taken: reading ends at the empty devName, before the
             // multiples.
             EXPECT_EQ(p.nMultipleRow, 1);
             EXPECT_TRUE(p.needcheck);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        root.remove(MENG_CALIBRATE_INI_PATH);
        if (c.group != nullptr) {
            writeParams(c.group);
        }
        MengCalibrate cal;
        EXPECT_EQ(cal.readParaFromIni(), c.result);
        c.check(cal.para());
    }
}

TEST_F(MaskDataTest, DataLinesLandInsideTheGrid) {
    // The grids may still hold cells from another test, and the first line below is dropped only
    // while there is no grid.
    g_nLigthData.release();
    g_originalData.release();
    unsigned count = 0;
    writeData("D200 R0 C0 L999", count);  // no grid yet: dropped
    EXPECT_EQ(count, 0u);
    mallocForLightData(4, 5);  // 2 x 3 points with the border
    struct Case {
        const char *line;
        bool xyd;
        // Point numbers in a line count from 0 without the border, so the cell is one further in
        // each direction: R1 C2 lands in cell (2, 3). R3 would need row 4, which a grid of 4 rows
        // does not have.
        unsigned row, col;  // cell
        // Values are kept in one byte, so 300 is stored as 300 - 256 = 44.
        unsigned char value;
        uint32_t raw;
        unsigned counted;
    } cases[] = {
        {"D200 R1 C2 L999", false, 2, 3, 200, 999, 1},
        {"D201 R0 C0", false, 1, 1, 201, 0, 1},
        {"D300 R0 C1 L5\nD9 R0 C0 L1", false, 1, 2, 300 & 0xff, 5, 1},
        {"X1 Y2 V77 L888", true, 2, 3, 77, 0, 1},     // four fields: no raw reading
        {"X0 Y1 V78 L889 Z1", true, 1, 2, 78, 889, 1},  // five fields: raw reading
        {"D1 R3 C0 L5", false, 0, 0, 0, 0, 0},          // row outside the grid
        {"X0 Y4 V5 L1 Z", true, 0, 0, 0, 0, 0},         // column outside the grid
        {"D1 R0", false, 0, 0, 0, 0, 0},                // too few fields
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Cases share cells: the fourth writes to (2, 3), where the first left a raw reading of
        // 999. Clearing it makes the expected 0 independent of the order of the cases.
        g_originalData.set(c.row, c.col, 0);
        unsigned n = 0;
        c.xyd ? writeDataXYD(c.line, n) : writeData(c.line, n);
        EXPECT_EQ(n, c.counted);
        if (c.counted > 0) {
            EXPECT_EQ(g_nLigthData.at(c.row, c.col), c.value);
            EXPECT_EQ(g_originalData.at(c.row, c.col), c.raw);
        }
    }
    // The lines with a row or column outside the grid did not enlarge it.
    EXPECT_EQ(g_nLigthData.rows(), 4u);
    mallocForLightData(6, 7);  // a larger run grows the grids and keeps what they held
    EXPECT_EQ(g_nLigthData.rows(), 6u);
    EXPECT_EQ(g_nLigthData.cols(), 7u);
    // The 77 comes from the fourth case, which overwrote the 200 of the first in the same cell.
    EXPECT_EQ(g_nLigthData.at(2, 3), 77);

    writeOtherData("MAX4100 MIN3900 UNI95");
    EXPECT_EQ(g_nMAX, 4100u);
    EXPECT_EQ(g_nMIN, 3900u);
    EXPECT_EQ(g_nUNI, 95u);
    // Without the third field the line is dropped as a whole, so the earlier maximum stays.
    writeOtherData("MAX1 MIN2");
    EXPECT_EQ(g_nMAX, 4100u);
}

TEST_F(MaskDataTest, ExportsAndDumpsReadBack) {
    g_nLigthData.release();
    g_originalData.release();
    mallocForLightData(2, 3);
    // The exported grid holds 255 minus these values: 12 becomes 243 and 7 becomes 248. The raw
    // readings are written unchanged to a file of their own.
    const unsigned char light[2][3] = {{0, 5, 12}, {7, 0, 4}};
    for (unsigned r = 0; r < 2; ++r) {
        for (unsigned c = 0; c < 3; ++c) {
            g_nLigthData.set(r, c, light[r][c]);
            g_originalData.set(r, c, 4000 + r * 10 + c);
        }
    }
    MengCalibrate cal;
    cal.setGridSize(2, 3);
    // The test run has to come before the calibration, since the check that no grid file exists
    // could not hold afterwards.
    cal.setCalibrating(false);  // a test run never writes the grid file
    EXPECT_EQ(cal.saveDataToCsvFiles(false), 0);
    EXPECT_FALSE(root.exists(MENG_ORG_DATA_FILE_PATH));
    EXPECT_EQ(root.read("/tmp/mengToolOriginal.csv"), "255,250,243,\n248,255,251,\n");
    EXPECT_EQ(root.read("/tmp/mengLight.csv"), "4000,4001,4002,\n4010,4011,4012,\n");
    cal.setCalibrating(true);
    EXPECT_EQ(cal.saveDataToCsvFiles(false), 0);
    EXPECT_EQ(root.read(MENG_ORG_DATA_FILE_PATH), "255,250,243,\n248,255,251,\n");

    root.write(MENG_DATA_FILE_PATH, maskFile(2, 3, {10, 20, 30, 40, 50, 60}));
    // Dumps the first five cells, two to a line, whatever the three columns of the mask itself.
    // The lines have no closing comma, unlike those of the grid export.
    cal.test_doc_data(5, 2);
    EXPECT_EQ(root.read("/tmp/mengOrgData_bin_test.csv"), "10,20\n30,40\n50\n");
    unsigned char bytes[] = {1, 22, 255};
    cal.save_deal_data(bytes, 3, 0, true);
    EXPECT_EQ(root.read("/tmp/mengOrgData_deal.csv"), "1,22,255,\n");
}

TEST_F(MaskDataTest, RunMaskCopyIsWhiteForACalibrationAndTheFileForATest) {
    root.write(MENG_DATA_FILE_PATH, maskFile(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
    // There is no grid file in this test, so construction leaves the mask just written in place.
    MengCalibrate cal;
    cal.resetClearData(MENG_DATA_FILE_PATH);
    EXPECT_EQ(cal.runMaskRows(), 4);
    EXPECT_EQ(cal.runMask(), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Without a path the run gets a white 2 x 2 mask, which also becomes the current mask. Only
    // the copies in memory change; the stored file must survive, as the last check shows.
    cal.resetClearData(QString());
    EXPECT_EQ(cal.runMask(), std::vector<unsigned char>(4, 255));
    EXPECT_EQ(MaskFile::currentMask()->rows, 2);
    EXPECT_EQ(MaskFile::currentMask()->cells, std::vector<unsigned char>(4, 255));
    EXPECT_EQ(root.read(MENG_DATA_FILE_PATH), maskFile(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
