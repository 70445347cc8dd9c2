// Screen 8: the networks the scan thread found, in pages, from which the user picks one to join. A network
// with a stored pass phrase is joined at once behind a waiting overlay; any other opens the password screen
// (9). The screen rebuilds itself through a refresh request whenever the scan thread reports a new list, so
// the selection, the page shown and the connecting overlay live in the unit; rows, latch and timer in the
// instance.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "basicwidget.h"
#include "ui_header.h"

struct WifiBtnData {
    WifiBtnData() = default;
    WifiBtnData(std::string name, int level, int joined) : ssid(std::move(name)), sigStrength(level), isConnected(joined) {}
    std::string ssid;
    int sigStrength = 0;
    int isConnected = 0;
};

class WifiListWidget : public BasicWidget {
public:
    // rebuilt: true when the screen is built again in place by a refresh request.
    WifiListWidget(short w, short h, bool rebuilt, lv_obj_t *parent = nullptr);
    ~WifiListWidget() override;

    static std::string getSlectWifiSsid();

    static void list_item_clicked_cb(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);
    static void home_btn_event_cb(lv_event_t *e);
    static void clicked_pageUp_event_cb(lv_event_t *e);
    static void clicked_pageDown_event_cb(lv_event_t *e);
    static void state_check_handler(lv_timer_t *timer);

    lv_obj_t *list() const;
    lv_obj_t *body() const { return m_body; }
    // The note that the first search runs; it takes no touch.
    lv_obj_t *searching() const { return m_searching; }
    int rowsPerPage() const;
    bool firstStart() const { return m_loginNum == 0; }

private:
    void initBody();
    void initLogo();
    void initFooter();
    void addRows(bool rebuilt);
    void drawEmptyPanel();
    void showSearching();
    int titleBoxWidth() const;
    lv_obj_t *makeHomeButton(lv_obj_t *parent, int w, int h, bool withPress);
    void showPage(int page);
    void endStateTimer();
    void checkState(lv_timer_t *timer);

    UiHeader m_header;
    int m_loginNum = 1;
    int m_unit = 0;
    int m_gap = 0;
    int m_pageW = 0;
    int m_footerH = 0;
    int m_rowH = 0;
    lv_obj_t *m_body = nullptr;
    lv_obj_t *m_logoBox = nullptr;
    lv_obj_t *m_searching = nullptr;  // the note of the first search, on this screen; gone with it
    lv_obj_t *m_list = nullptr;
    lv_timer_t *m_stateTimer = nullptr;
    std::map<lv_obj_t *, WifiBtnData> m_rows;
    std::atomic<unsigned char> m_actionLatch{0};  // one way out: a connection, a return or a rebuild
    int m_wifiCount = 0;
    int m_rowsPerPage = 3;
};
