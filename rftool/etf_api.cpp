/*
 * Carries requests to the module's firmware and brings the answers back to the caller. A context
 * is created and configured, its target opened, and the firmware marked as running by ETF_Connect
 * or ETF_GetAPIContext; until then Adapter_Request refuses to send. Both ways of asking go through
 * exchange, which notes the awaited id, sends, and waits on a semaphore. Adapter_Receive, the
 * callback given to the target, copies the matching message under cnf_lock and posts that
 * semaphore. The context has room for a single awaited answer, so requests on it must not overlap.
 */
#include "etf_api.h"

#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <new>

extern char **environ;

namespace {

// The length of one wait; ETF_Connect makes up to three, so the default allows about three
// seconds.
uint32_t g_connect_boot_wait_ms = 1000;

// Returns pkill's exit status, or -1 when it could not be run or did not exit normally. pkill
// exits with 1 when no process matches, so a missing daemon is not mistaken for the -1 that
// ETF_Connect reports.
int default_stop_bt(void) {
    // Bluetooth's UART attach daemon holds the module; it is ended by name, without a shell.
    char prog[] = "pkill";
    char arg[] = "hciattach";
    char *argv[] = {prog, arg, nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR tries again; giving up would leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Not null at any time, since the setter puts the default back for a null argument; ETF_Connect
// calls it unchecked.
EtfStopBtFn g_stop_bt = default_stop_bt;

// Null becomes an empty text, and a text too long for the field is cut to size - 1 characters plus
// the terminator. The size must be at least 1.
void copy_text(char *dst, size_t size, const char *src) {
    if (src == nullptr) {
        dst[0] = '\0';
        return;
    }
    snprintf(dst, size, "%s", src);
}

void target_puts_default(const char *text) { printf("%s", text); }

// Sends a request and waits for the message that answers it. Returns 41 when the send failed (the
// Target layer is then gone), else 0 with the answer's length in *got (0 when none came) and, when a
// boot-state indication answered, its result in *boot (else -1 there).
int exchange(EtfContext *ctx, uint8_t *req, uint8_t *cnf, uint32_t capacity, uint16_t expected_id,
             const char *timeout_text, uint32_t *got, int64_t *boot) {
    *got = 0;
    *boot = -1;
    // Must come before the send: the answer may arrive before the wait begins, and Adapter_Receive
    // takes it only if it is already expected.
    etf_expect_answer(ctx, expected_id, capacity);

    // A retry count of -1 or less gives no attempts at all, so at least one send is enforced.
    int attempts = ctx->attempts < 1 ? 1 : ctx->attempts;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Tells the target that this is a repeat. The expectation is not renewed, so a late answer
        // to an earlier send also ends the wait.
        uint32_t resend = 0;
        if (attempt > 1) {
            etf_log(ctx, "Timeout.. Retrying %d\n", attempt - 1);
            resend = 1;
        }
        if (Target_SendToAdapter(ctx->target, req, resend) == 0) {
            // First no answer is expected any more, then the firmware counts as stopped, and only
            // then is the target detached and destroyed. Later calls to Adapter_Request are
            // refused instead of using the missing target.
            pthread_mutex_lock(&ctx->cnf_lock);
            ctx->expected_size = 0;
            pthread_mutex_unlock(&ctx->cnf_lock);
            ctx->fw_running.store(0);
            Target *t = ctx->target;
            ctx->target = nullptr;
            Target_Destroy(t);
            return ETF_ERR_SEND;
        }
        uint32_t ms = ctx->timeout_ms;
        // Splits milliseconds into seconds and nanoseconds: 2500 becomes 2 and 500000000.
        if (etf_sem_timed_wait(&ctx->cnf_sem, ms / 1000, (ms % 1000) * 1000000u) == 0) {
            break;
        }
        puts(timeout_text);
    }

    pthread_mutex_lock(&ctx->cnf_lock);
    // Closes the exchange under the lock. An answer that came in just after the last time-out is
    // still used; a later one goes to rx_ind and cannot overwrite the buffer being copied.
    ctx->expected_size = 0;
    uint32_t size = ctx->received_size;
    if (size > 0) {
        // The caller's buffer bounds the copy; what the answer did not carry reads as zero.
        uint32_t n = size < capacity ? size : capacity;
        memcpy(cnf, ctx->received, n);
        if (n < capacity) {
            memset(cnf + n, 0, capacity - n);
        }
    }
    // A separate flag is needed because 0 is a possible boot result; -1 in *boot means that none
    // came.
    if (ctx->boot_answer) *boot = ctx->boot_result;
    pthread_mutex_unlock(&ctx->cnf_lock);
    *got = size;
    return 0;
}

}  // namespace

void etf_set_stop_bt_hook(EtfStopBtFn fn) { g_stop_bt = fn ? fn : default_stop_bt; }

void etf_set_connect_boot_wait(uint32_t ms) { g_connect_boot_wait_ms = ms; }

// Returns null when memory runs out; otherwise the caller owns the context and ends it with
// ETF_Stop. The semaphore is not made here but at the first etf_target_open.
EtfContext *ETF_Create(void *user, EtfPutsFn puts_fn) {
    EtfContext *ctx = new (std::nothrow) EtfContext();
    if (ctx == nullptr) {
        return nullptr;
    }
    pthread_mutex_init(&ctx->cnf_lock, nullptr);
    ctx->user = user;
    ctx->puts[0] = puts_fn ? puts_fn : etf_default_puts;
    ctx->puts[1] = ctx->puts[0];
    ctx->rx_ind = etf_default_rx_ind;
    ctx->attempts = 1;
    ctx->timeout_ms = ETF_DEFAULT_TIMEOUT_MS;
    etf_log(ctx, "ETF_Create(): pUserCB_Context=0x%lx, pfnUI_Puts_Cb=0x%lx, pEtfApiContext=0x%lx\n",
            (unsigned long)(uintptr_t)user, (unsigned long)(uintptr_t)puts_fn, (unsigned long)(uintptr_t)ctx);
    etf_log(ctx, "Api Ver = 0x%x, Label = %s\n", ETF_HI_API_VERSION, ETF_API_LABEL);
    return ctx;
}

// Frees the context alone and does not close its target. ETF_Stop does both in the right order.
void ETF_Destroy(EtfContext *ctx) {
    if (ctx == nullptr) {
        return;
    }
    // A context whose target was never opened has no semaphore to destroy.
    if (ctx->sem_ready) {
        sem_destroy(&ctx->cnf_sem);
    }
    pthread_mutex_destroy(&ctx->cnf_lock);
    delete ctx;
}

int ETF_Stop(EtfContext *ctx) {
    if (ctx == nullptr) {
        return ETF_ERR_NO_CONTEXT;
    }
    // The target goes first because its receive callback holds this context; freeing the context
    // earlier would leave the callback a dangling pointer. The caller's pointer is invalid
    // afterwards.
    etf_target_close(ctx);
    ETF_Destroy(ctx);
    return 0;
}

int ETF_SetFirmwarePath(EtfContext *ctx, const char *path) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    copy_text(ctx->firmware_path, sizeof(ctx->firmware_path), path);
    return 0;
}

