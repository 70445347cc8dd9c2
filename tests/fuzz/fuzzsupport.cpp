#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThreadPool>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <termios.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string g_root;
std::string g_workingFolder;

[[noreturn]] void giveUp(const char *what) {
    std::fprintf(stderr, "fuzz sandbox: %s failed: %s (the fuzz targets need user namespaces)\n", what,
                 std::strerror(errno));
    std::exit(2);
}

void writeProcFile(const char *path, const std::string &text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        giveUp(path);
    }
    ::close(fd);
}

void loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        giveUp("reading the loopback's flags");
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        giveUp("raising the loopback");
    }
    ::close(fd);
    // A target opens a connection or two an input, up to thousands a second, and the side that closes first
    // keeps its port for a minute: the whole port range, ports waiting out their close taken again, and no
    // more than a few thousand of them kept at all, or the network runs out of ports within a minute.
    writeProcFile("/proc/sys/net/ipv4/ip_local_port_range", "1024 65535");
    writeProcFile("/proc/sys/net/ipv4/tcp_tw_reuse", "1");
    writeProcFile("/proc/sys/net/ipv4/tcp_max_tw_buckets", "4096");
}

// The factory files of the simulated printer, with the cloud's addresses on a closed loopback port.
void seedRoot(const std::string &root) {
    const fs::path seed = fs::path(TESSARON_SOURCE_DIR) / "sim" / "rootfs";
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(seed)) {
        const fs::path to = fs::path(root) / fs::relative(entry.path(), seed);
        if (entry.is_directory()) {
            fs::create_directories(to);
        } else if (entry.is_regular_file()) {
            fs::create_directories(to.parent_path());
            // A signal (a service command's child ending) may break the copy off: it is made again.
            std::error_code error;
            for (int tries = 0; !fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, error) &&
                                error == std::errc::interrupted && tries < 100;
                 ++tries) {
            }
            if (error) {
                throw fs::filesystem_error("seeding the device root", entry.path(), to, error);
            }
        }
    }
    const fs::path machine = fs::path(root) / "etc" / "machine.json";
    std::ifstream in(machine);
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(machine, std::ios::trunc)
        << std::regex_replace(text.str(), std::regex("[A-Za-z0-9.-]+\\.tessaron3d\\.com(:[0-9]+)?"), "127.0.0.1:9");
    fs::create_directories(fs::path(root) / "mnt" / "UDISK");
    fs::create_directories(fs::path(root) / "tmp");
}

void leaveRoot() {
    if (!g_root.empty()) {
        if (::chdir("/") != 0) {
            return;
        }
        ::umount2(g_root.c_str(), MNT_DETACH);
        ::rmdir(g_root.c_str());
    }
}

void enterSandbox() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tessaron-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        giveUp("mkdtemp");
    }
    g_root = pattern;
    // Seed making (tools/make_seeds.py, itself in a network of its own) lets a target reach the tests' peers.
    const bool ownNetwork = std::getenv("TESSARON_FUZZ_SHARED_NETWORK") == nullptr;
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | (ownNetwork ? CLONE_NEWNET : 0)) != 0) {
        ::rmdir(g_root.c_str());
        giveUp("unshare");
    }
    writeProcFile("/proc/self/setgroups", "deny");
    writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        giveUp("making the mounts private");
    }
    const std::string options = "size=" + std::to_string(fuzz::kRootBytes) + ",mode=0755";
    if (::mount("tmpfs", g_root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        giveUp("mounting the root's tmpfs");
    }
    // On the root's file system, so a rename into it succeeds as it would on the printer; the program never
    // names this folder.
    g_workingFolder = g_root + "/.working-folder";
    if (::mkdir(g_workingFolder.c_str(), 0755) != 0 || ::chdir(g_workingFolder.c_str()) != 0) {
        giveUp("making the working folder");
    }
    std::atexit(leaveRoot);
    if (ownNetwork) {
        loopbackUp();
    }
    seedRoot(g_root);
    ::setenv("TESSARON_ROOT", g_root.c_str(), 1);
    // The program's own temporary files go into the root as well.
    ::setenv("TMPDIR", (g_root + "/tmp").c_str(), 1);
    // Logging costs more than most readers: it stays off unless asked for.
    if (std::getenv("TESSARON_FUZZ_LOG") == nullptr) {
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    }
}

}  // namespace

// The device root is a tmpfs, with nothing of the program's to flush: a system-wide sync for every input would
// flush every disk of the (shared) machine instead.
extern "C" void sync(void) {}

// Qt's JSON parser (5.15, as Debian builds it) keeps the first value of a key that a document names twice when
// that value is an object or an array: a few hundred bytes a document, whichever reader asked. It is the
// library's, not a finding of ours, so the sanitizer build's leak check passes over what is allocated inside
// the parser. Matching it needs whole stacks: the library keeps no frame pointers.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:QJsonDocument::fromJson\n";
}
extern "C" const char *__asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::deviceRoot();
    return 0;
}

