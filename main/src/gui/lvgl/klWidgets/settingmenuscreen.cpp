/*
 * Turns a derived menu's table of rows into a screen of tiles and answers taps on them. build()
 * collects the rows, has the derived class lay out and bind the tiles, adds the header, then
 * copies the result to the shared lists. A tap travels the other way: from the touched object to
 * its screen record, to the owning menu, to the row bound to the tile.
 */
#include "klWidgets/settingmenuscreen.h"

#include <QVariantMap>

#include "config/cuslangmanager.h"
#include "klWidgets/firstchoice.h"
#include "klWidgets/settingmenuparts.h"
#include "screenrecord.h"

SettingMenuScreen::SettingMenuScreen(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_w = w;
    m_h = h;
    screenOwnerAttach(this);
}

SettingMenuScreen::~SettingMenuScreen() { screenOwnerDetach(this); }

SettingMenuScreen *SettingMenuScreen::of(const lv_obj_t *obj) {
    ScreenRecord *record = screenrecord::find(obj);
    return record == nullptr ? nullptr : dynamic_cast<SettingMenuScreen *>(record->owner);
}

SettingMenuScreen *SettingMenuScreen::shown() { return shownScreen<SettingMenuScreen>(); }

// Calls the pure virtual steps, so it has to run from the derived class's constructor; during this
// class's own constructor they do not exist yet.
void SettingMenuScreen::build() {
    m_rows.clear();
    initItemData();
    initBody();
    initHeader();
    shareRows();
}

void SettingMenuScreen::shareRows() const {
    g_itemList.clear();
    for (const TileRow &row : m_rows) {
        g_itemList.append(QVariantMap{{"name", row.name},
                                      {"checkedImg", row.checkedImg},
                                      {"uncheckedImg", row.uncheckedImg},
                                      {"jumpNum", row.jumpNum}});
    }
    // The keys are raw tile pointers, so those of an earlier menu must go before new ones come in.
    g_itemIndex_map.clear();
    m_rows.forEachBound([](lv_obj_t *tile, int index) { g_itemIndex_map[tile] = index; });
}

void SettingMenuScreen::initTitledHeader(const char *titleKey) {
    m_header.init(m_root, return_event_cb, g_curLangManager.text(titleKey).toStdString(), "");
}

std::optional<EnumWidget> SettingMenuScreen::tappedScreen(lv_event_t *e) {
    lv_obj_t *tile = lv_event_get_target(e);
    const SettingMenuScreen *menu = of(tile);
    const TileRow *row = menu != nullptr ? menu->m_rows.rowOf(tile) : nullptr;
    if (row == nullptr || !BasicWidget::getReleaseCoordExistCom(tile)) {
        return std::nullopt;
    }
    return static_cast<EnumWidget>(row->jumpNum);
}

void SettingMenuScreen::setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg,
                                    int jumpNum) {
    m_rows.add(TileRow{name, checkedImg, uncheckedImg, jumpNum});
}

void SettingMenuScreen::return_event_cb(lv_event_t *e) { returnOnClick(e); }

void SettingMenuScreen::select_pre_rel_btn_event_cb(lv_event_t *e) { settingmenu::pressLook(e, false); }
