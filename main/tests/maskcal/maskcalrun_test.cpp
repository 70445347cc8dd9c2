// Whole calibration runs against a scripted fixture on a pseudo-terminal and the motion-board simulator.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "configtestsupport.h"
#include "fbport.h"
#include "fixturepeer.h"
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
#include "waituntil.h"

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
    void SetUp() override { maskcaltest::setUpMachine(root, 24, 12); }
    void TearDown() override {
        setPrinterSerial(nullptr);
        maskcaltest::tearDownMachine();
    }
    // A fresh time: the settings reader trusts a cached file of the same size and time.
    void params(const std::string &keys) {
        writeFresh(root, MENG_CALIBRATE_INI_PATH, "[QX61]\ndevName=F1\n" + keys);
    }
    void linkFixture(const FixturePeer &peer) {
        QDir().mkpath(QString::fromStdString(root.path("/dev")));
        ASSERT_EQ(::symlink(peer.slavePath().c_str(), root.path(kFixture).c_str()), 0);
    }
    // replyWaitMs: how long a board command waits for its answer; a run whose fixture follows the board's
    // published light needs every command answered before it goes on.
    std::unique_ptr<SimBoard> startBoard(const QStringList &extra = {}, int replyWaitMs = 20) {
        auto board = std::make_unique<SimBoard>(0.001, extra);
        if (board->ok()) {
            auto port = std::make_shared<KLSerialControl>(board->pty(), 115200);
            port->setReplyWaitMs(replyWaitMs);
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
    // The last current sent, once it is the expected one or after a while: the board logs a frame when it reads
    // it, which may be after the run's wait for its reply has ended.
    static QString lastCurrent(const SimBoard &board, const QString &expected) {
        waitUntil([&] { return lastOf(currents(board)) == expected; }, 10000);
        return lastOf(currents(board));
    }
    // Starts a run, once. The presence check reads the fixture's answer as it comes (its window lengthened for the
    // test, however late a loaded machine lets the scripted fixture's thread answer); a refused start fails the
    // test with the program's answer.
    static ::testing::AssertionResult startRun(MengCalibrate &cal, bool calibrate = true) {
        // Emitted on the run's thread, which may do so after this call has returned.
        const auto started = std::make_shared<std::atomic<bool>>(false);
        const QMetaObject::Connection seen = QObject::connect(&cal, &QThread::started, [started] { *started = true; });
        MengCalibrate::setPresenceReadMs(20000);
        cal.startMengCal(calibrate);
        MengCalibrate::setPresenceReadMs(100);
        // A started thread runs, or has said so on its way to the end.
        const bool ran = cal.isRunning() || *started;
        QObject::disconnect(seen);
        if (ran) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the start was refused: state " << MengCalibrate::getMengCalState()
                                             << ", \"" << MengCalibrate::getMengCalDate().text.toStdString() << "\"";
    }

    // A test run of the stored mask against the fixture and the motion-board simulator, to its end.
    void testToTheEnd(const FixturePeer &fixture) {
        linkFixture(fixture);
        auto board = startBoard();
        REQUIRE_SIM(*board);
        MengCalibrate cal;
        ASSERT_TRUE(startRun(cal, false));
        ASSERT_TRUE(waitForEnd(cal, 60000));
    }

    void calibrateEvenly(int readingsAfterPoll);
    void walkAndDim(bool lateAnswers);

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
    ASSERT_TRUE(startRun(cal));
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
    EXPECT_EQ(MaskFile::currentMask()->rows, 6);  // printing now uses the new mask
    ASSERT_FALSE(currents(*board).isEmpty());
    EXPECT_EQ(lastCurrent(*board, QString("M355 P1 C%1").arg(getDefaultCurrent())),
              QString("M355 P1 C%1").arg(getDefaultCurrent()));
}

// A printer-driven test run whose fixture answers the motor polls at some points late: the answer to a poll made
// there goes out only when the fixture answers the printer's next poll, at the next point. That answer, with the
// reading of the point before, is not the arrival at the next point: every point keeps its own light.
TEST_F(MaskCalRunTest, PrinterDrivenRunRefusesALateAnswer) {
    params("needcheck=false\nstrCalModels=CMD\n");
    const auto light = [](unsigned x, unsigned y) { return 4000u + 10u * x + 100u * y; };
    double posX = 0;  // the fixture's thread alone uses these
    double posY = 0;
    int moves = 0;
    std::atomic<int> lateSent{0};
    const auto here = [&] {
        // Home lies before the grid's first point: read as that point.
        const auto point = [](double at, double step) {
            return static_cast<unsigned>(std::max(0.0, (at - 8) / step) + 0.5);
        };
        return QString("M%1").arg(light(point(posX, 7), point(posY, 5)));
    };
    FixturePeer fixture(
        [&](const QString &line) {
            if (line.startsWith("G0 ")) {
                const QStringList f = line.split(' ', Qt::SkipEmptyParts);
                const double d = f[1].mid(1).toDouble();
                double &axis = f[4] == "S1" ? posX : posY;
                axis = d >= 80000 ? 0 : axis + (f[3] == "D1" ? -d : d);
                ++moves;
                return QStringList();
            }
            if (line.startsWith("M114")) {
                return QStringList{"OK\n" + here()};
            }
            if (line.startsWith("ASK_DATA")) {
                return QStringList{here()};
            }
            if (line.startsWith("reboot")) {
                return QStringList{"OK"};
            }
            return answerPresence(line);
        },
        [&](const QString &line) {
            const bool late = line.startsWith("M114") && moves > 4 && moves % 40 == 0;
            lateSent += late ? 1 : 0;
            return late;
        });
    ASSERT_NO_FATAL_FAILURE(testToTheEnd(fixture));
    EXPECT_GE(lateSent, 5);
    for (unsigned i = 0; i < 19u * 11u; ++i) {
        unsigned x = 0, y = 0;
        serpentinePoint(i, 11, x, y);
        EXPECT_EQ(g_originalData.at(y + 1, x + 1), light(x, y)) << "point " << x << "," << y;
    }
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
    ASSERT_NO_FATAL_FAILURE(testToTheEnd(fixture));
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
         4, "fail, 本机曝光屏不支持蒙版校正"},  // said on the screen, never an empty verdict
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
    enum Kind {
        Error,
        DataWithoutGrid,
        GridBeyondAnyFixture,
        StopWaitingForData,
        StopWaitingForMotors,
        StopUnanswered
    };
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
        // A garbled acknowledgement's size is not taken: the readings then have no grid either.
        {"grid larger than any fixture's", "", GridBeyondAnyFixture, "fail, 光强有0值，数据有误", 1},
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
                if (kind == DataWithoutGrid || kind == GridBeyondAnyFixture) {
                    QStringList lines{"D10 R0 C0 L4000", "D10 R0 C1 L4000", "MAX4000 MIN4000 UNI100"};
                    if (kind == GridBeyondAnyFixture) {
                        lines.prepend("OK R6 R1000 C1000");
                    }
                    return lines;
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
        MaskFile::resetClearMask();
        root.write(MENG_DATA_FILE_PATH, maskFile(4, 3, std::vector<unsigned char>(12, 200)));
        ASSERT_EQ(MaskFile::currentMask()->rows, 4);
        root.write(MENG_DATA_FILE_PATH, maskFile(6, 3, std::vector<unsigned char>(18, 200)));
        ASSERT_TRUE(startRun(cal));
        if (kind != Error && kind != DataWithoutGrid && kind != GridBeyondAnyFixture) {
            ASSERT_TRUE(waitUntil([&] { return started.load(); }, 20000));
            QThread::msleep(100);  // most likely inside the wait: a stop anywhere ends the run the same way
            const auto asked = std::chrono::steady_clock::now();
            if (kind == StopWaitingForMotors) {
                cal.startMengCal(true);
                EXPECT_EQ(MengCalibrate::getMengCalState(), 2);
            } else {
                cal.cmdStopMengCal();
            }
            // The stop is seen within one read of the port (scaled here) plus the reset of the fixture; a wait
            // that missed it would never end (the fixture stays silent). The bound leaves a loaded machine room.
            ASSERT_TRUE(waitUntil([&] { return fixture.received().contains("reboot "); }, 20000));
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(3000));
        }
        ASSERT_TRUE(waitForEnd(cal));
        EXPECT_EQ(MengCalibrate::getMengCalDate().text, c.text);
        EXPECT_EQ(MengCalibrate::getMengCalDate().errorFlag, c.flag);
        EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");
        if (kind == GridBeyondAnyFixture) {
            // The failed run's export holds the border alone, not a thousand rows.
            EXPECT_LE(QString::fromStdString(root.read("/tmp/mengToolOriginal.csv")).count('\n'), 2);
        }
        EXPECT_EQ(MengCalibrate::getMengCalState(), 4);
        EXPECT_EQ(MaskFile::currentMask()->rows, 6);  // printing reloaded the mask file
        EXPECT_EQ(lastCurrent(*board, QString("M355 P1 C%1").arg(getDefaultCurrent())),
                  QString("M355 P1 C%1").arg(getDefaultCurrent()));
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
// It reads only when asked ("ASK_DATA ", or a motor poll while lit, answered with a given number of readings in
// one write), so every reading describes the light at the printer's request: readings pushed on a light change
// raced the printer's next read and now and then gave it the light before the change. It answers every poll and
// request, also when a loaded machine holds its thread back until the printer has moved on: the printer must not
// take such a late answer for the arrival at the next point, nor its readings for that point's.
class MovingSensor {
public:
    MovingSensor(std::string boardState, std::string frameBuffer, int readingsAfterPoll)
        : m_state(std::move(boardState)), m_fb(std::move(frameBuffer)), m_readingsAfterPoll(readingsAfterPoll) {}
    // Gentle enough that the grey level changes at a few points only.
    static unsigned base(int x, int y) { return 4000 + 10 * static_cast<unsigned>(x) + 8 * static_cast<unsigned>(y); }
    QStringList answer(const QString &line) {
        if (line.startsWith("G0 ")) {
            move(line);
            return {};
        }
        if (line.startsWith("M114")) {
            // Standing still at a new point: readings for the measurements the printer may take there.
            const Light now = light();
            QString answer = "OK";
            for (int i = 0; now.uv && i < m_readingsAfterPoll; ++i) {
                answer += "\n" + reading(now);
            }
            return QStringList{answer};
        }
        if (line.startsWith("ASK_DATA")) {
            return {reading(light())};
        }
        if (line.startsWith("reboot")) {
            return {"OK"};
        }
        return answerPresence(line);
    }
private:
    struct Light {
        bool uv = false;
        int current = 0;
        int grey = 0;
        int x = 0;
        int y = 0;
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
    int m_readingsAfterPoll;
    double m_x = 0;
    double m_y = 0;
};

// A printer-driven calibration over the moving sensor that sends the given number of readings after each
// motor poll.
void MaskCalRunTest::calibrateEvenly(int readingsAfterPoll) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setIntValueToTorveMachine("OriginalResolutionY", 26);
    creatPrintParamaterFromFile();
    // A panel this small gets no clear-screen picture: it starts white as a calibration shows it.
    ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), 8, 26, 32));
    root.write("/dev/fb0", std::string(8 * 26 * 4, '\xff'));
    params("strCalModels=CMD\nneedcheck=false\nnBrightTargetIni=3800\niThreshold=25\nnMultipleRow=24\n"
           "nMultipleCol=13\n");
    const std::string boardState = root.path("/tmp/board.state");
    // A board slower than the printer's short wait (under load or sanitizers) left the UV off for a reading
    // the printer took as lit: a dark border point became the target.
    auto board = startBoard({"--state", QString::fromStdString(boardState)}, 3000);
    REQUIRE_SIM(*board);
    MovingSensor sensor(boardState, root.path("/dev/fb0"), readingsAfterPoll);
    FixturePeer fixture([&sensor](const QString &line) { return sensor.answer(line); });
    linkFixture(fixture);

    MengCalibrate cal;
    ASSERT_TRUE(startRun(cal));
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

