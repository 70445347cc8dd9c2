// The themed controls screens create instead of styling widgets themselves: the button filler with its six
// layouts, the modal message box, the short-lived text box, the slider with its labels, the switch, the
// progress arc and the modal waiting box. GUI thread only.
#pragma once

#include "lvgl.h"

// Class of the waiting box's backdrop: a plain object, 100 % x 100 % by default.
extern const lv_obj_class_t lv_waiting_backdrop_class;

// Shows or hides obj; a null obj is left alone.
void setShown(lv_obj_t *obj, bool shown);

// Fills btn with a text, an icon or both in layout `type` (0 text, 1 icon, 2 icon over text, 3 text over
// icon, 4 icon left of text, 5 text left, icon right; any other value as 2). Returns the text label, or null
// for type 1 and for a null button. btnWidth is not used.
lv_obj_t *lv_button_custom(lv_obj_t *btn, int btnWidth, int iconSize, int textWidth, const char *text, int type,
                           const char *imgSrc, int offset);
// A label's text too wide for its one line goes on as many lines as height holds (centred), so a narrow panel
// shows it whole; a text that would need more lines, or a word wider than the line, keeps its long mode.
void lv_label_wrap_where_it_fits(lv_obj_t *label, int height);
// Whether text wrapped at width in font breaks only where lines may break: at blanks and between East Asian
// letters, as a label breaks them. A run of other letters wider than width would be broken inside a word.
bool lv_text_breaks_between_words(const char *text, const lv_font_t *font, lv_coord_t letterSpace, int width);
// Places the icon holder and the text label of btn by the layout table of lv_button_custom (types 2 to 5).
void lv_btn_custom_btnType_img(lv_obj_t *btn, lv_obj_t *holder, lv_obj_t *label, int type, int offset);

// A modal box with the text and 1 to 3 buttons; its parent is the backdrop it made when parent is null.
// A click on a button records its index and bubbles to the box.
lv_obj_t *lv_msgbox_custom_Item(lv_obj_t *parent, const char *text, const char *const *btnTexts, int btnCount,
                                bool horizontal);
// Index of the message-box button clicked last (0 until one is).
int lv_msgbox_custom_get_btn_id();
// Width of each button for a box of boxWidth with btnCount buttons; -1 for a count below 1.
int lv_msgbox_checked_btn_width(int boxWidth, int btnCount);
// A text box that goes away by itself after 100 ms (with its own backdrop when parent is null).
void lv_msgbox_custom_onlyText(lv_obj_t *parent, const char *text, int, int height, lv_color_t labelBg);

// A slider w wide at the bottom of parent, with title, value and unit labels above it. The slider's user data
// is the value label, whose user data is the unit label.
lv_obj_t *lv_slider_custom(lv_obj_t *parent, int width, int height, const char *title, int value, const char *unit,
                           bool tenths);
lv_obj_t *lv_switch_custom(lv_obj_t *parent, int, int, bool checked);
// A progress arc with a percentage label and a done mark; one at a time.
lv_obj_t *lv_arc_bar_custom(lv_obj_t *parent, int size, int startAngle, int endAngle, int minValue, int maxValue);

void lv_waiting_style_init(int pad, int radius);
// A spinner picture (PNG still, GIF animated) centred in holder, scaled down to side; null for another source.
lv_obj_t *lv_waiting_spinner(lv_obj_t *holder, const char *spinnerSrc, int side);
// A modal box with a spinner picture (PNG still, GIF animated) and a text; returns the box.
lv_obj_t *lv_waiting_label_custom(lv_obj_t *parent, bool horizontal, const char *text, const char *spinnerSrc);
// Deletes obj, or its parent when closeParent is set.
void lv_waiting_label_close(lv_obj_t *obj, bool closeParent);
