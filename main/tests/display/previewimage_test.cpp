// Cover pictures of listed print files: the cached PNG read back with PIL, reuse without opening the file, a
// new picture for a replaced file, and the placeholder (with nothing written) for every failure.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "kldlpv4/kldlpv4read.h"
#include "print/klpreviewimage.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

// Checks the cover pictures by comparing two independent readings: the cached PNG as PIL sees it
// and the preview as the slice-file library decodes it from the print file. Tests write a print
// file below a temporary device root, ask for its picture and look at the returned path and the
// cache folder. Reuse or renewal of a cached picture depends on the modification times of file and
// picture, so the tests set these explicitly. The failure cases each use a fresh root and expect
// the placeholder with the set of files unchanged.
struct Picture {
    QString mode;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// The PNG as PIL reads it.
Picture readPicture(const std::string &hostPath) {
    QProcess p;
    p.start(TESSARON_PYTHON, {QString(TESSARON_TEST_TOOLS) + "/png_dump.py", QString::fromStdString(hostPath)});
    p.waitForFinished(30000);
    // The function returns a value, so ASSERT cannot be used here. If the script fails, its output
    // is no valid JSON, the picture comes back empty with size 0 x 0, and the caller's comparison
    // fails as well.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    // The script passes the pixels as hex text inside the JSON, two characters for each byte.
    const QByteArray bytes = QByteArray::fromHex(o["pixels"].toString().toLatin1());
    return {o["mode"].toString(), o["width"].toInt(), o["height"].toInt(),
            std::vector<unsigned char>(bytes.begin(), bytes.end())};
}

// Preview 0 of a print file as the slice-file library decodes it.
std::vector<unsigned char> decodedPreview(const std::string &hostPath) {
    KLDLPV4::KLDLPV4Read reader;
    EXPECT_EQ(reader.openDlpFile(hostPath, false), 0);
    EXPECT_EQ(reader.readHeader(), 0);
    EXPECT_EQ(reader.readPreviews(), 0);
    // The preview is reached through the reader, so it is decoded while the reader is still alive,
    // and only the decoded bytes leave the function.
    const KLDLPV4::PreView *preview = reader.preViews().at(0);
    return preview->decodeImg(preview->m_ImageData.data(),
                              static_cast<unsigned>(preview->m_ImageData.size()));
}

// Sets the file's modification time to the reference's plus seconds.
void setModifiedAfter(const std::string &hostPath, const std::string &reference, int seconds) {
    struct stat st {};
    ASSERT_EQ(::stat(reference.c_str(), &st), 0);
    // Index 0 is the access time and index 1 the modification time. Both start from the reference
    // with its nanoseconds, so the distance is exactly the given seconds, and a negative number
    // makes the file older. No test has to sleep for the clock to move on.
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    times[0].tv_sec += seconds;
    times[1].tv_sec += seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, hostPath.c_str(), times, 0), 0);
}

class PreviewImageTest : public ::testing::Test {
protected:
    void printFile(const std::string &devicePath, const JobFile &job = JobFile()) {
        // The empty write creates the folders on the way; writeJobFile then fills the file under
        // its host path.
        root.write(devicePath, "");
        writeJobFile(root.path(devicePath), job);
    }
    void expectPictureOf(const std::string &pictureDevicePath, const std::string &fileDevicePath) {
        const Picture picture = readPicture(root.path(pictureDevicePath));
        const std::vector<unsigned char> preview = decodedPreview(root.path(fileDevicePath));
        EXPECT_EQ(picture.mode, "RGB");
        // Three bytes for each pixel tie the picture's reported size to the preview: 40 x 30 needs
        // 3600 bytes.
        EXPECT_EQ(static_cast<size_t>(picture.width) * picture.height * 3, preview.size());
        EXPECT_EQ(picture.pixels, preview);
    }

    TempDeviceRoot root;
};

