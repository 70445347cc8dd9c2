// PHY, channel, rate, power and PHY enable commands.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "cli_options.h"

// Checks radio settings typed by the user against lookup tables and programs them into the device.
// Two shared records carry state between commands: g_test_settings holds the working values, and
// g_cli_param holds values that later commands start from, such as the bandwidth and mode that
// proc_rate picks up. Channels are looked up by regulatory class, and rates by the transmit mode
// in force. The order of commands matters: the channel is to be set again after a bandwidth or
// subchannel change, and proc_enable_phy finds the SDD version that decides where power values are
// read.
const char *const g_phy_mode_names[5] = {"OFDM_2GHZ", "DSSS_2GHZ", "OFDM_DSSS_2GHZ", "OFDM_5GHZ", "INIT"};

// Indexed by the transmit mode number. Slot 3 keeps the numbering whole, but option_mode refuses 3
// as a choice.
const char *const g_tx_mode_names[6] = {
    "_802_11_B_DSSS_SHORT_PREAMBLE_",   "_802_11_B_DSSS_LONG_PREAMBLE_", "_802_11_A_OFDM_PREAMBLE_",
    "ERROR_MODE", "_802_11_N_OFDM_SHORT_GREENFIELD_", "_802_11_N_OFDM_LONG_MIXED_",
};

// Same numbering as the group field of kRates: 54 Mbps has group 9, which is "64QAM_3_4" here.
const char *const g_mod_group_names[11] = {
    "DSSS",     "CCK",       "BPSK_1_2",  "BPSK_3_4",  "QPSK_1_2",  "QPSK_3_4",
    "16QAM_1_2", "16QAM_3_4", "64QAM_2_3", "64QAM_3_4", "64QAM_5_6",
};

// Follows the chosen mode and rate, and tells proc_rate which SDD power entry to apply.
int g_mod_group = 0;

namespace {

// Regulatory classes: all channels in one array, per class a start index and a count.
const uint8_t kChannels[] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
    36, 40, 44, 48, 52, 56, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140,
    36, 40, 44, 48, 52, 56, 60, 64, 149, 153, 157, 161, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140,
    8, 12, 16, 34, 38, 42, 46,
    7, 8, 9, 11,
    184, 188, 192, 196,
    183, 184, 185, 187, 188, 189,
    11, 13, 15, 17, 19,
    21, 25,
    165,
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
    6, 7, 8, 9, 10, 11,
    182, 183, 184, 185, 186, 187, 188, 189,
};
// These counts must match the rows of kChannels exactly, because class_start adds them up to find
// a row. One wrong count shifts the channels of the classes after it.
const uint8_t kClassCount[13] = {14, 18, 23, 7, 4, 4, 6, 5, 2, 1, 10, 6, 8};
// Indexed by regulatory class; set_channel_word puts the code above the low eight bits of the
// channel word.
const uint8_t kBandCode[13] = {0, 0, 0, 0, 1, 2, 3, 5, 4, 0, 6, 8, 7};

// Sums the counts of the earlier classes: class 2 starts at 14 + 18 = 32, where kChannels holds
// 36.
unsigned class_start(unsigned cls) {
    unsigned start = 0;
    for (unsigned i = 0; i < cls; ++i) start += kClassCount[i];
    return start;
}

// The class must be below 13. The channel stays a long so that an input such as 257 is not cut
// down to a valid 1 before the comparison.
bool class_has(unsigned cls, long channel) {
    unsigned s = class_start(cls);
    for (unsigned i = 0; i < kClassCount[cls]; ++i) {
        if (kChannels[s + i] == channel) return true;
    }
    return false;
}

void print_class_channels(unsigned cls) {
    puts("Channel should be:");
    unsigned s = class_start(cls);
    for (unsigned i = 0; i < kClassCount[cls]; ++i) printf("%d ", kChannels[s + i]);
    printf("\n");
}

const char kInvalid[] = "Invalid params input!Please check again!";

