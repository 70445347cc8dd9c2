/*
 * Appends log lines to a file that is opened and closed anew for each of them, and runs outside
 * programs for the server. The switch files are looked up on each call, so logging can be turned
 * on and off while the process runs. log_open only fixes the path, and lines sent before it are
 * dropped. One lock covers the append and the size check after it, so no other thread's line falls
 * between copying the log to a backup and emptying it.
 */
#include "uvs_log.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "devroot.h"

namespace {

constexpr long kRotateSize = 6291456;  // 6 MiB
constexpr int kBackupCount = 11;       // uvs.log.bak0 .. bak10
constexpr int kLineMax = 4096;

pthread_mutex_t g_log_lock = PTHREAD_MUTEX_INITIALIZER;
char g_log_path[256];
char g_prog_name[128];
time_t g_last_check;
// Number of the backup written next, 0 to 10; _log_init sets it back to 0.
int g_rotate_no;
int g_check_interval = 60;

bool switch_file_readable(const char *device_path) {
    char p[4096];
    // A result of the buffer size or more means the path was cut, and a cut path could name
    // another file.
    if (devroot_path(device_path, p, sizeof p) >= sizeof p) {
        return false;
    }
    return access(p, R_OK) == 0;
}

const char *level_word(int level) {
    switch (level) {
    case LOG_LVL_INFO: return "INFO - ";
    case LOG_LVL_WARNING: return "WARNING - ";
    case LOG_LVL_ERROR: return "ERROR - ";
    default: return "DEBUG - ";
    }
}

const char *base_name(const char *file) {
    const char *slash = strrchr(file, '/');
    return slash ? slash + 1 : file;
}

void copy_file(const char *from, const char *to) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    // O_TRUNC replaces an older backup of the same number. Failures are not reported, and a short
    // write leaves the part copied so far.
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0760);
    if (out >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(in, buf, sizeof buf)) > 0) {
            if (write(out, buf, (size_t)n) != n) {
                break;
            }
        }
        close(out);
    }
    close(in);
}

// Under the log lock.
void rotate_check() {
    time_t now = time(nullptr);
    // With the interval at 60, a difference of 59 seconds returns and 60 goes on. With 0 the limit
    // is -1, so a check follows each line.
    if (now - g_last_check <= g_check_interval - 1) {
        return;
    }
    struct stat st;
    if (access(g_log_path, R_OK) != 0 || stat(g_log_path, &st) != 0) {
        return;  // checked again with the next line
    }
    if (st.st_size > kRotateSize) {
        char backup[300];
        snprintf(backup, sizeof backup, "%s.bak%d", g_log_path, g_rotate_no);
        // 9 gives 10 and 10 gives 0, so after a full round the oldest backup is overwritten.
        g_rotate_no = g_rotate_no <= kBackupCount - 2 ? g_rotate_no + 1 : 0;
        copy_file(g_log_path, backup);
        FILE *f = fopen(g_log_path, "we");  // emptied even when the copy failed
        if (f) {
            fclose(f);
        }
    }
    g_last_check = now;
}

}  // namespace

bool log_enabled() { return switch_file_readable("/mnt/UDISK/uvc"); }

bool log_verbose_enabled() { return switch_file_readable("/mnt/UDISK/uvcv"); }

void log_time_text(char *out, size_t out_len) {
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    // strftime leaves the buffer undefined when the text does not fit. The full form has 19
    // characters and needs 20 bytes.
    if (strftime(out, out_len, "%Y-%m-%d %H:%M:%S", &tmv) == 0 && out_len > 0) {
        out[0] = '\0';
    }
}

int log_open(const char *file_name) {
    const char *dir = getenv("HOME_LOG");
    if (dir == nullptr) {
        printf("[HOME_LOG] not found! use default /mnt/UDISK\n");
        dir = "/mnt/UDISK";
    }
    char joined[512];
    snprintf(joined, sizeof joined, "%s/%s", dir, file_name);
    char path[256];
    devroot_path(joined, path, sizeof path);  // cut to 255 characters
    printf("log_file :%s\n", path);
    _log_init(path);
    return 0;
}

// Records the path without touching the file, which the first written line creates if needed. The
// program name is looked up once; if that fails the path stays set, -1 is returned and the next
// call tries again.
int _log_init(const char *path) {
    if (path == nullptr) {
        fprintf(stderr, "could not initialize log file.\n");
        return -1;
    }
    pthread_mutex_lock(&g_log_lock);
    snprintf(g_log_path, sizeof g_log_path, "%s", path);
    g_rotate_no = 0;
    int rc = 0;
    if (g_prog_name[0] == '\0') {
        char exe[4096];
        // readlink adds no terminator, so one byte is kept free for it.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n < 0) {
            fprintf(stderr, "Firewall: %s readlink error.\n", "_log_init");
            rc = -1;
        } else {
            exe[n] = '\0';
            const char *name = base_name(exe);
            size_t k = strnlen(name, sizeof g_prog_name - 1);
            memcpy(g_prog_name, name, k);
            g_prog_name[k] = '\0';
        }
    }
    if (rc == 0) {
        g_last_check = time(nullptr);
    }
    pthread_mutex_unlock(&g_log_lock);
    return rc;
}

