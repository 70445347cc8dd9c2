// ETF requests of the system, identification, GPIO, e-fuse, register and memory groups, and the register
// and packet file helpers they use.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "devroot.h"
#include "etf_api.h"
#include "etf_forms.h"
#include "netlink_adapter.h"

namespace {

// read_memory, write_memory, ETF_WriteRegBlk and the two RegsterEx calls put this value in the
// 16-bit field right after their size or count. ETF_WriteMemoryRange puts 0 in that place instead.
const uint16_t kByteEnable = 0x00C0;
// Bytes asked for in one read request. It also sizes the confirm buffer on the stack of
// read_memory, 8 + 1024 = 1032 bytes, so raising it raises stack use.
const uint32_t kMemChunk = 1024;
// 256 words of 4 bytes make 1024 bytes of payload, the same amount that read_memory moves per
// request.
const uint32_t kRegWordsPerChunk = 256;
// The pairs travel as two separate arrays, and the offset 520 of the second array in
// ETF_WriteRegsterEx follows from this number: 8 + 4 * 128. Changing one without the other breaks
// the layout.
const uint32_t kRegPairsPerChunk = 128;
// A pair takes 8 bytes here, so a full request of block_reg_init is 4 + 8 * 16 = 132 bytes long.
const uint32_t kBlockPairsPerChunk = 16;
// The largest HI message one netlink frame carries.
const uint32_t kMaxNetlinkMsg = ADAPTER_MAX_FRAME - ADAPTER_NL_HDR_LEN;

// Returns from the enclosing function, so it fits functions that return int and have a parameter
// called ctx. It has to come before the first use of ctx. The do/while(0) wrapper makes it act as
// one statement, so it can stand under an if without braces.
#define ETF_NEED_CTX(name)                                       \
    do {                                                         \
        if (ctx == nullptr) {                                    \
            etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, name); \
            return ETF_ERR_NO_CONTEXT;                           \
        }                                                        \
    } while (0)

// Hands rc back unchanged, which lets a caller report and return in one expression. Helpers in the
// unnamed namespace do not report, so that an operation built from several of them gives one
// result line.
int reported(EtfContext *ctx, int rc, const char *name) {
    etf_report_result(ctx, rc, name);
    return rc;
}

// Sends a request and gives the request's failure, else the confirm's status.
int request_status(EtfContext *ctx, uint8_t *req, uint8_t *cnf, uint32_t capacity) {
    // The status word sits at offset 4 of the confirm, so capacity must be at least 8. It is read
    // after a successful exchange alone, because cnf may hold nothing useful otherwise.
    int rc = Adapter_Request(ctx, req, cnf, capacity);
    return rc != 0 ? rc : (int)hi_get_u32(cnf, 4);
}

// For requests without parameters: the message is just 8 bytes, and the answer that matters is the
// status word.
int form_plain(EtfContext *ctx, uint16_t id) {
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), id);
    uint8_t cnf[8];
    return request_status(ctx, req, cnf, sizeof(cnf));
}

// Parameters are 32-bit words starting at offset 8. The request buffer of 24 bytes limits n to 4,
// since 8 + 4 * 4 = 24, and n is not checked here, so callers must keep to that limit.
int form_set(EtfContext *ctx, uint16_t id, const uint32_t *params, unsigned n) {
    uint8_t req[24];
    uint16_t len = (uint16_t)(8 + 4 * n);
    hi_msg_init(req, len, id);
    for (unsigned i = 0; i < n; ++i) hi_put_u32(req, 8 + 4 * i, params[i]);
    uint8_t cnf[24];
    // The confirm capacity equals the request length. Even with n = 0 that is 8 bytes, enough for
    // the status word.
    return request_status(ctx, req, cnf, len);
}

// Like form_set, but one result word comes back at offset 8, behind the status. The 16-byte
// request buffer limits n to 2, and the caller must respect that.
int form_query(EtfContext *ctx, uint16_t id, const uint32_t *params, unsigned n, uint32_t *out) {
    uint8_t req[16];
    uint16_t len = (uint16_t)(8 + 4 * n);
    hi_msg_init(req, len, id);
    for (unsigned i = 0; i < n; ++i) hi_put_u32(req, 8 + 4 * i, params[i]);
    // Zeroed because the result word is read below even when the exchange fails; out then gets 0
    // instead of stack contents if nothing was received.
    uint8_t cnf[12] = {0};
    int rc = request_status(ctx, req, cnf, sizeof(cnf));
    // Stored whatever rc is, so callers must look at rc before they use the value.
    if (out != nullptr) *out = hi_get_u32(cnf, 8);
    return rc;
}

// Splits the range into requests of at most kMemChunk bytes. A count of 2500 becomes reads of
// 1024, 1024 and 452 bytes, at address, address + 1024 and address + 2048. A count of 0 is an
// invalid argument, and out must have room for count bytes.
int read_memory(EtfContext *ctx, uint32_t address, uint32_t count, uint8_t *out) {
    if (out == nullptr || count == 0) return ETF_ERR_INVALID_ARG;
    int status = 0;
    uint8_t cnf[8 + kMemChunk];
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done < kMemChunk ? count - done : kMemChunk;
        uint8_t req[12];
        hi_msg_init(req, sizeof(req), 0x00);
        hi_put_u32(req, 4, address + done);
        hi_put_u16(req, 8, (uint16_t)n);
        hi_put_u16(req, 10, kByteEnable);
        int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
        // A failed exchange ends the read at once; the chunks copied before it stay in out.
        if (rc != 0) return rc;
        status = (int)hi_get_u32(cnf, 4);
        memcpy(out + done, cnf + 8, n);
        done += n;
    }
    return status;
}

// Writes one 32-bit word: the size field at offset 8 is fixed at 4, and the value follows the
// 12-byte head. ETF_WriteRegister and ETF_WriteMemory both end up here.
int write_memory(EtfContext *ctx, uint32_t address, uint32_t value) {
    uint8_t req[16];
    hi_msg_init(req, sizeof(req), 0x01);
    hi_put_u32(req, 4, address);
    hi_put_u16(req, 8, 4);
    hi_put_u16(req, 10, kByteEnable);
    hi_put_u32(req, 12, value);
    uint8_t cnf[8];
    return request_status(ctx, req, cnf, sizeof(cnf));
}

// A register is read as 4 bytes of memory and put together with hi_get_u32, so the byte order is
// that of the HI messages. On failure value keeps its old contents. A null value is allowed and
// drops the result.
int read_register(EtfContext *ctx, uint32_t address, uint32_t *value) {
    uint8_t b[4];
    int rc = read_memory(ctx, address, 4, b);
    if (rc == 0 && value) *value = hi_get_u32(b, 0);
    return rc;
}

// Goes through a request of its own, 0x3A, and not through memory reads. The address must be a
// multiple of 4. The bus mode is not touched here; callers that need RF access wrap the call in
// with_rf_access.
int read_register_rf(EtfContext *ctx, uint32_t address, uint32_t selector, uint32_t *value) {
    if (address % 4 != 0 || value == nullptr) return ETF_ERR_INVALID_ARG;
    uint32_t p[2] = {address, selector};
    return form_query(ctx, 0x3A, p, 2, value);
}

