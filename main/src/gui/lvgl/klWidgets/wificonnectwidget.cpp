/*
 * Builds the pass phrase form for one network, starts the join and turns its outcome into an
 * overlay, a retry box or the way back. What is typed travels from textarea_event_cb into m_entry,
 * which both the connect button and the retry box hand to startConnect. The outcome returns
 * through the lambdas in connectWorker: they touch no LVGL object and leave a request in the kept
 * WorkerLink, which checkState takes out on the GUI timer. The leaveLatch in the same struct
 * closes the return and connect buttons once the screen is due to leave, so a new screen has to
 * clear it first.
 */
#include "klWidgets/wificonnectwidget.h"

#include <QDebug>

#include <atomic>

#include "klWidgets/settingmenuparts.h"
#include "config/cuslangmanager.h"
#include "config/machinestates.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "klWidgets/wifilistwidget.h"
#include "guiglobals.h"
#include "klcontroller_wifi.h"
#include "screenrecord.h"
#include "screenrow.h"
#include "ui_password_input.h"
#include "ui_theme.h"
#include "logging.h"

namespace {

// One word holds the request, not a queue: a newer value replaces one the timer has not read yet,
// so a failure that follows "connecting" within the same 100 ms shows just the retry box.
enum DisplayRequest : int { kShowNothing = 0, kShowConnecting = 1, kShowConnected = 2, kShowFailed = 3 };

// The connect worker outlives its screen (a second screen silences the first one's attempt), so what its
// signal handlers write on its own thread is kept with the screen class; the GUI timer reads it. The handlers
// also show the attempt in the title bar's link state (connecting, connected, or back to what it was).
struct WorkerLink {
    // Nonzero once a join succeeded or a way out was taken; return_event_cb and connect_event_cb
    // then ignore clicks.
    std::atomic<unsigned char> leaveLatch{0};
    std::atomic<int> displayRequest{kShowNothing};
    // The link state when the worker was connected, restored by a failure even after its screen is gone.
    std::atomic<int> savedWifiStatus{stateNumber(WifiLinkState::Disconnected)};
};
WorkerLink &link() { return screenKept<WorkerLink>(); }

constexpr int kPassMaxChars = 64;
// Compared with std::string::size(), so it counts UTF-8 bytes, while the maximum above counts
// characters in the text area. Four letters of two bytes each make 8 and are accepted.
constexpr int kPassMinBytes = 8;

void startConnect(const WifiEntryData &entry) {
    // The pass phrase goes first here, while joinStored() on the Wi-Fi list takes the SSID first.
    // Both arguments are QByteArrays, so swapping them would still compile.
    wififront::join(QByteArray::fromStdString(entry.passwd), QByteArray::fromStdString(entry.ssid));
}

// Dims button and label together to 153 of 255, which is 60 percent, and takes away the clickable
// flag, so a disabled button raises no click at all.
void setConnectEnabled(const WifiEntryData &entry, bool enabled) {
    const lv_opa_t opa = enabled ? LV_OPA_COVER : 153;
    if (enabled) {
        lv_obj_add_flag(entry.connectBtn, LV_OBJ_FLAG_CLICKABLE);
    } else {
        lv_obj_clear_flag(entry.connectBtn, LV_OBJ_FLAG_CLICKABLE);
    }
    lv_obj_set_style_opa(entry.connectBtn, opa, 0);
    lv_obj_set_style_opa(entry.connectLabel, opa, 0);
}

// The screen for the network chosen on the Wi-Fi list.
BasicWidget *buildForChosenNetwork(WidgetsCtr &ctr) {
    return new WifiConnectWidget(ctr.width(), ctr.height(), WifiListWidget::getSlectWifiSsid());
}

}  // namespace

SCREEN_ROW_BUILT(WifiConnectWidget, EN_WIDGET_WIFI_CONNECT, "wifi_connect", buildForChosenNetwork)

