// Screen 30: the maintenance overview. A master switch, and per wear part its hours left, a due marker and a
// reset; a button opens the interval editor (screen 31). The feed system shows only in portrait.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "config/maintaininfo.h"
#include "menurows.h"
#include "ui_header.h"

// One wear part's row of the overview: its name, the tip shown while it is due, and its hours left.
struct MaintainOverviewRow {
    QString name;
    QString tip;
    int value = 0;
};

struct MaintainPageData {
    unsigned char due[3] = {0, 0, 0};  // release film, air filter, feed system
    struct Row {
        lv_obj_t *icon = nullptr;
        lv_obj_t *value = nullptr;
        lv_obj_t *tip = nullptr;
    } rows[3];
};

// The overview's copy of the maintenance record; it outlives the screen.
extern MaintainConfigInfo mt_setInfo;

class DeviceMaintainSetWidget : public BasicWidget {
public:
    DeviceMaintainSetWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~DeviceMaintainSetWidget() override;

    void getMaintainData();
    void initItemData();
    void initBody();
    void initHeader();
    void setItemData(const QString &name, const QString &tip, int value);
    void addItemCommponet(lv_obj_t *parent, const QString &text);
    void addMaintainItemCom(lv_obj_t *parent, const QString &name, const QString &tip, int value, int index);
    void addCustomItemCom(lv_obj_t *parent, int width, int height);
    void addHorizontalLineItem(lv_obj_t *parent, int width, int height);

    static void return_event_cb(lv_event_t *e);
    static void switch_event_cb_handler(lv_event_t *e);
    static void select_reset_btn_event_cb(lv_event_t *e);
    static void select_custom_btn_event_cb(lv_event_t *e);

    const MaintainPageData &pageData() const { return m_data; }
    lv_obj_t *switchArea() const { return m_switchArea; }
    lv_obj_t *switchImage() const { return m_switchImg; }
    lv_obj_t *customButton() const { return m_customBtn; }
    lv_obj_t *resetButton(int index) const;

private:
    bool small() const;
    void addSmallItem(lv_obj_t *parent, int rowW, const QString &name, const QString &tip, int value,
                      int index);

    UiHeader m_header;
    MaintainPageData m_data;
    RowTable<MaintainOverviewRow> m_rows;
    lv_obj_t *m_switchArea = nullptr;
    lv_obj_t *m_switchImg = nullptr;
    lv_obj_t *m_switchText = nullptr;
    lv_obj_t *m_customBtn = nullptr;
    int m_unit = 0;
    int m_margin = 0;
};
