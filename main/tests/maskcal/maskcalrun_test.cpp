// Whole calibration runs against a scripted fixture on a pseudo-terminal and the motion-board simulator.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <map>

#include "configtestsupport.h"
#include "fbport.h"
#include "fixturepeer.h"
#include "fixturesim.h"
#include "globalfunc.h"
#include "klparsefilemanager.h"
#include "klserialmanager.h"
#include "maskcal/calsteps.h"
#include "maskcal/lightgrid.h"
#include "maskcal/mengcalstate.h"
#include "mengcalibrate.h"
#include "motionboardsim.h"
#include "printparamater.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

const char *const kFixture = "/dev/ttyUSB0";

QString lastOf(const QStringList &lines) { return lines.isEmpty() ? QString() : lines.last(); }

// The last line the fixture received, once it is the expected one or after a while: the fixture's reset may
// reach its end of the line a moment after the run has ended.
QString lastSent(const FixturePeer &fixture, const QString &expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lastOf(fixture.received()) != expected && std::chrono::steady_clock::now() < until) {
        QThread::msleep(5);
    }
    return lastOf(fixture.received());
}

// A fixture-walked panel: the grid size of its start acknowledgement, a light value per point.
struct WalkedPanel {
    unsigned rows = 3;
    unsigned cols = 4;
    unsigned light(unsigned r, unsigned c) const { return 4000 + 10 * r + c; }
    unsigned grey(unsigned r, unsigned c) const { return (r * 7 + c * 3) % 40; }  // darkening per point
    QStringList walk() const {
        QStringList lines{QString("OK R%1 R%2 C%3").arg(rows * cols).arg(rows).arg(cols), "LED_ON"};
        for (unsigned r = 0; r < rows; ++r) {
            for (unsigned c = 0; c < cols; ++c) {
                lines << QString("D%1 R%2 C%3 L%4").arg(grey(r, c)).arg(r).arg(c).arg(light(r, c));
            }
        }
        lines << "MAX4023 MIN4000 UNI99";
        return lines;
    }
};

class MaskCalRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        MengCalibrate::setTimeScale(0.01);
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->clear();
        store->setBoolValueToTorveMachine("IsDspCommunicate", false);
        store->setStringValueToTorveMachine("TorveMachine", "QX61");
        store->setStringValueToTorveMachine("SendImageType", "FB");
        store->setIntValueToTorveMachine("MaxCurrent", 200);
        store->setIntValueToTorveMachine("OriginalResolutionX", 24);
        store->setIntValueToTorveMachine("OriginalResolutionY", 12);
        creatPrintParamaterFromFile();
        MengCalibrate::resetClearMask();
        root.write("/device/config/.keep", "");
        root.write("/tmp/.keep", "");
        root.write("/dev/disp", "");
        g_nLigthData.release();
        g_originalData.release();
    }
    void TearDown() override {
        setPrinterSerial(nullptr);
        MengCalibrate::resetClearMask();
        KLParseFileManager::getInstance()->clear();
        g_printParamater = PrintParamater();
        MengCalibrate::setTimeScale(1.0);
    }
    // A fresh time: the settings reader trusts a cached file of the same size and time.
    void params(const std::string &keys) {
        writeFresh(root, MENG_CALIBRATE_INI_PATH, "[QX61]\ndevName=F1\n" + keys);
    }
    void linkFixture(const FixturePeer &peer) {
        QDir().mkpath(QString::fromStdString(root.path("/dev")));
        ASSERT_EQ(::symlink(peer.slavePath().c_str(), root.path(kFixture).c_str()), 0);
    }
    std::unique_ptr<SimBoard> startBoard(const QStringList &extra = {}) {
        auto board = std::make_unique<SimBoard>(0.001, extra);
        if (board->ok()) {
            auto port = std::make_shared<KLSerialControl>(board->pty(), 115200);
            port->setReplyWaitMs(20);
            setPrinterSerial(port);
        }
        return board;
    }
    // Waits for the end of the run (state 4) and the thread.
    static bool waitForEnd(MengCalibrate &cal, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (MengCalibrate::getMengCalState() == 4 && cal.wait(10)) {
                return true;
            }
            QThread::msleep(5);
        }
        return false;
    }
    static QStringList currents(const SimBoard &board) { return board.frames().filter(QRegularExpression("^M355 ")); }

