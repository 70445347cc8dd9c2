/*
 * Builds the body that the update screens share, sized from its own texts. Every status text is
 * first set in a throwaway label, so the tallest one decides how much height the text area needs.
 * That height is then weighed against the arc: landscape puts the two areas side by side, while
 * portrait lets the arc shrink for the texts. The caller gets plain pointers to the created
 * objects and changes them later.
 */
#include "klWidgets/updatescreenparts.h"

#include "customcontrols.h"
#include "guiglobals.h"
#include "klWidgets/printscreenparts.h"
#include "ui_theme.h"

#include <algorithm>

namespace updatescreen {

namespace {

// The height of the tallest of texts wrapped in label at its width; the label keeps the last text.
int tallestWrapped(lv_obj_t *label, const QStringList &texts) {
    // An empty list gives 0. LVGL computes sizes lazily, so each text needs a layout update before
    // its height can be read.
    int tallest = 0;
    for (const QString &t : texts) {
        lv_label_set_text(label, t.toUtf8().constData());
        lv_obj_update_layout(label);
        tallest = std::max(tallest, static_cast<int>(lv_obj_get_height(label)));
    }
    return tallest;
}

}  // namespace

TwoAreas buildTwoAreas(lv_obj_t *root, int w, int h, int headerHeight, const QString &version,
                       const QStringList &statuses, const QString &buttonText, bool buttonRaised,
                       lv_event_cb_t click) {
    TwoAreas a{};
    lv_obj_t *body = printscreen::body(root, w, h, headerHeight);
    lv_obj_set_flex_flow(body, g_isHorizontal ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(body, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // Landscape with w = 480 gives a unit of 12 and an info width of 480 - 240 - 36 = 204;
    // portrait with w = 480 gives 20 and 440.
    a.unit = g_isHorizontal ? w / 40 : w / 24;
    const int infoW = g_isHorizontal ? w - w / 2 - 3 * a.unit : w - 2 * a.unit;
    const int btnW = g_isHorizontal ? h / 2 : w - 3 * a.unit;
    const bool raised = buttonRaised || !g_isHorizontal;

    // The texts are measured first: the other area must hold the version line, the tallest status the
    // screen can show and the button under it, whatever the language.
    lv_obj_t *probe = lv_label_create(body);
    // The probe must have the style, wrap mode and width of the real status label below, or the
    // measured height would not fit it. It is deleted before the areas are created, so it takes no
    // place in the flex body.
    lv_obj_add_style(probe, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_long_mode(probe, LV_LABEL_LONG_WRAP);
    lv_obj_set_width(probe, static_cast<lv_coord_t>(infoW));
    const int lineH = lv_font_get_line_height(lv_obj_get_style_text_font(probe, LV_PART_MAIN));
    const int statusH = tallestWrapped(probe, statuses);
    lv_obj_del(probe);
    const int topGap = g_isHorizontal ? 2 * a.unit : 0;
    // From top to bottom: top gap, version line, gap, tallest status, gap, the button (as high as
    // the title bar) and, if raised, the gap under it.
    const int needed = topGap + lineH + a.unit + statusH + a.unit + headerHeight + (raised ? a.unit : 0);

    int arcSize = 0;
    if (g_isHorizontal) {
        // At least two thirds of the screen height, more if the texts need it, but never more than
        // the space below the title bar.
        const int areaH = std::min(h - headerHeight, std::max(2 * h / 3, needed));
        arcSize = 2 * h / 3;
        a.progressArea = printscreen::area(body, w / 2, 2 * h / 3);
        a.infoArea = printscreen::area(body, infoW, areaH);
    } else {
        // Both areas share what the title bar and the three gaps leave; the arc gives way to the texts.
        const int room = h - headerHeight - 3 * a.unit;
        // With w = 480, h = 800 and a title bar of 60, room is 680. If needed is 250, the texts
        // get 680 - 360 = 320 and the arc its full 360; if needed is 400, the arc shrinks to 280.
        const int infoH = std::max(room - 3 * w / 4, needed);
        arcSize = std::max(1, std::min(3 * w / 4, room - infoH));
        a.progressArea = printscreen::area(body, infoW, arcSize);
        a.infoArea = printscreen::area(body, infoW, std::max(1, infoH));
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
    // The temporary byte array lives until the end of this statement, which is enough because the
    // label copies the text.
    lv_label_set_text(a.statusLabel, statuses.isEmpty() ? "" : statuses.front().toUtf8().constData());
    lv_obj_align_to(a.statusLabel, a.versionLabel, LV_ALIGN_OUT_BOTTOM_LEFT, 0, static_cast<lv_coord_t>(a.unit));

    a.button = lv_btn_create(a.infoArea);
    lv_obj_set_size(a.button, static_cast<lv_coord_t>(btnW), static_cast<lv_coord_t>(headerHeight));
    a.buttonLabel = lv_button_custom(a.button, btnW, 0, btnW - 20, buttonText.toUtf8().constData(), 0, nullptr, 0);
    lv_obj_align(a.button, LV_ALIGN_BOTTOM_MID, 0, static_cast<lv_coord_t>(raised ? -a.unit : 0));
    lv_obj_add_event_cb(a.button, click, LV_EVENT_CLICKED, nullptr);
    return a;
}

}  // namespace updatescreen
