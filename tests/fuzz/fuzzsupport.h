// What every fuzz target of the program's readers shares. A target is one LLVMFuzzerTestOneInput that hands
// its bytes to the code the program runs on such bytes; it is built twice: with libFuzzer in the sanitizer
// build, and with replay_main.cpp everywhere, where it runs the kept cases and the seeds.
//
// Before anything else (LLVMFuzzerInitialize, before any thread starts) the process enters a sandbox of its
// own: new user, mount and network namespaces, a small tmpfs as the device root (TESSARON_ROOT) seeded with
// the simulated printer's factory files (sim/rootfs), and a network with loopback alone. Whatever an input
// makes the program write stays in that memory and within its size, and no input reaches another host or
// another program's fixed ports. (TESSARON_FUZZ_SHARED_NETWORK keeps the caller's network: for making seeds
// against the tests' peers, from a network namespace of the seed maker's own.)
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class QCoreApplication;

namespace fuzz {

// A target's own check: when what it holds does not, the input is a finding.
inline void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// Size of the device root's file system: a reader that reserves what is free takes no more than this.
constexpr qint64 kRootBytes = 64 * 1024 * 1024;

// The device root's host folder (the sandbox is made at the first call).
const std::string &deviceRoot();
// Host path of a device path ("/etc/machine.json").
QString hostPath(const QString &devicePath);
// The process works in an empty folder of its own, on the root's file system: a file that a reader writes under
// a name that is no path (a relative one, or one Qt takes for a resource, ":name") lands there instead of the
// folder it was meant for. Traps when anything is in that folder; targets whose readers write files call it after each input.
void checkWorkingFolderEmpty();
// Empties the device root and seeds it again: a target whose reader changes stored files starts every input
// from the same disk.
void reseedDeviceRoot();
// Writes a file at a device path, making its folders.
void writeDeviceFile(const QString &devicePath, const QByteArray &content);
void removeDeviceFile(const QString &devicePath);

// The process's application object (made at the first call).
QCoreApplication &app();
// Runs the event loop's pending events until `done` holds or `ms` pass; true when it held.
bool pumpUntil(const std::function<bool()> &done, int ms);
// Runs pending events (posted and deferred deletes included) a few rounds.
void pumpEvents();
// The ids of the process's threads now.
std::set<long> threadIds();
// Ends an input as far as its threads go: runs what the input left to the event loop (network managers whose
// deletion is deferred, and whose threads end with them), lets the global thread pool's threads end, then waits up
// to ms until every thread not in `before` is gone from the process: its end whole, its thread-local destructors
// included, which a QThread's wait() does not cover. Threads that Qt makes once for the whole process (network
// bearer management and its D-Bus connection) are left; a host name lookup's pool thread is not (it lives 30 s
// past its lookup): a target that would look a name up answers it otherwise. The leak check after an input must
// meet no thread the input started: LeakSanitizer does not scan a thread it does not find in its registry, as it did not find a
// network manager's thread made by the input just checked, and reports what only that thread holds as leaked.
// False on the time-out, with the names of the threads left on stderr.
bool inputThreadsEnded(const std::set<long> &before, int ms);

// A device on the other end of a pseudo-terminal (the motion board, the calibration fixture): a thread reads
// what the program writes, a command at a time (fixed frames of frameBytes, or lines when 0), and writes the
// answer the handler gives (nothing for an empty one). The program opens slavePath() as its port.
class PtyPeer {
public:
    using Handler = std::function<QByteArray(const QByteArray &command)>;
    PtyPeer(int frameBytes, Handler handler);
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;
    const std::string &slavePath() const { return m_slavePath; }
    // Commands received so far.
    int received() const { return m_received.load(); }

private:
    void loop();

    const int m_frameBytes;
    Handler m_handler;
    int m_master = -1;
    int m_keep = -1;
    std::string m_slavePath;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_received{0};
    std::thread m_thread;
};

// Splits the input into records at the ASCII record separator (0x1e): a target that takes several messages
// takes one a record, so mutations work on one message at a time and a seed stays readable.
constexpr char kRecordSeparator = '\x1e';
std::vector<QByteArray> records(const uint8_t *data, size_t size);

// Reads numbers and pieces off the front of an input; past its end every read gives zeros and empty pieces.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : m_data(data), m_left(size) {}
    uint8_t byte();
    // A number in [0, n) (n > 0).
    uint32_t below(uint32_t n);
    bool flag() { return (byte() & 1) != 0; }
    QByteArray take(size_t count);
    QByteArray rest();
    size_t left() const { return m_left; }

private:
    const uint8_t *m_data;
    size_t m_left;
};

}  // namespace fuzz
