/*
 * Edits one number of seconds on a working copy and writes it to the UI settings on confirm or
 * reset. The step buttons, the keypad and the reset button change the working value and redraw the
 * label. The handlers are free functions that find the instance's state through a marker callback
 * on the screen's root object. A successful confirm starts a one-shot timer that leaves the
 * screen, so the state must outlive that timer or cancel it, which the destructor does.
 */
#include "klWidgets/clearscreensetwidget.h"

#include <QDebug>
#include <QSettings>
#include <QString>

#include <algorithm>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "guiglobals.h"
#include "klWidgets/printscreenparts.h"
#include "klWidgets/settingsparts.h"
#include "screenrow.h"
#include "ui_keyboard.h"
#include "ui_theme.h"
#include "logging.h"

namespace {

const int kMin = 10;
const int kMax = 300;
const int kReset = 25;

}  // namespace

struct ClearScreenSetWidget::State {
    int working = kReset;
    int saved = kReset;
    View ctl{};
    // Set only while a return is pending; the destructor relies on this to know whether there is a
    // timer to delete.
    lv_timer_t *returnTimer = nullptr;
};

namespace {

using State = ClearScreenSetWidget::State;

// Marks the root as this screen's; its user data is the instance's state.
void onRootMarker(lv_event_t *) {}

// Looks for the marker on the root of obj's screen, so any control at any depth leads to the
// state. The result is null when that root carries no marker, and the handlers check for it.
State *stateOn(lv_obj_t *obj) {
    return obj == nullptr ? nullptr
                          : static_cast<State *>(lv_obj_get_event_user_data(lv_obj_get_screen(obj), onRootMarker));
}

State *stateOf(lv_event_t *e) { return stateOn(lv_event_get_target(e)); }

void showValue(State &s) {
    if (s.ctl.valueLabel != nullptr) {
        lv_label_set_text_fmt(s.ctl.valueLabel, "%d s", s.working);
        lv_obj_center(s.ctl.valueLabel);
    }
}

// Writes the working value when it differs from the saved one; false only when a needed write failed.
bool store(State &s) {
    if (s.working == s.saved) {
        return true;
    }
    const int value = s.working;
    if (!writeUiConfig([value](QSettings &settings) { settings.setValue("currentClearTime", value); })) {
        return false;
    }
    // Updated only after the write succeeded, so a failed value still counts as changed and is
    // written on the next attempt.
    s.saved = value;
    return true;
}

void note(const char *key, lv_color_t colour) {
    lv_msgbox_custom_onlyText(nullptr, printscreen::trKey(key).c_str(), 0, 32, colour);
}

void goBack() {
    requestReturn();
}

void onAutoReturn(lv_timer_t *timer) {
    lv_timer_pause(timer);
    static_cast<State *>(timer->user_data)->returnTimer = nullptr;  // a one-shot timer deletes itself after this call
    goBack();
}

void onStep(lv_event_t *e, int delta) {
    State *s = stateOf(e);
    if (s == nullptr) {
        qCDebug(lcGui) << "clear time step without its screen";
        return;
    }
    // The delta is 1 or -1, so a value inside the range cannot leave it: at 300 plus does nothing,
    // at 10 minus does nothing.
    if ((delta > 0 && s->working < kMax) || (delta < 0 && s->working > kMin)) {
        s->working += delta;
        showValue(*s);
    }
}

void onPlusClicked(lv_event_t *e) { onStep(e, 1); }
void onMinusClicked(lv_event_t *e) { onStep(e, -1); }

void onValueClicked(lv_event_t *e) {
    if (State *s = stateOf(e)) {
        settingsparts::setShown(s->ctl.keypad, true);
    }
}

// The keypad is hidden whatever the result. Only result 1 with some text goes on to change the
// value.
void onKeypadResult(State &s, int result, const std::string &text) {
    settingsparts::setShown(s.ctl.keypad, false);
    if (result != 1 || text.empty()) {
        return;
    }
    int v = 0;
    // Text without a leading number, 9 or 301 is refused with a message and the working value
    // stays as it was; 10 and 300 are accepted.
    if (!settingsparts::leadingInt(text, v) || v < kMin || v > kMax) {
        note("setClearIllegalData", lv_color_make(215, 19, 69));
        return;
    }
    // Only the working value changes here; nothing is stored until confirm.
    s.working = v;
    showValue(s);
}

void onSureClicked(lv_event_t *e) {
    State *s = stateOf(e);
    if (s == nullptr) {
        return;
    }
    showValue(*s);
    qCDebug(lcGui) << "curClearTime = " << s->working;
    // A failed write leaves the screen open without the saved message; the next confirm tries again.
    if (!store(*s)) {
        return;
    }
    note("prntSetConfSaved", lv_color_hex(0xFFFFFF));
    // A second confirm within the 200 ms finds the timer set and does not start another, so the
    // screen is left only once.
    if (s->returnTimer == nullptr) {
        s->returnTimer = lv_timer_create(onAutoReturn, 200, s);
        lv_timer_set_repeat_count(s->returnTimer, 1);
    }
}

// Stores without a message and without leaving. If the write fails, 25 stays as the working value
// and a later confirm tries again.
void onResetClicked(lv_event_t *e) {
    if (State *s = stateOf(e)) {
        s->working = kReset;
        showValue(*s);
        store(*s);
    }
}

void onReturnClicked(lv_event_t *e) {
    // A null event counts as a request to leave; a real event must be a click.
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    goBack();
}

}  // namespace

