#include "klWidgets/updatescreenparts.h"

#include "customcontrols.h"
#include "guiglobals.h"
#include "klWidgets/printscreenparts.h"
#include "ui_theme.h"

namespace updatescreen {

TwoAreas buildTwoAreas(lv_obj_t *root, int w, int h, int headerHeight, const QString &version,
                       const QString &status, const QString &buttonText, bool buttonRaised, lv_event_cb_t click) {
    TwoAreas a{};
    lv_obj_t *body = printscreen::body(root, w, h, headerHeight);
    int infoW = 0;
    int arcSize = 0;
    if (g_isHorizontal) {
        a.unit = w / 40;
        lv_obj_set_flex_flow(body, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(body, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        arcSize = 2 * h / 3;
        infoW = w - w / 2 - 3 * a.unit;
        a.progressArea = printscreen::area(body, w / 2, 2 * h / 3);
        a.infoArea = printscreen::area(body, infoW, 2 * h / 3);
    } else {
        a.unit = w / 24;
        lv_obj_set_flex_flow(body, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(body, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        arcSize = 3 * w / 4;
        infoW = w - 2 * a.unit;
        a.progressArea = printscreen::area(body, infoW, 3 * w / 4);
        a.infoArea = printscreen::area(body, infoW, std::max(1, h - 3 * w / 4 - headerHeight - 3 * a.unit));
    }
    a.arc = lv_arc_bar_custom(a.progressArea, arcSize, 0, 360, 0, 100);

    a.versionLabel = lv_label_create(a.infoArea);
    lv_obj_add_style(a.versionLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_long_mode(a.versionLabel, LV_LABEL_LONG_DOT);
    lv_obj_set_size(a.versionLabel, static_cast<lv_coord_t>(infoW),
                    lv_font_get_line_height(lv_obj_get_style_text_font(a.versionLabel, LV_PART_MAIN)));
    lv_obj_set_style_text_color(a.versionLabel, g_themeColorConfig.textColor, 0);
    lv_label_set_text(a.versionLabel, version.toUtf8().constData());
    lv_obj_align(a.versionLabel, LV_ALIGN_TOP_LEFT, 0, static_cast<lv_coord_t>(g_isHorizontal ? 2 * a.unit : 0));

    a.statusLabel = lv_label_create(a.infoArea);
    lv_obj_add_style(a.statusLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_long_mode(a.statusLabel, LV_LABEL_LONG_WRAP);
    lv_obj_set_width(a.statusLabel, static_cast<lv_coord_t>(infoW));
    lv_label_set_text(a.statusLabel, status.toUtf8().constData());
    lv_obj_align_to(a.statusLabel, a.versionLabel, LV_ALIGN_OUT_BOTTOM_LEFT, 0, static_cast<lv_coord_t>(a.unit));

    const int btnW = g_isHorizontal ? h / 2 : w - 3 * a.unit;
    a.button = lv_btn_create(a.infoArea);
    lv_obj_set_size(a.button, static_cast<lv_coord_t>(btnW), static_cast<lv_coord_t>(headerHeight));
    a.buttonLabel = lv_button_custom(a.button, btnW, 0, btnW - 20, buttonText.toUtf8().constData(), 0, nullptr, 0);
    const bool raised = buttonRaised || !g_isHorizontal;
    lv_obj_align(a.button, LV_ALIGN_BOTTOM_MID, 0, static_cast<lv_coord_t>(raised ? -a.unit : 0));
    lv_obj_add_event_cb(a.button, click, LV_EVENT_CLICKED, nullptr);
    return a;
}

}  // namespace updatescreen
