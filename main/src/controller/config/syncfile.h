#pragma once

#include <QString>

// Flushes a written file and its folder entry to the disk (fsync of both). False when either fails.
bool syncFileToDisk(const QString &hostPath);
