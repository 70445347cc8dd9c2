/*
 * Runs the RTSP server's life cycle and its event loop. rtsp_startService sets everything up
 * through rtsp_openService, then starts a thread that repeats rtsp_serveRound until the running
 * flag is cleared or a round returns -1. A round waits in epoll, passes descriptor events to their
 * handlers and then runs the due tasks, so handlers and tasks share one thread. Port, descriptors
 * and flags live in g_srv_mgr; stopping clears the flag, wakes the thread and joins it before the
 * lists are freed.
 */
#include "rtspLib.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "rtsp_rtp.h"
#include "rtsp_sd_handler.h"
#include "rtsp_session.h"
#include "rtsp_task.h"
#include "rtsp_util.h"
#include "uvs_log.h"

rtsp_srv_mgr g_srv_mgr;

// 64 connections with a UDP pair each stay far below the descriptor limit of 1000; a queue of 64 KiB holds
// a few frames at the encoder's 2 Mbit/s (a larger frame still goes whole once the queue has room). A host
// may watch in a few programs at once; seven hosts at their share still leave a new one room.
const rtsp_limits kRtspDefaultLimits = {64, 5000000, 60000, 64 * 1024, 10000000, 8, 8, 4, 4};

namespace {

rtsp_limits g_limits = kRtspDefaultLimits;

constexpr int kMaxEvents = 128;

// Setting the descriptor to -1 makes a second call harmless: the number may belong to another open
// file by then.
void close_fd(int *fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

void rtspsrv_print_info() {
    LOGI("RTSPLib Version: v%d.%d.%d\n", 1, 0, 1);
    LOGI("Build date and time: %s, %s\n", __DATE__, __TIME__);
    LOGI("RTSP server port: %u\n", (unsigned)g_srv_mgr.port);
}

void *rtspsrv_mainThread(void *arg) {
    rtsp_srv_mgr *mgr = static_cast<rtsp_srv_mgr *>(arg);
    LOGD("RTSPserver mainThread start pid[%u] ...\n", (unsigned)getpid());
    while (mgr->running.load() && rtsp_serveRound(-1) >= 0) {
    }
    LOGD("RTSPserver mainThread exit pid[%u] ...\n", (unsigned)getpid());
    return nullptr;
}

// Undoes a full or a partial rtsp_openService, since close_fd passes over descriptors still at -1.
// No server thread may be running, as this frees the sessions and tasks a round works on.
void release_everything() {
    deinit_rtsp_sess_list();
    free_all_delay_tasks();
    deinit_delay_task_list();
    deinit_sd_handler_list();
    close_fd(&g_srv_mgr.listen_fd);
    close_fd(&g_srv_mgr.wake_fd);
    close_fd(&g_srv_mgr.epoll_fd);
    rtp_reset_readers();
}

}  // namespace

uint32_t rtsp_check_port(uint32_t port) {
    // One unsigned comparison covers both ends: 0 wraps to 4294967295 and 65535 gives 65534, so
    // both get 554, while 65534 gives 65533 and is kept.
    if (port - 1u > 65533u) {
        LOGD("\033[31m    *** RTSP SERVER PORT MUST BE SET 0-65535 ***\033[0m\n");
        LOGD("use default rtspLib port\n");
        return 554;
    }
    return port;
}

int rtsp_set_bind_address(const char *ipv4) {
    struct in_addr a;
    if (ipv4 == nullptr || inet_pton(AF_INET, ipv4, &a) != 1) {
        return -1;
    }
    g_srv_mgr.bind_addr = a.s_addr;
    return 0;
}

void rtsp_set_limits(const rtsp_limits *limits) { g_limits = limits != nullptr ? *limits : kRtspDefaultLimits; }

const rtsp_limits &rtsp_get_limits() { return g_limits; }

bool rtsp_peer_may_take(uint32_t mine, uint32_t used, uint32_t total, uint32_t per_peer, uint32_t for_new_peers) {
    if (used >= total) {
        return false;
    }
    // With the default session limits (64 in all, 8 per address, 8 kept back), an address holding
    // 3 may take another at 55 used, as 55 + 8 < 64, but not at 56. An address holding none may
    // until all 64 are used.
    return mine == 0 || (mine < per_peer && used + for_new_peers < total);
}

bool rtsp_isRunning() { return g_srv_mgr.running.load() != 0; }

int rtsp_serveRound(int wait_ms) {
    rtsp_srv_mgr *mgr = &g_srv_mgr;
    if (check_send_queue() != 0) {
        usleep(50);
        return 0;
    }
    const int32_t delay = get_next_delay();
    // Rounded up: a wait that ends before the task is due would only spin until it is.
    int timeout = delay < 0 ? -1 : (int)((delay + 999) / 1000);
    // The caller's limit can shorten the wait but not lengthen it: a task due in 1500 us gives 2
    // ms, which a wait_ms of 10 leaves alone and a wait_ms of 0 cuts to 0.
    if (wait_ms >= 0 && (timeout < 0 || timeout > wait_ms)) {
        timeout = wait_ms;
    }
    struct epoll_event events[kMaxEvents];
    int n;
    // A signal does not end the round while the service runs; once it is stopped, EINTR leads to
    // the -1 below.
    do {
        n = epoll_wait(mgr->epoll_fd, events, kMaxEvents, timeout);
    } while (n < 0 && errno == EINTR && mgr->running.load());
    if (n < 0) {
        if (errno != EINTR) {
            LOGD("epoll_wait for listen socket error");
        }
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        const int sd = events[i].data.fd;
        if (sd == mgr->wake_fd) {
            uint64_t v;
            // Reading resets the eventfd's counter; left unread, it would end the next wait at
            // once.
            if (read(mgr->wake_fd, &v, sizeof v) < 0) {
                // nothing to do: the running flag says what the wake-up was for
            }
            continue;
        }
        if (events[i].events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
            LOGD("epoll_wait error occured on this fd[%d]\n", sd);
            destroy_rtsp_sess_contain_sd(sd);
            continue;
        }
        dispatch_sd_event(sd, events[i].events);
    }
    // Tested again after the handlers, so that no task is started once a stop came in during the
    // wait.
    if (!mgr->running.load()) {
        return -1;
    }
    run_delay_task();
    return n;
}

int rtsp_openService(uint32_t port, rtsp_stream_cb stream_cb) {
    if (g_srv_mgr.running.load()) {
        LOGE("rtsp server already started\n");
        return -1;
    }
    g_srv_mgr.port = rtsp_check_port(port);
    g_srv_mgr.stream_cb = stream_cb;
    // Zero is a valid descriptor, so all three start at -1; otherwise release_everything could
    // close one that this start never opened.
    g_srv_mgr.epoll_fd = -1;
    g_srv_mgr.listen_fd = -1;
    g_srv_mgr.wake_fd = -1;
    init_rtsp_sess_list();
    init_sd_handler_list();
    init_delay_task_list();
    rtp_reset_readers();
    rtp_reset_send_rate();

    // Everything that can fail is done here, so that a start that cannot serve is reported as failure.
    int limit = 1000;
    if (set_resource_limit(&limit) != 0) {
        LOGD("set_resource_limit failed");
        return -1;
    }
    g_srv_mgr.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (g_srv_mgr.epoll_fd < 0) {
        LOGE("Create epoll file descriptor error");
        return -1;
    }
    g_srv_mgr.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_srv_mgr.wake_fd < 0 || epoll_add_event(g_srv_mgr.wake_fd, EPOLLIN) != 0) {
        release_everything();
        return -1;
    }
    g_srv_mgr.listen_fd = create_and_bind((uint16_t)g_srv_mgr.port);
    if (g_srv_mgr.listen_fd < 0) {
        LOGD("create listen socket descriptor error");
        release_everything();
        return -1;
    }
    if (listen(g_srv_mgr.listen_fd, 10) != 0) {
        LOGE("set listen BACKLOG error");
        release_everything();
        return -1;
    }
    if (epoll_add_event(g_srv_mgr.listen_fd, EPOLLIN | EPOLLET) != 0 ||
        register_sd_handler(g_srv_mgr.listen_fd, handle_lsn_sd, &g_srv_mgr) != 0) {
        LOGD("register listen socket descriptor to epoll failed");
        release_everything();
        return -1;
    }
    // Set last, because the loop runs only while it is set and everything a round uses must exist
    // by then.
    g_srv_mgr.running = 1;
    return 0;
}

