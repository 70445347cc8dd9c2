// The two password overlays: a modal screen with a title bar, its own text field and a keyboard, that copies
// the typed text into a field of the calling screen (the target) and sends LV_EVENT_LAYOUT_CHANGED to it.
// - Compact overlay (kl_cus_creatPasswordInput): compact keyboard; finished by its Enter, left by the return
//   button. With its own backdrop (parent null) the overlay is deleted when it finishes, is left, or its
//   target is deleted, so no hidden overlay keeps a typed pass phrase; with a caller's parent it is hidden.
// - Letter overlay (kl_creatPassworInput): letter keyboard; its Enter finishes it and deletes its root.
// The result callback an overlay installs is cleared when it closes. One overlay of each kind at a time.
// GUI thread only.
#pragma once

#include "lvgl.h"

// parent null: the overlay makes its own backdrop on the top layer.
void kl_cus_creatPasswordInput(lv_obj_t *parent, lv_obj_t *target, const char *title);
// style is the input field's style; the two callbacks are not used.
void kl_creatPassworInput(lv_obj_t *parent, lv_obj_t *target, lv_style_t *style, void (*)(lv_event_t *),
                          void (*)(lv_event_t *));
// The overlays' input field: a click shows the cursor; LV_EVENT_LAYOUT_CHANGED (the letter keyboard's Enter)
// hands the text to the target and deletes the letter overlay.
void text_event_cb(lv_event_t *e);
