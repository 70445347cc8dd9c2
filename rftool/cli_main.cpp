/*
 * Runs one command per call: it resets the shared state, matches the first word against the
 * command table, opens the driver link, calls the handler and turns its result into an exit
 * status. Around most handlers the parameter block is fetched from the driver before and stored
 * back after, so settings outlive the run. Help and unknown words finish before the link is
 * opened. Handlers reach the driver through the context in g_cli_state, so they may run only
 * between cli_start and cli_stop. The link commands at the end reduce each nonzero driver result
 * to -1.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "netlink_adapter.h"

cli_state_t g_cli_state;
test_settings g_test_settings;

// The closing null name ends the scan in find_cmd. CMD_COUNT fixes the array size, so a new
// command needs a higher count, a row here and a handler declared in cli.h.
const cmd_row cmd_table[CMD_COUNT + 1] = {
    {"connect", proc_connect, "start etf mode"},
    {"disconnect", proc_disconnect, "exit etf mode"},
    {"enable_phy", proc_enable_phy, "enable phy"},
    {"phy_mode", proc_phy_mode, "phy mode: 2GHZ/OFDM_2GHZ/DSSS_2GHZ/5GHZ/OFDM_5GHZ"},
    {"channel", proc_channel, "Power calibration"},
    {"rate", proc_rate, "etf rate -m [x] -r [y]"},
    {"tx", proc_tx, "start tx"},
    {"tx_stop", proc_tx_stop, "stop tx"},
    {"rx", proc_rx, "start rx"},
    {"rx_stop", proc_rx_stop, "stpo rx"},
    {"tone", proc_tone, "single tone test"},
    {"tone_stop", proc_tone_stop, "stop single tone test"},
    {"power_level", proc_power_level, "set power level: [2~120]"},
    {"bandwidth", proc_bandwidth, "set bandwidth: 20M/40M"},
    {"subchannel", proc_subchannel, "set subchannel: LOWER/UPPER"},
    {"read_mem", proc_read_mem, "read memory"},
    {"write_mem", proc_write_mem, "write memory"},
    {"help", proc_help, "help"},
    {"set_mac", proc_set_mac, "etf set_mac -d XX:XX:XX:XX:XX:XX -s XX:XX:XX:XX:XX:XX -t XX:XX:XX:XX:XX:XX"},
    {"get_mac", proc_get_mac, "get mac addr"},
    {"read_efuse", proc_read_efuse, "read efuse:CHIPID/MAC/POUTCAL/DCXO_TRIM"},
    {"write_efuse", proc_write_efuse, "write efuse:CHIPID/MAC/POUTCAL/DCXO_TRIM"},
    {"get_sdd_power", proc_get_sdd_power, "get sdd user power"},
    {"set_sdd_power", proc_set_sdd_power, "set sdd user power"},
    {"get_sdd_file", proc_get_sdd_file, "show sdd data (hex)"},
    {"get_sdd_freq_offset", proc_get_sdd_freq_offset, "get sdd freq_offset"},
    {"set_sdd_freq_offset", proc_set_sdd_freq_offset, "set sdd freq_offset"},
    {"get_freq_offset", proc_get_freq_offset, "get freq_offset"},
    {"set_freq_offset", proc_set_freq_offset, "set freq_offset"},
    {"reconnect", proc_reconnect, "reconnect"},
    {"soft_reset", proc_soft_reset, "soft reset"},
    {"sdd_config", proc_sdd_config, "config sdd"},
    {"regulatory", proc_regulatory, "regulatory"},
    {"get_antifuse", proc_get_antifuse, "get antifuse"},
    {"calibration", proc_calibration, "calibration"},
    {"gain", proc_gain, "get gain"},
    {"tx_status", proc_tx_status, "get tx status"},
    {"tx_cfg", proc_tx_cfg, "get tx config"},
    {"hw_write_reg", proc_hw_write_reg, "hw write reg"},
    {"hw_read_reg", proc_hw_read_reg, "hw read reg"},
    {"load_reg", proc_load_reg, "load reg"},
    {"save_reg", proc_save_reg, "save reg"},
    {"read_reg", proc_read_reg, "read reg"},
    {"write_reg", proc_write_reg, "write reg"},
    {"set_cca", proc_set_cca, "set_cca [val] //vat=0 1 2"},
    {nullptr, nullptr, nullptr},
};

namespace {

const char kHint[] = "Input [help] for help message.Add options for more details!";

bool is(const char *a, const char *b) { return a != nullptr && strcmp(a, b) == 0; }

}  // namespace

// Accepts a decimal number only if it fills the text to its end: "12" passes, "12x" does not. The
// caller's value is written on success only, so a default survives a refusal.
bool parse_long(const char *text, long *value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = v;
    return true;
}

// The range is checked on the long before narrowing: 65535 passes, while 65536 and -1 are refused
// and not wrapped.
bool parse_u16(const char *text, uint16_t *value) {
    long v = 0;
    if (!parse_long(text, &v) || v < 0 || v > 0xFFFF) return false;
    *value = (uint16_t)v;
    return true;
}

void cli_receive_callback(void *user, const uint8_t *msg) {
    (void)user;
    // The mask strips the other bits of the message id before the comparison; messages other than
    // the startup indication are ignored.
    if ((hi_msg_id(msg) & HI_MSG_ID_MASK) == HI_STARTUP_IND_ID) {
        printf("ETF fw is running!!\n\n");
    }
}

// Creates the context, fills in the callback and connection type, and only then opens the adapter
// and the target. On failure it returns -1 and leaves what was already opened to the caller, which
// has to call cli_stop.
int cli_start(void) {
    g_cli_state.ctx = ETF_Create(nullptr, nullptr);
    if (g_cli_state.ctx == nullptr) return -1;
    g_cli_state.sdd_config = 0;
    g_cli_state.connection_type = 5;
    g_cli_state.rx_callback = cli_receive_callback;
    ETF_SetCallbackFunction(g_cli_state.ctx, g_cli_state.rx_callback);
    ETF_SetConnectionType(g_cli_state.ctx, g_cli_state.connection_type);
    if (adapter_connect() != 0) {
        puts("Driver exception!Please check!!");
        return -1;
    }
    etf_target_open(g_cli_state.ctx);
    g_cli_state.ctx->fw_running.store(0);
    return ETF_GetAPIContext(g_cli_state.ctx) != 0 ? -1 : 0;
}

// ETF_Stop needs the context, so it runs before the pointer is cleared, and the adapter is closed
// last.
void cli_stop(void) {
    ETF_Stop(g_cli_state.ctx);
    g_cli_state.ctx = nullptr;
    adapter_disconnect();
}

// Commands are matched by their whole name: a part of a name could run a command the user did not mean.
const cmd_row *find_cmd(const char *word) {
    if (word == nullptr || *word == '\0') return nullptr;
    for (const cmd_row *row = cmd_table; row->name != nullptr; ++row) {
        if (strcmp(row->name, word) == 0) return row;
    }
    return nullptr;
}

// An unknown word gives 1, the same value a handler uses for a usage refusal, so the caller
// handles both alike.
int dispatch_cmd(int argc, char **argv) {
    const cmd_row *row = argc > 1 ? find_cmd(argv[1]) : nullptr;
    if (row == nullptr) {
        printf("unknown cmd!");
        print_usage(0);
        return 1;
    }
    return row->handler(argc, argv);
}

// These globals would otherwise carry values from one rfprobe_main call to the next within a
// process. The test settings are not among them: rfprobe_main initialises those itself before
// loading the file.
void cli_reset_state(void) {
    memset(&g_cli_param, 0, sizeof(g_cli_param));
    g_cli_param_supported = 0;
    g_tx_force = 0;
    g_mod_group = 0;
    g_cli_state = cli_state_t();
}

int rfprobe_main(int argc, char **argv) {
    cli_reset_state();
    if (argc < 2) {
        print_usage(0);
        puts(kHint);
        return RFPROBE_EXIT_OK;
    }
    if (is(argv[1], "help")) {
        int rc = proc_help(argc, argv);
        puts(kHint);
        // proc_help reports success as 1, whereas 1 from a dispatched handler means a usage error,
        // so help needs its own mapping.
        return rc == 1 ? RFPROBE_EXIT_OK : RFPROBE_EXIT_FAILED;
    }
    // A word that names no command runs nothing, so the driver is not touched for it.
    if (find_cmd(argv[1]) == nullptr) {
        dispatch_cmd(argc, argv);
        puts(kHint);
        return RFPROBE_EXIT_USAGE;
    }

    init_test_settings(&g_test_settings);
    load_test_settings(SETTINGS_FILE, &g_test_settings);
    if (cli_start() != 0) {
        puts("Init error!");
        // A failed start may have stopped halfway, so the teardown is needed here too.
        cli_stop();
        return RFPROBE_EXIT_INIT;
    }
    EtfContext *ctx = g_cli_state.ctx;
    const bool enable_phy = is(argv[1], "enable_phy");
    const bool connect = is(argv[1], "connect");
    const bool disconnect = is(argv[1], "disconnect");
    // connect fetches the block only after its handler has run, and disconnect neither fetches nor
    // stores it.
    if (!connect && !disconnect) {
        // A failed fetch does not stop the command. It is reported for enable_phy only, which also
        // passes 1 as the last argument.
        if (ETF_Get_Cli_Param(ctx, &g_cli_param, &g_cli_param_supported, enable_phy ? 1 : 0) != 0 && enable_phy) {
            printf("[cli error]:Failed to get global variable!--%d\n", 3495);
        }
    }

    int rc = dispatch_cmd(argc, argv);
    int exit_status;
    if (rc == 0) {
        puts("Sending CMD OK!");
        exit_status = RFPROBE_EXIT_OK;
    } else if (rc == 1) {
        puts(kHint);
        exit_status = RFPROBE_EXIT_USAGE;
    } else {
        puts("Sending CMD error!");
        exit_status = RFPROBE_EXIT_FAILED;
    }

    // Decides whether the block is stored. A handler result other than 0 prevents it, so a refused
    // command does not change what the driver keeps; for connect, the result of the fetch below
    // takes its place.
    int status = rc;
    if (connect) {
        // A freshly connected module starts from the default block; only the firmware fact is carried over.
        uint16_t fw_a10 = g_cli_param.fw_a10;
        // The fetch is made for its result and the supported flag, since the reset then overwrites
        // most of the words. fw_a10 had to be saved first because the reset clears it.
        status = ETF_Get_Cli_Param(ctx, &g_cli_param, &g_cli_param_supported, 0);
        cli_param_reset(&g_cli_param);
        g_cli_param.fw_a10 = fw_a10;
    }
    if (status == 0 && !disconnect && g_cli_param_supported) {
        // A failure here is only printed; the exit status still tells how the command itself went.
        if (ETF_Set_Cli_Param(ctx, &g_cli_param) != 0) {
            printf("[cli error]:Failed to set global variable!--%d\n", 3521);
        }
    }
    // Must follow the store above, which still uses the context.
    cli_stop();
    return exit_status;
}

// ---- link commands ----

int proc_connect(int argc, char **argv) {
    (void)argc;
    (void)argv;
    // The SDD configuration is sent only once the connection stands.
    if (ETF_Connect(g_cli_state.ctx) != 0) return -1;
    return ETF_SddConfig(g_cli_state.ctx, g_cli_state.sdd_config) != 0 ? -1 : 0;
}

int proc_disconnect(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return ETF_Disconnect(g_cli_state.ctx) != 0 ? -1 : 0;
}

int proc_reconnect(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return ETF_Reconnect(g_cli_state.ctx) != 0 ? -1 : 0;
}

int proc_soft_reset(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return ETF_SoftReset(g_cli_state.ctx) != 0 ? -1 : 0;
}

// Repeats on its own the second step of proc_connect, with the same argument.
int proc_sdd_config(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return ETF_SddConfig(g_cli_state.ctx, g_cli_state.sdd_config) != 0 ? -1 : 0;
}
