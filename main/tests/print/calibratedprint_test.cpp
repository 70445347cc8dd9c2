// A mask calibration and then a print, in one program run: the print's exposure images carry the mask the
// calibration has just built from the fixture's grid, without a restart.
#include <gtest/gtest.h>

#include <QFile>

#include <memory>
#include <string>
#include <vector>

#include "maskcal/maskfilebytes.h"
#include "maskcal/fixturesim.h"
#include "configtestsupport.h"
#include "kldlpv4/kldlpv4read.h"
#include "maskcal/lightgrid.h"
#include "maskcal/mengcalibrate.h"
#include "printenginefixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readBytes(const std::string &path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray b = f.readAll();
    return Bytes(b.begin(), b.end());
}

using Mask = MaskFileBytes;

class CalibratedPrintTest : public PrintEngineTest {
protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        // No mask yet: the fixture's panel is measured plain white.
        root.remove("/device/mengData.doc");
        MaskFile::resetClearMask();
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->setStringValueToTorveMachine("TorveMachine", "QX61");
        store->setStringValueToTorveMachine("SendImageType", "fb");
        creatPrintParamaterFromFile();
        root.write("/tmp/.keep", "");
        g_nLigthData.release();
        g_originalData.release();
        MengCalibrate::setTimeScale(0.01);
        // The fixture's 3 x 4 points with their border, 5 x 6, into 8 x 6 cells: whole pixels of the 24 x 12
        // panel and of its 8 x 12 frame buffer.
        writeFresh(root, MENG_CALIBRATE_INI_PATH, "[QX61]\ndevName=F1\nneedcheck=false\nnMultipleRow=8\nnMultipleCol=6\n");
    }
    void TearDown() override {
        MengCalibrate::setTimeScale(1.0);
        PrintEngineTest::TearDown();
    }
};

// What the panel shows for a layer through a mask: its rows across the frame buffer's width from the far edge,
// its columns down the height; three sub-pixels to a pixel, each dimmed to m / 255 (in reverse order).
Bytes masked(const std::vector<unsigned char> &gray, int w, int h, const Mask &m) {
    Bytes out(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int v = m.rows > 0 ? m.at((w - 1 - x) / (w / m.rows), y / (h / m.cols)) : 255;
            const unsigned char *in = gray.data() + (static_cast<size_t>(y) * w + x) * 3;
            unsigned char *o = out.data() + (static_cast<size_t>(y) * w + x) * 4;
            o[0] = static_cast<unsigned char>(v * in[2] / 255);
            o[1] = static_cast<unsigned char>(v * in[1] / 255);
            o[2] = static_cast<unsigned char>(v * in[0] / 255);
            o[3] = 255;
        }
    }
    return out;
}

TEST_F(CalibratedPrintTest, TheNextPrintCarriesTheNewMask) {
    const std::string state = root.path("/tmp/board.state");
    auto board = startBoard({"--state", QString::fromStdString(state)});
    ASSERT_TRUE(board->ok());  // a board that does not start fails the test
    printerSerial()->setReplyWaitMs(kBoardAnswerWaitMs);
    FixtureSim fixture(QString::fromStdString(root.path("/dev/ttyUSB0")),
                       {"--board-state", QString::fromStdString(state), "--fb", QString::fromStdString(root.path("/dev/fb0")),
                        "--time-scale", "0.01", "--grid", "3x4", "--panel", "3000,2000,1000", "--full-current", "80"});
    ASSERT_TRUE(fixture.ok());

    {
        MengCalibrate cal;
        cal.startMengCal(true);
        pumpUntil([&cal] { return MengCalibrate::getMengCalState() == 4 && cal.wait(10); }, 60000);
        ASSERT_TRUE(cal.isFinished()) << fixture.lines("in").join("|").toStdString();
        EXPECT_EQ(MengCalibrate::getMengCalDate().text, "pass，校正通过，蒙版生成");
    }
    const Mask mask = readMaskFileBytes(readBytes(root.path(MENG_DATA_FILE_PATH)));
    ASSERT_EQ(mask.rows, 8);
    ASSERT_EQ(mask.cols, 6);
    ASSERT_EQ(mask.cells.size(), 48u);

    const std::string path = writeSpecFile();
    ASSERT_TRUE(KLController::selectPrintFile(path, false));
    const int layers = static_cast<int>(jobFile.centroids.size());
    pumpUntil([&] {
        const std::vector<int> states = publishedStates();
        return !states.empty() && states.back() == 2 && m678(*board).size() == layers;
    }, 30000);
    ASSERT_EQ(m678(*board).size(), layers);

    KLDLPV4::KLDLPV4Read reader;
    ASSERT_EQ(reader.openDlpFile(path, false), 0);
    ASSERT_EQ(reader.parseFile(), 0);
    const int w = jobFile.width / 3;
    const int h = jobFile.height;
    int dimmed = 0;
    for (int i = 0; i < layers; ++i) {
        SCOPED_TRACE(i);
        const std::vector<unsigned char> gray =
            reader.readLayerImage(reader.headerSettings(), reader.layerDef()[static_cast<size_t>(i)], i,
                                  reader.layerDefEx()[static_cast<size_t>(i)]);
        const Bytes shown = readBytes(dumps->path().toStdString() + "/layer-" + std::to_string(i) + ".raw");
        EXPECT_EQ(shown, masked(gray, w, h, mask));
        dimmed += shown != masked(gray, w, h, Mask()) ? 1 : 0;
    }
    // The uneven panel's mask dims the lit parts of the layers: the print differs from an unmasked one.
    EXPECT_GT(dimmed, 0);
}

}  // namespace
