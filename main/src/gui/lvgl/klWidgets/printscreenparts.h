// Pieces the print and parameter screens share: the body under the title bar, the modal boxes they keep one
// handle per kind for, and translated texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lvgl.h"

namespace printscreen {

std::string trKey(const char *key);
// The body container below the title bar of a screen w x h, in the body background colour.
lv_obj_t *body(lv_obj_t *root, int w, int h, int headerHeight);
// The font of the theme's standard label (the font parent shows when the theme has none loaded).
const lv_font_t *labelFont(lv_obj_t *parent);
// A plain, non-scrolling container of the given size on parent.
lv_obj_t *area(lv_obj_t *parent, int w, int h);
// The print screens' panel: a black area with rounded corners and a border of the given width and colour.
lv_obj_t *blackBox(lv_obj_t *parent, int w, int h, int radius, int border, uint32_t borderColor);
// The body below the title bar split into an upper area of three quarters and a lower one of a quarter.
struct UpperLower {
    lv_obj_t *upper;
    lv_obj_t *lower;
};
UpperLower upperLowerBody(lv_obj_t *root, int w, int h, int headerHeight);
// A modal box with the translated text and buttons; cb gets its clicks with userData.
lv_obj_t *openBox(const char *textKey, const std::vector<const char *> &buttonKeys, lv_event_cb_t cb,
                  void *userData = nullptr);
// The same with a text already in the current language.
lv_obj_t *openTextBox(const std::string &text, const std::vector<const char *> &buttonKeys, lv_event_cb_t cb,
                      void *userData = nullptr);
// Deletes an open box with its backdrop and forgets it.
void closeBox(lv_obj_t *&box);
// A box's click handlers also see clicks on the box itself; only a button's answers.
bool fromButton(lv_event_t *e);
// Background of a pressed (checked colour) or released (button colour) row or button.
void pressedLook(lv_obj_t *obj, bool down);
// A text button w x h on parent in the accent colour; click runs on a click.
lv_obj_t *textButton(lv_obj_t *parent, const char *text, int w, int h, lv_event_cb_t click);

}  // namespace printscreen
