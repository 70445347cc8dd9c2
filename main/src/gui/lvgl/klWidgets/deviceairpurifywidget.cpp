#include "deviceairpurifywidget.h"

#include <QDebug>
#include <QSettings>

#include <algorithm>

#include "cuslangmanager.h"
#include "cussetting.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "printscreenparts.h"
#include "screenowner.h"
#include "settingsparts.h"
#include "ui_theme.h"

namespace {

const int kMinMinutes = 10;
const int kMaxMinutes = 240;

const char *modeKey(int mode) { return mode == 0 ? "APsysSetAuto" : "APsysSetManual"; }

void markOption(lv_obj_t *option, bool chosen) {
    if (option == nullptr) {
        return;
    }
    settingsparts::setShown(lv_obj_get_child(option, 1), chosen);
    lv_obj_set_style_text_color(lv_obj_get_child(option, 0),
                                chosen ? g_themeColorConfig.accentColor : g_themeColorConfig.textColor, 0);
}

lv_obj_t *optionButton(lv_obj_t *list, int index, int w, int h) {
    lv_obj_t *btn = lv_btn_create(list);
    lv_obj_set_size(btn, static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h));
    lv_obj_set_style_bg_color(btn, lv_color_hex(0x2B2E33), 0);
    lv_obj_set_style_radius(btn, 0, 0);
    lv_obj_t *text = lv_label_create(btn);
    lv_obj_add_style(text, &ui_theme_style[3], 0);
    lv_obj_set_style_bg_opa(text, LV_OPA_TRANSP, 0);
    lv_label_set_text(text, printscreen::trKey(modeKey(index)).c_str());
    lv_obj_align(text, LV_ALIGN_LEFT_MID, 8, 0);
    lv_obj_t *check = lv_img_create(btn);
    lv_img_set_src(check, "S:listBtn_check_theme.png");
    lv_obj_align(check, LV_ALIGN_RIGHT_MID, -8, 0);
    lv_obj_add_event_cb(btn, DeviceAirPurifyWidget::modelAP_select_changed_event_cb, LV_EVENT_CLICKED, nullptr);
    g_itemIndex_map[btn] = index;
    return btn;
}

}  // namespace

DeviceAirPurifyWidget::DeviceAirPurifyWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    g_itemIndex_map.clear();
    screenOwnerAttach(this);
    initBody();
    initHeader();
}

DeviceAirPurifyWidget::~DeviceAirPurifyWidget() {
    screenOwnerDetach(this);
}

DeviceAirPurifyWidget::View DeviceAirPurifyWidget::view() {
    auto *shown = shownScreen<DeviceAirPurifyWidget>();
    return shown == nullptr ? View{} : shown->m_view;
}

void DeviceAirPurifyWidget::initHeader() {
    m_header.init(m_root, return_event_cb, printscreen::trKey("APsysSetAPSystem"), "");
}

