// The video listing, the upload-state file and the per-thread upload progress.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <memory>
#include <thread>
#include <vector>

#include "tempdevroot.h"
#include "testsupport.h"
#include "timelapse/klvideoini.h"

namespace {

const char kMd5[] = "0123456789abcdef0123456789abcdef";
const std::string kIni = std::string(VIDEO_FOLDER) + VIDEO_UPLOAD_INI;

// Fills only the digest, state and video id; the other fields keep their defaults. The digest
// names the group in the state file, so a lookup needs nothing else, and the state passed in is
// then just a starting value that a found group overwrites.
VideoFileInf record(const QString &md5, const QString &state, const QString &videoId = QString()) {
    VideoFileInf info;
    info.strMd5 = md5;
    info.strState = state;
    info.strVideoId = videoId;
    return info;
}

TEST(VideoRecordsTest, DigestsFromFileNames) {
    // The digest runs from the first underscore to a closing lowercase ".mp4", with no check of
    // length or hex digits: "a_b_c.mp4" gives "b_c".
    const struct {
        const char *name;
        const char *md5;
    } cases[] = {
        {"2026-12-14-10-00-00_0123456789abcdef0123456789abcdef.mp4", kMd5},
        {"clip.mp4", ""},
        {"2026-12-14-10-00-00_0123456789abcdef0123456789abcdef.MP4", ""},
        {"a_b_c.mp4", "b_c"},
        {"2026-12-14-10-00-00_abc.mp4.bak", ""},
        {"_.mp4", ""},
    };
    for (const auto &c : cases) {
        // Filled beforehand so that a name without a digest must clear the output, not merely
        // leave it alone.
        QString md5 = "stale";
        KlVideoFileIni::getFileMd5(c.name, md5);
        EXPECT_EQ(md5, QString(c.md5)) << c.name;
    }
}

TEST(VideoRecordsTest, ListingKeepsNamedVideosInNameOrder) {
    TempDeviceRoot root;
    // Written ahead of the earlier video, so the order expected below can't come from the order of
    // creation.
    root.write(std::string(VIDEO_FOLDER) + "2026-12-14-10-00-01_" + kMd5 + ".mp4", "bb");
    root.write(std::string(VIDEO_FOLDER) + "2026-12-14-10-00-00_ffff.mp4", "a");
    root.write(std::string(VIDEO_FOLDER) + "clip.mp4", "x");
    root.write(std::string(VIDEO_FOLDER) + "2026-12-14-10-00-02_eeee.MP4", "x");
    root.write(std::string(VIDEO_FOLDER) + "notes.txt", "x");
    // The leftover entry shows that the listing replaces what the caller's list held: two entries
    // come back, not three.
    QList<VideoFileInf> list{record("old", "3")};
    KlVideoFileIni::getVideoFileIni(list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].strMd5, "ffff");
    EXPECT_EQ(list[0].nSize, 1);
    EXPECT_EQ(list[1].strName, QString("2026-12-14-10-00-01_") + kMd5 + ".mp4");
    EXPECT_EQ(list[1].nSize, 2);
    // No group was written for this digest, so the state is "0".
    EXPECT_EQ(list[1].strState, "0");
    EXPECT_EQ(list[1].strTime.size(), 19) << list[1].strTime.toStdString();
}

TEST(VideoRecordsTest, NoFolderListsNothing) {
    TempDeviceRoot root;
    QList<VideoFileInf> list{record("old", "3")};
    KlVideoFileIni::getVideoFileIni(list);
    EXPECT_TRUE(list.isEmpty());
}

