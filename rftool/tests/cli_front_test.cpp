/*
 * Drives whole tool runs against the fake driver and checks the exit status, the printed text, the
 * requests sent and the 50-byte block of settings the driver keeps between runs. A run fetches
 * that block with 0x3E1 and stores it with 0x3E2, so most tests seed it first, run a command, then
 * look at what came back. Recorded requests pile up across the runs of one test until they are
 * cleared.
 */
#include <string>

#include "cli_fixture.h"

namespace {

// Takes pairs of byte offset and 16-bit value; words not named are zero. Offset 48 is the last
// word that fits.
std::array<uint8_t, 50> block_of(std::initializer_list<std::pair<unsigned, uint16_t>> words) {
    std::array<uint8_t, 50> b{};
    for (auto &w : words) hi_put_u16(b.data(), w.first, w.second);
    return b;
}

uint16_t word(const std::array<uint8_t, 50> &b, unsigned off) { return hi_get_u16(b.data(), off); }

// Kept at file level because the hook is a plain function with no state of its own; the test
// zeroes it before use.
int g_stop_bt_calls = 0;
int count_stop_bt(void) {
    ++g_stop_bt_calls;
    return -1;  // as if the helper could not be ended: the connect goes on
}

const std::string kHint = "Input [help] for help message.Add options for more details!\n";

class FrontTest : public CliTest {};

TEST_F(FrontTest, ConnectStartsFromTheDefaultBlockKeepingTheFirmwareFact) {
    driver->configure([](FakeDriver::Config &c) { c.label = "WSM_A10.02.0001"; });
    // Words the reset leaves alone keep what the driver held.
    driver->setCliBlock(block_of({{0, 3}, {6, 11}, {26, 1}, {34, 25}, {48, 0xBEEF}}));
    g_stop_bt_calls = 0;
    etf_set_stop_bt_hook(count_stop_bt);
    EXPECT_EQ(0, run({"connect"}));
    EXPECT_EQ(1, g_stop_bt_calls);
    EXPECT_NE(std::string::npos, out.find("==========pkill hciattach err!==========\n"));
    EXPECT_NE(std::string::npos, out.find("ETF fw is running!!\n\n"));
    EXPECT_NE(std::string::npos, out.find("Sending CMD OK!\n"));
    // The fetch comes before the store, so the defaults are laid over what the driver held. That
    // is how words 34 and 48 survive while word 6 goes from 11 to 7.
    std::vector<uint16_t> expect = {0x3F8, 0x3FA, 0x36, 0x3E1, 0x3E2};
    EXPECT_EQ(expect, ids());
    EXPECT_EQ(8u, sent(0x36).at(0).size());  // the SDD configuration with selector 0 alone

    auto b = driver->cliBlock();
    EXPECT_EQ(16, word(b, 0));
    EXPECT_EQ(2, word(b, 4));
    EXPECT_EQ(7, word(b, 6));
    EXPECT_EQ(1, word(b, 8));
    EXPECT_EQ(1, word(b, 10));
    EXPECT_EQ(1, word(b, 14));
    EXPECT_EQ(1000, word(b, 18));
    EXPECT_EQ(0, word(b, 26));
    EXPECT_EQ(25, word(b, 34));
    EXPECT_EQ(1, word(b, 36));  // "A10" in the firmware label
    EXPECT_EQ(0xBEEF, word(b, 48));
}

TEST_F(FrontTest, OnlyASuccessfulCommandStoresTheBlock) {
    driver->setConnected(true);
    auto before = block_of({{6, 11}, {12, 0}, {14, 0}, {34, 23}});
    driver->setCliBlock(before);

    // A refused value ends in the failed status, whereas the bad phy_mode argument below gives the
    // usage status and the hint. Neither may store the block.
    EXPECT_EQ(RFPROBE_EXIT_FAILED, run({"set_cca", "3"}));
    EXPECT_EQ("proc_set_cca:Invalid params input!cur val = 3\nSending CMD error!\n", out);
    EXPECT_TRUE(sent(0x3E2).empty());
    EXPECT_EQ(before, driver->cliBlock());

    EXPECT_EQ(RFPROBE_EXIT_USAGE, run({"phy_mode", "6GHZ"}));
    EXPECT_NE(std::string::npos, out.find(kHint));
    EXPECT_TRUE(sent(0x3E2).empty());

    EXPECT_EQ(0, run({"bandwidth", "40M"}));
    auto b = driver->cliBlock();
    // Only the bandwidth words move: 12 goes from 0 to 2 and 14 from 0 to 1, while 6 and 34 keep
    // their seeded 11 and 23.
    EXPECT_EQ(2, word(b, 12));
    EXPECT_EQ(1, word(b, 14));
    EXPECT_EQ(11, word(b, 6));
    EXPECT_EQ(23, word(b, 34));
}

TEST_F(FrontTest, AnOldDriverRunsCommandsButStoresNothing) {
    driver->setConnected(true);
    driver->configure([](FakeDriver::Config &c) { c.driver_version = 0x01010001; });
    // With the same driver version, bandwidth stays silent about the missing store while
    // enable_phy prints the warning and the error. Both leave 0x3E2 unsent.
    EXPECT_EQ(0, run({"bandwidth"}));
    EXPECT_EQ(std::string::npos, out.find("3495"));
    EXPECT_EQ(std::string::npos, out.find("too low"));
    EXPECT_TRUE(sent(0x3E2).empty());

    run({"enable_phy"});
    EXPECT_NE(std::string::npos, out.find("Your Adapter version is too low, 1.1.2 or above is recommended."));
    EXPECT_NE(std::string::npos, out.find("[cli error]:Failed to get global variable!--3495\n"));
    EXPECT_TRUE(sent(0x3E2).empty());
}

TEST_F(FrontTest, UnreachableFirmwareIsAnInitError) {
    driver->setStatus(0x3F8, 8);
    EXPECT_EQ(RFPROBE_EXIT_INIT, run({"get_mac"}));
    EXPECT_NE(std::string::npos, out.find("Init error!\n"));
    // The run stops at the refused first request: no block fetch and no request for the command
    // itself.
    std::vector<uint16_t> expect = {0x3F8};
    EXPECT_EQ(expect, ids());
}

TEST_F(FrontTest, LinkCommandsMapFailuresToTheExitStatus) {
    driver->setConnected(true);
    EXPECT_EQ(0, run({"soft_reset"}));
    EXPECT_EQ(1u, sent(0x3FF).size());
    EXPECT_EQ(0, run({"sdd_config"}));
    // Drops the fetches and stores of the two earlier runs, which would otherwise fail the checks
    // after the disconnect.
    driver->clearRequests();
    EXPECT_EQ(RFPROBE_EXIT_OK, run({"disconnect"}));
    EXPECT_TRUE(sent(0x3E1).empty());  // neither fetched nor stored around a disconnect
    EXPECT_TRUE(sent(0x3E2).empty());
    // Disconnected: the firmware is not running any more, the request is refused.
    EXPECT_EQ(RFPROBE_EXIT_FAILED, run({"reconnect"}));
}

}  // namespace