int ETF_SetSDDPath(EtfContext *ctx, const char *path) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    copy_text(ctx->sdd_path, sizeof(ctx->sdd_path), path);
    return 0;
}

int ETF_SetBootLoaderPath(EtfContext *ctx, const char *path) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    copy_text(ctx->bootloader_path, sizeof(ctx->bootloader_path), path);
    return 0;
}

int ETF_SetRemoteMachineName(EtfContext *ctx, const char *name) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    copy_text(ctx->remote_name, sizeof(ctx->remote_name), name);
    return 0;
}

int ETF_SetUARTCfg(EtfContext *ctx, const char *cfg) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    copy_text(ctx->uart_cfg, sizeof(ctx->uart_cfg), cfg);
    // Null clears the stored text and is still reported as an invalid argument.
    return cfg == nullptr ? ETF_ERR_INVALID_ARG : 0;
}

int ETF_SetUartPort(EtfContext *ctx, uint16_t port) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    ctx->uart_port = port;
    return 0;
}

int ETF_SetTcpPort(EtfContext *ctx, uint16_t port) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    ctx->tcp_port = port;
    return 0;
}

int ETF_SetCallbackFunction(EtfContext *ctx, EtfRxIndFn fn) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    // Adapter_Receive calls this pointer unchecked, so null selects the default handler.
    ctx->rx_ind = fn ? fn : etf_default_rx_ind;
    return 0;
}

