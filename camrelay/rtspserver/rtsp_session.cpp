/*
 * Runs RTSP sessions from connection to teardown: receive buffer, request framing, answers, send
 * queue and time-outs. Bytes enter through receive_msg_from_client, which strips everything that
 * is not a request and schedules the request task once a whole one is there;
 * run_rtsp_state_machine and produce_rtsp_resp serve the later steps, guarded by req_state.
 * Answers and media share one queue per session: check_send_queue arms the socket for its head,
 * and consume_send_buf sends that buffer when the socket is writable. destroy_rtsp_sess frees the
 * session and all it owns, so callers must drop their pointer after it.
 */
#include "rtsp_session.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "rtspLib.h"
#include "rtsp_mthd_handler.h"
#include "rtsp_req_parse.h"
#include "rtsp_rtp.h"
#include "rtsp_sd_handler.h"
#include "rtsp_task.h"
#include "rtsp_util.h"
#include "uvs_log.h"

namespace {

// Both casts rely on link being the first member of the structure.
rtsp_sess *as_sess(rtsp_list *node) { return reinterpret_cast<rtsp_sess *>(node); }
send_buf *as_buf(rtsp_list *node) { return reinterpret_cast<send_buf *>(node); }

// Counts what was allocated, not len, so a short answer weighs as much as its whole buffer. As
// size does not change while the buffer is queued, add_send_buf and pop_send_buf add and subtract
// the same amount.
uint32_t buf_cost(const send_buf *b) { return (uint32_t)sizeof(send_buf) + b->size; }

// Notes when the queue became full, for the watchdog's queue time-out.
void note_queue_level(rtsp_sess *sess) {
    if (!send_queue_full(sess)) {
        sess->full_since_us = 0;
    } else if (sess->full_since_us == 0) {
        const uint64_t now = rtsp_now_us();
        // 0 stands for "not full", so a clock reading of 0 is stored as 1. The time is kept from
        // the first moment of fullness until room appears.
        sess->full_since_us = now != 0 ? now : 1;
    }
}

// A channel on which a session set up for interleaving gets its viewer's RTCP (a track's SETUP fills its
// header template).
bool interleaved_rtcp(const rtsp_sess *sess, uint8_t channel) {
    if (!sess->intlvd_mode) {
        return false;
    }
    for (const rtp_track &t : sess->track) {
        // A track without SETUP has zeros in both fields and would otherwise claim channel 0.
        if (t.hdr[0] != 0 && t.intlvd_rtcp_ch == channel) {
            return true;
        }
    }
    return false;
}

// Ends the session from its own watchdog task; a session busy with a request is tried again shortly.
int expire(rtsp_sess *sess) {
    const int r = destroy_rtsp_sess(sess);
    return r > 0 ? r : -1;
}

}  // namespace

// Removes from the front of the buffer whatever is not a request: the rest of a skipped body or
// frame, an oversized request, interleaved frames and stray line ends. It stops when the buffer is
// empty, when a request may begin at the first byte, or when more data is needed to decide.
void tidy_recv_buf(rtsp_sess *sess) {
    while (sess->recv_len > 0) {
        if (sess->skip_bytes > 0) {
            // What has not arrived yet stays in skip_bytes: for a 500-byte frame with 200 bytes
            // here, 300 are left for later reads.
            uint32_t k = sess->skip_bytes < sess->recv_len ? sess->skip_bytes : sess->recv_len;
            drop_recv_bytes(sess, k);
            sess->skip_bytes -= k;
            continue;
        }
        if (sess->discarding) {
            sess->recv_buf[sess->recv_len] = '\0';
            char *end = strstr(sess->recv_buf, "\r\n\r\n");
            if (end != nullptr) {
                drop_recv_bytes(sess, (uint32_t)(end - sess->recv_buf) + 4);
                sess->discarding = 0;
                continue;
            }
            if (sess->recv_len > 3) {
                drop_recv_bytes(sess, sess->recv_len - 3);  // the end mark may span two reads
            }
            return;
        }
        const char c = sess->recv_buf[0];
        if (c == '$') {
            if (sess->recv_len < 4) {
                return;  // a lone '$' waits for the rest of its frame header
            }
            const uint8_t *b = reinterpret_cast<const uint8_t *>(sess->recv_buf);
            if (interleaved_rtcp(sess, b[1])) {
                sess->alive_us = rtsp_now_us();  // the viewer's report on its own connection
            }
            // The length is in network order and leaves out the four header bytes: 01 2c means 300
            // bytes to skip.
            sess->skip_bytes = (uint32_t)(b[2] << 8 | b[3]);
            drop_recv_bytes(sess, 4);
            continue;
        }
        if (c == '\r' || c == '\n' || c == '\0') {
            drop_recv_bytes(sess, 1);
            continue;
        }
        return;
    }
}