// The phy mode (0-3) a mode word of phy_mode and channel names; -1 for any other word.
int phy_mode_word(const char *word) {
    if (strcmp(word, "OFDM_2GHZ") == 0) return 0;
    if (strcmp(word, "DSSS_2GHZ") == 0) return 1;
    if (strcmp(word, "2GHZ") == 0) return 2;
    if (strcmp(word, "OFDM_5GHZ") == 0 || strcmp(word, "5GHZ") == 0) return 3;
    return -1;
}

// Accepted channel, or 0. Kinds 0-2 are the 2.4 GHz modes (class 0), kind 3 is 5 GHz (class in text).
int channel_check(const char *text, const char *next, int kind, uint16_t *cls) {
    if (kind < 3) {
        *cls = 0;
        // atol gives 0 for text that is no number, so such input is refused without printing the
        // channel list.
        long ch = atol(text);
        if (ch <= 0) return 0;
        if (!class_has(0, ch)) {
            print_class_channels(0);
            return 0;
        }
        printf("channel %d ok \n", (int)ch);
        return (int)ch;
    }
    long c = atol(text);
    // For 5 GHz, text is the class and next the channel: "1" "36" is accepted, while "1" "60"
    // prints the class 1 list and returns 0. The class is stored before the channel is checked, so
    // the caller must ignore it when 0 comes back.
    if (c < 1 || c > 12 || next == nullptr) return 0;
    *cls = (uint16_t)c;
    long ch = atol(next);
    if (!class_has((unsigned)c, ch)) {
        print_class_channels((unsigned)c);
        return 0;
    }
    return (int)ch;
}

// The code is the number sent to the device and is not unique across the table: code 0 is 6.5 Mbps
// in the first row but 1 Mbps in the DSSS rows. It has a meaning only together with the mode.
struct RateEntry {
    const char *name;
    float mbps;
    uint16_t code;
    int group;
};

// The row order is fixed by option_rate: rows 0 to 7 serve modes 4 and 5, rows 8 to 15 serve mode
// 2, and rows 16 to 19 serve modes 0 and 1. No speed appears twice, so the speed alone finds its
// row.
const RateEntry kRates[20] = {
    {"_6_5Mbps_BPSK_Code_1_2_", 6.5f, 0, 2},  {"_13_Mbps_QPSK_Code_1_2_", 13.0f, 1, 4},
    {"_19_5Mbps_QPSK_Code_3_4_", 19.5f, 2, 5}, {"_26_Mbps_16QAM_Code_1_2_", 26.0f, 3, 6},
    {"_39_Mbps_16QAM_Code_3_4_", 39.0f, 4, 7}, {"_52_Mbps_64QAM_Code_2_3_", 52.0f, 5, 8},
    {"_58_5Mbps_64QAM_Code_3_4_", 58.5f, 6, 9}, {"_65_Mbps_64QAM_Code_5_6_", 65.0f, 7, 10},
    {"_48Mbps_64QAM_Code2_3_", 48.0f, 8, 8},   {"_24Mbps_16QAM_Code1_2_", 24.0f, 9, 6},
    {"_12Mbps_QPSK_Code1_2_", 12.0f, 10, 4},   {"_6Mbps_BPSK_Code1_2_", 6.0f, 11, 2},
    {"_54Mbps_64QAM_Code3_4_", 54.0f, 12, 9},  {"_36Mbps_16QAM_Code3_4_", 36.0f, 13, 7},
    {"_18Mbps_QPSK_Code3_4_", 18.0f, 14, 5},   {"_9Mbps_BPSK_Code3_4_", 9.0f, 15, 3},
    {"_1Mbps_DSSS_", 1.0f, 0, 0},              {"_2Mbps_DSSS_", 2.0f, 1, 0},
    {"_5_5Mbps_CCK_", 5.5f, 2, 1},             {"_11Mbps_CCK_", 11.0f, 3, 1},
};