WifiConnectWidget::WifiConnectWidget(short w, short h, std::string ssid, lv_obj_t *parent)
    : BasicWidget(parent, true), m_ssid(std::move(ssid)) {
    // The latch outlives the screen and is still 1 after an earlier one left; without this the
    // return and connect buttons would stay dead.
    link().leaveLatch = 0;
    set_ui_size(w, h, false);
    // Drops a request that an earlier screen's attempt left unread, which would otherwise open an
    // overlay or a retry box here.
    link().displayRequest = kShowNothing;
    // Needs m_ssid, which the initializer list has already filled, because it copies the name into
    // m_entry for the keyboard and the join.
    initBody();
    m_header.init(m_root, return_event_cb, m_ssid, "");
    connectWorker();
    m_stateTimer = lv_timer_create(state_check_handler, 100, this);
    lv_timer_set_repeat_count(m_stateTimer, -1);
}

WifiConnectWidget::~WifiConnectWidget() {
    // Nothing modal of this screen stays on the top layer over the next one. The worker stays: its signals
    // touch only the kept words (link()).
    closeOverlay();
    // Both closings must happen while this object is alive: the tracked objects carry it as user
    // data for forgetDeleted.
    closeRetryBox();
    if (m_stateTimer != nullptr) {
        lv_timer_del(m_stateTimer);
        m_stateTimer = nullptr;
    }
}

// Runs when a tracked object is deleted by whatever path, so that no later close works on a freed
// object. Comparing the target with the fields matters: an old overlay deleted after a new one was
// stored must not clear the new pointer.
void WifiConnectWidget::forgetDeleted(lv_event_t *e) {
    auto *self = static_cast<WifiConnectWidget *>(lv_event_get_user_data(e));
    lv_obj_t *target = lv_event_get_target(e);
    if (target == self->m_overlay) {
        self->m_overlay = nullptr;
    }
    if (target == self->m_retryBox) {
        self->m_retryBox = nullptr;
    }
}

// Registers forgetDeleted on obj and hands obj back, so a creation call can be wrapped in place.
// Null passes through unchanged, which is why the retry box is tested for null afterwards.
lv_obj_t *WifiConnectWidget::tracked(lv_obj_t *obj) {
    if (obj != nullptr) {
        lv_obj_add_event_cb(obj, forgetDeleted, LV_EVENT_DELETE, this);
    }
    return obj;
}

void WifiConnectWidget::closeOverlay() {
    if (m_overlay != nullptr) {
        lv_obj_t *overlay = m_overlay;
        // Cleared before the close, so that forgetDeleted finds nothing to match and a second
        // closeOverlay does nothing.
        m_overlay = nullptr;
        lv_waiting_label_close(overlay, true);
    }
}

void WifiConnectWidget::closeRetryBox() {
    if (m_retryBox != nullptr) {
        // The box sits in a backdrop that is its parent. Deleting the backdrop takes the box
        // along; deleting the box alone would leave the backdrop on the screen.
        lv_obj_t *backdrop = lv_obj_get_parent(m_retryBox);
        m_retryBox = nullptr;
        lv_obj_del(backdrop);
    }
}

// Overwrites m_overlay without closing what it held, so a caller first closes the old overlay or
// checks that there is none.
void WifiConnectWidget::showOverlay(const char *key, const char *picture) {
    m_overlay = tracked(lv_waiting_label_custom(nullptr, g_isHorizontal,
                                                g_curLangManager.text(key).toUtf8().constData(), picture));
}

