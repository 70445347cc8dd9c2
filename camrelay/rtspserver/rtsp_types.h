// Records shared by the units of the RTSP/RTP server. Everything here is touched by the server thread only,
// except where a unit says otherwise.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Circular doubly linked list; a record's links are its first member.
struct rtsp_list {
    rtsp_list *prev;
    rtsp_list *next;
};

inline void list_init(rtsp_list *head) { head->prev = head->next = head; }
inline bool list_empty(const rtsp_list *head) { return head->next == head; }
inline void list_insert_before(rtsp_list *at, rtsp_list *node) {
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
}
inline void list_add_front(rtsp_list *head, rtsp_list *node) { list_insert_before(head->next, node); }
inline void list_add_tail(rtsp_list *head, rtsp_list *node) { list_insert_before(head, node); }
inline void list_del(rtsp_list *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = node;
}

struct sd_handler;
typedef int (*sd_handler_fn)(sd_handler *handler, uint32_t events);
struct sd_handler {
    rtsp_list link;
    int sd;
    void *context;
    sd_handler_fn fn;
};

typedef int (*delay_task_fn)(void *arg);
struct delay_task {
    rtsp_list link;
    int32_t delay;  // microseconds, relative to the task before it
    void *arg;
    delay_task_fn fn;
};

// Kinds of queued buffers.
enum {
    SEND_BUF_RTSP = 1,
    SEND_BUF_RTP0 = 2,
    SEND_BUF_RTP1 = 4,
    SEND_BUF_RTCP0 = 8,
    SEND_BUF_RTCP1 = 16,
    SEND_BUF_ALL = 31,
};

struct send_buf {
    rtsp_list link;
    uint32_t type;
    uint32_t len;
    uint8_t *data;
    uint32_t sent;  // bytes of a stream buffer already on the wire (short sends)
    uint32_t size;  // bytes allocated for data
};

struct stream_frame {
    uint32_t reserved0;
    uint32_t frame_type;  // 1 I-frame, 2 P-frame, 3 audio
    uint32_t reserved1;
    uint32_t len;
    uint32_t sec;
    uint32_t usec;
    uint32_t frame_no;
    uint32_t reserved2;
    const uint8_t *data;  // begins with a start code
};

// Fills the frame for a reader index; 0, or negative when no frame is ready.
typedef int (*rtsp_stream_cb)(int reader_idx, int first, stream_frame *frame);

struct rtp_track {
    uint8_t hdr[12];  // RTP header template, network order
    int rtp_sd;       // -1 when none
    int rtcp_sd;
    uint8_t intlvd_rtp_ch;  // interleaved channel numbers
    uint8_t intlvd_rtcp_ch;
    sockaddr_in peer_rtp;
    sockaddr_in peer_rtcp;
};

enum { RTSP_METHOD_OPTIONS, RTSP_METHOD_DESCRIBE, RTSP_METHOD_SETUP, RTSP_METHOD_PLAY, RTSP_METHOD_PAUSE,
       RTSP_METHOD_TEARDOWN };

struct rtsp_req {
    int32_t method;
    char *uri;
    char *version;
    uint64_t sess_id;
    int32_t cseq;
    uint8_t intlvd_rtp_ch;
    uint8_t intlvd_rtcp_ch;
    uint16_t cli_rtp_port;
    uint16_t cli_rtcp_port;
    uint32_t track;
    char *text;  // the request, NUL-terminated
    uint8_t transport;  // TRANSPORT_NONE until a Transport header has been read whole
};

enum { TRANSPORT_NONE = 0, TRANSPORT_UDP = 1, TRANSPORT_TCP = 2 };

struct rtsp_resp {
    const char *version;
    int32_t status;
    uint64_t sess_id;
    uint32_t cseq;
    const char *server;
    const char *public_txt;
    uint8_t intlvd_rtp_ch;
    uint8_t intlvd_rtcp_ch;
    uint16_t cli_rtp_port;
    uint16_t cli_rtcp_port;
    uint16_t srv_rtp_port;
    uint16_t srv_rtcp_port;
    const char *sdp;
};

enum { PLAY_STATE_INIT = 0, PLAY_STATE_READY = 1, PLAY_STATE_PLAYING = 2 };
enum { REQ_IDLE = 0, REQ_RECEIVED = 1, REQ_PARSED = 2, REQ_DONE = 3, REQ_QUEUED = 5, REQ_REFUSED = 6,
       REQ_FAILED = 7 };

#define RTSP_RECV_BUF_SIZE 1500

struct rtsp_sess {
    rtsp_list link;
    uint64_t sess_id;
    uint32_t play_state;
    uint32_t req_state;
    int rtsp_sd;
    uint32_t intlvd_mode;
    rtsp_list send_queue;
    char *recv_buf;  // RTSP_RECV_BUF_SIZE bytes and a NUL
    uint32_t recv_len;
    rtsp_req *req;
    rtsp_resp *resp;
    uint32_t reader_idx;
    stream_frame frame;
    rtp_track track[2];
    uint32_t iframe_seen;
    uint32_t send_queue_len;
    uint8_t congested;

    // Receiving: a request may arrive in pieces or several at once.
    uint8_t first_line_ok;   // the first request line passed its check
    uint8_t req_task_pending;
    uint8_t recv_more;       // the socket may hold more than the buffer took
    uint8_t discarding;      // skipping a request too large for the buffer
    uint32_t skip_bytes;     // bytes still to drop: client interleaved data, an oversized body
    int armed_sd;            // socket whose output interest is set, -1 when none
    uint8_t reader_fresh;    // the next fetch is the first under this owner

    // Limits (see rtsp_limits).
    in_addr_t peer_addr;     // the client's IPv4 address, network order; 0 when it has none
    uint8_t request_seen;    // a complete request has arrived
    uint8_t req_blocked;     // requests wait until the send queue has room again
    uint32_t queue_bytes;    // memory held by the send queue
    uint64_t created_us;     // scheduler clock
    uint64_t alive_us;       // last sign of life: a whole request, RTCP from the peer
    uint64_t full_since_us;  // the send queue is full since then; 0 while it has room
    delay_task *fetch_task;  // the one fetch task of a playing session
};

struct rtsp_srv_mgr {
    pthread_t thread{};
    int epoll_fd = -1;
    int listen_fd = -1;
    std::atomic<uint32_t> running{0};
    uint32_t port = 554;
    rtsp_stream_cb stream_cb = nullptr;
    rtsp_list sess_list{&sess_list, &sess_list};
    rtsp_list handler_list{&handler_list, &handler_list};
    rtsp_list task_list{&task_list, &task_list};

    int wake_fd = -1;              // eventfd that ends a wait without limit at stop
    uint8_t thread_started = 0;    // the thread exists and must be joined
    in_addr_t bind_addr = 0;       // network order; any address unless set
    delay_task *running_task = nullptr;
    uint8_t running_task_gone = 0;
    uint32_t sess_count = 0;       // listed sessions
};

extern rtsp_srv_mgr g_srv_mgr;
