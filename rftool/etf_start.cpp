// The ETF start-up sequence with firmware, boot-loader and SDD images, and the one-call start variants of
// the different host interfaces. The command front end does not use them; they complete the API.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "etf_api.h"

namespace {

// Both waits are in milliseconds. They are atomic, so etf_set_start_waits may be called while
// another thread starts.
std::atomic<uint32_t> g_start_wait_ms{10000};
std::atomic<uint32_t> g_reconnect_wait_ms{5000};

// Also the least size take_startup accepts. The word it reads at offset 156 ends at 160, inside
// this size.
const uint32_t kStartupIndSize = 168;

// Header and data share one zeroed block, so a single free releases both. length counts the data
// bytes only.
etf_image *new_image(uint32_t kind, uint32_t length) {
    etf_image *img = (etf_image *)calloc(1, sizeof(etf_image) + length);
    if (img != nullptr) {
        img->kind = kind;
        img->length = length;
    }
    return img;
}

// Has to run before the request that makes the firmware start, because the indication may arrive
// before that request returns.
void expect_startup(EtfContext *ctx) { etf_expect_answer(ctx, HI_STARTUP_IND_ID, kStartupIndSize); }

void clear_expected_id(EtfContext *ctx) {
    pthread_mutex_lock(&ctx->cnf_lock);
    ctx->expected_id = 0;
    ctx->expected_size = 0;
    pthread_mutex_unlock(&ctx->cnf_lock);
}

// Waits for the start-up indication and takes the firmware facts from it; 1 when it came.
int take_startup(EtfContext *ctx, uint32_t wait_ms) {
    // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 and 500000000.
    int waited = etf_sem_timed_wait(&ctx->cnf_sem, wait_ms / 1000, (wait_ms % 1000) * 1000000u);
    // Held until the facts are copied out, so that received and received_size belong to the same
    // message.
    pthread_mutex_lock(&ctx->cnf_lock);
    ctx->expected_size = 0;
    uint32_t size = ctx->received_size;
    // The size is tested first, so the id is not taken from a message that is too short. Checking
    // the id keeps another message from passing as the start-up indication.
    bool startup = size >= kStartupIndSize && (hi_msg_id(ctx->received) & HI_MSG_ID_MASK) == HI_STARTUP_IND_ID;
    if (waited != 0 || !startup) {
        ctx->expected_id = 0;
        pthread_mutex_unlock(&ctx->cnf_lock);
        return 0;
    }
    const uint8_t *ind = ctx->received;
    ctx->fw_hi_api_version = hi_get_u16(ind, 18);
    ctx->input_buffer_size = hi_get_u16(ind, 6);
    ctx->mib_base = hi_get_u32(ind, 156);
    const size_t label_max = sizeof(ctx->fw_label) - 1;
    // The label in the message need not be terminated, so one byte less than the field is copied
    // and the terminator is set by hand.
    memcpy(ctx->fw_label, ind + 24, label_max);
    ctx->fw_label[label_max] = '\0';
    pthread_mutex_unlock(&ctx->cnf_lock);
    etf_log(ctx, "FW: Api Ver = 0x%x, Label = %s\n", ctx->fw_hi_api_version, ctx->fw_label);
    ctx->rx_frame_valid = 0;
    return 1;
}

// Runs a driver request with an image block; a failure forgets the awaited indication.
bool pass_image(EtfContext *ctx, uint32_t request, etf_image *img) {
    uint32_t size = (uint32_t)sizeof(etf_image) + img->length;
    if (adapter_driver_request(ctx, request, img, size, 0) != 0) {
        clear_expected_id(ctx);
        return false;
    }
    return true;
}

// Returns a context with callback and connection type set, or null after destroying a
// half-prepared one. dash only varies the wording of the messages.
EtfContext *create_for(uint32_t type, EtfRxIndFn rx, void *user, EtfPutsFn puts_fn, const char *dash) {
    EtfContext *ctx = ETF_Create(user, puts_fn);
    if (ctx == nullptr) {
        printf("Error %sUnable to create connection\n", dash);
        return nullptr;
    }
    if (ETF_SetCallbackFunction(ctx, rx) != 0) {
        printf("Error %sUnable to set Callback function\n", dash);
        ETF_Destroy(ctx);
        return nullptr;
    }
    if (ETF_SetConnectionType(ctx, type) != 0) {
        printf("Error %sUnable to set connection typ\n", dash);
        ETF_Destroy(ctx);
        return nullptr;
    }
    return ctx;
}

// The SDD download after a successful start.
int download_sdd_after_start(EtfContext *ctx, const char *sdd, uint8_t point) {
    return ETF_DownloadSdd(ctx, sdd, point, 0);
}

}  // namespace