TEST_F(MaskCalRunTest, PrinterDrivenCalibrationEvensOutTheDarkestPoint) { calibrateEvenly(2); }

// Readings left over from before a grey-level change describe the old grey level: taken as the new one's, they
// pushed the grey level past the right one (up to full grey, where a darker reading is accepted as it is).
TEST_F(MaskCalRunTest, PrinterDrivenGreyChangeIsJudgedByAFreshReading) { calibrateEvenly(8); }

// A fixture-walked run with the light-level search over six points, each brighter than the one before; the
// sensor reads the grey level of the (uniform) panel picture. With lateAnswers, the fixture's first answer at
// each new point is preceded by a late answer at the point before (the fixture had answered a request there only
// after it moved on): it names that point, and must not be taken for the reading of the point the fixture is at.
void MaskCalRunTest::walkAndDim(bool lateAnswers) {
    ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), 8, 12, 32));
    root.write("/dev/fb0", std::string(8 * 12 * 4, '\xff'));
    params("strCalModels=TE\nneedcheck=false\nnBrightTargetIni=4200\niThreshold=25\nnMultipleRow=6\n"
           "nMultipleCol=6\n");
    auto board = startBoard();
    REQUIRE_SIM(*board);
    const auto base = [](int point) { return 4000 + 100 * point; };
    int point = 0;              // the fixture's thread alone uses these three
    QString lastAnswer;         // the last reading sent, at the point before once the fixture moved on
    bool movedSinceAnswer = false;
    std::atomic<int> lateSent{0};
    const std::string fb = root.path("/dev/fb0");
    FixturePeer fixture([&](const QString &line) {
        if (line.startsWith("5MF1 TE")) {
            point = 0;
            lastAnswer.clear();
            return QStringList{"OK R6 R2 C3"};
        }
        if (line.startsWith("NEXT")) {
            ++point;
            movedSinceAnswer = true;
            return QStringList();
        }
        if (line.startsWith("ASK_DATA")) {
            QFile f(QString::fromStdString(fb));
            f.open(QIODevice::ReadOnly);
            const int grey = static_cast<unsigned char>(f.read(1).at(0));
            const int p = point;
            QStringList answer{QString("D%1 R%2 C%3 L%4").arg(p).arg(p / 3).arg(p % 3).arg(base(p) * grey / 255)};
            if (lateAnswers && movedSinceAnswer && !lastAnswer.isEmpty()) {
                answer.prepend(lastAnswer);
                ++lateSent;
            }
            movedSinceAnswer = false;
            lastAnswer = answer.last();
            return answer;
        }
        if (line.startsWith("reboot")) {
            return QStringList{"OK"};
        }
        return answerPresence(line);
    });
    linkFixture(fixture);

    MengCalibrate cal;
    ASSERT_TRUE(startRun(cal));
    ASSERT_TRUE(waitForEnd(cal, 60000));
    EXPECT_EQ(MengCalibrate::getMengCalDate().text.toStdString(), "pass，校正通过，蒙版生成");
    // The darkest point (4000) is below the target of 4200: it becomes the target, no jump to it is needed.
    EXPECT_FALSE(fixture.received().join('|').contains("FAST"));
    EXPECT_EQ(fixture.received().filter("5MF1 TE").size(), 2);  // started, then restarted for the grey levels
    // Each point measured where the fixture stood: its grey level brings its own light to the target, and the
    // printer moved on from each point once.
    const QStringList csv = QString::fromStdString(root.read(MENG_ORG_DATA_FILE_PATH)).split('\n');
    ASSERT_GE(csv.size(), 4);
    for (int p = 0; p < 6; ++p) {
        const int grey = csv[p / 3 + 1].split(',')[p % 3 + 1].toInt();
        EXPECT_NEAR(base(p) * grey / 255.0, 4000, 26) << p;
    }
    const QStringList sent = fixture.received();
    const int restart = static_cast<int>(sent.lastIndexOf("5MF1 TE"));
    EXPECT_EQ(sent.mid(restart).filter(QRegularExpression("^NEXT")).size(), 6);
    if (lateAnswers) {
        EXPECT_GE(lateSent, 5);
    }
    EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");
}