SCREEN_ROW(ClearScreenSetWidget, EN_WIDGET_CLEAR_SCREEN_SET, "clear_screen")

ClearScreenSetWidget::ClearScreenSetWidget(short w, short h, lv_obj_t *parent)
    : BasicWidget(parent, true), m_state(std::make_unique<State>()) {
    // The callback does nothing. It is registered so that its address serves as the key under
    // which the state pointer is found.
    lv_obj_add_event_cb(m_root, onRootMarker, LV_EVENT_DELETE, m_state.get());
    set_ui_size(w, h, false);
    initBody();
    initHeader();
    initKeyPad();
}

ClearScreenSetWidget::~ClearScreenSetWidget() {
    // The state is freed with this object, while the root may live on into the base class's
    // destructor. Without the marker, lookups give null instead of a dangling pointer.
    lv_obj_remove_event_cb(m_root, onRootMarker);
    if (m_state->returnTimer != nullptr) {
        lv_timer_del(m_state->returnTimer);
        m_state->returnTimer = nullptr;
    }
    // The keypad's result handler holds a reference to the state, so it must not be called once
    // this object is gone.
    kl_set_keyboard_digital_cb({});
}

ClearScreenSetWidget::View ClearScreenSetWidget::view() {
    lv_obj_t *screen = lv_scr_act();
    // Asks the active screen for the marker, so another screen yields an empty View.
    const State *s = screen == nullptr ? nullptr
                                       : static_cast<const State *>(lv_obj_get_event_user_data(screen, onRootMarker));
    return s == nullptr ? View{} : s->ctl;
}

void ClearScreenSetWidget::initHeader() {
    m_header.init(m_root, onReturnClicked, printscreen::trKey("setClearTime"), "");
}

void ClearScreenSetWidget::initBody() {
    const printscreen::UpperLower areas =
        printscreen::upperLowerBody(m_root, m_width, m_height, ui_get_header_height(m_height, g_isHorizontal));
    // Must run before the footer, which makes the value box created here clickable.
    addClearScreenSetItem(areas.upper);
    initFooterBody(areas.lower);
}

void ClearScreenSetWidget::addClearScreenSetItem(lv_obj_t *parent) {
    State &s = *m_state;
    // A missing setting reads as 25. Since both values start equal, confirming without an edit
    // writes nothing but still shows the message and goes back.
    s.working = readUiConfig("currentClearTime", kReset).toInt();
    s.saved = s.working;
    lv_obj_t *row = printscreen::area(parent, 236, 48);
    lv_obj_center(row);
    s.ctl.minusBtn = settingsparts::stepButton(row, "-", 48, onMinusClicked);
    lv_obj_align(s.ctl.minusBtn, LV_ALIGN_LEFT_MID, 0, 0);
    s.ctl.plusBtn = settingsparts::stepButton(row, "+", 48, onPlusClicked);
    lv_obj_align(s.ctl.plusBtn, LV_ALIGN_RIGHT_MID, 0, 0);
    s.ctl.valueBox = settingsparts::valueBox(row, 100, 44, &s.ctl.valueLabel);
    lv_obj_center(s.ctl.valueBox);
    showValue(s);
}

void ClearScreenSetWidget::initFooterBody(lv_obj_t *parent) {
    State &s = *m_state;
    // Sized by the shorter side, so two buttons also fit side by side in portrait.
    const int b = std::min(m_width, m_height) * 100 / 480;
    // At 800x480 b is 100, so a button is 240 wide and 74 high, in a row 560 wide with a gap of
    // 80. At 480x800 the two-fifths limit cuts the width to 192, and the row is 408 wide with a
    // gap of 24.
    const int bw = std::min(b * 240 / 100, m_width * 2 / 5);
    const int bh = b * 74 / 100;
    lv_obj_t *buttons = printscreen::area(parent, 2 * bw + (m_width - 2 * bw) / 4, bh);
    lv_obj_align(buttons, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_flex_flow(buttons, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(buttons, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    s.ctl.sureBtn =
        printscreen::textButton(buttons, printscreen::trKey("setClearOk").c_str(), bw, bh, onSureClicked);
    s.ctl.resetBtn =
        printscreen::textButton(buttons, printscreen::trKey("setClearReset").c_str(), bw, bh, onResetClicked);
    for (lv_obj_t *btn : {s.ctl.sureBtn, s.ctl.resetBtn}) {
        // Child 0 of each button is taken to be its text label.
        lv_obj_set_style_text_color(lv_obj_get_child(btn, 0), lv_color_make(23, 204, 95), 0);
    }
    lv_obj_add_flag(s.ctl.valueBox, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(s.ctl.valueBox, onValueClicked, LV_EVENT_CLICKED, nullptr);
}

void ClearScreenSetWidget::initKeyPad() {
    State &s = *m_state;
    // Built from the same limits that the result is checked against, so the hint reads 10~300.
    const QString placeholder = QString("%1 %2~%3").arg(g_curLangManager.text("inputRange")).arg(kMin).arg(kMax);
    // Capturing the state by reference works because it sits on the heap and keeps its address for
    // the life of the screen.
    const settingsparts::Keypad k = settingsparts::digitKeypad(
        m_root, placeholder, [&s](int result, std::string text) { onKeypadResult(s, result, text); });
    s.ctl.keypad = k.panel;
    s.ctl.input = k.input;
}
