// Screen 24: how many seconds the vat-cleaning exposure lasts (UI setting "currentClearTime", 10 to 300 s).
// "-" / "+" and the keypad edit a working value; confirm writes it when it changed and goes back, reset
// writes 25 at once, return leaves without writing.
#pragma once

#include <string>

#include "basicwidget.h"
#include "ui_header.h"

class ClearScreenSetWidget : public BasicWidget {
    Q_OBJECT
public:
    ClearScreenSetWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~ClearScreenSetWidget() override;

    void initHeader();
    void initBody();
    void addClearScreenSetItem(lv_obj_t *parent);
    void initFooterBody(lv_obj_t *parent);
    void initKeyPad();

    static void select_addBtn_event_cb(lv_event_t *e);
    static void select_lowerBtn_event_cb(lv_event_t *e);
    static void inputDigitalBtnEventCb(lv_event_t *e);
    static void eventCallBack(int result, std::string text);
    static void select_clicked_sureBtn_event_cb(lv_event_t *e);
    static void select_clicked_resetBtn_event_cb(lv_event_t *e);
    static void auto_return_cb(lv_timer_t *timer);
    static void return_event_cb(lv_event_t *e);

    // For the tests: the controls of the shown instance.
    struct View {
        lv_obj_t *minusBtn, *plusBtn, *valueBox, *valueLabel, *sureBtn, *resetBtn, *keypad, *input;
    };
    static View view();

private:
    UiHeader m_header;
};
