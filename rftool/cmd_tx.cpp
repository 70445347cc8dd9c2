// Transmit, receive and tone commands.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cli.h"
#include "cli_options.h"

// Option f stores this flag here and in g_cli_param.tx_force. take_block_for_tx loads it back from
// a supported block at each command, so the block's copy is the one that lasts.
uint16_t g_tx_force = 0;

namespace {

// In milliseconds. It is atomic so that a store from another thread is seen whole by
// counted_wait_ms.
std::atomic<uint32_t> g_counted_wait_base_ms{10000};

// Indexed directly by the number given to option m, so the order is fixed and the range check
// there must keep the index within 0 to 4.
const char *const kToneModeNames[5] = {"DISABLE_TONE", "SINGLE_TONE_QUAD", "SINGLE_TONE_REAL", "SINGLE_TONE_IMAG",
                                       "DUAL_TONE_QUAD"};

const char kNoFit[] = "Invalid params input!Please check again!";

// A u16 option that must be 0 or more: a negative value is refused with its message and the field set to
// the refusal value; anything that does not fit 16 bits is refused as well, with the field unchanged.
bool u16_option(const char *value, uint16_t *field, uint16_t refused, const char *refusal) {
    long v = 0;
    if (!parse_long(value, &v) || v > 0xFFFF) {
        puts(kNoFit);
        return false;
    }
    // Past this test v lies in 0 to 65535, so the cast that follows cannot cut it.
    if (v < 0) {
        *field = refused;
        puts(refusal);
        return false;
    }
    *field = (uint16_t)v;
    return true;
}

// An option read as a flag: any number, non-zero stores 1.
bool flag_option(const char *value, uint16_t *field) {
    long v = 0;
    if (!parse_long(value, &v)) {
        puts(kNoFit);
        return false;
    }
    *field = v != 0 ? 1 : 0;
    return true;
}

// Handed to parse_command_options by proc_tx, with one case for each letter of its option string.
// Values go straight into g_test_settings and nothing is rolled back: if a later option is
// refused, what the earlier ones stored stays for the next command.
bool tx_option(int c, const char *value) {
    test_settings &s = g_test_settings;
    switch (c) {
    case 'l':
        if (!u16_option(value, &s.packet_length, 1000, "packet_length should be >0!")) return false;
        printf("packet length is:%d!\n", s.packet_length);
        return true;
    case 'n': {
        uint16_t n = 0;
        if (!parse_u16(value, &n)) {
            // The text is parsed a second time to tell two refusals apart: a number of zero or
            // less resets the count to 100, while text that is no number, or too large a number
            // such as 70000, leaves the count as it was.
            long v = 0;
            if (parse_long(value, &v) && v <= 0) {
                s.number = 100;
                puts("frame cnt should be >0!");
            } else {
                puts(kNoFit);
            }
            return false;
        }
        if (n == 0) {
            s.number = 100;
            puts("frame cnt should be >0!");
            return false;
        }
        s.number = n;
        // tx_transmit looks at continuous first and would ignore the count, so giving a count has
        // to switch it off. With both n and c on one command line, the one handled last decides.
        s.continuous = 0;
        printf("frame cnt is:%d!\n", s.number);
        return true;
    }
    case 'c':
        if (!flag_option(value, &s.continuous)) return false;
        puts(s.continuous ? "TX continuous!" : "TX not continuous!");
        return true;
    case 'g': {
        long v = -1;
        if (!parse_long(value, &v) || (v != 0 && v != 1)) {
            // 0xFFFF marks the setting as not chosen: tx_transmit then leaves out the request for
            // it. Sub channel and bandwidth use the same mark.
            s.Tx_guard_interval = 0xFFFF;
            puts("Tx guard interval should be 0 or 1 !");
            return false;
        }
        s.Tx_guard_interval = (uint16_t)v;
        puts(v == 0 ? "Tx guard interval set to ETF_GUARD_INTERVAL_LONG !"
                    : "Tx guard interval set to ETF_GUARD_INTERVAL_SHORT !");
        return true;
    }
    case 'u':
        if (strcmp(value, "UPPER") == 0) {
            s.Tx_subchannel = 1;
            puts("Tx sub channel set to ETF_SUB_CHANNEL_UPPER !");
        } else if (strcmp(value, "LOWER") == 0) {
            s.Tx_subchannel = 0;
            puts("Tx sub channel set to ETF_SUB_CHANNEL_LOWER !");
        } else {
            s.Tx_subchannel = 0xFFFF;
            puts("Tx sub channel should be \"UPPER\" or \"LOWER\" !");
            return false;
        }
        return true;
    // The stored codes do not follow the widths: 20M is 0, 10M is 1 and 40M is 2.
    case 'w':
        if (strcmp(value, "10M") == 0) {
            s.Tx_bandwidth = 1;
            puts("Tx bandwidth set to ETF_CHANNEL_BANDWIDTH_10MHz !");
        } else if (strcmp(value, "20M") == 0) {
            s.Tx_bandwidth = 0;
            puts("Tx bandwidth set to ETF_CHANNEL_BANDWIDTH_20MHz !");
        } else if (strcmp(value, "40M") == 0) {
            s.Tx_bandwidth = 2;
            puts("Tx bandwidth set to ETF_CHANNEL_BANDWIDTH_40MHz !");
        } else {
            s.Tx_bandwidth = 0xFFFF;
            puts("Tx bandwidth should be \"10M\", \"20M\", \"40M\" !");
            return false;
        }
        return true;
    case 'a':
        if (!flag_option(value, &s.expect_ack)) return false;
        puts(s.expect_ack ? "expect ack!" : "not expect ack!");
        return true;
    case 'b':
        if (!u16_option(value, &s.backoff, 0, "backoff should be >0!")) return false;
        printf("backoff is:%d!\n", s.backoff);
        return true;
    case 'd':
        if (!u16_option(value, &s.Tx_delay, 0, "Tx delay should be >0!")) return false;
        printf("Tx delay is:%d!\n", s.Tx_delay);
        return true;
    case 'f':
        if (!flag_option(value, &g_tx_force)) return false;
        // proc_tx_stop tests and clears the block's copy, so the two must be set together.
        g_cli_param.tx_force = g_tx_force;
        return true;
    case 'h':
        if (!flag_option(value, &s.MAC_header)) return false;
        puts(s.MAC_header ? "use mac header!" : "not use mac header!");
        return true;
    case 'i':
        if (!u16_option(value, &s.IFS, 0, "IFS should be >0!")) return false;
        printf("IFS is:%d!\n", s.IFS);
        return true;
    // Unlike the u16_option cases, every refusal here, including text that is no number, puts
    // buffer 1 back.
    case 'p': {
        long v = 0;
        if (!parse_long(value, &v) || v < 1 || v > 4) {
            s.frame_buf = 1;
            puts("packet ID should be 1 to 4 !");
            return false;
        }
        s.frame_buf = (uint16_t)v;
        printf("use buf :%d!\n", s.frame_buf);
        return true;
    }
    case 's':
        if (!flag_option(value, &s.sounding_frame)) return false;
        puts(s.sounding_frame ? "sounding frame!" : "not sounding frame!");
        return true;
    case 'x':
        // The seed and length of options y and z have an effect only while this flag is set,
        // because tx_transmit passes them to ETF_TransmitPRBS alone.
        if (!flag_option(value, &s.PRBS)) return false;
        puts(s.PRBS ? "use PRBS!" : "not use PRBS!");
        return true;
    case 'y':
        if (!u16_option(value, &s.PRBS_seed, 0, "PRBS seed should be >0!")) return false;
        printf("PRBS seed is :%d!\n", s.PRBS_seed);
        return true;
    case 'z':
        if (!u16_option(value, &s.PRBS_length, 0, "PRBS_length should be >0!")) return false;
        printf("PRBS length is :%d!\n", s.PRBS_length);
        return true;
    case 'C':
        if (!flag_option(value, &s.CRC)) return false;
        puts(s.CRC ? "use CRC!" : "not use CRC!");
        return true;
    case 'N':
        if (!u16_option(value, &s.Tx_NAV, 0, "Tx NAV should be >0!")) return false;
        printf("TX NAV is:%d!\n", s.Tx_NAV);
        return true;
    default:
        return false;
    }
}

// Accepts only the sixteen steps from -2.0 to 1.75, a quarter apart; another number, such as -0.7,
// sets the field to 0 and lists the choices.
bool amplitude_option(const char *value, float *field, const char *which) {
    float v = (float)strtod(value, nullptr);
    for (int k = 0; k < 16; ++k) {
        // Comparing floats for equality works here because multiples of a quarter have an exact
        // binary form: "-0.75" matches at k = 5, where -2.0 + 1.25 gives the same bits.
        if (v == -2.0f + 0.25f * (float)k) {
            *field = v;
            printf("\nTone %s is %.2f!\n", which, v);
            return true;
        }
    }
    *field = 0.0f;
    printf("Tone %s should be one of below:\n", which);
    for (int k = 0; k < 16; ++k) printf("%.2f ", -2.0 + 0.25 * k);
    printf("\n");
    return false;
}

// Accepts multiples of 312500 from 1 to 32 times, so 312500 up to 10000000; 625000 matches at k =
// 2. A refused value leaves the field at 5000000, which is the sixteenth step.
bool frequency_option(const char *value, uint32_t *field, const char *which) {
    long v = atol(value);
    for (long k = 1; k <= 32; ++k) {
        if (v == 312500 * k) {
            *field = (uint32_t)v;
            printf("\nTone %s is %d!\n", which, (int)v);
            return true;
        }
    }
    *field = 5000000;
    printf("Tone %s should be one of below:\n", which);
    for (int k = 1; k <= 32; ++k) {
        printf("%8d ", 312500 * k);
        // Breaks the list into two rows of sixteen.
        if (k == 16 || k == 32) printf("\n");
    }
    return false;
}

// The tone counterpart of tx_option. The fields it fills are not among those take_block_for_tx
// overwrites, so they survive the call to tone_prepare that follows the parsing.
bool tone_option(int c, const char *value) {
    test_settings &s = g_test_settings;
    switch (c) {
    case 'a': return amplitude_option(value, &s.amplitude_1, "amplitude_1");
    case 'b': return amplitude_option(value, &s.amplitude_2, "amplitude_2");
    case 'f': return frequency_option(value, &s.frequency_1, "frequency_1");
    case 'g': return frequency_option(value, &s.frequency_2, "frequency_2");
    case 'd':
        if (!parse_u16(value, &s.pulse_delay)) {
            puts(kNoFit);
            return false;
        }
        printf("Tone pulse_delay is %d!\n", s.pulse_delay);
        return true;
    case 'l': {
        uint16_t v = 0;
        if (!parse_u16(value, &v)) {
            puts(kNoFit);
            return false;
        }
        if (v == 0) {
            s.pulse_length = 0;
            return false;
        }
        s.pulse_length = v;
        printf("Tone pulse_length is %d!\n", v);
        return true;
    }
    case 'm': {
        long v = -1;
        if (!parse_long(value, &v) || v < 0 || v > 4) {
            s.tone_mode = 0;
            puts("Tone mode should be 1 to 4!");
            for (int k = 1; k <= 4; ++k) printf("%d : %s!\n", k, kToneModeNames[k]);
            return false;
        }
        s.tone_mode = (uint16_t)v;
        printf("Tone tone_mode is %s!\n", kToneModeNames[v]);
        return true;
    }
    default:
        return false;
    }
}

// Takes the block over for tx (and, with the channel and class, for tone).
void take_block_for_tx(bool tone) {
    // Without a supported block the settings stay as earlier commands and options left them.
    if (!g_cli_param_supported) return;
    test_settings &s = g_test_settings;
    s.Tx_bandwidth = g_cli_param.bandwidth;
    s.Tx_subchannel = g_cli_param.subchannel;
    s.mode = g_cli_param.mode;
    s.rate = g_cli_param.rate;
    g_tx_force = g_cli_param.tx_force;
    // The packet length is set afresh from the mode, so a length given to an earlier command does
    // not carry over. For example, mode 2 gives 1000 and mode 4 gives 4095; a mode not listed here
    // keeps the old length.
    if (s.mode == 0 || s.mode == 1) {
        s.packet_length = 1024;
    } else if (s.mode == 2) {
        s.packet_length = 1000;
    } else if (s.mode == 4 || s.mode == 5) {
        s.packet_length = 4095;
    }
    if (tone) {
        // tone_prepare needs these two for set_channel_word; a plain tx leaves the channel
        // settings alone.
        s.channel = g_cli_param.channel;
        s.regulatory_class = g_cli_param.regulatory_class;
    }
}

// Bit 1 is the CRC and bit 0 the MAC header, so both together give 3. tx_transmit and proc_tx_stop
// write the same value to MIB 16.
uint32_t frame_flags() {
    const test_settings &s = g_test_settings;
    return (s.CRC ? 2u : 0u) + (s.MAC_header ? 1u : 0u);
}

// Longest wait for the confirm of a counted transmission: the base plus each frame's time at the slowest
// rate (1 Mbit/s) with a millisecond of slack.
uint32_t counted_wait_ms() {
    const test_settings &s = g_test_settings;
    // Bytes times 8 over 1000 bits per millisecond: 1024 bytes take 8192 / 1000 = 8, plus 1, so 9
    // ms. With 100 frames and the base of 10000 the wait is 10900 ms.
    uint64_t per_frame_ms = (uint64_t)s.packet_length * 8u / 1000u + 1u;
    uint64_t total = g_counted_wait_base_ms.load() + (uint64_t)s.number * per_frame_ms;
    // The base can be any 32-bit value, so the sum is made in 64 bits and capped instead of
    // wrapping round to a short wait.
    return total > 0xFFFFFFFEull ? 0xFFFFFFFEu : (uint32_t)total;
}

// Sends the current g_test_settings to the module and then starts the transmission. The settings
// must all be accepted first; a failure before the start returns -1 with nothing transmitted by
// this call. A counted run holds the caller until its confirm or the time-out.
int tx_transmit() {
    test_settings &s = g_test_settings;
    EtfContext *ctx = g_cli_state.ctx;
    // The 1 given to ETF_ReceiveAck holds only for the steps up to the later call, which writes
    // the chosen expect_ack.
    if (ETF_ReceiveAck(ctx, 1) != 0 || ETF_SelectPacketId(ctx, s.frame_buf) != 0) {
        puts("There was a problem with calling ETF_SelectPacketId");
        return -1;
    }
    if (ETF_SetMib(ctx, 16, frame_flags()) != 0) {
        puts("There was a problem with calling ETF_SetMib");
        return -1;
    }
    if (ETF_SetBackoff(ctx, s.backoff) != 0) {
        puts("There was a problem with calling ETF_SetBackoff");
        return -1;
    }
    // The |= form does not short-circuit: after one setting fails the rest are still sent, and a
    // single message covers them all.
    int failed = 0;
    failed |= ETF_SetTxPower(ctx, 0) != 0;
    // These three are sent only when chosen; 0xFFFF is the mark left by a refused option.
    if (s.Tx_bandwidth != 0xFFFF) failed |= ETF_SetTxBandWidth(ctx, s.Tx_bandwidth) != 0;
    if (s.Tx_subchannel != 0xFFFF) failed |= ETF_SetTxSubChannel(ctx, s.Tx_subchannel) != 0;
    if (s.Tx_guard_interval != 0xFFFF) failed |= ETF_SetTxGuardInterval(ctx, s.Tx_guard_interval) != 0;
    failed |= ETF_TxSendSoundingFrame(ctx, s.sounding_frame) != 0;
    failed |= ETF_SetMib(ctx, 12, s.packet_length) != 0;
    failed |= ETF_TxDelayBetweenTwoFrames(ctx, s.Tx_delay) != 0;
    failed |= ETF_ReceiveAck(ctx, s.expect_ack) != 0;
    failed |= ETF_SetTxDurationField(ctx, s.Tx_NAV) != 0;
    failed |= ETF_SetMib(ctx, 84, s.IFS) != 0;
    failed |= ETF_SetMib(ctx, 20, 1) != 0;
    if (failed) {
        puts("There was a problem with settings!");
        return -1;
    }
    // The second argument picks the action: 6 or 2 for an endless run with or without PRBS, 5 or 1
    // for a counted one. The endless case leaves before the frame count and the long time-out are
    // set.
    if (s.continuous) {
        int rc = s.PRBS ? ETF_TransmitPRBS(ctx, 6, s.PRBS_length, s.PRBS_seed, nullptr, nullptr)
                        : ETF_TransmitPackets(ctx, 2, nullptr, nullptr);
        return rc != 0 ? -1 : 0;
    }
    // The confirm of a counted transmission comes when the frames are out: the wait is long, but bounded,
    // and the context's own time-out is put back whatever the outcome.
    uint32_t timeout = 0;
    int32_t retries = 0;
    // Saved now and restored at the end, since later requests on the same context share these
    // values.
    ETF_GetRequestTimeout(ctx, &timeout, &retries);
    // Zero retries means the request goes out once. A retry after a time-out would send the start
    // request again while the first run might still be going.
    ETF_SetRequestTimeout(ctx, counted_wait_ms(), 0);
    int rc = ETF_SetNumberOfTxPkts(ctx, s.number);
    // If the count is refused no start is sent, but control still reaches the line that restores
    // the time-out.
    if (rc == 0) {
        rc = s.PRBS ? ETF_TransmitPRBS(ctx, 5, s.PRBS_length, s.PRBS_seed, nullptr, nullptr)
                    : ETF_TransmitPackets(ctx, 1, nullptr, nullptr);
    }
    ETF_SetRequestTimeout(ctx, timeout, retries);
    return rc != 0 ? -1 : 0;
}

// Brings the module to a running transmission on the tone channel: start tx if none is running,
// stop it, set the channel, start again. proc_tone calls it once its options have been accepted.
int tone_prepare() {
    take_block_for_tx(true);
    // The words are writable arrays because proc_tx takes char **. With no options given, this
    // start uses the block and the current settings.
    if (g_cli_param.tx_running == 0) {
        char prog[] = "rfprobe";
        char word[] = "tx";
        char *args[] = {prog, word, nullptr};
        proc_tx(2, args);
    }
    char prog[] = "rfprobe";
    char word[] = "tx_stop";
    char *args[] = {prog, word, nullptr};
    // Besides stopping, this clears a force flag set in the block, so the restart below takes the
    // unforced path of tx_start.
    int rc = proc_tx_stop(2, args);
    if (rc != 0) {
        printf("proc tx stop error!--%d", 1990);
        return rc;
    }
    const test_settings &s = g_test_settings;
    // The last argument is 1 here and 0 in proc_tone_stop, which sets the channel again once the
    // tone has ended.
    rc = set_channel_word(s.channel, s.regulatory_class, 1);
    if (rc != 0) {
        printf("set channel error!--%d", 1996);
        return rc;
    }
    // On success this sets tx_running, which proc_tone_stop checks to decide whether there is a
    // transmission to stop.
    rc = tx_start(g_tx_force);
    if (rc != 0) printf("proc tx error!--%d", 2002);
    return rc;
}

}  // namespace