void WifiConnectWidget::connectWorker() {
    wififront::dropJoin();  // silences an attempt still running
    // Read before the new handlers are hooked up, since the first of them overwrites the link
    // state with Connecting.
    link().savedWifiStatus = wififront::linkState();
    // The three handlers stand in the order connecting, connected, failed. They capture nothing,
    // in particular not this, because they can still run after the screen is deleted.
    wififront::newJoin({
        [] {
            qCDebug(lcGui) << "WifiConnectWidget:wifiConnecting...";
            wififront::setLinkState(stateNumber(WifiLinkState::Connecting));
            link().displayRequest = kShowConnecting;
        },
        [] {
            qCDebug(lcGui) << "WifiConnectWidget:wifiConnectSuccessSignal...";
            wififront::setLinkState(stateNumber(WifiLinkState::Connected));
            link().displayRequest = kShowConnected;
            // Shuts the return and connect buttons while the success overlay dwells, so a tap
            // cannot leave a second time or start another join. The failure handler leaves the
            // latch alone, as the user may try again.
            link().leaveLatch = 1;
        },
        [] {
            qCDebug(lcGui) << "WifiConnectWidget:wifiConnectFailedSignal...";
            wififront::setLinkState(link().savedWifiStatus.load());
            link().displayRequest = kShowFailed;
        },
    });
}

