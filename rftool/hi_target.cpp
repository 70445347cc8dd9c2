/*
 * Carries HI messages between a client and the adapter, with one receive thread per initialised
 * Target. Incoming datagrams go from receive_thread through handle_message to the client's
 * callback, while Target_SendToAdapter sends under a flow-control window that confirmations
 * reopen. Target_Request takes a separate path for reboot and image download, which bypasses the
 * window. Both threads share the atomics in TargetUart, with its lock guarding the window wait;
 * the boot-seen flag is process-wide, shared by all targets. Call Target_Create, then Target_Init,
 * and end with Target_Destroy, which joins the thread.
 */
#include "hi_target.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "netlink_adapter.h"

namespace {

// While this is null, log text is dropped. It is atomic because the receive thread logs too and
// the sink may be swapped meanwhile.
std::atomic<TargetLogSink> g_log_sink{nullptr};

// Boot-indication-seen flag with a condition so the connect can wait for it instead of sleeping.
pthread_mutex_t g_boot_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_boot_cond;
// Both boot_ind_set and target_boot_ind_wait go through this, since either may be first to touch
// the condition.
pthread_once_t g_boot_once = PTHREAD_ONCE_INIT;
bool g_boot_seen = false;

// Longest quiet spell of the receive thread before it looks at its flags again.
const int kRxPollMs = 100;

// The static initialiser would leave the condition on the realtime clock, whereas
// target_boot_ind_wait computes a monotonic deadline that clock changes cannot move.
void boot_cond_init() {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&g_boot_cond, &a);
    pthread_condattr_destroy(&a);
}

void boot_ind_set() {
    pthread_once(&g_boot_once, boot_cond_init);
    pthread_mutex_lock(&g_boot_lock);
    g_boot_seen = true;
    pthread_cond_broadcast(&g_boot_cond);
    pthread_mutex_unlock(&g_boot_lock);
}

void default_puts(const char *text) { printf("%s", text); }

// Taking the lock keeps the broadcast from falling between a sender's check of the window and its
// sleep, where it would be lost.
void window_notify(TargetUart *u) {
    pthread_mutex_lock(&u->lock);
    pthread_cond_broadcast(&u->window_cond);
    pthread_mutex_unlock(&u->lock);
}

// Builds the state only; Target_Init starts the thread. The eventfd comes first, so its failure
// needs no more than a delete. Returns null on failure.
TargetUart *uart_create(Target *owner) {
    TargetUart *u = new (std::nothrow) TargetUart();
    if (u == nullptr) {
        return nullptr;
    }
    u->owner = owner;
    u->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (u->wake_fd < 0) {
        delete u;
        return nullptr;
    }
    pthread_mutex_init(&u->lock, nullptr);
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&u->window_cond, &a);
    pthread_condattr_destroy(&a);
    return u;
}

// Order matters: set quit, wake the sleepers, join, and only then release what the thread uses.
// Must not run on the receive thread, for instance from the rx callback, because it would join
// itself.
void uart_close(TargetUart *u) {
    if (u == nullptr) {
        return;
    }
    u->quit.store(true);
    window_notify(u);  // a sender waiting for the window gives up
    if (u->thread_running) {
        // An eventfd takes writes of exactly eight bytes. Nobody reads it back, so it stays
        // readable and no later poll can sleep through the shutdown.
        uint64_t one = 1;
        if (write(u->wake_fd, &one, sizeof(one)) < 0) {
            // the thread still sees the quit flag within one poll period
        }
        pthread_join(u->thread, nullptr);
        u->thread_running = false;
    }
    u->rx = nullptr;
    close(u->wake_fd);
    pthread_cond_destroy(&u->window_cond);
    pthread_mutex_destroy(&u->lock);
    delete u;
}