int ETF_SetConnectionType(EtfContext *ctx, uint32_t type) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    // A type outside 1 to 5 leaves the earlier one in place.
    if (type < 1 || type > 5) {
        ctx->puts[1](ctx->user, "ETF_SetConnectionType(): ERROR: Invalid connection type!\n");
        return ETF_ERR_INVALID_ARG;
    }
    ctx->connection_type = type;
    return 0;
}

void ETF_SetRequestTimeout(EtfContext *ctx, uint32_t timeout_ms, int32_t retries) {
    if (ctx == nullptr) return;
    // Retries come on top of the first send: 0 gives one attempt, 2 gives three.
    // ETF_GetRequestTimeout subtracts the 1 again, so values read there can be handed back
    // unchanged.
    ctx->attempts = retries + 1;
    ctx->timeout_ms = timeout_ms;
}

void ETF_GetRequestTimeout(EtfContext *ctx, uint32_t *timeout_ms, int32_t *retries) {
    if (ctx == nullptr) return;
    if (timeout_ms) *timeout_ms = ctx->timeout_ms;
    if (retries) *retries = ctx->attempts - 1;
}

// Arms the context for one answer. The size serves as the longest message accepted and as the sign
// that something is awaited; 0 means nothing is. Old posts are drained, or the next wait would end
// at once with no answer.
void etf_expect_answer(EtfContext *ctx, uint16_t id, uint32_t size) {
    pthread_mutex_lock(&ctx->cnf_lock);
    ctx->received_size = 0;
    ctx->boot_answer = false;
    ctx->expected_id = id;
    ctx->expected_size = size;
    while (sem_trywait(&ctx->cnf_sem) == 0) {
        // a post left over from an earlier answer belongs to no one
    }
    pthread_mutex_unlock(&ctx->cnf_lock);
}

int etf_sem_timed_wait(sem_t *sem, uint32_t seconds, uint32_t nanoseconds) {
    // The monotonic clock: a clock change while waiting neither cuts nor stretches the wait.
    struct timespec deadline;
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        return -1;
    }
    deadline.tv_sec += (time_t)seconds + (time_t)(nanoseconds / 1000000000u);
    deadline.tv_nsec += (long)(nanoseconds % 1000000000u);
    // Both parts are below one second, so a single carry is enough: 0.7 s plus 0.5 s gives
    // 1200000000, which becomes one second and 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0) {
            return 0;
        }
        // The deadline is absolute, so going back after a signal does not lengthen the wait.
        if (errno != EINTR) {
            return -1;
        }
    }
}

// Wall-clock time, which can jump when the clock is set; the waits use the monotonic clock
// instead.
uint64_t etf_get_time_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

