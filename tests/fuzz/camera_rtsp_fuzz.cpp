// libFuzzer target: what an RTSP client sends to the camera server (camrelay), over a real loopback
// connection to the server's port, with the server's rounds run here instead of on its thread (the same
// rounds: accepting, reading, parsing, answering, RTP setup, playing, tear-down) and its scheduler on a clock
// that steps with the rounds. The frame ring buffer holds a short H.264 stream, so DESCRIBE, SETUP and PLAY
// get as far as they would with a camera.
//
// Input: records (0x1e between them), the chunks in which the client's bytes arrive; the server runs a few
// rounds after each. Then the client reads what is left and goes. What must hold: everything the server
// sends is a whole answer ("RTSP/1.0 <status>", headers, a body of its Content-length) or an interleaved
// frame; once the client has gone, so has its session, with its readers, tasks and descriptors. The camera goes on
// delivering frames (a key frame a second) while the rounds run, so a playing session streams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QByteArray>

#include "RingBuffLib.h"
#include "fuzzsupport.h"
#include "rtspLib.h"
#include "rtspServer.h"
#include "rtsp_rtp.h"
#include "rtsp_task.h"
#include "rtsp_types.h"
#include "uvs_log.h"

namespace {

uint64_t g_now = 1000000;
uint64_t steppedClock() { return g_now; }

using fuzz::check;

// A NAL unit after its start code: its header and first bytes, then `fill` more.
std::vector<uint8_t> unit(std::initializer_list<uint8_t> head, size_t fill) {
    std::vector<uint8_t> out(4 + head.size() + fill);
    out[3] = 1;
    size_t at = 4;
    for (uint8_t b : head) {
        out[at++] = b;
    }
    for (size_t i = 0; i < fill; ++i) {
        out[at++] = static_cast<uint8_t>(0x5a + i);
    }
    return out;
}

// A frame of the camera's stream: every 25th a key frame with the parameter sets before it, as the encoder
// gives them (a key frame a second at 25 frames a second).
std::vector<uint8_t> cameraFrame(uint32_t number) {
    std::vector<uint8_t> frame;
    const bool key = number % 25 == 0;
    const std::vector<std::vector<uint8_t>> units =
        key ? std::vector<std::vector<uint8_t>>{unit({0x67, 0x4d, 0x40, 0x1e, 0x9a, 0x66, 0x11}, 0),
                                                unit({0x68, 0xee, 0x3c, 0x80}, 0), unit({0x65}, 3000)}
            : std::vector<std::vector<uint8_t>>{unit({0x41}, 200 + 37 * (number % 25))};
    for (const std::vector<uint8_t> &u : units) {
        frame.insert(frame.end(), u.begin(), u.end());
    }
    return frame;
}

// The service open on its port, the ring buffer holding parameter sets, a key frame and a few more.
void openServer() {
    fuzz::deviceRoot();
    rtsp_task_set_clock(steppedClock);
    rtsp_set_bind_address("127.0.0.1");
    check(rtspsrv_init() == 0);
    g_rtspStarted = 1;
    std::vector<uint8_t> key;
    for (const std::vector<uint8_t> &u : {unit({0x67, 0x4d, 0x40, 0x1e, 0x9a, 0x66, 0x11}, 0),
                                          unit({0x68, 0xee, 0x3c, 0x80}, 0), unit({0x65}, 3000)}) {
        key.insert(key.end(), u.begin(), u.end());
    }
    rtsp_feed_frame(key.data(), static_cast<uint32_t>(key.size()));
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> p = unit({0x41}, 200 + 100 * static_cast<size_t>(i));
        rtsp_feed_frame(p.data(), static_cast<uint32_t>(p.size()));
    }
    check(rtsp_openService(RTSP_DEFAULT_PORT, rtsp_GetStream_CallBack) == 0);
}

int openDescriptors() {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Rounds of the server, 10 ms of its clock each; the camera delivers a frame every 40 ms meanwhile.
void rounds(int count) {
    static uint32_t round = 0;
    static uint32_t frames = 0;
    for (int i = 0; i < count; ++i) {
        if (++round % 4 == 0) {
            const std::vector<uint8_t> frame = cameraFrame(frames++);
            rtsp_feed_frame(frame.data(), static_cast<uint32_t>(frame.size()));
        }
        g_now += 10000;
        rtsp_serveRound(0);
    }
}

// Everything the client has received so far, checked answer by answer.
class Answers {
public:
    void take(int fd) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            m_pending.append(buf, static_cast<int>(n));
        }
        while (next()) {
        }
    }
    // Only a cut answer may be left at the end: the connection ended within it.
    bool empty() const { return m_pending.isEmpty(); }

private:
    bool next() {
        if (m_pending.isEmpty()) {
            return false;
        }
        if (m_pending.at(0) == '$') {
            if (m_pending.size() < 4) {
                return false;
            }
            const int length = (static_cast<uint8_t>(m_pending.at(2)) << 8) | static_cast<uint8_t>(m_pending.at(3));
            if (m_pending.size() < 4 + length) {
                return false;
            }
            m_pending.remove(0, 4 + length);
            return true;
        }
        check(QByteArray("RTSP/1.0 ").startsWith(m_pending.left(9)));
        const int end = m_pending.indexOf("\r\n\r\n");
        if (end < 0) {
            return false;
        }
        const QByteArray head = m_pending.left(end);
        check(head.size() > 12 && head.mid(9, 3).toInt() >= 200 && head.at(12) == ' ');
        int body = 0;
        const int at = head.toLower().indexOf("\r\ncontent-length:");
        if (at >= 0) {
            bool ok = false;
            body = head.mid(at + 17, head.indexOf("\r\n", at + 2) < 0 ? -1 : head.indexOf("\r\n", at + 2) - at - 17)
                       .trimmed()
                       .toInt(&ok);
            check(ok && body >= 0);
        }
        if (m_pending.size() < end + 4 + body) {
            return false;
        }
        m_pending.remove(0, end + 4 + body);
        return true;
    }

    QByteArray m_pending;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool opened = (openServer(), true);
    (void)opened;
    // Every input starts at the same time of the scheduler's clock with the send rate at rest, so what an input
    // does never depends on the inputs before it.
    g_now = 1000000;
    rtp_reset_send_rate();
    const int descriptorsBefore = openDescriptors();
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(RTSP_DEFAULT_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        std::perror("fuzz: connecting to the camera server");
        check(false);
    }
    // Accepted once the server's wait sees the listening socket (on a busy machine not always at once).
    for (int i = 0; i < 5000 && g_srv_mgr.sess_count == 0; ++i) {
        g_now += 10000;
        rtsp_serveRound(1);
    }
    check(g_srv_mgr.sess_count == 1);

    Answers answers;
    for (const QByteArray &piece : fuzz::records(data, size)) {
        if (!piece.isEmpty() && ::send(client, piece.constData(), static_cast<size_t>(piece.size()), MSG_NOSIGNAL) < 0) {
            break;
        }
        rounds(4);
        answers.take(client);
    }
    rounds(8);
    answers.take(client);
    ::close(client);
    for (int i = 0; i < 100 && g_srv_mgr.sess_count > 0; ++i) {
        rounds(1);
    }
    check(g_srv_mgr.sess_count == 0);
    // Nor a descriptor: the session's sockets, RTP pairs included, are all closed.
    check(openDescriptors() == descriptorsBefore);
    for (uint32_t i = 0; i < RTSP_MAX_READERS; ++i) {
        check(rtp_reader_owner(i) == nullptr);
    }
    return 0;
}
