// Request forms shared by the ETF request functions: each sends one request through Adapter_Request and
// gives the request's failure, else the confirm's status. They do not report.
#pragma once

#include <stdint.h>

struct EtfContext;

// length 8, confirm 8
int etf_form_plain(EtfContext *ctx, uint16_t id);
// set-1 .. set-4: length 8 + 4 n, confirm of the same size
int etf_form_set(EtfContext *ctx, uint16_t id, const uint32_t *params, unsigned n);
// read (n = 0), query (n = 1), query-2 (n = 2): confirm 12, u32 at 8 into out
int etf_form_query(EtfContext *ctx, uint16_t id, const uint32_t *params, unsigned n, uint32_t *out);
// query-pair: length 12, confirm 20, u32 at 12 and 16
int etf_form_query_pair(EtfContext *ctx, uint16_t id, uint32_t p1, uint32_t *a, uint32_t *b);
// Sends req and gives the request's failure, else the confirm's status.
int etf_request_status(EtfContext *ctx, uint8_t *req, uint8_t *cnf, uint32_t capacity);
