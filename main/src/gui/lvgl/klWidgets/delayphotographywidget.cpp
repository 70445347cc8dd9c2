/*
 * Shows the time-lapse switch and the layer interval, and writes both back to the printer's
 * settings. The constructor copies the stored interval into the print parameter record, then
 * builds the switch row from m_rows and the interval row below it. From then on the record holds
 * the interval: the step buttons change it there and the label shows the result. The settings get
 * it when the user returns or the screen is destroyed, with m_intervalEdited telling the
 * destructor whether a save is still due. The switch is handed on at each press and also shows or
 * hides the interval row.
 */
#include "klWidgets/delayphotographywidget.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>
#include <cstdint>

#include "klWidgets/settingmenuparts.h"
#include "config/cuslangmanager.h"
#include "guiglobals.h"
#include "klcontroller_system.h"
#include "config/printparamater.h"
#include "klWidgets/printscreenparts.h"
#include "screenrecord.h"
#include "klWidgets/settingsparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

namespace {

// A default View has null pointers, so a label not built yet is skipped. The cast matters because
// "%d" reads an int from the variable arguments, and an int64_t there would not match.
void showInterval(const DelayPhotographyWidget::View &ctl, int64_t v) {
    if (ctl.valueLabel != nullptr) {
        lv_label_set_text_fmt(ctl.valueLabel, "%d", static_cast<int>(v));
        lv_obj_center(ctl.valueLabel);
    }
}

void saveInterval() {
    systemfront::saveMachineInt("DelayPhotographyLayers",
                                static_cast<int>(readPrintParamater().DelayPhotographyLayers));
}

// One step of the interval. The recorder takes the layer number modulo the interval, so no step gives less
// than 1; the limits are compared as the signed numbers they are.
int64_t step(bool up) {
    const PrintParamater p = readPrintParamater();
    const int64_t value = p.DelayPhotographyLayers;
    // A limit the store lacks reads as -1 in its unsigned member.
    const int64_t lower = std::max<int64_t>(1, static_cast<int32_t>(p.DelayPhotographyMin));
    const int64_t upper = static_cast<int32_t>(p.DelayPhotographyMax);
    // At a limit the value stays: with limits 2 and 10, "+" turns 9 into 10 and leaves 10 alone,
    // "-" leaves 2 alone. A value above the upper limit, say 15, goes straight to 10 on "+" but
    // only to 14 on "-".
    int64_t next = up ? (value < upper ? value + 1 : upper) : (value > lower ? value - 1 : lower);
    // An upper limit of -1 or 0 would come out of a step up as it is; this floor turns it into 1
    // before the value goes back into an unsigned member.
    next = std::max<int64_t>(1, next);
    editPrintParamater([next](PrintParamater &r) { r.DelayPhotographyLayers = static_cast<uint32_t>(next); });
    return next;
}

}  // namespace

void DelayPhotographyWidget::stepInterval(lv_event_t *e, bool up) {
    auto *self = screenOwner<DelayPhotographyWidget>(e);
    if (self == nullptr) {
        return;
    }
    const int64_t next = step(up);
    self->m_intervalEdited = true;
    showInterval(self->m_view, next);
}

SCREEN_ROW(DelayPhotographyWidget, EN_WIDGET_DELAY_PHOTOGRAPHY, "time_lapse")

DelayPhotographyWidget::DelayPhotographyWidget(short w, short h, lv_obj_t *parent)
    : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    screenOwnerAttach(this);
    m_switchOn = systemfront::machineBool("DelayPhotographySwitch");
    const int layers = systemfront::machineInt("DelayPhotographyLayers");
    // The interval label and step() read the record, so the stored setting has to be in it before
    // initBody() runs.
    editPrintParamater(
        [layers](PrintParamater &p) { p.DelayPhotographyLayers = static_cast<uint32_t>(layers); });
    // Fills m_rows, from which initBody() makes the switch row; in the other order the body would
    // have no switch.
    initItemData();
    initBody();
    initHeader();
}

DelayPhotographyWidget::~DelayPhotographyWidget() {
    // The edited value is already live in the print parameters; a screen left another way keeps it too.
    if (m_intervalEdited) {
        saveInterval();
    }
    screenOwnerDetach(this);
}

DelayPhotographyWidget::View DelayPhotographyWidget::view() {
    auto *shown = shownScreen<DelayPhotographyWidget>();
    return shown == nullptr ? View{} : shown->m_view;
}

void DelayPhotographyWidget::initItemData() {
    g_itemList.clear();
    g_itemIndex_map.clear();
    m_rows.clear();
    setItemData(g_curLangManager.text("delayPhoOpenTimeLapse"), 0);
}

// The shared list holds the entry as a map, as the screen base expects; the switch row is built from m_rows.
void DelayPhotographyWidget::setItemData(const QString &name, int jumpNum) {
    g_itemList.append(QVariantMap{{"name", name}, {"jumpNum", jumpNum}});
    TileRow row;
    row.name = name;
    row.jumpNum = jumpNum;
    m_rows.add(std::move(row));
}

