// Memory and register commands, and the memory-dump thread of read_reg.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cli.h"
#include "cli_options.h"
#include "devroot.h"

// Reads and writes device memory and registers on command and prints what came back. The
// option-driven commands fill the shared g_test_settings through memory_option and then choose an
// ETF call by region or type, while the "<address> <value>" commands take their words straight
// from argv. Register reads are appended to the dump file, either once or by a background thread
// that polls two RAM buffers until the keyboard loop clears g_dump_running. The settings are
// global, so a value stays in force until something overwrites it.
FILE *g_cli_input = nullptr;

namespace {

const char kDumpFile[] = "/sdcard/ram.bin";
const uint32_t kMemBuf = 1024;
// The two buffers lie back to back: 0x01817C00 plus kRamMax (2560, or 0xA00) is 0x01818600. Their
// status words fill the 8 bytes just before the first buffer.
const uint32_t kRamAddr[2] = {0x01817C00u, 0x01818600u};
const uint32_t kRamStatus = 0x01817BF8u;
const uint32_t kRamMax = 2560;

// The dump thread runs while this is set; the keyboard loop clears it.
std::atomic<bool> g_dump_running{false};

// The prefix must be a lower-case "0x". strtoul stops at the first character that is no hex digit,
// so "0x" alone gives 0. On false the target keeps its old value.
bool hex_after_0x(const char *text, uint32_t *value) {
    if (text == nullptr || strncmp(text, "0x", 2) != 0) return false;
    *value = (uint32_t)strtoul(text + 2, nullptr, 16);
    return true;
}

// A region other than 0 or 1 takes the MIB base from the device context, or 0 while there is no
// context.
uint32_t region_address(uint32_t region) {
    switch (region) {
    case 0: return 0x89000000u;
    case 1: return 0x8ABB801Cu;
    default: return g_cli_state.ctx ? g_cli_state.ctx->mib_base : 0;
    }
}

// Returns true once the value is stored in g_test_settings. On false some cases also replace the
// stored value with a default: length 4, region 0 or type 0.
bool memory_option(int c, const char *value) {
    test_settings &s = g_test_settings;
    switch (c) {
    case 'a':
        if (!hex_after_0x(value, &s.mem_addr)) {
            puts("Address should be hex data, begin with '0x'!");
            return false;
        }
        printf("Memory start address set to 0x%08x!\n", s.mem_addr);
        return true;
    case 'd':
        if (value == nullptr || *value == '\0') {
            puts("No file input!");
            return false;
        }
        s.dest_path = value;
        printf("Dest file path is: %s!\n", value);
        return true;
    case 'l': {
        long v = atol(value);
        // Rounds up to whole words before the range check: 5 becomes 8, 1022 becomes 1024, and
        // 1025 becomes 1028 and is refused.
        if (v % 4 != 0) v += 4 - v % 4;
        if (v < 0 || v > (long)kMemBuf) {
            s.mem_length = 4;
            puts("Memory length should be 0 to 1024!");
            return false;
        }
        s.mem_length = (uint32_t)v;
        printf("Memory length set to:%d!\n", (int)v);
        return true;
    }
    case 'p':
        if (value == nullptr || *value == '\0') {
            puts("No file input!");
            return false;
        }
        s.src_path = value;
        printf("File path is: %s!\n", value);
        return true;
    case 'r': {
        long v = atol(value);
        if (v < 0 || v > 2) {
            s.mem_region = 0;
            puts("Memory region should be 0 to 2!");
            return false;
        }
        s.mem_region = (uint32_t)v;
        // Choosing a region also replaces the address, so an -a handled earlier is lost while one
        // handled later wins.
        s.mem_addr = region_address(s.mem_region);
        printf("Memory region is:%d!\n", (int)v);
        return true;
    }
    case 's':
        s.mem_r_start = 1;
        puts("We will start reading thread!");
        return true;
    case 't':
        if (strcmp(value, "HIF") == 0 || strcmp(value, "hif") == 0) {
            s.mem_type = 1;
        } else if (strcmp(value, "AHB") == 0 || strcmp(value, "ahb") == 0) {
            s.mem_type = 2;
        } else if (strcmp(value, "APB") == 0 || strcmp(value, "apb") == 0) {
            s.mem_type = 3;
        } else {
            s.mem_type = 0;
            puts("Memory type should be HIF/AHB/APB!");
            return false;
        }
        printf("Memory type set to:%d!\n", (int)s.mem_type);
        return true;
    case 'v':
        if (!hex_after_0x(value, &s.mem_value)) {
            puts("Value should be hex data, begin with '0x'!");
            return false;
        }
        printf("Memory value set to 0x%08x!\n", s.mem_value);
        return true;
    default:
        return false;
    }
}

bool parse_memory_options(int argc, char **argv) {
    return parse_command_options(argc, argv, "a:d:l:p:r:st:v:", g_memory_options, memory_option);
}

// The settings file's length is not range-checked; the read buffers hold 1024 bytes.
bool length_fits() {
    if (g_test_settings.mem_length <= kMemBuf) return true;
    puts("Memory length should be 0 to 1024!");
    return false;
}

FILE *open_dump_file() {
    char path[4096];
    if (devroot_path(kDumpFile, path, sizeof(path)) >= sizeof(path)) return nullptr;
    // Append mode keeps earlier dumps; new data goes to the end of the same file.
    return fopen(path, "a+");
}

bool write_hex_address(const char *text, uint32_t *address, const char *what) {
    if (!hex_after_0x(text, address)) {
        puts(what);
        return false;
    }
    // Rounds down instead of refusing: 0x1003 becomes 0x1000 after the warning.
    if (*address % 4 != 0) {
        puts("WARNING:Address should be multiple of 4 !");
        *address &= ~3u;
    }
    return true;
}

// The "<address> <value>" commands: both words hex, the address word-aligned, then one write.
int write_address_value(int argc, char **argv, int (*store)(EtfContext *, uint32_t, uint32_t)) {
    if (argc != 4) {
        puts("\nInvalid param!!");
        return -1;
    }
    uint32_t address = 0, value = 0;
    if (!write_hex_address(argv[2], &address, "Address should be hex data, begin with '0x'!")) return -1;
    if (!hex_after_0x(argv[3], &value)) {
        puts("Data should be hex data, begin with '0x'!");
        return -1;
    }
    printf("Write address set to \t0x%08x!\nWrite data is \t\t0x%08x!\n", address, value);
    return store(g_cli_state.ctx, address, value) != 0 ? -1 : 0;
}

// A device or file error ends the thread early. Otherwise it stops when g_dump_running is cleared,
// which is tested once per round, so the buffers of the current round are finished first.
void *dump_thread(void *) {
    EtfContext *ctx = g_cli_state.ctx;
    puts("Reading mem thread begin!");
    int dumps = 0;
    // These read-modify-write steps run in the listed order. Register 1 is read afresh the second
    // time, so the later write builds on what the register then holds.
    struct Prep {
        uint32_t reg;
        uint32_t bit;
    } const prep[3] = {{1, 0x1000}, {0, 0x400}, {1, 0x80000}};
    bool ready = true;
    for (const Prep &p : prep) {
        uint8_t b[4] = {0};
        if (ETF_ReadRegType(ctx, 1, p.reg, 4, b) != 0) {
            ready = false;
            break;
        }
        uint32_t v = hi_get_u32(b, 0) | p.bit;
        if (ETF_WriteRegType(ctx, 1, p.reg, &v) != 0) {
            ready = false;
            break;
        }
        printf("reg value: 0x%08X!\n", v);
    }
    uint8_t *buf = ready ? (uint8_t *)malloc(kRamMax) : nullptr;
    bool run = buf != nullptr;
    while (run && g_dump_running.load()) {
        uint8_t st[8] = {0};
        if (ETF_ReadRegType(ctx, 2, kRamStatus, 8, st) != 0) break;
        for (int ram = 0; ram < 2 && run; ++ram) {
            // The top bit marks waiting data and the low 31 bits give its byte count: 0x80000A00
            // means 2560 bytes, exactly a full buffer.
            uint32_t status = hi_get_u32(st, 4 * ram);
            if (!(status & 0x80000000u)) continue;
            FILE *f = open_dump_file();
            if (f == nullptr) {
                printf("openfile [%s] error!\n", kDumpFile);
                run = false;
                break;
            }
            uint32_t n = status & 0x7FFFFFFFu;
            // An oversized count has to be refused before the first read, since the pieces would
            // run past the end of buf.
            bool ok = n <= kRamMax;
            for (uint32_t done = 0; ok && done < n;) {
                // Transfers are limited to kMemBuf bytes, so 2560 bytes go as 1024, 1024 and 512.
                uint32_t piece = n - done < kMemBuf ? n - done : kMemBuf;
                ok = ETF_ReadRegType(ctx, 2, kRamAddr[ram] + done, piece, buf + done) == 0;
                done += piece;
            }
            if (!ok) {
                fclose(f);
                run = false;
                break;
            }
            ++dumps;
            fwrite(buf, 1, n, f);
            fclose(f);
            uint32_t zero = 0;
            // The status word is cleared after the bytes are copied out. If it stayed set, the
            // next round would dump the same buffer again, so a failed clear stops the thread.
            if (ETF_WriteRegType(ctx, 2, kRamStatus + 4u * (uint32_t)ram, &zero) != 0) run = false;
        }
    }
    free(buf);
    printf("read cnt: %d \n", dumps);
    puts("Reading mem thread end!");
    return nullptr;
}

}  // namespace