namespace fuzz {

const std::string &deviceRoot() {
    if (g_root.empty()) {
        enterSandbox();
    }
    return g_root;
}

void checkWorkingFolderEmpty() {
    deviceRoot();
    if (!fs::is_empty(g_workingFolder)) {
        for (const fs::directory_entry &entry : fs::directory_iterator(g_workingFolder)) {
            std::fprintf(stderr, "fuzz: written outside its folder: %s\n", entry.path().filename().c_str());
        }
        __builtin_trap();
    }
}

void reseedDeviceRoot() {
    const std::string &root = deviceRoot();
    for (const fs::directory_entry &entry : fs::directory_iterator(root)) {
        if (entry.path() != g_workingFolder) {
            fs::remove_all(entry.path());
        }
    }
    seedRoot(root);
}

QString hostPath(const QString &devicePath) {
    return QString::fromStdString(deviceRoot()) + devicePath;
}

void writeDeviceFile(const QString &devicePath, const QByteArray &content) {
    const QString path = hostPath(devicePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(content);
    }
}

void removeDeviceFile(const QString &devicePath) {
    QFile::remove(hostPath(devicePath));
}

QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "tessaron-fuzz";
    static char *argv[] = {name, nullptr};
    deviceRoot();
    static QCoreApplication *instance = QCoreApplication::instance() != nullptr
                                            ? QCoreApplication::instance()
                                            : new QCoreApplication(argc, argv);
    return *instance;
}

bool pumpUntil(const std::function<bool()> &done, int ms) {
    app();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void pumpEvents() {
    app();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

std::set<long> threadIds() {
    std::set<long> ids;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(std::stol(task.path().filename().string()));
    }
    return ids;
}

bool inputThreadsEnded(const std::set<long> &before, int ms) {
    // Made once for the process by the first network manager, and kept. A thread of Qt's host name lookups'
    // pool is not: it waits 30 s for more work and cannot be ended sooner, so a target looks no name up.
    static const std::set<std::string> processWide = {"Qt bearer threa", "QDBusConnection"};
    const auto left = [&before] {
        std::vector<std::string> names;
        for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (before.count(std::stol(task.path().filename().string())) != 0) {
                continue;
            }
            std::ifstream comm(task.path() / "comm");
            std::string name;
            // A thread that ended since the folder was listed has no name to read.
            if (std::getline(comm, name) && processWide.count(name) == 0) {
                names.push_back(name);
            }
        }
        return names;
    };
    pumpEvents();
    QElapsedTimer clock;
    clock.start();
    // Waiting for the pool's work also ends its threads (their expiry would end them at any later time).
    QThreadPool::globalInstance()->waitForDone(ms);
    std::vector<std::string> names;
    while (!(names = left()).empty()) {
        if (clock.elapsed() >= ms) {
            for (const std::string &name : names) {
                std::fprintf(stderr, "fuzz: a thread the input started is still running: %s\n", name.c_str());
            }
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ::usleep(1000);
    }
    return true;
}

PtyPeer::PtyPeer(int frameBytes, Handler handler) : m_frameBytes(frameBytes), m_handler(std::move(handler)) {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        giveUp("opening a pseudo-terminal");
    }
    m_slavePath = ::ptsname(m_master);
    // Held open, so the program's closing and opening the port never hangs the terminal up; raw, so no byte
    // is changed on its way.
    m_keep = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(m_keep, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_keep, TCSANOW, &tio);
    ::tcgetattr(m_master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_master, TCSANOW, &tio);
    m_thread = std::thread([this] { loop(); });
}

PtyPeer::~PtyPeer() {
    m_quit = true;
    m_thread.join();
    ::close(m_keep);
    ::close(m_master);
}

void PtyPeer::loop() {
    QByteArray pending;
    while (!m_quit) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) {
            continue;
        }
        pending.append(buf, static_cast<int>(n));
        for (;;) {
            const int end = m_frameBytes > 0 ? (pending.size() >= m_frameBytes ? m_frameBytes : -1)
                                             : pending.indexOf('\n') + 1;
            if (end <= 0) {
                break;
            }
            const QByteArray command = pending.left(end);
            pending.remove(0, end);
            ++m_received;
            const QByteArray answer = m_handler(command);
            for (int at = 0; at < answer.size();) {
                const ssize_t w = ::write(m_master, answer.constData() + at, static_cast<size_t>(answer.size() - at));
                if (w <= 0) {
                    break;
                }
                at += static_cast<int>(w);
            }
        }
    }
}

std::vector<QByteArray> records(const uint8_t *data, size_t size) {
    std::vector<QByteArray> out;
    const QByteArray all = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    int from = 0;
    for (;;) {
        const int at = all.indexOf(kRecordSeparator, from);
        out.push_back(QByteArray(all.constData() + from, (at < 0 ? all.size() : at) - from));
        if (at < 0) {
            return out;
        }
        from = at + 1;
    }
}

uint8_t Bytes::byte() {
    if (m_left == 0) {
        return 0;
    }
    --m_left;
    return *m_data++;
}

uint32_t Bytes::below(uint32_t n) {
    uint32_t value = 0;
    for (uint32_t span = 1; span < n && span != 0; span <<= 8) {
        value = (value << 8) | byte();
    }
    return value % n;
}

QByteArray Bytes::take(size_t count) {
    const size_t n = count < m_left ? count : m_left;
    QByteArray out(reinterpret_cast<const char *>(m_data), static_cast<int>(n));
    m_data += n;
    m_left -= n;
    return out;
}

QByteArray Bytes::rest() {
    return take(m_left);
}

}  // namespace fuzz
