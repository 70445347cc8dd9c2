/*
 * Sets up a session's media transport and turns its frames into queued RTP packets.
 * create_rtp_sess either notes two interleaved channels or opens a UDP port pair; before frames
 * can flow, rtp_take_reader must also give the session a slot in g_readers, whose index is passed
 * to the stream callback. prefetch_frm then checks state, budget and queue, fetches one frame and
 * cuts it into packets that go to the session's send queue, not straight to a socket. The slots
 * and the send budget are shared by all sessions without a lock, so this code has to run on one
 * thread.
 */
#include "rtsp_rtp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "rtspLib.h"
#include "rtsp_sd_handler.h"
#include "rtsp_session.h"
#include "rtsp_task.h"
#include "rtsp_util.h"
#include "uvs_log.h"

namespace {

// Two windows a second make this about 25.2 Mbit/s (1573887 * 2 * 8 bits).
constexpr uint32_t kSendBudget = 1573887;  // bytes per 500 ms window, all sessions together

struct reader_owner {
    uint64_t sess_id;
    rtsp_sess *sess;
};

// A slot is free while its sess is null. An owner is valid only if the slot's sess and that
// session's reader_idx point at each other, which is why both sides are compared before use.
reader_owner g_readers[RTSP_MAX_READERS];

struct send_budget {
    bool started;
    struct timeval start;
    uint32_t bytes;
};

send_budget g_budget;

void put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Bytes from the kernel's random source; the C library's generator would give every process the same.
void random_bytes(void *out, size_t len) {
    uint8_t *p = static_cast<uint8_t *>(out);
    while (len > 0) {
        const ssize_t n = getrandom(p, len, 0);
        if (n > 0) {
            p += n;
            len -= (size_t)n;
        } else if (n == 0 || errno != EINTR) {
            // Only without the system call (Linux before 3.17): the clock and process id still differ.
            struct timeval tv;
            gettimeofday(&tv, nullptr);
            const uint64_t v = (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec + (uint64_t)getpid();
            // len counts down here to 0, which also ends the outer loop; len % 8 picks another
            // byte of v each time and repeats after eight.
            for (; len > 0; --len) {
                *p++ = (uint8_t)(v >> (8 * (len % 8)));
            }
        }
    }
}

// 0x80 is RTP version 2 without padding, extension or CSRC list. Being non-zero, it also marks the
// track as set up: interleaved_rtcp in the session code relies on that.
void init_track_header(rtp_track *t, uint8_t payload_type) {
    t->hdr[0] = 0x80;
    t->hdr[1] = payload_type;
    random_bytes(t->hdr + 2, 10);  // sequence number, timestamp and SSRC
}

// Bytes 2 and 3 hold the sequence number in network order: 0x12 0xff becomes 0x13 0x00, and 65535
// wraps to 0 as RTP expects.
void next_seq(uint8_t *hdr) {
    uint16_t seq = (uint16_t)(hdr[2] << 8 | hdr[3]);
    seq = (uint16_t)(seq + 1);
    hdr[2] = (uint8_t)(seq >> 8);
    hdr[3] = (uint8_t)seq;
}

// Returns 0 on failure, which cannot be mistaken for a result because a bound socket has a
// non-zero port.
uint16_t local_port(int sd) {
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname(sd, (struct sockaddr *)&a, &len) != 0) {
        return 0;
    }
    return ntohs(a.sin_port);
}

int udp_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

int bind_udp(int sd, uint16_t port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = g_srv_mgr.bind_addr;
    return bind(sd, (struct sockaddr *)&a, sizeof a);
}

// Opens two UDP sockets, gives the even port to RTP and the odd one to RTCP where it can, and
// fills the track's peers and the answer's ports. On failure both sockets are closed and the track
// keeps -1 in both fields.
int setup_non_intlvd_mode(rtsp_sess *sess, rtp_track *t) {
    // Declared before the first goto: C++ does not let a jump to the labels below pass an
    // initialised variable that is still in scope there.
    int first = -1;
    int second = -1;
    uint16_t p = 0;
    uint16_t q = 0;
    first = udp_socket();
    if (first < 0) {
        LOGE("Create first UDP socket error\n");
        return -1;
    }
    if (bind_udp(first, 0) != 0) {
        LOGE("Bind first UDP port error\n");
        goto fail;
    }
    p = local_port(first);
    if (p == 0) {
        LOGE("Get socket name of first UDP socket error\n");
        goto fail;
    }
    second = udp_socket();
    if (second < 0) {
        LOGE("Create second UDP socket error\n");
        goto fail;
    }
    // The kernel chose p, and its neighbour completes the pair: 40000 asks for 40001, 40001 asks
    // for 40000. If the neighbour is taken, any free port will do, since the answer names both
    // ports explicitly.
    if (bind_udp(second, (uint16_t)((p & 1) ? p - 1 : p + 1)) != 0) {
        if (errno != EADDRINUSE || bind_udp(second, 0) != 0) {
            LOGE("Bind second UDP sockaddr error\n");
            goto fail;
        }
    }
    q = local_port(second);
    if (q == 0) {
        LOGE("Get socket name of second UDP socket error\n");
        goto fail;
    }
    if (p & 1) {
        t->rtp_sd = second;
        t->rtcp_sd = first;
    } else {
        t->rtp_sd = first;
        t->rtcp_sd = second;
    }
    // The RTP socket starts without input or output interest; check_send_queue adds EPOLLOUT once
    // a packet is at the head of the queue. The RTCP socket listens from the start because reports
    // from the viewer keep the session alive.
    if (epoll_add_event(t->rtp_sd, EPOLLET) != 0 || epoll_add_event(t->rtcp_sd, EPOLLIN | EPOLLET) != 0) {
        LOGD("monitor rtp_sd or rtcp_sd handler failed!\n");
        goto fail_registered;
    }
    if (register_sd_handler(t->rtp_sd, handle_rtp_sd, sess) != 0 ||
        register_sd_handler(t->rtcp_sd, handle_rtcp_sd, sess) != 0) {
        LOGD("register rtp_sd or rtcp_sd handler failed!\n");
        goto fail_registered;
    }
    {
        // The inner block keeps these initialised variables out of scope at the failure labels.
        const uint16_t rtp_port = local_port(t->rtp_sd);
        const uint16_t rtcp_port = local_port(t->rtcp_sd);
        LOGD("#[p_sess:%p]sess_id:%llu rtp_sd  rtcp_sd  :%d/%d port:%hu/%hu\n", (void *)sess,
             (unsigned long long)sess->sess_id, t->rtp_sd, t->rtcp_sd, rtp_port, rtcp_port);
        struct sockaddr_in peer;
        socklen_t len = sizeof peer;
        memset(&peer, 0, sizeof peer);
        if (getpeername(sess->rtsp_sd, (struct sockaddr *)&peer, &len) != 0) {
            LOGE("Get peer name of RTSP client socket\n");
        }
        // The address is that of the RTSP connection and only the ports come from the request, so
        // media goes to the host that asked for it.
        t->peer_rtp = peer;
        t->peer_rtp.sin_family = AF_INET;
        t->peer_rtp.sin_port = htons(sess->req->cli_rtp_port);
        t->peer_rtcp = t->peer_rtp;
        t->peer_rtcp.sin_port = htons(sess->req->cli_rtcp_port);
        rtsp_resp *r = sess->resp;
        r->cli_rtp_port = sess->req->cli_rtp_port;
        r->cli_rtcp_port = sess->req->cli_rtcp_port;
        r->srv_rtp_port = rtp_port;
        r->srv_rtcp_port = rtcp_port;
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        LOGD("UDP  %s:%d---%s:%d\r\n", ip, (int)r->cli_rtp_port, ip, (int)r->cli_rtcp_port);
    }
    return 0;

// Unregistering a descriptor that never got a handler does nothing, so this label serves a failure
// at either step. The handlers go before the sockets are closed, or a new socket with the same
// number would reach this session.
fail_registered:
    unregister_sd_handler(t->rtp_sd);
    unregister_sd_handler(t->rtcp_sd);
    t->rtp_sd = -1;
    t->rtcp_sd = -1;
fail:
    if (first >= 0) {
        close(first);
    }
    if (second >= 0) {
        close(second);
    }
    return -1;
}

void release_track_sockets(rtsp_sess *sess, rtp_track *t) {
    if (t->rtp_sd > 0) {
        LOGD("[p_sess:%p] sess_id:%llu ##close rtp_sd  :%d\r\n", (void *)sess, (unsigned long long)sess->sess_id,
             t->rtp_sd);
        unregister_sd_handler(t->rtp_sd);
        close(t->rtp_sd);
        // Forget the armed mark along with the socket. A later socket may get the same number, and
        // check_send_queue would take it for already armed and never ask for its output event.
        if (sess->armed_sd == t->rtp_sd) {
            sess->armed_sd = -1;
        }
        t->rtp_sd = -1;
    }
    if (t->rtcp_sd > 0) {
        LOGD("[p_sess:%p] sess_id:%llu ##close rtcp_sd  :%d\r\n", (void *)sess, (unsigned long long)sess->sess_id,
             t->rtcp_sd);
        unregister_sd_handler(t->rtcp_sd);
        close(t->rtcp_sd);
        t->rtcp_sd = -1;
    }
}

}  // namespace

