// The screen framework: one screen alive at a time, built from the screen table by number, replaced on the
// newest navigation request by a 20 ms LVGL timer on the main thread, with the history for the way back.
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

struct WidgeSwitchData {
    WidgeSwitchData() : pUserData(nullptr) {}
    void *pUserData;
    EnumUiEvent enUiEvent;
    EnumWidget enWidget;
};

class WidgetsCtr {
public:
    explicit WidgetsCtr(lv_obj_t *parent);
    ~WidgetsCtr();

    // False when the number has no screen (the shown screen and the history stay as they were).
    bool showWidget(EnumWidget widget, bool flag);
    void returnPreWidget();
    void refreshWidget();
    static void ui_switchCheck_handler(lv_timer_t *timer);
    static void ui_event_handler(lv_event_t *e);
    void initStyle() {}
    void initWidgetMap() {}

    short width() const { return m_width; }
    short height() const { return m_height; }
    // True while a refresh request builds the shown screen again (the Wi-Fi list reads it).
    bool rebuilding() const { return m_rebuilding; }
    // The touch calibration screen has no number: only this builds it.
    void showScreenCalibrationWidget();

private:
    bool m_rebuilding = false;
    short m_width = 0;
    short m_height = 0;
    lv_timer_t *m_switchTimer = nullptr;
};

extern WidgetsCtr *g_widgetsCtr;
extern BasicWidget *g_currentWidget;
extern QList<WidgeSwitchFunNode> g_widgeSwitchFunNodeList;
extern QList<WidgeSwitchData> g_widgeSwitchDataList;

void lv_KL_widgets();
void init_WidgeSwitchFunNodeList();
void addWidgeSwitchFunNode(QList<WidgeSwitchFunNode> &list, std::function<void(WidgetsCtr *)> fun, EnumWidget widget);
