/*
 * Checks the radio commands: channel, mode, bandwidth, rate, power, calibration and PHY start.
 * Each test looks at the requests reaching the fake driver and at the values left in g_cli_param
 * and g_test_settings, because later commands build on that stored state. Tests that need SDD data
 * put power elements into the driver's configuration before connecting; the power a rate or PHY
 * start then sends comes from those elements.
 */
#include <string>

#include "cli_fixture.h"

namespace {

const std::string kInvalid = "Invalid params input!Please check again!\n";
const std::string kChannelRow =
    "channel\t\t[OFDM_2GHZ/DSSS_2GHZ/2GHZ]\t[channelNum]\t\there phy mode param is only for channel check!\n";

// An SDD power element of twelve 1/16 dB values.
std::vector<uint8_t> power_element(uint8_t id, std::initializer_list<std::pair<int, uint16_t>> values) {
    std::vector<uint8_t> e = {id, 24};
    e.resize(26, 0);
    for (auto &v : values) hi_put_u16(e.data(), 2 + 2 * v.first, v.second);
    return e;
}

class PhyTest : public CliTest {};

// In the 5 GHz rows the low byte is the channel and the high byte a band code that depends on the
// class: class 4, channel 9 is 0x0109 and class 7, channel 13 is 0x050D. Class 9 has no code, so
// 165 goes out bare.
TEST_F(PhyTest, ChannelSendsTheWordOfItsClassAndStoresIt) {
    struct Case {
        std::vector<std::string> args;
        // The whole word goes to the driver, but only its low byte is kept as the channel.
        uint32_t word;
        uint16_t cls;
        std::string text;
    } cases[] = {
        {{"2GHZ", "14"}, 14, 0, "channel 14 ok \nband = 2GHZ\n"},
        {{"OFDM_2GHZ", "1"}, 1, 0, "channel 1 ok \n"},
        {{"5GHZ", "4", "9"}, 0x0109, 4, ""},
        {{"OFDM_5GHZ", "7", "13"}, 0x050D, 7, ""},
        {{"5GHZ", "11", "6"}, 0x0806, 11, ""},
        {{"5GHZ", "9", "165"}, 165, 9, ""},
        {{}, 7, 0, ""},
    };
    connected();
    for (auto &c : cases) {
        driver->clearRequests();
        std::vector<std::string> words = {"channel"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(0, cmd(words)) << words.size();
        EXPECT_EQ(c.text + "Here phy mode param is only for channel check!\n", out);
        auto sets = sent(0x2F5);
        ASSERT_EQ(1u, sets.size());
        EXPECT_EQ(c.word, p1(sets[0]));
        EXPECT_EQ(c.word & 0xFF, g_cli_param.channel);
        EXPECT_EQ(c.cls, g_cli_param.regulatory_class);
        EXPECT_TRUE(sent(0x2B6).empty());  // the mode only selects the check
    }
}

// Refusals return 1 here, not -1 as in most other commands. The list of allowed channels is
// printed only for some of the rows; the usage row always follows.
TEST_F(PhyTest, ChannelsOutsideTheClassAreRefusedWithoutARequest) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"5GHZ", "4", "10"}, "Channel should be:\n7 8 9 11 \n"},
        // The 2.4 GHz band has channels 1 to 14.
        {{"OFDM_2GHZ", "15"}, "Channel should be:\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 \n"},
        {{"DSSS_2GHZ", "16"}, "Channel should be:\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 \n"},
        {{"2GHZ", "0"}, "band = 2GHZ\n"},
        {{"OFDM_2GHZ", "x"}, ""},
        {{"5GHZ", "13", "36"}, ""},
        {{"5GHZ", "1"}, ""},
    };
    connected();
    for (auto &c : cases) {
        std::vector<std::string> words = {"channel"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        // The failure message prints two arguments, so each row needs at least two words.
        EXPECT_EQ(1, cmd(words)) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(c.text + kInvalid + kChannelRow, out);
    }
    EXPECT_EQ(1, cmd({"channel", "6GHZ", "1"}));
    EXPECT_EQ(kInvalid + kChannelRow, out);
    // Covers the whole loop and the unknown band: nothing may reach the driver.
    EXPECT_TRUE(driver->requests().empty());
}