void etf_set_start_waits(uint32_t start_ms, uint32_t reconnect_ms) {
    // A value is read when a wait begins, so a wait already running keeps its old length.
    g_start_wait_ms.store(start_ms);
    g_reconnect_wait_ms.store(reconnect_ms);
}

// The caller owns the result and releases it with free. Null stands for a null path, a file that
// cannot be opened, a failed allocation or a short read.
etf_image *adapter_load_image(EtfContext *ctx, const char *path) {
    if (path == nullptr) return nullptr;
    if (path[0] == '^') {
        // Counts the terminator but not the caret: "^fw.bin" carries the 7 bytes of "fw.bin". The
        // text kind tells the driver side that this is a path and not file contents.
        uint32_t n = (uint32_t)strlen(path + 1) + 1;
        etf_image *img = new_image(ETF_IMAGE_KIND_TEXT, n);
        if (img == nullptr) {
            etf_log(ctx, "cannot allocate memory for adapter message\n");
            return nullptr;
        }
        memcpy(img->data, path + 1, n);
        return img;
    }
    long len = 0;
    FILE *f = etf_open_measured(ctx, path, &len);
    if (f == nullptr) return nullptr;
    etf_image *img = new_image(ETF_IMAGE_KIND_FILE, (uint32_t)len);
    if (img == nullptr) {
        etf_log(ctx, "cannot allocate memory for adapter image\n");
        fclose(f);
        return nullptr;
    }
    // A partly read image is dropped, so an incomplete one is not sent.
    if (fread(img->data, 1, (size_t)len, f) != (size_t)len) {
        etf_log(ctx, "Image file error\n");
        free(img);
        img = nullptr;
    }
    fclose(f);
    return img;
}

