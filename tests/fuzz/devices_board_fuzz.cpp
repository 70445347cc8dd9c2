// libFuzzer target: what the board's own devices hand the program, each through the reader the program runs:
//   0 the DSP mailbox's replies (the board library's stand-in answers each command from the input), read by
//     the mailbox channel, which keeps aside the replies of other waiters: each command with its reply, or
//     (as a command sent now and read later) every command sent before the first reply is read
//   1 the USB barcode scanner's input events, read by the scanner's reader thread from its device (a pipe
//     here, so the thread reads the input and then the end of the device)
//   2 the update framework's progress socket, read by the firmware updater's progress reader (the target
//     plays the framework's end)
//
// Input: one byte choosing the device, then for the mailbox a byte choosing how it is used (even: a reply
// after each command) and records (0x1e between them), the reply to one command each: a byte naming the id it
// answers (0 the command's own, n the command n after it), then its text; for the scanner and the socket
// their bytes as the device sends them. What must hold: a reply read is one the peer sent for that id, cut to
// the mailbox; a scanned code is at most 31 of the scanner's characters and the serial-number file holds
// exactly it; the install's per cent stays within -1 to 99.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "devroot_qt.h"
#include "dspmsgbox.h"
#include "fuzzsupport.h"
#include "motion/klserialmanager.h"
#include "system/firmwareupdater.h"
#include "system/scannerreader.h"

namespace {

using fuzz::check;

constexpr size_t kMaxCommands = 4;

void mailbox(bool sentFirst, const QByteArray &rest) {
    static KLDsp *channel = [] {
        fuzz::app();
        return new KLDsp();
    }();
    const std::vector<QByteArray> replies =
        fuzz::records(reinterpret_cast<const uint8_t *>(rest.constData()), static_cast<size_t>(rest.size()));
    const size_t commands = std::min(replies.size(), kMaxCommands);
    // Shared with the peer's thread, which may take a command after this input's reads have given up on it.
    struct Script {
        std::mutex lock;
        std::vector<QByteArray> replies;                     // one a command, in order
        size_t answered = 0;                                 // guarded by lock
        std::map<uint32_t, std::vector<std::string>> sent;  // what the peer sent for each id; guarded by lock
    };
    const auto script = std::make_shared<Script>();
    script->replies.assign(replies.begin(), replies.begin() + static_cast<std::ptrdiff_t>(commands));
    uint32_t firstId = 0;
    dspmsgbox::setPeerScript([script](uint32_t id, const std::string &) -> std::vector<dspmsgbox::PeerReply> {
        std::lock_guard<std::mutex> hold(script->lock);
        if (script->answered >= script->replies.size()) {
            return {};
        }
        const QByteArray &reply = script->replies[script->answered++];
        const uint32_t to = id + (reply.isEmpty() ? 0U : static_cast<uint8_t>(reply[0]));
        const std::string text = reply.mid(1).toStdString();
        script->sent[to].push_back(text.substr(0, dspmsgbox::kMaxMessage));
        return {{to, text, std::chrono::milliseconds(0)}};
    });
    std::vector<unsigned> ids;
    for (size_t i = 0; i < commands; ++i) {
        ids.push_back(static_cast<unsigned>(KLDsp::getMsgId()));
        if (sentFirst) {
            channel->SendMsgToSerial(QStringLiteral("M105 T%1").arg(i), ids.back());
        }
    }
    firstId = ids.empty() ? 0 : ids.front();
    for (size_t i = 0; i < commands; ++i) {
        const unsigned id = ids[i];
        const QString got = sentFirst ? channel->GetRecvMsgFromSerial(id)
                                      : channel->GetMsgByCmd(QStringLiteral("M105 T%1").arg(i), id);
        if (got.isEmpty()) {
            continue;
        }
        std::lock_guard<std::mutex> hold(script->lock);
        bool known = false;
        for (const std::string &text : script->sent[id]) {
            known = known || QString::fromUtf8(text.data(), static_cast<int>(text.size())) == got;
        }
        check(known);
    }
    dspmsgbox::setPeerScript(nullptr);
    // Replies kept aside for ids no call asked for stay with the channel; the next input's ids are new.
    KLDsp::setLastMsgId(static_cast<int>(firstId + commands + 256) % 9000);
}

void scanner(const QByteArray &events) {
    const QString device = fuzz::hostPath("/dev/input/event1");
    QDir().mkpath(QFileInfo(device).absolutePath());
    QFile::remove(device);
    check(::mkfifo(QFile::encodeName(device).constData(), 0600) == 0);
    scannerreader::resetForTests();
    check(scannerreader::start());
    const int feed = ::open(QFile::encodeName(device).constData(), O_WRONLY | O_CLOEXEC);
    check(feed >= 0);
    for (qsizetype at = 0; at < events.size();) {
        const ssize_t n = ::write(feed, events.constData() + at, static_cast<size_t>(events.size() - at));
        check(n > 0);
        at += n;
    }
    // Every byte read before the reader is asked to stop: it takes the stop only between two reads.
    int queued = 0;
    while (::ioctl(feed, FIONREAD, &queued) == 0 && queued > 0) {
        ::usleep(1000);
    }
    ::close(feed);
    scannerreader::stop();
    const scannerreader::Reading reading = scannerreader::lastReading();
    check(reading.code.size() <= 31);
    for (const char c : reading.code) {
        check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    if (!reading.code.empty()) {
        QFile stored(fuzz::hostPath("/device/VBK/factory/snum.txt"));
        check(stored.open(QIODevice::ReadOnly) && stored.readAll() == QByteArray::fromStdString(reading.code));
    }
}

void progressSocket(const QByteArray &stream) {
    const QString folder = fuzz::hostPath("/tmp/swupdate-fuzz");
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder + "/swupdateprog");
    ::unlink(path.constData());
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(server >= 0);
    // Bound through the folder's descriptor: a deep device root gives a path longer than an address holds.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    check(folderFd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/swupdateprog", folderFd);
    check(::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    ::close(folderFd);
    check(::listen(server, 1) == 0);
    {
        InstallProgressReader reader(folder);
        reader.poll();  // connects
        const int framework = ::accept(server, nullptr, nullptr);
        check(framework >= 0);
        for (qsizetype at = 0; at < stream.size();) {
            const ssize_t n = ::send(framework, stream.constData() + at, static_cast<size_t>(stream.size() - at), 0);
            check(n > 0);
            at += n;
        }
        ::close(framework);
        reader.poll();
        const int percent = firmwareInstallPercent();
        check(percent >= -1 && percent <= 99);
    }
    ::close(server);
    ::unlink(path.constData());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        fuzz::app();
        return true;
    }();
    (void)ready;
    fuzz::Bytes input(data, size);
    const uint32_t device = input.below(3);
    const bool sentFirst = device == 0 && input.flag();
    // More than a pipe or a socket holds at once is only more of the same.
    const QByteArray rest = input.rest().left(48 * 1024);
    switch (device) {
    case 0:
        mailbox(sentFirst, rest);
        break;
    case 1:
        fuzz::reseedDeviceRoot();
        scanner(rest);
        break;
    default:
        progressSocket(rest);
        break;
    }
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
