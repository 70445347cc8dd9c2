// cutfs: a file system for tests that loses, at a power cut, every write that was never made durable.
//
// It serves a backing folder at a mount point and keeps a model of what a disk would still hold: a file's data
// becomes durable with fsync (or fdatasync) of the file, a name in a folder (created, removed, renamed) with
// fsync of the folder, and everything with sync(2) (the harness's preload library reports it by reading the
// extended attribute "user.cutfs.sync" of the mount's root, since the kernel does not pass sync(2) on). SIGUSR1
// and SIGUSR2 are the cut: from then on every request fails with EIO. SIGTERM (or an unmount) ends the run; after
// a cut the backing folder is then rewritten to hold what a disk would. A journaling file system commits its
// metadata (names, sizes) on its own, at any moment, and file data only when asked; the two cuts are the two
// ends of what it may hold:
//   SIGUSR1  no metadata committed since each folder's last sync: names and truncations since then are lost;
//   SIGUSR2  all metadata committed: the live tree of names, each file cut to the shortest size it was
//            truncated to since its data's last sync.
// Either way a file holds only data that fsync (or fdatasync) or sync(2) made durable.
//
//   cutfs BACKING MOUNTPOINT [--keep REL]... [--wipe REL]... [--ready FILE] [--cut-at N --cut-kind names|metadata]
//         [--cut-notice FILE] [--not-stored REL]... [--log FILE [--copies DIR]]
//     --keep REL   a path below the root that is not storage (simulator logs, the harness's own files): served
//                  as it is, never rolled back
//     --wipe REL   a folder the device keeps in memory (its /tmp): empty after a cut
//     --ready FILE written (with the pid) once the file system is mounted
//     --cut-at N   cuts by itself just before the Nth request that changes something (a write, a truncation, a
//                  name made or removed, an fsync, a sync), that request failing already: a test walks N over
//                  every step of a writer. Exits with 3 when the run ended before the Nth change. The count so
//                  far is the root's extended attribute "user.cutfs.changes"; setting "user.cutfs.cut-at" to
//                  "N names|metadata" arms the cut while the file system runs, and setting "user.cutfs.fail-at" to
//                  "N" makes the Nth change alone fail (EIO, nothing changed; a failing disk, not a cut).
//     --cut-notice FILE  made when the layer cut by itself, for the harness to kill the program at once
//     --not-stored REL   a path below the root that is storage but holds no stored file (a log): rolled back
//                  like the rest, but its changes are not stored changes (below)
//     --log FILE   one line per stored change (a change of a path that is neither kept, wiped nor --not-stored),
//                  tab-separated: its number, what it is (create, mknod, mkdir, unlink, rmdir, symlink, rename,
//                  link, truncate, write, fallocate, fsync, fsyncdir, sync), the inode number, the path and for a
//                  rename or link the second path; "durable PATH SIZE HASH" when a content becomes durable
//                  under its name (its data and its name in its folder; HASH is the 64-bit FNV-1a of the
//                  content, in hex), "gone PATH" when a name's removal does; and at the end of a run that was
//                  cut, "cut N" with the number of stored changes made before the cut
//     --copies DIR each durable content of at most 1 MiB, as DIR/HASH
//   The stored changes are numbered from the mount on ("user.cutfs.stored" on the root reads the count), and
//   setting "user.cutfs.cut-at-stored" to "N names|metadata" arms the cut just before the Nth of them;
//   "user.cutfs.cut-after-path" = "N names|metadata PATH" arms it just after the Nth stored change of PATH from
//   then on (before the next stored change of any path; a rename counts for the path it renames). A PATH ending
//   in ".XXXXXX" stands for any six letters or digits there: the temporaries of one file, each under a random
//   name, counted together. A run whose order of changes differs from another's is still cut inside the same
//   write of the same file.
//
// The model keys everything by the backing inode number. An inode never goes back to the backing file system
// while the run lasts, so no number is reused: a removed file stays hard-linked under the work folder beside
// the backing one, a removed folder is moved there. Data changes are copy-on-write: the durable bytes of a
// file are copied aside before the first write that overwrites them, and a file that only grows remembers its
// durable length instead.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// What a disk holds of one regular file's data.
enum class Durable {
    Whole,   // the live data, all of it
    Prefix,  // the first `length` bytes of the live data (the file only grew since)
    Copied,  // the copy aside (shadow/<ino>)
    Empty,   // nothing: a file made since the last sync and never synced
};

struct Node {
    mode_t mode = 0;  // type and permissions
    dev_t rdev = 0;
    std::string target;  // a symbolic link's
    Durable durable = Durable::Whole;
    off_t length = 0;  // for Prefix
    off_t truncatedTo = -1;  // the shortest size truncated to since the data's last sync; -1: none
};

struct Handle {
    int fd = -1;
    ino_t ino = 0;
    bool tracked = false;
    bool stored = false;  // a stored file's (see --not-stored)
    std::string relPath;  // as opened, for the log
};

// An open folder; its path is kept since an fsync of it may come without one.
struct DirHandle {
    DIR *dir = nullptr;
    std::string relPath;
};

// What the programs still hold open when the layer is unmounted (a cut, a kill): closed at the end, since no
// release comes for them.
std::set<Handle *> g_openFiles;
std::set<DirHandle *> g_openDirs;


std::string g_backing;
std::string g_work;  // beside the backing folder: shadow copies, kept links, removed folders
int g_root = -1;     // the backing folder
int g_shadow = -1;
std::vector<std::string> g_keep;
std::vector<std::string> g_wipe;
std::vector<std::string> g_notStored;
FILE *g_log = nullptr;
std::string g_copies;
std::unordered_map<ino_t, std::string> g_dirPaths;  // a folder's path when its entries were last read
std::unordered_map<ino_t, Node> g_nodes;
std::unordered_map<ino_t, std::map<std::string, ino_t>> g_durableDirs;
ino_t g_rootIno = 0;
volatile sig_atomic_t g_cut = 0;  // 0, or the signal that cut
unsigned long g_removed = 0;

