// Screen 34: the air purifier (carbon-bag fan). Mode automatic (the engine runs the fan for the run time) or
// manual (the switch here runs it); the mode and run time reach the UI settings file on return, the manual
// switch starts and stops the fan at once.
#pragma once

#include "basicwidget.h"
#include "settingsparts.h"
#include "ui_header.h"

class DeviceAirPurifyWidget : public BasicWidget {
    Q_OBJECT
public:
    DeviceAirPurifyWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~DeviceAirPurifyWidget() override;

    void initHeader();
    void initBody();
    void addUpComponentItem(lv_obj_t *parent, int width, int height);
    void addDownSliderComItem(lv_obj_t *parent, int width, int height, int minutes);
    void addDownStateComItem(lv_obj_t *parent, int width, int height, bool on);

    static void dropdown_btn_clicked_event_cb(lv_event_t *e);
    static void bodyobj_clicked_event_cb(lv_event_t *e);
    static void modelAP_select_changed_event_cb(lv_event_t *e);
    void dropdown_btn_changed_fun(lv_obj_t *list, int mode);
    void changed_model_chang_component_fun(lv_obj_t *sliderRow, lv_obj_t *switchRow, int mode);
    static void switch_event_cb_handler(lv_event_t *e);
    void set_value_to_configfile_fun();
    static void return_event_cb(lv_event_t *e);

    struct View {
        lv_obj_t *body, *head, *headText, *list, *autoOption, *manualOption, *sliderRow, *slider, *valueLabel,
            *minusBtn, *plusBtn, *switchRow, *switchArea, *switchIcon, *stateText;
    };
    static View view();

private:
    void toggleManual();

    UiHeader m_header;
    View m_view{};
    settingsparts::SwitchArea m_switch{};
    int m_modeIndex = 0;  // 0 automatic, 1 manual
    bool m_manualOn = false;
};
