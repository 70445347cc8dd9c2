// Help table, option tables and the usage output.
#include <getopt.h>
#include <string.h>

#include "cli.h"
#include "cli_options.h"

namespace {

// One line of the help listing. The cells are printed in order, each behind a tab: a null cell is
// skipped, while an empty string still prints its tab and so keeps the columns in step.
struct help_row {
    // Selects the short listing: print_usage(0) shows only the 'g' rows, and print_usage(-1) shows
    // both kinds.
    char kind;  // 'g' commonly used, 'd' the others
    int number;
    const char *name;
    const char *cells[4];
};

// Rows are picked by array position, so row 0 is a filler that makes position and number agree:
// "tx" is number 8 and sits at index 8. The last row has a null name, which ends the loop in
// print_usage. A new row must go in front of it.
const help_row help_table[] = {
    {0, 0, "", {nullptr, nullptr, nullptr, nullptr}},
    {'g', 1, "connect\t", {"\t\t\t", "before sending any other cmds,send this cmd first to download firmware!", "", nullptr}},
    {'g', 2, "disconnect", {"\t\t\t", "send this cmd after all of other cmds!", "", nullptr}},
    {'g', 3, "enable_phy", {"\t\t\t", "default is ENABLE,include set mode,channel,pwr level", nullptr, nullptr}},
    {'d', 4, "reconnect", {"\t\t\t", "", "", nullptr}},
    {'d', 5, "soft_reset", {"\t\t\t", "", "", nullptr}},
    {'d', 6, "sdd_config", {"\t\t\t", "", "", nullptr}},
    {'g', 7, "help\t", {"[-options]\t\t", "Show this help msg, add options for details", nullptr, nullptr}},
    {'g', 8, "tx\t", {"[-options]", "[param]\t", "for detail: help tx", nullptr}},
    {'g', 9, "tx_stop\t", {"\t\t\t", "stop continuous tx", "", nullptr}},
    {'g', 10, "rx\t", {"\t\t\t", "to recieve packets", "", nullptr}},
    {'g', 11, "rx_stop\t", {"\t\t\t", "stop recieving packets", "", nullptr}},
    {'g', 12, "tone\t", {"[-options]", "[param]\t", "single tone functions,for detail: help tone", nullptr}},
    {'g', 13, "tone_stop", {"\t\t\t", "stop single tone operation", "", nullptr}},
    {'g', 14, "phy_mode", {"[OFDM_2GHZ/DSSS_2GHZ/2GHZ]", "default is 2GHZ, and 5GHZ is not support yet!", nullptr, nullptr}},
    {'g', 15, "channel\t", {"[OFDM_2GHZ/DSSS_2GHZ/2GHZ]", "[channelNum]\t", "here phy mode param is only for channel check!", nullptr}},
    {'g', 16, "rate\t", {"[-options]", "[param]\t", "for detail: help rate", nullptr}},
    {'g', 17, "get_mac\t", {"\t\t\t", "to get the mac addresses right now", "", nullptr}},
    {'g', 18, "set_mac\t", {"[-options]", "[param]\t", "set mac address,for detail: help set_mac", nullptr}},
    {'g', 19, "power_level", {"[2~120]\t\t\t", "set the tx pwr level", nullptr, nullptr}},
    {'g', 20, "get_antifuse", {"\t\t\t", "get the antifuse bits right now", "", nullptr}},
    {'d', 21, "regulatory", {"[1~12]\t\t\t", "use in 5GHZ mode", nullptr, nullptr}},
    {'d', 22, "read_mem", {"[-options]", "[param]\t", "for detail: help memory", nullptr}},
    {'d', 23, "write_mem", {"[address]", "[value]\t", "address and value are hex data, should start with '0x'", nullptr}},
    {'d', 24, "read_reg", {"\t\t\t", "not support yet", "", nullptr}},
    {'d', 25, "calibration", {"\t\t\t", "get calibration values", "", nullptr}},
    {'d', 26, "gain", {"\t\t\t\t", "get the analog and digital register values", "", nullptr}},
    {'d', 27, "tx_status", {"\t\t\t", "get the txstatus register values", "", nullptr}},
    {'d', 28, "tx_cfg", {"\t\t\t\t", "get the current tx frames count", "", nullptr}},
    {'g', 29, "bandwidth", {"[40M/20M]\t\t", "auto set to 20M if invalid input detected", "", nullptr}},
    {'g', 30, "subchannel", {"[LOWER/UPPER]\t\t", "auto set to UPPER if invalid input detected", "", nullptr}},
    {'d', 31, "hw_write_reg", {"[address]", "[value]\t", "address and value are hex data, should start with '0x'", nullptr}},
    {'d', 32, "hw_read_reg", {"[address]", "\t", "address is hex data, should start with '0x'", nullptr}},
    {'d', 33, "load_reg", {"[-options]", "[param]\t", "for detail: help memory", nullptr}},
    {'d', 34, "save_reg", {"[-options]", "[param]\t", "for detail: help memory", nullptr}},
    {'g', 35, "read_efuse", {"[CHIPID/DCXO_TRIM/POUT_CAL/MAC/USER_AREA]", "[param]\t", "When reading user_area, please input start_bit and len!", nullptr}},
    {'g', 36, "write_efuse", {"[CHIPID/DCXO_TRIM/POUT_CAL/MAC/USER_AREA]", "[param]\t", "Only support writting MAC address right now !", nullptr}},
    {0, 0, nullptr, {nullptr, nullptr, nullptr, nullptr}},
};

// Highest index print_help_row accepts. Raise it together with the table: print_usage walks on to
// the null name, but a row beyond this limit would be dropped without a message.
const int kHelpRows = 36;

// Both formats receive the option letter and then its long name from print_option_help, so %c must
// stay ahead of %s.
const char kValueFormat[] = "\t-%c\t[value]\t\t%s\n";
const char kMacFormat[] = "\t-%c\t[XX:XX:XX:XX:XX:XX]\t\t%s\n";

// Each long name returns the same letter as its short form in "amMortT", so one switch in
// proc_help serves both spellings.
const struct option help_options[] = {
    {"help_all", no_argument, nullptr, 'a'},     {"help_set_mac", no_argument, nullptr, 'm'},
    {"help_read_mem", no_argument, nullptr, 'M'}, {"help_tone", no_argument, nullptr, 'o'},
    {"help_rate", no_argument, nullptr, 'r'},     {"help_tx", no_argument, nullptr, 't'},
    {"help_tx_all", no_argument, nullptr, 'T'},   {nullptr, 0, nullptr, 0},
};

// Prints a heading and then one line per option. A negative count lists the table up to its
// null-name row; otherwise at most count rows appear. With count 2, g_tx_options shows only -l and
// -n.
void print_option_help(const char *heading, const struct option *table, int count, const char *format) {
    puts(heading);
    for (int i = 0; table[i].name != nullptr && (count < 0 || i < count); ++i) {
        printf(format, table[i].val, table[i].name);
    }
}

}  // namespace

