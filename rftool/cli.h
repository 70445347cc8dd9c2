// Command front end of the RF test tool: one command per run, from a fixed command table, on the test
// settings and the parameter block that the driver keeps between runs.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "cli_param.h"
#include "etf_api.h"
#include "get_settings.h"

struct cli_state_t {
    EtfContext *ctx;
    uint32_t connection_type;  // always 5: netlink
    EtfRxIndFn rx_callback;
    uint32_t sdd_config;       // argument of the SDD configuration request, always 0
};

typedef int (*cmd_handler)(int argc, char **argv);
struct cmd_row {
    const char *name;
    cmd_handler handler;
    const char *description;
};

#define CMD_COUNT 45

extern cli_state_t g_cli_state;
extern test_settings g_test_settings;
extern const cmd_row cmd_table[CMD_COUNT + 1];

// Exit statuses of a run.
enum {
    RFPROBE_EXIT_OK = 0,
    RFPROBE_EXIT_FAILED = 1,  // the command ran and failed
    RFPROBE_EXIT_USAGE = 2,   // no such command, or its parameters were refused with its usage
    RFPROBE_EXIT_INIT = 255,  // the driver link or the test firmware could not be reached
};

// The whole run; returns the exit status. The process-wide records start from their initial values.
int rfprobe_main(int argc, char **argv);
int cli_start(void);
void cli_stop(void);
// The handler's result, or 1 when no row matches.
int dispatch_cmd(int argc, char **argv);
const cmd_row *find_cmd(const char *word);
void cli_receive_callback(void *user, const uint8_t *msg);

// Help and usage.
void print_usage(int n);
void print_help_row(int row);

// Where read_reg's keyboard loop reads from (standard input unless a test says otherwise).
void cli_set_input(FILE *in);
// Base of the bounded wait of a counted transmission (10 s); the frames' own time is added to it.
void cli_set_counted_tx_wait_base(uint32_t ms);
// Sets the process-wide command state back to the start of a run.
void cli_reset_state(void);

// Shared between the command units.
extern uint16_t g_tx_force;
extern int g_mod_group;
extern FILE *g_cli_input;
int set_channel_word(uint16_t channel, uint16_t regulatory_class, int lower);
int power_set_with_gain(float dbm);
int calibration_display(void);
int sdd_power_read(int group, float *dbm);
int tx_start(uint16_t force);
bool parse_long(const char *text, long *value);
bool parse_u16(const char *text, uint16_t *value);

extern const char *const g_phy_mode_names[5];
extern const char *const g_tx_mode_names[6];
extern const char *const g_mod_group_names[11];

int proc_connect(int argc, char **argv);
int proc_disconnect(int argc, char **argv);
int proc_enable_phy(int argc, char **argv);
int proc_phy_mode(int argc, char **argv);
int proc_channel(int argc, char **argv);
int proc_rate(int argc, char **argv);
int proc_tx(int argc, char **argv);
int proc_tx_stop(int argc, char **argv);
int proc_rx(int argc, char **argv);
int proc_rx_stop(int argc, char **argv);
int proc_tone(int argc, char **argv);
int proc_tone_stop(int argc, char **argv);
int proc_power_level(int argc, char **argv);
int proc_bandwidth(int argc, char **argv);
int proc_subchannel(int argc, char **argv);
int proc_read_mem(int argc, char **argv);
int proc_write_mem(int argc, char **argv);
int proc_help(int argc, char **argv);
int proc_set_mac(int argc, char **argv);
int proc_get_mac(int argc, char **argv);
int proc_read_efuse(int argc, char **argv);
int proc_write_efuse(int argc, char **argv);
int proc_get_sdd_power(int argc, char **argv);
int proc_set_sdd_power(int argc, char **argv);
int proc_get_sdd_file(int argc, char **argv);
int proc_get_sdd_freq_offset(int argc, char **argv);
int proc_set_sdd_freq_offset(int argc, char **argv);
int proc_get_freq_offset(int argc, char **argv);
int proc_set_freq_offset(int argc, char **argv);
int proc_reconnect(int argc, char **argv);
int proc_soft_reset(int argc, char **argv);
int proc_sdd_config(int argc, char **argv);
int proc_regulatory(int argc, char **argv);
int proc_get_antifuse(int argc, char **argv);
int proc_calibration(int argc, char **argv);
int proc_gain(int argc, char **argv);
int proc_tx_status(int argc, char **argv);
int proc_tx_cfg(int argc, char **argv);
int proc_hw_write_reg(int argc, char **argv);
int proc_hw_read_reg(int argc, char **argv);
int proc_load_reg(int argc, char **argv);
int proc_save_reg(int argc, char **argv);
int proc_read_reg(int argc, char **argv);
int proc_write_reg(int argc, char **argv);
int proc_set_cca(int argc, char **argv);
