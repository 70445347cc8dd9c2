/*
 * Lets the user choose a light value with a slider, with plus and minus buttons and a selectable
 * step of 1 to 1000, and applies it on request. The constructor reads the limits and the present
 * value from KLController, then builds the slider row, the step row and the footer in that order,
 * since each needs measures or objects from what came before. Dragging, tapping and holding a sign
 * button change the slider and its label alone; the apply button sends the value to the
 * controller. One LVGL timer, kept for the screen's life and paused between holds, repeats the
 * steps.
 */
#include "klWidgets/lightintencitysetwidget.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>
#include <cstring>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "screenrecord.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

namespace {

// The same arrays serve as caption and as event user data, and step() compares against kPlus.
// Their static lifetime lets m_repeatSign keep the pointer between timer ticks.
const char kPlus[] = "+";
const char kMinus[] = "-";

// The slider carries its value label as user data; without one nothing is shown.
void showSliderValue(lv_obj_t *slider) {
    auto *label = static_cast<lv_obj_t *>(lv_obj_get_user_data(slider));
    if (label != nullptr) {
        lv_label_set_text_fmt(label, "%d", static_cast<int>(lv_slider_get_value(slider)));
    }
}

lv_obj_t *signButton(lv_obj_t *parent, const char *sign, int size) {
    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_set_size(btn, size, size);
    lv_obj_t *label = lv_button_custom(btn, size, 0, size, sign, 0, nullptr, 0);
    // The font goes on the label returned by lv_button_custom(), not on the button, so that it
    // applies to the sign itself.
    lv_obj_set_style_text_font(label, ui_freetype_font[4].font, 0);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_center(label);
    return btn;
}

}  // namespace

SCREEN_ROW(LightIntencitySetWidget, EN_WIDGET_LIGHT_INTENCITY_SET, "light_set")

LightIntencitySetWidget::LightIntencitySetWidget(short w, short h, lv_obj_t *parent) : BasicWidget(nullptr, true) {
    Q_UNUSED(parent);
    set_ui_size(w, h, false);
    // Row heights and margins are derived from this unit, so it is set before the body. A 480 x
    // 320 landscape screen gives 320 x 10 / 48 = 66 and a margin of 66 x 20 / 100 = 13.
    m_unit = (g_isHorizontal ? h : w) * 10 / 48;
    m_margin = m_unit * 20 / 100;
    screenOwnerAttach(this);
    g_itemList.clear();
    g_itemIndex_map.clear();
    // Must run before initBody(), which sets the slider's range and position from these values.
    initLightIntencityCurValue();
    initBody();
    initHeader();
}

LightIntencitySetWidget::~LightIntencitySetWidget() {
    // The repeat timer must never step a slider that is gone.
    if (m_repeatTimer != nullptr) {
        lv_timer_del(m_repeatTimer);
        m_repeatTimer = nullptr;
    }
    screenOwnerDetach(this);
    // Pairs with initLightIntensity() in initLightIntencityCurValue().
    KLController::unInitLightIntensity();
}

// A missing limit counts as 0. The lower limit is corrected before the current value falls back to
// it: with both at -1, the limit becomes 0 and then the value becomes 0 too.
void LightIntencitySetWidget::initLightIntencityCurValue() {
    KLController::initLightIntensity();
    const QMap<QString, QVariant> best = KLController::getLightIntensityBestValue();
    m_minValue = best.value("minLight", 0).toInt();
    m_maxValue = best.value("maxLight", 0).toInt();
    m_curValue = KLController::getInitCurrentValue();
    if (m_minValue < 0) {
        m_minValue = 0;
    }
    if (m_curValue < 0) {
        m_curValue = m_minValue;
    }
}

void LightIntencitySetWidget::initBody() {
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, m_headerHeight);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);
    // For example the unit of 66 on a 480 x 320 landscape screen.
    if (m_unit < 72) {
        lv_obj_set_style_pad_ver(body, 4, 0);  // a small panel needs the height for the rows
    }
    // The content height is read after the padding is set and the layout updated, because
    // addStepVlaueItem() works out the room above the footer from it.
    lv_obj_update_layout(body);
    m_contentHeight = lv_obj_get_content_height(body);
    addLightIntencitySetItem(body);
    addStepVlaueItem(body);
    initFooterBody(body);
}

