// Screen 10, the print settings menu: up to six tiles (print parameters, enclosure control, print mode, resin
// feed, air purifier, pre-heat), each opening its screen. Which tiles exist is decided at every build from the
// machine parameters, the customisation switches and the partner-build flag. It only navigates.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "ui_header.h"

// Sizes of the tile grid for a screen of w x h (integer arithmetic throughout).
struct PrintSetLayout {
    int unit, gap;
    int padLeft, padTop;
    int tileW, tileH;
    int iconSize;
};
PrintSetLayout printSetLayout(int w, int h, bool horizontal);

class PrintSetWidget : public BasicWidget {
public:
    PrintSetWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initItemData();
    void initHeader();
    void initBody();
    // Appends one tile row {"name", "checkedImg", "uncheckedImg", "jumpNum"} to g_itemList.
    static void setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg,
                            int jumpNum);

    static void return_event_cb(lv_event_t *e);
    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void select_pre_rel_btn_event_cb(lv_event_t *e);

    lv_obj_t *tiles() const { return m_tiles; }

private:
    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    lv_obj_t *m_tiles = nullptr;
};
