// Screen 4, the fixed settings menu: clean, Z movement, print settings and other settings. The clean tile
// starts a timed clear-screen exposure after a confirmation and counts it down (see settingmenuparts.h).
#pragma once

#include "klWidgets/settingmenuscreen.h"

class SettingWidget : public SettingMenuScreen {
public:
    SettingWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~SettingWidget() override;

    void initItemData() override;
    void initBody() override;
    void initHeader() override;
    static void addClearScreenBtnItem(lv_obj_t *tile, short size, short offset);
    static void clearScreenFun(lv_obj_t *tile);
    static void setItemEnable(bool running);

    static void clearScreenSetSlot(lv_timer_t *timer);
    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void clean_msgbox_event_cb(lv_event_t *e);
};

namespace settingmenu {
// The tile click and clean confirmation shared by screens 4 and 49 (the menu's screen id picks the run).
void tileClicked(lv_event_t *e, EnumWidget menu, lv_event_cb_t cleanBoxCb, lv_event_cb_t resetBoxCb);
void cleanConfirmationAnswered(lv_event_t *e, EnumWidget menu);
}  // namespace settingmenu
