// Small builders shared by the maintenance overview and interval editor.
#pragma once

#include <QString>

#include "lvgl.h"
#include "ui_theme.h"

namespace maintainparts {

// A plain container without style or scrolling.
inline lv_obj_t *plainBox(lv_obj_t *parent) {
    lv_obj_t *box = lv_obj_create(parent);
    lv_obj_remove_style_all(box);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    return box;
}

inline lv_obj_t *textLabel(lv_obj_t *parent, const QString &text) {
    lv_obj_t *label = lv_label_create(parent);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(label, text.toUtf8().constData());
    return label;
}

// A button's label in the accent colour while it is pressed.
inline void pressedTextColour(lv_event_t *e) {
    lv_obj_t *label = lv_obj_get_child(lv_event_get_target(e), 0);
    if (label != nullptr) {
        lv_obj_set_style_text_color(
            label, lv_event_get_code(e) == LV_EVENT_PRESSED ? g_themeColorConfig.accentColor : lv_color_white(), 0);
    }
}

// The divider between two rows.
inline void dividerLine(lv_obj_t *parent, int width, int height) {
    lv_obj_t *line = plainBox(parent);
    lv_obj_set_size(line, width, height);
    lv_obj_set_style_bg_color(line, g_themeColorConfig.headBorderColor, 0);
    lv_obj_set_style_bg_opa(line, LV_OPA_COVER, 0);
}

}  // namespace maintainparts
