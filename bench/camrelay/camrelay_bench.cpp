// RTSP server throughput and idle cost on loopback. A feeder thread hands synthetic H.264 frames to the
// feed at 25 fps (an IDR with SPS and PPS every 25 frames, 20 KB; P-frames of 3 KB), like the camera
// path does; N clients play the stream and count whole frames (RTP packets carrying the marker bit).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RingBuffLib.h"
#include "rtspLib.h"
#include "rtspServer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one H.264 unit with its four-byte start code. The size counts the header byte but not the
// start code, so unit(0x41, 3000) returns 3004 bytes. The payload runs through 1 to 250 and never
// holds a zero, so no start code can appear inside it.
Bytes unit(uint8_t header, size_t size) {
    Bytes v = {0, 0, 0, 1, header};
    for (size_t i = 1; i < size; ++i) {
        v.push_back((uint8_t)(1 + i % 250));
    }
    return v;
}

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// User plus system time of the whole process, summed over its threads, so the difference of two
// calls covers server, feeder and clients alike.
double cpu_s() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
           (double)ru.ru_stime.tv_usec / 1e6;
}

// A temporary device root and a running server on a free loopback port, fed at 25 fps.
class Rig {
public:
    Rig() {
        char tmpl[] = "/tmp/camrelay-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, which is why the template is a writable
        // array.
        m_root = mkdtemp(tmpl);
        setenv("TESSARON_ROOT", m_root.c_str(), 1);
        mkdir((m_root + "/tmp").c_str(), 0755);
        rtsp_set_bind_address("127.0.0.1");
        // The address keeps port 0 from the memset, so the kernel picks a free port. getsockname
        // reads it back, and the socket is closed so that the server can bind the same number.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, (struct sockaddr *)&a, sizeof a);
        socklen_t len = sizeof a;
        getsockname(s, (struct sockaddr *)&a, &len);
        close(s);
        port = ntohs(a.sin_port);
        // The service is started only when rtspsrv_init returned 0. Callers must check ok before
        // they use the port.
        ok = rtspsrv_init() == 0 && rtsp_startService(port, rtsp_GetStream_CallBack) == 0;
        g_rtspStarted = 1;
    }
    // The feeder is joined first, so no rtsp_feed_frame call is running while the service stops
    // and the buffer is destroyed. rmdir removes only empty folders, hence the order from the file
    // outwards.
    ~Rig() {
        stop_feed();
        g_rtspStarted = 0;
        rtsp_stopService();
        Rbuffer_destroy();
        unlink((m_root + "/tmp/video").c_str());
        rmdir((m_root + "/tmp").c_str());
        rmdir(m_root.c_str());
    }
    void start_feed() {
        // Set before the thread exists, because its loop tests the flag on entry and would
        // otherwise end at once.
        m_feeding = true;
        m_feeder = std::thread([this] {
            const Bytes sps = {0, 0, 0, 1, 0x67, 0x4d, 0x40, 0x1e, 0x9a, 0x66, 0x11};
            const Bytes pps = {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
            // Parameter sets and slice go out as one buffer: 11 + 8 + 20004 = 20023 bytes.
            Bytes idr = sps;
            idr.insert(idr.end(), pps.begin(), pps.end());
            const Bytes slice = unit(0x65, 20000);
            idr.insert(idr.end(), slice.begin(), slice.end());
            const Bytes p = unit(0x41, 3000);
            struct timespec next;
            clock_gettime(CLOCK_MONOTONIC, &next);
            for (long k = 0; m_feeding; ++k) {
                const Bytes &f = k % 25 == 0 ? idr : p;
                rtsp_feed_frame(f.data(), (uint32_t)f.size());
                // The deadline advances from the previous deadline, not from the current time, so
                // the time spent feeding doesn't add up to drift. The carry keeps tv_nsec below
                // one second, as clock_nanosleep requires: 980000000 + 40000000 becomes 20000000
                // and one more second.
                next.tv_nsec += 40000000L;
                if (next.tv_nsec >= 1000000000L) {
                    next.tv_nsec -= 1000000000L;
                    next.tv_sec += 1;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
        });
    }
    // Does nothing when no feed runs, so the destructor can call it in any case. The join can wait
    // for the rest of the feeder's current 40 ms sleep.
    void stop_feed() {
        if (m_feeding) {
            m_feeding = false;
            m_feeder.join();
        }
    }
    uint16_t port = 0;
    bool ok = false;

private:
    std::string m_root;
    // Written by the benchmark's thread and read by the feeder, hence atomic.
    std::atomic<bool> m_feeding{false};
    std::thread m_feeder;
};

// Descriptors stay at -1 until opened; udp keeps that value for a TCP client, which tells the
// clean-up not to close it.
struct Client {
    int tcp = -1;
    int udp = -1;
    std::string buf;  // TCP bytes not yet parsed
    long frames = 0;
};

// Returns one answer up to and including its blank line, and leaves what follows in buf. After
// PLAY over TCP that can already be the start of the media, which receive() then parses. Only
// polls without data count towards the limit, 30 of 100 ms each; a timeout, a closed connection or
// an error gives an empty string.
std::string read_answer(int fd, std::string &buf) {
    for (int waited = 0; waited < 3000;) {
        size_t end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string a = buf.substr(0, end + 4);
            buf.erase(0, end + 4);
            return a;
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        char tmp[4096];
        ssize_t n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) {
            break;
        }
        buf.append(tmp, (size_t)n);
    }
    return "";
}

bool play(Client &c, uint16_t port, bool tcp) {
    c.tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c.tcp, (struct sockaddr *)&a, sizeof a) != 0) {
        return false;
    }
    std::string transport = "RTP/AVP/TCP;unicast;interleaved=0-1";
    if (!tcp) {
        c.udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Asks for 4 MiB, so that packets can queue while the one receiving thread serves other
        // clients.
        int big = 4 << 20;
        setsockopt(c.udp, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        struct sockaddr_in u;
        memset(&u, 0, sizeof u);
        u.sin_family = AF_INET;
        u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(c.udp, (struct sockaddr *)&u, sizeof u);
        socklen_t len = sizeof u;
        getsockname(c.udp, (struct sockaddr *)&u, &len);
        // RTSP wants a pair of ports; only the first one has a socket here. Port 50000 is
        // announced as 50000-50001.
        const int p = ntohs(u.sin_port);
        transport = "RTP/AVP;unicast;client_port=" + std::to_string(p) + "-" + std::to_string(p + 1);
    }
    std::string req = "SETUP rtsp://127.0.0.1/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 1\r\nTransport: " + transport +
                      "\r\n\r\n";
    send(c.tcp, req.data(), req.size(), MSG_NOSIGNAL);
    std::string a1 = read_answer(c.tcp, c.buf);
    size_t s = a1.find("Session: ");
    if (s == std::string::npos) {
        return false;
    }
    // The label is 9 characters long. With s = 40 and the line end at 57, the id is the 57 - 40 -
    // 9 = 8 characters from position 49.
    std::string id = a1.substr(s + 9, a1.find("\r\n", s) - s - 9);
    req = "PLAY rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: 2\r\nSession: " + id + "\r\n\r\n";
    send(c.tcp, req.data(), req.size(), MSG_NOSIGNAL);
    // rfind with position 0 tests the prefix only, so the empty string of a failed read counts as
    // failure.
    return read_answer(c.tcp, c.buf).rfind("RTSP/1.0 200", 0) == 0;
}

// Counts whole frames on every client for the given time.
void receive(std::vector<Client> &clients, bool tcp, double seconds) {
    // Entry i belongs to clients[i]; the loop below relies on the equal order.
    std::vector<struct pollfd> fds;
    for (Client &c : clients) {
        fds.push_back({tcp ? c.tcp : c.udp, POLLIN, 0});
    }
    const double end = now_s() + seconds;
    uint8_t tmp[65536];
    while (now_s() < end) {
        if (poll(fds.data(), fds.size(), 50) <= 0) {
            continue;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) {
                continue;
            }
            Client &c = clients[i];
            if (!tcp) {
                ssize_t n;
                // Drains the socket until it is empty. A datagram of 12 bytes or less, no more
                // than the fixed RTP header, ends the drain too.
                while ((n = recv(c.udp, tmp, sizeof tmp, MSG_DONTWAIT)) > 12) {
                    c.frames += (tmp[1] & 0x80) ? 1 : 0;
                }
                continue;
            }
            ssize_t n = recv(c.tcp, tmp, sizeof tmp, MSG_DONTWAIT);
            if (n <= 0) {
                continue;
            }
            c.buf.append(reinterpret_cast<char *>(tmp), (size_t)n);
            size_t pos = 0;
            // Over TCP each packet follows a '$', a channel byte and a big-endian length. Length
            // bytes 0x05 0xDC mean 1500, so the next packet starts 1504 bytes on. An incomplete
            // packet stays in buf for the next read.
            while (c.buf.size() - pos >= 4 && c.buf[pos] == '$') {
                size_t len = (size_t)((uint8_t)c.buf[pos + 2] << 8 | (uint8_t)c.buf[pos + 3]);
                if (c.buf.size() - pos < 4 + len) {
                    break;
                }
                // The RTP header starts after the 4 framing bytes, so its second byte, with the
                // marker in the top bit, is at pos + 5.
                if (len > 12 && ((uint8_t)c.buf[pos + 5] & 0x80)) {
                    c.frames += 1;
                }
                pos += 4 + len;
            }
            // Erased once after the loop, so the tail is not moved for every packet.
            c.buf.erase(0, pos);
        }
    }
}

