// Levels of a running printer for the long-run checks on the host: with TESSARON_STATS_FILE set, SIGUSR1
// asks the main loop to write, between two passes, what only the process can count: the LVGL timers, the
// objects on the screen and its layers, and the allocator's bytes in use. Without the variable SIGUSR1 keeps
// its default.
#pragma once

#include <string>

#include "lvgl.h"

namespace runstats {

// Takes SIGUSR1 when TESSARON_STATS_FILE names a file. Call before any other thread starts.
void install();
// Writes the file when asked since the last pass (main thread only).
void writeIfAsked();

// "seq N\ntimers N\nobjects N\nheap_used N\nheap_total N\n": seq counts the writes, heap_used is the
// allocator's bytes handed out, heap_total its arenas and mapped blocks.
std::string describe(unsigned seq, lv_disp_t *disp);

}  // namespace runstats
