/*
 * Unpacks a gzip-compressed tar archive in two passes, so that no member is extracted before the
 * whole listing has been checked. tar lists the archive twice, verbosely for the member types and
 * plainly for the names, and one unacceptable member refuses the archive. Extraction then goes
 * into a fresh hidden folder inside the target, whose top-level entries are renamed into place.
 * The prefix of that folder's name also lets the clean-up recognise what an interrupted run left
 * behind.
 */
#include "system/safeunpack.h"

#include <cstdio>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "system/commandrunner.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/logcategories.h"

namespace {

const int kTarTimeoutMs = 120000;

const char kStagingPrefix[] = ".unpack-";

// The result is always false, so a caller can log, fill why and leave in one return statement.
bool refuse(QString *why, const QString &reason) {
    qCWarning(lcSystem) << "archive refused:" << reason;
    if (why) {
        *why = reason;
    }
    return false;
}

// The members of the archive as (type letter of the verbose listing, name), or false when tar cannot list it.
bool listMembers(const QString &hostArchive, QStringList *types, QStringList *names) {
    // With escape quoting a line break inside a name is printed as a backslash sequence, so each
    // member keeps to one line and the two listings can be paired.
    const QStringList common = {"--list", "--gzip", "--quoting-style=escape", "--file", hostArchive};
    QByteArray verbose;
    QByteArray plain;
    if (commandrunner::run("tar", QStringList{"--verbose"} + common, kTarTimeoutMs, &verbose) != 0 ||
        commandrunner::run("tar", common, kTarTimeoutMs, &plain) != 0) {
        return false;
    }
    const QList<QByteArray> verboseLines = verbose.split('\n');
    const QList<QByteArray> nameLines = plain.split('\n');
    // Types and names are matched by line index alone; with unequal counts a type could be
    // attached to the wrong name.
    if (verboseLines.size() != nameLines.size()) {
        return false;
    }
    for (int i = 0; i < nameLines.size(); ++i) {
        if (nameLines.at(i).isEmpty() && verboseLines.at(i).isEmpty()) {
            continue;  // the end of the listing
        }
        // The verbose line starts with the mode string: "-rw-r--r--" gives "-", "drwxr-xr-x" gives
        // "d", and a symbolic link gives "l".
        types->append(QString::fromLatin1(verboseLines.at(i).left(1)));
        names->append(QString::fromUtf8(nameLines.at(i)));
    }
    return true;
}

}  // namespace

bool isBareFileName(const QString &name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
           !name.contains(QChar(0));
}

bool fileMd5Matches(const QString &devicePath, const QString &expected) {
    // Without the checks for empty, a missing sum and a missing digest would compare as equal.
    if (expected.isEmpty()) {
        return false;
    }
    const QString digest = getFileMd5(devicePath);
    return !digest.isEmpty() && digest == expected;
}

bool safeUnpackTarGz(const QString &archiveDevicePath, const QString &targetDeviceDir, QString *why) {
    const QString hostArchive = devicePath(archiveDevicePath);
    const QString hostTarget = devicePath(targetDeviceDir);
    QStringList types;
    QStringList names;
    if (!listMembers(hostArchive, &types, &names)) {
        return refuse(why, "cannot list " + archiveDevicePath);
    }
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        if (types.at(i) != "-" && types.at(i) != "d") {
            return refuse(why, "member is no plain file or folder: " + name);
        }
        // A backslash here is either part of the name or an escape that tar wrote, so names with
        // escaped characters are refused as well.
        if (name.isEmpty() || name.startsWith('/') || name.contains('\\')) {
            return refuse(why, "member name not allowed: " + name);
        }
        // Whole path components are compared: "a/../b" is refused, while "a..b" passes.
        if (name.split('/').contains("..")) {
            return refuse(why, "member name leaves the folder: " + name);
        }
    }

    // This deletes each matching folder in the target, so two unpacks into the same target must
    // not overlap.
    removeUnpackLeftovers(targetDeviceDir);
    // A fresh folder holds nothing a member could be written through.
    QTemporaryDir staging(hostTarget + "/" + kStagingPrefix + "XXXXXX");
    if (!staging.isValid()) {
        return refuse(why, "cannot make a folder in " + targetDeviceDir);
    }
    const QStringList extract = {"--extract", "--gzip", "--file", hostArchive, "--directory", staging.path(),
                                 "--no-same-owner", "--no-same-permissions"};
    if (commandrunner::run("tar", extract, kTarTimeoutMs) != 0) {
        return refuse(why, "tar failed on " + archiveDevicePath);
    }
    // The staging folder lies inside the target, so the entries can normally be moved by rename()
    // without copying data.
    const QDir unpacked(staging.path());
    for (const QString &entry : unpacked.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // An entry already there is replaced, never followed: a link or file of the name goes first (a
        // folder cannot replace one), and rename() does not look through what it replaces.
        const QString to = hostTarget + "/" + entry;
        const QFileInfo existing(to);
        if (existing.isSymLink() || (existing.exists() && !existing.isDir())) {
            QFile::remove(to);
        }
        if (std::rename(QFile::encodeName(unpacked.filePath(entry)).constData(), QFile::encodeName(to).constData()) !=
            0) {
            qCWarning(lcSystem) << "unpacked entry not moved:" << entry;
        }
    }
    return true;
}

void removeUnpackLeftovers(const QString &targetDeviceDir) {
    const QDir target(devicePath(targetDeviceDir));
    // The template's six X are replaced by random characters, so ".unpack-aBcDeF" matches, while
    // ".unpack-old", which the wildcard below also lists, is left alone.
    const QRegularExpression ours(QRegularExpression::anchoredPattern(QString(kStagingPrefix) + "[A-Za-z0-9]{6}"));
    for (const QFileInfo &left :
         target.entryInfoList({QString(kStagingPrefix) + "*"}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks)) {
        if (ours.match(left.fileName()).hasMatch() && QDir(left.filePath()).removeRecursively()) {
            qCWarning(lcSystem) << "removed" << left.filePath() << ", an unpack a power cut left";
        }
    }
}
