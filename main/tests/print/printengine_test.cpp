// The print engine from file to last layer: the file check, the time and parameter tables, and whole prints
// through the facade against the motion-board simulator with the exposure images read back from the
// file-backed frame buffer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/klrgbdatasendfb.h"
#include "config/cuslangmanager.h"
#include "fbport.h"
#include "kldlpv4/kldlpv4read.h"
#include "kldlpv4/kldlpv4write.h"
#include "klcontroller.h"
#include "cloud/kliotmanager.h"
#include "config/klparsefilemanager.h"
#include "print/klprintfilekldlpv4.h"
#include "print/klprintstatus.h"
#include "motion/klserialmanager.h"
#include "maskfile/maskfile.h"
#include "motionboardsim.h"
#include "printenginefixture.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "recordingpublisher.h"
#include "tempdevroot.h"
#include "testsupport.h"
#include "print/machineclaim.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readAll(const std::string &path) {
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::ReadOnly);
    const QByteArray b = f.readAll();
    return Bytes(b.begin(), b.end());
}

void writeAll(const std::string &path, const Bytes &bytes) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()));
}

uint32_t readU32Le(const Bytes &b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}

void patchLE32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
    }
}

// Offsets in the header of a file written with machine name "M1": 4-byte count + tag + NUL, the version
// word, 4-byte count + name + NUL, then the fields.
constexpr size_t kVersionAt = 4 + 9;
constexpr size_t kFieldsAt = kVersionAt + 2 + 4 + 3;
constexpr size_t kLayerHeightAt = kFieldsAt + 4 + 16;
constexpr size_t kPreviewsAt = kLayerHeightAt + 8;  // after the bottom layer count
constexpr size_t kLayerTableAt = kPreviewsAt + 4;
constexpr size_t kLayerCountAt = kLayerTableAt + 4;
constexpr size_t kSlicerInfoAt = kLayerCountAt + 36;
constexpr size_t kLayerEntrySize = 40;
constexpr size_t kLayerDataSizeInEntry = 16;

int firstStarting(const QStringList &lines, const QString &prefix) {
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(prefix)) {
            return i;
        }
    }
    return -1;
}

// Default-mode delay increment, restated from the table of the machine documentation.
double increment(double a) {
    if (a > 50 && a <= 65) return 0.18 * a;
    if (a > 40 && a <= 50) return 0.17 * a;
    if (a > 30 && a <= 40) return 0.16 * a;
    if (a > 20 && a <= 30) return 0.15 * a;
    if (a >= 10 && a <= 20) return 0.14 * a;
    return 0;
}

// The M678 commands jobFile must produce with the file's own parameters, a window of two and an initial
// distance of 0. The default window moves twice per layer after the first: by the layer's time estimate when
// the layer starts, and by its move.
QStringList expectedM678(const JobFile &s) {
    QStringList out;
    std::deque<double> window(2, 0.0);
    auto push = [&window](double c) {
        window.pop_front();
        window.push_back(c);
        return (window[0] + window[1]) / 2;
    };
    for (size_t i = 0; i < s.centroids.size(); ++i) {
        const double c = s.centroids[i];
        if (i > 0) {
            push(c);
        }
        const double delay = s.lightOffDelay + increment(push(c)) + (i <= 10 ? 11.0 - static_cast<double>(i) : 0.0);
        const double exposure = i < s.bottomLayers ? s.bottomExposure : s.exposure;
        const double speed = s.liftSpeed / 60;
        out << QString("M678 Z%1 U%2 D%2 T%3 P%4 M%5 C%6")
                   .arg(QString::number(s.liftHeight, 'g', 6), QString::number(speed, 'g', 6),
                        QString::number(static_cast<double>(s.layerHeight), 'g', 6),
                        QString::number(exposure * 1000, 'g', 6), QString::number(delay * 1000, 'g', 6),
                        QString::number(c, 'g', 6));
    }
    return out;
}

// What the panel must show for layer i: the decoded layer with the mask applied, packed for the frame buffer.
Bytes expectedPanel(const std::string &path, int layer) {
    KLDLPV4::KLDLPV4Read reader;
    EXPECT_EQ(reader.openDlpFile(path, false), 0);
    EXPECT_EQ(reader.parseFile(), 0);
    std::vector<unsigned char> gray = reader.readLayerImage(reader.headerSettings(), reader.layerDef()[static_cast<size_t>(layer)],
                                                            layer, reader.layerDefEx()[static_cast<size_t>(layer)]);
    const int w = reader.headerSettings()->m_ResolutionX / 3;
    const int h = reader.headerSettings()->m_ResolutionY;
    Bytes out(static_cast<size_t>(w) * h * 4);
    KLRGBDataSendFb::getMengCalImage(out.data(), gray.data(), false, w, h);
    return out;
}