// Returns 1 once the firmware has announced itself and 0 on failure, the reverse of the ETF_
// functions, where 0 is success. The SDD goes first, then the boot loader, then the firmware, and
// a failed step ends the sequence.
int Adapter_Start(EtfContext *ctx, const char *firmware_path) {
    puts("Adapter_Start");
    if (ctx == nullptr) return 0;
    if (ctx->sdd_path[0] != '\0') {
        puts("MakeTargetStartRequest");
        etf_image *sdd = adapter_load_image(ctx, ctx->sdd_path);
        // With a caret path the block holds only the path text, so there is no version to read and
        // sdd_version keeps its earlier value.
        if (ctx->sdd_path[0] != '^') {
            if (sdd == nullptr) {
                ctx->sdd_version[0] = ctx->sdd_version[1] = 0;
                return 0;
            }
            // The version is found only when its element comes first: id, length 2, then the two
            // version bytes. The check for 4 bytes covers all these reads. An unknown version is
            // logged but does not stop the start.
            if (sdd->length >= 4 && sdd->data[0] == SDD_ELEMENT_VERSION && sdd->data[1] == 2) {
                ctx->sdd_version[0] = sdd->data[2];
                ctx->sdd_version[1] = sdd->data[3];
            } else {
                ctx->sdd_version[0] = ctx->sdd_version[1] = 0;
                etf_log(ctx, "Failed to determine SDD file version!\n");
            }
        } else if (sdd == nullptr) {
            return 0;
        }
        etf_log(ctx, "start adapter with SDD file %s ... \n", ctx->sdd_path);
        puts("TARGET_MSG_ID_SEND_SDD");
        if (!pass_image(ctx, 8, sdd)) {
            free(sdd);
            etf_log(ctx, "start adapter with SDD file %s : failed \n", ctx->sdd_path);
            return 0;
        }
        free(sdd);
    } else {
        puts("SDD file not set ... ");
        etf_log(ctx, "SDD file not set ... \n");
    }

    puts("bootloader");
    if (ctx->bootloader_path[0] != '\0') {
        etf_image *boot = adapter_load_image(ctx, ctx->bootloader_path);
        // Unlike an unset path, a boot loader that is set but cannot be loaded ends the start.
        if (boot == nullptr) return 0;
        etf_log(ctx, "Bootloader :start adapter with image %s ... \n", ctx->bootloader_path);
        puts("TARGET_MSG_ID_SEND_BOOT_LOADER");
        bool ok = pass_image(ctx, 17, boot);
        free(boot);
        if (!ok) return 0;
    } else {
        etf_log(ctx, "BootLoader file not set ... \n");
    }

    etf_image *fw = nullptr;
    if (firmware_path != nullptr && firmware_path[0] != '\0') {
        etf_log(ctx, ">>start adapter for Fw image ... \n");
        fw = adapter_load_image(ctx, firmware_path);
        if (fw == nullptr) return 0;
        etf_log(ctx, "start adapter with image %s ... \n", firmware_path);
    } else {
        // Without a firmware path an image of length 0 is still sent, because this request is what
        // starts the adapter.
        fw = new_image(ETF_IMAGE_KIND_FILE, 0);
        if (fw == nullptr) return 0;
        etf_log(ctx, "start adapter (image is loaded by ARM debugger),  ... \n");
    }
    // Set just before the firmware request, so the SDD and boot-loader requests run without an
    // expected indication.
    expect_startup(ctx);
    puts("TARGET_MSG_ID_START_ADAPTER");
    bool ok = pass_image(ctx, 1, fw);
    free(fw);
    if (!ok) return 0;
    return take_startup(ctx, g_start_wait_ms.load());
}

int ETF_Start(EtfContext *ctx, const etf_hif_config *config) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_Start");
        return ETF_ERR_NO_CONTEXT;
    }
    int rc = 0;
    // The order matters: the target is opened, then the interface configured, then the adapter
    // started, and each step is tried only if the one before it worked. etf_target_open and
    // Adapter_Start signal failure with 0, adapter_hif_config with non-zero.
    if (etf_target_open(ctx) == 0) {
        rc = 1;
    } else if (config != nullptr && adapter_hif_config(ctx, config) != 0) {
        rc = 1;
    } else if (Adapter_Start(ctx, ctx->firmware_path) == 0) {
        // Undoes the open above; the context itself remains for the caller to release.
        etf_target_close(ctx);
        rc = 1;
    }
    etf_report_result(ctx, rc, "ETF_Start");
    return rc;
}

