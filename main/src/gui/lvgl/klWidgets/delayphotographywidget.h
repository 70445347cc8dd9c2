// Screen 32: time-lapse recording during prints on or off (machine key "DelayPhotographySwitch", saved at
// each press) and its interval in layers ("DelayPhotographyLayers", edited in the print parameter record and
// saved when the screen goes).
#pragma once

#include <QString>

#include "basicwidget.h"
#include "menurows.h"
#include "klWidgets/settingsparts.h"
#include "ui_header.h"

class DelayPhotographyWidget : public BasicWidget {
    Q_OBJECT
public:
    DelayPhotographyWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~DelayPhotographyWidget() override;

    void initItemData();
    void setItemData(const QString &name, int jumpNum);
    void initHeader();
    void initBody();
    void addItemCommponetPrivate(lv_obj_t *parent, const QString &name);
    void addSettingCommponet(lv_obj_t *parent);

    static void switch_event_cb_handler(lv_event_t *e);
    static void increaseBtnEventCb(lv_event_t *e);
    static void decreaseBtnEventCb(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);

    struct View {
        lv_obj_t *switchArea, *switchIcon, *stateText, *caption, *intervalRow, *valueLabel, *minusBtn, *plusBtn;
    };
    static View view();

private:
    static void stepInterval(lv_event_t *e, bool up);

    UiHeader m_header;
    // One switch row, time-lapse on or off.
    RowTable<TileRow> m_rows;
    View m_view{};
    settingsparts::SwitchArea m_switch{};
    bool m_switchOn = false;
    bool m_intervalEdited = false;  // changed by "-" / "+" and not yet saved
};
