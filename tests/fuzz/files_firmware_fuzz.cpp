// libFuzzer target: a firmware package on a USB stick, as the local update takes it: the stick's packages are
// listed by name (the version in the name's fourth "_"-separated part, offered when newer than the running
// firmware), and a package picked is copied into the staging folder, unpacked safely (tar, after its listing
// is checked), its image checked against "swrMd5Value" of its "configUpdate.ini" and handed to the system's
// updater. The updater is a stand-in, as in the tests (the update framework is the system's, not a reader of
// the program's): it notes the image it is given with the image's MD5 and refuses it, so the staged package
// goes as after any failed install.
//
// Input: records (0x1e between them): the package's file name on the stick, its "configUpdate.ini", its image
// (Tessaron_D528_V<version>.swr of the name's version), and optionally a whole tar archive that replaces the
// one made of the two. The archive is gzip-compressed here, as packages are. What must hold: a package offered
// has a bare name and a version newer than the running one; the updater gets only an image of the staging
// folder whose MD5 the package's bytes state; whatever the archive holds, the device root holds no link and
// nothing but plain files and folders below the staging folder afterwards.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "config/globalfunc.h"
#include "fuzzsupport.h"
#include "system/commandrunner.h"
#include "system/localupdatethread.h"
#include "system/safeunpack.h"
#include "system/updatechoice.h"

namespace {

using fuzz::check;

// One member of a ustar archive: its header and its data padded to 512 bytes.
void addMember(QByteArray &tar, const QByteArray &name, const QByteArray &content) {
    char header[512] = {};
    std::memcpy(header, name.constData(), static_cast<size_t>(qMin(name.size(), 99)));
    std::snprintf(header + 100, 8, "%07o", 0644);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    std::snprintf(header + 124, 12, "%011o", static_cast<unsigned>(content.size()));
    std::snprintf(header + 136, 12, "%011o", 1700000000u);
    std::memset(header + 148, ' ', 8);
    header[156] = '0';
    std::memcpy(header + 257, "ustar\0" "00", 8);
    unsigned sum = 0;
    for (unsigned char c : header) {
        sum += c;
    }
    std::snprintf(header + 148, 8, "%06o", sum);
    tar.append(header, 512);
    tar.append(content);
    tar.append(QByteArray((512 - content.size() % 512) % 512, '\0'));
}

QByteArray gzip(const QByteArray &data) {
    z_stream z{};
    check(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    QByteArray out(static_cast<int>(deflateBound(&z, static_cast<uLong>(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    check(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(static_cast<int>(z.total_out));
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::app();
    fuzz::reseedDeviceRoot();
    // The updater's stand-in: one line a call, its arguments and the image's MD5.
    const QString calls = fuzz::hostPath("/tmp/updater-calls");
    fuzz::writeDeviceFile(SWUPDATE_CMD_PATH, "#!/bin/sh\nmd5=$(md5sum < \"$2\" | cut -c1-32)\necho \"$2 $md5\" >> '" +
                                                 calls.toUtf8() + "'\nexit 1\n");
    QFile(fuzz::hostPath(SWUPDATE_CMD_PATH)).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    fuzz::writeDeviceFile("/proc/partitions", "major minor  #blocks  name\n\n   8        0    7823360 sda\n"
                                              "   8        1    7822336 sda1\n");
    const std::vector<QByteArray> parts = fuzz::records(data, size);
    const QString name = QString::fromUtf8(parts[0]);
    if (!isBareFileName(name) || name.toUtf8().size() > 200) {
        return 0;
    }
    QByteArray tar;
    if (parts.size() > 3) {
        tar = parts[3];
    } else {
        const QString version = QString(name).remove(".tar.gz").section('_', 3, 3);
        addMember(tar, "configUpdate.ini", parts.size() > 1 ? parts[1] : QByteArray());
        addMember(tar, ("Tessaron_D528_" + version + ".swr").toUtf8(), parts.size() > 2 ? parts[2] : QByteArray());
        tar.append(QByteArray(1024, '\0'));
    }
    fuzz::writeDeviceFile("/mnt/exUDISK/" + name, gzip(tar));

    QList<QVariant> offered;
    QMap<QString, QVariant> scratch;
    LocalUpdateThread::getFiles("/mnt/exUDISK/", offered, scratch);
    for (const QVariant &package : offered) {
        const QString offeredName = package.toMap().value("name").toString();
        check(isBareFileName(offeredName) && offeredName + ".tar.gz" == name);
        updatePkgName = offeredName;
        LocalUpdateThread().firmwareUpdate();
    }
    const QString root = QString::fromStdString(fuzz::deviceRoot());
    const QString staging = fuzz::hostPath("/mnt/UDISK/installPkg");
    QFile noted(calls);
    if (noted.open(QIODevice::ReadOnly)) {
        const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
        for (const QByteArray &line : noted.readAll().split('\n')) {
            if (line.isEmpty()) {
                continue;
            }
            const QByteArray image = line.left(line.lastIndexOf(' '));
            const QByteArray md5 = line.mid(line.lastIndexOf(' ') + 1);
            check(QFileInfo(QString::fromUtf8(image)).absolutePath() == staging && image.endsWith(".swr"));
            check(md5.size() == 32 && input.contains(md5));
        }
    }
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        check(!entry.isSymLink());
        if (entry.filePath().startsWith(staging + "/")) {
            check(entry.isFile() || entry.isDir());
        }
    }
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