// Takes effect at the next counted transmission. With 0 only the per-frame time is left: 9 ms for
// one frame of 1024 bytes.
void cli_set_counted_tx_wait_base(uint32_t ms) { g_counted_wait_base_ms.store(ms); }

// Starts a transmission, forced or normal, and returns 0 or -1. Forcing overwrites length, ack and
// delay in g_test_settings itself, so options l, a and d of the same command have no effect and
// the forced values stay behind.
int tx_start(uint16_t force) {
    test_settings &s = g_test_settings;
    if (force) {
        s.packet_length = (s.mode == 0 || s.mode == 1) ? 4095 : 65535;
        s.expect_ack = 0;
        s.Tx_delay = 0;
        return tx_transmit() != 0 ? -1 : 0;
    }
    if (tx_transmit() != 0) return -1;
    // Set only after tx_transmit succeeded, so a failed normal start is not recorded as running.
    g_cli_param.tx_running = 1;
    return 0;
}

// The block is taken over before the options are parsed, so the command line wins over the stored
// values. In the reverse order an option such as l or f would be overwritten.
int proc_tx(int argc, char **argv) {
    take_block_for_tx(false);
    if (!parse_command_options(argc, argv, "a:b:c:d:f:g:h:i:l:n:p:s:u:w:x:y:z:C:N:", g_tx_options, tx_option)) {
        return -1;
    }
    return tx_start(g_tx_force);
}

