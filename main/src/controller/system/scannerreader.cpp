#include "system/scannerreader.h"

#include <QDebug>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "config/logcategories.h"
#include "devroot.h"
#include "devroot_qt.h"
#include "durablefile.h"

namespace {

const char kScannerDevice[] = "/dev/input/event1";
const char kUsbDevices[] = "/sys/kernel/debug/usb/devices";
const char kSerialFile[] = "/device/VBK/factory/snum.txt";
// The reader's thread name, for a look at the process (and its tests).
const char kReaderName[] = "snreader";
constexpr size_t kMaxCodeChars = 31;
constexpr int kPollMs = 100;
constexpr int kReopenPauseMs = 500;

struct KeyMapVal {
    int32_t code;
    char ch;
};
// Linux key codes of a code's characters; letters come without shift, so always upper case.
const KeyMapVal keyMapVal[] = {
    {30, 'A'}, {48, 'B'}, {46, 'C'}, {32, 'D'}, {18, 'E'}, {33, 'F'}, {34, 'G'}, {35, 'H'}, {23, 'I'},
    {36, 'J'}, {37, 'K'}, {38, 'L'}, {50, 'M'}, {49, 'N'}, {24, 'O'}, {25, 'P'}, {16, 'Q'}, {19, 'R'},
    {31, 'S'}, {20, 'T'}, {22, 'U'}, {47, 'V'}, {17, 'W'}, {45, 'X'}, {21, 'Y'}, {44, 'Z'}, {2, '1'},
    {3, '2'},  {4, '3'},  {5, '4'},  {6, '5'},  {7, '6'},  {8, '7'},  {9, '8'},  {10, '9'}, {11, '0'},
};

// Program-wide like the device it stands for.
std::mutex s_codeLock;
std::string s_completeCode;  // the last code written and synced; guarded by s_codeLock
bool s_writeFailed = false;  // guarded by s_codeLock
std::atomic<bool> s_stop{false};
std::atomic<int> s_fd{-1};
std::thread s_reader;  // started and joined only by the caller of start/stop (the screens' thread)

char mapKey(int code) {
    for (const KeyMapVal &k : keyMapVal) {
        if (k.code == code) {
            return k.ch;
        }
    }
    return 0;
}

int openScanner() {
    return ::open(devroot::path(kScannerDevice).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The code's characters exactly, no line end, on storage before this returns true.
bool writeSerialNumber(const std::string &code) {
    // Replaced whole: the start-up reads it as the printer's identity, so never empty after a power cut.
    return durable::replace(devroot::path(kSerialFile), code.data(), code.size(), 0644);
}

void endOfCode(std::string &buffer, bool &tooLong) {
    std::lock_guard<std::mutex> lock(s_codeLock);
    qCDebug(lcSystem) << "i" << buffer.size() << "scannerData:" << buffer.c_str();
    if (tooLong) {
        qCWarning(lcSystem) << "scanned code longer than" << kMaxCodeChars << "characters refused";
        s_writeFailed = true;
    } else if (!buffer.empty()) {
        qCDebug(lcSystem) << "sn:" << buffer.c_str();
        if (writeSerialNumber(buffer)) {
            s_completeCode = buffer;
        } else {
            s_writeFailed = true;
        }
    }
    buffer.clear();
    tooLong = false;
}

// Waits on the device with a time-out so the stop flag is seen within kPollMs; ends when the device ends.
void readerLoop() {
    std::string buffer;
    bool tooLong = false;
    input_event ev{};
    size_t have = 0;
    while (!s_stop) {
        if (s_fd == -1) {
            s_fd = openScanner();
            for (int waited = 0; s_fd == -1 && waited < kReopenPauseMs && !s_stop; waited += kPollMs) {
                ::usleep(kPollMs * 1000);
            }
            continue;
        }
        pollfd p{s_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        const ssize_t got = ::read(s_fd, reinterpret_cast<char *>(&ev) + have, sizeof ev - have);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            break;  // the device went away: a partly read code is dropped
        }
        have += static_cast<size_t>(got);
        if (have < sizeof ev) {
            continue;
        }
        have = 0;
        if (ev.type == EV_KEY && ev.code == KEY_ENTER && ev.value == 1) {
            endOfCode(buffer, tooLong);
        } else if (ev.type == EV_KEY && ev.value == 0) {
            if (const char ch = mapKey(ev.code)) {
                if (buffer.size() < kMaxCodeChars) {
                    buffer.push_back(ch);
                } else {
                    tooLong = true;
                }
            }
        }
    }
}

}  // namespace

namespace scannerreader {

bool deviceInserted() {
    if (!QFile::exists(devicePath(kScannerDevice))) {
        return false;
    }
    QFile usb(devicePath(kUsbDevices));
    return usb.open(QIODevice::ReadOnly) && usb.readAll().contains("Driver=usbhid");
}

bool start() {
    stop();  // a reader of an earlier screen ends before the device is opened again
    s_fd = openScanner();
    const bool opened = s_fd != -1;
    s_stop = false;
    s_reader = std::thread(readerLoop);
    pthread_setname_np(s_reader.native_handle(), kReaderName);
    return opened;
}

void requestStop() { s_stop = true; }

void stop() {
    s_stop = true;
    if (s_reader.joinable()) {
        s_reader.join();
    }
    const int fd = s_fd.exchange(-1);
    if (fd != -1) {
        ::close(fd);
    }
}

bool running() { return s_reader.joinable(); }

Reading lastReading() {
    std::lock_guard<std::mutex> lock(s_codeLock);
    return {s_completeCode, s_writeFailed};
}

void resetForTests() {
    std::lock_guard<std::mutex> lock(s_codeLock);
    s_completeCode.clear();
    s_writeFailed = false;
}

}  // namespace scannerreader
