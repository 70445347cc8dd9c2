#include "print/klpreviewimage.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <vector>

#include "devroot_qt.h"
#include "kldlpv4/kldlpv4read.h"
#include "print/pngencode.h"
#include "system/safeunpack.h"
#include "config/logcategories.h"
#include "config/syncfile.h"


namespace {

struct Cover {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // width x height x 3
};

// Modification time in nanoseconds, -1 when the file cannot be examined.
long long modifiedNs(const QString &hostPath) {
    struct stat st {};
    if (::stat(QFile::encodeName(hostPath).constData(), &st) != 0) {
        return -1;
    }
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Preview 0 of the file, decoded; false when the file cannot be read or the picture is not whole.
bool readCover(const QString &hostFile, Cover &cover) {
    KLDLPV4::KLDLPV4Read reader;
    const int opened = reader.openDlpFile(QFile::encodeName(hostFile).toStdString(), false);
    if (opened < 0) {
        qCWarning(lcPrint) << "open fail : " << opened;
        return false;
    }
    const int header = reader.readHeader();
    const int previews = header == 0 ? reader.readPreviews() : header;
    const std::vector<KLDLPV4::PreView *> list = reader.preViews();
    if (previews != 0 || list.empty() || list[0] == nullptr) {
        qCWarning(lcPrint) << "no preview in" << hostFile << "read result" << previews;
        reader.closeDlpFile();
        return false;
    }
    const KLDLPV4::PreView &preview = *list[0];
    cover.width = static_cast<int>(preview.m_ResolutionX);
    cover.height = static_cast<int>(preview.m_ResolutionY);
    cover.rgb =
        preview.decodeImg(preview.m_ImageData.data(), static_cast<unsigned>(preview.m_ImageData.size()));
    reader.closeDlpFile();
    const size_t expected = static_cast<size_t>(preview.m_ResolutionX) * preview.m_ResolutionY * 3;
    if (expected == 0 || cover.rgb.size() != expected) {
        qCWarning(lcPrint) << "preview of" << hostFile << "is" << cover.rgb.size() << "bytes, not" << expected;
        return false;
    }
    return true;
}

// Writes the picture as an 8-bit RGB PNG through a temporary file that replaces hostPicture only when whole.
bool writePng(const Cover &cover, const QString &hostPicture) {
    const QByteArray png = encodeRgbPng(cover.rgb.data(), cover.width, cover.height);
    qCDebug(lcPrint) << "ret : " << (png.isEmpty() ? 0 : 1);
    if (png.isEmpty() || !writeFileAtomically(hostPicture, png)) {
        qCWarning(lcPrint) << "cover picture not written:" << hostPicture;
        return false;
    }
    qCDebug(lcPrint) << "fullImagePath:" << hostPicture;
    return true;
}

}  // namespace

QString KLPreviewImage::getFullPrintFilePath(const QString &name, const QString &type) {
    if (type == "local") {
        return "/mnt/UDISK/" + name;
    }
    if (type == "usb") {
        return "/mnt/exUDISK/" + name;
    }
    return QString();
}

bool KLPreviewImage::isNeedCoverImage(const QString &name, QString &picturePath) {
    const QString hostDir = devicePath(kCacheDir);
    if (!QFileInfo(hostDir).isDir()) {
        QDir().mkpath(hostDir);
    }
    picturePath = kCacheDir + QString(name).replace(".kldlpv4", ".png");
    return !QFileInfo(devicePath(picturePath)).isFile();
}

QString KLPreviewImage::getPreviewFromFile(const QString &name, const QString &type) {
    // Names come from folder listings (a USB stick among them): only a bare name may make a path.
    if (!isBareFileName(name)) {
        qCWarning(lcPrint) << "not a bare file name:" << name;
        return kPlaceholder;
    }
    QString picturePath;
    const bool missing = isNeedCoverImage(name, picturePath);
    const QString hostPicture = devicePath(picturePath);
    const QString fullPath = getFullPrintFilePath(name, type);
    const QString hostFile = fullPath.isEmpty() ? QString() : devicePath(fullPath);
    // A file replaced since its picture was made gets a new picture under the same name.
    const bool stale = !missing && !hostFile.isEmpty() && modifiedNs(hostPicture) < modifiedNs(hostFile);
    if (missing || stale) {
        Cover cover;
        if (hostFile.isEmpty() || !readCover(hostFile, cover) || !writePng(cover, hostPicture)) {
            if (stale) {
                QFile::remove(hostPicture);
            }
            return kPlaceholder;
        }
    }
    // picturePath is "/tmp/preivew/<picture>", a path from the root of the file system.
    return kDriveToRoot + picturePath;
}
