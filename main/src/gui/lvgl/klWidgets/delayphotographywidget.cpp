#include "delayphotographywidget.h"

#include <QDebug>
#include <QMap>
#include <QVariant>

#include <algorithm>
#include <cstdint>

#include "cuslangmanager.h"
#include "guiglobals.h"
#include "klparsefilemanager.h"
#include "printparamater.h"
#include "printscreenparts.h"
#include "settingsparts.h"
#include "ui_theme.h"

namespace {

bool switchOn = false;
// An interval changed by "-" / "+" and not yet saved.
bool intervalEdited = false;
settingsparts::SwitchArea sw;
DelayPhotographyWidget::View ctl{};

void showInterval(int64_t v) {
    if (ctl.valueLabel != nullptr) {
        lv_label_set_text_fmt(ctl.valueLabel, "%d", static_cast<int>(v));
        lv_obj_center(ctl.valueLabel);
    }
}

void saveInterval() {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setIntValueToTorveMachine("DelayPhotographyLayers",
                                     static_cast<int>(readPrintParamater().DelayPhotographyLayers));
    store->saveValueToTorveMachineFile("DelayPhotographyLayers");
    intervalEdited = false;
}

// One step of the interval. The recorder takes the layer number modulo the interval, so no step gives less
// than 1; the limits are compared as the signed numbers they are.
void step(bool up) {
    const PrintParamater p = readPrintParamater();
    const int64_t value = p.DelayPhotographyLayers;
    // A limit the store lacks reads as -1 in its unsigned member.
    const int64_t lower = std::max<int64_t>(1, static_cast<int32_t>(p.DelayPhotographyMin));
    const int64_t upper = static_cast<int32_t>(p.DelayPhotographyMax);
    int64_t next = up ? (value < upper ? value + 1 : upper) : (value > lower ? value - 1 : lower);
    next = std::max<int64_t>(1, next);
    editPrintParamater([next](PrintParamater &r) { r.DelayPhotographyLayers = static_cast<uint32_t>(next); });
    intervalEdited = true;
    showInterval(next);
}

}  // namespace

DelayPhotographyWidget::DelayPhotographyWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    switchOn = false;
    set_ui_size(w, h, false);
    KLParseFileManager *store = KLParseFileManager::getInstance();
    switchOn = store->getBoolValueFromTorveMachine("DelayPhotographySwitch");
    const int layers = store->getIntValueFromTorveMachine("DelayPhotographyLayers");
    editPrintParamater([layers](PrintParamater &p) { p.DelayPhotographyLayers = static_cast<uint32_t>(layers); });
    intervalEdited = false;
    ctl = View{};
    initItemData();
    initBody();
    initHeader();
}

DelayPhotographyWidget::~DelayPhotographyWidget() {
    // The edited value is already live in the print parameters; a screen left another way keeps it too.
    if (intervalEdited) {
        saveInterval();
    }
    ctl = View{};
    sw = settingsparts::SwitchArea{};
}

DelayPhotographyWidget::View DelayPhotographyWidget::view() { return ctl; }

void DelayPhotographyWidget::initItemData() {
    g_itemList.clear();
    g_itemIndex_map.clear();
    setItemData(g_curLangManager.text("delayPhoOpenTimeLapse"), 0);
}

void DelayPhotographyWidget::setItemData(const QString &name, int jumpNum) {
    QMap<QString, QVariant> item;
    item["name"] = name;
    item["jumpNum"] = jumpNum;
    g_itemList.append(item);
}

void DelayPhotographyWidget::initHeader() {
    m_header.init(m_root, return_event_cb, printscreen::trKey("delayPhoSetTimeLapse"), "");
}

void DelayPhotographyWidget::initBody() {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    lv_obj_t *body = printscreen::body(m_root, m_width, m_height, headH);
    lv_obj_t *column = printscreen::area(body, std::min(300, m_width - 20), m_height - headH);
    lv_obj_align(column, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_update_layout(column);  // the rows take their width from it
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_top(column, 20, 0);
    lv_obj_set_style_pad_row(column, 20, 0);
    for (const QVariant &item : g_itemList) {
        addItemCommponetPrivate(column, item.toMap().value("name").toString());
    }
    addSettingCommponet(column);
}

void DelayPhotographyWidget::addItemCommponetPrivate(lv_obj_t *parent, const QString &name) {
    const lv_coord_t w = lv_obj_get_width(parent);
    lv_obj_t *row = printscreen::area(parent, w, 52);
    lv_obj_t *text = settingsparts::caption(row, name.toStdString(), w - 140);
    lv_obj_align(text, LV_ALIGN_LEFT_MID, 0, 0);
    sw = settingsparts::switchArea(row, 130, 52, switchOn, true, switch_event_cb_handler);
    lv_obj_align(sw.area, LV_ALIGN_RIGHT_MID, 0, 0);
    ctl.switchArea = sw.area;
    ctl.switchIcon = sw.icon;
    ctl.stateText = sw.text;
}

void DelayPhotographyWidget::addSettingCommponet(lv_obj_t *parent) {
    const lv_coord_t w = lv_obj_get_width(parent);
    ctl.caption = settingsparts::caption(parent, printscreen::trKey("delayPhoTimeLapseIntervalLayer"), w);
    ctl.intervalRow = printscreen::area(parent, w, 48);
    ctl.minusBtn = settingsparts::stepButton(ctl.intervalRow, "-", 48, decreaseBtnEventCb);
    lv_obj_align(ctl.minusBtn, LV_ALIGN_LEFT_MID, 0, 0);
    ctl.plusBtn = settingsparts::stepButton(ctl.intervalRow, "+", 48, increaseBtnEventCb);
    lv_obj_align(ctl.plusBtn, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_t *box = settingsparts::valueBox(ctl.intervalRow, 100, 44, &ctl.valueLabel);
    lv_obj_center(box);
    showInterval(readPrintParamater().DelayPhotographyLayers);
    settingsparts::setShown(ctl.caption, switchOn);
    settingsparts::setShown(ctl.intervalRow, switchOn);
}

void DelayPhotographyWidget::switch_event_cb_handler(lv_event_t *) {
    switchOn = !switchOn;
    settingsparts::showSwitch(sw, switchOn);
    settingsparts::setShown(ctl.caption, switchOn);
    settingsparts::setShown(ctl.intervalRow, switchOn);
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setBoolValueToTorveMachine("DelayPhotographySwitch", switchOn);
    store->saveValueToTorveMachineFile("DelayPhotographySwitch");
    // The recorder reads the in-memory record: the switch takes effect at once, not at its next refill.
    const bool on = switchOn;
    editPrintParamater([on](PrintParamater &p) { p.DelayPhotographySwitch = on; });
}

void DelayPhotographyWidget::increaseBtnEventCb(lv_event_t *e) {
    if (lv_event_get_target(e) == nullptr) {
        qDebug() << "IncreaseBtn == nullptr ,is error!";
        return;
    }
    step(true);
}

void DelayPhotographyWidget::decreaseBtnEventCb(lv_event_t *e) {
    if (lv_event_get_target(e) == nullptr) {
        qDebug() << "decreaseBtnEventCb == nullptr ,is error!";
        return;
    }
    step(false);
}

void DelayPhotographyWidget::return_event_cb(lv_event_t *e) {
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    saveInterval();
    set_sendSigType(EN_UI_EVENT_RETURN);
    send_sig_to_app();
}