int adapter_hif_config(EtfContext *ctx, const etf_hif_config *config) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    if (config == nullptr) {
        etf_log(ctx, "NULL Param\n");
        return ETF_ERR_INVALID_ARG;
    }
    int rc;
    // In each block the first word repeats the request number. Mode 1 passes both parameters, mode
    // 0 uses request 9 with param1 alone, and other modes send request 16 with zeros.
    if (config->mode == 1) {
        uint32_t words[3] = {16, config->param1, config->param2};
        rc = adapter_driver_request(ctx, 16, words, sizeof(words), 0);
    } else if (config->mode == 0) {
        uint32_t words[2] = {9, config->param1};
        rc = adapter_driver_request(ctx, 9, words, sizeof(words), 0);
    } else {
        uint32_t words[3] = {16, 0, 0};
        rc = adapter_driver_request(ctx, 16, words, sizeof(words), 0);
    }
    if (rc != 0) {
        etf_log(ctx, "HIF [%u] Config Failed\n", config->mode);
        return rc;
    }
    // The drive strength is sent only after the mode request succeeded, and it applies to every
    // mode.
    uint32_t words[3] = {7, 8, config->drive_strength};
    rc = adapter_driver_request(ctx, 7, words, sizeof(words), 0);
    if (rc != 0) etf_log(ctx, "HIF Drive Strength Set Failed\n");
    return rc;
}

// Sends no images: it requests a reconnect and waits for the same start-up indication, with its
// own wait time. Like Adapter_Start, it returns 1 on success.
int Adapter_ReconnectStart(EtfContext *ctx) {
    if (ctx == nullptr) return 0;
    expect_startup(ctx);
    if (adapter_driver_request(ctx, 18, nullptr, 0, 0) != 0) {
        clear_expected_id(ctx);
        return 0;
    }
    return take_startup(ctx, g_reconnect_wait_ms.load());
}

int adapter_reboot(EtfContext *ctx) { return adapter_driver_request(ctx, 2, nullptr, 0, 0); }

// Maps an error word to the 1 for success and 0 for failure used by the Adapter_ start functions.
int etf_report_done(EtfContext *ctx, uint32_t error) {
    if (error != 0) {
        etf_log(ctx, "Failed. Error = %08x\n", error);
        return 0;
    }
    etf_log(ctx, "Done\n");
    return 1;
}

void etf_start_result_clear(etf_start_result *r) {
    if (r == nullptr) return;
    r->ctx = nullptr;
    r->code = 0;
}

void etf_start_result_init(etf_start_result *r) { etf_start_result_clear(r); }

EtfContext *ETF_Start_SpiSdioHif(const char *firmware, EtfRxIndFn rx, void *user, EtfPutsFn puts_fn) {
    if (firmware == nullptr || firmware[0] == '\0') {
        puts("Error - Invalid firmware filename");
        return nullptr;
    }
    EtfContext *ctx = create_for(1, rx, user, puts_fn, "- ");
    if (ctx == nullptr) return nullptr;
    // The null SDD path makes Adapter_Start skip the SDD step, and no download follows the start
    // either.
    if (ETF_SetFirmwarePath(ctx, firmware) != 0 || ETF_SetSDDPath(ctx, nullptr) != 0) {
        puts("Error - Unable to set firmware path");
        ETF_Destroy(ctx);
        return nullptr;
    }
    if (ETF_Start(ctx, nullptr) != 0) {
        puts("Error: Unable to start firmware");
        // From the ETF_Start call on, a failure is cleaned up with ETF_Stop; before it, with
        // ETF_Destroy. The other start variants keep the same split.
        ETF_Stop(ctx);
        return nullptr;
    }
    return ctx;
}

