// MAC address, efuse, antifuse and SDD commands.
#include <ctype.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "cli_options.h"

namespace {

const char kInvalid[] = "Invalid params input!Please check again!";
const char kNoParam[] = "No param input!Please input params!";

// This array and the two message arrays below share one index, the address slot: 0 source, 1
// destination, 2 BSSID.
const char *const kMacLabels[3] = {"Source mac address:\t", "Dest mac address:\t", "BSSID:\t\t\t"};
const char *const kMacGetErrors[3] = {"There was a problem with getting source mac address!",
                                      "There was a problem with getting dest mac address!",
                                      "There was a problem with getting BSSID!"};
const char *const kMacSetErrors[3] = {"There was a problem with setting source mac address!",
                                      "There was a problem with setting dest mac address!",
                                      "There was a problem with setting BSSID!"};

// Ties the region name typed by the user to the code sent in the request.
struct EfuseRegion {
    const char *name;
    uint16_t code;
    // Data size of a read. It is 0 for USER_AREA, whose size is worked out from the requested
    // number of bits.
    uint16_t bytes;
};
const EfuseRegion kRegions[] = {
    {"CHIPID", 1, 16}, {"DCXO_TRIM", 2, 6}, {"POUT_CAL", 3, 6}, {"MAC", 4, 6}, {"USER_AREA", 5, 0},
    {"POUT_CAL_BT", 6, 6},
};
// The valid bits are 0 to 657, so a start bit plus a length may reach 658 but not pass it.
const uint16_t kUserAreaBits = 658;

// The match is exact and case-sensitive; null means the name is unknown.
const EfuseRegion *find_region(const char *name) {
    for (const EfuseRegion &r : kRegions) {
        if (strcmp(r.name, name) == 0) return &r;
    }
    return nullptr;
}

void print_mac(int slot, const uint8_t *mac) {
    printf("%s", kMacLabels[slot]);
    for (int i = 0; i < 5; ++i) printf("%02X:", mac[i]);
    printf("%02X\n", mac[5]);
}

// The whole text must be a hexadecimal number (an optional "0x" first).
bool parse_hex(const char *text, unsigned long *value) {
    if (text == nullptr) return false;
    // The prefix is optional but the base is not: "10" is read as 16, just like "0x10".
    const char *p = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? text + 2 : text;
    if (*p == '\0') return false;
    // Digits are checked here because strtoul itself would also accept blanks, a sign or a second
    // prefix, and would stop quietly at the first bad character.
    for (const char *q = p; *q; ++q) {
        if (!isxdigit((unsigned char)*q)) return false;
    }
    // Eight digits are 32 bits, so the conversion cannot overflow. Leading zeros count towards the
    // limit.
    if (strlen(p) > 8) return false;
    *value = strtoul(p, nullptr, 16);
    return true;
}

// Reads a region; 0 or 6 (no data yet) count as success here.
int read_region(uint16_t code, uint16_t bytes, uint16_t start, uint16_t length, uint8_t *out, uint32_t out_size) {
    etf_efuse_req req = {code, start, length, bytes};
    // Clearing the buffer means that bytes a reply does not fill read as zero. Callers find the
    // region's data after five leading bytes, which is why they size the buffer as 5 plus the
    // data.
    memset(out, 0, out_size);
    return ETF_ReadEfuseData(g_cli_state.ctx, &req, out, out_size);
}

// Builds the 15-byte request: the code at offset 0, the number 6 at offset 6, the force flag at 8
// and the six data bytes from 9 on. Bytes 2 to 5 stay zero.
int write_region(uint16_t code, bool force, const uint8_t data[6]) {
    uint8_t in[15] = {0};
    hi_put_u16(in, 0, code);
    hi_put_u16(in, 6, 6);
    in[8] = force ? 1 : 0;
    memcpy(in + 9, data, 6);
    return ETF_WriteEfuseData(g_cli_state.ctx, in);
}

// Gives the refusals in the write commands one ending: the result line and -1, so that callers can
// return it directly.
int write_failed() {
    printf("ret = %d\n", -1);
    return -1;
}

// One-time-programmable storage: every value is checked before anything is sent.
int write_dcxo(int argc, char **argv, bool force) {
    if (argc != 4) {
        puts(kInvalid);
        return write_failed();
    }
    unsigned long v = 0;
    // The typed value is hexadecimal: 7F is 127 and passes, 80 is 128 and is refused.
    if (!parse_hex(argv[3], &v) || v < 1 || v > 127) {
        printf("[%s],%d exit! reference value:0~127.\n", "write_dcxo_trim", 2892);
        return write_failed();
    }
    uint8_t out[5 + 6];
    int rc = read_region(2, 6, 0, 0, out, sizeof(out));
    // The read serves as a check before the write, and its data is not used. Result 6 means the
    // region is still empty, which must not block a first write; any other nonzero result does.
    if (rc != 0 && rc != 6) {
        printf("read efuse error!--%d\n", rc);
        return write_failed();
    }
    // The value takes the first byte only; the request has a fixed size of six, so the rest is
    // padded with zeros.
    uint8_t data[6] = {(uint8_t)v, 0, 0, 0, 0, 0};
    rc = write_region(2, force, data);
    if (rc != 0) {
        printf("ret = %d\n", rc);
        return write_failed();
    }
    return 0;
}

// Takes low, mid and high in that order and packs them into one region; the code chooses POUT_CAL
// (3) or POUT_CAL_BT (6).
int write_pout(int argc, char **argv, uint16_t code, bool force) {
    if (argc != 6) {
        puts(kInvalid);
        return write_failed();
    }
    unsigned long v[3] = {0, 0, 0};  // low, mid, high
    for (int i = 0; i < 3; ++i) {
        // Each value has seven bits in the packed word, so a larger one would spill into its
        // neighbour.
        if (!parse_hex(argv[3 + i], &v[i]) || v[i] > 0x7F) {
            puts(kInvalid);
            return write_failed();
        }
    }
    printf("value = 0x%02x\n", (unsigned)v[2]);
    printf("value = 0x%02x\n", (unsigned)v[1]);
    printf("value = 0x%02x\n", (unsigned)v[0]);
    // For low 0x10, mid 0x20 and high 0x30 this gives 0x10 | 0x1000 | 0xC0000 = 0xC1010.
    // proc_read_efuse undoes the same packing.
    uint32_t packed = (uint32_t)v[0] | ((uint32_t)v[1] << 7) | ((uint32_t)v[2] << 14);
    uint8_t out[5 + 6];
    int rc = read_region(code, 6, 0, 0, out, sizeof(out));
    if (rc != 0 && rc != 6) {
        printf("read efuse error!--%d\n", rc);
        return write_failed();
    }
    printf("low:0x%02x\t", (unsigned)v[0]);
    printf("mid:0x%02x\t", (unsigned)v[1]);
    printf("high:0x%02x\n", (unsigned)v[2]);
    // The 21 bits go out low byte first: 0xC1010 becomes 10 10 0C, followed by three zero bytes.
    uint8_t data[6] = {(uint8_t)packed, (uint8_t)(packed >> 8), (uint8_t)(packed >> 16), 0, 0, 0};
    if (write_region(code, force, data) != 0) return write_failed();
    return 0;
}

// Checks the parameter count, the length, the colons and the hex digits in turn, and sends the
// address only after the last pair has passed.
int write_mac(int argc, char **argv, bool force) {
    if (argc < 4) {
        puts(kNoParam);
        return write_failed();
    }
    if (argc > 4) {
        puts("Too much  params!");
        return write_failed();
    }
    const char *mac = argv[3];
    // The fixed length comes first because the loops below index up to character 16 without
    // looking for the end of the text.
    if (strlen(mac) != 17) {
        puts("Param length should be 17!");
        return write_failed();
    }
    for (int i = 0; i < 5; ++i) {
        // The separators sit at positions 2, 5, 8, 11 and 14.
        if (mac[3 * i + 2] != ':') {
            puts("There is a param error!");
            return write_failed();
        }
    }
    uint8_t data[6];
    for (int i = 0; i < 6; ++i) {
        const char *pair = mac + 3 * i;
        if (!isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1])) {
            printf("There is a param error: %s!\n", pair);
            return write_failed();
        }
        // The first digit of a pair is the high half of the byte, so "A4" becomes 0xA4.
        data[i] = (uint8_t)(hex_digit_value(pair[0]) << 4 | hex_digit_value(pair[1]));
    }
    if (write_region(4, force, data) != 0) return write_failed();
    return 0;
}