TEST_F(PrintEngineTest, ACloudFilePrintsEveryLayerToTheEnd) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    const std::string path = writeSpecFile();
    ASSERT_TRUE(KLController::selectPrintFile(path, false));
    EXPECT_EQ(machineBusyNumber(), 1);
    // Type 1: the print starts by itself once the file is parsed.
    pumpUntil([&] {
        const std::vector<int> states = publishedStates();
        return !states.empty() && states.back() == 2 && m678(*board).size() == static_cast<int>(jobFile.centroids.size());
    }, 15000);
    pumpUntil([] { return false; }, 100);

    EXPECT_EQ(m678(*board), expectedM678(jobFile));
    const QStringList frames = board->frames();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(frames.filter(QRegularExpression("^M355 P1 C\\d+$")).size() == 1) << frames.join('\n').toStdString();
    EXPECT_LT(firstStarting(frames, "M355 "), firstStarting(frames, "M678 "));
    EXPECT_TRUE(frames.contains("G0 Z60 F5 D1 S0 H4"));
    EXPECT_TRUE(frames.contains("G0 Z60 F5 D0 S0 H4"));
    EXPECT_EQ(board->badFrames(), 0);

    // Each exposure image is the decoded, mask-corrected layer.
    ASSERT_EQ(MaskFile::currentMask()->rows, 4);
    for (size_t i = 0; i < jobFile.centroids.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes shown = readAll(dumps->path().toStdString() + "/layer-" + std::to_string(i) + ".raw");
        EXPECT_EQ(shown, expectedPanel(path, static_cast<int>(i)));
    }

    // Records and reports: finished, every layer counted, the resin of every exposed layer.
    const PrintFileData d = readPrintFileData();
    EXPECT_EQ(g_printStatus.load(), 2);
    EXPECT_EQ(d.SliceLayerCount, jobFile.centroids.size());
    EXPECT_EQ(d.PrintId, "cloud-7");
    EXPECT_NEAR(d.UsedVolume, (2 + 4 + 6 + 8 + 10 + 12) * 0.05f / 1000.0f, 1e-6);
    EXPECT_DOUBLE_EQ(d.PrintRemainingTime, 0.0);
    const std::vector<int> states = publishedStates();
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(std::vector<int>(states.end() - 5, states.end()), (std::vector<int>{1, 1, 4, 4, 2}));
    PrintUiStateData ui = KLPrintStatus::getInstance()->getPrintUiStateData();
    EXPECT_TRUE(ui.parseSucceeded);
    EXPECT_EQ(ui.printStatus, 2);

    // Previews as PNG pictures of the file's preview sizes.
    for (auto [name, width] : {std::pair<const char *, int>{"/usr/bin/Tessaron/FrontImag.png", 6},
                               std::pair<const char *, int>{"/usr/bin/Tessaron/TopImag.png", 7}}) {
        const std::string png = root.read(name);
        ASSERT_GT(png.size(), 24u) << name;
        EXPECT_EQ(png.substr(1, 3), "PNG");
        EXPECT_EQ(static_cast<unsigned char>(png[19]), width);
        EXPECT_EQ(static_cast<unsigned char>(png[23]), 4);
    }
    EXPECT_EQ(d.FrontPreviewPath, "/usr/bin/Tessaron/FrontImag.png");

    // The next job keeps the record but counts its own resin.
    ASSERT_TRUE(KLController::selectPrintFile(path, false));
    pumpUntil([&] { return m678(*board).size() == 2 * static_cast<int>(jobFile.centroids.size()) && g_printStatus == 2; },
              15000);
    EXPECT_NEAR(readPrintFileData().UsedVolume, (2 + 4 + 6 + 8 + 10 + 12) * 0.05f / 1000.0f, 1e-6);
}

bool printedTo(int layer) { return readPrintFileData().CurrentLayer >= static_cast<uint32_t>(layer); }

TEST_F(PrintEngineTest, PauseAndResumeMidPrint) {
    jobFile.centroids = {12, 30, 60, 45, 5, 20, 33, 41};
    auto board = startBoard();
    REQUIRE_SIM(*board);
    const std::string path = writeSpecFile();
    ASSERT_TRUE(KLController::selectPrintFile(path, false));
    pumpUntil([] { return printedTo(2); }, 10000);
    KLController::pausePrint();
    pumpUntil([] { return g_printStatus == 5; }, 5000);
    ASSERT_EQ(g_printStatus.load(), 5);
    const PrintFileData paused = readPrintFileData();
    EXPECT_TRUE(paused.PauseFlag);
    const int layers = m678(*board).size();
    EXPECT_LT(layers, 8);
    const int rise = qRound(60 - paused.CurrentLayer * 0.05);
    EXPECT_EQ(paused.PauseRiseHeight, rise);
    pumpUntil([] { return false; }, 150);
    EXPECT_EQ(m678(*board).size(), layers);  // nothing moves while paused
    // The resin of a layer is counted when its image is decoded, one layer ahead of the exposure (layer i
    // has area 2000 (i + 1) thousandths of a square millimetre).
    const float decoded = static_cast<float>((paused.CurrentLayer + 1) * (paused.CurrentLayer + 2)) * 0.05f / 1000.0f;
    EXPECT_NEAR(readPrintFileData().UsedVolume, decoded, 1e-6);
    EXPECT_TRUE(board->frames().contains(QString("G0 Z%1 F5 D1 S0 H4").arg(rise)));

    KLController::startPrint();
    pumpUntil([&] {
        const std::vector<int> states = publishedStates();
        return !states.empty() && states.back() == 2 && m678(*board).size() == 8;
    }, 15000);
    EXPECT_EQ(g_printStatus.load(), 2);
    EXPECT_EQ(m678(*board), expectedM678(jobFile));
    EXPECT_TRUE(board->frames().contains(QString("G0 Z%1 F5 D0 S0 H4").arg(rise)));
    const std::vector<int> states = publishedStates();
    const auto pausing = std::find(states.begin(), states.end(), 6);
    ASSERT_NE(pausing, states.end());
    EXPECT_EQ(std::vector<int>(pausing, pausing + 3), (std::vector<int>{6, 5, 1}));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(readAll(dumps->path().toStdString() + "/layer-" + std::to_string(i) + ".raw"), expectedPanel(path, i)) << i;
    }
}