// Asks with 0x2AF and finds the mode at offset 8 of the confirm. mode must not be null;
// ETF_GetComBusMode checks that for outside callers.
int get_combus(EtfContext *ctx, uint32_t *mode) {
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), 0x2AF);
    uint8_t cnf[12];
    int rc = request_status(ctx, req, cnf, sizeof(cnf));
    *mode = hi_get_u32(cnf, 8);
    return rc;
}

// Does no range check: ETF_SetComBusMode limits the mode to 0..2, while with_rf_access passes 1 or
// a mode it has just read.
int set_combus(EtfContext *ctx, uint32_t mode) {
    uint32_t p = mode;
    return form_set(ctx, 0x2AE, &p, 1);
}

// The comma and the full stop count as separators too, so address and byte lists may be written
// with spaces, commas, dots or line breaks in any mix.
bool is_separator(char c) { return c == '\r' || c == '\n' || c == ' ' || c == ',' || c == '.' || c == '\t'; }

void format_error(EtfContext *ctx) { etf_log(ctx, "ERROR: file is not in correct format\n"); }

// Loads a file of address,value pairs and sends them in groups of up to 16. Parsing is complete
// before the first request, so a malformed file changes no register. If a request fails midway,
// the groups sent before it stay applied.
int block_reg_init(EtfContext *ctx, const char *file) {
    uint32_t size = 0;
    uint8_t *text = etf_read_file(ctx, file, &size);
    if (text == nullptr) return ETF_ERR_FILE;
    etf_strip_comments((char *)text, &size);
    // Each pair takes 21 characters of text, so size / 21 + 1 pairs can never be too few. The
    // extra one also keeps the vector from being empty when the file has no text left after
    // stripping.
    std::vector<uint32_t> pairs(2 * (size / 21 + 1));
    uint32_t count = 0;
    int prc = etf_parse_reg_pairs((const char *)text, size, pairs.data(), (uint32_t)pairs.size() / 2, &count);
    free(text);
    if (prc != 0) return ETF_ERR_FILE;
    // With count 0, as for a file of nothing but comments, the loop does not run and the call
    // succeeds without a request.
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done < kBlockPairsPerChunk ? count - done : kBlockPairsPerChunk;
        uint8_t req[4 + 8 * kBlockPairsPerChunk];
        // The pairs start right after the 4-byte head and no count is written, so the message
        // length is what tells how many there are: 3 pairs give 4 + 24 = 28 bytes.
        hi_msg_init(req, (uint16_t)(4 + 8 * n), 0x63);
        for (uint32_t i = 0; i < n; ++i) {
            // Address and value travel most significant byte first.
            hi_put_u32(req, 4 + 8 * i, __builtin_bswap32(pairs[2 * (done + i)]));
            hi_put_u32(req, 8 + 8 * i, __builtin_bswap32(pairs[2 * (done + i) + 1]));
        }
        uint8_t cnf[8];
        int rc = request_status(ctx, req, cnf, sizeof(cnf));
        if (rc != 0) return rc;
        done += n;
    }
    return 0;
}

// Runs an operation with the communication bus in RF-access mode, then puts the old mode back.
template <typename Op>
int with_rf_access(EtfContext *ctx, Op op) {
    // The lambda passed as op must return an int with 0 for success, because its result is weighed
    // against that of the restore.
    uint32_t old = 0;
    int rc = get_combus(ctx, &old);
    if (rc != 0) return rc;
    // Already in the wanted mode, so there is nothing to switch and nothing to put back.
    if (old == 1) return op();
    rc = set_combus(ctx, 1);
    if (rc != 0) return rc;
    int op_rc = op();
    // Runs after a failed op as well; otherwise one bad register access would leave the bus in
    // mode 1 for all later calls.
    int restore_rc = set_combus(ctx, old);
    // The operation's own failure is not hidden by a successful restore.
    return op_rc != 0 ? op_rc : restore_rc;
}

}  // namespace

// The etf_form_* functions and etf_request_status give other source files the local helpers under
// external names. Like the helpers, they neither check ctx nor report a result.
int etf_form_plain(EtfContext *ctx, uint16_t id) { return form_plain(ctx, id); }

// The limit of form_set holds here too: at most 4 parameters.
int etf_form_set(EtfContext *ctx, uint16_t id, const uint32_t *params, unsigned n) {
    return form_set(ctx, id, params, n);
}

// The limit of form_query holds here too: at most 2 parameters. out may be null when the result
// word is not wanted.
int etf_form_query(EtfContext *ctx, uint16_t id, const uint32_t *params, unsigned n, uint32_t *out) {
    return form_query(ctx, id, params, n, out);
}

// Sends one parameter and picks two result words from offsets 12 and 16 of the confirm, not from
// offset 8 where form_query looks. Either pointer may be null. The confirm is zeroed first because
// both words are read even after a failure.
int etf_form_query_pair(EtfContext *ctx, uint16_t id, uint32_t p1, uint32_t *a, uint32_t *b) {
    uint8_t req[12];
    hi_msg_init(req, sizeof(req), id);
    hi_put_u32(req, 8, p1);
    uint8_t cnf[20] = {0};
    int rc = request_status(ctx, req, cnf, sizeof(cnf));
    if (a != nullptr) *a = hi_get_u32(cnf, 12);
    if (b != nullptr) *b = hi_get_u32(cnf, 16);
    return rc;
}

int etf_request_status(EtfContext *ctx, uint8_t *req, uint8_t *cnf, uint32_t capacity) {
    return request_status(ctx, req, cnf, capacity);
}

// devroot_path gives a length, and one that reaches size means the mapped path did not fit. Such a
// path is refused, so that no caller opens a cut-off name. out may be used after a true result.
bool etf_map_path(const char *path, char *out, size_t size) {
    if (path == nullptr) return false;
    return devroot_path(path, out, size) < size;
}

// Gives 0 for a character that is not a hex digit, which cannot be told from a real '0'. The
// parsers below therefore test with isxdigit before they call it.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Reads exactly 2 * pairs characters and stops for no terminator, so the caller must know that the
// text is that long. The text "3F" gives 3 << 4 | 15 = 63. Digits are not validated; the -1 is for
// null pointers.
int hex_to_bytes(const char *hex, uint32_t pairs, uint8_t *out) {
    if (hex == nullptr || out == nullptr) return -1;
    for (uint32_t i = 0; i < pairs; ++i) {
        out[i] = (uint8_t)(hex_digit_value(hex[2 * i]) << 4 | hex_digit_value(hex[2 * i + 1]));
    }
    return 0;
}

// On success the caller owns the open file, which is positioned at its start, and must close it.
// len must not be null. On failure nothing stays open and the reason has been logged.
FILE *etf_open_measured(EtfContext *ctx, const char *file, long *len) {
    char path[4096];
    FILE *f = etf_map_path(file, path, sizeof(path)) ? fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        etf_log(ctx, "Cannot open file %s\n", file ? file : "");
        return nullptr;
    }
    *len = -1;
    // If the seek fails, len keeps the -1 set above, and the check below catches that together
    // with a failing ftell.
    if (fseek(f, 0, SEEK_END) == 0) *len = ftell(f);
    // The upper limit is 134217727 bytes, one less than 128 MiB, so a length that passes converts
    // to uint32_t without loss and leaves room for the extra byte in etf_read_file.
    if (*len < 0 || *len > 0x7FFFFFF || fseek(f, 0, SEEK_SET) != 0) {
        etf_log(ctx, "Image file error\n");
        fclose(f);
        return nullptr;
    }
    return f;
}

