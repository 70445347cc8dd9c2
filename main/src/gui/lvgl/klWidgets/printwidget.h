// Screen 5: the print progress and print control screen of the standard layout: buttons with texts, the
// preview box with volume, remaining time and, on machines with resin pre-heating, the heater's target and
// current temperatures. Its parameters button opens the slider screen (screen 6).
#pragma once

#include "basicwidget.h"
#include "klWidgets/printprogress.h"
#include "ui_header.h"

class PrintWidget : public BasicWidget {
public:
    PrintWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~PrintWidget() override;

    void initBody();
    void initHeader();
    void print_btn_layout(short btnW, short btnH, lv_obj_t *parent);
    void print_right_layout(lv_obj_t *panel, int w, int h);
    void print_layerTxt_layout(lv_obj_t *area, int w, int h);

    static void ui_state_check_handler(lv_timer_t *timer);
    static void return_event_cb(lv_event_t *e);
    static void startBtn_event_callback_print_cb(lv_event_t *e);
    static void stopBtn_event_callback_print_cb(lv_event_t *e);
    static void setBtn_event_callback_print_cb(lv_event_t *e);
    static void select_pre_rel_btn_event_cb(lv_event_t *e);

    // For the tests: the buttons, labels and overlays of the shown instance, and its current temperature
    // label (null without pre-heating); empty when no print screen shows.
    static PrintProgress::Handles handles();
    static PrintProgress::Overlays overlays();
    static lv_obj_t *heaterLabel();
    // The page record: what the screen shows, kept for the whole run.
    static const PrintPageData &pageRecord();

private:
    UiHeader *m_header = nullptr;
    PrintProgress *m_progress = nullptr;  // this instance's, on its root
    lv_timer_t *m_timer = nullptr;
};