// SDD power: level = dB x 4 + 2; SDD value = (dB + offset) x 16 with an offset of 3 dB before version 2.5.
uint8_t sdd_power_element() { return g_cli_param.sdd_version >= 25 ? 176 : 227; }
float sdd_offset() { return g_cli_param.sdd_version < 25 ? 3.0f : 0.0f; }

// Zero stands for "no value" and stays 0 instead of becoming a negative power. Otherwise a value
// of 320 is 20 dB from version 2.5 on, and 17 dB before it.
float value_to_db(uint16_t v) { return v == 0 ? 0.0f : (float)v / 16.0f - sdd_offset(); }

// Level 82 is (82 - 2) / 4 = 20 dB, which gives 320, or 368 with the 3 dB offset. Level 0 stays 0
// so that "leave as it is" survives the conversion. One level step is 4 units, so the cast loses
// nothing.
uint16_t level_to_value(int level) {
    if (level == 0) return 0;
    return (uint16_t)(((float)(level - 2) / 4.0f + sdd_offset()) * 16.0f);
}

// Row labels in the order of the twelve power values, so row i describes values[i].
const char *const kPowerRows[12] = {
    "DSSS         1,2     ", "CCK          5.5,11  ", "BPSK_1_2     6,6.5   ", "BPSK_3_4     9       ",
    "QPSK_1_2     12, 13  ", "QPSK_3_4     18, 19.5", "16QAM_1_2    24,26   ", "16QAM_3_4    36,39   ",
    "64QAM_2_3    48,52   ", "64QAM_3_4    54, 58.5", "64QAM_5_6    65      ", "null         null    ",
};

