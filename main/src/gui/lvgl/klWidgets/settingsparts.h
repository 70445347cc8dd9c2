// Pieces the accessory settings screens (vat clean time, time-lapse, air purifier, pre-heat, resin feed)
// share: the outlined "-" / "+" step buttons, the switch picture with its ON/OFF text, and show/hide.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <string>

#include "customcontrols.h"
#include "lvgl.h"
#include "ui_keyboard.h"

namespace settingsparts {

using ::setShown;  // the shared controls' one
// An outlined square step button with text ("-" or "+"); it takes the highlight colour while pressed. click
// runs on LV_EVENT_CLICKED with userData.
lv_obj_t *stepButton(lv_obj_t *parent, const char *text, int size, lv_event_cb_t click, void *userData = nullptr);
// The value box between the step buttons: a dark outlined box with a centred label (returned).
lv_obj_t *valueBox(lv_obj_t *parent, int w, int h, lv_obj_t **label);
// The switch of a settings row: a clickable area w x h with the switch picture and, when withText, "ON" /
// "OFF" beside it. The area's user data is null; click runs on LV_EVENT_CLICKED.
struct SwitchArea {
    lv_obj_t *area = nullptr;
    lv_obj_t *icon = nullptr;
    lv_obj_t *text = nullptr;
};
SwitchArea switchArea(lv_obj_t *parent, int w, int h, bool on, bool withText, lv_event_cb_t click);
void showSwitch(const SwitchArea &s, bool on);
// A slider row w x h: "-" on the left, the slider with its title, value ("%d") and unit in the middle, "+" on
// the right. The range is [min, max] when min is below max, else [0, 65535]; the value is held inside it.
// The step buttons carry the slider as user data; changed runs after every change the row makes.
struct SliderRow {
    lv_obj_t *row = nullptr;
    lv_obj_t *slider = nullptr;
    lv_obj_t *minusBtn = nullptr;
    lv_obj_t *plusBtn = nullptr;
};
SliderRow sliderRow(lv_obj_t *parent, int w, int h, const std::string &title, int value, const char *unit, int min,
                    int max);
// Moves the slider by delta within its range and shows its value.
void sliderStep(lv_obj_t *slider, int delta);
// Shows the slider's value in its value label.
void showSliderValue(lv_obj_t *slider);
// A text button in the accent colour with the translation of key; with pressLook its text takes the normal
// text colour while pressed (pressTextLook).
lv_obj_t *textButton(lv_obj_t *parent, const char *key, int w, int h, lv_event_cb_t click, bool pressLook);
void pressTextLook(lv_event_t *e);
// A caption label in the theme's text style.
lv_obj_t *caption(lv_obj_t *parent, const std::string &text, int w);
// The keys of the product's group in the factory copy of the machine-parameter file, as whole numbers (0 when
// missing or not whole). The group is the environment's "product" without "-" and without one trailing "R".
// False (logged with the file's path) when the copy cannot be read.
bool factoryInts(const QStringList &keys, QMap<QString, int> &out);
// The digit keypad of a value box: a panel 222 x 240 at the right edge of root, hidden, with a one-line text
// area (placeholder, at most 64 characters) above the digit keys, which hand ESC (0) / OK (1) and the typed
// text to result. The text area sits above the keys, not over their top row.
struct Keypad {
    lv_obj_t *panel = nullptr;
    lv_obj_t *input = nullptr;
};
Keypad digitKeypad(lv_obj_t *root, const QString &placeholder, const KeyboardResultCb &result);
// The leading decimal integer of typed text ("12.5" gives 12, "-5" gives -5); false when there is none.
bool leadingInt(const std::string &text, int &out);

}  // namespace settingsparts