// A print reads its parameters from its own record: a change of the machine's record while it prints (another
// screen's edit, a refill from the machine file) reaches the next print, not this one's layers.
TEST_F(PrintEngineTest, APrintKeepsItsParametersWhenTheMachineRecordChanges) {
    jobFile.centroids = {12, 30, 60, 45, 5, 20};
    editPrintParamater([](PrintParamater &p) {
        p.AdaptiveCushionHeight = 10;  // every layer a cushion layer: the lift speed is capped at 2
        p.AdaptiveCushionSpeed = 2;
        p.AirPurifyMode = false;
    });
    auto board = startBoard();
    REQUIRE_SIM(*board);
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([] { return printedTo(1); }, 10000);
    ASSERT_TRUE(printedTo(1));
    editPrintParamater([](PrintParamater &p) {
        p.AdaptiveCushionSpeed = 10;
        p.AirPurifyMode = true;
    });
    pumpUntil([&] { return g_printStatus == 2 && m678(*board).size() == 6; }, 15000);
    ASSERT_EQ(m678(*board).size(), 6);
    for (const QString &layer : m678(*board)) {
        EXPECT_TRUE(layer.contains(" U2 D2 ")) << layer.toStdString();
        EXPECT_FALSE(layer.endsWith("P2")) << layer.toStdString();
    }
    editPrintParamater([](PrintParamater &p) {
        p.AdaptiveCushionHeight = 0;
        p.AdaptiveCushionSpeed = 10;
        p.AirPurifyMode = false;
    });
}

TEST_F(PrintEngineTest, StopMidPrintHomesAndEnds) {
    jobFile.centroids = {12, 30, 60, 45, 5, 20, 33, 41};
    auto board = startBoard();
    REQUIRE_SIM(*board);
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([] { return printedTo(2); }, 10000);
    KLController::wantStopPrint();
    pumpUntil([] { return g_printStatus == 7; }, 5000);
    EXPECT_EQ(g_printStatus.load(), 7);
    KLController::okStopPrint();
    pumpUntil([] { return g_printStatus == 4 && machineBusyNumber() == 0 && !readPrintFileData().PrintStart; }, 5000);
    pumpUntil([] { return false; }, 200);
    const int layers = m678(*board).size();
    EXPECT_LT(layers, 8);
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(m678(*board).size(), layers);
    EXPECT_EQ(g_printStatus.load(), 4);
    const QStringList frames = board->frames();
    const int stop = frames.lastIndexOf("M410 S0");
    ASSERT_GE(stop, 0);
    EXPECT_GE(frames.mid(stop).indexOf("G0 Z60 F5 D1 S0 H4"), 1);  // homed after the stop
    const std::vector<int> states = publishedStates();
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(std::vector<int>(states.end() - 4, states.end()), (std::vector<int>{7, 5, 4, 4}));
}

// A board that stops answering fails the print within the waits' bounds; a file whose layer table cannot be
// read fails the check and the platform never moves.
TEST_F(PrintEngineTest, SilentBoardFailsThePrintAndACorruptTableTheCheck) {
    struct Case {
        const char *name;
        QStringList board;
        bool corrupt;
    };
    const std::vector<Case> cases = {{"board silent after a few frames", {"--silent-after", "12"}, false},
                                     {"layer table points past the file", {}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KLController::quitPrint();
        SetUp();
        auto board = startBoard(c.board);
        REQUIRE_SIM(*board);
        const std::string path = writeSpecFile();
        if (c.corrupt) {
            KLDLPV4::KLDLPV4Read reader;
            ASSERT_EQ(reader.openDlpFile(path, false), 0);
            ASSERT_EQ(reader.readHeader(), 0);
            const size_t table = reader.headerSettings()->m_LayerDefsOffset;
            reader.closeDlpFile();
            Bytes b = readAll(path);
            patchLE32(b, table + 2 * kLayerEntrySize + kLayerDataSizeInEntry, 0x7fffffff);  // layer 2's data size
            writeAll(path, b);
        }
        publisher.clear();
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(KLController::selectPrintFile(path, false));
        pumpUntil([] { return g_printStatus == 3; }, 15000);
        EXPECT_EQ(g_printStatus.load(), 3);
        EXPECT_LT(clock.elapsed(), 12000);
        // A board that went silent never reports the platform at rest: the machine stays held. A refused file
        // never moved it.
        EXPECT_EQ(machineBusyNumber() == 0, c.corrupt);
        EXPECT_EQ(holdsMachine(MachineOwner::Settling), !c.corrupt);
        EXPECT_EQ(readPrintFileData().ErrorCode, 2);
        bool failedPublished = false;
        for (const QJsonObject &o : publisher.attributes()) {
            failedPublished |= o.value("state").toInt() == 3 && o.value("err").toInt() == 2;
        }
        EXPECT_TRUE(failedPublished);
        EXPECT_EQ(readPrintFileData().ParseResult, !c.corrupt);
        if (c.corrupt) {
            pumpUntil([] { return false; }, 100);
            EXPECT_TRUE(board->frames().isEmpty()) << board->frames().join('\n').toStdString();
        }
    }
}

// A board whose replies arrive in pieces (every reply split in two, or a byte at a time) prints whole files:
// no image end is sent twice and no position reply is lost.
TEST_F(PrintEngineTest, RepliesInPiecesLoseNothing) {
    struct Mode {
        const char *name;
        QStringList board;
    };
    const std::vector<Mode> modes = {{"two pieces 10 ms apart", {"--split-replies", "10"}},
                                     {"a byte at a time", {"--bytewise-replies", "1"}}};
    jobFile.centroids.assign(20, 20);
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.name);
        KLController::quitPrint();
        SetUp();
        // Moves long enough, and polls far enough apart, that replies start anywhere in the reader's
        // time windows, as on a real machine.
        KLPrintFileBase::Timing t = KLPrintFileBase::timing();
        t.pollMs = 97;
        t.motionScale = 0.01;
        KLPrintFileBase::setTiming(t);
        auto board = startBoard(m.board + QStringList{"--time-scale", "0.01"});
        REQUIRE_SIM(*board);
        publisher.clear();
        ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
        pumpUntil([&] {
            const std::vector<int> states = publishedStates();
            return g_printStatus == 3 || (!states.empty() && states.back() == 2 && m678(*board).size() == 20);
        }, 60000);
        EXPECT_EQ(g_printStatus.load(), 2);
        EXPECT_EQ(m678(*board), expectedM678(jobFile));
        // A reply slower than the loop's reads (a loaded machine, a traced run) is asked for again, as the
        // loop does; a reply lost in pieces would never be seen and fail the print.
        EXPECT_GE(board->frames().filter(QRegularExpression("^IMG_END$")).size(), 20);
        EXPECT_EQ(board->badFrames(), 0);
    }
}