// A level for the 11b, 11gn or mcs7 groups: 21 to 121, or 0 for "leave as it is".
bool group_level(const char *text, const char *group_message, int *level) {
    long v = 0;
    if (!parse_long(text, &v) || (v != 0 && (v < 21 || v > 121))) {
        puts(group_message);
        return false;
    }
    *level = (int)v;
    return true;
}

// Spreads three group levels over the table: entries 0 and 1 for 11b, 2 to 9 for 11gn, 10 for
// mcs7. Entry 11 is not touched and keeps the caller's zero.
void set_levels(int *levels, int b, int gn, int mcs7) {
    levels[0] = levels[1] = b;
    for (int g = 2; g <= 9; ++g) levels[g] = gn;
    levels[10] = mcs7;
}

}  // namespace

// Reads and prints the slots in turn and stops at the first failure, so addresses printed before
// an error are still valid output.
int proc_get_mac(int argc, char **argv) {
    (void)argc;
    (void)argv;
    for (int slot = 0; slot < 3; ++slot) {
        uint8_t mac[6] = {0};
        if (ETF_GetMacAddr(g_cli_state.ctx, (uint32_t)slot, mac) != 0) {
            puts(kMacGetErrors[slot]);
            return -1;
        }
        print_mac(slot, mac);
    }
    return 0;
}

// Each address is sent as soon as its option is read. If a later option fails, the addresses
// before it have already been set.
int proc_set_mac(int argc, char **argv) {
    if (argc <= 2) {
        puts(kNoParam);
        return -1;
    }
    int c;
    optind = 0;
    while ((c = getopt_long(argc - 1, argv + 1, "d:s:t:", g_set_mac_options, nullptr)) != -1) {
        // Translates the option letter into the driver's slot number, in the same order as the
        // label arrays.
        int slot = c == 's' ? 0 : (c == 'd' ? 1 : (c == 't' ? 2 : -1));
        if (slot < 0) continue;
        // The loop below steps to character 15 and takes two digits from there, so a shorter text
        // would be read past its end.
        if (strlen(optarg) != 17) {
            puts("There is a param error!");
            return -1;
        }
        uint8_t mac[6];
        for (int i = 0; i < 6; ++i) hex_to_bytes(optarg + 3 * i, 1, &mac[i]);
        print_mac(slot, mac);
        if (ETF_SetMacAddr(g_cli_state.ctx, (uint32_t)slot, mac) != 0) {
            puts(kMacSetErrors[slot]);
            return -1;
        }
    }
    return 0;
}

