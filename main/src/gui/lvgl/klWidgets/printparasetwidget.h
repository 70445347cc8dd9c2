// Screen 6: the user print parameters as rows of "-", slider and "+", saved with OK or brought back to the
// factory values with reset; leaving with unsaved changes asks first. While a print runs or is paused the
// initial exposure and the bottom-layer count are locked.
#pragma once

#include <QList>
#include <QVariantMap>

#include <array>
#include <cstddef>
#include <map>

#include "basicwidget.h"
#include "ui_header.h"

class PrintParaSetWidget : public BasicWidget {
public:
    PrintParaSetWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~PrintParaSetWidget() override;

    void initPrintPara();
    void initBody();
    void initHeader();
    void initFooterBody(short btnW, short btnH);

    static void return_event_cb(lv_event_t *e);
    static void lowerBtn_event_cb(lv_event_t *e);
    static void addBtn_event_cb(lv_event_t *e);
    static void cusSlider_event_cb(lv_event_t *e);
    static void sure_btn_event_cb(lv_event_t *e);
    static void reset_btn_event_cb(lv_event_t *e);
    static void paraSave_msgbox_event_cb(lv_event_t *e);
    static void changePrintParaValue(short optionIndex, short value);

    // For the tests: the slider of a parameter (null when it has no row), its "-" and "+" buttons, the
    // footer buttons and the open leave box.
    static lv_obj_t *sliderOf(int optionIndex);
    static lv_obj_t *stepButtonOf(int optionIndex, bool plus);
    static lv_obj_t *okButton();
    static lv_obj_t *resetButton();
    static lv_obj_t *leaveBox();

private:
    void addPrintParaItem(const char *name, short value, const char *unit, bool isFloat, short min, short max,
                          int optionIndex);

    UiHeader *m_header = nullptr;
    lv_obj_t *m_body = nullptr;
    int m_footerH = 0;
    bool m_printing = false;
    QList<QVariantMap> m_items;
    // "-", slider and "+" of each row shown, by optionIndex.
    std::map<int, std::array<lv_obj_t *, 3>> m_rowControls;
    lv_obj_t *m_okBtn = nullptr;
    lv_obj_t *m_resetBtn = nullptr;
    lv_obj_t *m_leaveBox = nullptr;  // the no-save confirmation

    static lv_obj_t *controlOf(int optionIndex, size_t which);
};
