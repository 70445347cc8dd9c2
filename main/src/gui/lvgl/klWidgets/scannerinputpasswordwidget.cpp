/*
 * Asks for the access code on a digit keypad and opens the serial-number scanner screen when it
 * matches. A tap on the box row hides the prompt and shows the keypad; the keypad hands its
 * outcome to keypadResult, which swaps the two back, compares the text with the configured code,
 * and either shows an error or fills the boxes and requests the next screen. Typing goes into the
 * keypad's own field, not into the boxes.
 */
#include "klWidgets/scannerinputpasswordwidget.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <cstdlib>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "screenrow.h"
#include "ui_keyboard.h"
#include "ui_theme.h"

namespace {

constexpr int kDefaultAccessCode = 8649;

}  // namespace

SCREEN_ROW(ScannerInputPasswordWidget, EN_WIDGET_SCANNER_INPUT_PASSWORD, "scanner_code")

ScannerInputPasswordWidget::ScannerInputPasswordWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, true);
    initBody();
    m_header.init(m_root, return_event_cb, "", "");
    // Comes after the header because it measures the title bar, and after the body so that the
    // keypad, a later child of m_root, is drawn over it.
    initKeypad();
}

ScannerInputPasswordWidget::~ScannerInputPasswordWidget() {
    kl_set_keyboard_digital_cb({});  // the keypad's result callback is process-wide: it must not outlive us
}

// Read from the settings at each keypad result; the widget keeps no copy that could go stale.
int ScannerInputPasswordWidget::accessCode() {
    return readUiConfig("scannerAccessCode", kDefaultAccessCode).toInt();
}

