// The time-lapse recorder with the stand-in capture program, fed layer by layer: the frame rule over long and
// short prints, camera loss, a second print, and the upkeep of the video folder. Whole prints of the print
// engine drive it in recordedprint_test.cpp.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

#include <functional>
#include <vector>

#include "lapsetestkit.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "timelapse/klaliyunvod.h"
#include "timelapse/klvideocapture.h"
#include "timelapse/klvideoini.h"

namespace {

const std::string kLog = VIDEO_CAPTURE_LOG;

bool waitFor(const std::function<bool()> &done, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QThread::msleep(2);
    }
    return done();
}

std::atomic<bool> s_gaveUp{false};
void noteGivingUp(QtMsgType, const QMessageLogContext &, const QString &message) {
    if (message.contains("videoCaptrue_pthread is running")) {
        s_gaveUp = true;
    }
}

// Layers from..to in steps.
struct Frames {
    int from;
    int step;
    int to;
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lapsetest::installCaptureStandIn(root));
        setVideoCaptureTiming(lapsetest::quickRecorderTiming());
        setLayers(1);
        g_printStatus = 1;
        g_video_pthread_eixt = false;
        g_KlVideoPara.bDelayLightOver = false;
        g_KlVideoPara.bDoMoveUp = false;
        setVodThreadStarterForTest([](void *(*)(void *)) { return 0; });  // queued videos stay queued here
    }
    void TearDown() override {
        g_printStatus = 3;
        EXPECT_TRUE(waitFor([] { return !videoCaptrue_running; }));
        setVideoCaptureTiming(VideoCaptureTiming());
        setVodThreadStarterForTest(nullptr);
        std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
        g_VideoFileUpList.clear();
        editPrintParamater([](PrintParamater &p) { p.jwtToken.clear(); });
    }

    static void setLayers(int interval) {
        editPrintParamater([interval](PrintParamater &p) {
            p.DelayPhotographySwitch = true;
            p.DelayPhotographyLayers = static_cast<uint32_t>(interval);
            p.jwtToken = "jwt-1";
        });
    }

    QStringList commands() const { return lapsetest::capturedCommands(root); }
    int frames() const { return commands().count("capOne"); }
    int starts() const { return QString::fromStdString(root.read(kLog)).count("ready"); }

    // Starts a print of total layers and waits until the recorder's capture loop runs.
    void startPrint(int total) {
        g_KlVideoPara.nTotalLayer = total;
        g_KlVideoPara.nCurLayer = -1;
        start_videoCaptrue_task();
        ASSERT_TRUE(waitFor([] { return g_KlVideoPara.nCurLayer == 0; })) << "the capture loop did not start";
        ASSERT_TRUE(waitFor([this] { return QString::fromStdString(root.read(kLog)).contains("ready"); }));
    }
    // One layer with its light-off report; waits until the recorder decided.
    void layer(int i) {
        g_KlVideoPara.nCurLayer = i;
        g_KlVideoPara.bDelayLightOver = true;
        ASSERT_TRUE(waitFor([] { return !g_KlVideoPara.bDelayLightOver; }));
    }
    // Prints layers from..to; after each layer that should get a frame, waits until the program saw it.
    void printLayers(int from, int to, const std::vector<Frames> &expected, int *count) {
        for (int i = from; i <= to; ++i) {
            layer(i);
            for (const Frames &r : expected) {
                if (i >= r.from && i <= r.to && (i - r.from) % r.step == 0) {
                    ++*count;
                    waitFor([&] { return frames() >= *count; }, 10000);
                    ASSERT_EQ(frames(), *count) << "frame at layer " << i;
                }
            }
        }
    }
    // The final rise and the end of a complete print.
    void finishPrint() {
        g_KlVideoPara.bDoMoveUp = true;
        ASSERT_TRUE(waitFor([this] { return commands().contains("capContinue"); }));
        g_printStatus = 4;  // the finished print's stop handling
        g_KlVideoPara.bDoMoveUp = false;
        ASSERT_TRUE(waitFor([] { return !videoCaptrue_running; }, 30000));
    }
    QFileInfoList videos() const {
        return QDir(QString::fromStdString(root.path(VIDEO_FOLDER)))
            .entryInfoList(QStringList{"*.mp4"}, QDir::Files, QDir::Name);
    }

    TempDeviceRoot root;
};