TEST_F(MaskCalRunTest, FixtureWalkedSearchLowersTheTargetAndDimsEveryPoint) { walkAndDim(false); }

TEST_F(MaskCalRunTest, FixtureWalkedLateAnswerIsNotTakenForTheNextPoint) { walkAndDim(true); }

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
    ASSERT_TRUE(startRun(cal));
    ASSERT_TRUE(waitUntil([] { return MengCalibrate::getMengCalState() == 2; }, 20000))
        << fixture.received().join("|").toStdString() << " / " << MengCalibrate::getMengCalDate().text.toStdString();
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "pass，校正通过，蒙版生成");
    // The run waits for the screen: it keeps looking at the state and asks the fixture for nothing more.
    ASSERT_TRUE(maskcaltest::screenWaitLookedTwice(cal));
    EXPECT_EQ(nexts, 1);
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

using Clock = std::chrono::steady_clock;

// How long a step of a calibration against the simulators may take.
constexpr int kStepWaitMs = 20000;

int countOf(const QStringList &lines, const QString &prefix) {
    int n = 0;
    for (const QString &l : lines) {
        n += l.startsWith(prefix) ? 1 : 0;
    }
    return n;
}

// What a fixture has been asked so far, for the scripted answers of one run.
struct Script {
    std::atomic<int> starts{0};
    std::atomic<int> point{0};
    std::atomic<bool> jumped{false};
};

