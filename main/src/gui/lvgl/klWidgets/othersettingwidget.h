// Screen 12, the other-settings menu of the fixed settings menu: update, Wi-Fi, cloud binding, maintenance,
// language and region, device information, factory reset (after a confirmation) and, while the calibration
// fixture is attached, light intensity and mask calibration. It only navigates.
#pragma once

#include "klWidgets/settingmenuscreen.h"

class OtherSettingWidget : public SettingMenuScreen {
public:
    OtherSettingWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initItemData() override;
    void initHeader() override;
    void initBody() override;

    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void reset_msgbox_event_cb(lv_event_t *e);
};