uint64_t random_sess_id() {
    uint64_t id = 0;
    random_bytes(&id, sizeof id);
    return id;
}

int create_rtp_sess(rtsp_sess *sess) {
    LOGD("[p_sess:%p]\r\n", (void *)sess);
    // Only a session still in its initial state draws an id; later SETUPs keep it, so both tracks
    // answer with the same one. Zero is drawn again because produce_rtsp_resp leaves out the
    // Session line for it.
    if (sess->play_state == PLAY_STATE_INIT) {
        do {
            sess->sess_id = random_sess_id();
        } while (sess->sess_id == 0);
    }
    sess->resp->sess_id = sess->sess_id;
    // Track numbers above 1 fall back to track 0, which keeps the index inside the two tracks.
    const uint32_t tn = sess->req->track > 1 ? 0 : sess->req->track;
    rtp_track *t = &sess->track[tn];
    release_track_sockets(sess, t);  // a repeated SETUP of the track replaces its transport
    // 98 is the dynamic payload type under which produce_rtp_pkt packs H.264; 0 is the static type
    // for G.711 mu-law audio.
    init_track_header(t, tn == 0 ? 98 : 0);
    if (sess->intlvd_mode) {
        LOGD("[p_sess:%p]rtsp interleaved mode\n", (void *)sess);
        sess->resp->intlvd_rtp_ch = sess->req->intlvd_rtp_ch;
        sess->resp->intlvd_rtcp_ch = sess->req->intlvd_rtcp_ch;
        t->intlvd_rtp_ch = sess->req->intlvd_rtp_ch;
        t->intlvd_rtcp_ch = sess->req->intlvd_rtcp_ch;
        return 0;
    }
    return setup_non_intlvd_mode(sess, t);
}