namespace {

// Finds the header at the start of a line, in upper or lower case, and returns 0 without it. A
// negative number is passed on for next_request_len to reject.
long content_length(const char *head, size_t head_len) {
    const char *p = head;
    const char *end = head + head_len;
    while (p < end) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', (size_t)(end - p)));
        if (eol == nullptr) {
            break;
        }
        if ((size_t)(eol - p) > 15 && strncasecmp(p, "Content-Length:", 15) == 0) {
            return strtol(p + 15, nullptr, 10);
        }
        p = eol + 1;
    }
    return 0;
}

}  // namespace

void init_rtsp_sess_list() {
    list_init(&g_srv_mgr.sess_list);
    g_srv_mgr.sess_count = 0;
}

void deinit_rtsp_sess_list() {
    while (!list_empty(&g_srv_mgr.sess_list)) {
        rtsp_sess *sess = as_sess(g_srv_mgr.sess_list.next);
        LOGD("[p_sess:%p]trace rtp\r\n", (void *)sess);
        // destroy_rtsp_sess refuses a session that is busy with a request; without this reset the
        // loop would meet the same session for ever.
        sess->req_state = REQ_IDLE;
        destroy_rtsp_sess(sess);
    }
}

// Compares addresses only and reads nothing through sess.
bool sess_in_list(const rtsp_sess *sess) {
    for (rtsp_list *n = g_srv_mgr.sess_list.next; n != &g_srv_mgr.sess_list; n = n->next) {
        if (as_sess(n) == sess) {
            return true;
        }
    }
    return false;
}

// Sessions start with id 0 and get a real one in create_rtp_sess, so asking for 0 finds any that
// has not got that far.
bool find_sess_by_id(uint64_t sess_id) {
    for (rtsp_list *n = g_srv_mgr.sess_list.next; n != &g_srv_mgr.sess_list; n = n->next) {
        if (as_sess(n)->sess_id == sess_id) {
            return true;
        }
    }
    return false;
}

