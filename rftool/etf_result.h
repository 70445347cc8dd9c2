// Result codes of the ETF API and their report on standard output.
#pragma once

#include <stdint.h>

struct EtfContext;

enum {
    ETF_OK = 0,
    ETF_ERR_NO_CNF = 1,
    ETF_ERR_RAW_TOO_LONG = 3,
    ETF_ERR_RAW_NO_DATA = 5,
    ETF_ERR_INVALID_ARG = 9,
    ETF_ERR_NO_MEMORY = 19,
    ETF_ERR_NOT_SUPPORTED = 26,
    ETF_ERR_FILE = 37,
    ETF_ERR_SEND = 41,
    ETF_ERR_TX_COUNT = 42,
    ETF_ERR_FW_NOT_RUNNING = 43,
    ETF_ERR_NO_CONTEXT = 255,
};

#define ETF_BOOT_RESULT_COUNT 11
#define ETF_EFUSE_STATUS_COUNT 11

extern const char *const etf_boot_result_names[ETF_BOOT_RESULT_COUNT];
extern const char *const etf_boot_result_hints[ETF_BOOT_RESULT_COUNT];
extern const char *const etf_efuse_status_names[ETF_EFUSE_STATUS_COUNT];

void etf_report_result(EtfContext *ctx, int code, const char *name);
void etf_report_efuse_status(EtfContext *ctx, uint32_t status);
void etf_trace_enter(EtfContext *ctx, const char *func, const char *text);
void etf_trace_output(EtfContext *ctx, const char *func, const char *text);

// The context log hook: prints nothing unless a sink is installed.
typedef void (*EtfLogSink)(const char *text);
void etf_set_log_sink(EtfLogSink sink);
void etf_log(EtfContext *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Default callbacks of a context.
void etf_default_puts(void *user, const char *text);
void etf_default_rx_ind(void *user, const uint8_t *msg);
