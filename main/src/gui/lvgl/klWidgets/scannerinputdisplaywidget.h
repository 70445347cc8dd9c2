// Screen 45: reads one code from the USB barcode scanner (key events on /dev/input/event1), writes it to the
// serial-number file, shows it and reboots the printer. The reader thread waits on the device with a time-out
// and is stopped and joined when the screen goes, before the device is closed.
#pragma once

#include "basicwidget.h"
#include "ui_header.h"

class ScannerInputDisplayWidget : public BasicWidget {
public:
    ScannerInputDisplayWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~ScannerInputDisplayWidget() override;

    // A scanner is plugged: its input device exists and the USB list names the HID driver.
    static bool isScannerDeviceInsert();

    static void return_event_cb(lv_event_t *e);
    static void display_timer_cb(lv_timer_t *timer);

    lv_obj_t *statusBox() const { return m_statusBox; }
    lv_obj_t *statusLabel() const { return m_statusLabel; }
    lv_obj_t *codeLabel() const { return m_codeLabel; }

    // Tests start each case from program start.
    static void resetForTests();

private:
    void initBody();
    void showStatus(const char *key, uint32_t rgb);
    void stopReader();

    UiHeader m_header;
    lv_obj_t *m_statusBox = nullptr;
    lv_obj_t *m_statusLabel = nullptr;
    lv_obj_t *m_codeLabel = nullptr;
    lv_timer_t *m_displayTimer = nullptr;
};