// The caller must release the result with free. An empty file is no error: it gives a valid buffer
// holding just the terminator, with size 0. After a failure size is 0 and the result is null.
uint8_t *etf_read_file(EtfContext *ctx, const char *file, uint32_t *size) {
    if (size) *size = 0;
    long len = 0;
    FILE *f = etf_open_measured(ctx, file, &len);
    if (f == nullptr) return nullptr;
    // The extra byte is for the terminator, which is not counted in size. etf_strip_comments
    // relies on it when it writes its own terminator at the new end.
    uint8_t *buf = (uint8_t *)malloc((size_t)len + 1);
    if (buf == nullptr) {
        etf_log(ctx, "cannot allocate memory for file contents\n");
        fclose(f);
        return nullptr;
    }
    if (fread(buf, 1, (size_t)len, f) != (size_t)len) {
        etf_log(ctx, "Image file error\n");
        free(buf);
        fclose(f);
        return nullptr;
    }
    buf[len] = 0;
    fclose(f);
    if (size) *size = (uint32_t)len;
    return buf;
}

void etf_strip_comments(char *buf, uint32_t *size) {
    if (buf == nullptr || size == nullptr) return;
    uint32_t n = *size;
    char *work = (char *)malloc((size_t)n + 1);
    if (work == nullptr) {
        etf_log(nullptr, "Cannot allocte memory (%d bytes)!\n", (int)n + 1);
        *size = 0;
        return;
    }
    uint32_t out = 0;
    uint32_t line_start = 0;  // where the current output line began
    for (uint32_t i = 0; i < n;) {
        // The scan stops at the line break and does not consume it, so the line still ends in the
        // code below and the blanks before the comment get trimmed.
        if (buf[i] == '/' && i + 1 < n && buf[i + 1] == '/') {
            while (i < n && buf[i] != '\n') ++i;
            continue;
        }
        if (buf[i] == '/' && i + 1 < n && buf[i + 1] == '*') {
            i += 2;
            while (i < n && !(buf[i] == '*' && i + 1 < n && buf[i + 1] == '/')) ++i;
            // An unclosed comment runs to the end of the text. Line breaks inside a block comment
            // are dropped, so text before and after it ends up on one line.
            i = i < n ? i + 2 : n;
            continue;
        }
        char c = buf[i++];
        if (c == '\r') continue;
        if (c == '\n') {
            while (out > line_start && (work[out - 1] == ' ' || work[out - 1] == '\t')) --out;
            // If nothing is left after trimming, no line break is written. That also removes lines
            // that held nothing but a comment.
            if (out > line_start) {  // empty lines collapse
                work[out++] = '\n';
            }
            line_start = out;
            continue;
        }
        work[out++] = c;
    }
    while (out > line_start && (work[out - 1] == ' ' || work[out - 1] == '\t')) --out;
    // The output is never longer than the input, so it fits back into buf. The last line is
    // trimmed separately above because it may have no line break.
    memcpy(buf, work, out);
    buf[out] = '\0';
    free(work);
    *size = out;
}

// Expects items of exactly 21 characters, such as 0x00001234,0x0000ABCD: 2 + 8 for the address, 1
// for the comma, 2 + 8 for the value. pairs receives address and value alternately and needs 2 *
// max_pairs entries. count is set on success alone, though pairs may already hold items read
// before an error.
int etf_parse_reg_pairs(const char *text, uint32_t size, uint32_t *pairs, uint32_t max_pairs, uint32_t *count) {
    uint32_t pos = 0, n = 0;
    while (pos < size && is_separator(text[pos])) ++pos;
    while (pos < size) {
        const char *p = text + pos;
        // The length test comes first, so the fixed positions up to p[12] are not read past the
        // end of the text. The prefix must have a small x; etf_parse_reg_addresses also takes a
        // capital one.
        if (size - pos < 21 || p[0] != '0' || p[1] != 'x' || p[10] != ',' || p[11] != '0' || p[12] != 'x' ||
            n >= max_pairs) {
            format_error(nullptr);
            return -1;
        }
        char item[22];
        // The item is copied out and terminated because sscanf would otherwise read on into the
        // text of the next item.
        memcpy(item, p, 21);
        item[21] = '\0';
        unsigned a = 0, v = 0;
        if (sscanf(item, "0x%x,0x%x", &a, &v) != 2) {
            format_error(nullptr);
            return -1;
        }
        pairs[2 * n] = a;
        pairs[2 * n + 1] = v;
        ++n;
        pos += 21;
        while (pos < size && is_separator(text[pos])) ++pos;
    }
    if (count) *count = n;
    return 0;
}

// Takes hex numbers of any length with or without a 0x prefix, so "0x10, 2F" gives 16 and 47. With
// more than 8 digits the upper ones are shifted out and the lowest 32 bits remain.
int etf_parse_reg_addresses(const char *text, uint32_t size, uint32_t *addresses, uint32_t max, uint32_t *count) {
    uint32_t pos = 0, n = 0;
    while (pos < size && is_separator(text[pos])) ++pos;
    while (pos < size) {
        if (text[pos] == '0' && pos + 1 < size && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) pos += 2;
        uint32_t v = 0, digits = 0;
        while (pos < size && isxdigit((unsigned char)text[pos])) {
            v = v << 4 | (uint32_t)hex_digit_value(text[pos]);
            ++pos;
            ++digits;
        }
        // digits is 0 for a bare "0x" or a character that is no hex digit. The last test refuses
        // numbers that run into other text, such as "12G".
        if (digits == 0 || n >= max || (pos < size && !is_separator(text[pos]))) {
            format_error(nullptr);
            return -1;
        }
        addresses[n++] = v;
        while (pos < size && is_separator(text[pos])) ++pos;
    }
    if (count) *count = n;
    return 0;
}

// Bytes are two digits each and need no separator between them: "0a1b 2c" gives 3 bytes. A
// separator inside a byte or a single digit at the end is a format error. 0x prefixes are not
// accepted, because x is no hex digit.
int etf_parse_hex_bytes(const char *text, uint32_t size, uint8_t *bytes, uint32_t max, uint32_t *count) {
    uint32_t pos = 0, n = 0;
    while (pos < size) {
        if (is_separator(text[pos])) {
            ++pos;
            continue;
        }
        if (pos + 1 >= size || !isxdigit((unsigned char)text[pos]) || !isxdigit((unsigned char)text[pos + 1]) ||
            n >= max) {
            format_error(nullptr);
            return -1;
        }
        hex_to_bytes(text + pos, 1, bytes + n);
        ++n;
        pos += 2;
    }
    if (count) *count = n;
    return 0;
}

