/*
 * Gives the tests a small RTSP client, builders for H.264 test data, and ways to put the server's
 * global state into a known condition. The client gathers whatever the socket delivers in one
 * buffer, from which read_answer and read_interleaved cut whole answers or packets, so the two may
 * be mixed on one connection. Tests either reset the state and start the real service, or open the
 * hand-driven server, which sets up the epoll descriptor and lists without starting the service.
 * The whole test program also runs inside a temporary device root.
 */
#include "testsupport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "tempdevroot.h"

#include "RingBuffLib.h"
#include "rtspLib.h"
#include "rtspServer.h"
#include "rtsp_rtp.h"
#include "rtsp_sd_handler.h"
#include "rtsp_session.h"
#include "rtsp_task.h"

namespace {

// Monotonic, so a change of the wall clock cannot stretch or cut a time-out.
long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// socket is closed before the return, so the port is not reserved and the caller should bind it
// soon.
uint16_t free_loopback_port() {
    int sd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sd, (struct sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(sd, (struct sockaddr *)&a, &len);
    close(sd);
    return ntohs(a.sin_port);
}

// The size counts the header byte but not the start code: 3000 gives 3004 bytes. Tests therefore
// skip four bytes when they compare a unit with what arrived over RTP.
std::vector<uint8_t> nal(uint8_t header, size_t size, uint8_t fill) {
    std::vector<uint8_t> v = {0, 0, 0, 1, header};
    for (size_t i = 1; i < size; ++i) {
        v.push_back((uint8_t)(fill + i));  // never two zeros in a row: no false start code
        if (v.back() == 0) {
            v.back() = 1;
        }
    }
    return v;
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>> &parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<uint8_t> test_sps(uint8_t last) { return {0, 0, 0, 1, 0x67, 0x4d, 0x40, 0x1e, 0x9a, 0x66, last}; }

std::vector<uint8_t> test_pps() { return {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80}; }

RtspTestClient::~RtspTestClient() { close_now(); }

void RtspTestClient::close_now() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

// Any earlier connection is closed first, so one client object can be used again. With a source,
// the socket is bound to that address and port 0, which makes the server see another host while
// the kernel still picks the port; the same struct is then refilled with the destination.
bool RtspTestClient::connect_to(uint16_t port, const char *source) {
    close_now();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    if (source != nullptr &&
        (inet_pton(AF_INET, source, &a.sin_addr) != 1 || ::bind(m_fd, (struct sockaddr *)&a, sizeof a) != 0)) {
        return false;
    }
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(m_fd, (struct sockaddr *)&a, sizeof a) == 0;
}

bool RtspTestClient::send_text(const std::string &text) {
    // MSG_NOSIGNAL turns a send on a closed connection into a false result instead of a SIGPIPE
    // that would end the test program.
    return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size();
}

// Adds the bytes of one recv to the buffer. False stands for a time-out, a closed connection and
// an error alike, so callers simply give up.
bool RtspTestClient::fill(int timeout_ms) {
    struct pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) {
        return false;
    }
    char buf[65536];
    ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0) {
        return false;
    }
    m_buf.append(buf, (size_t)n);
    return true;
}

std::string RtspTestClient::read_answer(int timeout_ms) {
    const long until = now_ms() + timeout_ms;
    for (;;) {
        while (!m_buf.empty() && m_buf[0] == '$') {  // interleaved data ahead of the answer
            if (m_buf.size() < 4) {
                break;
            }
            // The two bytes after the channel are the payload length, high byte first: 0x05 0xdc
            // is 1500, so 1504 bytes go. An incomplete packet stays in the buffer until fill
            // brings the rest.
            size_t len = (size_t)((uint8_t)m_buf[2] << 8 | (uint8_t)m_buf[3]);
            if (m_buf.size() < 4 + len) {
                break;
            }
            m_buf.erase(0, 4 + len);
        }
        size_t end = m_buf.find("\r\n\r\n");
        // A buffer that still starts with '$' holds part of a packet, whose payload could contain
        // a blank line by chance, so it is not searched for an answer.
        if (!m_buf.empty() && m_buf[0] != '$' && end != std::string::npos) {
            std::string head = m_buf.substr(0, end + 4);
            std::string cl = header_value(head, "Content-length");
            size_t total = end + 4 + (cl.empty() ? 0 : (size_t)atoi(cl.c_str()));
            if (m_buf.size() >= total) {
                std::string answer = m_buf.substr(0, total);
                m_buf.erase(0, total);
                return answer;
            }
        }
        // The deadline covers the whole call, so data arriving in small pieces does not extend it.
        long left = until - now_ms();
        if (left <= 0 || !fill((int)left)) {
            return "";
        }
    }
}

std::vector<uint8_t> RtspTestClient::read_interleaved(int timeout_ms) {
    const long until = now_ms() + timeout_ms;
    for (;;) {
        if (!m_buf.empty() && m_buf[0] != '$') {
            size_t end = m_buf.find("\r\n\r\n");
            if (end != std::string::npos) {
                m_buf.erase(0, end + 4);  // an answer: skipped
                continue;
            }
        }
        if (m_buf.size() >= 4 && m_buf[0] == '$') {
            size_t len = (size_t)((uint8_t)m_buf[2] << 8 | (uint8_t)m_buf[3]);
            if (m_buf.size() >= 4 + len) {
                // The four-byte interleaved header stays in front, so the RTP header begins at
                // offset 4 of the result.
                std::vector<uint8_t> out(m_buf.begin(), m_buf.begin() + (long)(4 + len));
                m_buf.erase(0, 4 + len);
                return out;
            }
        }
        long left = until - now_ms();
        if (left <= 0 || !fill((int)left)) {
            return {};
        }
    }
}

bool RtspTestClient::closed_within(int timeout_ms) {
    const long until = now_ms() + timeout_ms;
    for (;;) {
        long left = until - now_ms();
        if (left <= 0) {
            return false;
        }
        struct pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, (int)left) <= 0) {
            return false;
        }
        char buf[4096];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        // A reset counts as closed too: TCP sends one when the peer closes with unread data.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (n > 0) {
            // Kept for a later read_answer or read_interleaved, as data ahead of the close is no
            // sign of it.
            m_buf.append(buf, (size_t)n);
        }
    }
}

