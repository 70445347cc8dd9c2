/*
 * Builds a tile menu from a fixed table. initItemData filters the table by the customer settings,
 * the partner flag and the presence of the fixture's port, and initBody lays the remaining rows
 * out as a grid. Each row carries the screen it opens, so the tap handler needs no knowledge of
 * tile positions. Only the reset tile is treated apart and asks first.
 */
#include "klWidgets/othersettingwidget.h"

#include <QFileInfo>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/detailinfobindingwidget.h"
#include "devroot_qt.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klWidgets/printsetwidget.h"
#include "klWidgets/settingmenuparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"

namespace {

const char kFixturePort[] = "/dev/ttyUSB0";

}  // namespace

SCREEN_ROW(OtherSettingWidget, EN_WIDGET_OTHER_SETTING, "other_settings")

OtherSettingWidget::OtherSettingWidget(short w, short h, lv_obj_t *parent) : SettingMenuScreen(w, h, parent) {
    // By now the object is an OtherSettingWidget, so virtual calls made under build() reach the
    // overrides here; from the base constructor they would not.
    build();
}

void OtherSettingWidget::initItemData() {
    resolveSum = 0;
    const UserCustomInfo &custom = g_userCustomInfo;
    const bool isCustom = custom.isCustom;
    // The customer flags count only on a customised machine: needWifi off hides the WLAN tile when
    // isCustom is set and has no effect otherwise.
    const auto allows = [isCustom](bool on) { return !isCustom || on; };
    const bool partner = g_isDunmarraMachine;
    // Looked up when the list is filled, so a fixture plugged in later does not add its two tiles
    // to a menu already built.
    const bool fixture = QFileInfo::exists(devicePath(kFixturePort));
    struct Row {
        bool shown;
        const char *key;
        const char *checked;
        const char *unchecked;
        EnumWidget opens;
    };
    const Row rows[] = {
        {true, "setPageUpdate", "S:updateIcon_checked_88.png", "S:updateIcon_unchecked_88.png", EN_WIDGET_UPDATE},
        {allows(custom.needWifi), "setPageWLAN", "S:wlanIcon_checked_88.png", "S:wlanIcon_unchecked_88.png",
         EN_WIDGET_WIFI_LIST},
        {!partner && allows(custom.needQRcode), "detailPageBindKLW", "S:orvantixCloudBindingIcon_checked.png",
         "S:orvantixCloudBindingIcon_unchecked.png", EN_WIDGET_DETAIL_INFO_BINDING},
        {!partner && allows(custom.needDeviceProtection), "otherSetDevMaintenance", "S:maintainIcon_checked_88.png",
         "S:maintainIcon_unchecked_88.png", EN_WIDGET_DEVICE_MAINTAIN_SET},
        {true, "otherSetLangRegion", "S:setLangIcon_checked_88.png", "S:setLangIcon_unchecked_88.png",
         EN_WIDGET_LANGUAGE_AND_REGION},
        {allows(custom.needCompanyInfo), "detailPageOtherInfoPage", "S:detailedInfoIcon_checked_88.png",
         "S:detailedInfoIcon_unchecked_88.png", EN_WIDGET_DEVICE_DETAIL_INFO},
        {true, "otherSetReset", "S:resetIcon_checked_88.png", "S:resetIcon_unchecked_88.png", EN_WIDGET_RESET_DEVICE},
        {fixture, "lightIntencityAdjust", "S:lightIntencitySet_unchecked_88.png", "S:lightIntencitySet_unchecked_88.png",
         EN_WIDGET_LIGHT_INTENCITY_ADJUST},
        {fixture, "otherSetMeng", "S:lightIntencitySet_unchecked_88.png", "S:lightIntencitySet_unchecked_88.png",
         EN_WIDGET_MENG_CAL},
    };
    // Tiles are added in table order, with the text of the language current at this moment.
    for (const Row &row : rows) {
        if (row.shown) {
            setItemData(g_curLangManager.text(row.key), row.checked, row.unchecked, row.opens);
        }
    }
}

void OtherSettingWidget::initHeader() { initTitledHeader("resetDevOtherSet"); }

void OtherSettingWidget::initBody() {
    // The same grid as the print settings menu; only the portrait top padding follows the tile count.
    PrintSetLayout l = printSetLayout(m_w, m_h, g_isHorizontal);
    // Without customisation, partner flag or fixture seven rows are shown, so the portrait padding
    // shrinks to the gap; a partner machine without the fixture has five at most and keeps the
    // default.
    if (!g_isHorizontal && m_rows.size() > 6) {
        l.padTop = l.gap;
    }
    m_tiles = settingmenu::buildTileGrid(m_root, m_headerHeight, m_rows, l, UiLayoutStyle::OtherSettingsGrid,
                                         select_clicked_btn_event_cb, select_pre_rel_btn_event_cb);
}

void OtherSettingWidget::select_clicked_btn_event_cb(lv_event_t *e) {
    const std::optional<EnumWidget> opens = tappedScreen(e);
    // The tap did not resolve to a tile's screen, so nothing opens.
    if (!opens) {
        return;
    }
    if (*opens == EN_WIDGET_RESET_DEVICE) {
        settingmenu::openResetConfirmation(reset_msgbox_event_cb);
    } else {
        requestShowScreen(*opens);
    }
}

void OtherSettingWidget::reset_msgbox_event_cb(lv_event_t *e) { settingmenu::resetConfirmationAnswered(e); }
