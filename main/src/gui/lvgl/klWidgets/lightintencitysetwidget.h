// Screen 28: the user picks a target light value on a slider, steps it with "+" and "-" (held down they
// repeat every 100 ms) by 1, 10, 100 or 1000, and applies it through the light-intensity service.
#pragma once

#include "basicwidget.h"
#include "ui_header.h"

class LightIntencitySetWidget : public BasicWidget {
public:
    LightIntencitySetWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~LightIntencitySetWidget() override;

    void initLightIntencityCurValue();
    void initBody();
    void addLightIntencitySetItem(lv_obj_t *parent);
    void addStepVlaueItem(lv_obj_t *parent);
    void initFooterBody(lv_obj_t *parent);
    void initHeader();

    static void return_event_cb(lv_event_t *e);
    static void slider_changed_event_cb(lv_event_t *e);
    static void select_btn_long_pressed_event_cb(lv_event_t *e);
    static void select_step_value_event_cb(lv_event_t *e);
    static void select_clicked_sureBtn_event_cb(lv_event_t *e);
    static void timer_changed_step_value_event_cb(lv_timer_t *timer);
    // One step of the shown screen's slider by its chosen step, held inside the slider's range.
    static void select_add_lower_btn_changed(const char *sign);
    // The slider of the shown screen 28; null once it is gone.
    static lv_obj_t *shownSlider();
    // The step of the "+" and "-" buttons: 1, 10, 100 or 1000, 1 on every build.
    int stepValue() const { return m_stepValue; }

    lv_obj_t *plusButton() const { return m_plus; }
    lv_obj_t *minusButton() const { return m_minus; }
    lv_obj_t *stepButton(int index) const { return index >= 0 && index < 4 ? m_steps[index] : nullptr; }
    lv_obj_t *okButton() const { return m_ok; }

private:
    void pauseRepeat();
    void step(const char *sign);
    int rowHeight() const;
    int rowTop() const;
    int footerBottom() const;

    UiHeader m_header;
    // Runs only while a "+" or "-" button is held, stepping by the held button's sign.
    lv_timer_t *m_repeatTimer = nullptr;
    const char *m_repeatSign = nullptr;
    bool m_longPressed = false;
    // Held as int: light values reach 50000, beyond a 16-bit range.
    int m_curValue = 0;
    int m_minValue = 0;
    int m_maxValue = 0;
    int m_unit = 0;
    int m_margin = 0;
    int m_contentHeight = 0;  // of the body, below the title bar
    lv_obj_t *m_plus = nullptr;
    lv_obj_t *m_minus = nullptr;
    lv_obj_t *m_steps[4] = {nullptr, nullptr, nullptr, nullptr};
    lv_obj_t *m_ok = nullptr;
    lv_obj_t *m_slider = nullptr;
    int m_stepValue = 1;
};
