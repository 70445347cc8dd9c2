/*
 * Collects the facts about an update as name and value pairs, then draws them as rows above an
 * upgrade button. The constructor has to collect before it draws, because the number of entries
 * feeds the layout calculation. g_isRemoteUpdate picks the source: the cloud's release information
 * or the package version already held in updatePkgVersion. In the cloud case updatePkgVersion is
 * written here as well. The layout is a plain calculation without LVGL objects, and its body and
 * notes sizes are kept in members for the drawing methods.
 */
#include "klWidgets/updateversioninfowidget.h"

#include <QDebug>
#include <QVariantMap>

#include <mutex>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/devidedetailedinfowidget.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "system/updatechoice.h"
#include "config/machineinfo.h"
#include "klWidgets/printscreenparts.h"
#include "cloud/firmwareinfo.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

namespace {

lv_obj_t *oneLineLabel(lv_obj_t *parent, const char *text) {
    lv_obj_t *label = lv_label_create(parent);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    // No width is set here, so addParaItem can measure the text's own width before it fixes the
    // final one.
    lv_label_set_long_mode(label, LV_LABEL_LONG_DOT);
    lv_label_set_text(label, text);
    // One line high, so a cut text ends in the ellipsis instead of wrapping.
    lv_obj_set_height(label, lv_font_get_line_height(lv_obj_get_style_text_font(label, LV_PART_MAIN)));
    return label;
}

QString runningVersion() {
    // The version is copied while the lock is held, so the caller can use the result without it.
    std::lock_guard<std::mutex> lock(g_machineInfoLock);
    return g_machineInfo.version;
}

}  // namespace

// Portrait example with w = 480, h = 800, a title bar of 60 and 3 entries: unit 100, gap 10, left
// padding 15, entries 450 x 40, body height 670 and notes height 800 - 150 - 30 - 120 = 500.
VersionInfoLayout versionInfoLayout(int w, int h, int headerHeight, int entries, bool horizontal) {
    VersionInfoLayout l{};
    // Multiplying before dividing keeps precision: 320 gives 66, whereas 320 / 48 * 10 would give
    // 60.
    l.unit = (horizontal ? h : w) * 10 / 48;
    l.gap = horizontal ? 2 * l.unit / 10 : l.unit / 10;
    l.padLeft = horizontal ? l.gap : 3 * l.gap / 2;
    l.entryW = horizontal ? w - 2 * l.gap : w - 2 * l.padLeft;
    l.entryH = 4 * l.unit / 10;
    l.rows = horizontal ? entries / 2 + entries % 2 : entries;
    l.buttonW = horizontal ? 32 * l.unit / 10 : l.entryW;
    // What remains under the body is one title bar height plus one gap, which becomes the footer:
    // 800 - 60 - 670 = 70 in the example.
    l.bodyH = h - 2 * headerHeight - l.gap;
    l.notesW = l.entryW;
    // This can fall to zero or below on a low screen with many entries; addParaItem raises it to 1
    // when it creates the area.
    l.notesH = h - l.rows * (l.entryH + l.gap) - 3 * l.gap - 2 * headerHeight;
    return l;
}

SCREEN_ROW(UpdateVersionInfoWidget, EN_WIDGET_UPDATE_VERSION_INFO, "update_version")

UpdateVersionInfoWidget::UpdateVersionInfoWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_w = m_width;
    m_h = m_height;
    getUpdateVersionInfo();
    initBody();
    initHeader();
}

