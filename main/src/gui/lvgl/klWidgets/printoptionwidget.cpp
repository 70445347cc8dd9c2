#include "klWidgets/printoptionwidget.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "config/printparadata.h"
#include "klWidgets/printparaitems.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "klWidgets/settingsparts.h"
#include "ui_keyboard.h"
#include "ui_theme.h"
#include "widgetsctr.h"
#include "logging.h"

using printscreen::closeBox;
using printscreen::fromButton;
using printscreen::openBox;
using printscreen::trKey;

namespace {

struct Option {
    QString title;
    QString unit;
    QVariant received;
    QVariant working;
    QVariant maximum;
    QVariant minimum;
    int optionIndex = 0;
    bool isFloat = false;
};
// What outlives the instance: the parameter handed over by the list (screen 42) before the screen is built, and,
// like the list screen's flags, whether a value changed since the last save or leave and whether the last
// action was a reset.
struct Kept {
    Option option;
    bool changed = false;
    bool reset = false;
};

Kept &kept() { return screenKept<Kept>(); }
Option &option() { return kept().option; }

// The working value: the exposure and the cushion values (which the machine file may hold with a fraction) as
// doubles, the others as integers.
QVariant workingValue(double v) {
    const Option &o = option();
    return o.isFloat || o.optionIndex >= printpara::kCushionThickness ? QVariant(v) : QVariant(static_cast<int>(v));
}

}  // namespace

struct PrintOptionWidget::State {
    View ctl{};  // the controls; the boxes in it are filled in by view()
    lv_obj_t *leaveBox = nullptr;  // the open boxes on the top layer, or null
    lv_obj_t *tipsBox = nullptr;
    PrintParaData paraCopy;
};

namespace {

using State = PrintOptionWidget::State;

void showValue(const State &st, double v) {
    if (st.ctl.valueLabel != nullptr) {
        lv_label_set_text(st.ctl.valueLabel,
                          printpara::valueText(v, option().isFloat, option().unit).toUtf8().constData());
        lv_obj_center(st.ctl.valueLabel);
    }
}

void goBack() {
    requestReturn();
}

bool printing() {
    return isRunningOrPaused(printStateOf(KLController::getPrintFileState()));
}

// The OK steps without the release test. True when the screen may be left now.
bool okSteps(State &st) {
    const PrintParaData &paraCopy = st.paraCopy;
    qCDebug(lcGui) << "enter sureBtnEventCb !" << paraCopy.InitExposure << paraCopy.DelayLight << paraCopy.PrintExposure
             << paraCopy.PrintHeight << paraCopy.EleSpeed << paraCopy.BottomExposureNum << paraCopy.CushionSpeed
             << paraCopy.CushionThickness << paraCopy.CushionDelayLight;
    if (!kept().changed) {
        return true;
    }
    if (printing()) {
        if (st.tipsBox == nullptr) {
            st.tipsBox = openBox("prntPageSaveUseParaTips", {"setPageCfm", "setPageCancel"},
                                 PrintOptionWidget::paramTipsSaveMsgBoxEventCb, &st);
        }
        return false;
    }
    PrintOptionWidget::saveConfig(st);
    return false;
}
}  // namespace

void PrintOptionWidget::setOptionInfo(const QString &title, const QString &unit, const QVariant &value,
                                      const QVariant &minimum, const QVariant &maximum, const int &optionIndex,
                                      bool floatFlag) {
    Option &o = option();
    o.title = title;
    o.unit = unit;
    o.received = value;
    o.working = value;
    o.minimum = minimum;
    o.maximum = maximum;
    o.optionIndex = optionIndex;
    o.isFloat = floatFlag;
}

