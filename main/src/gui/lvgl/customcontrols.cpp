/*
 * Builds the composite controls the screens share out of plain LVGL objects: captioned buttons,
 * message boxes, short-lived text boxes, sliders, switches, an arc bar and a waiting box. A
 * builder hands back the object its caller goes on working with, while the styling comes from the
 * theme tables and LVGL owns the objects. A modal control called without a parent gets its own
 * dimmed backdrop on the top layer, and that backdrop has to be deleted together with the control.
 * File statics hold what outlasts a call: the last message-box button clicked, the newest arc
 * bar's label and tick, and the waiting and switch styles. None of it is locked, so it has to run
 * on the thread that runs LVGL.
 */
#include "customcontrols.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui_theme.h"

namespace {

// 153 of 255 is 60 % black, so the screen behind stays visible but dimmed.
constexpr lv_opa_t kBackdropOpa = 153;
// Long enough to read a short message (a tenth of a second showed it for a frame or two).
constexpr uint32_t kTextBoxLifeMs = 2000;
// Handed to the buttons as event user data, which keeps only the pointer, so the strings must live
// for the whole run. The message box's limit of three buttons matches this table.
const char *const kBtnIds[] = {"0", "1", "2"};

// Keeps its value after a box is gone; it is 0 until the first click of the run.
int g_msgboxBtnId = 0;
lv_obj_t *g_arcBarPercentLabel = nullptr;
lv_obj_t *g_arcBarDoneImg = nullptr;
// LVGL objects keep a pointer to a style and no copy, so these styles must be static: a local one
// would be gone while the objects still draw with it.
lv_style_t g_waitingStyle;
lv_style_t g_switchStyle[3];

// The slot is used as an index without a check, so it must be a valid entry of ui_freetype_font;
// an entry whose font did not load gives null.
const lv_font_t *font(int slot) {
    return ui_freetype_font[slot].font;
}

// With no font in the slot the object keeps the font it already has or inherits, so its text can
// still be drawn.
void setFont(lv_obj_t *obj, int slot) {
    if (font(slot) != nullptr) {
        lv_obj_set_style_text_font(obj, font(slot), 0);
    }
}

// The dimmed full-screen layer a modal control sits on; it takes the taps that miss the control.
lv_obj_t *makeBackdrop(const lv_obj_class_t *cls) {
    // The top layer lies above every screen and survives a change of screen, so a backdrop does
    // not go away with the screen that asked for it: somebody has to delete it.
    lv_obj_t *backdrop = lv_obj_class_create_obj(cls, lv_layer_top());
    if (backdrop == nullptr) {
        return nullptr;
    }
    // Creating from a class only allocates the object; this call runs the constructors, and styles
    // and flags may be set only after it.
    lv_obj_class_init_obj(backdrop);
    // Drops the theme's padding, border and radius, which would otherwise leave an undimmed edge
    // or frame around the layer.
    lv_obj_remove_style_all(backdrop);
    lv_obj_clear_flag(backdrop, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_style_bg_color(backdrop, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(backdrop, kBackdropOpa, 0);
    lv_obj_set_size(backdrop, LV_PCT(100), LV_PCT(100));
    return backdrop;
}

// An empty label serves as a fixed square frame, and the picture is zoomed to the same iconSize
// inside it. The frame is returned rather than the picture, so whoever positions it moves both
// together.
lv_obj_t *iconHolder(lv_obj_t *btn, int iconSize, const char *imgSrc) {
    lv_obj_t *holder = lv_label_create(btn);
    lv_label_set_text(holder, "");
    lv_obj_set_size(holder, static_cast<lv_coord_t>(iconSize), static_cast<lv_coord_t>(iconSize));
    lv_obj_center(holder);
    lv_obj_clear_flag(holder, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(holder, LV_SCROLLBAR_MODE_OFF);
    lv_obj_t *img = lv_img_create(holder);
    lv_img_set_src(img, imgSrc);
    lv_obj_img_png_set_zoom(img, imgSrc, static_cast<unsigned int>(iconSize), static_cast<unsigned int>(iconSize));
    lv_obj_center(img);
    return holder;
}

// Turns the id string from kBtnIds back into a number: the third button carries "2" and stores 2.
// It runs on the button itself, before the click bubbles up, so a click handler on the box already
// reads the new id.
void onMsgboxBtnClicked(lv_event_t *e) {
    g_msgboxBtnId = std::atoi(static_cast<const char *>(lv_event_get_user_data(e)));
}

// Button 0's text turns to the plain text colour while the button is held.
void onFirstBtnPress(lv_event_t *e) {
    auto *label = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    const bool held = lv_event_get_code(e) == LV_EVENT_PRESSED;
    lv_obj_set_style_text_color(label, held ? g_themeColorConfig.textColor : g_themeColorConfig.accentColor, 0);
}

// The text box's timer deletes what the call made, once; that object going first takes the timer along.
void onTextBoxTimer(lv_timer_t *t);

// Runs when the text box goes before its time is up, for example together with its parent. Without
// it the timer would later delete an object that no longer exists.
void onTextBoxTargetDeleted(lv_event_t *e) {
    lv_timer_del(static_cast<lv_timer_t *>(lv_event_get_user_data(e)));
}

void onTextBoxTimer(lv_timer_t *t) {
    lv_timer_pause(t);
    auto *target = static_cast<lv_obj_t *>(t->user_data);
    // This has to come before the delete: lv_obj_del sends the delete event, and the handler would
    // then remove the very timer whose callback is still running. LVGL drops the timer itself
    // after its single run.
    lv_obj_remove_event_cb_with_user_data(target, onTextBoxTargetDeleted, t);
    lv_obj_del(target);
}

// Ignores the animated number and reads the arc's own value, so a screen only has to set the arc
// and the label follows at the next step. The value is printed as it is: 37 shows "37%", which is
// a true percentage only for a range of 0 to 100. At the maximum the tick takes the label's place.
void onArcStep(void *var, int32_t) {
    auto *arc = static_cast<lv_obj_t *>(var);
    const int16_t value = lv_arc_get_value(arc);
    if (g_arcBarPercentLabel != nullptr) {
        lv_label_set_text_fmt(g_arcBarPercentLabel, "%d%%", value);
    }
    if (value >= lv_arc_get_max_value(arc)) {
        if (g_arcBarDoneImg != nullptr) {
            lv_obj_clear_flag(g_arcBarDoneImg, LV_OBJ_FLAG_HIDDEN);
        }
        if (g_arcBarPercentLabel != nullptr) {
            lv_obj_add_flag(g_arcBarPercentLabel, LV_OBJ_FLAG_HIDDEN);
        }
    }
}

// The arc's statics never outlive what they point at.
void onArcPartDeleted(lv_event_t *e) {
    // Comparing with both statics matters when a second bar exists: deleting the older bar's label
    // or tick leaves the pointers to the newer bar's parts alone.
    lv_obj_t *obj = lv_event_get_target(e);
    if (obj == g_arcBarPercentLabel) {
        g_arcBarPercentLabel = nullptr;
    }
    if (obj == g_arcBarDoneImg) {
        g_arcBarDoneImg = nullptr;
    }
}

}  // namespace

// Behaves like a plain lv_obj, with no constructor, destructor or event handler of its own and no
// extra fields, hence the size of lv_obj_t. Its separate address lets a class check tell a waiting
// backdrop from a message box's one. The values are positional and must follow the field order of
// lv_obj_class_t.
const lv_obj_class_t lv_waiting_backdrop_class = {&lv_obj_class,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  static_cast<lv_coord_t>(LV_PCT(100)),
                                                  static_cast<lv_coord_t>(LV_PCT(100)),
                                                  LV_OBJ_CLASS_EDITABLE_INHERIT,
                                                  LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                                  sizeof(lv_obj_t)};

// Tells whether a label of this width can wrap the text without cutting through a word: it splits
// the text at each place where a line may end and measures every piece. One piece wider than the
// width gives false; an empty text has no pieces and gives true.
bool lv_text_breaks_between_words(const char *text, const lv_font_t *font, lv_coord_t letterSpace, int width) {
    // Code point ranges whose letters allow a line break after them without a space: CJK and kana,
    // Hangul syllables, compatibility ideographs and full-width forms. Ideographs above U+FFFF are
    // not listed and count as ordinary letters.
    const auto eastAsian = [](uint ch) {
        return (ch >= 0x2E80 && ch <= 0x9FFF) || (ch >= 0xAC00 && ch <= 0xD7AF) || (ch >= 0xF900 && ch <= 0xFAFF) ||
               (ch >= 0xFF00 && ch <= 0xFFEF);
    };
    // A line may also end after a hyphen ("Cloud-" / "Verknüpfung"), as the label breaks it.
    for (const QString &word :
         QString::fromUtf8(text).replace('\n', ' ').replace('-', "- ").split(' ', Qt::SkipEmptyParts)) {
        // Each piece between two break chances: a run of other letters with the East Asian letter after it.
        QString run;
        // Whole code points rather than UTF-16 units, so a surrogate pair is never split between
        // two pieces.
        const QVector<uint> letters = word.toUcs4();
        // Goes one step past the last letter, because that extra pass measures the run left over
        // at the end of the word. With "AB機CD" the pieces are "AB機" and, on the extra pass, "CD".
        for (int i = 0; i <= letters.size(); ++i) {
            if (i < letters.size() && !eastAsian(letters.at(i))) {
                run += QString::fromUcs4(&letters.at(i), 1);
                continue;
            }
            const QByteArray utf8 = (i < letters.size() ? run + QString::fromUcs4(&letters.at(i), 1) : run).toUtf8();
            if (lv_txt_get_width(utf8.constData(), static_cast<uint32_t>(utf8.size()), font, letterSpace,
                                 LV_TEXT_FLAG_NONE) > width) {
                return false;
            }
            run.clear();
        }
    }
    return true;
}

// Switches a caption from its present long mode to centred wrapping, but only when one line is too
// wide, no word would be cut and the wrapped text is no higher than height. If any test fails the
// label stays as it was. Example: a 260 px caption in a 180 px label becomes two 30 px lines with
// 4 px between, 64 px in all, so it wraps in a button 88 px high but not in one of 50.
void lv_label_wrap_where_it_fits(lv_obj_t *label, int height) {
    // A width set just before is not in the object's coordinates until the layout has run; without
    // this the content width read below could be stale.
    lv_obj_update_layout(label);
    const lv_font_t *font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const lv_coord_t w = lv_obj_get_content_width(label);
    if (font == nullptr || w <= 0) {
        return;
    }
    lv_point_t one;
    // With LV_COORD_MAX as the limit only line breaks in the text itself count, so one.x is the
    // width of its longest unwrapped line.
    lv_txt_get_size(&one, lv_label_get_text(label), font, lv_obj_get_style_text_letter_space(label, LV_PART_MAIN),
                    lv_obj_get_style_text_line_space(label, LV_PART_MAIN), LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    if (one.x <= w) {
        return;
    }
    if (!lv_text_breaks_between_words(lv_label_get_text(label), font,
                                      lv_obj_get_style_text_letter_space(label, LV_PART_MAIN), w)) {
        return;
    }
    lv_point_t wrapped;
    lv_txt_get_size(&wrapped, lv_label_get_text(label), font, lv_obj_get_style_text_letter_space(label, LV_PART_MAIN),
                    lv_obj_get_style_text_line_space(label, LV_PART_MAIN), w, LV_TEXT_FLAG_NONE);
    if (wrapped.y > height) {
        return;
    }
    lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_center(label);
}

// A null object is ignored, so callers can pass a part that was not created.
void setShown(lv_obj_t *obj, bool shown) {
    if (obj != nullptr) {
        shown ? lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN) : lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

// Dresses an existing button and returns its caption label for further styling. Type 0 is text
// only, type 1 icon only, and other types have both, arranged by lv_btn_custom_btnType_img. Text
// wider than textWidth scrolls round.
lv_obj_t *lv_button_custom(lv_obj_t *btn, int, int iconSize, int textWidth, const char *text, int type,
                           const char *imgSrc, int offset) {
    if (btn == nullptr) {
        return nullptr;
    }
    lv_obj_add_style(btn, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_clear_flag(btn, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_t *holder = nullptr;
    if (type != 0) {
        holder = iconHolder(btn, iconSize, imgSrc);
        // An icon-only button has no caption, so null is its normal result here and does not mean
        // failure; callers must check before using the label.
        if (type == 1) {
            return nullptr;
        }
    }
    lv_obj_t *label = lv_label_create(btn);
    lv_label_set_text(label, text != nullptr ? text : "");
    lv_obj_set_width(label, static_cast<lv_coord_t>(textWidth));
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_center(label);
    if (holder != nullptr) {
        lv_btn_custom_btnType_img(btn, holder, label, type, offset);
    }
    return label;
}

// Places one part against the button's edge first and then the other against it; the order matters
// because lv_obj_align_to works once, from the position the reference has at that moment. With
// offset 20, type 4 puts the icon 20 px from the left edge and the text 10 px to its right, while
// type 5 puts the text 20 px from the left and the icon 20 px from the right.
void lv_btn_custom_btnType_img(lv_obj_t *, lv_obj_t *holder, lv_obj_t *label, int type, int offset) {
    const auto ofs = static_cast<lv_coord_t>(offset);
    switch (type) {
        case 3:
            lv_obj_align(label, LV_ALIGN_TOP_MID, 0, ofs);
            lv_obj_align_to(holder, label, LV_ALIGN_OUT_BOTTOM_MID, 0, ofs);
            break;
        case 4:
            lv_obj_align(holder, LV_ALIGN_LEFT_MID, ofs, 0);
            lv_obj_align_to(label, holder, LV_ALIGN_OUT_RIGHT_MID, static_cast<lv_coord_t>(offset / 2), 0);
            break;
        case 5:
            lv_obj_align(label, LV_ALIGN_LEFT_MID, ofs, 0);
            lv_obj_align(holder, LV_ALIGN_RIGHT_MID, static_cast<lv_coord_t>(-offset), 0);
            break;
        default:
            lv_obj_align(holder, LV_ALIGN_TOP_MID, 0, ofs);
            lv_obj_align_to(label, holder, LV_ALIGN_OUT_BOTTOM_MID, 0, ofs);
            break;
    }
}

// Returns the box, not the backdrop. When parent is null the backdrop is the box's parent, and the
// caller must delete that parent, or the dimmed layer stays and goes on taking the taps. btnTexts,
// if given, needs an entry for each button shown.
lv_obj_t *lv_msgbox_custom_Item(lv_obj_t *parent, const char *text, const char *const *btnTexts, int btnCount,
                                bool horizontal) {
    if (parent == nullptr) {
        parent = makeBackdrop(&lv_obj_class);
        if (parent == nullptr) {
            return nullptr;  // no memory for the backdrop: no box rather than one without a modal layer
        }
    }
    lv_obj_t *scr = lv_scr_act();
    const int w = lv_obj_get_width(scr);
    const int h = lv_obj_get_height(scr);
    // The sizes scale with the screen's shorter side when the flag matches its orientation.
    // Landscape 800x480 gives u 10, a 600x360 box and a button row of 74; portrait 480x800 gives u
    // 10, a 360x600 box and a row of 88.
    const int u = horizontal ? h / 48 : w / 48;
    const int rowH = horizontal ? u * 74 / 10 : u + 78;
    const int bw = 3 * w / 4;
    const int bh = 3 * h / 4;
    const int btnW = lv_msgbox_checked_btn_width(bw, btnCount);

    lv_obj_t *box = lv_obj_create(parent);
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, static_cast<lv_coord_t>(bw), static_cast<lv_coord_t>(bh));
    lv_obj_add_style(box, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_color(box, lv_color_hex(0x5A5D60), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(box, static_cast<lv_coord_t>(u * 16 / 10), 0);
    // The buttons are square-cornered and reach the box's lower edge; without clipping they would
    // stick out past its rounded corners.
    lv_obj_set_style_clip_corner(box, true, 0);
    lv_obj_center(box);
    // Box, text area and row take no taps of their own: only the buttons act, and their clicks bubble up
    // to the box, so a tap beside them can never count as the button chosen in an earlier box.
    lv_obj_clear_flag(box, LV_OBJ_FLAG_CLICKABLE);

    lv_obj_t *area = lv_obj_create(box);
    // What the button row leaves, less one pixel as a dividing line: 360 - 74 - 1 = 285 in the
    // landscape example.
    lv_obj_set_size(area, static_cast<lv_coord_t>(bw - 20), static_cast<lv_coord_t>(bh - rowH - 1));
    lv_obj_add_style(area, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_opa(area, LV_OPA_TRANSP, 0);
    lv_obj_align(area, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_clear_flag(area, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_clear_flag(area, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_t *label = lv_label_create(area);
    lv_label_set_text(label, text != nullptr ? text : "");
    lv_obj_set_width(label, LV_PCT(100));
    lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
    lv_obj_center(label);

    lv_obj_t *row = lv_obj_create(box);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, static_cast<lv_coord_t>(bw), static_cast<lv_coord_t>(rowH));
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, 2, 0);
    lv_obj_align(row, LV_ALIGN_BOTTOM_MID, 0, 0);
    // Bubbling goes one parent at a time, so the row needs the flag as well as the buttons;
    // without it a click would stop here and not reach a handler on the box.
    lv_obj_add_flag(row, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_CLICKABLE);

    for (int i = 0; i < btnCount && i < 3; ++i) {
        lv_obj_t *btn = lv_btn_create(row);
        lv_obj_remove_style_all(btn);
        lv_obj_set_size(btn, static_cast<lv_coord_t>(btnW), static_cast<lv_coord_t>(rowH));
        lv_obj_add_event_cb(btn, onMsgboxBtnClicked, LV_EVENT_CLICKED, const_cast<char *>(kBtnIds[i]));
        // From here to the end of the loop body, text is the caption label and hides the message
        // parameter of the same name.
        lv_obj_t *text = lv_button_custom(btn, btnW, 0, btnW - 10, btnTexts != nullptr ? btnTexts[i] : "", 0, "", 20);
        // A caption too long for its line takes a second one where the button is tall enough (a portrait box).
        lv_label_wrap_where_it_fits(text, rowH);
        lv_obj_set_style_radius(btn, 0, 0);
        lv_obj_set_style_bg_color(btn, lv_color_hex(0x3A3D42), 0);
        lv_obj_add_flag(btn, LV_OBJ_FLAG_EVENT_BUBBLE);
        if (i == 0) {
            lv_obj_set_style_text_color(text, g_themeColorConfig.accentColor, 0);
            lv_obj_add_event_cb(btn, onFirstBtnPress, LV_EVENT_PRESSED, text);
            lv_obj_add_event_cb(btn, onFirstBtnPress, LV_EVENT_RELEASED, text);
            // A finger that slides off the button ends the press without a RELEASED event, so this
            // event must restore the accent colour too.
            lv_obj_add_event_cb(btn, onFirstBtnPress, LV_EVENT_PRESS_LOST, text);
        }
    }
    return box;
}

// Meant to be read from the box's click handler; at other times it still gives the last click,
// which may belong to an earlier box.
int lv_msgbox_custom_get_btn_id() {
    return g_msgboxBtnId;
}

// Leaves room for the row's 2 px gap: two buttons in a 600 px box are 299 each, and 299 + 2 + 299
// = 600. A single button fills the box, and a count below 1 gives -1, which goes unused because
// then no button is built.
int lv_msgbox_checked_btn_width(int boxWidth, int btnCount) {
    if (btnCount < 1) {
        return -1;
    }
    if (btnCount == 1) {
        return boxWidth;
    }
    return boxWidth / btnCount - 1;
}

// Shows a message that removes itself after kTextBoxLifeMs; nothing is returned, so the caller has
// nothing to clean up. Without a parent it dims the screen through a backdrop, and if that cannot
// be created no message appears.
void lv_msgbox_custom_onlyText(lv_obj_t *parent, const char *text, int, int height, lv_color_t labelBg) {
    lv_obj_t *backdrop = parent == nullptr ? makeBackdrop(&lv_obj_class) : nullptr;
    if (parent == nullptr && backdrop == nullptr) {
        return;
    }
    lv_obj_t *box = lv_obj_create(backdrop != nullptr ? backdrop : parent);
    lv_obj_remove_style_all(box);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    // Shown long enough to be read, so it must not hold the screen meanwhile: touches go through it.
    lv_obj_clear_flag(box, LV_OBJ_FLAG_CLICKABLE);
    if (backdrop != nullptr) {
        lv_obj_clear_flag(backdrop, LV_OBJ_FLAG_CLICKABLE);
    }
    lv_obj_set_size(box, 200, static_cast<lv_coord_t>(height));
    lv_obj_set_style_bg_color(box, lv_color_hex(0x3A3D42), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(box, 2, 0);
    lv_obj_add_flag(box, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_center(box);

    lv_obj_t *label = lv_label_create(box);
    lv_label_set_text(label, text != nullptr ? text : "");
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_color(label, labelBg, 0);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
    lv_obj_center(label);

    lv_obj_update_layout(label);
    // The label has no set width yet, so this is the width of the text unwrapped. 80 gives a box
    // of 100, 150 one of 155, and 300 one of 200 with the text wrapped at 192. Above 380, about
    // what two such lines hold, the box height is doubled first.
    const lv_coord_t l = lv_obj_get_width(label);
    if (l <= 100) {
        lv_obj_set_width(box, 100);
    } else if (l <= 200) {
        lv_obj_set_width(box, static_cast<lv_coord_t>(l + 5));
    } else {
        lv_obj_set_width(box, 200);
        lv_obj_set_width(label, 192);
        if (l > 380) {
            lv_obj_set_height(box, static_cast<lv_coord_t>(2 * height));
        }
    }
    // A text of more lines than the box was made for (two lines of a narrow box, three of a doubled one)
    // makes the box taller, so no line runs out of it or loses its lowest pixels.
    lv_obj_update_layout(label);
    // The label is centred, so the extra 8 leaves 4 px above and below it. The layout update
    // before this is needed because the new label width has changed the number of lines.
    const lv_coord_t need = static_cast<lv_coord_t>(lv_obj_get_height(label) + 8);
    if (need > lv_obj_get_height(box)) {
        lv_obj_set_height(box, need);
    }
    lv_obj_center(box);
    lv_obj_center(label);

    // The outermost object made here: deleting the backdrop takes the box with it, while deleting
    // only the box would leave the screen dimmed.
    lv_obj_t *target = backdrop != nullptr ? backdrop : box;
    lv_timer_t *timer = lv_timer_create(onTextBoxTimer, kTextBoxLifeMs, target);
    lv_timer_set_repeat_count(timer, 1);
    lv_obj_add_event_cb(target, onTextBoxTargetDeleted, LV_EVENT_DELETE, timer);
}

// Puts a title, number and unit in a line above a slider and returns the slider. The number is
// written once here; a caller that wants it to follow the knob must update it from its own
// handler.
lv_obj_t *lv_slider_custom(lv_obj_t *parent, int width, int height, const char *title, int value, const char *unit,
                           bool tenths) {
    // Moves the text line down with a quarter of the height beyond 100: a height of 180 gives 20 +
    // 10 = 30.
    const auto y = static_cast<lv_coord_t>((height - 100) / 4 + 10);
    lv_obj_t *titleLabel = lv_label_create(parent);
    lv_obj_add_style(titleLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text_fmt(titleLabel, "%s", title != nullptr ? title : "");
    lv_obj_align(titleLabel, LV_ALIGN_TOP_LEFT, 0, y);
    lv_obj_set_style_text_align(titleLabel, LV_TEXT_ALIGN_LEFT, 0);
    setFont(titleLabel, 2);
    lv_obj_clear_flag(titleLabel, LV_OBJ_FLAG_SCROLL_CHAIN_VER);
    lv_label_set_long_mode(titleLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);

    lv_obj_t *unitLabel = lv_label_create(parent);
    lv_obj_add_style(unitLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(unitLabel, unit != nullptr ? unit : "");
    setFont(unitLabel, 2);
    lv_obj_align(unitLabel, LV_ALIGN_TOP_RIGHT, 0, y);

    lv_obj_t *valueLabel = lv_label_create(parent);
    lv_obj_add_style(valueLabel, &ui_theme_style[UiStyle::Label], 0);
    // Only the text is divided: a value of 45 reads "4.5", but the slider still holds 45.
    if (tenths) {
        lv_label_set_text_fmt(valueLabel, "%.1f", value / 10.0);
    } else {
        lv_label_set_text_fmt(valueLabel, "%d", value);
    }
    setFont(valueLabel, 2);
    lv_obj_align_to(valueLabel, unitLabel, LV_ALIGN_OUT_LEFT_TOP, 0, 0);
    // The slider points to the number and the number to the unit, so an event handler can reach
    // both from the slider alone. It needs the unit to align a number that has become wider,
    // because lv_obj_align_to does not follow later changes.
    lv_obj_set_user_data(valueLabel, unitLabel);

    lv_obj_update_layout(valueLabel);
    // The title gets what the number and unit leave, less a gap of 20: with a width of 600 and
    // labels of 40 and 30 it is 510. A longer title scrolls instead of running into the number,
    // and the layout must be current for these widths to be right.
    lv_obj_set_width(titleLabel,
                     static_cast<lv_coord_t>(width - (lv_obj_get_width(valueLabel) + lv_obj_get_width(unitLabel) + 20)));

    lv_obj_t *slider = lv_slider_create(parent);
    lv_obj_add_style(slider, &ui_slider_style[UiSliderStyle::Track], LV_PART_MAIN);
    lv_obj_add_style(slider, &ui_slider_style[UiSliderStyle::Indicator], LV_PART_INDICATOR);
    lv_obj_add_style(slider, &ui_slider_style[UiSliderStyle::PressedIndicator], LV_PART_INDICATOR | LV_STATE_PRESSED);
    lv_obj_add_style(slider, &ui_slider_style[UiSliderStyle::Knob], LV_PART_KNOB);
    lv_obj_set_size(slider, static_cast<lv_coord_t>(width), 28);
    lv_obj_align(slider, LV_ALIGN_BOTTOM_MID, 0, -20);
    // A new slider has LVGL's range of 0 to 100 and clamps the value to it. A caller that sets
    // another range afterwards must set its value again if it lies outside these limits.
    lv_slider_set_value(slider, value, LV_ANIM_OFF);
    lv_obj_set_user_data(slider, valueLabel);
    return slider;
}

lv_obj_t *lv_switch_custom(lv_obj_t *parent, int, int, bool checked) {
    const lv_color_t colours[3] = {g_themeColorConfig.sliderKnobColor, g_themeColorConfig.sliderIndicatorColor,
                                   lv_color_white()};
    for (int i = 0; i < 3; ++i) {
        // Frees the properties an earlier call stored before the style is filled again;
        // lv_style_init alone would only forget that memory. All switches share these three
        // styles: track, indicator and knob.
        lv_style_reset(&g_switchStyle[i]);
        lv_style_init(&g_switchStyle[i]);
        lv_style_set_bg_color(&g_switchStyle[i], colours[i]);
    }
    lv_obj_t *sw = lv_switch_create(parent);
    lv_obj_set_size(sw, 75, 38);
    lv_obj_add_style(sw, &g_switchStyle[0], LV_PART_MAIN);
    lv_obj_add_style(sw, &g_switchStyle[1], LV_PART_INDICATOR);
    lv_obj_add_style(sw, &g_switchStyle[2], LV_PART_KNOB);
    lv_obj_clear_flag(sw, LV_OBJ_FLAG_IGNORE_LAYOUT);
    if (checked) {
        lv_obj_add_state(sw, LV_STATE_CHECKED);
    }
    return sw;
}

// Builds a display-only ring with a percent label and a hidden tick at its centre. Label and tick
// are children of parent, not of the arc, so deleting the arc alone leaves them on the screen. The
// statics follow the newest bar only.
lv_obj_t *lv_arc_bar_custom(lv_obj_t *parent, int size, int startAngle, int endAngle, int minValue, int maxValue) {
    lv_obj_t *arc = lv_arc_create(parent);
    lv_obj_remove_style(arc, nullptr, LV_PART_KNOB);
    lv_obj_clear_flag(arc, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_style(arc, &ui_arc_bar_style[UiArcStyle::Background], LV_PART_MAIN);
    lv_obj_add_style(arc, &ui_arc_bar_style[UiArcStyle::Indicator], LV_PART_INDICATOR);
    lv_obj_set_size(arc, static_cast<lv_coord_t>(size), static_cast<lv_coord_t>(size));
    // LVGL counts arc angles clockwise from three o'clock; turning by 270 degrees puts angle 0 at
    // the top.
    lv_arc_set_rotation(arc, 270);
    lv_arc_set_angles(arc, static_cast<uint16_t>(startAngle), static_cast<uint16_t>(endAngle));
    lv_arc_set_bg_angles(arc, static_cast<uint16_t>(startAngle), static_cast<uint16_t>(endAngle));
    lv_arc_set_range(arc, static_cast<int16_t>(minValue), static_cast<int16_t>(maxValue));
    lv_arc_set_change_rate(arc, 1);
    lv_arc_set_value(arc, 0);
    lv_obj_center(arc);

    g_arcBarPercentLabel = lv_label_create(parent);
    lv_label_set_text_fmt(g_arcBarPercentLabel, "%d%%", 0);
    lv_obj_remove_style_all(g_arcBarPercentLabel);
    lv_obj_add_style(g_arcBarPercentLabel, &ui_theme_style[UiStyle::Label], 0);
    setFont(g_arcBarPercentLabel, 4);
    lv_obj_center(g_arcBarPercentLabel);
    lv_obj_add_event_cb(g_arcBarPercentLabel, onArcPartDeleted, LV_EVENT_DELETE, nullptr);

    g_arcBarDoneImg = lv_img_create(parent);
    lv_img_set_src(g_arcBarDoneImg, "S:tickCheckIcon_white_large.png");
    lv_obj_center(g_arcBarDoneImg);
    lv_obj_add_flag(g_arcBarDoneImg, LV_OBJ_FLAG_HIDDEN);
    lv_obj_add_event_cb(g_arcBarDoneImg, onArcPartDeleted, LV_EVENT_DELETE, nullptr);

    // Only refreshes the label from the arc's value, which the screen sets; ends with the arc.
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, arc);
    lv_anim_set_exec_cb(&a, onArcStep);
    // The numbers themselves are not used; a changing value only makes LVGL call onArcStep again
    // and again.
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_time(&a, 500);
    lv_anim_set_repeat_delay(&a, 10);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
    return arc;
}

// Refills the one style that waiting boxes share, with the theme's present colours. There is no
// bottom padding: the text keeps its distance from the lower edge through its own alignment
// offset.
void lv_waiting_style_init(int pad, int radius) {
    lv_style_reset(&g_waitingStyle);
    lv_style_init(&g_waitingStyle);
    lv_style_set_bg_color(&g_waitingStyle, g_themeColorConfig.waitingBgColor);
    lv_style_set_radius(&g_waitingStyle, static_cast<lv_coord_t>(radius));
    lv_style_set_border_color(&g_waitingStyle, g_themeColorConfig.headBorderColor);
    lv_style_set_border_width(&g_waitingStyle, 1);
    lv_style_set_bg_opa(&g_waitingStyle, LV_OPA_COVER);
    lv_style_set_pad_top(&g_waitingStyle, static_cast<lv_coord_t>(pad));
    lv_style_set_pad_left(&g_waitingStyle, static_cast<lv_coord_t>(pad));
    lv_style_set_pad_right(&g_waitingStyle, static_cast<lv_coord_t>(pad));
}

// Picks the decoder by finding "png" or "gif" anywhere in the path, png first. With neither, or a
// null path, the holder stays empty and null is returned, so the waiting box then shows its text
// alone.
lv_obj_t *lv_waiting_spinner(lv_obj_t *holder, const char *spinnerSrc, int side) {
    const char *src = spinnerSrc != nullptr ? spinnerSrc : "";
    lv_obj_t *picture = nullptr;
    if (std::strstr(src, "png") != nullptr) {
        picture = lv_img_create(holder);
        lv_img_set_src(picture, src);
    } else if (std::strstr(src, "gif") != nullptr) {
        picture = lv_gif_create(holder);
        lv_gif_set_src(picture, src);
    }
    if (picture != nullptr) {
        // Scaled down to the holder: a larger animation would show only its middle.
        lv_obj_update_layout(picture);
        const int drawn = std::max<int>(lv_obj_get_width(picture), lv_obj_get_height(picture));
        // A zoom of 256 is full size: an 86 px picture in a 43 px holder gets 43 * 256 / 86 = 128,
        // half size. Smaller pictures are not enlarged, and one of size 0 never reaches the
        // division.
        if (drawn > side) {
            lv_img_set_zoom(picture, static_cast<uint16_t>(side * 256 / drawn));
        }
        lv_obj_center(picture);
    }
    return picture;
}

// Returns the box; with a null parent the box sits on its own backdrop, and lv_waiting_label_close
// with closeParent set removes both.
lv_obj_t *lv_waiting_label_custom(lv_obj_t *parent, bool horizontal, const char *text, const char *spinnerSrc) {
    if (parent == nullptr) {
        parent = makeBackdrop(&lv_waiting_backdrop_class);
        if (parent == nullptr) {
            return nullptr;
        }
    }
    lv_obj_t *scr = lv_scr_act();
    const int w = lv_obj_get_width(scr);
    const int h = lv_obj_get_height(scr);
    int bw, bh, pad, spin, radius;
    if (horizontal) {
        // Landscape 800x480 gives v 100, a 320x144 box, pad 16, spinner 43 and radius 8. Portrait
        // 480x800 gives u 100, a 288x170 box, pad 20, spinner 60 and radius 28.
        const int v = h * 10 / 48;
        bw = 2 * w / 5;
        bh = 3 * h / 10;
        pad = 4 * v / 25;
        spin = 3 * bh / 10;
        radius = bh / 18;
    } else {
        const int u = w * 10 / 48;
        bw = u * 288 / 100;
        bh = u * 170 / 100;
        pad = 2 * u / 10;
        spin = 3 * u / 5;
        radius = u * 28 / 100;
    }
    lv_waiting_style_init(pad, radius);

    lv_obj_t *box = lv_obj_create(parent);
    lv_obj_remove_style_all(box);
    lv_obj_add_style(box, &g_waitingStyle, 0);
    lv_obj_set_style_opa(box, LV_OPA_COVER, 0);
    lv_obj_set_size(box, static_cast<lv_coord_t>(bw), static_cast<lv_coord_t>(bh));
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_center(box);

    lv_obj_t *holder = lv_obj_create(box);
    lv_obj_remove_style_all(holder);
    lv_obj_clear_flag(holder, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(holder, static_cast<lv_coord_t>(spin), static_cast<lv_coord_t>(spin));
    // Alignment starts inside the style's top padding, so the spinner begins two pads below the
    // border.
    lv_obj_align(holder, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(pad));
    lv_waiting_spinner(holder, spinnerSrc, spin);

    lv_obj_t *label = lv_label_create(box);
    lv_label_set_text(label, text != nullptr ? text : "");
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_width(label, static_cast<lv_coord_t>(bw - pad));
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_align(label, LV_ALIGN_BOTTOM_MID, 0, static_cast<lv_coord_t>(-pad));
    return box;
}

// Pass closeParent as true only for a box that was made without a parent: then the parent is the
// backdrop. For a box placed on a screen's own object it would delete that object with everything
// on it. A null box is ignored, but the caller's pointer is not cleared and must not be used
// again.
void lv_waiting_label_close(lv_obj_t *obj, bool closeParent) {
    if (obj == nullptr) {
        return;
    }
    lv_obj_del(closeParent ? lv_obj_get_parent(obj) : obj);
}
