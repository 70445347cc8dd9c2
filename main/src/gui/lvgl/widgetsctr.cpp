#include "widgetsctr.h"

#include <QDebug>

#include "connectivity.h"
#include "config/cussetting.h"
#include "klWidgets/clearscreensetwidget.h"
#include "klWidgets/cuscmdlistwidget.h"
#include "klWidgets/delayphotographywidget.h"
#include "klWidgets/detailinfobindingwidget.h"
#include "klWidgets/deviceairpurifywidget.h"
#include "klWidgets/deviceautoheatingwidget.h"
#include "klWidgets/deviceautolevelwidget.h"
#include "klWidgets/devicefeedingsystemwidget.h"
#include "klWidgets/detailinfowidget.h"
#include "klWidgets/devicemaintaincustomwidget.h"
#include "klWidgets/devicemaintainsetwidget.h"
#include "klWidgets/devidedetailedinfowidget.h"
#include "klWidgets/firstloginwelcomecuswidget.h"
#include "klWidgets/klwmodellibrarywidget.h"
#include "klWidgets/klwmodelmsgwidget.h"
#include "klWidgets/languageandregionwidget.h"
#include "klWidgets/languagewidget.h"
#include "klWidgets/lightintencityadjustwidget.h"
#include "klWidgets/lightintencitysetwidget.h"
#include "klWidgets/mainwidget.h"
#include "klWidgets/mengcalibratewidget.h"
#include "klWidgets/printcuswidget.h"
#include "klWidgets/printfiledownloadwidget.h"
#include "klWidgets/printfilelistcustomwidget.h"
#include "klWidgets/printfilelistwidget.h"
#include "klWidgets/printcustomparasetwidget.h"
#include "klWidgets/printoptionwidget.h"
#include "klWidgets/printparasetwidget.h"
#include "klWidgets/printwidget.h"
#include "klWidgets/printmodewidget.h"
#include "klWidgets/printsetwidget.h"
#include "klWidgets/devctlsetwidget.h"
#include "klWidgets/regionwidget.h"
#include "klWidgets/resetdevicewidget.h"
#include "klWidgets/othersettingwidget.h"
#include "klWidgets/settingcustomwidget.h"
#include "klWidgets/settingwidget.h"
#include "klWidgets/scannerinputdisplaywidget.h"
#include "klWidgets/scannerinputpasswordwidget.h"
#include "klWidgets/screencalibrationwidget.h"
#include "klWidgets/localupdatelistwidget.h"
#include "klWidgets/noupdatewidget.h"
#include "klWidgets/updatedownloadwidget.h"
#include "klWidgets/updateversioninfowidget.h"
#include "klWidgets/updatewidget.h"
#include "klWidgets/wificonnectwidget.h"
#include "klWidgets/wifilistwidget.h"
#include "klWidgets/zmovementwidget.h"
#include "ui_theme.h"
#include "logging.h"

WidgetsCtr *g_widgetsCtr = nullptr;
BasicWidget *g_currentWidget = nullptr;
QList<WidgeSwitchFunNode> g_widgeSwitchFunNodeList;
QList<WidgeSwitchData> g_widgeSwitchDataList;

namespace {

const WidgeSwitchFunNode *findBuilder(EnumWidget widget) {
    for (const WidgeSwitchFunNode &node : g_widgeSwitchFunNodeList) {
        if (node.enWidget == widget) {
            return &node;
        }
    }
    return nullptr;
}

}  // namespace

void addWidgeSwitchFunNode(QList<WidgeSwitchFunNode> &list, std::function<void(WidgetsCtr *)> fun, EnumWidget widget) {
    // A later row for the same number replaces the earlier one (tests put their own screens in).
    for (WidgeSwitchFunNode &node : list) {
        if (node.enWidget == widget) {
            node.pFun = std::move(fun);
            return;
        }
    }
    list.append(WidgeSwitchFunNode(std::move(fun), widget));
}

namespace {

template <class Screen>
void addScreen(EnumWidget widget) {
    addWidgeSwitchFunNode(
        g_widgeSwitchFunNodeList, [](WidgetsCtr *ctr) { g_currentWidget = new Screen(ctr->width(), ctr->height()); },
        widget);
}

}  // namespace

