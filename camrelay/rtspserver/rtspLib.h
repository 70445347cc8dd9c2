// RTSP server service: one server thread with an epoll loop does all accepting, parsing, answering,
// packetising and sending; frames come through the stream callback.
#pragma once

#include <stdint.h>

#include "rtsp_types.h"

struct rtspsrv_config {
    uint32_t port;
    rtsp_stream_cb stream_cb;
};

// Listens on the port (554 when the port is 0 or 65535 and above) and starts the server thread.
// 0, or -1 when the port cannot be bound or the thread not created.
int rtsp_startService(uint32_t port, rtsp_stream_cb stream_cb);
// Stops the server thread, waits for it, then closes every session and socket. 0.
int rtsp_stopService();
// The service without its thread, for a caller that runs the rounds itself (a fuzz target): what
// rtsp_startService sets up but the thread (0, or -1 as there); rtsp_closeService releases it again.
int rtsp_openService(uint32_t port, rtsp_stream_cb stream_cb);
void rtsp_closeService();
// One round of the server thread's loop: the send queues armed, a wait of at most wait_ms for descriptor
// events (shorter when a task is due sooner; -1: until one comes or a task is due), their handlers, then the
// due tasks. The count of events, or -1 when the wait failed or the service stopped meanwhile.
int rtsp_serveRound(int wait_ms);
bool rtsp_isRunning();
// Port actually used for a requested one.
uint32_t rtsp_check_port(uint32_t port);
// Address the server binds to (dotted IPv4); any address unless set. Tests keep to loopback.
int rtsp_set_bind_address(const char *ipv4);

// What one peer may hold of the server. A connection beyond max_sessions is accepted and closed at once; a
// connection without a complete request after request_timeout_us is closed; a session that shows no sign of
// life (a whole request, RTCP from its peer) for session_timeout_ms ends, unless it plays over its own
// connection, whose send queue tells instead: a queue stops growing at queue_bytes, and a session whose
// queue stays full for queue_timeout_us ends. The session time-out is announced in the SETUP answer.
// One address holds at most max_sessions_per_peer sessions and max_readers_per_peer readers, and the last
// sessions_for_new_peers sessions and readers_for_new_peers readers go only to an address that holds none:
// one host cannot shut the others out. A connection beyond its share is closed at once, a PLAY beyond it
// gets 453.
struct rtsp_limits {
    uint32_t max_sessions;
    uint32_t request_timeout_us;
    uint32_t session_timeout_ms;
    uint32_t queue_bytes;
    uint32_t queue_timeout_us;
    uint32_t max_sessions_per_peer;
    uint32_t sessions_for_new_peers;
    uint32_t max_readers_per_peer;
    uint32_t readers_for_new_peers;
};
extern const rtsp_limits kRtspDefaultLimits;
// Null: the defaults. Set before the service starts (the server thread reads them unlocked).
void rtsp_set_limits(const rtsp_limits *limits);
const rtsp_limits &rtsp_get_limits();
// Whether an address that holds `mine` of the `used` places out of `total` may take one more.
bool rtsp_peer_may_take(uint32_t mine, uint32_t used, uint32_t total, uint32_t per_peer, uint32_t for_new_peers);
