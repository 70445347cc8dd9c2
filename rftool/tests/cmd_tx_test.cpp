/*
 * Drives the transmit, tone, receive and status commands through cmd() against a fake driver, then
 * checks the return code, the printed text in out and the messages the driver recorded. Tests
 * start with connected(), since the commands need a link. Requests are picked by message id with
 * sent(), and their payload words are read at fixed byte offsets. The commands share
 * g_test_settings and g_cli_param, so a stop command acts on what an earlier start left there.
 * Calling clearRequests() between steps keeps the next check from seeing older messages.
 */
#include <chrono>
#include <string>

#include "cli_fixture.h"

namespace {

class TxTest : public CliTest {
protected:
    // Returns the value of the first write to this offset, so a later write to the same offset
    // goes unseen. The marker 0xDEADBEEF stands for "never written"; returning 0 could pass for a
    // real value.
    uint32_t mibWrite(uint32_t offset) {
        for (auto &w : mibWrites()) {
            if (w.first == offset) return w.second;
        }
        return 0xDEADBEEF;
    }
};

TEST_F(TxTest, ContinuousTransmissionConfiguresFramesThenStarts) {
    connected();
    g_test_settings.CRC = 1;
    g_test_settings.IFS = 9;
    g_test_settings.Tx_NAV = 300;
    EXPECT_EQ(0, cmd({"tx", "-l", "700", "-b", "4", "-p", "2"}));
    EXPECT_EQ("packet length is:700!\nbackoff is:4!\nuse buf :2!\ntxed=0, acked=0\n", out);
    auto all = ids();
    // The size is asserted before indexing, because all[3] and all.back() on a shorter list would
    // be undefined behaviour rather than a test failure.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(0x43, all[0]);
    EXPECT_EQ(0x21, all[1]);
    EXPECT_EQ(0x26, all[2]);
    EXPECT_EQ(0x65, all[3]);
    // The start message has to be the last one, otherwise frames would go out before the settings
    // sent ahead of it are in place.
    EXPECT_EQ(0x46, all.back());
    EXPECT_EQ(2u, p1(sent(0x21).at(0)));
    EXPECT_EQ(4u, p1(sent(0x65).at(0)));
    EXPECT_EQ(2u, mibWrite(16));  // frames carry a CRC, no MAC header
    EXPECT_EQ(700u, mibWrite(12));
    EXPECT_EQ(300u, mibWrite(264));
    EXPECT_EQ(9u, mibWrite(84));
    EXPECT_EQ(1u, mibWrite(20));
    auto start = sent(0x46).at(0);
    ASSERT_EQ(28u, start.size());
    EXPECT_EQ(2u, hi_get_u32(start.data(), 4));  // continuous
    // Message 0x42 carries the frame count, as the counted run below shows with 50, so a
    // continuous run must leave it out.
    EXPECT_TRUE(sent(0x42).empty());
    EXPECT_EQ(1, g_cli_param.tx_running);

    // Stopped in a later run; a second stop has nothing to stop.
    g_cli_param_supported = 1;
    // Without this the lists below would still hold the messages of the tx run, and the exact
    // comparison with the three stop messages would fail.
    driver->clearRequests();
    EXPECT_EQ(0, cmd({"tx_stop"}));
    std::vector<uint16_t> stop = {0x21, 0x26, 0x46};
    EXPECT_EQ(stop, ids());
    // Stopping reuses the start message 0x46; the word at offset 4 tells them apart, 2 for
    // continuous start and 3 for stop.
    EXPECT_EQ(3u, hi_get_u32(sent(0x46).at(0).data(), 4));
    EXPECT_EQ(0, g_cli_param.tx_running);
    driver->clearRequests();
    // With tx_running already 0 the command still succeeds but sends no message, so stopping twice
    // is not an error.
    EXPECT_EQ(0, cmd({"tx_stop"}));
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(TxTest, CountedTransmissionWaitsForTheModuleButNotForever) {
    connected();
    EXPECT_EQ(0, cmd({"tx", "-n", "50", "-x", "1", "-y", "7", "-z", "99"}));
    EXPECT_EQ(50u, p1(sent(0x42).at(0)));
    auto start = sent(0x46).at(0);
    EXPECT_EQ(5u, hi_get_u32(start.data(), 4));  // counted PRBS
    // The option values land in the opposite order to their letters: -z (99) at offset 8 and -y
    // (7) at offset 12.
    EXPECT_EQ(99u, hi_get_u32(start.data(), 8));
    EXPECT_EQ(7u, hi_get_u32(start.data(), 12));
    EXPECT_EQ(1000u, ctx->timeout_ms);  // the context's own time-out is back
    EXPECT_EQ(1, ctx->attempts);

    // A module that never confirms: the wait ends after the base and the frames' time.
    cli_set_counted_tx_wait_base(150);
    driver->silence(0x46);
    // One attempt plus two retries makes attempts 3. The generous settings are there to show that
    // the counted start does not use them.
    ETF_SetRequestTimeout(ctx, 1000, 2);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, cmd({"tx", "-n", "2", "-l", "100", "-x", "0"}));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The wait may not end before the 150 ms base. Staying under 900 ms shows that neither the
    // context's 1000 ms nor three attempts of it were used.
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 900);
    // The request list was not cleared after the first run, so its start message is subtracted:
    // two in total leave one for the silent run.
    EXPECT_EQ(1u, sent(0x46).size() - 1);  // one attempt, no retry
    EXPECT_EQ(1000u, ctx->timeout_ms);
    // The counted wait changes the time-out and attempts for its own request, so both must be put
    // back even when it fails.
    EXPECT_EQ(3, ctx->attempts);
}

