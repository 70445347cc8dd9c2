// Screen 15: model, contact texts, device id, firmware version and IP address, one labelled value a row.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "ui_header.h"

// Widths of a row's name and value labels: each keeps to its share of the row width (a third and three
// fifths) and may borrow the other's free room, less 10 px.
struct DetailRowWidths {
    int name;
    int value;
};
DetailRowWidths balanceDetailRow(int rowWidth, int nameNatural, int valueNatural);

class DevideDetailedInfoWidget : public BasicWidget {
public:
    DevideDetailedInfoWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initItemData();
    void setItemData(const QString &name, const QString &value);
    void initBody();
    void addItemDetailMsg(lv_obj_t *parent, const char *name, const char *value);
    void initHeader();

    static void return_event_cb(lv_event_t *e);

    lv_obj_t *list() const { return m_list; }

private:
    UiHeader m_header;
    short m_w = 0;
    short m_h = 0;
    lv_obj_t *m_list = nullptr;
};
