/*
 * Lets the user edit a text field's content in an overlay above the calling screen, in two
 * variants that share the open, close and hand-over steps and differ in layout, keyboard and how
 * their root goes away. Each variant has one static Overlay record, whose address is the user data
 * of the delete callbacks put on the target and on the root. A keyboard result or an event on the
 * field leads to finish, which closes first and then writes to the target. The return button, or
 * deletion of the target or root, ends the overlay without handing over any text.
 */
#include "ui_password_input.h"

#include <string>

#include "ui_header.h"
#include "ui_keyboard.h"
#include "ui_theme.h"

namespace {

// Counted in characters, not bytes. It also holds for the text copied in from the target, so a
// longer one arrives cut to its first 64 characters.
constexpr uint32_t kMaxLength = 64;
constexpr uint32_t kCursorBlinkMs = 500;

// What an open overlay remembers; reset when it closes.
struct Overlay {
    // Root and target are set together in openOverlay and cleared together in detach; a non-null
    // root means the overlay is still open.
    lv_obj_t *root = nullptr;
    lv_obj_t *target = nullptr;
    // text_event_cb compares an event's object with this pointer to recognise the letter overlay's
    // field.
    lv_obj_t *field = nullptr;
    bool ownBackdrop = false;
    unsigned resultCbSerial = 0;  // the result callback it installed (compact overlay)
};
Overlay g_cusOverlay;
Overlay g_abcOverlay;

lv_style_t g_cusFieldStyle;
bool g_cusFieldStyleReady = false;

// With no parent, the backdrop goes on the top layer, which is drawn above the active screen and
// survives a screen change. Removing all styles leaves it transparent, hence the explicit opaque
// black; being clickable by default, it also keeps touches from the screen below.
lv_obj_t *screenRoot(lv_obj_t *parent) {
    if (parent) {
        return parent;
    }
    lv_obj_t *backdrop = lv_obj_class_create_obj(&lv_obj_class, lv_layer_top());
    lv_obj_class_init_obj(backdrop);
    lv_obj_remove_style_all(backdrop);
    lv_obj_clear_flag(backdrop, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_style_bg_color(backdrop, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(backdrop, LV_OPA_COVER, 0);
    lv_obj_t *act = lv_scr_act();
    lv_obj_set_size(backdrop, lv_obj_get_width(act), lv_obj_get_height(act));
    return backdrop;
}

void onTargetDeleted(lv_event_t *e);
void onRootDeleted(lv_event_t *e);

// Forgets the target, the root and the callback the overlay installed; its objects are left alone. A null
// target or root is one that is being deleted (its callbacks go with it).
void detach(Overlay &o) {
    if (o.target) {
        // The record's address is part of the match, so when both overlays edit the same target
        // each one removes only its own callback.
        lv_obj_remove_event_cb_with_user_data(o.target, onTargetDeleted, &o);
    }
    if (o.root) {
        lv_obj_remove_event_cb_with_user_data(o.root, onRootDeleted, &o);
    }
    // The serial tells whether the installed callback is still the one this overlay set. If
    // someone else has installed another since, the serials differ and that callback is left in
    // place.
    if (&o == &g_cusOverlay && kl_keyboard_result_cb_serial() == o.resultCbSerial) {
        kl_set_keyboard_digital_cb({});
    }
    // All fields are lost here, so a caller that still needs the root, the target or the backdrop
    // flag copies it before calling detach.
    o = Overlay{};
}

void onRootDeleted(lv_event_t *e) {
    auto *o = static_cast<Overlay *>(lv_event_get_user_data(e));
    if (o->root == lv_event_get_target(e)) {
        // Cleared first so that detach does not touch the callback list of an object in the middle
        // of its deletion; the target's callback is still removed.
        o->root = nullptr;
        detach(*o);
    }
}

// Its own backdrop goes after the event that closed it (a key or the return button inside it) has run: a
// one-shot timer, dropped when the backdrop goes earlier by other means.
void onPendingRootDeleted(lv_event_t *e) {
    lv_timer_del(static_cast<lv_timer_t *>(lv_event_get_user_data(e)));
}

void onDeleteTimer(lv_timer_t *t) {
    auto *root = static_cast<lv_obj_t *>(t->user_data);
    // Without this, deleting the root would fire onPendingRootDeleted, which would delete the
    // timer now running. LVGL removes the timer itself once its single repeat is used up.
    lv_obj_remove_event_cb_with_user_data(root, onPendingRootDeleted, t);
    lv_obj_del(root);
}

void closeCus() {
    Overlay &o = g_cusOverlay;
    lv_obj_t *root = o.root;
    const bool own = o.ownBackdrop;
    detach(o);
    if (!root) {
        return;
    }
    // Hiding takes effect at once, while an own backdrop is deleted later. A caller's parent is
    // only hidden and stays the caller's to delete.
    lv_obj_add_flag(root, LV_OBJ_FLAG_HIDDEN);
    if (own) {
        lv_timer_t *t = lv_timer_create(onDeleteTimer, 0, root);
        lv_timer_set_repeat_count(t, 1);
        lv_obj_add_event_cb(root, onPendingRootDeleted, LV_EVENT_DELETE, t);
    }
}

// Deletes the root at once, even when it is the parent the caller passed in. The root is not null
// here: each path to this function starts from an open overlay. Both delete callbacks are removed
// first, so the deletion does not come back into onRootDeleted.
void closeAbc() {
    lv_obj_t *root = g_abcOverlay.root;
    detach(g_abcOverlay);
    lv_obj_del(root);
}

void onTargetDeleted(lv_event_t *e) {
    auto *o = static_cast<Overlay *>(lv_event_get_user_data(e));
    if (o->target != lv_event_get_target(e)) {
        return;
    }
    o->target = nullptr;  // going: no callback to remove
    if (o == &g_cusOverlay) {
        closeCus();
    } else {
        closeAbc();
    }
}

// Closes the overlay of this kind that is still open, then opens a new one; its root.
lv_obj_t *openOverlay(Overlay &o, void (*close)(), lv_obj_t *parent, lv_obj_t *target) {
    // The old overlay has to close before the record is filled again, because closing resets the
    // whole record and clears the keyboard callback.
    if (o.root) {
        close();
    }
    o.root = screenRoot(parent);
    o.ownBackdrop = parent == nullptr;
    o.target = target;
    lv_obj_add_event_cb(target, onTargetDeleted, LV_EVENT_DELETE, &o);
    lv_obj_add_event_cb(o.root, onRootDeleted, LV_EVENT_DELETE, &o);
    return o.root;
}

// Hands the text to the target; the overlay is closed first, so that whatever the target's owner does on the
// event finds no half-closed overlay.
void finish(Overlay &o, const std::string &text, void (*close)()) {
    // Copied before close resets the record. The target is used after the root may have been
    // deleted, so for the letter overlay it must live outside the root; text must likewise not
    // point into an object that close deletes.
    lv_obj_t *target = o.target;
    close();
    if (target) {
        lv_textarea_set_text(target, text.c_str());
        lv_event_send(target, LV_EVENT_LAYOUT_CHANGED, nullptr);
    }
}

void onCusReturn(lv_event_t *) {
    closeCus();
}

void setCursorStyle(lv_obj_t *field, lv_opa_t bgOpa, lv_color_t color) {
    lv_obj_set_style_bg_opa(field, bgOpa, LV_PART_CURSOR);
    lv_obj_set_style_bg_color(field, color, LV_PART_CURSOR);
    lv_obj_set_style_pad_left(field, 1, LV_PART_CURSOR);
    lv_obj_set_style_pad_right(field, 1, LV_PART_CURSOR);
    lv_obj_set_style_pad_top(field, 2, LV_PART_CURSOR);
    lv_obj_set_style_anim_time(field, kCursorBlinkMs, LV_PART_CURSOR);
}

// Runs once, at the first compact overlay. Font slot 4 and the theme colours must be set up by
// then; the font pointer stays valid through theme rebuilds because the theme frees no font.
void initCusFieldStyle() {
    if (g_cusFieldStyleReady) {
        return;
    }
    lv_style_t *s = &g_cusFieldStyle;
    lv_style_init(s);
    lv_style_set_radius(s, 6);
    lv_style_set_pad_all(s, 5);
    lv_style_set_bg_opa(s, LV_OPA_TRANSP);
    lv_style_set_border_width(s, 1);
    lv_style_set_border_opa(s, LV_OPA_COVER);
    lv_style_set_border_color(s, g_themeColorConfig.keyboardBgColor);
    lv_style_set_text_color(s, g_themeColorConfig.textColor);
    lv_style_set_text_font(s, ui_freetype_font[4].font);
    lv_style_set_text_align(s, LV_TEXT_ALIGN_LEFT);
    g_cusFieldStyleReady = true;
}

}  // namespace

void kl_cus_creatPasswordInput(lv_obj_t *parent, lv_obj_t *target, const char *title) {
    if (!target) {
        return;
    }
    Overlay &o = g_cusOverlay;
    lv_obj_t *root = openOverlay(o, closeCus, parent, target);
    const lv_coord_t screenW = lv_obj_get_width(lv_scr_act());
    const lv_coord_t screenH = lv_obj_get_height(lv_scr_act());

    const UiHeaderParts header = ui_header_build(root, title);
    lv_obj_add_event_cb(header.returnBtn, onCusReturn, LV_EVENT_CLICKED, nullptr);

    lv_obj_t *body = lv_obj_create(root);
    lv_obj_remove_style_all(body);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    // Floating keeps the body out of any layout or scrolling of the root, so it stays right below
    // the title bar.
    lv_obj_add_flag(body, LV_OBJ_FLAG_FLOATING);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(body, LV_ALIGN_TOP_LEFT, 0, static_cast<lv_coord_t>(ui_get_header_height(screenH, true)));

    lv_obj_t *frame = lv_obj_create(body);
    lv_obj_remove_style_all(frame);
    // From a screen width of 300 on the field is 288 wide; on a 272 wide screen it is 260.
    const lv_coord_t fieldW = LV_MIN(288, static_cast<lv_coord_t>(screenW - 12));  // a portrait screen is narrower
    lv_obj_set_size(frame, fieldW, 44);
    lv_obj_align(frame, LV_ALIGN_TOP_MID, 0, 6);

    initCusFieldStyle();
    lv_obj_t *field = lv_textarea_create(frame);
    lv_obj_add_style(field, &g_cusFieldStyle, 0);
    lv_textarea_set_one_line(field, true);
    lv_obj_set_size(field, fieldW, 44);
    lv_textarea_set_password_mode(field, false);
    lv_textarea_set_max_length(field, kMaxLength);
    lv_textarea_set_cursor_click_pos(field, true);
    setCursorStyle(field, LV_OPA_COVER, lv_color_white());
    lv_obj_add_event_cb(field, text_event_cb, LV_EVENT_CLICKED, nullptr);
    lv_obj_align(field, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_clear_flag(field, LV_OBJ_FLAG_SCROLLABLE);
    o.field = field;

    lv_obj_t *panel = lv_obj_create(body);
    lv_obj_remove_style_all(panel);
    lv_obj_set_style_bg_color(panel, g_themeColorConfig.keyboardBgColor, 0);
    lv_obj_set_size(panel, static_cast<lv_coord_t>(screenW - 12), 142);
    lv_obj_clear_flag(panel, LV_OBJ_FLAG_SCROLLABLE);
    // On a 240 high landscape screen the header takes 36 and the body 204: the field spans 6 to 50
    // and the panel 56 to 198, leaving 6 pixels between them and 6 below.
    lv_obj_align(panel, LV_ALIGN_BOTTOM_MID, 0, -6);

    // Installed after openOverlay, since closing a previous overlay may clear the callback. The
    // serial is read straight afterwards, before anyone else can install one, so that detach can
    // recognise it.
    kl_set_keyboard_digital_cb([](int, const std::string &text) { finish(g_cusOverlay, text, closeCus); });
    o.resultCbSerial = kl_keyboard_result_cb_serial();
    kl_set_cus_keyboard_abc(screenW, 142, panel, field);
    lv_textarea_set_text(field, lv_textarea_get_text(target));
}

void kl_creatPassworInput(lv_obj_t *parent, lv_obj_t *target, lv_style_t *style, void (*)(lv_event_t *),
                          void (*)(lv_event_t *)) {
    if (!target) {
        return;
    }
    Overlay &o = g_abcOverlay;
    lv_obj_t *root = openOverlay(o, closeAbc, parent, target);
    const lv_coord_t screenW = lv_obj_get_width(lv_scr_act());
    const lv_coord_t screenH = lv_obj_get_height(lv_scr_act());

    lv_obj_t *frame = lv_obj_create(root);
    lv_obj_remove_style_all(frame);
    // The field ends 15 pixels above the keyboard whatever the height: at 480 it is 125 high and
    // spans 20 to 145, while the keyboard takes the lower 320 and starts at 160.
    lv_obj_set_size(frame, static_cast<lv_coord_t>(screenW - 20), static_cast<lv_coord_t>(screenH / 3 - 35));
    lv_obj_set_style_radius(frame, 8, 0);
    lv_obj_set_style_border_width(frame, 2, 0);
    lv_obj_set_style_border_opa(frame, 153, 0);
    lv_obj_set_style_border_color(frame, g_themeColorConfig.headBorderColor, 0);
    lv_obj_clear_flag(frame, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(frame, LV_ALIGN_TOP_MID, 0, 20);

    lv_obj_t *field = lv_textarea_create(frame);
    // LVGL keeps the pointer and not a copy, so the caller's style must outlive the field.
    if (style) {
        lv_obj_add_style(field, style, 0);
    }
    lv_textarea_set_one_line(field, true);
    lv_obj_set_size(field, static_cast<lv_coord_t>(screenW - 20), static_cast<lv_coord_t>(screenH / 3 - 35));
    lv_textarea_set_max_length(field, kMaxLength);
    lv_obj_clear_flag(field, LV_OBJ_FLAG_SCROLLABLE);
    lv_textarea_set_cursor_pos(field, LV_TEXTAREA_CURSOR_LAST);
    // The cursor starts invisible; the first click, handled in text_event_cb, raises only its
    // background opacity.
    setCursorStyle(field, LV_OPA_TRANSP, g_themeColorConfig.accentColor);
    lv_obj_set_style_text_opa(field, LV_OPA_TRANSP, LV_PART_CURSOR);
    lv_obj_align(field, LV_ALIGN_CENTER, 0, 12);
    lv_obj_add_event_cb(field, text_event_cb, LV_EVENT_ALL, nullptr);
    o.field = field;

    lv_obj_t *panel = lv_obj_create(root);
    lv_obj_remove_style_all(panel);
    lv_obj_set_style_bg_color(panel, g_themeColorConfig.keyboardBgColor, 0);
    lv_obj_set_style_bg_opa(panel, LV_OPA_COVER, 0);
    lv_obj_set_size(panel, screenW, static_cast<lv_coord_t>(2 * screenH / 3));
    kl_set_keboard_abc(screenW, 2 * screenH / 3, panel, field);
    lv_obj_clear_flag(panel, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(panel, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_textarea_set_text(field, lv_textarea_get_text(target));
}

// The compact field registers this for clicks only, the letter field for all events, so the second
// branch serves the letter overlay alone.
void text_event_cb(lv_event_t *e) {
    lv_obj_t *field = lv_event_get_target(e);
    const lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_CLICKED) {
        lv_obj_set_style_bg_opa(field, LV_OPA_COVER, LV_PART_CURSOR);
    } else if (code == LV_EVENT_LAYOUT_CHANGED && field == g_abcOverlay.field) {
        lv_obj_set_style_bg_opa(field, LV_OPA_TRANSP, LV_PART_CURSOR);
        // The field's text becomes a temporary std::string before finish runs, which matters
        // because closeAbc deletes the field that owns the characters. Nothing may use the field
        // after this call.
        finish(g_abcOverlay, lv_textarea_get_text(field), closeAbc);
    }
}