// Windowed send: waits (asleep) while the firmware's input buffers are all taken.
int target_send(TargetUart *u, uint8_t *msg, uint8_t resend) {
    // A window of 0 means no flow control: the message goes out with its id unchanged. Returns 1
    // when sent, 0 when the adapter fails and 2 on shutdown.
    uint16_t window = u->window.load();
    if (window != 0) {
        pthread_mutex_lock(&u->lock);
        // sent minus confirmed is the number of messages in flight. With a window of 4, sent 6 and
        // confirmed 2 wait; confirmed 3 lets one through. The window is read again each time
        // because a startup indication can change it or set it to 0.
        while ((int32_t)(u->sent.load() - u->confirmed.load()) >= (int32_t)(int16_t)u->window.load() &&
               u->window.load() != 0) {
            if (u->quit.load()) {
                pthread_mutex_unlock(&u->lock);
                return 2;
            }
            pthread_cond_wait(&u->window_cond, &u->lock);
        }
        // Needed besides the check in the loop, which is never entered when the window has room.
        if (u->quit.load()) {
            pthread_mutex_unlock(&u->lock);
            return 2;
        }
        // A resend takes back one count so that the message gets the previous sequence number
        // again, and the later increment restores the total.
        if (resend == 1) {
            u->sent.fetch_sub(1);
        }
        // Old sequence bits are cleared first, since a resent buffer still carries them. Id 0x0012
        // with sent at 9 becomes 0x2012: 9 & 7 is 1, placed in the top three bits.
        uint16_t id = hi_msg_id(msg) & HI_MSG_ID_MASK;
        id = (uint16_t)(id | ((u->sent.load() & 7u) << HI_MSG_SEQ_SHIFT));
        hi_put_u16(msg, 2, id);
        u->sent.fetch_add(1);
        pthread_mutex_unlock(&u->lock);
    }
    int rc = adapter_sendmsg(msg, hi_msg_len(msg));
    if (rc <= 0) {
        puts("Driver exception!Please check!!");
        return 0;
    }
    return 1;
}

