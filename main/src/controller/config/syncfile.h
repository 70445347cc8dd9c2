#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Flushes a written file and its folder entry to the disk (fsync of both). False when either fails.
bool syncFileToDisk(const QString &hostPath);

// Replaces a file as a whole: a temporary next to it with the given mode, flushed to the disk, then renamed
// over it, so a power cut leaves either the old or the new content. False when any step fails.
bool writeFileAtomically(const QString &hostPath, const QByteArray &content,
                         QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ReadGroup | QFileDevice::ReadOther);
