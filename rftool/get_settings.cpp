/*
 * Looks up single values in a sectioned key=value file and fills a test_settings record from them.
 * get_settings_value does the search; the int, float and hex getters convert its text, or fall
 * back to the caller's default when it reports -1. load_test_settings calls those getters once per
 * key with the defaults of init_test_settings. Nothing is cached, so each key opens and scans the
 * file again.
 */
#include "get_settings.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devroot.h"

namespace {

void check_trim_args(char *out, const char *in) {
    if (out == nullptr || in == nullptr || out == in) {
        fprintf(stderr, "get_settings: trim needs two distinct buffers\n");
        abort();
    }
}

// The cast matters: isspace is undefined for negative values, which a plain char above 0x7F can
// be.
bool is_space(char c) { return isspace((unsigned char)c) != 0; }

bool is_key_end(char c) { return c == '=' || c == '|' || c == '^' || c == ' ' || c == '\t' || c == '\0'; }

}  // namespace

void l_trim(char *out, const char *in) {
    check_trim_args(out, in);
    while (*in != '\0' && is_space(*in)) ++in;
    memmove(out, in, strlen(in) + 1);
}

void r_trim(char *out, const char *in) {
    check_trim_args(out, in);
    size_t n = strlen(in);
    while (n > 0 && is_space(in[n - 1])) --n;
    memmove(out, in, n);
    out[n] = '\0';
}

void a_trim(char *out, const char *in) {
    check_trim_args(out, in);
    while (*in != '\0' && is_space(*in)) ++in;
    r_trim(out, in);
}

int get_settings_value(const char *path, const char *section, const char *key, char *value, size_t size) {
    if (path == nullptr || section == nullptr || key == nullptr || value == nullptr || size == 0) {
        return -1;
    }
    if (strlen(section) >= SETTINGS_SECTION_LEN || strlen(key) >= SETTINGS_KEY_LEN) {
        return -1;
    }
    char mapped[4096];
    if (devroot_path(path, mapped, sizeof(mapped)) >= sizeof(mapped)) {
        return -1;
    }
    FILE *f = fopen(mapped, "r");
    if (f == nullptr) {
        return -1;
    }
    // Room for 29 name characters, two brackets and the terminator: 32 bytes.
    char header[SETTINGS_SECTION_LEN + 2];
    snprintf(header, sizeof(header), "[%s]", section);
    const size_t header_len = strlen(header);

    char raw[SETTINGS_LINE_LEN];
    char line[SETTINGS_LINE_LEN];
    bool in_section = false;
    int rc = -1;
    while (fgets(raw, sizeof(raw), f) != nullptr) {
        l_trim(line, raw);
        if (line[0] == '\0') {
            continue;
        }
        if (!in_section) {
            // The closing bracket is part of the comparison, so [Tx] does not match [Tx2]; text
            // after the bracket is ignored.
            in_section = strncmp(line, header, header_len) == 0;
            continue;
        }
        if (line[0] == '#') {
            continue;
        }
        // The next header ends the search, so a second section of the same name is never reached.
        if (line[0] == '[') {
            break;
        }
        const char *eq = strchr(line, '=');
        if (eq == nullptr) {
            continue;
        }
        size_t klen = 0;
        while (!is_key_end(line[klen])) ++klen;
        // Comparing the lengths keeps rate from matching rate2. The key ends at the first blank, |
        // or ^, so "channel | ch = 7" is found as channel with the value 7.
        if (klen >= SETTINGS_KEY_LEN || klen != strlen(key) || strncmp(line, key, klen) != 0) {
            continue;
        }
        char trimmed[SETTINGS_LINE_LEN];
        a_trim(trimmed, eq + 1);
        if (strlen(trimmed) < size) {
            // value is written only on success; otherwise the caller's buffer stays untouched.
            memcpy(value, trimmed, strlen(trimmed) + 1);
            rc = 0;
        }
        break;  // a value that does not fit counts as missing
    }
    fclose(f);
    return rc;
}

int get_settings_int(const char *path, const char *section, const char *key, int def) {
    char v[SETTINGS_VALUE_LEN];
    if (get_settings_value(path, section, key, v, sizeof(v)) != 0) {
        return def;
    }
    // Text that does not start with a number gives 0, not def; 12abc gives 12.
    return (int)strtol(v, nullptr, 10);
}

