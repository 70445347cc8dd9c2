// Whole mask calibrations against both simulators: the fixture simulator measures the panel the printer shows
// on its file-backed frame buffer, lit at the LED current the motion-board simulator was given.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <memory>

#include "maskfilebytes.h"
#include "configtestsupport.h"
#include "fbport.h"
#include "fixturesim.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialmanager.h"
#include "maskcal/calsteps.h"
#include "maskcal/lightgrid.h"
#include "maskcalmachine.h"
#include "maskcal/mengcalibrate.h"
#include "motionboardsim.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

const char *const kFixture = "/dev/ttyUSB0";
// The smallest panel that gets a clear-screen picture: 540 x 2560, three sub-pixels to a frame-buffer pixel.
const int kFbWidth = 180;
const int kFbHeight = 2560;

using Mask = MaskFileBytes;


// One point the fixture measured: "seen <fx> <fy> uv=<0|1> current=<c> grey=<g> light=<l>".
struct Seen {
    int uv = -1;
    int grey = -1;
    double light = -1;
};

std::vector<Seen> seenPoints(const FixtureSim &fixture) {
    std::vector<Seen> out;
    for (const QString &line : fixture.lines("seen")) {
        Seen s;
        for (const QString &f : line.split(' ')) {
            const QString value = f.section('=', 1);
            if (f.startsWith("uv=")) {
                s.uv = value.toInt();
            } else if (f.startsWith("grey=")) {
                s.grey = value.toInt();
            } else if (f.startsWith("light=")) {
                s.light = value.toDouble();
            }
        }
        out.push_back(s);
    }
    return out;
}

class MaskCalSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        maskcaltest::setUpMachine(root, 540, 2560);
        fb = root.path("/dev/fb0");
        state = root.path("/tmp/board.state");
        ASSERT_TRUE(fbport::createFileFramebuffer(fb, kFbWidth, kFbHeight, 32));
    }
    void TearDown() override {
        setPrinterSerial(nullptr);
        MengCalibrate::setPresenceReadMs(100);
        maskcaltest::tearDownMachine();
    }
    // A fresh time: the settings reader trusts a cached file of the same size and time.
    void params(const std::string &keys) { writeFresh(root, MENG_CALIBRATE_INI_PATH, "[QX61]\ndevName=F1\n" + keys); }

    // The motion-board simulator publishing its light state, and the fixture simulator reading it and the frame
    // buffer; false when either is not there.
    bool startSimulators(const QStringList &fixtureArgs) {
        board = std::make_unique<SimBoard>(0.001, QStringList{"--state", QString::fromStdString(state)});
        if (!board->ok()) {
            return false;
        }
        auto port = std::make_shared<KLSerialControl>(board->pty(), 115200);
        port->setReplyWaitMs(kBoardAnswerWaitMs);
        setPrinterSerial(port);
        fixture = std::make_unique<FixtureSim>(
            QString::fromStdString(root.path(kFixture)),
            QStringList{"--board-state", QString::fromStdString(state), "--fb", QString::fromStdString(fb),
                        "--time-scale", "0.01"} +
                fixtureArgs);
        // The start's presence check reads the simulator's answer as it comes: a loaded machine, or the
        // emulator both programs run under in the board build, may let it answer past the fixture's 100 ms.
        MengCalibrate::setPresenceReadMs(20000);
        return fixture->ok();
    }

    // One run from start to its end (state 4 and the thread done); the result record. The run's light target
    // is kept in lastTarget.
    MengCalibrateUiData run(bool calibrate, int ms = 30000) {
        fixture->clear();
        MengCalibrate cal;
        cal.startMengCal(calibrate);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < end) {
            ended = MengCalibrate::getMengCalState() == 4 && cal.wait(10);
            QThread::msleep(ended ? 0 : 5);
        }
        EXPECT_TRUE(ended) << fixture->lines("in").join("|").toStdString();
        if (!ended) {
            cal.cmdStopMengCal();  // the object must outlive its run
            cal.wait(30000);
        }
        lastTarget = cal.brightTarget();
        return MengCalibrate::getMengCalDate();
    }

    unsigned lastTarget = 0;

    // Whether the board has the UV light on, from the state it publishes.
    bool uvOn() const {
        QFile f(QString::fromStdString(state));
        return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).split('\n').contains("uv=1");
    }

    // The grey level of every frame-buffer pixel (its first colour byte), row by row.
    std::vector<unsigned char> fbGreys() const {
        const std::string bytes = root.read("/dev/fb0");
        std::vector<unsigned char> greys;
        for (size_t i = 0; i + 3 < bytes.size() && greys.size() < size_t(kFbWidth) * kFbHeight; i += 4) {
            greys.push_back(static_cast<unsigned char>(bytes[i]));
        }
        return greys;
    }
    // The white panel corrected by a mask that divides the frame buffer: its rows across the width from the far
    // edge, its columns down the height.
    static std::vector<unsigned char> corrected(const Mask &m) {
        std::vector<unsigned char> greys;
        if (m.rows < 1 || m.cols < 1 || kFbWidth % m.rows != 0 || kFbHeight % m.cols != 0) {
            return greys;
        }
        for (int y = 0; y < kFbHeight; ++y) {
            for (int x = 0; x < kFbWidth; ++x) {
                greys.push_back(m.at((kFbWidth - 1 - x) / (kFbWidth / m.rows), y / (kFbHeight / m.cols)));
            }
        }
        return greys;
    }

    TempDeviceRoot root;
    std::string fb;
    std::string state;
    std::unique_ptr<SimBoard> board;
    std::unique_ptr<FixtureSim> fixture;
};

