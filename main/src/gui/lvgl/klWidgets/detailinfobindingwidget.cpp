/*
 * Shows a QR code made of the device name and the Wi-Fi MAC address, and starts a fetch of the
 * account's users when the login token changes. The constructor makes the code's text first,
 * builds the page from it, then starts a timer that takes the token flag out of the print
 * parameter record. Account data arrives through the controller's signal, whose first delivery
 * requests a rebuild; resolveSum counts deliveries. The account page is a separate set of methods:
 * its buttons carry the instance as user data, and accountClick() sorts their events before a
 * callback changes the account.
 */
#include "klWidgets/detailinfobindingwidget.h"

#include <QDebug>
#include <QProcess>

#include <algorithm>
#include <utility>

#include "config/cuslangmanager.h"
#include "klWidgets/firstchoice.h"
#include "klcontroller_system.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klWidgets/mainwidget.h"
#include "config/printparamater.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

int resolveSum = 0;

namespace {

std::function<void()> &userFetch() {
    static std::function<void()> fetch = [] { KLController::getUserConfigFileInfo(); };
    return fetch;
}

}  // namespace

QRCode::QRCode(QObject *parent) : QObject(parent) {}

QString QRCode::getQRcodeString() {
    m_MacAddr = g_MacAddr;
    m_deviceName = systemfront::deviceExportName();
    // Without a "dn" entry the name comes back as a blank: the serial number names the printer then.
    if (m_deviceName.trimmed().isEmpty()) {
        m_deviceName = getExportSn();
    }
    qCDebug(lcGui) << "dn:" << m_deviceName << "m_MacAddr:" << m_MacAddr;
    // Only the member copy loses its colons, after the log line. A name "P1" and an address
    // "0A:1B:2C" give "P1", a line feed and "0A1B2C".
    m_MacAddr.remove(':');
    m_codeString = m_deviceName + "\n" + m_MacAddr;
    return m_codeString;
}

QString QRCode::getExportSn() {
    for (const QString &entry : QProcess::systemEnvironment()) {
        if (entry.startsWith("snum=")) {
            // The first "snum=" entry decides: "snum=A7" gives "A7". "snum=" gives an empty
            // string, and then, as with no such entry, the code's text starts with the line feed.
            return entry.split('=', Qt::KeepEmptyParts).value(1);
        }
    }
    return QString();
}

void DetailInfoBindingWidget::setUserFetchForTests(std::function<void()> fetch) {
    // An empty function restores the controller's fetch, so the timer always has a target to call;
    // calling an empty std::function would throw.
    userFetch() = fetch ? std::move(fetch) : [] { KLController::getUserConfigFileInfo(); };
}

SCREEN_ROW(DetailInfoBindingWidget, EN_WIDGET_DETAIL_INFO_BINDING, "binding")

DetailInfoBindingWidget::DetailInfoBindingWidget(short w, short h, lv_obj_t *parent)
    : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_w = m_width;
    m_h = m_height;
    {
        // Needed for its text alone, so it ends with this block. initBodyQrCode() encodes
        // m_codeString, so the text must be there before initBody().
        QRCode code;
        m_codeString = code.getQRcodeString();
    }
    qCDebug(lcGui) << "m_codeString: " << m_codeString;
    initBody();
    initHeader();
    // The timer is not kept and gets no instance: the handler uses only global state and deletes
    // the timer itself once another screen is current. A repeat count of -1 means without end.
    lv_timer_t *timer = lv_timer_create(ui_state_check_handler, 50, nullptr);
    lv_timer_set_repeat_count(timer, -1);
}

DetailInfoBindingWidget::~DetailInfoBindingWidget() {
    qCDebug(lcGui) << "virtual DetailInfoBindingWidget::~DetailInfoBindingWidget()";
}

void DetailInfoBindingWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("bindKLW").toStdString(), "");
}

void DetailInfoBindingWidget::initBody() {
    // The owner flag of the stored account: the screen shows the QR page either way.
    (void)KLController::localUserConfigFile().value("user_en");
    // Reset before the signal is connected, so the first delivery for this body finds 0 and
    // requests the rebuild.
    resolveSum = 0;
    initBodyQrCode();
    connect(&controller, &KLController::sigKLWUserBingInfo, this, &DetailInfoBindingWidget::receiveShareInfo);
}