// Called while the session is being destroyed, before its memory is freed: a slot left behind in
// g_readers would keep a dangling pointer.
void destroy_rtp_sess(rtsp_sess *sess) {
    for (reader_owner &r : g_readers) {
        if (r.sess == sess) {
            r.sess = nullptr;
            r.sess_id = 0;
        }
    }
    if (sess->intlvd_mode) {
        LOGD("Interleaved mode[%d]", (int)sess->intlvd_mode);
    } else {
        LOGD("trace rtp \r\n");
    }
    // Sockets made by an earlier SETUP over UDP are closed even when a later request switched to interleaving.
    for (rtp_track &t : sess->track) {
        release_track_sockets(sess, &t);
    }
}

int rtp_take_reader(rtsp_sess *sess, uint32_t start) {
    if (sess->reader_idx < RTSP_MAX_READERS && g_readers[sess->reader_idx].sess == sess) {
        return 0;
    }
    // One pass counts the slots in use and those held by the same address. A peer address of 0
    // means unknown and matches nobody, so such sessions are not charged to each other.
    uint32_t used = 0;
    uint32_t mine = 0;
    for (const reader_owner &r : g_readers) {
        used += r.sess != nullptr ? 1 : 0;
        mine += r.sess != nullptr && sess->peer_addr != 0 && r.sess->peer_addr == sess->peer_addr ? 1 : 0;
    }
    const rtsp_limits &lim = rtsp_get_limits();
    if (!rtsp_peer_may_take(mine, used, RTSP_MAX_READERS, lim.max_readers_per_peer, lim.readers_for_new_peers)) {
        return -1;
    }
    for (uint32_t i = 0; i < RTSP_MAX_READERS; ++i) {
        // The search wraps round: with start 30 and slots 30 and 31 taken, slot 0 is tried next.
        uint32_t idx = (start + i) % RTSP_MAX_READERS;
        if (g_readers[idx].sess == nullptr) {
            g_readers[idx].sess = sess;
            g_readers[idx].sess_id = sess->sess_id;
            sess->reader_idx = idx;
            // Makes fetch_frm pass first = 1 in its next call of the stream callback, and only in
            // that one.
            sess->reader_fresh = 1;
            return 0;
        }
    }
    return -1;
}

