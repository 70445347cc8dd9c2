/*
 * Records a time-lapse of a print by steering an external recorder program, then files the video
 * and queues it for upload. The print run reports to a listener that only sets fields of
 * g_KlVideoPara or starts the recording thread; that thread polls the fields and turns them into
 * commands written to the recorder's pipe. runCaptrue holds the order: clear leftovers, wait for
 * the camera, start the recorder, record, stop it, move the file. g_video_pthread_eixt asks a
 * recording to end, and videoCaptrue_running admits one at a time.
 */
#include "timelapse/klvideocapture.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "system/commandrunner.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "config/printrecord.h"
#include "config/syncfile.h"
#include "timelapse/klaliyunvod.h"
#include "timelapse/klvideoini.h"
#include "config/logcategories.h"

KlVideoPara g_KlVideoPara;
// Seen through checkPrintIsFinish, so a recording ends at its next check, not at once. The
// recording thread clears it both when it starts and when it ends.
std::atomic<bool> g_video_pthread_eixt{false};
std::atomic<bool> videoCaptrue_running{false};

namespace {

// Both limits are applied before a new video is added, so the folder can hold seven older videos
// and the new one.
const int kMaxVideos = 7;
const qint64 kMaxFolderMiB = 500;
const int kLongPrintLayers = 530;
const int kMinVideoBytes = 48;

std::mutex g_timingLock;
VideoCaptureTiming g_timing;  // guarded by g_timingLock

// These words are what the recorder receives after "klVideoCapCmd=", so they are part of its
// protocol and must not follow a renaming of the enum.
const char *commandName(VideoCapCmd cmd) {
    switch (cmd) {
        case capOne:
            return "capOne";
        case capContinue:
            return "capContinue";
        case capStop:
            return "capStop";
    }
    return "";
}

bool exists(const char *devicePathText) { return QFileInfo::exists(devicePath(devicePathText)); }

// A negative time would become a huge unsigned one and stall the thread; it counts as 0.
void sleepMs(int ms) { QThread::msleep(static_cast<unsigned long>(ms > 0 ? ms : 0)); }

// The videos of a folder in name order, which for our names is oldest first.
QFileInfoList videosOf(const QString &folder) {
    return QDir(devicePath(folder)).entryInfoList(QStringList{"*.mp4"}, QDir::Files, QDir::Name);
}

bool folderIsEmpty(const QString &folder) {
    if (QDir(devicePath(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) {
        qCDebug(lcTimelapse) << folder << " is null!";
        return true;
    }
    return false;
}

// Empty when the file cannot be opened or read to its end, so a partial digest is never returned.
QString fileMd5(const QString &path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

void setVideoCaptureTiming(const VideoCaptureTiming &timing) {
    std::lock_guard<std::mutex> hold(g_timingLock);
    g_timing = timing;
}

// Hands out a copy: a run that took its copy at the start keeps it, while waitVideoDemoStart reads
// the step anew on each call.
VideoCaptureTiming videoCaptureTiming() {
    std::lock_guard<std::mutex> hold(g_timingLock);
    return g_timing;
}

void start_videoCaptrue_task() {
    if (!exists(VIDEO_CAPTURE_PROGRAM)) {
        return;
    }
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, videoCaptrue_pthread, nullptr);
    if (rc != 0) {
        // This print gets no video; the printer goes on.
        qCWarning(lcTimelapse) << "start_videoCaptrue_task pthread_create fail:" << strerror(rc);
    }
}

namespace {
// Each call just sets a field or starts a thread, so the print does not wait for the camera or the
// recorder.
class TimelapseRunListener final : public PrintRunListener {
public:
    void runStarted(int layers) override { g_KlVideoPara.nTotalLayer = layers; }
    void platformHomed() override { start_videoCaptrue_task(); }
    void layerShown(int shown) override { g_KlVideoPara.nCurLayer = shown; }
    void exposureOver() override { g_KlVideoPara.bDelayLightOver = true; }
    void layerMoveOver() override { g_KlVideoPara.bDelayLightOver = false; }
    void finalRise(bool rising) override { g_KlVideoPara.bDoMoveUp = rising; }
    // A failed run, or one that ended after the recorder was started, asks it to end; a finished print's
    // recorder ends by itself on the final status.
    void runEnded(PrintRunEnd how, bool homed) override {
        if (how == PrintRunEnd::Failed || (how == PrintRunEnd::Interrupted && homed)) {
            g_video_pthread_eixt = true;
        }
    }
};
}  // namespace

// One object, created at the first call and kept until the program ends, so the reference stays
// valid.
PrintRunListener &timelapseRunListener() {
    static TimelapseRunListener listener;
    return listener;
}

void *videoCaptrue_pthread(void *) {
    pthread_detach(pthread_self());
    // A recording still running from an earlier print is asked to end and given 100 ms. If it is
    // not gone by then, the exchange below finds the flag set and this thread gives up.
    if (videoCaptrue_running) {
        g_video_pthread_eixt = true;
        sleepMs(100);
    }
    if (videoCaptrue_running.exchange(true)) {
        qCDebug(lcTimelapse) << "videoCaptrue_pthread is running";
        return nullptr;
    }
    // This thread may have set the flag itself to end its predecessor; left set, it would end the
    // new recording at its first check.
    g_video_pthread_eixt = false;
    createMultipleFolders(VIDEO_FOLDER);
    {
        // The inner scope destroys the object, and so closes its pipe, before videoCaptrue_running
        // lets another recording in.
        KlVideoCapture capture;
        capture.runCaptrue();
    }
    g_video_pthread_eixt = false;
    videoCaptrue_running = false;
    return nullptr;
}

KlVideoCapture::KlVideoCapture() {
    // Sets up the state file (its reset at the first use of a run) and the listing before recording.
    VideoFileInf probe;
    // An MD5 in hex has 32 characters, so this ten-digit text matches no video. The answers of
    // both calls are dropped; they are made for their side effects.
    probe.strMd5 = "1111111111";
    KlVideoUpIni::getGroup(probe);
    QList<VideoFileInf> list;
    KlVideoFileIni::getVideoFileIni(list);
}

KlVideoCapture::~KlVideoCapture() {
    if (m_fifo > 0) {
        ::close(m_fifo);
    }
}

// Gives 1 for a print in a final state and also for a recording asked to end. The status is copied
// once so that the test and the log show the same value.
int KlVideoCapture::checkPrintIsFinish() {
    const int status = g_printStatus;
    if (g_video_pthread_eixt || isFinalState(printStateOf(status))) {
        qCDebug(lcTimelapse) << "checkPrintIsFinish" << g_video_pthread_eixt.load() << status;
        return 1;
    }
    return 0;
}

// Sleeps in steps so that the end of a print is noticed early; 0 means it ended. Only whole steps
// count: 250 ms with a step of 100 gives two, so 200 ms. The step must not be 0, as it divides.
int KlVideoCapture::waitVideoDemoStart(int ms) {
    const int step = videoCaptureTiming().stepMs;
    for (int i = 0; i < ms / step; ++i) {
        if (checkPrintIsFinish()) {
            return 0;
        }
        sleepMs(step);
    }
    // Catches an end during the last step, and is the only check when ms is shorter than one step.
    return checkPrintIsFinish() ? 0 : 1;
}

// Opens the pipe at the first command and keeps it for the next ones. The non-blocking open fails
// at once while no recorder reads the other end, so a command can be lost but the thread does not
// hang; the next command tries to open again.
int KlVideoCapture::sendCmd2VideoCatureProc(VideoCapCmd cmd) {
    if (m_fifo < 0) {
        const QByteArray fifo = QFile::encodeName(devicePath(VIDEO_CAPTURE_FIFO));
        if (::mkfifo(fifo.constData(), 0600) != 0 && errno != EEXIST) {
            qCWarning(lcTimelapse) << "mkfifo file fail" << strerror(errno);
            return -1;
        }
        // Never through a link, and only into a pipe: the path is in a folder anyone may write.
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
            if (fd >= 0) {
                ::close(fd);
            }
            qCWarning(lcTimelapse) << fifo << " open fail";
            return -1;
        }
        m_fifo = fd;
    }
    const QByteArray message = QByteArray("klVideoCapCmd=") + commandName(cmd);
    // A message written in part counts as failed. Closing the pipe makes the next command open it
    // afresh, which reaches a recorder started in the meantime.
    if (::write(m_fifo, message.constData(), static_cast<size_t>(message.size())) != message.size()) {
        qCWarning(lcTimelapse) << "write KlVideoCapture Msg fail";
        ::close(m_fifo);
        m_fifo = -1;
        return -1;
    }
    return 0;
}

// Callers take only a negative result as a failed start. The pause follows in either case.
int KlVideoCapture::videoCatureDemoStart() {
    const QStringList args{"start", VIDEO_CAPTURE_WORK, VIDEO_CAPTURE_FINISHED};
    const int rc = commandrunner::run(VIDEO_CAPTURE_PROGRAM, args, 10000);
    qCDebug(lcTimelapse) << "videoCatureDemoStart" << VIDEO_CAPTURE_PROGRAM << args << rc;
    sleepMs(videoCaptureTiming().startSettleMs);
    return rc;
}

// The recorder is stopped before its pipe and PID file go. The PID file must go, since runCaptrue
// takes one as the sign of a recorder left running. A finished video is left in place for
// videoFileMove.
int KlVideoCapture::videoCatureDemoStop() {
    commandrunner::run(VIDEO_CAPTURE_PROGRAM, {"stop"}, 10000);
    sleepMs(100);
    if (m_fifo > 0) {
        ::close(m_fifo);
    }
    m_fifo = -1;
    const QString fifo = devicePath(VIDEO_CAPTURE_FIFO);
    if (::unlink(QFile::encodeName(fifo).constData()) != 0 && errno != ENOENT) {
        qCWarning(lcTimelapse) << " unlink fail:" << strerror(errno);
    }
    QFile::remove(devicePath(VIDEO_CAPTURE_PID));
    return 0;
}

// The recorder is done when its work file is gone or the finished file is there; false means the
// time ran out. A print that ends meanwhile sets printFinished but does not cut the wait short, as
// the video is still being completed.
bool KlVideoCapture::waitCatureFinish(bool &printFinished, bool watchPrint) {
    const qint64 deadline = QDateTime::currentSecsSinceEpoch() + videoCaptureTiming().finishWaitSeconds;
    for (;;) {
        if (!exists(VIDEO_CAPTURE_WORK) || exists(VIDEO_CAPTURE_FINISHED)) {
            return true;
        }
        sleepMs(80);
        if (QDateTime::currentSecsSinceEpoch() > deadline) {
            return false;
        }
        if (watchPrint && checkPrintIsFinish()) {
            printFinished = true;
            // The end is reported once; further checks would only repeat its log line.
            watchPrint = false;
        }
    }
}

void KlVideoCapture::runCaptrue() {
    const VideoCaptureTiming t = videoCaptureTiming();
    if (exists(VIDEO_CAPTURE_PID)) {
        videoCatureDemoStop();
        sleepMs(100);
    }
    // A finished file from an earlier run would make the first pass of videoCature take the new
    // recording for ended. One that is still wanted has to be taken by publishLeftVideo before
    // this point.
    for (const char *file : {VIDEO_CAPTURE_WORK, VIDEO_CAPTURE_FINISHED, VIDEO_CAPTURE_LOG}) {
        QFile::remove(devicePath(file));
    }
    // Counts the passes in which the camera was there; a pass without it adds nothing and does not
    // reset the count. There is no time limit: the wait ends with the print or when the switch is
    // turned off.
    for (int seen = 0; seen < t.cameraPasses;) {
        if (!exists(VIDEO_CAPTURE_PROGRAM)) {
            return;
        }
        if (!printrecord::inForce().DelayPhotographySwitch) {
            qCDebug(lcTimelapse) << "DelayPhotographySwitch" << false;
            return;
        }
        if (checkPrintIsFinish()) {
            qCDebug(lcTimelapse) << "g_printStatus =" << g_printStatus.load();
            return;
        }
        if (exists(VIDEO_CAMERA_DEVICE)) {
            ++seen;
        }
        sleepMs(t.preparePollMs);
    }
    while (videoCatureDemoStart() < 0) {
        if (checkPrintIsFinish()) {
            return;
        }
        sleepMs(t.preparePollMs);
    }
    // From here on the recorder has been started, so each way out stops it.
    if (checkPrintIsFinish()) {
        videoCatureDemoStop();
        return;
    }
    if (!waitVideoDemoStart(t.startWaitMs)) {
        videoCatureDemoStop();
        return;
    }
    // 0 means the print did not complete; its video is then neither filed nor uploaded here.
    if (videoCature() == 0) {
        videoCatureDemoStop();
        return;
    }
    // Stopped before the move, so the recorder is no longer at work on the file that gets renamed.
    videoCatureDemoStop();
    const QString printId = KLParseFileManager::getInstance()->getStringValueFromTorveMachine("printId");
    const QString token = QString::fromStdString(readPrintParamater().jwtToken);
    QString path;
    videoFileMove(path);
    // Without a login token the video stays in the folder and is not queued, since upload_vod_func
    // would fail it anyway.
    if (path.isEmpty() || token.isEmpty()) {
        return;
    }
    VideoFileInf info;
    info.strName = QFileInfo(path).fileName();
    KlVideoFileIni::getFileMd5(info.strName, info.strMd5);
    info.strAppName = info.strName;
    info.bManually = false;
    info.strPrintId = printId;
    info.strToken = token;
    queueVideoUpload(info);
}

// Polls the print's reports and sends one capOne for each frame until the print ends or the final
// rise begins. Returns 1 for a complete print and 0 for one cut short.
int KlVideoCapture::videoCature() {
    const VideoCaptureTiming t = videoCaptureTiming();
    const int total = g_KlVideoPara.nTotalLayer;
    // Aims at about 40 frames: 200 layers give a spacing of 5. From 530 layers on it is 13, which
    // is also 530 / 40, so the two rules meet. A print of 30 layers would give 0 and is raised to
    // 1.
    const int spacing = qMax(total < kLongPrintLayers ? total / 40 : 13, 1);
    // A layer count below 1 would make every layer a multiple of nothing: it counts as 1.
    const int interval = qMax(static_cast<int>(printrecord::inForce().DelayPhotographyLayers), 1);
    qCDebug(lcTimelapse) << "videoCature spacing" << spacing << "interval" << interval;
    g_KlVideoPara.nCurLayer = 0;
    int frames = 0;
    bool continueSent = false;
    for (int pass = 0;; ++pass) {
        const int cur = g_KlVideoPara.nCurLayer;
        // A rise reported before the last layer is not the final one and is dropped. With 100
        // layers it is dropped at layer 98 and kept at 99.
        if (g_KlVideoPara.bDoMoveUp && cur < total - 1) {
            g_KlVideoPara.bDoMoveUp = false;
        }
        if (g_KlVideoPara.bDelayLightOver) {
            // The layer is read after the report: the one read above may be the layer before it, when the
            // layer and its report came together.
            const int shown = g_KlVideoPara.nCurLayer;
            // With a spacing of 5 and an interval of 1, frames fall on layers 1, 6, 11 and so on,
            // 40 of them by layer 196. Layer 0 gives none, as 0 < 0 is false. Above layer 530 the
            // spacing no longer counts, only the interval.
            if (shown % interval == 0 && (shown > kLongPrintLayers || frames * spacing < shown)) {
                sendCmd2VideoCatureProc(capOne);
                ++frames;
            }
            // Makes one exposure count once. layerMoveOver clears the field too, so the passes
            // must be short enough to see it before the layer moves.
            g_KlVideoPara.bDelayLightOver = false;
        }
        if (checkPrintIsFinish() || g_KlVideoPara.bDoMoveUp) {
            if (g_KlVideoPara.bDoMoveUp && !continueSent) {
                sendCmd2VideoCatureProc(capContinue);
                continueSent = true;
            }
            qCDebug(lcTimelapse) << "bDoMoveUp=true";
            // The stop command waits for the rise to end, so the recording covers it.
            while (g_KlVideoPara.bDoMoveUp) {
                sleepMs(t.stepMs);
            }
            // The status is read again after this pause, so a change from Ended to Complete within
            // it still counts as complete.
            if (printStateOf(g_printStatus) == PrintState::Ended) {
                sleepMs(t.statusEndPauseMs);
            }
            const bool complete =
                printStateOf(g_printStatus) == PrintState::Complete || g_KlVideoPara.nCurLayer >= total;
            sendCmd2VideoCatureProc(capStop);
            bool ignored = false;
            // The result does not matter here: videoFileMove judges the file by its presence and
            // size.
            waitCatureFinish(ignored, false);
            return complete ? 1 : 0;
        }
        // Looks at the files only on pass 0 and every 201st after it, to keep file lookups out of
        // the fast loop.
        if (pass % 201 == 0 && (!exists(VIDEO_CAMERA_DEVICE) || exists(VIDEO_CAPTURE_FINISHED))) {
            sendCmd2VideoCatureProc(capStop);
            sleepMs(100);
            bool printFinished = false;
            const bool finished = waitCatureFinish(printFinished, true);
            videoCatureDemoStop();
            // The recorder started below has not had capContinue yet.
            continueSent = false;
            if (finished) {
                QString partial;
                // The part recorded so far is filed as a video of its own. Its path is dropped, so
                // it is not queued for upload.
                videoFileMove(partial);
            }
            if (printFinished) {
                qCDebug(lcTimelapse) << "device not  exists Print Is Finish--1";
                return 0;
            }
            qCDebug(lcTimelapse) << "wait device exists... ";
            while (!exists(VIDEO_CAMERA_DEVICE)) {
                if (checkPrintIsFinish()) {
                    return 0;
                }
                sleepMs(t.stepMs);
            }
            if (!waitVideoDemoStart(t.restartWaitMs)) {
                return 0;
            }
            // frames keeps its count across the restart, so the spacing carries on from the frames
            // already taken.
            videoCatureDemoStart();
            if (!waitVideoDemoStart(t.resumeWaitMs)) {
                return 0;
            }
            qCDebug(lcTimelapse) << "device exists videoCatureDemoStart restart";
        }
        sleepMs(t.passMs);
    }
}

// Sets path only when the video has reached the folder; callers take an empty path as no video.
void KlVideoCapture::videoFileMove(QString &path) {
    const QString finished = devicePath(VIDEO_CAPTURE_FINISHED);
    const qint64 size = QFileInfo(finished).size();
    if (!QFileInfo::exists(finished) || size < kMinVideoBytes) {
        // A file too short to be a video is removed, so that it is not taken for a finished
        // recording later.
        removeFilesDurably({finished});
        qCWarning(lcTimelapse) << finished << " file not exists or size=" << size;
        return;
    }
    createMultipleFolders(VIDEO_FOLDER);
    limitFileCount(VIDEO_FOLDER, kMaxVideos);
    while (getPathTypeFileSize(VIDEO_FOLDER, "mp4") >= kMaxFolderMiB) {
        if (!removeLastTimeFile(VIDEO_FOLDER)) {
            break;  // every remaining video is queued: the bound cannot be kept
        }
        sleepMs(1);
    }
    QString timePart;
    const QDateTime now = QDateTime::currentDateTime();
    if (videosOf(VIDEO_FOLDER).isEmpty()) {
        timePart = now.toString("yyyy-MM-dd-hh-mm-ss");
    } else {
        QDateTime latest;
        getFileNameLatestTime(VIDEO_FOLDER, latest);
        const bool ahead = latest.isValid() && static_cast<quint64>(latest.toSecsSinceEpoch()) >
                                                   static_cast<quint64>(now.toSecsSinceEpoch());
        // Name order stands for age, so a new name must sort last even when the clock was set
        // back: with a latest video of 10:00:00 and a clock at 09:00:00, the name says 10:00:10.
        timePart = (ahead ? latest.addSecs(10) : now).toString("yyyy-MM-dd-hh-mm-ss");
    }
    const QString md5 = fileMd5(finished);
    if (md5.isEmpty()) {
        return;
    }
    // The time comes first so that names sort by age; getFileNameLatestTime reads it back up to
    // the first underscore.
    const QString target = devicePath(VIDEO_FOLDER) + timePart + "_" + md5 + ".mp4";
    // The recorder leaves the video unsynced: it gets its name in the video folder once its data is on the disk.
    if (QFileInfo::exists(target) || !publishFile(finished, target)) {
        qCWarning(lcTimelapse) << "mp4 move fail" << target;
        return;
    }
    path = target;
    qCDebug(lcTimelapse) << "mp4 filePath ==" << path;
}

// Files a video that was finished but not yet moved when the program stopped. It must run before
// the next runCaptrue, which deletes that file. The video is not queued for upload.
void KlVideoCapture::publishLeftVideo() {
    if (!exists(VIDEO_CAPTURE_FINISHED)) {
        return;
    }
    QString path;
    videoFileMove(path);
    qCWarning(lcTimelapse) << "a finished video left by a stop:" << (path.isEmpty() ? "not whole, removed" : path);
}

void KlVideoCapture::limitFileCount(QString folder, int maxCount) {
    if (folderIsEmpty(folder)) {
        return;
    }
    const QFileInfoList files = videosOf(folder);
    // Nine files with a limit of seven give 2. A file that may not be deleted does not lower the
    // count, so the next older ones are tried in its place; below the limit the number is negative
    // and nothing happens.
    int excess = files.size() - maxCount;
    for (int i = 0; i < files.size() && excess > 0; ++i) {
        if (deleteVideoFile(files[i].absoluteFilePath())) {
            --excess;
        }
    }
}

// Deletes one video, the oldest that may go. False tells the caller's loop that nothing more can
// be freed, without which it would never end.
bool KlVideoCapture::removeLastTimeFile(QString folder) {
    if (folderIsEmpty(folder)) {
        return false;
    }
    for (const QFileInfo &file : videosOf(folder)) {
        if (deleteVideoFile(file.absoluteFilePath())) {
            return true;
        }
    }
    return false;
}

// Leaves latest alone in an empty folder. A last name that does not start with a time gives an
// invalid date, which videoFileMove checks for.
void KlVideoCapture::getFileNameLatestTime(QString folder, QDateTime &latest) {
    const QFileInfoList files = videosOf(folder);
    if (files.isEmpty()) {
        return;
    }
    const QString name = files.last().fileName();
    latest = QDateTime::fromString(name.left(name.indexOf('_')), "yyyy-MM-dd-hh-mm-ss");
}

// Refuses a video whose recorded state is "1", as it still waits for its upload. A file that is
// already gone counts as deleted, so the callers' counts come out right.
bool KlVideoCapture::deleteVideoFile(QString path) {
    VideoFileInf info;
    KlVideoFileIni::getFileMd5(QFileInfo(path).fileName(), info.strMd5);
    if (KlVideoUpIni::getGroup(info) == 1 && info.strState == "1") {
        qCDebug(lcTimelapse) << "file is uploading :" << path;
        return false;
    }
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        return false;
    }
    return true;
}