// Neither wakes nor joins a thread, so it fits a caller that runs the rounds itself, or a start
// that failed before its thread existed.
void rtsp_closeService() {
    g_srv_mgr.running = 0;
    release_everything();
}

int rtsp_startService(uint32_t port, rtsp_stream_cb stream_cb) {
    if (g_srv_mgr.thread_started) {
        LOGE("rtsp server already started\n");
        return -1;
    }
    if (rtsp_openService(port, stream_cb) != 0) {
        return -1;
    }
    pthread_attr_t attr;
    if (init_thread_attr(&attr, 3145728) != 0) {
        rtsp_closeService();
        return -1;
    }
    int rc = pthread_create(&g_srv_mgr.thread, &attr, rtspsrv_mainThread, &g_srv_mgr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        LOGD("Create thread rtsp_srv_thrd error: %s\n", strerror(rc));
        rtsp_closeService();
        return -1;
    }
    pthread_setname_np(g_srv_mgr.thread, "rtsp_srv_thrd");
    g_srv_mgr.thread_started = 1;
    rtspsrv_print_info();
    return 0;
}

int rtsp_stopService() {
    if (g_srv_mgr.thread_started) {
        // Cleared before the wake-up, so the woken thread finds it 0 and leaves its loop. The
        // eventfd stays readable until it is read, so a write that comes before the thread reaches
        // epoll_wait is not lost. The server thread must not call this, as it cannot join itself.
        g_srv_mgr.running = 0;
        uint64_t one = 1;
        if (write(g_srv_mgr.wake_fd, &one, sizeof one) < 0) {
            LOGE("wake rtsp server thread failed\n");
        }
        // Joined before anything it uses is freed; the lists are ours alone from here on.
        pthread_join(g_srv_mgr.thread, nullptr);
        g_srv_mgr.thread_started = 0;
        release_everything();
    }
    g_srv_mgr.running = 0;
    return 0;
}