// Takes over sd only on success. On each failure the steps done so far are undone and the caller
// still has to close the descriptor.
int create_rtsp_session(int sd) {
    rtsp_sess *sess = static_cast<rtsp_sess *>(calloc(1, sizeof(rtsp_sess)));
    if (sess == nullptr) {
        LOGD("allocate memory for RTSP session failed!\n");
        return -1;
    }
    // The extra byte leaves room for a terminator behind a full buffer, as the string searches
    // need one.
    sess->recv_buf = static_cast<char *>(calloc(1, RTSP_RECV_BUF_SIZE + 1));
    if (sess->recv_buf == nullptr) {
        LOGD("allocate memory for receive buffer failed!\n");
        free(sess);
        return -1;
    }
    if (register_sd_handler(sd, handle_rtsp_sd, sess) != 0) {
        LOGD("register rtsp_sd handler failed!\n");
        free(sess->recv_buf);
        free(sess);
        return -1;
    }
    sess->rtsp_sd = sd;
    // calloc left 0 here, which is a valid descriptor number, so "none" has to be set explicitly;
    // the same goes for the track sockets below.
    sess->armed_sd = -1;
    struct sockaddr_in peer;
    socklen_t peer_len = sizeof peer;
    // If this fails, peer_addr stays 0, and the session is left out of the counts per address.
    if (getpeername(sd, (struct sockaddr *)&peer, &peer_len) == 0 && peer.sin_family == AF_INET) {
        sess->peer_addr = peer.sin_addr.s_addr;
    }
    sess->created_us = sess->alive_us = rtsp_now_us();
    for (rtp_track &t : sess->track) {
        t.rtp_sd = -1;
        t.rtcp_sd = -1;
    }
    list_init(&sess->send_queue);
    list_init(&sess->link);
    // The first line is checked when it arrives; a silent client is closed by the watchdog without holding
    // up the others.
    if (create_delay_task(watch_rtsp_sess, sess, 0) == nullptr) {
        unregister_sd_handler(sd);
        free(sess->recv_buf);
        free(sess);
        return -1;
    }
    // Linked in only after everything that can fail, so the list holds complete sessions and
    // sess_count matches it.
    list_add_front(&g_srv_mgr.sess_list, &sess->link);
    g_srv_mgr.sess_count += 1;
    return 0;
}

// Asked before the new session exists, so the counts cover only those already in the list. A peer
// of 0 is counted against no address.
bool rtsp_session_allowed(in_addr_t peer) {
    const rtsp_limits &lim = rtsp_get_limits();
    uint32_t mine = 0;
    for (rtsp_list *n = g_srv_mgr.sess_list.next; n != &g_srv_mgr.sess_list; n = n->next) {
        mine += peer != 0 && as_sess(n)->peer_addr == peer ? 1 : 0;
    }
    return rtsp_peer_may_take(mine, g_srv_mgr.sess_count, lim.max_sessions, lim.max_sessions_per_peer,
                              lim.sessions_for_new_peers);
}

// Returns 0 when the session is freed, 10000 when a request is in progress and nothing was done,
// and -1 when it is not in the list. Its form is that of a delay task, where a positive value
// means a later retry.
int destroy_rtsp_sess(void *arg) {
    rtsp_sess *sess = static_cast<rtsp_sess *>(arg);
    if (sess->req_state != REQ_IDLE) {
        return 10000;
    }
    LOGD("trace [p_sess:%p] %llu\r\n", (void *)sess, (unsigned long long)sess->sess_id);
    sess->play_state = PLAY_STATE_INIT;
    if (!sess_in_list(sess)) {
        LOGE("##### no this session in the session list\n");
        return -1;
    }
    list_del(&sess->link);
    g_srv_mgr.sess_count -= 1;
    // Before close, because the number may be given to the next connection right away and would
    // then lead to this session's handler.
    unregister_sd_handler(sess->rtsp_sd);
    close(sess->rtsp_sd);
    // Frees the buffers directly rather than through pop_send_buf, which might schedule a request
    // task for a session about to vanish.
    while (!list_empty(&sess->send_queue)) {
        send_buf *b = as_buf(sess->send_queue.next);
        list_del(&b->link);
        LOGD("[p_sess:%p]trace destroy_send_buf \r\n", (void *)sess);
        destroy_send_buf(b);
    }
    // The tasks carry sess as their argument, so they have to go before its memory does.
    destroy_sess_delay_tasks(sess);
    destroy_rtp_sess(sess);
    free(sess->recv_buf);
    free(sess);
    return 0;
}

void destroy_rtsp_sess_contain_sd(int sd) {
    for (rtsp_list *n = g_srv_mgr.sess_list.next; n != &g_srv_mgr.sess_list; n = n->next) {
        rtsp_sess *s = as_sess(n);
        if (s->rtsp_sd == sd || s->track[0].rtp_sd == sd || s->track[0].rtcp_sd == sd || s->track[1].rtp_sd == sd ||
            s->track[1].rtcp_sd == sd) {
            LOGD("[p_sess:%p]trace rtp\r\n", (void *)s);
            destroy_rtsp_sess(s);
            // The walk cannot go on, as the session that held n may be gone.
            return;
        }
    }
}

