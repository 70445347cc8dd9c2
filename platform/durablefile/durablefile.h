#pragma once
// How every deliverable makes a stored file survive a power cut (not a stand-in: the one way to do it, for the
// printer and the host alike). A file system keeps a file's data only once it is fsynced and a name in a folder
// only once the folder is; a journal may commit names and sizes before the data, so a file replaced in place or
// renamed before its data is synced can come back empty. Hence:
//   - a file replaced as a whole is written to a temporary beside it, fsynced, renamed over it, and the folder
//     fsynced (durable_replace);
//   - a file received whole (from the network, a stick) is fsynced under its temporary name and only then
//     renamed to its own, and the folder fsynced (durable_publish), so its name never shows half a file.
// Paths are host paths (devroot's already applied). Each call returns false when a step failed; errno then says
// why.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace durable {

// fsync of the file at path: its data and size are on the disk.
bool syncFile(const std::string &path);

// fsync of the folder that holds path: the names in it (created, removed, renamed) are on the disk.
bool syncFolder(const std::string &path);

// syncFile and syncFolder: a file written in place (and closed) is on the disk with its name.
bool syncFileAndFolder(const std::string &path);

// The mode of a replaced file as it was (0644 for a new one).
constexpr mode_t kSameMode = static_cast<mode_t>(-1);

// Replaces (or creates) path with size bytes of data and the given mode: the content on the disk is the old
// one or the new one, never a part. The temporary is "<path>.XXXXXX" beside it and is gone whatever happens.
bool replace(const std::string &path, const void *data, std::size_t size, mode_t mode = kSameMode);

// Gives a finished file (from) its name (to), replacing what held that name: from's data is synced before
// the rename and the folder after it (both folders when they differ). from and to are on one file system.
bool publish(const std::string &from, const std::string &to);

// Removes the files at paths (one already gone counts as removed) and then fsyncs each folder that held one:
// a removal that is part of a change (the older print files a new one replaces) is on the disk with it, where an
// unlink alone would come back after a power cut. False when a removal or a sync failed (the others still run).
bool removeFiles(const std::vector<std::string> &paths);

// Removes from folder what a replace cut short by a power cut leaves: a regular file "<name>.XXXXXX" (six
// letters or digits, the form of replace's temporaries and of the settings class's) beside the file <name>, or,
// left by a first save with no <name> beside it, when the six hold a capital letter or a digit (six small
// letters read as a file's own suffix and stay). Nothing else is touched. Returns the names removed.
std::vector<std::string> removeTemporaries(const std::string &folder);

}  // namespace durable