// Choosing a mode or a class also sets that choice's first channel: 5GHZ gives class 1 and channel
// 36, class 9 gives 165 and class 5 gives 184. No argument means OFDM_2GHZ with channel 7.
TEST_F(PhyTest, PhyModeAndRegulatorySetModeAndFirstChannel) {
    connected();
    EXPECT_EQ(0, cmd({"phy_mode", "5GHZ"}));
    EXPECT_EQ("Phy mode is OFDM_5GHZ!\nRegulatory class is 1!\nChannel is 36!\n", out);
    EXPECT_EQ(3u, p1(sent(0x2B6).at(0)));
    EXPECT_EQ(36u, p1(sent(0x2F5).at(0)));

    driver->clearRequests();
    EXPECT_EQ(0, cmd({"phy_mode"}));
    EXPECT_EQ("Phy mode is OFDM_2GHZ!\nRegulatory class is 0!\nChannel is 7!\n", out);
    EXPECT_EQ(0u, p1(sent(0x2B6).at(0)));

    driver->clearRequests();
    EXPECT_EQ(0, cmd({"regulatory", "9"}));
    EXPECT_EQ("Phy mode is OFDM_5GHZ!\nRegulatory class is 9!\nChannel is 165!\n", out);
    EXPECT_EQ(165u, p1(sent(0x2F5).at(0)));  // the bare number, no band code
    EXPECT_EQ(3, g_test_settings.phy_mode);

    driver->clearRequests();
    EXPECT_EQ(0, cmd({"regulatory", "5"}));
    EXPECT_EQ(184u, p1(sent(0x2F5).at(0)));
}

// A width change must reach both sides: the PHY through 0x2A5 and 0x2B9, and the transmitter
// through two bits of MIB entry 4. If only one changed, the two would work with different
// settings.
TEST_F(PhyTest, BandwidthAndSubchannelSetPhyAndTransmitterAlike) {
    connected();
    EXPECT_EQ(0, cmd({"bandwidth", "40M"}));
    EXPECT_EQ("Band width set to 40MHz!\nPlease set channel after setting bandwidth!\n", out);
    EXPECT_EQ(2u, p1(sent(0x2A5).at(0)));
    EXPECT_EQ(1u, p1(sent(0x2B9).at(0)));
    auto mib = mibWrites();
    ASSERT_EQ(2u, mib.size());
    EXPECT_EQ(4u, mib[0].first);
    // Only the bit in question is compared, since the other bits of the word hold other settings,
    // such as the mode in bits 10 to 12.
    EXPECT_EQ(1u << 13, mib[0].second & (1u << 13));  // transmit bandwidth bit
    // Bit 14 is clear for the upper sub-channel and set for the lower one, the reverse of the
    // value sent in 0x2B9 and stored in g_cli_param.
    EXPECT_EQ(0u, mib[1].second & (1u << 14));         // upper sub-channel
    EXPECT_EQ(2, g_cli_param.bandwidth);
    EXPECT_EQ(1, g_cli_param.subchannel);

    driver->clearRequests();
    EXPECT_EQ(0, cmd({"bandwidth", "40m"}));  // case matters: 20 MHz
    EXPECT_EQ(0u, p1(sent(0x2A5).at(0)));
    EXPECT_EQ(0, g_cli_param.bandwidth);

    driver->clearRequests();
    EXPECT_EQ(0, cmd({"subchannel", "LOWER"}));
    EXPECT_EQ("Set sub channel lower!\nPlease set channel after setting subchannel!\n", out);
    EXPECT_EQ(0u, p1(sent(0x2B9).at(0)));
    EXPECT_EQ(1u << 14, mibWrites().at(0).second & (1u << 14));
    EXPECT_EQ(0, g_cli_param.subchannel);

    driver->setStatus(0x2A5, 4);
    EXPECT_EQ(-1, cmd({"bandwidth"}));
}

