// The base of every screen: its root LVGL screen object and size fields, the navigation requests and history
// that the screen framework carries out, the title icon bar with its 100 ms timer (status icons and the
// pickup of remote print requests), the selected print file and the release-inside test of touch handlers.
//
// Navigation. A screen never builds or deletes another: it files a request with requestShowScreen,
// requestReturn or requestRebuild (below), and the screen framework (widgetsctr.h) carries it out from its
// 20 ms switch timer, after the handler that filed it has returned. There is one request slot: a request
// replaces the one still waiting there, so of the requests filed within one switch interval only the newest is
// carried out, and a request filed while no screen is shown waits until one is. The framework alone takes the
// request, records the screen it shows and keeps the history; screens read them (get_currWidget,
// get_lase_widget) and may drop their own entry from the history (pop_widget). All of it belongs to the GUI
// thread and has no lock: another thread's result reaches the screens through a record their timers read.
#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

#include <map>
#include <optional>
#include <string>

#include "lvgl.h"

enum EnumWidget : int {  // fixed type: a request may name a number no screen has
    EN_WIDGET_NONE = 0,
    EN_WIDGET_FIRST_LOGIN_WELCOME_CUS = 1,
    EN_WIDGET_MAIN = 2,
    EN_WIDGET_PRINT_FILE_LIST = 3,
    EN_WIDGET_SETTING = 4,
    EN_WIDGET_PRINT = 5,
    EN_WIDGET_PRINT_PARA_SET = 6,
    EN_WIDGET_PRINT_FILE_DOWNLOAD = 7,
    EN_WIDGET_WIFI_LIST = 8,
    EN_WIDGET_WIFI_CONNECT = 9,
    EN_WIDGET_PRINT_SET = 10,
    EN_WIDGET_Z_MOVEMENT = 11,
    EN_WIDGET_OTHER_SETTING = 12,
    EN_WIDGET_LANGUAGE_AND_REGION = 13,
    EN_WIDGET_MENG_CAL = 14,
    EN_WIDGET_DEVICE_DETAIL_INFO = 15,
    EN_WIDGET_UPDATE = 16,
    EN_WIDGET_UPDATE_LIST = 17,
    EN_WIDGET_UPDATE_VERSION_INFO = 18,
    EN_WIDGET_NO_UPDATE = 19,
    EN_WIDGET_UPDATE_DOWNLOAD = 20,
    EN_WIDGET_DETAIL_INFO_BINDING = 22,
    EN_WIDGET_DETAIL_INFO = 23,
    EN_WIDGET_CLEAR_SCREEN_SET = 24,
    EN_WIDGET_DEVICE_FEEDING_SYSTEM = 25,
    EN_WIDGET_DEVICE_AUTO_HEATING = 26,
    EN_WIDGET_PRINT_MODE = 27,
    EN_WIDGET_LIGHT_INTENCITY_SET = 28,
    EN_WIDGET_LIGHT_INTENCITY_ADJUST = 29,
    EN_WIDGET_DEVICE_MAINTAIN_SET = 30,
    EN_WIDGET_DEVICE_MAINTAIN_CUSTOM = 31,
    EN_WIDGET_DELAY_PHOTOGRAPHY = 32,
    EN_WIDGET_DEV_CTL_SET = 33,
    EN_WIDGET_DEVICE_AIR_PURIFY = 34,
    EN_WIDGET_KLW_ONLINE_MODEL = 35,
    EN_WIDGET_KLW_MODEL_MSG = 36,
    EN_WIDGET_RESET_DEVICE = 37,
    EN_WIDGET_LANGUAGE_SETTING = 39,
    EN_WIDGET_REGION_SETTING = 40,
    EN_WIDGET_CUS_CMD_LIST = 41,
    EN_WIDGET_PRINT_CUSTOM_PARA_SET = 42,
    EN_WIDGET_PRINT_OPTION = 43,
    EN_WIDGET_SCANNER_INPUT_PASSWORD = 44,
    EN_WIDGET_SCANNER_INPUT_DISPLAY = 45,
    EN_WIDGET_PRINT_FILE_LIST_CUSTOM = 46,
    EN_WIDGET_CUS_PRINT = 47,
    EN_WIDGET_DEVICE_AUTO_LEVEL = 48,
    EN_WIDGET_SETTING_CUSTOM = 49,
    EN_WIDGET_LIFT_PLATFORM = 50,
    EN_WIDGET_END,  // one past the last number: the framework takes 1 to EN_WIDGET_END - 1
};

