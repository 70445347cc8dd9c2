// Screen 12, the other-settings menu of the fixed settings menu: update, Wi-Fi, cloud binding, maintenance,
// language and region, device information, factory reset (after a confirmation) and, while the calibration
// fixture is attached, light intensity and mask calibration. It only navigates.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "ui_header.h"

class OtherSettingWidget : public BasicWidget {
public:
    OtherSettingWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initItemData();
    void initHeader();
    void initBody();
    static void setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg,
                            int jumpNum);

    static void return_event_cb(lv_event_t *e);
    static void select_pre_rel_btn_event_cb(lv_event_t *e);
    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void reset_msgbox_event_cb(lv_event_t *e);

    lv_obj_t *tiles() const { return m_tiles; }

private:
    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    lv_obj_t *m_tiles = nullptr;
};