namespace {

// The keypad stands over most of the screen: the controls it would half cover are set aside while it shows,
// so none of them is pressed beside it or peeks out under it.
void showKeypad(const PrintOptionWidget::View &ctl, bool shown) {
    if (ctl.keypad == nullptr) {
        return;
    }
    if (shown) {
        lv_obj_clear_flag(ctl.keypad, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(ctl.keypad, LV_OBJ_FLAG_HIDDEN);
    }
    for (lv_obj_t *area : ctl.editor) {
        if (area == nullptr) {
            continue;
        }
        if (shown) {
            lv_obj_add_flag(area, LV_OBJ_FLAG_HIDDEN);
        } else {
            lv_obj_clear_flag(area, LV_OBJ_FLAG_HIDDEN);
        }
    }
}

}  // namespace

SCREEN_ROW(PrintOptionWidget, EN_WIDGET_PRINT_OPTION, "print_option")

PrintOptionWidget::PrintOptionWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    m_state = screenstate::attach<State>(m_root);
    set_ui_size(w, h, false);
    m_header = new UiHeader();
    initBody();
    initHeader();
    initKeyPad();
    KLController::getPrintParamater(m_state->paraCopy);
}

PrintOptionWidget::~PrintOptionWidget() {
    closeBox(m_state->leaveBox);
    closeBox(m_state->tipsBox);
    delete m_header;
}

PrintOptionWidget::State *PrintOptionWidget::shownState() {
    auto *shown = dynamic_cast<PrintOptionWidget *>(g_currentWidget);
    return shown != nullptr ? shown->m_state : nullptr;
}

PrintOptionWidget::View PrintOptionWidget::view() {
    const State *st = shownState();
    if (st == nullptr) {
        return View{};
    }
    View v = st->ctl;
    v.leaveBox = st->leaveBox;
    v.tipsBox = st->tipsBox;
    return v;
}

bool PrintOptionWidget::changed() { return kept().changed; }

void PrintOptionWidget::initHeader() {
    m_header->init(m_root, returnEventCb, option().title.toStdString(), "");
}

