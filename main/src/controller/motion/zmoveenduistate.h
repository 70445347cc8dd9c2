// How a platform move ended, as the Z-move and lift-platform screens poll it: the device control's completion
// handlers set the end flags on the homing or levelling thread (with failed when the motion board never
// reported the platform in position), the Z-move screen owns moving.
// The records live as long as the program, so a handler never writes through a record its screen let go.
#pragma once

#include <atomic>

struct ZMoveEndUiState {
    std::atomic<bool> reachedZero{false};
    std::atomic<bool> reachedLevel{false};
    std::atomic<bool> moving{false};
    std::atomic<bool> failed{false};

    void clear() {
        reachedZero = false;
        reachedLevel = false;
        moving = false;
        failed = false;
    }
};

enum class ZMoveScreen { ZMovement, LiftPlatform };

// The record of a screen, or null while that screen is not shown.
ZMoveEndUiState *zMoveEndUiState(ZMoveScreen screen);
// A screen takes its record (all flags cleared) when it is built and gives it up when it goes.
ZMoveEndUiState *takeZMoveEndUiState(ZMoveScreen screen);
void releaseZMoveEndUiState(ZMoveScreen screen);