// Returns a zeroed buffer with len equal to size; whoever fills it sets len to what was really
// written. The caller owns it until add_send_buf. A size of 0 still allocates one byte, so null
// means only that memory ran out.
send_buf *create_send_buf(uint32_t type, uint32_t size) {
    send_buf *b = static_cast<send_buf *>(calloc(1, sizeof(send_buf)));
    if (b == nullptr) {
        return nullptr;
    }
    b->data = static_cast<uint8_t *>(calloc(1, size ? size : 1));
    if (b->data == nullptr) {
        free(b);
        return nullptr;
    }
    b->type = type;
    b->len = size;
    b->size = size;
    list_init(&b->link);
    return b;
}

void destroy_send_buf(send_buf *buf) {
    if (buf != nullptr) {
        free(buf->data);
        free(buf);
    }
}

// The queue owns the buffer from here on. Nothing is refused for lack of room: producers ask
// send_queue_full beforehand, and one frame may take the queue past its limit.
void add_send_buf(rtsp_sess *sess, send_buf *buf) {
    list_add_tail(&sess->send_queue, &buf->link);
    sess->send_queue_len += 1;
    sess->queue_bytes += buf_cost(buf);
    note_queue_level(sess);
}

// Hands the oldest buffer to the caller, who must free it, or returns null on an empty queue.
send_buf *pop_send_buf(rtsp_sess *sess) {
    if (list_empty(&sess->send_queue)) {
        return nullptr;
    }
    send_buf *b = as_buf(sess->send_queue.next);
    list_del(&b->link);
    sess->send_queue_len -= 1;
    sess->queue_bytes -= buf_cost(b);
    note_queue_level(sess);
    if (sess->req_blocked && !send_queue_full(sess)) {
        sess->req_blocked = 0;  // the requests that waited for room
        schedule_request_task(sess);
    }
    return b;
}

bool send_queue_full(const rtsp_sess *sess) { return sess->queue_bytes >= rtsp_get_limits().queue_bytes; }

// Sends at most one buffer, the head, and only if its type is in mask, so the order across answers
// and media is kept. Returns 0 also when nothing could be sent yet; -1 means the socket failed and
// the caller has to destroy the session.
int consume_send_buf(rtsp_sess *sess, uint32_t mask) {
    if (list_empty(&sess->send_queue)) {
        LOGD("consume_send_buf failed,send buf is empty\n");
        return 0;
    }
    send_buf *b = as_buf(sess->send_queue.next);
    if ((b->type & mask) == 0) {
        return 0;
    }
    if (sess->intlvd_mode || b->type == SEND_BUF_RTSP) {
        // TCP may take only part, and sent remembers how much: if 1000 of 1436 bytes went out, the
        // next call starts at byte 1000 with 436 to go. Starting over would break the framing of
        // the stream.
        ssize_t n = send(sess->rtsp_sd, b->data + b->sent, b->len - b->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return 0;  // kept whole; the armed output interest reports the next room
            }
            LOGD("send_buf_data snum = %zd\n", n);
            return -1;
        }
        b->sent += (uint32_t)n;
        if (b->sent < b->len) {
            LOGD("send_buf_data snum = %zd\n", n);
            return 0;  // the rest goes when the socket is writable again
        }
        // The buffer is out, so output interest is dropped until check_send_queue sets it again
        // for the next one.
        if (epoll_mod_event(sess->rtsp_sd, EPOLLIN | EPOLLET) != 0) {
            LOGD("RTSP DELETE EPOLLOUT FAILED\n");
        }
    } else {
        const bool rtcp = b->type == SEND_BUF_RTCP0 || b->type == SEND_BUF_RTCP1;
        const int t = (b->type == SEND_BUF_RTP0 || b->type == SEND_BUF_RTCP0) ? 0 : 1;
        if (b->type != SEND_BUF_RTP0 && b->type != SEND_BUF_RTP1 && !rtcp) {
            return -1;
        }
        const int sd = rtcp ? sess->track[t].rtcp_sd : sess->track[t].rtp_sd;
        const sockaddr_in *to = rtcp ? &sess->track[t].peer_rtcp : &sess->track[t].peer_rtp;
        ssize_t n = sendto(sd, b->data, b->len, MSG_NOSIGNAL | MSG_DONTWAIT, (const struct sockaddr *)to,
                           sizeof *to);
        if (n < 0) {
            // A datagram goes whole or not at all, so a temporary refusal simply leaves it at the
            // head. ENOBUFS is treated as temporary too.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOBUFS) {
                return 0;
            }
            return -1;
        }
        if (epoll_mod_event(sd, rtcp ? (EPOLLIN | EPOLLET) : (uint32_t)EPOLLET) != 0) {
            LOGD("RTSP DELETE EPOLLOUT FAILED\n");
        }
    }
    // Cleared so that check_send_queue arms the socket again if another buffer follows; with the
    // old value it would skip the session and the queue would stall.
    sess->armed_sd = -1;
    destroy_send_buf(pop_send_buf(sess));
    return 0;
}