int ETF_SleepControl(EtfContext *ctx, uint32_t a, uint32_t b, uint32_t c) {
    ETF_NEED_CTX("ETF_SleepControl");
    // The host interface is configured before the module gets the request; if that fails, the
    // request is not sent and the failure is reported.
    int rc = adapter_hif_sleep_config(ctx, 0);
    if (rc == 0) {
        uint8_t req[24];
        hi_msg_init(req, sizeof(req), 0x31);
        hi_put_u32(req, 8, a);
        hi_put_u32(req, 12, b);
        hi_put_u32(req, 16, c);
        uint8_t cnf[8];
        int req_rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
        rc = req_rc != 0 ? req_rc : (int)hi_get_u32(cnf, 4);
        // Tests req_rc and not rc: the flag is cleared once the exchange has succeeded, even if
        // the confirm carries a nonzero status.
        if (a == 1 && req_rc == 0) ctx->fw_running.store(0);  // the module sleeps now
    }
    return reported(ctx, rc, "ETF_SleepControl");
}

int ETF_ConfigureClockGating(EtfContext *ctx, uint32_t enable) {
    ETF_NEED_CTX("ETF_ConfigureClockGating");
    if (enable > 1) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_ConfigureClockGating");
    return reported(ctx, form_set(ctx, 0x32, &enable, 1), "ETF_ConfigureClockGating");
}

int ETF_ConfigureEpta(EtfContext *ctx) {
    (void)ctx;
    return 0;
}