TEST_F(PhyTest, CcaAndFrequencyOffset) {
    connected();
    EXPECT_EQ(0, cmd({"set_cca", "2"}));
    EXPECT_EQ(2u, p1(sent(0x7F).at(0)));
    EXPECT_EQ(-1, cmd({"set_cca"}));
    EXPECT_EQ("proc_set_cca:Invalid params input!Please check again!\n", out);
    EXPECT_EQ(-1, cmd({"set_cca", "3"}));
    EXPECT_EQ("proc_set_cca:Invalid params input!cur val = 3\n", out);

    // Only the low byte is the offset: 0x1234 gives 0x34, which is 52. The upper byte makes sure
    // it is masked out.
    driver->setMemWord(0x0AC8015C, 0x1234);
    EXPECT_EQ(0, cmd({"get_freq_offset"}));
    EXPECT_EQ("Cur freq_offset = 52.\n", out);

    driver->clearRequests();
    EXPECT_EQ(0, cmd({"set_freq_offset", "100"}));
    ASSERT_EQ(1u, sent(0x26).size());
    EXPECT_EQ(0x128u, hi_get_u32(sent(0x26)[0].data(), 4));
    EXPECT_EQ(100u, hi_get_u32(sent(0x26)[0].data(), 8));

    // 200 is -56 as a signed byte: refused, the current offset goes out again.
    driver->clearRequests();
    EXPECT_EQ(0, cmd({"set_freq_offset", "200"}));
    EXPECT_EQ("the freq_offset is illegalityCur freq_offset = 52.\n", out);
    EXPECT_EQ(52u, hi_get_u32(sent(0x26).at(0).data(), 8));

    driver->clearRequests();
    // Without an argument the current offset is read and sent again.
    EXPECT_EQ(0, cmd({"set_freq_offset"}));
    EXPECT_EQ(52u, hi_get_u32(sent(0x26).at(0).data(), 8));

    // The request's own result is the command's.
    driver->setStatus(0x26, 4);
    EXPECT_EQ(-1, cmd({"set_freq_offset", "5"}));
    driver->setStatus(0x00, 4);
    EXPECT_EQ(-1, cmd({"get_freq_offset"}));
    EXPECT_EQ(std::string::npos, out.find("Cur freq_offset"));
    // The request list is emptied so that the check below sees only what this last call sends.
    driver->clearRequests();
    EXPECT_EQ(-1, cmd({"set_freq_offset", "5"}));
    EXPECT_TRUE(sent(0x26).empty());  // without the current value nothing is sent
}

// Calls the function directly instead of through the command. The command refuses 200, while this
// function lowers it to 127, sends that and still returns 0.
TEST_F(PhyTest, SetFreqOffsetLimitsLargeValues) {
    connected();
    capture();
    EXPECT_EQ(0, ETF_SetFreqOffset(ctx, 0x128, 200));
    std::string text = captured();
    EXPECT_EQ(0u, text.find("[ETF_SetFreqOffset],133:set the frequency offset is too large,reference value:0~127\n"));
    EXPECT_EQ(127u, hi_get_u32(sent(0x26).at(0).data(), 8));
}

