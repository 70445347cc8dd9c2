// Screen 14: the service screen of the light-uniformity (mask) calibration. It owns one calibration object,
// starts and stops its run, polls the run's state every 100 ms, shows the result and lets the operator delete
// the stored mask. Its texts are fixed Chinese texts.
#pragma once

#include <cstdint>

#include "basicwidget.h"
#include "ui_header.h"

class MaskCalibrationRun;

struct MengCalUserData {
    int16_t running = 0;
    lv_obj_t *resultLabel = nullptr;
    lv_obj_t *maxLabel = nullptr;
    lv_obj_t *minLabel = nullptr;
    lv_obj_t *midLabel = nullptr;
    lv_obj_t *uniLabel = nullptr;
    lv_obj_t *maskUniLabel = nullptr;
    lv_obj_t *haveLabel = nullptr;
    lv_obj_t *startBtn = nullptr;
    lv_obj_t *startLabel = nullptr;
    lv_obj_t *delBtn = nullptr;
    lv_timer_t *timer = nullptr;
    MaskCalibrationRun *cal = nullptr;
    lv_obj_t *box = nullptr;  // the open re-calibration question on the top layer, or null
    bool haveMask = false;    // whether the screen shows a mask file as present
};

// The user data of the last built screen 14 (null once it is gone).
extern MengCalUserData *m_pdata;

class MengCalibrateWidget : public BasicWidget {
public:
    MengCalibrateWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~MengCalibrateWidget() override;

    void initHeader();
    void initBody();
    lv_obj_t *addItem(lv_obj_t *parent, lv_obj_t *above, const char *caption, const char *value, lv_obj_t **valueLabel);

    static void cal_state_check_handler(lv_timer_t *timer);
    static void opt_event_cb(lv_event_t *e);
    static void cal_msgbox_event_cb(lv_event_t *e);
    static void opt_event_cb_del_meng(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);

    const MengCalUserData &data() const { return m_data; }
    lv_obj_t *box() const { return m_data.box; }

private:
    UiHeader m_header;
    MengCalUserData m_data;
    int m_rowGap = 10;  // between the value rows, from the height the shape leaves them
};