const char *rel(const char *path) {
    while (*path == '/') {
        ++path;
    }
    return *path ? path : ".";
}

bool under(const std::string &relPath, const std::vector<std::string> &list) {
    for (const std::string &p : list) {
        if (relPath == p || (relPath.size() > p.size() && relPath.compare(0, p.size(), p) == 0 &&
                             relPath[p.size()] == '/')) {
            return true;
        }
    }
    return false;
}

bool tracked(const char *path) {
    const std::string r = rel(path);
    return !under(r, g_keep) && !under(r, g_wipe);
}

bool stored(const char *path) { return path != nullptr && tracked(path) && !under(rel(path), g_notStored); }

std::string shadowName(ino_t ino, const char *kind) { return std::to_string(ino) + kind; }

void dieIf(bool failed, const std::string &what) {
    if (failed) {
        std::fprintf(stderr, "cutfs: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

// ---- the model

Node &remember(ino_t ino, const struct stat &st, Durable durable) {
    auto it = g_nodes.find(ino);
    if (it != g_nodes.end()) {
        it->second.mode = st.st_mode;
        return it->second;
    }
    Node &n = g_nodes[ino];
    n.mode = st.st_mode;
    n.rdev = st.st_rdev;
    n.durable = durable;
    return n;
}

void rememberLinkTarget(int dirfd, const char *name, Node &n) {
    char buf[PATH_MAX];
    const ssize_t len = readlinkat(dirfd, name, buf, sizeof buf);
    n.target.assign(buf, len > 0 ? static_cast<size_t>(len) : 0);
}

// Reads a folder's live entries into the model (they become its durable entries); registers unknown
// inodes with the given durability and walks into subfolders when deep.
void scanDir(int dirfd, ino_t dirIno, const std::string &relPath, bool deep, Durable unknown) {
    const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        return;
    }
    std::map<std::string, ino_t> entries;
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string childRel = relPath.empty() ? name : relPath + "/" + name;
        if (under(childRel, g_keep) || under(childRel, g_wipe)) {
            continue;
        }
        struct stat st {};
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        entries[name] = st.st_ino;
        const bool known = g_nodes.count(st.st_ino) != 0;
        Node &n = remember(st.st_ino, st, unknown);
        if (S_ISLNK(st.st_mode) && !known) {
            rememberLinkTarget(dirfd, name.c_str(), n);
        }
        if (S_ISDIR(st.st_mode)) {
            if (deep) {
                const int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (sub >= 0) {
                    scanDir(sub, st.st_ino, childRel, true, unknown);
                    close(sub);
                }
            } else if (!g_durableDirs.count(st.st_ino)) {
                g_durableDirs[st.st_ino];  // a new folder durably named, with no durable entry yet
            }
        }
    }
    closedir(dir);
    g_durableDirs[dirIno] = std::move(entries);
    g_dirPaths[dirIno] = relPath.empty() ? "." : relPath;
}

void scanAll(Durable unknown) {
    scanDir(g_root, g_rootIno, "", true, unknown);
}

// The file's data is about to change from `from` on (a write at from, or a truncation to from).
void beforeChange(int fd, ino_t ino, off_t from, bool truncation) {
    auto it = g_nodes.find(ino);
    if (it == g_nodes.end() || !S_ISREG(it->second.mode)) {
        return;
    }
    Node &n = it->second;
    if (truncation && (n.truncatedTo < 0 || from < n.truncatedTo)) {
        n.truncatedTo = from;
    }
    off_t keep = 0;
    if (n.durable == Durable::Whole) {
        struct stat st {};
        fstat(fd, &st);
        keep = st.st_size;
    } else if (n.durable == Durable::Prefix) {
        keep = n.length;
    } else {
        return;
    }
    if (from >= keep) {
        n.durable = Durable::Prefix;
        n.length = keep;
        return;
    }
    const std::string name = shadowName(ino, ".data");
    const int out = openat(g_shadow, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dieIf(out < 0, "shadow copy");
    std::vector<char> buf(1 << 16);
    for (off_t at = 0; at < keep;) {
        const ssize_t got = pread(fd, buf.data(), std::min<off_t>(buf.size(), keep - at), at);
        dieIf(got < 0, "shadow read");
        if (got == 0) {
            break;
        }
        dieIf(write(out, buf.data(), got) != got, "shadow write");
        at += got;
    }
    close(out);
    n.durable = Durable::Copied;
}

void madeDurable(ino_t ino) {
    auto it = g_nodes.find(ino);
    if (it == g_nodes.end()) {
        return;
    }
    if (it->second.durable == Durable::Copied) {
        unlinkat(g_shadow, shadowName(ino, ".data").c_str(), 0);
    }
    it->second.durable = Durable::Whole;
    it->second.truncatedTo = -1;
}

// ---- the log of stored changes and durable contents

// Logs the live content at relPath as durable under that name: its size and hash, and a copy of a small one.
void logDurable(const std::string &relPath, int openFd = -1) {
    if (!g_log) {
        return;
    }
    const int fd = openFd >= 0 ? openFd : openat(g_root, relPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    std::vector<char> buf(1 << 16);
    std::string small;
    uint64_t hash = 1469598103934665603ULL;
    off_t size = 0;
    for (;;) {
        const ssize_t got = pread(fd, buf.data(), buf.size(), size);
        if (got <= 0) {
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            hash = (hash ^ static_cast<unsigned char>(buf[static_cast<size_t>(i)])) * 1099511628211ULL;
        }
        if (size + got <= (1 << 20)) {
            small.append(buf.data(), static_cast<size_t>(got));
        }
        size += got;
    }
    if (openFd < 0) {
        close(fd);
    }
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    std::fprintf(g_log, "durable\t%s\t%lld\t%s\n", relPath.c_str(), static_cast<long long>(size), name);
    if (!g_copies.empty() && size <= (1 << 20)) {
        const std::string copy = g_copies + "/" + name;
        if (access(copy.c_str(), F_OK) != 0) {
            const std::string part = copy + ".part";
            FILE *out = std::fopen(part.c_str(), "wb");
            if (out) {
                std::fwrite(small.data(), 1, small.size(), out);
                std::fclose(out);
                rename(part.c_str(), copy.c_str());
            }
        }
    }
}

bool storedPath(const std::string &relPath) {
    return !under(relPath, g_keep) && !under(relPath, g_wipe) && !under(relPath, g_notStored);
}

// The paths under which a folder's durable entries name the inode.
std::vector<std::string> durableNamesOf(ino_t ino) {
    std::vector<std::string> out;
    for (const auto &dir : g_durableDirs) {
        for (const auto &entry : dir.second) {
            if (entry.second == ino && g_dirPaths.count(dir.first)) {
                const std::string &d = g_dirPaths[dir.first];
                out.push_back(d == "." ? entry.first : d + "/" + entry.first);
            }
        }
    }
    return out;
}

// A folder's durable entries changed from `before`: the regular files now durably named whose data is durable
// are logged, and the names durably gone.
void logDirChange(ino_t dirIno, const std::map<std::string, ino_t> &before, const std::set<ino_t> &dataMadeDurable) {
    if (!g_log) {
        return;
    }
    const std::string dir = g_dirPaths.count(dirIno) ? g_dirPaths[dirIno] : ".";
    const auto path = [&dir](const std::string &name) { return dir == "." ? name : dir + "/" + name; };
    const std::map<std::string, ino_t> &now = g_durableDirs[dirIno];
    for (const auto &entry : now) {
        const auto it = g_nodes.find(entry.second);
        const auto old = before.find(entry.first);
        const bool renamed = old == before.end() || old->second != entry.second;
        if (it != g_nodes.end() && S_ISREG(it->second.mode) && it->second.durable == Durable::Whole &&
            (renamed || dataMadeDurable.count(entry.second)) && storedPath(path(entry.first))) {
            logDurable(path(entry.first));
        }
    }
    for (const auto &entry : before) {
        if (!now.count(entry.first) && storedPath(path(entry.first))) {
            std::fprintf(g_log, "gone\t%s\n", path(entry.first).c_str());
        }
    }
}

void syncEverything() {
    std::set<ino_t> dirty;
    for (auto &entry : g_nodes) {
        if (entry.second.durable != Durable::Whole) {
            dirty.insert(entry.first);
        }
        madeDurable(entry.first);
    }
    const auto before = g_durableDirs;
    scanAll(Durable::Whole);
    for (const auto &dir : g_durableDirs) {
        const auto old = before.find(dir.first);
        logDirChange(dir.first, old == before.end() ? std::map<std::string, ino_t>() : old->second, dirty);
    }
}

// A new name in the work folder for what leaves the tree. The work folder outlives a run (a restart on the same
// backing folder finds the last run's), so the names carry the process id.
std::string graveName() {
    return g_work + "/removed/" + std::to_string(getpid()) + "-" + std::to_string(++g_removed);
}

// Keeps the inode of a name about to go (unlink, rename over it) alive, so its number is not reused and its
// durable data stays reachable; a folder is moved away whole. False (errno set) when a folder could not be.
bool keepAlive(const char *relPath) {
    struct stat st {};
    if (fstatat(g_root, relPath, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        return renameat(g_root, relPath, AT_FDCWD, graveName().c_str()) == 0;
    }
    linkat(g_root, relPath, g_shadow, shadowName(st.st_ino, ".keep").c_str(), 0);
    return true;
}

void registerNew(const char *relPath) {
    struct stat st {};
    if (fstatat(g_root, relPath, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    Node &n = remember(st.st_ino, st, Durable::Empty);
    if (S_ISLNK(st.st_mode)) {
        rememberLinkTarget(g_root, relPath, n);
    }
}

// ---- the operations

#define CUT_GUARD() \
    if (g_cut) return -EIO

long g_cutAt = 0;  // 0: no cut of its own
long g_failAt = 0;  // 0: no change fails on its own
int g_cutKind = SIGUSR1;
long g_changes = 0;
long g_cutAtStored = 0;  // 0: no cut of its own
int g_cutKindStored = SIGUSR1;
long g_stored = 0;  // the stored changes made
std::string g_aimPath;  // "user.cutfs.cut-after-path": the cut after g_aimCount more stored changes of this path
long g_aimCount = 0;
int g_aimKind = SIGUSR1;

bool aimedAt(const char *path) {
    static const std::string kRandom = ".XXXXXX";
    const std::string relPath = rel(path);
    if (g_aimPath.size() <= kRandom.size() ||
        g_aimPath.compare(g_aimPath.size() - kRandom.size(), kRandom.size(), kRandom) != 0) {
        return relPath == g_aimPath;
    }
    const std::string::size_type fixed = g_aimPath.size() - kRandom.size();
    if (relPath.size() != g_aimPath.size() || relPath.compare(0, fixed + 1, g_aimPath, 0, fixed + 1) != 0) {
        return false;
    }
    return std::all_of(relPath.begin() + static_cast<long>(fixed) + 1, relPath.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}
std::string g_cutNotice;  // a file made when the layer cut by itself

void cutNow(int kind) {
    g_cut = kind;
    if (!g_cutNotice.empty()) {
        close(open(g_cutNotice.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
}

// A request that changes something (a stored file's when isStored; path: the one it changes, or renames): counted,
// and the one that --cut-at, "user.cutfs.cut-at-stored" or "user.cutfs.fail-at" names does not happen; the one
// "user.cutfs.cut-after-path" names arms the cut before the next stored change.
bool cutBeforeChange(bool isStored, const char *path = nullptr) {
    if (g_cut) {
        return true;
    }
    if (++g_changes == g_failAt) {
        return true;
    }
    if (g_changes == g_cutAt) {
        cutNow(g_cutKind);
        return true;
    }
    if (isStored) {
        if (g_stored + 1 == g_cutAtStored) {
            cutNow(g_cutKindStored);
            return true;
        }
        ++g_stored;
        if (g_aimCount > 0 && path != nullptr && aimedAt(path) && --g_aimCount == 0) {
            g_cutAtStored = g_stored + 1;
            g_cutKindStored = g_aimKind;
        }
    }
    return false;
}

void logChange(bool isStored, const char *what, ino_t ino, const char *path, const char *path2 = nullptr) {
    if (!g_log || !isStored) {
        return;
    }
    std::fprintf(g_log, "%ld\t%s\t%llu\t%s%s%s\n", g_stored, what, static_cast<unsigned long long>(ino),
                 path ? rel(path) : "", path2 ? "\t" : "", path2 ? rel(path2) : "");
}

ino_t inoOf(const char *path) {
    struct stat st {};
    return fstatat(g_root, rel(path), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

#define CHANGE_GUARD(path) \
    const bool isStored = stored(path); \
    if (cutBeforeChange(isStored, path)) return -EIO

#define HANDLE_CHANGE_GUARD(fi) \
    Handle *const h = reinterpret_cast<Handle *>((fi)->fh); \
    if (cutBeforeChange(h->stored, h->relPath.c_str())) return -EIO

int fsGetattr(const char *path, struct stat *st, fuse_file_info *fi) {
    CUT_GUARD();
    if (fi) {
        return fstat(reinterpret_cast<Handle *>(fi->fh)->fd, st) == 0 ? 0 : -errno;
    }
    return fstatat(g_root, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int fsReadlink(const char *path, char *buf, size_t size) {
    CUT_GUARD();
    const ssize_t len = readlinkat(g_root, rel(path), buf, size - 1);
    if (len < 0) {
        return -errno;
    }
    buf[len] = '\0';
    return 0;
}

int fsMknod(const char *path, mode_t mode, dev_t rdev) {
    CHANGE_GUARD(path);
    if (mknodat(g_root, rel(path), mode, rdev) != 0) {
        return -errno;
    }
    if (tracked(path)) {
        registerNew(rel(path));
    }
    logChange(isStored, "mknod", inoOf(path), path);
    return 0;
}

int fsMkdir(const char *path, mode_t mode) {
    CHANGE_GUARD(path);
    if (mkdirat(g_root, rel(path), mode) != 0) {
        return -errno;
    }
    if (tracked(path)) {
        registerNew(rel(path));
        struct stat st {};
        if (fstatat(g_root, rel(path), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            g_durableDirs[st.st_ino].clear();
            g_dirPaths[st.st_ino] = rel(path);
        }
    }
    logChange(isStored, "mkdir", inoOf(path), path);
    return 0;
}

int fsUnlink(const char *path) {
    CHANGE_GUARD(path);
    const ino_t ino = inoOf(path);
    if (tracked(path)) {
        keepAlive(rel(path));
    }
    if (unlinkat(g_root, rel(path), 0) != 0) {
        return -errno;
    }
    logChange(isStored, "unlink", ino, path);
    return 0;
}

int removeFolder(const char *path, bool isStored);

int fsRmdir(const char *path) {
    CHANGE_GUARD(path);
    return removeFolder(path, isStored);
}

int removeFolder(const char *path, bool isStored) {
    struct stat st {};
    if (fstatat(g_root, rel(path), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return -errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return -ENOTDIR;
    }
    if (!tracked(path)) {
        return unlinkat(g_root, rel(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
    }
    // Moved away, not removed: its inode number stays taken. Only an empty folder may go.
    const int fd = openat(g_root, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        return -errno;
    }
    bool empty = true;
    while (dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
        }
    }
    closedir(dir);
    if (!empty) {
        return -ENOTEMPTY;
    }
    if (!keepAlive(rel(path))) {
        return -errno;
    }
    logChange(isStored, "rmdir", st.st_ino, path);
    return 0;
}

int fsSymlink(const char *target, const char *path) {
    CHANGE_GUARD(path);
    if (symlinkat(target, g_root, rel(path)) != 0) {
        return -errno;
    }
    if (tracked(path)) {
        registerNew(rel(path));
    }
    logChange(isStored, "symlink", inoOf(path), path);
    return 0;
}

int fsRename(const char *from, const char *to, unsigned int flags) {
    const bool isStored = stored(from) || stored(to);
    if (cutBeforeChange(isStored, from)) {
        return -EIO;
    }
    const ino_t ino = inoOf(from);
    if (tracked(to) && !(flags & RENAME_EXCHANGE)) {
        struct stat st {};
        if (fstatat(g_root, rel(to), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (flags & RENAME_NOREPLACE) {
                return -EEXIST;
            }
            if (S_ISDIR(st.st_mode) && removeFolder(to, false) != 0) {
                return -ENOTEMPTY;  // a folder is replaced only when empty
            }
            keepAlive(rel(to));
        }
    }
    if (renameat2(g_root, rel(from), g_root, rel(to), flags) != 0) {
        return -errno;
    }
    logChange(isStored, "rename", ino, from, to);
    return 0;
}

int fsLink(const char *from, const char *to) {
    CHANGE_GUARD(to);
    if (linkat(g_root, rel(from), g_root, rel(to), 0) != 0) {
        return -errno;
    }
    logChange(isStored, "link", inoOf(to), from, to);
    return 0;
}

int fsChmod(const char *path, mode_t mode, fuse_file_info *fi) {
    CUT_GUARD();
    const int r = fi ? fchmod(reinterpret_cast<Handle *>(fi->fh)->fd, mode)
                     : fchmodat(g_root, rel(path), mode, 0);
    return r == 0 ? 0 : -errno;
}

int fsChown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi) {
    CUT_GUARD();
    const int r = fi ? fchown(reinterpret_cast<Handle *>(fi->fh)->fd, uid, gid)
                     : fchownat(g_root, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : -errno;
}

int truncateFd(int fd, ino_t ino, bool track, off_t size) {
    if (track) {
        beforeChange(fd, ino, size, true);
    }
    return ftruncate(fd, size) == 0 ? 0 : -errno;
}

int fsTruncate(const char *path, off_t size, fuse_file_info *fi) {
    if (fi) {
        HANDLE_CHANGE_GUARD(fi);
        const int r = truncateFd(h->fd, h->ino, h->tracked, size);
        logChange(h->stored && r == 0, "truncate", h->ino, h->relPath.c_str());
        return r;
    }
    CHANGE_GUARD(path);
    const int fd = openat(g_root, rel(path), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    struct stat st {};
    fstat(fd, &st);
    const int r = truncateFd(fd, st.st_ino, tracked(path), size);
    close(fd);
    logChange(isStored && r == 0, "truncate", st.st_ino, path);
    return r;
}

int fsUtimens(const char *path, const struct timespec tv[2], fuse_file_info *fi) {
    CUT_GUARD();
    const int r = fi ? futimens(reinterpret_cast<Handle *>(fi->fh)->fd, tv)
                     : utimensat(g_root, rel(path), tv, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : -errno;
}

int openHandle(const char *path, int flags, mode_t mode, bool created, bool isStored, fuse_file_info *fi) {
    // Always readable (a copy aside reads the data), never appending (writes come with their offset), and
    // truncated here, after the copy.
    int backingFlags = flags & ~(O_APPEND | O_TRUNC | O_ACCMODE | O_CREAT | O_EXCL);
    backingFlags |= (flags & O_ACCMODE) == O_RDONLY ? O_RDONLY : O_RDWR;
    if (created) {
        backingFlags |= O_CREAT | O_EXCL;
    }
    const int fd = openat(g_root, rel(path), backingFlags | O_CLOEXEC, mode);
    if (fd < 0) {
        return -errno;
    }
    struct stat st {};
    fstat(fd, &st);
    auto *h = new Handle{fd, st.st_ino, tracked(path), stored(path), rel(path)};
    g_openFiles.insert(h);
    if (created && h->tracked) {
        registerNew(rel(path));
    }
    if (created) {
        logChange(isStored, "create", h->ino, path);
    }
    if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) {
        const int r = truncateFd(fd, h->ino, h->tracked, 0);
        if (r != 0) {
            close(fd);
            g_openFiles.erase(h);
            delete h;
            return r;
        }
        if (!created) {
            logChange(isStored, "truncate", h->ino, path);
        }
    }
    fi->fh = reinterpret_cast<uint64_t>(h);
    return 0;
}

int fsOpen(const char *path, fuse_file_info *fi) {
    CUT_GUARD();
    const bool isStored = stored(path);
    if ((fi->flags & O_TRUNC) && (fi->flags & O_ACCMODE) != O_RDONLY && cutBeforeChange(isStored, path)) {
        return -EIO;
    }
    return openHandle(path, fi->flags, 0, false, isStored, fi);
}

int fsCreate(const char *path, mode_t mode, fuse_file_info *fi) {
    CHANGE_GUARD(path);
    return openHandle(path, fi->flags, mode, true, isStored, fi);
}

int fsRead(const char *, char *buf, size_t size, off_t off, fuse_file_info *fi) {
    CUT_GUARD();
    const ssize_t got = pread(reinterpret_cast<Handle *>(fi->fh)->fd, buf, size, off);
    return got < 0 ? -errno : static_cast<int>(got);
}

int fsWrite(const char *, const char *buf, size_t size, off_t off, fuse_file_info *fi) {
    HANDLE_CHANGE_GUARD(fi);
    if (h->tracked) {
        beforeChange(h->fd, h->ino, off, false);
    }
    const ssize_t put = pwrite(h->fd, buf, size, off);
    if (put < 0) {
        return -errno;
    }
    logChange(h->stored, "write", h->ino, h->relPath.c_str());
    return static_cast<int>(put);
}

int fsStatfs(const char *, struct statvfs *st) {
    CUT_GUARD();
    return fstatvfs(g_root, st) == 0 ? 0 : -errno;
}

int fsRelease(const char *, fuse_file_info *fi) {
    auto *h = reinterpret_cast<Handle *>(fi->fh);
    close(h->fd);
    g_openFiles.erase(h);
    delete h;
    return 0;
}

int fsFsync(const char *, int, fuse_file_info *fi) {
    HANDLE_CHANGE_GUARD(fi);
    if (fdatasync(h->fd) != 0) {
        return -errno;
    }
    if (h->tracked) {
        madeDurable(h->ino);
    }
    logChange(h->stored, "fsync", h->ino, h->relPath.c_str());
    if (h->stored) {
        // Durable under each name a folder's sync has made durable for it.
        for (const std::string &name : durableNamesOf(h->ino)) {
            if (storedPath(name)) {
                logDurable(name, h->fd);
            }
        }
    }
    return 0;
}

int fsFallocate(const char *, int mode, off_t off, off_t len, fuse_file_info *fi) {
    HANDLE_CHANGE_GUARD(fi);
    if (h->tracked) {
        beforeChange(h->fd, h->ino, off, false);
    }
    if (fallocate(h->fd, mode, off, len) != 0) {
        return -errno;
    }
    logChange(h->stored, "fallocate", h->ino, h->relPath.c_str());
    return 0;
}

int fsOpendir(const char *path, fuse_file_info *fi) {
    CUT_GUARD();
    const int fd = openat(g_root, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -errno;
    }
    auto *d = new DirHandle{dir, rel(path)};
    g_openDirs.insert(d);
    fi->fh = reinterpret_cast<uint64_t>(d);
    return 0;
}

int fsReaddir(const char *, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *fi, fuse_readdir_flags) {
    CUT_GUARD();
    DIR *dir = reinterpret_cast<DirHandle *>(fi->fh)->dir;
    rewinddir(dir);
    while (dirent *e = readdir(dir)) {
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) {
            break;
        }
    }
    return 0;
}

int fsReleasedir(const char *, fuse_file_info *fi) {
    auto *h = reinterpret_cast<DirHandle *>(fi->fh);
    closedir(h->dir);
    g_openDirs.erase(h);
    delete h;
    return 0;
}

int fsFsyncdir(const char *, int, fuse_file_info *fi) {
    const DirHandle *h = reinterpret_cast<DirHandle *>(fi->fh);
    CHANGE_GUARD(h->relPath.c_str());
    const int fd = dirfd(h->dir);
    if (fsync(fd) != 0) {
        return -errno;
    }
    struct stat st {};
    fstat(fd, &st);
    logChange(isStored, "fsyncdir", st.st_ino, h->relPath.c_str());
    if (tracked(h->relPath.c_str())) {
        const std::map<std::string, ino_t> before = g_durableDirs[st.st_ino];
        scanDir(fd, st.st_ino, h->relPath == "." ? "" : h->relPath, false, Durable::Empty);
        logDirChange(st.st_ino, before, {});
    }
    return 0;
}

int fsAccess(const char *path, int mask) {
    CUT_GUARD();
    return faccessat(g_root, rel(path), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

// On the root: "user.cutfs.sync", the preload library's sync(2) (everything written so far is durable);
// "user.cutfs.changes" and "user.cutfs.stored", how many changes and stored changes were made so far (decimal);
// "user.cutfs.open", how many files and folders are open (the kernel releases a closed one later, on its own).
int fsGetxattr(const char *path, const char *name, char *value, size_t size) {
    CUT_GUARD();
    if (std::strcmp(rel(path), ".") != 0) {
        return -ENODATA;
    }
    if (std::strcmp(name, "user.cutfs.sync") == 0) {
        if (cutBeforeChange(true)) {
            return -EIO;
        }
        logChange(true, "sync", g_rootIno, "/");
        syncEverything();
    } else if (std::strcmp(name, "user.cutfs.changes") == 0 || std::strcmp(name, "user.cutfs.stored") == 0 ||
               std::strcmp(name, "user.cutfs.open") == 0) {
        const std::string count = std::to_string(std::strcmp(name, "user.cutfs.changes") == 0 ? g_changes
                                                 : std::strcmp(name, "user.cutfs.stored") == 0
                                                     ? g_stored
                                                     : static_cast<long>(g_openFiles.size() + g_openDirs.size()));
        if (size == 0) {
            return static_cast<int>(count.size());
        }
        if (size < count.size()) {
            return -ERANGE;
        }
        std::memcpy(value, count.data(), count.size());
        return static_cast<int>(count.size());
    }
    return -ENODATA;
}

// On the root: "user.cutfs.cut-at" = "N names|metadata" arms the cut before the Nth change,
// "user.cutfs.cut-at-stored" before the Nth stored change, "user.cutfs.cut-after-path" = "N names|metadata PATH"
// after the Nth stored change of PATH; "user.cutfs.fail-at" = "N" fails the Nth change alone.
int fsSetxattr(const char *path, const char *name, const char *value, size_t size, int) {
    CUT_GUARD();
    if (std::strcmp(rel(path), ".") != 0) {
        return -ENOTSUP;
    }
    const std::string text(value, size);
    if (std::strcmp(name, "user.cutfs.fail-at") == 0) {
        g_failAt = std::atol(text.c_str());
        return g_failAt > 0 ? 0 : -EINVAL;
    }
    if (std::strcmp(name, "user.cutfs.cut-after-path") == 0) {
        std::istringstream fields(text);
        long count = 0;
        std::string kind, aim;
        if (!(fields >> count >> kind >> aim) || count <= 0 || (kind != "names" && kind != "metadata")) {
            return -EINVAL;
        }
        g_aimPath = rel(aim.c_str());
        g_aimCount = count;
        g_aimKind = kind == "names" ? SIGUSR1 : SIGUSR2;
        return 0;
    }
    const bool all = std::strcmp(name, "user.cutfs.cut-at") == 0;
    if (!all && std::strcmp(name, "user.cutfs.cut-at-stored") != 0) {
        return -ENOTSUP;
    }
    const std::string::size_type blank = text.find(' ');
    const std::string kind = blank == std::string::npos ? "" : text.substr(blank + 1);
    if (kind != "names" && kind != "metadata") {
        return -EINVAL;
    }
    (all ? g_cutAt : g_cutAtStored) = std::atol(text.c_str());
    (all ? g_cutKind : g_cutKindStored) = kind == "names" ? SIGUSR1 : SIGUSR2;
    return 0;
}

void *fsInit(fuse_conn_info *, fuse_config *cfg) {
    cfg->use_ino = 1;
    cfg->hard_remove = 1;  // no .fuse_hidden files: an open file that is removed is gone from its folder
    cfg->nullpath_ok = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

// ---- after the cut: the durable tree in place of the backing folder

struct Rebuild {
    std::unordered_map<ino_t, std::string> live;    // an inode's live path, relative to the backing folder
    std::unordered_map<ino_t, std::string> placed;  // where the new tree holds it, for hard links
    int out = -1;
};

void indexLive(int dirfd, const std::string &relPath, Rebuild &r) {
    const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        return;
    }
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string child = relPath.empty() ? name : relPath + "/" + name;
        r.live.emplace(e->d_ino, child);
        if (e->d_type == DT_DIR) {
            const int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) {
                indexLive(sub, child, r);
                close(sub);
            }
        }
    }
    closedir(dir);
}

void placeFile(ino_t ino, const Node &n, const std::string &to, Rebuild &r) {
    const auto already = r.placed.find(ino);
    if (already != r.placed.end()) {
        linkat(r.out, already->second.c_str(), r.out, to.c_str(), 0);
        return;
    }
    const std::string keep = shadowName(ino, ".keep");
    const auto live = r.live.find(ino);
    switch (n.durable) {
    case Durable::Copied:
        dieIf(renameat(g_shadow, shadowName(ino, ".data").c_str(), r.out, to.c_str()) != 0, "place " + to);
        break;
    case Durable::Empty: {
        const int fd = openat(r.out, to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dieIf(fd < 0, "place " + to);
        close(fd);
        break;
    }
    case Durable::Whole:
    case Durable::Prefix:
        if (live != r.live.end()) {
            dieIf(linkat(g_root, live->second.c_str(), r.out, to.c_str(), 0) != 0, "place " + to);
        } else {
            dieIf(linkat(g_shadow, keep.c_str(), r.out, to.c_str(), 0) != 0, "place " + to);
        }
        if (n.durable == Durable::Prefix) {
            const int fd = openat(r.out, to.c_str(), O_WRONLY | O_CLOEXEC);
            dieIf(fd < 0 || ftruncate(fd, n.length) != 0, "cut " + to);
            close(fd);
        }
        break;
    }
    if (g_cut == SIGUSR2 && n.truncatedTo >= 0) {
        // The truncation was committed, the data written after it was not.
        struct stat st {};
        if (fstatat(r.out, to.c_str(), &st, 0) == 0 && st.st_size > n.truncatedTo) {
            const int fd = openat(r.out, to.c_str(), O_WRONLY | O_CLOEXEC);
            dieIf(fd < 0 || ftruncate(fd, n.truncatedTo) != 0, "cut " + to);
            close(fd);
        }
    }
    fchmodat(r.out, to.c_str(), n.mode & 07777, 0);
    r.placed[ino] = to;
}

void build(ino_t dirIno, const std::string &relPath, Rebuild &r) {
    for (const auto &entry : g_durableDirs[dirIno]) {
        const std::string to = relPath.empty() ? entry.first : relPath + "/" + entry.first;
        const auto it = g_nodes.find(entry.second);
        if (it == g_nodes.end()) {
            continue;
        }
        const Node &n = it->second;
        if (S_ISDIR(n.mode)) {
            dieIf(mkdirat(r.out, to.c_str(), n.mode & 07777) != 0, "mkdir " + to);
            build(entry.second, to, r);
        } else if (S_ISREG(n.mode)) {
            placeFile(entry.second, n, to, r);
        } else if (S_ISLNK(n.mode)) {
            dieIf(symlinkat(n.target.c_str(), r.out, to.c_str()) != 0, "symlink " + to);
        } else {
            mknodat(r.out, to.c_str(), n.mode, n.rdev);
        }
    }
}

// Moves a path of the live tree into the new one as it is (replacing what the durable tree has there).
void carryOver(const std::string &relPath, const std::string &outPath, bool empty) {
    const std::string target = outPath + "/" + relPath;
    std::string parent = target.substr(0, target.rfind('/'));
    struct stat st {};
    if (stat(parent.c_str(), &st) != 0) {
        return;  // its folder did not survive
    }
    const std::string old = graveName();
    rename(target.c_str(), old.c_str());
    if (empty) {
        struct stat live {};
        const mode_t mode = fstatat(g_root, relPath.c_str(), &live, 0) == 0 ? live.st_mode & 07777 : 01777;
        mkdir(target.c_str(), mode);
        chmod(target.c_str(), mode);
    } else {
        renameat(g_root, relPath.c_str(), AT_FDCWD, target.c_str());
    }
}

void rebuild() {
    if (g_cut == SIGUSR2) {
        scanAll(Durable::Empty);  // every name as it is now
    }
    Rebuild r;
    indexLive(g_root, "", r);
    const std::string outPath = g_work + "/durable";
    dieIf(mkdir(outPath.c_str(), 0755) != 0 && errno != EEXIST, "mkdir " + outPath);
    r.out = open(outPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dieIf(r.out < 0, "open " + outPath);
    build(g_rootIno, "", r);
    for (const std::string &p : g_keep) {
        carryOver(p, outPath, false);
    }
    for (const std::string &p : g_wipe) {
        carryOver(p, outPath, true);
    }
    struct stat st {};
    fstat(g_root, &st);
    fchmod(r.out, st.st_mode & 07777);
    close(r.out);
    close(g_root);
    const std::string old = graveName();
    dieIf(rename(g_backing.c_str(), old.c_str()) != 0, "move the live tree aside");
    dieIf(rename(outPath.c_str(), g_backing.c_str()) != 0, "move the durable tree in");
}

void onCut(int signal) {
    if (!g_cut) {
        g_cut = signal;
    }
}

int usage() {
    std::fprintf(stderr, "usage: cutfs BACKING MOUNTPOINT [--keep REL]... [--wipe REL]... [--ready FILE] "
                         "[--cut-at N --cut-kind names|metadata] [--cut-notice FILE] [--not-stored REL]... "
                         "[--log FILE [--copies DIR]]\n");
    return 2;
}

std::string absolute(const char *path) {
    char *real = realpath(path, nullptr);
    dieIf(!real, std::string("no folder ") + path);
    std::string out = real;
    free(real);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        return usage();
    }
    g_backing = absolute(argv[1]);
    const std::string mountpoint = absolute(argv[2]);
    std::string ready;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        if (a == "--keep") {
            g_keep.push_back(rel(argv[++i]));
        } else if (a == "--wipe") {
            g_wipe.push_back(rel(argv[++i]));
        } else if (a == "--ready") {
            ready = argv[++i];
        } else if (a == "--cut-notice") {
            g_cutNotice = argv[++i];
        } else if (a == "--not-stored") {
            g_notStored.push_back(rel(argv[++i]));
        } else if (a == "--log") {
            g_log = std::fopen(argv[++i], "w");
            dieIf(!g_log, std::string("log ") + argv[i]);
        } else if (a == "--copies") {
            g_copies = argv[++i];
        } else if (a == "--cut-at") {
            g_cutAt = std::atol(argv[++i]);
        } else if (a == "--cut-kind") {
            const std::string kind = argv[++i];
            if (kind != "names" && kind != "metadata") {
                return usage();
            }
            g_cutKind = kind == "names" ? SIGUSR1 : SIGUSR2;
        } else {
            return usage();
        }
    }
    // The work folder beside the backing one (same file system: links and renames between them).
    g_work = g_backing + ".cutfs";
    const std::string shadow = g_work + "/shadow";
    dieIf(mkdir(g_work.c_str(), 0700) != 0 && errno != EEXIST, "mkdir " + g_work);
    dieIf(mkdir(shadow.c_str(), 0700) != 0 && errno != EEXIST, "mkdir " + shadow);
    dieIf(mkdir((g_work + "/removed").c_str(), 0700) != 0 && errno != EEXIST, "mkdir removed");
    g_root = open(g_backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    g_shadow = open(shadow.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dieIf(g_root < 0 || g_shadow < 0, "open the backing folder");
    struct stat st {};
    fstat(g_root, &st);
    g_rootIno = st.st_ino;
    remember(g_rootIno, st, Durable::Whole);
    scanAll(Durable::Whole);

    fuse_operations ops {};
    ops.getattr = fsGetattr;
    ops.readlink = fsReadlink;
    ops.mknod = fsMknod;
    ops.mkdir = fsMkdir;
    ops.unlink = fsUnlink;
    ops.rmdir = fsRmdir;
    ops.symlink = fsSymlink;
    ops.rename = fsRename;
    ops.link = fsLink;
    ops.chmod = fsChmod;
    ops.chown = fsChown;
    ops.truncate = fsTruncate;
    ops.open = fsOpen;
    ops.read = fsRead;
    ops.write = fsWrite;
    ops.statfs = fsStatfs;
    ops.release = fsRelease;
    ops.fsync = fsFsync;
    ops.getxattr = fsGetxattr;
    ops.setxattr = fsSetxattr;
    ops.opendir = fsOpendir;
    ops.readdir = fsReaddir;
    ops.releasedir = fsReleasedir;
    ops.fsyncdir = fsFsyncdir;
    ops.init = fsInit;
    ops.access = fsAccess;
    ops.create = fsCreate;
    ops.utimens = fsUtimens;
    ops.fallocate = fsFallocate;

    char name[] = "cutfs";
    char subtype[] = "-osubtype=cutfs";
    char *args[] = {name, subtype, nullptr};
    fuse_args fargs = FUSE_ARGS_INIT(2, args);
    fuse *fs = fuse_new(&fargs, &ops, sizeof ops, nullptr);
    dieIf(!fs, "fuse_new");
    dieIf(fuse_mount(fs, mountpoint.c_str()) != 0, "mount " + mountpoint);
    fuse_session *se = fuse_get_session(fs);
    dieIf(fuse_set_signal_handlers(se) != 0, "signal handlers");
    struct sigaction cut {};
    cut.sa_handler = onCut;
    sigaction(SIGUSR1, &cut, nullptr);
    sigaction(SIGUSR2, &cut, nullptr);
    if (!ready.empty()) {
        FILE *f = std::fopen(ready.c_str(), "w");
        dieIf(!f, "ready file");
        std::fprintf(f, "%d\n", getpid());
        std::fclose(f);
    }
    const int loop = fuse_loop(fs);  // one thread: the model needs no lock
    fuse_remove_signal_handlers(se);
    fuse_unmount(fs);
    fuse_destroy(fs);
    fuse_opt_free_args(&fargs);  // fuse_new may have copied them into memory of its own
    for (Handle *h : g_openFiles) {
        close(h->fd);
        delete h;
    }
    for (DirHandle *d : g_openDirs) {
        closedir(d->dir);
        delete d;
    }
    if (g_cut) {
        rebuild();
    }
    if (g_log) {
        if (g_cut) {
            std::fprintf(g_log, "cut\t%ld\n", g_stored);
        }
        std::fclose(g_log);
    }
    if (loop < 0) {
        return 1;
    }
    return g_cutAt > 0 && !g_cut ? 3 : 0;
}
