/*
 * Lists the firmware packages found on the stick as one column of wide buttons between a title bar
 * and a footer that shows the running version. The constructor's order matters: the scan fills
 * m_packages before the body loops over it, and the body sets m_bodyH before the footer takes the
 * height that is left. A tap carries just the package name, read back from the button's label, and
 * the version is looked up again from that name. The choice is stored outside this class, where
 * the next screen can find it.
 */
#include "klWidgets/localupdatelistwidget.h"

#include <QDebug>
#include <QVariantMap>

#include <mutex>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/filelistparts.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller_system.h"
#include "klcontroller_update.h"
#include "system/updatechoice.h"
#include "config/machineinfo.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

SCREEN_ROW(LocalUpdateListWidget, EN_WIDGET_UPDATE_LIST, "update_list")

LocalUpdateListWidget::LocalUpdateListWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_w = m_width;
    m_h = m_height;
    getUpdateListPkg();
    initBody();
    initHeader();
    initFooterBody();
}

// Both containers are emptied first, so a second call does not add to the results of an earlier
// one. Without a stick the list stays empty and the screen is still built, with no buttons; the
// log alone tells this from a stick without packages.
void LocalUpdateListWidget::getUpdateListPkg() {
    m_packages.clear();
    m_scratch.clear();
    if (!usbCheck()) {
        qCWarning(lcGui) << "LocalUpdateListWidget::getUpdateListPkg: " << UDISK_ROOT_DIR << " the udisk path does not exist.";
        return;
    }
    getFiles(UDISK_ROOT_DIR, m_packages, m_scratch);
    if (m_packages.isEmpty()) {
        qCDebug(lcGui) << "LocalUpdateListWidget::getUpdateListPkg: UDisk not find install package, please check the Udisk";
    }
}

void LocalUpdateListWidget::initBody() {
    const bool land = g_isHorizontal;
    const int T = m_headerHeight;
    // Sizes scale with the height in landscape and the width in portrait. A portrait width of 480
    // gives u = 100 and g = 20, so the left padding is 30, a row is 480 - 60 = 420 wide, its image
    // 56 and its label 420 - 56 - 60 = 304.
    const int u = 10 * (land ? m_h : m_w) / 48;
    const int g = 2 * u / 10;
    // In portrait the body ends at seven eighths of the height: of 800 it ends at 700 and leaves
    // 100 for the footer, whatever the title bar takes.
    m_bodyH = land ? (m_h - T) * 4 / 5 : 7 * m_h / 8 - T;
    m_body = printscreen::body(m_root, m_w, T + m_bodyH, T);
    lv_obj_set_style_bg_color(m_body, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_add_flag(m_body, LV_OBJ_FLAG_FLOATING);
    lv_obj_add_flag(m_body, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scroll_dir(m_body, LV_DIR_VER);
    // Two rows are wider than the body together, so wrapping puts each button on a line of its
    // own.
    lv_obj_set_flex_flow(m_body, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_left(m_body, static_cast<lv_coord_t>(3 * g / 2), 0);
    lv_obj_set_style_pad_top(m_body, static_cast<lv_coord_t>(g), 0);
    lv_obj_set_style_pad_row(m_body, static_cast<lv_coord_t>(land ? g / 2 : g), 0);
    const int rowW = m_w - 2 * (3 * g / 2);
    const int rowH = land ? m_h / 5 : T;
    const int image = land ? rowH * 3 / 4 : u * 56 / 100;
    for (const QVariant &entry : qAsConst(m_packages)) {
        const QVariantMap p = entry.toMap();
        const QString name = p.value("name").toString();
        qCDebug(lcGui) << "LocalUpdateListWidget::initBody, paraName is " << name;
        qCDebug(lcGui) << "LocalUpdateListWidget::initBody, updatePkgName is " << name << ", updatePkgVersion is "
                 << p.value("version").toString();
        lv_obj_t *btn = lv_btn_create(m_body);
        lv_obj_set_size(btn, static_cast<lv_coord_t>(rowW), static_cast<lv_coord_t>(rowH));
        lv_obj_t *label = lv_button_custom(btn, rowW, image, rowW - image - 3 * g, name.toUtf8().constData(), 5,
                                           "S:rightArrow_unchecked.png", g);
        if (label != nullptr) {
            // Wrapping leaves the label's text whole. LVGL's dot mode would write the dots into
            // the text itself, and the click handler reads that text back as the package name.
            lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
            lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
        }
        lv_obj_add_event_cb(btn, select_clicked_listBtn_event_cb, LV_EVENT_CLICKED, label);
    }
}

void LocalUpdateListWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("latestSetPleSecPkg").toStdString(), "");
}

void LocalUpdateListWidget::initFooterBody() {
    const int T = m_headerHeight;
    // The lower bound keeps the footer at least one pixel high if the title bar and body use up
    // the height.
    m_footer = printscreen::area(m_root, m_w, std::max(1, m_h - m_bodyH - T));
    lv_obj_align(m_footer, LV_ALIGN_TOP_LEFT, 0, static_cast<lv_coord_t>(T + m_bodyH));
    QString version;
    {
        // The lock covers just the copy of the version; the label is built from the copy after the
        // lock is released.
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        version = g_machineInfo.version;
    }
    m_footerLabel = lv_label_create(m_footer);
    lv_obj_add_style(m_footerLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_text_color(m_footerLabel, g_themeColorConfig.textColor, 0);
    filelists::setTextFont(m_footerLabel, 2);
    lv_label_set_text(m_footerLabel, (g_curLangManager.text("latestSetCurVer") + ":" + version).toUtf8().constData());
    lv_obj_center(m_footerLabel);
}

void LocalUpdateListWidget::select_clicked_listBtn_event_cb(lv_event_t *e) {
    lv_obj_t *label = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    // The label is null when the row was built without one; such a row ignores taps.
    if (label == nullptr) {
        return;
    }
    updatePkgName = QString::fromUtf8(lv_label_get_text(label));
    updatePkgVersion = systemfront::firmwarePackageVersion(updatePkgName, false);
    qCDebug(lcGui) << "LocalUpdateListWidget::select_clicked_listBtn_event_cb, select list text: btn_text is "
             << updatePkgName;
    qCDebug(lcGui) << "LocalUpdateListWidget::select_clicked_listBtn_event_cb, select list text: " << updatePkgVersion;
    requestShowScreen(EN_WIDGET_UPDATE_VERSION_INFO);
}

void LocalUpdateListWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }

bool LocalUpdateListWidget::usbCheck() { return updatefront::usbPresent(false); }

void LocalUpdateListWidget::getFiles(const QString &folder, QList<QVariant> &list, QMap<QString, QVariant> &scratch) {
    updatefront::firmwarePackages(folder, list, scratch);
}