void UpdateVersionInfoWidget::getUpdateVersionInfo() {
    m_entries.clear();
    // The name is stored already translated, and addParaItem later recognises the release notes by
    // that same translated text.
    const auto add = [this](const char *key, const QString &value) {
        m_entries.append(QVariantMap{{"name", g_curLangManager.text(key)}, {"value", value}});
    };
    if (g_isRemoteUpdate) {
        // One local copy serves all the entries, so version, time and notes come from the same
        // call.
        const MachineLatestBetaInfo info = machineLatestBetaInfo();
        qCDebug(lcGui) << "UpdateVersionInfoWidget::getUpdateVersionInfo: version is " << "v" + runningVersion();
        add("updateVerUpdateVer", "v" + info.tag_name);
        add("remoteUpdateReleaseTime", info.published_at);
        add("remoteUpdateUpdateContent", info.html_zh_cn);
        updatePkgVersion = "v" + info.tag_name;
        qCDebug(lcGui) << "version is " << updatePkgVersion;
        qCDebug(lcGui) << "g_machineLatestBetaInfo.published_at is " << info.published_at;
        qCDebug(lcGui) << "g_machineLatestBetaInfo.html_zh_cn is " << info.html_zh_cn;
    } else {
        add("updateVerCurVer", "v" + runningVersion());
        add("updateVerUpdateVer", "v" + updatePkgVersion);
        qCDebug(lcGui) << "version is " << updatePkgVersion;
    }
}

