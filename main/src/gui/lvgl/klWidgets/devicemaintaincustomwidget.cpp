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

// The least field on one line: three digits and the unit.
constexpr int kOneLineMinBoxW = 100;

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
    lv_obj_set_width(row, rowW);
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
    lv_obj_set_size(reset, resetW, boxH);
    lv_obj_center(resetLabel);
    const int boxW = sideBySide ? 160 : rowW - resetW - m_margin;
    addTextareaInputItem(row, boxW, boxH, value, index);
    lv_obj_add_event_cb(reset, reset_btn_event_cb, LV_EVENT_CLICKED, textArea(index));
    m_resetBtns[index] = reset;
    m_rowForms[index] = {row, nameLabel, boxW, sideBySide};
    placeRow(index, false);
}

// A row as built, or on one line (the name, then the field; the reset button away) for the keyboard: on a
// panel too low for the name above the field and the keyboard below them.
void DeviceMaintainCustomWidget::placeRow(int index, bool oneLine) {
    const RowForm &form = m_rowForms[index];
    lv_obj_t *box = lv_obj_get_parent(m_textAreas[index]);
    lv_obj_t *reset = m_resetBtns[index];
    const int rowW = lv_obj_get_width(form.row);
    const int boxH = inputHeight();
    lv_label_set_long_mode(form.name, LV_LABEL_LONG_WRAP);
    lv_obj_set_width(form.name, LV_SIZE_CONTENT);
    lv_obj_update_layout(form.name);
    // On one line the field gives the name the room it needs, down to the room of three digits and the unit.
    const int nameW = lv_obj_get_width(form.name);
    const int boxW = oneLine ? std::clamp(rowW - nameW - m_margin, kOneLineMinBoxW, form.boxW) : form.boxW;
    lv_obj_set_size(form.row, rowW, oneLine ? boxH : rowHeight(form.sideBySide));
    lv_obj_set_width(box, boxW);
    lv_obj_set_width(m_textAreas[index], boxW - 40);
    if (oneLine) {
        lv_obj_add_flag(reset, LV_OBJ_FLAG_HIDDEN);
        lv_obj_align(box, LV_ALIGN_RIGHT_MID, 0, 0);
        if (nameW > rowW - boxW - m_margin) {  // still too long: it scrolls
            lv_obj_set_width(form.name, rowW - boxW - m_margin);
            lv_label_set_long_mode(form.name, LV_LABEL_LONG_SCROLL_CIRCULAR);
        }
        lv_obj_align(form.name, LV_ALIGN_LEFT_MID, 0, 0);
        return;
    }
    lv_obj_clear_flag(reset, LV_OBJ_FLAG_HIDDEN);
    if (form.sideBySide) {
        lv_obj_align(form.name, LV_ALIGN_LEFT_MID, 0, 0);
        lv_obj_align(reset, LV_ALIGN_RIGHT_MID, 0, 0);
        lv_obj_align_to(box, reset, LV_ALIGN_OUT_LEFT_MID, -m_margin, 0);
    } else {
        lv_obj_align(form.name, LV_ALIGN_TOP_LEFT, 0, 0);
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

// On a small panel the keyboard leaves room for one row above it: the chosen row stands alone at the list's
// place (the others and the dividers away), on one line where its name above the field would still reach the
// keyboard. Moving the list up instead slid the rows above, and on the landscape panel the chosen row's own
// name, under the title bar.
void DeviceMaintainCustomWidget::showChosenRowOnly(int index) {
    lv_obj_t *chosen = m_rowForms[index].row;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(m_itemList); ++i) {
        lv_obj_t *child = lv_obj_get_child(m_itemList, static_cast<int32_t>(i));
        if (child == chosen) {
            lv_obj_clear_flag(child, LV_OBJ_FLAG_HIDDEN);
        } else {
            lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN);
        }
    }
    lv_obj_set_y(m_itemList, m_listY);
    placeRow(index, false);
    lv_obj_update_layout(m_root);
    if (lv_obj_get_parent(m_textAreas[index])->coords.y2 + 4 > m_keyboard->coords.y1) {
        placeRow(index, true);
    }
}

// Every row back as built once the keyboard is gone.
void DeviceMaintainCustomWidget::showAllRows() {
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(m_itemList); ++i) {
        lv_obj_clear_flag(lv_obj_get_child(m_itemList, static_cast<int32_t>(i)), LV_OBJ_FLAG_HIDDEN);
    }
    for (int i = 0; i < 3; ++i) {
        if (m_textAreas[i] != nullptr) {
            placeRow(i, false);
        }
    }
    lv_obj_set_y(m_itemList, m_listY);
}

// The keyboard went away: the rows back as built; on a larger panel the list back at its place where it may
// have moved (the Enter of the air filter's or the feed system's field, a tap beside the fields).
void DeviceMaintainCustomWidget::keyboardGone(bool listMayHaveMoved) {
    if (small()) {
        showAllRows();
    } else if (listMayHaveMoved) {
        changedItemLayout(true);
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
        if (self->small() && self->m_keyboard != nullptr && index >= 0) {
            self->showChosenRowOnly(index);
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
    self->keyboardGone(index == 1 || index == 2);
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
    self->keyboardGone(true);
}