rtsp_sess *rtp_reader_owner(uint32_t idx) { return idx < RTSP_MAX_READERS ? g_readers[idx].sess : nullptr; }

void rtp_reset_readers() { memset(g_readers, 0, sizeof g_readers); }

void rtp_reset_send_rate() { memset(&g_budget, 0, sizeof g_budget); }

// True means the current window's budget is used up and the caller should wait. Bytes are added
// after a frame was queued, so the frame that crosses the limit still goes out whole and the next
// one is held back.
bool check_send_rate() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    if (!g_budget.started) {
        g_budget.started = true;
        g_budget.start = now;
        g_budget.bytes = 0;
        return false;
    }
    // The microsecond part may be negative and still add up: from 10.900000 s to 11.050000 s gives
    // 1000 - 850 = 150 ms.
    const long ms = 1000L * (now.tv_sec - g_budget.start.tv_sec) + (now.tv_usec - g_budget.start.tv_usec) / 1000;
    if (ms >= 500) {
        g_budget.start = now;
        g_budget.bytes = 0;
        return false;
    }
    if (ms < 1) {
        return false;
    }
    return g_budget.bytes > kSendBudget;
}

void add_send_bytes(uint32_t count) { g_budget.bytes += count; }

// Returns the first byte after 00 00 01, or null if there is none before to. A 4-byte start code
// is found through its last three bytes.
const uint8_t *find_nalu_start(const uint8_t *from, const uint8_t *to) {
    for (const uint8_t *p = from; p + 3 <= to; ++p) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
            return p + 3;
        }
    }
    return nullptr;
}

// Length of the unit that begins at from, up to the next start code or to the end of the data. For
// 65 AA 00 00 00 01 the match is at offset 3 with a zero before it, so the length is 2.
uint32_t get_nalu_len(const uint8_t *from, const uint8_t *to) {
    for (const uint8_t *p = from; p + 3 <= to; ++p) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
            // The zero before a 4-byte start code belongs to it, not to the unit.
            return (uint32_t)((p > from && p[-1] == 0) ? p - 1 - from : p - from);
        }
    }
    return (uint32_t)(to - from);
}