void print_help_row(int row) {
    // Keeps the filler row 0, the closing row and anything outside the table from being printed.
    if (row < 1 || row > kHelpRows) return;
    const help_row &r = help_table[row];
    printf("%s", r.name);
    for (const char *cell : r.cells) {
        if (cell != nullptr) printf("\t%s", cell);
    }
    printf("\n");
}

// The value of n chooses the rows: 0 the commonly used ones, -1 the whole table, and a positive
// number the single row at that index. A number past the table leaves just the version line and a
// blank line.
void print_usage(int n) {
    printf("ETF version: %d.%d.%d  %s %s\n\n", 2, 0, 7, "Jun  9 2021", "15:35:27");
    // Starts at 1 because the filler row has an empty name, not a null one, and would not stop the
    // loop.
    for (int i = 1; help_table[i].name != nullptr; ++i) {
        if ((n == 0 && help_table[i].kind == 'g') || n == -1 || n == i) print_help_row(i);
    }
    printf("\n");
}

// Answers either option letters or one topic word. Success is reported as 1, not 0, and
// rfprobe_main turns that into a good exit status; only a refused option gives -1.
int proc_help(int argc, char **argv) {
    int given = 0;
    int c;
    // With GNU getopt, 0 makes the scanner start afresh, so state left by an earlier scan in the
    // same process cannot leak into this one.
    optind = 0;
    // Shifting argv by one puts the command word where getopt expects the program name, which it
    // skips.
    while ((c = getopt_long(argc - 1, argv + 1, "amMortT", help_options, nullptr)) != -1) {
        ++given;
        switch (c) {
        case 'a': print_usage(-1); break;
        case 'm': print_option_help("\nhelp set mac msg:", g_set_mac_options, -1, kMacFormat); break;
        case 'M': print_option_help("\nhelp memory msg:", g_memory_options, -1, kValueFormat); break;
        case 'o': print_option_help("\nhelp tone msg:", g_tone_options, -1, kValueFormat); break;
        case 'r': print_option_help("\nhelp rate msg:", g_rate_options, -1, kValueFormat); break;
        // The short form lists the first two rows of the tx table, 'T' lists them all, and the
        // word "tx" further down lists six.
        case 't': print_option_help("\nhelp tx msg:", g_tx_options, 2, kValueFormat); break;
        case 'T': print_option_help("\nhelp tx msg:", g_tx_options, -1, kValueFormat); break;
        default: puts("Params set error!"); return -1;
        }
    }
    // Several options may be given and each has printed its part by now, so a topic word beside
    // them is not looked at.
    if (given > 0) return 1;
    // optind counts from the shifted argv, hence the extra 1. For "help tx" it ends at 1, and
    // argv[2] is "tx".
    const char *word = optind + 1 < argc ? argv[optind + 1] : nullptr;
    if (word == nullptr) {
        print_usage(0);
    } else if (strcmp(word, "tx") == 0) {
        print_option_help("\nhelp tx msg:", g_tx_options, 6, kValueFormat);
    } else if (strcmp(word, "tone") == 0) {
        print_option_help("\nhelp tone msg:", g_tone_options, -1, kValueFormat);
    } else if (strcmp(word, "rate") == 0) {
        print_option_help("\nhelp rate msg:", g_rate_options, -1, kValueFormat);
    } else if (strcmp(word, "memory") == 0) {
        print_option_help("\nhelp memory msg:", g_memory_options, -1, kValueFormat);
    } else if (strcmp(word, "set_mac") == 0) {
        print_option_help("\nhelp setmac msg:", g_set_mac_options, -1, kValueFormat);
    } else if (strcmp(word, "all") == 0) {
        puts("All cmds list below!");
        print_usage(-1);
    } else {
        puts("Invalid params input!Please check again!");
        print_usage(0);
    }
    // An unknown topic also ends here: it has printed the short listing and counts as answered.
    return 1;
}
