/*
 * Turns result codes into text on standard output and passes log and trace lines to their
 * receivers. The report functions stay silent on zero, print a generic line for codes above 10 and
 * look the others up in the tables; a non-null context adds a log line and selects a different
 * wording. Log lines go to one process-wide sink, while trace lines go through the first puts
 * callback of the context. Both are dropped when no receiver is set.
 */
#include "etf_result.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

#include "etf_api.h"

// The code itself is the index, so the order is fixed: code 5 prints BOOT_ERR_CONNECTED. The hints
// table below must keep the same order.
const char *const etf_boot_result_names[ETF_BOOT_RESULT_COUNT] = {
    "BOOT_SUCCESS",       "BOOT_ERR_DECODE",     "BOOT_ERR_CHECKSUM",   "BOOT_ERR_FILE_SIZE",
    "BOOT_ERR_BAD_OP",    "BOOT_ERR_CONNECTED",  "BOOT_ERR_WLAN_MODE",  "ETF_ERR_NOT_CONNECT",
    "ETF_ERR_IO_FAILED",  "ETF_ERR_DRIVER_HANG", "ETF_ERR_CHECK_VERSION",
};

const char *const etf_boot_result_hints[ETF_BOOT_RESULT_COUNT] = {
    "",
    "Firmware error!",
    "Firmware error!",
    "Firmware error!",
    "Invalid operation!",
    "ETF has already connected!",
    "Please turn off WIFI!",
    "Please connect first!",
    "Try to solve it by reboot!",
    "Try to solve it by reboot!",
    "Please upgrade rfprobe version!",
};

const char *const etf_efuse_status_names[ETF_EFUSE_STATUS_COUNT] = {
    "EFUSE_STATUS_CODE__SUCCESS",        "EFUSE_STATUS_CODE__DEFAULT",
    "EFUSE_STATUS_CODE__CS_ERR",         "EFUSE_STATUS_CODE__PARSE_ERR",
    "EFUSE_STATUS_CODE__RW_ERR",         "EFUSE_STATUS_CODE__DI_ERR",
    "EFUSE_STATUS_CODE__NODATA_ERR",     "EFUSE_STATUS_CODE__HAVEWRITE_ERR",
    "EFUSE_STATUS_CODE__NOTMATCH_ERR",   "EFUSE_STATUS_CODE__NOTSUPPORTNOW",
    "EFUSE_STATUS_CODE__INVALID_PARAMS",
};

namespace {
// Atomic, so the sink can be swapped while other threads log.
std::atomic<EtfLogSink> g_sink{nullptr};
}

void etf_set_log_sink(EtfLogSink sink) { g_sink.store(sink); }

void etf_log(EtfContext *ctx, const char *fmt, ...) {
    (void)ctx;
    // Loaded once, so the null check and the call see the same pointer even if the sink is cleared
    // in between.
    EtfLogSink sink = g_sink.load();
    if (sink == nullptr) {
        return;
    }
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 511 characters is cut; the terminator is written regardless.
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    sink(text);
}

void etf_default_puts(void *user, const char *text) {
    (void)user;
    printf("%s", text);
}

void etf_default_rx_ind(void *user, const uint8_t *msg) {
    (void)user;
    (void)msg;
}

void etf_report_result(EtfContext *ctx, int code, const char *name) {
    // As unsigned, a negative code such as -1 becomes a huge number and takes the unknown branch
    // instead of indexing before the tables.
    unsigned ucode = (unsigned)code;
    if (ucode == 0) {
        return;
    }
    if (ucode > 10) {
        printf("%s failed (%d:unknown error)\n", name, code);
        return;
    }
    if (ctx != nullptr) {
        etf_log(ctx, "%s failed (%d)\n", name, code);
        printf("%s failed (%d:%s\t%s)\n", name, code, etf_boot_result_names[ucode], etf_boot_result_hints[ucode]);
        return;
    }
    char line[512];
    snprintf(line, sizeof(line), "ETF_API: ERROR: %s(): ErrCode:%d, %s\t %s)\n", name, code,
             etf_boot_result_names[ucode], etf_boot_result_hints[ucode]);
    printf("%s", line);
}

void etf_report_efuse_status(EtfContext *ctx, uint32_t status) {
    if (status == 0) {
        return;
    }
    // The limit is the last index of etf_efuse_status_names and has to grow with that table.
    if (status > 10) {
        printf("ETF_RW_Efuse_Data failed! (%d:unknown error)\n", (int)status);
        return;
    }
    if (ctx != nullptr) {
        etf_log(ctx, "ETF_RW_Efuse_Data failed! (ErrCode:%d)\n", (int)status);
        printf("ETF_RW_Efuse_Data failed! (ErrCode %d:%s)\n", (int)status, etf_efuse_status_names[status]);
        return;
    }
    char line[512];
    snprintf(line, sizeof(line), "ETF_API ERROR! ETF_RW_Efuse_Data(): ErrCode:%d, %s)\n", (int)status,
             etf_efuse_status_names[status]);
    printf("%s", line);
}

static void trace_line(EtfContext *ctx, const char *prefix, const char *func, const char *text) {
    if (ctx == nullptr || ctx->puts[0] == nullptr) {
        return;
    }
    char line[1024];
    // A null text prints as an empty string, so callers may trace a bare function name.
    snprintf(line, sizeof(line), "%s%s(): %s", prefix, func, text ? text : "");
    ctx->puts[0](ctx->user, line);
}

void etf_trace_enter(EtfContext *ctx, const char *func, const char *text) {
    trace_line(ctx, "ETF_API: ENTER: ", func, text);
}

void etf_trace_output(EtfContext *ctx, const char *func, const char *text) {
    trace_line(ctx, "ETF_API: OUTPUT: ", func, text);
}
