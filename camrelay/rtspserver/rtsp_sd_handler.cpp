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

#include "rtsp_session.h"
#include "rtsp_util.h"
#include "uvs_log.h"

namespace {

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
            return;
        }
    }
}

int handle_lsn_sd(sd_handler *handler, uint32_t events) {
    (void)events;
    const int lsn = handler->sd;
    // Edge-triggered: take every pending connection, or the rest would wait for the next newcomer.
    for (;;) {
        struct sockaddr_in peer;
        socklen_t len = sizeof peer;
        int sd = accept4(lsn, (struct sockaddr *)&peer, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (sd < 0) {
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
        LOGD("Accept one connection from [%s:%d]\n", ip, (int)ntohs(peer.sin_port));
        int on = 1;
        if (setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            LOGE("Set RTSP socket option [TCP_NODELAY] error");
            close(sd);
            continue;
        }
        if (create_rtsp_session(sd) != 0) {
            LOGD("create RTSP session failed\n");
            close(sd);
            continue;
        }
        if (epoll_add_event(sd, EPOLLIN | EPOLLET) != 0) {
            destroy_rtsp_sess_contain_sd(sd);
        }
    }
}

int handle_rtsp_sd(sd_handler *handler, uint32_t events) {
    rtsp_sess *sess = static_cast<rtsp_sess *>(handler->context);
    if (events & EPOLLIN) {
        if (receive_msg_from_client(sess) != 0) {
            return 0;  // the session is gone
        }
    }
    if (events & EPOLLOUT) {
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
        uint32_t kind = handler->sd == sess->track[0].rtp_sd ? SEND_BUF_RTP0 : SEND_BUF_RTP1;
        if (consume_send_buf(sess, kind) != 0) {
            LOGD("[p_sess:%p]trace rtp\r\n", (void *)sess);
            destroy_rtsp_sess(sess);
        }
    }
    return 0;
}

int handle_rtcp_sd(sd_handler *handler, uint32_t events) {
    (void)handler;
    (void)events;
    return 0;
}
