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
bool rtsp_isRunning();
// Port actually used for a requested one.
uint32_t rtsp_check_port(uint32_t port);
// Address the server binds to (dotted IPv4); any address unless set. Tests keep to loopback.
int rtsp_set_bind_address(const char *ipv4);
