#include "cuscmd/cuscmdfiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include "devroot_qt.h"
#include "config/logcategories.h"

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

bool copyLink(const QString &from, const QString &to) {
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(from).constData(), target, sizeof(target) - 1);
    if (n < 0) {
        return false;
    }
    target[n] = '\0';
    removeTarget(to);
    return ::symlink(target, QFile::encodeName(to).constData()) == 0;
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
    removeTarget(target);
    qCDebug(lcCusCmd) << "toFilePath : " << target;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qCWarning(lcCusCmd) << "open to file fail!" << target;
        return -3;
    }
    qCDebug(lcCusCmd) << "from file size : " << in.size();
    int result = copyBlocks(in, out);
    // A file removed while open still reads and writes without error, so look once at the end.
    if (result == 0 && (!QFileInfo::exists(src) || !QFileInfo::exists(target))) {
        qCWarning(lcCusCmd) << "file exists() is false";
        result = -4;
    }
    in.close();
    out.close();
    qCDebug(lcCusCmd) << "copy finished" << result;
    return result;
}

bool file_write_tru(const QString &path, const QString &text) {
    QFile f(devicePath(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qCWarning(lcCusCmd) << "文件打开失败" << path << f.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    bool ok = f.write(bytes) == bytes.size();
    ok = f.flush() && ok;
    f.close();
    if (!ok) {
        qCWarning(lcCusCmd) << "write failed:" << path << f.errorString();
    }
    return ok;
}

bool copyFolder(const QString &from, const QString &to) {
    const QString src = devicePath(from);
    const QString dst = devicePath(to);
    if (!QFileInfo(src).isDir() || !QDir().mkpath(dst)) {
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