// Each screen gets its row when its screen class is built; a number without a row leaves the shown screen.
void init_WidgeSwitchFunNodeList() {
    g_widgeSwitchFunNodeList.clear();
    addScreen<FirstLoginWelcomeCusWidget>(EN_WIDGET_FIRST_LOGIN_WELCOME_CUS);
    addScreen<MainWidget>(EN_WIDGET_MAIN);
    addScreen<LanguageAndRegionWidget>(EN_WIDGET_LANGUAGE_AND_REGION);
    addScreen<LanguageWidget>(EN_WIDGET_LANGUAGE_SETTING);
    addScreen<DetailInfoWidget>(EN_WIDGET_DETAIL_INFO);
    addScreen<DetailInfoBindingWidget>(EN_WIDGET_DETAIL_INFO_BINDING);
    addScreen<DevideDetailedInfoWidget>(EN_WIDGET_DEVICE_DETAIL_INFO);
    addScreen<PrintCusWidget>(EN_WIDGET_CUS_PRINT);
    addScreen<PrintOptionWidget>(EN_WIDGET_PRINT_OPTION);
    addScreen<PrintSetWidget>(EN_WIDGET_PRINT_SET);
    addScreen<PrintModeWidget>(EN_WIDGET_PRINT_MODE);
    addScreen<KlwModelLibraryWidget>(EN_WIDGET_KLW_ONLINE_MODEL);
    addScreen<KlwModelMsgWidget>(EN_WIDGET_KLW_MODEL_MSG);
    addScreen<PrintFileListCustomWidget>(EN_WIDGET_PRINT_FILE_LIST_CUSTOM);
    addScreen<PrintFileListWidget>(EN_WIDGET_PRINT_FILE_LIST);
    addScreen<PrintFileDownloadWidget>(EN_WIDGET_PRINT_FILE_DOWNLOAD);
    addScreen<PrintCustomParaSetWidget>(EN_WIDGET_PRINT_CUSTOM_PARA_SET);
    addScreen<PrintParaSetWidget>(EN_WIDGET_PRINT_PARA_SET);
    addScreen<PrintWidget>(EN_WIDGET_PRINT);
    addScreen<SettingWidget>(EN_WIDGET_SETTING);
    addScreen<SettingCustomWidget>(EN_WIDGET_SETTING_CUSTOM);
    addScreen<OtherSettingWidget>(EN_WIDGET_OTHER_SETTING);
    addScreen<RegionWidget>(EN_WIDGET_REGION_SETTING);
    addScreen<ResetDeviceWidget>(EN_WIDGET_RESET_DEVICE);
    addScreen<DevCtlSetWidget>(EN_WIDGET_DEV_CTL_SET);
    addScreen<UpdateWidget>(EN_WIDGET_UPDATE);
    addScreen<LocalUpdateListWidget>(EN_WIDGET_UPDATE_LIST);
    addScreen<UpdateVersionInfoWidget>(EN_WIDGET_UPDATE_VERSION_INFO);
    addScreen<noUpdateWidget>(EN_WIDGET_NO_UPDATE);
    addScreen<UpdateDownloadWidget>(EN_WIDGET_UPDATE_DOWNLOAD);
    addWidgeSwitchFunNode(
        g_widgeSwitchFunNodeList,
        [](WidgetsCtr *ctr) { g_currentWidget = new WifiListWidget(ctr->width(), ctr->height(), ctr->rebuilding()); },
        EN_WIDGET_WIFI_LIST);
    addWidgeSwitchFunNode(
        g_widgeSwitchFunNodeList,
        [](WidgetsCtr *ctr) {
            g_currentWidget = new WifiConnectWidget(ctr->width(), ctr->height(), WifiListWidget::getSlectWifiSsid());
        },
        EN_WIDGET_WIFI_CONNECT);
    addScreen<ScannerInputPasswordWidget>(EN_WIDGET_SCANNER_INPUT_PASSWORD);
    addScreen<ScannerInputDisplayWidget>(EN_WIDGET_SCANNER_INPUT_DISPLAY);
    addScreen<ZMovementWidget>(EN_WIDGET_Z_MOVEMENT);
    addScreen<LiftPlatformWidget>(EN_WIDGET_LIFT_PLATFORM);
    addScreen<DeviceMaintainSetWidget>(EN_WIDGET_DEVICE_MAINTAIN_SET);
    addScreen<DeviceMaintainCustomWidget>(EN_WIDGET_DEVICE_MAINTAIN_CUSTOM);
    addScreen<LightIntencitySetWidget>(EN_WIDGET_LIGHT_INTENCITY_SET);
    addScreen<LightIntencityAdjustWidget>(EN_WIDGET_LIGHT_INTENCITY_ADJUST);
    addScreen<MengCalibrateWidget>(EN_WIDGET_MENG_CAL);
    addScreen<ClearScreenSetWidget>(EN_WIDGET_CLEAR_SCREEN_SET);
    addScreen<DelayPhotographyWidget>(EN_WIDGET_DELAY_PHOTOGRAPHY);
    addScreen<DeviceAirPurifyWidget>(EN_WIDGET_DEVICE_AIR_PURIFY);
    addScreen<DeviceAutoHeatingWidget>(EN_WIDGET_DEVICE_AUTO_HEATING);
    addScreen<DeviceFeedingSystemWidget>(EN_WIDGET_DEVICE_FEEDING_SYSTEM);
    addScreen<CusCmdListWidget>(EN_WIDGET_CUS_CMD_LIST);
    addScreen<DeviceAutoLevelWidget>(EN_WIDGET_DEVICE_AUTO_LEVEL);
}