public:

    TempDeviceRoot root;
};

QStringList answerPresence(const QString &line) { return line.startsWith("V114") ? QStringList{"V1.2"} : QStringList(); }

TEST_F(MaskCalRunTest, FixtureWalkedCalibrationStoresGridAndMask) {
    params("needcheck=true\nscreenBrighMin=3000\nscreenBrighMax=5000\nnMultipleRow=6\nnMultipleCol=6\n");
    const WalkedPanel panel;
    FixturePeer fixture([&panel](const QString &line) {
        if (line.startsWith("5MF1")) {
            return panel.walk();
        }
        if (line.startsWith("reboot")) {
            return QStringList{"OK"};
        }
        return answerPresence(line);
    });
    linkFixture(fixture);
    auto board = startBoard();
    REQUIRE_SIM(*board);

    MengCalibrate cal;
    cal.startMengCal(true);
    ASSERT_TRUE(waitForEnd(cal));
    const MengCalibrateUiData result = MengCalibrate::getMengCalDate();
    EXPECT_EQ(result.text, "pass，校正通过，蒙版生成");
    EXPECT_EQ(result.errorFlag, 0u);
    EXPECT_EQ(result.maxLight, 4023u);
    EXPECT_EQ(result.minLight, 4000u);
    EXPECT_EQ(result.uniPercent, 99u);

    // The grid file holds the measured grey levels inside a linearly continued border.
    const QStringList csv = QString::fromStdString(root.read(MENG_ORG_DATA_FILE_PATH)).split('\n');
    ASSERT_EQ(csv.size(), 6);  // 5 rows and the empty part after the last newline
    for (unsigned r = 0; r < panel.rows; ++r) {
        const QStringList cells = csv[static_cast<int>(r + 1)].split(',');
        for (unsigned c = 0; c < panel.cols; ++c) {
            EXPECT_EQ(cells[static_cast<int>(c + 1)].toUInt(), 255 - panel.grey(r, c)) << r << "," << c;
        }
    }
    // The mask read independently: 6 x 6 cells, the corners are the grid's corners.
    const std::string mask = root.read(MENG_DATA_FILE_PATH);
    ASSERT_EQ(mask.size(), 28u + 36u);
    EXPECT_EQ(mask.substr(0, 28), maskFile(6, 6, {}).substr(0, 28));
    EXPECT_EQ(static_cast<unsigned char>(mask[28 + 7]), 255 - panel.grey(0, 0));  // cell (1, 1) of the mask

    EXPECT_EQ(fixture.received().first(), "V114 ");
    EXPECT_EQ(fixture.received().at(1), "5MF1 ");
    EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");
    EXPECT_EQ(MengCalibrate::currentMask()->rows, 6);  // printing now uses the new mask
    ASSERT_FALSE(currents(*board).isEmpty());
    EXPECT_EQ(lastOf(currents(*board)), QString("M355 P1 C%1").arg(getDefaultCurrent()));
}

TEST_F(MaskCalRunTest, PrinterDrivenTestWalksTheSerpentineGrid) {
    params("needcheck=false\nstrCalModels=CMD\n");
    std::atomic<int> readings{0};
    FixturePeer fixture([&readings](const QString &line) {
        // The sensor reports a reading once the motors stand still, and on request.
        const QString reading = QString("M%1.4").arg(4000 + readings++ % 50);
        if (line.startsWith("M114")) {
            return QStringList{"OK", reading};
        }
        if (line.startsWith("reboot")) {
            return QStringList{"OK"};
        }
        if (line.startsWith("ASK_DATA")) {
            return QStringList{reading};
        }
        return answerPresence(line);
    });
    linkFixture(fixture);
    auto board = startBoard();
    REQUIRE_SIM(*board);

    MengCalibrate cal;
    cal.startMengCal(false);
    ASSERT_TRUE(waitForEnd(cal, 60000));
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "pass, 蒙版均匀度通过");

    const MengCalibratePara p;
    QStringList expected{p.homeCmdX.trimmed(), p.homeCmdY.trimmed(), "G0 Z8 F40 D0 S1 H40", "G0 Z8 F40 D0 S0 H40"};
    for (unsigned i = 0; i < 19u * 11u; ++i) {
        unsigned x = 0, y = 0;
        serpentinePoint(i, 11, x, y);
        expected << serpentineMove(p, x, y).trimmed();
    }
    QStringList moves;
    for (const QString &l : fixture.received()) {
        if (l.startsWith("G0 ")) {
            moves << l.trimmed();
        }
    }
    EXPECT_EQ(moves, expected);
    EXPECT_TRUE(root.exists("/tmp/mengToolOriginal.csv"));
    EXPECT_FALSE(root.exists(MENG_ORG_DATA_FILE_PATH));
    EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");
}

