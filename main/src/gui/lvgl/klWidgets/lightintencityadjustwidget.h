// Screen 29: the service screen that builds the light-to-current table with the UV light on: a light value
// stepped by 500 and an LED current stepped by 1 or 10, each current sent to the board at once; OK records the
// pair and leaving the screen writes the table.
#pragma once

#include "basicwidget.h"
#include "ui_header.h"

extern int p_value;
extern int c_value;
extern int ele_value;

class LightIntencityAdjustWidget : public BasicWidget {
public:
    LightIntencityAdjustWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~LightIntencityAdjustWidget() override;

    void initBody();
    void addLightValueItem(lv_obj_t *parent, int width, int height);
    void addElectricValueItem(lv_obj_t *parent, int width, int height);
    void initFooterBody(lv_obj_t *parent);
    void initHeader();

    static void return_event_cb(lv_event_t *e);
    static void select_light_add_event_cb(lv_event_t *e);
    static void select_light_lower_event_cb(lv_event_t *e);
    static void select_electric_add_event_cb(lv_event_t *e);
    static void select_electric_add10_event_cb(lv_event_t *e);
    static void select_electric_lower_event_cb(lv_event_t *e);
    static void select_electric_lower10_event_cb(lv_event_t *e);
    static void select_sure_event_cb(lv_event_t *e);

    // "+", "-", "c+", "c-", "c+10", "c-10", "OK"
    lv_obj_t *button(const char *name) const;
    lv_obj_t *lightLabel() const { return m_lightLabel; }
    lv_obj_t *currentLabel() const { return m_currentLabel; }
    // Shows ele_value, the table's current for the light value.
    lv_obj_t *eleLabel() const { return m_eleLabel; }

private:
    lv_obj_t *addButton(lv_obj_t *parent, const char *text, lv_event_cb_t cb, lv_obj_t *label, const char *name);

    UiHeader m_header;
    lv_obj_t *m_lightLabel = nullptr;
    lv_obj_t *m_currentLabel = nullptr;
    lv_obj_t *m_eleLabel = nullptr;
    struct Named {
        const char *name;
        lv_obj_t *btn;
    } m_buttons[7] = {};
    int m_buttonCount = 0;
};
