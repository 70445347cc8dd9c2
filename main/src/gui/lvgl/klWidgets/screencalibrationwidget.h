// Five-point touch calibration: the user touches a target in each corner and the centre; the raw touch points
// read from /dev/event0 are averaged per touch, the corners checked for a consistent rectangle and the scale
// factors printed. Nothing is stored. Reached only through WidgetsCtr::showScreenCalibrationWidget.
#pragma once

#include <vector>

#include "basicwidget.h"

class ScreenCalibrationWidget : public BasicWidget {
public:
    ScreenCalibrationWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~ScreenCalibrationWidget() override;

    static void read_timer_cb(lv_timer_t *timer);
    static void dialog_event_cb(lv_event_t *e);

    // The five averaged points TL, TR, BL, BR, centre: true when they make a consistent rectangle.
    bool calculateScreenParam(std::vector<lv_point_t> &points);

    static lv_obj_t *target();
    static int targetIndex();

private:
    void initBody();
    void openDevice();
    void readTouches();
    void touchReleased();
    void placeTarget(int index);
    void showResult(bool ok);
    void closeDialog();
    static void forgetDeleted(lv_event_t *e);

    // One series of five touches: the raw samples of the touch under way and the averages of those done.
    lv_point_t m_pos{0, 0};
    std::vector<lv_point_t> m_samples;
    std::vector<lv_point_t> m_averages;
    bool m_dialogShown = false;  // the result box holds the reader: touches are dropped
    int m_counter = 0;
    int m_fd = -1;
    lv_obj_t *m_target = nullptr;
    lv_obj_t *m_dialog = nullptr;
    lv_timer_t *m_readTimer = nullptr;
};
