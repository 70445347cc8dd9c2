// The screen framework: one screen alive at a time, built from the screen table by number. Its 20 ms LVGL
// timer on the GUI thread takes the navigation request waiting in the one slot (basicwidget.h) and carries it
// out: show a screen, go back in the history, rebuild the shown screen. It records the screen it shows, and
// the history for the way back, the moment it shows it, the first screen of the run included.
#pragma once

#include <QList>

#include <functional>

#include "basicwidget.h"

class WidgetsCtr;

// One row of the screen table: how to build the screen (a WidgetsCtr member or any callable taking the
// framework; it stores the new screen in g_currentWidget) and its number.
struct WidgeSwitchFunNode {
    WidgeSwitchFunNode(std::function<void(WidgetsCtr *)> fun, EnumWidget widget)
        : pFun(std::move(fun)), enWidget(widget) {}
    std::function<void(WidgetsCtr *)> pFun;
    EnumWidget enWidget;
};

class WidgetsCtr {
public:
    // Measures the active screen, builds the theme, shows the first screen at once (the first-start welcome
    // while "loginNum" is 0, else the home screen) and starts the switch timer. The parent is not used.
    explicit WidgetsCtr(lv_obj_t *parent);
    // Stops the switch timer and deletes the shown screen, the shown number EN_WIDGET_NONE first.
    ~WidgetsCtr();

    // Replaces the shown screen with a new one of that number (the flag reaches the Wi-Fi list's constructor:
    // true while rebuilding) and appends the number to the history. False when the number has no screen (the
    // shown screen and the history stay as they were).
    bool showWidget(EnumWidget widget, bool flag);
    // Back to the previous history entry, dropping the newest; nothing with fewer than two entries.
    void returnPreWidget();
    // The shown screen built anew; the history stays.
    void refreshWidget();
    static void ui_switchCheck_handler(lv_timer_t *timer);

    short width() const { return m_width; }
    short height() const { return m_height; }
    // True while a refresh request builds the shown screen again (the Wi-Fi list reads it).
    bool rebuilding() const { return m_rebuilding; }
    // The touch calibration screen has no number: only this builds it (the shown number is then EN_WIDGET_NONE).
    void showScreenCalibrationWidget();

private:
    // Deletes the shown screen after setting the shown number to next, which its destructor reads.
    void dropShownScreen(EnumWidget next);

    bool m_rebuilding = false;
    short m_width = 0;
    short m_height = 0;
    lv_timer_t *m_switchTimer = nullptr;
};

extern WidgetsCtr *g_widgetsCtr;
extern BasicWidget *g_currentWidget;
extern QList<WidgeSwitchFunNode> g_widgeSwitchFunNodeList;

void lv_KL_widgets();
void init_WidgeSwitchFunNodeList();
void addWidgeSwitchFunNode(QList<WidgeSwitchFunNode> &list, std::function<void(WidgetsCtr *)> fun, EnumWidget widget);
