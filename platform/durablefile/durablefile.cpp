/*
 * Changes files so that the new content or the removal is on the disk together with the folder
 * entry it concerns. replace and publish keep one order: the data is synced, then the file is
 * renamed, then the folder is synced. The two removing calls unlink first and sync the folder
 * after. The calls share no state, and syncPath and folderOf serve them all.
 */
#include "durablefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <set>
#include <vector>

namespace durable {

namespace {

// fsync works on a read-only descriptor, so the path is opened just to be synced. Passing
// O_DIRECTORY makes the open fail on anything but a folder.
bool syncPath(const std::string &path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    // close may overwrite errno, and the caller needs the one fsync left.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
std::string folderOf(const std::string &path) {
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take fewer bytes than asked, so the rest is tried again from where it stopped. Size 0
// succeeds without a write.
bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool syncFile(const std::string &path) { return syncPath(path, 0); }

bool syncFolder(const std::string &path) { return syncPath(folderOf(path), O_DIRECTORY); }

bool syncFileAndFolder(const std::string &path) { return syncFile(path) && syncFolder(path); }

bool replace(const std::string &path, const void *data, std::size_t size, mode_t mode) {
    // mkostemp puts the random letters into this buffer, so it must be writable and end in a null.
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    if (mode == kSameMode) {
        struct stat old {};
        mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    }
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The mode before any byte: a secret is never readable by others, not even briefly.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, static_cast<const char *>(data), size) && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even after a failed step.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlink(name.data());
        errno = saved;
        return false;
    }
    // The rename is done by now: false from here means the new content is in place but its name
    // may not be on the disk.
    return syncFolder(path);
}

bool publish(const std::string &from, const std::string &to) {
    if (!syncFile(from) || ::rename(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    // Moved out of another folder: that folder loses the name too, or a cut brings the file back there.
    if (folderOf(from) != folderOf(to) && !syncFolder(from)) {
        return false;
    }
    return syncFolder(to);
}

bool removeFiles(const std::vector<std::string> &paths) {
    bool ok = true;
    std::set<std::string> folders;
    for (const std::string &path : paths) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            ok = false;
            continue;
        }
        // A file already gone gets its folder synced too, so an earlier unsynced removal also
        // reaches the disk.
        folders.insert(folderOf(path));
    }
    for (const std::string &folder : folders) {
        // The sync stands left of the && so that it runs for each folder even after a failure.
        ok = syncPath(folder, O_DIRECTORY) && ok;
    }
    return ok;
}

std::vector<std::string> removeTemporaries(const std::string &folder) {
    // All names are gathered before any is removed, because the test for a neighbouring file needs
    // the full list.
    std::set<std::string> files;
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return {};
    }
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st {};
        const std::string name = entry->d_name;
        if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.insert(name);
        }
    }
    ::closedir(dir);
    const std::string::size_type suffix = 7;  // ".XXXXXX"
    std::vector<std::string> removed;
    for (const std::string &name : files) {
        // "config.json.Qz0000" has 18 characters, so the dot must be at index 11. A name of only
        // the suffix's length has no file name before it and is passed over.
        if (name.size() <= suffix || name[name.size() - suffix] != '.') {
            continue;
        }
        bool random = true;
        bool upperOrDigit = false;
        for (std::string::size_type i = name.size() - suffix + 1; i < name.size(); ++i) {
            // isalnum and its kin are undefined for negative values, which a plain char may hold.
            const unsigned char c = static_cast<unsigned char>(name[i]);
            random = random && std::isalnum(c) != 0;
            upperOrDigit = upperOrDigit || std::isupper(c) != 0 || std::isdigit(c) != 0;
        }
        // Beside its file; or, the first save of a file cut short, beside none, when the six characters hold a
        // capital or a digit as random ones nearly always do (six small letters read as a file's own suffix).
        const bool besideItsFile = files.count(name.substr(0, name.size() - suffix)) != 0;
        if (random && (besideItsFile || upperOrDigit) && ::unlink((folder + "/" + name).c_str()) == 0) {
            removed.push_back(name);
        }
    }
    if (!removed.empty()) {
        syncPath(folder, O_DIRECTORY);
    }
    return removed;
}

}  // namespace durable