// Asks for an output event for each session with something queued, on the socket its head buffer
// needs. Modifying an edge-triggered registration reports a socket that is already writable, so
// this also starts the sending.
int check_send_queue() {
    for (rtsp_list *n = g_srv_mgr.sess_list.next; n != &g_srv_mgr.sess_list; n = n->next) {
        rtsp_sess *sess = as_sess(n);
        if (list_empty(&sess->send_queue)) {
            continue;
        }
        const send_buf *b = as_buf(sess->send_queue.next);
        int sd = -1;
        uint32_t ev = EPOLLET;
        if (sess->intlvd_mode || b->type == SEND_BUF_RTSP) {
            sd = sess->rtsp_sd;
            ev |= EPOLLIN | EPOLLOUT;
        } else if (b->type == SEND_BUF_RTP0 || b->type == SEND_BUF_RTP1) {
            sd = sess->track[b->type == SEND_BUF_RTP0 ? 0 : 1].rtp_sd;
            ev |= EPOLLOUT;
        } else if (b->type == SEND_BUF_RTCP0 || b->type == SEND_BUF_RTCP1) {
            sd = sess->track[b->type == SEND_BUF_RTCP0 ? 0 : 1].rtcp_sd;
            ev |= EPOLLIN | EPOLLOUT;
        }
        // Modifying it again would raise another event at once instead of waiting for a change.
        if (sd >= 0 && sd == sess->armed_sd) {
            continue;  // still armed from an earlier round (short send or a full socket)
        }
        if (sd < 0 || epoll_mod_event(sd, ev) != 0) {
            LOGD("====OOOO===[p_sess:%p]RTSP ADD EPOLLOUT FAILED intlvd:%d type:%d ev:%d sd:%d\n", (void *)sess,
                 (int)sess->intlvd_mode, (int)b->type, (int)ev, sd);
            destroy_rtsp_sess(sess);
            // The destroyed session held the list node, so the walk ends here; the sessions behind
            // it are served by the next call.
            return -1;
        }
        sess->armed_sd = sd;
    }
    return 0;
}

// Moves the rest to the front and restores the terminator. A count beyond the content empties the
// buffer.
void drop_recv_bytes(rtsp_sess *sess, uint32_t count) {
    if (count >= sess->recv_len) {
        sess->recv_len = 0;
    } else {
        memmove(sess->recv_buf, sess->recv_buf + count, sess->recv_len - count);
        sess->recv_len -= count;
    }
    sess->recv_buf[sess->recv_len] = '\0';
}