// On a 480 x 320 landscape screen the row is 480 - 4 x 13 = 428 wide, a sign button 66 x 66 / 100
// = 43, and the slider gets 428 - 86 - 26 = 316.
void LightIntencitySetWidget::addLightIntencitySetItem(lv_obj_t *parent) {
    const int rowW = m_width - (g_isHorizontal ? 4 : 2) * m_margin;
    const int btnSize = m_unit * 66 / 100;
    lv_obj_t *row = lv_obj_create(parent);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, rowW, rowHeight());
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(row, LV_SCROLLBAR_MODE_OFF);
    lv_obj_align(row, LV_ALIGN_TOP_MID, 0, rowTop());

    m_minus = signButton(row, kMinus, btnSize);
    lv_obj_align(m_minus, LV_ALIGN_LEFT_MID, 0, 0);
    m_plus = signButton(row, kPlus, btnSize);
    lv_obj_align(m_plus, LV_ALIGN_RIGHT_MID, 0, 0);
    for (lv_obj_t *btn : {m_minus, m_plus}) {
        // One handler receives the whole press sequence, as it has to tell a tap from a hold. The
        // cast only satisfies the void pointer type; the text is not written to.
        lv_obj_add_event_cb(btn, select_btn_long_pressed_event_cb, LV_EVENT_ALL,
                            const_cast<char *>(btn == m_plus ? kPlus : kMinus));
    }

    const int areaW = rowW - 2 * btnSize - 2 * m_margin;
    lv_obj_t *area = lv_obj_create(row);
    lv_obj_remove_style_all(area);
    lv_obj_set_size(area, areaW, rowHeight());
    lv_obj_clear_flag(area, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(area, LV_SCROLLBAR_MODE_OFF);
    lv_obj_center(area);
    m_slider = lv_slider_custom(area, areaW, rowHeight(),
                                g_curLangManager.text("lightIntencityAdjust").toUtf8().constData(),
                                m_curValue, "", false);
    // Equal or reversed limits, such as 0 and 0 when the controller gives none, would leave
    // nothing to slide over, so a wide default range is used.
    if (m_minValue < m_maxValue) {
        lv_slider_set_range(m_slider, m_minValue, m_maxValue);
    } else {
        lv_slider_set_range(m_slider, 0, 65535);
    }
    // Set again after the range, because LVGL limits a slider's value to the range in force, and
    // the range was not yet in place when the slider was created.
    lv_slider_set_value(m_slider, m_curValue, LV_ANIM_OFF);
    lv_obj_set_style_border_width(m_slider, 2, 0);
    lv_obj_set_style_border_color(m_slider, g_themeColorConfig.headBorderColor, 0);
    lv_obj_add_event_cb(m_slider, slider_changed_event_cb, LV_EVENT_VALUE_CHANGED, nullptr);
}

void LightIntencitySetWidget::addStepVlaueItem(lv_obj_t *parent) {
    const int areaW = m_width - (g_isHorizontal ? 4 : 2) * m_margin;
    lv_obj_t *area = lv_obj_create(parent);
    lv_obj_remove_style_all(area);
    lv_obj_clear_flag(area, LV_OBJ_FLAG_SCROLLABLE);

    // The hint wraps onto a second line where one is too short for it.
    lv_obj_t *hint = lv_label_create(area);
    lv_obj_add_style(hint, &ui_theme_style[UiStyle::PlainText], 0);
    lv_label_set_long_mode(hint, LV_LABEL_LONG_WRAP);
    lv_obj_set_width(hint, areaW);
    lv_label_set_text(hint, g_curLangManager.text("lightIntencitySecLongPress").toUtf8().constData());
    lv_obj_align(hint, LV_ALIGN_TOP_LEFT, 0, 0);
    // The height of wrapped text is known only after a layout pass, and the rest of the area is
    // sized around it.
    lv_obj_update_layout(hint);
    const int hintH = lv_obj_get_height(hint);

    // Landscape keeps the hint and the buttons close, so Apply fits below them; on a small panel the step
    // buttons give up height before anything leaves the screen.
    const int gap = g_isHorizontal ? 2 : m_margin;
    const int areaTop = rowTop() + rowHeight() + (g_isHorizontal ? 4 : m_margin);
    // Mirrors the placement in initFooterBody(): the footer button is m_headerHeight high and ends
    // footerBottom() above the content's lower edge. Change both together.
    const int footerTop = m_contentHeight - footerBottom() - m_headerHeight;
    // The step buttons take the header's height if it fits. Landscape with a content height of
    // 180, a header of 40, areaTop 82, a hint of 20 and a gap of 2: the footer starts at 138,
    // which leaves 138 - 4 - 82 - 20 - 2 = 30, so they are 30 high. Below 28 they shrink no
    // further.
    const int stepH = std::max(28, std::min<int>(m_headerHeight, footerTop - 4 - areaTop - hintH - gap));
    lv_obj_set_size(area, areaW, hintH + gap + stepH);
    lv_obj_align(area, LV_ALIGN_TOP_MID, 0, areaTop);

    lv_obj_t *row = lv_obj_create(area);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, areaW, stepH);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(row, LV_ALIGN_BOTTOM_MID, 0, 0);
    // Wide enough for "1000" on a small panel too.
    const int btnW = std::max((areaW - (g_isHorizontal ? 160 : 80)) / 4, std::min(56, (areaW - 20) / 4));
    // The steps are 1, 10, 100 and 1000, so the index kept for a button is also its power of ten.
    int step = 1;
    for (int i = 0; i < 4; ++i, step *= 10) {
        lv_obj_t *btn = lv_btn_create(row);
        lv_obj_set_size(btn, btnW, stepH);
        lv_button_custom(btn, btnW, 0, btnW - 10, QString::number(step).toUtf8().constData(), 0, nullptr, 0);
        lv_obj_set_style_bg_color(
            btn, step == m_stepValue ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor,
            0);
        lv_obj_add_event_cb(btn, select_step_value_event_cb, LV_EVENT_CLICKED, this);
        // g_itemIndex_map is shared between screens and was emptied in the constructor; the click
        // handler finds the index here by button.
        g_itemIndex_map[btn] = i;
        m_steps[i] = btn;
    }
}