void PrintOptionWidget::initBody() {
    const printscreen::UpperLower areas =
        printscreen::upperLowerBody(m_root, m_width, m_height, ui_get_header_height(m_height, g_isHorizontal));
    lv_obj_t *upper = areas.upper;
    lv_obj_t *lower = areas.lower;
    View &ctl = m_state->ctl;
    ctl.editor[0] = upper;
    ctl.editor[1] = lower;

    // The value row: "-", the value box, "+".
    lv_obj_t *row = lv_obj_create(upper);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, 236, 48);
    lv_obj_center(row);
    ctl.minusBtn = lv_btn_create(row);
    ctl.plusBtn = lv_btn_create(row);
    for (lv_obj_t *btn : {ctl.minusBtn, ctl.plusBtn}) {
        lv_obj_set_size(btn, 48, 48);
        lv_button_custom(btn, 48, 0, 40, btn == ctl.minusBtn ? "-" : "+", 0, nullptr, 0);
        lv_obj_set_style_radius(btn, 10, 0);
        lv_obj_set_style_border_width(btn, 1, 0);
        lv_obj_set_style_border_color(btn, lv_color_hex(0xFFFFFF), 0);
        lv_obj_add_event_cb(btn, selectItemPressReleaseCb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, selectItemPressReleaseCb, LV_EVENT_RELEASED, nullptr);
    }
    lv_obj_align(ctl.minusBtn, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_align(ctl.plusBtn, LV_ALIGN_RIGHT_MID, 0, 0);
    ctl.valueBox = lv_obj_create(row);
    lv_obj_remove_style_all(ctl.valueBox);
    lv_obj_set_size(ctl.valueBox, 100, 44);
    lv_obj_center(ctl.valueBox);
    lv_obj_set_style_bg_color(ctl.valueBox, lv_color_make(0x1F, 0x22, 0x27), 0);
    lv_obj_set_style_bg_opa(ctl.valueBox, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(ctl.valueBox, 2, 0);
    lv_obj_set_style_border_width(ctl.valueBox, 1, 0);
    lv_obj_set_style_border_color(ctl.valueBox, lv_color_make(0x37, 0x3B, 0x43), 0);
    lv_obj_add_flag(ctl.valueBox, LV_OBJ_FLAG_CLICKABLE);
    ctl.valueLabel = lv_label_create(ctl.valueBox);
    lv_obj_add_style(ctl.valueLabel, &ui_theme_style[UiStyle::Label], 0);
    showValue(*m_state, option().working.toDouble());
    lv_obj_add_event_cb(ctl.plusBtn, increaseBtnEventCb, LV_EVENT_CLICKED, ctl.valueBox);
    lv_obj_add_event_cb(ctl.minusBtn, decreaseBtnEventCb, LV_EVENT_CLICKED, ctl.valueBox);
    lv_obj_add_event_cb(ctl.valueBox, inputDigitalBtnEventCb, LV_EVENT_CLICKED, nullptr);

    const int b = m_height * 100 / 480;
    // Two buttons with a gap between and beside them, within the width of the shape drawn on.
    const int gap = m_width / 16;
    const int bw = std::min(b * 240 / 100, (m_width - 3 * gap) / 2);
    const int bh = b * 74 / 100;
    lv_obj_t *buttons = lv_obj_create(lower);
    lv_obj_remove_style_all(buttons);
    lv_obj_set_size(buttons, static_cast<lv_coord_t>(2 * bw + std::max(gap, (m_width - 2 * bw) / 4)),
                    static_cast<lv_coord_t>(bh));
    lv_obj_align(buttons, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_flex_flow(buttons, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(buttons, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    ctl.okBtn = printscreen::textButton(buttons, trKey("prntSetOk").c_str(), bw, bh, sureBtnEventCb);
    ctl.resetBtn = printscreen::textButton(buttons, trKey("prntSetReset").c_str(), bw, bh, resetBtnEventCb);
}

void PrintOptionWidget::initKeyPad() {
    const Option &o = option();
    // A whole-number entry's range is the whole numbers within the limits (a cushion minimum of 0.5 takes 1).
    const auto limit = [&o](const QVariant &v, double (*whole)(double)) {
        return o.isFloat ? QString::number(v.toDouble(), 'f', 1) : QString::number(whole(v.toDouble()));
    };
    const QString placeholder = QString("%1 %2~%3").arg(g_curLangManager.text("inputRange"),
                                                        limit(o.minimum, std::ceil), limit(o.maximum, std::floor));
    const settingsparts::Keypad k = settingsparts::digitKeypad(m_root, placeholder, eventCallBack);
    m_state->ctl.keypad = k.panel;
    m_state->ctl.input = k.input;
}

void PrintOptionWidget::changePrintParaValue(State &st, int optionIndex, QVariant value) {
    // The value as the box shows it: a cushion value read as a whole number would store 3 for a box that
    // reads 2.5 (stepped from a stored 1.5).
    printpara::setValueOf(st.paraCopy, optionIndex, value.toDouble());
    kept().changed = true;
}

void PrintOptionWidget::eventCallBack(int code, std::string text) {
    State *shown = shownState();
    if (shown == nullptr) {
        return;
    }
    State &st = *shown;
    const View &ctl = st.ctl;
    if (code == 0 || code == 1) {
        showKeypad(ctl, false);
    }
    if (code != 1) {
        return;
    }
    if (text.empty()) {
        return;
    }
    double v = 0.0;
    Option &o = option();
    if (!printpara::acceptEntry(QString::fromStdString(text), o.isFloat, o.minimum.toDouble(), o.maximum.toDouble(),
                                v)) {
        lv_msgbox_custom_onlyText(nullptr, trKey("setClearIllegalData").c_str(), 0, 32,
                                  lv_color_make(0xD7, 0x13, 0x45));
        return;
    }
    o.working = workingValue(v);
    showValue(st, v);
    changePrintParaValue(st, o.optionIndex, o.working);
}

namespace {

// One "-" or "+" step of the working value; a step beyond a limit does nothing.
void step(lv_event_t *e, bool up) {
    if (lv_event_get_user_data(e) == nullptr) {
        qCWarning(lcGui) << (up ? "IncreaseBtn == nullptr ,is error!" : "decreaseBtn == nullptr ,is error!");
        return;
    }
    State &st = *screenstate::of<State>(lv_event_get_target(e));
    Option &o = option();
    double w = o.working.toDouble();
    if (printpara::stepValue(w, o.isFloat, up, o.minimum.toDouble(), o.maximum.toDouble())) {
        o.working = workingValue(w);
        showValue(st, w);
        PrintOptionWidget::changePrintParaValue(st, o.optionIndex, o.working);
    }
}

}  // namespace

void PrintOptionWidget::increaseBtnEventCb(lv_event_t *e) { step(e, true); }

void PrintOptionWidget::decreaseBtnEventCb(lv_event_t *e) { step(e, false); }

void PrintOptionWidget::selectItemPressReleaseCb(lv_event_t *e) {
    printscreen::pressedLook(lv_event_get_target(e), lv_event_get_code(e) == LV_EVENT_PRESSED);
}

void PrintOptionWidget::inputDigitalBtnEventCb(lv_event_t *e) {
    showKeypad(screenstate::of<State>(lv_event_get_target(e))->ctl, true);
}

void PrintOptionWidget::saveConfig(State &st) {
    kept().changed = false;
    kept().reset = false;
    // The other eight as they stand now: a change made meanwhile (remotely) is kept.
    printpara::saveValues(printpara::currentWithEdited(st.paraCopy, option().optionIndex));
    KLController::getPrintParamater(st.paraCopy);
}

void PrintOptionWidget::sureBtnEventCb(lv_event_t *e) {
    if (!getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    if (okSteps(*screenstate::of<State>(lv_event_get_target(e)))) {
        goBack();
    }
}

void PrintOptionWidget::paramTipsSaveMsgBoxEventCb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    State &st = *static_cast<State *>(lv_event_get_user_data(e));
    const int id = lv_msgbox_custom_get_btn_id();
    closeBox(st.tipsBox);
    if (id == 0) {
        saveConfig(st);
    } else {
        kept().changed = false;
        kept().reset = false;
    }
    goBack();
}

void PrintOptionWidget::resetBtnEventCb(lv_event_t *e) {
    if (!getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    qCDebug(lcGui) << "enter resetBtnEventCb ! optionIndex:" << option().optionIndex;
    if (kept().reset && !kept().changed) {
        return;
    }
    kept().changed = false;
    kept().reset = true;
    printpara::resetOne(option().optionIndex);
    // The reset ends as a save does: with both flags down. A flag left up would make the next editor's Reset
    // (another parameter, opened from the list) do nothing.
    kept().reset = false;
    goBack();
}

void PrintOptionWidget::returnEventCb(lv_event_t *e) {
    kept().reset = false;
    if (kept().changed) {
        State *st = e != nullptr ? screenstate::of<State>(lv_event_get_target(e)) : shownState();
        if (st != nullptr && st->leaveBox == nullptr) {
            st->leaveBox =
                openBox("prntSetConfNoSave", {"prntSetConfirm", "prntSetSave"}, paramSaveMsgBoxEventCb, st);
        }
        return;
    }
    goBack();
}

void PrintOptionWidget::paramSaveMsgBoxEventCb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    State &st = *static_cast<State *>(lv_event_get_user_data(e));
    const int id = lv_msgbox_custom_get_btn_id();
    closeBox(st.leaveBox);
    if (id == 1 && !okSteps(st) && st.tipsBox != nullptr) {
        return;  // during a print the save waits for the confirmation, whose answer leaves
    }
    kept().changed = false;
    goBack();
}