// A fixed region is read whole and takes no more than its name, while USER_AREA needs a bit range
// through -s and -l. Both paths then share one read, and the region code selects how the data is
// printed.
int proc_read_efuse(int argc, char **argv) {
    if (argc <= 2) {
        puts(kNoParam);
        return -1;
    }
    const char *name = argv[2];
    const EfuseRegion *region = find_region(name);
    uint16_t start = 0, length = 0;
    if (argc == 3) {
        if (region == nullptr) {
            puts(kInvalid);
            return -1;
        }
        if (region->code == 5) {
            puts("Please input start_bit and len when reading user_area!");
            return -1;
        }
    } else {
        // Anything after the name is accepted for USER_AREA alone; the other regions have no range
        // to choose.
        if (region == nullptr || region->code != 5) {
            puts(kInvalid);
            return -1;
        }
        int c;
        optind = 0;
        // Here argv is shifted by two, so the region name takes the program name's place and is
        // skipped. The leftover words therefore start at argv[optind + 2].
        while ((c = getopt_long(argc - 2, argv + 2, "s:l:", g_efuse_options, nullptr)) != -1) {
            long v = 0;
            bool ok = false;
            if (c == 's') {
                ok = parse_long(optarg, &v) && v >= 0 && v <= 657;
                if (!ok) puts("Read efuse: start_bit should be 0 to 657!");
                if (ok) start = (uint16_t)v;
            } else if (c == 'l') {
                ok = parse_long(optarg, &v) && v >= 1 && v <= kUserAreaBits;
                if (!ok) puts("Read efuse: length should be 1 to 658!");
                if (ok) length = (uint16_t)v;
            }
            if (!ok) {
                puts("Params set error!");
                return -1;
            }
        }
        for (int i = optind + 2; i < argc; ++i) {
            fprintf(stderr, "%s %s: ignoring extra argument -- %s\n", argv[1], name, argv[i]);
        }
        // -l refuses 0 itself, so a length of 0 here means that the option was not given. A
        // missing -s simply leaves the start at bit 0.
        if (length == 0) {
            puts(kInvalid);
            return -1;
        }
        // Each number may be in range while the pair is not: 600 + 58 just fits, 600 + 59 does
        // not.
        if (start + length > kUserAreaBits) {
            puts("Sum of satrt_bit and length can't be larger than 658!");
            return -1;
        }
    }
    // Rounds the bits up to whole bytes: 10 bits need (10 + 7) / 8 = 2. The largest request, 658
    // bits, needs 83 bytes, which fits the 96 set aside below.
    uint16_t bytes = region->code == 5 ? (uint16_t)((length + 7) / 8) : region->bytes;
    uint8_t out[5 + 96];
    int rc = read_region(region->code, bytes, start, length, out, sizeof(out));
    // An empty region is a normal answer, so it is reported and the command succeeds.
    if (rc == 6) {
        printf("[%s] There is no data in the region.\n", name);
        return 0;
    }
    if (rc != 0) return -1;
    // The region's data begins after the five leading bytes; the last of those, out[4], feeds the
    // count printed next.
    const uint8_t *data = out + 5;
    if (region->code == 1 || region->code == 2 || region->code == 3 || region->code == 6) {
        printf("[%s]:you can write %d times.\n", name, out[4] - 1);
    }
    switch (region->code) {
    case 4:
        printf("%02x:%02x:%02x:%02x:%02x:%02x", data[0], data[1], data[2], data[3], data[4], data[5]);
        break;
    case 3:
    case 6: {
        // Reverses the packing in write_pout: bytes 10 10 0C form 0xC1010, which splits into low
        // 0x10, mid 0x20 and high 0x30.
        uint32_t v = data[0] | (data[1] << 8) | ((uint32_t)data[2] << 16);
        printf("pout_cal:\nlow :%02x\nmid :%02x\nhigh:%02x\n", v & 0x7F, (v >> 7) & 0x7F, (v >> 14) & 0x7F);
        break;
    }
    case 2:
        printf("DCXO_TRIM: %d\n", data[0]);
        break;
    case 5:
        printf("start_bit=%d, length=%d \n", start, length);
        for (uint16_t i = 0; i < bytes; ++i) printf("0x%02x ", data[i]);
        break;
    // CHIPID comes here and is shown as its 16 raw bytes.
    default:
        for (uint16_t i = 0; i < bytes; ++i) printf("0x%02x ", data[i]);
        break;
    }
    printf("\n");
    return 0;
}

