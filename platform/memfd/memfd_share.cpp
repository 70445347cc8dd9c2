/*
 * Shares a block of memory between processes by passing its descriptor over a Unix socket.
 * memfd_server_init creates and maps the memory and starts a thread that sends the descriptor and
 * size to each client it accepts; memfd_client_get is the receiving side and leaves the mapping to
 * its caller. The server's state is a heap Priv whose pointer lives in the context from init to
 * memfd_uninit. A failed init leaves its partial state attached, so memfd_uninit must follow it as
 * well, and until then another init is refused.
 */
#include "memfd_share.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "devroot.h"

namespace {

struct Priv {
    int memfd;
    int listen_fd;
    int wake[2];  // closing the serve thread: a byte on wake[1]
    pthread_t thread;
    // Tells memfd_uninit whether thread holds a real thread to join.
    bool thread_running;
    bool sock_bound;
    // A copy, so that the thread and the munmap use the size that was mapped even if the context's
    // field changes.
    uint32_t size;
    char bound_path[sizeof(sockaddr_un::sun_path)];
};

// The context's private bytes hold a pointer to the server state; all zero means none.
Priv *priv_of(MemfdContext *ctx) {
    Priv *p = nullptr;
    // Copied as bytes, so the private area needs no pointer type or alignment. It must be zeroed
    // before the first init, or stray bytes would pass for a pointer.
    memcpy(&p, ctx->priv, sizeof p);
    return p;
}

void set_priv(MemfdContext *ctx, Priv *p) {
    memcpy(ctx->priv, &p, sizeof p);
}

// The size travels as four bytes, lowest first: 4096 goes out as 00 10 00 00. A stream socket
// needs at least one byte of ordinary data to carry a descriptor.
int send_fd(int sock, int fd, uint32_t size) {
    uint8_t word[4] = {(uint8_t)size, (uint8_t)(size >> 8), (uint8_t)(size >> 16), (uint8_t)(size >> 24)};
    struct iovec iov = {word, sizeof word};
    // The union gives the byte buffer the alignment a cmsghdr needs.
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } ctl;
    memset(&ctl, 0, sizeof ctl);
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl.buf;
    msg.msg_controllen = sizeof ctl.buf;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    // MSG_NOSIGNAL turns a client that has already hung up into an error return instead of a
    // SIGPIPE that could end the process.
    return sendmsg(sock, &msg, MSG_NOSIGNAL) == (ssize_t)sizeof word ? 0 : -1;
}

void *serve(void *arg) {
    Priv *p = static_cast<Priv *>(arg);
    const uint32_t size = p->size;
    for (;;) {
        struct pollfd fds[2] = {{p->listen_fd, POLLIN, 0}, {p->wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return nullptr;
        }
        // Checked before the listener, so a stop request wins over clients still waiting.
        if (fds[1].revents != 0) {
            return nullptr;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int c = accept4(p->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // The result is not needed: a client that gets no full message fails on its own
                // side. A message already queued stays readable after the close.
                send_fd(c, p->memfd, size);
                close(c);
            }
        }
    }
}

}  // namespace

