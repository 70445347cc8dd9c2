// Screen 41: the service command files on the USB stick, one button each. A tap runs the file on the
// command runner's thread behind a waiting overlay; the 100 ms timer shows the outcome once in a box.
#pragma once

#include "basicwidget.h"
#include "ui_header.h"

class CusCmdListWidget : public BasicWidget {
    Q_OBJECT
public:
    CusCmdListWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~CusCmdListWidget() override;

    void initHeader();
    void initBody();

    static void select_clicked_event_cb(lv_event_t *e);
    static void ui_stateCheck_handler(lv_timer_t *timer);
    static void reset_msgbox_event_cb(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);

    // For the tests: the file button area of the shown instance and the open overlay (null when none).
    static lv_obj_t *fileArea();
    static lv_obj_t *waitingOverlay();

private:
    void closeOverlay();

    UiHeader m_header;
    lv_timer_t *m_timer = nullptr;
    lv_obj_t *m_area = nullptr;
    lv_obj_t *m_overlay = nullptr;  // "Please wait" while a command file runs
};
