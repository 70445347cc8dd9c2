/*
 * Pairs each option's letter with its long name and provides the loop that feeds a command's
 * options to its own callback. getopt_long returns the letter for either spelling, so a callback
 * has one code to handle. The help output prints the same tables, so row order is visible to the
 * user, and the zero row at each end stops both readers.
 */
#include "cli_options.h"

#include <stdio.h>

// Options are handed over one by one, so those accepted before a refused one have already taken
// effect in the callback.
bool parse_command_options(int argc, char **argv, const char *letters, const struct option *options,
                           bool (*take)(int c, const char *value)) {
    int c;
    // Makes GNU getopt start a fresh scan, whatever was parsed earlier in the process.
    optind = 0;
    while ((c = getopt_long(argc - 1, argv + 1, letters, options, nullptr)) != -1) {
        if (c == '?' || c == ':' || !take(c, optarg)) {
            puts("Params set error!");
            return false;
        }
    }
    // optind is relative to argv + 1, so the first leftover word is argv[optind + 1]. Leftovers
    // are reported on stderr but do not fail the command.
    for (int i = optind + 1; i < argc; ++i) fprintf(stderr, "%s: ignoring extra argument -- %s\n", argv[1], argv[i]);
    return true;
}

// Help cuts this table after two or six rows, so length and number must stay first and bandwidth
// no later than sixth.
const struct option g_tx_options[] = {
    {"length", required_argument, nullptr, 'l'},        {"number", required_argument, nullptr, 'n'},
    {"continuous", required_argument, nullptr, 'c'},    {"guard_interval", required_argument, nullptr, 'g'},
    {"subchannel", required_argument, nullptr, 'u'},    {"bandwidth", required_argument, nullptr, 'w'},
    {"expect_ack", required_argument, nullptr, 'a'},    {"backoff", required_argument, nullptr, 'b'},
    {"delay", required_argument, nullptr, 'd'},         {"force", required_argument, nullptr, 'f'},
    {"mac_header", required_argument, nullptr, 'h'},    {"ifs", required_argument, nullptr, 'i'},
    {"packet_id", required_argument, nullptr, 'p'},     {"sounding_frame", required_argument, nullptr, 's'},
    {"prbs", required_argument, nullptr, 'x'},          {"prbs_seed", required_argument, nullptr, 'y'},
    {"prbs_length", required_argument, nullptr, 'z'},   {"crc", required_argument, nullptr, 'C'},
    {"nav", required_argument, nullptr, 'N'},           {nullptr, 0, nullptr, 0},
};

const struct option g_tone_options[] = {
    {"amplitude_1", required_argument, nullptr, 'a'},  {"amplitude_2", required_argument, nullptr, 'b'},
    {"pulse_delay", required_argument, nullptr, 'd'},  {"frequency_1", required_argument, nullptr, 'f'},
    {"frequency_2", required_argument, nullptr, 'g'},  {"pulse_length", required_argument, nullptr, 'l'},
    {"tone_mode", required_argument, nullptr, 'm'},    {nullptr, 0, nullptr, 0},
};

const struct option g_rate_options[] = {
    {"tx_mode", required_argument, nullptr, 'm'},
    {"tx_rate", required_argument, nullptr, 'r'},
    {nullptr, 0, nullptr, 0},
};

const struct option g_set_mac_options[] = {
    {"dest_addr", required_argument, nullptr, 'd'},
    {"source_addr", required_argument, nullptr, 's'},
    {"BSSID", required_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

// 's' is the only entry without an argument; a word after it is not taken as its value.
const struct option g_memory_options[] = {
    {"start_addr", required_argument, nullptr, 'a'}, {"dest_path", required_argument, nullptr, 'd'},
    {"length", required_argument, nullptr, 'l'},     {"src_path", required_argument, nullptr, 'p'},
    {"region", required_argument, nullptr, 'r'},     {"start", no_argument, nullptr, 's'},
    {"type", required_argument, nullptr, 't'},       {"value", required_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

const struct option g_efuse_options[] = {
    {"start_bit", required_argument, nullptr, 's'},
    {"length", required_argument, nullptr, 'l'},
    {nullptr, 0, nullptr, 0},
};
