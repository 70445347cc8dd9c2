// Register tables kept process-wide for the API's table routines.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "etf_api.h"

// Shared by all routines below: etf_regtable_load fills the table, and the others walk only its
// first g_etf_reg_count entries. Nothing here locks it, so a load must not run beside another
// routine.
etf_reg_entry g_etf_reg_table[ETF_REGTABLE_MAX];
uint32_t g_etf_reg_count = 0;

namespace {

// Length of the run of entries from i whose addresses climb by 4.
uint32_t run_length(uint32_t i) {
    // The entry at i counts without a check, so i must be below g_etf_reg_count. The result is at
    // least 1, which keeps the callers' loops moving. Addresses 0x100, 0x104, 0x10C give 2 from i
    // = 0.
    uint32_t n = 1;
    while (i + n < g_etf_reg_count && g_etf_reg_table[i + n].address == g_etf_reg_table[i + n - 1].address + 4) ++n;
    return n;
}

// On success p moves behind the digits, so a second call finds the next number: "hex10 = hex1F"
// yields 0x10, then 0x1F. On failure p and *out stay as they were.
bool parse_hex_after(const char *&p, uint32_t *out) {
    const char *h = strstr(p, "hex");
    if (h == nullptr) return false;
    h += 3;
    char *end = nullptr;
    unsigned long v = strtoul(h, &end, 16);
    if (end == h) return false;
    *out = (uint32_t)v;
    p = end;
    return true;
}

}  // namespace

int etf_regtable_load(const char *file) {
    char path[4096];
    FILE *f = etf_map_path(file, path, sizeof(path)) ? fopen(path, "r") : nullptr;
    if (f == nullptr) return ETF_ERR_FILE;
    // Emptied only once the file is open, so a failed open keeps the old table. A malformed line
    // later ends the load with the entries before it kept.
    g_etf_reg_count = 0;
    char line[512];
    int rc = 0;
    while (fgets(line, sizeof(line), f) != nullptr && g_etf_reg_count < ETF_REGTABLE_MAX) {
        const char *p = line;
        while (*p && isspace((unsigned char)*p)) ++p;
        if (*p == '\0') continue;
        etf_reg_entry e;
        // Clears read_back and the name bytes behind the copied ones.
        memset(&e, 0, sizeof(e));
        size_t n = 0;
        while (p[n] && isgraph((unsigned char)p[n])) ++n;
        if (n > ETF_REGTABLE_NAME_LEN) {
            rc = ETF_ERR_FILE;
            break;
        }
        memcpy(e.name, p, n);
        p += n;
        if (!parse_hex_after(p, &e.address) || !parse_hex_after(p, &e.value)) {
            rc = ETF_ERR_FILE;
            break;
        }
        g_etf_reg_table[g_etf_reg_count++] = e;
    }
    fclose(f);
    return rc;
}

int etf_regtable_write(EtfContext *ctx) {
    for (uint32_t i = 0; i < g_etf_reg_count;) {
        // Each run goes out as one block write. The first failure ends the loop with the earlier
        // runs already written.
        uint32_t n = run_length(i);
        std::vector<uint32_t> words(n);
        for (uint32_t k = 0; k < n; ++k) words[k] = g_etf_reg_table[i + k].value;
        int rc = ETF_WriteRegBlk(ctx, g_etf_reg_table[i].address, words.data(), n);
        if (rc != 0) return rc;
        i += n;
    }
    return 0;
}

int etf_regtable_read(EtfContext *ctx) {
    for (uint32_t i = 0; i < g_etf_reg_count;) {
        uint32_t n = run_length(i);
        std::vector<uint8_t> bytes(4 * n);
        int rc = ETF_ReadMemory(ctx, g_etf_reg_table[i].address, 4 * n, bytes.data());
        if (rc != 0) return rc;
        for (uint32_t k = 0; k < n; ++k) g_etf_reg_table[i + k].read_back = hi_get_u32(bytes.data(), 4 * k);
        i += n;
    }
    return 0;
}

int etf_regtable_verify(EtfContext *ctx, uint32_t *mismatches) {
    if (mismatches) *mismatches = 0;
    if (g_etf_reg_count == 0) return 0;
    std::vector<uint32_t> addresses(g_etf_reg_count), values(g_etf_reg_count), back(g_etf_reg_count);
    for (uint32_t i = 0; i < g_etf_reg_count; ++i) {
        addresses[i] = g_etf_reg_table[i].address;
        values[i] = g_etf_reg_table[i].value;
    }
    int rc = ETF_WriteRegsterEx(ctx, addresses.data(), values.data(), g_etf_reg_count);
    if (rc == 0) rc = ETF_ReadRegsterEx(ctx, addresses.data(), back.data(), g_etf_reg_count);
    if (rc != 0) return rc;
    // A mismatch is only counted; the return value stays 0.
    for (uint32_t i = 0; i < g_etf_reg_count; ++i) {
        g_etf_reg_table[i].read_back = back[i];
        if (back[i] != values[i] && mismatches) ++*mismatches;
    }
    return 0;
}

int etf_regtable_save(const char *file) {
    char path[4096];
    FILE *f = etf_map_path(file, path, sizeof(path)) ? fopen(path, "w+") : nullptr;
    if (f == nullptr) return ETF_ERR_FILE;
    bool ok = true;
    for (uint32_t i = 0; i < g_etf_reg_count; ++i) {
        const etf_reg_entry &e = g_etf_reg_table[i];
        // Saves read_back, not value, so a read or verify must come first; freshly loaded entries
        // print hex0. Both numbers are cut to their low 16 bits.
        if (fprintf(f, "%s\thex%08X = hex%X\n", e.name, e.address & 0xFFFF, e.read_back & 0xFFFF) < 0) ok = false;
    }
    // Buffered text may reach the disk only here, so a write error can first show in fclose.
    if (fclose(f) != 0) ok = false;
    return ok ? 0 : ETF_ERR_FILE;
}
