// Facts about the stored time-lapse videos: the listing of the video folder (time and digest read from each
// file name), the upload state of each video in "videoUploadFile.ini" (one group per digest), and the bytes
// the running upload has sent, per thread. All static; any thread may call them.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

#include "timelapse/videofileinf.h"

#define VIDEO_FOLDER "/mnt/UDISK/video/"
#define VIDEO_UPLOAD_INI "videoUploadFile.ini"

class KlVideoUpIni {
public:
    KlVideoUpIni() = default;
    // The file and its lock live for the whole run: no instance owns them.
    ~KlVideoUpIni() = default;

    // Opens the state file once per run (per device root on a host): a file left by the previous run is
    // moved to ".bak" first, so every run starts empty.
    static void initSetting();
    // Writes "videoId", "state" and "uploadThreadId" (always empty) into the group of the md5; always 1.
    static int setGroup(VideoFileInf info);
    // 1 and the record's videoId, state and uploadThreadId filled when the md5 has a group; else 0.
    static int getGroup(VideoFileInf &info);
    static int deleteGroup(QString md5);
};

class KlVideoFileIni {
public:
    KlVideoFileIni() = default;
    ~KlVideoFileIni() = default;

    static void init();
    // The folder's "*.mp4" files with a digest in their name, in name order, state "0".
    static void getVideoFileIni(QList<VideoFileInf> &list);
    // The text between the first "_" and the final ".mp4"; empty (and logged) when the name has none.
    static void getFileMd5(QString fileName, QString &md5);
};

// Progress callback of the video upload: records the bytes sent for the calling thread.
void testCallback(int64_t sent, int64_t total);
// Bytes sent recorded for the calling thread; 0 when none.
uint64_t uploadProgressOfThisThread();
// Forgets the calling thread's figure, so an upload starts from 0.
void resetUploadProgressOfThisThread();