// Checks the message at the start of the buffer and hands it on, or drops it.
void handle_message(TargetUart *u, uint8_t *msg, uint32_t held) {
    // Reading the header relies on the caller having at least four bytes, which the held > 3 test
    // in receive_thread ensures.
    uint16_t len = hi_msg_len(msg);
    uint16_t raw_id = hi_msg_id(msg);
    if (len < HI_MSG_HDR_LEN || len > HI_MSG_MAX_LEN) {
        target_log("Invalid Message Length 0x%04x\n", len);
        return;
    }
    if (len > held) {
        // Never read past what arrived: the message is dropped.
        puts("Warning:Buffer overflow!");
        printf("data length:%d \tbuffer length:%u MsgId = 0x%08x\n", len, (unsigned)(uint16_t)held, raw_id);
        return;
    }
    uint16_t id = raw_id & HI_MSG_ID_MASK;
    // Exactly one of the two type bits must be set: 0x0BFF passes as an indication, while 0x0012
    // (neither) and 0x0C01 (both) are dropped.
    uint16_t kind = id & (HI_MSG_TYPE_CNF | HI_MSG_TYPE_IND);
    if (kind != HI_MSG_TYPE_CNF && kind != HI_MSG_TYPE_IND) {
        target_log("Wrong Message Id 0x%04x\n", id);
        return;
    }
    // Boot indications are dealt with before the window code, so they neither advance the received
    // count nor have their sequence number checked.
    if (id == HI_BOOT_STATE_IND_ID) {
        // Words that a short message lacks count as zero.
        uint32_t state = len >= 8 ? hi_get_u32(msg, 4) : 0;
        uint32_t result = len >= 12 ? hi_get_u32(msg, 8) : 0;
        // Any boot indication wakes target_boot_ind_wait, including one that reports an error.
        boot_ind_set();
        target_log("Received BOOT Indication State=%d Res=%d\n", (int)state, (int)result);
        if (state == 3 && result == 0) {
            u->bootloader_running.store(true);
            return;
        }
        if (state == 4) {
            u->sdd_accepted.store(result == 0);
        }
        if (state == 0 && result == 0) {
            u->bootloader_running.store(false);
            // The client sees this case under id 0x7FB, which has the confirmation bit, instead of
            // 0x0BFF.
            hi_put_u16(msg, 2, 0x7FB);
            if (u->rx) u->rx(u->rx_user, msg);
            return;
        }
        switch (result) {
        case 0: break;
        case 5: puts("ETF has already connected!"); break;
        case 6: puts("Please turn off WIFI!"); break;
        case 7: puts("ETF not connect,please connect first!"); break;
        case 8:
        case 9: puts("Try to solve it by reboot!"); break;
        case 10: puts("Please upgrade rfprobe version!"); break;
        default: printf("Driver Unkown error(%d)!\n", (int)result); break;
        }
        // Errors reach the client with the id as received; a zero result in the remaining states
        // ends here.
        if (result != 0 && u->rx) {
            u->rx(u->rx_user, msg);
        }
        return;
    }
    if (u->rx == nullptr) {
        return;
    }
    if (id == HI_STARTUP_IND_ID) {
        // A startup indication begins new numbering. Window and counters change under the lock so
        // that a sender never pairs the new window with old counts, and waiting senders are woken
        // to check again.
        pthread_mutex_lock(&u->lock);
        u->window.store(len >= 6 ? hi_get_u16(msg, 4) : 0);
        u->sent.store(0);
        u->confirmed.store(0);
        u->received.store(0);
        pthread_cond_broadcast(&u->window_cond);
        pthread_mutex_unlock(&u->lock);
        // Only the high byte counts: 0x0400 to 0x04FF pass. A mismatch is logged and the message
        // is still delivered.
        if (len < 20 || (hi_get_u16(msg, 18) & 0xFF00) != 0x0400) {
            target_log("Wrong firmware API version %04x\n", len >= 20 ? hi_get_u16(msg, 18) : 0);
        }
    }
    // The startup indication itself is counted here once it has opened a window, so the message
    // after it is expected to carry 1. Exception indications stay outside the numbering.
    if (u->window.load() != 0 && id != HI_EXCEPTION_IND_ID) {
        uint32_t received = u->received.load();
        // A mismatch is only logged; the local count runs on and is not realigned to the number
        // received.
        if ((uint32_t)(raw_id >> HI_MSG_SEQ_SHIFT) != (received & 7u)) {
            target_log("Wrong message sequence number %04x %04x\n", raw_id >> HI_MSG_SEQ_SHIFT, received & 7u);
        }
        u->received.fetch_add(1);
        // Only confirmations free a place in the window; indications advance just the received
        // count.
        if (id & HI_MSG_TYPE_CNF) {
            pthread_mutex_lock(&u->lock);
            u->confirmed.fetch_add(1);
            pthread_cond_broadcast(&u->window_cond);
            pthread_mutex_unlock(&u->lock);
        }
    }
    // With the sequence bits removed the client can compare plain ids. The callback runs on the
    // receive thread and gets the receive buffer itself, which the next datagram overwrites, so it
    // must copy what it keeps.
    hi_put_u16(msg, 2, id);
    u->rx(u->rx_user, msg);
}

