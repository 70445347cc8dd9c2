/*
 * Pins the help output character by character: the full table, the shorter common list, the option
 * lists and the row a command prints when its argument is refused. The expected texts are
 * assembled here from a copy of the table indexed by row number, so a changed row in the tool
 * needs the same change here. Most tests go through a whole tool run, which ends with the hint
 * line; the last one calls the command handlers directly and sees no hint. Help and refused
 * commands must leave the driver without a single request.
 */
#include <string>

#include "cli_fixture.h"

namespace {

const std::string kVersion = "ETF version: 2.0.7  Jun  9 2021 15:35:27\n\n";

// Every row of the help table as the tool prints it, by its number.
const char *const kRows[37] = {
    "",
    "connect\t\t\t\t\t\tbefore sending any other cmds,send this cmd first to download firmware!\t\n",
    "disconnect\t\t\t\t\tsend this cmd after all of other cmds!\t\n",
    "enable_phy\t\t\t\t\tdefault is ENABLE,include set mode,channel,pwr level\n",
    "reconnect\t\t\t\t\t\t\n",
    "soft_reset\t\t\t\t\t\t\n",
    "sdd_config\t\t\t\t\t\t\n",
    "help\t\t[-options]\t\t\tShow this help msg, add options for details\n",
    "tx\t\t[-options]\t[param]\t\tfor detail: help tx\n",
    "tx_stop\t\t\t\t\t\tstop continuous tx\t\n",
    "rx\t\t\t\t\t\tto recieve packets\t\n",
    "rx_stop\t\t\t\t\t\tstop recieving packets\t\n",
    "tone\t\t[-options]\t[param]\t\tsingle tone functions,for detail: help tone\n",
    "tone_stop\t\t\t\t\tstop single tone operation\t\n",
    "phy_mode\t[OFDM_2GHZ/DSSS_2GHZ/2GHZ]\tdefault is 2GHZ, and 5GHZ is not support yet!\n",
    "channel\t\t[OFDM_2GHZ/DSSS_2GHZ/2GHZ]\t[channelNum]\t\there phy mode param is only for channel check!\n",
    "rate\t\t[-options]\t[param]\t\tfor detail: help rate\n",
    "get_mac\t\t\t\t\t\tto get the mac addresses right now\t\n",
    "set_mac\t\t[-options]\t[param]\t\tset mac address,for detail: help set_mac\n",
    "power_level\t[2~120]\t\t\t\tset the tx pwr level\n",
    "get_antifuse\t\t\t\t\tget the antifuse bits right now\t\n",
    "regulatory\t[1~12]\t\t\t\tuse in 5GHZ mode\n",
    "read_mem\t[-options]\t[param]\t\tfor detail: help memory\n",
    "write_mem\t[address]\t[value]\t\taddress and value are hex data, should start with '0x'\n",
    "read_reg\t\t\t\t\tnot support yet\t\n",
    "calibration\t\t\t\t\tget calibration values\t\n",
    "gain\t\t\t\t\t\tget the analog and digital register values\t\n",
    "tx_status\t\t\t\t\tget the txstatus register values\t\n",
    "tx_cfg\t\t\t\t\t\tget the current tx frames count\t\n",
    "bandwidth\t[40M/20M]\t\t\tauto set to 20M if invalid input detected\t\n",
    "subchannel\t[LOWER/UPPER]\t\t\tauto set to UPPER if invalid input detected\t\n",
    "hw_write_reg\t[address]\t[value]\t\taddress and value are hex data, should start with '0x'\n",
    "hw_read_reg\t[address]\t\t\taddress is hex data, should start with '0x'\n",
    "load_reg\t[-options]\t[param]\t\tfor detail: help memory\n",
    "save_reg\t[-options]\t[param]\t\tfor detail: help memory\n",
    "read_efuse\t[CHIPID/DCXO_TRIM/POUT_CAL/MAC/USER_AREA]\t[param]\t\tWhen reading user_area, please input start_bit and len!\n",
    "write_efuse\t[CHIPID/DCXO_TRIM/POUT_CAL/MAC/USER_AREA]\t[param]\t\tOnly support writting MAC address right now !\n",
};

// Row numbers shown when the full list is not asked for, in printing order. Rows such as 4
// (reconnect) and 23 (write_mem) appear only in the full list.
const int kCommon[] = {1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 29, 30, 35, 36};

std::string usage_common() {
    std::string s = kVersion;
    for (int r : kCommon) s += kRows[r];
    return s + "\n";
}

// Starts at 1 because row 0 is an empty placeholder that keeps the index equal to the row number.
// The closing newline leaves a blank line before whatever follows.
std::string usage_all() {
    std::string s = kVersion;
    for (int r = 1; r <= 36; ++r) s += kRows[r];
    return s + "\n";
}

const std::string kHint = "Input [help] for help message.Add options for more details!\n";

class HelpTest : public CliTest {};

TEST_F(HelpTest, UsageWithoutCommandListsTheCommonRowsAndTouchesNoDriver) {
    EXPECT_EQ(0, run({}));
    EXPECT_EQ(usage_common() + kHint, out);
    // Guards the expectation itself: 21 of the 36 rows are common, so an accidental edit of the
    // list above is noticed.
    EXPECT_EQ(21u, sizeof(kCommon) / sizeof(kCommon[0]));
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(HelpTest, HelpPrintsEveryRowOnRequest) {
    EXPECT_EQ(0, run({"help", "-a"}));
    EXPECT_EQ(usage_all() + kHint, out);
    // The word and the option print the same table, but only the word form adds the heading line.
    EXPECT_EQ(0, run({"help", "all"}));
    EXPECT_EQ("All cmds list below!\n" + usage_all() + kHint, out);
    EXPECT_EQ(0, run({"help"}));
    EXPECT_EQ(usage_common() + kHint, out);
    EXPECT_TRUE(driver->requests().empty());  // help never reaches the driver
}

TEST_F(HelpTest, OptionListsAndTheirFormats) {
    // A command word and its option letter are separate cases, not synonyms: "help tx" lists six
    // options where "-t" lists two, and "-m" shows address patterns where "set_mac" shows [value].
    // An unknown word such as "nothing" still exits with 0, after a complaint and the common list.
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"help", "tx"},
         "\nhelp tx msg:\n\t-l\t[value]\t\tlength\n\t-n\t[value]\t\tnumber\n\t-c\t[value]\t\tcontinuous\n"
         "\t-g\t[value]\t\tguard_interval\n\t-u\t[value]\t\tsubchannel\n\t-w\t[value]\t\tbandwidth\n"},
        {{"help", "-t"}, "\nhelp tx msg:\n\t-l\t[value]\t\tlength\n\t-n\t[value]\t\tnumber\n"},
        {{"help", "rate"}, "\nhelp rate msg:\n\t-m\t[value]\t\ttx_mode\n\t-r\t[value]\t\ttx_rate\n"},
        {{"help", "set_mac"},
         "\nhelp setmac msg:\n\t-d\t[value]\t\tdest_addr\n\t-s\t[value]\t\tsource_addr\n\t-t\t[value]\t\tBSSID\n"},
        {{"help", "-m"},
         "\nhelp set mac msg:\n\t-d\t[XX:XX:XX:XX:XX:XX]\t\tdest_addr\n\t-s\t[XX:XX:XX:XX:XX:XX]\t\tsource_addr\n"
         "\t-t\t[XX:XX:XX:XX:XX:XX]\t\tBSSID\n"},
        {{"help", "-o"},
         "\nhelp tone msg:\n\t-a\t[value]\t\tamplitude_1\n\t-b\t[value]\t\tamplitude_2\n\t-d\t[value]\t\tpulse_delay\n"
         "\t-f\t[value]\t\tfrequency_1\n\t-g\t[value]\t\tfrequency_2\n\t-l\t[value]\t\tpulse_length\n"
         "\t-m\t[value]\t\ttone_mode\n"},
        {{"help", "memory"},
         "\nhelp memory msg:\n\t-a\t[value]\t\tstart_addr\n\t-d\t[value]\t\tdest_path\n\t-l\t[value]\t\tlength\n"
         "\t-p\t[value]\t\tsrc_path\n\t-r\t[value]\t\tregion\n\t-s\t[value]\t\tstart\n\t-t\t[value]\t\ttype\n"
         "\t-v\t[value]\t\tvalue\n"},
        {{"help", "nothing"}, "Invalid params input!Please check again!\n" + usage_common()},
    };
    for (auto &c : cases) {
        // Each case has two words, so args[1] names the failing one in the message.
        EXPECT_EQ(0, run(c.args)) << c.args[1];
        EXPECT_EQ(c.text + kHint, out) << c.args[1];
    }
    // This list is checked by its size and one sample row instead of its full text. Searching
    // again from at + 1 counts each "[value]" once, which gives one per option.
    EXPECT_EQ(0, run({"help", "-T"}));
    size_t options = 0;
    for (size_t at = out.find("[value]"); at != std::string::npos; at = out.find("[value]", at + 1)) ++options;
    EXPECT_EQ(19u, options);
    EXPECT_NE(std::string::npos, out.find("\t-N\t[value]\t\tnav\n"));

    // An unknown option letter fails the run, unlike the unknown help word in the table above.
    EXPECT_EQ(RFPROBE_EXIT_FAILED, run({"help", "-q"}));
    EXPECT_NE(std::string::npos, out.find("Params set error!\n"));
}