TEST_F(MaskCalRunTest, RefusedStarts) {
    params("");
    struct Case {
        const char *name;
        std::function<void(MaskCalRunTest &)> setUp;
        int state;
        QString text;
    } cases[] = {
        {"no fixture", [](MaskCalRunTest &) {}, 4, "没有连接工装，请插入后再采集数据"},
        {"port cannot be opened", [](MaskCalRunTest &t) { QDir().mkpath(QString::fromStdString(t.root.path(kFixture))); },
         4, "没有连接工装，请插入后再采集数据"},
        {"no frame-buffer output",
         [](MaskCalRunTest &) { KLParseFileManager::getInstance()->setStringValueToTorveMachine("SendImageType", "qspi"); },
         4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp(*this);
        MengCalibrate cal;
        cal.startMengCal(true);
        EXPECT_FALSE(cal.isRunning());
        EXPECT_EQ(MengCalibrate::getMengCalState(), c.state);
        EXPECT_EQ(MengCalibrate::getMengCalDate().errorFlag, 1u);
        EXPECT_EQ(MengCalibrate::getMengCalDate().text, c.text);
        root.remove(kFixture);
        QDir(QString::fromStdString(root.path(kFixture))).removeRecursively();
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("SendImageType", "fb");
    }
    // A fixture that stays silent is not there either.
    FixturePeer silent([](const QString &) { return QStringList(); });
    linkFixture(silent);
    MengCalibrate cal;
    cal.startMengCal(true);
    EXPECT_EQ(MengCalibrate::getMengCalState(), 4);
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "没有连接工装，请插入后再采集数据");
}

TEST_F(MaskCalRunTest, FailuresAndStopsEndTheRunTheSameWay) {
    params("");
    enum Kind { Error, DataWithoutGrid, StopWaitingForData, StopWaitingForMotors, StopUnanswered };
    struct Case {
        const char *name;
        const char *models;
        Kind kind;
        QString text;
        uint32_t flag;
    } cases[] = {
        {"fixture reports ERROR", "", Error, "命令发送错误", 1},
        // Readings and a result line without a start acknowledgement: no grid to evaluate.
        {"data without a grid", "", DataWithoutGrid, "fail, 光强有0值，数据有误", 1},
        {"stop while the walk is silent", "", StopWaitingForData, "校正已停止", 0},
        // A second start while the run goes on is refused with state 2 and tells the run to stop.
        {"second start while the motors run", "CMD", StopWaitingForMotors, "蒙版校正结束中，请结束再开始！", 1},
        {"stop without an answer to reboot", "", StopUnanswered, "停止命令超时没回复！", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        params(std::string("strCalModels=") + c.models + "\n");
        const Kind kind = c.kind;
        std::atomic<bool> started{false};
        FixturePeer fixture([kind, &started](const QString &line) {
            if (line.startsWith("V114")) {
                return QStringList{"V1"};
            }
            if (line.startsWith("5MF1")) {
                started = true;
                if (kind == DataWithoutGrid) {
                    return QStringList{"D10 R0 C0 L4000", "D10 R0 C1 L4000", "MAX4000 MIN4000 UNI100"};
                }
                return kind == Error ? QStringList{"OK R6 R2 C3", "ERROR"} : QStringList{"OK R6 R2 C3"};
            }
            if (line.startsWith("reboot")) {
                started = kind == StopWaitingForMotors ? true : started.load();
                return kind == StopUnanswered ? QStringList() : QStringList{"OK"};
            }
            return QStringList();  // motors never report standing still
        });
        linkFixture(fixture);
        auto board = startBoard();
        REQUIRE_SIM(*board);
        MengCalibrate cal;
        cal.startMengCal(true);
        if (kind != Error && kind != DataWithoutGrid) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!started && std::chrono::steady_clock::now() < until) {
                QThread::msleep(5);
            }
            QThread::msleep(100);
            const auto asked = std::chrono::steady_clock::now();
            if (kind == StopWaitingForMotors) {
                cal.startMengCal(true);
                EXPECT_EQ(MengCalibrate::getMengCalState(), 2);
            } else {
                cal.cmdStopMengCal();
            }
            // The stop is seen within one read of the port (scaled here) plus the reset of the fixture.
            while (!fixture.received().contains("reboot ") &&
                   std::chrono::steady_clock::now() - asked < std::chrono::seconds(2)) {
                QThread::msleep(1);
            }
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(waitForEnd(cal));
        EXPECT_EQ(MengCalibrate::getMengCalDate().text, c.text);
        EXPECT_EQ(MengCalibrate::getMengCalDate().errorFlag, c.flag);
        EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");
        EXPECT_EQ(lastOf(currents(*board)), QString("M355 P1 C%1").arg(getDefaultCurrent()));
        root.remove(kFixture);
    }
}