// Returns 1 on success and 0 on failure, the reverse of the ETF_ functions, where 0 is success.
int etf_target_open(EtfContext *ctx) {
    if (ctx == nullptr) {
        return 0;
    }
    // The semaphore is made once and kept when the target is closed and opened again; ETF_Destroy
    // releases it.
    if (!ctx->sem_ready) {
        if (sem_init(&ctx->cnf_sem, 0, 0) != 0) {
            puts("Can't init sem_t!");
            return 0;
        }
        ctx->sem_ready = true;
    }
    Target *t = Target_Create();
    if (t == nullptr) {
        etf_log(ctx, "Insufficient memory for Target_Create()\n");
        return 0;
    }
    // Stored before Target_Init so that etf_target_close can find and destroy it if the set-up
    // fails.
    ctx->target = t;
    TargetCfg cfg;
    cfg.puts = target_puts_default;
    cfg.connection_type = ctx->connection_type;
    cfg.remote_name = ctx->remote_name;
    cfg.hi_api_version = ETF_HI_API_VERSION;
    cfg.reserved = ctx->reserved;
    cfg.uart_port = ctx->uart_port;
    cfg.tcp_port = ctx->tcp_port;
    // An empty text is passed as null, so that the target can tell that no UART setting was given.
    cfg.uart_cfg = ctx->uart_cfg[0] ? ctx->uart_cfg : nullptr;
    if (Target_Init(t, &cfg, Adapter_Receive, ctx) == 0) {
        etf_target_close(ctx);
        return 0;
    }
    return 1;
}

// The pointer is taken out of the context before the target is destroyed, so a second close does
// not destroy the same target twice.
void etf_target_close(EtfContext *ctx) {
    if (ctx == nullptr) {
        return;
    }
    Target *t = ctx->target;
    ctx->target = nullptr;
    Target_Destroy(t);
    pthread_mutex_lock(&ctx->cnf_lock);
    ctx->expected_size = 0;
    pthread_mutex_unlock(&ctx->cnf_lock);
}

// Sends one request and returns 0 with the confirm in cnf, or an error code. The awaited id is the
// request's own with the confirm type bits added, so callers need not name it. A cnf shorter than
// the firmware's confirm is rejected as too long by Adapter_Receive and ends as ETF_ERR_NO_CNF.
int Adapter_Request(EtfContext *ctx, uint8_t *req, uint8_t *cnf, uint32_t capacity) {
    if (ctx == nullptr) {
        return ETF_ERR_NO_CONTEXT;
    }
    if (ctx->fw_running.load() != 1) {
        puts("ETF_API_FW_NOT_RUNNING!");
        return ETF_ERR_FW_NOT_RUNNING;
    }
    uint32_t got = 0;
    int64_t boot = -1;
    int rc = exchange(ctx, req, cnf, capacity, (uint16_t)(hi_msg_id(req) | HI_MSG_TYPE_CNF), "Wait for cnf timed out!",
                      &got, &boot);
    if (rc != 0) {
        return rc;
    }
    // A boot-state indication arrived in place of the confirm, and its result word becomes the
    // return value.
    if (boot >= 0) {
        return (int)boot;
    }
    if (got > 0) {
        return 0;
    }
    printf("%s pEtfApiContext->MsgReceivedSize == 0\n", "Adapter_Request");
    return ETF_ERR_NO_CNF;
}

// Runs on the target's side while the requester sleeps in exchange. Matching and copying happen
// under cnf_lock; rx_ind and the post come after it is released, so a handler that needs the lock
// does not block on it.
void Adapter_Receive(void *user, uint8_t *msg) {
    EtfContext *ctx = (EtfContext *)user;
    uint16_t len = hi_msg_len(msg);
    uint16_t id = hi_msg_id(msg);
    if (len > HI_MSG_MAX_LEN) {
        etf_log(ctx, "Adapter_Receive() , bad message length=%u\n", len);
        return;
    }
    bool match = false;
    pthread_mutex_lock(&ctx->cnf_lock);
    if (ctx->expected_size != 0 && (id == ctx->expected_id || (id & HI_MSG_ID_MASK) == HI_BOOT_STATE_IND_ID)) {
        match = true;
        // The result is the four bytes from offset 8, so a message under 12 bytes has none to
        // read.
        if ((id & HI_MSG_ID_MASK) == HI_BOOT_STATE_IND_ID && len >= 12) {
            ctx->boot_answer = true;
            ctx->boot_result = hi_get_u32(msg, 8);
        }
        // A message too long is not copied, but it still ends the wait: received_size stays 0 and
        // the requester sees at once that it has no usable answer.
        if (len > ctx->expected_size) {
            etf_log(ctx, "Adapter_Receive() , message too long, length=%u\n", len);
        } else {
            memcpy(ctx->received, msg, len);
            ctx->received_size = len;
        }
        // Only the first match is taken. A second copy, such as the answer to a resent request,
        // goes to rx_ind.
        ctx->expected_size = 0;
    }
    pthread_mutex_unlock(&ctx->cnf_lock);
    if (match) {
        if (id == HI_STARTUP_IND_ID) {
            etf_log(ctx, "Adapter_Receive() ,HI_STARTUP_IND_ID\n");
            // Set before the post, so that the woken thread can send its next request without
            // being refused.
            ctx->fw_running.store(1);
            ctx->rx_ind(ctx->user, msg);
        }
        sem_post(&ctx->cnf_sem);
        return;
    }
    // Not awaited (a boot-state indication included): passed on, never taken as the next answer.
    if (id == HI_TRACE_IND_ID) {
        etf_log(ctx, "Trace indication received\n");
    } else if (id == HI_EXCEPTION_IND_ID) {
        etf_log(ctx, "Exception indication received\n");
    }
    ctx->rx_ind(ctx->user, msg);
}

