#include "klWidgets/wifilistwidget.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <map>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller_wifi.h"
#include "screenrecord.h"
#include "screenrow.h"
#include "ui_list_item.h"
#include "ui_page_item.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "logging.h"

namespace {

// What must outlive one instance: the screen is deleted and built again on every list refresh. The picked
// network is read by the switcher after the list is gone, and the connecting overlay sits on the top layer.
struct Carried {
    std::string selectWifiSsid;
    int page = 1;  // the page shown, kept over the rebuilds a new scan list brings
    lv_obj_t *connectOverlay = nullptr;
};
Carried &carried() { return screenKept<Carried>(); }

// The lowest row whose name still shows whole.
constexpr int kMinRowH = 36;
constexpr int kLogoW = 128;  // "logo_theme_128_24.png"
constexpr int kSearchIcon = 18;  // the spinner of the search note in the title bar
constexpr int kSearchPad = 4;

const char *signalIcon(int level) {
    static const char *const icons[] = {"S:wifiSignal_0.png", "S:wifiSignal_1.png", "S:wifiSignal_2.png",
                                        "S:wifiSignal_3.png", "S:wifiSignal_4.png"};
    return level >= 0 && level <= 4 ? icons[level] : "";
}

void forgetConnectOverlay(lv_event_t *e) {
    if (lv_event_get_target(e) == carried().connectOverlay) {
        carried().connectOverlay = nullptr;
    }
}

void showConnectOverlay() {
    if (carried().connectOverlay == nullptr) {
        carried().connectOverlay = lv_waiting_label_custom(
            nullptr, g_isHorizontal, g_curLangManager.text("cusPopConWLAN").toUtf8().constData(),
            "S:waiting.gif");
        lv_obj_add_event_cb(carried().connectOverlay, forgetConnectOverlay, LV_EVENT_DELETE, nullptr);
    }
}

void closeConnectOverlay() {
    if (carried().connectOverlay != nullptr) {
        lv_waiting_label_close(carried().connectOverlay, true);
        carried().connectOverlay = nullptr;
    }
}

// A finger on one of the screen's objects: a rebuild now would take the object from under it.
bool pressedWithin(lv_obj_t *obj) {
    if (lv_obj_has_state(obj, LV_STATE_PRESSED)) {
        return true;
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
        if (pressedWithin(lv_obj_get_child(obj, static_cast<int32_t>(i)))) {
            return true;
        }
    }
    return false;
}

// Clicks and drags go through obj and everything in it to what lies under it.
void untouchable(lv_obj_t *obj) {
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
        untouchable(lv_obj_get_child(obj, static_cast<int32_t>(i)));
    }
}

}  // namespace

// The only screen told whether it is a rebuild of itself.
SCREEN_ROW_BUILT(WifiListWidget, EN_WIDGET_WIFI_LIST, "wifi_list", [](WidgetsCtr &ctr) -> BasicWidget * {
    return new WifiListWidget(ctr.width(), ctr.height(), ctr.rebuilding());
})

WifiListWidget::WifiListWidget(short w, short h, bool rebuilt, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    screenOwnerAttach(this);
    carried().selectWifiSsid.clear();

    m_pageW = static_cast<int>(m_width / 7.6);
    m_loginNum = readUiConfig("loginNum", 0).toInt();
    m_unit = 10 * (g_isHorizontal ? m_height : m_width) / 48;
    m_gap = m_unit * 20 / 100;
    m_footerH = firstStart() ? m_height / 5 : 0;
    m_rowsPerPage = firstStart() ? 4 : 3;
    initBody();
    // At first start the logo takes the title's place in the title bar: the title is not drawn under it.
    const bool logo = firstStart() && !g_isDunmarraMachine;
    m_header.init(m_root, return_event_cb, logo ? "" : g_curLangManager.text("WLANPageWLAN").toStdString(),
                  "");
    if (logo) {
        initLogo();  // over the title bar
    }

    wififront::prepareList(rebuilt);

    addRows(rebuilt);

    if (rebuilt) {
        if (m_wifiCount == 0 && !g_isDunmarraMachine) {
            drawEmptyPanel();
        }
    } else {
        showSearching();
    }
    if (wififront::startListIfStopped()) {
        qCDebug(lcGui) << "m_pWifiListClass->start";
    }
    m_stateTimer = lv_timer_create(state_check_handler, 50, this);
    lv_timer_set_repeat_count(m_stateTimer, -1);
}