void ScannerInputPasswordWidget::initBody() {
    lv_obj_t *body = lv_obj_create(m_root);
    m_body = body;
    lv_obj_remove_style_all(body);
    // A panel 480 wide gives the full 260, one 272 wide gives 256, so a margin stays on narrow
    // panels.
    const lv_coord_t bodyW = std::min<lv_coord_t>(260, static_cast<lv_coord_t>(m_width - 16));
    lv_obj_set_size(body, bodyW, 110);
    lv_obj_align(body, LV_ALIGN_BOTTOM_MID, 0, -m_height / 4);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t *prompt = lv_label_create(body);
    lv_obj_add_style(prompt, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_width(prompt, std::min<lv_coord_t>(224, bodyW));
    lv_obj_set_style_text_align(prompt, LV_TEXT_ALIGN_LEFT, 0);
    // A long translation scrolls on one line instead of wrapping: the body is only 110 high and
    // must still hold the 16 gap and the 44 high row under the prompt.
    lv_label_set_long_mode(prompt, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_label_set_text(prompt, g_curLangManager.text("conWLANPleInputPasswd").toUtf8().constData());
    lv_obj_align(prompt, LV_ALIGN_TOP_MID, 0, 0);

    lv_obj_t *row = lv_obj_create(body);
    lv_obj_remove_style_all(row);
    // Four boxes of 44 take 176 of the 224, and the space-between alignment turns the other 48
    // into three gaps of 16.
    lv_obj_set_size(row, std::min<lv_coord_t>(224, bodyW), 44);
    lv_obj_align_to(row, prompt, LV_ALIGN_OUT_BOTTOM_MID, 0, 16);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // Row and boxes each need the click handler: LVGL sends a click to the object touched and does
    // not bubble it by default, so a tap in a gap reaches only the row.
    lv_obj_add_flag(row, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_event_cb(row, show_keypad_event_cb, LV_EVENT_CLICKED, this);
    for (lv_obj_t *&box : m_boxes) {
        box = lv_textarea_create(row);
        lv_obj_add_style(box, &ui_theme_style[UiStyle::Label], 0);
        lv_obj_set_size(box, 44, 44);
        lv_textarea_set_one_line(box, true);
        lv_obj_set_style_text_align(box, LV_TEXT_ALIGN_CENTER, 0);
        lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_add_event_cb(box, show_keypad_event_cb, LV_EVENT_CLICKED, this);
    }
}

void ScannerInputPasswordWidget::initKeypad() {
    // A panel not taller than the keypad would lose its title bar (and the return button) under it: there the
    // keypad stands below the bar, with lower keys.
    lv_obj_update_layout(m_header.headObj());
    // LVGL sizes objects lazily, so the layout update above has to run before this height is read.
    // With a panel 240 high and a bar of 40, room and keypad are 200 and the keys get 156; with
    // 280 or more room left the keypad is 240 and the keys 184.
    const lv_coord_t room = static_cast<lv_coord_t>(m_height - lv_obj_get_height(m_header.headObj()));
    const lv_coord_t keypadH = std::min<lv_coord_t>(240, room);
    // The keys' area starts in the field's band (its top margin is empty), so the keys keep the height of their
    // symbols.
    const lv_coord_t keysH = keypadH < 240 ? static_cast<lv_coord_t>(keypadH - 44) : 184;
    m_keypad = lv_obj_create(m_root);
    lv_obj_add_style(m_keypad, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_set_size(m_keypad, 222, keypadH);
    lv_obj_set_style_pad_all(m_keypad, 0, 0);  // the keys take the keypad's whole width
    lv_obj_align(m_keypad, keypadH < 240 ? LV_ALIGN_BOTTOM_RIGHT : LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_clear_flag(m_keypad, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(m_keypad, LV_OBJ_FLAG_HIDDEN);

    QString placeholder = g_curLangManager.text("conWLANPleInputPasswd");
    // The prompt's text serves as placeholder too, without its colon, be it the ASCII or the
    // full-width one.
    placeholder.remove(':').remove(QStringLiteral("\uFF1A"));
    m_keypadText = lv_textarea_create(m_keypad);
    lv_obj_add_style(m_keypadText, &ui_theme_style[UiStyle::Label], 0);
    lv_textarea_set_one_line(m_keypadText, true);
    lv_textarea_set_max_length(m_keypadText, 64);
    lv_obj_set_width(m_keypadText, 184);
    lv_obj_set_style_text_align(m_keypadText, LV_TEXT_ALIGN_LEFT, 0);
    lv_textarea_set_placeholder_text(m_keypadText, placeholder.toUtf8().constData());
    lv_obj_align(m_keypadText, LV_ALIGN_TOP_MID, 0, 9);

    lv_obj_t *keys = lv_obj_create(m_keypad);
    lv_obj_remove_style_all(keys);
    // Brings the sizes up to date before the content width is read; the keys are laid out from
    // that number.
    lv_obj_update_layout(m_keypad);
    const lv_coord_t keysW = lv_obj_get_content_width(m_keypad);  // inside the keypad's border
    lv_obj_set_size(keys, keysW, keysH);
    lv_obj_align(keys, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    kl_set_keboard_digital(keysW, keysH, keys, m_keypadText);
    kl_set_keyboard_digital_cb([this](int code, std::string text) { keypadResult(code, text); });
}

// Closes the keypad whatever the outcome. Only code 1 with some text counts as an entry; anything
// else just brings the prompt back.
void ScannerInputPasswordWidget::keypadResult(int code, const std::string &text) {
    lv_obj_add_flag(m_keypad, LV_OBJ_FLAG_HIDDEN);
    lv_obj_clear_flag(m_body, LV_OBJ_FLAG_HIDDEN);
    if (code != 1 || text.empty()) {
        return;
    }
    const int wanted = accessCode();
    // Leading digits only, so "08649" is the code and a text without digits is 0.
    if (std::strtol(text.c_str(), nullptr, 10) != wanted) {
        lv_msgbox_custom_onlyText(nullptr, "Password Error", 100, 32, lv_color_hex(0xD71345));
        return;
    }
    // The boxes are filled from the configured number, not from the typed text, so leading zeros
    // do not shift the digits. A code of 123 fills three boxes and empties the fourth; of a longer
    // one the first four digits show.
    const std::string digits = std::to_string(wanted);
    for (size_t i = 0; i < 4; ++i) {
        const std::string one = i < digits.size() ? digits.substr(i, 1) : "";
        lv_textarea_set_text(m_boxes[i], one.c_str());
    }
    requestShowScreen(EN_WIDGET_SCANNER_INPUT_DISPLAY);
}

void ScannerInputPasswordWidget::return_event_cb(lv_event_t *e) {
    returnOnClick(e);
}

// Keypad and body are shown in turn: keypadResult undoes both flags, and code that hides the
// keypad elsewhere must show m_body again.
void ScannerInputPasswordWidget::show_keypad_event_cb(lv_event_t *e) {
    auto *self = static_cast<ScannerInputPasswordWidget *>(lv_event_get_user_data(e));
    lv_obj_clear_flag(self->m_keypad, LV_OBJ_FLAG_HIDDEN);
    lv_obj_add_flag(self->m_body, LV_OBJ_FLAG_HIDDEN);
}
