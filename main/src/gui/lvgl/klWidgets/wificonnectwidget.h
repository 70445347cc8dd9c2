// Screen 9: the pass phrase of one network is typed and the network joined. The join runs on the connect
// worker, whose signals only write the unit's request word; the screen's 100 ms timer shows the waiting or
// success overlay or the retry box, and leaves about a second after a success.
#pragma once

#include <string>

#include "basicwidget.h"
#include "ui_header.h"

// What every callback of the screen is handed. Pass phrase and SSID are held whole, at any byte length.
struct WifiEntryData {
    lv_obj_t *connectBtn = nullptr;
    lv_obj_t *connectLabel = nullptr;
    lv_obj_t *textarea = nullptr;
    lv_obj_t *eyeImg = nullptr;
    unsigned char hidden = 1;
    int acceptedLen = 0;
    std::string ssid;
    std::string passwd;
};

class WifiConnectWidget : public BasicWidget {
public:
    WifiConnectWidget(short w, short h, std::string ssid, lv_obj_t *parent = nullptr);
    ~WifiConnectWidget() override;

    static void return_event_cb(lv_event_t *e);
    static void eye_event_cb(lv_event_t *e);
    static void textarea_event_cb(lv_event_t *e);
    static void connect_event_cb(lv_event_t *e);
    static void retry_event_cb(lv_event_t *e);
    static void state_check_handler(lv_timer_t *timer);

    const WifiEntryData &entry() const { return m_entry; }

private:
    void initBody();
    void connectWorker();
    void checkState(lv_timer_t *timer);
    lv_obj_t *tracked(lv_obj_t *obj);
    static void forgetDeleted(lv_event_t *e);
    void closeOverlay();
    void closeRetryBox();
    void showOverlay(const char *key, const char *picture);

    std::string m_ssid;
    UiHeader m_header;
    WifiEntryData m_entry;
    // The waiting or success overlay and the retry box, both on the top layer, and the success dwell.
    lv_obj_t *m_overlay = nullptr;
    lv_obj_t *m_retryBox = nullptr;
    lv_timer_t *m_stateTimer = nullptr;
    bool m_dwellOn = false;
    int m_dwellTicks = 0;
};