// A mode change also resets the rate to the slowest one of that mode: 1 Mbps for modes 0 and 1, 6
// Mbps for mode 2, 6.5 Mbps for modes 4 and 5. A rate option handled earlier is therefore lost.
bool option_mode(const char *value) {
    test_settings &s = g_test_settings;
    long m = atol(value);
    if (m == 0 || m == 1) {
        s.mode = (uint16_t)m;
        s.rate = 0;
        g_mod_group = 0;
    } else if (m == 2) {
        s.mode = 2;
        s.rate = 11;
        g_mod_group = 2;
    } else if (m == 4 || m == 5) {
        s.mode = (uint16_t)m;
        s.rate = 0;
        g_mod_group = 2;
    } else {
        s.mode = 1;
        s.rate = 0;
        puts("Tx mode should be 0,1,2,4,5");
        for (int i = 0; i < 6; ++i) printf("%d : %s!\n", i, g_tx_mode_names[i]);
        return false;
    }
    printf("mode is %s\n", g_tx_mode_names[s.mode]);
    return true;
}

bool option_rate(const char *value) {
    test_settings &s = g_test_settings;
    // Exact comparison works because the table speeds are whole or half numbers, which a float
    // holds without rounding.
    float mbps = (float)strtod(value, nullptr);
    int i = 0;
    while (i < 20 && kRates[i].mbps != mbps) ++i;
    g_cli_param.rate_index = (uint16_t)i;
    int lo, hi;
    if (s.mode == 0 || s.mode == 1) {
        lo = 16;
        hi = 19;
    } else if (s.mode == 2) {
        lo = 8;
        hi = 15;
    } else if (s.mode == 4 || s.mode == 5) {
        lo = 0;
        hi = 7;
    } else {
        s.mode = 1;
        s.rate = 0;
        return false;
    }
    // An unknown speed leaves i at 20, above each upper limit, so it fails here too. With mode 2,
    // 54 finds row 12 and passes, but 11 finds row 19 and gets the list of valid speeds.
    if (i < lo || i > hi) {
        printf("mode is %s\nrate should be:\n", g_tx_mode_names[s.mode]);
        for (int k = lo; k <= hi; ++k) printf("%.1f ", kRates[k].mbps);
        printf("\n");
        return false;
    }
    s.rate = kRates[i].code;
    g_mod_group = kRates[i].group;
    printf("rate is %s\n", kRates[i].name);
    return true;
}

bool rate_option(int c, const char *value) {
    return c == 'm' ? option_mode(value) : (c == 'r' ? option_rate(value) : false);
}

void settings_problem(int where) { printf("There was a problem with settings!--%d\n", where); }

}  // namespace

// Builds the word as band code above channel: class 4 with channel 7 gives 0x0107. A nonzero lower
// moves the channel down by one, except for 0, which would wrap around.
int set_channel_word(uint16_t channel, uint16_t regulatory_class, int lower) {
    uint16_t ch = channel;
    if (lower && ch != 0) --ch;
    uint16_t band = regulatory_class < 13 ? kBandCode[regulatory_class] : 0;
    return ETF_SetChannel(g_cli_state.ctx, (uint32_t)((band << 8) | (ch & 0xFF))) != 0 ? -1 : 0;
}

int proc_phy_mode(int argc, char **argv) {
    test_settings &s = g_test_settings;
    int word = argc > 2 ? phy_mode_word(argv[2]) : 0;
    if (word < 0) {
        puts(kInvalid);
        print_help_row(14);
        return 1;
    }
    uint16_t mode = (uint16_t)word;
    s.phy_mode = mode;
    ETF_SetPhyMode(g_cli_state.ctx, mode);
    // Each mode starts on a channel its class contains: 36 in class 1 for 5 GHz, 7 in class 0 for
    // the others.
    s.regulatory_class = mode == 3 ? 1 : 0;
    s.channel = mode == 3 ? 36 : 7;
    printf("Phy mode is %s!\nRegulatory class is %d!\nChannel is %d!\n", g_phy_mode_names[mode], s.regulatory_class,
           s.channel);
    return set_channel_word(s.channel, s.regulatory_class, 0);
}