// A panel 70 % as bright at its darkest measured point as at its brightest. Without a mask a test fails; a
// calibration under the plain white panel stores a mask; a test through that mask then finds it even.
TEST_F(MaskCalSimTest, CalibrationEvensOutTheUnevenPanelForTheNextTest) {
    // The 3 x 4 points and their border spread over 9 x 16 mask cells with every point on a cell of its own.
    params("needcheck=true\nscreenBrighMin=3000\nscreenBrighMax=6000\nnMultipleRow=9\nnMultipleCol=16\n");
    ASSERT_TRUE(startSimulators({"--grid", "3x4", "--panel", "3000,2000,1000"}));
    const std::vector<unsigned char> white(size_t(kFbWidth) * kFbHeight, 255);

    const struct {
        const char *name;
        bool calibrate;
        QString text;
        bool masked;  // the panel showed the stored mask
    } runs[] = {
        {"test without a mask", false, "fail, 请重新进行白图校正", false},
        {"calibration", true, "pass，校正通过，蒙版生成", false},
        {"test with the new mask", false, "pass, 蒙版均匀度通过", true},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.name);
        const MengCalibrateUiData result = run(r.calibrate);
        EXPECT_EQ(result.text, r.text) << result.uniPercent << " " << result.midLight;
        EXPECT_EQ(result.errorFlag, r.text.startsWith("pass") ? 0u : 1u);

        // Every point measured under the lit panel: plain white, or dimmed where the panel is bright.
        const std::vector<Seen> seen = seenPoints(*fixture);
        ASSERT_EQ(seen.size(), 12u);
        double lowest = 1e9, highest = 0;
        int dimmed = 0;
        for (const Seen &s : seen) {
            EXPECT_EQ(s.uv, 1);
            dimmed += s.grey < 255 ? 1 : 0;
            lowest = std::min(lowest, s.light);
            highest = std::max(highest, s.light);
        }
        EXPECT_EQ(dimmed, r.masked ? 11 : 0);  // all but the darkest point
        EXPECT_EQ(lowest / highest >= 0.95, r.masked) << lowest << " / " << highest;

        const Mask mask = readMaskFileBytes(root.read(MENG_DATA_FILE_PATH));
        EXPECT_EQ(fbGreys(), r.masked ? corrected(mask) : white);
        EXPECT_FALSE(uvOn());  // dark afterwards
        EXPECT_EQ(fixture->lastIn("reboot "), "reboot ");
        if (r.calibrate) {
            ASSERT_EQ(mask.rows, 9);
            ASSERT_EQ(mask.cols, 16);
            EXPECT_EQ(mask.cells.size(), 144u);
            EXPECT_EQ(MaskFile::currentMask()->cells, mask.cells);  // printing uses it from now on
        }
    }
}