int ETF_GetAPIContext(EtfContext *ctx) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_GetAPIContext");
        return ETF_ERR_NO_CONTEXT;
    }
    // Set ahead of the request, since Adapter_Request would otherwise refuse to ask. Byte 8 of the
    // answer then replaces this assumption.
    ctx->fw_running.store(1);
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), 0x3F8);
    uint8_t cnf[148];
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    if (rc == 0) {
        rc = (int)hi_get_u32(cnf, 4);
        ctx->fw_running.store(cnf[8]);
        ctx->mib_base = hi_get_u32(cnf, 12);
        ctx->fw_hi_api_version = hi_get_u16(cnf, 144);
    }
    etf_report_result(ctx, rc, "ETF_GetAPIContext");
    return rc;
}

// Starts the link to the firmware. The answer is the startup indication and not a confirm, and the
// firmware is not yet marked as running, so it calls exchange directly instead of Adapter_Request.
int ETF_Connect(EtfContext *ctx) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_Connect");
        return ETF_ERR_NO_CONTEXT;
    }
    // A failure here is only reported; the connection is tried all the same.
    if (g_stop_bt() == -1) {
        puts("==========pkill hciattach err!==========");
    }
    uint8_t req[12];
    hi_msg_init(req, sizeof(req), 0x3FA);
    hi_put_u32(req, 4, ETF_TOOL_VERSION);
    hi_put_u32(req, 8, 50);
    uint8_t ind[184];
    uint32_t got = 0;
    int64_t boot = -1;
    // Only a boot indication that answers this connect counts.
    target_boot_ind_clear();
    int rc = exchange(ctx, req, ind, sizeof(ind), HI_STARTUP_IND_ID,
                      "Wait for cnf timed out!\nMaybe etf has already connected!", &got, &boot);
    if (rc == 0 && boot >= 0) {
        rc = (int)boot;
    } else if (rc == 0 && got == 0) {
        rc = ETF_ERR_NO_CNF;
    } else if (rc == 0) {
        ctx->fw_hi_api_version = hi_get_u16(ind, 18);
        ctx->input_buffer_size = hi_get_u16(ind, 6);
        ctx->mib_base = hi_get_u32(ind, 156);
        // The label ends at its terminator, or where the context's field does.
        const size_t label_max = sizeof(ctx->fw_label) - 1;
        static_assert(sizeof(ind) - 24 >= label_max, "label field");
        memcpy(ctx->fw_label, ind + 24, label_max);
        ctx->fw_label[label_max] = '\0';
        etf_log(ctx, "FW: Api Ver = 0x%x, Label = %s\n", ctx->fw_hi_api_version, ctx->fw_label);
        // Looks at the first A within 32 characters and the number after it: A10 sets the flag,
        // while A1 and A101 do not.
        const char *a = (const char *)memchr(ctx->fw_label, 'A', strnlen(ctx->fw_label, 32));
        if (a != nullptr && strtol(a + 1, nullptr, 10) == 10) {
            g_cli_param.fw_a10 = 1;
        }
        // The startup indication alone is not enough: the boot indication must follow. It was
        // cleared before the request went out, so one that arrived during the exchange counts too.
        rc = -1;
        for (int pass = 0; pass < 3; ++pass) {
            if (target_boot_ind_wait(g_connect_boot_wait_ms)) {
                rc = 0;
                break;
            }
        }
        if (rc != 0) {
            puts("The boot loader is not running");
        }
    }
    etf_report_result(ctx, rc, "ETF_Connect");
    return rc;
}