void DetailInfoBindingWidget::initBodyQrCode() {
    const int W = m_w;
    const int H = m_h;
    const int T = m_headerHeight;
    const bool land = g_isHorizontal;
    // The box takes the body's height, so the code and the instruction under it both fit the shape.
    const int gap = 8;
    const int boxW = land ? W * 3 / 4 : W * 4 / 5;
    const int boxH = H - T - 2 * gap;
    // In landscape at 800 x 480 with a 60 high header the box is 600 x 404 and the code at most
    // 240 wide; in portrait at 480 x 800 the box is 384 x 724 and the code at most 360.
    const int side = land ? boxW * 2 / 5 : W * 3 / 4;

    lv_obj_t *page = lv_obj_create(m_root);
    lv_obj_remove_style_all(page);
    lv_obj_add_style(page, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_add_flag(page, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_color(page, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_align(page, LV_ALIGN_TOP_LEFT, 0, T);
    lv_obj_clear_flag(page, LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t *box = lv_obj_create(page);
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, boxW, boxH);
    lv_obj_center(box);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);

    // The instruction first, to learn its height at the box's width: a long one (Russian) takes from the code's
    // side, which stays large enough to scan.
    lv_obj_t *label = lv_label_create(box);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(label, g_curLangManager.text("bindUseKLWQRCode").toUtf8().constData());
    lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
    lv_obj_set_width(label, boxW);
    lv_obj_set_height(label, LV_SIZE_CONTENT);
    // LVGL computes sizes late; without this pass lv_obj_get_height() would not yet give the
    // wrapped text's height.
    lv_obj_update_layout(label);
    const int textH = lv_obj_get_height(label);
    // With a box height of 404 and a side of 240, a text 40 high leaves 352, so the code stays at
    // 240; one 200 high leaves 192, which the code takes; one 320 high leaves 72, and the floor of
    // 120 holds. Where the side itself is below 120, the side is the floor.
    const int qrSide = std::max(std::min(side, boxH - textH - gap - 4), std::min(side, 120));

    m_qr =
        lv_qrcode_create(box, static_cast<lv_coord_t>(qrSide), lv_color_hex(0x000000), lv_color_hex(0xFFFFFF));
    lv_obj_move_to_index(m_qr, 0);
    const QByteArray data = m_codeString.toUtf8();
    // The size counts UTF-8 bytes, not characters: a device name outside ASCII has more bytes than
    // characters.
    lv_qrcode_update(m_qr, data.constData(), static_cast<uint32_t>(data.size()));
    lv_obj_align(m_qr, LV_ALIGN_TOP_MID, 0, 0);
    // Scanners need a light margin around the dark modules; the white border adds to it whatever
    // the body colour.
    lv_obj_set_style_border_color(m_qr, lv_color_hex(0xFFFFFF), 0);
    lv_obj_set_style_border_width(m_qr, 2, 0);

    lv_obj_set_size(label, boxW, boxH - qrSide - gap - 4);
    lv_obj_align_to(label, m_qr, LV_ALIGN_OUT_BOTTOM_MID, 0, gap);
}

void DetailInfoBindingWidget::ui_state_check_handler(lv_timer_t *timer) {
    // Each way out must delete or resume the timer, else the watch stays paused for good. After
    // lv_timer_del() the pointer is dead, hence the return.
    lv_timer_pause(timer);
    if (BasicWidget::get_currWidget() != EN_WIDGET_DETAIL_INFO_BINDING) {
        lv_timer_del(timer);
        return;
    }
    // Taken and cleared in one step: the MQTT thread sets it, and each change is fetched once.
    bool changed = false;
    editPrintParamater([&changed](PrintParamater &p) {
        changed = p.isJwtTokenChange;
        p.isJwtTokenChange = false;
    });
    // The flag is already cleared when the fetch starts, so a token that changes meanwhile is seen
    // on a later run. Changes between two runs merge into one fetch.
    if (changed) {
        qCDebug(lcGui) << "static void DetailInfoBindingWidget::ui_state_check_handler(lv_timer_t*)"
                 << " g_printParamater.isJwtTokenChange is " << changed;
        userFetch()();
    }
    lv_timer_resume(timer);
}

void DetailInfoBindingWidget::receiveShareInfo(QVariantMap userInfo) {
    Q_UNUSED(userInfo);
    // One delivery per connection: later ones reach the screen only after initBody() connects
    // again. The data itself is not used, only its arrival.
    disconnect(&controller, &KLController::sigKLWUserBingInfo, this,
               &DetailInfoBindingWidget::receiveShareInfo);
    qCDebug(lcGui) << "void DetailInfoBindingWidget::receiveShareInfo(QVariantMap)"
             << " reselve sigKLWUserBingInfo, start";
    if (resolveSum == 0) {
        requestRebuild();
    }
    ++resolveSum;
    qCDebug(lcGui) << "void DetailInfoBindingWidget::receiveShareInfo(QVariantMap)"
             << " reselve sigKLWUserBingInfo, end";
}

namespace {
const char kNotAdded[] = "S:detailInfoBinding_notAdded_74.png";

const char kDefaultUser[] = "S:detailInfoBinding_userOrvantix_80.png";

// A picture path of the stored account; an empty one would be taken for an image descriptor.
QByteArray pictureOr(const QString &path, const char *fallback) {
    // The result owns its bytes, so callers keep it in a local while LVGL reads constData().
    return path.isEmpty() ? QByteArray(fallback) : path.toUtf8();
}

// Grey text by the label's recolour markup.
QByteArray greyText(const char *key) {
    // Recolour markup is "#RRGGBB text#"; a label without lv_label_set_recolor() would show the
    // marks as text.
    return ("#6A707D " + g_curLangManager.text(key) + "#").toUtf8();
}
}  // namespace

lv_obj_t *DetailInfoBindingWidget::accountButton(lv_obj_t *parent, const char *key, lv_event_cb_t clicked) {
    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_remove_style_all(btn);
    lv_obj_t *label = lv_label_create(btn);
    lv_label_set_text(label, g_curLangManager.text(key).toUtf8().constData());
    lv_obj_center(label);
    lv_obj_set_size(btn, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(btn, 4, 0);
    lv_obj_set_style_text_color(btn, g_themeColorConfig.accentColor, 0);
    // One callback gets all three events, and accountClick() tells them apart. The user data is
    // this instance, so it must outlive the button.
    lv_obj_add_event_cb(btn, clicked, LV_EVENT_PRESSED, this);
    lv_obj_add_event_cb(btn, clicked, LV_EVENT_RELEASED, this);
    lv_obj_add_event_cb(btn, clicked, LV_EVENT_CLICKED, this);
    return btn;
}

void DetailInfoBindingWidget::buildMemberSlot(lv_obj_t *parent, int i, const QVariantMap &info, int width,
                                              lv_event_cb_t del) {
    // i also indexes m_members, which has two places, so only 0 and 1 are allowed.
    const QString prefix = i == 0 ? "mem1" : "mem2";
    const bool enabled = info.value(prefix + "_en").toBool();
    lv_obj_t *slot = lv_obj_create(parent);
    lv_obj_remove_style_all(slot);
    lv_obj_set_size(slot, width, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(slot, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(slot, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(slot, 4, 0);
    MemberSlot &m = m_members[i];
    m.picture = lv_img_create(slot);
    const QByteArray img =
        enabled ? pictureOr(info.value(prefix + "_img").toString(), kDefaultUser) : QByteArray(kNotAdded);
    lv_img_set_src(m.picture, img.constData());
    lv_obj_img_png_set_zoom(m.picture, img.constData(), 70, 70);
    m.name = lv_label_create(slot);
    lv_obj_add_style(m.name, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_recolor(m.name, true);
    lv_label_set_text(m.name, enabled ? info.value(prefix + "_name").toString().toUtf8().constData()
                                      : greyText("bindNotAdd").constData());
    // Built for an empty place too and then hidden, so memberRemoved() finds all three objects in
    // either case.
    m.del = accountButton(slot, "bindDel", del);
    if (!enabled) {
        lv_obj_add_flag(m.del, LV_OBJ_FLAG_HIDDEN);
    }
}

void DetailInfoBindingWidget::initBodyShareUser_new(const QVariantMap &info) {
    const int W = m_w;
    const int H = m_h;
    const int T = m_headerHeight;
    const int pad = W / 40;
    const bool owner = info.value("user_en").toBool();

    lv_obj_t *page = lv_obj_create(m_root);
    lv_obj_remove_style_all(page);
    lv_obj_add_style(page, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_add_flag(page, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_color(page, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_set_style_bg_opa(page, LV_OPA_COVER, 0);
    lv_obj_set_size(page, W, H - T);
    lv_obj_align(page, LV_ALIGN_TOP_LEFT, 0, T);
    lv_obj_set_flex_flow(page, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_all(page, pad, 0);
    lv_obj_set_style_pad_row(page, pad, 0);

    lv_obj_t *ownerRow = lv_obj_create(page);
    lv_obj_remove_style_all(ownerRow);
    lv_obj_set_size(ownerRow, W - 2 * pad, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(ownerRow, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(ownerRow, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(ownerRow, pad, 0);
    const int side = std::min(W, H) / 5;
    lv_obj_t *picture = lv_img_create(ownerRow);
    const QByteArray img = pictureOr(info.value("user_img").toString(), kDefaultUser);
    lv_img_set_src(picture, img.constData());
    lv_obj_img_png_set_zoom(picture, img.constData(), static_cast<unsigned>(side), static_cast<unsigned>(side));
    lv_obj_t *texts = lv_obj_create(ownerRow);
    lv_obj_remove_style_all(texts);
    lv_obj_set_size(texts, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(texts, LV_FLEX_FLOW_COLUMN);
    // Takes the width the picture and the button leave, which pushes the sign-out button to the
    // right end.
    lv_obj_set_flex_grow(texts, 1);
    // Language key first, then the key in the account map. Without an owner the value is empty and
    // the caption stands alone with its colon.
    const std::pair<const char *, const char *> lines[] = {{"bindUserName", "user_name"}, {"bindId", "user_id"}};
    for (const auto &line : lines) {
        lv_obj_t *label = lv_label_create(texts);
        lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
        const QString value = owner ? info.value(line.second).toString() : QString();
        lv_label_set_text(label, (g_curLangManager.text(line.first) + ":" + value).toUtf8().constData());
    }
    m_logout = accountButton(ownerRow, "bindLogout", select_logout_btn_event_cb);

    lv_obj_t *line = lv_obj_create(page);
    lv_obj_remove_style_all(line);
    lv_obj_set_size(line, W - 2 * pad, 1);
    lv_obj_set_style_bg_color(line, g_themeColorConfig.textColor, 0);
    lv_obj_set_style_bg_opa(line, 25, 0);

    lv_obj_t *heading = lv_label_create(page);
    lv_obj_add_style(heading, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_recolor(heading, true);
    lv_label_set_text(heading, greyText("bindShareMember").constData());

    lv_obj_t *members = lv_obj_create(page);
    lv_obj_remove_style_all(members);
    lv_obj_set_size(members, W - 2 * pad, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(members, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(members, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    buildMemberSlot(members, 0, info, (W - 2 * pad) / 2, select_leftdel_btn_event_cb);
    buildMemberSlot(members, 1, info, (W - 2 * pad) / 2, select_rightdel_btn_event_cb);
}

// Press look of an account button, and whether this event is a click released on it.
bool DetailInfoBindingWidget::accountClick(lv_event_t *e, const char *signature) {
    qCDebug(lcGui) << signature;
    lv_obj_t *btn = lv_event_get_target(e);
    switch (lv_event_get_code(e)) {
    case LV_EVENT_PRESSED:
        lv_obj_set_style_text_color(btn, g_themeColorConfig.textColor, 0);
        return false;
    case LV_EVENT_RELEASED:
        lv_obj_set_style_text_color(btn, g_themeColorConfig.accentColor, 0);
        return false;
    // LVGL sends RELEASED before CLICKED, so the normal colour is back before a callback acts.
    case LV_EVENT_CLICKED:
        return getReleaseCoordExistCom(btn);
    default:
        return false;
    }
}

// Changes only the picture, name and button; the callbacks change the stored account first. Needs
// the slot built by buildMemberSlot(), as the pointers are null before.
void DetailInfoBindingWidget::memberRemoved(int i) {
    MemberSlot &m = m_members[i];
    lv_img_set_src(m.picture, kNotAdded);
    lv_obj_img_png_set_zoom(m.picture, kNotAdded, 70, 70);
    lv_label_set_text(m.name, greyText("bindNotAdd").constData());
    lv_obj_add_flag(m.del, LV_OBJ_FLAG_HIDDEN);
}

void DetailInfoBindingWidget::select_logout_btn_event_cb(lv_event_t *e) {
    if (!accountClick(e, "static void DetailInfoBindingWidget::select_logout_btn_event_cb(lv_event_t*)")) {
        return;
    }
    // 0 stands for the signed-in owner, 1 and 2 for the members, one more than the slot index.
    KLController::klwRemoveOrSigoutSetDisable(0);
    requestRebuild();
    // Back to 0, so the next delivery requests a rebuild again.
    resolveSum = 0;
}

void DetailInfoBindingWidget::select_leftdel_btn_event_cb(lv_event_t *e) {
    if (!accountClick(e, "static void DetailInfoBindingWidget::select_leftdel_btn_event_cb(lv_event_t*)")) {
        return;
    }
    KLController::klwRemoveOrSigoutSetDisable(1);
    static_cast<DetailInfoBindingWidget *>(lv_event_get_user_data(e))->memberRemoved(0);
}

void DetailInfoBindingWidget::select_rightdel_btn_event_cb(lv_event_t *e) {
    if (!accountClick(e, "static void DetailInfoBindingWidget::select_rightdel_btn_event_cb(lv_event_t*)")) {
        return;
    }
    KLController::klwRemoveOrSigoutSetDisable(2);
    KLController::klwMember2CopyToMember1();
    static_cast<DetailInfoBindingWidget *>(lv_event_get_user_data(e))->memberRemoved(1);
}

void DetailInfoBindingWidget::return_event_cb(lv_event_t *e) {
    returnOnClick(e);
}
