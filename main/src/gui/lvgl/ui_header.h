// The title bar every screen places at its top: a bar with the title label (scrolling when long) and, beside
// it on the screen root, the return button with its icon. `btn_return` is the return button built last, which
// setHeadReturnEnableAndOpa works on by default; it goes back to null when that button is deleted.
// GUI thread only.
#pragma once

#include <string>

#include "lvgl.h"

extern lv_obj_t *btn_return;

class UiHeader {
public:
    // The argument is not used; the objects are made by init.
    explicit UiHeader(lv_obj_t *parent = nullptr);
    // The LVGL objects go with the screen.
    ~UiHeader() = default;

    // Builds the bar on parent (the screen root) with title; returnCb runs on a click of the return button
    // with the bar as user data. subTitle is not shown.
    void init(lv_obj_t *parent, void (*returnCb)(lv_event_t *), std::string title, std::string subTitle);
    // Makes btn (null: btn_return) clickable or not and gives its icon the opacity: (null, 76, false) locks
    // the way back during an operation, (null, 255, true) frees it.
    static void setHeadReturnEnableAndOpa(lv_obj_t *btn, unsigned char opa, bool clickable);

    lv_obj_t *headObj() const { return m_headObj; }
    lv_obj_t *titleLabel() const { return m_titleLabel; }

private:
    lv_obj_t *m_headObj = nullptr;
    lv_obj_t *m_titleLabel = nullptr;
};

// The bar, return button and title label of a title bar on parent, shared by UiHeader and the password
// overlay; the caller attaches the return button's action.
struct UiHeaderParts {
    lv_obj_t *head;
    lv_obj_t *returnBtn;
    lv_obj_t *titleLabel;
};
UiHeaderParts ui_header_build(lv_obj_t *parent, const char *title);