TEST_F(PreviewImageTest, CachedPictureIsTheDecodedPreview) {
    struct Case {
        const char *name;
        QString fileName, type;
        std::string file, picture;
        QString result;
    } cases[] = {
        {"usb stick", "a.kldlpv4", "usb", "/mnt/exUDISK/a.kldlpv4", "/tmp/preivew/a.png",
         "S:../../../../tmp/preivew/a.png"},
        {"local storage", "b c.kldlpv4", "local", "/mnt/UDISK/b c.kldlpv4", "/tmp/preivew/b c.png",
         "S:../../../../tmp/preivew/b c.png"},
        // The replacement is case-sensitive: the picture keeps the file's own name.
        {"suffix in capitals", "D.KLDLPV4", "local", "/mnt/UDISK/D.KLDLPV4", "/tmp/preivew/D.KLDLPV4",
         "S:../../../../tmp/preivew/D.KLDLPV4"},
    };
    JobFile job;
    job.previewWidth = 40;
    job.previewHeight = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The job carries over from case to case, so the seed moves on to give each file a picture
        // of its own.
        job.previewSeed += 3;
        printFile(c.file, job);
        EXPECT_EQ(KLPreviewImage::getPreviewFromFile(c.fileName, c.type), c.result);
        expectPictureOf(c.picture, c.file);
    }
}

TEST_F(PreviewImageTest, SecondCallOpensNothing) {
    printFile("/mnt/exUDISK/a.kldlpv4");
    const QString path = KLPreviewImage::getPreviewFromFile("a.kldlpv4", "usb");
    ASSERT_EQ(path, "S:../../../../tmp/preivew/a.png");
    const std::string picture = root.read("/tmp/preivew/a.png");

    // A file the reader would refuse, older than the picture: only a call that opens it could notice.
    root.write("/mnt/exUDISK/a.kldlpv4", "not a print file");
    // An hour older than the picture means the cached one still counts as current, although the
    // file's content has changed.
    setModifiedAfter(root.path("/mnt/exUDISK/a.kldlpv4"), root.path("/tmp/preivew/a.png"), -3600);
    EXPECT_EQ(KLPreviewImage::getPreviewFromFile("a.kldlpv4", "usb"), path);
    EXPECT_EQ(root.read("/tmp/preivew/a.png"), picture);
}

TEST_F(PreviewImageTest, ReplacedFileGetsANewPicture) {
    JobFile job;
    printFile("/mnt/UDISK/a.kldlpv4", job);
    const QString path = KLPreviewImage::getPreviewFromFile("a.kldlpv4", "local");
    const std::string first = root.read("/tmp/preivew/a.png");

    job.previewWidth = 12;
    job.previewSeed = 9;
    printFile("/mnt/UDISK/a.kldlpv4", job);
    // Both files were written moments apart, so their times could be too close to tell which is
    // newer; two seconds settle it.
    setModifiedAfter(root.path("/mnt/UDISK/a.kldlpv4"), root.path("/tmp/preivew/a.png"), 2);
    EXPECT_EQ(KLPreviewImage::getPreviewFromFile("a.kldlpv4", "local"), path);
    // Comparing inside EXPECT_TRUE keeps the binary content of both PNGs out of a failure message.
    EXPECT_TRUE(root.read("/tmp/preivew/a.png") != first) << "the old picture was kept";
    expectPictureOf("/tmp/preivew/a.png", "/mnt/UDISK/a.kldlpv4");

    // Replaced by a file without a readable preview: the old picture goes, the placeholder shows.
    root.write("/mnt/UDISK/a.kldlpv4", "not a print file");
    // The reference is now the second picture, as the call above has rewritten it.
    setModifiedAfter(root.path("/mnt/UDISK/a.kldlpv4"), root.path("/tmp/preivew/a.png"), 2);
    EXPECT_EQ(KLPreviewImage::getPreviewFromFile("a.kldlpv4", "local"), QString(KLPreviewImage::kPlaceholder));
    EXPECT_FALSE(root.exists("/tmp/preivew/a.png"));
}

