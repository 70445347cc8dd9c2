#include "devctlsetwidget.h"

#include <QDebug>

#include "klcontroller.h"
#include "cuslangmanager.h"
#include "customcontrols.h"
#include "firstchoice.h"
#include "guiglobals.h"
#include "settingmenuparts.h"
#include "ui_password_input.h"
#include "ui_theme.h"

namespace {

constexpr int kMaxCodeChars = 64;

bool s_cameraState = false;
bool s_leaving = false;
lv_style_t s_fieldStyle;
bool s_fieldStyleReady = false;

// The switch picture and the "ON"/"OFF" label (first and second child of the switch area) for the state.
void drawSwitch(lv_obj_t *area, bool on) {
    lv_obj_t *image = lv_obj_get_child(area, 0);
    lv_obj_t *label = lv_obj_get_child(area, 1);
    lv_img_set_src(image, on ? "S:switchIcon_checked.png" : "S:switchIcon_unchecked.png");
    lv_obj_align(image, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_label_set_text_fmt(label, "%s", on ? "ON" : "OFF");
    lv_obj_align_to(label, image, LV_ALIGN_OUT_LEFT_MID, 0, 0);
}

}  // namespace

DevCtlSetWidget::DevCtlSetWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    s_leaving = false;
    set_ui_size(w, h, false);
    m_w = w;
    m_h = h;
    initBody();
    initHeader();
}

bool DevCtlSetWidget::cameraState() { return s_cameraState; }

void DevCtlSetWidget::initHeader() {
    m_header.init(m_root, return_event_cb, settingmenu::deviceControlName("devCtlPageDevControl").toStdString(), "");
}