int proc_channel(int argc, char **argv) {
    test_settings &s = g_test_settings;
    uint16_t phy_mode = 0, cls = 0;
    int channel = 7;
    // With fewer arguments the defaults stand: phy mode 0, class 0, channel 7.
    if (argc >= 4) {
        int kind = phy_mode_word(argv[2]);
        if (kind < 0) {
            puts(kInvalid);
            print_help_row(15);
            return 1;
        }
        phy_mode = (uint16_t)kind;
        channel = channel_check(argv[3], argc > 4 ? argv[4] : nullptr, kind, &cls);
        if (kind == 2) puts("band = 2GHZ");
        if (channel == 0) {
            puts(kInvalid);
            print_help_row(15);
            return 1;
        }
    }
    s.phy_mode = phy_mode;
    s.regulatory_class = cls;
    s.channel = (uint16_t)channel;
    if (set_channel_word(s.channel, cls, 0) != 0) return -1;
    // Copied once the device has taken the channel, so after a failure g_cli_param still holds the
    // previous one.
    g_cli_param.channel = s.channel;
    g_cli_param.regulatory_class = cls;
    puts("Here phy mode param is only for channel check!");
    return 0;
}

int proc_regulatory(int argc, char **argv) {
    test_settings &s = g_test_settings;
    long cls = argc > 2 ? atol(argv[2]) : 0;
    if (cls < 1 || cls > 12) {
        puts("Invalid option value!");
        print_help_row(21);
        return 1;
    }
    s.phy_mode = 3;
    s.regulatory_class = (uint16_t)cls;
    // Takes the first channel of the class: class 3 starts at 14 + 18 + 23 = 55, which is channel
    // 8.
    s.channel = kChannels[class_start((unsigned)cls)];
    if (ETF_SetPhyMode(g_cli_state.ctx, 3) != 0) return -1;
    if (ETF_SetChannel(g_cli_state.ctx, s.channel) != 0) return -1;
    printf("Phy mode is %s!\nRegulatory class is %d!\nChannel is %d!\n", "OFDM_5GHZ", (int)cls, s.channel);
    return 0;
}

int proc_bandwidth(int argc, char **argv) {
    // Any word other than "40M", or none, selects 20 MHz with code 0.
    uint16_t code = 0;
    if (argc > 2 && strcmp(argv[2], "40M") == 0) {
        code = 2;
        puts("Band width set to 40MHz!");
    } else {
        puts("Band width set to 20MHz!");
    }
    puts("Please set channel after setting bandwidth!");
    EtfContext *ctx = g_cli_state.ctx;
    // The calls stop at the first failure, and the shared settings change only if all four
    // succeed. The subchannel goes back to 1, upper, so an earlier LOWER has to be given again.
    if (ETF_SetChanBandwidth(ctx, code) != 0 || ETF_SetTxBandWidth(ctx, code) != 0 || ETF_SetSubChannel(ctx, 1) != 0 ||
        ETF_SetTxSubChannel(ctx, 1) != 0) {
        return -1;
    }
    g_test_settings.Tx_bandwidth = code;
    g_test_settings.Tx_subchannel = 1;
    g_cli_param.bandwidth = code;
    g_cli_param.subchannel = 1;
    return 0;
}

int proc_subchannel(int argc, char **argv) {
    uint16_t v = 1;
    if (argc > 2 && strcmp(argv[2], "LOWER") == 0) {
        v = 0;
        puts("Set sub channel lower!");
    } else {
        puts("Set sub channel upper!");
    }
    if (ETF_SetSubChannel(g_cli_state.ctx, v) != 0 || ETF_SetTxSubChannel(g_cli_state.ctx, v) != 0) return -1;
    g_test_settings.Tx_subchannel = v;
    g_cli_param.subchannel = v;
    puts("Please set channel after setting subchannel!");
    return 0;
}