// Names are compared here and not looked up in the region table, because the "_F" forms exist only
// for writing: they pick the same region and set the force flag in the request.
int proc_write_efuse(int argc, char **argv) {
    if (argc <= 2) {
        puts(kNoParam);
        return -1;
    }
    const char *name = argv[2];
    if (strcmp(name, "CHIPID") == 0 || strcmp(name, "USER_AREA") == 0) {
        puts("not support yet!");
        return -1;
    }
    if (strcmp(name, "DCXO_TRIM") == 0) return write_dcxo(argc, argv, false);
    if (strcmp(name, "DCXO_TRIM_F") == 0) return write_dcxo(argc, argv, true);
    if (strcmp(name, "POUT_CAL") == 0) return write_pout(argc, argv, 3, false);
    if (strcmp(name, "POUT_CAL_F") == 0) return write_pout(argc, argv, 3, true);
    if (strcmp(name, "POUT_CAL_BT") == 0) return write_pout(argc, argv, 6, false);
    if (strcmp(name, "MAC") == 0) return write_mac(argc, argv, false);
    if (strcmp(name, "MAC_F") == 0) return write_mac(argc, argv, true);
    puts(kInvalid);
    return -1;
}

int proc_get_antifuse(int argc, char **argv) {
    (void)argc;
    (void)argv;
    uint8_t bits[40] = {0};
    if (ETF_GetAntiFuseBits(g_cli_state.ctx, bits) != 0) return -1;
    puts("\nRead antifuse bits:");
    for (int i = 0; i < 8; ++i) {
        // The eight 32-bit words come from the first 32 bytes of the buffer.
        uint32_t w = hi_get_u32(bits, 4 * i);
        // The two halves are printed side by side as one eight-digit number, high half first.
        printf("\t0x%04x%04x\n", w >> 16, w & 0xFFFF);
    }
    printf("\n");
    return 0;
}

// Prints either one line for each group or, with "all" or "-a", the whole table. A final "dB" or
// "-d" switches from levels to dB.
int proc_get_sdd_power(int argc, char **argv) {
    uint16_t values[12] = {0};
    int rc = ETF_GetSddPower(g_cli_state.ctx, sdd_power_element(), values);
    if (rc != 0) return rc;
    puts("sdd user power:");
    // The unit is taken from the last word and the scope from the third, so "dB" alone and "all
    // dB" both work.
    const char *last = argv[argc - 1];
    bool db = argc > 2 && (strcmp(last, "dB") == 0 || strcmp(last, "-d") == 0);
    bool all = argc > 2 && (strcmp(argv[2], "all") == 0 || strcmp(argv[2], "-a") == 0);
    // The inverse of level_to_value: from version 2.5 on, 320 is 20 dB and becomes 20 x 4 + 2 =
    // 82. An unset value stays 0.
    auto level = [](uint16_t v) { return v == 0 ? 0 : (int)(value_to_db(v) * 4.0f + 2.0f); };
    if (all) {
        puts("  modulation   rate       power");
        for (int i = 0; i < 12; ++i) {
            if (db) {
                printf("  %s : %.1fdB\n", kPowerRows[i], value_to_db(values[i]));
            } else {
                printf("  %s : %d\n", kPowerRows[i], level(values[i]));
            }
        }
        return 0;
    }
    if (db) {
        // Entries 0, 2 and 10 are the first of their groups and stand for them; entries set one by
        // one can differ and appear only in the full listing.
        printf("   11b: %.1f dB\n", value_to_db(values[0]));
        printf("  11gn: %.1f dB\n", value_to_db(values[2]));
        printf("  MCS7: %.1f dB\n", value_to_db(values[10]));
    } else {
        printf("  11b:  %d\n", level(values[0]));
        printf("  11gn: %d\n", level(values[2]));
        printf("  MCS7: %d\n", level(values[10]));
    }
    return 0;
}

