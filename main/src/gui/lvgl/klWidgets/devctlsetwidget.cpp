/*
 * Builds a page with a camera switch and a masked code field, and passes the user's changes to
 * KLController. The constructor attaches State to m_root before it builds the body, because the
 * builders write into it and the static callbacks later find it again from an LVGL object. A tap
 * on the switch is stored at once. An edited code travels from the text area through text_event_cb
 * into m_entry.text, which also arms the OK button, and wifi_connect_event_cb then saves it. The
 * leaving flag, set on the way back, stops a second return and a late save.
 */
#include "klWidgets/devctlsetwidget.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

#include "klcontroller.h"
#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "klWidgets/settingmenuparts.h"
#include "ui_password_input.h"
#include "ui_theme.h"
#include "widgetsctr.h"
#include "logging.h"

// LVGL objects keep a pointer to a style, not a copy, so fieldStyle lives here with the screen's
// state and not on the stack of initPasswdUi. It must be initialised before the first lv_style_set
// call, and the reset frees the memory its properties took.
struct DevCtlSetWidget::State {
    bool cameraState = false;  // the switch as shown
    bool leaving = false;      // set by the first way back
    lv_style_t fieldStyle;
    State() { lv_style_init(&fieldStyle); }
    ~State() { lv_style_reset(&fieldStyle); }
};

namespace {

constexpr int kMaxCodeChars = 64;
// The camera row holds the switch picture (81 x 52) whole, in landscape with its "ON"/"OFF" label left of it.
constexpr int kSwitchRowH = 56;
constexpr int kSwitchPictureW = 81;
// Wide enough for the 81 px picture and the 32 px label beside it: 120 - 81 leaves 39.
constexpr int kSwitchAreaW = 120;
constexpr int kCodeNameW = 60;

// Measures the text straight from font and letter spacing, so the result is right before any
// layout pass has sized the label. The length handed to LVGL is in bytes, hence strlen.
int oneLineWidth(lv_obj_t *label) {
    const char *text = lv_label_get_text(label);
    return lv_txt_get_width(text, static_cast<uint32_t>(strlen(text)), lv_obj_get_style_text_font(label, LV_PART_MAIN),
                            lv_obj_get_style_text_letter_space(label, LV_PART_MAIN), LV_TEXT_FLAG_NONE);
}


// The field shows the code from its start. Its cursor is never drawn; left at the code's end, the field would
// scroll that end into view and the code's start out of it.
void showFromStart(lv_obj_t *ta) {
    // The cursor goes first, since moving it can scroll the field by itself; the explicit scroll
    // then has the last word.
    lv_textarea_set_cursor_pos(ta, 0);
    lv_obj_scroll_to(ta, 0, 0, LV_ANIM_OFF);
}

// The switch picture and the "ON"/"OFF" label (first and second child of the switch area) for the state.
void drawSwitch(lv_obj_t *area, bool on) {
    lv_obj_t *image = lv_obj_get_child(area, 0);
    lv_obj_t *label = lv_obj_get_child(area, 1);
    lv_img_set_src(image, on ? "S:switchIcon_checked.png" : "S:switchIcon_unchecked.png");
    lv_obj_align(image, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_label_set_text_fmt(label, "%s", on ? "ON" : "OFF");
    // lv_obj_align_to places the label once and does not follow the picture afterwards, so the
    // picture has to be set and aligned before this line, on every redraw.
    lv_obj_align_to(label, image, LV_ALIGN_OUT_LEFT_MID, 0, 0);
}

}  // namespace

SCREEN_ROW(DevCtlSetWidget, EN_WIDGET_DEV_CTL_SET, "device_control")

DevCtlSetWidget::DevCtlSetWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    // Has to come before initBody: initCameraUi stores the switch state in it and initPasswdUi
    // fills its style. The two sizes below are needed early as well, because the row widths are
    // computed from them.
    m_state = screenstate::attach<State>(m_root);
    set_ui_size(w, h, false);
    m_w = w;
    m_h = h;
    initBody();
    initHeader();
}

// False has two meanings here: the switch is off, or the current widget is not this screen, in
// which case the cast gives null.
bool DevCtlSetWidget::cameraState() {
    auto *shown = dynamic_cast<DevCtlSetWidget *>(g_currentWidget);
    return shown != nullptr && shown->m_state->cameraState;
}

void DevCtlSetWidget::initHeader() {
    m_header.init(m_root, return_event_cb, settingmenu::deviceControlName("devCtlPageDevControl").toStdString(), "");
}

