#include "clearscreensetwidget.h"

#include <QDebug>
#include <QSettings>
#include <QString>

#include <algorithm>

#include "cuslangmanager.h"
#include "cussetting.h"
#include "customcontrols.h"
#include "guiglobals.h"
#include "printscreenparts.h"
#include "settingsparts.h"
#include "ui_keyboard.h"
#include "ui_theme.h"

namespace {

const int kMin = 10;
const int kMax = 300;
const int kReset = 25;

int working = kReset;
int saved = kReset;
ClearScreenSetWidget::View ctl{};
lv_timer_t *returnTimer = nullptr;

void showValue() {
    if (ctl.valueLabel != nullptr) {
        lv_label_set_text_fmt(ctl.valueLabel, "%d s", working);
        lv_obj_center(ctl.valueLabel);
    }
}

// Writes the working value when it differs from the saved one; false only when a needed write failed.
bool store() {
    if (working == saved) {
        return true;
    }
    const int value = working;
    if (!writeUiConfig([value](QSettings &s) { s.setValue("currentClearTime", value); })) {
        return false;
    }
    saved = value;
    return true;
}

void note(const char *key, lv_color_t colour) {
    lv_msgbox_custom_onlyText(nullptr, printscreen::trKey(key).c_str(), 0, 32, colour);
}

}  // namespace

ClearScreenSetWidget::ClearScreenSetWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    ctl = View{};
    initBody();
    initHeader();
    initKeyPad();
}

ClearScreenSetWidget::~ClearScreenSetWidget() {
    if (returnTimer != nullptr) {
        lv_timer_del(returnTimer);
        returnTimer = nullptr;
    }
    kl_set_keyboard_digital_cb({});
    ctl = View{};
}

ClearScreenSetWidget::View ClearScreenSetWidget::view() { return ctl; }

void ClearScreenSetWidget::initHeader() {
    m_header.init(m_root, return_event_cb, printscreen::trKey("setClearTime"), "");
}

void ClearScreenSetWidget::initBody() {
    const printscreen::UpperLower areas =
        printscreen::upperLowerBody(m_root, m_width, m_height, ui_get_header_height(m_height, g_isHorizontal));
    lv_obj_t *upper = areas.upper;
    lv_obj_t *lower = areas.lower;
    addClearScreenSetItem(upper);
    initFooterBody(lower);
}

void ClearScreenSetWidget::addClearScreenSetItem(lv_obj_t *parent) {
    working = readUiConfig("currentClearTime", kReset).toInt();
    saved = working;
    lv_obj_t *row = printscreen::area(parent, 236, 48);
    lv_obj_center(row);
    ctl.minusBtn = settingsparts::stepButton(row, "-", 48, select_lowerBtn_event_cb);
    lv_obj_align(ctl.minusBtn, LV_ALIGN_LEFT_MID, 0, 0);
    ctl.plusBtn = settingsparts::stepButton(row, "+", 48, select_addBtn_event_cb);
    lv_obj_align(ctl.plusBtn, LV_ALIGN_RIGHT_MID, 0, 0);
    ctl.valueBox = settingsparts::valueBox(row, 100, 44, &ctl.valueLabel);
    lv_obj_center(ctl.valueBox);
    showValue();
}

void ClearScreenSetWidget::initFooterBody(lv_obj_t *parent) {
    // Sized by the shorter side, so two buttons also fit side by side in portrait.
    const int b = std::min(m_width, m_height) * 100 / 480;
    const int bw = std::min(b * 240 / 100, m_width * 2 / 5);
    const int bh = b * 74 / 100;
    lv_obj_t *buttons = printscreen::area(parent, 2 * bw + (m_width - 2 * bw) / 4, bh);
    lv_obj_align(buttons, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_flex_flow(buttons, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(buttons, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    ctl.sureBtn = printscreen::textButton(buttons, printscreen::trKey("setClearOk").c_str(), bw, bh,
                                          select_clicked_sureBtn_event_cb);
    ctl.resetBtn = printscreen::textButton(buttons, printscreen::trKey("setClearReset").c_str(), bw, bh,
                                           select_clicked_resetBtn_event_cb);
    for (lv_obj_t *btn : {ctl.sureBtn, ctl.resetBtn}) {
        lv_obj_set_style_text_color(lv_obj_get_child(btn, 0), lv_color_make(23, 204, 95), 0);
    }
    lv_obj_add_flag(ctl.valueBox, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(ctl.valueBox, inputDigitalBtnEventCb, LV_EVENT_CLICKED, nullptr);
}

void ClearScreenSetWidget::initKeyPad() {
    const QString placeholder = QString("%1 %2~%3").arg(g_curLangManager.text("inputRange")).arg(kMin).arg(kMax);
    const settingsparts::Keypad k = settingsparts::digitKeypad(m_root, placeholder, eventCallBack);
    ctl.keypad = k.panel;
    ctl.input = k.input;
}

void ClearScreenSetWidget::select_addBtn_event_cb(lv_event_t *e) {
    if (lv_event_get_target(e) == nullptr) {
        qDebug() << "addBtn == nullptr ,is error!";
        return;
    }
    if (working < kMax) {
        ++working;
        showValue();
    }
}

void ClearScreenSetWidget::select_lowerBtn_event_cb(lv_event_t *e) {
    if (lv_event_get_target(e) == nullptr) {
        qDebug() << "addBtn == nullptr ,is error!";
        return;
    }
    if (working > kMin) {
        --working;
        showValue();
    }
}

void ClearScreenSetWidget::inputDigitalBtnEventCb(lv_event_t *) { settingsparts::setShown(ctl.keypad, true); }

void ClearScreenSetWidget::eventCallBack(int result, std::string text) {
    settingsparts::setShown(ctl.keypad, false);
    if (result != 1 || text.empty()) {
        return;
    }
    int v = 0;
    if (!settingsparts::leadingInt(text, v) || v < kMin || v > kMax) {
        note("setClearIllegalData", lv_color_make(215, 19, 69));
        return;
    }
    working = v;
    showValue();
}

void ClearScreenSetWidget::select_clicked_sureBtn_event_cb(lv_event_t *) {
    showValue();
    qDebug() << "curClearTime = " << working;
    // A failed write leaves the screen open without the saved message; the next confirm tries again.
    if (!store()) {
        return;
    }
    note("prntSetConfSaved", lv_color_hex(0xFFFFFF));
    if (returnTimer == nullptr) {
        returnTimer = lv_timer_create(auto_return_cb, 200, nullptr);
        lv_timer_set_repeat_count(returnTimer, 1);
    }
}

void ClearScreenSetWidget::select_clicked_resetBtn_event_cb(lv_event_t *) {
    working = kReset;
    showValue();
    store();
}

void ClearScreenSetWidget::auto_return_cb(lv_timer_t *timer) {
    lv_timer_pause(timer);
    returnTimer = nullptr;  // a one-shot timer deletes itself after this call
    set_sendSigType(EN_UI_EVENT_RETURN);
    send_sig_to_app();
}

void ClearScreenSetWidget::return_event_cb(lv_event_t *e) {
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    set_sendSigType(EN_UI_EVENT_RETURN);
    send_sig_to_app();
}