int proc_set_cca(int argc, char **argv) {
    if (argc != 3) {
        printf("%s:Invalid params input!Please check again!\n", "proc_set_cca");
        return -1;
    }
    long v = atol(argv[2]);
    if (v < 0 || v > 2) {
        printf("%s:Invalid params input!cur val = %d\n", "proc_set_cca", (int)v);
        return -1;
    }
    return ETF_SetCcaSensitiveTx(g_cli_state.ctx, (uint32_t)v);
}

int proc_get_freq_offset(int argc, char **argv) {
    (void)argc;
    (void)argv;
    int offset = ETF_GetFreqOffset(g_cli_state.ctx, 0x0AC8015C);
    if (offset < 0) return -1;  // nothing was read
    printf("Cur freq_offset = %d.\n", offset);
    return 0;
}

int proc_set_freq_offset(int argc, char **argv) {
    EtfContext *ctx = g_cli_state.ctx;
    int current = ETF_GetFreqOffset(ctx, 0x0AC8015C);
    if (current < 0) return -1;  // without the current value nothing sensible can be sent
    // The present offset is the fallback: with a missing or refused argument the same value is
    // written back.
    g_test_settings.freq_offset = (uint8_t)current;
    if (argc > 2) {
        // Keeps the low eight bits as a signed number, so 127 is accepted while 200 becomes -56
        // and is refused.
        int8_t v = (int8_t)(atol(argv[2]) & 0xFF);
        if (v >= 0) {
            g_test_settings.freq_offset = (uint8_t)v;
        } else {
            printf("the freq_offset is illegality");
        }
    } else {
        puts("cmd 'set_freqoffsetToo':too few parameters");
    }
    return ETF_SetFreqOffset(ctx, 0x128, g_test_settings.freq_offset) != 0 ? -1 : 0;
}

// ---- rate, power, gain, calibration, enable_phy ----

int sdd_power_read(int group, float *dbm) {
    // Versions are stored as ten times the number, so 25 stands for 2.5. The version is 0 until it
    // has been found, which selects element 227.
    uint8_t element = g_cli_param.sdd_version >= 25 ? 176 : 227;
    return ETF_GetOpPwrAuto_Dbm(g_cli_state.ctx, (uint32_t)group, dbm, element);
}

static int gain_display(void) {
    EtfContext *ctx = g_cli_state.ctx;
    uint32_t index = 0, analogue = 0, digital = 0, o4 = 0, o5 = 0, o7 = 0;
    uint16_t o6 = 0;
    if (ETF_GetRawPADetReading(ctx, &index, &analogue, &digital, &o4, &o5, &o6, &o7) != 0) return -1;
    uint8_t b[4] = {0};
    // Fetches one 4-byte table word per index: index 0 reads 0x0ABB801C and index 1 reads
    // 0x0ABB8020.
    if (ETF_ReadMemory(ctx, (uint32_t)((0x2AEE007u + index) * 4u), 4, b) != 0) return -1;
    uint16_t a16 = (uint16_t)analogue, d16 = (uint16_t)digital;
    // When the reading gives no gains, they are unpacked from the table word: the low ten bits are
    // digital, the next ten analogue. 0xC864 gives digital 100 and analogue 50.
    if (a16 == 0 && d16 == 0) {
        uint32_t w = hi_get_u32(b, 0);
        a16 = (uint16_t)((w >> 10) & 0x3FF);
        d16 = (uint16_t)(w & 0x3FF);
    }
    puts("Transmit gain register value:");
    printf("digital:\t%d\n", d16);
    printf("analogue:\t%d\n", a16);
    printf("index:\t\t%d\n\n", (int)index);
    return 0;
}

// A failed readout counts as a failure even though the new power has already been set.
int power_set_with_gain(float dbm) {
    if (ETF_SetOpPwrAuto_Dbm(g_cli_state.ctx, dbm) != 0) return -1;
    return gain_display();
}

