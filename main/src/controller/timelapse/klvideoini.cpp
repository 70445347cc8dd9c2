/*
 * Keeps the upload state of each video in an ini file, reads the video folder into a list of
 * records, and remembers how many bytes each uploading thread has sent. The three parts share no
 * data and each has its own lock. The state methods take the state file's lock first and then
 * reach the settings through one helper, which opens the file on first use, so no separate call to
 * open it is needed beforehand.
 */
#include "timelapse/klvideoini.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>

#include <pthread.h>

#include <memory>
#include <mutex>

#include "devroot_qt.h"
#include "config/logcategories.h"
#include "config/syncfile.h"

namespace {

// The settings object belongs to one file path: on a host a new device root is a new run of the file.
struct StateFile {
    std::mutex lock;
    std::unique_ptr<QSettings> settings;
};

StateFile &stateFile() {
    static StateFile file;  // made once, thread-safe, never deleted while the program runs
    return file;
}

std::mutex &listingLock() {
    static std::mutex lock;
    return lock;
}

// The two literals join at compile time, so devicePath receives
// "/mnt/UDISK/video/videoUploadFile.ini".
QString stateFilePath() { return devicePath(VIDEO_FOLDER VIDEO_UPLOAD_INI); }

// Needs the state file's lock held.
QSettings &settingsLocked() {
    StateFile &f = stateFile();
    const QString path = stateFilePath();
    if (!f.settings || f.settings->fileName() != path) {
        // The old object goes first: its destructor still writes pending changes to its own path.
        f.settings.reset();
        if (QFileInfo::exists(path)) {
            // QFile::rename refuses to overwrite an existing target, so the older backup has to go
            // before the move.
            QFile::remove(path + ".bak");
            QFile::rename(path, path + ".bak");
        }
        qCDebug(lcTimelapse) << "filename exists:" << path << QFileInfo::exists(path);
        f.settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        f.settings->setIniCodec("utf-8");
        f.settings->sync();
    }
    return *f.settings;
}

std::mutex g_uploadProsLock;
QMap<uint64_t, uint64_t> m_uploadProsMap;  // thread id -> bytes sent; guarded by g_uploadProsLock

uint64_t thisThreadKey() { return static_cast<uint64_t>(static_cast<int64_t>(pthread_self())); }

}  // namespace

void KlVideoUpIni::initSetting() {
    std::lock_guard<std::mutex> hold(stateFile().lock);
    settingsLocked();
}

int KlVideoUpIni::setGroup(VideoFileInf info) {
    std::lock_guard<std::mutex> hold(stateFile().lock);
    QSettings &s = settingsLocked();
    s.beginGroup(info.strMd5);
    s.setValue("videoId", info.strVideoId);
    s.setValue("state", info.strState);
    s.setValue("uploadThreadId", QString());
    // The settings object is shared, so the group must be closed again: the other methods address
    // their groups from the root.
    s.endGroup();
    saveSettings(s);
    return 1;
}

int KlVideoUpIni::getGroup(VideoFileInf &info) {
    std::lock_guard<std::mutex> hold(stateFile().lock);
    QSettings &s = settingsLocked();
    // When 0 is returned, info keeps whatever the caller had in it.
    if (info.strMd5.isEmpty() || !s.childGroups().contains(info.strMd5)) {
        return 0;
    }
    s.beginGroup(info.strMd5);
    info.strVideoId = s.value("videoId").toString();
    info.strState = s.value("state").toString();
    info.strUploadThreadId = s.value("uploadThreadId").toString();
    s.endGroup();
    return 1;
}

int KlVideoUpIni::deleteGroup(QString md5) {
    std::lock_guard<std::mutex> hold(stateFile().lock);
    QSettings &s = settingsLocked();
    // Removing a group's name removes the keys below it.
    s.remove("/" + md5);
    saveSettings(s);
    return 1;
}

// The call only constructs the lock.
void KlVideoFileIni::init() { listingLock(); }

void KlVideoFileIni::getVideoFileIni(QList<VideoFileInf> &list) {
    std::lock_guard<std::mutex> hold(listingLock());
    list.clear();
    const QDir dir(devicePath(VIDEO_FOLDER));
    if (!dir.exists()) {
        return;
    }
    // The name filter ignores case, but getFileMd5 wants a lower-case ".mp4", so "x_1.MP4" is
    // found here and skipped below.
    const QFileInfoList files = dir.entryInfoList(QStringList{"*.mp4"}, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        VideoFileInf info;
        getFileMd5(file.fileName(), info.strMd5);
        if (info.strMd5.isEmpty()) {
            qCDebug(lcTimelapse) << "filename err:" << file.fileName();
            continue;
        }
        info.strName = file.fileName();
        info.nSize = file.size();
        info.strTime = file.lastModified().toString("yyyy-MM-dd hh:mm:ss");
        list.append(info);
    }
}

void KlVideoFileIni::getFileMd5(QString fileName, QString &md5) {
    md5.clear();
    if (!fileName.endsWith(".mp4")) {
        qCDebug(lcTimelapse) << "filename err:" << fileName;
        return;
    }
    fileName.chop(4);
    // Only the first underscore splits: "1200_ab_2.mp4" loses its ending and gives "ab_2", while
    // "1200.mp4" leaves md5 empty.
    const int at = fileName.indexOf('_');
    if (at >= 0) {
        md5 = fileName.mid(at + 1);
    }
}

void testCallback(int64_t sent, int64_t /*total*/) {
    std::lock_guard<std::mutex> hold(g_uploadProsLock);
    m_uploadProsMap[thisThreadKey()] = static_cast<uint64_t>(sent);
}

uint64_t uploadProgressOfThisThread() {
    std::lock_guard<std::mutex> hold(g_uploadProsLock);
    // value() does not insert an entry for a thread that has sent nothing.
    return m_uploadProsMap.value(thisThreadKey(), 0);
}

void resetUploadProgressOfThisThread() {
    std::lock_guard<std::mutex> hold(g_uploadProsLock);
    // The system may give a finished thread's id to a new one, which would otherwise start with
    // the old figure.
    m_uploadProsMap[thisThreadKey()] = 0;
}