// May be called when nothing runs: with a supported block and tx_running at 0 it returns 0 without
// a request. Without a supported block the running flag is not consulted and the stop is sent each
// time.
int proc_tx_stop(int argc, char **argv) {
    (void)argc;
    (void)argv;
    if (g_cli_param.tx_force) {
        g_cli_param.tx_force = 0;
        g_tx_force = 0;
    }
    if (g_cli_param_supported) {
        if (g_cli_param.tx_running == 0) return 0;
        g_cli_param.tx_running = 0;
    }
    EtfContext *ctx = g_cli_state.ctx;
    // Selects the same buffer and writes the same frame flags as the start did.
    if (ETF_SelectPacketId(ctx, g_test_settings.frame_buf) != 0) {
        puts("There was a problem with calling ETF_SelectPacketId");
        return -1;
    }
    if (ETF_SetMib(ctx, 16, frame_flags()) != 0) {
        puts("There was a problem with calling ETF_SetMib");
        return -1;
    }
    // The value 3 asks for the stop, beside 1 and 2 for the starts in tx_transmit.
    return ETF_TransmitPackets(ctx, 3, nullptr, nullptr) != 0 ? -1 : 0;
}

// Reception starts only if the capture could be configured. proc_rx_stop ends it, passing 2 where
// this passes 1, and prints the figures.
int proc_rx(int argc, char **argv) {
    (void)argc;
    (void)argv;
    EtfContext *ctx = g_cli_state.ctx;
    if (ETF_Configure_RxCapturePhyStats(ctx, 2) != 0) return -1;
    return ETF_ReceivePackets(ctx, 1, nullptr, nullptr, nullptr) != 0 ? -1 : 0;
}