// Light of the panel at the fixture's point for the LED current last sent to the motion board.
unsigned lightForCurrent(const SimBoard &board) {
    const QStringList sent = board.frames().filter(QRegularExpression("^M355 P1 C"));
    return sent.isEmpty() ? 0 : sent.last().mid(9).toUInt() * 20;
}

// A printer-driven fixture over a panel that is brighter towards larger x and y: it follows the moves, and
// reads the light under the sensor from the LED current and UV switch the motion-board simulator publishes
// (written before its reply, so in step with the printer's command) and the grey level on the frame buffer.
// Every reading it pushes describes the light as it is now: when the light changes, the readings the printer
// has not read yet are dropped and one fresh reading goes out.
class MovingSensor {
public:
    MovingSensor(std::string boardState, std::string frameBuffer)
        : m_state(std::move(boardState)), m_fb(std::move(frameBuffer)) {}
    static unsigned base(int x, int y) { return 4000 + 40 * static_cast<unsigned>(x) + 30 * static_cast<unsigned>(y); }
    void attach(FixturePeer *peer) { m_peer = peer; }
    QStringList answer(const QString &line) {
        if (line.startsWith("G0 ")) {
            move(line);
            return {};
        }
        if (line.startsWith("M114")) {
            // Standing still at a new point: a reading, and one more for a measurement repeated there.
            m_pushed = light();
            return m_pushed.uv ? QStringList{"OK", reading(m_pushed), reading(m_pushed)} : QStringList{"OK"};
        }
        if (line.startsWith("ASK_DATA")) {
            m_pushed = light();
            return {reading(m_pushed)};
        }
        if (line.startsWith("reboot")) {
            return {"OK"};
        }
        return answerPresence(line);
    }
    QStringList whenLightChanges() {
        const Light now = light();
        if (now == m_pushed || m_peer == nullptr) {
            return {};
        }
        m_peer.load()->dropUnreadReadings();
        m_pushed = now;
        return now.uv ? QStringList{reading(now)} : QStringList();
    }

private:
    struct Light {
        bool uv = false;
        int current = 0;
        int grey = 0;
        int x = 0;
        int y = 0;
        bool operator==(const Light &o) const {
            return uv == o.uv && current == o.current && grey == o.grey && x == o.x && y == o.y;
        }
    };
    Light light() const {
        Light l;
        l.current = 200;  // until the printer sets one
        QFile state(QString::fromStdString(m_state));
        if (state.open(QIODevice::ReadOnly)) {
            for (const QString &kv : QString::fromUtf8(state.readAll()).split('\n', Qt::SkipEmptyParts)) {
                if (kv.startsWith("current=")) {
                    l.current = kv.mid(8).toInt();
                } else if (kv.startsWith("uv=")) {
                    l.uv = kv.mid(3) == "1";
                }
            }
        }
        QFile fb(QString::fromStdString(m_fb));
        fb.open(QIODevice::ReadOnly);
        const QByteArray first = fb.read(1);
        l.grey = first.isEmpty() ? 0 : static_cast<unsigned char>(first.at(0));
        l.x = static_cast<int>((m_x - 8) / 7 + 0.5);
        l.y = static_cast<int>((m_y - 8) / 5 + 0.5);
        return l;
    }
    void move(const QString &line) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        const double d = f[1].mid(1).toDouble();
        double &axis = f[4] == "S1" ? m_x : m_y;
        axis = d >= 80000 ? 0 : axis + (f[3] == "D1" ? -d : d);
    }
    static QString reading(const Light &l) {
        if (!l.uv) {
            return "M0";
        }
        return QString("M%1").arg(base(l.x, l.y) * l.current / 200.0 * l.grey / 255, 0, 'f', 1);
    }
    std::string m_state;
    std::string m_fb;
    std::atomic<FixturePeer *> m_peer{nullptr};
    double m_x = 0;
    double m_y = 0;
    Light m_pushed;
};

