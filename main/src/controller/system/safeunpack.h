// Checks before downloaded code is run as root: file names from outside reduced to bare names, the digest of
// an archive computed in this process, and the unpacking of a ".tar.gz" archive that can write nothing but
// plain files and folders below its target folder.
#pragma once

#include <QString>

// True for a bare file name: not empty, not "." or "..", no "/", "\\" or NUL.
bool isBareFileName(const QString &name);

// True when the MD5 of the file at a device path, as lower-case hex (the form md5sum prints), equals
// expected exactly; an empty expected text or an unreadable file never matches.
bool fileMd5Matches(const QString &devicePath, const QString &expected);

// Unpacks a gzip-compressed tar archive (device path) into a folder (device path). The archive is listed
// first and refused as a whole when a member is not a plain file or folder (links and devices included),
// has an absolute name or a ".." part, or a name tar had to escape. The members are unpacked by tar (run
// with an argument list, owners and permission bits not taken over) into a fresh folder inside the target,
// and the top-level entries then moved into the target; an entry already there is replaced, never followed.
// False (nothing moved) when the archive is refused or tar fails; why, when given, receives the reason.
bool safeUnpackTarGz(const QString &archiveDevicePath, const QString &targetDeviceDir, QString *why = nullptr);

// Removes from a folder (device path) the staging folders of unpacks a power cut stopped (each may hold a whole
// firmware; with their random names they would pile up): only folders named ".unpack-" and six letters or
// digits. safeUnpackTarGz does it before each unpack, the program at its start for the update's folder.
void removeUnpackLeftovers(const QString &targetDeviceDir);