void *receive_thread(void *arg) {
    TargetUart *u = (TargetUart *)arg;
    uint32_t held = 0;
    while (!u->quit.load()) {
        // exchange consumes the request from boot_wait, so one request discards the held bytes
        // once.
        if (u->reset.exchange(false)) {
            held = 0;
        }
        struct pollfd p[2] = {{adapter_fd(), POLLIN, 0}, {u->wake_fd, POLLIN, 0}};
        // Sleeps until a datagram arrives, shutdown is asked for, or the period ends.
        int ready = poll(p, 2, kRxPollMs);
        // A wake through the eventfd alone ends up here, and the loop condition then sees quit.
        // POLLERR is let through so that the receive call runs on a failed socket too.
        if (ready <= 0 || u->quit.load() || !(p[0].revents & (POLLIN | POLLERR))) {
            continue;
        }
        // Fewer than four bytes cannot hold a header, so they stay in the buffer and the next
        // datagram is appended to them.
        int n = adapter_recvmsg_nb(u->buf + held, (int)(TARGET_RX_BUF_LEN - held));
        if (n <= 0) {
            continue;
        }
        held += (uint32_t)n;
        if (held > 3) {
            handle_message(u, u->buf, held);
            // one message per datagram: anything after the first is dropped
            held = 0;
        }
    }
    return nullptr;
}

}  // namespace

void target_set_log_sink(TargetLogSink sink) { g_log_sink.store(sink); }

void target_log(const char *fmt, ...) {
    // Loaded once, so a sink cleared by another thread after the test cannot turn the call into a
    // null call.
    TargetLogSink sink = g_log_sink.load();
    if (sink == nullptr) {
        return;
    }
    // Longer text is cut to 511 characters.
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    sink(text);
}

void target_dump_msg(const uint8_t *msg, unsigned len) {
    for (unsigned i = 0; i < len; ++i) {
        printf("0x%02x ", msg[i]);
        if (i % 8 == 7) printf("\n");
    }
    printf("\n");
}

bool target_boot_ind_seen(void) {
    pthread_mutex_lock(&g_boot_lock);
    bool seen = g_boot_seen;
    pthread_mutex_unlock(&g_boot_lock);
    return seen;
}

// Call this before the action whose indication is awaited: the flag stays set after a wait, and an
// old indication would end the next wait at once.
void target_boot_ind_clear(void) {
    pthread_mutex_lock(&g_boot_lock);
    g_boot_seen = false;
    pthread_mutex_unlock(&g_boot_lock);
}

