// Option tables of the commands that take options (letter and long name, in the order help lists them).
#pragma once

#include <getopt.h>

extern const struct option g_tx_options[];
extern const struct option g_tone_options[];
extern const struct option g_rate_options[];
extern const struct option g_set_mac_options[];
extern const struct option g_memory_options[];
extern const struct option g_efuse_options[];