TEST_F(RecorderTest, FramesOfWholePrints) {
    const struct {
        const char *name;
        int total;
        int interval;
        std::vector<Frames> frames;
    } cases[] = {
        {"400 layers", 400, 1, {{1, 10, 391}}},
        {"1000 layers", 1000, 1, {{1, 13, 521}, {531, 1, 1000}}},
        {"20 layers", 20, 1, {{1, 1, 20}}},
        {"interval 5", 400, 5, {{5, 10, 395}}},
        {"interval 0 counts as 1", 20, 0, {{1, 1, 20}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setLayers(c.interval);
        g_printStatus = 1;
        startPrint(c.total);
        int count = 0;
        printLayers(1, c.total, c.frames, &count);
        finishPrint();
        QStringList expected;
        for (int i = 0; i < count; ++i) {
            expected << "capOne";
        }
        expected << "capContinue" << "capStop";
        EXPECT_EQ(commands(), expected);
        std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
        EXPECT_EQ(g_VideoFileUpList.size(), 1);
        g_VideoFileUpList.clear();
    }
}

TEST_F(RecorderTest, CameraUnpluggedAndBack) {
    startPrint(100);
    int count = 0;
    printLayers(1, 10, {{1, 2, 99}}, &count);
    root.remove(VIDEO_CAMERA_DEVICE);
    // The partial video lands in the folder, unqueued; the recorder waits for the camera.
    ASSERT_TRUE(waitFor([this] { return videos().size() == 1; }, 30000));
    const QString partial = videos()[0].fileName();
    root.write(VIDEO_CAMERA_DEVICE, "");
    ASSERT_TRUE(waitFor([this] { return starts() == 2; }, 30000));
    // Frames resume after the restart, and the program's second run sees only those.
    printLayers(11, 100, {{11, 2, 99}}, &count);
    finishPrint();
    const QString log = QString::fromStdString(root.read(kLog));
    const QString second = log.mid(log.lastIndexOf("ready"));
    EXPECT_EQ(log.left(log.lastIndexOf("ready")).count("cmd capOne"), 5);
    EXPECT_EQ(second.count("cmd capOne"), count - 5);
    const QFileInfoList kept = videos();
    ASSERT_EQ(kept.size(), 2);
    std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
    ASSERT_EQ(g_VideoFileUpList.size(), 1);
    EXPECT_NE(g_VideoFileUpList.first().strName, partial);
}

TEST_F(RecorderTest, SecondPrintWhileTheFirstFinishesGetsNoVideo) {
    startPrint(20);
    int count = 0;
    printLayers(1, 20, {{1, 1, 20}}, &count);
    g_KlVideoPara.bDoMoveUp = true;  // the first recorder waits in the final rise
    ASSERT_TRUE(waitFor([this] { return commands().contains("capContinue"); }));
    s_gaveUp = false;
    const QtMessageHandler previous = qInstallMessageHandler(noteGivingUp);
    start_videoCaptrue_task();  // the second print's recorder asks the first to end and gives up itself
    const bool gaveUp = waitFor([] { return s_gaveUp.load(); });
    qInstallMessageHandler(previous);
    ASSERT_TRUE(gaveUp);
    g_KlVideoPara.bDoMoveUp = false;
    ASSERT_TRUE(waitFor([] { return !videoCaptrue_running; }, 30000));
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(commands().count("capStop"), 1);
    std::lock_guard<std::mutex> hold(g_VideoFileUpLock);
    EXPECT_EQ(g_VideoFileUpList.size(), 1) << "the first print keeps its video";
}

// Upkeep before a finished video is moved in, with a small finished video standing in for the program's.
TEST_F(RecorderTest, FolderRules) {
    const QString md5 = "0123456789abcdef0123456789abcdef";
    const QDateTime now = QDateTime::currentDateTime();
    auto name = [](const QDateTime &at, int i) {
        return at.toString("yyyy-MM-dd-hh-mm-ss") + QString("_%1.mp4").arg(i, 32, 10, QChar('0'));
    };
    const struct {
        const char *name;
        int count;
        int mib;            // size of each older video
        QList<int> queued;  // older videos in state "1"
        int daysAhead;      // the newest older video's time relative to now
        int keptOlder;      // older videos left
        QList<int> gone;    // older videos deleted
    } cases[] = {
        {"nine older", 9, 0, {}, -1, 7, {0, 1}},
        {"over 500 MiB, oldest queued", 3, 200, {0}, -1, 2, {1}},
        {"every video queued", 3, 200, {0, 1, 2}, -1, 3, {}},
        {"clock set back a day", 2, 0, {}, 1, 2, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(QString::fromStdString(root.path(VIDEO_FOLDER))).removeRecursively();
        QList<QString> older;
        for (int i = 0; i < c.count; ++i) {
            const QDateTime at = now.addDays(c.daysAhead).addSecs(-(c.count - i) * 60);
            older << name(at, i + 1);
            QFile f(QString::fromStdString(root.path(VIDEO_FOLDER)) + older.last());
            QDir().mkpath(QFileInfo(f).path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.resize(static_cast<qint64>(c.mib) << 20);
            VideoFileInf info;
            KlVideoFileIni::getFileMd5(older.last(), info.strMd5);
            info.strState = c.queued.contains(i) ? "1" : "3";
            KlVideoUpIni::setGroup(info);
        }
        const QByteArray bytes(100, 'x');
        root.write(VIDEO_CAPTURE_FINISHED, bytes.toStdString());
        KlVideoCapture capture;
        QString path;
        capture.videoFileMove(path);
        ASSERT_FALSE(path.isEmpty());
        const QString moved = QFileInfo(path).fileName();
        EXPECT_EQ(moved.mid(20, 32), QString(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        int left = 0;
        for (int i = 0; i < c.count; ++i) {
            const bool there = root.exists(std::string(VIDEO_FOLDER) + older[i].toStdString());
            left += there ? 1 : 0;
            EXPECT_EQ(there, !c.gone.contains(i)) << older[i].toStdString();
        }
        EXPECT_EQ(left, c.keptOlder);
        if (c.daysAhead > 0) {
            const QDateTime newest = QDateTime::fromString(older.last().left(19), "yyyy-MM-dd-hh-mm-ss");
            EXPECT_EQ(moved.left(19), newest.addSecs(10).toString("yyyy-MM-dd-hh-mm-ss"));
        }
    }
    // Too small a finished video is dropped, nothing moved.
    root.write(VIDEO_CAPTURE_FINISHED, "tiny");
    KlVideoCapture capture;
    QString path;
    capture.videoFileMove(path);
    EXPECT_TRUE(path.isEmpty());
    EXPECT_FALSE(root.exists(VIDEO_CAPTURE_FINISHED));
}

// The pipe is made private and never followed through a link.
TEST_F(RecorderTest, PipeIsPrivateAndLinksAreRefused) {
    KlVideoCapture capture;
    EXPECT_EQ(capture.sendCmd2VideoCatureProc(capOne), -1);  // no reader: the command is lost
    struct stat st;
    ASSERT_EQ(::stat(root.path(VIDEO_CAPTURE_FIFO).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ::unlink(root.path(VIDEO_CAPTURE_FIFO).c_str());
    root.write("/tmp/victim", "keep");
    ASSERT_EQ(::symlink(root.path("/tmp/victim").c_str(), root.path(VIDEO_CAPTURE_FIFO).c_str()), 0);
    EXPECT_EQ(capture.sendCmd2VideoCatureProc(capStop), -1);
    EXPECT_EQ(root.read("/tmp/victim"), "keep");
    ::unlink(root.path(VIDEO_CAPTURE_FIFO).c_str());
    root.write(VIDEO_CAPTURE_FIFO, "");  // a plain file is no pipe either
    EXPECT_EQ(capture.sendCmd2VideoCatureProc(capStop), -1);
    EXPECT_EQ(root.read(VIDEO_CAPTURE_FIFO), "");
}

}  // namespace
