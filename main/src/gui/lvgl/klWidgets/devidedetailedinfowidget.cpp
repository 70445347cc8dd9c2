/*
 * Collects the device's details as name and value pairs and lays them out as rows, two columns in
 * landscape and one in portrait. The constructor sets the order: initItemData refills the shared
 * g_itemList, initBody makes one row per entry through addItemDetailMsg, and initHeader adds the
 * title with its way back. Each row measures its labels, has balanceDetailRow share out the width,
 * then trims the value to the room really left. The details are read once, at construction.
 */
#include "klWidgets/devidedetailedinfowidget.h"

#include <QVariantMap>

#include <algorithm>

#include "config/cuslangmanager.h"
#include "klcontroller_system.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "config/usercustominfo.h"

namespace {


// Text wider than its label scrolls round, so addItemDetailMsg may set a width below the text's
// own without losing any of it.
lv_obj_t *rowLabel(lv_obj_t *row, const char *text) {
    lv_obj_t *label = lv_label_create(row);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_label_set_text(label, text);
    return label;
}

}  // namespace

// At rowWidth 600 the shares are 200 and 360. A name of 150 with a value of 500 lends 200 - 150 -
// 10 = 40, so the value gets 400. A name of 260 with a value of 300 may borrow min(360 - 300 - 10,
// 60) = 50 and gets 250. If both are too long, neither borrows and they get 200 and 360.
DetailRowWidths balanceDetailRow(int rowWidth, int nameNatural, int valueNatural) {
    const int nameMax = rowWidth * 20 / 60;
    const int valueMax = rowWidth * 36 / 60;
    DetailRowWidths out{nameNatural, valueNatural};
    const bool cut = nameNatural > nameMax;
    const int overflow = cut ? nameNatural - nameMax : 0;
    if (cut) {
        out.name = nameMax;
    }
    if (valueNatural > valueMax) {
        const int loan = cut ? 0 : std::max(0, nameMax - out.name - 10);
        out.value = valueMax + loan;
    } else if (cut) {
        const int loan = std::max(0, std::min(valueMax - valueNatural - 10, overflow));
        out.name = nameMax + loan;
    }
    return out;
}

SCREEN_ROW(DevideDetailedInfoWidget, EN_WIDGET_DEVICE_DETAIL_INFO, "device_detail")

DevideDetailedInfoWidget::DevideDetailedInfoWidget(short w, short h, lv_obj_t *parent)
    : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_w = m_width;
    m_h = m_height;
    initItemData();
    initBody();
    initHeader();
}

void DevideDetailedInfoWidget::initItemData() {
    // Both globals may still hold another screen's entries, so they are emptied before this
    // screen's rows go in.
    g_itemList.clear();
    g_itemIndex_map.clear();
    const QVariantMap msg = systemfront::deviceDetails();
    const struct {
        const char *label;  // translation key, or null for the fixed "ID"
        const char *entry;
    } rows[] = {
        {"detailPageModel", "machineName"},
        {"detailPageTel", "strTel"},
        {nullptr, "strSNUM"},
        {"detailPageMail", "strEmail"},
        {"detailPageCurVer", "strVersion"},
        {"detailPageWebSite", "strWebsite"},
    };
    // An entry absent from msg still makes a row, with an empty value.
    for (const auto &row : rows) {
        setItemData(row.label ? g_curLangManager.text(row.label) : QStringLiteral("ID"),
                    msg.value(row.entry).toString());
    }
    // A customised build shows the address only if its IPAddress flag is set, so the list has six
    // or seven rows.
    if (!g_userCustomInfo.isCustom || g_userCustomInfo.IPAddress) {
        setItemData(g_curLangManager.text("detailPageIpAddr"), msg.value("ipAddr").toString());
    }
}

void DevideDetailedInfoWidget::setItemData(const QString &name, const QString &value) {
    g_itemList.append(QVariantMap{{"name", name}, {"value", value}});
}