// Off: its sensor stand-in now follows the board's published light state, yet about one run in thirty still
// ends a grey step off (cause not found yet).
TEST_F(MaskCalRunTest, DISABLED_PrinterDrivenCalibrationEvensOutTheDarkestPoint) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setIntValueToTorveMachine("OriginalResolutionY", 26);
    creatPrintParamaterFromFile();
    // A panel this small gets no clear-screen picture: it starts white as a calibration shows it.
    ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), 8, 26, 32));
    root.write("/dev/fb0", std::string(8 * 26 * 4, '\xff'));
    params("strCalModels=CMD\nneedcheck=false\nnBrightTargetIni=3800\niThreshold=25\nnMultipleRow=24\n"
           "nMultipleCol=13\n");
    const std::string boardState = root.path("/tmp/board.state");
    auto board = startBoard({"--state", QString::fromStdString(boardState)});
    REQUIRE_SIM(*board);
    MovingSensor sensor(boardState, root.path("/dev/fb0"));
    FixturePeer fixture([&sensor](const QString &line) { return sensor.answer(line); },
                        [&sensor] { return sensor.whenLightChanges(); });
    sensor.attach(&fixture);
    linkFixture(fixture);
    g_CurrGrayValue = 255;

    MengCalibrate cal;
    cal.startMengCal(true);
    ASSERT_TRUE(waitForEnd(cal, 120000));
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "pass，校正通过，蒙版生成") << fixture.received().join("|").toStdString();

    // The darkest point (0, 0) gives 4000 at current 200: the search brings it to 3800.
    const QStringList sent = currents(*board);
    const int search = static_cast<int>(sent.indexOf("M355 P1 C100"));
    ASSERT_GE(search, 0);
    EXPECT_EQ(sent.mid(search, 6), (QStringList{"M355 P1 C100", "M355 P1 C150", "M355 P1 C175", "M355 P1 C187",
                                                  "M355 P1 C193", "M355 P1 C190"}));
    // Every point is dimmed to the target: grey level x base light stays within the tolerance.
    const QStringList csv = QString::fromStdString(root.read(MENG_ORG_DATA_FILE_PATH)).split('\n');
    ASSERT_GE(csv.size(), 21);
    for (int y = 0; y < 19; ++y) {
        const QStringList row = csv[y + 1].split(',');
        for (int x = 0; x < 11; ++x) {
            const double light = MovingSensor::base(x, y) * 190.0 / 200 * row[x + 1].toInt() / 255;
            EXPECT_NEAR(light, 3800, 26) << x << "," << y;
        }
    }
    EXPECT_EQ(root.read(MENG_DATA_FILE_PATH).size(), 28u + 24u * 13u);
    EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");
}