int produce_rtp_pkt(rtsp_sess *sess, uint8_t *hdr_template, const nal_pkt *pkt) {
    // The largest packet send_video_frm makes fills these 1440 bytes exactly: 4 for the
    // interleaved prefix, 12 for the RTP header, 2 for the FU bytes and 1422 of payload.
    send_buf *b = create_send_buf(SEND_BUF_RTP0, RTP_SEND_BUF_SIZE);
    if (b == nullptr) {
        return -1;
    }
    const uint32_t off = sess->intlvd_mode ? 4 : 0;
    uint8_t *rtp = b->data + off;
    memcpy(rtp, hdr_template, 12);
    const uint8_t pt = hdr_template[1] & 0x7f;
    uint32_t payload = 0;
    if (pkt->piece_len > RTP_MAX_PAYLOAD) {
        destroy_send_buf(b);
        return -1;
    }
    if (pt == 98) {
        // Types 1 to 23 are whole NAL units with one header byte in front of the piece; 28 is
        // FU-A, which needs the indicator and the FU header.
        const uint8_t type = pkt->hdr[0] & 0x1f;
        if (type >= 1 && type <= 23) {
            rtp[12] = pkt->hdr[0];
            memcpy(rtp + 13, pkt->piece, pkt->piece_len);
            payload = pkt->piece_len + 1;
        } else if (type == 28) {
            rtp[12] = pkt->hdr[0];
            rtp[13] = pkt->hdr[1];
            memcpy(rtp + 14, pkt->piece, pkt->piece_len);
            payload = pkt->piece_len + 2;
        } else {
            LOGE("Unsupported or undefined NALU payload type[%d]\n", (int)type);
            destroy_send_buf(b);
            return -1;
        }
    } else if (pt == 0 || pt == 8) {
        memcpy(rtp + 12, pkt->piece, pkt->piece_len);
        payload = pkt->piece_len;
    } else {
        LOGE("Unsupported or undefined RTP payload type[%d]\n", (int)pt);
        destroy_send_buf(b);
        return -1;
    }
    b->len = 12 + payload;
    if (sess->intlvd_mode) {
        // Interleaved framing: '$', the channel, then the length in network order without these
        // four bytes. A 1436-byte packet gives 05 9c.
        b->data[0] = '$';
        b->data[1] = sess->track[0].intlvd_rtp_ch;
        b->data[2] = (uint8_t)(b->len >> 8);
        b->data[3] = (uint8_t)b->len;
        b->len += 4;
    }
    add_send_buf(sess, b);
    return 0;
}

void send_video_frm(rtsp_sess *sess, const stream_frame *frame) {
    uint8_t *tmpl = sess->track[0].hdr;
    // RTP video runs on a 90 kHz clock: 10 s and 500000 us give 90 * 10500 = 945000. The value
    // wraps at 32 bits, and all packets of the frame carry the same one.
    const uint32_t ts = 90u * (frame->sec * 1000u + frame->usec / 1000u);
    put_be32(tmpl + 4, ts);
    const uint8_t *end = frame->data + frame->len;
    const uint8_t *nal = find_nalu_start(frame->data, end);
    while (nal != nullptr && nal < end) {
        const uint32_t n = get_nalu_len(nal, end);
        const bool last = nal + n >= end || find_nalu_start(nal + n, end) == nullptr;
        // Two start codes in a row enclose an empty unit, which gets no packet and uses no
        // sequence number.
        if (n == 0) {
            nal = find_nalu_start(nal, end);
            continue;
        }
        if (n <= RTP_MAX_PAYLOAD) {
            nal_pkt pkt = {{nal[0], 0}, nal + 1, n - 1};
            // The marker bit belongs on the last packet of the frame only; it tells the receiver
            // that the picture is complete.
            tmpl[1] = (uint8_t)((tmpl[1] & 0x7f) | (last ? 0x80 : 0));
            produce_rtp_pkt(sess, tmpl, &pkt);
            // Advances even if the packet could not be queued, so the receiver sees the gap as a
            // loss.
            next_seq(tmpl);
        } else {
            // FU-A drops the NAL header byte and spreads it: its top three bits go into the
            // indicator, its type into each FU header. 0x65 gives indicator 0x7c and FU headers
            // 0x85 for the first piece, 0x05 between and 0x45 for the last. A 3000-byte unit
            // leaves 2999 bytes, sent as 1422, 1422 and 155.
            const uint8_t indicator = (uint8_t)((nal[0] & 0xe0) | 28);
            const uint8_t type = nal[0] & 0x1f;
            uint32_t done = 0;
            const uint32_t rest = n - 1;
            while (done < rest) {
                const uint32_t piece = rest - done > RTP_FU_PIECE ? RTP_FU_PIECE : rest - done;
                const bool first_piece = done == 0;
                const bool last_piece = done + piece >= rest;
                nal_pkt pkt = {{indicator, (uint8_t)(type | (first_piece ? 0x80 : 0) | (last_piece ? 0x40 : 0))},
                               nal + 1 + done, piece};
                tmpl[1] = (uint8_t)((tmpl[1] & 0x7f) | (last && last_piece ? 0x80 : 0));
                produce_rtp_pkt(sess, tmpl, &pkt);
                next_seq(tmpl);
                done += piece;
            }
        }
        if (last) {
            break;
        }
        nal = find_nalu_start(nal + n, end);
    }
    tmpl[1] &= 0x7f;
}