// Stops reception, then prints the totals with the readings of one received frame. The readings
// are unpacked by hand from the raw frame record and a register word.
int proc_rx_stop(int argc, char **argv) {
    (void)argc;
    (void)argv;
    EtfContext *ctx = g_cli_state.ctx;
    uint32_t total = 0, errors = 0, crc = 0;
    int rc = ETF_ReceivePackets(ctx, 2, &total, &errors, &crc);
    // With no frames and no error rc is 0, so an empty reception counts as success.
    if (rc != 0 || total == 0) {
        puts("No frame Rxed!");
        return rc;
    }
    uint32_t frames = 0;
    if (ETF_GetRx(ctx, 2, nullptr, nullptr, &frames) != 0) return -1;
    if (frames == 0) return 0;

    uint8_t info[116] = {0};
    int frc = ETF_GetRxFrame_Extended(ctx, info, nullptr, nullptr);
    uint8_t reg[4] = {0};
    int mrc = ETF_ReadMemory(ctx, 0x8ABB8004u, 4, reg);
    // Little is fixed by a type here: the word at 8 holds mode and flags, the one at 12 has CFO in
    // its low and SNR in its high half, and EVM sits in the one at 16.
    uint32_t flags = hi_get_u32(info, 8);
    uint32_t cfo_snr = hi_get_u32(info, 12);
    uint32_t evm_word = hi_get_u32(info, 16);
    uint32_t mode = flags & 7;
    float rssi = 0, rcpi = 0;
    double cfo = 0, snr = 0, evm = 0;
    // All four conditions must hold before the readings are worked out; otherwise they stay 0 and
    // the report is still printed.
    if (frc == 0 && mrc == 0 && hi_get_u16(info, 4) != 0 && hi_get_u32(info, 24) != 0) {
        ETF_GetRxFrameRssi(ctx, &rssi, &rcpi);
        // The low half is a signed fraction of 32768: 0x4000 gives 0.5 and 0xC000 gives -0.5.
        cfo = (int16_t)(cfo_snr & 0xFFFF) * pow(2.0, -15);
        if (mode >= 2) {
            // Bit 0 of the register selects the scale. A fraction of 0.5 becomes 5000000 with the
            // bit clear and 2500000 with it set, printed after the later scaling as 5000 or 2500.
            cfo *= (hi_get_u32(reg, 0) & 1) ? 2e7 / 4 : 2e7 / 2;
            double s = (cfo_snr >> 16) * pow(2.0, -16);
            double k = mode == 2 ? 1.2493873660829993 : 0.9017663034908803;
            // The high half is a fraction of 65536, turned into decibels with the sign reversed.
            // In mode 2 a half of 0x0100 is 1/256, or -24.08 dB, and the result is 25.28.
            snr = -(10.0 * log10(s) + 0.0514997831990609 - k);
            // Takes bits 8 to 23 as a fraction of 32768: 256 gives 1/128, which is -21.07 dB.
            evm = 10.0 * log10(((evm_word >> 8) & 0xFFFF) * pow(2.0, -15));
        } else {
            cfo *= 1.1e7 / 2;
            // Modes 0 and 1 carry the SNR directly, as ten bits in quarter steps: 100 reads as
            // 25.0.
            snr = ((cfo_snr >> 16) & 0x3FF) / 4.0;
            evm = 0;
        }
        cfo *= 0.001;
    }
    printf("\nRx mode is:\t");
    static const char *const kModes[6] = {"DSSS_SHORT_PREAMBLE", "DSSS_LONG_PREAMBLE", "OFDM_PREAMBLE", nullptr,
                                          "OFDM_N_SHORT_PREAMBLE", "OFDM_N_LONG_PREAMBLE"};
    // The mask leaves modes 0 to 7; entry 3 has no name and 6 and 7 lie past the table, so all
    // three print the error text.
    puts(mode < 6 && kModes[mode] != nullptr ? kModes[mode] : "ERROR VALUE!");
    if (mode > 1) {
        printf("\nSmoothing:\t");
        puts(flags & (1u << 3) ? "YES!" : "NO!");
        printf("Sounding PPDU:\t");
        // Read the other way round from the flags beside it: a set bit means no sounding PPDU.
        puts(flags & (1u << 4) ? "NO!" : "YES!");
        printf("A-MPDU:\t\t");
        puts(flags & (1u << 5) ? "YES!" : "NO!");
        printf("Coding:\t\t");
        puts(flags & (1u << 8) ? "LDPC" : "Convolutional");
        printf("Short GI:\t");
        puts(flags & (1u << 9) ? "400ns" : "800ns");
        printf("Bandwidth:\t");
        puts(flags & (1u << 12) ? "40M" : "20M");
        printf("Subchannel:\t");
        puts(flags & (1u << 13) ? "UpperChannel" : "LowerChannel");
    }
    printf("\nCFO:\t\t%f\n", cfo);
    printf("SNR:\t\t%f\n", snr);
    printf("RSSI:\t\t%f\n", rssi);
    printf("EVM:\t\t%f\n", evm);
    printf("RCPI:\t\t%f\n", rcpi);
    printf("\nTotal:\t\t%u\n", total & 0xFFFF);
    // Abort errors are what is left of all errors without the CRC ones: 7 errors with 2 CRC errors
    // print 5. The counters are shown by their low 16 bits.
    printf("AbortError:\t%u\n", (errors - crc) & 0xFFFF);
    printf("CRCError:\t%u\n\n", crc & 0xFFFF);
    return 0;
}