// Returns 0 when the first line is acceptable, 1 when it is still incomplete and -1 when it has no
// known kind of path or fills the buffer without ending.
int parse_firstUrl(rtsp_sess *sess) {
    const char *nl = static_cast<const char *>(memchr(sess->recv_buf, '\n', sess->recv_len));
    if (nl == nullptr) {
        return sess->recv_len >= RTSP_RECV_BUF_SIZE ? -1 : 1;
    }
    char line[1024];
    size_t len = (size_t)(nl - sess->recv_buf) + 1;
    // Only the first 1023 bytes of a longer line are checked.
    if (len >= sizeof line) {
        len = sizeof line - 1;
    }
    memcpy(line, sess->recv_buf, len);
    line[len] = '\0';
    LOGD("first line %s\n", line);
    if (strstr(line, "/ch") == nullptr && strstr(line, ".mp4") == nullptr) {
        LOGE("invalid URL (%s)", line);
        return -1;
    }
    LOGD("prk line (%s)\n", line);
    sess->first_line_ok = 1;
    return 0;
}

// Returns the length of the complete request at the front, header and body, or 0 if there is none
// yet. A 120-byte header with Content-Length 30 gives 0 while 140 bytes are here and 150 once all
// have come.
int next_request_len(rtsp_sess *sess) {
    if (sess->recv_len == 0 || sess->discarding || sess->skip_bytes > 0 || sess->recv_buf[0] == '$') {
        return 0;
    }
    sess->recv_buf[sess->recv_len] = '\0';
    const char *buf = sess->recv_buf;
    const char *crlf = strstr(buf, "\r\n\r\n");
    const char *lf = strstr(buf, "\n\n");
    size_t head_len;
    // Either kind of blank line ends the header. The earlier one counts, since the other may
    // belong to the body or to a following request.
    if (crlf != nullptr && (lf == nullptr || crlf < lf)) {
        head_len = (size_t)(crlf - buf) + 4;
    } else if (lf != nullptr) {
        head_len = (size_t)(lf - buf) + 2;
    } else {
        return 0;
    }
    long body = content_length(buf, head_len);
    if (body < 0 || body > RTSP_RECV_BUF_SIZE) {
        body = 0;  // an impossible body is not waited for
    }
    size_t total = head_len + (size_t)body;
    if (total > RTSP_RECV_BUF_SIZE) {
        // Header fits but the body does not: skip the whole request without an answer.
        LOGI("Receive buffer seems not enough!\n");
        sess->skip_bytes = (uint32_t)total;
        tidy_recv_buf(sess);
        return 0;
    }
    return total <= sess->recv_len ? (int)total : 0;
}

