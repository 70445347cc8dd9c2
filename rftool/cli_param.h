// The 50-byte parameter block the Wi-Fi driver keeps for the tool between runs: 25 little-endian u16
// words, exchanged with the driver as they stand.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct cli_param {
    uint16_t rate_index;        // 0
    uint16_t tx_force;          // 2
    uint16_t w4;                // 4
    uint16_t channel;           // 6
    uint16_t mode;              // 8
    uint16_t rate;              // 10
    uint16_t bandwidth;         // 12
    uint16_t subchannel;        // 14
    uint16_t w16;               // 16
    uint16_t w18;               // 18
    uint16_t w20;               // 20
    uint16_t w22;               // 22
    uint16_t w24;               // 24, never reset
    uint16_t tx_running;        // 26
    uint16_t w28;               // 28
    uint16_t regulatory_class;  // 30
    uint16_t w32;               // 32
    uint16_t sdd_version;       // 34, never reset
    uint16_t fw_a10;            // 36
    uint16_t tail[6];           // 38..49, never reset
};

static_assert(sizeof(cli_param) == 50, "the driver keeps exactly 50 bytes");
static_assert(offsetof(cli_param, tx_running) == 26, "layout");
static_assert(offsetof(cli_param, regulatory_class) == 30, "layout");
static_assert(offsetof(cli_param, sdd_version) == 34, "layout");
static_assert(offsetof(cli_param, fw_a10) == 36, "layout");

#define CLI_PARAM_SIZE 50

// The process-wide block and its flag: set only when the driver's block may be used.
extern cli_param g_cli_param;
extern int g_cli_param_supported;

void cli_param_reset(cli_param *block);