// The options are parsed before the radio is touched, so a refused one changes no transmission.
// The tone generator comes last, once tone_prepare has a transmission running on the right
// channel.
int proc_tone(int argc, char **argv) {
    if (!parse_command_options(argc, argv, "a:b:d:f:g:l:m:", g_tone_options, tone_option)) return -1;
    int rc = tone_prepare();
    if (rc != 0) return rc;
    const test_settings &s = g_test_settings;
    return ETF_SetPulsedToneGen(g_cli_state.ctx, s.tone_mode, s.frequency_1, s.amplitude_1, s.frequency_2,
                                s.amplitude_2, s.pulse_length, s.pulse_delay) != 0
               ? -1
               : 0;
}

// Undoes proc_tone in order: tone off, transmission stopped, channel set back with a last argument
// of 0. A failing step returns at once and the ones after it are not run.
int proc_tone_stop(int argc, char **argv) {
    test_settings &s = g_test_settings;
    s.regulatory_class = g_cli_param.regulatory_class;
    s.channel = g_cli_param.channel;
    // Mode 0 disables the tone. tone_mode in g_test_settings is not changed, so the next proc_tone
    // without option m uses the former mode again.
    if (ETF_SetPulsedToneGen(g_cli_state.ctx, 0, s.frequency_1, s.amplitude_1, s.frequency_2, s.amplitude_2,
                             s.pulse_length, s.pulse_delay) != 0) {
        return -1;
    }
    if (g_cli_param.tx_running) {
        int rc = proc_tx_stop(argc, argv);
        if (rc != 0) {
            printf("proc tx stop error!--%d", 2068);
            return rc;
        }
    }
    int rc = set_channel_word(s.channel, s.regulatory_class, 0);
    if (rc != 0) printf("set channel error!--%d", 2075);
    return rc;
}

