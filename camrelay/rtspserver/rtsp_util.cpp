/*
 * System-call helpers that set up descriptors, epoll interest and thread attributes, plus a
 * bounded text append. Those that return a value give -1 on failure, and the epoll and bind
 * helpers take the epoll descriptor and local address from g_srv_mgr, which must be set before
 * they are called.
 */
#include "rtsp_util.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rtsp_types.h"
#include "uvs_log.h"

int set_resource_limit(int *limit) {
    if (limit == nullptr) {
        LOGD("NULL POINT\n");
        return -1;
    }
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = (rlim_t)*limit;
    if (setrlimit(RLIMIT_NOFILE, &lim) == 0) {
        return 0;
    }
    // EINVAL and EPERM mean the requested value was not allowed, so the soft limit is raised to
    // the existing hard limit instead and *limit receives what was obtained, capped to fit an int.
    // Other errors end the attempt.
    if (errno != EINVAL && errno != EPERM) {
        LOGE("Set resource limit error");
        return -1;
    }
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        LOGE("Get resource limit error");
        return -1;
    }
    lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
        LOGE("Set resource limit error");
        return -1;
    }
    *limit = lim.rlim_max > 0x7fffffff ? 0x7fffffff : (int)lim.rlim_max;
    return 0;
}

int set_block_mode(int sd, int blocking) {
    int flags = fcntl(sd, F_GETFL, 0);
    if (flags < 0) {
        LOGE("Get flags of socket error");
        return -1;
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(sd, F_SETFL, flags) < 0) {
        LOGE("Set flags of socket error");
        return -1;
    }
    return 0;
}

// Returns a bound, non-blocking socket that is not listening yet; the caller owns it.
int create_and_bind(uint16_t port) {
    int sd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sd < 0) {
        LOGD("Create RTSP server listening socket error");
        return -1;
    }
    // Lets a restarted server bind the port while old connections linger in TIME_WAIT.
    int on = 1;
    if (setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        LOGD("Set listening socket option[SO_REUSEADDR] error");
        close(sd);
        return -1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = g_srv_mgr.bind_addr;
    if (bind(sd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        LOGD("Bind listening sockaddr to local port[%hd] error: %s\n", (short)port, strerror(errno));
        close(sd);
        return -1;
    }
    return sd;
}

int epoll_add_event(int sd, uint32_t events) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = events;
    ev.data.fd = sd;
    if (epoll_ctl(g_srv_mgr.epoll_fd, EPOLL_CTL_ADD, sd, &ev) != 0) {
        LOGE("add fd to epoll events error");
        return -1;
    }
    return 0;
}

// Replaces the whole event mask, so callers pass every event they still want, not just the added
// one.
int epoll_mod_event(int sd, uint32_t events) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = events;
    ev.data.fd = sd;
    if (epoll_ctl(g_srv_mgr.epoll_fd, EPOLL_CTL_MOD, sd, &ev) != 0) {
        LOGE("modify fd to epoll events error");
        return -1;
    }
    return 0;
}

// After success the caller must destroy the attributes; after failure nothing is left to destroy.
int init_thread_attr(pthread_attr_t *attr, size_t stack_size) {
    if (pthread_attr_init(attr) != 0) {
        return -1;
    }
    if (pthread_attr_setstacksize(attr, stack_size) != 0) {
        pthread_attr_destroy(attr);
        return -1;
    }
    return 0;
}

void appendf(char *out, size_t cap, size_t *used, const char *fmt, ...) {
    // Needs room for one character and the NUL; this also keeps the subtractions below from
    // wrapping.
    if (*used + 1 >= cap) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out + *used, cap - *used, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote. With cap 10, *used 6 and six
    // characters, three fit and *used stops at 9, so later calls return at once.
    if (n > 0) {
        *used += (size_t)n < cap - *used ? (size_t)n : cap - *used - 1;
    }
}
