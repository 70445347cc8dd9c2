// Which names a LAN client may give a file: a bare print-file name that stays inside the output folder.
#pragma once

#include <QString>
#include <QStringList>

namespace transfername {

// The suffixes (lower case, without the dot) of the print files the printer takes.
QStringList defaultPrintSuffixes();

// True for a bare name (no "/", "\\", "..", control or bidirectional-formatting characters, not empty, at
// most 255 bytes in UTF-8) whose suffix, in any letter case, is one of `suffixes`.
bool isAcceptablePrintFileName(const QString &name, const QStringList &suffixes);

}  // namespace transfername
