/*
 * Fills list rows with an icon holder on each side and text between them, placing everything by
 * arithmetic on the row's width and height. Both builders first pass the row through styleRow,
 * which resets its look and attaches the click callback, then add the children. A file row also
 * gets press and release handlers, which find the icons again through the row's child indexes, so
 * nothing is stored outside the widgets. The order in which children are created is therefore part
 * of the contract.
 */
#include "ui_list_item.h"

#include <cctype>
#include <string>

#include "ui_theme.h"

namespace {

// Follows the creation order in setFileListItem; a child created between these would shift the
// indexes, and the press handlers would fetch the wrong object.
enum FileRowChild { kLeftHolder = 0, kName = 1, kSecondText = 2, kRightHolder = 3 };

lv_obj_t *emptyLabel(lv_obj_t *parent, lv_coord_t w, lv_coord_t h) {
    lv_obj_t *holder = lv_label_create(parent);
    lv_label_set_text(holder, "");
    lv_obj_set_size(holder, w, h);
    return holder;
}

// The image is created even without a source, so child 0 of a holder exists for the code that
// looks it up later.
lv_obj_t *iconIn(lv_obj_t *holder, const char *src) {
    lv_obj_t *img = lv_img_create(holder);
    // No icon: an empty text is no file name, and the image decoder would read it as an image descriptor.
    if (src != nullptr && *src != '\0') {
        lv_img_set_src(img, src);
    }
    return img;
}

// The old styles must go before the themed ones are added, as the removal would strip those too.
void styleRow(lv_obj_t *row, void (*clickCb)(lv_event_t *), short w, short h) {
    lv_obj_remove_style_all(row);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_style(row, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_add_style(row, &ui_theme_style[UiStyle::ButtonPressed], LV_STATE_PRESSED);
    lv_obj_set_size(row, w, h);
    if (clickCb) {
        lv_obj_add_event_cb(row, clickCb, LV_EVENT_CLICKED, row);
    }
}

// Reads the path back from the left image, so the row needs no flag of its own. A row without a
// left icon has no source and counts as not USB.
bool isUsbIcon(lv_obj_t *row) {
    lv_obj_t *icon = lv_obj_get_child(lv_obj_get_child(row, kLeftHolder), 0);
    const char *src = icon ? static_cast<const char *>(lv_img_get_src(icon)) : nullptr;
    if (!src) {
        return false;
    }
    std::string lower(src);
    for (char &c : lower) {
        // The cast to unsigned char matters: tolower is undefined for negative values, which a
        // plain char can hold for non-ASCII path bytes.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.find("usb") != std::string::npos;
}

// Picks from two fixed icon pairs, so from the first press on the icon passed at creation is
// replaced. The zoom set at creation stays in force.
void setRightIcon(lv_obj_t *row, bool pressed) {
    lv_obj_t *icon = lv_obj_get_child(lv_obj_get_child(row, kRightHolder), 0);
    if (!icon) {
        return;
    }
    if (isUsbIcon(row)) {
        lv_img_set_src(icon, pressed ? "S:downloadIcon_checked_56.png" : "S:downloadIcon_unchecked_56.png");
    } else {
        lv_img_set_src(icon, pressed ? "S:rightArrow_checked_56.png" : "S:rightArrow_unchecked_56.png");
    }
}

void onFileRowPressed(lv_event_t *e) {
    setRightIcon(static_cast<lv_obj_t *>(lv_event_get_user_data(e)), true);
}

void onFileRowReleased(lv_event_t *e) {
    setRightIcon(static_cast<lv_obj_t *>(lv_event_get_user_data(e)), false);
}

}  // namespace

void setFileListItem(lv_obj_t *row, void (*clickCb)(lv_event_t *), short w, short h, const char *name,
                     const char *leftIcon, const char *secondText, const char *rightIcon) {
    if (!row) {
        return;
    }
    styleRow(row, clickCb, w, h);
    lv_obj_add_event_cb(row, onFileRowPressed, LV_EVENT_PRESSED, row);
    lv_obj_add_event_cb(row, onFileRowReleased, LV_EVENT_RELEASED, row);

    const lv_coord_t leftW = static_cast<lv_coord_t>(3 * h / 10);
    lv_obj_t *left = emptyLabel(row, leftW, h);
    lv_obj_align(left, LV_ALIGN_LEFT_MID, 10, 0);
    lv_obj_t *leftImg = iconIn(left, leftIcon);

    // The 40 is four gaps of 10: row edge to icon, icon to name, name to right holder, right
    // holder to edge. With w 400 and h 100 the name gets 400 - 30 - 50 - 40 = 280, from x 50 to
    // 330, and the right holder starts at 340.
    const lv_coord_t nameWidth = w - 3 * h / 10 - h / 2 - 40;
    lv_obj_t *nameLabel = lv_label_create(row);
    lv_obj_set_width(nameLabel, nameWidth);
    lv_label_set_text_fmt(nameLabel, "%s", name ? name : "");
    lv_obj_add_style(nameLabel, &ui_theme_style[UiStyle::FileRowText], 0);
    lv_label_set_long_mode(nameLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_align(nameLabel, LV_TEXT_ALIGN_LEFT, 0);

    lv_obj_t *second = lv_label_create(row);
    lv_obj_set_width(second, nameWidth);
    lv_obj_add_style(second, &ui_theme_style[UiStyle::FileRowText], 0);
    lv_label_set_text_fmt(second, "%s", secondText ? secondText : "");
    lv_label_set_long_mode(second, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_align(second, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_set_style_text_opa(second, 102, 0);
    if (ui_freetype_font[2].font != nullptr) {
        lv_obj_set_style_text_font(second, ui_freetype_font[2].font, 0);
    }
    // The second text (a date and its time) shows whole under the name: on its one line, else on two (the
    // date over the time) where the row has room for them, in the smaller letters where needed.
    const lv_coord_t nameH = lv_font_get_line_height(lv_obj_get_style_text_font(nameLabel, 0));
    const std::string whole = lv_label_get_text(second);
    std::string split = whole;  // the date over the time
    const size_t blank = split.find(' ');
    if (blank != std::string::npos) {
        // Only the first blank becomes a line break; later ones stay in the second line.
        split[blank] = '\n';
    }
    // The fonts are tried in order and the first that fits wins, one line being tested before two.
    // If none fits, the label keeps its font and scrolls.
    for (const lv_font_t *font : {lv_obj_get_style_text_font(second, 0),
                                  static_cast<const lv_font_t *>(ui_freetype_font[1].font),
                                  static_cast<const lv_font_t *>(ui_freetype_font[0].font)}) {
        if (font == nullptr) {
            continue;
        }
        lv_point_t size;
        // LV_COORD_MAX as the width limit keeps the text from wrapping, so size.x is its true
        // length.
        lv_txt_get_size(&size, whole.c_str(), font, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        if (size.x <= nameWidth) {
            lv_obj_set_style_text_font(second, font, 0);
            break;
        }
        lv_txt_get_size(&size, split.c_str(), font, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        if (blank != std::string::npos && size.x <= nameWidth && size.y <= h - nameH - 4) {
            lv_obj_set_style_text_font(second, font, 0);
            lv_label_set_text(second, split.c_str());
            lv_label_set_long_mode(second, LV_LABEL_LONG_WRAP);
            break;
        }
    }
    // LVGL computes sizes lazily; without this the height read below could be from before the font
    // and text changes.
    lv_obj_update_layout(second);

    // The lines stand 20 below the top and 10 apart where the row has room, closer in a low row, so all stay
    // inside it; the left icon starts level with the name.
    const lv_coord_t lines = static_cast<lv_coord_t>(nameH + lv_obj_get_height(second));
    const auto gap = static_cast<lv_coord_t>(LV_CLAMP(0, (h - lines) / 3, 10));
    const auto top = static_cast<lv_coord_t>(LV_CLAMP(0, (h - lines - gap) / 2, 20));
    lv_obj_align_to(nameLabel, left, LV_ALIGN_OUT_RIGHT_TOP, 10, top);
    lv_obj_align_to(second, nameLabel, LV_ALIGN_OUT_BOTTOM_MID, 0, gap);
    // Icons larger than their holders are drawn smaller, not cut.
    lv_obj_img_png_set_zoom(leftImg, leftIcon, static_cast<unsigned>(leftW), static_cast<unsigned>(h - 2 * top));
    lv_obj_update_layout(leftImg);
    const lv_coord_t iconH = lv_obj_get_height(leftImg);
    const lv_coord_t drawnH = static_cast<lv_coord_t>(iconH * lv_img_get_zoom(leftImg) / 256);
    // Zoom changes only the drawing, around the centre, while the object keeps its full height. An
    // icon 64 high at zoom 128 is drawn 32 high, 16 below its object's top, so the object is
    // raised by 16 to start the picture at top.
    lv_obj_align(leftImg, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(top - (iconH - drawnH) / 2));

    const lv_coord_t rightSide = static_cast<lv_coord_t>(h / 2);
    lv_obj_t *right = emptyLabel(row, rightSide, rightSide);
    lv_obj_align(right, LV_ALIGN_RIGHT_MID, -10, 0);
    lv_obj_t *rightImg = iconIn(right, rightIcon);
    lv_obj_img_png_set_zoom(rightImg, rightIcon, static_cast<unsigned>(rightSide), static_cast<unsigned>(rightSide));
    lv_obj_center(rightImg);
}

// Has no press handlers, so the right icon stays as given. The children are left holder, name and
// right holder, so the FileRowChild indexes do not fit this row.
void setWifiListItem(lv_obj_t *row, void (*clickCb)(lv_event_t *), short w, short h, const char *name,
                     const char *leftIcon, const char *rightIcon) {
    if (!row) {
        return;
    }
    styleRow(row, clickCb, w, h);

    lv_obj_t *left = emptyLabel(row, 30, h);
    lv_obj_align(left, LV_ALIGN_LEFT_MID, 10, 0);
    lv_obj_t *leftImg = iconIn(left, leftIcon);
    lv_obj_set_size(leftImg, 30, 30);
    lv_obj_center(leftImg);

    lv_obj_t *nameLabel = lv_label_create(row);
    lv_obj_set_size(nameLabel, w - 120, 2 * h / 3);
    lv_label_set_text_fmt(nameLabel, "%s", name ? name : "");
    // The offset moves the label from the middle to the row's bottom edge: with h 60 it is 40
    // high, would be centred at y 10, and 10 more puts it at 20 to 60.
    lv_obj_align_to(nameLabel, left, LV_ALIGN_OUT_RIGHT_MID, 10, (h - 2 * h / 3) / 2);
    lv_label_set_long_mode(nameLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_clear_flag(nameLabel, LV_OBJ_FLAG_SCROLL_CHAIN_VER);

    lv_obj_t *right = emptyLabel(row, 40, 40);
    lv_obj_align(right, LV_ALIGN_RIGHT_MID, -10, 0);
    lv_obj_center(iconIn(right, rightIcon));
}
