// What a screen reads of the timed clean exposure (vat cleaning): a plain copy, taken under the run's lock.
#pragma once

#include <cstdint>

struct CleanRunStatus {
    bool running = false;
    int64_t endMs = 0;  // deadline, milliseconds since the epoch on the run's clock
    int tag = 0;        // who started the run (the caller's own number)
};