// Resin stirring before the first layer never sends the platform below zero, and with both resin feed and
// pre-heat enabled the heater is switched on, not only given its target.
TEST_F(PrintEngineTest, StirringAndPreHeatBeforeTheFirstLayer) {
    editPrintParamater([](PrintParamater &p) {
        p.ReadyRiseSwitch = true;
        p.ReadyRiseSum = 1;
        p.ReadyRiseDistance = 8;
        p.ReadyRiseSpeed = 4;
        p.ReadyRiseHeight = 80;  // above the level height of 60
        p.AutoFeedSwitch = true;
        p.PreHeatSwitch = true;
        p.PreHeatTemperature = 20;
        p.LiquidCheckTime = 0;
        p.TempCheckTime = 0;
        p.LiquidFeedBackCheckTime = 0;
    });
    jobFile.centroids = {20, 20};
    auto board = startBoard({"--level", "1", "--temperature", "25.5"});
    REQUIRE_SIM(*board);
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([&] {
        const std::vector<int> states = publishedStates();
        return !states.empty() && states.back() == 2 && m678(*board).size() == 2;
    }, 15000);
    EXPECT_EQ(g_printStatus.load(), 2);
    const QStringList frames = board->frames();
    // With feed and pre-heat both on, the heater is switched on as well, not only given its target: a
    // serial board's heater takes the target only while it is switched on, so every such print would
    // otherwise wait the whole temperature check on cold resin.
    EXPECT_TRUE(frames.contains("M105 T20 ON")) << frames.join('\n').toStdString();
    EXPECT_GE(firstStarting(frames, "M107 P1 S1"), 0);
    const int stir = frames.indexOf("G0 Z8 F4 D1 S0 H4");
    ASSERT_GE(stir, 0);
    // A rise height above the level height ends the stirring at 0: the 16-bit difference would wrap to a
    // move 65516 mm down into the vat.
    EXPECT_EQ(frames.mid(stir).filter(QRegularExpression("^G0 .* D0 ")).mid(0, 2),
              (QStringList{"G0 Z8 F4 D0 S0 H4", "G0 Z0 F5 D0 S0 H4"}));
    editPrintParamater([](PrintParamater &p) {
        p.AutoFeedSwitch = false;
        p.PreHeatSwitch = false;
    });
}

TEST_F(PrintEngineTest, SelectionRefusesOtherFilesAndReplacesARunningJob) {
    root.write("/mnt/UDISK/model.kldlp", "not a kldlpv4 file");
    EXPECT_FALSE(KLController::selectPrintFile(file("model.kldlp"), true));
    EXPECT_FALSE(KLController::hasPrintJob());
    EXPECT_EQ(machineBusyNumber(), 0);
    KLController::startPrint();  // nothing to start
    EXPECT_FALSE(KLController::getFileParseResult());

    jobFile.centroids.assign(40, 20);
    auto board = startBoard();
    REQUIRE_SIM(*board);
    const std::string path = writeSpecFile("PART.KLDLPV4");
    ASSERT_TRUE(KLController::selectPrintFile(path, false));
    pumpUntil([] { return printedTo(1); }, 10000);
    ASSERT_TRUE(printedTo(1));

    // A local file: replacing the running job stops it and waits for its tasks, then parses the new file
    // without starting it.
    KLController::setPrintFileType(0);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(KLController::selectPrintFile(path, true));
    EXPECT_LT(clock.elapsed(), 3000);
    const int layers = m678(*board).size();
    EXPECT_EQ(KLController::getCurrentLayerNum(), 0);  // the stopped run's layer is not the new job's
    pumpUntil(jobParsed, 3000);
    EXPECT_TRUE(KLController::getFileParseResult());
    EXPECT_EQ(KLController::getLayerCount(), 40);
    EXPECT_EQ(KLController::getFileName(), "PART.KLDLPV4");
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(m678(*board).size(), layers);
    EXPECT_EQ(KLController::getCurrentLayerNum(), 0);
    KLController::quitPrint();
    EXPECT_FALSE(KLController::hasPrintJob());
    EXPECT_EQ(KLController::getLayerCount(), 0);
}