void DevideDetailedInfoWidget::initBody() {
    lv_style_t *listStyle = ui_layout_style(UiLayoutStyle::DetailList);
    lv_style_set_pad_left(listStyle, 5);
    lv_style_set_pad_top(listStyle, 5);
    lv_style_set_pad_row(listStyle, 0);
    lv_style_set_pad_column(listStyle, 5);
    m_list = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_list);
    lv_obj_add_style(m_list, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_add_style(m_list, listStyle, 0);
    // A floating object is left out of its parent's layout, so the alignment below the header
    // holds.
    lv_obj_add_flag(m_list, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_color(m_list, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_align(m_list, LV_ALIGN_TOP_LEFT, 0, m_headerHeight);
    lv_obj_set_flex_flow(m_list, LV_FLEX_FLOW_ROW_WRAP);
    for (const QVariant &item : qAsConst(g_itemList)) {
        const QVariantMap row = item.toMap();
        addItemDetailMsg(m_list, row.value("name").toString().toUtf8().constData(),
                         row.value("value").toString().toUtf8().constData());
    }
}

void DevideDetailedInfoWidget::addItemDetailMsg(lv_obj_t *parent, const char *name, const char *value) {
    const bool land = g_isHorizontal;
    // For a width of 480 the margin m is 100 * 20 / 100 = 20 and a portrait row is 440 wide. In
    // landscape the 15 px taken off cover the left padding and the column gap of 5 each, with 5 to
    // spare.
    const int m = ((m_w * 10) / 48) * 20 / 100;
    const int rowW = land ? (m_w - 15) / 2 : m_w - 2 * m;
    // Portrait rows share the body's height, so every row of the list shows.
    const int rows = std::max(1, static_cast<int>(g_itemList.size()));
    // Four landscape lines of two columns hold the seven possible rows.
    const int rowH = land ? (m_h - 50) / 4 : std::min(90, (m_h - m_headerHeight - 2 * m) / rows);
    const int s = land ? 4 : 8;

    lv_obj_t *row = lv_obj_create(parent);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, rowW, rowH);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t *bar = lv_obj_create(row);
    lv_obj_add_style(bar, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_size(bar, rowW / 60, rowH / 3);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(bar, g_themeColorConfig.accentColor, 0);
    lv_obj_set_style_radius(bar, 1, 0);
    lv_obj_align(bar, LV_ALIGN_LEFT_MID, 0, 0);

    lv_obj_t *nameLabel = rowLabel(row, name);
    lv_obj_t *colon = rowLabel(row, ":");
    lv_obj_t *valueLabel = rowLabel(row, value);
    lv_obj_set_style_text_align(valueLabel, LV_TEXT_ALIGN_LEFT, 0);
    // LVGL works out sizes lazily; without this call the widths read next would not yet be those
    // of the texts.
    lv_obj_update_layout(row);
    const DetailRowWidths widths =
        balanceDetailRow(rowW, lv_obj_get_width(nameLabel), lv_obj_get_width(valueLabel));
    lv_obj_set_width(nameLabel, widths.name);
    lv_obj_set_width(valueLabel, widths.value);
    // lv_obj_align_to places an object once and does not follow later changes, so the widths are
    // set first and the chain runs from left to right.
    lv_obj_align_to(nameLabel, bar, LV_ALIGN_OUT_RIGHT_MID, s, 0);
    lv_obj_align_to(colon, nameLabel, LV_ALIGN_OUT_RIGHT_MID, s / 2, 0);
    lv_obj_align_to(valueLabel, colon, LV_ALIGN_OUT_RIGHT_MID, s, 0);
    // The value scrolls within what the row has left after the name and the colon.
    lv_obj_update_layout(row);
    // The shares leave out the bar, the gaps and the colon. In a 440 px row with both texts too
    // long, the value is given 264 but starts at 7 + 8 + 146 + 4 + 8 = 173 plus the colon's width,
    // so it is cut to the remainder.
    const int left = rowW - lv_obj_get_x(valueLabel);
    if (left > 0 && left < widths.value) {
        lv_obj_set_width(valueLabel, static_cast<lv_coord_t>(left));
    }
}

void DevideDetailedInfoWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("detailPageDetails").toStdString(), "");
}

void DevideDetailedInfoWidget::return_event_cb(lv_event_t *e) {
    returnOnClick(e);
}