// A panel of QX31's shape, smaller than the tallest panels (300 x 240 sub-pixels, a frame buffer of 100 x 240),
// left dark by the last print: the run lights it white all over, so the fixture reads light at every point.
TEST_F(MaskCalSimTest, SmallerPanelIsLitWhiteForTheRun) {
    maskcaltest::setUpMachine(root, 300, 240);
    ASSERT_TRUE(fbport::createFileFramebuffer(fb, 100, 240, 32));
    params("needcheck=true\nscreenBrighMin=3000\nscreenBrighMax=6000\n");
    ASSERT_TRUE(startSimulators({"--grid", "3x4", "--panel", "3000,0,0"}));

    const MengCalibrateUiData result = run(false);
    EXPECT_EQ(result.text, "pass, 蒙版均匀度通过") << result.uniPercent << " " << result.midLight;
    const std::vector<Seen> seen = seenPoints(*fixture);
    ASSERT_EQ(seen.size(), 12u);
    for (const Seen &s : seen) {
        EXPECT_EQ(s.uv, 1);
        EXPECT_EQ(s.grey, 255);
    }
}

// A mask size the panel cannot be divided into would be thrown away for the white default when loaded: the
// calibration says so and the mask in use stays.
TEST_F(MaskCalSimTest, MaskSizeThePanelCannotTakeFailsTheCalibrationAndKeepsTheMask) {
    std::vector<unsigned char> cells(9 * 16);
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i] = static_cast<unsigned char>(200 + i % 50);
    }
    const std::string inUse = maskFile(9, 16, cells);
    root.write(MENG_DATA_FILE_PATH, inUse);
    // 540 is not divisible by 8 rows (nor 2560 by 6 columns).
    params("needcheck=true\nscreenBrighMin=3000\nscreenBrighMax=6000\nnMultipleRow=8\nnMultipleCol=6\n");
    ASSERT_TRUE(startSimulators({"--grid", "3x4", "--panel", "3000,2000,1000"}));

    const MengCalibrateUiData result = run(true);
    EXPECT_EQ(result.text, "fail, 蒙版数据文件保存失败");
    EXPECT_EQ(result.errorFlag, 1u);
    EXPECT_EQ(root.read(MENG_DATA_FILE_PATH), inUse);
    EXPECT_EQ(MaskFile::currentMask()->cells, cells);
    EXPECT_FALSE(uvOn());
}

// The moves the printer sends to the fixture, in order, without their trailing blank.
QStringList movesSent(const FixtureSim &fixture) {
    QStringList moves;
    for (const QString &line : fixture.lines("in")) {
        if (line.startsWith("G0 ")) {
            moves << line.trimmed();
        }
    }
    return moves;
}

QString move(float distance, int direction, int motor) { return moveCommand(distance, 40, direction, motor, 40).trimmed(); }

// Both motors home, then the offsets to grid point (0, 0).
QStringList toZeroPoint(const MengCalibratePara &p) {
    return {p.homeCmdX.trimmed(), p.homeCmdY.trimmed(), move(p.fZeroOffsetX, 0, 1), move(p.fZeroOffsetY, 0, 0)};
}

// From point (0, 0) the serpentine path over the whole grid, one move after every point.
QStringList serpentine(const MengCalibratePara &p) {
    QStringList moves;
    for (unsigned i = 0; i < unsigned(p.nPointsX) * p.nPointsY; ++i) {
        unsigned x = 0, y = 0;
        serpentinePoint(i, p.nPointsX, x, y);
        moves << serpentineMove(p, x, y).trimmed();
    }
    return moves;
}

QStringList currentsSent(const SimBoard &board) { return board.frames().filter(QRegularExpression("^M355 ")); }

