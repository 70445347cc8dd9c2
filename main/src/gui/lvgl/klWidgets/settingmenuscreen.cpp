#include "klWidgets/settingmenuscreen.h"

#include "config/cuslangmanager.h"
#include "klWidgets/firstchoice.h"
#include "klWidgets/settingmenuparts.h"

SettingMenuScreen::SettingMenuScreen(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_w = w;
    m_h = h;
}

void SettingMenuScreen::build() {
    initItemData();
    initBody();
    initHeader();
}

void SettingMenuScreen::initTitledHeader(const char *titleKey) {
    m_header.init(m_root, return_event_cb, g_curLangManager.text(titleKey).toStdString(), "");
}

std::optional<EnumWidget> SettingMenuScreen::tappedScreen(lv_event_t *e) {
    lv_obj_t *tile = lv_event_get_target(e);
    const std::optional<TileRow> row = settingmenu::rowOf(tile);
    if (!row || !BasicWidget::getReleaseCoordExistCom(tile)) {
        return std::nullopt;
    }
    return static_cast<EnumWidget>(row->jumpNum);
}

void SettingMenuScreen::setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg,
                                    int jumpNum) {
    settingmenu::appendRow(TileRow{name, checkedImg, uncheckedImg, jumpNum});
}

void SettingMenuScreen::return_event_cb(lv_event_t *e) { returnOnClick(e); }

void SettingMenuScreen::select_pre_rel_btn_event_cb(lv_event_t *e) { settingmenu::pressLook(e, false); }