WifiListWidget::~WifiListWidget() {
    // The connecting overlay takes every touch: it survives a rebuild of this list, never another screen.
    if (get_currWidget() != EN_WIDGET_WIFI_LIST) {
        closeConnectOverlay();
    }
    endStateTimer();
    screenOwnerDetach(this);
}

// The search for networks under way, shown on the screen itself and deaf to touches: the rows, the page
// buttons, Home and return answer while it shows. Over an empty list it is the usual waiting box in the list's
// place; with rows already known it takes the title's place, so it covers none of them.
void WifiListWidget::showSearching() {
    const QByteArray text = g_curLangManager.text("WLANPageFreshList").toUtf8();
    if (m_wifiCount == 0) {
        m_searching = lv_waiting_label_custom(m_body, g_isHorizontal, text.constData(), "S:waiting.gif");
        lv_obj_update_layout(m_body);
        // As wide as the list, so the whole text shows on a small panel.
        const lv_coord_t w = static_cast<lv_coord_t>(lv_obj_get_width(m_list) - 2 * m_gap);
        if (w > lv_obj_get_width(m_searching)) {
            lv_obj_t *label = lv_obj_get_child(m_searching, -1);
            lv_obj_set_width(label, w - (lv_obj_get_width(m_searching) - lv_obj_get_width(label)));
            lv_obj_set_width(m_searching, w);
        }
        lv_obj_update_layout(m_body);
        lv_obj_align_to(m_searching, m_list, LV_ALIGN_CENTER, 0, 0);
    } else {
        // The note stands in the title's place until the new list rebuilds the screen.
        for (lv_obj_t *title : {m_logoBox, m_header.titleLabel()}) {
            if (title != nullptr) {
                lv_obj_add_flag(title, LV_OBJ_FLAG_HIDDEN);
            }
        }
        // As wide as the note needs, up to the room between the return button and the status icons (50 px
        // each side), so a landscape bar shows it on one line.
        const lv_font_t *font = lv_obj_get_style_text_font(m_header.titleLabel() != nullptr ? m_header.titleLabel()
                                                                                          : m_root,
                                                           LV_PART_MAIN);
        const int need = lv_txt_get_width(text.constData(), static_cast<uint32_t>(text.size()), font, 0,
                                          LV_TEXT_FLAG_NONE) +
                         kSearchIcon + 3 * kSearchPad + 2;
        const int w = std::max(titleBoxWidth(), std::min(need, m_width - 2 * 50));
        m_searching = lv_obj_create(m_root);
        lv_obj_remove_style_all(m_searching);
        lv_obj_set_style_bg_color(m_searching, g_themeColorConfig.headBgColor, 0);
        lv_obj_set_style_bg_opa(m_searching, LV_OPA_COVER, 0);
        lv_obj_set_size(m_searching, w, m_headerHeight);
        lv_obj_align(m_searching, LV_ALIGN_TOP_MID, 0, 0);
        lv_obj_t *holder = lv_obj_create(m_searching);
        lv_obj_remove_style_all(holder);
        lv_obj_set_size(holder, kSearchIcon, kSearchIcon);
        lv_obj_align(holder, LV_ALIGN_LEFT_MID, kSearchPad, 0);
        lv_waiting_spinner(holder, "S:waiting.gif", kSearchIcon);
        lv_obj_t *label = lv_label_create(m_searching);
        lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
        lv_label_set_text(label, text.constData());
        lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
        lv_obj_set_width(label, w - kSearchIcon - 3 * kSearchPad);
        // A note too long for the box's line (a narrow panel's) takes two lines of the bar rather than scrolling
        // out under the spinner.
        lv_label_wrap_where_it_fits(label, m_headerHeight);
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
        lv_obj_align(label, LV_ALIGN_LEFT_MID, kSearchIcon + 2 * kSearchPad, 0);
    }
    untouchable(m_searching);
}

// The box in the middle of the title bar: the logo's at first start, the search note's.
int WifiListWidget::titleBoxWidth() const {
    // Half the width, and never narrower than the 128 wide logo (a portrait panel is 240 wide).
    return std::max(m_width / 2, kLogoW + 8);
}

void WifiListWidget::endStateTimer() {
    if (m_stateTimer != nullptr) {
        lv_timer_del(m_stateTimer);
        m_stateTimer = nullptr;
    }
}