// mac receives 6 bytes from offset 12 of the confirm. The kind goes out at offset 8, and values
// above 2 are refused before anything is sent.
int ETF_GetMacAddr(EtfContext *ctx, uint32_t kind, uint8_t *mac) {
    ETF_NEED_CTX("ETF_GetMacAddr");
    if (kind > 2 || mac == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_GetMacAddr");
    uint8_t req[20];
    hi_msg_init(req, sizeof(req), 0x37);
    hi_put_u32(req, 8, kind);
    uint8_t cnf[20];
    int rc = request_status(ctx, req, cnf, sizeof(cnf));
    memcpy(mac, cnf + 12, 6);
    return reported(ctx, rc, "ETF_GetMacAddr");
}

// Mirrors the layout of ETF_GetMacAddr: kind at offset 8, the 6 address bytes from offset 12.
int ETF_SetMacAddr(EtfContext *ctx, uint32_t kind, const uint8_t *mac) {
    ETF_NEED_CTX("ETF_SetMacAddr");
    if (kind > 2 || mac == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_SetMacAddr");
    uint8_t req[20];
    hi_msg_init(req, sizeof(req), 0x38);
    hi_put_u32(req, 8, kind);
    memcpy(req + 12, mac, 6);
    uint8_t cnf[20];
    return reported(ctx, request_status(ctx, req, cnf, sizeof(cnf)), "ETF_SetMacAddr");
}

// Ports 0 to 31 are accepted, and extra is passed on unchecked. The four parameters fill the
// 24-byte buffer of form_set completely, so a fifth one would need a larger buffer there.
int ETF_ConfigDebugPort(EtfContext *ctx, uint32_t port, uint32_t enable, uint32_t type, uint32_t extra) {
    ETF_NEED_CTX("ETF_ConfigDebugPort");
    if (port >= 32 || enable > 1 || type > 2) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_ConfigDebugPort");
    uint32_t p[4] = {port, enable, type, extra};
    return reported(ctx, form_set(ctx, 0x39, p, 4), "ETF_ConfigDebugPort");
}

// The confirm carries the id in the word that holds the status for other requests. That is why the
// result of form_plain is stored as the value and not returned as an error code.
int ETF_Get_HWId(EtfContext *ctx, uint32_t *hwid) {
    ETF_NEED_CTX("ETF_Get_HWId");
    if (hwid == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_Get_HWId");
    *hwid = (uint32_t)form_plain(ctx, 0x3D);
    return 0;
}

int ETF_GPIO_SetTestMode(EtfContext *ctx) {
    ETF_NEED_CTX("ETF_GPIO_SetTestMode");
    return reported(ctx, form_plain(ctx, 0x3C), "ETF_GPIO_SetTestMode");
}

// Shared by the four GPIO calls, which differ in op: 0 for setup, 1 for read, 2 for write and 3
// for reset. The operands are single bytes from offset 4, and a 16-bit result stands at offset 8
// of the confirm. out is null for setup and write.
static int gpio_request(EtfContext *ctx, uint8_t op, uint8_t pin, uint8_t arg, uint16_t *out) {
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), 0x3B);
    req[4] = op;
    req[5] = pin;
    req[6] = arg;
    uint8_t cnf[12];
    int rc = request_status(ctx, req, cnf, sizeof(cnf));
    if (out) *out = hi_get_u16(cnf, 8);
    return rc;
}

int ETF_GPIO_Setup(EtfContext *ctx, uint8_t pin, uint8_t mode) {
    ETF_NEED_CTX("ETF_GPIO_Setup");
    return reported(ctx, gpio_request(ctx, 0, pin, mode, nullptr), "ETF_GPIO_Setup");
}

int ETF_GPIO_Write(EtfContext *ctx, uint8_t pin, uint8_t level) {
    ETF_NEED_CTX("ETF_GPIO_Write");
    return reported(ctx, gpio_request(ctx, 2, pin, level, nullptr), "ETF_GPIO_Write");
}

int ETF_GPIO_Read(EtfContext *ctx, uint16_t *value) {
    ETF_NEED_CTX("ETF_GPIO_Read");
    if (value == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_GPIO_Read");
    // Neither read nor reset takes a pin from its caller; both send 255 in the pin byte and 0 as
    // the argument.
    return reported(ctx, gpio_request(ctx, 1, 255, 0, value), "ETF_GPIO_Read");
}

int ETF_GPIO_Reset(EtfContext *ctx, uint16_t *value) {
    ETF_NEED_CTX("ETF_GPIO_Reset");
    if (value == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_GPIO_Reset");
    return reported(ctx, gpio_request(ctx, 3, 255, 0, value), "ETF_GPIO_Reset");
}

// Tests 0 to 4 exist for this call. result may be null, as form_query then skips the store.
int ETF_SelfTest(EtfContext *ctx, uint32_t test, uint32_t *result) {
    ETF_NEED_CTX("ETF_SelfTest");
    if (test >= 5) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_SelfTest");
    return reported(ctx, form_query(ctx, 0x5E, &test, 1, result), "ETF_SelfTest");
}

// The five blocks lie end to end behind the 4-byte message head: 4 + 12 = 16, 16 + 20 = 36, 36 +
// 20 = 56, 56 + 12 = 68, and 68 + 12 = 80, the buffer size used on both sides. A changed size
// moves all later offsets and the 80.
static const uint32_t kCtrlOffsets[5] = {4, 16, 36, 56, 68};
static const uint32_t kCtrlSizes[5] = {12, 20, 20, 12, 12};

// b1 is required, while the other four may be null and are then skipped. Each pointer given must
// have room for its size in kCtrlSizes, that is 12, 20, 20, 12 and 12 bytes.
int ETF_SelfTest_ReadCtrlBlock(EtfContext *ctx, uint8_t *b1, uint8_t *b2, uint8_t *b3, uint8_t *b4, uint8_t *b5) {
    ETF_NEED_CTX("ETF_SelfTest_ReadCtrlBlock");
    if (b1 == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_SelfTest_ReadCtrlBlock");
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), 0x5F);
    uint8_t cnf[80];
    // Block data starts at offset 4, where other confirms have their status, so request_status
    // cannot be used and the result is that of the exchange alone.
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    uint8_t *blocks[5] = {b1, b2, b3, b4, b5};
    for (int i = 0; i < 5; ++i) {
        if (blocks[i]) memcpy(blocks[i], cnf + kCtrlOffsets[i], kCtrlSizes[i]);
    }
    return reported(ctx, rc, "ETF_SelfTest_ReadCtrlBlock");
}

int ETF_SelfTest_WriteCtrlBlock(EtfContext *ctx, const uint8_t *b1, const uint8_t *b2, const uint8_t *b3,
                                const uint8_t *b4, const uint8_t *b5) {
    ETF_NEED_CTX("ETF_SelfTest_WriteCtrlBlock");
    if (b1 == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_SelfTest_WriteCtrlBlock");
    uint8_t req[80];
    hi_msg_init(req, sizeof(req), 0x60);
    const uint8_t *blocks[5] = {b1, b2, b3, b4, b5};
    for (int i = 0; i < 5; ++i) {
        if (blocks[i]) memcpy(req + kCtrlOffsets[i], blocks[i], kCtrlSizes[i]);
    }
    uint8_t cnf[8];
    return reported(ctx, request_status(ctx, req, cnf, sizeof(cnf)), "ETF_SelfTest_WriteCtrlBlock");
}

// sub selects the test. A negative mode leaves bytes 16 and 17 without a value from here, and
// ETF_HWT_ENC is the caller that passes a real one. The 16-bit result is taken from offset 14 of
// the confirm.
static int hwt_request(EtfContext *ctx, uint16_t sub, uint16_t p1, uint16_t p2, int mode, uint16_t *out) {
    uint8_t req[32];
    hi_msg_init(req, sizeof(req), 0x04);
    hi_put_u16(req, 8, sub);
    hi_put_u16(req, 10, p1);
    hi_put_u16(req, 14, p2);
    if (mode >= 0) {
        req[16] = (uint8_t)mode;
        req[17] = 16;
    }
    uint8_t cnf[32];
    int rc = request_status(ctx, req, cnf, sizeof(cnf));
    if (out) *out = hi_get_u16(cnf, 14);
    return rc;
}

// out needs two entries, one for each of the two sub-tests.
int ETF_HWT_HIF(EtfContext *ctx, uint16_t p1, uint16_t p2, uint16_t *out) {
    ETF_NEED_CTX("ETF_HWT_HIF");
    if (p1 == 0 || p2 == 0 || out == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_HWT_HIF");
    int rc = hwt_request(ctx, 1, p1, p2, -1, &out[0]);
    // The second sub-test runs even if the first failed. Or-ing keeps the result nonzero if either
    // fails, but when both fail the number may match neither code.
    rc |= hwt_request(ctx, 2, p1, p2, -1, &out[1]);
    return reported(ctx, rc, "ETF_HWT_HIF");
}

int ETF_HWT_ENC(EtfContext *ctx, uint16_t p1, uint16_t p2, uint16_t *out) {
    ETF_NEED_CTX("ETF_HWT_ENC");
    if (p1 == 0 || p2 == 0 || out == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_HWT_ENC");
    static const int modes[4] = {2, 4, 6, 7};
    int rc = 0;
    // Runs the modes in turn and stops at the first failure. All of them store into the same out,
    // so it holds the result of the last mode that ran.
    for (int m : modes) {
        rc = hwt_request(ctx, 3, p1, p2, m, out);
        if (rc != 0) break;
    }
    return reported(ctx, rc, "ETF_HWT_ENC");
}

int ETF_HWT_MIC(EtfContext *ctx, uint16_t p1, uint16_t p2, uint16_t *out) {
    ETF_NEED_CTX("ETF_HWT_MIC");
    if (p1 == 0 || p2 == 0 || out == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_HWT_MIC");
    return reported(ctx, hwt_request(ctx, 4, p1, p2, -1, out), "ETF_HWT_MIC");
}

// Wraps the caller's bytes in a 0x3E request, payload from offset 8. Each reason for refusal has
// its own code: too long for the call, missing data, longer than the module's input buffer, no
// memory. An n of 0 is allowed and sends the bare 8 bytes.
int ETF_SendRawMsgToTgtProxy(EtfContext *ctx, const uint8_t *data, uint32_t n) {
    ETF_NEED_CTX("ETF_SendRawMsgToTgtProxy");
    int rc;
    if (n >= 8189) {
        rc = ETF_ERR_INVALID_ARG;
    } else if (data == nullptr && n >= 1) {
        rc = ETF_ERR_RAW_NO_DATA;
    } else if (n > ctx->input_buffer_size) {
        rc = ETF_ERR_RAW_TOO_LONG;
    } else {
        uint8_t *req = (uint8_t *)calloc(1, n + 8);
        if (req == nullptr) {
            rc = ETF_ERR_NO_MEMORY;
        } else {
            hi_msg_init(req, (uint16_t)(n + 8), 0x3E);
            if (n) memcpy(req + 8, data, n);
            uint8_t cnf[12];
            rc = request_status(ctx, req, cnf, sizeof(cnf));
            free(req);
        }
    }
    return reported(ctx, rc, "ETF_SendRawMsgToTgtProxy");
}

// Unlike ETF_SendRawMsgToTgtProxy, the caller picks the message id here, and the data becomes the
// body of that message from offset 8. The confirm buffer holds 8 bytes, so nothing but the status
// comes back.
int ETF_SendReqToFw_Raw(EtfContext *ctx, uint16_t id, const uint8_t *data, uint32_t n) {
    ETF_NEED_CTX("ETF_SendReqToFw_Raw");
    // The length field is 16 bits: a request that cannot be described is not sent.
    if (n + 8 > HI_MSG_MAX_LEN || (data == nullptr && n > 0)) {
        return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_SendReqToFw_Raw");
    }
    uint8_t *req = (uint8_t *)calloc(1, n + 8);
    if (req == nullptr) return reported(ctx, ETF_ERR_NO_MEMORY, "ETF_SendReqToFw_Raw");
    hi_msg_init(req, (uint16_t)(n + 8), id);
    if (n) memcpy(req + 8, data, n);
    uint8_t cnf[8];
    int rc = request_status(ctx, req, cnf, sizeof(cnf));
    free(req);
    return reported(ctx, rc, "ETF_SendReqToFw_Raw");
}

// bits40 must have room for 40 bytes. They follow the status in the confirm, 8 + 40 = 48 bytes in
// all.
int ETF_GetAntiFuseBits(EtfContext *ctx, uint8_t *bits40) {
    ETF_NEED_CTX("ETF_GetAntiFuseBits");
    if (bits40 == nullptr) return ETF_ERR_INVALID_ARG;
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), 0x2A4);
    uint8_t cnf[48];
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    if (rc != 0) return rc;
    memcpy(bits40, cnf + 8, 40);
    return reported(ctx, (int)hi_get_u32(cnf, 4), "ETF_GetAntiFuseBits");
}

// Fills out with the status in bytes 0 to 3, byte 10 of the confirm in byte 4 and the data from
// byte 5 on. That is why out_size must be at least 5 + size. The status is also the return value.
int ETF_ReadEfuseData(EtfContext *ctx, const etf_efuse_req *in, uint8_t *out, uint32_t out_size) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    if (in == nullptr || out == nullptr || out_size < 5u + in->size) return ETF_ERR_INVALID_ARG;
    uint8_t req[12];
    hi_msg_init(req, sizeof(req), 0x2B);
    hi_put_u16(req, 4, in->kind);
    if (in->kind == 5) {
        hi_put_u16(req, 6, in->p1);
        hi_put_u16(req, 8, in->p2);
    }
    // The low byte of kind is sent a second time with its bits inverted: kind 5 gives 0xFA.
    // ETF_WriteEfuseData does the same at offset 12, so the two positions must not be mixed up.
    req[11] = (uint8_t)~(in->kind & 0xFF);
    std::vector<uint8_t> cnf(12u + in->size);
    int rc = Adapter_Request(ctx, req, cnf.data(), (uint32_t)cnf.size());
    if (rc != 0) return rc;
    uint32_t status = hi_get_u32(cnf.data(), 4);
    hi_put_u32(out, 0, status);
    out[4] = cnf[10];
    memcpy(out + 5, cnf.data() + 12, in->size);
    if (status != 6) etf_report_efuse_status(ctx, status);
    return (int)status;
}

// in is a packed record: kind at 0, two 16-bit fields at 2 and 4 that are used for kind 5, one
// byte at 8 and six data bytes from 9. The caller must supply at least 15 bytes, since no length
// is passed.
int ETF_WriteEfuseData(EtfContext *ctx, const uint8_t *in) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    if (in == nullptr) return ETF_ERR_INVALID_ARG;
    uint16_t kind = hi_get_u16(in, 0);
    uint8_t req[96];
    hi_msg_init(req, sizeof(req), 0x2C);
    hi_put_u16(req, 4, kind);
    if (kind == 5) {
        hi_put_u16(req, 6, hi_get_u16(in, 2));
        hi_put_u16(req, 8, hi_get_u16(in, 4));
    }
    req[10] = in[8];
    req[12] = (uint8_t)~(kind & 0xFF);
    memcpy(req + 13, in + 9, 6);
    uint8_t cnf[96];
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    if (rc != 0) return rc;
    uint32_t status = hi_get_u32(cnf, 4);
    etf_report_efuse_status(ctx, status);
    // With this status the confirm also brings back six bytes from offset 11, which are printed so
    // the user can see what is already stored.
    if (status == 7) {
        printf("MAC Address has been written before! Data is : ");
        printf("%02x:%02x:%02x:%02x:%02x:%02x\n", cnf[11], cnf[12], cnf[13], cnf[14], cnf[15], cnf[16]);
        puts("You can use cmd 'etf write_efuse MAC_F [mac_addr]' to force writting!");
    }
    return (int)status;
}

// The confirm states its own data length at offset 8, with the data from offset 12. At most 1036 -
// 12 = 1024 bytes are delivered per call, even if length is larger, and the number copied is not
// passed back.
int ETF_ReadRegType(EtfContext *ctx, uint32_t region, uint32_t address, uint32_t length, uint8_t *out) {
    ETF_NEED_CTX("ETF_ReadRegType");
    if (out == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_ReadRegType");
    uint8_t req[16];
    hi_msg_init(req, sizeof(req), 0x3F6);
    hi_put_u32(req, 4, region);
    hi_put_u32(req, 8, address);
    hi_put_u32(req, 12, length);
    uint8_t cnf[1036];
    int rc = request_status(ctx, req, cnf, sizeof(cnf));
    uint32_t n = hi_get_u32(cnf, 8);
    // Bounded by the caller's buffer and by what a confirm can carry.
    if (n > length) n = length;
    if (n > sizeof(cnf) - 12) n = sizeof(cnf) - 12;
    memcpy(out, cnf + 12, n);
    return reported(ctx, rc, "ETF_ReadRegType");
}

// region and address sit 4 bytes further back than in ETF_ReadRegType, because a word of all ones
// comes first.
int ETF_WriteRegType(EtfContext *ctx, uint32_t region, uint32_t address, const uint32_t *value) {
    ETF_NEED_CTX("ETF_WriteRegType");
    if (value == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_WriteRegType");
    uint8_t req[20];
    hi_msg_init(req, sizeof(req), 0x3F7);
    hi_put_u32(req, 4, 0xFFFFFFFFu);
    hi_put_u32(req, 8, region);
    hi_put_u32(req, 12, address);
    hi_put_u32(req, 16, *value);
    uint8_t cnf[20];
    return reported(ctx, request_status(ctx, req, cnf, sizeof(cnf)), "ETF_WriteRegType");
}

int ETF_ReadMemory(EtfContext *ctx, uint32_t address, uint32_t count, uint8_t *out) {
    ETF_NEED_CTX("ETF_ReadMemory");
    return reported(ctx, read_memory(ctx, address, count, out), "ETF_ReadMemory");
}

int ETF_WriteMemory(EtfContext *ctx, uint32_t address, uint32_t value) {
    ETF_NEED_CTX("ETF_WriteMemory");
    return reported(ctx, write_memory(ctx, address, value), "ETF_WriteMemory");
}

// Writes a byte range of any alignment in messages as large as the buffers allow. A start that is
// not a multiple of 4 is handled by placing the data the same distance into the payload. A count
// of 0 succeeds without a request.
int ETF_WriteMemoryRange(EtfContext *ctx, uint32_t address, const uint8_t *data, uint32_t count) {
    ETF_NEED_CTX("ETF_WriteMemoryRange");
    if (data == nullptr && count > 0) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_WriteMemoryRange");
    // The message must fit both the module's input buffer and one netlink frame, so the smaller
    // limit decides.
    uint32_t buf_size = ctx->input_buffer_size < kMaxNetlinkMsg ? ctx->input_buffer_size : kMaxNetlinkMsg;
    // From 17 bytes on, room is at least 4 while skip is at most 3, so each round moves at least
    // one byte and the loop ends.
    if (buf_size <= 16) return reported(ctx, ETF_ERR_NO_MEMORY, "ETF_WriteMemoryRange");
    uint8_t *req = (uint8_t *)malloc(buf_size);
    if (req == nullptr) return reported(ctx, ETF_ERR_NO_MEMORY, "ETF_WriteMemoryRange");
    // Room for data and alignment bytes so that the padded message still fits the buffer.
    const uint32_t room = (buf_size - 12) & ~3u;
    int rc = 0;
    for (uint32_t done = 0; done < count;) {
        uint32_t addr = address + done;
        uint32_t skip = addr % 4;
        uint32_t n = count - done;
        // Since room is a multiple of 4, a full first chunk ends on a 4-byte boundary, and the
        // chunks after it have a skip of 0.
        if (n > room - skip) n = room - skip;
        uint32_t field = skip + n;
        // The payload is padded to whole words. For addr 0x1002 and 5 bytes, skip is 2, field is 7
        // and len is 12 + 8 = 20. The size field gets the unpadded 7.
        uint16_t len = (uint16_t)(12 + ((field + 3) & ~3u));
        hi_msg_init(req, len, 0x01);
        hi_put_u32(req, 4, addr);
        hi_put_u16(req, 8, (uint16_t)field);
        hi_put_u16(req, 10, 0);
        memcpy(req + 12 + skip, data + done, n);
        uint8_t cnf[8];
        rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
        if (rc != 0) break;
        done += n;
    }
    free(req);
    return reported(ctx, rc, "ETF_WriteMemoryRange");
}

// Writes words to consecutive addresses, up to 256 per request, and moves the address on by 4
// bytes per word. It stops at the first failure and leaves earlier chunks written. A count of 0 is
// a success here, while the RegsterEx calls refuse it.
int ETF_WriteRegBlk(EtfContext *ctx, uint32_t address, const uint32_t *words, uint32_t count) {
    ETF_NEED_CTX("ETF_WriteRegBlk");
    if (words == nullptr && count > 0) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_WriteRegBlk");
    int rc = 0;
    uint8_t req[12 + 4 * kRegWordsPerChunk];
    for (uint32_t done = 0; done < count && rc == 0;) {
        uint32_t n = count - done < kRegWordsPerChunk ? count - done : kRegWordsPerChunk;
        hi_msg_init(req, (uint16_t)(12 + 4 * n), 0x01);
        hi_put_u32(req, 4, address + 4 * done);
        hi_put_u16(req, 8, (uint16_t)(4 * n));
        hi_put_u16(req, 10, kByteEnable);
        for (uint32_t i = 0; i < n; ++i) hi_put_u32(req, 12 + 4 * i, words[done + i]);
        uint8_t cnf[8];
        rc = request_status(ctx, req, cnf, sizeof(cnf));
        done += n;
    }
    return reported(ctx, rc, "ETF_WriteRegBlk");
}

int ETF_HwWriteReg(EtfContext *ctx, uint32_t address, uint32_t value) {
    ETF_NEED_CTX("ETF_HwWriteReg");
    uint8_t req[12];
    hi_msg_init(req, sizeof(req), 0x08);
    hi_put_u32(req, 4, address);
    hi_put_u32(req, 8, value);
    uint8_t cnf[16];
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    // The confirm of requests 0x07 and 0x08 has its status at offset 12, not 4, so request_status
    // would read the wrong word.
    if (rc == 0) rc = (int)hi_get_u32(cnf, 12);
    return reported(ctx, rc, "ETF_HwWriteReg");
}

int ETF_HwReadReg(EtfContext *ctx, uint32_t address, uint32_t *value) {
    ETF_NEED_CTX("ETF_HwReadReg");
    if (value == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_HwReadReg");
    uint8_t req[12];
    hi_msg_init(req, sizeof(req), 0x07);
    hi_put_u32(req, 4, address);
    // The second word is filled with ones on a read; on a write the same place carries the value.
    hi_put_u32(req, 8, 0xFFFFFFFFu);
    uint8_t cnf[16];
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    if (rc == 0) {
        *value = hi_get_u32(cnf, 8);
        rc = (int)hi_get_u32(cnf, 12);
    }
    return reported(ctx, rc, "ETF_HwReadReg");
}

// Reads registers at unrelated addresses, sending a list of addresses instead of a range.
// values[i] belongs to addresses[i]. 300 addresses take two requests, of 256 and 44.
int ETF_ReadRegsterEx(EtfContext *ctx, const uint32_t *addresses, uint32_t *values, uint32_t count) {
    ETF_NEED_CTX("ETF_ReadRegsterEx");
    if (addresses == nullptr || values == nullptr || count == 0) {
        return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_ReadRegsterEx");
    }
    int status = 0;
    uint8_t req[8 + 4 * kRegWordsPerChunk];
    // Room for a full chunk: 8 + 4 * 256 = 1032 bytes.
    uint8_t cnf[1032];
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done < kRegWordsPerChunk ? count - done : kRegWordsPerChunk;
        hi_msg_init(req, (uint16_t)(8 + 4 * n), 0x05);
        hi_put_u16(req, 4, (uint16_t)n);
        hi_put_u16(req, 6, kByteEnable);
        for (uint32_t i = 0; i < n; ++i) hi_put_u32(req, 8 + 4 * i, addresses[done + i]);
        int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
        if (rc != 0) return reported(ctx, rc, "ETF_ReadRegsterEx");
        status = (int)hi_get_u32(cnf, 4);
        for (uint32_t i = 0; i < n; ++i) values[done + i] = hi_get_u32(cnf, 8 + 4 * i);
        done += n;
    }
    return reported(ctx, status, "ETF_ReadRegsterEx");
}

int ETF_WriteRegsterEx(EtfContext *ctx, const uint32_t *addresses, const uint32_t *values, uint32_t count) {
    ETF_NEED_CTX("ETF_WriteRegsterEx");
    if (addresses == nullptr || values == nullptr || count == 0) {
        return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_WriteRegsterEx");
    }
    int rc = 0;
    uint8_t req[1032];
    for (uint32_t done = 0; done < count && rc == 0;) {
        uint32_t n = count - done < kRegPairsPerChunk ? count - done : kRegPairsPerChunk;
        // The message has its full length even for a short last chunk, because the values start at
        // the fixed offset 520. The count at offset 4 tells how many entries are valid.
        hi_msg_init(req, sizeof(req), 0x06);
        hi_put_u16(req, 4, (uint16_t)n);
        hi_put_u16(req, 6, kByteEnable);
        for (uint32_t i = 0; i < n; ++i) {
            hi_put_u32(req, 8 + 4 * i, addresses[done + i]);
            hi_put_u32(req, 520 + 4 * i, values[done + i]);
        }
        uint8_t cnf[8];
        rc = request_status(ctx, req, cnf, sizeof(cnf));
        done += n;
    }
    return reported(ctx, rc, "ETF_WriteRegsterEx");
}

int ETF_ReadRegister(EtfContext *ctx, uint32_t address, uint32_t *value) {
    ETF_NEED_CTX("ETF_ReadRegister");
    return reported(ctx, read_register(ctx, address, value), "ETF_ReadRegister");
}

int ETF_WriteRegister(EtfContext *ctx, uint32_t address, uint32_t value) {
    ETF_NEED_CTX("ETF_WriteRegister");
    return reported(ctx, write_memory(ctx, address, value), "ETF_WriteRegister");
}

// Reading goes through plain memory at mib_base + offset, while ETF_SetMib sends the bare offset
// in a request of its own. Both want an offset that is a multiple of 4.
int ETF_GetMib(EtfContext *ctx, uint32_t offset, uint32_t *value) {
    ETF_NEED_CTX("ETF_GetMib");
    if (offset % 4 != 0 || value == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_GetMib");
    return reported(ctx, read_register(ctx, ctx->mib_base + offset, value), "ETF_GetMib");
}

int ETF_SetMib(EtfContext *ctx, uint32_t offset, uint32_t value) {
    ETF_NEED_CTX("ETF_SetMib");
    if (offset % 4 != 0) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_SetMib");
    uint8_t req[16];
    hi_msg_init(req, sizeof(req), 0x26);
    hi_put_u32(req, 4, offset);
    hi_put_u32(req, 8, value);
    uint8_t cnf[8];
    return reported(ctx, request_status(ctx, req, cnf, sizeof(cnf)), "ETF_SetMib");
}

int ETF_SetComBusMode(EtfContext *ctx, uint32_t mode) {
    ETF_NEED_CTX("ETF_SetComBusMode");
    if (mode > 2) return ETF_ERR_INVALID_ARG;
    return reported(ctx, set_combus(ctx, mode), "ETF_SetComBusMode");
}

int ETF_GetComBusMode(EtfContext *ctx, uint32_t *mode) {
    ETF_NEED_CTX("ETF_GetComBusMode");
    if (mode == nullptr) return ETF_ERR_INVALID_ARG;
    return reported(ctx, get_combus(ctx, mode), "ETF_GetComBusMode");
}

int ETF_ReadRegisterRfAccess(EtfContext *ctx, uint32_t address, uint32_t selector, uint32_t *value) {
    ETF_NEED_CTX("ETF_ReadRegisterRfAccess");
    return reported(ctx, read_register_rf(ctx, address, selector, value), "ETF_ReadRegisterRfAccess");
}

int ETF_BlockRegInit(EtfContext *ctx, const char *file) {
    ETF_NEED_CTX("ETF_BlockRegInit");
    return reported(ctx, block_reg_init(ctx, file), "ETF_BlockRegInit");
}

// Reads each register named in address_file and writes one address,value line per register to
// out_file. A nonzero rf_access selects read_register_rf with selector; the bus mode must then be
// set by the caller, as ETF_DumpRegistersToFileRfAccess does.
int ETF_DumpRegistersToFileProcess(EtfContext *ctx, const char *address_file, const char *out_file, int rf_access,
                                   uint32_t selector) {
    ETF_NEED_CTX("ETF_DumpRegistersToFileProcess");
    if (address_file == nullptr || out_file == nullptr) {
        return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_DumpRegistersToFileProcess");
    }
    uint32_t size = 0;
    uint8_t *text = etf_read_file(ctx, address_file, &size);
    if (text == nullptr) return reported(ctx, ETF_ERR_FILE, "ETF_DumpRegistersToFileProcess");
    etf_strip_comments((char *)text, &size);
    // An address needs at least one digit, plus a separator before the next one, so size / 2 + 1
    // entries are enough: "a b" has 3 characters and gives 2 addresses.
    std::vector<uint32_t> addresses(size / 2 + 1);
    uint32_t count = 0;
    int prc = etf_parse_reg_addresses((const char *)text, size, addresses.data(), (uint32_t)addresses.size(), &count);
    free(text);
    if (prc != 0) return reported(ctx, ETF_ERR_FILE, "ETF_DumpRegistersToFileProcess");
    char path[4096];
    // Opened after the address list has been accepted, so a bad list does not empty an existing
    // output file.
    FILE *f = etf_map_path(out_file, path, sizeof(path)) ? fopen(path, "wt") : nullptr;
    if (f == nullptr) return reported(ctx, ETF_ERR_FILE, "ETF_DumpRegistersToFileProcess");
    std::vector<uint32_t> values(count);
    int rc = 0;
    uint32_t read = 0;
    for (; read < count; ++read) {
        rc = rf_access ? read_register_rf(ctx, addresses[read], selector, &values[read])
                       : read_register(ctx, addresses[read], &values[read]);
        if (rc != 0) break;
    }
    bool write_ok = true;
    // Runs up to read and not count: after a failed register the lines for those read before it
    // are still written, and rc keeps the failure.
    for (uint32_t i = 0; i < read; ++i) {
        if (fprintf(f, "0x%08x,0x%08x\n", addresses[i] & 0xFFFF, values[i] & 0xFFFF) < 0) write_ok = false;
    }
    // Output is buffered, so a full disk may show up no earlier than here. A write error is
    // reported if no register read failed before.
    if (fclose(f) != 0) write_ok = false;
    if (rc == 0 && !write_ok) rc = ETF_ERR_FILE;
    return reported(ctx, rc, "ETF_DumpRegistersToFileProcess");
}

int ETF_DumpRegistersToFile(EtfContext *ctx, const char *address_file, const char *out_file) {
    return ETF_DumpRegistersToFileProcess(ctx, address_file, out_file, 0, 0);
}

// Reads word by word, one request each, with the bus switched once around the whole loop. The
// address must be a multiple of 4, or read_register_rf refuses it; count need not be.
int ETF_ReadMemoryRfAccess(EtfContext *ctx, uint32_t address, uint32_t count, uint8_t *out, uint32_t selector) {
    ETF_NEED_CTX("ETF_ReadMemoryRfAccess");
    if (out == nullptr) return reported(ctx, ETF_ERR_INVALID_ARG, "ETF_ReadMemoryRfAccess");
    int rc = with_rf_access(ctx, [&]() {
        for (uint32_t done = 0; done < count; done += 4) {
            uint32_t v = 0;
            int r = read_register_rf(ctx, address + done, selector, &v);
            if (r != 0) return r;
            uint8_t b[4];
            hi_put_u32(b, 0, v);
            // The last word may be needed in part: a count of 6 takes two reads and copies 4 and
            // then 2 bytes, so out is not written past count.
            memcpy(out + done, b, count - done < 4 ? count - done : 4);
        }
        return 0;
    });
    return reported(ctx, rc, "ETF_ReadMemoryRfAccess");
}

// Uses the same memory write as ETF_WriteMemory; the difference lies in the bus mode during the
// request.
int ETF_WriteMemoryRfAccess(EtfContext *ctx, uint32_t address, uint32_t value) {
    ETF_NEED_CTX("ETF_WriteMemoryRfAccess");
    int rc = with_rf_access(ctx, [&]() { return write_memory(ctx, address, value); });
    return reported(ctx, rc, "ETF_WriteMemoryRfAccess");
}

int ETF_BlockRegInitRfAccess(EtfContext *ctx, const char *file) {
    ETF_NEED_CTX("ETF_BlockRegInitRfAccess");
    int rc = with_rf_access(ctx, [&]() { return block_reg_init(ctx, file); });
    return reported(ctx, rc, "ETF_BlockRegInitRfAccess");
}

int ETF_DumpRegistersToFileRfAccess(EtfContext *ctx, const char *address_file, const char *out_file,
                                    uint32_t selector) {
    ETF_NEED_CTX("ETF_DumpRegistersToFileRfAccess");
    // The inner call reports its own result as well, so a run that reaches it gives two result
    // lines, the second one including the bus restore.
    int rc = with_rf_access(
        ctx, [&]() { return ETF_DumpRegistersToFileProcess(ctx, address_file, out_file, 1, selector); });
    return reported(ctx, rc, "ETF_DumpRegistersToFileRfAccess");
}

int WriteBufferIntoBinaryFile(const uint8_t *buf, uint32_t len, const char *file) {
    char path[4096];
    int rc = 0;
    // The buffer is checked before the open, so a null buf with a nonzero len does not empty an
    // existing file. With len 0 a null buf is fine and an empty file is made.
    FILE *f = (buf != nullptr || len == 0) && etf_map_path(file, path, sizeof(path)) ? fopen(path, "wb") : nullptr;
    if (f == nullptr) {
        rc = ETF_ERR_FILE;
    } else {
        if (fwrite(buf, 1, len, f) != len) rc = ETF_ERR_FILE;
        // Closing writes out what is still buffered, so its failure counts as a failed write.
        if (fclose(f) != 0) rc = ETF_ERR_FILE;
    }
    etf_report_result(nullptr, rc, "WriteBufferIntoBinaryFile");
    return rc;
}