namespace {

// Reads until the socket is drained (0) or the buffer is full (1); -1 when the connection ended and the
// session was destroyed.
int read_available(rtsp_sess *sess) {
    while (sess->recv_len < RTSP_RECV_BUF_SIZE) {
        ssize_t n = recv(sess->rtsp_sd, sess->recv_buf + sess->recv_len, RTSP_RECV_BUF_SIZE - sess->recv_len,
                         MSG_DONTWAIT);
        if (n > 0) {
            sess->recv_len += (uint32_t)n;
            sess->recv_buf[sess->recv_len] = '\0';
            // Tidied after each read, so that interleaved frames make room before the loop tests
            // whether the buffer is full.
            tidy_recv_buf(sess);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        if (n < 0) {
            LOGE("Receive msg from rtsp_sd error");
        }
        // Reached on a real error and on n == 0, when the client closed its side.
        LOGD("[p_sess:%p]trace rtp\r\n", (void *)sess);
        destroy_rtsp_sess(sess);
        return -1;
    }
    return 1;
}

}  // namespace

// Returns -1 once the session has been given up, after which the caller must not use it; otherwise
// 0.
int receive_msg_from_client(rtsp_sess *sess) {
    for (;;) {
        const int state = read_available(sess);
        if (state < 0) {
            return -1;
        }
        // Edge-triggered input is not reported again for bytes already waiting, so a read that
        // stopped at a full buffer has to be remembered and continued later.
        sess->recv_more = state == 1;
        if (!sess->first_line_ok && sess->recv_len > 0 && parse_firstUrl(sess) < 0) {
            destroy_rtsp_sess(sess);
            return -1;
        }
        if (next_request_len(sess) > 0) {
            // Answered by the request task, which reads on once it has made room. A whole request is a sign
            // of life, a trickled byte is not.
            sess->request_seen = 1;
            sess->alive_us = rtsp_now_us();
            schedule_request_task(sess);
            return 0;
        }
        if (sess->recv_len < RTSP_RECV_BUF_SIZE) {
            return 0;
        }
        // One request larger than the whole buffer: ignored without an answer, the connection stays.
        LOGI("Receive buffer seems not enough!\n");
        sess->discarding = 1;
        tidy_recv_buf(sess);
        // The socket was drained, so the next event brings the rest; otherwise the loop must go on
        // reading.
        if (!sess->recv_more) {
            return 0;
        }
    }
}

// Keeps at most one request task per session. If the task cannot be created the flag stays clear,
// and the next call tries again.
void schedule_request_task(rtsp_sess *sess) {
    if (!sess->req_task_pending && create_delay_task(handle_rtsp_req, sess, 0) != nullptr) {
        sess->req_task_pending = 1;
    }
}

// Closes a session whose deadline has passed, or returns the microseconds until the next look.
// Until the first whole request the deadline runs from the connection's start, so trickled bytes
// do not extend it; afterwards the full queue and the last sign of life count.
int watch_rtsp_sess(void *arg) {
    rtsp_sess *sess = static_cast<rtsp_sess *>(arg);
    const rtsp_limits &lim = rtsp_get_limits();
    const uint64_t now = rtsp_now_us();
    uint64_t due;
    if (!sess->request_seen) {
        due = sess->created_us + lim.request_timeout_us;
        if (now >= due) {
            if (!sess->first_line_ok) {
                LOGD("MSG_PEEK time out\n");
                LOGE("func_RecvPeekN err!\n");
            } else {
                LOGW("[p_sess:%p] no complete request in time\n", (void *)sess);
            }
            return expire(sess);
        }
    } else {
        due = UINT64_MAX;
        if (sess->full_since_us != 0) {
            due = sess->full_since_us + lim.queue_timeout_us;
            if (now >= due) {
                LOGW("[p_sess:%p] send queue full for too long\n", (void *)sess);
                return expire(sess);
            }
        }
        // A player on its own connection shows it is alive by taking what is sent; any other session by
        // whole requests or by RTCP from its peer (over UDP, or interleaved on its connection).
        if (!(sess->intlvd_mode && sess->play_state == PLAY_STATE_PLAYING)) {
            const uint64_t end = sess->alive_us + (uint64_t)lim.session_timeout_ms * 1000u;
            if (now >= end) {
                LOGW("[p_sess:%p] sess_id:%llu timed out\n", (void *)sess, (unsigned long long)sess->sess_id);
                return expire(sess);
            }
            // The earlier of the two deadlines decides.
            due = end < due ? end : due;
        }
    }
    // Looked at again at least once a second: a queue may fill, a player may pause meanwhile.
    const uint64_t wait = due - now;
    return wait < 1000000u ? (int)wait : 1000000;
}

// Acts only on a request that has been parsed, so a repeated call in another state does nothing.
// An unknown method leaves the state as it is.
void run_rtsp_state_machine(rtsp_sess *sess) {
    if (sess->req_state != REQ_PARSED || sess->req == nullptr) {
        return;
    }
    LOGD("[p_sess:%p] handle_method:%d\r\n", (void *)sess, (int)sess->req->method);
    switch (sess->req->method) {
    case RTSP_METHOD_OPTIONS: handle_method_options(sess); break;
    case RTSP_METHOD_DESCRIBE: handle_method_describe(sess); break;
    case RTSP_METHOD_SETUP: handle_method_setup(sess); break;
    case RTSP_METHOD_PLAY: handle_method_play(sess); break;
    case RTSP_METHOD_PAUSE: handle_method_pause(sess); break;
    case RTSP_METHOD_TEARDOWN: handle_method_teardown(sess); break;
    default: break;
    }
}

// Writes the answer and queues it. REQ_REFUSED gets only the common lines with the error status,
// REQ_DONE also the session and the method's own headers. The state ends as REQ_QUEUED, or
// REQ_FAILED if no buffer could be had.
int produce_rtsp_resp(rtsp_sess *sess) {
    if (!sess_in_list(sess) || (sess->req_state != REQ_DONE && sess->req_state != REQ_REFUSED) ||
        sess->resp == nullptr) {
        return 0;
    }
    send_buf *b = create_send_buf(SEND_BUF_RTSP, RTSP_RECV_BUF_SIZE);
    if (b == nullptr) {
        sess->req_state = REQ_FAILED;
        return 0;
    }
    rtsp_resp *r = sess->resp;
    char *out = reinterpret_cast<char *>(b->data);
    size_t cap = b->len;
    size_t used = 0;
    char date[64];
    time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    strftime(date, sizeof date, "%a, %b %d %Y %H:%M:%S GMT", &tmv);

    appendf(out, cap, &used, "%s %d %s\r\n", r->version, (int)r->status, get_rtsp_reason(r->status));
    appendf(out, cap, &used, "CSeq: %u\r\n", (unsigned)r->cseq);
    appendf(out, cap, &used, "Date: %s\r\n", date);
    appendf(out, cap, &used, "Server: %s\r\n", r->server);
    if (sess->req_state == REQ_DONE) {
        if (r->sess_id != 0 && sess->req->method == RTSP_METHOD_SETUP) {
            // The time-out tells the client how often it must show it is alive.
            const uint32_t ms = rtsp_get_limits().session_timeout_ms;
            // Rounded up to whole seconds: 60500 ms is announced as 61.
            appendf(out, cap, &used, "Session: %llu;timeout=%u\r\n", (unsigned long long)r->sess_id,
                    ms / 1000u + (ms % 1000u != 0 ? 1u : 0u));
        } else if (r->sess_id != 0) {
            appendf(out, cap, &used, "Session: %llu\r\n", (unsigned long long)r->sess_id);
        }
        switch (sess->req->method) {
        case RTSP_METHOD_DESCRIBE:
            appendf(out, cap, &used, "Content-type: application/sdp\r\n");
            appendf(out, cap, &used, "Content-length: %d\r\n", (int)strlen(r->sdp ? r->sdp : ""));
            appendf(out, cap, &used, "%s", r->sdp ? r->sdp : "");
            break;
        case RTSP_METHOD_OPTIONS: appendf(out, cap, &used, "Public: %s\r\n", r->public_txt); break;
        case RTSP_METHOD_SETUP:
            if (sess->intlvd_mode) {
                appendf(out, cap, &used, "Transport: RTP/AVP/TCP;unicast;interleaved=%hhu-%hhu\r\n", r->intlvd_rtp_ch,
                        r->intlvd_rtcp_ch);
            } else {
                appendf(out, cap, &used, "Transport: RTP/AVP/UDP;unicast;client_port=%hu-%hu;server_port=%hu-%hu\r\n", r->cli_rtp_port,
                    r->cli_rtcp_port, r->srv_rtp_port, r->srv_rtcp_port);
            }
            break;
        default: break;
        }
    }
    appendf(out, cap, &used, "\r\n");
    // Only the written part is sent; size keeps the allocated amount for the queue's accounting.
    b->len = (uint32_t)used;
    LOGD("\n\033[1;32;40m===================== Response Message ========================\033[0m\n\033[32m%s\033[0m\n",
         out);
    add_send_buf(sess, b);
    sess->req_state = REQ_QUEUED;
    return 0;
}