// Sets a single group, all three groups at once, or one named modulation. The levels start at
// zero, so entries the command does not name are sent as "leave as it is".
int proc_set_sdd_power(int argc, char **argv) {
    int levels[12] = {0};
    const char *what = argc > 2 ? argv[2] : "";
    // Number of words after the group name. It is checked before argv[3] is read in the branches
    // below.
    const int values = argc - 3;
    // A refused level writes nothing at all.
    if (strcmp(what, "11b") == 0 || strcmp(what, "11gn") == 0 || strcmp(what, "mcs7") == 0) {
        if (values < 1) {
            puts(kInvalid);
            return -1;
        }
        int level = 0;
        if (strcmp(what, "11b") == 0) {
            if (!group_level(argv[3], "Invalid 11b params input!Please check again!", &level)) return -1;
            set_levels(levels, level, 0, 0);
        } else if (strcmp(what, "11gn") == 0) {
            if (!group_level(argv[3], "Invalid 11gn params input!Please check again!", &level)) return -1;
            set_levels(levels, 0, level, 0);
        } else {
            if (!group_level(argv[3], "Invalid mcs7 params input!Please check again!", &level)) return -1;
            set_levels(levels, 0, 0, level);
        }
    } else if (strcmp(what, "all") == 0 || strcmp(what, "all_dB") == 0) {
        if (values != 3) {
            puts(kInvalid);
            return -1;
        }
        int l[3];
        static const char *const kGroupMessages[3] = {"Invalid 11b params input!Please check again!",
                                                      "Invalid 11gn params input!Please check again!",
                                                      "Invalid mcs7 params input!Please check again!"};
        // All three values must pass before set_levels runs, so one bad value leaves the whole
        // command without effect.
        for (int i = 0; i < 3; ++i) {
            if (strcmp(what, "all") == 0) {
                if (!group_level(argv[3 + i], kGroupMessages[i], &l[i])) return -1;
            } else {
                char *end = nullptr;
                double db = strtod(argv[3 + i], &end);
                // Converts dB to a level and cuts the fraction: 20 gives 82, and so does 20.1. The
                // check below then applies the same 21 to 121 range as for levels.
                int lv = (int)(db * 4 + 2);
                if (end == argv[3 + i] || *end != '\0' || (lv != 0 && (lv < 21 || lv > 121))) {
                    puts(kGroupMessages[i]);
                    return -1;
                }
                l[i] = lv;
            }
        }
        set_levels(levels, l[0], l[1], l[2]);
    } else {
        int group = -1;
        for (int g = 0; g < 11; ++g) {
            if (strcmp(what, g_mod_group_names[g]) == 0) group = g;
        }
        long level = 0;
        // The order matters: argv[3] is parsed only once a value is known to be there. A single
        // modulation accepts 20 to 122, slightly more than the groups do, and does not take 0.
        if (group < 0 || values < 1 || !parse_long(argv[3], &level) || level < 20 || level > 122) {
            puts(kInvalid);
            return -1;
        }
        levels[group] = (int)level;
        printf("modulation[%d] = %s sdd_power[%d] = %d\n", group, g_mod_group_names[group], group, (int)level);
    }
    uint16_t sdd[12];
    // The conversion depends on the SDD version in the parameter block, as does the element number
    // sent with it, so both follow the same version.
    for (int i = 0; i < 12; ++i) sdd[i] = level_to_value(levels[i]);
    int rc = ETF_SetSddPower(g_cli_state.ctx, sdd_power_element(), sdd);
    if (rc != 0) puts("set user power error");
    return rc;
}

// Asks the driver for the path of its SDD file, prints it and passes it to the shared file reader.
int proc_get_sdd_file(int argc, char **argv) {
    (void)argc;
    (void)argv;
    char path[1024] = {0};
    int len = ETF_GetSddPatch(g_cli_state.ctx, path);
    // Only a path the driver sent is opened.
    if (len <= 0 || path[0] == '\0') return -1;
    printf("sdd_path = %s\n", path);
    uint8_t buf[SDD_READ_MAX];
    int n = sdd_read_file(1, path, buf, sizeof(buf));
    if (n < 0) return 0;
    if (n == 0) {
        puts("Failed to read the SDD file!");
        return -1;
    }
    return 0;
}

int proc_get_sdd_freq_offset(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return ETF_GetSddFreqOffset(g_cli_state.ctx);
}

int proc_set_sdd_freq_offset(int argc, char **argv) {
    long v = 0;
    if (argc != 3 || !parse_long(argv[2], &v) || (uint16_t)v >= 128) {
        printf("%s:Invalid params input!Please check again!\n", "proc_set_sdd_freq_offset");
        return -1;
    }
    return ETF_SetSddFreqOffset(g_cli_state.ctx, (uint16_t)v);
}
