// What a screen reads of the timed clean exposure (vat cleaning): a plain copy, taken under the run's lock; and
// how a start of the lit panel (the vat clean, the light test) went.
#pragma once

#include <cstdint>

enum class PanelLightStart {
    Lit,
    MachineBusy,  // another owner holds the machine (a print, a transfer, a move): nothing was lit
    NotLit,       // this machine's panel could not be lit
};

struct CleanRunStatus {
    bool running = false;
    int64_t endMs = 0;  // deadline, milliseconds since the epoch on the run's clock
    int tag = 0;        // who started the run (the caller's own number)
};
