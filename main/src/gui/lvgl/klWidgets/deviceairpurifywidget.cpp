/*
 * Builds a settings page with two modes, of which one shows a run-time slider and the other a
 * manual switch. initBody reads the saved values, creates the rows and the drop-down list, and
 * applies the mode through the same two functions that a later pick in the list uses. Object
 * pointers and current values sit together in State, which is attached to m_root before the body
 * is built and which the static callbacks look up from the object they serve. The switch commands
 * the fan immediately, whereas mode and minutes are written when the page is left.
 */
#include "klWidgets/deviceairpurifywidget.h"

#include <QDebug>
#include <QSettings>

#include <algorithm>

#include "klWidgets/settingmenuparts.h"
#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "klWidgets/settingsparts.h"
#include "ui_theme.h"
#include "widgetsctr.h"
#include "logging.h"

struct DeviceAirPurifyWidget::State {
    // Zeroed, so every pointer is null until its part is built; the null checks on the list, the
    // head text, the options and the slider depend on that.
    View ctl{};
    int modeIndex = 0;     // 0 automatic, 1 manual
    bool manualOn = false;  // the manual switch as shown
    settingsparts::SwitchArea sw;
};

namespace {

// Serves as the lower end of the slider, as the default for a missing setting and as the fallback
// when there is no slider to read.
const int kMinMinutes = 10;
const int kMaxMinutes = 240;
const int kArrowW = 24;  // the drop-down arrow picture

using State = DeviceAirPurifyWidget::State;

const char *modeKey(int mode) { return mode == 0 ? "APsysSetAuto" : "APsysSetManual"; }

// Relies on the order in which optionButton creates the children: 0 is the text, 1 the check mark.
// A null option is skipped.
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
    lv_obj_add_style(text, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_opa(text, LV_OPA_TRANSP, 0);
    lv_label_set_text(text, printscreen::trKey(modeKey(index)).c_str());
    lv_obj_align(text, LV_ALIGN_LEFT_MID, 8, 0);
    lv_obj_t *check = lv_img_create(btn);
    lv_img_set_src(check, "S:listBtn_check_theme.png");
    lv_obj_align(check, LV_ALIGN_RIGHT_MID, -8, 0);
    lv_obj_add_event_cb(btn, DeviceAirPurifyWidget::modelAP_select_changed_event_cb, LV_EVENT_CLICKED, nullptr);
    // The click callback learns from this map which mode a button stands for, as the button itself
    // does not carry the index.
    g_itemIndex_map[btn] = index;
    return btn;
}

}  // namespace

SCREEN_ROW(DeviceAirPurifyWidget, EN_WIDGET_DEVICE_AIR_PURIFY, "air_purify")

DeviceAirPurifyWidget::DeviceAirPurifyWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    // The map is keyed by object address. Entries of an earlier screen must go before new buttons
    // are added, since LVGL may hand out the same address again.
    g_itemIndex_map.clear();
    // initBody dereferences m_state on its first line, so the attachment has to come first.
    m_state = screenstate::attach<State>(m_root);
    initBody();
    initHeader();
}

DeviceAirPurifyWidget::~DeviceAirPurifyWidget() = default;

DeviceAirPurifyWidget::State *DeviceAirPurifyWidget::shownState() {
    auto *shown = dynamic_cast<DeviceAirPurifyWidget *>(g_currentWidget);
    return shown != nullptr ? shown->m_state : nullptr;
}

// Hands out a copy of the pointers, or one with nothing but nulls when another screen is shown.
// The objects belong to the screen, so a copy must not be used after it has closed.
DeviceAirPurifyWidget::View DeviceAirPurifyWidget::view() {
    const State *st = shownState();
    return st != nullptr ? st->ctl : View{};
}

void DeviceAirPurifyWidget::initHeader() {
    m_header.init(m_root, return_event_cb, printscreen::trKey("APsysSetAPSystem"), "");
}

