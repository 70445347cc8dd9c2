/*
 * Builds the maintenance overview: a reminder switch and, while reminders are on, a row for each
 * listed part with its hours left, status icon, tip and reset button, then a button that opens the
 * custom interval screen. The constructor loads the record into mt_setInfo and the due flags into
 * m_data, turns them into m_rows, and only then builds the widgets from all three. The event
 * handlers work on that same record and on the widget pointers kept in m_data, so a reset updates
 * its row in place, while the switch asks for a rebuild. A reset changes the hours in memory only;
 * the switch, the two ways out and the destructor save the record.
 */
#include "klWidgets/devicemaintainsetwidget.h"

#include <QDebug>
#include <QSettings>

#include <algorithm>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klWidgets/maintainparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "config/uiglobals.h"

// The static handlers and the destructor share this record, and each construction of the screen
// loads it afresh. It is separate from mt_setCusInfo, the custom editor's own copy.
MaintainConfigInfo mt_setInfo;

namespace {

using maintainparts::plainBox;
using maintainparts::pressedTextColour;
using maintainparts::textLabel;

// Red marks a part that is due, green one that is not; a reset turns its row green without asking
// for the state again.
const char kRed[] = "S:redRoundIcon_28.png";
const char kGreen[] = "S:greenRoundIcon_28.png";

// Returns a pointer so that a reset can write through it. Any index other than 0 or 1 means the
// feed system, so callers must check the range themselves.
int *leftOf(MaintainConfigInfo &info, int index) {
    switch (index) {
        case 0: return &info.releaseFilmTimeLeft;
        case 1: return &info.airFilterTimeLeft;
        default: return &info.feedSystemTimeLeft;
    }
}

// The index order must match leftOf: the due check and the reset both pair the two functions by
// the same index.
int userIntervalOf(const MaintainConfigInfo &info, int index) {
    switch (index) {
        case 0: return info.userReleaseFilmTime;
        case 1: return info.userAirFilterTime;
        default: return info.userFeedSystemTime;
    }
}


// The hours-left group of a row: "Remaining", the hours in a rounded box (its label in *valueLabel), "h".
lv_obj_t *hoursLeft(lv_obj_t *parent, int value, lv_point_t box, int h, lv_obj_t **valueLabel) {
    // Only the height is fixed; the width follows the translated text, which is why addSmallItem
    // measures the group before placing the reset button beside it.
    lv_obj_t *group = plainBox(parent);
    lv_obj_set_size(group, LV_SIZE_CONTENT, static_cast<lv_coord_t>(h));
    lv_obj_set_flex_flow(group, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(group, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(group, 6, 0);
    textLabel(group, g_curLangManager.text("maintPageRemain"));
    // The box has a fixed size, so the "h" after it stays put when a reset changes the number of
    // digits.
    lv_obj_t *valueBox = plainBox(group);
    lv_obj_set_size(valueBox, box.x, box.y);
    lv_obj_set_style_radius(valueBox, 8, 0);
    lv_obj_set_style_bg_color(valueBox, g_themeColorConfig.btnBgColor, 0);
    lv_obj_set_style_bg_opa(valueBox, LV_OPA_COVER, 0);
    *valueLabel = textLabel(valueBox, QString::asprintf("%d", value));
    lv_obj_center(*valueLabel);
    textLabel(group, "h");
    return group;
}

// The text is null in portrait, where only the picture shows the state.
void setSwitchImage(lv_obj_t *img, lv_obj_t *text, bool on) {
    lv_img_set_src(img, on ? "S:switchIcon_checked.png" : "S:switchIcon_unchecked.png");
    if (text != nullptr) {
        lv_label_set_text(text, on ? "ON" : "OFF");
    }
}

}  // namespace

SCREEN_ROW(DeviceMaintainSetWidget, EN_WIDGET_DEVICE_MAINTAIN_SET, "maintain_set")

DeviceMaintainSetWidget::DeviceMaintainSetWidget(short w, short h, lv_obj_t *parent) : BasicWidget(nullptr, true) {
    Q_UNUSED(parent);
    set_ui_size(w, h, false);
    // Sizes scale with the height in landscape and the width in portrait. For 480 pixels the unit
    // is 100 and the margin 20; for 240 they are 50 and 10.
    m_unit = (g_isHorizontal ? h : w) * 10 / 48;
    m_margin = m_unit * 20 / 100;
    // The order matters: initItemData copies the hours out of mt_setInfo, and initBody needs the
    // finished rows, the due flags and the enable switch.
    getMaintainData();
    initItemData();
    initBody();
    initHeader();
}

DeviceMaintainSetWidget::~DeviceMaintainSetWidget() {
    // Leaving by any way keeps what a reset did (it has already lowered g_maintainStatus).
    KLController::saveMaintainSetData(mt_setInfo);
}

void DeviceMaintainSetWidget::getMaintainData() {
    KLController::getMaintainConfigPara(mt_setInfo);
    // Runs over all three parts, not over m_rows, which holds only two in landscape. A nonzero
    // state counts as due.
    for (int i = 0; i < 3; ++i) {
        m_data.due[i] = KLController::getMaintainSetDataState(*leftOf(mt_setInfo, i), userIntervalOf(mt_setInfo, i));
    }
}

void DeviceMaintainSetWidget::setItemData(const QString &name, const QString &tip, int value) {
    m_rows.add(MaintainOverviewRow{name, tip, value});
}

void DeviceMaintainSetWidget::initItemData() {
    // The shared lists are emptied for the screens that read them after this one; the rows are this screen's.
    g_itemList.clear();
    // The keys are button pointers, and resetButton passes matching ones to LVGL, so entries of
    // deleted buttons must not remain.
    g_itemIndex_map.clear();
    m_rows.clear();
    const QString tip = g_curLangManager.text("maintPageReplacementComponent");
    // The order of these calls sets the row index, which also selects the due flag, the stored
    // widgets and the case in leftOf. The feed system comes last, so leaving it out in landscape
    // does not shift the other two.
    setItemData(g_curLangManager.text("maintPageFEP"), tip, mt_setInfo.releaseFilmTimeLeft);
    setItemData(g_curLangManager.text("maintPageAirFilter"), tip, mt_setInfo.airFilterTimeLeft);
    if (!g_isHorizontal) {
        setItemData(g_curLangManager.text("feedSysSetFeedSystem"), tip, mt_setInfo.feedSystemTimeLeft);
    }
}

void DeviceMaintainSetWidget::initBody() {
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, m_headerHeight);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(body, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_all(body, static_cast<lv_coord_t>(m_margin), 0);
    // The switch row alone (reminders off) stands at the top, where it stands above the rows.
    if (g_isHorizontal || !mt_setInfo.maintainEnable) {
        lv_obj_set_flex_align(body, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        lv_obj_set_style_pad_row(body, static_cast<lv_coord_t>(m_margin), 0);
    } else {
        // Three rows, two dividers and the custom button fill a portrait body: fixed gaps would push the
        // button off the bottom, so the free height is spread between them instead.
        lv_obj_set_flex_align(body, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        // Gap and vertical padding are zero so that the even spacing has the whole free height to
        // share out.
        lv_obj_set_style_pad_row(body, 0, 0);
        lv_obj_set_style_pad_ver(body, 0, 0);
    }

    addItemCommponet(body, g_curLangManager.text("maintPageOpen"));
    // With reminders off, no rows and no custom button exist, so m_data.rows is not filled and
    // resetButton finds nothing.
    if (!mt_setInfo.maintainEnable) {
        return;
    }
    // The side margins come off the width: 800 by 480 in landscape leaves 800 - 4 * 20 = 720, a
    // portrait width of 480 leaves 440.
    const int rowW = m_width - (g_isHorizontal ? 4 : 2) * m_margin;
    lv_obj_t *rows = body;
    if (small()) {
        // A small panel cannot show every row's texts at once: the rows scroll between the switch and the
        // custom button, which stay in place.
        lv_obj_set_flex_align(body, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        // Replaces the padding chosen above, in landscape as well as portrait.
        lv_obj_set_style_pad_ver(body, 4, 0);
        lv_obj_set_style_pad_row(body, 4, 0);
        rows = plainBox(body);
        lv_obj_set_width(rows, rowW);
        // The list takes the height that the switch row and the custom button leave over; rows
        // beyond it are reached by scrolling.
        lv_obj_set_flex_grow(rows, 1);
        lv_obj_set_flex_flow(rows, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_pad_row(rows, 4, 0);
        lv_obj_add_flag(rows, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_set_scroll_dir(rows, LV_DIR_VER);
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        if (i > 0 && !g_isHorizontal) {
            addHorizontalLineItem(rows, rowW, 2);
        }
        const MaintainOverviewRow &item = *m_rows.at(i);
        addMaintainItemCom(rows, item.name, item.tip, item.value, i);
    }
    // The width is capped by the row: a portrait panel 240 wide has rows of 220, so the button is
    // 220 and not 240.
    addCustomItemCom(body, std::min(240, rowW), small() ? 36 : m_headerHeight);
}

// The limit falls between 345 pixels (unit 71, small) and 346 (unit 72, not small), measured on
// the side the unit is taken from.
bool DeviceMaintainSetWidget::small() const {
    return m_unit < 72;
}

void DeviceMaintainSetWidget::addItemCommponet(lv_obj_t *parent, const QString &text) {
    const int rowW = m_width - (g_isHorizontal ? 4 : 2) * m_margin;
    // At least 52 in portrait, the height of the switch area below: a unit of 50 would otherwise
    // cut it.
    const int rowH = g_isHorizontal ? 60 : std::max(m_unit, 52);
    lv_obj_t *row = plainBox(parent);
    lv_obj_set_size(row, rowW, rowH);
    lv_obj_t *label = textLabel(row, text);
    lv_obj_align(label, LV_ALIGN_LEFT_MID, 0, 0);

    // The row holds the switch picture whole on a small panel too.
    m_switchArea = plainBox(row);
    lv_obj_set_size(m_switchArea, g_isHorizontal ? 150 : 90, 52);
    lv_obj_align(m_switchArea, LV_ALIGN_RIGHT_MID, 0, 0);
    // The whole area takes the tap, since LVGL images and labels are not clickable by default.
    lv_obj_add_flag(m_switchArea, LV_OBJ_FLAG_CLICKABLE);
    m_switchImg = lv_img_create(m_switchArea);
    lv_obj_align(m_switchImg, LV_ALIGN_RIGHT_MID, 0, 0);
    if (g_isHorizontal) {
        m_switchText = textLabel(m_switchArea, "");
        lv_obj_align(m_switchText, LV_ALIGN_LEFT_MID, 0, 0);
    }
    setSwitchImage(m_switchImg, m_switchText, mt_setInfo.maintainEnable);
    lv_obj_add_event_cb(m_switchArea, switch_event_cb_handler, LV_EVENT_CLICKED, this);
}

void DeviceMaintainSetWidget::addMaintainItemCom(lv_obj_t *parent, const QString &name, const QString &tip,
                                                 int value, int index) {
    const bool landscape = g_isHorizontal;
    const int rowW = m_width - (landscape ? 4 : 2) * m_margin;
    const int rowH = landscape ? 90 : m_unit * 14 / 10;
    if (small()) {
        addSmallItem(parent, rowW, name, tip, value, index);
        return;
    }
    lv_obj_t *row = plainBox(parent);
    lv_obj_set_size(row, rowW, rowH);

    lv_obj_t *tipLabel = lv_label_create(row);
    lv_obj_add_style(tipLabel, &ui_theme_style[UiStyle::PlainText], 0);
    lv_obj_set_style_text_color(tipLabel, g_themeColorConfig.textColor, 0);
    lv_label_set_text(tipLabel, tip.toUtf8().constData());
    // The tip is created even when the part is not due, so that the reset handler has a label to
    // hide in either case.
    if (!m_data.due[index]) {
        lv_obj_add_flag(tipLabel, LV_OBJ_FLAG_HIDDEN);
    }

    lv_obj_t *nameLabel = textLabel(row, name);

    lv_obj_t *valueLabel = nullptr;
    lv_obj_t *group = hoursLeft(row, value, {70, 34}, 40, &valueLabel);

    lv_obj_t *icon = lv_img_create(row);
    lv_img_set_src(icon, m_data.due[index] ? kRed : kGreen);

    lv_obj_t *reset = lv_btn_create(row);
    lv_obj_add_style(reset, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_set_size(reset, landscape ? 120 : m_unit * 12 / 10, landscape ? 44 : m_unit / 2);
    lv_obj_t *resetLabel = textLabel(reset, g_curLangManager.text("maintPageReset"));
    lv_obj_center(resetLabel);
    // The handler gets the page data shared by all rows, and the map entry below tells it which
    // row was meant. The pointer leads into this widget, which must therefore outlive the button.
    lv_obj_add_event_cb(reset, select_reset_btn_event_cb, LV_EVENT_CLICKED, &m_data);
    g_itemIndex_map[reset] = index;

    if (landscape) {
        lv_obj_align(tipLabel, LV_ALIGN_TOP_LEFT, 0, 0);
        lv_obj_align(nameLabel, LV_ALIGN_LEFT_MID, 0, 8);
        lv_obj_align(group, LV_ALIGN_LEFT_MID, rowW * 30 / 100, 8);
        lv_obj_align(icon, LV_ALIGN_RIGHT_MID, -150, 8);
        lv_obj_align(reset, LV_ALIGN_RIGHT_MID, 0, 8);
    } else {
        lv_obj_align(nameLabel, LV_ALIGN_TOP_LEFT, 0, 4);
        lv_obj_align(group, LV_ALIGN_LEFT_MID, 0, 0);
        // LVGL works out this position once from where the group stands now, so the group must be
        // aligned first.
        lv_obj_align_to(icon, group, LV_ALIGN_OUT_RIGHT_MID, 16, 0);
        lv_obj_align(reset, LV_ALIGN_RIGHT_MID, 0, 0);
        lv_obj_align(tipLabel, LV_ALIGN_BOTTOM_MID, 0, -2);
    }
    // Kept for the reset handler, which changes these three widgets directly.
    m_data.rows[index] = {icon, valueLabel, tipLabel};
}

// A row of a small panel in lines: the name with the status icon, the hours left with the reset button
// (below them where one line is too short), and the tip.
void DeviceMaintainSetWidget::addSmallItem(lv_obj_t *parent, int rowW, const QString &name,
                                           const QString &tip, int value, int index) {
    lv_obj_t *row = plainBox(parent);
    lv_obj_set_size(row, rowW, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(row, 2, 0);
    const auto line = [row, rowW](int h) {
        lv_obj_t *l = plainBox(row);
        lv_obj_set_size(l, rowW, h);
        return l;
    };

    lv_obj_t *first = line(28);
    lv_obj_t *nameLabel = textLabel(first, name);
    lv_obj_align(nameLabel, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_t *icon = lv_img_create(first);
    lv_img_set_src(icon, m_data.due[index] ? kRed : kGreen);
    lv_obj_align(icon, LV_ALIGN_RIGHT_MID, 0, 0);

    lv_obj_t *second = line(34);
    lv_obj_t *valueLabel = nullptr;
    lv_obj_t *group = hoursLeft(second, value, {48, 30}, 34, &valueLabel);
    lv_obj_align(group, LV_ALIGN_LEFT_MID, 0, 0);

    lv_obj_t *reset = lv_btn_create(second);
    lv_obj_add_style(reset, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_t *resetLabel = textLabel(reset, g_curLangManager.text("maintPageReset"));
    // LVGL puts off layout, so without this call the widths read below would not be up to date.
    lv_obj_update_layout(row);
    const int resetW = std::max(m_unit * 12 / 10, static_cast<int>(lv_obj_get_width(resetLabel)) + 16);
    lv_obj_set_size(reset, resetW, 30);
    lv_obj_center(resetLabel);
    // With a unit of 50 and rows of 220, a reset text 70 wide makes the button 86. A group of 130
    // then needs 130 + 8 + 86 = 224, so the button moves to a line of its own. That line comes
    // before the tip because the tip is created later.
    if (lv_obj_get_width(group) + 8 + resetW > rowW) {
        lv_obj_set_parent(reset, line(32));
    }
    lv_obj_align(reset, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_add_event_cb(reset, select_reset_btn_event_cb, LV_EVENT_CLICKED, &m_data);
    g_itemIndex_map[reset] = index;

    lv_obj_t *tipLabel = lv_label_create(row);
    lv_obj_add_style(tipLabel, &ui_theme_style[UiStyle::PlainText], 0);
    lv_obj_set_style_text_color(tipLabel, g_themeColorConfig.textColor, 0);
    // Wrapping needs a fixed width. The row's height follows its content, and a hidden tip takes
    // no space, so the row shrinks when a reset hides it.
    lv_obj_set_width(tipLabel, rowW);
    lv_label_set_long_mode(tipLabel, LV_LABEL_LONG_WRAP);
    lv_label_set_text(tipLabel, tip.toUtf8().constData());
    if (!m_data.due[index]) {
        lv_obj_add_flag(tipLabel, LV_OBJ_FLAG_HIDDEN);
    }
    m_data.rows[index] = {icon, valueLabel, tipLabel};
}

void DeviceMaintainSetWidget::addCustomItemCom(lv_obj_t *parent, int width, int height) {
    m_customBtn = lv_btn_create(parent);
    lv_obj_add_style(m_customBtn, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_set_size(m_customBtn, width, height);
    lv_obj_t *label = textLabel(m_customBtn, g_curLangManager.text("maintPageCustom"));
    lv_obj_center(label);
    // Registered for all events because the handler also recolours the text on press and release.
    lv_obj_add_event_cb(m_customBtn, select_custom_btn_event_cb, LV_EVENT_ALL, nullptr);
}

void DeviceMaintainSetWidget::addHorizontalLineItem(lv_obj_t *parent, int width, int height) {
    maintainparts::dividerLine(parent, width, height);
}

void DeviceMaintainSetWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("maintPageSet").toStdString(), "");
}

// Searches the shared map by index and accepts only a button on this screen's root. Returns null
// where no such button exists, as for the feed system in landscape or with reminders off.
lv_obj_t *DeviceMaintainSetWidget::resetButton(int index) const {
    for (const auto &entry : g_itemIndex_map) {
        if (entry.second == index && lv_obj_get_screen(entry.first) == m_root) {
            return entry.first;
        }
    }
    return nullptr;
}

void DeviceMaintainSetWidget::return_event_cb(lv_event_t *e) {
    if (lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    KLController::saveMaintainSetData(mt_setInfo);
    requestReturn();
}

void DeviceMaintainSetWidget::switch_event_cb_handler(lv_event_t *e) {
    auto *self = static_cast<DeviceMaintainSetWidget *>(lv_event_get_user_data(e));
    // The flipped switch is saved before the rebuild is requested, because getMaintainData reads
    // the record back from KLController. The rebuild is needed because initBody creates the rows
    // only while reminders are on.
    mt_setInfo.maintainEnable = !mt_setInfo.maintainEnable;
    setSwitchImage(self->m_switchImg, self->m_switchText, mt_setInfo.maintainEnable);
    KLController::saveMaintainSetData(mt_setInfo);
    // The title bar's reminder follows the switch: off hides it, on shows it again for a part that is due.
    const MaintainPageData &data = self->m_data;
    g_maintainStatus = mt_setInfo.maintainEnable && (data.due[0] || data.due[1] || data.due[2]);
    requestRebuild();
}

void DeviceMaintainSetWidget::select_reset_btn_event_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    if (!BasicWidget::getReleaseCoordExistCom(btn)) {
        return;
    }
    // A button missing from the map or an index outside 0 to 2 is ignored; leftOf would otherwise
    // take it for the feed system.
    const auto it = g_itemIndex_map.find(btn);
    if (it == g_itemIndex_map.end() || it->second < 0 || it->second > 2) {
        return;
    }
    const int index = it->second;
    // A reset gives the part its full user interval again: with an interval of 300 and 12 hours
    // left, the record and the label both become 300.
    auto *data = static_cast<MaintainPageData *>(lv_event_get_user_data(e));
    *leftOf(mt_setInfo, index) = userIntervalOf(mt_setInfo, index);
    const MaintainPageData::Row &row = data->rows[index];
    lv_label_set_text(row.value, QString::asprintf("%d", *leftOf(mt_setInfo, index)).toUtf8().constData());
    lv_img_set_src(row.icon, kGreen);
    lv_obj_add_flag(row.tip, LV_OBJ_FLAG_HIDDEN);
    // Cleared before the status below is worked out, so resetting the last due part ends the
    // reminder, while another due part keeps it. The enable switch need not be tested here, since
    // reset buttons exist only while it is on.
    data->due[index] = 0;
    // Only the popup flag is written to the settings here; the new hours wait in mt_setInfo for
    // the next save.
    writeUiConfig([](QSettings &s) { s.setValue("currentMaintainPopup", false); });
    // The feed system counts in landscape too, where its row is not shown.
    g_maintainStatus = data->due[0] || data->due[1] || data->due[2];
}

void DeviceMaintainSetWidget::select_custom_btn_event_cb(lv_event_t *e) {
    const lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_PRESSED || code == LV_EVENT_RELEASED) {
        pressedTextColour(e);
        return;
    }
    if (code != LV_EVENT_CLICKED || !BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    // Saved before the editor is requested, because it loads its own copy of the record through
    // KLController and works out the used hours from the hours left.
    KLController::saveMaintainSetData(mt_setInfo);
    requestShowScreen(EN_WIDGET_DEVICE_MAINTAIN_CUSTOM);
}