int proc_tx_status(int argc, char **argv) {
    (void)argc;
    (void)argv;
    // Each word belongs to the row printed with its index, so the order of the rows is part of the
    // format.
    uint32_t w[7] = {0};
    if (ETF_GetFwTxConfig(g_cli_state.ctx, w) != 0) return -1;
    printf("FwTxConfig ctrl0:\t\t0x%08X\n", w[0]);
    printf("FwTxConfig ctrl1:\t\t0x%08X\n", w[1]);
    printf("FwTxConfig rate:\t\t%d\n", (int)w[2]);
    printf("FwTxConfig length:\t\t%d\n", (int)w[3]);
    printf("FwTxConfig HT40MPPDU:\t\t%d\n", (int)w[4]);
    printf("FwTxConfig tx below:\t\t%d\n", (int)w[5]);
    printf("FwTxConfig short GI:\t\t%d\n\n", (int)w[6]);
    return 0;
}

int proc_tx_cfg(int argc, char **argv) {
    (void)argc;
    (void)argv;
    uint32_t w[10] = {0};
    uint32_t *out[10];
    // The call wants one pointer per counter; pointing them all into w lets the rows be printed in
    // a loop.
    for (int i = 0; i < 10; ++i) out[i] = &w[i];
    if (ETF_GetTxStatistics(g_cli_state.ctx, out) != 0) return -1;
    // Used as format strings, so each row must hold exactly one %d, and the order must match that
    // of the counters.
    static const char *const kRows[10] = {
        "Num tx successes:\t\t%d\n",     "Num tx acked:\t\t\t%d\n",      "Num tx fail(ptcs abort):\t%d\n",
        "Num tx fail(bt abort):\t\t%d\n", "Num tx queued :\t\t\t%d\n",    "Num tx Ttcs end :\t\t%d\n",
        "Num tx ack Ttcs end :\t\t%d\n",  "Num tx ack success:\t\t%d\n",  "Ntd stats:\t\t\t%d\n",
        "Fiq count :\t\t\t%d\n",
    };
    for (int i = 0; i < 10; ++i) printf(kRows[i], (int)w[i]);
    return 0;
}
