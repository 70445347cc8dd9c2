// The module's SDD (configuration data): reading elements from the driver, reading, printing and patching
// the SDD file the driver uses, and sending SDD data.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "etf_api.h"

namespace {

const uint32_t kSddPathMax = 64;  // the path slot of the 0x3E3 confirm (76 - 12)

// Reads one element of the SDD the driver holds (0x3F9); the confirm is left in cnf (1036 bytes).
int read_driver_element(EtfContext *ctx, uint8_t id, uint8_t *cnf) {
    // Four header bytes, a zero byte and the element id.
    uint8_t req[6];
    hi_msg_init(req, sizeof(req), 0x3F9);
    req[4] = 0;
    req[5] = id;
    int rc = Adapter_Request(ctx, req, cnf, 1036);
    // A transport failure wins; otherwise the result is the status word the driver put at offset 4
    // of the confirm.
    return rc != 0 ? rc : (int)hi_get_u32(cnf, 4);
}

// The path of the driver's SDD file; 0 with *len > 0 on success.
int get_sdd_path(EtfContext *ctx, char *path, uint32_t size, uint32_t *len) {
    *len = 0;
    uint8_t req[16];
    hi_msg_init(req, sizeof(req), 0x3E3);
    uint8_t cnf[76];
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    if (rc != 0) {
        return rc;
    }
    // The length the driver claims is not used as it stands: it is cut to the bytes the message
    // carries behind its 12-byte head, to the path slot and to the caller's buffer. A claim of 40
    // in a message of 30 bytes becomes 18.
    uint32_t n = hi_get_u32(cnf, 8);
    uint32_t carried = hi_msg_len(cnf) > 12 ? hi_msg_len(cnf) - 12u : 0u;
    if (n > carried) n = carried;
    if (n > kSddPathMax) n = kSddPathMax;
    // Keeps one byte for the terminator; size must be at least 1, or size - 1 would wrap.
    if (n + 1 > size) n = size - 1;
    if (n == 0) {
        puts("get sdd path error!");
        return -1;
    }
    memcpy(path, cnf + 12, n);
    path[n] = '\0';
    *len = n;
    return 0;
}

// One opened SDD file. element points into data of the same struct, so a copied struct would still
// refer to the first one's buffer. A null element means it was not found; offset is the position
// of the element's id byte and is meaningful only when element is set.
struct SddFile {
    char path[SDD_READ_MAX];
    uint8_t data[SDD_READ_MAX];
    int size;
    uint32_t offset;
    const uint8_t *element;
    uint32_t element_len;
};

// The patching sequence: driver's path, first 1024 bytes of the file, the element. Returns non-zero when
// no path could be had (nothing is opened then).
int open_sdd(EtfContext *ctx, uint8_t id, SddFile *f) {
    // Leaves element null and element_len 0, which is what callers see when the file cannot be
    // read.
    memset(f, 0, sizeof(*f));
    uint32_t len = 0;
    int rc = get_sdd_path(ctx, f->path, sizeof(f->path), &len);
    if (rc != 0) {
        etf_report_result(ctx, rc, "ETF_GetSddPatch");
        return rc;
    }
    printf("sdd_path = %s\n", f->path);
    // A failed or empty read does not fail open_sdd. Callers have to look at size or element
    // before they use the rest.
    f->size = sdd_read_file(0, f->path, f->data, sizeof(f->data));
    if (f->size > 0) {
        f->offset = sdd_find_element(f->data, (uint32_t)f->size, id, &f->element, &f->element_len);
    }
    return 0;
}

// write may take only part of the data, so the loop goes on from where it stopped. After false, an
// unknown part has been written, and the caller has to discard the output.
bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace

// Answers from the version bytes Adapter_Start took out of the SDD image, without asking the
// driver; ETF_GetSddVeresion below does ask it.
int ETF_GetSddVersion(EtfContext *ctx, uint8_t *major, uint8_t *minor) {
    if (ctx == nullptr) return ETF_ERR_NO_CONTEXT;
    if (major == nullptr || minor == nullptr) return ETF_ERR_INVALID_ARG;
    *major = ctx->sdd_version[0];
    *minor = ctx->sdd_version[1];
    return 0;
}

int ETF_GetSddVeresion(EtfContext *ctx, uint8_t *version) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_GetSddVeresion");
        return ETF_ERR_NO_CONTEXT;
    }
    if (version == nullptr) {
        etf_report_result(ctx, ETF_ERR_INVALID_ARG, "ETF_GetSddVeresion");
        return ETF_ERR_INVALID_ARG;
    }
    uint8_t cnf[1036];
    int rc = read_driver_element(ctx, SDD_ELEMENT_VERSION, cnf);
    // The two version bytes are folded into one decimal number: 2 and 4 give 24. On failure
    // *version is left untouched.
    if (rc == 0) {
        *version = (uint8_t)(cnf[12] * 10 + cnf[13]);
    }
    etf_report_result(ctx, rc, "ETF_GetSddVeresion");
    return rc;
}