extern "C" {

int memfd_server_init(MemfdContext *ctx) {
    if (ctx == nullptr || ctx->memfd_name == nullptr || ctx->sock_path == nullptr || ctx->size == 0) {
        return -1;
    }
    if (priv_of(ctx) != nullptr) {
        return -1;  // already serving
    }
    Priv *p = new Priv();
    // Attached before the first step that can fail, with the descriptors set to -1 next, so that
    // memfd_uninit can tell what was opened.
    set_priv(ctx, p);
    p->memfd = -1;
    p->listen_fd = -1;
    p->wake[0] = p->wake[1] = -1;
    p->size = ctx->size;
    ctx->addr = nullptr;

    // The name is only a label; keep its last component.
    const char *label = strrchr(ctx->memfd_name, '/');
    label = label != nullptr ? label + 1 : ctx->memfd_name;
    p->memfd = memfd_create(label, MFD_CLOEXEC);
    // A new memfd is empty; without a length, touching the mapping would raise SIGBUS.
    if (p->memfd < 0 || ftruncate(p->memfd, (off_t)ctx->size) != 0) {
        return -1;
    }
    void *addr = mmap(nullptr, ctx->size, PROT_READ | PROT_WRITE, MAP_SHARED, p->memfd, 0);
    if (addr == MAP_FAILED) {
        return -1;
    }
    ctx->addr = addr;

    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    // A result that reaches the buffer size is taken as a path that did not fit. This also bounds
    // the strcpy below, as both buffers have the same size.
    if (devroot_path(ctx->sock_path, p->bound_path, sizeof p->bound_path) >= sizeof p->bound_path) {
        return -1;
    }
    strcpy(sa.sun_path, p->bound_path);
    p->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (p->listen_fd < 0) {
        return -1;
    }
    // bind fails when the path already exists.
    unlink(p->bound_path);  // a socket left by an earlier run
    if (bind(p->listen_fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        return -1;
    }
    p->sock_bound = true;
    // The pipe has to exist before the thread starts, because serve polls its read end from the
    // first round.
    if (listen(p->listen_fd, 8) != 0 || pipe2(p->wake, O_CLOEXEC) != 0) {
        return -1;
    }
    if (pthread_create(&p->thread, nullptr, serve, p) != 0) {
        return -1;
    }
    pthread_setname_np(p->thread, "memfd_serve");
    p->thread_running = true;
    return 0;
}

void memfd_uninit(MemfdContext *ctx) {
    if (ctx == nullptr) {
        return;
    }
    Priv *p = priv_of(ctx);
    if (p == nullptr) {
        return;  // never initialised: nothing is ours to close
    }
    // The thread goes first: it still uses the descriptors and the Priv released below.
    if (p->thread_running) {
        const char b = 1;
        ssize_t n = write(p->wake[1], &b, 1);
        (void)n;
        pthread_join(p->thread, nullptr);
        p->thread_running = false;
    }
    // Descriptors still at -1 were never opened. Clients that hold their own descriptor keep the
    // memory alive after this.
    for (int *fd : {&p->listen_fd, &p->wake[0], &p->wake[1], &p->memfd}) {
        if (*fd >= 0) {
            close(*fd);
        }
        *fd = -1;
    }
    // Only a path this server bound is removed, not one belonging to somebody else after a failed
    // bind.
    if (p->sock_bound) {
        unlink(p->bound_path);
        p->sock_bound = false;
    }
    if (ctx->addr != nullptr) {
        munmap(ctx->addr, p->size);
        ctx->addr = nullptr;
    }
    // With the pointer cleared the context can be initialised again, and a second uninit does
    // nothing.
    set_priv(ctx, nullptr);
    delete p;
}

// fd and size are written only on success, and the caller then owns the descriptor and must close
// it. The timeout covers the wait for the message, not the connect; a negative one waits without
// limit.
int memfd_client_get(const char *sock_path, int *fd, uint32_t *size, int timeout_ms) {
    if (sock_path == nullptr || fd == nullptr || size == nullptr) {
        return -1;
    }
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (devroot_path(sock_path, sa.sun_path, sizeof sa.sun_path) >= sizeof sa.sun_path) {
        return -1;
    }
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -1;
    }
    int rc = -1;
    struct pollfd pfd = {s, POLLIN, 0};
    uint8_t word[4];
    struct iovec iov = {word, sizeof word};
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } ctl;
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl.buf;
    msg.msg_controllen = sizeof ctl.buf;
    if (connect(s, (struct sockaddr *)&sa, sizeof sa) == 0 && poll(&pfd, 1, timeout_ms) == 1 &&
        recvmsg(s, &msg, MSG_CMSG_CLOEXEC) == (ssize_t)sizeof word) {
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        // Accepts only a control message that carries exactly one descriptor.
        if (c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
            memcpy(fd, CMSG_DATA(c), sizeof(int));
            *size = (uint32_t)word[0] | (uint32_t)word[1] << 8 | (uint32_t)word[2] << 16 |
                    (uint32_t)word[3] << 24;
            rc = 0;
        }
    }
    close(s);
    return rc;
}

}  // extern "C"
