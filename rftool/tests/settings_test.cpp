/*
 * Tests the settings file reader, its trim helpers and the reset of the CLI parameter block.
 * Settings cases write a text below a temporary device root and load it over a structure already
 * filled with defaults, so a key that was not found shows up as its default. Where the refusal
 * itself matters, get_settings_value is called directly for its return code. Misuse of the trim
 * helpers ends the process, so those cases run in a forked child.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cli_param.h"
#include "get_settings.h"
#include "tempdevroot.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // Absolute paths go through the device root, so the file lives in the temporary one.
    const char *file = "/root/settings.ini";

    test_settings load(const std::string &text) {
        root.write(file, text);
        test_settings s;
        // Must come before the load, which leaves a field alone when its key is missing or its
        // value is refused.
        init_test_settings(&s);
        load_test_settings(file, &s);
        return s;
    }

    TempDeviceRoot root;
};

TEST_F(SettingsTest, MissingFileGivesTheDefaults) {
    test_settings s;
    init_test_settings(&s);
    load_test_settings(file, &s);
    EXPECT_EQ(2, s.phy_mode);
    EXPECT_EQ(7, s.channel);
    EXPECT_FLOAT_EQ(10.0f, s.power_dbm);
    EXPECT_EQ(5000000u, s.frequency_1);
    EXPECT_EQ(100, s.number);
    EXPECT_EQ(500, s.packet_length);
    EXPECT_EQ(1, s.mode);
    EXPECT_EQ(1, s.expect_ack);
    EXPECT_EQ(1, s.frame_buf);
    EXPECT_EQ(0x89000000u, s.mem_addr);
    EXPECT_EQ(4u, s.mem_length);
    EXPECT_EQ(1, s.Tx_subchannel);
    EXPECT_EQ(nullptr, s.src_path);
}

TEST_F(SettingsTest, KeysAreFoundOnlyInTheirFirstSection) {
    // A result of 7 is the default and means the key was not found. In the fourth case the search
    // ends at [Tx], so the channel in the second [phy_control] is not seen. An empty value does
    // count as found and reads as 0.
    struct Case {
        const char *text;
        uint16_t channel;
    } cases[] = {
        {"[phy_control]\nchannel = 11\n", 11},
        {"[Tx]\nchannel = 11\n", 7},
        {"[phy_control]\n   # channel = 3\nchannel=4\n", 4},
        {"[phy_control]\nphy_mode=1\n[Tx]\nrate=1\n[phy_control]\nchannel=11\n", 7},
        {"  [phy_control] trailing words\n\n\tchannel\t= 9\n", 9},
        {"[phy_control]\nchannel_x = 3\nchannel | 5\n", 7},  // no "=" after the key: skipped
        {"[phy_control]\nchannel =\n", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.channel, load(c.text).channel) << c.text;
}

TEST_F(SettingsTest, NumbersAndHexValues) {
    test_settings s = load("[phy_control]\npower_dbm =  12.5  \nphy_mode = abc\n[memory]\nmem_addr = 0x89001000\n");
    EXPECT_FLOAT_EQ(12.5f, s.power_dbm);
    // Text that is not a number gives 0, not the default of 2.
    EXPECT_EQ(0, s.phy_mode);
    EXPECT_EQ(0x89001000u, s.mem_addr);
    // Without the prefix the value is read whole.
    EXPECT_EQ(0x89001000u, load("[memory]\nmem_addr = 89001000\n").mem_addr);
    EXPECT_EQ(0x1234u, load("[memory]\nmem_addr=0X1234\n").mem_addr);
    // Integers are stored cut to their field's width.
    EXPECT_EQ(0x2345, load("[Tx]\nnumber = 74565\n").number);
}

TEST_F(SettingsTest, OverlongValuesKeysAndSectionsAreRefused) {
    std::string longValue(40, '7');
    // Forty digits are refused as a whole, not shortened, so the default 7 remains.
    EXPECT_EQ(7, load("[phy_control]\nchannel = " + longValue + "\n").channel);
    EXPECT_EQ(-1, get_settings_value(file, std::string(40, 's').c_str(), "k", nullptr, 0));
    char v[SETTINGS_VALUE_LEN];
    root.write(file, "[phy_control]\n" + std::string(200, 'k') + " = 1\nchannel = 12345678901234567890123\n");
    EXPECT_EQ(-1, get_settings_value(file, "phy_control", std::string(40, 'k').c_str(), v, sizeof(v)));
    // A value of 23 digits is refused, while the 19 digits below are returned complete.
    EXPECT_EQ(-1, get_settings_value(file, "phy_control", "channel", v, sizeof(v)));
    root.write(file, "[phy_control]\nchannel = 1234567890123456789\n");
    EXPECT_EQ(0, get_settings_value(file, "phy_control", "channel", v, sizeof(v)));
    EXPECT_STREQ("1234567890123456789", v);
}

TEST(SettingsTrim, TrimsCLocaleWhiteSpace) {
    char out[32];
    l_trim(out, " \t\r\n\v\fab c \n");
    EXPECT_STREQ("ab c \n", out);
    r_trim(out, " ab c \t\r\n\v\f");
    EXPECT_STREQ(" ab c", out);
    a_trim(out, "\t ab c \n");
    EXPECT_STREQ("ab c", out);
    // Input of nothing but white space gives an empty string.
    a_trim(out, " \n");
    EXPECT_STREQ("", out);
}

// Runs fn in a child process; true when it aborted with a message naming the unit on stderr.
template <typename Fn>
bool aborts_naming_unit(Fn fn) {
    // A false result can also mean that the pipe could not be made, so it proves less than a true
    // one.
    int p[2];
    if (pipe(p) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 2);
        fn();
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // process.
        _exit(0);
    }
    // Without this the parent would hold the pipe open itself and the read loop would not end.
    close(p[1]);
    std::string err;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof(buf))) > 0) err.append(buf, (size_t)n);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT && err.find("get_settings") != std::string::npos;
}

TEST(SettingsTrim, SameBufferIsFatal) {
    char buf[8] = "x";
    EXPECT_TRUE(aborts_naming_unit([&] { l_trim(buf, buf); }));
    EXPECT_TRUE(aborts_naming_unit([&] { a_trim(nullptr, buf); }));
    // The control case: with separate buffers the child returns normally, so the aborts above come
    // from the arguments.
    EXPECT_FALSE(aborts_naming_unit([&] { char out[8]; r_trim(out, buf); }));
}

TEST(CliParam, ResetKeepsTheWordsThatAreNotReset) {
    cli_param b;
    // The fill pattern makes a word that the reset leaves alone read as 0xABAB, which -1 stands
    // for in the table.
    memset(&b, 0xAB, sizeof(b));
    cli_param_reset(&b);
    const uint16_t *w = (const uint16_t *)&b;
    // One entry per 16-bit word: index 3 is offset 6 and resets to 7, and index 12, offset 24, is
    // left as it was.
    const int expected[25] = {16, 0, 2, 7, 1, 1, 0, 1, 1, 1000, 0, 0, -1, 0, 0, 0, 1, -1, 0, -1, -1, -1, -1, -1, -1};
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(expected[i] < 0 ? 0xABAB : expected[i], w[i]) << "offset " << 2 * i;
    }
}

}  // namespace