void cli_set_input(FILE *in) { g_cli_input = in; }

int proc_read_mem(int argc, char **argv) {
    if (!parse_memory_options(argc, argv) || !length_fits()) return -1;
    const test_settings &s = g_test_settings;
    EtfContext *ctx = g_cli_state.ctx;
    uint8_t buf[kMemBuf] = {0};
    int rc;
    if (s.mem_region == 0 || s.mem_region == 2) {
        rc = ETF_ReadMemory(ctx, s.mem_addr, s.mem_length, buf);
    } else if (s.mem_region == 1) {
        rc = ETF_ReadMemoryRfAccess(ctx, s.mem_addr, s.mem_length, buf, 3);
    } else {
        return -1;
    }
    if (rc != 0) return -1;
    puts("\nRead memory:");
    puts("\n  Address\t  00\t     04 \t08\t   0C\t      10\t 14\t    18\t       1C");
    // A full line shows 8 words, or 32 bytes, and the remainder gets a shorter line. A length of
    // 40 gives one full line and (40 & 0x1C) / 4 = 2 more words; a length of 0 prints the header
    // alone.
    uint32_t rows = s.mem_length / 32;
    for (uint32_t r = 0; r < rows; ++r) {
        printf("0x%08x:", s.mem_addr + 32 * r);
        for (int w = 0; w < 8; ++w) printf(" 0x%08x", hi_get_u32(buf, 32 * r + 4 * w));
        printf("\n");
    }
    uint32_t rest = (s.mem_length & 0x1C) / 4;
    if (rest != 0) {
        printf("0x%08x:", s.mem_addr + 32 * rows);
        for (uint32_t w = 0; w < rest; ++w) printf(" 0x%08x", hi_get_u32(buf, 32 * rows + 4 * w));
        printf("\n");
    }
    printf("\n");
    return 0;
}

