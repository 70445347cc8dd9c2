/*
 * Holds the process-wide parameter block and restores its defaults; the reset also clears fw_a10,
 * so a caller that needs it must save it first.
 */
#include "cli_param.h"

cli_param g_cli_param;
int g_cli_param_supported = 0;

void cli_param_reset(cli_param *block) {
    if (block == nullptr) {
        return;
    }
    block->rate_index = 16;
    block->tx_force = 0;
    block->w4 = 2;
    block->channel = 7;
    block->mode = 1;
    block->rate = 1;
    block->bandwidth = 0;
    block->subchannel = 1;
    block->w16 = 1;
    block->w18 = 1000;
    block->w20 = 0;
    block->w22 = 0;
    block->tx_running = 0;
    block->w28 = 0;
    block->regulatory_class = 0;
    block->w32 = 1;
    block->fw_a10 = 0;
}