TEST_F(TxTest, ForcedTransmissionSendsLongFramesWithoutAcknowledgement) {
    connected();
    g_test_settings.mode = 1;
    EXPECT_EQ(0, cmd({"tx", "-f", "1", "-a", "1", "-d", "20"}));
    EXPECT_EQ(4095u, mibWrite(12));
    auto acks = sent(0x43);
    // The forced run sends 0x43 twice, and the second one, which must carry 0, is the one that
    // counts for the frames. The size check guards acks[1].
    ASSERT_EQ(2u, acks.size());
    EXPECT_EQ(0u, p1(acks[1]));
    EXPECT_EQ(0u, p1(sent(0x7D).at(0)));
    // A forced run is tracked by tx_force, not tx_running, so the two flags must differ here.
    EXPECT_EQ(0, g_cli_param.tx_running);
    EXPECT_EQ(1, g_cli_param.tx_force);
}

TEST_F(TxTest, RefusedOptionsSendNothing) {
    connected();
    // Each case gives one bad option with the text it must print. The largest 16-bit value is
    // 65535, so 65536 is the first length that no longer fits, and 12abc fails because of the
    // characters after the number.
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"-w", "80M"}, "Tx bandwidth should be \"10M\", \"20M\", \"40M\" !\n"},
        {{"-u", "MIDDLE"}, "Tx sub channel should be \"UPPER\" or \"LOWER\" !\n"},
        {{"-g", "2"}, "Tx guard interval should be 0 or 1 !\n"},
        {{"-p", "5"}, "packet ID should be 1 to 4 !\n"},
        {{"-n", "0"}, "frame cnt should be >0!\n"},
        {{"-l", "-5"}, "packet_length should be >0!\n"},
        // Numbers that do not fit their 16-bit field.
        {{"-n", "70000"}, "Invalid params input!Please check again!\n"},
        {{"-l", "65536"}, "Invalid params input!Please check again!\n"},
        {{"-b", "12abc"}, "Invalid params input!Please check again!\n"},
    };
    for (auto &c : cases) {
        std::vector<std::string> words = {"tx"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(-1, cmd(words)) << c.args[0] << " " << c.args[1];
        // The option's own message comes first and the shared closing line follows, whichever
        // check refused it.
        EXPECT_EQ(c.text + "Params set error!\n", out);
    }
    // A refused command must leave the stored settings as they were, or the next valid command
    // would pick up a half-applied change.
    EXPECT_EQ(1000, g_test_settings.packet_length);
    EXPECT_EQ(0xFFFF, g_test_settings.Tx_bandwidth);
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(TxTest, ToneMovesOneChannelDownAndToneStopMovesBack) {
    connected();
    g_cli_param_supported = 1;
    g_cli_param.channel = 7;
    g_cli_param.mode = 1;
    // Only the first tone is given here. The second one, 5 MHz at amplitude 0 in the message
    // below, comes from values already held by the tool.
    EXPECT_EQ(0, cmd({"tone", "-f", "2500000", "-a", "1.75", "-m", "4", "-l", "100", "-d", "5"}));
    EXPECT_EQ(0u, out.find("\nTone frequency_1 is 2500000!\n\nTone amplitude_1 is 1.75!\n"
                           "Tone tone_mode is DUAL_TONE_QUAD!\nTone pulse_length is 100!\nTone pulse_delay is 5!\n"));
    // The stored channel is 7, so the tone is played on 7 - 1 = 6; tone_stop has to undo this
    // shift.
    EXPECT_EQ(6u, p1(sent(0x2F5).at(0)));
    EXPECT_EQ(2u, sent(0x46).size() - 1);  // started, stopped, started again
    auto tone = sent(0x2E3).at(0);
    ASSERT_EQ(24u, tone.size());
    // One word holds two fields: the mode in the low 4 bits and the pulse length above them, here
    // 4 + 100 * 16 = 1604.
    EXPECT_EQ(4u | (100u << 4), hi_get_u32(tone.data(), 8));
    EXPECT_EQ(7u | (15u << 16), hi_get_u32(tone.data(), 12));  // 2.5 MHz and 5 MHz in 312.5 kHz steps, less one
    // Amplitudes are in quarter decibels, so 1.75 becomes 7 in the low half; the second amplitude
    // in the upper half is 0.
    EXPECT_EQ(7u, hi_get_u32(tone.data(), 16));
    EXPECT_EQ(5u, hi_get_u32(tone.data(), 20));
    EXPECT_EQ(1, g_cli_param.tx_running);

    driver->clearRequests();
    EXPECT_EQ(0, cmd({"tone_stop"}));
    // The mask keeps the 4 mode bits, because the same word also carries the pulse length. Mode 0
    // turns the tone off.
    EXPECT_EQ(0u, hi_get_u32(sent(0x2E3).at(0).data(), 8) & 0xF);
    EXPECT_EQ(3u, hi_get_u32(sent(0x46).at(0).data(), 4));
    EXPECT_EQ(7u, p1(sent(0x2F5).at(0)));
    EXPECT_EQ(0, g_cli_param.tx_running);
}

TEST_F(TxTest, TonePackingLimitsAmplitudes) {
    connected();
    capture();
    // Direct API values are fitted instead of refused: 3.0 dB is limited to 1.75 (7 quarters), and
    // -0.3 dB becomes -0.25, which is -1 or 0xFF in its 8-bit field. The pulse length has 28 bits,
    // so 0x1FFFFFFF ends as 0x0FFFFFFF.
    EXPECT_EQ(0, ETF_SetPulsedToneGen(ctx, 1, 2500000, 3.0, 5000000, -0.3, 0x1FFFFFFF, 0));
    std::string text = captured();
    EXPECT_EQ(0u, text.find("ETF_SetPulsedToneGen:eTMode=1\ndFreq_hz=2500000.000000\ndAmp_db=3.000000\n"));
    auto tone = sent(0x2E3).at(0);
    EXPECT_EQ(1u | (0x0FFFFFFFu << 4), hi_get_u32(tone.data(), 8));
    EXPECT_EQ(7u | (0xFFu << 16), hi_get_u32(tone.data(), 16));  // 1.75 dB and -0.25 dB
}

TEST_F(TxTest, ToneOptionRefusals) {
    connected();
    // Frequencies must be multiples of 312500 Hz; 1000000 / 312500 is 3.2, so the command lists
    // the valid values instead.
    EXPECT_EQ(-1, cmd({"tone", "-f", "1000000"}));
    EXPECT_EQ(0u, out.find("Tone frequency_1 should be one of below:\n  312500   625000"));
    EXPECT_NE(std::string::npos, out.find(" 5000000 \n 5312500"));
    EXPECT_NE(std::string::npos, out.find("10000000 \nParams set error!\n"));
    EXPECT_EQ(5000000u, g_test_settings.frequency_1);
    // The command insists on quarter-decibel steps, unlike the API call in the test above, which
    // rounds.
    EXPECT_EQ(-1, cmd({"tone", "-a", "0.3"}));
    EXPECT_EQ(0u, out.find("Tone amplitude_1 should be one of below:\n-2.00 -1.75"));
    EXPECT_EQ(-1, cmd({"tone", "-m", "5"}));
    EXPECT_EQ("Tone mode should be 1 to 4!\n1 : SINGLE_TONE_QUAD!\n2 : SINGLE_TONE_REAL!\n3 : SINGLE_TONE_IMAG!\n"
              "4 : DUAL_TONE_QUAD!\nParams set error!\n",
              out);
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(TxTest, RxStopPrintsCountsAndTheLastFrame) {
    connected();
    EXPECT_EQ(0, cmd({"rx"}));
    EXPECT_EQ(2u, p1(sent(0x7B).at(0)));
    EXPECT_EQ(1u, p1(sent(0x4B).at(0)));

    // With the fixture's default replies no frame has been counted, so rx_stop prints one line and
    // skips the tables.
    EXPECT_EQ(0, cmd({"rx_stop"}));
    EXPECT_EQ("No frame Rxed!\n", out);

    // The words are 10 frames, 3 errors and 1 CRC error. The printed AbortError of 2 is the
    // difference 3 - 1.
    std::vector<uint8_t> counts(24, 0);
    hi_put_u32(counts.data(), 8, 10);
    hi_put_u32(counts.data(), 12, 3);
    hi_put_u32(counts.data(), 16, 1);
    driver->setReply(0x4B, counts);
    driver->setReply(0x4F, std::vector<uint8_t>(24, 0));
    std::vector<uint8_t> frame(1204, 0);
    // The low byte 0xB4 is 180, read as signed 180 - 256 = -76. The top byte 0xC8 is 200, giving
    // 200 / 2 - 110 = -10.
    hi_put_u32(frame.data(), 8, 0xC80000B4u);               // RSSI -76, RCPI 200 / 2 - 110
    hi_put_u16(frame.data(), 12, 1);
    hi_put_u32(frame.data(), 16, 2u | (1u << 3) | (1u << 12));  // OFDM, smoothing, 40 MHz
    hi_put_u32(frame.data(), 20, 0x80000800u);
    hi_put_u32(frame.data(), 24, 0x1000u << 8);
    hi_put_u32(frame.data(), 32, 1);
    driver->setReply(0x7A, frame);
    driver->setMemWord(0x8ABB8004u, 1);
    EXPECT_EQ(0, cmd({"rx_stop"}));
    EXPECT_EQ("\nRx mode is:\tOFDM_PREAMBLE\n\nSmoothing:\tYES!\nSounding PPDU:\tYES!\nA-MPDU:\t\tNO!\n"
              "Coding:\t\tConvolutional\nShort GI:\t800ns\nBandwidth:\t40M\nSubchannel:\tLowerChannel\n"
              "\nCFO:\t\t312.500000\nSNR:\t\t4.208188\nRSSI:\t\t-76.000000\nEVM:\t\t-9.030900\nRCPI:\t\t-10.000000\n"
              "\nTotal:\t\t10\nAbortError:\t2\nCRCError:\t1\n\n",
              out);
}

TEST_F(TxTest, StatusAndConfigurationTables) {
    connected();
    std::vector<uint8_t> cfg(36, 0);
    // Seven words from offset 8 fill the 36-byte reply. Values 1 to 7 differ, so a printed line
    // fed from the wrong word shows up.
    for (int i = 0; i < 7; ++i) hi_put_u32(cfg.data(), 8 + 4 * i, (uint32_t)(i + 1));
    driver->setReply(0x3F, cfg);
    // tx_status prints the transmit configuration from message 0x3F, while tx_cfg below prints the
    // counters from 0x35.
    EXPECT_EQ(0, cmd({"tx_status"}));
    EXPECT_EQ("FwTxConfig ctrl0:\t\t0x00000001\nFwTxConfig ctrl1:\t\t0x00000002\nFwTxConfig rate:\t\t3\n"
              "FwTxConfig length:\t\t4\nFwTxConfig HT40MPPDU:\t\t5\nFwTxConfig tx below:\t\t6\n"
              "FwTxConfig short GI:\t\t7\n\n",
              out);
    std::vector<uint8_t> stats(48, 0);
    // The counters rise in tens, so a value names its word: 90 in the Fiq line must come from the
    // tenth word, at offset 44.
    for (int i = 0; i < 10; ++i) hi_put_u32(stats.data(), 8 + 4 * i, (uint32_t)(10 * i));
    driver->setReply(0x35, stats);
    EXPECT_EQ(0, cmd({"tx_cfg"}));
    EXPECT_EQ(0u, out.find("Num tx successes:\t\t0\nNum tx acked:\t\t\t10\n"));
    EXPECT_NE(std::string::npos, out.find("Fiq count :\t\t\t90\n"));
    driver->setStatus(0x35, 1);
    // A failed confirm may be just 8 bytes, header and status, so the command must return -1
    // without needing the counters.
    driver->setReply(0x35, std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(-1, cmd({"tx_cfg"}));
}

}  // namespace