WidgetsCtr::WidgetsCtr(lv_obj_t *parent) {
    Q_UNUSED(parent);
    lv_obj_t *screen = lv_scr_act();
    lv_obj_update_layout(screen);
    m_width = static_cast<short>(lv_obj_get_width(screen));
    m_height = static_cast<short>(lv_obj_get_height(screen));
    ui_theme_style_init(m_width, m_height, 1, 2);
    const int loginNum = readUiConfig("loginNum", 0).toInt();
    showWidget(loginNum != 0 ? EN_WIDGET_MAIN : EN_WIDGET_FIRST_LOGIN_WELCOME_CUS, false);
    m_switchTimer = lv_timer_create(ui_switchCheck_handler, 20, this);
    lv_timer_set_repeat_count(m_switchTimer, -1);
}

WidgetsCtr::~WidgetsCtr() {
    if (m_switchTimer != nullptr) {
        lv_timer_del(m_switchTimer);
    }
}

void WidgetsCtr::ui_switchCheck_handler(lv_timer_t *timer) {
    lv_timer_pause(timer);
    auto *self = static_cast<WidgetsCtr *>(timer->user_data);
    WidgeSwitchCtrData request;
    if (g_currentWidget != nullptr && BasicWidget::pop_widgeSwitchCtrData(request)) {
        switch (request.enUiEvent) {
            case EN_UI_EVENT_SHOW: self->showWidget(request.enWidget, false); break;
            case EN_UI_EVENT_REFRESH: self->refreshWidget(); break;
            case EN_UI_EVENT_RETURN: self->returnPreWidget(); break;
            default: break;
        }
    }
    lv_timer_resume(timer);
}

bool WidgetsCtr::showWidget(EnumWidget widget, bool flag) {
    if (widget < 1 || widget > 50) {
        return false;
    }
    // Looked up before the shown screen goes: a number without a screen leaves screen and history alone.
    const WidgeSwitchFunNode *node = findBuilder(widget);
    if (node == nullptr) {
        qCDebug(lcGui) << "void WidgetsCtr::showWidget(EnumWidget, bool)" << "no screen for" << widget;
        return false;
    }
    if (g_currentWidget != nullptr) {
        g_currentWidget->disconnect();
        BasicWidget::set_currWidget(widget);
        delete g_currentWidget;
        g_currentWidget = nullptr;
    }
    const std::function<void(WidgetsCtr *)> build = node->pFun;
    m_rebuilding = flag;
    build(this);
    m_rebuilding = false;
    if (g_currentWidget == nullptr) {
        return false;
    }
    lv_obj_t *root = g_currentWidget->get_current_obj();
    lv_scr_load_anim(root, LV_SCR_LOAD_ANIM_FADE_IN, 20, 0, true);
    lv_disp_load_scr(root);
    BasicWidget::push_widget(widget);
    return true;
}

void WidgetsCtr::showScreenCalibrationWidget() {
    if (g_currentWidget != nullptr) {
        g_currentWidget->disconnect();
        BasicWidget::set_currWidget(EN_WIDGET_NONE);
        delete g_currentWidget;
    }
    g_currentWidget = new ScreenCalibrationWidget(m_width, m_height);
    lv_disp_load_scr(g_currentWidget->get_current_obj());
}

void WidgetsCtr::returnPreWidget() {
    if (g_currentWidget == nullptr) {
        return;
    }
    const EnumWidget shown = BasicWidget::get_lase_widget();
    if (!BasicWidget::pop_widget()) {
        return;
    }
    if (showWidget(BasicWidget::get_lase_widget(), false)) {
        BasicWidget::pop_widget();
    } else {
        BasicWidget::push_widget(shown);  // the previous screen cannot be built: stay where we are
    }
}

void WidgetsCtr::refreshWidget() {
    if (showWidget(BasicWidget::get_lase_widget(), true)) {
        BasicWidget::pop_widget();
    }
}

void WidgetsCtr::ui_event_handler(lv_event_t *e) {
    if (lv_event_get_code(e) == LV_EVENT_CLICKED) {
        WidgeSwitchData data;
        data.pUserData = lv_event_get_user_data(e);
        data.enUiEvent = BasicWidget::get_sendSigType();
        data.enWidget = BasicWidget::get_nextWidget();
        g_widgeSwitchDataList.append(data);
    }
}

void lv_KL_widgets() {
    init_Cencrypt();
    init_WidgeSwitchFunNodeList();
    // Without a display (no draw buffer) there is nothing to build screens on; the threads still start.
    if (lv_disp_get_default() != nullptr) {
        g_widgetsCtr = new WidgetsCtr(nullptr);
    } else {
        qCDebug(lcGui) << "void lv_KL_widgets()" << "no display, no screens";
    }
    startConnectivityThreads();
}