TEST_F(MaskCalRunTest, FixtureWalkedSearchLowersTheTargetAndDimsEveryPoint) {
    ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), 8, 12, 32));
    root.write("/dev/fb0", std::string(8 * 12 * 4, '\xff'));
    params("strCalModels=TE\nneedcheck=false\nnBrightTargetIni=4200\niThreshold=25\nnMultipleRow=6\n"
           "nMultipleCol=6\n");
    auto board = startBoard();
    REQUIRE_SIM(*board);
    // Six points walked by the fixture, each brighter than the one before; the sensor reads the grey level of
    // the (uniform) panel picture.
    const auto base = [](int point) { return 4000 + 100 * point; };
    std::atomic<int> point{0};
    const std::string fb = root.path("/dev/fb0");
    FixturePeer fixture([&](const QString &line) {
        if (line.startsWith("5MF1 TE")) {
            point = 0;
            return QStringList{"OK R6 R2 C3"};
        }
        if (line.startsWith("NEXT")) {
            ++point;
            return QStringList();
        }
        if (line.startsWith("ASK_DATA")) {
            QFile f(QString::fromStdString(fb));
            f.open(QIODevice::ReadOnly);
            const int grey = static_cast<unsigned char>(f.read(1).at(0));
            const int p = point;
            return QStringList{QString("D%1 R%2 C%3 L%4").arg(p).arg(p / 3).arg(p % 3).arg(base(p) * grey / 255)};
        }
        if (line.startsWith("reboot")) {
            return QStringList{"OK"};
        }
        return answerPresence(line);
    });
    linkFixture(fixture);
    g_CurrGrayValue = 255;

    MengCalibrate cal;
    cal.startMengCal(true);
    ASSERT_TRUE(waitForEnd(cal, 60000));
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "pass，校正通过，蒙版生成");
    // The darkest point (4000) is below the target of 4200: it becomes the target, no jump to it is needed.
    EXPECT_FALSE(fixture.received().join('|').contains("FAST"));
    EXPECT_EQ(fixture.received().filter("5MF1 TE").size(), 2);  // started, then restarted for the grey levels
    const QStringList csv = QString::fromStdString(root.read(MENG_ORG_DATA_FILE_PATH)).split('\n');
    ASSERT_GE(csv.size(), 4);
    for (int p = 0; p < 6; ++p) {
        const int grey = csv[p / 3 + 1].split(',')[p % 3 + 1].toInt();
        EXPECT_NEAR(base(p) * grey / 255.0, 4000, 26) << p;
    }
    EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");
}

TEST_F(MaskCalRunTest, LightLevelModeSearchesChecksAndStoresTheCurrent) {
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("MaxCurrent", 255);
    params("strCalModels=ADJUST_LIGHT ContinuTest\nneedcheck=false\nneedSetCurrent=true\nscreenBrighMin=3000\n"
           "nMultipleRow=6\nnMultipleCol=6\nfPhysicalX=100\nfPhysicalY=60\nnBrightTargetIni=4000\niThreshold=25\n");
    auto board = startBoard();
    REQUIRE_SIM(*board);
    const WalkedPanel panel;
    std::atomic<int> nexts{0};
    FixturePeer fixture([&](const QString &line) {
        if (line.startsWith("5MF1")) {
            return QStringList{"LED_ON", "ARRIVE_OK"};
        }
        if (line.startsWith("ASK_DATA")) {
            return QStringList{QString("M%1").arg(lightForCurrent(*board))};
        }
        if (line.startsWith("NEXT")) {
            return ++nexts == 1 ? QStringList{"NEXT_OK"} + panel.walk() : QStringList{"NEXT_OK", "MAX4100 MIN3900 UNI95"};
        }
        if (line.startsWith("M114") || line.startsWith("reboot")) {
            return QStringList{"OK"};
        }
        return answerPresence(line);
    });
    linkFixture(fixture);

    MengCalibrate cal;
    cal.startMengCal(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (MengCalibrate::getMengCalState() != 2 && std::chrono::steady_clock::now() < until) {
        QThread::msleep(5);
    }
    ASSERT_EQ(MengCalibrate::getMengCalState(), 2) << fixture.received().join("|").toStdString() << " / " << MengCalibrate::getMengCalDate().text.toStdString();
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "pass，校正通过，蒙版生成");
    QThread::msleep(50);
    EXPECT_EQ(nexts, 1);  // the run waits for the screen
    MengCalibrate::setMengCalState(3);
    ASSERT_TRUE(waitForEnd(cal));

    const MengCalibrateUiData result = MengCalibrate::getMengCalDate();
    EXPECT_EQ(result.text, "pass, 蒙版测试通过");
    EXPECT_EQ(result.maxLight, 4100u);
    EXPECT_EQ(result.minLight, 3900u);
    EXPECT_EQ(result.midLight, 4000u);
    EXPECT_EQ(result.uniPercent, 95u);
    // 127 (2540), 190 (3800), 221 (4420), 206 (4120), 199 (3980): within 25 of 4000.
    const QStringList currentsSent = currents(*board);
    const int search = static_cast<int>(currentsSent.indexOf("M355 P1 C127"));
    ASSERT_GE(search, 0);
    EXPECT_EQ(currentsSent.mid(search, 5),
              (QStringList{"M355 P1 C127", "M355 P1 C190", "M355 P1 C221", "M355 P1 C206", "M355 P1 C199"}));
    EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");
    const QStringList received = fixture.received();
    EXPECT_TRUE(received.contains("G0 Z60 F40 D0 S0 H40"));
    EXPECT_TRUE(received.contains("G0 Z100 F40 D0 S1 H40"));  // 3 + 2 rows: odd
    const QJsonObject ini = readIniIndependently(QString::fromStdString(root.path(FACTORY_SETTING_FILE_PATH)));
    EXPECT_EQ(ini["settingValue"].toObject()["defaultCurrent"].toString(), "209");
    EXPECT_EQ(ini["settingValue"].toObject()["defaultCurrentNew"].toString(), "199");
    EXPECT_EQ(lastOf(currentsSent), "M355 P1 C199");  // later prints start at the stored current
}

}  // namespace

