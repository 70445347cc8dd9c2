/*
 * Builds a full-screen wait display and runs the factory reset from the constructor, so creating
 * the widget is enough to start it. The layout comes first, then the reboot timer, then the
 * blocking reset call. Nothing here offers a way back or a cancel.
 */
#include "klWidgets/resetdevicewidget.h"

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klWidgets/settingmenuparts.h"
#include "screenrow.h"
#include "ui_theme.h"

namespace {

constexpr uint32_t kRebootDelayMs = 1800;

}  // namespace

SCREEN_ROW(ResetDeviceWidget, EN_WIDGET_RESET_DEVICE, "factory_reset")

ResetDeviceWidget::ResetDeviceWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, true);
    // initBody takes no arguments and reads the size from these fields, so they are set before it
    // runs.
    m_w = w;
    m_h = h;
    initBody();
    // Armed before the reset, which runs here on the GUI thread: the timer cannot fire before it has ended.
    settingmenu::rebootAfter(kRebootDelayMs, "ResetDeviceWidget::reset_device_timer_handler");
    // A reset of 500 ms leaves about 1300 ms until the reboot; one of 3000 ms finds the timer
    // already due when it returns.
    KLController::resetDevice();
}

void ResetDeviceWidget::initBody() {
    const int w = m_w;
    const int h = m_h;
    int a = 0, ring = 0, ringW = 0, textW = 0, textH = 0, padTop = 0;
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_remove_style_all(body);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::FullBody], 0);
    lv_obj_add_flag(body, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, 0);
    if (g_isHorizontal) {
        // For 480 x 320: a is 12, the ring 213, its box 240 and the text 204 wide. That leaves 36,
        // which the even spacing splits into three gaps of 12. The top padding is 59.
        a = w / 40;
        ring = 2 * h / 3;
        ringW = w / 2;
        textW = w - w / 2 - 3 * a;
        textH = ring;
        padTop = h - ring - 4 * a;
        lv_obj_set_flex_flow(body, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(body, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    } else {
        // For 480 x 800: a is 20, the ring 360 and the text 320 high. With the padding of 120 they
        // add up to exactly 800.
        a = w / 24;
        ring = 3 * w / 4;
        ringW = w - 2 * a;
        textW = w - 2 * a;
        textH = h - ring - 6 * a;
        padTop = 6 * a;
        lv_obj_set_flex_flow(body, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(body, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    }
    lv_obj_set_style_pad_top(body, padTop, 0);

    lv_obj_t *ringBox = lv_obj_create(body);
    lv_obj_remove_style_all(ringBox);
    lv_obj_set_size(ringBox, ringW, ring);
    lv_obj_clear_flag(ringBox, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *arc = lv_arc_bar_custom(ringBox, ring, 0, 360, 0, 100);
    // The value is set once and nothing here advances it, so the ring does not measure the reset.
    lv_arc_set_value(arc, 99);
    lv_obj_center(arc);

    lv_obj_t *textBox = lv_obj_create(body);
    lv_obj_remove_style_all(textBox);
    lv_obj_set_size(textBox, textW, textH);
    lv_obj_clear_flag(textBox, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *label = lv_label_create(textBox);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    // The fixed width makes the text wrap; being a narrower than its box, the centred label keeps
    // a / 2 free on both sides.
    lv_obj_set_width(label, textW - a);
    lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    lv_label_set_text(label, g_curLangManager.text("resetDevResetPleWait").toUtf8().constData());
    lv_obj_center(label);
}
