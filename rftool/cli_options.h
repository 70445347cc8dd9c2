// Option tables of the commands that take options (letter and long name, in the order help lists them),
// and the loop that reads a command's options.
#pragma once

#include <getopt.h>

extern const struct option g_tx_options[];
extern const struct option g_tone_options[];
extern const struct option g_rate_options[];
extern const struct option g_set_mac_options[];
extern const struct option g_memory_options[];
extern const struct option g_efuse_options[];

// Reads the options after the command word, each through `take`; an unknown option or one `take` refuses
// ends with "Params set error!" and false. Words after the options are reported as ignored.
bool parse_command_options(int argc, char **argv, const char *letters, const struct option *options,
                           bool (*take)(int c, const char *value));
