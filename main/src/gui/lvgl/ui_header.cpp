#include "ui_header.h"

#include "customcontrols.h"
#include "ui_theme.h"

lv_obj_t *btn_return = nullptr;

namespace {

constexpr lv_coord_t kReturnWidth = 80;
constexpr lv_coord_t kReturnHeight = 43;
const char *const kReturnIcon = "S:returnIcon_enable.png";

void onReturnBtnDeleted(lv_event_t *e) {
    if (btn_return == lv_event_get_target(e)) {
        btn_return = nullptr;
    }
}

}  // namespace

UiHeaderParts ui_header_build(lv_obj_t *parent, const char *title) {
    lv_obj_update_layout(parent);
    lv_obj_t *bar = lv_obj_create(parent);
    lv_obj_remove_style_all(bar);
    lv_obj_add_style(bar, &ui_theme_style[UiStyle::TitleBar], 0);
    lv_obj_align(bar, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_clear_flag(bar, LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_remove_style_all(btn);
    lv_obj_add_style(btn, &ui_theme_style[UiStyle::TitleReturn], 0);
    // Never wider than a fifth of the screen nor below the title bar, where the body's controls begin.
    lv_obj_update_layout(bar);
    const lv_coord_t returnW = LV_MIN(kReturnWidth, static_cast<lv_coord_t>(lv_obj_get_width(parent) / 5));
    lv_obj_set_size(btn, returnW, LV_MIN(kReturnHeight, lv_obj_get_height(bar)));
    lv_obj_clear_flag(btn, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_t *icon = lv_img_create(btn);
    lv_img_set_src(icon, kReturnIcon);
    lv_obj_align(icon, LV_ALIGN_LEFT_MID, 15, 3);

    lv_obj_t *label = lv_label_create(bar);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(label, title ? title : "");
    lv_obj_set_width(label, lv_obj_get_width(parent) - 2 * returnW - 10);  // clear of the return button
    lv_obj_center(label);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    // A title too long for the line between the return button and the status icons takes the bar's second
    // line where it has one (a narrow panel's), rather than scrolling.
    lv_label_wrap_where_it_fits(label, lv_obj_get_height(bar));

    return {bar, btn, label};
}

UiHeader::UiHeader(lv_obj_t *) {}

void UiHeader::init(lv_obj_t *parent, void (*returnCb)(lv_event_t *), std::string title, std::string) {
    const UiHeaderParts parts = ui_header_build(parent, title.c_str());
    m_headObj = parts.head;
    m_titleLabel = parts.titleLabel;
    lv_obj_t *btn = parts.returnBtn;
    if (returnCb) {
        lv_obj_add_event_cb(btn, returnCb, LV_EVENT_CLICKED, m_headObj);
    }
    lv_obj_add_event_cb(btn, onReturnBtnDeleted, LV_EVENT_DELETE, nullptr);
    btn_return = btn;
}

void UiHeader::setHeadReturnEnableAndOpa(lv_obj_t *btn, unsigned char opa, bool clickable) {
    if (!btn) {
        btn = btn_return;
    }
    if (!btn) {
        return;
    }
    if (clickable) {
        lv_obj_add_flag(btn, LV_OBJ_FLAG_CLICKABLE);
    } else {
        lv_obj_clear_flag(btn, LV_OBJ_FLAG_CLICKABLE);
    }
    lv_obj_t *icon = lv_obj_get_child(btn, 0);
    if (icon) {
        lv_obj_set_style_img_opa(icon, opa, 0);
    }
}
