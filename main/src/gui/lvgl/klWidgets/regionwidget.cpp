/*
 * Builds a two-row choice list and handles the tap on a row. The constructor settles
 * curFirstRegionIndex, fills g_itemList, then creates one button per entry and notes each button's
 * list position in g_itemIndex_map. A tap goes the other way, from button to position to the
 * entry's "Index", which is compared with curFirstRegionIndex and stored when it differs. These
 * three are shared state outside the instance, which lets the static event callbacks work without
 * a widget pointer.
 */
#include "klWidgets/regionwidget.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QVariantMap>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "devroot_qt.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klWidgets/settingmenuparts.h"
#include "screenrow.h"
#include "ui_theme.h"

namespace {

// The cloud identity: a new region registers the printer anew.
const char kCloudIdentity[] = "/usr/bin/Tessaron/config.json";
constexpr uint32_t kRebootDelayMs = 500;
constexpr int kRowRadius = 4;

}  // namespace

SCREEN_ROW(RegionWidget, EN_WIDGET_REGION_SETTING, "region")

RegionWidget::RegionWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    // Without access to the settings curFirstRegionIndex keeps the value it had, and that value
    // decides which row is marked.
    if (uiConfigAccessible()) {
        // Before the first start is done the first-start screens own the shown region.
        if (readUiConfig("loginNum", 0).toInt() > 0) {
            curFirstRegionIndex = checkedRegionIndex(readUiConfig("currentArea", 1).toInt());
        }
    }
    // The list must be filled before initBody, which creates a button for each entry it finds.
    initListItemData();
    initBody();
    initHeader();
}

// The index is the value stored as "currentArea", not the position in the list; the two agree only
// because the entries are added in the order 0, 1.
void RegionWidget::setItemData(const QString &name, int index) {
    g_itemList.append(QVariantMap{{"name", name}, {"Index", index}});
}

void RegionWidget::initListItemData() {
    // Both containers outlive the screen: without clearing, a rebuild would show the rows twice
    // and keep pointers to deleted buttons as keys.
    g_itemList.clear();
    g_itemIndex_map.clear();
    setItemData(g_curLangManager.text("langSetIntlArea"), 0);
    setItemData(g_curLangManager.text("langSetPRC"), 1);
}

void RegionWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("otherSetRegion").toStdString(), "");
}

void RegionWidget::initBody() {
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_remove_style_all(body);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_add_flag(body, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, m_headerHeight);
    // The rows fill the list's width, two of them with the gap filling its height; a landscape list is as wide
    // as its rows, or it would cut them.
    const int listW = g_isHorizontal ? qMax(220, m_width - 100) : 220;
    const int rowW = listW;
    m_list = lv_obj_create(body);
    lv_obj_remove_style_all(m_list);
    // The height is two rows of 44 plus the gap of 16, so 104; a third row or another row height
    // needs a new value here.
    lv_obj_set_size(m_list, listW, 104);
    lv_obj_center(m_list);
    // Each row is as wide as the list, so the wrapping flow puts every button on a line of its
    // own.
    lv_obj_set_flex_flow(m_list, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_row(m_list, 16, 0);
    lv_obj_set_style_pad_column(m_list, 16, 0);
    setCurrentIndex(rowW, 44, curFirstRegionIndex);
}

void RegionWidget::setCurrentIndex(int rowW, int rowH, int current) {
    for (int i = 0; i < g_itemList.size(); ++i) {
        const QVariantMap row = g_itemList.at(i).toMap();
        const QByteArray name = row.value("name").toString().toUtf8();
        lv_obj_t *btn = lv_btn_create(m_list);
        lv_obj_remove_style_all(btn);
        lv_obj_add_style(btn, &ui_theme_style[UiStyle::Button], 0);
        lv_obj_set_size(btn, rowW, rowH);
        lv_obj_set_style_radius(btn, kRowRadius, 0);
        // The current region's row has the arrow left of its name; the others are text only.
        if (row.value("Index").toInt() == current) {
            lv_obj_t *label =
                lv_button_custom(btn, rowW, 19, rowW - 40, name.constData(), 4, "S:arrowIcon_green.png", 10);
            // The name stays the row's first child, whichever region is current.
            lv_obj_move_to_index(label, 0);
            // The white border marks the current row too. It is set only while building, so a tap
            // does not move it.
            lv_obj_set_style_border_width(btn, 1, 0);
            lv_obj_set_style_border_color(btn, lv_color_white(), 0);
            lv_obj_set_style_border_opa(btn, LV_OPA_COVER, 0);
        } else {
            lv_button_custom(btn, rowW, 0, rowW - 40, name.constData(), 0, "", 0);
        }
        lv_obj_add_event_cb(btn, btnSelectOptions, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(btn, selectItemPressReleaseCb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, selectItemPressReleaseCb, LV_EVENT_RELEASED, nullptr);
        // The map holds the position in g_itemList, so the list must not be reordered while these
        // buttons exist.
        g_itemIndex_map[btn] = i;
    }
}

void RegionWidget::selectItemPressReleaseCb(lv_event_t *e) { pressedBackground(e); }

void RegionWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }

void RegionWidget::btnSelectOptions(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    // The map is emptied once a choice is stored, so another tap before the screen closes ends
    // here.
    const auto it = g_itemIndex_map.find(btn);
    if (it == g_itemIndex_map.end()) {
        return;
    }
    const int region = g_itemList.at(it->second).toMap().value("Index").toInt();
    if (region == curFirstRegionIndex) {
        requestReturn();
        return;
    }
    curFirstRegionIndex = region;
    if (!uiConfigAccessible()) {
        return;  // the file keeps the old region and the screen stays
    }
    // At a count of 0 the choice is only stored; any other value also shows the wait text and arms
    // the reboot.
    if (readUiConfig("loginNum", 0).toInt() != 0) {
        changedRegionWaitingReboot();
    }
    // The reboot armed above waits for a timer on this same thread, so this write returns before
    // it can fire.
    writeUiConfig([region](QSettings &s) { s.setValue("currentArea", region); });
    g_itemIndex_map.clear();
    requestReturn();
}

void RegionWidget::changedRegionWaitingReboot() {
    lv_waiting_label_custom(nullptr, g_isHorizontal, g_curLangManager.text("langSetPleWait").toUtf8().constData(),
                            "S:waiting.gif");
    QFile::remove(devicePath(kCloudIdentity));
    settingmenu::rebootAfter(kRebootDelayMs, "RegionWidget::changedRegionTimerOutHanddle");
}
