/*
 * Shows the choice between updating from a USB stick and updating from the cloud, and checks that
 * the chosen way can go on before another screen opens. The tiles come from the shared g_itemList,
 * and g_itemIndex_map leads from a clicked tile back to its index. The stick is checked at once,
 * within the click. The cloud query is answered later through controller signals, and m_waitBox
 * marks that an answer is awaited: the first one closes the box, and later ones find it null and
 * do nothing. g_isRemoteUpdate tells the following screens which way was taken.
 */
#include "klWidgets/updatewidget.h"
#include "klWidgets/settingmenuparts.h"

#include <QDebug>
#include <QVariantMap>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klcontroller_update.h"
#include "system/updatechoice.h"
#include "klWidgets/printscreenparts.h"
#include "klWidgets/printsetwidget.h"
#include "screenrecord.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "logging.h"

namespace {

// The translation of key, or the English text when the translation file has none.
QString textOr(const char *key, const char *fallback) {
    // The fallback also matters for control flow: localUpdateErrorMsgSlot takes an empty message
    // to mean that nothing is wrong, so a missing translation must not yield an empty text.
    const QString text = g_curLangManager.text(key);
    return text.isEmpty() ? QString(fallback) : text;
}

void showTextBox(const QString &text) {
    lv_msgbox_custom_onlyText(nullptr, text.toUtf8().constData(), 200, 32, lv_color_white());
}

}  // namespace

SCREEN_ROW(UpdateWidget, EN_WIDGET_UPDATE, "update")

UpdateWidget::UpdateWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    // Attaching lets the static click handler find this object through screenOwner; the destructor
    // detaches it again.
    screenOwnerAttach(this);
    m_w = m_width;
    m_h = m_height;
    // The items must exist before initBody, which creates one tile for each.
    initItemData();
    initBody();
    initHeader();
    connectQueryResults();
}

UpdateWidget::~UpdateWidget() {
    // A result arriving after the menu was left must find no box to act on.
    closeWaitBox();
    // The time-out box carries this object as its user data, so it must not outlive the screen.
    printscreen::closeBox(m_timeoutBox);
    screenOwnerDetach(this);
}

void UpdateWidget::setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg) {
    // The keys must match those initBody reads: it takes name and uncheckedImg for the tile's
    // resting look.
    g_itemList.append(QVariantMap{{"name", name}, {"checkedImg", checkedImg}, {"uncheckedImg", uncheckedImg}});
}

void UpdateWidget::initItemData() {
    // Both containers are global and may still hold the rows and button pointers of an earlier
    // menu, so they are emptied before being filled.
    g_itemList.clear();
    g_itemIndex_map.clear();
    // The local update must stay first: the click handler treats index 0 as local and any other
    // index as remote.
    setItemData(g_curLangManager.text("updateSetLocalUpdate"), "S:localUpdateIcon_checked.png",
                "S:localUpdateIcon_unchecked.png");
    const UserCustomInfo &custom = g_userCustomInfo;
    // The remote item is left out on a machine with g_isDunmarraMachine set, and on a customised
    // one whose showRemoteUpdate is off. Without isCustom, showRemoteUpdate has no effect.
    if (!g_isDunmarraMachine && !(custom.isCustom && !custom.showRemoteUpdate)) {
        setItemData(g_curLangManager.text("updateSetWirelessUpgrade"), "S:remoteUpdateIcon_checked.png",
                    "S:remoteUpdateIcon_unchecked.png");
    }
}