namespace {

// The framed password field: the hidden-text field and, on its right, the eye that shows it.
struct PasswordField {
    lv_obj_t *frame = nullptr;
    lv_obj_t *textarea = nullptr;
    lv_obj_t *eye = nullptr;
    lv_obj_t *eyeImg = nullptr;
};

PasswordField makePasswordField(lv_obj_t *content, lv_obj_t *prompt, int contentW, int frameH, int gap) {
    PasswordField f;
    f.frame = lv_obj_create(content);
    lv_obj_t *frame = f.frame;
    lv_obj_remove_style_all(frame);
    lv_obj_set_size(frame, contentW, frameH);
    lv_obj_set_style_radius(frame, 8, 0);
    lv_obj_set_style_border_width(frame, 2, 0);
    lv_obj_set_style_border_opa(frame, 153, 0);
    lv_obj_set_style_border_color(frame, g_themeColorConfig.btnBorderColor, 0);
    lv_obj_clear_flag(frame, LV_OBJ_FLAG_SCROLLABLE);
    // lv_obj_align_to computes the place once and does not follow the prompt later, so the prompt
    // must have its text, width and position by now.
    lv_obj_align_to(frame, prompt, LV_ALIGN_OUT_BOTTOM_LEFT, 0, gap / 2);

    f.textarea = lv_textarea_create(frame);
    lv_obj_t *ta = f.textarea;
    lv_obj_add_style(ta, &ui_theme_style[UiStyle::Label], 0);
    lv_textarea_set_one_line(ta, true);
    lv_textarea_set_password_mode(ta, true);
    lv_textarea_set_max_length(ta, kPassMaxChars);
    lv_obj_clear_flag(ta, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_text_align(ta, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_set_style_bg_opa(ta, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(ta, 0, 0);
    // With contentW 447 and gap 11 the field is 447 - 36 - 33 = 378 wide: one gap lies right of
    // the eye, and the rest separates it from the text.
    lv_obj_set_size(ta, contentW - 36 - 3 * gap, frameH);  // clear of the eye button on its right
    lv_obj_set_style_pad_top(ta, (frameH - 40) / 2, 0);
    lv_obj_align(ta, LV_ALIGN_LEFT_MID, 0, 0);

    f.eye = lv_btn_create(frame);
    lv_obj_remove_style_all(f.eye);
    lv_obj_set_size(f.eye, 36, 36);
    lv_obj_align(f.eye, LV_ALIGN_RIGHT_MID, -gap, 0);
    f.eyeImg = lv_img_create(f.eye);
    // The hidden picture matches the password mode set above and hidden = 1 in initBody;
    // eye_event_cb flips both from that state, so the three have to start in agreement.
    lv_img_set_src(f.eyeImg, "S:wlanPWD_hide.png");
    lv_obj_center(f.eyeImg);
    return f;
}

// The connect button: below the content in landscape, at the foot of the content in portrait.
lv_obj_t *makeConnectButton(lv_obj_t *body, lv_obj_t *content, int width, int contentW, int t,
                            lv_obj_t **label) {
    // The parent decides what the bottom alignment below refers to, and also which limit initBody
    // uses for the hint's height.
    lv_obj_t *connect = lv_btn_create(g_isHorizontal ? body : content);
    lv_obj_add_style(connect, &ui_theme_style[UiStyle::SmallLabel], 0);
    lv_obj_set_style_radius(connect, 8, 0);
    lv_obj_set_style_bg_opa(connect, LV_OPA_COVER, 0);
    if (g_isHorizontal) {
        lv_obj_set_size(connect, width / 2, t);
        lv_obj_align(connect, LV_ALIGN_BOTTOM_MID, 0, -15);
    } else {
        lv_obj_set_size(connect, contentW, t);
        lv_obj_align(connect, LV_ALIGN_BOTTOM_MID, 0, 0);
    }
    *label = lv_label_create(connect);
    lv_label_set_text(*label, g_curLangManager.text("conWLANCfm").toUtf8().constData());
    lv_obj_center(*label);
    return connect;
}

}  // namespace

void WifiConnectWidget::initBody() {
    // Sizes derive from the shorter side, multiplied before dividing to lose less to integer
    // division. A side of 240 gives unit 2400 / 48 = 50 and gap 10; a side of 272 gives 56 and 11.
    const int unit = 10 * (g_isHorizontal ? m_height : m_width) / 48;
    const int gap = unit * 20 / 100;
    const int contentW = m_width - 3 * gap;
    const int t = m_headerHeight;

    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_set_size(body, m_width, m_height - t);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, t);
    lv_obj_add_flag(body, LV_OBJ_FLAG_FLOATING);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t *content = lv_obj_create(body);
    lv_obj_remove_style_all(content);
    // Landscape: the prompt, the frame and the one-line hint (each line about 20 high) without the button;
    // portrait: with the button and room for the hint's second line.
    lv_obj_set_size(content, contentW, g_isHorizontal ? t + gap / 2 + 44 : 2 * t + 5 * gap + 18);
    lv_obj_align(content, LV_ALIGN_TOP_MID, 0, gap);
    lv_obj_clear_flag(content, LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t *prompt = lv_label_create(content);
    lv_obj_add_style(prompt, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_width(prompt, contentW);
    lv_obj_set_style_text_align(prompt, LV_TEXT_ALIGN_LEFT, 0);
    lv_label_set_long_mode(prompt, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_label_set_text(prompt, g_curLangManager.text("conWLANPleInputPasswd").toUtf8().constData());
    lv_obj_align(prompt, LV_ALIGN_TOP_LEFT, 0, 0);

    const PasswordField field = makePasswordField(content, prompt, contentW, g_isHorizontal ? t : t + 5, gap);
    lv_obj_t *frame = field.frame;
    lv_obj_t *ta = field.textarea;
    lv_obj_t *eye = field.eye;
    lv_obj_t *eyeImg = field.eyeImg;

    lv_obj_t *hint = lv_label_create(content);
    lv_obj_add_style(hint, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_width(hint, contentW);
    lv_obj_set_style_text_align(hint, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_set_style_text_color(hint, g_themeColorConfig.btnBorderColor, 0);
    if (ui_freetype_font[1].font != nullptr) {
        lv_obj_set_style_text_font(hint, ui_freetype_font[1].font, 0);
    }
    lv_label_set_long_mode(hint, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_label_set_text(hint, g_curLangManager.text("conWLANPasswdDiggitsMustBe").toUtf8().constData());
    lv_obj_align_to(hint, frame, LV_ALIGN_OUT_BOTTOM_LEFT, 0, 0);

    lv_obj_t *connectLabel = nullptr;
    lv_obj_t *connect = makeConnectButton(body, content, m_width, contentW, t, &connectLabel);
    // The hint shows whole: on two lines above the button where one is too short, or in smaller letters.
    lv_obj_update_layout(content);
    // The coordinates are valid only after the layout update above. Both ends count, hence the +
    // 1: a hint starting at y 100 over a button starting at 150 gets 149 - 100 + 1 = 50 rows. In
    // landscape the button is outside the content, so the content's bottom edge is the limit.
    settingmenu::fitText(hint, (g_isHorizontal ? content->coords.y2 : connect->coords.y1 - 1) - hint->coords.y1 + 1);

    m_entry.connectBtn = connect;
    m_entry.connectLabel = connectLabel;
    m_entry.textarea = ta;
    m_entry.eyeImg = eyeImg;
    m_entry.hidden = 1;
    m_entry.acceptedLen = 0;
    m_entry.ssid = m_ssid;
    m_entry.passwd.clear();
    // The callbacks are added once m_entry is filled, since textarea_event_cb answers layout
    // changes by using the button and its label. They keep the address of m_entry, which therefore
    // has to stay in place as long as these objects live.
    lv_obj_add_event_cb(eye, eye_event_cb, LV_EVENT_CLICKED, &m_entry);
    lv_obj_add_event_cb(connect, connect_event_cb, LV_EVENT_CLICKED, &m_entry);
    lv_obj_add_event_cb(ta, textarea_event_cb, LV_EVENT_ALL, &m_entry);
}

void WifiConnectWidget::return_event_cb(lv_event_t *e) {
    // The event code is tested first, so another event does not take the latch. The exchange lets
    // just the first click through to requestReturn.
    if (lv_event_get_code(e) != LV_EVENT_CLICKED || link().leaveLatch.exchange(1) != 0) {
        return;
    }
    requestReturn();
}

void WifiConnectWidget::eye_event_cb(lv_event_t *e) {
    auto *entry = static_cast<WifiEntryData *>(lv_event_get_user_data(e));
    entry->hidden = entry->hidden ? 0 : 1;
    lv_img_set_src(entry->eyeImg, entry->hidden ? "S:wlanPWD_hide.png" : "S:wlanPWD_show.png");
    lv_textarea_set_password_mode(entry->textarea, entry->hidden != 0);
}

void WifiConnectWidget::textarea_event_cb(lv_event_t *e) {
    auto *entry = static_cast<WifiEntryData *>(lv_event_get_user_data(e));
    switch (lv_event_get_code(e)) {
        case LV_EVENT_CLICKED:
            // The SSID pointer stays valid because entry->ssid is not changed after initBody.
            kl_cus_creatPasswordInput(nullptr, entry->textarea, entry->ssid.c_str());
            break;
        case LV_EVENT_LAYOUT_CHANGED: {
            // In password mode lv_textarea_get_text still returns the real text, not the bullets
            // on display.
            entry->passwd = lv_textarea_get_text(entry->textarea);
            const int n = static_cast<int>(entry->passwd.size());
            // Zero stands for an empty field and for one of 1 to 7 bytes alike; the difference
            // shows in the button. Length 0 leaves it enabled, 5 disables it, and 8 stores 8 and
            // enables it again. The empty case stays open so that a network can be joined without
            // a pass phrase.
            entry->acceptedLen = n >= kPassMinBytes ? n : 0;
            setConnectEnabled(*entry, n == 0 || n >= kPassMinBytes);
            break;
        }
        default: break;
    }
}

void WifiConnectWidget::connect_event_cb(lv_event_t *e) {
    auto *entry = static_cast<WifiEntryData *>(lv_event_get_user_data(e));
    // The latch is read here but not taken, so the button works again after a failed attempt.
    if (link().leaveLatch != 0 || !getReleaseCoordExistCom(entry->connectBtn)) {
        return;
    }
    if (entry->acceptedLen == 0 || entry->acceptedLen >= kPassMinBytes) {
        startConnect(*entry);
    }
}

void WifiConnectWidget::retry_event_cb(lv_event_t *e) {
    // Button 0 is the confirm text and starts the join again with what m_entry holds now; the
    // other button just closes the box and leaves the user on the form.
    auto *self = static_cast<WifiConnectWidget *>(lv_event_get_user_data(e));
    const int id = lv_msgbox_custom_get_btn_id();
    self->closeRetryBox();
    if (id == 0) {
        startConnect(self->m_entry);
        // Asks for the overlay at once. The worker's own connecting signal may ask again, which is
        // harmless because checkState opens an overlay only when none is up.
        link().displayRequest = kShowConnecting;
        qCDebug(lcGui) << "re WifiConnectWidget:wifiConnectting...";
    } else {
        link().displayRequest = kShowNothing;
    }
}

void WifiConnectWidget::state_check_handler(lv_timer_t *timer) {
    // The user data is the screen passed to lv_timer_create; the destructor deletes the timer, so
    // it does not fire for a deleted screen.
    static_cast<WifiConnectWidget *>(timer->user_data)->checkState(timer);
}

void WifiConnectWidget::checkState(lv_timer_t *timer) {
    lv_timer_pause(timer);
    if (get_currWidget() != EN_WIDGET_WIFI_CONNECT) {
        // Another screen is current, so the timer ends itself. The pointer is cleared to keep the
        // destructor from deleting it a second time, and there is no timer left to resume.
        lv_timer_del(timer);
        m_stateTimer = nullptr;
        return;
    }
    // Reading and clearing are one atomic step: a request the worker writes just afterwards is
    // kept for the next pass, and each one taken is shown once.
    switch (link().displayRequest.exchange(kShowNothing)) {
        case kShowConnecting:
            if (m_overlay == nullptr) {
                showOverlay("cusPopConWLAN", "S:waiting.gif");
            }
            break;
        case kShowConnected:
            // The waiting overlay has to go first, as showOverlay would otherwise lose its
            // pointer.
            closeOverlay();
            m_dwellOn = true;
            showOverlay("cusPopConSuc", "S:waiting_finish_green.png");
            break;
        case kShowFailed: {
            closeOverlay();
            closeRetryBox();
            const QString text = g_curLangManager.text("conWLANConErrRetry");
            const QString confirm = g_curLangManager.text("WLANPageCfm");
            const QString back = g_curLangManager.text("WLANPageRet");
            // The byte arrays are named locals because buttons[] keeps bare pointers into them,
            // which must hold until the box has been created. The order in buttons[] fixes the ids
            // retry_event_cb tests.
            const QByteArray confirmText = confirm.toUtf8();
            const QByteArray backText = back.toUtf8();
            const char *buttons[] = {confirmText.constData(), backText.constData()};
            m_retryBox = tracked(
                lv_msgbox_custom_Item(nullptr, text.toUtf8().constData(), buttons, 2, g_isHorizontal));
            qCDebug(lcGui) << "WifiConnectWidget::state_check_handler, conWLANConErrRetry:" << text << ", WLANPageCfm:"
                     << confirm << ", WLANPageRet:" << back;
            if (m_retryBox != nullptr) {
                lv_obj_clear_flag(m_retryBox, LV_OBJ_FLAG_SCROLLABLE);
                lv_obj_add_event_cb(m_retryBox, retry_event_cb, LV_EVENT_CLICKED, this);
            }
            break;
        }
        default: break;
    }
    if (m_dwellOn) {
        // The pass that shows the success already counts as tick 1. The tenth pass makes it 10 and
        // the eleventh leaves, ten periods of 100 ms after the overlay appeared.
        if (m_dwellTicks > 9) {
            m_dwellOn = false;
            m_dwellTicks = 0;
            link().leaveLatch = 1;
            closeOverlay();
            requestReturn();
        } else {
            ++m_dwellTicks;
        }
    }
    lv_timer_resume(timer);
}