namespace {

// The common body of the variants after their checks: paths, start, SDD download.
struct VariantSteps {
    // Passed to ETF_SetConnectionType; the callers below use 1 and 3.
    uint32_t type;
    // May be null, which leaves the boot-loader path unset.
    const char *bootloader;
    const char *firmware;
    const char *sdd;
    const etf_hif_config *config;
    // Only when true are tcp_port and remote_name used.
    bool remote;
    uint16_t tcp_port;
    const char *remote_name;
    // When true, a failed SDD download still hands out the running context, together with a
    // non-zero code.
    bool keep_on_sdd_failure;
    bool quiet_sdd_failure;  // logs instead of printing
    const char *name;
};

// missing_code is the code for failures before the start. Start and download failures report their
// own codes. The caller owns the returned context, which is null unless the start succeeded.
etf_start_result run_variant(const VariantSteps &v, EtfRxIndFn rx, void *user, EtfPutsFn puts_fn, uint8_t point,
                             int missing_code) {
    etf_start_result r;
    etf_start_result_init(&r);
    EtfContext *ctx = create_for(v.type, rx, user, puts_fn, "?");
    if (ctx == nullptr) {
        r.code = missing_code;
        return r;
    }
    // For failures before ETF_Start only. It destroys the context and hands back a result without
    // one.
    auto fail = [&](const char *text) {
        puts(text);
        ETF_Destroy(ctx);
        r.ctx = nullptr;
        r.code = missing_code;
        return r;
    };
    if (v.bootloader != nullptr && ETF_SetBootLoaderPath(ctx, v.bootloader) != 0) {
        return fail("Error ?Unable to set BootLoader path");
    }
    if (ETF_SetFirmwarePath(ctx, v.firmware) != 0 || ETF_SetSDDPath(ctx, v.sdd) != 0) {
        return fail("Error ?Unable to set firmware path");
    }
    // The port and machine name must be set before ETF_Start, which opens the target.
    if (v.remote) {
        if (ETF_SetTcpPort(ctx, v.tcp_port) != 0) return fail("Error ?Unable to set tcp port");
        if (ETF_SetRemoteMachineName(ctx, v.remote_name) != 0) {
            return fail("Error ?Unable to set remote machine name/ip");
        }
    }
    int rc = ETF_Start(ctx, v.config);
    if (rc != 0) {
        puts("Error: Unable to start firmware");
        ETF_Stop(ctx);
        r.code = rc;
        return r;
    }
    // The start has already used the SDD path if it is not empty; this sends the data again as a
    // message, now with the point byte.
    rc = download_sdd_after_start(ctx, v.sdd, point);
    if (rc != 0) {
        if (v.quiet_sdd_failure) {
            etf_log(ctx, "%s(): ErrCode=%d\n", v.name, rc);
        } else {
            puts("Error downloading the SDD file. Error ignored..");
        }
        // A failure the variant does not tolerate stops the firmware just started, so r.ctx stays
        // null.
        if (!v.keep_on_sdd_failure) {
            ETF_Stop(ctx);
            r.code = rc;
            return r;
        }
    }
    r.ctx = ctx;
    r.code = rc;
    return r;
}

bool missing(const char *s) { return s == nullptr || s[0] == '\0'; }

}  // namespace

etf_start_result ETF_Start_SpiSdioHifExtended(const char *bootloader, const char *firmware, const char *sdd,
                                              EtfRxIndFn rx, void *user, EtfPutsFn puts_fn, uint8_t point) {
    etf_start_result r;
    etf_start_result_init(&r);
    if (missing(firmware)) {
        puts("Error ?Invalid firmware filename");
        r.code = 1;
        return r;
    }
    if (missing(sdd)) {
        puts("Error ?Invalid SDD filename");
        r.code = 1;
        return r;
    }
    // The values follow the field order of VariantSteps, so a field added in the middle shifts
    // them all. Here a failed download is only logged and stops the context.
    VariantSteps v = {1, bootloader, firmware, sdd, nullptr, false, 0, nullptr, false, true,
                     "ETF_Start_SpiSdioHifExtended"};
    return run_variant(v, rx, user, puts_fn, point, 1);
}

etf_start_result ETF_Start_SpiSdioHifConfigured(const char *firmware, const char *sdd, const etf_hif_config *config,
                                                EtfRxIndFn rx, void *user, EtfPutsFn puts_fn, uint8_t point) {
    etf_start_result r;
    etf_start_result_init(&r);
    if (missing(firmware)) {
        // Leaves code at 0, and run_variant gets 0 for setup failures too. Callers have to test
        // ctx: null with code 0 is a failure, while a context with a non-zero code is running
        // without its SDD download.
        puts("Error ?Invalid firmware filename");
        return r;
    }
    if (missing(sdd)) {
        puts("Error ?Invalid SDD filename");
        return r;
    }
    VariantSteps v = {1, nullptr, firmware, sdd, config, false, 0, nullptr, true, false,
                     "ETF_Start_SpiSdioHifConfigured"};
    return run_variant(v, rx, user, puts_fn, point, 0);
}

