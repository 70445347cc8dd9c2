// Screen 47: the print progress and print control screen of the custom layout. On its first construction
// for a file it hands the file to the print engine, then follows the job by polling the print record every
// 50 ms: parse result, parameter source, start, pause, continue, stop, layer, volume and times, the end
// notices. Prints started from the cloud or a LAN client open it by themselves and start after the parse.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "klWidgets/printprogress.h"
#include "ui_header.h"

extern PrintPageData &printCusPageData;

class PrintCusWidget : public BasicWidget {
public:
    PrintCusWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~PrintCusWidget() override;

    void initBody();
    void initHeader();

    static void ui_state_check_handler(lv_timer_t *timer);
    static void return_event_cb(lv_event_t *e);
    static void startBtn_event_callback_print_cb(lv_event_t *e);
    static void stopBtn_event_callback_print_cb(lv_event_t *e);
    static void setBtn_event_callback_print_cb(lv_event_t *e);
    static void startBtn_event_pre_rel_print_cb(lv_event_t *e);
    static void stopBtn_event_pre_rel_print_cb(lv_event_t *e);
    static void setBtn_event_pre_rel_print_cb(lv_event_t *e);

    // The objects the screen keeps, for its tests: buttons, labels, bar and the open overlays (null when
    // none shows).
    struct View {
        lv_obj_t *startBtn, *stopBtn, *setBtn;
        lv_obj_t *volumeLabel, *remainLabel, *usedTimeLabel, *percentLabel, *layerLabel, *thicknessLabel;
        lv_obj_t *errorLabel, *bar;
        lv_obj_t *loading, *pleaseWait, *paraBox, *oneBtnBox, *stopBox;
        lv_obj_t *preview;
    };
    static View view();

private:
    void buildButtons(lv_obj_t *column, int btnW, int btnH);
    void buildPanel(lv_obj_t *column, int columnW, int columnH);

    UiHeader *m_header = nullptr;
    PrintProgress *m_progress = nullptr;  // this instance's, on its root
    lv_timer_t *m_timer = nullptr;
};
