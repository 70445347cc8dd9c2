/*
 * Builds the LVGL objects that print and parameter screens have in common: plain areas, the body
 * under the title bar, bordered panels, text buttons and modal boxes. The containers start from
 * area() and add size, position and colour. Both ways to open a box end in openTextBox(); the
 * caller keeps the returned handle, and closeBox() deletes the box and clears that handle.
 */
#include "klWidgets/printscreenparts.h"

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "guiglobals.h"
#include "ui_theme.h"

namespace printscreen {

std::string trKey(const char *key) { return g_curLangManager.text(key).toStdString(); }

// The theme style may hold no font, in which case the lookup does not return LV_RES_OK; the font
// the parent shows then stands in, so callers can measure a line height either way.
const lv_font_t *labelFont(lv_obj_t *parent) {
    lv_style_value_t font{};
    if (lv_style_get_prop(&ui_theme_style[UiStyle::Label], LV_STYLE_TEXT_FONT, &font) == LV_RES_OK &&
        font.ptr != nullptr) {
        return static_cast<const lv_font_t *>(font.ptr);
    }
    return lv_obj_get_style_text_font(parent, 0);
}

lv_obj_t *area(lv_obj_t *parent, int w, int h) {
    lv_obj_t *obj = lv_obj_create(parent);
    // Dropping the theme's styles removes padding and border, so children are placed from the
    // exact corner. It also leaves the area transparent, which is why body() and blackBox() set a
    // background opacity of their own.
    lv_obj_remove_style_all(obj);
    lv_obj_set_size(obj, static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h));
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    return obj;
}

lv_obj_t *blackBox(lv_obj_t *parent, int w, int h, int radius, int border, uint32_t borderColor) {
    lv_obj_t *box = area(parent, w, h);
    lv_obj_set_style_radius(box, static_cast<lv_coord_t>(radius), 0);
    lv_obj_set_style_bg_color(box, lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_obj_set_style_border_width(box, static_cast<lv_coord_t>(border), 0);
    lv_obj_set_style_border_color(box, lv_color_hex(borderColor), 0);
    return box;
}

lv_obj_t *body(lv_obj_t *root, int w, int h, int headerHeight) {
    lv_obj_t *obj = area(root, w, h - headerHeight);
    lv_obj_align(obj, LV_ALIGN_TOP_LEFT, 0, static_cast<lv_coord_t>(headerHeight));
    lv_obj_set_style_bg_color(obj, lv_color_hex(0x101216), 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    return obj;
}

UpperLower upperLowerBody(lv_obj_t *root, int w, int h, int headerHeight) {
    const int bodyH = h - headerHeight;
    lv_obj_t *parent = body(root, w, h, headerHeight);
    // Both heights are rounded down separately: a body 430 high gives 322 and 107, with one pixel
    // left at the foot.
    lv_obj_t *upper = area(parent, w, bodyH * 3 / 4);
    lv_obj_align(upper, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *lower = area(parent, w, bodyH / 4);
    lv_obj_align_to(lower, upper, LV_ALIGN_OUT_BOTTOM_MID, 0, 0);
    return {upper, lower};
}

lv_obj_t *openBox(const char *textKey, const std::vector<const char *> &buttonKeys, lv_event_cb_t cb,
                  void *userData) {
    return openTextBox(trKey(textKey), buttonKeys, cb, userData);
}

lv_obj_t *openTextBox(const std::string &text, const std::vector<const char *> &buttonKeys, lv_event_cb_t cb,
                      void *userData) {
    std::vector<std::string> texts;
    for (const char *key : buttonKeys) {
        texts.push_back(trKey(key));
    }
    // The pointers are taken in a second pass, once texts is full. A push_back that moved the
    // strings would leave earlier c_str() pointers dangling.
    std::vector<const char *> ptrs;
    for (const std::string &t : texts) {
        ptrs.push_back(t.c_str());
    }
    lv_obj_t *box = lv_msgbox_custom_Item(nullptr, text.c_str(), ptrs.data(), static_cast<int>(ptrs.size()),
                                          g_isHorizontal);
    if (box != nullptr) {
        lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
        // One callback on the box serves all its buttons. A click that bubbles up from a button
        // has a target other than the box, which is what fromButton() tests.
        lv_obj_add_event_cb(box, cb, LV_EVENT_CLICKED, userData);
    }
    return box;
}

void closeBox(lv_obj_t *&box) {
    if (box != nullptr) {
        // Deleting the parent takes the box with it, as LVGL deletes children with their parent.
        // With the handle null afterwards, a second call does nothing.
        lv_obj_del(lv_obj_get_parent(box));
        box = nullptr;
    }
}

bool fromButton(lv_event_t *e) { return lv_event_get_target(e) != lv_event_get_current_target(e); }

void pressedLook(lv_obj_t *obj, bool down) {
    if (obj != nullptr) {
        lv_obj_set_style_bg_color(obj, down ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor, 0);
    }
}

lv_obj_t *textButton(lv_obj_t *parent, const char *text, int w, int hgt, lv_event_cb_t click) {
    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_set_size(btn, static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(hgt));
    lv_obj_t *label = lv_button_custom(btn, w, 0, w - 20, text, 0, nullptr, 0);
    if (label != nullptr) {
        lv_obj_set_style_text_color(label, g_themeColorConfig.accentColor, 0);
    }
    lv_obj_set_style_radius(btn, 5, 0);
    lv_obj_add_event_cb(btn, click, LV_EVENT_CLICKED, nullptr);
    return btn;
}

}  // namespace printscreen