// The search starts behind the first line break, so the status line is never matched. The name
// must match in case and be followed directly by the colon; a missing header gives an empty
// string.
std::string header_value(const std::string &answer, const std::string &name) {
    size_t pos = 0;
    while ((pos = answer.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        if (answer.compare(pos, name.size() + 1, name + ":") == 0) {
            size_t start = pos + name.size() + 1;
            while (start < answer.size() && answer[start] == ' ') {
                ++start;
            }
            size_t end = answer.find("\r\n", start);
            return answer.substr(start, end - start);
        }
    }
    return "";
}

void reset_camrelay_state() {
    // The service is stopped before the ring buffers, clock and limits it works with are changed
    // or destroyed.
    rtsp_stopService();
    g_rtspStarted = 0;
    Rbuffer_destroy();
    rtsp_feed_reset();
    rtsp_task_set_clock(nullptr);
    rtsp_set_limits(nullptr);
    rtsp_set_bind_address("127.0.0.1");
    rtp_reset_send_rate();
}

void open_hand_driven_server() {
    reset_camrelay_state();
    g_srv_mgr.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    init_rtsp_sess_list();
    init_sd_handler_list();
    init_delay_task_list();
    rtp_reset_readers();
}

// The epoll descriptor is closed last, once the lists set up after it are gone, and -1 keeps its
// old number from being used again.
void close_hand_driven_server() {
    deinit_rtsp_sess_list();
    free_all_delay_tasks();
    deinit_sd_handler_list();
    close(g_srv_mgr.epoll_fd);
    g_srv_mgr.epoll_fd = -1;
}

namespace {

// Every test runs inside a device root of its own, so nothing (not even the log's switch-file test) looks
// at the host's device paths; a test may make a nested root for files it checks.
class DeviceRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_root = std::make_unique<TempDeviceRoot>(); }
    void TearDown() override { m_root.reset(); }

private:
    std::unique_ptr<TempDeviceRoot> m_root;
};

// The initializer registers the environment before main starts the tests. GoogleTest owns the
// object and deletes it, so the pointer is not freed here.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new DeviceRootEnvironment);

}  // namespace
