// Text that other threads copy out under a lock (the print file's name, its print id, the last temperature
// reading): assigned by a copy swapped in, so the old text's last reference is dropped in QString's inline
// destructor. Its atomic decrement orders the free after every reader's release of its own copy, where a
// thread sanitizer can see it; Qt's out-of-line assignment does the same inside Qt's uninstrumented code, where
// the free looks unordered with the readers' releases.
#pragma once

#include <QString>

inline void assignSharedText(QString &to, QString from) { to.swap(from); }
