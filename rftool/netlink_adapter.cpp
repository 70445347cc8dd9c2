/*
 * Carries host-interface messages over one raw netlink socket, adding a 16-byte header on the way
 * out and stripping it on the way in. adapter_connect opens and binds the socket, notes the peer
 * and allocates the receive buffer, and sends and receives are refused until it has succeeded.
 * Both receive calls go through receive_once, which reads into that one shared buffer before
 * copying the payload out, so one thread at a time may receive. Protocol and peer are looked up
 * during the connect, so later changes to them wait for the next one.
 */
#include "netlink_adapter.h"

#include <errno.h>
#include <linux/netlink.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> g_fd{-1};
struct sockaddr_nl g_local;
struct sockaddr_nl g_peer;
uint8_t *g_rxbuf = nullptr;

// Negative means no setter was called. The peer is held in 64 bits so that -1 stays distinct from
// large 32-bit port ids.
int g_protocol_set = -1;
int64_t g_peer_set = -1;

const size_t kRxBufLen = ADAPTER_NL_HDR_LEN + ADAPTER_MAX_PAYLOAD;

// Base 0 accepts decimal, hex and octal, so "30" and "0x1e" both give 30. Text with trailing
// characters, such as "30x", yields the fallback.
long env_number(const char *name, long fallback) {
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0') {
        return fallback;
    }
    char *end = nullptr;
    long n = strtol(v, &end, 0);
    return (end != nullptr && *end == '\0') ? n : fallback;
}

uint32_t peer_port() {
    if (g_peer_set >= 0) {
        return (uint32_t)g_peer_set;
    }
    return (uint32_t)env_number("RFPROBE_NETLINK_PEER", 0);
}

void put_u32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Returns the bytes copied, 0 when there is nothing to deliver, or -1 when the socket is closed or
// a blocking read fails. A failed non-blocking read counts as 0, which lets a polling caller carry
// on.
int receive_once(const char *who, void *buf, int max, int flags) {
    int fd = g_fd.load();
    if (fd < 0 || g_rxbuf == nullptr) {
        printf("%s socket is not ready!\n", who);
        return -1;
    }
    struct sockaddr_nl from;
    memset(&from, 0, sizeof(from));
    struct iovec iov = {g_rxbuf, kRxBufLen};
    struct msghdr mh;
    memset(&mh, 0, sizeof(mh));
    mh.msg_name = &from;
    mh.msg_namelen = sizeof(from);
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    ssize_t got = recvmsg(fd, &mh, flags);
    if (got < 0 && !(flags & MSG_DONTWAIT)) {
        return -1;
    }
    if (got <= ADAPTER_NL_HDR_LEN) {
        return 0;  // nothing, or a bare header
    }
    // What does not fit is lost, because the read has already consumed the datagram: with 100
    // bytes received and max 50, the payload is 84 and 50 are copied.
    size_t payload = (size_t)got - ADAPTER_NL_HDR_LEN;
    size_t n = payload;
    if (n > ADAPTER_MAX_PAYLOAD) n = ADAPTER_MAX_PAYLOAD;
    if (max < 0) max = 0;
    if (n > (size_t)max) n = (size_t)max;
    memcpy(buf, g_rxbuf + ADAPTER_NL_HDR_LEN, n);
    return (int)n;
}

}  // namespace

void adapter_set_protocol(int protocol) { g_protocol_set = protocol; }

void adapter_set_peer(uint32_t port_id) {
    g_peer_set = port_id == 0xFFFFFFFFu ? -1 : (int64_t)port_id;
}

int adapter_protocol(void) {
    if (g_protocol_set >= 0) {
        return g_protocol_set;
    }
    return (int)env_number("RFPROBE_NETLINK_PROTOCOL", ADAPTER_NETLINK_PROTOCOL_DEFAULT);
}

int adapter_fd(void) { return g_fd.load(); }