int ETF_GetOpPwrAuto_Dbm(EtfContext *ctx, uint32_t index, float *dbm, uint8_t element) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_GetOpPwrAuto_Dbm");
        return ETF_ERR_NO_CONTEXT;
    }
    // Twelve values of two bytes each; index 11 reads bytes 34 and 35 of the confirm, well inside
    // its 1036.
    if (index > 11 || dbm == nullptr) {
        etf_report_result(ctx, ETF_ERR_INVALID_ARG, "ETF_GetOpPwrAuto_Dbm");
        return ETF_ERR_INVALID_ARG;
    }
    uint8_t cnf[1036];
    int rc = read_driver_element(ctx, element, cnf);
    // The word at offset 8 must announce at least the 24 bytes of all twelve values. With a
    // shorter element *dbm keeps what the caller put there.
    if (rc == 0 && hi_get_u32(cnf, 8) >= 24) {
        // Values are in sixteenths, and SDD versions up to 24 carry an extra 3. A raw 320 is 20.0,
        // which becomes 17.0 for version 24 and stays 20.0 for version 25.
        float offset = g_cli_param.sdd_version <= 24 ? 3.0f : 0.0f;
        *dbm = (float)hi_get_u16(cnf, 12 + 2 * index) / 16.0f - offset;
    }
    etf_report_result(ctx, rc, "ETF_GetOpPwrAuto_Dbm");
    return rc;
}

int ETF_GetSddPatch(EtfContext *ctx, char *path) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_GetSddPatch");
        return ETF_ERR_NO_CONTEXT;
    }
    if (path == nullptr) {
        etf_report_result(ctx, ETF_ERR_INVALID_ARG, "ETF_GetSddPatch");
        return ETF_ERR_INVALID_ARG;
    }
    uint32_t len = 0;
    // The caller's buffer must hold 65 bytes, the longest path and its terminator. On success the
    // function returns the path length rather than 0.
    int rc = get_sdd_path(ctx, path, kSddPathMax + 1, &len);
    if (rc != 0) {
        etf_report_result(ctx, rc, "ETF_GetSddPatch");
        return rc;
    }
    return (int)len;
}

