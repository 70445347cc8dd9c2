// Screen 23: two large entries, cloud binding (22) and device details (15).
#pragma once

#include "basicwidget.h"
#include "ui_header.h"

// Declares a screen made of a header and two entry objects, each entry with its own clicked and
// pre_rel callback; the callbacks are static because LVGL takes plain function pointers, and both
// entry pointers stay null until they are set.
class DetailInfoWidget : public BasicWidget {
public:
    DetailInfoWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initHeader();
    void initBody();

    static void return_event_cb(lv_event_t *e);
    static void select_clicked_binding_event_cb(lv_event_t *e);
    static void select_clicked_info_event_cb(lv_event_t *e);
    static void select_pre_rel_binding_event_cb(lv_event_t *e);
    static void select_pre_rel_info_event_cb(lv_event_t *e);

    lv_obj_t *bindingEntry() const { return m_binding; }
    lv_obj_t *infoEntry() const { return m_info; }

private:
    UiHeader m_header;
    short m_w = 0;
    short m_h = 0;
    lv_obj_t *m_binding = nullptr;
    lv_obj_t *m_info = nullptr;
};