int adapter_connect(void) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, adapter_protocol());
    if (fd < 0) {
        printf("%s socket error(%d)!\n", "adapter_connect", fd);
        return -1;
    }
    memset(&g_local, 0, sizeof(g_local));
    g_local.nl_family = AF_NETLINK;
    // The process id serves as the local port id. The kernel refuses a port id already bound on
    // the same protocol.
    g_local.nl_pid = (uint32_t)getpid();
    g_local.nl_groups = 0;
    int rc = bind(fd, (struct sockaddr *)&g_local, sizeof(g_local));
    if (rc < 0) {
        printf("%s bind error(%d)!\n", "adapter_connect", rc);
        close(fd);
        return rc;
    }
    memset(&g_peer, 0, sizeof(g_peer));
    g_peer.nl_family = AF_NETLINK;
    g_peer.nl_pid = peer_port();
    g_peer.nl_groups = 0;
    g_rxbuf = (uint8_t *)calloc(1, kRxBufLen);
    if (g_rxbuf == nullptr) {
        printf("%s malloc failed!\n", "adapter_connect");
        close(fd);
        return -1;
    }
    // Published last, so whoever sees an open descriptor also finds the buffer and the peer
    // address ready.
    g_fd.store(fd);
    return 0;
}

void adapter_disconnect(void) {
    // The exchange hands the descriptor to a single caller, so it is closed once. Receiving must
    // have ended by now, since the buffer is freed below.
    int fd = g_fd.exchange(-1);
    if (fd > 0) {
        close(fd);
    }
    free(g_rxbuf);
    g_rxbuf = nullptr;
}

int adapter_sendmsg(const void *msg, int len) {
    int fd = g_fd.load();
    if (fd < 0) {
        printf("%s socket is not ready!\n", "adapter_sendmsg");
        return -1;
    }
    if (len < 0 || msg == nullptr) {
        return -1;
    }
    // Rounds header plus message up to a multiple of 4: len 5 gives 21, sent as 24. The 64-bit sum
    // cannot overflow for a huge len, and the frame limit leaves at most 1520 message bytes.
    long long total = ((long long)len + ADAPTER_NL_HDR_LEN + 3) & ~3LL;
    if (total > ADAPTER_MAX_FRAME) {
        printf("%s msg len is too big(%lld)!\n", "adapter_sendmsg", total);
        return -1;
    }
    // Zero-filled: header fields the driver does not define and the padding go out as zeros.
    uint8_t *frame = (uint8_t *)calloc(1, (size_t)total);
    if (frame == nullptr) {
        printf("%s malloc failed!\n", "adapter_sendmsg");
        return -12;
    }
    put_u32(frame, (uint32_t)total);
    put_u32(frame + 12, (uint32_t)getpid());
    memcpy(frame + ADAPTER_NL_HDR_LEN, msg, (size_t)len);

    struct iovec iov = {frame, (size_t)total};
    struct msghdr mh;
    memset(&mh, 0, sizeof(mh));
    mh.msg_name = &g_peer;
    mh.msg_namelen = sizeof(g_peer);
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    ssize_t sent = sendmsg(fd, &mh, 0);
    free(frame);
    // Padding is counted, so len 5 returns 8 rather than 5. A failed sendmsg comes out as -17, so
    // callers should test for a negative result, not for -1.
    return (int)(sent - ADAPTER_NL_HDR_LEN);
}

int adapter_recvmsg_nb(void *buf, int max) {
    return receive_once("adapter_recvmsg_nb", buf, max, MSG_DONTWAIT);
}

int adapter_recvmsg(void *buf, int max, int timeout_ms) {
    if (timeout_ms <= 0) {
        return receive_once("adapter_recvmsg", buf, max, 0);
    }
    // Rounds up to whole 100 ms periods: 250 ms gives 3 attempts.
    int attempts = (timeout_ms + 99) / 100;
    for (int i = 0; i < attempts; ++i) {
        int n = receive_once("adapter_recvmsg", buf, max, MSG_DONTWAIT);
        if (n != 0) {
            return n;
        }
        // Wait out the 100 ms period, but wake as soon as a datagram is there.
        struct pollfd p = {g_fd.load(), POLLIN, 0};
        // Another thread may have closed the socket since the read. poll ignores a negative
        // descriptor and would merely sleep.
        if (p.fd < 0) {
            return -1;
        }
        poll(&p, 1, 100);
    }
    return 0;
}