// The slider is handed to the callback as user data, so the slider row has to be built first.
void LightIntencitySetWidget::initFooterBody(lv_obj_t *parent) {
    const int w = g_isHorizontal ? m_width * 3 / 10 : m_width * 7 / 8;
    m_ok = lv_btn_create(parent);
    lv_obj_set_size(m_ok, w, m_headerHeight);
    lv_button_custom(m_ok, w, 0, w - 10, g_curLangManager.text("lightIntencityOk").toUtf8().constData(), 0, nullptr,
                     0);
    lv_obj_align(m_ok, LV_ALIGN_BOTTOM_MID, 0, static_cast<lv_coord_t>(-footerBottom()));
    lv_obj_add_event_cb(m_ok, select_clicked_sureBtn_event_cb, LV_EVENT_CLICKED, m_slider);
}

// The slider row needs room for its title line above the track, more than the unit on a small panel.
int LightIntencitySetWidget::rowHeight() const {
    // A unit of 66 gives 72, a unit of 100 stays 100.
    return std::max(m_unit, 72);
}

int LightIntencitySetWidget::rowTop() const {
    // With a unit of 66 and a margin of 13 the row starts at 6; with 100 and 20 it starts at 40.
    return m_unit < 72 ? m_margin / 2 : 2 * m_margin;
}

// Landscape: close to the bottom, below the step buttons.
int LightIntencitySetWidget::footerBottom() const {
    return g_isHorizontal ? 2 : 30;
}

void LightIntencitySetWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("lightIntencitySet").toStdString(), "");
}

void LightIntencitySetWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }

// Refreshes the label while the user drags. Nothing goes to the controller until the apply button
// is clicked.
void LightIntencitySetWidget::slider_changed_event_cb(lv_event_t *e) {
    lv_obj_t *slider = lv_event_get_target(e);
    if (slider == nullptr) {
        qCWarning(lcGui) << "cusSlider_event_cb slider error !";
        return;
    }
    showSliderValue(slider);
}

// Turns the index back into a step by multiplying by ten that many times: index 3 gives 1000. The
// four buttons are recoloured together, so the one chosen before loses its mark.
void LightIntencitySetWidget::select_step_value_event_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    if (!BasicWidget::getReleaseCoordExistCom(btn)) {
        return;
    }
    auto *self = static_cast<LightIntencitySetWidget *>(lv_event_get_user_data(e));
    const auto it = g_itemIndex_map.find(btn);
    if (it == g_itemIndex_map.end()) {
        return;
    }
    qCDebug(lcGui) << "index = " << it->second;
    self->m_stepValue = 1;
    for (int i = 0; i < it->second; ++i) {
        self->m_stepValue *= 10;
    }
    for (int i = 0; i < 4; ++i) {
        lv_obj_set_style_bg_color(self->m_steps[i],
                                  i == it->second ? g_themeColorConfig.btnCheckedBgColor
                                                  : g_themeColorConfig.btnBgColor,
                                  0);
    }
}