// Shows a whole page: its rows from the top of the list, which is exactly one page high (a short last page
// leaves room under its rows). The rows of the other pages are hidden, not left cut off below the list.
void WifiListWidget::showPage(int page) {
    const uint32_t count = lv_obj_get_child_cnt(m_list);
    for (uint32_t i = 0; i < count; ++i) {
        lv_obj_t *row = lv_obj_get_child(m_list, static_cast<int32_t>(i));
        if (static_cast<int>(i) / m_rowsPerPage == page - 1) {
            lv_obj_clear_flag(row, LV_OBJ_FLAG_HIDDEN);
        } else {
            lv_obj_add_flag(row, LV_OBJ_FLAG_HIDDEN);
        }
    }
    carried().page = page;
}

std::string WifiListWidget::getSlectWifiSsid() {
    return carried().selectWifiSsid;
}

lv_obj_t *WifiListWidget::list() const {
    return m_list;
}

int WifiListWidget::rowsPerPage() const {
    return m_rowsPerPage;
}

void WifiListWidget::initBody() {
    const int bodyH = m_height - m_footerH - m_headerHeight;
    m_body = lv_obj_create(m_root);
    lv_obj_add_style(m_body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_set_size(m_body, m_width, bodyH);
    lv_obj_align(m_body, LV_ALIGN_TOP_MID, 0, m_headerHeight);
    lv_obj_clear_flag(m_body, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_all(m_body, 0, 0);  // list and page strip are placed from the body's edges

    // A page of rows fits the room under the title bar: rows are lower than a sixth of the screen where that
    // many would not fit, a page has fewer rows where they would get too low for their text, and the list is
    // exactly one page high, so no row of the next page shows in part.
    const int inner = bodyH - 2 * lv_obj_get_style_border_width(m_body, LV_PART_MAIN);
    const int room = g_isHorizontal ? inner - m_gap : inner - 2 * m_gap;
    int n = m_rowsPerPage;
    while (n > 1 && (room - (n - 1) * m_gap) / n < kMinRowH) {
        --n;
    }
    m_rowsPerPage = n;
    m_rowH = std::min(m_height / 6, (room - (n - 1) * m_gap) / n);
    m_list = lv_obj_create(m_body);
    lv_obj_remove_style_all(m_list);
    lv_obj_set_size(m_list, m_width - 2 * m_gap, n * m_rowH + (n - 1) * m_gap);
    lv_obj_align(m_list, LV_ALIGN_TOP_MID, 0, m_gap);
    lv_obj_set_flex_flow(m_list, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(m_list, m_gap, 0);
    lv_obj_set_style_pad_column(m_list, m_gap, 0);
    // Pages turn with the page buttons only: a drag would move the rows off the page the strip shows.
    lv_obj_clear_flag(m_list, LV_OBJ_FLAG_SCROLLABLE);

    if (firstStart()) {
        initFooter();
    }
}

void WifiListWidget::initLogo() {
    lv_obj_t *box = lv_obj_create(m_root);
    m_logoBox = box;
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, titleBoxWidth(), m_headerHeight);
    lv_obj_set_style_bg_color(box, g_themeColorConfig.headBgColor, 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_obj_align(box, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *logo = lv_img_create(box);
    lv_img_set_src(logo, "S:logo_theme_128_24.png");
    lv_obj_center(logo);
    if (g_userCustomInfo.isCustom && (!g_userCustomInfo.needImage || g_userCustomInfo.needChangeImage)) {
        lv_obj_add_flag(logo, LV_OBJ_FLAG_HIDDEN);
    }
}

lv_obj_t *WifiListWidget::makeHomeButton(lv_obj_t *parent, int w, int h, bool withPress) {
    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_set_size(btn, w, h);
    lv_obj_add_style(btn, &ui_theme_style[UiStyle::SmallLabel], 0);
    lv_obj_t *label = lv_label_create(btn);
    lv_label_set_text(label, g_curLangManager.text("firstLoginHomepage").toUtf8().constData());
    lv_obj_center(label);
    lv_obj_add_event_cb(btn, home_btn_event_cb, LV_EVENT_CLICKED, label);
    if (withPress) {
        lv_obj_add_event_cb(btn, home_btn_event_cb, LV_EVENT_PRESSED, label);
        lv_obj_add_event_cb(btn, home_btn_event_cb, LV_EVENT_RELEASED, label);
    }
    return btn;
}

void WifiListWidget::initFooter() {
    lv_obj_t *footer = lv_obj_create(m_root);
    lv_obj_add_style(footer, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_set_size(footer, m_width, m_footerH);
    lv_obj_align_to(footer, m_body, LV_ALIGN_OUT_BOTTOM_MID, 0, 0);
    lv_obj_clear_flag(footer, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(footer, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(footer, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    makeHomeButton(footer, g_isHorizontal ? m_unit * 24 / 10 : m_width - 2 * m_gap, m_headerHeight, true);
}

void WifiListWidget::addRows(bool rebuilt) {
    const QList<WifiNodeInfo> networks = wififront::listNetworks();
    m_wifiCount = static_cast<int>(std::min<qsizetype>(networks.size(), 255));
    const short rowW = static_cast<short>(m_width - m_pageW - 2.2 * m_gap);
    const short rowH = static_cast<short>(m_rowH);
    for (const WifiNodeInfo &node : networks) {
        const std::string ssid = node.ssid.toStdString();
        lv_obj_t *row = lv_btn_create(m_list);
        setWifiListItem(row, list_item_clicked_cb, rowW, rowH, ssid.c_str(), signalIcon(node.sigStrength),
                        node.isConnected == 1 ? "S:tickCheckIcon.png" : "");
        m_rows[row] = WifiBtnData(ssid, node.sigStrength, node.isConnected);
    }
    if (m_wifiCount == 0) {
        carried().page = 1;
        return;
    }
    const int pages = (m_wifiCount + m_rowsPerPage - 1) / m_rowsPerPage;
    // A new scan list keeps the page the user turned to (or its last one, when the list got shorter).
    const int page = rebuilt ? std::clamp(carried().page, 1, pages) : 1;
    const int stripH =
        firstStart() ? m_height - m_footerH - m_headerHeight - 2 * m_gap : lv_obj_get_height(m_list);
    kl_creatPageItem(m_body, m_pageW, stripH, -8, 0, page, pages, clicked_pageUp_event_cb, clicked_pageDown_event_cb);
    setCurPageIndexAndTotalPage(page, pages);
    showPage(page);
}

void WifiListWidget::drawEmptyPanel() {
    lv_obj_t *panel = lv_obj_create(m_root);
    lv_obj_add_style(panel, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_set_style_bg_opa(panel, LV_OPA_COVER, 0);
    lv_obj_set_size(panel, m_width, m_height - m_headerHeight);
    lv_obj_align(panel, LV_ALIGN_TOP_MID, 0, m_headerHeight);
    lv_obj_clear_flag(panel, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(panel, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(panel, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    lv_obj_t *iconBox = lv_obj_create(panel);
    lv_obj_remove_style_all(iconBox);
    lv_obj_set_size(iconBox, m_unit * 16 / 10, m_unit * 195 / 100);
    lv_obj_t *icon = lv_img_create(iconBox);
    lv_img_set_src(icon, "S:zazud_wrongedIcon.png");
    lv_obj_center(icon);

    lv_obj_t *text = lv_label_create(panel);
    lv_obj_add_style(text, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(text, "No WLAN detected");
    if (firstStart()) {
        makeHomeButton(panel, g_isHorizontal ? m_unit * 24 / 10 : m_width - 2 * m_gap, m_headerHeight, false);
    }
}

void WifiListWidget::list_item_clicked_cb(lv_event_t *e) {
    // The rows do not scroll: a finger that slides off a row lets it go, as on every other tile.
    auto *self = screenOwner<WifiListWidget>(e);
    if (self == nullptr || !getReleaseCoordExistCom(lv_event_get_target(e)) ||
        self->m_actionLatch.exchange(1) != 0) {
        return;
    }
    const auto it = self->m_rows.find(lv_event_get_target(e));
    if (it == self->m_rows.end()) {
        self->m_actionLatch = 0;
        return;
    }
    carried().selectWifiSsid = it->second.ssid;
    const QString ssid = QString::fromStdString(carried().selectWifiSsid);
    QString passwd;
    if (wififront::storedPassphrase(ssid, passwd)) {
        wififront::setListStatus(WIFI_LIST_CONNECT_STORED);
        wififront::joinStored(ssid, passwd);
        return;
    }
    setSlectFileName(carried().selectWifiSsid);
    wififront::setScanning(false);
    requestShowScreen(EN_WIDGET_WIFI_CONNECT);
}

void WifiListWidget::return_event_cb(lv_event_t *e) {
    auto *self = screenOwner<WifiListWidget>(e);
    if (lv_event_get_code(e) != LV_EVENT_CLICKED || self == nullptr || self->m_actionLatch.exchange(1) != 0) {
        return;
    }
    wififront::setScanning(false);
    requestReturn();
}

void WifiListWidget::home_btn_event_cb(lv_event_t *e) {
    qCDebug(lcGui) << "enter sure_btn_event_cb !";
    auto *label = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    switch (lv_event_get_code(e)) {
        case LV_EVENT_CLICKED:
            wififront::setScanning(false);
            requestShowScreen(EN_WIDGET_MAIN);
            break;
        case LV_EVENT_PRESSED: lv_obj_set_style_text_color(label, g_themeColorConfig.accentColor, 0); break;
        case LV_EVENT_RELEASED: lv_obj_set_style_text_color(label, g_themeColorConfig.textColor, 0); break;
        default: break;
    }
}

void WifiListWidget::clicked_pageDown_event_cb(lv_event_t *e) {
    const char *signature = "static void WifiListWidget::clicked_pageDown_event_cb(lv_event_t*)";
    lv_obj_t *down = lv_event_get_target(e);
    if (down == nullptr) {
        qCDebug(lcGui) << signature << "btn_down == NULL ";
        return;
    }
    qCDebug(lcGui) << signature << "btn_down";
    auto *self = screenOwner<WifiListWidget>(down);
    if (self == nullptr || self->m_list == nullptr || self->m_wifiCount == 0) {
        return;
    }
    const int pages = (self->m_wifiCount + self->m_rowsPerPage - 1) / self->m_rowsPerPage;
    const int p = getcurPageIndex();
    if (p >= pages) {
        return;
    }
    self->showPage(p + 1);
    pagesItmeBtnSetStyle(static_cast<lv_obj_t *>(lv_event_get_user_data(e)), down, true);
}

void WifiListWidget::clicked_pageUp_event_cb(lv_event_t *e) {
    lv_obj_t *up = lv_event_get_target(e);
    if (up == nullptr) {
        qCDebug(lcGui) << "static void WifiListWidget::clicked_pageUp_event_cb(lv_event_t*)"
                 << "btn_up == NULL ";
        return;
    }
    auto *self = screenOwner<WifiListWidget>(up);
    if (self == nullptr || self->m_list == nullptr || self->m_wifiCount == 0) {
        return;
    }
    const int p = getcurPageIndex();
    if (p <= 1) {
        return;
    }
    self->showPage(p - 1);
    pagesItmeBtnSetStyle(up, static_cast<lv_obj_t *>(lv_event_get_user_data(e)), false);
}

void WifiListWidget::state_check_handler(lv_timer_t *timer) {
    static_cast<WifiListWidget *>(timer->user_data)->checkState(timer);
}

void WifiListWidget::checkState(lv_timer_t *timer) {
    lv_timer_pause(timer);
    if (get_currWidget() != EN_WIDGET_WIFI_LIST) {
        endStateTimer();
        return;
    }
    switch (wififront::listStatus()) {
        case WIFI_LIST_REFRESHED:
            if (m_actionLatch == 0 && pressedWithin(lv_scr_act())) {
                break;  // the new list waits until the finger is lifted, so the touch ends where it began
            }
            wififront::setListStatus(WIFI_LIST_NOTHING_NEW);
            if (m_actionLatch.exchange(1) != 0) {
                break;  // a connection or a way out is under way: this list is dropped
            }
            endStateTimer();
            requestRebuild();
            return;
        case WIFI_LIST_CONNECT_STORED:
        case WIFI_LIST_CONNECTING:
            showConnectOverlay();
            break;
        case WIFI_LIST_CONNECTED:
            endStateTimer();
            wififront::setListStatus(WIFI_LIST_REFRESHED);
            requestRebuild();
            closeConnectOverlay();
            return;
        case WIFI_LIST_CONNECT_FAILED:
            endStateTimer();
            wififront::setScanning(false);
            wififront::setListStatus(WIFI_LIST_NOTHING_NEW);
            closeConnectOverlay();
            setSlectFileName(carried().selectWifiSsid);
            requestShowScreen(EN_WIDGET_WIFI_CONNECT);
            return;
        default: break;
    }
    lv_timer_resume(timer);
}