void DeviceAirPurifyWidget::initBody() {
    State &st = *m_state;
    View &ctl = st.ctl;
    // Reduced to 0 or 1, the two values the page knows: a stored 3 becomes 1, and text that is no
    // number reads as 0, the automatic mode.
    st.modeIndex = readUiConfig("airPurifyModeIndex", 0).toInt() != 0 ? 1 : 0;
    const int minutes = readUiConfig("airPurifyTime", kMinMinutes).toInt();
    // Decides just how the switch is drawn at first; no fan call is made while the page is built.
    st.manualOn = readUiConfig("airPurifyManualSta", false).toBool();

    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    ctl.body = printscreen::body(m_root, m_width, m_height, headH);
    lv_obj_add_flag(ctl.body, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(ctl.body, bodyobj_clicked_event_cb, LV_EVENT_CLICKED, nullptr);
    // A margin of 20 on both sides, up to a limit: 480 gives 440, while 800 stops at 520.
    const int w = std::min(m_width - 40, 520);
    lv_obj_t *column = printscreen::area(ctl.body, w, m_height - headH);
    lv_obj_align(column, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_top(column, 16, 0);
    lv_obj_set_style_pad_row(column, 16, 0);
    addUpComponentItem(column, w, 56);
    // Below the mode row the slider takes what the shape leaves, at most its full 120.
    const int sliderH = std::min(120, m_height - headH - 16 - 56 - 16 - 8);
    // The height subtracts the top padding, the mode row, the row gap and 8 at the bottom. With a
    // head of 40, a height of 272 leaves 136 and is cut to 120, a height of 240 leaves 104. The
    // switch row is not counted, because it and the slider row are never shown together and a
    // hidden row takes no room in the flex column.
    addDownSliderComItem(column, w, sliderH, minutes);
    addDownStateComItem(column, w, 56, st.manualOn);
    // Clicks on the free parts of the column and rows reach the body, which closes the list.
    lv_obj_clear_flag(column, LV_OBJ_FLAG_CLICKABLE);
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(column); ++i) {
        // This touches the rows alone; the head button, the slider and the switch inside them keep
        // their own clicks.
        lv_obj_clear_flag(lv_obj_get_child(column, static_cast<int32_t>(i)), LV_OBJ_FLAG_CLICKABLE);
    }
    // The list is built last on the body, so it lies above the rows below the head.
    lv_obj_update_layout(ctl.body);
    // Read after the layout pass, as LVGL reports outdated sizes before it. The list takes its
    // measures from the head: a row of 56 makes a head of 48 and so a list of 96 for two options.
    const lv_coord_t headW = lv_obj_get_width(ctl.head);
    const lv_coord_t optionH = lv_obj_get_height(ctl.head);
    lv_obj_t *list = printscreen::area(ctl.body, headW, 2 * optionH);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    lv_obj_align_to(list, ctl.head, LV_ALIGN_OUT_BOTTOM_MID, 0, 0);
    ctl.autoOption = optionButton(list, 0, headW, optionH);
    ctl.manualOption = optionButton(list, 1, headW, optionH);
    // Both options must be stored by now, because this call marks the chosen one. It also records
    // the list and hides it, so the page opens with the list closed.
    dropdown_btn_changed_fun(st, list, st.modeIndex);
    changed_model_chang_component_fun(st, ctl.sliderRow, ctl.switchRow, st.modeIndex);
}

void DeviceAirPurifyWidget::addUpComponentItem(lv_obj_t *parent, int width, int height) {
    lv_obj_t *row = printscreen::area(parent, width, height);
    // A narrow (portrait) shape gives the chosen mode more room than its short caption.
    const int headW = m_width < m_height ? width * 2 / 3 : width / 2;
    // The caption gets the rest of the row less a gap of 10. In landscape a width of 440 splits
    // into a head of 220 and a caption of 210, in portrait 280 splits into 186 and 84.
    lv_obj_t *text = settingsparts::caption(row, printscreen::trKey("APsysSetApModel"), width - headW - 10);
    lv_obj_align(text, LV_ALIGN_LEFT_MID, 0, 0);
    View &ctl = m_state->ctl;
    ctl.head = lv_btn_create(row);
    lv_obj_set_size(ctl.head, static_cast<lv_coord_t>(headW), static_cast<lv_coord_t>(height - 8));
    lv_obj_align(ctl.head, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_set_style_bg_color(ctl.head, lv_color_hex(0x3A3D42), 0);
    lv_obj_set_style_border_width(ctl.head, 1, 0);
    lv_obj_set_style_border_color(ctl.head, g_themeColorConfig.accentColor, 0);
    ctl.headText = lv_label_create(ctl.head);
    lv_obj_add_style(ctl.headText, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_opa(ctl.headText, LV_OPA_TRANSP, 0);
    // Left of the drop-down arrow, inside the button's paddings; a mode name longer than that scrolls.
    lv_obj_update_layout(ctl.head);
    // The 8 px are the label's left inset of 4 and a gap of 4 before the arrow. A content width of
    // 200 gives 168, so the text ends at 172 and the arrow starts at 176.
    const int textW = lv_obj_get_content_width(ctl.head) - kArrowW - 8;
    lv_obj_set_width(ctl.headText, static_cast<lv_coord_t>(textW));
    lv_label_set_long_mode(ctl.headText, LV_LABEL_LONG_SCROLL_CIRCULAR);
    // Either mode's name shows whole: in the largest of the theme's letters in which both fit.
    const lv_font_t *own = lv_obj_get_style_text_font(ctl.headText, LV_PART_MAIN);
    // Tries the label's own font, then the two others, and takes the first in which both names
    // fit. Testing both keeps the choice independent of the current mode. If none fits, no font is
    // set and the label keeps its own.
    for (const lv_font_t *font : {own, static_cast<const lv_font_t *>(ui_freetype_font[1].font),
                                  static_cast<const lv_font_t *>(ui_freetype_font[0].font)}) {
        bool fits = font != nullptr;
        for (int mode : {0, 1}) {
            const std::string name = printscreen::trKey(modeKey(mode));
            // A null font starts with fits false, so the short circuit keeps it from being
            // measured.
            fits = fits && lv_txt_get_width(name.c_str(), static_cast<uint32_t>(name.size()), font, 0,
                                            LV_TEXT_FLAG_NONE) <= textW;
        }
        if (fits) {
            lv_obj_set_style_text_font(ctl.headText, font, 0);
            break;
        }
    }
    lv_obj_align(ctl.headText, LV_ALIGN_LEFT_MID, 4, 0);
    lv_obj_t *icon = lv_img_create(ctl.head);
    lv_img_set_src(icon, "S:dropdownIcon_gray.png");
    lv_obj_align(icon, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_add_event_cb(ctl.head, dropdown_btn_clicked_event_cb, LV_EVENT_CLICKED, nullptr);

}

void DeviceAirPurifyWidget::addDownSliderComItem(lv_obj_t *parent, int width, int height, int minutes) {
    const settingsparts::SliderRow r = settingsparts::sliderRow(
        parent, width, height, printscreen::trKey("APsysSetApTime"), minutes, "min", kMinMinutes, kMaxMinutes);
    View &ctl = m_state->ctl;
    ctl.sliderRow = r.row;
    ctl.slider = r.slider;
    // The cast takes the slider's user data to be the value label. Another kind of payload there
    // would still compile and leave a wrong pointer in the view.
    ctl.valueLabel = static_cast<lv_obj_t *>(lv_obj_get_user_data(r.slider));
    ctl.minusBtn = r.minusBtn;
    ctl.plusBtn = r.plusBtn;
}

void DeviceAirPurifyWidget::addDownStateComItem(lv_obj_t *parent, int width, int height, bool on) {
    View &ctl = m_state->ctl;
    settingsparts::SwitchArea &sw = m_state->sw;
    ctl.switchRow = printscreen::area(parent, width, height);
    lv_obj_t *text = settingsparts::caption(ctl.switchRow, printscreen::trKey("APsysSetApStatus"), width - 140);
    lv_obj_align(text, LV_ALIGN_LEFT_MID, 0, 0);
    // Kept twice: the whole record in State for toggleManual to redraw, and its pointers in ctl
    // for view(). The caption's 140 px deduction covers this 130 and a gap of 10.
    sw = settingsparts::switchArea(ctl.switchRow, 130, height, on, g_isHorizontal, switch_event_cb_handler);
    lv_obj_align(sw.area, LV_ALIGN_RIGHT_MID, 0, 0);
    ctl.switchArea = sw.area;
    ctl.switchIcon = sw.icon;
    ctl.stateText = sw.text;
}

void DeviceAirPurifyWidget::dropdown_btn_clicked_event_cb(lv_event_t *e) {
    lv_obj_t *list = screenstate::of<State>(lv_event_get_current_target(e))->ctl.list;
    if (list != nullptr) {
        // Passing the hidden flag as the wish to show makes this a toggle: a hidden list opens, an
        // open one closes.
        settingsparts::setShown(list, lv_obj_has_flag(list, LV_OBJ_FLAG_HIDDEN));
    }
}

void DeviceAirPurifyWidget::bodyobj_clicked_event_cb(lv_event_t *e) {
    const View &ctl = screenstate::of<State>(lv_event_get_current_target(e))->ctl;
    // Target and current target differ when the event came up from a child; just a click on the
    // bare body closes the list.
    if (lv_event_get_target(e) == ctl.body) {
        settingsparts::setShown(ctl.list, false);
    }
}

void DeviceAirPurifyWidget::modelAP_select_changed_event_cb(lv_event_t *e) {
    lv_obj_t *option = lv_event_get_current_target(e);
    const auto it = g_itemIndex_map.find(option);
    // An object that is not in the map is ignored, since no mode can be derived from it.
    if (it == g_itemIndex_map.end()) {
        return;
    }
    State &st = *screenstate::of<State>(option);
    const int index = it->second;
    qCDebug(lcGui) << "select obj_dropdown_list index: " << index;
    // Picking the current mode merely closes the list, so neither rows nor fan are touched.
    if (index == st.modeIndex) {
        settingsparts::setShown(st.ctl.list, false);
        return;
    }
    st.modeIndex = index;
    // Null tells these two functions to keep the objects recorded by initBody.
    dropdown_btn_changed_fun(st, nullptr, st.modeIndex);
    changed_model_chang_component_fun(st, nullptr, nullptr, st.modeIndex);
    // Going to automatic with the manual switch on turns it off and stops the fan. The test of
    // manualOn is essential, because toggleManual flips: called with the switch off, it would
    // start the fan.
    if (st.modeIndex == 0 && st.manualOn) {
        toggleManual(st);
    }
}

void DeviceAirPurifyWidget::dropdown_btn_changed_fun(State &st, lv_obj_t *list, int mode) {
    View &ctl = st.ctl;
    if (list != nullptr) {
        ctl.list = list;
    }
    if (ctl.headText != nullptr) {
        lv_label_set_text(ctl.headText, printscreen::trKey(modeKey(mode)).c_str());
        // A name too long for the head in every size takes two lines, broken with a hyphen where it must.
        lv_label_set_long_mode(ctl.headText, LV_LABEL_LONG_SCROLL_CIRCULAR);
        // Follows the new text, because the fit depends on the name now in the label.
        settingmenu::fitText(ctl.headText, lv_obj_get_content_height(ctl.head));
    }
    markOption(ctl.autoOption, mode == 0);
    markOption(ctl.manualOption, mode != 0);
    // Closing comes last and for every caller, so a pick in the list needs no closing of its own.
    settingsparts::setShown(ctl.list, false);
}

// Shows exactly one of the two rows. A null row argument keeps the one already recorded.
void DeviceAirPurifyWidget::changed_model_chang_component_fun(State &st, lv_obj_t *sliderRow, lv_obj_t *switchRow,
                                                              int mode) {
    View &ctl = st.ctl;
    if (sliderRow != nullptr) {
        ctl.sliderRow = sliderRow;
    }
    if (switchRow != nullptr) {
        ctl.switchRow = switchRow;
    }
    settingsparts::setShown(ctl.sliderRow, mode == 0);
    settingsparts::setShown(ctl.switchRow, mode != 0);
}

void DeviceAirPurifyWidget::switch_event_cb_handler(lv_event_t *e) {
    toggleManual(*screenstate::of<State>(lv_event_get_current_target(e)));
}

// Shared by the switch callback and the change to automatic mode, so picture, fan and flag change
// together wherever the change comes from. It flips the current state and takes no wanted one, so
// callers must check manualOn first if they need a certain result.
void DeviceAirPurifyWidget::toggleManual(State &st) {
    qCDebug(lcGui) << "static void DeviceAirPurifyWidget::switch_event_cb_handler(lv_event_t*)";
    if (st.sw.area == nullptr) {
        qCDebug(lcGui) << "obj_switch is nullptr!!!";
        return;
    }
    if (!st.manualOn) {
        settingsparts::showSwitch(st.sw, true);
        KLController::startCarbonBagFan(false);
        st.manualOn = true;
    } else {
        settingsparts::showSwitch(st.sw, false);
        KLController::closeCarbonBagFan();
        st.manualOn = false;
    }
}

void DeviceAirPurifyWidget::set_value_to_configfile_fun(const State &st) {
    const int minutes =
        st.ctl.slider != nullptr ? static_cast<int>(lv_slider_get_value(st.ctl.slider)) : kMinMinutes;
    const int mode = st.modeIndex;
    // The values are captured as copies, so the writer does not depend on the slider or the state.
    // Both keys go into one write.
    writeUiConfig([minutes, mode](QSettings &s) {
        s.setValue("airPurifyTime", minutes);
        s.setValue("airPurifyModeIndex", mode);
    });
}

// Works from a click and, with a null event, from code; other event kinds are dropped. The state
// then comes from the object hit or from the screen now shown.
void DeviceAirPurifyWidget::return_event_cb(lv_event_t *e) {
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    const State *st = e != nullptr ? screenstate::of<State>(lv_event_get_target(e)) : shownState();
    if (st != nullptr) {
        // Saved before the return is requested, while the slider that holds the minutes still
        // exists. Without a state nothing is written, but the return still goes ahead.
        set_value_to_configfile_fun(*st);
    }
    requestReturn();
}