int proc_write_mem(int argc, char **argv) { return write_address_value(argc, argv, ETF_WriteMemory); }

int proc_hw_write_reg(int argc, char **argv) { return write_address_value(argc, argv, ETF_HwWriteReg); }

int proc_hw_read_reg(int argc, char **argv) {
    if (argc != 3) {
        puts("\nInvalid param!!");
        return -1;
    }
    uint32_t address = 0;
    if (!write_hex_address(argv[2], &address, "Address should be hex data, begin with '0x'!")) return -1;
    printf("Read address set to \t0x%08x!\n", address);
    uint32_t value = 0;
    // A failed read has no value to show.
    if (ETF_HwReadReg(g_cli_state.ctx, address, &value) != 0) return -1;
    printf("Read data is \t0x%08x!\n", value);
    return 0;
}

// The region selects direct or RF access for the whole file; the address that -r stores along with
// it plays no part here.
static int load_registers(int argc, char **argv) {
    if (!parse_memory_options(argc, argv)) return -1;
    const test_settings &s = g_test_settings;
    if (s.src_path == nullptr) {
        puts("Please input \"-p [path]\"");
        return -1;
    }
    int rc;
    if (s.mem_region == 0 || s.mem_region == 2) {
        rc = ETF_BlockRegInit(g_cli_state.ctx, s.src_path);
    } else if (s.mem_region == 1) {
        rc = ETF_BlockRegInitRfAccess(g_cli_state.ctx, s.src_path);
    } else {
        return -1;
    }
    if (rc != 0) return -1;
    puts("Load registers OK!");
    return 0;
}

int proc_load_reg(int argc, char **argv) { return load_registers(argc, argv); }

int proc_save_reg(int argc, char **argv) { return load_registers(argc, argv); }

int proc_write_reg(int argc, char **argv) {
    if (!parse_memory_options(argc, argv)) return -1;
    const test_settings &s = g_test_settings;
    uint32_t value = s.mem_value;
    if (ETF_WriteRegType(g_cli_state.ctx, s.mem_type, s.mem_addr, &value) != 0) return -1;
    printf("Write data: 0x%08X\n", value);
    return 0;
}

int proc_read_reg(int argc, char **argv) {
    if (!parse_memory_options(argc, argv)) return -1;
    test_settings &s = g_test_settings;
    if (s.mem_r_start) {
        // Set before the thread exists, because its first loop test could otherwise see false and
        // end the dump at once.
        g_dump_running.store(true);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, dump_thread, nullptr) != 0) {
            g_dump_running.store(false);
            puts("Create pthread error!");
            return 0;
        }
        FILE *in = g_cli_input != nullptr ? g_cli_input : stdin;
        // Ends at "q", and at the end of the input, which no "q" can follow.
        for (int ch; (ch = fgetc(in)) != EOF;) {
            printf("read: %c\n", ch);
            if (ch == 'q') break;
        }
        // Cleared so that the next read_reg does a single read unless -s is given again.
        s.mem_r_start = 0;
        g_dump_running.store(false);
        // Waits for the round in progress, so the thread cannot touch the device or the dump file
        // while a later command runs.
        pthread_join(thread, nullptr);
        return 0;
    }
    if (!length_fits()) return -1;
    uint8_t buf[kMemBuf] = {0};
    if (ETF_ReadRegType(g_cli_state.ctx, s.mem_type, s.mem_addr, s.mem_length, buf) != 0) return -1;
    FILE *f = open_dump_file();
    if (f == nullptr) {
        printf("openfile [%s] error!\n", kDumpFile);
        return 0;
    }
    printf("openfile [%s] success!\n", kDumpFile);
    // The length is passed as the item size, so the printed count is 1 for a complete write of any
    // size and 0 for an empty one.
    size_t items = s.mem_length > 0 ? fwrite(buf, s.mem_length, 1, f) : 0;
    printf("write cnt: %d \n", (int)items);
    fclose(f);
    return 0;
}