// The SDD's power of the modulation group, shown and set; a failed read or set reports its own place.
static int sdd_power_apply(int group, int read_place, int set_place) {
    float dbm = 0.0f;
    if (sdd_power_read(group, &dbm) != 0) {
        settings_problem(read_place);
        return -1;
    }
    // Shows dBm on the scale of proc_power_level: 10 dBm is level 42.
    printf("power level:%d\n", (int)(dbm * 4 + 2));
    if (power_set_with_gain(dbm) != 0) {
        settings_problem(set_place);
        return -1;
    }
    return 0;
}

int calibration_display(void) {
    uint32_t word = 0;
    uint8_t block[256] = {0};
    int rc = ETF_CalibrateTransmitter(g_cli_state.ctx, 2, 0x07CF6108u, 0, 0, &word, block);
    if (rc != 0) return rc;
    int32_t w[10];
    for (int i = 0; i < 10; ++i) w[i] = (int32_t)hi_get_u32(block, 4 * i);
    // Ratio in decibels with the sign turned. Adding 1 avoids a division by zero when b is 0: a =
    // 1000 and b = 9 give -20.
    auto db = [](int32_t a, int32_t b) { return -10.0 * log10((float)a / (float)(b + 1)); };
    puts("\nCalibrations:");
    printf("lo_start:\t%.0f\n", db(w[4], w[5]));
    printf("im_start:\t%.0f\n", db(w[4], w[6]));
    printf("lo_stop:\t%.0f\n", db(w[7], w[8]));
    printf("im_stop:\t%.0f\n", db(w[7], w[9]));
    printf("gain:\t\t%d\n", w[0]);
    printf("phase:\t\t%d\n", w[1]);
    printf("i_ofs:\t\t%d\n", w[2]);
    printf("q_ofs:\t\t%d\n", w[3]);
    printf("\n");
    return 0;
}

int proc_rate(int argc, char **argv) {
    test_settings &s = g_test_settings;
    EtfContext *ctx = g_cli_state.ctx;
    // Restores the values last accepted by the device before the options are read, so -m can still
    // replace the mode. The rate is not restored here.
    if (g_cli_param_supported) {
        s.Tx_bandwidth = g_cli_param.bandwidth;
        s.Tx_subchannel = g_cli_param.subchannel;
        s.channel = g_cli_param.channel;
        s.mode = g_cli_param.mode;
    }
    if (!parse_command_options(argc, argv, "m:r:", g_rate_options, rate_option)) return -1;
    // Mode 0 uses the short preamble, which 802.11b does not define for 1 Mbps, so "-m 0" needs an
    // -r of 2, 5.5 or 11 after it.
    if (s.mode == 0 && s.rate == 0) {
        puts("[etf rate -m 0 -r 1] Invalid params input!Please check again!");
        return -1;
    }
    // Modes up to 3 cannot use 40 MHz, so the device is put back to 20 MHz and the channel is sent
    // again afterwards, as a bandwidth change requires.
    if (s.mode <= 3 && s.Tx_bandwidth == 2) {
        puts("[WARN]11b/g, bandwidth should be: 20M!");
        if (ETF_SetChanBandwidth(ctx, 0) != 0) {
            printf("err:%s, %d!\n", "proc_rate", 1584);
            return -1;
        }
        if (ETF_SetTxBandWidth(ctx, 0) != 0) {
            printf("err:%s, %d!\n", "proc_rate", 1589);
            return -1;
        }
        if (ETF_SetChannel(ctx, s.channel) != 0) {
            printf("err:%s, %d!\n", "proc_rate", 1594);
            return -1;
        }
        s.Tx_bandwidth = 0;
        s.Tx_subchannel = 1;
        g_cli_param.bandwidth = 0;
        g_cli_param.subchannel = 1;
        g_cli_param.channel = s.channel;
    }
    if (argc == 2) {
        s.mode = 1;
        s.rate = 0;
        g_mod_group = 0;
        printf("mode is %s\n", "_802_11_B_DSSS_LONG_PREAMBLE_");
        printf("rate is %s\n", "_1Mbps_DSSS_");
    }
    if (ETF_SetMode(ctx, s.mode) != 0) {
        settings_problem(1615);
        return -1;
    }
    if (ETF_SetRate(ctx, s.rate) != 0) {
        settings_problem(1621);
        return -1;
    }
    // Applies the SDD power of the new modulation group, which replaces a level set earlier with
    // proc_power_level.
    if (sdd_power_apply(g_mod_group, 1632, 1640) != 0) return -1;
    g_cli_param.mode = s.mode;
    g_cli_param.rate = s.rate;
    return 0;
}