void DevCtlSetWidget::initBody() {
    // A second call would lay another body over the first and overwrite the stored object
    // pointers.
    if (m_body != nullptr) {
        return;
    }
    m_body = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_body);
    lv_obj_add_style(m_body, &ui_theme_style[UiStyle::Body], 0);
    // A floating object is left out of its parent's layout and scrolling, so the body stays where
    // the next line puts it, directly below the header height.
    lv_obj_add_flag(m_body, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(m_body, LV_ALIGN_TOP_LEFT, 0, m_headerHeight);
    initCameraUi();
    initPasswdUi();

    m_entry.okBtn = lv_btn_create(m_body);
    lv_obj_remove_style_all(m_entry.okBtn);
    lv_obj_add_style(m_entry.okBtn, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_set_size(m_entry.okBtn, 160, 34);
    lv_obj_set_style_radius(m_entry.okBtn, 6, 0);
    // OK starts out dead and is armed by the first change of the text. Until then m_entry.text is
    // empty, so a press on an untouched page cannot save an empty code over the stored one.
    lv_obj_clear_flag(m_entry.okBtn, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_align(m_entry.okBtn, LV_ALIGN_BOTTOM_MID, 0, -10);
    lv_obj_t *ok = lv_label_create(m_entry.okBtn);
    lv_label_set_text(ok, g_curLangManager.text("devCtlOk").toUtf8().constData());
    lv_obj_center(ok);
    // Must agree with the password mode and the eye picture that initPasswdUi has just set, as the
    // eye callback flips this flag and derives both from it.
    m_entry.hidden = true;
    m_entry.text.clear();
    lv_obj_add_event_cb(m_entry.okBtn, wifi_connect_event_cb, LV_EVENT_CLICKED, &m_entry);
    // Attached after initPasswdUi has created the field and loaded the stored code. Setting text
    // raises LV_EVENT_VALUE_CHANGED, so an earlier attachment would arm OK without any edit. The
    // user data points into this widget, which therefore has to outlive these objects.
    lv_obj_add_event_cb(m_entry.textArea, text_event_cb, LV_EVENT_ALL, &m_entry);
}

void DevCtlSetWidget::initCameraUi() {
    // The store is initialised ahead of its first read. initPasswdUi reads the access code later
    // without a call of its own, so the camera row has to be built first.
    KLController::initAccessCodeStore();
    m_state->cameraState = KLController::cameraSwitch();
    lv_obj_t *row = lv_obj_create(m_body);
    lv_obj_remove_style_all(row);
    lv_obj_add_style(row, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_set_size(row, m_w - 20, kSwitchRowH);
    lv_obj_align(row, LV_ALIGN_TOP_LEFT, 10, 10);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    // In portrait the switch stands without its "ON"/"OFF" label (its picture shows the state), so the
    // caption keeps the room it needs on the narrow panel.
    const int switchAreaW = g_isHorizontal ? kSwitchAreaW : kSwitchPictureW;
    lv_obj_t *label = lv_label_create(row);
    // The caption gets what the row leaves: 20 for the row's margins, 10 before the text, the
    // switch area, 5 at its right and a gap of 10. A 480 px landscape panel gives 480 - 20 - 10 -
    // 120 - 5 - 10 = 315, a 320 px portrait one 320 - 20 - 10 - 81 - 5 - 10 = 194.
    lv_obj_set_width(label, std::min(m_w - 114, m_w - 20 - 10 - switchAreaW - 5 - 10));
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
    lv_label_set_text(label, g_curLangManager.text("devCtlOpenCamMonitor").toUtf8().constData());
    lv_obj_align(label, LV_ALIGN_LEFT_MID, 10, 0);

    m_switchArea = lv_obj_create(row);
    lv_obj_remove_style_all(m_switchArea);
    lv_obj_set_size(m_switchArea, switchAreaW, kSwitchRowH);
    // The area takes the tap for its whole surface, since LVGL images and labels are not clickable
    // by default and let the press through to it.
    lv_obj_add_flag(m_switchArea, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_align(m_switchArea, LV_ALIGN_RIGHT_MID, -5, 0);
    // The order of these two creations fixes the child indexes 0 and 1 by which drawSwitch finds
    // them.
    lv_obj_t *image = lv_img_create(m_switchArea);
    lv_obj_t *state = lv_label_create(m_switchArea);
    lv_obj_add_style(state, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_width(state, 32);
    lv_obj_add_flag(state, LV_OBJ_FLAG_FLOATING);
    if (!g_isHorizontal) {
        // Hidden, not left out: drawSwitch still needs a second child to write to.
        lv_obj_add_flag(state, LV_OBJ_FLAG_HIDDEN);
    }
    drawSwitch(m_switchArea, m_state->cameraState);
    lv_obj_add_event_cb(m_switchArea, switch_event_handler, LV_EVENT_CLICKED, nullptr);
    Q_UNUSED(image);
}

void DevCtlSetWidget::initPasswdUi() {
    const QString code = KLController::accessCode();
    lv_obj_t *row = lv_obj_create(m_body);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, m_w - 20, 44);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(row, LV_ALIGN_TOP_MID, 0, 10 + kSwitchRowH + 10);
    lv_obj_t *title = lv_label_create(row);
    lv_obj_add_style(title, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_long_mode(title, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_align(title, LV_TEXT_ALIGN_LEFT, 0);
    lv_label_set_text(title, g_curLangManager.text("devCtlCameraPasswd").toUtf8().constData());
    lv_obj_t *colon = lv_label_create(row);
    lv_obj_add_style(colon, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(colon, ": ");
    // The name in 60 px, scrolling when longer; the field takes the rest of the row.
    const int rowW = m_w - 20;
    // On a 480 px panel with a colon 8 px wide this is 460 - 60 - 8 = 392. Frame, name and colon
    // fill the row exactly, so the right-aligned frame starts where the colon ends.
    const int frameW = rowW - kCodeNameW - oneLineWidth(colon);
    lv_obj_set_width(title, kCodeNameW);
    lv_obj_align(title, LV_ALIGN_LEFT_MID, 0, 0);
    // Placed once from the title's current position, so the title must have its width and
    // alignment by now.
    lv_obj_align_to(colon, title, LV_ALIGN_OUT_RIGHT_MID, 0, 0);

    lv_obj_t *frame = lv_obj_create(row);
    lv_obj_remove_style_all(frame);
    lv_obj_set_size(frame, frameW, 44);
    lv_obj_set_style_radius(frame, 6, 0);
    lv_obj_set_style_border_width(frame, 1, 0);
    lv_obj_set_style_border_color(frame, g_themeColorConfig.btnBorderColor, 0);
    lv_obj_set_style_border_opa(frame, LV_OPA_COVER, 0);
    lv_obj_clear_flag(frame, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(frame, LV_ALIGN_RIGHT_MID, 0, 0);

    lv_style_t *fieldStyle = &m_state->fieldStyle;
    lv_style_set_radius(fieldStyle, 16);
    lv_style_set_pad_all(fieldStyle, 0);
    lv_style_set_bg_opa(fieldStyle, LV_OPA_TRANSP);
    lv_style_set_border_width(fieldStyle, 0);
    lv_style_set_text_color(fieldStyle, lv_color_white());
    lv_style_set_text_font(fieldStyle, ui_freetype_font[3].font);
    lv_style_set_text_align(fieldStyle, LV_TEXT_ALIGN_LEFT);
    lv_obj_t *ta = lv_textarea_create(frame);
    lv_obj_remove_style_all(ta);
    lv_obj_add_style(ta, fieldStyle, 0);
    lv_textarea_set_one_line(ta, true);
    // The 50 px are the field's inset of 10, the eye's 20, its margin of 10 and a gap of 10
    // between the two.
    lv_obj_set_width(ta, frameW - 50);
    // Set before the text, so that a stored code meets the same limit as a typed one. The limit
    // counts characters, not bytes.
    lv_textarea_set_max_length(ta, kMaxCodeChars);
    lv_textarea_set_text(ta, code.toUtf8().constData());
    lv_textarea_set_password_mode(ta, true);
    lv_obj_clear_flag(ta, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_opa(ta, LV_OPA_TRANSP, LV_PART_CURSOR);
    lv_obj_set_style_bg_color(ta, g_themeColorConfig.accentColor, LV_PART_CURSOR);
    lv_obj_set_style_text_opa(ta, LV_OPA_TRANSP, LV_PART_CURSOR);
    lv_obj_set_style_pad_left(ta, 1, LV_PART_CURSOR);
    lv_obj_set_style_pad_right(ta, 1, LV_PART_CURSOR);
    lv_obj_set_style_pad_top(ta, 2, LV_PART_CURSOR);
    lv_obj_set_style_anim_time(ta, 500, LV_PART_CURSOR);
    lv_obj_align(ta, LV_ALIGN_LEFT_MID, 10, 0);
    // A code longer than the field (up to 64 characters, shown or as dots) scrolls in a circle within it
    // rather than ending at the field's edge as if it were shorter.
    lv_obj_t *shown = lv_textarea_get_label(ta);
    // One-line mode sizes the label to its content with a minimum width. Such a label never
    // overflows, so circular scrolling would not start; a fixed width of 100 % makes it overflow.
    lv_obj_remove_local_style_prop(shown, LV_STYLE_MIN_WIDTH, 0);
    lv_obj_set_width(shown, lv_pct(100));
    lv_label_set_long_mode(shown, LV_LABEL_LONG_SCROLL_CIRCULAR);
    showFromStart(ta);
    m_entry.textArea = ta;

    m_eye = lv_img_create(frame);
    lv_obj_set_size(m_eye, 20, 20);
    lv_img_set_src(m_eye, "S:wlanPWD_hide.png");
    lv_obj_img_png_set_zoom(m_eye, "S:wlanPWD_hide.png", 20, 20);  // the picture is drawn larger than 20
    // Images ignore presses unless this flag is added.
    lv_obj_add_flag(m_eye, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_align(m_eye, LV_ALIGN_RIGHT_MID, -10, 0);
    lv_obj_add_event_cb(m_eye, password_show_event_cb, LV_EVENT_CLICKED, &m_entry);
}

// Flips the state first and draws once, after the store has answered, so a refused change is never
// shown. With the switch off, wanted is true; if storing fails, the value is read back from the
// store and not merely flipped back, because the stored one may differ from what was shown.
void DevCtlSetWidget::switch_event_handler(lv_event_t *e) {
    lv_obj_t *area = lv_event_get_current_target(e);
    State &st = *screenstate::of<State>(area);
    const bool wanted = !st.cameraState;
    st.cameraState = wanted;
    if (!KLController::setCameraSwitch(wanted)) {
        // Not stored: the camera server follows the file, so the switch shows the file's state.
        qCWarning(lcGui) << "camera switch not stored, shown as stored";
        st.cameraState = KLController::cameraSwitch();
    }
    // The label follows in both orientations: a stale "ON" beside an off switch misleads.
    drawSwitch(area, st.cameraState);
}

// The flag decides both the picture and the masking, which keeps them in step. Password mode
// changes the display only; lv_textarea_get_text still returns the real code.
void DevCtlSetWidget::password_show_event_cb(lv_event_t *e) {
    auto *entry = static_cast<Entry *>(lv_event_get_user_data(e));
    entry->hidden = !entry->hidden;
    lv_img_set_src(lv_event_get_current_target(e), entry->hidden ? "S:wlanPWD_hide.png" : "S:wlanPWD_show.png");
    lv_textarea_set_password_mode(entry->textArea, entry->hidden);
    showFromStart(entry->textArea);
}

// Registered for every event of the field, of which three matter: a tap opens the input, a change
// records the text and arms OK, and a layout change rewinds the view.
void DevCtlSetWidget::text_event_cb(lv_event_t *e) {
    auto *entry = static_cast<Entry *>(lv_event_get_user_data(e));
    lv_obj_t *ta = lv_event_get_target(e);
    switch (lv_event_get_code(e)) {
        case LV_EVENT_CLICKED:
            kl_cus_creatPasswordInput(nullptr, ta, g_curLangManager.text("devCtlCameraPasswd").toUtf8().constData());
            break;
        case LV_EVENT_VALUE_CHANGED:
            // Kept as text: a code of 64 multi-byte symbols is 192 bytes and stays whole.
            entry->text = QString::fromUtf8(lv_textarea_get_text(ta));
            if (entry->okBtn != nullptr) {
                // Runs on each change, because wifi_connect_event_cb disarms the button with every
                // save.
                lv_obj_add_flag(entry->okBtn, LV_OBJ_FLAG_CLICKABLE);
                lv_obj_set_style_bg_color(entry->okBtn, g_themeColorConfig.btnCheckedBgColor, 0);
            }
            break;
        case LV_EVENT_LAYOUT_CHANGED:
            // The entry has written the confirmed code.
            lv_obj_set_style_bg_opa(ta, LV_OPA_TRANSP, LV_PART_CURSOR);
            // Written text leaves the cursor at its end, hence the rewind.
            showFromStart(ta);
            break;
        default:
            break;
    }
}

void DevCtlSetWidget::wifi_connect_event_cb(lv_event_t *e) {
    auto *entry = static_cast<Entry *>(lv_event_get_user_data(e));
    lv_obj_t *btn = lv_event_get_current_target(e);
    // Nothing is saved once the way back has begun, or when the release check says no; the button
    // then stays armed for another try.
    if (screenstate::of<State>(btn)->leaving || !BasicWidget::getReleaseCoordExistCom(btn)) {
        return;
    }
    // Disarmed before saving, so a second tap cannot send the same code again. The next edit arms
    // it.
    lv_obj_clear_flag(btn, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_style_bg_color(btn, g_themeColorConfig.btnBgColor, 0);
    KLController::saveAccessCode(entry->text);
}

void DevCtlSetWidget::return_event_cb(lv_event_t *e) {
    auto *shown = dynamic_cast<DevCtlSetWidget *>(g_currentWidget);
    // With an event the state comes from the object that was hit; without one, as in a call from
    // code, it comes from the screen now shown. If neither yields a state, there is nothing to
    // leave.
    State *st = e != nullptr ? screenstate::of<State>(lv_event_get_target(e)) : shown ? shown->m_state : nullptr;
    if (st == nullptr || st->leaving) {
        return;
    }
    // Set before the return is requested, so that taps arriving in the meantime find it and are
    // dropped.
    st->leaving = true;
    returnOnClick(e);
}