void DelayPhotographyWidget::initHeader() {
    m_header.init(m_root, return_event_cb, printscreen::trKey("delayPhoSetTimeLapse"), "");
}

void DelayPhotographyWidget::initBody() {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    lv_obj_t *body = printscreen::body(m_root, m_width, m_height, headH);
    // At most 300 wide, else the screen's width less 20: 480 gives 300, 272 gives 252.
    lv_obj_t *column = printscreen::area(body, std::min(300, m_width - 20), m_height - headH);
    lv_obj_align(column, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_update_layout(column);  // the rows take their width from it
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_top(column, 20, 0);
    lv_obj_set_style_pad_row(column, 20, 0);
    for (const TileRow &row : m_rows) {
        addItemCommponetPrivate(column, row.name);
    }
    addSettingCommponet(column);
}

void DelayPhotographyWidget::addItemCommponetPrivate(lv_obj_t *parent, const QString &name) {
    const lv_coord_t w = lv_obj_get_width(parent);
    lv_obj_t *row = printscreen::area(parent, w, 52);
    // The 140 left free holds the 130 wide switch area and a gap of 10: a row of 300 gives the
    // caption 160.
    lv_obj_t *text = settingsparts::caption(row, name.toStdString(), w - 140);
    settingmenu::fitText(text, 52);  // two lines beside the switch where one is too short
    lv_obj_align(text, LV_ALIGN_LEFT_MID, 0, 0);
    // m_switch keeps one set of handles for the callback to redraw, so a second row in m_rows
    // would replace those of the first.
    m_switch = settingsparts::switchArea(row, 130, 52, m_switchOn, true, switch_event_cb_handler);
    lv_obj_align(m_switch.area, LV_ALIGN_RIGHT_MID, 0, 0);
    m_view.switchArea = m_switch.area;
    m_view.switchIcon = m_switch.icon;
    m_view.stateText = m_switch.text;
}

void DelayPhotographyWidget::addSettingCommponet(lv_obj_t *parent) {
    const lv_coord_t w = lv_obj_get_width(parent);
    m_view.caption = settingsparts::caption(parent, printscreen::trKey("delayPhoTimeLapseIntervalLayer"), w);
    m_view.intervalRow = printscreen::area(parent, w, 48);
    m_view.minusBtn = settingsparts::stepButton(m_view.intervalRow, "-", 48, decreaseBtnEventCb);
    lv_obj_align(m_view.minusBtn, LV_ALIGN_LEFT_MID, 0, 0);
    m_view.plusBtn = settingsparts::stepButton(m_view.intervalRow, "+", 48, increaseBtnEventCb);
    lv_obj_align(m_view.plusBtn, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_t *box = settingsparts::valueBox(m_view.intervalRow, 100, 44, &m_view.valueLabel);
    lv_obj_center(box);
    showInterval(m_view, readPrintParamater().DelayPhotographyLayers);
    // Built even while the switch is off and just hidden, so the callback only has to change
    // visibility.
    settingsparts::setShown(m_view.caption, m_switchOn);
    settingsparts::setShown(m_view.intervalRow, m_switchOn);
}

void DelayPhotographyWidget::switch_event_cb_handler(lv_event_t *e) {
    auto *self = screenOwner<DelayPhotographyWidget>(e);
    if (self == nullptr) {
        return;
    }
    const bool on = !self->m_switchOn;
    self->m_switchOn = on;
    settingsparts::showSwitch(self->m_switch, on);
    settingsparts::setShown(self->m_view.caption, on);
    settingsparts::setShown(self->m_view.intervalRow, on);
    // The recorder reads the in-memory record: the switch takes effect at once, not at its next refill.
    systemfront::changePrintParamater("DelayPhotographySwitch", on);
}

void DelayPhotographyWidget::increaseBtnEventCb(lv_event_t *e) {
    if (lv_event_get_target(e) == nullptr) {
        qCWarning(lcGui) << "IncreaseBtn == nullptr ,is error!";
        return;
    }
    stepInterval(e, true);
}

void DelayPhotographyWidget::decreaseBtnEventCb(lv_event_t *e) {
    if (lv_event_get_target(e) == nullptr) {
        qCWarning(lcGui) << "decreaseBtnEventCb == nullptr ,is error!";
        return;
    }
    stepInterval(e, false);
}

// A null event counts as a request to return; events other than a click are ignored.
void DelayPhotographyWidget::return_event_cb(lv_event_t *e) {
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    saveInterval();
    if (auto *shown = shownScreen<DelayPhotographyWidget>()) {
        // Cleared after the save and before the return request, so the destructor does not write
        // the same value again.
        shown->m_intervalEdited = false;
    }
    requestReturn();
}