void UpdateVersionInfoWidget::initBody() {
    const VersionInfoLayout l = versionInfoLayout(m_w, m_h, m_headerHeight, m_entries.size(), g_isHorizontal);
    // These members must be set before the loop and the footer call below, which read them.
    m_bodyH = l.bodyH;
    m_notesW = l.notesW;
    m_notesH = l.notesH;
    // The height passed ends where the body ends, not at the bottom of the screen, so that the
    // footer has its own strip.
    m_body = printscreen::body(m_root, m_w, m_headerHeight + l.bodyH, m_headerHeight);
    lv_obj_set_style_bg_color(m_body, g_themeColorConfig.bodyBgColor, 0);
    // A floating object is left out of its parent's layout and does not move when the parent
    // scrolls.
    lv_obj_add_flag(m_body, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_flex_flow(m_body, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_row(m_body, static_cast<lv_coord_t>(l.gap), 0);
    lv_obj_set_style_pad_column(m_body, static_cast<lv_coord_t>(l.gap), 0);
    lv_obj_set_style_pad_top(m_body, static_cast<lv_coord_t>(l.gap), 0);
    lv_obj_set_style_pad_left(m_body, static_cast<lv_coord_t>(l.padLeft), 0);
    for (const QVariant &entry : qAsConst(m_entries)) {
        const QVariantMap e = entry.toMap();
        // The byte arrays last only until the call returns; the labels copy their text, so nothing
        // points at them afterwards.
        addParaItem(e.value("name").toString().toUtf8().constData(), e.value("value").toString().toUtf8().constData(),
                    static_cast<short>(l.entryW), static_cast<short>(l.entryH));
    }
    initFooterBody(static_cast<short>(l.buttonW), m_headerHeight);
}

// An ordinary entry becomes one row of bar, name, colon and value. The notes entry gets only bar,
// name and colon in its row, and its value goes into a separate area added to the body after it.
void UpdateVersionInfoWidget::addParaItem(const char *name, const char *value, short w, short h) {
    const bool notes = QString::fromUtf8(name) == g_curLangManager.text("remoteUpdateUpdateContent");
    lv_obj_t *box = printscreen::area(m_body, w, h);
    lv_obj_t *bar = lv_obj_create(box);
    lv_obj_remove_style_all(bar);
    lv_obj_set_size(bar, 2, static_cast<lv_coord_t>(h * 9 / 10));
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(bar, g_themeColorConfig.textColor, 0);
    lv_obj_align(bar, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_t *nameLabel = oneLineLabel(box, name);
    lv_obj_t *colon = oneLineLabel(box, ":");
    if (notes) {
        qCDebug(lcGui) << "paraName = " << name;
        // The width is only valid after a layout update. The name keeps its own width unless that
        // exceeds the row width less 10.
        lv_obj_update_layout(nameLabel);
        lv_obj_set_width(nameLabel, static_cast<lv_coord_t>(std::min<int>(lv_obj_get_width(nameLabel), w - 10)));
    } else {
        lv_obj_t *valueLabel = oneLineLabel(box, value);
        // Both labels need their real widths before the row can be divided between them.
        lv_obj_update_layout(box);
        const DetailRowWidths widths = balanceDetailRow(w, lv_obj_get_width(nameLabel), lv_obj_get_width(valueLabel));
        lv_obj_set_width(nameLabel, static_cast<lv_coord_t>(widths.name));
        lv_obj_set_width(valueLabel, static_cast<lv_coord_t>(widths.value));
        // Aligning to another object sets the position once and does not follow later changes, so
        // the widths are fixed first and the parts are then placed from left to right.
        lv_obj_align_to(nameLabel, bar, LV_ALIGN_OUT_RIGHT_MID, 5, 0);
        lv_obj_align_to(colon, nameLabel, LV_ALIGN_OUT_RIGHT_MID, 2, 0);
        lv_obj_align_to(valueLabel, colon, LV_ALIGN_OUT_RIGHT_MID, 2, 0);
        return;
    }
    lv_obj_align_to(nameLabel, bar, LV_ALIGN_OUT_RIGHT_MID, 5, 0);
    lv_obj_align_to(colon, nameLabel, LV_ALIGN_OUT_RIGHT_MID, 2, 0);
    // The notes wrap inside an area of their own that scrolls vertically when they are taller.
    m_notes = lv_obj_create(m_body);
    lv_obj_remove_style_all(m_notes);
    lv_obj_set_size(m_notes, static_cast<lv_coord_t>(m_notesW), static_cast<lv_coord_t>(std::max(1, m_notesH)));
    lv_obj_set_scroll_dir(m_notes, LV_DIR_VER);
    lv_obj_t *text = lv_label_create(m_notes);
    lv_obj_add_style(text, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_long_mode(text, LV_LABEL_LONG_WRAP);
    // The text is 10 narrower than its area and starts 5 from the left, which leaves 5 on both
    // sides: 440 in an area of 450.
    lv_obj_set_width(text, static_cast<lv_coord_t>(m_notesW - 10));
    lv_obj_set_style_text_align(text, LV_TEXT_ALIGN_LEFT, 0);
    lv_label_set_text(text, value);
    lv_obj_align(text, LV_ALIGN_TOP_LEFT, 5, 5);
}

void UpdateVersionInfoWidget::initFooterBody(short w, short h) {
    // The footer takes the height left by title bar and body, and at least 1.
    m_footer = printscreen::area(m_root, m_w, std::max(1, m_h - m_bodyH - m_headerHeight));
    lv_obj_align(m_footer, LV_ALIGN_TOP_LEFT, 0, static_cast<lv_coord_t>(m_headerHeight + m_bodyH));
    m_button = lv_btn_create(m_footer);
    lv_obj_set_size(m_button, w, h);
    lv_obj_set_style_radius(m_button, 4, 0);
    const QByteArray text = g_curLangManager.text("updateVerUpgrade").toUtf8();
    lv_obj_t *label = lv_button_custom(m_button, w, 0, w - 20, text.constData(), 0, nullptr, 0);
    // The colour is set only if the helper returned a label.
    if (label != nullptr) {
        lv_obj_set_style_text_color(label, g_themeColorConfig.textColor, 0);
    }
    lv_obj_center(m_button);
    lv_obj_add_event_cb(m_button, select_clicked_Btn_event_cb, LV_EVENT_CLICKED, nullptr);
}

void UpdateVersionInfoWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("updateVerInfo").toStdString(), "");
}

void UpdateVersionInfoWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }

void UpdateVersionInfoWidget::select_clicked_Btn_event_cb(lv_event_t *e) {
    qCDebug(lcGui) << "UpdateVersionInfoWidget::select_clicked_Btn_event_cb, enter UpdateDownloadWidget";
    // A click counts only if the release position check accepts it for this button; otherwise the
    // screen stays.
    if (BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        requestShowScreen(EN_WIDGET_UPDATE_DOWNLOAD);
    }
}
