// The base of every screen: its root LVGL screen object and size fields, the navigation requests and history
// that the screen framework carries out, the title icon bar with its 100 ms timer (status icons and the
// pickup of remote print requests), the selected print file and the release-inside test of touch handlers.
#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

#include <map>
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

struct WidgeSwitchCtrData {
    EnumUiEvent enUiEvent = EN_UI_EVENT_NONE;
    EnumWidget enWidget = EN_WIDGET_NONE;
};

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

    // Navigation (carried out by the screen framework's switch timer).
    static void set_sendSigType(EnumUiEvent kind);
    static EnumUiEvent get_sendSigType();
    static void set_nextWidget(EnumWidget widget);
    static EnumWidget get_nextWidget();
    static void set_currWidget(EnumWidget widget);
    static EnumWidget get_currWidget();
    static void send_sig_to_app();
    static void set_WidgeSwitchCtrData();
    static bool pop_widgeSwitchCtrData(WidgeSwitchCtrData &out);
    static void push_widget(EnumWidget widget);
    static bool pop_widget();
    static EnumWidget get_lase_widget();
    static QList<EnumWidget> &get_WidgetsList();

    static void initTitleIconItem();
    static void timer_slot(lv_timer_t *timer);
    static QString getWifiStatusTitleIcon();
    static QString getKLWStatusTitleIcon();
    static void mtTipsJumpWidget(lv_event_t *e);
    static bool getReleaseCoordExistCom(lv_obj_t *obj);
    static void setSlectFileName(std::string name);
    static std::string getSlectFileName();
    static void del_task_cb(lv_event_t *e);

    // Forgets the navigation statics and the icon bar's memory (tests start each case from program start).
    static void resetNavigationForTests();

protected:
    short m_width = 800;
    short m_height = 600;
    short m_headerWidth = 800;
    short m_headerHeight = 46;
    short m_bodyWidth = 800;
    short m_bodyHeight = 554;
    lv_obj_t *m_root = nullptr;
};

// A screen's navigation, one call each; the framework carries the newest request out at its next switch, after
// the handler that made it has returned.
void requestShowScreen(EnumWidget widget);
void requestReturn();
// Builds the shown screen anew; the history stays.
void requestRebuild();