// The printer moves the sensor: a calibration walks the border for the darkest point, brings the LED current
// down to the target there and dims every point of the 19 x 11 grid to it; a test with the new mask then walks
// the grid again and finds it even.
TEST_F(MaskCalSimTest, PrinterDrivenCalibrationThenTest) {
    // The darkest point is the last one of the first column: 4036.7 at the full current 200, above the target.
    params("strCalModels=CMD\nneedcheck=true\nscreenBrighMin=3000\nscreenBrighMax=6000\nnBrightTargetIni=3800\n"
           "iThreshold=25\nnMultipleRow=30\nnMultipleCol=16\n");
    // The fixture notices a change of the light 40 ms late, past the printer's 22 ms (scaled) wait after a new
    // current, as on a loaded host: the reading it sent before the change still waits unread then.
    ASSERT_TRUE(startSimulators({"--panel", "4000,400,200", "--late-ms", "40"}));
    const MengCalibratePara p;

    MengCalibrateUiData result = run(true, 300000);
    EXPECT_EQ(result.text, "pass，校正通过，蒙版生成");
    // Around the grid: out along the first row and down the last column, back along the last row and up the
    // first column.
    QStringList border;
    const auto steps = [&border](int count, float distance, int direction, int motor) {
        for (int i = 0; i < count; ++i) {
            border << move(distance, direction, motor);
        }
    };
    steps(p.nPointsX - 1, p.fStepX, 0, 1);
    steps(p.nPointsY - 1, p.fStepY, 0, 0);
    steps(p.nPointsX - 1, p.fStepX, 1, 1);
    steps(p.nPointsY - 1, p.fStepY, 1, 0);
    const QStringList toDarkest{move(0, 0, 1), move(p.fStepY * (p.nPointsY - 1), 0, 0)};
    EXPECT_EQ(movesSent(*fixture), toZeroPoint(p) + border + toDarkest + toZeroPoint(p) + serpentine(p));
    // Halving steps from half the highest current until the darkest point reads within 25 of 3800: 100 (2018),
    // 150 (3028), 175 (3532), 187 (3774), 193 (3895), 190 (3835), 189 (3815). The run ends at the default current.
    const QStringList currents = currentsSent(*board);
    const int search = static_cast<int>(currents.indexOf("M355 P1 C100"));
    ASSERT_GE(search, 0);
    EXPECT_EQ(currents.mid(search), (QStringList{"M355 P1 C100", "M355 P1 C150", "M355 P1 C175", "M355 P1 C187",
                                                 "M355 P1 C193", "M355 P1 C190", "M355 P1 C189", "M355 P1 C200"}));
    // Every point was dimmed to the target: the panel there (as the fixture simulator lays the grid over it) at
    // current 189 under the grey level the grid file stores.
    const QStringList csv = QString::fromStdString(root.read(MENG_ORG_DATA_FILE_PATH)).split('\n');
    ASSERT_EQ(csv.size(), p.nPointsY + 3);
    for (int y = 0; y < p.nPointsY; ++y) {
        const QStringList row = csv[y + 1].split(',');
        for (int x = 0; x < p.nPointsX; ++x) {
            const double panel = 4000 + 400 * (1 - (y + 1) / 20.0) + 200 * ((x + 1) / 12.0);
            EXPECT_NEAR(panel * 189 / 200 * row[x + 1].toInt() / 255, 3800, 26) << x << "," << y;
        }
    }
    const Mask mask = readMaskFileBytes(root.read(MENG_DATA_FILE_PATH));
    EXPECT_EQ(mask.rows, 30);
    EXPECT_EQ(mask.cols, 16);
    EXPECT_FALSE(uvOn());

    result = run(false, 300000);
    EXPECT_EQ(result.text, "pass, 蒙版均匀度通过");
    EXPECT_GE(result.uniPercent, 97u);
    EXPECT_EQ(movesSent(*fixture), toZeroPoint(p) + serpentine(p));
    EXPECT_EQ(fbGreys(), corrected(mask));
    EXPECT_FALSE(uvOn());
    EXPECT_EQ(fixture->lastIn("reboot "), "reboot ");
}