// Shared by disconnect, reconnect and soft reset. The request is 4 bytes long, or 12 with the tool
// version and a second word; the result is the confirm's word at offset 8.
static int simple_link_request(EtfContext *ctx, uint16_t id, bool with_version, const char *name) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, name);
        return ETF_ERR_NO_CONTEXT;
    }
    uint8_t req[12];
    uint16_t len = with_version ? 12 : 4;
    hi_msg_init(req, len, id);
    if (with_version) {
        hi_put_u32(req, 4, ETF_TOOL_VERSION);
        hi_put_u32(req, 8, 50);
    }
    uint8_t cnf[12];
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    if (rc == 0) {
        rc = (int)hi_get_u32(cnf, 8);
    }
    etf_report_result(ctx, rc, name);
    return rc;
}

int ETF_Disconnect(EtfContext *ctx) { return simple_link_request(ctx, 0x3FB, false, "ETF_Disconnect"); }

int ETF_Reconnect(EtfContext *ctx) { return simple_link_request(ctx, 0x3FC, true, "ETF_Reconnect"); }

int ETF_SoftReset(EtfContext *ctx) { return simple_link_request(ctx, 0x3FF, false, "ETF_SoftReset"); }

// Reads the parameter block from the firmware and tells through supported whether the firmware is
// new enough for it. If the request itself fails, supported and block are left untouched.
int ETF_Get_Cli_Param(EtfContext *ctx, cli_param *block, int *supported, int verbose) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_Get_Cli_Param");
        return ETF_ERR_NO_CONTEXT;
    }
    uint8_t req[16];
    hi_msg_init(req, sizeof(req), 0x3E1);
    hi_put_u32(req, 12, ETF_TOOL_VERSION);
    uint8_t cnf[68];
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    if (rc != 0) {
        printf("%s-%d ErrCode = %d\n", "ETF_Get_Cli_Param", 1349, rc);
        etf_report_result(ctx, rc, "ETF_Get_Cli_Param");
        return rc;
    }
    rc = (int)hi_get_u32(cnf, 4);
    uint32_t v = hi_get_u32(cnf, 12);
    // The major number is in bits 24 to 27, the minor in 16 to 19 and the patch in the low byte.
    // 0x01010002 is 1.1.2 and passes, 0x01010001 does not, and 0x01020000 passes on its minor
    // number.
    uint32_t major = (v >> 24) & 0xF, minor = (v >> 16) & 0xF, patch = v & 0xFF;
    bool new_enough = major > 1 || (major == 1 && minor > 1) || (major == 1 && minor == 1 && patch > 1);
    if (supported) *supported = new_enough ? 1 : 0;
    if (!new_enough) {
        if (verbose) {
            puts("*************************************************************************");
            puts("*                                                                       *");
            printf("*    Your Adapter version is too low, %d.%d.%d or above is recommended.    *\n", 1, 1, 2);
            puts("*                                                                       *");
            puts("*************************************************************************");
        }
        return -1;
    }
    if (block != nullptr) {
        // Cleared first, so fields that a shorter answer does not carry read as zero.
        memset(block, 0, sizeof(*block));
        uint32_t n = hi_get_u32(cnf, 8);
        // The length the firmware states is limited twice: to what follows the 16 leading bytes,
        // 52 for a message of 68, and to the size of the block.
        uint32_t carried = hi_msg_len(cnf) > 16 ? hi_msg_len(cnf) - 16u : 0u;
        if (n > carried) n = carried;
        if (n > CLI_PARAM_SIZE) n = CLI_PARAM_SIZE;
        memcpy(block, cnf + 16, n);
    }
    etf_report_result(ctx, rc, "ETF_Get_Cli_Param");
    return rc;
}