TEST_F(PhyTest, RateChoosesModeRateAndTheSddPowerOfItsGroup) {
    // Two groups with different values show which one the rate selects: 54 Mbit/s uses group 9, 1
    // Mbit/s uses group 0.
    driver->configure([](FakeDriver::Config &c) { c.sdd = power_element(227, {{0, 0x0100}, {9, 0x0190}}); });
    connected();
    EXPECT_EQ(0, cmd({"rate", "-m", "2", "-r", "54"}));
    // 0x0190 is 400, and 400 / 16 - 3 = 22 dB. The level is 4 * 22 + 2 = 90.
    EXPECT_EQ(0u, out.find("mode is _802_11_A_OFDM_PREAMBLE_\nrate is _54Mbps_64QAM_Code3_4_\npower level:90\n")) << out;
    EXPECT_EQ(12, g_cli_param.rate_index);
    EXPECT_EQ(2, g_cli_param.mode);
    EXPECT_EQ(12, g_cli_param.rate);
    auto mib = mibWrites();
    ASSERT_GE(mib.size(), 2u);
    EXPECT_EQ(4u, mib[0].first);
    // Bits 10 to 12 of MIB entry 4 hold the mode; entry 8 takes the rate index.
    EXPECT_EQ(2u << 10, mib[0].second & (7u << 10));
    EXPECT_EQ(std::make_pair(8u, 12u), mib[1]);
    EXPECT_EQ(227, sent(0x3F9).at(0)[5]);
    EXPECT_EQ(22u * 16u, p1(sent(0x2FF).at(0)));  // 400 / 16 - 3 dB

    driver->clearRequests();
    EXPECT_EQ(0, cmd({"rate"}));
    // Without options the command uses mode 1 and 1 Mbit/s. Group 0 holds 256, so 256 / 16 - 3 =
    // 13 dB, level 54.
    EXPECT_EQ(0u, out.find("mode is _802_11_B_DSSS_LONG_PREAMBLE_\nrate is _1Mbps_DSSS_\npower level:54\n")) << out;
    EXPECT_EQ(std::make_pair(8u, 0u), mibWrites().at(1));
}

// The rows share g_cli_param and must stay in this order: "-r 7" names the short preamble because
// the row before it had stored mode 0, even though that row was refused.
TEST_F(PhyTest, RateRefusals) {
    connected();
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"-m", "1", "-r", "6"},
         "mode is _802_11_B_DSSS_LONG_PREAMBLE_\nmode is _802_11_B_DSSS_LONG_PREAMBLE_\nrate should be:\n"
         "1.0 2.0 5.5 11.0 \nParams set error!\n"},
        {{"-m", "4", "-r", "54"},
         "mode is _802_11_N_OFDM_SHORT_GREENFIELD_\nmode is _802_11_N_OFDM_SHORT_GREENFIELD_\nrate should be:\n"
         "6.5 13.0 19.5 26.0 39.0 52.0 58.5 65.0 \nParams set error!\n"},
        {{"-m", "3"},
         "Tx mode should be 0,1,2,4,5\n0 : _802_11_B_DSSS_SHORT_PREAMBLE_!\n1 : _802_11_B_DSSS_LONG_PREAMBLE_!\n"
         "2 : _802_11_A_OFDM_PREAMBLE_!\n3 : ERROR_MODE!\n4 : _802_11_N_OFDM_SHORT_GREENFIELD_!\n"
         "5 : _802_11_N_OFDM_LONG_MIXED_!\nParams set error!\n"},
        {{"-m", "0"},
         "mode is _802_11_B_DSSS_SHORT_PREAMBLE_\n[etf rate -m 0 -r 1] Invalid params input!Please check again!\n"},
        {{"-r", "7"}, "mode is _802_11_B_DSSS_SHORT_PREAMBLE_\nrate should be:\n1.0 2.0 5.5 11.0 \nParams set error!\n"},
    };
    for (auto &c : cases) {
        std::vector<std::string> words = {"rate"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(-1, cmd(words));
        EXPECT_EQ(c.text, out);
    }
    EXPECT_TRUE(driver->requests().empty());
    EXPECT_EQ(20, g_cli_param.rate_index);  // stored at once, valid or not (7 Mbit/s is no rate)
}

