/*
 * Fills a tile menu from which the print settings screens are opened. initItemData() picks the
 * tiles, initBody() lays them out with the sizes from printSetLayout(), and a click goes through
 * tappedScreen() to requestShowScreen(). build() is called from this class's constructor, not left
 * to the base constructor, because virtual calls reach these overrides only from then on.
 */
#include "klWidgets/printsetwidget.h"

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "config/printparamater.h"
#include "klWidgets/settingmenuparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"

namespace {

const char kPartnerBoxName[] = "Dunmarra BOX";

}  // namespace

// Landscape 800 x 480 gives unit 100, gap 20, padding 40 and 20, and three tiles of (800 - 80 -
// 40) / 3 = 226 by 170. Portrait 480 x 800 has the same unit and gap, and two tiles of (480 - 60 -
// 20) / 2 = 200.
PrintSetLayout printSetLayout(int w, int h, bool horizontal) {
    PrintSetLayout l{};
    l.unit = (horizontal ? h : w) * 10 / 48;
    l.gap = l.unit * 20 / 100;
    l.padLeft = horizontal ? 2 * l.gap : 30;
    l.padTop = horizontal ? l.gap : 2 * l.gap;
    l.tileW = horizontal ? (w - 4 * l.gap - 2 * l.gap) / 3 : (w - 2 * 30 - l.gap) / 2;
    // The unit is divided by 10 first and loses its remainder: a unit of 125 gives 12 * 170 / 10 =
    // 204, not 212.
    l.tileH = (l.unit / 10) * 170 / 10;
    l.iconSize = l.unit * 88 / 100;
    return l;
}

SCREEN_ROW(PrintSetWidget, EN_WIDGET_PRINT_SET, "print_set")

PrintSetWidget::PrintSetWidget(short w, short h, lv_obj_t *parent) : SettingMenuScreen(w, h, parent) { build(); }

void PrintSetWidget::initItemData() {
    const PrintParamater p = readPrintParamater();
    const UserCustomInfo &custom = g_userCustomInfo;
    const bool partner = g_isDunmarraMachine;
    // A switch of a customised build only counts on such a build.
    const bool isCustom = custom.isCustom;
    const auto customAllows = [isCustom](bool on) { return !isCustom || on; };

    // A customised build's own name wins over both defaults; an empty one leaves the default in
    // place.
    QString boxName = partner ? QString(kPartnerBoxName) : g_curLangManager.text("paraSetDevCtl");
    if (custom.isCustom && !custom.deviceCtrlName.isEmpty()) {
        boxName = custom.deviceCtrlName;
    }
    struct Row {
        bool exists;
        QString name;
        const char *icon;  // "S:<icon>_checked.png" while pressed, "_unchecked" at rest
        EnumWidget opens;
    };
    // The rows are handed on in this order. The first has no condition, so the menu is not empty;
    // the print mode row depends on the machine alone and ignores the customisation switches.
    const Row rows[] = {
        {true, g_curLangManager.text("paraSetLocalPrntPara"), "printParaSetIcon", EN_WIDGET_PRINT_CUSTOM_PARA_SET},
        {customAllows(custom.showTorveBox), boxName, "torveBox", EN_WIDGET_DEV_CTL_SET},
        {!partner && !p.PrintMode.empty(), g_curLangManager.text("otherSetPrintMode"), "printMode",
         EN_WIDGET_PRINT_MODE},
        {p.AutoFeedShow && customAllows(custom.autoFeedShow), g_curLangManager.text("paraSetAutoFeed"),
         "autoFeedIcon", EN_WIDGET_DEVICE_FEEDING_SYSTEM},
        {p.AirPurifyMode && customAllows(custom.showAirPurify), g_curLangManager.text("paraSetAPSystem"),
         "airPurification", EN_WIDGET_DEVICE_AIR_PURIFY},
        {p.PreHeatShow && customAllows(custom.needWarm), g_curLangManager.text("paraSetPreHeat"), "preHeatIcon",
         EN_WIDGET_DEVICE_AUTO_HEATING},
    };
    for (const Row &row : rows) {
        if (row.exists) {
            // The pressed picture goes first and the one at rest second; swapping them would
            // invert the tiles' look.
            setItemData(row.name, QString("S:%1_checked.png").arg(row.icon),
                        QString("S:%1_unchecked.png").arg(row.icon), row.opens);
        }
    }
}

void PrintSetWidget::initHeader() { initTitledHeader("paraSetPagePrintSet"); }

void PrintSetWidget::initBody() {
    const PrintSetLayout l = printSetLayout(m_w, m_h, g_isHorizontal);
    m_tiles = settingmenu::buildTileGrid(m_root, m_headerHeight, m_rows, l, UiLayoutStyle::PrintSetGrid,
                                         select_clicked_btn_event_cb, select_pre_rel_btn_event_cb);
}

void PrintSetWidget::select_clicked_btn_event_cb(lv_event_t *e) {
    // A click that yields no screen changes nothing.
    if (const std::optional<EnumWidget> opens = tappedScreen(e)) {
        requestShowScreen(*opens);
    }
}
