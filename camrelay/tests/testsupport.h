// Helpers shared by the camrelay tests: loopback RTSP clients, synthetic H.264 units and a clean server state.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A free TCP port on 127.0.0.1 (taken from the kernel, then released).
uint16_t free_loopback_port();

// Start code 00 00 00 01 followed by a NAL unit of the given header byte and total size (header included).
std::vector<uint8_t> nal(uint8_t header, size_t size, uint8_t fill = 0x5a);
std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>> &parts);
// A small SPS (profile 0x4d, constraints 0x40, level 0x1e) and PPS.
std::vector<uint8_t> test_sps(uint8_t last = 0x11);
std::vector<uint8_t> test_pps();

// Blocking loopback client of the RTSP server with bounded waits.
class RtspTestClient {
public:
    RtspTestClient() = default;
    ~RtspTestClient();
    RtspTestClient(const RtspTestClient &) = delete;
    RtspTestClient &operator=(const RtspTestClient &) = delete;

    // From the given loopback address (127.0.0.1 when none): each address is a host of its own to the server.
    bool connect_to(uint16_t port, const char *source = nullptr);
    bool send_text(const std::string &text);
    // One whole answer (headers and a body of Content-length bytes); "" on time-out or close.
    std::string read_answer(int timeout_ms = 2000);
    // One interleaved frame ('$', channel, length, data); empty on time-out. Answers in between are skipped.
    std::vector<uint8_t> read_interleaved(int timeout_ms = 2000);
    // True when the server closed the connection within the time.
    bool closed_within(int timeout_ms);
    int fd() const { return m_fd; }
    void close_now();

private:
    bool fill(int timeout_ms);
    int m_fd = -1;
    std::string m_buf;
};

std::string header_value(const std::string &answer, const std::string &name);
// Resets the process-wide state of the feed and server between tests.
void reset_camrelay_state();
// A clean state plus the session, descriptor and task lists and an epoll set, for tests that run the
// server's tasks by hand instead of through its thread; close_... frees them again.
void open_hand_driven_server();
void close_hand_driven_server();