QString walkedReading(int point, unsigned light) {
    return QString("D%1 R%2 C%3 L%4").arg(point).arg(point / 3).arg(point % 3).arg(light);
}

// Answers of a fixture: presence, reset and whatever the case adds.
FixturePeer::Handler scripted(const std::function<QStringList(const QString &)> &answer) {
    return [answer](const QString &line) {
        if (line.startsWith("V114")) {
            return QStringList{"V1"};
        }
        if (line.startsWith("reboot")) {
            return QStringList{"OK"};
        }
        return answer(line);
    };
}

}  // namespace

// A stop inside each waiting loop of a run is seen (the fixture is told to reset) within a read time of the
// port and a pause slice at time scale 1, and the run then ends the usual way. A case runs fast until the run
// is in its loop, then switches to time scale 1 and stops it.
TEST_F(MaskCalRunTest, StopIsSeenInEveryWaitingLoop) {
    Script s;
    const WalkedPanel panel;
    const auto after2ndStart = [](const QStringList &r, const QString &what) {
        int starts = 0;
        for (const QString &l : r) {
            starts += l.startsWith("5MF1 TE") ? 1 : 0;
            if (starts >= 2 && l.startsWith(what)) {
                return true;
            }
        }
        return false;
    };
    const QString stopped = "校正已停止";
    struct Case {
        const char *loop;
        std::string keys;
        bool calibrate;
        bool slowFromStart;  // the loop comes first: the whole run at time scale 1
        std::function<QStringList(const QString &)> answer;
        std::function<bool(const QStringList &)> inLoop;
        QString text;
    } cases[] = {
        {"fixture-walked stream", "", true, false,
         [](const QString &l) { return l.startsWith("5MF1") ? QStringList{"OK R6 R2 C3"} : QStringList(); },
         [](const QStringList &r) { return countOf(r, "5MF1") > 0; }, stopped},
        {"reply wait (ARRIVE_OK)", "strCalModels=ADJUST_LIGHT\n", true, false,
         [](const QString &) { return QStringList(); }, [](const QStringList &r) { return countOf(r, "5MF1") > 0; },
         stopped},
        {"motor wait (M114)", "strCalModels=CMD\n", true, false, [](const QString &) { return QStringList(); },
         [](const QStringList &r) { return countOf(r, "M114") > 0; }, stopped},
        {"printer-driven reading", "strCalModels=CMD\n", false, false,
         [](const QString &l) { return l.startsWith("M114") ? QStringList{"OK"} : QStringList(); },
         [](const QStringList &r) { return countOf(r, "ASK_DATA") > 0; }, stopped},
        {"start acknowledgement of the search mode", "strCalModels=TE\n", true, false,
         [](const QString &) { return QStringList(); }, [](const QStringList &r) { return countOf(r, "5MF1 TE") > 0; },
         stopped},
        {"dark pause before the search", "strCalModels=TE\n", true, true,
         [](const QString &l) { return l.startsWith("5MF1") ? QStringList{"OK R4 R2 C2"} : QStringList(); },
         [](const QStringList &r) { return countOf(r, "5MF1 TE") > 0; }, stopped},
        {"reading polls of the search", "strCalModels=TE\n", true, false,
         [](const QString &l) { return l.startsWith("5MF1") ? QStringList{"OK R4 R2 C2"} : QStringList(); },
         [](const QStringList &r) { return countOf(r, "ASK_DATA") > 0; }, stopped},
        {"jump to the darkest point (FAST)", "strCalModels=TE\nnBrightTargetIni=3000\n", true, false,
         [&s](const QString &l) {
             if (l.startsWith("5MF1 TE")) {
                 return QStringList{"OK R2 R2 C3"};
             }
             if (l.contains("FAST")) {
                 s.jumped = true;
             }
             return l.startsWith("ASK_DATA") && !s.jumped ? QStringList{walkedReading(0, 4000)} : QStringList();
         },
         [](const QStringList &r) { return r.join('|').contains("FAST"); }, stopped},
        {"pauses before the restart", "strCalModels=TE\nnBrightTargetIni=4000\n", true, false,
         [](const QString &l) {
             if (l.startsWith("5MF1 TE")) {
                 return QStringList{"OK R2 R2 C3"};
             }
             return l.startsWith("ASK_DATA") ? QStringList{walkedReading(0, 3900)} : QStringList();
         },
         [](const QStringList &r) { return countOf(r, "reboot") > 0; }, stopped},
        {"acknowledgement of the restart", "strCalModels=TE\nnBrightTargetIni=4000\n", true, false,
         [&s](const QString &l) {
             if (l.startsWith("5MF1 TE")) {
                 return s.starts++ == 0 ? QStringList{"OK R2 R2 C3"} : QStringList();
             }
             return l.startsWith("ASK_DATA") ? QStringList{walkedReading(0, 3900)} : QStringList();
         },
         [](const QStringList &r) { return countOf(r, "5MF1 TE") >= 2; }, stopped},
        {"readings of the grey-level adjustment", "strCalModels=TE\nnBrightTargetIni=4000\n", true, false,
         [&s](const QString &l) {
             if (l.startsWith("5MF1 TE")) {
                 ++s.starts;
                 return QStringList{"OK R2 R2 C3"};
             }
             return l.startsWith("ASK_DATA") && s.starts < 2 ? QStringList{walkedReading(0, 3900)} : QStringList();
         },
         [&after2ndStart](const QStringList &r) { return after2ndStart(r, "ASK_DATA"); }, stopped},
        // The grid result is out: the run waits for the screen and keeps it.
        {"screen wait at state 2", "strCalModels=ADJUST_LIGHT unADJUST_LIGHT\nnMultipleRow=6\nnMultipleCol=6\n",
         true, false, [&panel](const QString &l) { return l.startsWith("5MF1") ? panel.walk() : QStringList(); },
         [](const QStringList &) { return MengCalibrate::getMengCalState() == 2; }, "pass，校正通过，蒙版生成"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.loop);
        s.starts = 0;
        s.jumped = false;
        MengCalibrate::setTimeScale(c.slowFromStart ? 1.0 : 0.01);
        params("needcheck=false\n" + c.keys);
        FixturePeer fixture(scripted(c.answer));
        linkFixture(fixture);
        auto board = startBoard();
        REQUIRE_SIM(*board);
        MengCalibrate cal;
        // The print mask in use, and a newer file the end of the run has to load.
        MaskFile::resetClearMask();
        root.write(MENG_DATA_FILE_PATH, maskFile(4, 3, std::vector<unsigned char>(12, 200)));
        ASSERT_EQ(MaskFile::currentMask()->rows, 4);
        root.write(MENG_DATA_FILE_PATH, maskFile(6, 3, std::vector<unsigned char>(18, 200)));

        ASSERT_TRUE(startRun(cal, c.calibrate));
        ASSERT_TRUE(waitUntil([&] { return c.inLoop(fixture.received()); }, kStepWaitMs))
            << fixture.received().join('|').toStdString();
        MengCalibrate::setTimeScale(1.0);
        // Inside the loop at full time: the run has looked for a stop on a few rounds since.
        const uint64_t looks = cal.stopLooks();
        ASSERT_TRUE(waitUntil([&] { return cal.stopLooks() >= looks + 3; }, kStepWaitMs));
        ASSERT_TRUE(cal.isRunning());
        const int resets = countOf(fixture.received(), "reboot");
        const auto asked = Clock::now();
        cal.cmdStopMengCal();
        ASSERT_TRUE(waitUntil([&] { return countOf(fixture.received(), "reboot") > resets; }, kStepWaitMs));
        const auto seen = Clock::now() - asked;
        ASSERT_TRUE(waitForEnd(cal));
        const auto ended = Clock::now() - asked;
        const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
        std::printf("[ latency ] %-45s reset after %4lld ms, state 4 after %4lld ms\n", c.loop,
                    static_cast<long long>(ms(seen)), static_cast<long long>(ms(ended)));
        // A loop that missed the stop would wait for a fixture that stays silent, or sit out a pause of a second
        // or more at this scale; the bounds leave a loaded (or sanitized) machine room above the reaction, a
        // read time of the port. The end adds the fixture's reset, whose wait ignores the stop.
        EXPECT_LT(ms(seen), 2500);
        EXPECT_LT(ms(ended), 10000);

        EXPECT_EQ(MengCalibrate::getMengCalDate().text, c.text);
        EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");
        EXPECT_EQ(MaskFile::currentMask()->rows, 6);
        EXPECT_EQ(lastCurrent(*board, QString("M355 P1 C%1").arg(getDefaultCurrent())),
                  QString("M355 P1 C%1").arg(getDefaultCurrent()));
        root.remove(kFixture);
    }
}