enum EnumUiEvent : int {  // fixed type: requests carry any number and unknown ones are ignored
    EN_UI_EVENT_NONE = 0,
    EN_UI_EVENT_RETURN = 1,
    EN_UI_EVENT_SHOW = 2,
    EN_UI_EVENT_REFRESH = 3,
};

// One navigation request: its kind and, for EN_UI_EVENT_SHOW, the screen to show.
struct WidgeSwitchCtrData {
    EnumUiEvent enUiEvent = EN_UI_EVENT_NONE;
    EnumWidget enWidget = EN_WIDGET_NONE;
};

class WidgetsCtr;

// Status globals defined with the screen base.
extern std::string ui_slectFileName;
extern std::map<lv_obj_t *, int> g_itemIndex_map;
extern QList<QVariant> g_itemList;
extern lv_obj_t *g_titleIconBar;
// First row shown by the print-file lists; a remote print request starts them from the top again.
extern int printPageBegin;

class BasicWidget : public QObject {
    Q_OBJECT
public:
    BasicWidget(lv_obj_t *parent, bool showTitleIcons);
    ~BasicWidget() override;

    void set_ui_size(short w, short h, bool fullScreen);
    lv_obj_t *get_current_obj() const { return m_root; }

    virtual void setSlectWifiSsid(std::string ssid);

    // The screen being shown. The framework sets it to the next screen's number before it deletes the shown
    // one, so a destructor sees the screen that follows (EN_WIDGET_NONE when the framework ends, and before
    // the first screen).
    static EnumWidget get_currWidget();
    // The history of shown screens, newest last: the newest entry, or EN_WIDGET_MAIN when it is empty.
    static EnumWidget get_lase_widget();
    static const QList<EnumWidget> &get_WidgetsList();
    // Drops the newest history entry when it holds two or more (a screen that the way back must skip); returns
    // whether it did.
    static bool pop_widget();
    // The request waiting for the next switch, if any (it stays there).
    static std::optional<WidgeSwitchCtrData> pendingRequest();

    static void initTitleIconItem();
    static void timer_slot(lv_timer_t *timer);
    static QString getWifiStatusTitleIcon();
    static QString getKLWStatusTitleIcon();
    static void mtTipsJumpWidget(lv_event_t *e);
    static bool getReleaseCoordExistCom(lv_obj_t *obj);
    static void setSlectFileName(std::string name);
    static std::string getSlectFileName();

    // Forgets the request, the shown screen, the history and the icon bar's memory (tests start each case from
    // program start).
    static void resetNavigationForTests();

protected:
    short m_width = 800;
    short m_height = 600;
    short m_headerWidth = 800;
    short m_headerHeight = 46;
    short m_bodyWidth = 800;
    short m_bodyHeight = 554;
    lv_obj_t *m_root = nullptr;

private:
    // The framework's side of navigation.
    friend class WidgetsCtr;
    // Empties the request slot and returns what it held.
    static std::optional<WidgeSwitchCtrData> takeRequest();
    static void setCurrWidget(EnumWidget widget);
    static void pushWidget(EnumWidget widget);
};

// A screen's navigation, one call each, into the one request slot (see the head of this file). Show: the
// screen with that number (a number without a screen changes nothing). Return: back to the screen before the
// shown one in the history (nothing at its first entry). Rebuild: the shown screen anew, the history as it is.
void requestShowScreen(EnumWidget widget);
void requestReturn();
void requestRebuild();
