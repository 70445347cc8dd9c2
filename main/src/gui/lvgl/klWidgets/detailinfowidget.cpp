/*
 * Shows two large buttons, one opening the cloud binding screen and one the device information
 * screen. initBody() scales them to the screen's width, height and orientation and wires each from
 * a table row: one callback opens the target, the other swaps the icon on press and release. The
 * button callbacks are static and work from the event alone, so no instance is passed to them.
 */
#include "klWidgets/detailinfowidget.h"
#include "klWidgets/settingmenuparts.h"

#include <algorithm>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "screenrow.h"
#include "ui_theme.h"

namespace {

const char kBindingIcon[] = "S:orvantixCloudBindingIcon_unchecked.png";
const char kBindingIconPressed[] = "S:orvantixCloudBindingIcon_checked.png";
const char kInfoIcon[] = "S:detailedInfoIcon_unchecked_88.png";
const char kInfoIconPressed[] = "S:detailedInfoIcon_checked_88.png";

void pressLook(lv_event_t *e, const char *pressed, const char *released) {
    // The icon is the first child of the button's first child, so this depends on the order in
    // which lv_button_custom() builds its objects. A missing icon is skipped; an event other than
    // a press gives the released picture.
    lv_obj_t *icon = lv_obj_get_child(lv_obj_get_child(lv_event_get_target(e), 0), 0);
    if (icon != nullptr) {
        lv_img_set_src(icon, lv_event_get_code(e) == LV_EVENT_PRESSED ? pressed : released);
    }
}

void openOnRelease(lv_event_t *e, EnumWidget widget) {
    // A click whose release point is not on the button opens nothing.
    if (BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        requestShowScreen(widget);
    }
}

}  // namespace

SCREEN_ROW(DetailInfoWidget, EN_WIDGET_DETAIL_INFO, "detail_info")

DetailInfoWidget::DetailInfoWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_w = m_width;
    m_h = m_height;
    initBody();
    initHeader();
}

void DetailInfoWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("detailPageDetails").toStdString(), "");
}

void DetailInfoWidget::initBody() {
    const int W = m_w;
    const int H = m_h;
    const bool land = g_isHorizontal;
    const int g = land ? W / 40 : W / 24;
    // Each product is formed before the division, so the integer result loses less than one pixel:
    // 480 * 31 / 80 is 186, while 31 / 80 alone would be 0.
    const int entryW = land ? W * 31 / 80 : W * 3 / 4;
    const int entryH = land ? H * 218 / 480 : H * 21 / 80;
    const int icon = land ? W * 11 / 100 : W * 11 / 60;
    const int labelW = entryW - g;
    // The spacing above the icon and the caption: the entry's own, or less where it would push the caption
    // out of a short entry (one line of text is about 20 high).
    const int spacing = std::min(g * 3 / 2, (entryH - icon - 20) / 3);

    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_remove_style_all(body);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_add_flag(body, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(body, LV_ALIGN_TOP_LEFT, 0, m_headerHeight);
    lv_obj_set_flex_flow(body, land ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(body, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    struct Entry {
        const char *key;
        const char *icon;
        lv_event_cb_t click;
        lv_event_cb_t look;
        // Where the finished button goes, so the loop can fill m_binding and m_info.
        lv_obj_t **out;
    } entries[] = {
        {"detailPageBindKLW", kBindingIcon, select_clicked_binding_event_cb, select_pre_rel_binding_event_cb,
         &m_binding},
        {"detailPageOtherInfoPage", kInfoIcon, select_clicked_info_event_cb, select_pre_rel_info_event_cb,
         &m_info},
    };
    for (const Entry &entry : entries) {
        lv_obj_t *btn = lv_btn_create(body);
        lv_obj_remove_style_all(btn);
        lv_obj_set_size(btn, entryW, entryH);
        lv_obj_t *caption = lv_button_custom(btn, entryW, icon, labelW,
                                             g_curLangManager.text(entry.key).toUtf8().constData(), 2, entry.icon, spacing);
        if (settingmenu::fitCaption(caption, btn)) {
            lv_obj_set_style_text_align(caption, LV_TEXT_ALIGN_CENTER, 0);
        }
        lv_obj_set_style_radius(btn, 28, 0);
        lv_obj_add_event_cb(btn, entry.click, LV_EVENT_CLICKED, nullptr);
        // Both events share one callback, which reads the code to choose the picture.
        lv_obj_add_event_cb(btn, entry.look, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, entry.look, LV_EVENT_RELEASED, nullptr);
        *entry.out = btn;
    }
}

void DetailInfoWidget::return_event_cb(lv_event_t *e) {
    returnOnClick(e);
}

void DetailInfoWidget::select_clicked_binding_event_cb(lv_event_t *e) {
    openOnRelease(e, EN_WIDGET_DETAIL_INFO_BINDING);
}

void DetailInfoWidget::select_clicked_info_event_cb(lv_event_t *e) {
    openOnRelease(e, EN_WIDGET_DEVICE_DETAIL_INFO);
}

void DetailInfoWidget::select_pre_rel_binding_event_cb(lv_event_t *e) {
    pressLook(e, kBindingIconPressed, kBindingIcon);
}

void DetailInfoWidget::select_pre_rel_info_event_cb(lv_event_t *e) {
    pressLook(e, kInfoIconPressed, kInfoIcon);
}
