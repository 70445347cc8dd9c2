// Test settings of the RF test tool: defaults, overridden key by key from an INI-style file
// ("./settings.ini" in the working directory). The file is only read.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SETTINGS_FILE "./settings.ini"
#define SETTINGS_VALUE_LEN 20   // 19 characters and the terminator
#define SETTINGS_KEY_LEN 32     // 31 characters
#define SETTINGS_SECTION_LEN 30 // 29 characters
#define SETTINGS_LINE_LEN 100   // 99 characters; longer lines are read in pieces

struct test_settings {
    uint16_t phy_mode;
    uint16_t channel;
    uint16_t regulatory_class;
    float power_dbm;
    uint16_t tone_mode;
    uint32_t frequency_1;
    float amplitude_1;
    uint16_t pulse_length;
    uint32_t frequency_2;
    float amplitude_2;
    uint16_t pulse_delay;
    uint16_t continuous;
    uint16_t number;
    uint16_t packet_length;
    uint16_t rate;
    uint16_t mode;
    uint16_t backoff;
    uint16_t expect_ack;
    uint16_t IFS;
    uint16_t Tx_delay;
    uint16_t Tx_NAV;
    uint16_t PRBS;
    uint16_t PRBS_seed;
    uint16_t PRBS_length;
    uint16_t frame_buf;
    uint16_t MAC_header;
    uint16_t CRC;
    uint16_t sounding_frame;
    uint32_t mem_addr;
    uint32_t mem_length;
    uint32_t mem_region;
    const char *src_path;
    const char *dest_path;
    uint32_t mem_type;
    uint32_t mem_value;
    uint16_t mem_r_start;
    uint16_t Tx_bandwidth;
    uint16_t Tx_subchannel;
    uint16_t Tx_guard_interval;
    uint8_t freq_offset;
};

void init_test_settings(test_settings *s);
int load_test_settings(const char *path, test_settings *s);

// 0 when the key was found in the section and value (of size bytes) holds it, -1 otherwise. A value that
// does not fit, a key or a section name longer than the format allows count as not found.
int get_settings_value(const char *path, const char *section, const char *key, char *value, size_t size);
int get_settings_int(const char *path, const char *section, const char *key, int def);
float get_settings_float(const char *path, const char *section, const char *key, float def);
unsigned int get_settings_hex(const char *path, const char *section, const char *key, double def);

void l_trim(char *out, const char *in);
void r_trim(char *out, const char *in);
void a_trim(char *out, const char *in);
