/*
 * Builds a resin pre-heat screen and turns its buttons into stored parameters and heater commands.
 * The constructor reads the stored record into one typed row, builds the body from it and starts a
 * timer that writes the current temperature into a label each second. The slider alone changes
 * nothing outside the screen: OK stores its value, and a manual start heats to the stored target,
 * not to the slider's position. The global curHeatState decides whether Start or Stop is visible,
 * and the return button switches a running heater off before the screen is left.
 */
#include "klWidgets/deviceautoheatingwidget.h"

#include <QDebug>
#include <QMap>
#include <QVariantMap>

#include <algorithm>

#include "config/cuslangmanager.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klcontroller_system.h"
#include "config/printparamater.h"
#include "klWidgets/printscreenparts.h"
#include "screenrecord.h"
#include "klWidgets/settingsparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

// Holds what this screen last asked for, not a state read back from the controller: Start sets it,
// Stop and the return button clear it. Being global, it is still there when a new instance chooses
// its first button in initBody.
bool curHeatState = false;

namespace {

// Spelled out as UTF-8 bytes, so the text does not depend on the encoding the compiler assumes for
// the source. A QString has to be made from it with fromUtf8.
const char kDegrees[] = "\xE2\x84\x83";  // ℃

// OK, reset, Start and Stop do nothing when this check on the event's target fails; the switch
// handler works without it.
bool released(lv_event_t *e) { return BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e)); }

void storeTarget(int value) {
    systemfront::changePrintParamater("PreHeatTemperature", value);
}

lv_obj_t *textButton(lv_obj_t *parent, const char *key, int w, int h, lv_event_cb_t click) {
    return settingsparts::textButton(parent, key, w, h, click, true);
}

}  // namespace

SCREEN_ROW(DeviceAutoHeatingWidget, EN_WIDGET_DEVICE_AUTO_HEATING, "heating")

DeviceAutoHeatingWidget::DeviceAutoHeatingWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    // Has to be read before initBody, which shows or hides everything below the switch by this
    // value.
    m_switchAtBuild = readPrintParamater().PreHeatSwitch;
    KLController::initAutoFeed();
    // The answer is dropped here: the label shows "---" until the timer fires for the first time,
    // one second after it is created.
    KLController::getPreHeatCurValue();
    screenOwnerAttach(this);
    // Has to run before initBody, because the slider is built from row 0 of m_rows.
    initItemData();
    initBody();
    initHeader();
}

DeviceAutoHeatingWidget::~DeviceAutoHeatingWidget() {
    // LVGL does not tie a timer to the object it gets as user data. Left alive, this one would go
    // on writing into a deleted label.
    if (m_tempTimer != nullptr) {
        lv_timer_del(m_tempTimer);
    }
    screenOwnerDetach(this);
}

// Without a shown screen the result is a View whose pointers are all null, so a caller has to test
// them.
DeviceAutoHeatingWidget::View DeviceAutoHeatingWidget::view() {
    auto *shown = shownScreen<DeviceAutoHeatingWidget>();
    return shown == nullptr ? View{} : shown->m_view;
}

void DeviceAutoHeatingWidget::initItemData() {
    // The shared lists drop the previous list screen's rows and hold this screen's descriptor, as the screen
    // base expects; the screen itself builds from its own typed row.
    g_itemList.clear();
    g_itemIndex_map.clear();
    m_rows.clear();
    const PrintParamater p = readPrintParamater();
    ValueRow row;
    row.name = g_curLangManager.text("PreHeatTemperature");
    row.unit = QString::fromUtf8(kDegrees);
    row.value = static_cast<int>(p.PreHeatTemperature);
    row.minValue = p.PreHeatMin;
    row.maxValue = p.PreHeatMax;
    g_itemList.append(QVariantMap{{"name", row.name}, {"value", row.value}, {"unit", row.unit}});
    // The move comes last, because the descriptor above still reads the row's fields.
    m_rows.add(std::move(row));
}

void DeviceAutoHeatingWidget::initHeader() {
    m_header.init(m_root, return_event_cb, printscreen::trKey("PreHeatSet"), "");
}