float get_settings_float(const char *path, const char *section, const char *key, float def) {
    char v[SETTINGS_VALUE_LEN];
    if (get_settings_value(path, section, key, v, sizeof(v)) != 0) {
        return def;
    }
    return (float)atof(v);
}

unsigned int get_settings_hex(const char *path, const char *section, const char *key, double def) {
    char v[SETTINGS_VALUE_LEN];
    if (get_settings_value(path, section, key, v, sizeof(v)) != 0) {
        return (unsigned int)def;
    }
    // The prefix is optional: a value without it is read whole.
    const char *digits = v;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits += 2;
    }
    return (unsigned int)strtoul(digits, nullptr, 16);
}

void init_test_settings(test_settings *s) {
    // Fields not named below, such as IFS, PRBS and mem_type, get their zero default here.
    memset(s, 0, sizeof(*s));
    s->phy_mode = 2;
    s->channel = 7;
    s->regulatory_class = 0;
    s->power_dbm = 10.0f;
    s->tone_mode = 1;
    s->frequency_1 = 5000000;
    s->amplitude_1 = 0.0f;
    s->pulse_length = 0;
    s->frequency_2 = 5000000;
    s->amplitude_2 = 0.0f;
    s->pulse_delay = 0;
    s->continuous = 1;
    s->number = 100;
    s->packet_length = 500;
    s->rate = 0;
    s->mode = 1;
    s->backoff = 0;
    s->expect_ack = 1;
    s->frame_buf = 1;
    s->mem_addr = 0x89000000u;
    s->mem_length = 4;
    s->mem_region = 0;
    s->src_path = nullptr;
    s->dest_path = nullptr;
    s->Tx_bandwidth = 0;
    s->Tx_subchannel = 1;
    s->Tx_guard_interval = 0;
    s->freq_offset = 0;
}

// Writes every field but src_path, dest_path and freq_offset, which keep what the caller had in
// them, so run init_test_settings on s first if they are unset.
int load_test_settings(const char *path, test_settings *s) {
    const char *phy = "phy_control";
    const char *tx = "Tx";
    const char *mem = "memory";
    test_settings d;
    init_test_settings(&d);
// The field name doubles as the key in the file, so renaming a field changes the file format. The
// casts keep the low bits: 65537 for a 16-bit field becomes 1.
#define U16(field, sec) s->field = (uint16_t)get_settings_int(path, sec, #field, d.field)
#define U32(field, sec) s->field = (uint32_t)get_settings_int(path, sec, #field, (int)d.field)
#define FLT(field, sec) s->field = get_settings_float(path, sec, #field, d.field)
    U16(phy_mode, phy);
    U16(channel, phy);
    U16(regulatory_class, phy);
    FLT(power_dbm, phy);
    U16(tone_mode, phy);
    U32(frequency_1, phy);
    FLT(amplitude_1, phy);
    U16(pulse_length, phy);
    U32(frequency_2, phy);
    FLT(amplitude_2, phy);
    U16(pulse_delay, phy);
    U16(continuous, tx);
    U16(number, tx);
    U16(packet_length, tx);
    U16(rate, tx);
    U16(mode, tx);
    U16(backoff, tx);
    U16(expect_ack, tx);
    U16(IFS, tx);
    U16(Tx_delay, tx);
    U16(Tx_NAV, tx);
    U16(PRBS, tx);
    U16(PRBS_seed, tx);
    U16(PRBS_length, tx);
    U16(frame_buf, tx);
    U16(MAC_header, tx);
    U16(CRC, tx);
    U16(sounding_frame, tx);
    // 2298478592 is 0x89000000, the mem_addr default of init_test_settings; change both together.
    s->mem_addr = get_settings_hex(path, mem, "mem_addr", 2298478592.0);
    U32(mem_length, mem);
    U32(mem_region, mem);
    U32(mem_type, mem);
    U32(mem_value, mem);
    U16(mem_r_start, mem);
    U16(Tx_bandwidth, tx);
    U16(Tx_subchannel, tx);
    U16(Tx_guard_interval, tx);
#undef U16
#undef U32
#undef FLT
    return (int)s->Tx_guard_interval;
}