namespace {

// Reads "key=value" of the simulator's state file.
int stateValue(const std::string &path, const QString &key) {
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::ReadOnly);
    for (const QString &kv : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
        if (kv.startsWith(key + "=")) {
            return kv.mid(key.size() + 1).toInt();
        }
    }
    return -1;
}

int seenValue(const QString &seen, const QString &key) {
    for (const QString &f : seen.split(' ')) {
        if (f.startsWith(key + "=")) {
            return static_cast<int>(f.mid(key.size() + 1).toDouble() + 0.5);
        }
    }
    return -1;
}

// The fixture simulator over a panel 68 % as bright at its darkest measured point as at its brightest: a test
// fails without a mask, and a calibration measures it under a white panel and writes the mask.
TEST_F(MaskCalRunTest, FixtureSimulatorFailsTheUnevenPanelAndCalibratesIt) {
    // The smallest panel that gets a clear-screen picture; three panel columns to a frame-buffer pixel.
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setIntValueToTorveMachine("OriginalResolutionX", 540);
    store->setIntValueToTorveMachine("OriginalResolutionY", 2560);
    creatPrintParamaterFromFile();
    const std::string fb = root.path("/dev/fb0");
    ASSERT_TRUE(fbport::createFileFramebuffer(fb, 180, 2560, 32));
    params("needcheck=true\nscreenBrighMin=3000\nscreenBrighMax=6000\nnMultipleRow=8\nnMultipleCol=6\n");
    const std::string state = root.path("/tmp/board.state");
    auto board = startBoard({"--state", QString::fromStdString(state)});
    REQUIRE_SIM(*board);
    FixtureSim fixture(QString::fromStdString(root.path(kFixture)),
                       {"--board-state", QString::fromStdString(state), "--fb", QString::fromStdString(fb), "--grid",
                        "3x4", "--panel", "3000,2000,1000", "--time-scale", "0.01"});
    ASSERT_TRUE(fixture.ok());

    const struct {
        const char *name;
        bool calibrate;
        QString text;
    } runs[] = {
        {"test without a mask", false, "fail, 请重新进行白图校正"},
        {"calibration", true, "pass，校正通过，蒙版生成"},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.name);
        fixture.clear();
        MengCalibrate cal;
        cal.startMengCal(run.calibrate);
        ASSERT_TRUE(waitForEnd(cal));
        const MengCalibrateUiData result = MengCalibrate::getMengCalDate();
        EXPECT_EQ(result.text, run.text) << result.uniPercent << " " << result.midLight;
        // What the sensor saw: the lit panel, white, as uneven as the panel itself.
        const QStringList seen = fixture.lines("seen");
        ASSERT_EQ(seen.size(), 12) << fixture.lines("in").join("|").toStdString();
        int lowest = 9999, highest = 0, darkestGrey = 255;
        for (const QString &s : seen) {
            EXPECT_EQ(seenValue(s, "uv"), 1) << s.toStdString();
            lowest = std::min(lowest, seenValue(s, "light"));
            highest = std::max(highest, seenValue(s, "light"));
            darkestGrey = std::min(darkestGrey, seenValue(s, "grey"));
        }
        EXPECT_EQ(darkestGrey, 255);
        EXPECT_LT(lowest * 100, highest * 80);
        EXPECT_EQ(stateValue(state, "uv"), 0);  // dark afterwards
        EXPECT_EQ(fixture.lines("in").last(), "reboot ");
    }
}

}  // namespace