void DeviceAutoHeatingWidget::initBody() {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    lv_obj_t *body = printscreen::body(m_root, m_width, m_height, headH);
    const int w = std::min(m_width - 40, 560);
    // A small panel cannot stack the whole lower block at full size: its rows get lower, and the manual
    // button moves beside the temperature (portrait) or into one row with OK and reset (landscape).
    m_compact = m_height - headH < 400;
    const int gap = m_compact ? 4 : 8;
    const int switchH = 52;  // the switch picture's height
    lv_obj_t *column = printscreen::area(body, w, m_height - headH);
    lv_obj_align(column, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_top(column, gap, 0);
    lv_obj_set_style_pad_row(column, gap, 0);
    addItemCommponet(column, w);
    // What is left after the gap on top, the switch row, the gap below it and one more gap at the
    // bottom. With 420 pixels under the header and a gap of 8 this is 420 - 8 - 52 - 16 = 344.
    lv_obj_t *down = printscreen::area(column, w, m_height - headH - gap - switchH - 2 * gap);
    lv_obj_set_flex_flow(down, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(down, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(down, g_isHorizontal || m_compact ? 4 : 16, 0);
    m_view.downItem = down;
    if (m_compact && g_isHorizontal) {
        // The slider beside the temperature, then Start, OK and reset in one row.
        lv_obj_t *top = printscreen::area(down, w, kCompactSliderH);
        lv_obj_set_flex_flow(top, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(top, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        // Leaves a square for the temperature and 8 pixels between them: of a width of 440 the
        // slider gets 440 - 76 - 8 = 356.
        addSliderCommponet(top, w - kCompactSliderH - 8);
        // The row and its button width have to be set before the two calls that add buttons, since
        // both read m_buttonRow to decide where theirs go.
        m_buttonRow = printscreen::area(down, w, 48);
        // Four buttons end up in this row, but Start and Stop take turns and LVGL's flex layout
        // skips hidden objects. So three share the width, with 16 pixels left for spacing: (440 -
        // 16) / 3 = 141.
        m_rowButtonW = (w - 16) / 3;
        lv_obj_set_flex_flow(m_buttonRow, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(m_buttonRow, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER,
                              LV_FLEX_ALIGN_CENTER);
        addMiddleItemCommponet(top, kCompactSliderH);
    } else {
        addSliderCommponet(down, w);
        addMiddleItemCommponet(down, w);
    }
    addBottomBtnCommponet(down, w);
    settingsparts::setShown(down, m_switchAtBuild);
    // Needs both manual buttons, so it follows the calls that create them.
    autoHeatingModelSetStyle();
}

void DeviceAutoHeatingWidget::addItemCommponet(lv_obj_t *parent, int w) {
    const int h = 52;  // the switch picture's height
    lv_obj_t *row = printscreen::area(parent, w, h);
    lv_obj_t *text = settingsparts::caption(row, printscreen::trKey("PreHeatOpenPreAutoHeat"), w - 140);
    lv_obj_align(text, LV_ALIGN_LEFT_MID, 0, 0);
    m_switch = settingsparts::switchArea(row, 130, h, readPrintParamater().PreHeatSwitch, g_isHorizontal,
                                         switch_event_cb_handler);
    lv_obj_align(m_switch.area, LV_ALIGN_RIGHT_MID, 0, 0);
    m_view.switchArea = m_switch.area;
    m_view.switchIcon = m_switch.icon;
    m_view.stateText = m_switch.text;
}

void DeviceAutoHeatingWidget::addSliderCommponet(lv_obj_t *parent, int w) {
    const ValueRow &row = *m_rows.at(0);
    const settingsparts::SliderRow r =
        settingsparts::sliderRow(parent, w,
                                 m_compact        ? kCompactSliderH
                                 : g_isHorizontal ? 96
                                                  : 110,
                                 row.name.toStdString(), row.value, kDegrees, row.minValue, row.maxValue);
    m_view.slider = r.slider;
    // The slider carries its value label as user data; the reset handler writes through this
    // pointer.
    m_view.valueLabel = static_cast<lv_obj_t *>(lv_obj_get_user_data(r.slider));
    m_view.minusBtn = r.minusBtn;
    m_view.plusBtn = r.plusBtn;
}

// Adds the picture, the temperature label with its polling timer, and the Start and Stop buttons.
// It may run only once per screen, since m_tempTimer holds a single timer and the destructor
// deletes just that one.
void DeviceAutoHeatingWidget::addMiddleItemCommponet(lv_obj_t *parent, int w) {
    if (!g_isHorizontal) {
        settingsparts::caption(parent, printscreen::trKey("PreHeatPreTemperature"), w);
    }
    const char *src = "S:autoHeatingTempIcon_76.png";
    const int compactH = 48;
    const int displayH = m_compact        ? (g_isHorizontal ? kCompactSliderH : compactH)
                         : g_isHorizontal ? 76
                                          : 120;
    lv_obj_t *display = printscreen::area(parent, w, displayH);
    lv_obj_t *picture = lv_img_create(display);
    lv_img_set_src(picture, src);
    m_view.temperature = lv_label_create(display);
    lv_obj_add_style(m_view.temperature, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_opa(m_view.temperature, LV_OPA_TRANSP, 0);
    lv_label_set_text(m_view.temperature, "---");
    if (m_compact && g_isHorizontal) {
        // The picture scaled down above its temperature.
        lv_obj_img_png_set_zoom(picture, src, compactH, compactH);
        // Scaling from 76 to 48 pixels leaves (76 - 48) / 2 = 14 empty pixels on each side of the
        // drawn picture. The negative offset takes them back, so the picture itself meets the top
        // edge.
        lv_obj_align(picture, LV_ALIGN_TOP_MID, 0, -(76 - compactH) / 2);
        lv_obj_align(m_view.temperature, LV_ALIGN_BOTTOM_MID, 0, 0);
    } else if (m_compact) {
        lv_obj_img_png_set_zoom(picture, src, compactH, compactH);
        lv_obj_align(picture, LV_ALIGN_LEFT_MID, -(76 - compactH) / 2, 0);
        lv_obj_align(m_view.temperature, LV_ALIGN_LEFT_MID, compactH + 8, 0);
    } else if (g_isHorizontal) {
        lv_obj_align(picture, LV_ALIGN_LEFT_MID, w / 4, 0);
        lv_obj_align(m_view.temperature, LV_ALIGN_LEFT_MID, w / 4 + 90, 0);
    } else {
        lv_obj_align(picture, LV_ALIGN_TOP_MID, 0, 0);
        lv_obj_align(m_view.temperature, LV_ALIGN_BOTTOM_MID, 0, 0);
    }
    // The callback gets the label directly and needs no lookup of the screen.
    m_tempTimer = lv_timer_create(getCurTemperatureValue, 1000, m_view.temperature);

    // The manual buttons go into the shared row if there is one, beside the temperature on a small
    // portrait panel, and otherwise into an area of their own.
    lv_obj_t *manual = m_buttonRow != nullptr ? m_buttonRow
                       : m_compact            ? display
                                              : printscreen::area(parent, w, 56);
    const int btnW = m_buttonRow != nullptr ? m_rowButtonW : m_compact ? w * 9 / 20 : w / 2;
    const int btnH = m_compact ? 40 : 48;
    m_view.startBtn = textButton(manual, "prntPageStart", btnW, btnH, select_manual_feat_btn_event_cb);
    m_view.stopBtn = textButton(manual, "prntPageStop", btnW, btnH, select_manual_model_stop_btn_event_cb);
    // Outside the shared row no layout places the two buttons, so both get the same spot; only one
    // of them is visible at a time.
    if (m_buttonRow == nullptr) {
        for (lv_obj_t *btn : {m_view.startBtn, m_view.stopBtn}) {
            m_compact ? lv_obj_align(btn, LV_ALIGN_RIGHT_MID, 0, 0) : lv_obj_center(btn);
        }
    }
}

void DeviceAutoHeatingWidget::addBottomBtnCommponet(lv_obj_t *parent, int w) {
    const int h = m_compact ? 40 : 48;
    lv_obj_t *row = m_buttonRow;
    if (row == nullptr) {
        row = printscreen::area(parent, w, h + 8);
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    }
    // A small panel gives the buttons all of the row, so their texts need not scroll.
    const int btnW = m_buttonRow != nullptr ? m_rowButtonW : m_compact ? w / 2 - 4 : w * 2 / 5;
    m_view.okBtn = textButton(row, "PreHeatOk", btnW, h, select_ok_btn_event_cb);
    m_view.resetBtn = printscreen::textButton(row, printscreen::trKey("PreHeatReset").c_str(), btnW, h,
                                              select_reset_btn_event_cb);
}

void DeviceAutoHeatingWidget::switch_event_cb_handler(lv_event_t *e) {
    auto *self = screenOwner<DeviceAutoHeatingWidget>(e);
    if (self == nullptr) {
        return;
    }
    // The new state is the opposite of the stored one, not of what the widget shows, so the record
    // decides.
    const bool on = !readPrintParamater().PreHeatSwitch;
    systemfront::changePrintParamater("PreHeatSwitch", on);
    settingsparts::showSwitch(self->m_switch, on);
    settingsparts::setShown(self->m_view.downItem, on);
}

void DeviceAutoHeatingWidget::select_ok_btn_event_cb(lv_event_t *e) {
    auto *self = screenOwner<DeviceAutoHeatingWidget>(e);
    if (!released(e) || self == nullptr || self->m_view.slider == nullptr) {
        return;
    }
    // Only stores the target. The heater gets a value when Start is pressed.
    storeTarget(static_cast<int>(lv_slider_get_value(self->m_view.slider)));
}

void DeviceAutoHeatingWidget::select_reset_btn_event_cb(lv_event_t *e) {
    auto *self = screenOwner<DeviceAutoHeatingWidget>(e);
    if (!released(e) || self == nullptr || self->m_view.slider == nullptr) {
        return;
    }
    lv_obj_t *slider = self->m_view.slider;
    QMap<QString, int> factory;
    // Without factory values the slider and the stored target both stay as they were.
    if (!settingsparts::factoryInts({"PreHeatTemperature"}, factory)) {
        return;
    }
    const int value = factory.value("PreHeatTemperature");
    lv_slider_set_value(slider, value, LV_ANIM_OFF);
    // LVGL sends no value-changed event when a slider is set from code, so its text has to be
    // refreshed by hand.
    settingsparts::showSliderValue(slider);
    lv_label_set_text_fmt(self->m_view.valueLabel, "%d", value);
    storeTarget(value);
}

void DeviceAutoHeatingWidget::select_manual_feat_btn_event_cb(lv_event_t *e) {
    if (!released(e)) {
        return;
    }
    const PrintParamater p = readPrintParamater();
    // A slider moved without OK does not count here. With limits of 20 and 60, a stored 60 still
    // starts and 61 does not; with equal limits nothing starts, not even a target equal to both.
    const int target = static_cast<int>(p.PreHeatTemperature);
    // The heater gets no target outside the machine's limits, and none when the limits are not ordered.
    if (!(p.PreHeatMin < p.PreHeatMax) || target < p.PreHeatMin || target > p.PreHeatMax) {
        qCWarning(lcGui) << "pre-heat target" << target << "outside" << p.PreHeatMin << p.PreHeatMax << ", not heating";
        return;
    }
    curHeatState = true;
    KLController::setPreHeat(true);
    KLController::setPreHeatValue(target);
    if (auto *self = screenOwner<DeviceAutoHeatingWidget>(e)) {
        self->autoHeatingModelSetStyle();
    }
}

void DeviceAutoHeatingWidget::select_manual_model_stop_btn_event_cb(lv_event_t *e) {
    if (!released(e)) {
        return;
    }
    // The heater is switched off even if no screen is found for the event; only the change of
    // buttons needs one.
    curHeatState = false;
    KLController::setPreHeat(false);
    if (auto *self = screenOwner<DeviceAutoHeatingWidget>(e)) {
        self->autoHeatingModelSetStyle();
    }
}

void DeviceAutoHeatingWidget::select_btn_pre_rel_event_cb(lv_event_t *e) { settingsparts::pressTextLook(e); }

void DeviceAutoHeatingWidget::autoHeatingModelSetStyle() {
    settingsparts::setShown(m_view.stopBtn, curHeatState);
    settingsparts::setShown(m_view.startBtn, !curHeatState);
}

void DeviceAutoHeatingWidget::getCurTemperatureValue(lv_timer_t *timer) {
    const QString text = KLController::getPreHeatCurValue() + " " + QString::fromUtf8(kDegrees);
    auto *label = static_cast<lv_obj_t *>(timer->user_data);
    // The label copies the text, so the temporary byte array may go away after the call.
    lv_label_set_text(label, text.toUtf8().constData());
    qCDebug(lcGui) << "strTemp is " << text;
}

void DeviceAutoHeatingWidget::return_event_cb(lv_event_t *e) {
    // A null event passes as a request to leave, so the handler can also be called without a
    // click.
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    if (curHeatState) {
        // The flag outlives the screen; if it stayed set, the next instance would open with Stop
        // showing.
        curHeatState = false;
        KLController::setPreHeat(false);
    }
    requestReturn();
}