// A fixture that stops answering the readings of the light-level search: after 101 polls (an "ASK_DATA " at
// the start and after every fifth) the run stops itself; nothing is evaluated or stored.
TEST_F(MaskCalRunTest, SilentFixtureEndsTheSearchAfter101Polls) {
    params("strCalModels=TE\nneedcheck=false\n");
    FixturePeer fixture(scripted([](const QString &l) {
        return l.startsWith("5MF1 TE") ? QStringList{"OK R4 R2 C2"} : QStringList();
    }));
    linkFixture(fixture);
    auto board = startBoard();
    REQUIRE_SIM(*board);
    MengCalibrate cal;
    ASSERT_TRUE(startRun(cal));
    ASSERT_TRUE(waitForEnd(cal, 60000));
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "校正已停止");
    EXPECT_EQ(MengCalibrate::getMengCalDate().errorFlag, 0u);
    const QStringList received = fixture.received();
    EXPECT_EQ(countOf(received, "ASK_DATA"), 21);
    EXPECT_EQ(countOf(received, "NEXT"), 0);
    EXPECT_FALSE(root.exists(MENG_ORG_DATA_FILE_PATH));
    EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");
}

// Every point measured brighter than the target: the fixture is reset and sent straight to the darkest point
// ("FAST" with its row and column), where the LED current is lowered until it gives the target; then the fixture
// is started again for the grey levels.
TEST_F(MaskCalRunTest, SearchJumpsToTheDarkestPointAndLowersTheCurrent) {
    MengCalibrate::setTimeScale(0.05);  // room for the board to take a current before the next reading
    params("strCalModels=TE\nneedcheck=false\nnBrightTargetIni=4000\niThreshold=25\n");
    auto board = startBoard();
    REQUIRE_SIM(*board);
    // Points 0..5 of a 2 x 3 walk; the search reads 0, 1, then 3, 4, 5. Point 4 (row 1, column 1) is darkest.
    const unsigned light[] = {4500, 4450, 4480, 4600, 4300, 4550};
    Script s;
    FixturePeer fixture(scripted([&](const QString &l) {
        if (l.startsWith("5MF1 TE")) {
            return ++s.starts == 1 ? QStringList{"OK R2 R2 C3"} : QStringList();  // the restart stays unanswered
        }
        if (l.contains("FAST")) {
            s.jumped = true;
            s.point = 4;
        } else if (l.startsWith("NEXT")) {
            ++s.point;
        } else if (l.startsWith("ASK_DATA")) {
            const int p = s.point;
            const unsigned value = s.jumped ? light[p] * lightForCurrent(*board) / 4000 : light[p];
            return QStringList{walkedReading(p, value)};
        }
        return QStringList();
    }));
    linkFixture(fixture);
    MengCalibrate cal;
    ASSERT_TRUE(startRun(cal));
    ASSERT_TRUE(waitUntil([&] { return countOf(fixture.received(), "5MF1 TE") >= 2; }, 60000));
    cal.cmdStopMengCal();
    ASSERT_TRUE(waitForEnd(cal));

    const QStringList received = fixture.received();
    const int jump = static_cast<int>(received.indexOf("5MF1 FAST X1 Y1 "));
    ASSERT_GT(jump, 0) << received.join('|').toStdString();
    EXPECT_EQ(received[jump - 1], "reboot ");
    // 4300 at the darkest point: 100 (2150), 150 (3225), 175 (3762), 187 (4020, within 25 of 4000).
    const QStringList sent = currents(*board);
    const int search = static_cast<int>(sent.indexOf("M355 P1 C100"));
    ASSERT_GE(search, 0);
    EXPECT_EQ(sent.mid(search, 4), (QStringList{"M355 P1 C100", "M355 P1 C150", "M355 P1 C175", "M355 P1 C187"}));
    EXPECT_EQ(cal.brightTarget(), 4000u);  // the target stays: the current was brought down to it
    const int restart = static_cast<int>(received.lastIndexOf("5MF1 TE"));
    EXPECT_GT(restart, jump);
    EXPECT_EQ(received[restart - 1], "reboot ");
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "校正已停止");
}