int ETF_Set_Cli_Param(EtfContext *ctx, const cli_param *block) {
    if (ctx == nullptr || block == nullptr) {
        int rc = ctx == nullptr ? ETF_ERR_NO_CONTEXT : ETF_ERR_INVALID_ARG;
        etf_report_result(ctx, rc, "ETF_Set_Cli_Param");
        return rc;
    }
    uint8_t req[68];
    hi_msg_init(req, sizeof(req), 0x3E2);
    // Same layout as the answer to ETF_Get_Cli_Param: size at 8, version at 12, the block from 16
    // on.
    hi_put_u32(req, 8, CLI_PARAM_SIZE);
    hi_put_u32(req, 12, ETF_TOOL_VERSION);
    memcpy(req + 16, block, CLI_PARAM_SIZE);
    uint8_t cnf[8];
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    if (rc == 0 && hi_get_u32(cnf, 4) != 0) {
        puts("Error saving parameter!");
    }
    etf_report_result(ctx, rc, "ETF_Set_Cli_Param");
    return rc;
}

// The version this library was built for, so it needs no running firmware.
int ETF_GetApiVersion(EtfContext *ctx, uint16_t *version) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    if (version == nullptr) return ETF_ERR_INVALID_ARG;
    *version = ETF_HI_API_VERSION;
    return 0;
}

int ETF_GetFwApiVersion(EtfContext *ctx, uint16_t *version) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    // The stored version comes from ETF_Connect or ETF_GetAPIContext and means nothing before one
    // of them has run.
    if (ctx->fw_running.load() == 0) return ETF_ERR_FW_NOT_RUNNING;
    if (version == nullptr) return ETF_ERR_INVALID_ARG;
    *version = ctx->fw_hi_api_version;
    return 0;
}

// Compatible means an exactly equal version, neither older nor newer. The return value only says
// whether the check could be made.
int ETF_CheckFwDllCompatibility(EtfContext *ctx, int *compatible) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    if (ctx->fw_running.load() == 0) return ETF_ERR_FW_NOT_RUNNING;
    if (compatible == nullptr) return ETF_ERR_INVALID_ARG;
    *compatible = ctx->fw_hi_api_version == ETF_HI_API_VERSION ? 1 : 0;
    return 0;
}

// No size is passed, so the caller's buffer must hold the whole label with its terminator.
int ETF_GetDllLabel(EtfContext *ctx, char *label) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    if (label == nullptr) return ETF_ERR_INVALID_ARG;
    memcpy(label, ETF_API_LABEL, sizeof(ETF_API_LABEL));
    return 0;
}

int ETF_GetFirmwareLabel(EtfContext *ctx, char *label, uint32_t size) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    if (label == nullptr || size == 0) return ETF_ERR_INVALID_ARG;
    // Cuts the label to fit; a size of 1 gives an empty text.
    snprintf(label, size, "%s", ctx->fw_label);
    return 0;
}

// Goes straight to the target and not through exchange, so neither fw_running nor the request
// time-out plays a part. The target reports failure as 0, turned here into an error code.
int adapter_driver_request(EtfContext *ctx, uint32_t request, void *data, uint32_t size, uint32_t extra) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    if (Target_Request(ctx->target, request, data, size, extra) == 0) {
        etf_log(ctx, "Driver Reported Failure\n");
        return ETF_ERR_SEND;
    }
    return 0;
}

int adapter_hif_sleep_config(EtfContext *ctx, int flag) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    // The third word is the flag inverted: a flag of 0 sends 1, and any other value sends 0.
    uint32_t words[3] = {7, 3, flag == 0 ? 1u : 0u};
    return adapter_driver_request(ctx, 7, words, sizeof(words), 0);
}
