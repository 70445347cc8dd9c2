#include "othersettingwidget.h"

#include <QFileInfo>
#include <QVariantMap>

#include "cuslangmanager.h"
#include "customcontrols.h"
#include "detailinfobindingwidget.h"
#include "devroot_qt.h"
#include "firstchoice.h"
#include "guiglobals.h"
#include "printsetwidget.h"
#include "settingmenuparts.h"
#include "ui_theme.h"
#include "uiglobals.h"
#include "usercustominfo.h"

namespace {

const char kFixturePort[] = "/dev/ttyUSB0";

lv_style_t s_gridStyle;
bool s_gridStyleReady = false;

}  // namespace

OtherSettingWidget::OtherSettingWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_w = w;
    m_h = h;
    initItemData();
    initBody();
    initHeader();
}

void OtherSettingWidget::setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg,
                                     int jumpNum) {
    settingmenu::appendRow(name, checkedImg, uncheckedImg, jumpNum);
}

void OtherSettingWidget::initItemData() {
    resolveSum = 0;
    g_itemList.clear();
    g_itemIndex_map.clear();
    const UserCustomInfo &custom = g_userCustomInfo;
    const bool isCustom = custom.isCustom;
    const auto allows = [isCustom](bool on) { return !isCustom || on; };
    const bool partner = g_isDunmarraMachine;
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
    for (const Row &row : rows) {
        if (row.shown) {
            setItemData(g_curLangManager.text(row.key), row.checked, row.unchecked, row.opens);
        }
    }
}

void OtherSettingWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("resetDevOtherSet").toStdString(), "");
}

void OtherSettingWidget::initBody() {
    // The same grid as the print settings menu; only the portrait top padding follows the tile count.
    PrintSetLayout l = printSetLayout(m_w, m_h, g_isHorizontal);
    if (!g_isHorizontal && g_itemList.size() > 6) {
        l.padTop = l.gap;
    }
    m_tiles = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_tiles);
    lv_obj_add_style(m_tiles, &ui_theme_style[2], 0);
    lv_obj_add_flag(m_tiles, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_color(m_tiles, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_align(m_tiles, LV_ALIGN_TOP_LEFT, 0, m_headerHeight);
    lv_obj_set_flex_flow(m_tiles, LV_FLEX_FLOW_ROW_WRAP);
    if (!s_gridStyleReady) {
        s_gridStyleReady = true;
        lv_style_init(&s_gridStyle);
        lv_style_set_pad_row(&s_gridStyle, l.gap);
        lv_style_set_pad_column(&s_gridStyle, l.gap);
        lv_style_set_pad_left(&s_gridStyle, l.padLeft);
    }
    lv_obj_add_style(m_tiles, &s_gridStyle, 0);
    // Per build: the top padding depends on this build's tile count.
    lv_obj_set_style_pad_top(m_tiles, l.padTop, 0);

    for (int i = 0; i < g_itemList.size(); ++i) {
        const QVariantMap row = g_itemList.at(i).toMap();
        lv_obj_t *tile = lv_btn_create(m_tiles);
        lv_obj_remove_style_all(tile);
        lv_obj_set_size(tile, l.tileW, l.tileH);
        lv_button_custom(tile, l.tileW, l.iconSize, l.tileW - l.gap, row.value("name").toString().toUtf8().constData(),
                         2, row.value("uncheckedImg").toString().toUtf8().constData(), l.gap / 2);
        lv_obj_add_event_cb(tile, select_clicked_btn_event_cb, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(tile, select_pre_rel_btn_event_cb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(tile, select_pre_rel_btn_event_cb, LV_EVENT_RELEASED, nullptr);
        g_itemIndex_map[tile] = i;
    }
}

void OtherSettingWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }

void OtherSettingWidget::select_pre_rel_btn_event_cb(lv_event_t *e) { settingmenu::pressLook(e, false); }

void OtherSettingWidget::select_clicked_btn_event_cb(lv_event_t *e) {
    lv_obj_t *tile = lv_event_get_target(e);
    const QVariantMap row = settingmenu::rowOf(tile);
    if (row.isEmpty() || !BasicWidget::getReleaseCoordExistCom(tile)) {
        return;
    }
    const int jump = row.value("jumpNum").toInt();
    if (jump == EN_WIDGET_RESET_DEVICE) {
        settingmenu::openResetConfirmation(reset_msgbox_event_cb);
    } else {
        requestShowScreen(static_cast<EnumWidget>(jump));
    }
}

void OtherSettingWidget::reset_msgbox_event_cb(lv_event_t *e) { settingmenu::resetConfirmationAnswered(e); }
