// The two-area layout that the no-update and the download-and-upgrade screens share: the progress arc in one
// area, and the version line, a status text and the action button in the other (side by side in landscape,
// one above the other in portrait).
#pragma once

#include <QString>

#include "lvgl.h"

namespace updatescreen {

struct TwoAreas {
    int unit;  // spacing unit b
    lv_obj_t *progressArea, *infoArea;
    lv_obj_t *arc, *versionLabel, *statusLabel, *button, *buttonLabel;
};

// Builds the body under the title bar of a screen w x h; the button sits b above the bottom of its area
// in portrait and, when buttonRaised, also in landscape.
TwoAreas buildTwoAreas(lv_obj_t *root, int w, int h, int headerHeight, const QString &version,
                       const QString &status, const QString &buttonText, bool buttonRaised, lv_event_cb_t click);

}  // namespace updatescreen