// Returns the number of bytes read, or -1 when the path cannot be mapped or opened. A file longer
// than max is cut at max, and a read error ends the loop with the bytes gathered so far.
int sdd_read_file(int dump, const char *path, uint8_t *buf, uint32_t max) {
    char mapped[4096];
    int fd = etf_map_path(path, mapped, sizeof(mapped)) ? open(mapped, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        printf("open \"%s\" is failure!\n", path ? path : "");
        return -1;
    }
    uint32_t got = 0;
    // read may deliver less than asked for, so it is repeated until the buffer is full or the file
    // ends.
    while (got < max) {
        ssize_t n = read(fd, buf + got, max - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (uint32_t)n;
    }
    if (dump) {
        sdd_dump(buf, got);
    }
    close(fd);
    return (int)got;
}

void sdd_dump(const uint8_t *data, uint32_t len) {
    printf("sddLength = %d\n", (int)len);
    for (uint32_t i = 0; i < len; ++i) {
        if (i % 16 == 0) {
            if (i != 0) printf("\n");
            // The label is the row number, not the byte offset: the row that starts at byte 32 is
            // labelled 00000002h.
            printf("%08xh:  ", i / 16);
        }
        printf("%02x  ", data[i]);
    }
    printf("\n");
}

// Walks a list of elements, each an id byte, a length byte and that many data bytes, and stops at
// the first match. In 01 02 AA BB 05 01 CC, id 5 is found at 4, with its data at 6 and length 1.
// Without a match the two outputs are not written, so callers preset them and test the pointer;
// the returned position is then merely where the walk ended.
uint32_t sdd_find_element(const uint8_t *data, uint32_t len, uint8_t id, const uint8_t **element_data,
                          uint32_t *element_len) {
    uint32_t pos = 0;
    while (pos < len) {
        // The checks subtract from len, which is above pos here, so no sum can wrap.
        if (len - pos < 2) break;
        uint32_t n = data[pos + 1];
        if (len - pos - 2 < n) break;  // an element cut off by the end is not there
        if (data[pos] == id) {
            if (element_data) *element_data = data + pos + 2;
            if (element_len) *element_len = n;
            return pos;
        }
        pos += 2 + n;
    }
    return pos;
}

// offset is the position of the element's id byte. Its id and length bytes are kept and only the
// data behind them is replaced, so len must not exceed the element's own length, or the next
// element would be overwritten.
int sdd_write_element(const uint8_t *data, uint32_t len, uint32_t offset, const char *path) {
    // The file is rewritten whole into a temporary file that replaces it, so a failure part-way never
    // leaves the module with a torn configuration.
    char mapped[4096];
    int fd = etf_map_path(path, mapped, sizeof(mapped)) ? open(mapped, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        printf("open \"%s\" is failure!\n", path ? path : "");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        close(fd);
        return -1;
    }
    std::vector<uint8_t> content((size_t)st.st_size);
    size_t got = 0;
    while (got < content.size()) {
        ssize_t n = read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    // If the file gave fewer bytes than fstat announced, the bounds check below works on what was
    // really read.
    content.resize(got);
    // Summed in 64 bits, because a 32-bit offset near the maximum would wrap to a small number and
    // pass.
    if ((uint64_t)offset + 2 + len > content.size()) {
        return -1;
    }
    memcpy(content.data() + offset + 2, data, len);

    // The temporary file lies in the same directory because rename cannot cross file systems.
    // mkstemp puts the final name into tmp, which the rename and unlink below rely on.
    std::string tmp = std::string(mapped) + ".XXXXXX";
    int out = mkstemp(&tmp[0]);
    if (out < 0) {
        printf("open \"%s\" is failure!\n", tmp.c_str());
        return -1;
    }
    // mkstemp creates the file for its owner only, so the old permission bits are restored first.
    // The data is synced before the rename, so that a crash cannot leave the real name on
    // unwritten contents.
    bool ok = fchmod(out, st.st_mode & 07777) == 0 && write_all(out, content.data(), content.size()) &&
              fsync(out) == 0;
    // close stands first so that it runs even when a step before it failed.
    ok = close(out) == 0 && ok;
    if (!ok || rename(tmp.c_str(), mapped) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    // dirname may change its argument, so it gets a copy.
    std::vector<char> dir(mapped, mapped + strlen(mapped) + 1);
    int dfd = open(dirname(dir.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        // Makes the rename itself durable. The result is ignored because the file has already been
        // replaced.
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

int ETF_GetSddPower(EtfContext *ctx, uint8_t element, uint16_t *values12) {
    if (ctx == nullptr || values12 == nullptr) {
        int rc = ctx == nullptr ? ETF_ERR_NO_CONTEXT : ETF_ERR_INVALID_ARG;
        etf_report_result(ctx, rc, "ETF_GetSddPower");
        return rc;
    }
    SddFile f;
    int rc = open_sdd(ctx, element, &f);
    if (rc != 0) return rc;
    if (f.element == nullptr) {
        puts("Power_ies not found!");
        rc = -1;
    } else {
        // Values the element is too short for come out as zero: an element of 10 bytes gives five
        // values and seven zeros.
        uint8_t area[26] = {0};
        memcpy(area, f.element, f.element_len < sizeof(area) ? f.element_len : sizeof(area));
        for (int i = 0; i < 12; ++i) values12[i] = hi_get_u16(area, 2 * i);
    }
    etf_report_result(ctx, rc, "ETF_GetSddPower");
    return rc;
}

int ETF_SetSddPower(EtfContext *ctx, uint8_t element, const uint16_t *values12) {
    if (ctx == nullptr || values12 == nullptr) {
        int rc = ctx == nullptr ? ETF_ERR_NO_CONTEXT : ETF_ERR_INVALID_ARG;
        etf_report_result(ctx, rc, "ETF_SetSddPower");
        return rc;
    }
    SddFile f;
    int rc = open_sdd(ctx, element, &f);
    if (rc != 0) return rc;
    if (f.element != nullptr) {
        uint8_t area[26] = {0};
        uint32_t n = f.element_len < sizeof(area) ? f.element_len : (uint32_t)sizeof(area);
        memcpy(area, f.element, n);
        // Only values lying wholly inside the element are changed; with n = 10 that is i = 0 to 4.
        // A zero in values12 means keep the present value, so this call cannot store a zero.
        for (uint32_t i = 0; i < 12 && 2 * i + 2 <= n; ++i) {
            if (values12[i] != 0) hi_put_u16(area, 2 * i, values12[i]);
        }
        // All n bytes go back, including any behind the twelve values, which are still as read
        // from the file.
        rc = sdd_write_element(area, n, f.offset, f.path);
    }
    etf_report_result(ctx, rc, "ETF_SetSddPower");
    return rc;
}

int ETF_GetSddFreqOffset(EtfContext *ctx) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_GetSddFreqOffset");
        return ETF_ERR_NO_CONTEXT;
    }
    SddFile f;
    // open_sdd has already reported the reason.
    if (open_sdd(ctx, SDD_ELEMENT_FREQ_OFFSET, &f) != 0) return -1;
    if (f.size <= 0) {
        puts("Failed to read the SDD file!");
        return -1;
    }
    // Zero-filled, so an element shorter than four bytes can still be read as a full word.
    uint8_t value[4] = {0};
    if (f.element == nullptr) {
        puts("sdd freq offset not found!");
    } else {
        memcpy(value, f.element, f.element_len < 4 ? f.element_len : 4);
    }
    // The value is only printed; the return value tells whether the file could be read. A missing
    // element prints as 0.
    printf("sdd_freq_offset = %d\n", (int)hi_get_u32(value, 0));
    return 0;
}

int ETF_SetSddFreqOffset(EtfContext *ctx, uint16_t value) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_SetSddFreqOffset");
        return ETF_ERR_NO_CONTEXT;
    }
    SddFile f;
    int rc = open_sdd(ctx, SDD_ELEMENT_FREQ_OFFSET, &f);
    if (rc != 0) return rc;
    if (f.size <= 0) {
        puts("Failed to read the SDD file!");
        return -1;
    }
    if (f.element == nullptr) {
        puts("sdd freq offset not found!");
        return -1;
    }
    if (value > 127) {
        return 0;
    }
    uint8_t bytes[4] = {0};
    hi_put_u32(bytes, 0, value);
    // Cut to the element's length, so a two-byte element takes the first two bytes and its
    // neighbour stays intact.
    rc = sdd_write_element(bytes, f.element_len < 4 ? f.element_len : 4, f.offset, f.path);
    etf_report_result(ctx, rc, "ETF_SetSddFreqOffset");
    return rc;
}

int ETF_SddConfig(EtfContext *ctx, uint32_t selector) {
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_SddConfig");
        return ETF_ERR_NO_CONTEXT;
    }
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), 0x36);
    // Uses the same message id as ETF_DownloadSdd, with a selector byte in place of SDD data.
    req[4] = (uint8_t)selector;
    uint8_t cnf[8];
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    if (rc == 0) rc = (int)hi_get_u32(cnf, 4);
    etf_report_result(ctx, rc, "ETF_SddConfig");
    return rc;
}