bool target_boot_ind_wait(uint32_t ms) {
    pthread_once(&g_boot_once, boot_cond_init);
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    // Carries the overflow, as tv_nsec must stay below one second: 1500 ms added to 700000000 ns
    // gives 1200000000, which becomes one more second and 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&g_boot_lock);
    // The loop absorbs spurious wakeups; as the deadline is absolute, waiting again does not
    // lengthen the total.
    while (!g_boot_seen) {
        if (pthread_cond_timedwait(&g_boot_cond, &g_boot_lock, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    bool seen = g_boot_seen;
    pthread_mutex_unlock(&g_boot_lock);
    return seen;
}

Target *Target_Create(void) { return new (std::nothrow) Target(); }

// Returns 1 on success and 0 on failure. The Target stays the caller's in both cases and is
// released with Target_Destroy.
int Target_Init(Target *t, const TargetCfg *cfg, TargetRxFn rx, void *user) {
    if (t == nullptr) {
        return 0;
    }
    t->user = user;
    if (rx == nullptr) {
        target_log("Target_Init(), no receive callback.\n");
        return 0;
    }
    if (cfg == nullptr) {
        target_log("Target_Init(), null pCfg.\n");
        return 0;
    }
    t->puts = cfg->puts ? cfg->puts : default_puts;
    if ((cfg->hi_api_version & 0xFF00) != 0x0400) {
        target_log("Target_Init(), incompatible HI API version.\n");
        return 0;
    }
    t->connection_type = cfg->connection_type;
    TargetUart *u = uart_create(t);
    if (u == nullptr) {
        target_log("Target_Init(): Error Insufficient memory for TargetUart_Create()\n");
        return 0;
    }
    t->uart = u;
    t->driver_request = target_driver_request;
    t->send = target_send;
    // The callback and its argument must be in place before the thread starts, because it may
    // deliver a message at once.
    u->rx = rx;
    u->rx_user = user;
    u->quit.store(false);
    if (pthread_create(&u->thread, nullptr, receive_thread, u) != 0) {
        puts("Create pthread error!");
    } else {
        // Set only when the thread exists, so uart_close never joins one that was not started.
        u->thread_running = true;
    }
    u->bootloader_running.store(false);
    u->sdd_accepted.store(false);
    return 1;
}

int Target_Request(Target *t, uint32_t request, void *data, uint32_t size, uint32_t extra) {
    puts("Target_Request");
    if (t == nullptr || t->driver_request == nullptr) {
        return 0;
    }
    return t->driver_request(t->uart, (uint8_t)request, data, size, extra);
}

int Target_SendToAdapter(Target *t, uint8_t *msg, uint32_t resend) {
    if (t == nullptr || t->send == nullptr || t->uart == nullptr) {
        return 0;
    }
    return t->send(t->uart, msg, (uint8_t)resend);
}

// Closing the uart first ends the receive thread, so no callback for this target runs once the
// memory is freed.
void Target_Destroy(Target *t) {
    if (t == nullptr) {
        return;
    }
    uart_close(t->uart);
    t->uart = nullptr;
    t->connection_type = 0;
    t->driver_request = nullptr;
    t->send = nullptr;
    delete t;
}

namespace {

const uint32_t kChunkMax = 1024;
// Four bytes of message header, then the u32 offset and the u32 flags.
const uint32_t kChunkHdr = 12;
const uint32_t kImageHdr = 8;  // u32 kind, u32 length

// Boot acknowledgement: three looks, 1 ms apart.
int boot_wait(TargetUart *u) {
    for (int pass = 0; pass < 3; ++pass) {
        struct timespec ms = {0, 1000000L};
        nanosleep(&ms, nullptr);
        if (u->boot_ack.load()) return 1;
    }
    // Has the receive thread drop a partly received message before the next exchange.
    u->reset.store(true);
    target_log("The UART boot loader is not running\n");
    return 0;
}

// Driver messages go out as they are: outside the send window, without a sequence number.
bool plain_send(const uint8_t *msg) { return adapter_sendmsg(msg, hi_msg_len(msg)) > 0; }

// Forgets what the boot side has told so far, then sends a bare boot message.
int send_boot_msg(TargetUart *u, uint16_t id, const char *note) {
    // Cleared before sending: afterwards, the reset could wipe out an answer that has already
    // arrived.
    u->boot_ack.store(false);
    u->bootloader_running.store(false);
    u->sdd_accepted.store(false);
    target_log("%s", note);
    uint8_t msg[4];
    hi_msg_init(msg, sizeof(msg), id);
    return plain_send(msg) ? 1 : 0;
}

int send_reboot(TargetUart *u) { return send_boot_msg(u, 0x3FF, "Requsting firmware to reboot board\n"); }

// The result of the send is ignored; only the acknowledgement seen by boot_wait decides whether a
// second attempt follows.
int reboot_with_retry(TargetUart *u) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) target_log("Trying again...\n");
        send_reboot(u);
        if (boot_wait(u)) return 1;
    }
    target_log("Kindly Reboot the versatile board!\n");
    return 0;
}

// Sends the image in chunks of at most 1024 bytes: flags 1 on the first, 2 on the last (instead of 1), plus
// 4 on every chunk of an inline-text image.
int send_chunks(uint16_t id, const uint8_t *data, uint32_t length, uint32_t kind, const char *progress) {
    uint8_t msg[kChunkHdr + kChunkMax];
    // 2500 bytes go out as 1024, 1024 and 452 at offsets 0, 1024 and 2048 with flags 1, 0 and 2.
    // An image that fits one chunk has flags 2 only.
    for (uint32_t sent = 0; sent < length;) {
        uint32_t n = length - sent < kChunkMax ? length - sent : kChunkMax;
        uint32_t flags = sent == 0 ? 1u : 0u;
        if (sent + n == length) flags = 2;
        if (kind == 8) flags |= 4;
        hi_msg_init(msg, (uint16_t)(n + kChunkHdr), id);
        hi_put_u32(msg, 4, sent);
        hi_put_u32(msg, 8, flags);
        memcpy(msg + kChunkHdr, data + sent, n);
        sent += n;
        target_log(progress, (int)(length - sent));
        if (!plain_send(msg)) return 0;
    }
    target_log("\n");
    return 1;
}

// The reboot is skipped when the boot loader is known to run or an SDD was accepted. The
// acknowledgement is cleared before sending so that an earlier one cannot pass for this image's.
int download_firmware(TargetUart *u, const uint8_t *data, uint32_t length, uint32_t kind) {
    if (!u->bootloader_running.load() && !u->sdd_accepted.load() && !reboot_with_retry(u)) return 0;
    u->boot_ack.store(false);
    if (!send_chunks(0x3FE, data, length, kind, "\rFW Download Remaining = %07d bytes\n")) return 0;
    return boot_wait(u);
}

int download_sdd(TargetUart *u, const uint8_t *data, uint32_t length, uint32_t kind) {
    // Unlike the firmware download, an acknowledgement still standing from the previous step is
    // also enough to skip the reboot.
    if (!u->boot_ack.load() && !u->bootloader_running.load() && !u->sdd_accepted.load() && !reboot_with_retry(u)) {
        return 0;
    }
    u->boot_ack.store(false);
    if (!send_chunks(0x3FD, data, length, kind, "\rSDD Download Remaining = %07d bytes")) return 0;
    boot_wait(u);
    if (!u->sdd_accepted.load()) {
        target_log("Target SDD Send Failed, Reporting success for FPGA compatibility! This is OK for FPGA only\n");
    }
    // Acceptance does not affect the result: 0 comes only from a failed reboot or send.
    return 1;
}

// The image block handed to requests 1 and 8; the size given bounds what is read of it.
int download_block(TargetUart *u, const void *data, uint32_t size, bool sdd) {
    if (data == nullptr || size < kImageHdr) return 0;
    const uint8_t *b = (const uint8_t *)data;
    uint32_t kind = hi_get_u32(b, 0);
    uint32_t length = hi_get_u32(b, 4);
    if (length == 0) return 1;
    // Subtracting from size, known to be at least 8, cannot wrap, whereas length + 8 could. A size
    // of 108 allows up to 100 image bytes.
    if (length > size - kImageHdr) return 0;
    return sdd ? download_sdd(u, b + kImageHdr, length, kind) : download_firmware(u, b + kImageHdr, length, kind);
}

}  // namespace

