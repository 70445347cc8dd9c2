// Netlink transport to the Wi-Fi driver's test interface: one raw netlink socket per process, one
// host-interface message per datagram in each direction.
//
// The driver listens on netlink protocol 30 at port id 0 (the kernel). Both are settings so the tool can
// be pointed at a stand-in driver: adapter_set_protocol / adapter_set_peer, or the environment variables
// RFPROBE_NETLINK_PROTOCOL and RFPROBE_NETLINK_PEER read by adapter_connect when no setter was called.
#pragma once

#include <stdint.h>

#define ADAPTER_NETLINK_PROTOCOL_DEFAULT 30
#define ADAPTER_NL_HDR_LEN 16
#define ADAPTER_MAX_FRAME 1536
#define ADAPTER_MAX_PAYLOAD 4096

int adapter_connect(void);
void adapter_disconnect(void);
int adapter_sendmsg(const void *msg, int len);
int adapter_recvmsg_nb(void *buf, int max);
int adapter_recvmsg(void *buf, int max, int timeout_ms);

// Descriptor of the open socket, -1 while closed (the receive thread polls it).
int adapter_fd(void);

// Settings; a negative protocol (or peer 0xFFFFFFFF) goes back to the environment / built-in default.
void adapter_set_protocol(int protocol);
void adapter_set_peer(uint32_t port_id);
int adapter_protocol(void);
