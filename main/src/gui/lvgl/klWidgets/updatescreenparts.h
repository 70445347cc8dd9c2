// The two-area layout that the no-update and the download-and-upgrade screens share: the progress arc in one
// area, and the version line, a status text and the action button in the other (side by side in landscape,
// one above the other in portrait).
#pragma once

#include <QString>
#include <QStringList>

#include "lvgl.h"

namespace updatescreen {

struct TwoAreas {
    int unit;  // spacing unit b
    lv_obj_t *progressArea, *infoArea;
    lv_obj_t *arc, *versionLabel, *statusLabel, *button, *buttonLabel;
};

// Builds the body under the title bar of a screen w x h; the button sits b above the bottom of its area
// in portrait and, when buttonRaised, also in landscape. statuses are every text the status line can
// show, the first shown now: the area is made tall enough for the tallest of them above the button.
TwoAreas buildTwoAreas(lv_obj_t *root, int w, int h, int headerHeight, const QString &version,
                       const QStringList &statuses, const QString &buttonText, bool buttonRaised,
                       lv_event_cb_t click);

}  // namespace updatescreen
