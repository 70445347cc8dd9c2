// Screen 26: resin pre-heat. The switch "PreHeatSwitch" (pre-heat before prints), the target temperature
// "PreHeatTemperature" within "PreHeatMin".."PreHeatMax", a manual heating run and the resin temperature
// read once a second.
#pragma once

#include "basicwidget.h"
#include "menurows.h"
#include "ui_header.h"

#include "klWidgets/settingsparts.h"

// The manual heating run outlives the screen: leaving it stops the heater.
extern bool curHeatState;

class DeviceAutoHeatingWidget : public BasicWidget {
    Q_OBJECT
public:
    DeviceAutoHeatingWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~DeviceAutoHeatingWidget() override;

    void initItemData();
    void initHeader();
    void initBody();
    void addItemCommponet(lv_obj_t *parent, int w);
    void addMiddleItemCommponet(lv_obj_t *parent, int w);
    void addSliderCommponet(lv_obj_t *parent, int w);
    void addBottomBtnCommponet(lv_obj_t *parent, int w);

    static void switch_event_cb_handler(lv_event_t *e);
    static void select_ok_btn_event_cb(lv_event_t *e);
    static void select_reset_btn_event_cb(lv_event_t *e);
    static void select_manual_feat_btn_event_cb(lv_event_t *e);
    static void select_manual_model_stop_btn_event_cb(lv_event_t *e);
    static void select_btn_pre_rel_event_cb(lv_event_t *e);
    void autoHeatingModelSetStyle();
    static void getCurTemperatureValue(lv_timer_t *timer);
    static void return_event_cb(lv_event_t *e);

    struct View {
        lv_obj_t *switchArea, *switchIcon, *stateText, *downItem, *slider, *valueLabel, *minusBtn, *plusBtn,
            *temperature, *startBtn, *stopBtn, *okBtn, *resetBtn;
    };
    static View view();

private:
    UiHeader m_header;
    // The target temperature with its limits; the slider is built from it.
    RowTable<ValueRow> m_rows;
    View m_view{};
    settingsparts::SwitchArea m_switch{};
    bool m_switchAtBuild = false;
    static constexpr int kCompactSliderH = 76;
    bool m_compact = false;           // a small panel
    lv_obj_t *m_buttonRow = nullptr;  // a small landscape panel's one row of buttons
    int m_rowButtonW = 0;             // the width of each of its three
    lv_timer_t *m_tempTimer = nullptr;
};