// 11b cannot use 40 MHz, so the command first goes back to 20 MHz, upper sub-channel, and then
// sets the channel again before it applies the rate.
TEST_F(PhyTest, RateInElevenBFallsBackToTwentyMegahertzFirst) {
    driver->configure([](FakeDriver::Config &c) { c.sdd = power_element(227, {{0, 0x0100}}); });
    connected();
    g_cli_param_supported = 1;
    g_cli_param.bandwidth = 2;
    g_cli_param.subchannel = 0;
    g_cli_param.channel = 9;
    g_cli_param.mode = 1;
    EXPECT_EQ(0, cmd({"rate", "-r", "11"}));
    EXPECT_EQ(0u, out.find("rate is _11Mbps_CCK_\n[WARN]11b/g, bandwidth should be: 20M!\n")) << out;
    auto all = ids();
    // Looks only at the first four requests, since their order is the point: the channel must
    // follow the bandwidth change. Rate and power requests come later.
    std::vector<uint16_t> head(all.begin(), all.begin() + 4);
    std::vector<uint16_t> expect = {0x2A5, 0x00, 0x26, 0x2F5};  // PHY bandwidth, MIB read and write, channel
    EXPECT_EQ(expect, head);
    EXPECT_EQ(0u, p1(sent(0x2A5).at(0)));
    EXPECT_EQ(9u, p1(sent(0x2F5).at(0)));
    EXPECT_EQ(0, g_cli_param.bandwidth);
    EXPECT_EQ(1, g_cli_param.subchannel);
    EXPECT_EQ(3, g_cli_param.rate);

    driver->setStatus(0x2F5, 4);
    // The first run left 0 here, so 40 MHz is set again to force the fallback. This time its
    // channel request fails, and the command must pass that on.
    g_cli_param.bandwidth = 2;
    EXPECT_EQ(-1, cmd({"rate", "-r", "11"}));
    EXPECT_NE(std::string::npos, out.find("err:proc_rate, 1594!\n"));
}

// Levels count quarter decibels from 2 upwards: (120 - 2) / 4 = 29.5 dBm, sent as 29.5 * 16 = 472.
TEST_F(PhyTest, PowerLevelAndGainDisplay) {
    connected();
    std::vector<uint8_t> pa(28, 0);
    hi_put_u32(pa.data(), 8, 3);  // gain index; analogue and digital 0: taken from the register
    driver->setReply(0x2FB, pa);
    // Digital gain sits in the low bits and analogue gain from bit 10 on. Gain index 3 selects the
    // fourth word of the table, 12 bytes past its start.
    driver->setMemWord(0x0ABB801C + 4 * 3, (0x155u << 10) | 0x2Au);
    EXPECT_EQ(0, cmd({"power_level", "120"}));
    EXPECT_EQ("Power set to 120 !\nTransmit gain register value:\ndigital:\t42\nanalogue:\t341\nindex:\t\t3\n\n", out);
    EXPECT_EQ(472u, p1(sent(0x2FF).at(0)));  // 29.5 dBm in 1/16 dB
    EXPECT_EQ(0x0ABB801Cu + 12u, hi_get_u32(sent(0x00).at(0).data(), 4));

    driver->clearRequests();
    for (const char *bad : {"1.5", "121"}) {
        // Starts from a value other than 10, so that the check below proves a refused level puts
        // the stored power back to 10 dBm.
        g_test_settings.power_dbm = 3.0f;
        EXPECT_EQ(-1, cmd({"power_level", bad}));
        EXPECT_EQ("Params set error!Power should be 2 to 120 \n", out);
        EXPECT_FLOAT_EQ(10.0f, g_test_settings.power_dbm);
    }
    EXPECT_EQ(-1, cmd({"power_level"}));
    EXPECT_TRUE(driver->requests().empty());

    // A non-zero word at offset 4 of the answer marks a failure, which makes the gain display fail
    // too.
    hi_put_u32(pa.data(), 4, 4);
    driver->setReply(0x2FB, pa);
    EXPECT_EQ(-1, cmd({"gain"}));
}

