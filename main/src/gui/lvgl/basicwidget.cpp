#include "basicwidget.h"

#include <QDebug>

#include <algorithm>

#include "config/cussetting.h"
#include "guiglobals.h"
#include "ui_theme.h"
#include "klcontroller.h"
#include "print/printfiledata.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "logging.h"
#include "printdoors.h"

// g_klwStatus is defined with the cloud-link watchdog (cloud/kliotmonitorthread.cpp), g_isConnectNetwork
// with the network check (network/netstate.cpp); the Wi-Fi link is the Wi-Fi area's, read through the facade.

std::string ui_slectFileName;
std::map<lv_obj_t *, int> g_itemIndex_map;
QList<QVariant> g_itemList;
lv_obj_t *g_titleIconBar = nullptr;
int printPageBegin = 0;

namespace {

// Navigation, GUI thread only (basicwidget.h): the one request slot, the screen shown and the history.
struct Navigation {
    std::optional<WidgeSwitchCtrData> request;
    EnumWidget current = EN_WIDGET_NONE;
    QList<EnumWidget> history;
};
Navigation g_navigation;

// Memory of the icon timer: what the icons show now.
struct IconMemory {
    WifiLinkState wifiStatus = WifiLinkState::Disconnected;
    int sigStrength = 3;
    bool internetShown = false;
    int klwStatus = 0;
    bool maintain = false;
};
IconMemory g_icons;

enum { BOX_WIFI = 0, BOX_KLW = 1, BOX_MAINTAIN = 2 };
// The side of the title bar's status boxes and of the icons they show.
constexpr int kStatusIcon = 20;
const char *const kMaintainIcon = "S:deviceMaintainTitleIcon_28.png";

lv_obj_t *box(int index) { return g_titleIconBar ? lv_obj_get_child(g_titleIconBar, index) : nullptr; }
// Box 0 holds the Wi-Fi image (child 0) and the connecting animation (child 1); the others one image each.
lv_obj_t *wifiImage() { return lv_obj_get_child(box(BOX_WIFI), 0); }
lv_obj_t *wifiAnimation() { return lv_obj_get_child(box(BOX_WIFI), 1); }

void setHidden(lv_obj_t *obj, bool hidden) {
    if (hidden) {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

void setImage(lv_obj_t *img, const QString &src) {
    const QByteArray bytes = src.toUtf8();
    lv_img_set_src(img, bytes.constData());
    lv_obj_center(img);
}

void updateWifiIcon() {
    const WifiStatusRecord wifi = KLController::wifiStatus();
    const WifiLinkState status = stateFromNumber<WifiLinkState>(wifi.status);
    if (status != g_icons.wifiStatus) {
        g_icons.wifiStatus = status;
        if (status == WifiLinkState::Connecting) {
            setHidden(wifiImage(), true);
            setHidden(wifiAnimation(), false);
        } else if (status == WifiLinkState::Connected) {
            g_icons.sigStrength = wifi.sigStrength;
            setHidden(wifiAnimation(), true);
            setHidden(wifiImage(), false);
            setImage(wifiImage(), BasicWidget::getWifiStatusTitleIcon());
        } else if (status == WifiLinkState::Disconnected) {
            setHidden(wifiImage(), false);
            setImage(wifiImage(), "S:wifiTitle_disConnect.png");
            setHidden(wifiAnimation(), true);
        }
    } else if (g_icons.wifiStatus == WifiLinkState::Connected && wifi.sigStrength != g_icons.sigStrength) {
        g_icons.sigStrength = wifi.sigStrength;
        setImage(wifiImage(), BasicWidget::getWifiStatusTitleIcon());
    } else if (wifi.internet && (g_icons.wifiStatus != WifiLinkState::Connected || !g_icons.internetShown)) {
        g_icons.wifiStatus = WifiLinkState::Disconnected;
        KLController::wifiConnectedByInternet();
        g_icons.internetShown = true;
    } else if (!wifi.internet && g_icons.internetShown) {
        g_icons.internetShown = false;
        if (status == WifiLinkState::Connected) {
            g_icons.wifiStatus = WifiLinkState::Disconnected;
        }
    }
}

void pickUpRemotePrint();

// The first start's timer: no icons yet, only the remote prints. LVGL's timer list holds it; it is found by
// its callback.
void remotePrintTick(lv_timer_t *) { pickUpRemotePrint(); }

lv_timer_t *remotePrintTimer() {
    for (lv_timer_t *t = lv_timer_get_next(nullptr); t != nullptr; t = lv_timer_get_next(t)) {
        if (t->timer_cb == remotePrintTick) {
            return t;
        }
    }
    return nullptr;
}

void dropRemotePrintTimer() {
    if (lv_timer_t *t = remotePrintTimer()) {
        lv_timer_del(t);
    }
}

// The icon bar owns its timer: deleting the bar ends it.
void onIconBarDeleted(lv_event_t *e) {
    lv_timer_del(static_cast<lv_timer_t *>(lv_event_get_user_data(e)));
}

void pickUpRemotePrint() {
    const bool shown = BasicWidget::get_currWidget() == EN_WIDGET_CUS_PRINT;
    QString path;
    if (!printdoors::takeRemotePrint(shown, &path)) {
        return;
    }
    if (shown) {
        BasicWidget::pop_widget();
    }
    printPageBegin = 0;
    BasicWidget::setSlectFileName(path.toStdString());
    requestShowScreen(EN_WIDGET_CUS_PRINT);
}

}  // namespace

BasicWidget::BasicWidget(lv_obj_t *parent, bool showTitleIcons) : QObject(nullptr) {
    Q_UNUSED(parent);
    m_root = lv_obj_create(nullptr);
    // Where a screen's body leaves a gap, the theme's dark body shows, not the default white screen.
    lv_obj_set_style_bg_color(m_root, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_set_style_bg_opa(m_root, LV_OPA_COVER, 0);
    initTitleIconItem();
    if (g_titleIconBar != nullptr) {
        setHidden(g_titleIconBar, !showTitleIcons);
    }
}

BasicWidget::~BasicWidget() = default;

void BasicWidget::set_ui_size(short w, short h, bool fullScreen) {
    m_width = w;
    m_height = h;
    m_headerWidth = w;
    m_headerHeight = fullScreen ? 0 : static_cast<short>(ui_get_header_height(h, g_isHorizontal));
    m_bodyWidth = w;
    m_bodyHeight = static_cast<short>(h - m_headerHeight);
}

void BasicWidget::setSlectWifiSsid(std::string ssid) { Q_UNUSED(ssid); }

EnumWidget BasicWidget::get_currWidget() { return g_navigation.current; }
void BasicWidget::setCurrWidget(EnumWidget widget) { g_navigation.current = widget; }

void requestShowScreen(EnumWidget widget) { g_navigation.request = WidgeSwitchCtrData{EN_UI_EVENT_SHOW, widget}; }
void requestReturn() { g_navigation.request = WidgeSwitchCtrData{EN_UI_EVENT_RETURN, EN_WIDGET_NONE}; }
void requestRebuild() { g_navigation.request = WidgeSwitchCtrData{EN_UI_EVENT_REFRESH, EN_WIDGET_NONE}; }

std::optional<WidgeSwitchCtrData> BasicWidget::pendingRequest() { return g_navigation.request; }

std::optional<WidgeSwitchCtrData> BasicWidget::takeRequest() {
    std::optional<WidgeSwitchCtrData> request;
    request.swap(g_navigation.request);
    return request;
}

void BasicWidget::pushWidget(EnumWidget widget) { g_navigation.history.append(widget); }

bool BasicWidget::pop_widget() {
    if (g_navigation.history.size() < 2) {
        return false;
    }
    g_navigation.history.removeLast();
    return true;
}

EnumWidget BasicWidget::get_lase_widget() {
    return g_navigation.history.isEmpty() ? EN_WIDGET_MAIN : g_navigation.history.last();
}

const QList<EnumWidget> &BasicWidget::get_WidgetsList() { return g_navigation.history; }

void BasicWidget::resetNavigationForTests() {
    g_navigation = Navigation{};
    g_icons = IconMemory{};
    dropRemotePrintTimer();
    if (g_titleIconBar != nullptr && lv_obj_is_valid(g_titleIconBar)) {
        lv_obj_del(g_titleIconBar);
    }
    g_titleIconBar = nullptr;
}

void BasicWidget::initTitleIconItem() {
    if (g_titleIconBar != nullptr) {
        return;
    }
    const int loginNum = readUiConfig("loginNum", 0).toInt();
    if (loginNum == 0 && (get_currWidget() == EN_WIDGET_NONE || get_currWidget() == EN_WIDGET_FIRST_LOGIN_WELCOME_CUS)) {
        // The first-start flow has no status icons, but a print asked for over the LAN or the cloud is
        // still opened: it was answered as started.
        if (remotePrintTimer() == nullptr) {
            lv_timer_set_repeat_count(lv_timer_create(remotePrintTick, 100, nullptr), -1);
        }
        return;
    }
    lv_obj_t *screen = lv_scr_act();
    const int w = lv_obj_get_width(screen);
    const int h = lv_obj_get_height(screen);
    const int unit = g_isHorizontal ? w / 8 : h / 8;
    const int pad = unit / 10;
    // Every status box is an icon's size, the maintenance picture drawn at it too. The bar holds its three boxes
    // in one row on either panel: a bar of the width W / 8 or 60 alone left the third box 12 px wide on the
    // small panels, and two a row put the due warning on a second row under the others, half over the body.
    const int barWidth = std::max(g_isHorizontal ? 60 : unit, 3 * (kStatusIcon + pad / 2));
    const int barHeight = ui_get_header_height(h, g_isHorizontal);

    g_titleIconBar = lv_obj_create(lv_layer_top());
    lv_obj_t *bar = g_titleIconBar;
    lv_obj_remove_style_all(bar);
    lv_obj_clear_flag(bar, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(bar, static_cast<lv_coord_t>(barWidth), static_cast<lv_coord_t>(barHeight));
    lv_obj_align_to(bar, screen, LV_ALIGN_TOP_RIGHT, 0, 0);
    lv_obj_set_style_pad_left(bar, static_cast<lv_coord_t>(pad / 2), 0);
    lv_obj_set_style_pad_column(bar, static_cast<lv_coord_t>(pad / 2), 0);
    lv_obj_set_flex_flow(bar, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(bar, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    auto makeBox = [bar](int bw, int bh) {
        lv_obj_t *b = lv_obj_create(bar);
        lv_obj_remove_style_all(b);
        lv_obj_clear_flag(b, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_set_size(b, static_cast<lv_coord_t>(bw), static_cast<lv_coord_t>(bh));
        return b;
    };
    lv_obj_t *wifiBox = makeBox(kStatusIcon, kStatusIcon);
    lv_obj_t *wifi = lv_img_create(wifiBox);
    setImage(wifi, "S:wifiTitle_disConnect.png");
    lv_obj_t *connecting = lv_gif_create(wifiBox);
    lv_gif_set_src(connecting, "S:wifiTitle_connecting_grey.gif");
    lv_obj_center(connecting);
    lv_obj_t *klwBox = makeBox(kStatusIcon, kStatusIcon);
    lv_obj_t *klw = lv_img_create(klwBox);
    setImage(klw, "S:klw_unActiveIcon.png");
    lv_obj_t *maintainBox = makeBox(kStatusIcon, kStatusIcon);
    lv_obj_t *maintain = lv_img_create(maintainBox);
    lv_img_set_src(maintain, kMaintainIcon);
    lv_obj_img_png_set_zoom(maintain, kMaintainIcon, kStatusIcon, kStatusIcon);
    // The picture is drawn larger than the icon: the object takes the icon's size, scaled from its corner, so
    // its rectangle stays in its box (the last box of the bar ends at the panel's edge).
    lv_obj_set_size(maintain, kStatusIcon, kStatusIcon);
    lv_img_set_pivot(maintain, 0, 0);
    lv_obj_center(maintain);

    setHidden(wifi, true);
    setHidden(wifi, g_userCustomInfo.isCustom && !g_userCustomInfo.statusBarWifi);
    setHidden(connecting, true);
    setHidden(klwBox, true);
    setHidden(klwBox, g_isDunmarraMachine || (g_userCustomInfo.isCustom && !g_userCustomInfo.statusBarIOT));
    lv_obj_add_event_cb(maintainBox, mtTipsJumpWidget, LV_EVENT_CLICKED, nullptr);
    if (g_maintainStatus) {
        setHidden(maintainBox, false);
        lv_obj_add_flag(maintainBox, LV_OBJ_FLAG_CLICKABLE);
    } else {
        setHidden(maintainBox, true);
        lv_obj_clear_flag(maintainBox, LV_OBJ_FLAG_CLICKABLE);
    }
    dropRemotePrintTimer();  // the first start's timer; this one does that too
    lv_timer_t *timer = lv_timer_create(timer_slot, 100, bar);
    lv_timer_set_repeat_count(timer, -1);
    lv_obj_add_event_cb(bar, onIconBarDeleted, LV_EVENT_DELETE, timer);
}

void BasicWidget::timer_slot(lv_timer_t *timer) {
    lv_timer_pause(timer);
    updateWifiIcon();
    if (g_klwStatus != g_icons.klwStatus && !g_isDunmarraMachine) {
        g_icons.klwStatus = g_klwStatus;
        const QString path = getKLWStatusTitleIcon();
        qCDebug(lcGui) << "klw_img_path is " << path;
        setImage(lv_obj_get_child(box(BOX_KLW), 0), path);
    }
    if (g_maintainStatus != g_icons.maintain) {
        g_icons.maintain = g_maintainStatus;
        setHidden(box(BOX_MAINTAIN), !g_icons.maintain);
    }
    pickUpRemotePrint();
    lv_timer_resume(timer);
}

QString BasicWidget::getWifiStatusTitleIcon() {
    const WifiStatusRecord wifi = KLController::wifiStatus();
    if (wifi.sigStrength < 0 || wifi.sigStrength > 4) {
        return "S:wifiTitle_4_connected.png";
    }
    return QString("S:wifiTitle_%1_%2.png").arg(wifi.sigStrength).arg(wifi.internet ? "connected" : "noNetwork");
}

QString BasicWidget::getKLWStatusTitleIcon() {
    const int status = g_klwStatus;
    qCDebug(lcGui) << "BasicWidget::getKLWStatusTitleIcon, g_klwStatus is " << status;
    static const char *const icons[] = {"S:klw_unActiveIcon.png", "S:klw_unConnectChianIcon.png",
                                        "S:klw_unConnectForeignIcon.png", "S:klw_ConnectChianIcon.png",
                                        "S:klw_ConnectForeignIcon.png"};
    return isKnownCloudLinkState(status) ? icons[status] : "S:wifiTitle_4_connected.png";
}

void BasicWidget::mtTipsJumpWidget(lv_event_t *e) {
    Q_UNUSED(e);
    if (get_currWidget() == EN_WIDGET_DEVICE_MAINTAIN_SET || get_currWidget() == EN_WIDGET_DEVICE_MAINTAIN_CUSTOM) {
        return;
    }
    requestShowScreen(EN_WIDGET_DEVICE_MAINTAIN_SET);
}

bool BasicWidget::getReleaseCoordExistCom(lv_obj_t *obj) {
    lv_point_t point{0, 0};
    lv_indev_t *indev = lv_indev_get_act();
    if (indev != nullptr) {
        lv_indev_get_point(indev, &point);
    }
    lv_area_t area{};
    lv_obj_get_coords(obj, &area);
    if (area.x1 <= point.x && point.x <= area.x2 && area.y1 <= point.y && point.y <= area.y2) {
        return true;
    }
    qCDebug(lcGui) << "static bool BasicWidget::getReleaseCoordExistCom(lv_obj_t*)" << " ========== Exit Component";
    return false;
}

void BasicWidget::setSlectFileName(std::string name) { ui_slectFileName = std::move(name); }
std::string BasicWidget::getSlectFileName() { return ui_slectFileName; }
