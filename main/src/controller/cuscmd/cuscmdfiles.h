// File work of the service commands, done with Qt and C library calls (never a shell): one-file copies with
// the runner's result codes, folder copies with the effect of "cp -rf", and text writes that report failure.
// Paths are device paths (mapped through the device root; host paths inside the root pass unchanged).
#pragma once

#include <QString>

// Copies one file in blocks of 4096 bytes. When `to` names an existing folder the source's file name is
// appended to it directly (give the folder with its trailing "/"). The copy is written to a temporary beside the
// target, synced and renamed over it (a folder in its place goes first): a power cut or a failed copy leaves
// the old target whole.
// 0 copied; -1 no source; -2 source cannot be opened; -3 target cannot be opened; -4 a read or write failed
// (stick pulled, disk full) or the source or target was removed during the copy.
int copyFile(QString from, QString to);

// Writes text as UTF-8 to a file, replacing it whole and durably (no newline added). False when it cannot be
// written completely; the folder is not created.
bool file_write_tru(const QString &path, const QString &text);

// Copies the folder `from` with all it holds into the folder `to` (made with its parents when missing, each
// new folder's name synced); files already there are replaced as copyFile replaces, other files there stay. Symbolic links are copied as links. False at
// the first entry that cannot be copied.
bool copyFolder(const QString &from, const QString &to);

// Removes the files (not the sub-folders) inside a folder; the folder stays. False when one cannot be removed.
bool removeFilesIn(const QString &folder);