TEST_F(PhyTest, CalibrationPrintsItsValuesAndItsFailure) {
    connected();
    std::vector<uint8_t> cal(268, 0);
    // The first four words are gain, phase and the two offsets. The rest fit 10 * log10((n + 1) /
    // reference): with 1000 as reference 9 gives -20 and 99 gives -10, with 100 as reference 0
    // gives -20 and 9 gives -10. Adding 1 keeps the logarithm defined for 0.
    int32_t w[10] = {-3, 4, 5, -6, 1000, 9, 99, 100, 0, 9};
    for (int i = 0; i < 10; ++i) hi_put_u32(cal.data(), 12 + 4 * i, (uint32_t)w[i]);
    driver->setReply(0x2E6, cal);
    EXPECT_EQ(0, cmd({"calibration"}));
    EXPECT_EQ("\nCalibrations:\nlo_start:\t-20\nim_start:\t-10\nlo_stop:\t-20\nim_stop:\t-10\n"
              "gain:\t\t-3\nphase:\t\t4\ni_ofs:\t\t5\nq_ofs:\t\t-6\n\n",
              out);
    auto req = sent(0x2E6).at(0);
    ASSERT_EQ(24u, req.size());
    EXPECT_EQ(2u, hi_get_u32(req.data(), 8));
    EXPECT_EQ(0x07CF6108u, hi_get_u32(req.data(), 12));

    driver->refuseWithBoot(0x2E6, 8);
    EXPECT_EQ(-1, cmd({"calibration"}));
    // No result block may be printed when the request is refused, or old or empty values would
    // pass for a calibration.
    EXPECT_EQ(std::string::npos, out.find("Calibrations"));
}

// Without a version element the command picks a default, and that default decides which power
// table is read: element 227 for 2.3, element 176 for 2.5. The two tables hold different values in
// group 0, so the printed power level shows which one was used.
TEST_F(PhyTest, EnablePhyFallsBackToADefaultSddVersion) {
    driver->configure([](FakeDriver::Config &c) {
        c.sdd = power_element(176, {{0, 0x0100}});
        auto e = power_element(227, {{0, 0x0140}});
        c.sdd.insert(c.sdd.end(), e.begin(), e.end());
        c.sdd_missing_status = 1;  // the SDD has no version element
    });
    connected();
    g_test_settings.phy_mode = 2;
    g_test_settings.channel = 6;
    EXPECT_EQ(0, cmd({"enable_phy"}));
    EXPECT_NE(std::string::npos, out.find("RFPROBE WARN: Unable to get SDD version number. default:V2.3\n"));
    EXPECT_NE(std::string::npos, out.find("power level:70\n"));  // 0x140 / 16 - 3 = 17 dB
    EXPECT_NE(std::string::npos, out.find("Phy mode is OFDM_DSSS_2GHZ!\nChannel is 6!\n"));
    EXPECT_EQ(23, g_cli_param.sdd_version);
    EXPECT_EQ(2u, p1(sent(0x2B2).at(0)));
    auto elems = sent(0x3F9);
    ASSERT_EQ(2u, elems.size());
    // The version element is asked for first, because its answer selects the power element
    // requested next.
    EXPECT_EQ(0xC0, elems[0][5]);
    EXPECT_EQ(227, elems[1][5]);
    EXPECT_EQ(6u, p1(sent(0x2F5).at(0)));  // bare channel number

    driver->clearRequests();
    // With this flag set the default is 2.5. Element 176 is read and no 3 dB are taken off: 256 /
    // 16 = 16 dB, level 4 * 16 + 2 = 66.
    g_cli_param.fw_a10 = 1;
    EXPECT_EQ(0, cmd({"enable_phy", "ENABLE"}));
    EXPECT_NE(std::string::npos, out.find("RFPROBE WARN: Unable to get SDD version number. default:V2.500000\n"));
    EXPECT_EQ(25, g_cli_param.sdd_version);
    EXPECT_EQ(176, sent(0x3F9).at(1)[5]);
    EXPECT_NE(std::string::npos, out.find("power level:66\n"));

    driver->clearRequests();
    EXPECT_EQ(0, cmd({"enable_phy", "DISABLE"}));
    EXPECT_EQ(1u, p1(sent(0x2B2).at(0)));
    // Disabling sends the one 0x2B2 request and nothing else: no SDD reads, no channel and no
    // power.
    EXPECT_EQ(1u, driver->requests().size());
}

}  // namespace
