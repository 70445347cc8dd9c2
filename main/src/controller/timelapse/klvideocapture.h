// The time-lapse recorder: one video per print. It starts the capture program on the camera, tells it through
// a pipe when to grab a frame (every few layers, once the layer's light-off delay is over), records
// continuously during the plate's final rise, stops the video when the print ends, names the finished video
// by its time and MD5 in the video folder, keeps that folder bounded and queues a complete print's video for
// the cloud upload. It runs on a detached thread of its own and learns the print's progress by polling
// g_KlVideoPara and g_printStatus; the print loop's events fill g_KlVideoPara (timelapseRunListener).
#pragma once

#include <QDateTime>
#include <QString>
#include <QThread>

#include <atomic>

#include "print/printevents.h"

#define VIDEO_CAPTURE_PROGRAM "/usr/bin/klVideoCapture-daemon"
#define VIDEO_CAPTURE_FIFO "/tmp/videoCaptrue_fifo"
#define VIDEO_CAPTURE_PID "/var/run/klVideoCapture.pid"
#define VIDEO_CAPTURE_WORK "/mnt/UDISK/src.mp4"
#define VIDEO_CAPTURE_FINISHED "/mnt/UDISK/src.mp4.finish"
#define VIDEO_CAPTURE_LOG "/mnt/UDISK/klVideoCapture.log"
#define VIDEO_CAMERA_DEVICE "/dev/video0"

// The print's progress as the recorder sees it: the run's events set the flags, the recorder clears what it
// has taken.
struct KlVideoPara {
    std::atomic<bool> bDelayLightOver{false};  // the layer's light-off delay is over: a frame may be taken
    std::atomic<bool> bDoMoveUp{false};        // the layers are done and the plate is rising
    std::atomic<int> nCurLayer{0};             // layers whose image has been sent
    std::atomic<int> nTotalLayer{0};
};
extern KlVideoPara g_KlVideoPara;
// Asks the recorder to end (a print that failed).
extern std::atomic<bool> g_video_pthread_eixt;
extern std::atomic<bool> videoCaptrue_running;

// The recorder's waits; tests shorten them. Defaults are the device's.
struct VideoCaptureTiming {
    int passMs = 5;            // capture loop pass
    int preparePollMs = 20;    // waiting for the camera before the start
    int cameraPasses = 100;    // passes with the camera present before the program starts
    int startSettleMs = 200;   // after each start command
    int startWaitMs = 5000;    // after the program's start
    int restartWaitMs = 1000;  // camera back: before the restart
    int resumeWaitMs = 6000;   // after the restart
    int finishWaitSeconds = 4;
    int stepMs = 50;
    int statusEndPauseMs = 500;
};
void setVideoCaptureTiming(const VideoCaptureTiming &timing);
VideoCaptureTiming videoCaptureTiming();

enum VideoCapCmd { capOne = 0, capContinue = 1, capStop = 2 };

// Starts the recorder thread when the capture program is installed; once per print run, after homing.
void start_videoCaptrue_task();

// The recorder's subscription to the print loop's events. Each event only sets the record above (the
// recorder's thread polls it), except the platform's homing, which starts the recorder thread.
PrintRunListener &timelapseRunListener();
void *videoCaptrue_pthread(void *);

class KlVideoCapture : public QThread {
    Q_OBJECT

public:
    KlVideoCapture();
    ~KlVideoCapture() override;

    void runCaptrue();
    int videoCature();
    int checkPrintIsFinish();
    int waitVideoDemoStart(int ms);
    int sendCmd2VideoCatureProc(VideoCapCmd cmd);
    int videoCatureDemoStart();
    int videoCatureDemoStop();
    bool waitCatureFinish(bool &printFinished, bool watchPrint);
    static void videoFileMove(QString &path);
    // At start: a finished video the recorder left when the program stopped before moving it (a power cut) gets
    // its name in the video folder, as the print's end would have given it; a next print would remove it.
    static void publishLeftVideo();
    static void limitFileCount(QString folder, int maxCount);
    // False when no video could be deleted.
    static bool removeLastTimeFile(QString folder);
    static void getFileNameLatestTime(QString folder, QDateTime &latest);
    static bool deleteVideoFile(QString path);

private:
    int m_fifo = -1;
};
