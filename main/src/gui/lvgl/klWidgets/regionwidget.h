// Screen 40, the cloud region: international or China (PRC), stored as "currentArea". On a printer past its
// first start a change removes the cloud identity and reboots 500 ms later, so the printer registers anew in
// the new region; before that only the choice is stored.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "ui_header.h"

class RegionWidget : public BasicWidget {
public:
    RegionWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initListItemData();
    static void setItemData(const QString &name, int index);
    void initBody();
    void initHeader();
    void setCurrentIndex(int rowW, int rowH, int current);
    static void changedRegionWaitingReboot();

    static void btnSelectOptions(lv_event_t *e);
    static void selectItemPressReleaseCb(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);

    // The region rows of the shown screen, in order.
    lv_obj_t *rows() const { return m_list; }

private:
    UiHeader m_header;
    lv_obj_t *m_list = nullptr;
};