namespace {

// Does one round of the fetch task: returns the wait before the next round, or a negative value to
// end the task.
int fetch_frm(rtsp_sess *sess) {
    if (sess->play_state != PLAY_STATE_PLAYING || sess->req_state != REQ_IDLE) {
        return -1;
    }
    // Once congested, a session resumes only when its queue is down to 10 buffers, not as soon as
    // one leaves. Otherwise it would switch between full and not full with each packet sent.
    if (sess->congested && sess->send_queue_len <= 10) {
        sess->congested = 0;
    }
    if (check_send_rate() || send_queue_full(sess) || sess->congested) {
        sess->congested = 1;
        return 15000;
    }
    const uint32_t idx = sess->reader_idx;
    if (idx >= RTSP_MAX_READERS || g_readers[idx].sess != sess) {
        // The reader index went elsewhere (the session played again under another); this task ends.
        LOGE("OOOOO channel_type :%d ---sess_id :%llu /%llu \r\n", (int)idx,
             (unsigned long long)(idx < RTSP_MAX_READERS ? g_readers[idx].sess_id : 0),
             (unsigned long long)sess->sess_id);
        return -1;
    }
    g_readers[idx].sess_id = sess->sess_id;
    const int first = sess->reader_fresh ? 1 : 0;
    sess->reader_fresh = 0;
    if (g_srv_mgr.stream_cb == nullptr || g_srv_mgr.stream_cb((int)idx, first, &sess->frame) < 0) {
        return 1000;
    }
    switch (sess->frame.frame_type) {
    case 1:
    case 2:
        if (sess->frame.frame_type == 1 && !sess->iframe_seen) {
            LOGD("get i frame\n");
            sess->iframe_seen = 1;
        }
        if (!sess->iframe_seen) {
            return 20000;
        }
        send_video_frm(sess, &sess->frame);
        add_send_bytes(sess->frame.len);
        return 20000;
    case 3:
        LOGD("Send audio frame hasn't been implemented yet!\n");
        return 20000;
    default:
        LOGE("unknown frame type[%d]!\n", (int)sess->frame.frame_type);
        return 5000;
    }
}

}  // namespace

// Clears fetch_task whenever the task ends, so the session never keeps a pointer to a finished
// task.
int prefetch_frm(void *arg) {
    rtsp_sess *sess = static_cast<rtsp_sess *>(arg);
    const int next = fetch_frm(sess);
    if (next < 0) {
        sess->fetch_task = nullptr;  // ends now: the next PLAY starts another
    }
    return next;
}