void BM_DeliveredFps(benchmark::State &state) {
    const bool tcp = state.range(0) != 0;
    const int n = (int)state.range(1);
    for (auto _ : state) {
        Rig rig;
        if (!rig.ok) {
            state.SkipWithError("server did not start");
            return;
        }
        rig.start_feed();
        // The second IDR is due at 1.0 s, so 1.1 s of feeding covers frames 0 and 25.
        usleep(1100000);  // parameter sets and a first IDR in the buffer
        std::vector<Client> clients((size_t)n);
        for (Client &c : clients) {
            if (!play(c, rig.port, tcp)) {
                state.SkipWithError("a client could not play");
                return;
            }
        }
        receive(clients, tcp, 1.5);  // every client waits for its first IDR
        // Only the counts are reset. buf must stay, as it can hold the first part of a TCP packet
        // that the timed window completes.
        for (Client &c : clients) {
            c.frames = 0;
        }
        const double seconds = 3.0;
        const double cpu0 = cpu_s();
        receive(clients, tcp, seconds);
        const double cpu = cpu_s() - cpu0;
        long total = 0;
        long least = -1;
        for (Client &c : clients) {
            total += c.frames;
            // -1 marks that no client has been seen yet; counts of 75, 74 and 75 leave 74.
            least = least < 0 || c.frames < least ? c.frames : least;
            close(c.tcp);
            if (c.udp >= 0) {
                close(c.udp);
            }
        }
        // The window is fixed, so the reported time is the same for each run and the counters
        // carry the result: 300 frames from 4 clients in 3 s are 25 fps per client.
        state.SetIterationTime(seconds);
        state.counters["fps_per_client"] = (double)total / n / seconds;
        state.counters["fps_slowest_client"] = (double)least / seconds;
        state.counters["fps_total"] = (double)total / seconds;
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;  // server, feeder and clients together
    }
}
// Six combinations, each run once: the fixed waits and windows alone take 1.1 + 1.5 + 3.0 = 5.6 s.
BENCHMARK(BM_DeliveredFps)
    ->ArgNames({"tcp", "clients"})
    ->ArgsProduct({{0, 1}, {1, 4, 32}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The server with no client and no frame: it should sleep in its wait and cost nothing.
void BM_IdleCpu(benchmark::State &state) {
    for (auto _ : state) {
        Rig rig;
        if (!rig.ok) {
            state.SkipWithError("server did not start");
            return;
        }
        // Keeps the work of starting up out of the measured window.
        usleep(200000);
        const double cpu0 = cpu_s();
        const double t0 = now_s();
        usleep(2000000);
        // usleep may sleep longer than asked, so the share is computed from the measured time. 1
        // ms of CPU in 2 s gives 0.05 percent.
        const double seconds = now_s() - t0;
        const double cpu = cpu_s() - cpu0;
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        state.counters["cpu_ms"] = 1000.0 * cpu;
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
