// Screen 4, the fixed settings menu: clean, Z movement, print settings and other settings. The clean tile
// starts a timed clear-screen exposure after a confirmation and counts it down (see settingmenuparts.h).
#pragma once

#include <QString>

#include "basicwidget.h"
#include "ui_header.h"

class SettingWidget : public BasicWidget {
public:
    SettingWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~SettingWidget() override;

    void initItemData();
    void initBody();
    void initHeader();
    static void setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg,
                            int jumpNum);
    static void addClearScreenBtnItem(lv_obj_t *tile, short size, short offset);
    static void clearScreenFun(lv_obj_t *tile);
    static void setItemEnable(bool running);

    static void clearScreenSetSlot(lv_timer_t *timer);
    static void return_event_cb(lv_event_t *e);
    static void select_pre_rel_btn_event_cb(lv_event_t *e);
    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void clean_msgbox_event_cb(lv_event_t *e);

    lv_obj_t *tiles() const { return m_tiles; }

private:
    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    lv_obj_t *m_tiles = nullptr;
};

namespace settingmenu {
// The tile click and clean confirmation shared by screens 4 and 49 (the menu's screen id picks the run).
void tileClicked(lv_event_t *e, EnumWidget menu, lv_event_cb_t cleanBoxCb, lv_event_cb_t resetBoxCb);
void cleanConfirmationAnswered(lv_event_t *e, EnumWidget menu);
}  // namespace settingmenu
