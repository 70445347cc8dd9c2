// Target layer between the ETF API and the netlink transport: the send window with its 3-bit sequence
// numbers and the receive thread that checks incoming HI messages and hands them to the ETF context.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "hi_msg.h"

#define TARGET_RX_BUF_LEN 3000

typedef void (*TargetPutsFn)(const char *text);
typedef void (*TargetRxFn)(void *user, uint8_t *msg);
struct TargetUart;
typedef int (*TargetDriverRequestFn)(TargetUart *uart, uint8_t request, void *data, uint32_t size,
                                     uint32_t extra);
typedef int (*TargetSendFn)(TargetUart *uart, uint8_t *msg, uint8_t resend);

struct TargetCfg {
    TargetPutsFn puts;
    uint32_t connection_type;
    const char *remote_name;
    uint32_t hi_api_version;
    uint32_t reserved;
    uint16_t uart_port;
    uint16_t tcp_port;
    const char *uart_cfg;
};

struct TargetUart {
    struct Target *owner;
    std::atomic<bool> reset;
    std::atomic<bool> quit;
    std::atomic<bool> boot_ack;
    std::atomic<bool> bootloader_running;
    std::atomic<bool> sdd_accepted;
    // Send window; changed under `lock` so a waiting sender can sleep on `window_cond`.
    std::atomic<uint16_t> window;
    std::atomic<uint32_t> sent;
    std::atomic<uint32_t> confirmed;
    std::atomic<uint32_t> received;
    pthread_mutex_t lock;
    pthread_cond_t window_cond;
    TargetRxFn rx;
    void *rx_user;
    int wake_fd;  // eventfd that wakes the receive thread for shutdown
    bool thread_running;
    pthread_t thread;
    uint8_t buf[TARGET_RX_BUF_LEN];
};

struct Target {
    TargetPutsFn puts;
    uint32_t connection_type;
    TargetDriverRequestFn driver_request;
    TargetSendFn send;
    TargetUart *uart;
    void *user;
};

Target *Target_Create(void);
int Target_Init(Target *t, const TargetCfg *cfg, TargetRxFn rx, void *user);
int Target_Request(Target *t, uint32_t request, void *data, uint32_t size, uint32_t extra);
int Target_SendToAdapter(Target *t, uint8_t *msg, uint32_t resend);
void Target_Destroy(Target *t);

// Driver requests of the start-up sequence: 1 downloads the firmware image and 8 the SDD (data is an image
// block {u32 kind, u32 length, data} of size bytes), 2 reboots the module, 18 announces a reconnect; the
// others are reported as done. Non-zero is success.
int target_driver_request(TargetUart *uart, uint8_t request, void *data, uint32_t size, uint32_t extra);
// The disconnect indication (0x3FB) to the driver.
int target_send_disconnect_ind(TargetUart *uart);

// Set by every boot-state indication, process-wide; read by the connect.
bool target_boot_ind_seen(void);
void target_boot_ind_clear(void);
// Waits until a boot-state indication was seen or ms passed; true when seen.
bool target_boot_ind_wait(uint32_t ms);

// The Target layer's log hook; prints nothing unless a sink is installed (tests use one).
typedef void (*TargetLogSink)(const char *text);
void target_set_log_sink(TargetLogSink sink);
void target_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Prints a message's bytes, eight to a row.
void target_dump_msg(const uint8_t *msg, unsigned len);