void UpdateWidget::initBody() {
    const int W = m_w;
    const int H = m_h;
    lv_obj_t *body = printscreen::body(m_root, W, H, m_headerHeight);
    lv_obj_set_style_bg_color(body, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_add_flag(body, LV_OBJ_FLAG_FLOATING);
    m_items = printscreen::area(body, W, H - m_headerHeight);
    int itemW = 0;
    int itemH = 0;
    int iconSize = 0;
    if (g_isHorizontal) {
        itemW = 3 * W / 8;
        itemH = 88;
        iconSize = 40;
        lv_obj_set_flex_flow(m_items, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(m_items, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        // Two tiles leave three equal gaps: with W = 480 each tile is 180 wide and side is (480 -
        // 360) / 3 = 40, which also leaves 40 between the tiles.
        const int side = (W - 2 * itemW) / 3;
        const int top = (H - 124) / 2;
        lv_obj_set_style_pad_left(m_items, static_cast<lv_coord_t>(side), 0);
        lv_obj_set_style_pad_right(m_items, static_cast<lv_coord_t>(side), 0);
        lv_obj_set_style_pad_top(m_items, static_cast<lv_coord_t>(top), 0);
        lv_obj_set_style_pad_bottom(m_items, static_cast<lv_coord_t>(top), 0);
    } else {
        const int u = 10 * W / 48;
        // The division comes first and drops the remainder: u = 125 gives 12 * 5 = 60, not 62.
        const int gap = (u / 10) * 5;
        const int vertical = 3 * H / 20;
        lv_obj_set_flex_flow(m_items, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_pad_left(m_items, 60, 0);
        lv_obj_set_style_pad_right(m_items, 60, 0);
        lv_obj_set_style_pad_top(m_items, static_cast<lv_coord_t>(vertical), 0);
        lv_obj_set_style_pad_bottom(m_items, static_cast<lv_coord_t>(vertical), 0);
        lv_obj_set_style_pad_row(m_items, static_cast<lv_coord_t>(gap), 0);
        itemW = W - 120;
        // Two tiles and the gap fill the space between the paddings. With W = 480, H = 800 and a
        // title bar of 60, vertical is 120 and gap 50, so a tile is 500 / 2 - 25 = 225 high. The
        // height stays the same when there is only one tile.
        itemH = (H - m_headerHeight - 2 * vertical) / 2 - gap / 2;
        // A width of 600 has its own icon size, where the formula would give 125 * 88 / 100 = 110.
        iconSize = W == 600 ? 156 : u * 88 / 100;
    }
    for (int i = 0; i < g_itemList.size(); ++i) {
        const QVariantMap row = g_itemList.at(i).toMap();
        lv_obj_t *btn = lv_btn_create(m_items);
        // This must come before the settings below, because it removes local styles too, including
        // size, radius and background.
        lv_obj_remove_style_all(btn);
        lv_obj_set_size(btn, static_cast<lv_coord_t>(itemW), static_cast<lv_coord_t>(itemH));
        lv_obj_set_style_radius(btn, 10, 0);
        lv_obj_set_style_bg_opa(btn, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(btn, g_themeColorConfig.btnBgColor, 0);
        lv_obj_t *caption =
            lv_button_custom(btn, itemW, iconSize, itemW - 10, row.value("name").toString().toUtf8().constData(), 2,
                             row.value("uncheckedImg").toString().toUtf8().constData(), 5);
        if (settingmenu::fitCaption(caption, btn)) {
            lv_obj_set_style_text_align(caption, LV_TEXT_ALIGN_CENTER, 0);
        }
        lv_obj_add_event_cb(btn, select_clicked_btn_event_cb, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(btn, select_pre_rel_btn_event_cb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, select_pre_rel_btn_event_cb, LV_EVENT_RELEASED, nullptr);
        // The button pointer is the key by which the click and press handlers recognise a tile.
        g_itemIndex_map[btn] = i;
    }
}

void UpdateWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("updateSetPageUpdate").toStdString(), "");
}

void UpdateWidget::connectQueryResults() {
    // Once per menu, with the menu as context: the results run on the GUI thread and end with the menu.
    QObject::connect(&controller, &KLController::sigSendRemotePkgInfo, this,
                     [this](const QMap<QString, QVariant> &) {
                         // Without a wait box nobody on this menu is waiting, so the result must
                         // not switch screens.
                         if (m_waitBox == nullptr) {
                             return;
                         }
                         qCDebug(lcGui) << "UpdateWidget::select_clicked_btn_event_cb, close wait_update_obj";
                         closeWaitBox();
                         // Set before the screen is requested, because the version information
                         // screen reads it while it is being built.
                         g_isRemoteUpdate = true;
                         requestShowScreen(EN_WIDGET_UPDATE_VERSION_INFO);
                     },
                     Qt::QueuedConnection);
    // The signal's value is not looked at: its arrival during a wait is what leads to the
    // no-update screen.
    QObject::connect(&controller, &KLController::sigIsRemotePkgNewer, this,
                     [this](bool) {
                         if (m_waitBox == nullptr) {
                             return;
                         }
                         qCDebug(lcGui) << "UpdateWidget::select_clicked_btn_event_cb, close wait_update_obj, receive "
                                     "sigIsRemotePkgNewer";
                         closeWaitBox();
                         g_isRemoteUpdate = true;
                         requestShowScreen(EN_WIDGET_NO_UPDATE);
                     },
                     Qt::QueuedConnection);
    QObject::connect(
        &controller, &KLController::sigRemotePkgOutTime, this, [this](bool) { remotePkgOutTimeSlot(); },
        Qt::QueuedConnection);
}

void UpdateWidget::closeWaitBox() {
    if (m_waitBox != nullptr) {
        lv_waiting_label_close(m_waitBox, true);
        // The pointer is cleared with the box, since null is what the result handlers take as
        // nobody waiting.
        m_waitBox = nullptr;
    }
}

// Registered for both press and release; the event code decides which look the tile gets.
void UpdateWidget::select_pre_rel_btn_event_cb(lv_event_t *e) {
    // The icon swap of the menu tiles, and the pressed background of these items.
    PrintSetWidget::select_pre_rel_btn_event_cb(e);
    lv_obj_t *btn = lv_event_get_target(e);
    if (g_itemIndex_map.count(btn) != 0) {
        printscreen::pressedLook(btn, lv_event_get_code(e) == LV_EVENT_PRESSED);
    }
}

// Ignores objects that are not tiles and releases that the position check rejects. The local way
// ends in localUpdateErrorMsgSlot, while the remote way only starts a query here and goes on in
// the handlers from connectQueryResults.
void UpdateWidget::select_clicked_btn_event_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    const auto it = g_itemIndex_map.find(btn);
    if (it == g_itemIndex_map.end() || !BasicWidget::getReleaseCoordExistCom(btn)) {
        return;
    }
    const bool wifi = KLController::checkIsNetwork(true);
    qCDebug(lcGui) << "UpdateWidget::select_clicked_btn_event_cb, wifi_state is " << wifi;
    qCDebug(lcGui) << "UpdateWidget::select_clicked_btn_event_cb, g_isConnectNetwork is " << g_isConnectNetwork.load();
    if (it->second == 0) {
        g_isRemoteUpdate = false;
        localUpdateErrorMsgSlot();
        return;
    }
    // Without a network no query is sent and no wait box opened, only a message shown.
    if (!g_isConnectNetwork) {
        showTextBox(g_curLangManager.text("updateSetUnconnectWlan"));
        return;
    }
    // An existing wait box is kept, so a second click does not stack another one. The box is
    // opened before the query is sent, because answers are dropped while m_waitBox is null.
    auto *self = screenOwner<UpdateWidget>(e);
    if (self != nullptr && self->m_waitBox == nullptr) {
        self->m_waitBox = lv_waiting_label_custom(nullptr, g_isHorizontal,
                                                  g_curLangManager.text("updateSetGetPkgInfo").toUtf8().constData(),
                                                  "S:waiting.gif");
    }
    KLController::getRemotePkgInfo();
}

// Looks for a stick first and for packages on it only if there is one. The package list opens only
// when both are found; otherwise the message names the first check that failed.
void UpdateWidget::localUpdateErrorMsgSlot() {
    QString message;
    if (!usbCheck()) {
        message = textOr("localUpdateNoFindUDisk", "USB flash drive is not recognized, please check");
    } else {
        QList<QVariant> packages;
        // Needed only for the call; just the package list is examined, and only for being empty.
        QMap<QString, QVariant> scratch;
        getFiles(UDISK_ROOT_DIR, packages, scratch);
        if (packages.isEmpty()) {
            message = textOr("localUpdateUDiskNoPkg", "USB flash drive is no firmware installation package, please check");
        }
    }
    if (message.isEmpty()) {
        requestShowScreen(EN_WIDGET_UPDATE_LIST);
    } else {
        showTextBox(message);
    }
}

void UpdateWidget::remotePkgOutTimeSlot() {
    // Only the query the wait box stands for is answered: a time-out nobody waits for shows nothing.
    if (m_waitBox == nullptr) {
        return;
    }
    closeWaitBox();
    // The object goes along as user data so that the button handler can clear m_timeoutBox.
    m_timeoutBox = printscreen::openBox("updateSetConTimeoutPleRetry", {"updateSetYes"},
                                        select_oneBtn_msgbox_event_cb, this);
}

void UpdateWidget::select_oneBtn_msgbox_event_cb(lv_event_t *e) {
    if (!printscreen::fromButton(e)) {
        return;
    }
    // The callback is registered on the box, so the current target is the box even though the
    // event started at its button.
    lv_obj_t *box = lv_event_get_current_target(e);
    auto *self = static_cast<UpdateWidget *>(lv_event_get_user_data(e));
    if (self != nullptr && box == self->m_timeoutBox) {
        // Forgotten before it is closed, so that the destructor does not close the same box a
        // second time.
        self->m_timeoutBox = nullptr;
    }
    printscreen::closeBox(box);
}

void UpdateWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }

bool UpdateWidget::usbCheck() { return updatefront::usbPresent(false); }

void UpdateWidget::getFiles(const QString &folder, QList<QVariant> &list, QMap<QString, QVariant> &scratch) {
    updatefront::firmwarePackages(folder, list, scratch);
}

// Gives null both when another screen is shown and when this menu is not waiting.
lv_obj_t *UpdateWidget::waitBox() {
    auto *shown = shownScreen<UpdateWidget>();
    return shown == nullptr ? nullptr : shown->m_waitBox;
}

// Gives null unless this menu is shown and its time-out box is still open.
lv_obj_t *UpdateWidget::timeoutBox() {
    auto *shown = shownScreen<UpdateWidget>();
    return shown == nullptr ? nullptr : shown->m_timeoutBox;
}
