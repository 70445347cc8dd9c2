#include "cuscmd/cuscmdfiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "devroot_qt.h"
#include "config/logcategories.h"
#include "config/syncfile.h"
#include "durablefile.h"

namespace {

constexpr qint64 kBlockSize = 4096;

// exists() follows links, so a dangling link would be missed.
bool present(const QFileInfo &fi) { return fi.exists() || fi.isSymLink(); }

// What "rm -rf" did to an existing target: a folder goes with its contents, a link or file by itself.
void removeTarget(const QString &path) {
    const QFileInfo fi(path);
    if (!present(fi)) {
        return;
    }
    const bool removed = (fi.isDir() && !fi.isSymLink()) ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed) {
        qCWarning(lcCusCmd) << "cannot remove the old target:" << path;
    }
}

// A new file "<path>.XXXXXX" beside path, open for writing, with the mode of the file at path (0644 when there
// is none): the form of the durable replace's temporaries, which the program clears from its folders when a
// power cut left one. -1 when it cannot be made.
int openTemporaryBeside(const QString &path, QByteArray &name) {
    name = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    struct stat old {};
    if (fd >= 0) {
        ::fchmod(fd, ::stat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode)
                         ? (old.st_mode & 07777) : 0644);
    }
    return fd;
}

// Replaces the link `to` by a link to target: made beside it under a temporary name, then renamed over it.
bool copyLink(const QString &from, const QString &to) {
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(from).constData(), target, sizeof(target) - 1);
    if (n < 0) {
        return false;
    }
    target[n] = '\0';
    QByteArray name;
    const int fd = openTemporaryBeside(to, name);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(name.constData());
    if (QFileInfo(to).isDir() && !QFileInfo(to).isSymLink()) {
        removeTarget(to);
    }
    if (::symlink(target, name.constData()) != 0) {
        return false;
    }
    if (::rename(name.constData(), QFile::encodeName(to).constData()) != 0) {
        ::unlink(name.constData());
        return false;
    }
    return durable::syncFolder(QFile::encodeName(to).toStdString());
}

int copyBlocks(QFile &in, QFile &out) {
    char buf[kBlockSize];
    for (;;) {
        const qint64 got = in.read(buf, kBlockSize);
        if (got < 0) {
            qCWarning(lcCusCmd) << "read failed:" << in.fileName() << in.errorString();
            return -4;
        }
        if (got == 0) {
            return 0;
        }
        if (out.write(buf, got) != got) {
            qCWarning(lcCusCmd) << "write failed:" << out.fileName() << out.errorString();
            return -4;
        }
    }
}

// Makes a folder with its missing parents so that each new name is on the disk (the folder holding it synced).
bool makeFolderDurably(const QString &path) {
    QStringList missing;
    for (QString p = QDir::cleanPath(path); !QFileInfo::exists(p); p = QFileInfo(p).path()) {
        missing.prepend(p);
        if (p == QFileInfo(p).path()) {
            break;
        }
    }
    if (!QDir().mkpath(path)) {
        return false;
    }
    for (const QString &made : missing) {
        if (!durable::syncFolder(QFile::encodeName(made).toStdString())) {
            return false;
        }
    }
    return true;
}

}  // namespace

int copyFile(QString from, QString to) {
    const QString src = devicePath(from);
    if (!QFileInfo::exists(src)) {
        return -1;
    }
    qCDebug(lcCusCmd) << "int copyFile(QString, QString)" << "fromFilePath : " << from;
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCWarning(lcCusCmd) << "open from file fail! " << from;
        return -2;
    }
    QString target = devicePath(to);
    if (QFileInfo(target).isDir()) {
        target += QFileInfo(src).fileName();
    }
    qCDebug(lcCusCmd) << "toFilePath : " << target;
    // The copy goes to a temporary beside the target and replaces it only once it is whole and on the disk: a
    // power cut or a full disk leaves the old target as it was (a stick's copies as much as the printer's).
    QByteArray temporary;
    const int fd = openTemporaryBeside(target, temporary);
    QFile out;
    if (fd < 0 || !out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        qCWarning(lcCusCmd) << "open to file fail!" << target << (fd < 0 ? std::strerror(errno) : "");
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.constData());
        }
        return -3;
    }
    qCDebug(lcCusCmd) << "from file size : " << in.size();
    int result = copyBlocks(in, out);
    // A file removed while open still reads and writes without error, so look once at the end.
    if (result == 0 && (!QFileInfo::exists(src) || !QFileInfo::exists(QFile::decodeName(temporary)))) {
        qCWarning(lcCusCmd) << "file exists() is false";
        result = -4;
    }
    in.close();
    out.close();
    if (result == 0) {
        // A folder in the target's place goes as "rm -rf" took it; a file or link is replaced by the rename.
        if (QFileInfo(target).isDir() && !QFileInfo(target).isSymLink()) {
            removeTarget(target);
        }
        if (!publishFile(QFile::decodeName(temporary), target)) {
            qCWarning(lcCusCmd) << "cannot give the copy its name:" << target << std::strerror(errno);
            result = -4;
        }
    }
    if (result != 0) {
        ::unlink(temporary.constData());
    }
    qCDebug(lcCusCmd) << "copy finished" << result;
    return result;
}

bool file_write_tru(const QString &path, const QString &text) {
    // Replaced whole (a temporary renamed over it, both synced): a power cut leaves the old text or the new one.
    // A missing folder is not made: the temporary cannot be opened there.
    if (!writeFileAtomically(devicePath(path), text.toUtf8())) {
        qCWarning(lcCusCmd) << "文件打开失败" << path << std::strerror(errno);
        return false;
    }
    return true;
}

bool copyFolder(const QString &from, const QString &to) {
    const QString src = devicePath(from);
    const QString dst = devicePath(to);
    if (!QFileInfo(src).isDir() || !makeFolderDurably(dst)) {
        qCWarning(lcCusCmd) << "cannot copy folder" << from << "to" << to;
        return false;
    }
    const QFileInfoList entries =
        QDir(src).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &e : entries) {
        const QString target = dst + QLatin1Char('/') + e.fileName();
        bool ok = true;
        if (e.isSymLink()) {
            ok = copyLink(e.filePath(), target);
        } else if (e.isDir()) {
            ok = copyFolder(e.filePath(), target);
        } else if (e.isFile()) {
            ok = copyFile(e.filePath(), target) == 0;
        } else {
            qCDebug(lcCusCmd) << "special file not copied:" << e.filePath();
        }
        if (!ok) {
            qCWarning(lcCusCmd) << "cannot copy" << e.filePath() << "to" << target;
            return false;
        }
    }
    return true;
}

bool removeFilesIn(const QString &folder) {
    const QFileInfoList entries =
        QDir(devicePath(folder)).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &e : entries) {
        if (e.isDir() && !e.isSymLink()) {
            continue;
        }
        if (!QFile::remove(e.filePath())) {
            qCWarning(lcCusCmd) << "cannot remove" << e.filePath();
            return false;
        }
    }
    return true;
}
