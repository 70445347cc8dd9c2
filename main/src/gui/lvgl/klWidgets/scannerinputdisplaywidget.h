// Screen 45: shows the code the USB barcode scanner's reader wrote to the serial-number file and reboots the
// printer. The screen starts the reader when it opens, stops (and waits for) it when it goes, and polls the
// reader's last code from its display timer.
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

    UiHeader m_header;
    lv_obj_t *m_statusBox = nullptr;
    lv_obj_t *m_statusLabel = nullptr;
    lv_obj_t *m_codeLabel = nullptr;
    lv_timer_t *m_displayTimer = nullptr;
};