etf_start_result ETF_Start_RemoteHif(const char *bootloader, const char *firmware, const char *sdd, uint16_t tcp_port,
                                     const char *remote, EtfRxIndFn rx, void *user, EtfPutsFn puts_fn,
                                     uint8_t point) {
    etf_start_result r;
    etf_start_result_init(&r);
    // sdd is not checked here; an empty one makes ETF_DownloadSdd send its fixed four-byte form.
    if (missing(firmware) || missing(remote)) {
        puts("Error ?Invalid firmware filename or remoteIp");
        r.code = 1;
        return r;
    }
    VariantSteps v = {3, bootloader, firmware, sdd, nullptr, true, tcp_port, remote, false, false,
                     "ETF_Start_RemoteHif"};
    return run_variant(v, rx, user, puts_fn, point, 1);
}

// Takes the same path as run_variant but prints each step. Checks and setup failures return a null
// ctx with code 0, so ctx and not code tells whether the start worked.
etf_start_result ETF_Start_CliHif(const char *firmware, const char *sdd, const char *uart_cfg, EtfRxIndFn rx,
                                  void *user, EtfPutsFn puts_fn, uint8_t point) {
    etf_start_result r;
    etf_start_result_init(&r);
    printf("ETF_Start_CliHif:pchFirmwarePath=%s, pchSDDPath=%s, pUartCfgStr=%s pfnRxIndMsgsCb=0x%p, "
           "pUserCB_Context=0x%p, pfnUI_Puts_Cb=0x%p\n",
           firmware ? firmware : "(null)", sdd ? sdd : "(null)", uart_cfg ? uart_cfg : "(null)", (void *)rx, user,
           (void *)puts_fn);
    if (missing(firmware)) {
        puts("Error ?Invalid filename provided");
        return r;
    }
    if (missing(uart_cfg)) {
        puts("Error ?UART Config not provided");
        return r;
    }
    puts("ETF_Create");
    EtfContext *ctx = ETF_Create(user, puts_fn);
    if (ctx == nullptr) {
        puts("Error ?Unable to create connection");
        return r;
    }
    // r still holds its initial null and 0 here, so only the context needs cleaning up.
    auto fail = [&](const char *text) {
        puts(text);
        ETF_Destroy(ctx);
        return r;
    };
    puts("ETF_SetCallbackFunction");
    if (ETF_SetCallbackFunction(ctx, rx) != 0) return fail("Error ?Unable to set Callback function");
    puts("ETF_SetConnectionType");
    if (ETF_SetConnectionType(ctx, 5) != 0) return fail("Error ?Unable to set connection typ");
    puts("ETF_SetFirmwarePath");
    if (ETF_SetFirmwarePath(ctx, firmware) != 0) return fail("Error ?Unable to set firmware path");
    printf("ETF_SetSDDPath:%s\n", sdd ? sdd : "(null)");
    if (ETF_SetSDDPath(ctx, sdd) != 0) return fail("Error ?Unable to set firmware path");
    puts("ETF_Start");
    int rc = ETF_Start(ctx, nullptr);
    if (rc != 0) {
        puts("Error: Unable to start firmware");
        ETF_Stop(ctx);
        r.code = rc;
        return r;
    }
    puts("ETF_DownloadSdd");
    rc = download_sdd_after_start(ctx, sdd, point);
    // A failed download is tolerated: the caller gets the running context and finds the error in
    // code.
    if (rc != 0) puts("Error downloading the SDD file. Error ignored..");
    r.ctx = ctx;
    r.code = rc;
    return r;
}