int target_send_disconnect_ind(TargetUart *uart) {
    if (uart == nullptr) return 0;
    return send_boot_msg(uart, 0x3FB, "Sending BOOT Indication to indicate disconnect\n");
}

int target_driver_request(TargetUart *uart, uint8_t request, void *data, uint32_t size, uint32_t extra) {
    (void)extra;
    printf("target_driver_request:  MsgId: 0x%x\n", request);
    if (uart == nullptr) return 0;
    switch (request) {
    case 1:
        return download_block(uart, data, size, false);
    case 8:
        return download_block(uart, data, size, true);
    case 2:
        send_reboot(uart);
        return boot_wait(uart);
    case 18: {
        // Only the acknowledgement is cleared here; unlike send_boot_msg, a reconnect keeps the
        // boot loader and SDD states.
        uart->boot_ack.store(false);
        target_log("Sending BOOT Indication to indicate Reconnect\n");
        uint8_t msg[4];
        hi_msg_init(msg, sizeof(msg), 0x3FC);
        plain_send(msg);
        return boot_wait(uart);
    }
    default:
        target_log("Ignoring all the driver requests...except start\n");
        // Unhandled requests report success, so the buffer is zeroed to give the caller defined
        // contents.
        if (data != nullptr && size > 0) {
            memset(data, 0, size);
        }
        return 1;
    }
}
