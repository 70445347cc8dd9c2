/*
 * Answers SIGUSR1 with a small text file of timer, object and heap figures. A waiting thread does
 * no more than raise a flag; the main loop picks it up between passes and does the counting and
 * writing itself, because LVGL may not be walked from another thread.
 */
#include "runstats.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <malloc.h>
#include <pthread.h>

// Under AddressSanitizer the C library's allocator is not the one in use: its figures stay at zero.
#if defined(__SANITIZE_ADDRESS__)
#define RUNSTATS_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUNSTATS_SANITIZER_HEAP 1
#endif
#endif
#ifdef RUNSTATS_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace runstats {

namespace {

// A flag and not a counter: several signals between two passes lead to one write.
std::atomic<bool> g_asked{false};
unsigned g_seq = 0;

// Counts obj and all its descendants: a screen with two children, one of which has a child, gives
// 4.
unsigned countObjects(lv_obj_t *obj) {
    if (obj == nullptr) {
        return 0;
    }
    unsigned n = 1;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
        n += countObjects(lv_obj_get_child(obj, static_cast<int32_t>(i)));
    }
    return n;
}

// An empty variable counts as unset.
const char *statsFile() {
    const char *path = std::getenv("TESSARON_STATS_FILE");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

}  // namespace

void install() {
    if (statsFile() == nullptr) {
        return;
    }
    // Taken by one waiting thread, as the exit signals are: no other thread's sleep or read is cut short.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    // Blocked before the thread starts, since threads inherit the mask and sigwait needs the
    // signal blocked; in a thread that left it open, SIGUSR1 would end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signo = 0;
            if (sigwait(&set, &signo) == 0) {
                g_asked = true;
            }
        }
    }).detach();
}

std::string describe(unsigned seq, lv_disp_t *disp) {
    unsigned timers = 0;
    for (lv_timer_t *t = lv_timer_get_next(nullptr); t != nullptr; t = lv_timer_get_next(t)) {
        ++timers;
    }
    unsigned objects = 0;
    if (disp != nullptr) {
        objects = countObjects(lv_disp_get_scr_act(disp)) + countObjects(lv_disp_get_layer_top(disp)) +
                  countObjects(lv_disp_get_layer_sys(disp));
    }
#ifdef RUNSTATS_SANITIZER_HEAP
    const size_t used = __sanitizer_get_current_allocated_bytes();
    const size_t total = __sanitizer_get_heap_size();
#else
    const struct mallinfo2 m = mallinfo2();
    // Blocks mapped on their own lie outside the arenas, so hblkhd is added to both figures.
    const size_t used = m.uordblks + m.hblkhd;
    const size_t total = m.arena + m.hblkhd;
#endif
    char text[256];
    std::snprintf(text, sizeof text, "seq %u\ntimers %u\nobjects %u\nheap_used %zu\nheap_total %zu\n", seq, timers,
                  objects, used, total);
    return text;
}

void writeIfAsked() {
    // Reads and clears in one step, so a signal that arrives during the write is kept for the next
    // pass.
    if (!g_asked.exchange(false)) {
        return;
    }
    const char *path = statsFile();
    if (path == nullptr) {
        return;
    }
    // The number rises even if the write then fails, which leaves a gap in the sequence.
    const std::string text = describe(++g_seq, lv_disp_get_default());
    // Replaced whole: the reader never sees half a file.
    const std::string tmp = std::string(path) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closing flushes the buffered text, so its result counts as well; after a failure the
    // previous file stays in place.
    if (std::fclose(f) == 0 && written) {
        std::rename(tmp.c_str(), path);
    }
}

}  // namespace runstats