void DevCtlSetWidget::initBody() {
    if (m_body != nullptr) {
        return;
    }
    m_body = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_body);
    lv_obj_add_style(m_body, &ui_theme_style[2], 0);
    lv_obj_add_flag(m_body, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(m_body, LV_ALIGN_TOP_LEFT, 0, m_headerHeight);
    initCameraUi();
    initPasswdUi();

    m_entry.okBtn = lv_btn_create(m_body);
    lv_obj_remove_style_all(m_entry.okBtn);
    lv_obj_add_style(m_entry.okBtn, &ui_theme_style[5], 0);
    lv_obj_set_size(m_entry.okBtn, 160, 34);
    lv_obj_set_style_radius(m_entry.okBtn, 6, 0);
    lv_obj_clear_flag(m_entry.okBtn, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_align(m_entry.okBtn, LV_ALIGN_BOTTOM_MID, 0, -10);
    lv_obj_t *ok = lv_label_create(m_entry.okBtn);
    lv_label_set_text(ok, g_curLangManager.text("devCtlOk").toUtf8().constData());
    lv_obj_center(ok);
    m_entry.hidden = true;
    m_entry.text.clear();
    lv_obj_add_event_cb(m_entry.okBtn, wifi_connect_event_cb, LV_EVENT_CLICKED, &m_entry);
    lv_obj_add_event_cb(m_entry.textArea, text_event_cb, LV_EVENT_ALL, &m_entry);
}

void DevCtlSetWidget::initCameraUi() {
    KLController::initAccessCodeStore();
    s_cameraState = KLController::cameraSwitch();
    lv_obj_t *row = lv_obj_create(m_body);
    lv_obj_remove_style_all(row);
    lv_obj_add_style(row, &ui_theme_style[5], 0);
    lv_obj_set_size(row, m_w - 20, 44);
    lv_obj_align(row, LV_ALIGN_TOP_LEFT, 10, 10);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *label = lv_label_create(row);
    lv_obj_set_width(label, m_w - 114);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
    lv_label_set_text(label, g_curLangManager.text("devCtlOpenCamMonitor").toUtf8().constData());
    lv_obj_align(label, LV_ALIGN_LEFT_MID, 10, 0);

    m_switchArea = lv_obj_create(row);
    lv_obj_remove_style_all(m_switchArea);
    lv_obj_set_size(m_switchArea, 64, 21);
    lv_obj_add_flag(m_switchArea, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_align(m_switchArea, LV_ALIGN_RIGHT_MID, -5, 0);
    lv_obj_t *image = lv_img_create(m_switchArea);
    lv_obj_t *state = lv_label_create(m_switchArea);
    lv_obj_add_style(state, &ui_theme_style[3], 0);
    lv_obj_set_width(state, 32);
    lv_obj_add_flag(state, LV_OBJ_FLAG_FLOATING);
    drawSwitch(m_switchArea, s_cameraState);
    lv_obj_add_event_cb(m_switchArea, switch_event_handler, LV_EVENT_CLICKED, nullptr);
    Q_UNUSED(image);
}

void DevCtlSetWidget::initPasswdUi() {
    const QString code = KLController::accessCode();
    lv_obj_t *row = lv_obj_create(m_body);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, m_w - 20, 44);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(row, LV_ALIGN_TOP_MID, 0, 64);
    lv_obj_t *title = lv_label_create(row);
    lv_obj_add_style(title, &ui_theme_style[3], 0);
    lv_obj_set_width(title, 60);
    lv_label_set_long_mode(title, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_align(title, LV_TEXT_ALIGN_LEFT, 0);
    lv_label_set_text(title, g_curLangManager.text("devCtlCameraPasswd").toUtf8().constData());
    lv_obj_align(title, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_t *colon = lv_label_create(row);
    lv_obj_add_style(colon, &ui_theme_style[3], 0);
    lv_label_set_text(colon, ": ");
    lv_obj_align_to(colon, title, LV_ALIGN_OUT_RIGHT_MID, 0, 0);

    lv_obj_t *frame = lv_obj_create(row);
    lv_obj_remove_style_all(frame);
    lv_obj_set_size(frame, m_w - 85, 44);
    lv_obj_set_style_radius(frame, 6, 0);
    lv_obj_set_style_border_width(frame, 1, 0);
    lv_obj_set_style_border_color(frame, g_themeColorConfig.btnBorderColor, 0);
    lv_obj_set_style_border_opa(frame, LV_OPA_COVER, 0);
    lv_obj_clear_flag(frame, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(frame, LV_ALIGN_RIGHT_MID, 0, 0);

    if (!s_fieldStyleReady) {
        s_fieldStyleReady = true;
        lv_style_init(&s_fieldStyle);
        lv_style_set_radius(&s_fieldStyle, 16);
        lv_style_set_pad_all(&s_fieldStyle, 0);
        lv_style_set_bg_opa(&s_fieldStyle, LV_OPA_TRANSP);
        lv_style_set_border_width(&s_fieldStyle, 0);
        lv_style_set_text_color(&s_fieldStyle, lv_color_white());
        lv_style_set_text_font(&s_fieldStyle, ui_freetype_font[3].font);
        lv_style_set_text_align(&s_fieldStyle, LV_TEXT_ALIGN_LEFT);
    }
    lv_obj_t *ta = lv_textarea_create(frame);
    lv_obj_remove_style_all(ta);
    lv_obj_add_style(ta, &s_fieldStyle, 0);
    lv_textarea_set_one_line(ta, true);
    lv_obj_set_width(ta, m_w - 135);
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
    m_entry.textArea = ta;

    m_eye = lv_img_create(frame);
    lv_obj_set_size(m_eye, 20, 20);
    lv_img_set_src(m_eye, "S:wlanPWD_hide.png");
    lv_obj_add_flag(m_eye, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_align(m_eye, LV_ALIGN_RIGHT_MID, -10, 0);
    lv_obj_add_event_cb(m_eye, password_show_event_cb, LV_EVENT_CLICKED, &m_entry);
}

void DevCtlSetWidget::switch_event_handler(lv_event_t *e) {
    lv_obj_t *area = lv_event_get_current_target(e);
    const bool wanted = !s_cameraState;
    s_cameraState = wanted;
    if (!KLController::setCameraSwitch(wanted)) {
        // Not stored: the camera server follows the file, so the switch shows the file's state.
        qWarning() << "camera switch not stored, shown as stored";
        s_cameraState = KLController::cameraSwitch();
    }
    // The label follows in both orientations: a stale "ON" beside an off switch misleads.
    drawSwitch(area, s_cameraState);
}

void DevCtlSetWidget::password_show_event_cb(lv_event_t *e) {
    auto *entry = static_cast<Entry *>(lv_event_get_user_data(e));
    entry->hidden = !entry->hidden;
    lv_img_set_src(lv_event_get_current_target(e), entry->hidden ? "S:wlanPWD_hide.png" : "S:wlanPWD_show.png");
    lv_textarea_set_password_mode(entry->textArea, entry->hidden);
}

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
                lv_obj_add_flag(entry->okBtn, LV_OBJ_FLAG_CLICKABLE);
                lv_obj_set_style_bg_color(entry->okBtn, g_themeColorConfig.btnCheckedBgColor, 0);
            }
            break;
        case LV_EVENT_LAYOUT_CHANGED:
            lv_obj_set_style_bg_opa(ta, LV_OPA_TRANSP, LV_PART_CURSOR);
            break;
        default:
            break;
    }
}

void DevCtlSetWidget::wifi_connect_event_cb(lv_event_t *e) {
    auto *entry = static_cast<Entry *>(lv_event_get_user_data(e));
    lv_obj_t *btn = lv_event_get_current_target(e);
    if (s_leaving || !BasicWidget::getReleaseCoordExistCom(btn)) {
        return;
    }
    lv_obj_clear_flag(btn, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_style_bg_color(btn, g_themeColorConfig.btnBgColor, 0);
    KLController::saveAccessCode(entry->text);
}

void DevCtlSetWidget::return_event_cb(lv_event_t *e) {
    if (s_leaving) {
        return;
    }
    s_leaving = true;
    returnOnClick(e);
}
