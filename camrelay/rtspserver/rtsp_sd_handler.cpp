/*
 * Maps descriptors to handlers and reacts to their epoll events. dispatch_sd_event looks up the
 * descriptor in one list and calls its handler with the session as context. The listening handler
 * turns connections into sessions; the others read requests, send the head of the session's queue
 * or take RTCP as a sign of life. A handler may destroy its session and with it the list node it
 * was called through, so nothing may touch either afterwards.
 */
#include "rtsp_sd_handler.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rtspLib.h"
#include "rtsp_session.h"
#include "rtsp_task.h"
#include "rtsp_util.h"
#include "uvs_log.h"

namespace {

// The cast works only while link is the first member of sd_handler.
sd_handler *as_handler(rtsp_list *node) { return reinterpret_cast<sd_handler *>(node); }

}  // namespace

void init_sd_handler_list() { list_init(&g_srv_mgr.handler_list); }

void deinit_sd_handler_list() {
    while (!list_empty(&g_srv_mgr.handler_list)) {
        sd_handler *h = as_handler(g_srv_mgr.handler_list.next);
        list_del(&h->link);
        free(h);
    }
}

// Does not look for an existing entry. Lookups stop at the first match, so a descriptor has to be
// unregistered before its number is used again.
int register_sd_handler(int sd, sd_handler_fn fn, void *context) {
    sd_handler *h = static_cast<sd_handler *>(calloc(1, sizeof(sd_handler)));
    if (h == nullptr) {
        LOGE("Allocate memory for struct sd_handler failed!\n");
        return -1;
    }
    h->sd = sd;
    h->fn = fn;
    h->context = context;
    list_add_tail(&g_srv_mgr.handler_list, &h->link);
    return 0;
}

// Removes the first match and returns at once, since n is freed and its next pointer with it. An
// unknown descriptor is ignored.
void unregister_sd_handler(int sd) {
    for (rtsp_list *n = g_srv_mgr.handler_list.next; n != &g_srv_mgr.handler_list; n = n->next) {
        if (as_handler(n)->sd == sd) {
            list_del(n);
            free(as_handler(n));
            return;
        }
    }
}

void dispatch_sd_event(int sd, uint32_t events) {
    for (rtsp_list *n = g_srv_mgr.handler_list.next; n != &g_srv_mgr.handler_list; n = n->next) {
        sd_handler *h = as_handler(n);
        if (h->sd == sd) {
            h->fn(h, events);
            // Leave without another look at h or n: the handler may have freed them by destroying
            // the session. Events for a descriptor without a handler are dropped.
            return;
        }
    }
}

// Takes each connection through the session limits, the socket options, the session and last the
// epoll set. Returns 0 once no connection is pending and -1 when accept fails for good.
int handle_lsn_sd(sd_handler *handler, uint32_t events) {
    (void)events;
    const int lsn = handler->sd;
    // Edge-triggered: take every pending connection, or the rest would wait for the next newcomer.
    for (;;) {
        struct sockaddr_in peer;
        socklen_t len = sizeof peer;
        int sd = accept4(lsn, (struct sockaddr *)&peer, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (sd < 0) {
            // A signal or a client that gave up while waiting says nothing about the next
            // connection, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                LOGE("accept RTSP connection error");
                return -1;
            }
            return 0;
        }
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        if (!rtsp_session_allowed(peer.sin_addr.s_addr)) {
            // Accepted and closed: left pending, it would only be tried again.
            LOGW("too many connections, [%s:%d] closed\n", ip, (int)ntohs(peer.sin_port));
            close(sd);
            continue;
        }
        LOGD("Accept one connection from [%s:%d]\n", ip, (int)ntohs(peer.sin_port));
        int on = 1;
        // Without this, small RTSP answers could be held back by Nagle's algorithm.
        if (setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            LOGE("Set RTSP socket option [TCP_NODELAY] error");
            close(sd);
            continue;
        }
        // The kernel's buffer is bounded like the session's queue: grown on its own, it would take megabytes
        // for a viewer that stopped reading before the queue ever filled.
        int sndbuf = (int)rtsp_get_limits().queue_bytes;
        if (setsockopt(sd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0) {
            LOGW("Set RTSP socket option [SO_SNDBUF] error");
        }
        if (create_rtsp_session(sd) != 0) {
            LOGD("create RTSP session failed\n");
            // A failed create_rtsp_session leaves the descriptor with the caller.
            close(sd);
            continue;
        }
        if (epoll_add_event(sd, EPOLLIN | EPOLLET) != 0) {
            // The session owns the descriptor by now, so destroying it also closes sd; a close
            // here would be a second one.
            destroy_rtsp_sess_contain_sd(sd);
        }
    }
}

int handle_rtsp_sd(sd_handler *handler, uint32_t events) {
    rtsp_sess *sess = static_cast<rtsp_sess *>(handler->context);
    // Input comes first. A non-zero result means the session must not be used any more, not even
    // for output reported in the same event.
    if (events & EPOLLIN) {
        if (receive_msg_from_client(sess) != 0) {
            return 0;  // the session is gone
        }
    }
    if (events & EPOLLOUT) {
        // With interleaving, media shares this connection with the answers, so whatever is at the
        // head may go. Over UDP only RTSP answers belong here.
        if (consume_send_buf(sess, sess->intlvd_mode ? SEND_BUF_ALL : SEND_BUF_RTSP) != 0) {
            LOGD("[p_sess:%p]trace rtp\r\n", (void *)sess);
            destroy_rtsp_sess(sess);
        }
    }
    return 0;
}

int handle_rtp_sd(sd_handler *handler, uint32_t events) {
    rtsp_sess *sess = static_cast<rtsp_sess *>(handler->context);
    if (events & EPOLLOUT) {
        // Only a packet of this socket's own track may leave; if the head of the queue is of
        // another kind, consume_send_buf leaves it there.
        uint32_t kind = handler->sd == sess->track[0].rtp_sd ? SEND_BUF_RTP0 : SEND_BUF_RTP1;
        if (consume_send_buf(sess, kind) != 0) {
            LOGD("[p_sess:%p]trace rtp\r\n", (void *)sess);
            destroy_rtsp_sess(sess);
        }
    }
    return 0;
}

int handle_rtcp_sd(sd_handler *handler, uint32_t events) {
    rtsp_sess *sess = static_cast<rtsp_sess *>(handler->context);
    if ((events & EPOLLIN) == 0) {
        return 0;
    }
    const rtp_track *t = handler->sd == sess->track[0].rtcp_sd ? &sess->track[0] : &sess->track[1];
    // RTCP from the viewer is its sign of life over UDP; the reports themselves are not used. Bounded, so a
    // flood cannot hold the thread: what is left raises the next event.
    for (int k = 0; k < 64; ++k) {
        // Longer datagrams are cut off, which does no harm as the content is not read.
        uint8_t buf[1500];
        struct sockaddr_in from;
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(handler->sd, buf, sizeof buf, MSG_DONTWAIT, (struct sockaddr *)&from, &len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        // Only the address is compared, not the port, so a report sent from another port of the
        // viewer's host counts too.
        if (len >= sizeof from && from.sin_addr.s_addr == t->peer_rtcp.sin_addr.s_addr) {
            sess->alive_us = rtsp_now_us();
        }
    }
    return 0;
}