// The light-level mode: the fixture walks the grid itself; the printer finds the LED current at the start
// point, hands the calibration to the screen, checks the new mask with a second walk and stores the current.
TEST_F(MaskCalSimTest, LightLevelModeCalibratesChecksAndStoresTheCurrent) {
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("MaxCurrent", 255);
    params("strCalModels=ADJUST_LIGHT ContinuTest\nneedcheck=true\nneedSetCurrent=true\nscreenBrighMin=3000\n"
           "screenBrighMax=6000\nnMultipleRow=9\nnMultipleCol=16\nfPhysicalX=100\nfPhysicalY=60\n"
           "nBrightTargetIni=4000\niThreshold=25\n");
    ASSERT_TRUE(startSimulators({"--light-level", "--grid", "3x4", "--panel", "4000,800,400", "--full-current", "255"}));

    fixture->clear();
    MengCalibrate cal;
    cal.startMengCal(true);
    ASSERT_TRUE(waitUntil([] { return MengCalibrate::getMengCalState() == 2; }, 30000))
        << fixture->lines("in").join("|").toStdString();
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "pass，校正通过，蒙版生成");
    const int walked = fixture->lines("in").filter("NEXT").size();
    EXPECT_EQ(walked, 1);
    const std::vector<unsigned char> whitePanel = fbGreys();
    EXPECT_EQ(std::count(whitePanel.begin(), whitePanel.end(), 255), static_cast<long>(whitePanel.size()));
    // The run waits for the screen: it keeps looking at the state and asks the fixture for nothing more.
    ASSERT_TRUE(maskcaltest::screenWaitLookedTwice(cal));
    EXPECT_EQ(fixture->lines("in").filter("NEXT").size(), walked);
    MengCalibrate::setMengCalState(3);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(MengCalibrate::getMengCalState() == 4 && cal.wait(10)) && std::chrono::steady_clock::now() < end) {
        QThread::msleep(5);
    }
    ASSERT_EQ(MengCalibrate::getMengCalState(), 4);

    const MengCalibrateUiData result = MengCalibrate::getMengCalDate();
    EXPECT_EQ(result.text, "pass, 蒙版测试通过");
    EXPECT_GE(result.uniPercent, 97u);
    // The second walk measured through the new mask.
    EXPECT_EQ(fbGreys(), corrected(readMaskFileBytes(root.read(MENG_DATA_FILE_PATH))));
    const QStringList in = fixture->lines("in");
    EXPECT_TRUE(in.contains("G0 Z60 F40 D0 S0 H40"));
    EXPECT_TRUE(in.contains("G0 Z100 F40 D0 S1 H40"));  // 3 + 2 rows: odd
    const QJsonObject ini = readIniIndependently(QString::fromStdString(root.path(FACTORY_SETTING_FILE_PATH)));
    const int found = ini["settingValue"].toObject()["defaultCurrentNew"].toString().toInt();
    EXPECT_EQ(ini["settingValue"].toObject()["defaultCurrent"].toString().toInt(), defaultCurrentFor(found, 255));
    // The stored current is the last the search tried, and later prints start at it.
    const QStringList currents = currentsSent(*board);
    ASSERT_GE(currents.size(), 2);
    EXPECT_EQ(currents.at(currents.size() - 2), QString("M355 P1 C%1").arg(found));
    EXPECT_EQ(currents.last(), QString("M355 P1 C%1").arg(found));
    EXPECT_FALSE(uvOn());
    EXPECT_EQ(in.last(), "reboot ");
}

// The fixture walks on "NEXT " and the printer searches the darkest point first: the target drops to it, every
// point is dimmed to it, and a plain test through the mask finds the panel even.
TEST_F(MaskCalSimTest, FixtureWalkedSearchDimsEveryPointToTheDarkest) {
    params("strCalModels=TE\nneedcheck=true\nscreenBrighMin=3000\nscreenBrighMax=6000\nnBrightTargetIni=4600\n"
           "iThreshold=25\nnMultipleRow=9\nnMultipleCol=16\n");
    ASSERT_TRUE(startSimulators({"--grid", "3x4", "--panel", "4000,400,200"}));

    MengCalibrateUiData result = run(true, 120000);
    EXPECT_EQ(result.text, "pass，校正通过，蒙版生成");
    // The darkest point the search reads (last row, first column: 4000 + 400 x 0.25 + 200 x 0.2) is below 4600: it
    // becomes the target, and no jump is needed.
    EXPECT_EQ(lastTarget, 4140u);
    EXPECT_FALSE(fixture->lines("in").join('|').contains("FAST"));
    EXPECT_EQ(fixture->lines("in").filter(QRegularExpression("^5MF1 TE")).size(), 2);  // started, then restarted
    const Mask mask = readMaskFileBytes(root.read(MENG_DATA_FILE_PATH));
    EXPECT_EQ(mask.rows, 9);

    result = run(false);
    EXPECT_EQ(result.text, "pass, 蒙版均匀度通过");
    EXPECT_GE(result.uniPercent, 98u);
    EXPECT_EQ(fbGreys(), corrected(mask));
    EXPECT_FALSE(uvOn());
}

}  // namespace
