// Screen 2, the home screen: logo, the print and settings buttons, the draggable "Cmd" and "meng" service
// buttons, the scanner watch, the fan run-on check, the start count and the two factory ageing modes.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "ui_header.h"

// The Wi-Fi MAC address as six upper-case hex pairs joined by colons; empty until read.
extern QString g_MacAddr;

// Layout numbers of the home screen for a screen of w x h.
struct MainLayout {
    int logoW, logoH;
    int btnW, btnH;
    int iconSize;
    int labelW;
    int kind, gap;
    int radius;
    bool row;
};
MainLayout mainLayout(int w, int h, bool horizontal);

class MainWidget : public BasicWidget {
public:
    MainWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~MainWidget() override;

    void initBody();
    void initDragBtn(lv_obj_t *parent);
    void initHeader() {}
    void showComponentUI() {}

    static void ui_stateCheck_handler(lv_timer_t *timer);
    static QString getLoacalMacAddr();
    static void event_enter_print_cb(lv_event_t *e);
    static void event_enter_setting_cb(lv_event_t *e);
    static void event_pre_rel_print_cb(lv_event_t *e);
    static void event_pre_rel_set_cb(lv_event_t *e);
    static void drag_event_handler(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);

    lv_obj_t *printButton() const { return m_printBtn; }
    lv_obj_t *settingButton() const { return m_setBtn; }
    lv_obj_t *logo() const { return m_logo; }
    // The draggable service buttons: the command list and the mask calibration.
    lv_obj_t *cmdDragButton() const { return m_cmdDragBtn; }
    lv_obj_t *mengDragButton() const { return m_mengDragBtn; }

    // Forgets the once-per-run start count and the scanner memory (tests start each case from program start).
    static void resetRunForTests();

private:
    lv_obj_t *makeButton(lv_obj_t *parent, const MainLayout &l, const char *key, const char *icon);
    lv_obj_t *makeDragButton(lv_obj_t *parent, const char *text, int x, int y, bool shown);

    UiHeader m_header;
    short m_w = 0;
    short m_h = 0;
    lv_timer_t *m_stateTimer = nullptr;
    lv_obj_t *m_printBtn = nullptr;
    lv_obj_t *m_setBtn = nullptr;
    lv_obj_t *m_logo = nullptr;
    lv_obj_t *m_cmdDragBtn = nullptr;
    lv_obj_t *m_mengDragBtn = nullptr;
    lv_timer_t *m_clearTimer = nullptr;  // the 50 ms fan run-on check while the home screen is shown
    // What the drag buttons show, so the poll changes them only when the file or the fixture comes or goes.
    bool m_cmdShown = false;
    bool m_fixtureShown = false;
};

void clearScreenSetSlotTest(lv_timer_t *timer);
// A USB barcode scanner is plugged in: its input device exists and the USB list names the HID driver.
bool scannerDeviceInserted();