TEST(VideoRecordsTest, StateFileStartsEmptyEachRunAndKeepsTheOldOneAsBak) {
    TempDeviceRoot root;
    root.write(kIni, "[aaaa]\nvideoId=v1\nstate=2\nuploadThreadId=\n");
    root.write(kIni + ".bak", "older");

    // The first use has to come after both files are written: it moves the state file over the
    // older .bak, and the lookup then finds no group and leaves the record's state as it was.
    VideoFileInf old = record("aaaa", "0");
    EXPECT_EQ(KlVideoUpIni::getGroup(old), 0);  // the previous run's failure is forgotten
    EXPECT_EQ(old.strState, "0");
    EXPECT_EQ(root.read(kIni + ".bak"), "[aaaa]\nvideoId=v1\nstate=2\nuploadThreadId=\n");

    EXPECT_EQ(KlVideoUpIni::setGroup(record(kMd5, "1")), 1);
    EXPECT_EQ(KlVideoUpIni::setGroup(record("bbbb", "3", "vid-7")), 1);
    // Read from disk straight after the writes, so each group must have reached the file by the
    // time setGroup returns.
    const QJsonObject ini = readIniIndependently(QString::fromStdString(root.path(kIni)));
    // Unset fields are stored as empty values, not left out of the group.
    EXPECT_EQ(ini.value(kMd5).toObject(),
              (QJsonObject{{"videoId", ""}, {"state", "1"}, {"uploadThreadId", ""}}));
    EXPECT_EQ(ini.value("bbbb").toObject(),
              (QJsonObject{{"videoId", "vid-7"}, {"state", "3"}, {"uploadThreadId", ""}}));
    EXPECT_FALSE(ini.contains("aaaa"));

    VideoFileInf back = record("bbbb", "0");
    ASSERT_EQ(KlVideoUpIni::getGroup(back), 1);
    EXPECT_EQ(back.strVideoId, "vid-7");
    EXPECT_EQ(back.strState, "3");

    // Later uses in the same run keep the file.
    KlVideoUpIni::initSetting();
    // Had the second initSetting moved the file away again, this lookup would return 0.
    VideoFileInf again = record(kMd5, "0");
    EXPECT_EQ(KlVideoUpIni::getGroup(again), 1);
    EXPECT_EQ(again.strState, "1");
}

// First use from many threads at once: one settings object, one lock, every group written.
TEST(VideoRecordsTest, FirstUseFromManyThreads) {
    TempDeviceRoot root;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([i] {
            for (int j = 0; j < 5; ++j) {
                KlVideoUpIni::setGroup(record(QString("m%1_%2").arg(i).arg(j), "1"));
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    {
        // An instance's end leaves the shared file and locks usable.
        std::unique_ptr<KlVideoUpIni> up(new KlVideoUpIni);
        std::unique_ptr<KlVideoFileIni> files(new KlVideoFileIni);
    }
    KlVideoUpIni::setGroup(record("last", "2"));
    const QJsonObject ini = readIniIndependently(QString::fromStdString(root.path(kIni)));
    // Eight threads with five distinct digests each make 40 groups, and "last" is the 41st; a
    // write lost to a race would lower the count.
    EXPECT_EQ(ini.size(), 41);
}

TEST(VideoRecordsTest, ProgressIsPerThreadAndOverwritten) {
    // Clears whatever an earlier test left on this thread.
    resetUploadProgressOfThisThread();
    testCallback(5242880, 10485760);
    EXPECT_EQ(uploadProgressOfThisThread(), 5242880u);
    std::thread other([] {
        // Starts at 0 although the main thread already holds 5242880, and the 7 stored next must
        // not show up there after the join.
        EXPECT_EQ(uploadProgressOfThisThread(), 0u);
        testCallback(7, 10);
    });
    other.join();
    EXPECT_EQ(uploadProgressOfThisThread(), 5242880u);
    // The newest byte count replaces the old one; adding them up would give 15728640.
    testCallback(10485760, 10485760);
    EXPECT_EQ(uploadProgressOfThisThread(), 10485760u);
    resetUploadProgressOfThisThread();
    EXPECT_EQ(uploadProgressOfThisThread(), 0u);
}

}  // namespace
