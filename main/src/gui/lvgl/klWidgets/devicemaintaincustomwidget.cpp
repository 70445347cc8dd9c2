#include "klWidgets/devicemaintaincustomwidget.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>

#include "config/cuslangmanager.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "screenrecord.h"
#include "klWidgets/maintainparts.h"
#include "screenrow.h"
#include "ui_keyboard.h"
#include "ui_theme.h"
#include "logging.h"

MaintainConfigInfo mt_setCusInfo;
int usedTime_r = 0;
int usedTime_a = 0;
int usedTime_f = 0;

namespace {

using maintainparts::plainBox;
using maintainparts::pressedTextColour;
using maintainparts::textLabel;

struct Part {
    int min, max;
    int MaintainConfigInfo::*factory;
    int MaintainConfigInfo::*user;
};

const Part kParts[3] = {
    {100, 300, &MaintainConfigInfo::releaseFilmTime, &MaintainConfigInfo::userReleaseFilmTime},
    {240, 450, &MaintainConfigInfo::airFilterTime, &MaintainConfigInfo::userAirFilterTime},
    {100, 500, &MaintainConfigInfo::feedSystemTime, &MaintainConfigInfo::userFeedSystemTime},
};

int indexOf(lv_obj_t *textarea) {
    const auto it = g_itemIndex_map.find(textarea);
    return it == g_itemIndex_map.end() ? -1 : it->second;
}

void setCursorVisible(lv_obj_t *textarea, bool visible) {
    if (textarea != nullptr) {
        lv_obj_set_style_opa(textarea, visible ? LV_OPA_COVER : LV_OPA_TRANSP, LV_PART_CURSOR);
    }
}

}  // namespace

SCREEN_ROW(DeviceMaintainCustomWidget, EN_WIDGET_DEVICE_MAINTAIN_CUSTOM, "maintain_custom")

DeviceMaintainCustomWidget::DeviceMaintainCustomWidget(short w, short h, lv_obj_t *parent)
    : BasicWidget(nullptr, true) {
    Q_UNUSED(parent);
    set_ui_size(w, h, false);
    m_unit = (g_isHorizontal ? h : w) * 10 / 48;
    m_margin = m_unit * 20 / 100;
    screenOwnerAttach(this);
    initItemData();
    initBody();
    initHeader();
}

DeviceMaintainCustomWidget::~DeviceMaintainCustomWidget() {
    screenOwnerDetach(this);
}

void DeviceMaintainCustomWidget::hideAllCursors() {
    for (lv_obj_t *ta : m_textAreas) {
        setCursorVisible(ta, false);
    }
}

// The shared list holds the same items as maps, as the screen base expects; the rows are built from m_rows.
void DeviceMaintainCustomWidget::setItemData(const QString &name, int value) {
    g_itemList.append(QVariantMap{{"name", name}, {"value", value}});
    ValueRow row;
    row.name = name;
    row.value = value;
    m_rows.add(std::move(row));
}

void DeviceMaintainCustomWidget::initItemData() {
    g_itemList.clear();
    g_itemIndex_map.clear();
    m_rows.clear();
    KLController::getMaintainConfigPara(mt_setCusInfo);
    usedTime_r = mt_setCusInfo.userReleaseFilmTime - mt_setCusInfo.releaseFilmTimeLeft;
    usedTime_a = mt_setCusInfo.userAirFilterTime - mt_setCusInfo.airFilterTimeLeft;
    // Taken in both layouts: a save in landscape keeps the feed system's hours left.
    usedTime_f = mt_setCusInfo.userFeedSystemTime - mt_setCusInfo.feedSystemTimeLeft;
    setItemData(g_curLangManager.text("maintCustomPageFEP"), mt_setCusInfo.userReleaseFilmTime);
    setItemData(g_curLangManager.text("maintCustomPageAirFilter"), mt_setCusInfo.userAirFilterTime);
    if (!g_isHorizontal) {
        setItemData(g_curLangManager.text("feedSysSetFeedSystem"), mt_setCusInfo.userFeedSystemTime);
    }
}

