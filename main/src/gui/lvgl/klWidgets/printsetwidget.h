// Screen 10, the print settings menu: up to six tiles (print parameters, enclosure control, print mode, resin
// feed, air purifier, pre-heat), each opening its screen. Which tiles exist is decided at every build from the
// machine parameters, the customisation switches and the partner-build flag. It only navigates.
#pragma once

#include "klWidgets/settingmenuscreen.h"

// Sizes of the tile grid for a screen of w x h (integer arithmetic throughout).
struct PrintSetLayout {
    int unit, gap;
    int padLeft, padTop;
    int tileW, tileH;
    int iconSize;
};
PrintSetLayout printSetLayout(int w, int h, bool horizontal);

class PrintSetWidget : public SettingMenuScreen {
public:
    PrintSetWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initItemData() override;
    void initHeader() override;
    void initBody() override;

    static void select_clicked_btn_event_cb(lv_event_t *e);
};