int proc_power_level(int argc, char **argv) {
    char *end = nullptr;
    double v = argc > 2 ? strtod(argv[2], &end) : 0.0;
    // Written as a negated range so that a NaN from strtod, which fails both comparisons, is
    // refused as well.
    if (argc <= 2 || !(v >= 2.0 && v <= 120.0)) {
        puts("Params set error!Power should be 2 to 120 ");
        g_test_settings.power_dbm = 10.0f;
        return -1;
    }
    // Levels are quarter dBm steps offset by 2: 2 gives 0 dBm, 42 gives 10 dBm and 120 gives 29.5
    // dBm.
    g_test_settings.power_dbm = (float)((v - 2.0) / 4.0);
    printf("Power set to %d !\n", atoi(argv[2]));
    return power_set_with_gain(g_test_settings.power_dbm) != 0 ? -1 : 0;
}

int proc_gain(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return gain_display() != 0 ? -1 : 0;
}

int proc_calibration(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return calibration_display() != 0 ? -1 : 0;
}

int proc_enable_phy(int argc, char **argv) {
    test_settings &s = g_test_settings;
    EtfContext *ctx = g_cli_state.ctx;
    if (argc > 2 && strcmp(argv[2], "DISABLE") == 0) {
        return ETF_SetPhyOpState(ctx, 1) != 0 ? -1 : 0;
    }
    if (argc > 2 && strcmp(argv[2], "ENABLE") != 0) {
        puts(kInvalid);
        print_help_row(3);
        return 1;
    }
    // Cleared first so that a version from an earlier run does not survive if a step below fails.
    g_cli_param.sdd_version = 0;
    if (ETF_SetPhyOpState(ctx, 2) != 0) return -1;
    if (ETF_SetMode(ctx, s.mode) != 0) {
        settings_problem(1018);
        return -1;
    }
    if (ETF_SetRate(ctx, s.rate) != 0) {
        settings_problem(1024);
        return -1;
    }
    uint8_t version = 0;
    // Must come before sdd_power_apply, because sdd_power_read chooses its element by this
    // version. If it cannot be read, the firmware flag picks 25 or 23 instead.
    if (ETF_GetSddVeresion(ctx, &version) == 0) {
        g_cli_param.sdd_version = version;
    } else if (g_cli_param.fw_a10) {
        g_cli_param.sdd_version = 25;
        printf("RFPROBE WARN: Unable to get SDD version number. default:V%01f\n", 2.5);
    } else {
        g_cli_param.sdd_version = 23;
        puts("RFPROBE WARN: Unable to get SDD version number. default:V2.3");
    }
    if (sdd_power_apply(0, 1048, 1054) != 0) return -1;
    if (ETF_SetPhyMode(ctx, s.phy_mode) != 0) return -1;
    if (ETF_SetChannel(ctx, s.channel) != 0) return -1;
    // A phy mode outside the table is shown as "INIT" rather than read past its end.
    printf("Phy mode is %s!\nChannel is %d!\n", g_phy_mode_names[s.phy_mode < 5 ? s.phy_mode : 4], s.channel);
    // Shown for information: the PHY is already enabled, so a failed calibration does not change
    // the result.
    calibration_display();
    return 0;
}