void DeviceMaintainCustomWidget::initBody() {
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, m_headerHeight);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(body, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(body, clicked_hide_kb_event_cb, LV_EVENT_CLICKED, nullptr);
    if (small()) {
        lv_obj_set_style_pad_ver(body, 4, 0);  // a small panel needs the height for the rows
    }
    lv_obj_update_layout(body);

    const int rowW = m_width - (g_isHorizontal ? 4 : 2) * m_margin;
    m_itemList = plainBox(body);
    lv_obj_set_size(m_itemList, rowW, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(m_itemList, LV_FLEX_FLOW_COLUMN_WRAP);
    // A small panel keeps the gaps short so the rows and OK fit on it together.
    const int rows = m_rows.size();
    const int gaps = g_isHorizontal ? rows - 1 : 2 * (rows - 1);  // portrait rows have dividers between them
    const int free = lv_obj_get_content_height(body) - 3 * m_margin - m_headerHeight - rows * rowHeight() -
                     (g_isHorizontal ? 0 : 2 * (rows - 1));
    const int gap = gaps > 0 ? std::max(2, std::min(m_margin, free / gaps)) : m_margin;
    lv_obj_set_style_pad_row(m_itemList, static_cast<lv_coord_t>(gap), 0);
    lv_obj_align(m_itemList, LV_ALIGN_TOP_MID, 0, m_margin);
    for (int i = 0; i < m_rows.size(); ++i) {
        if (i > 0 && !g_isHorizontal) {
            addHorizontalLineItem(m_itemList, rowW, 2);
        }
        const ValueRow &item = *m_rows.at(i);
        addMaintainItemCom(m_itemList, item.name, "", item.value, i);
    }
    lv_obj_update_layout(m_itemList);
    m_listY = lv_obj_get_y(m_itemList);

    m_okBtn = lv_btn_create(body);
    lv_obj_add_style(m_okBtn, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_set_size(m_okBtn, std::min(240, rowW), m_headerHeight);
    lv_obj_t *okLabel = textLabel(m_okBtn, g_curLangManager.text("maintCustomPageOk"));
    lv_obj_center(okLabel);
    lv_obj_align(m_okBtn, LV_ALIGN_BOTTOM_MID, 0, -m_margin);
    lv_obj_add_event_cb(m_okBtn, sure_btn_event_cb, LV_EVENT_ALL, nullptr);

    m_keyboard = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_keyboard);
    // Opaque: the rows it covers do not show between its keys.
    lv_obj_set_style_bg_color(m_keyboard, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_set_style_bg_opa(m_keyboard, LV_OPA_COVER, 0);
    // Never so low that the delete key's symbol is cut.
    const int keyboardH = std::max((g_isHorizontal ? 2 : 3) * m_unit, kl_keyboard_abc_min_height());
    lv_obj_set_size(m_keyboard, m_width, keyboardH);
    lv_obj_align(m_keyboard, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_add_flag(m_keyboard, LV_OBJ_FLAG_HIDDEN);
    kl_set_keboard_abc(m_width, keyboardH, m_keyboard, m_textAreas[0]);
}

void DeviceMaintainCustomWidget::addMaintainItemCom(lv_obj_t *parent, const QString &name, const QString &empty,
                                                    int value, int index) {
    Q_UNUSED(empty);
    const int rowW = m_width - (g_isHorizontal ? 4 : 2) * m_margin;
    const int boxH = inputHeight();
    lv_obj_t *row = plainBox(parent);
    lv_obj_add_flag(row, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(row, clicked_hide_kb_event_cb, LV_EVENT_CLICKED, nullptr);

    lv_obj_t *nameLabel = textLabel(row, name);
    lv_obj_t *reset = lv_btn_create(row);
    lv_obj_add_style(reset, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_t *resetLabel = textLabel(reset, g_curLangManager.text("maintCustomPageReset"));
    lv_obj_update_layout(resetLabel);
    const int resetTextW = lv_obj_get_width(resetLabel);
    // Name, field and reset side by side where the row holds all three; else the name above the other two.
    const int wideResetW = std::max(120, resetTextW + 16);
    const bool sideBySide =
        g_isHorizontal && lv_obj_get_width(nameLabel) + 160 + wideResetW + 2 * m_margin <= rowW;
    const int resetW =
        sideBySide ? wideResetW : std::min(rowW / 2, std::max(m_unit * 12 / 10, resetTextW + 16));
    lv_obj_set_size(row, rowW, rowHeight(sideBySide));
    lv_obj_set_size(reset, resetW, boxH);
    lv_obj_center(resetLabel);
    lv_obj_t *box =
        addTextareaInputItem(row, sideBySide ? 160 : rowW - resetW - m_margin, boxH, value, index);
    lv_obj_add_event_cb(reset, reset_btn_event_cb, LV_EVENT_CLICKED, textArea(index));
    m_resetBtns[index] = reset;
    if (sideBySide) {
        lv_obj_align(nameLabel, LV_ALIGN_LEFT_MID, 0, 0);
        lv_obj_align(reset, LV_ALIGN_RIGHT_MID, 0, 0);
        lv_obj_align_to(box, reset, LV_ALIGN_OUT_LEFT_MID, -m_margin, 0);
    } else {
        lv_obj_align(nameLabel, LV_ALIGN_TOP_LEFT, 0, 0);
        lv_obj_align(box, LV_ALIGN_BOTTOM_LEFT, 0, 0);
        lv_obj_align(reset, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    }
}

lv_obj_t *DeviceMaintainCustomWidget::addTextareaInputItem(lv_obj_t *parent, int width, int height, int value,
                                                           int index) {
    lv_obj_t *box = plainBox(parent);
    lv_obj_set_size(box, width, height);
    lv_obj_set_style_radius(box, 8, 0);
    lv_obj_set_style_border_width(box, 2, 0);
    lv_obj_set_style_border_color(box, g_themeColorConfig.btnBorderColor, 0);
    lv_obj_set_style_border_opa(box, LV_OPA_COVER, 0);

    lv_obj_t *ta = lv_textarea_create(box);
    lv_obj_set_size(ta, width - 40, height - 4);
    lv_obj_align(ta, LV_ALIGN_LEFT_MID, 2, 0);
    lv_obj_add_style(ta, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_opa(ta, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(ta, 0, 0);
    lv_textarea_set_one_line(ta, true);
    lv_textarea_set_max_length(ta, 3);
    lv_textarea_set_accepted_chars(ta, "0123456789");
    lv_textarea_set_cursor_click_pos(ta, false);
    lv_textarea_set_text(ta, QString::number(value).toUtf8().constData());
    setCursorVisible(ta, false);
    // The keyboard is built after the rows: the handler finds it through the screen.
    lv_obj_add_event_cb(ta, textarea_kb_event_cb, LV_EVENT_CLICKED, nullptr);
    lv_obj_add_event_cb(ta, textarea_kb_event_cb, LV_EVENT_LAYOUT_CHANGED, nullptr);
    lv_obj_add_event_cb(ta, changed_textarea_txt_event_cb, LV_EVENT_VALUE_CHANGED, nullptr);
    g_itemIndex_map[ta] = index;
    m_textAreas[index] = ta;

    lv_obj_t *unit = textLabel(box, "h");
    lv_obj_align(unit, LV_ALIGN_RIGHT_MID, -8, 0);
    return box;
}

int DeviceMaintainCustomWidget::inputHeight() const {
    return std::min(44, m_unit * 3 / 4);
}

bool DeviceMaintainCustomWidget::small() const {
    return m_unit < 72;
}

// A stacked row: the name's line above the field; on a small panel no taller than that.
int DeviceMaintainCustomWidget::rowHeight(bool sideBySide) const {
    if (sideBySide) {
        return 70;
    }
    const int needed = lv_font_get_line_height(ui_freetype_font[3].font) + 4 + inputHeight();
    return small() ? needed : std::max(needed, m_unit * 14 / 10);
}

void DeviceMaintainCustomWidget::addHorizontalLineItem(lv_obj_t *parent, int width, int height) {
    maintainparts::dividerLine(parent, width, height);
}

void DeviceMaintainCustomWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("maintCustomPageCustomSet").toStdString(), "");
}

void DeviceMaintainCustomWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }

void DeviceMaintainCustomWidget::changedItemLayout(bool restore) {
    if (m_itemList == nullptr) {
        return;
    }
    lv_obj_set_y(m_itemList, restore ? m_listY : static_cast<lv_coord_t>(m_listY - m_height / 5));
}

// On a small panel the keyboard covers more than the lowest field: the list moves up from its place until
// the chosen field stands above the keyboard.
void DeviceMaintainCustomWidget::raiseAboveKeyboard(lv_obj_t *ta) {
    lv_obj_set_y(m_itemList, m_listY);
    lv_obj_update_layout(m_root);
    lv_area_t field;
    lv_area_t keyboard;
    lv_obj_get_coords(lv_obj_get_parent(ta), &field);
    lv_obj_get_coords(m_keyboard, &keyboard);
    const int cover = field.y2 + 4 - keyboard.y1;
    if (cover > 0) {
        lv_obj_set_y(m_itemList, static_cast<lv_coord_t>(m_listY - cover));
    }
}

void DeviceMaintainCustomWidget::textarea_kb_event_cb(lv_event_t *e) {
    auto *self = screenOwner<DeviceMaintainCustomWidget>(e);
    if (self == nullptr) {
        return;
    }
    lv_obj_t *ta = lv_event_get_target(e);
    const int index = indexOf(ta);
    if (lv_event_get_code(e) == LV_EVENT_CLICKED) {
        self->hideAllCursors();
        setCursorVisible(ta, true);
        changedTextareaItem(ta);
        if (self->m_keyboard != nullptr) {
            lv_obj_clear_flag(self->m_keyboard, LV_OBJ_FLAG_HIDDEN);
        }
        if (self->small() && self->m_keyboard != nullptr) {
            self->raiseAboveKeyboard(ta);
        } else if (index == 2 && !g_isHorizontal) {
            self->changedItemLayout(false);
        }
        return;
    }
    // The keyboard's Enter hides the keyboard before it reports; other layout changes of the field do not count.
    if (self->m_keyboard != nullptr && !lv_obj_has_flag(self->m_keyboard, LV_OBJ_FLAG_HIDDEN)) {
        return;
    }
    setCursorVisible(ta, false);
    if (index == 1 || index == 2 || self->small()) {
        self->changedItemLayout(true);
    }
}

void DeviceMaintainCustomWidget::changed_textarea_txt_event_cb(lv_event_t *e) {
    lv_obj_t *ta = lv_event_get_target(e);
    QString text = QString::fromUtf8(lv_textarea_get_text(ta));
    if (!text.startsWith('0')) {
        return;
    }
    while (text.startsWith('0')) {
        text.remove(0, 1);
    }
    lv_textarea_set_text(ta, text.toUtf8().constData());
}

int DeviceMaintainCustomWidget::textarea_checked_data_event_cb(lv_obj_t *textarea, int minimum, int maximum) {
    if (textarea == nullptr) {
        return -1;
    }
    const int value = std::clamp(QString::fromUtf8(lv_textarea_get_text(textarea)).toInt(), minimum, maximum);
    lv_textarea_set_text(textarea, QString::number(value).toUtf8().constData());
    return value;
}

void DeviceMaintainCustomWidget::change_remaintime_func() {
    const int used[3] = {usedTime_r, usedTime_a, usedTime_f};
    int *left[3] = {&mt_setCusInfo.releaseFilmTimeLeft, &mt_setCusInfo.airFilterTimeLeft,
                    &mt_setCusInfo.feedSystemTimeLeft};
    for (int i = 0; i < 3; ++i) {
        *left[i] = std::max(0, mt_setCusInfo.*kParts[i].user - used[i]);
    }
}

void DeviceMaintainCustomWidget::sure_btn_event_cb(lv_event_t *e) {
    const lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_PRESSED || code == LV_EVENT_RELEASED) {
        pressedTextColour(e);
        return;
    }
    auto *self = screenOwner<DeviceMaintainCustomWidget>(e);
    if (code != LV_EVENT_CLICKED || self == nullptr) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        const int value = textarea_checked_data_event_cb(self->m_textAreas[i], kParts[i].min, kParts[i].max);
        if (value >= 0 && value != mt_setCusInfo.*kParts[i].user) {
            mt_setCusInfo.*kParts[i].user = value;
            self->m_changed = true;
        }
    }
    if (!self->m_changed) {
        return;
    }
    self->m_changed = false;
    change_remaintime_func();
    KLController::saveCustomMaintainSetData(mt_setCusInfo);
    qCDebug(lcGui) << "userReleaseFilmTime = " << mt_setCusInfo.userReleaseFilmTime << "userAirFilterTime = "
             << mt_setCusInfo.userAirFilterTime << "userFeedSystemTime = " << mt_setCusInfo.userFeedSystemTime;
}

void DeviceMaintainCustomWidget::reset_btn_event_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    if (!BasicWidget::getReleaseCoordExistCom(btn)) {
        return;
    }
    auto *ta = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    const int index = indexOf(ta);
    if (index < 0 || index > 2) {
        return;
    }
    const Part &part = kParts[index];
    const int shown = textarea_checked_data_event_cb(ta, part.min, part.max);
    const int factory = mt_setCusInfo.*part.factory;
    if (shown == factory) {
        return;
    }
    mt_setCusInfo.*part.user = factory;
    lv_textarea_set_text(ta, QString::number(factory).toUtf8().constData());
    qCDebug(lcGui) << "str : " << factory;
    change_remaintime_func();
    KLController::saveCustomMaintainSetData(mt_setCusInfo);
}

void DeviceMaintainCustomWidget::clicked_hide_kb_event_cb(lv_event_t *e) {
    if (lv_event_get_target(e) != lv_event_get_current_target(e)) {
        return;  // a click on one of the row's controls
    }
    auto *self = screenOwner<DeviceMaintainCustomWidget>(e);
    if (self == nullptr || self->m_keyboard == nullptr ||
        lv_obj_has_flag(self->m_keyboard, LV_OBJ_FLAG_HIDDEN)) {
        return;
    }
    lv_obj_add_flag(self->m_keyboard, LV_OBJ_FLAG_HIDDEN);
    self->hideAllCursors();
    self->changedItemLayout(true);
}