int ETF_DownloadSdd(EtfContext *ctx, const char *path, uint8_t point, int write) {
    // Logging before the null check works because etf_log does not use the context.
    etf_log(ctx, "ETF_DownloadSdd(): pchSddFilePath=%s, bWriteSDD = %d\n", path ? path : "(null)", write);
    if (ctx == nullptr) {
        etf_report_result(nullptr, ETF_ERR_NO_CONTEXT, "ETF_DownloadSdd");
        return ETF_ERR_NO_CONTEXT;
    }
    if (write != 0 || path == nullptr) {
        etf_report_result(ctx, ETF_ERR_INVALID_ARG, "ETF_DownloadSdd");
        return ETF_ERR_INVALID_ARG;
    }
    std::vector<uint8_t> payload;
    if (path[0] == '\0') {
        // An empty path sends this fixed word alone, without the trailer added below.
        payload = {2, 0, 0, 0};
    } else if (path[0] == '^') {
        // The path text, with its caret and terminator, takes the place of the file's contents.
        // adapter_load_image, in contrast, drops the caret.
        payload.assign(path, path + strlen(path) + 1);
        etf_trace_output(ctx, "ETF_DownloadSdd",
                         "SDD file is on the remote device. SDD data not in message, Remove Server must intercept!\n");
    } else {
        uint32_t size = 0;
        uint8_t *data = etf_read_file(ctx, path, &size);
        if (data == nullptr) {
            etf_report_result(ctx, ETF_ERR_FILE, "ETF_DownloadSdd");
            return ETF_ERR_FILE;
        }
        // payload holds its own copy, so the buffer can be freed at once.
        payload.assign(data, data + size);
        free(data);
    }
    if (path[0] != '\0') {
        // The point byte is padded to a four-byte trailer: a file of 100 bytes makes a message of
        // 4 + 100 + 4 = 108.
        payload.push_back(point);
        payload.insert(payload.end(), 3, 0);
    }
    // The 16-bit length field must describe the whole message.
    if (payload.size() + 4 > HI_MSG_MAX_LEN) {
        etf_report_result(ctx, ETF_ERR_INVALID_ARG, "ETF_DownloadSdd");
        return ETF_ERR_INVALID_ARG;
    }
    std::vector<uint8_t> req(payload.size() + 4);
    hi_msg_init(req.data(), (uint16_t)req.size(), 0x36);
    memcpy(req.data() + 4, payload.data(), payload.size());
    uint8_t cnf[8];
    int rc = Adapter_Request(ctx, req.data(), cnf, sizeof(cnf));
    // As in ETF_SddConfig, the status word of the confirm counts only when the request itself went
    // through.
    if (rc == 0) rc = (int)hi_get_u32(cnf, 4);
    etf_report_result(ctx, rc, "ETF_DownloadSdd");
    return rc;
}
