#pragma once
// The program's way to the durable writes of platform/durablefile (durablefile.h says why each step is there),
// for Qt paths and settings objects. Every stored file the program writes goes through these.

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

class QSettings;

// Flushes a written file and its folder entry to the disk (fsync of both). False when either fails.
bool syncFileToDisk(const QString &hostPath);

// Replaces a file as a whole: a temporary next to it with the old file's mode (0644 for a new file), flushed to
// the disk, then renamed over it and the folder flushed, so a power cut leaves either the old or the new
// content. False when any step fails.
bool writeFileAtomically(const QString &hostPath, const QByteArray &content);
// The same with the given mode, set before any byte is written.
bool writeFileAtomically(const QString &hostPath, const QByteArray &content, QFileDevice::Permissions mode);

// Writes a settings object's changes (the settings class replaces its file by a temporary renamed over it)
// and flushes the file and its folder to the disk. False, with a warning naming the file, when any step failed.
bool saveSettings(QSettings &settings);

// Gives a file received whole (upload, download, import) its name: its data on the disk first, then the
// rename (replacing what held the name), then the folder. False when any step fails.
bool publishFile(const QString &hostFrom, const QString &hostTo);

// Removes files as part of a change (the older print files a received one replaces), then flushes their folders:
// an unlink alone comes back after a power cut. False, with a warning, when a removal or a flush failed.
bool removeFilesDurably(const QStringList &hostPaths);

// Removes from a folder of stored files the temporaries of replaces a power cut stopped halfway (left with
// their random names, they would pile up cut after cut); each is logged by name.
void removeCutTemporaries(const QString &hostFolder);

// Removes from a folder of stored files the settings class's locks ("<file>.lock") whose owner is gone or never
// reached the disk: a power cut leaves them, and one would stay until that file's next save (an empty one holds
// that save up). Locks of a living owner stay. Each removal is logged. Call it before any save has begun.
void removeCutLocks(const QString &hostFolder);