// A start while the stopped run is still resetting the fixture is refused with state 2 and its own record; the
// ending run ends at state 4 without writing into that record, and the next start runs normally.
TEST_F(MaskCalRunTest, StartWhileARunIsEndingIsRefused) {
    params("");
    FixturePeer fixture(scripted([](const QString &l) {
        return l.startsWith("5MF1") ? QStringList{"OK R6 R2 C3"} : QStringList();
    }));
    linkFixture(fixture);
    auto board = startBoard();
    REQUIRE_SIM(*board);
    MengCalibrate cal;
    ASSERT_TRUE(startRun(cal));
    ASSERT_TRUE(waitUntil([&] { return countOf(fixture.received(), "5MF1") == 1; }, kStepWaitMs));
    // The reset waits 500 ms for the fixture's answer, 4 s at this scale: the start below lands in it however
    // late a loaded machine lets this thread see the reset.
    MengCalibrate::setTimeScale(8.0);
    cal.cmdStopMengCal();
    ASSERT_TRUE(waitUntil([&] { return countOf(fixture.received(), "reboot") == 1; }, kStepWaitMs));
    cal.startMengCal(true);
    EXPECT_EQ(MengCalibrate::getMengCalState(), 2);
    ASSERT_TRUE(waitForEnd(cal));
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "蒙版校正结束中，请结束再开始！");
    EXPECT_EQ(MengCalibrate::getMengCalDate().errorFlag, 1u);
    EXPECT_EQ(lastSent(fixture, "reboot "), "reboot ");

    MengCalibrate::setTimeScale(0.01);
    ASSERT_TRUE(startRun(cal));
    ASSERT_TRUE(waitUntil([&] { return countOf(fixture.received(), "5MF1") == 2; }, kStepWaitMs));
    EXPECT_EQ(MengCalibrate::getMengCalState(), 1);
    cal.cmdStopMengCal();
    ASSERT_TRUE(waitForEnd(cal));
    EXPECT_EQ(MengCalibrate::getMengCalDate().text, "校正已停止");
}
