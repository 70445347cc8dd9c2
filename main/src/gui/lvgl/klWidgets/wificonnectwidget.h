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

    std::string m_ssid;
    UiHeader m_header;
    WifiEntryData m_entry;
};
