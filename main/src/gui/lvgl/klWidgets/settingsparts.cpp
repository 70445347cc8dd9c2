/*
 * Builds the controls that settings screens assemble their rows from and keeps what they show in
 * step with their state. A slider row ties its parts together through LVGL user data: the step
 * buttons carry the slider, the slider carries its value label, and that label carries the object
 * it is aligned to. Dragging and stepping therefore both end in showSliderValue(). The digit
 * keypad hands typed text to its caller's callback, while leadingInt() and factoryInts() turn text
 * and the factory file into whole numbers.
 */
#include "klWidgets/settingsparts.h"

#include <QDebug>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "customcontrols.h"
#include "devroot_qt.h"
#include "guiglobals.h"
#include "klWidgets/printscreenparts.h"
#include "ui_theme.h"
#include "logging.h"

namespace settingsparts {

namespace {
const char kSwitchOn[] = "S:switchIcon_checked.png";
const char kSwitchOff[] = "S:switchIcon_unchecked.png";

// Serves both the press and the release: an event code other than PRESSED gives the resting
// colour, so a button needs it registered for the two events.
void pressLook(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    const bool down = lv_event_get_code(e) == LV_EVENT_PRESSED;
    lv_obj_set_style_bg_color(btn, down ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor, 0);
}
}  // namespace

lv_obj_t *stepButton(lv_obj_t *parent, const char *text, int size, lv_event_cb_t click, void *userData) {
    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_set_size(btn, static_cast<lv_coord_t>(size), static_cast<lv_coord_t>(size));
    lv_button_custom(btn, size, 0, size - 8, text, 0, nullptr, 0);
    lv_obj_set_style_radius(btn, 10, 0);
    lv_obj_set_style_border_width(btn, 1, 0);
    lv_obj_set_style_border_color(btn, lv_color_hex(0xFFFFFF), 0);
    lv_obj_set_style_bg_color(btn, g_themeColorConfig.btnBgColor, 0);
    lv_obj_add_event_cb(btn, pressLook, LV_EVENT_PRESSED, nullptr);
    lv_obj_add_event_cb(btn, pressLook, LV_EVENT_RELEASED, nullptr);
    lv_obj_add_event_cb(btn, click, LV_EVENT_CLICKED, userData);
    return btn;
}

lv_obj_t *valueBox(lv_obj_t *parent, int w, int h, lv_obj_t **label) {
    lv_obj_t *box = lv_obj_create(parent);
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h));
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_color(box, lv_color_make(0x1F, 0x22, 0x27), 0);
    // Removing the styles above left the background transparent; without full opacity the colour
    // would not be seen.
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(box, 2, 0);
    lv_obj_set_style_border_width(box, 1, 0);
    lv_obj_set_style_border_color(box, lv_color_make(0x37, 0x3B, 0x43), 0);
    *label = lv_label_create(box);
    lv_obj_add_style(*label, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_center(*label);
    return box;
}

SwitchArea switchArea(lv_obj_t *parent, int w, int h, bool on, bool withText, lv_event_cb_t click) {
    SwitchArea s;
    s.area = lv_obj_create(parent);
    lv_obj_remove_style_all(s.area);
    lv_obj_set_size(s.area, static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h));
    lv_obj_clear_flag(s.area, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(s.area, LV_OBJ_FLAG_CLICKABLE);
    s.icon = lv_img_create(s.area);
    // A press on the picture has to land on the area, which is the object that carries the click
    // callback.
    lv_obj_clear_flag(s.icon, LV_OBJ_FLAG_CLICKABLE);
    if (withText) {
        s.text = lv_label_create(s.area);
        lv_obj_add_style(s.text, &ui_theme_style[UiStyle::Label], 0);
        lv_obj_set_style_bg_opa(s.text, LV_OPA_TRANSP, 0);
    }
    lv_obj_add_event_cb(s.area, click, LV_EVENT_CLICKED, nullptr);
    showSwitch(s, on);
    return s;
}

void showSwitch(const SwitchArea &s, bool on) {
    if (s.icon != nullptr) {
        lv_img_set_src(s.icon, on ? kSwitchOn : kSwitchOff);
        lv_obj_align(s.icon, LV_ALIGN_RIGHT_MID, 0, 0);
    }
    // An area built without text keeps a null text pointer, so the same call serves both kinds of
    // switch.
    if (s.text != nullptr) {
        lv_label_set_text(s.text, on ? "ON" : "OFF");
        lv_obj_align(s.text, LV_ALIGN_LEFT_MID, 0, 0);
    }
}

