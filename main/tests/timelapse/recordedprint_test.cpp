// The time-lapse recorder behind whole prints of the print engine against the motion-board simulator: the
// frames follow the board's light-off reports, the final rise is recorded continuously, and only a complete
// print keeps a video, named by its time and digest and queued for the upload.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "klcontroller.h"
#include "lapsetestkit.h"
#include "print/lightoffreports.h"
#include "print/printenginefixture.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "timelapse/klaliyunvod.h"
#include "timelapse/klvideocapture.h"
#include "timelapse/klvideoini.h"

namespace {

bool printedTo(int layer) { return readPrintFileData().CurrentLayer >= static_cast<uint32_t>(layer); }

class RecordedPrintTest : public PrintEngineTest {
protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        ASSERT_TRUE(lapsetest::installCaptureStandIn(root));
        setVideoCaptureTiming(lapsetest::quickRecorderTiming());
        setVodThreadStarterForTest([](void *(*)(void *)) { return 0; });  // queued videos stay queued here
        // 80 layers: a frame every second layer. As on the printer, the plate's long way down lets the capture
        // program start before the first layer, each layer's image is on the panel well before its light-off
        // delay ends, and the exposure leaves the recorder a wide window between the light-off report and
        // the end of the move.
        jobFile.centroids.assign(kLayers, 20);
        jobFile.lightOffDelay = 100.0f;
        jobFile.exposure = 60.0f;
        jobFile.bottomExposure = 60.0f;
        KLParseFileManager::getInstance()->setIntValueToTorveMachine("LevelHeight", 15000);
        lightoff::start();
        creatPrintParamaterFromFile();
        editPrintParamater([](PrintParamater &p) {
            p.DelayPhotographySwitch = true;
            p.DelayPhotographyLayers = 1;
            p.jwtToken = "jwt-1";
        });
    }
    void TearDown() override {
        lightoff::stop();
        KLController::quitPrint();
        g_video_pthread_eixt = true;
        pumpUntil([] { return !videoCaptrue_running; }, 30000);
        EXPECT_FALSE(videoCaptrue_running);
        setVideoCaptureTiming(VideoCaptureTiming());
        setVodThreadStarterForTest(nullptr);
        {
            std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
            g_VideoFileUpList.clear();
        }
        PrintEngineTest::TearDown();
    }

    QStringList commands() const { return lapsetest::capturedCommands(root); }
    std::string commandText() const { return commands().join(' ').toStdString(); }
    QFileInfoList videos() const {
        return QDir(QString::fromStdString(root.path(VIDEO_FOLDER)))
            .entryInfoList(QStringList{"*.mp4"}, QDir::Files, QDir::Name);
    }
    // The frames a print of kLayers gets from the reports the print loop took: one every second layer.
    static int framesOfReports() {
        int frames = 0;
        int last = 0;
        for (int layer : lightoff::layers()) {
            if (layer != last && frames * (kLayers / 40) < layer) {
                ++frames;
            }
            last = layer;
        }
        return frames;
    }
    static int reportedLayers() {
        const std::vector<int> layers = lightoff::layers();
        return static_cast<int>(std::set<int>(layers.begin(), layers.end()).size());
    }
    static std::string expected(int frames, const QStringList &end) {
        QStringList out;
        for (int i = 0; i < frames; ++i) {
            out << "capOne";
        }
        return (out + end).join(' ').toStdString();
    }

    static constexpr int kLayers = 80;
};

TEST_F(RecordedPrintTest, CompletePrintKeepsAndQueuesItsVideo) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([this] { return commands().contains("capStop") && g_printStatus == 2 && !videoCaptrue_running; }, 90000);
    ASSERT_EQ(g_printStatus.load(), 2);
    ASSERT_FALSE(videoCaptrue_running);

    // Layers 1, 3, ..., 79, then the plate's way home, then the end: the loop takes every layer's light-off
    // report, also one that came while it slept between two position queries.
    EXPECT_EQ(reportedLayers(), kLayers);
    EXPECT_EQ(commandText(), expected(kLayers / 2, {"capContinue", "capStop"}));

    const QFileInfoList kept = videos();
    ASSERT_EQ(kept.size(), 1);
    const QString name = kept[0].fileName();
    const QDateTime at = QDateTime::fromString(name.left(19), "yyyy-MM-dd-hh-mm-ss");
    EXPECT_TRUE(at.isValid()) << name.toStdString();
    EXPECT_LT(qAbs(at.secsTo(QDateTime::currentDateTime())), 120);
    QProcess md5sum;
    md5sum.start("md5sum", {kept[0].absoluteFilePath()});
    ASSERT_TRUE(md5sum.waitForFinished(30000));
    EXPECT_EQ(name.mid(19, 1), "_");
    EXPECT_EQ(name.mid(20, 32), QString::fromLatin1(md5sum.readAllStandardOutput().left(32)));
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", kept[0].absoluteFilePath()});
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_GE(probe.readAllStandardOutput().trimmed().toInt(), framesOfReports());
    EXPECT_FALSE(root.exists(VIDEO_CAPTURE_FINISHED));
    struct stat st;
    EXPECT_NE(::stat(root.path(VIDEO_CAPTURE_FIFO).c_str(), &st), 0) << "the pipe outlived the program";

    std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
    ASSERT_EQ(g_VideoFileUpList.size(), 1);
    const VideoFileInf queued = g_VideoFileUpList.first();
    EXPECT_EQ(queued.strName, name);
    EXPECT_EQ(queued.strAppName, name);
    EXPECT_EQ(queued.strMd5, name.mid(20, 32));
    EXPECT_EQ(queued.strPrintId, "cloud-7");
    EXPECT_EQ(queued.strToken, "jwt-1");
    EXPECT_FALSE(queued.bManually);
    VideoFileInf state = queued;
    ASSERT_EQ(KlVideoUpIni::getGroup(state), 1);
    EXPECT_EQ(state.strState, "1");
}

TEST_F(RecordedPrintTest, StoppedPrintKeepsNothing) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    // Stopped after layer 9.
    pumpUntil([] { return printedTo(9); }, 120000);
    KLController::wantStopPrint();
    pumpUntil([] { return g_printStatus == 7; }, 10000);
    KLController::okStopPrint();
    pumpUntil([] { return g_printStatus == 4 && !readPrintFileData().PrintStart && !videoCaptrue_running; }, 60000);
    ASSERT_EQ(g_printStatus.load(), 4);
    ASSERT_FALSE(videoCaptrue_running);

    // A frame on each odd layer printed, no continuous part, the end, and nothing kept or queued.
    const int printed = static_cast<int>(readPrintFileData().CurrentLayer);
    ASSERT_LT(printed, kLayers);
    EXPECT_EQ(commandText(), expected(framesOfReports(), {"capStop"})) << "printed " << printed;
    // Every layer's report but perhaps the one the stop cut short.
    EXPECT_GE(reportedLayers(), printed - 1);
    EXPECT_TRUE(videos().isEmpty());
    std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
    EXPECT_TRUE(g_VideoFileUpList.isEmpty());
}

}  // namespace