const char *log_path() { return g_log_path; }

void log_set_check_interval(int seconds) {
    pthread_mutex_lock(&g_log_lock);
    g_check_interval = seconds;
    pthread_mutex_unlock(&g_log_lock);
}

// The caller's format brings the newline; none is added here. The text is formed before the lock
// is taken, so other threads wait only for the file work. Lines are cut at 4095 characters.
int log_write(int level, const char *file, int line, const char *func, const char *fmt, ...) {
    if (level == LOG_LVL_VERBOSE && !log_verbose_enabled()) {
        return -1;
    }
    if (!log_enabled()) {
        return -1;
    }
    char text[kLineMax];
    char when[32];
    log_time_text(when, sizeof when);
    int n = snprintf(text, sizeof text, "%s %s[%d] %s[%s::%d] [%s] ", when, g_prog_name, (int)getpid(),
                     level_word(level), base_name(file ? file : ""), line, func ? func : "");
    if (n < 0) {
        return -1;
    }
    // snprintf returns the length it wanted, so a header that filled the buffer leaves no room and
    // the message is left out.
    if (n < (int)sizeof text) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text + n, sizeof text - (size_t)n, fmt, ap);
        va_end(ap);
    }

    pthread_mutex_lock(&g_log_lock);
    if (g_log_path[0] == '\0') {
        pthread_mutex_unlock(&g_log_lock);
        return -1;  // not opened yet: the line is not written
    }
    FILE *f = fopen(g_log_path, "ae");
    if (f == nullptr) {
        printf("open %s is fail:%s\n", g_log_path, strerror(errno));
        pthread_mutex_unlock(&g_log_lock);
        return -1;
    }
    fputs(text, f);
    fclose(f);
    // Comes after fclose, so the size it sees includes the line just written.
    rotate_check();
    pthread_mutex_unlock(&g_log_lock);
    return 0;
}

void log_hex_dump(const char *tag, const void *data, int len) {
    if (!log_enabled()) {
        return;
    }
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    char when[32];
    log_time_text(when, sizeof when);
    pthread_mutex_lock(&g_log_lock);
    FILE *f = g_log_path[0] == '\0' ? nullptr : fopen(g_log_path, "ae");
    if (f == nullptr) {
        pthread_mutex_unlock(&g_log_lock);
        return;
    }
    fprintf(f, "%s [%s] [length = %d]\n", when, tag ? tag : "", len);
    char chars[32];
    unsigned col = 0;
    for (int i = 0; i < len; ++i) {
        fprintf(f, "%02x ", bytes[i]);
        chars[col++] = (bytes[i] >= 0x20 && bytes[i] < 0x7f) ? (char)bytes[i] : ' ';
        if (col == 16) {
            chars[col] = '\0';
            fprintf(f, "    |    %s\n", chars);
            col = 0;
        }
    }
    // Pads a partial last row so that its text column lines up: 20 bytes give one full row and one
    // of 4, followed by 12 gaps of three spaces. After exactly 16 or 32 bytes col is 0 and nothing
    // is left to print.
    if (col > 0 || len <= 0) {
        for (unsigned i = col; i < 16 && len > 0; ++i) {
            fputs("   ", f);
        }
        chars[col & 15] = '\0';
        if (len > 0) {
            fprintf(f, "    |    %s\n", chars);
        } else {
            fputs("\n", f);
        }
    }
    fflush(f);
    fclose(f);
    pthread_mutex_unlock(&g_log_lock);
}

// Starts argv[0] directly, with no shell and no PATH search, and blocks until it ends. The exit
// status is collected but not handed back.
void system_clsio(const char *const argv[]) {
    if (argv == nullptr || argv[0] == nullptr) {
        return;
    }
    char shown[512];
    size_t used = 0;
    shown[0] = '\0';
    // snprintf reports the uncut length, so used can pass the size of shown, which ends the loop.
    for (int i = 0; argv[i] != nullptr && used < sizeof shown; ++i) {
        int n = snprintf(shown + used, sizeof shown - used, "%s%s", i ? " " : "", argv[i]);
        if (n < 0) {
            break;
        }
        used += (size_t)n;
    }

    struct rlimit lim;
    long max_fd = 1024;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        max_fd = (long)lim.rlim_cur;
    }
    pid_t pid = fork();
    if (pid < 0) {
        LOGE("fail:%s\n", shown);
        return;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the parent has other threads.
#ifdef SYS_close_range
        if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
        {
            // Used when close_range is not known at build time or fails at run time; close on an
            // unused number just returns an error.
            for (long fd = 3; fd < max_fd; ++fd) {
                close((int)fd);
            }
        }
        execv(argv[0], const_cast<char *const *>(argv));
        // Reached only when execv failed. _exit keeps the child from flushing its copy of the
        // parent's stdio buffers.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    LOGD("recvie child signal: [%d]\n", (int)pid);
    LOGD("start %s\n", shown);
}