// Makes the reader refuse the first preview: a declared size far beyond what a preview may have.
void declareHugePreview(const std::string &hostPath) {
    unsigned int offset = 0;
    {
        KLDLPV4::KLDLPV4Read reader;
        ASSERT_EQ(reader.openDlpFile(hostPath, false), 0);
        ASSERT_EQ(reader.readHeader(), 0);
        offset = reader.headerSettings()->m_Preview1Offset;
    }
    // Opening with in and out together keeps the content; out alone would cut the file to nothing.
    std::fstream f(hostPath, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    // Two 32-bit fields at the start of the preview. At three bytes a pixel this size would need
    // about 12.9 billion bytes, more than 32 bits can count.
    const char size[8] = {'\xff', '\xff', 0, 0, '\xff', '\xff', 0, 0};  // 65535 x 65535, little-endian
    f.write(size, sizeof(size));
}

TEST(PreviewImageFailureTest, PlaceholderAndNothingWritten) {
    struct Case {
        const char *name;
        QString fileName;
        QString type;
        // A plain function pointer is enough because none of the lambdas captures anything; each
        // gets the root of its own case.
        void (*prepare)(TempDeviceRoot &root);
    } cases[] = {
        {"type neither local nor usb", "a.kldlpv4", "cloud",
         [](TempDeviceRoot &r) { writeJobFile(r.path("/mnt/exUDISK/a.kldlpv4"), JobFile()); }},
        {"file missing", "a.kldlpv4", "usb", [](TempDeviceRoot &) {}},
        {"not a print file", "a.kldlpv4", "usb",
         [](TempDeviceRoot &r) { r.write("/mnt/exUDISK/a.kldlpv4", std::string(300, 'x')); }},
        {"preview without pixels", "a.kldlpv4", "usb",
         [](TempDeviceRoot &r) {
             JobFile job;
             job.previewWidth = 0;
             writeJobFile(r.path("/mnt/exUDISK/a.kldlpv4"), job);
         }},
        {"preview larger than a preview may be", "a.kldlpv4", "usb",
         [](TempDeviceRoot &r) {
             writeJobFile(r.path("/mnt/exUDISK/a.kldlpv4"), JobFile());
             declareHugePreview(r.path("/mnt/exUDISK/a.kldlpv4"));
         }},
        {"picture path taken by a folder", "a.kldlpv4", "usb",
         [](TempDeviceRoot &r) {
             writeJobFile(r.path("/mnt/exUDISK/a.kldlpv4"), JobFile());
             // The file inside forces a.png to be a folder, so no PNG can be put in its place.
             r.write("/tmp/preivew/a.png/.keep", "");
         }},
        {"cache folder taken by a file", "a.kldlpv4", "usb",
         [](TempDeviceRoot &r) {
             writeJobFile(r.path("/mnt/exUDISK/a.kldlpv4"), JobFile());
             // A plain file where the cache folder belongs makes it impossible to create anything
             // below it.
             r.write("/tmp/preivew", "");
         }},
        {"name with a folder part", "../a.kldlpv4", "usb",
         [](TempDeviceRoot &r) { writeJobFile(r.path("/mnt/a.kldlpv4"), JobFile()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDeviceRoot root;
        // The stick's folder exists in every case, so in "file missing" it is really the file that
        // is absent and not the mount point.
        root.write("/mnt/exUDISK/.keep", "");
        c.prepare(root);
        // Taken after prepare(), so the list already holds the files of the case; any picture or
        // leftover written by the call would make the later list differ.
        const std::vector<std::string> before = root.files();
        EXPECT_EQ(KLPreviewImage::getPreviewFromFile(c.fileName, c.type), QString(KLPreviewImage::kPlaceholder));
        EXPECT_EQ(root.files(), before);
    }
}

}  // namespace