TEST_F(HelpTest, UnknownOrEmptyWordsPrintTheUsageAndFailWithoutTheDriver) {
    // The first three are beginnings of real commands (connect, tx, help), which shows that a
    // command word has to match in full. The empty word must be refused as well, not treated like
    // a run without arguments, which exits with 0.
    for (const char *word : {"conn", "t", "hel", "", "bogus"}) {
        EXPECT_EQ(RFPROBE_EXIT_USAGE, run({word})) << word;
        EXPECT_EQ("unknown cmd!" + usage_common() + kHint, out) << word;
    }
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(HelpTest, CommandsPrintTheirOwnRowWhenRefused) {
    // The handlers work on a live context, so one is set up first. It also clears the start-up
    // requests, so the final check covers just the three refused commands.
    connected();
    // Called through the dispatcher, a refusal returns a plain 1 and the output is exactly the
    // complaint plus the command's own row.
    EXPECT_EQ(1, cmd({"phy_mode", "6GHZ"}));
    EXPECT_EQ(std::string("Invalid params input!Please check again!\n") + kRows[14], out);
    // 13 lies just past the 1~12 range in the row, and this command words its complaint
    // differently from the other two.
    EXPECT_EQ(1, cmd({"regulatory", "13"}));
    EXPECT_EQ(std::string("Invalid option value!\n") + kRows[21], out);
    EXPECT_EQ(1, cmd({"enable_phy", "MAYBE"}));
    EXPECT_EQ(std::string("Invalid params input!Please check again!\n") + kRows[3], out);
    EXPECT_TRUE(driver->requests().empty());
}

}  // namespace