// Other threads (LAN bridge, cloud link) reach the current job while the screen replaces and quits jobs.
TEST_F(PrintEngineTest, OtherThreadsReachTheJobWhileItIsReplaced) {
    g_printFileType = 0;
    const std::string path = writeSpecFile();
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::thread other([&] {
        while (!done) {
            PrintFileData d;
            if (KLController::getPrintFileDataStruct(d)) {
                ++answers;
            }
            KLController::getLayerCount();
            KLController::getFileName();
            KLController::pausePrint();
            KLController::sltChangePrintStatusToEnd();
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(KLController::selectPrintFile(path, true));
        pumpUntil(jobParsed, 2000);
        EXPECT_EQ(KLController::getLayerCount(), 6);
        if (i % 2 == 1) {
            KLController::quitPrint();
        }
    }
    done = true;
    other.join();
    EXPECT_GT(answers.load(), 0);
    KLController::quitPrint();
    EXPECT_FALSE(KLController::hasPrintJob());
}

TEST_F(PrintEngineTest, PrintStatusAndMachineBusyState) {
    // Leaving the print screen with no job settles the status an idle printer reports and changes nothing else:
    // the machine is the claim's, and a print's job gives it back as it goes, not the status.
    struct Row {
        const char *name;
        MachineOwner owner;
        BusyState machine;
        PrintState before;
    };
    const std::vector<Row> rows = {
        {"a print homing after a stop", MachineOwner::Print, BusyState::Leveling, PrintState::Ended},
        {"a print printing", MachineOwner::Print, BusyState::Printing, PrintState::Paused},
        {"a Z move holds it", MachineOwner::Motion, BusyState::ToZero, PrintState::General},
        {"a LAN upload holds it", MachineOwner::LanTransfer, BusyState::FileTransfer, PrintState::Failed},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        resetMachineClaimForTests();
        ASSERT_TRUE(claimMachine(r.owner, r.machine));
        g_printStatus = stateNumber(r.before);
        KLController::leavePrintScreen();
        EXPECT_EQ(g_printStatus.load(), stateNumber(PrintState::Complete));
        EXPECT_EQ(machineBusyState(), r.machine);
    }
    resetMachineClaimForTests();
    // The record of a job reports the parameters the job prints with (here the file's own).
    g_printFileType = 0;
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([] { return KLController::getFileParseResult(); }, 3000);
    PrintFileData d;
    ASSERT_TRUE(KLController::getPrintFileDataStruct(d));
    EXPECT_EQ(d.InitExposure, 3);
    EXPECT_EQ(d.EleSpeed, 5);
    EXPECT_TRUE(holdsMachine(MachineOwner::Print));  // taken at the selection, kept for the start
    KLController::quitPrint();
    EXPECT_EQ(machineBusyState(), BusyState::Idle);  // the job gave it back as it went
    EXPECT_FALSE(KLController::getPrintFileDataStruct(d));
    KLController::sltChangePrintStatusToEnd();
    EXPECT_EQ(g_printStatus.load(), 4);
    EXPECT_EQ(compactJson(publisher.attributes().back()), R"({"state":4})");
}

// ---- File check ----

class FileCheckTest : public PrintEngineTest {
protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        root.write("/usr/bin/Tessaron/translation/trans_en.ini",
                   "prntFileGetModelDataErr=general\nobjVerTooLowPleaseUpgrade=too new\n"
                   "objModelMismatchMachine=mismatch\nobjModelDataErr=data\n");
        translation = std::make_unique<QSettings>(
            QString::fromStdString(root.path("/usr/bin/Tessaron/translation/trans_en.ini")), QSettings::IniFormat);
        g_curLangManager = translation.get();
    }
    void TearDown() override {
        g_curLangManager = nullptr;
        PrintEngineTest::TearDown();
    }
    // Runs the check of a job on the file; the record's error text comes back in error.
    bool check(const std::string &path, QString &error) {
        KLPrintFileKldlpv4 job(QString::fromStdString(path), readPrintParamater(), true);
        const bool ok = job.parsePrintFile(QString::fromStdString(path));
        error = readPrintFileData().ErrorMessage;
        return ok;
    }
    std::unique_ptr<QSettings> translation;
};

TEST_F(FileCheckTest, WhatTheCheckRefusesAndWithWhichText) {
    struct Case {
        const char *name;
        std::function<void(JobFile &)> file;
        std::function<void(Bytes &)> patch;  // bytes of the written file
        std::function<void()> machine;
        bool ok;
        const char *error;
    };
    auto setInt = [](const char *key, int v) {
        return [key, v] {
            KLParseFileManager::getInstance()->setIntValueToTorveMachine(key, v);
            creatPrintParamaterFromFile();
        };
    };
    auto layers = [](int n, float height) {
        return [n, height](JobFile &s) {
            s.centroids.assign(static_cast<size_t>(n), 20);
            s.layerHeight = height;
        };
    };
    const std::vector<Case> cases = {
        {"a valid file", {}, {}, {}, true, ""},
        {"another tag of the family", {}, [](Bytes &b) { b[kVersionAt - 2] = '3'; }, {}, true, ""},
        {"a tag outside the family", {}, [](Bytes &b) { b[4 + 5] = 'X'; }, {}, false, "general"},
        {"version 5", {}, [](Bytes &b) { b[kVersionAt] = 0; b[kVersionAt + 1] = 5; }, {}, false, "too new"},
        {"resolution of another panel", {}, {}, setInt("OriginalResolutionX", 27), false, "mismatch"},
        {"exactly the usable height", layers(200, 0.25f), {}, {}, true, ""},
        {"one layer above the usable height", layers(201, 0.25f), {}, {}, false, "mismatch"},
        {"a negative rise height counts as 0", layers(241, 0.25f), {}, setInt("MaxRiseHeight", -5), false, "mismatch"},
        {"no bottom layers", [](JobFile &s) { s.bottomLayers = 0; }, {}, {}, false, "data"},
        {"layer height 0", [](JobFile &s) { s.layerHeight = 0; }, {}, {}, false, "data"},
        {"negative layer height", [](JobFile &s) { s.layerHeight = -0.05f; }, {}, {}, false, "data"},
        {"more layers than 16 bits hold", [](JobFile &s) { s.layerHeight = 0.0001f; },
         [](Bytes &b) { patchLE32(b, kLayerCountAt, 70000); }, {}, false, "data"},
        {"a layer height that is not a number", {}, [](Bytes &b) { patchLE32(b, kLayerHeightAt, 0x7fc00000); }, {},
         false, "data"},
        // Every table the print needs must be readable before the file is accepted.
        {"previews outside the file", {}, [](Bytes &b) { patchLE32(b, kPreviewsAt, 0xffffff00); }, {}, false, "data"},
        {"slicer information outside the file", {}, [](Bytes &b) { patchLE32(b, kSlicerInfoAt, 0xffffff00); }, {},
         false, "data"},
        {"layer table outside the file", {}, [](Bytes &b) { patchLE32(b, kLayerTableAt, 0xffffff00); }, {}, false,
         "data"},
        {"a layer's data outside the file", {},
         [](Bytes &b) {
             patchLE32(b, readU32Le(b, kLayerTableAt) + 1 * kLayerEntrySize + kLayerDataSizeInEntry, 0x7fffffff);
         },
         {}, false, "data"},
        {"fewer layers in the table than the header counts", {}, [](Bytes &b) { patchLE32(b, kLayerCountAt, 900); },
         {}, false, "data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        JobFile s;
        if (c.file) {
            c.file(s);
        }
        const std::string path = file("check.kldlpv4");
        root.write("/mnt/UDISK/.keep", "");
        writeJobFile(path, s);
        if (c.patch) {
            Bytes b = readAll(path);
            c.patch(b);
            writeAll(path, b);
        }
        if (c.machine) {
            c.machine();
        }
        QString error;
        EXPECT_EQ(check(path, error), c.ok);
        EXPECT_EQ(error, QString(c.error));
        EXPECT_EQ(readPrintFileData().ParseResult, c.ok);
    }
    // The header offsets used above point where they should.
    const std::string path = file("check.kldlpv4");
    writeJobFile(path, JobFile());
    KLDLPV4::KLDLPV4Read reader;
    ASSERT_EQ(reader.openDlpFile(path, false), 0);
    ASSERT_EQ(reader.parseFile(), 0);
    const KLDLPV4::HeaderSettings *h = reader.headerSettings();
    const Bytes b = readAll(path);
    EXPECT_EQ(readU32Le(b, kLayerHeightAt), 0x3d4ccccdu);  // 0.05f
    EXPECT_EQ(readU32Le(b, kPreviewsAt), h->m_Preview1Offset);
    EXPECT_EQ(readU32Le(b, kLayerTableAt), h->m_LayerDefsOffset);
    EXPECT_EQ(readU32Le(b, kLayerCountAt), 6u);
    EXPECT_EQ(readU32Le(b, kSlicerInfoAt), h->m_SlicerInfoOffset);
    EXPECT_EQ(readU32Le(b, h->m_LayerDefsOffset + kLayerEntrySize + kLayerDataSizeInEntry), reader.layerDef()[1]->m_DataSize);
}

// The machine a job was made for is its record's: a change of the store after that (a parameter edit, a
// refill) does not reach the file's check or the lift speed's limit.
TEST_F(FileCheckTest, TheCheckTakesTheMachineLimitsFromTheJobsRecord) {
    root.write("/mnt/UDISK/.keep", "");
    const std::string path = root.path("/mnt/UDISK") + "/part.kldlpv4";
    writeJobFile(path, jobFile);
    PrintParamater record = readPrintParamater();
    ASSERT_EQ(record.MaxRiseHeight, 10);
    record.MaxMotorSpeed = 4;  // below the file's lift speed of 5
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setIntValueToTorveMachine("MaxMotorSpeed", 10);
    store->setIntValueToTorveMachine("MaxRiseHeight", 1000);  // no file would fit under it
    KLPrintFileKldlpv4 job(QString::fromStdString(path), record, false);
    ASSERT_TRUE(job.parsePrintFile(QString::fromStdString(path))) << readPrintFileData().ErrorMessage.toStdString();
    EXPECT_EQ(readPrintFileData().EleSpeed, 5);
    EXPECT_EQ(job.getPrintParamater().EleSpeed, 4);
}

TEST_F(FileCheckTest, AcceptedFileFillsTheRecordOnce) {
    root.write("/mnt/UDISK/.keep", "");
    const std::string path = root.path("/mnt/UDISK") + "//part.kldlpv4";
    writeJobFile(path, jobFile);
    KLPrintFileKldlpv4 job(QString::fromStdString(path), readPrintParamater(), false);
    ASSERT_TRUE(job.parsePrintFile(QString::fromStdString(path)));
    PrintFileData d = readPrintFileData();
    EXPECT_EQ(d.FilePath, root.path("/mnt/UDISK") + "/part.kldlpv4");
    EXPECT_EQ(d.FileName, "part.kldlpv4");
    EXPECT_EQ(d.FileTag, "KLQM3DV2");
    EXPECT_EQ(d.FileVersion, 4);
    EXPECT_EQ(d.LayerThickness, "0.050000");
    EXPECT_EQ(d.BedSizeX, "120.500000");
    EXPECT_EQ(d.SliceLayerCount, 6);
    EXPECT_EQ(d.EleSpeed, 5);
    EXPECT_EQ(d.InitExposure, 3);
    EXPECT_FLOAT_EQ(d.PrintExposure, 2.0f);
    EXPECT_EQ(d.BottomExposureNum, 2);
    EXPECT_FLOAT_EQ(d.TotalVolume, 4.5f);
    EXPECT_EQ(d.MaxLayerGraphOutlineVec, jobFile.centroids);
    // A version-4 file's own values replace the machine's in the job's copy (parameter type false).
    EXPECT_EQ(job.getPrintParamater().EleSpeed, 5);
    EXPECT_EQ(job.getPrintParamater().InitExposure, 3u);

    // The layer tables are read once per open: the first layer of a run does not double them.
    editPrintFileData([](PrintFileData &r) { r.CurrentLayer = 0; });
    job.parseOnePrintImage();
    EXPECT_EQ(readPrintFileData().MaxLayerGraphOutlineVec, jobFile.centroids);
}

// ---- Time estimates and motion parameters ----

class EstimateTest : public PrintEngineTest {
protected:
    std::unique_ptr<KLPrintFileKldlpv4> job(const std::function<void(PrintParamater &)> &edit = {}) {
        editPrintParamater([&](PrintParamater &p) {
            if (edit) {
                edit(p);
            }
        });
        PrintParamater p = readPrintParamater();
        p.LayerThickness = "0.05";
        auto j = std::make_unique<KLPrintFileKldlpv4>("none.kldlpv4", p, true);
        editPrintFileData([](PrintFileData &d) {
            d.LayerThickness = "0.050000";
            d.MaxLayerGraphOutlineVec.clear();
            d.CurrentLayer = 0;
        });
        return j;
    }
};

TEST_F(EstimateTest, DefaultDelayIncrementTable) {
    const std::vector<std::pair<double, double>> rows = {
        {50, 8.5}, {50.5, 9.09}, {65, 11.7}, {65.1, 0}, {40, 6.4}, {30, 4.5}, {20, 2.8}, {10, 1.4}, {9.99, 0}, {-1, 0}};
    for (auto [average, delay] : rows) {
        EXPECT_NEAR(KLPrintFileKldlpv4::defaultDelayIncrement(average), delay, 1e-9) << average;
    }
}

TEST_F(EstimateTest, AdaptiveParameters) {
    struct Row {
        const char *name;
        int layer;
        int bottom;
        double height, speed, delay;
        std::vector<double> windowA, windowB;
    };
    const std::vector<Row> rows = {
        {"after the cushion", 20, 3, 10, 10, 3.3, {65, 45}, {65, 45}},
        {"first layers add to the delay unlimited", 5, 3, 10, 10, 9.3, {65, 45}, {65, 45}},
        {"bottom layer keeps the windows", 2, 3, 10, 10, 5 + 9, {65, 65}, {65, 65}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto j = job([&r](PrintParamater &p) {
            p.AdaptiveSwitch = true;
            p.AdaptiveBufferSize = 2;
            p.AdaptiveDelayLightCoefficient = 0.06;
            p.AdaptivePrintHeightCoefficient = 0.2;
            p.AdaptiveMinPrintHeight = 3;
            p.AdaptiveMaxPrintHeight = 10;
            p.AdaptiveMinDelayLight = 0;
            p.AdaptiveMaxDelayLight = 5;
            p.AdaptiveReferenceDistance = 65;
            p.AdaptiveReferenceSpeed = 100;
            p.AdaptiveSpeedCoefficient = 1.3;
            p.AdaptiveMaxSpeed = 10;
            p.AdaptiveMinSeed = 1;
            p.AdaptiveCushionHeight = 0;
            p.BottomExposureNum = static_cast<uint32_t>(r.bottom);
            p.AdaptiveBottomPrintHeight = 10;
            p.AdaptiveBottomSpeed = 10;
            p.AdaptiveBottomDelayLight = 5;
        });
        j->setWindows({65, 65}, {65, 65}, {});
        editPrintFileData([&r](PrintFileData &d) { d.CurrentLayer = static_cast<uint32_t>(r.layer); });
        double height = 0, speed = 0, exposure = 0, delay = 0, distance = 45;
        j->calculateAdaptiveParameters(height, speed, exposure, delay, distance);
        EXPECT_NEAR(height, r.height, 1e-9);
        EXPECT_NEAR(speed, r.speed, 1e-9);
        EXPECT_NEAR(delay, r.delay, 1e-9);
        EXPECT_EQ(distance, 45);
        EXPECT_EQ(j->windowA(), r.windowA);
        EXPECT_EQ(j->windowB(), r.windowB);
    }
}

TEST_F(EstimateTest, PrintTimesInMilliseconds) {
    struct Row {
        const char *name;
        bool external;
        int layers;
        float exposure;
        double expected;
    };
    // LevelHeight 150, EleSpeed 3, PrintHeight 6, layer 0.05 mm, exposures 30 s (2 bottom) and 2 s, delay 1 s,
    // no centroid distances (no default increments).
    const double v3 = 3, v45 = 4.5;
    auto layerMs = [](double exposure, double v) { return exposure * 1000 + 1000 + 0.05 / v + 2 * 6 / v * 1000 + 50; };
    const std::vector<Row> rows = {
        {"homing alone, external motor", true, 0, 2, 50000},
        {"homing alone, built-in motor", false, 0, 2, 150 * 1000 / v45},
        {"twelve layers", true, 12, 2, 50000 + 2 * layerMs(30, v3) + 10 * layerMs(2, v3) + (12 + 66) * 1000},
        // The whole print's estimate counts whole seconds of a fractional exposure, as the slicer's does.
        {"twelve layers of 2.5 s", true, 12, 2.5f, 50000 + 2 * layerMs(30, v3) + 10 * layerMs(2, v3) + (12 + 66) * 1000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto j = job([&r](PrintParamater &p) {
            p.LevelHeight = 150;
            p.EleSpeed = 3;
            p.ExternalMotor = r.external;
            p.PrintHeight = 6;
            p.InitExposure = 30;
            p.PrintExposure = r.exposure;
            p.DelayLight = 1;
            p.BottomExposureNum = 2;
        });
        EXPECT_NEAR(j->getPrintTotalTime(r.layers), r.expected, 1e-6);
    }
    // A layer's own estimate keeps the fraction, as its command does.
    auto fraction = job([](PrintParamater &p) {
        p.EleSpeed = 3;
        p.ExternalMotor = true;
        p.PrintHeight = 6;
        p.PrintExposure = 2.5f;
        p.DelayLight = 1;
        p.BottomExposureNum = 0;
    });
    EXPECT_NEAR(fraction->getCurLayoutPrintTime(20), 2500 + 1000 + 1000 + 0.05 / 3 + 4000 + 50, 1e-9);
    // One layer: the layer-height share 0.05 / 3 goes in unscaled (0.0167), the lift share in milliseconds.
    auto j = job([](PrintParamater &p) {
        p.EleSpeed = 3;
        p.ExternalMotor = true;
        p.PrintHeight = 6;
        p.PrintExposure = 2;
        p.DelayLight = 1;
        p.BottomExposureNum = 0;
    });
    EXPECT_NEAR(j->getLayerTime(2), 2000 + 1000 + 0.05 / 3 + 4000 + 50, 1e-9);
    EXPECT_NEAR(j->getCurLayoutPrintTime(20), 2000 + 1000 + 1000 + 0.05 / 3 + 4000 + 50, 1e-9);
}

// Total estimates (after the file check, and for screens, LAN and cloud after a parameter change) work on
// copies; the loop's estimate of the layer it starts moves the default window as the layer's move does.
TEST_F(EstimateTest, OnlyTheLoopsLayerEstimateMovesTheDefaultWindow) {
    auto j = job([](PrintParamater &p) {
        p.AdaptiveBufferSize = 0;  // below 1 counts as 1
        p.EleSpeed = 3;
        p.ExternalMotor = true;
        p.PrintHeight = 6;
        p.PrintExposure = 2;
        p.DelayLight = 1;
        p.BottomExposureNum = 0;
    });
    editPrintFileData([](PrintFileData &d) {
        d.MaxLayerGraphOutlineVec = {30, 30, 30};
        d.SliceLayerCount = 3;
    });
    j->setWindows({1}, {2}, {3});
    // Estimates beyond the table do not read past it, and the loop's windows do not move.
    const double first = j->getPrintTotalTime(5);
    EXPECT_EQ(j->getPrintTotalTime(5), first);
    EXPECT_EQ(j->windowC(), std::vector<double>{3});
    EXPECT_EQ(j->windowA(), std::vector<double>{1});
    // A window of one: the layer's own value decides the increment (30: 4.5 s), and stays in the window.
    const double moves = 0.05 / 3 + 2 * 6 / 3.0 * 1000;
    EXPECT_NEAR(j->getCurLayoutPrintTime(2), 2000 + (1 + 4.5) * 1000 + 1000 + moves + 50, 1e-6);
    EXPECT_EQ(j->windowC(), std::vector<double>{30});
    EXPECT_EQ(j->windowA(), std::vector<double>{1});
    // A layer beyond the table counts 0, as the loop passes it to the move.
    EXPECT_NEAR(j->getCurLayoutPrintTime(9), 2000 + 1000 + 1000 + moves + 50, 1e-6);
    EXPECT_EQ(j->windowC(), std::vector<double>{0});
    double delay = 1, distance = 30;
    j->calculateDefaultParameters(delay, distance);
    EXPECT_NEAR(delay, 1 + 4.5, 1e-9);
    EXPECT_EQ(j->windowC(), std::vector<double>{30});
}

}  // namespace
