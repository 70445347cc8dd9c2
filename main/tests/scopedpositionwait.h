// The position wait of every platform mover made while the object lives, for tests that shorten it; the
// program's own timing comes back when the scope ends, also through a failed ASSERT or a skip, so no later test
// of the binary inherits it.
#pragma once

#include "motion/kldevicecontroll.h"

class ScopedPositionWait {
public:
    ScopedPositionWait(int roundMs, int limitMs) { KLDeviceControll::setDefaultPositionWaitTiming(roundMs, limitMs); }
    ~ScopedPositionWait() {
        KLDeviceControll::setDefaultPositionWaitTiming(KLDeviceControll::kPositionRoundMs,
                                                       KLDeviceControll::kPositionLimitMs);
    }
    ScopedPositionWait(const ScopedPositionWait &) = delete;
    ScopedPositionWait &operator=(const ScopedPositionWait &) = delete;
};