void DeviceAirPurifyWidget::initBody() {
    m_modeIndex = readUiConfig("airPurifyModeIndex", 0).toInt() != 0 ? 1 : 0;
    const int minutes = readUiConfig("airPurifyTime", kMinMinutes).toInt();
    m_manualOn = readUiConfig("airPurifyManualSta", false).toBool();

    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    m_view.body = printscreen::body(m_root, m_width, m_height, headH);
    lv_obj_add_flag(m_view.body, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(m_view.body, bodyobj_clicked_event_cb, LV_EVENT_CLICKED, nullptr);
    const int w = std::min(m_width - 40, 520);
    lv_obj_t *column = printscreen::area(m_view.body, w, m_height - headH);
    lv_obj_align(column, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_top(column, 16, 0);
    lv_obj_set_style_pad_row(column, 16, 0);
    addUpComponentItem(column, w, 56);
    addDownSliderComItem(column, w, 120, minutes);
    addDownStateComItem(column, w, 56, m_manualOn);
    // Clicks on the free parts of the column and rows reach the body, which closes the list.
    lv_obj_clear_flag(column, LV_OBJ_FLAG_CLICKABLE);
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(column); ++i) {
        lv_obj_clear_flag(lv_obj_get_child(column, static_cast<int32_t>(i)), LV_OBJ_FLAG_CLICKABLE);
    }
    // The list is built last on the body, so it lies above the rows below the head.
    lv_obj_update_layout(m_view.body);
    const lv_coord_t headW = lv_obj_get_width(m_view.head);
    const lv_coord_t optionH = lv_obj_get_height(m_view.head);
    lv_obj_t *list = printscreen::area(m_view.body, headW, 2 * optionH);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    lv_obj_align_to(list, m_view.head, LV_ALIGN_OUT_BOTTOM_MID, 0, 0);
    m_view.autoOption = optionButton(list, 0, headW, optionH);
    m_view.manualOption = optionButton(list, 1, headW, optionH);
    dropdown_btn_changed_fun(list, m_modeIndex);
    changed_model_chang_component_fun(m_view.sliderRow, m_view.switchRow, m_modeIndex);
}

void DeviceAirPurifyWidget::addUpComponentItem(lv_obj_t *parent, int width, int height) {
    lv_obj_t *row = printscreen::area(parent, width, height);
    lv_obj_t *text = settingsparts::caption(row, printscreen::trKey("APsysSetApModel"), width / 2 - 10);
    lv_obj_align(text, LV_ALIGN_LEFT_MID, 0, 0);
    const int headW = width / 2;
    m_view.head = lv_btn_create(row);
    lv_obj_set_size(m_view.head, static_cast<lv_coord_t>(headW), static_cast<lv_coord_t>(height - 8));
    lv_obj_align(m_view.head, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_set_style_bg_color(m_view.head, lv_color_hex(0x3A3D42), 0);
    lv_obj_set_style_border_width(m_view.head, 1, 0);
    lv_obj_set_style_border_color(m_view.head, g_themeColorConfig.accentColor, 0);
    m_view.headText = lv_label_create(m_view.head);
    lv_obj_add_style(m_view.headText, &ui_theme_style[3], 0);
    lv_obj_set_style_bg_opa(m_view.headText, LV_OPA_TRANSP, 0);
    lv_obj_align(m_view.headText, LV_ALIGN_LEFT_MID, 4, 0);
    lv_obj_t *icon = lv_img_create(m_view.head);
    lv_img_set_src(icon, "S:dropdownIcon_gray.png");
    lv_obj_align(icon, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_add_event_cb(m_view.head, dropdown_btn_clicked_event_cb, LV_EVENT_CLICKED, nullptr);
}

void DeviceAirPurifyWidget::addDownSliderComItem(lv_obj_t *parent, int width, int height, int minutes) {
    const settingsparts::SliderRow r = settingsparts::sliderRow(
        parent, width, height, printscreen::trKey("APsysSetApTime"), minutes, "min", kMinMinutes, kMaxMinutes);
    m_view.sliderRow = r.row;
    m_view.slider = r.slider;
    m_view.valueLabel = static_cast<lv_obj_t *>(lv_obj_get_user_data(r.slider));
    m_view.minusBtn = r.minusBtn;
    m_view.plusBtn = r.plusBtn;
}

void DeviceAirPurifyWidget::addDownStateComItem(lv_obj_t *parent, int width, int height, bool on) {
    m_view.switchRow = printscreen::area(parent, width, height);
    lv_obj_t *text =
        settingsparts::caption(m_view.switchRow, printscreen::trKey("APsysSetApStatus"), width - 140);
    lv_obj_align(text, LV_ALIGN_LEFT_MID, 0, 0);
    m_switch =
        settingsparts::switchArea(m_view.switchRow, 130, height, on, g_isHorizontal, switch_event_cb_handler);
    lv_obj_align(m_switch.area, LV_ALIGN_RIGHT_MID, 0, 0);
    m_view.switchArea = m_switch.area;
    m_view.switchIcon = m_switch.icon;
    m_view.stateText = m_switch.text;
}

void DeviceAirPurifyWidget::dropdown_btn_clicked_event_cb(lv_event_t *e) {
    auto *self = screenOwner<DeviceAirPurifyWidget>(e);
    if (self != nullptr && self->m_view.list != nullptr) {
        settingsparts::setShown(self->m_view.list, lv_obj_has_flag(self->m_view.list, LV_OBJ_FLAG_HIDDEN));
    }
}

void DeviceAirPurifyWidget::bodyobj_clicked_event_cb(lv_event_t *e) {
    auto *self = screenOwner<DeviceAirPurifyWidget>(e);
    if (self != nullptr && lv_event_get_target(e) == self->m_view.body) {
        settingsparts::setShown(self->m_view.list, false);
    }
}

void DeviceAirPurifyWidget::modelAP_select_changed_event_cb(lv_event_t *e) {
    const auto it = g_itemIndex_map.find(lv_event_get_current_target(e));
    if (it == g_itemIndex_map.end()) {
        return;
    }
    const int index = it->second;
    qDebug() << "select obj_dropdown_list index: " << index;
    auto *self = screenOwner<DeviceAirPurifyWidget>(e);
    if (self == nullptr) {
        return;
    }
    if (index == self->m_modeIndex) {
        settingsparts::setShown(self->m_view.list, false);
        return;
    }
    self->m_modeIndex = index;
    self->dropdown_btn_changed_fun(nullptr, index);
    self->changed_model_chang_component_fun(nullptr, nullptr, index);
    if (index == 0 && self->m_manualOn) {
        self->toggleManual();
    }
}

void DeviceAirPurifyWidget::dropdown_btn_changed_fun(lv_obj_t *list, int mode) {
    if (list != nullptr) {
        m_view.list = list;
    }
    if (m_view.headText != nullptr) {
        lv_label_set_text(m_view.headText, printscreen::trKey(modeKey(mode)).c_str());
    }
    markOption(m_view.autoOption, mode == 0);
    markOption(m_view.manualOption, mode != 0);
    settingsparts::setShown(m_view.list, false);
}

void DeviceAirPurifyWidget::changed_model_chang_component_fun(lv_obj_t *sliderRow, lv_obj_t *switchRow, int mode) {
    if (sliderRow != nullptr) {
        m_view.sliderRow = sliderRow;
    }
    if (switchRow != nullptr) {
        m_view.switchRow = switchRow;
    }
    settingsparts::setShown(m_view.sliderRow, mode == 0);
    settingsparts::setShown(m_view.switchRow, mode != 0);
}

void DeviceAirPurifyWidget::switch_event_cb_handler(lv_event_t *e) {
    qDebug() << "static void DeviceAirPurifyWidget::switch_event_cb_handler(lv_event_t*)";
    if (auto *self = screenOwner<DeviceAirPurifyWidget>(e)) {
        self->toggleManual();
    }
}

void DeviceAirPurifyWidget::toggleManual() {
    settingsparts::SwitchArea &sw = m_switch;
    if (sw.area == nullptr) {
        qDebug() << "obj_switch is nullptr!!!";
        return;
    }
    if (!m_manualOn) {
        settingsparts::showSwitch(sw, true);
        KLController::startCarbonBagFan(false);
        m_manualOn = true;
    } else {
        settingsparts::showSwitch(sw, false);
        KLController::closeCarbonBagFan();
        m_manualOn = false;
    }
}

void DeviceAirPurifyWidget::set_value_to_configfile_fun() {
    const int minutes =
        m_view.slider != nullptr ? static_cast<int>(lv_slider_get_value(m_view.slider)) : kMinMinutes;
    const int mode = m_modeIndex;
    writeUiConfig([minutes, mode](QSettings &s) {
        s.setValue("airPurifyTime", minutes);
        s.setValue("airPurifyModeIndex", mode);
    });
}

void DeviceAirPurifyWidget::return_event_cb(lv_event_t *e) {
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    if (DeviceAirPurifyWidget *self = screenOf<DeviceAirPurifyWidget>(e)) {
        self->set_value_to_configfile_fun();
    }
    set_sendSigType(EN_UI_EVENT_RETURN);
    send_sig_to_app();
}
