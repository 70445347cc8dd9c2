// Screen 19: the running firmware is the latest. Shows the completed progress arc, the running version and
// an OK button that goes back.
#pragma once

#include "basicwidget.h"
#include "ui_header.h"
#include "klWidgets/updatescreenparts.h"

class noUpdateWidget : public BasicWidget {
public:
    noUpdateWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~noUpdateWidget() override;

    void initBody();
    void initHeader();
    static void return_event_cb(lv_event_t *e);

    const updatescreen::TwoAreas &areas() const { return m_areas; }

private:
    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    updatescreen::TwoAreas m_areas{};
};
