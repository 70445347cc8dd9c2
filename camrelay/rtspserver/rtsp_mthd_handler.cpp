#include "rtsp_mthd_handler.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "rtspServer.h"
#include "rtsp_req_parse.h"
#include "rtsp_rtp.h"
#include "rtsp_session.h"
#include "rtsp_task.h"
#include "rtsp_util.h"
#include "uvs_log.h"

namespace {

struct status_reason {
    int code;
    const char *reason;
};

const status_reason kReasons[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {250, "Low on Storage Space"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {451, "Parameter Not Understood"},
    {452, "Conference Not Found"},
    {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"},
    {455, "Method Not Valid in This State"},
    {456, "Header Field Not Valid for Resource"},
    {457, "Invalid Range"},
    {458, "Parameter Is Read-Only"},
    {459, "Aggregate operation not allowed"},
    {460, "Only aggregate operation allowed"},
    {461, "Unsupported transport"},
    {462, "Destination unreachable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "Version not supported"},
    {551, "Option not supported"},
};

const char kBase64Code[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char g_sdp_area[2048];
uint32_t g_play_count;

// Length of a parameter set up to its stored end or to a start code inside it.
int param_set_len(const uint8_t *buf, int len) {
    for (int i = 0; i + 2 < len; ++i) {
        if (buf[i] == 0 && buf[i + 1] == 0 && (buf[i + 2] == 1 || (i + 3 < len && buf[i + 2] == 0 && buf[i + 3] == 1))) {
            return i;
        }
    }
    return len;
}

void refuse(rtsp_sess *sess, int status) {
    sess->resp->status = status;
    sess->req_state = REQ_REFUSED;
}

// Whether the session's queue holds an RTP or RTCP packet (anything but an answer).
bool stream_packets_waiting(const rtsp_sess *sess) {
    for (const rtsp_list *n = sess->send_queue.next; n != &sess->send_queue; n = n->next) {
        if (reinterpret_cast<const send_buf *>(n)->type != SEND_BUF_RTSP) {
            return true;
        }
    }
    return false;
}

}  // namespace

const char *get_rtsp_reason(int status) {
    for (const status_reason &r : kReasons) {
        if (r.code == status) {
            return r.reason;
        }
    }
    return "Corresponding Reason Undefined";
}

int base64_encode_buf(char *dst, int dst_size, const uint8_t *src, int src_len) {
    if (dst == nullptr || src == nullptr) {
        fprintf(stderr, "args is NULL");
        return -1;
    }
    int out = 0;
    for (int i = 0; i < src_len; i += 3) {
        if (dst_size - out < 5) {
            fprintf(stderr, "dstSize is not enough\n");
            return -1;
        }
        const uint32_t b0 = src[i];
        const uint32_t b1 = i + 1 < src_len ? src[i + 1] : 0;
        const uint32_t b2 = i + 2 < src_len ? src[i + 2] : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        dst[out++] = kBase64Code[(v >> 18) & 63];
        dst[out++] = kBase64Code[(v >> 12) & 63];
        dst[out++] = i + 1 < src_len ? kBase64Code[(v >> 6) & 63] : '=';
        dst[out++] = i + 2 < src_len ? kBase64Code[v & 63] : '=';
    }
    if (out >= dst_size) {
        return -1;
    }
    dst[out] = '\0';
    return out;
}

int make_sdp_info(rtsp_sess *sess) {
    uint8_t sps[RTSP_PARAM_SET_MAX];
    uint8_t pps[RTSP_PARAM_SET_MAX];
    int sps_len = 0;
    int pps_len = 0;
    rtsp_get_param_sets(sps, &sps_len, pps, &pps_len);
    if (sps_len <= 0 || pps_len <= 0) {
        return 503;  // the encoder has not produced its parameter sets yet
    }
    if (sps_len < 4) {
        return 500;
    }
    struct sockaddr_in local;
    socklen_t len = sizeof local;
    if (getsockname(sess->rtsp_sd, (struct sockaddr *)&local, &len) != 0 || local.sin_family != AF_INET) {
        LOGE("getsockname of rtsp_sd error\n");
        return 500;
    }
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
    char sps64[128];
    char pps64[40];
    if (base64_encode_buf(sps64, sizeof sps64, sps, param_set_len(sps, sps_len)) < 0) {
        LOGE("base64 SPS err!\n");
        return 500;
    }
    if (base64_encode_buf(pps64, sizeof pps64, pps, param_set_len(pps, pps_len)) < 0) {
        LOGE("base64 PPS err!\n");
        return 500;
    }
    const long t = (long)time(nullptr);
    const unsigned profile_level_id = (unsigned)sps[1] << 16 | (unsigned)sps[2] << 8 | sps[3];
    memset(g_sdp_area, 0, sizeof g_sdp_area);
    size_t used = 0;
    const size_t cap = sizeof g_sdp_area;
    appendf(g_sdp_area, cap, &used, "\r\n");
    appendf(g_sdp_area, cap, &used, "v=0\r\n");
    appendf(g_sdp_area, cap, &used, "o=- %ld %ld IN IP4 %s\r\n", t, t + 1, ip);
    appendf(g_sdp_area, cap, &used, "s=streamed by the Orvantixs RTSP server\r\n");
    appendf(g_sdp_area, cap, &used, "t=0 0\r\n");
    appendf(g_sdp_area, cap, &used, "m=video 0 RTP/AVP %d\r\n", 98);
    appendf(g_sdp_area, cap, &used, "a=rtpmap:%d H264/90000\r\n", 98);
    appendf(g_sdp_area, cap, &used, "a=control:video/track%d\r\n", 0);
    appendf(g_sdp_area, cap, &used, "a=recvonly\r\n");
    appendf(g_sdp_area, cap, &used, "a=fmtp:%d packetization-mode=1;profile-level-id=%06x;sprop-parameter-sets=%s,%s\r\n",
            98, profile_level_id, sps64, pps64);
    sess->resp->sdp = g_sdp_area;
    return 0;
}

void handle_method_options(rtsp_sess *sess) {
    sess->resp->public_txt = "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE,";
    sess->req_state = REQ_DONE;
}

void handle_method_describe(rtsp_sess *sess) {
    int status = make_sdp_info(sess);
    if (status != 0) {
        LOGE("make sdp failed\n");
        refuse(sess, status);
        return;
    }
    sess->req_state = REQ_DONE;
}

void handle_method_setup(rtsp_sess *sess) {
    if (sess->req->transport == TRANSPORT_NONE) {
        LOGE("no transport the server can serve\n");
        refuse(sess, 461);
        return;
    }
    // Taken from the request only when it is served: a refused SETUP leaves a playing session as it was.
    const uint32_t was_intlvd = sess->intlvd_mode;
    const uint32_t intlvd = sess->req->transport == TRANSPORT_TCP ? 1 : 0;
    // A packet takes its framing when it is made and its way when it is sent: one made for the other transport
    // would go out unframed on the RTSP connection (or framed to the UDP port). A change between UDP and
    // interleaved TCP is therefore refused while the session plays or packets wait for it (455, as RTSP lets a
    // server refuse it); the client may set up again once paused and its packets are out.
    if (intlvd != was_intlvd && (sess->play_state == PLAY_STATE_PLAYING || stream_packets_waiting(sess))) {
        LOGW("transport change refused while the session streams\n");
        refuse(sess, 455);
        return;
    }
    sess->intlvd_mode = intlvd;
    if (create_rtp_sess(sess) != 0) {
        sess->intlvd_mode = was_intlvd;
        refuse(sess, 500);
        return;
    }
    if (sess->play_state != PLAY_STATE_PLAYING) {
        sess->play_state = PLAY_STATE_READY;
    }
    sess->req_state = REQ_DONE;
}

void handle_method_play(rtsp_sess *sess) {
    if (sess->play_state == PLAY_STATE_INIT) {
        refuse(sess, 455);
        return;
    }
    if (rtp_take_reader(sess, g_play_count % RTSP_MAX_READERS) != 0) {
        refuse(sess, 453);  // every reader slot belongs to a live session
        return;
    }
    g_play_count += 1;
    sess->play_state = PLAY_STATE_PLAYING;
    LOGD("channel_type :%d \r\n", (int)sess->reader_idx);
    // One fetch task per session: a PLAY while it runs (playing, or paused before the task saw it) only
    // answers.
    if (sess->fetch_task == nullptr) {
        sess->fetch_task = create_delay_task(prefetch_frm, sess, 0);
    }
    sess->req_state = REQ_DONE;
}

void handle_method_pause(rtsp_sess *sess) {
    if (sess->play_state == PLAY_STATE_PLAYING) {
        sess->play_state = PLAY_STATE_READY;
    }
    sess->req_state = REQ_DONE;
}

void handle_method_teardown(rtsp_sess *sess) {
    sess->play_state = PLAY_STATE_INIT;
    create_delay_task(destroy_rtsp_sess, sess, 10000);
    sess->req_state = REQ_DONE;
}

int init_method_handler(rtsp_sess *sess, const char *text, size_t len) {
    sess->req = static_cast<rtsp_req *>(calloc(1, sizeof(rtsp_req)));
    if (sess->req == nullptr) {
        LOGE("Allocate memory for RTSP request failed!\n");
        sess->req_state = REQ_FAILED;
        return -1;
    }
    sess->resp = static_cast<rtsp_resp *>(calloc(1, sizeof(rtsp_resp)));
    sess->req->text = static_cast<char *>(malloc(len + 1));
    if (sess->resp == nullptr || sess->req->text == nullptr) {
        LOGE("Allocate memory for RTSP response failed!\n");
        sess->req_state = REQ_FAILED;
        return -1;
    }
    memcpy(sess->req->text, text, len);
    sess->req->text[len] = '\0';
    sess->resp->status = 200;
    sess->req_state = REQ_RECEIVED;
    return 0;
}

void free_method_handler(rtsp_sess *sess) {
    if (sess->req != nullptr) {
        free(sess->req->uri);
        free(sess->req->version);
        free(sess->req->text);
        free(sess->req);
        sess->req = nullptr;
    }
    free(sess->resp);
    sess->resp = nullptr;
}

int handle_rtsp_req(void *arg) {
    rtsp_sess *sess = static_cast<rtsp_sess *>(arg);
    sess->req_task_pending = 0;
    // Every complete request in the buffer is answered in turn (pipelining).
    for (int len; (len = next_request_len(sess)) > 0;) {
        if (send_queue_full(sess)) {
            sess->req_blocked = 1;  // answered once the client has taken some of what waits for it
            return -1;
        }
        sess->alive_us = rtsp_now_us();
        if (init_method_handler(sess, sess->recv_buf, (size_t)len) == 0) {
            parse_rtsp_req(sess);
            run_rtsp_state_machine(sess);
            produce_rtsp_resp(sess);
        }
        free_method_handler(sess);
        sess->req_state = REQ_IDLE;
        drop_recv_bytes(sess, (uint32_t)len);
        tidy_recv_buf(sess);
    }
    if (sess->recv_more) {
        receive_msg_from_client(sess);  // the buffer had filled up; the socket may hold more
    }
    return -1;
}
