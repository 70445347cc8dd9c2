// Log of the camera server: one routine that every module of camrelay reports through, writing to uvs.log
// only while the switch file /mnt/UDISK/uvc exists (verbose lines also need /mnt/UDISK/uvcv).
#pragma once

#include <stddef.h>

enum {
    LOG_LVL_DEBUG = 0,
    LOG_LVL_INFO = 5,
    LOG_LVL_WARNING = 6,
    LOG_LVL_ERROR = 7,
    LOG_LVL_VERBOSE = 8,
};

// Opens the log "<HOME_LOG or /mnt/UDISK>/<file_name>". Returns 0.
int log_open(const char *file_name);
int _log_init(const char *path);
// Appends one line; 0 when written, -1 when logging is off for this level or the file cannot be opened.
int log_write(int level, const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void log_hex_dump(const char *tag, const void *data, int len);
bool log_enabled();
bool log_verbose_enabled();
void log_time_text(char *out, size_t out_len);

// Runs one program (argv[0] is its path, the list ends with a null) in a child that inherits no descriptor
// above 2, and waits for it.
void system_clsio(const char *const argv[]);

// Seconds between two size checks of the log (60); tests make it 0.
void log_set_check_interval(int seconds);
// The path in use ("" before log_open).
const char *log_path();

#define UVS_LOG(level, ...) log_write((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LOGD(...) UVS_LOG(LOG_LVL_DEBUG, __VA_ARGS__)
#define LOGI(...) UVS_LOG(LOG_LVL_INFO, __VA_ARGS__)
#define LOGW(...) UVS_LOG(LOG_LVL_WARNING, __VA_ARGS__)
#define LOGE(...) UVS_LOG(LOG_LVL_ERROR, __VA_ARGS__)
#define LOGV(...) UVS_LOG(LOG_LVL_VERBOSE, __VA_ARGS__)
