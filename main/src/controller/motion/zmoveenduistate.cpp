/*
 * Holds one static record per screen behind a shown flag. Taking a record clears and shows it, and
 * releasing only hides it, so a pointer fetched earlier still points at a live object.
 */
#include "motion/zmoveenduistate.h"

namespace {
struct Slot {
    ZMoveEndUiState record;
    std::atomic<bool> shown{false};
};

Slot &slotOf(ZMoveScreen screen) {
    static Slot zMovement;
    static Slot liftPlatform;
    return screen == ZMoveScreen::ZMovement ? zMovement : liftPlatform;
}
}  // namespace

ZMoveEndUiState *zMoveEndUiState(ZMoveScreen screen) {
    Slot &slot = slotOf(screen);
    return slot.shown ? &slot.record : nullptr;
}

ZMoveEndUiState *takeZMoveEndUiState(ZMoveScreen screen) {
    Slot &slot = slotOf(screen);
    // Cleared before shown is set, so that a lookup does not hand out the previous showing's
    // flags.
    slot.record.clear();
    slot.shown = true;
    return &slot.record;
}

void releaseZMoveEndUiState(ZMoveScreen screen) { slotOf(screen).shown = false; }