namespace {
void stepClicked(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    // The button's caption decides the direction, so its first child must be the label: "+" gives
    // 1 and any other text gives -1.
    sliderStep(static_cast<lv_obj_t *>(lv_event_get_user_data(e)),
               std::string(lv_label_get_text(lv_obj_get_child(btn, 0))) == "+" ? 1 : -1);
}
void sliderMoved(lv_event_t *e) { showSliderValue(lv_event_get_target(e)); }
}  // namespace

SliderRow sliderRow(lv_obj_t *parent, int w, int h, const std::string &title, int value, const char *unit, int min,
                    int max) {
    SliderRow r;
    // Between the step buttons a small panel leaves too little for the name and the value: there they take
    // the row's whole width above, and the bar with smaller buttons beside it takes the row's foot.
    const bool narrow = w - 2 * 48 - 24 < 200;
    // A row 300 wide leaves 300 - 96 - 24 = 180, under 200, so it is narrow: 32 pixel buttons and
    // a bar of 300 - 64 - 24 = 212. A row 480 wide keeps 48 pixel buttons and a bar of 360.
    const int btn = narrow ? 32 : 48;
    const int barW = w - 2 * btn - 24;
    r.row = lv_obj_create(parent);
    lv_obj_remove_style_all(r.row);
    lv_obj_set_size(r.row, static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h));
    lv_obj_clear_flag(r.row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *middle = lv_obj_create(r.row);
    lv_obj_remove_style_all(middle);
    lv_obj_set_size(middle, static_cast<lv_coord_t>(narrow ? w : barW), static_cast<lv_coord_t>(h));
    lv_obj_clear_flag(middle, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_center(middle);
    r.slider = lv_slider_custom(middle, narrow ? w : barW, h, title.c_str(), value, unit, false);
    if (narrow) {
        // The control was made at the full row width for the sake of its texts; only the bar is
        // shortened afterwards, to leave both ends of the foot to the buttons.
        lv_obj_set_width(r.slider, static_cast<lv_coord_t>(barW));
        lv_obj_align(r.slider, LV_ALIGN_BOTTOM_MID, 0, -8);
    }
    if (min < max) {
        lv_slider_set_range(r.slider, min, max);
    } else {
        lv_slider_set_range(r.slider, 0, 65535);
    }
    // LVGL holds a value to the range in force when it is set, so the range has to come first.
    lv_slider_set_value(r.slider, value, LV_ANIM_OFF);
    lv_obj_add_event_cb(r.slider, sliderMoved, LV_EVENT_VALUE_CHANGED, nullptr);
    // The buttons stand level with the bar.
    const int btnY = narrow ? -(8 + 14 - btn / 2) : -10;
    // In a narrow row btnY is -(8 + 14 - 16) = -6, which puts the button's middle 6 + 16 = 22
    // pixels above the foot: the bar's offset of 8 and 14 more. In a wide row it is 10 + 24 = 34
    // pixels.
    r.minusBtn = stepButton(r.row, "-", btn, stepClicked, r.slider);
    lv_obj_align(r.minusBtn, LV_ALIGN_BOTTOM_LEFT, 0, static_cast<lv_coord_t>(btnY));
    r.plusBtn = stepButton(r.row, "+", btn, stepClicked, r.slider);
    lv_obj_align(r.plusBtn, LV_ALIGN_BOTTOM_RIGHT, 0, static_cast<lv_coord_t>(btnY));
    return r;
}

void sliderStep(lv_obj_t *slider, int delta) {
    if (slider != nullptr) {
        // LVGL clamps the sum to the slider's range, so a step at either end changes nothing.
        // Setting a value from code sends no VALUE_CHANGED event, which is why the label is
        // refreshed by hand below.
        lv_slider_set_value(slider, lv_slider_get_value(slider) + delta, LV_ANIM_OFF);
        showSliderValue(slider);
    }
}

void showSliderValue(lv_obj_t *slider) {
    auto *value = static_cast<lv_obj_t *>(lv_obj_get_user_data(slider));
    if (value != nullptr) {
        lv_label_set_text_fmt(value, "%d", static_cast<int>(lv_slider_get_value(slider)));
        // The label's width changes with its digits and this alignment is worked out once per
        // call, so it is repeated after each new text to keep the label's right edge against its
        // anchor.
        lv_obj_align_to(value, static_cast<lv_obj_t *>(lv_obj_get_user_data(value)), LV_ALIGN_OUT_LEFT_TOP, 0, 0);
    }
}

void pressTextLook(lv_event_t *e) {
    // The colour goes on the label, taken to be the button's first child; a button without
    // children is left alone.
    lv_obj_t *label = lv_obj_get_child(lv_event_get_target(e), 0);
    if (label != nullptr) {
        const bool down = lv_event_get_code(e) == LV_EVENT_PRESSED;
        lv_obj_set_style_text_color(label, down ? g_themeColorConfig.textColor : g_themeColorConfig.accentColor, 0);
    }
}

lv_obj_t *textButton(lv_obj_t *parent, const char *key, int w, int h, lv_event_cb_t click, bool pressLook) {
    lv_obj_t *btn = printscreen::textButton(parent, printscreen::trKey(key).c_str(), w, h, click);
    // Here pressLook is the bool parameter, which hides the function of the same name above; the
    // handler attached is pressTextLook.
    if (pressLook) {
        lv_obj_add_event_cb(btn, pressTextLook, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, pressTextLook, LV_EVENT_RELEASED, nullptr);
    }
    return btn;
}

lv_obj_t *caption(lv_obj_t *parent, const std::string &text, int w) {
    lv_obj_t *label = lv_label_create(parent);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_opa(label, LV_OPA_TRANSP, 0);
    lv_obj_set_width(label, static_cast<lv_coord_t>(w));
    // Text wider than w scrolls round in one line instead of wrapping, which is why the width has
    // to be fixed.
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_label_set_text(label, text.c_str());
    return label;
}

bool factoryInts(const QStringList &keys, QMap<QString, int> &out) {
    const QString path = devicePath("/usr/bin/Tessaron/torvemachine-bak.ini");
    QFile file(path);
    // Opened only to learn whether it can be read: QSettings would take a missing file as an empty
    // one and yield 0 for each key. On failure out is left untouched.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcGui) << path + " file open fail";
        return false;
    }
    file.close();
    QString group = qEnvironmentVariable("product").remove('-');
    // Tested after the dashes are gone, so "AB-12R" and "AB12-R" both give the group "AB12".
    if (group.endsWith('R')) {
        group.chop(1);
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(group);
    for (const QString &key : keys) {
        out[key] = settings.value(key, 0).toInt();
    }
    return true;
}

Keypad digitKeypad(lv_obj_t *root, const QString &placeholder, const KeyboardResultCb &result) {
    constexpr int kW = 222;
    // A panel not taller than the keypad would have the title bar's icons and return button over the field:
    // there the keypad stands below the bar, with a lower field and lower keys that keep the height of their
    // symbols.
    lv_obj_update_layout(root);
    // LVGL works out sizes lazily; the height is dependable only because the layout was updated
    // just before.
    const int screenH = lv_obj_get_height(root);
    const int room = screenH - ui_get_header_height(screenH, g_isHorizontal);
    const int kH = std::min(240, room);
    // With 200 pixels of room the keys get 200 - 44 = 156 and the field 200 - 156 - 12 = 32. At
    // the full 240 they get 184 and 44. The 12 is a gap of 6 above the field and 6 below it.
    const int kKeysH = kH < 240 ? kH - 44 : 184;
    Keypad k;
    k.panel = lv_obj_create(root);
    lv_obj_add_style(k.panel, &ui_theme_style[UiStyle::KeypadBody], 0);
    lv_obj_set_style_pad_all(k.panel, 0, 0);
    lv_obj_set_size(k.panel, kW, kH);
    lv_obj_align(k.panel, kH < 240 ? LV_ALIGN_BOTTOM_RIGHT : LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_clear_flag(k.panel, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(k.panel, LV_OBJ_FLAG_HIDDEN);
    k.input = lv_textarea_create(k.panel);
    lv_obj_add_style(k.input, &ui_theme_style[UiStyle::Label], 0);
    lv_textarea_set_one_line(k.input, true);
    lv_textarea_set_max_length(k.input, 64);
    lv_obj_set_size(k.input, 184, kH - kKeysH - 12);
    lv_obj_align(k.input, LV_ALIGN_TOP_MID, 0, 6);
    lv_textarea_set_placeholder_text(k.input, placeholder.toUtf8().constData());
    // The keys take the panel's width inside its border.
    lv_obj_update_layout(k.panel);
    // The padding was set to 0 above, so only a border can make this less than the panel's 222.
    const int keysW = lv_obj_get_content_width(k.panel);
    lv_obj_t *keys = printscreen::area(k.panel, keysW, kKeysH);
    lv_obj_align(keys, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    kl_set_keboard_digital(keysW, kKeysH, keys, k.input);
    kl_set_keyboard_digital_cb(result);
    return k;
}

bool leadingInt(const std::string &text, int &out) {
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtol() sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would be taken for an overflow here.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin) {
        // No digits were read, as with empty text or "abc"; out keeps its old value.
        return false;
    }
    // A number too long for an int is as far out of any range as the limit it is pinned to.
    out = errno == ERANGE || v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
    return true;
}

}  // namespace settingsparts