// Pausing keeps the timer for the next hold, which resumes it instead of creating another.
void LightIntencitySetWidget::pauseRepeat() {
    if (m_repeatTimer != nullptr) {
        lv_timer_pause(m_repeatTimer);
    }
}

// Tells taps from holds. A tap gives PRESSED, RELEASED and CLICKED and makes one step. A hold adds
// LONG_PRESSED, which sets m_longPressed and starts the timer; RELEASED stops the timer but leaves
// the flag set, because LVGL still sends CLICKED after it and that click must not add a step.
void LightIntencitySetWidget::select_btn_long_pressed_event_cb(lv_event_t *e) {
    auto *sign = static_cast<char *>(lv_event_get_user_data(e));
    auto *self = screenOwner<LightIntencitySetWidget>(e);
    if (self == nullptr) {
        return;
    }
    switch (lv_event_get_code(e)) {
        case LV_EVENT_PRESSED:
            self->m_longPressed = false;  // a press that ended without a click left no flag behind
            break;
        case LV_EVENT_LONG_PRESSED:
            self->m_longPressed = true;
            // Both sign buttons share one timer, so the sign is stored before the timer starts or
            // resumes.
            self->m_repeatSign = sign;
            if (self->m_repeatTimer != nullptr) {
                lv_timer_resume(self->m_repeatTimer);
            } else {
                self->m_repeatTimer = lv_timer_create(timer_changed_step_value_event_cb, 100, self);
                // It must repeat without end: LVGL deletes a timer whose count runs out, and
                // m_repeatTimer would then point to freed memory.
                lv_timer_set_repeat_count(self->m_repeatTimer, -1);
            }
            break;
        case LV_EVENT_RELEASED:
        case LV_EVENT_PRESS_LOST:
            // A long press can also end by a scroll or by sliding off, without a click.
            self->pauseRepeat();
            break;
        case LV_EVENT_CLICKED:
            self->pauseRepeat();
            if (!self->m_longPressed) {
                self->step(sign);
            } else {
                self->m_longPressed = false;  // the click that ends a long press adds no step
            }
            break;
        default:
            break;
    }
}

// Steps without an event at hand by looking up the screen being shown; if that is not this one,
// nothing happens.
void LightIntencitySetWidget::select_add_lower_btn_changed(const char *sign) {
    if (auto *shown = shownScreen<LightIntencitySetWidget>()) {
        shown->step(sign);
    }
}

// Any sign other than "+" counts down. The result is held within the slider's own range: from 250
// with a step of 10 and a maximum of 255 it goes to 255, and the next minus gives 245, not 250.
void LightIntencitySetWidget::step(const char *sign) {
    if (m_slider == nullptr || sign == nullptr) {
        return;
    }
    const int delta = std::strcmp(sign, kPlus) == 0 ? m_stepValue : -m_stepValue;
    const int value = std::clamp(static_cast<int>(lv_slider_get_value(m_slider)) + delta,
                                 static_cast<int>(lv_slider_get_min_value(m_slider)),
                                 static_cast<int>(lv_slider_get_max_value(m_slider)));
    lv_slider_set_value(m_slider, value, LV_ANIM_OFF);
    // lv_slider_set_value() sends no VALUE_CHANGED event, so the label has to be refreshed here.
    showSliderValue(m_slider);
}

// The timer holds a bare pointer to the screen, which stays valid because the destructor deletes
// the timer.
void LightIntencitySetWidget::timer_changed_step_value_event_cb(lv_timer_t *timer) {
    auto *self = static_cast<LightIntencitySetWidget *>(timer->user_data);
    self->step(self->m_repeatSign);
}

// Reads the value from the slider at the moment of the click, so drags and steps made before it
// count alike. The screen stays open afterwards.
void LightIntencitySetWidget::select_clicked_sureBtn_event_cb(lv_event_t *e) {
    if (!BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    auto *slider = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    if (slider == nullptr) {
        qCWarning(lcGui) << "select_clicked_sureBtn_event_cb  error !";
        return;
    }
    const int value = lv_slider_get_value(slider);
    qCDebug(lcGui) << "slider_value = " << value;
    KLController::setLightValue(value);
}

// Gives nullptr while another screen is shown, so callers must check the result.
lv_obj_t *LightIntencitySetWidget::shownSlider() {
    auto *shown = shownScreen<LightIntencitySetWidget>();
    return shown == nullptr ? nullptr : shown->m_slider;
}
