// Test harness: stands in for the capture side of camrelay. Reads an Annex-B H.264 file, cuts it into
// access units with 4-byte start codes (what the board's encoder delivers) and hands them to the RTSP feed
// at a fixed frame rate, in a loop, while the service switch thread follows /etc/PLAINCODE.
//
//   camrelay_feed_harness --file clip.h264 [--port 554] [--bind 127.0.0.1] [--fps 25]
//                         [--period-ms 2000] [--settle-ms 500] [--frames N]
// Ends on SIGINT or SIGTERM (or after N frames), tearing the service down.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "rtspServer.h"
#include "uvs_log.h"

namespace {

volatile sig_atomic_t g_quit = 0;

void on_signal(int) { g_quit = 1; }

struct nal_unit {
    size_t start;  // first byte after the start code
    size_t end;
};

std::vector<nal_unit> split_nal_units(const std::vector<uint8_t> &d) {
    std::vector<nal_unit> out;
    size_t i = 0;
    const size_t n = d.size();
    auto find_sc = [&](size_t from) -> size_t {
        for (size_t k = from; k + 3 <= n; ++k) {
            if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1) {
                return k;
            }
        }
        return n;
    };
    i = find_sc(0);
    while (i < n) {
        const size_t start = i + 3;
        size_t next = find_sc(start);
        size_t end = next;
        while (end > start && next < n && d[end - 1] == 0) {
            --end;  // zeros before the next start code belong to it
        }
        if (start < end) {
            out.push_back({start, end});
        }
        i = next;
    }
    return out;
}

// Groups the units into access units: a picture's slice (first_mb_in_slice 0) or a parameter set, SEI or
// delimiter after a picture starts the next one.
std::vector<std::vector<uint8_t>> access_units(const std::vector<uint8_t> &d) {
    std::vector<std::vector<uint8_t>> aus;
    std::vector<uint8_t> cur;
    bool has_picture = false;
    for (const nal_unit &u : split_nal_units(d)) {
        const int type = d[u.start] & 0x1f;
        const bool vcl = type == 1 || type == 5;
        const bool first_slice = vcl && u.end > u.start + 1 && (d[u.start + 1] & 0x80) != 0;
        const bool starts_au = (has_picture && (type == 6 || type == 7 || type == 8 || type == 9)) ||
                               (has_picture && first_slice);
        if (starts_au && !cur.empty()) {
            aus.push_back(cur);
            cur.clear();
            has_picture = false;
        }
        static const uint8_t sc[4] = {0, 0, 0, 1};
        cur.insert(cur.end(), sc, sc + 4);
        cur.insert(cur.end(), d.begin() + (long)u.start, d.begin() + (long)u.end);
        has_picture = has_picture || vcl;
    }
    if (!cur.empty()) {
        aus.push_back(cur);
    }
    return aus;
}

bool read_file(const char *path, std::vector<uint8_t> *out) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
    }
    fclose(f);
    return true;
}

void usage(const char *name) {
    fprintf(stderr,
            "Usage: %s --file clip.h264 [--port N] [--bind ADDR] [--fps N] [--period-ms N] [--settle-ms N] "
            "[--frames N]\n",
            name);
}

}  // namespace

int main(int argc, char **argv) {
    const char *file = nullptr;
    const char *bind_addr = nullptr;
    rtsp_service_options opt = {RTSP_DEFAULT_PORT, 2000, 500};
    long fps = 25;
    long max_frames = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            usage(argv[0]);
            return 2;
        }
        const char *v = argv[++i];
        if (a == "--file") {
            file = v;
        } else if (a == "--port") {
            opt.port = (uint32_t)strtoul(v, nullptr, 10);
        } else if (a == "--bind") {
            bind_addr = v;
        } else if (a == "--fps") {
            fps = strtol(v, nullptr, 10);
        } else if (a == "--period-ms") {
            opt.period_ms = (uint32_t)strtoul(v, nullptr, 10);
        } else if (a == "--settle-ms") {
            opt.settle_ms = (uint32_t)strtoul(v, nullptr, 10);
        } else if (a == "--frames") {
            max_frames = strtol(v, nullptr, 10);
        } else {
            usage(argv[0]);
            return 2;
        }
    }
    std::vector<uint8_t> data;
    if (file == nullptr || fps <= 0 || !read_file(file, &data)) {
        usage(argv[0]);
        return 2;
    }
    const std::vector<std::vector<uint8_t>> aus = access_units(data);
    if (aus.empty()) {
        fprintf(stderr, "no H.264 access unit in %s\n", file);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    log_open("uvs.log");
    if (bind_addr != nullptr && rtsp_set_bind_address(bind_addr) != 0) {
        fprintf(stderr, "bad bind address %s\n", bind_addr);
        return 2;
    }
    rtsp_service_set_options(&opt);
    if (rtsp_service_start() != 0) {
        fprintf(stderr, "cannot start the service switch\n");
        return 1;
    }
    fprintf(stderr, "feeding %zu access units at %ld fps, port %u\n", aus.size(), fps, (unsigned)opt.port);

    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long period_ns = 1000000000L / fps;
    for (long k = 0; !g_quit && (max_frames < 0 || k < max_frames); ++k) {
        const std::vector<uint8_t> &au = aus[(size_t)k % aus.size()];
        rtsp_feed_frame(au.data(), (uint32_t)au.size());
        // The next picture at least half a period later, on the grid: a camera that falls behind drops
        // pictures rather than sending a burst, whose capture times (in milliseconds) could be equal.
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long soonest = (long long)now.tv_sec * 1000000000LL + now.tv_nsec + period_ns / 2;
        do {
            next.tv_nsec += period_ns;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                next.tv_sec += 1;
            }
        } while ((long long)next.tv_sec * 1000000000LL + next.tv_nsec < soonest);
        while (!g_quit && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
    rtsp_service_stop();
    return 0;
}
