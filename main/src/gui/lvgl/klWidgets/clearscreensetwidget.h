// Screen 24: how many seconds the vat-cleaning exposure lasts (UI setting "currentClearTime", 10 to 300 s).
// "-" / "+" and the keypad edit a working value; confirm writes it when it changed and goes back, reset
// writes 25 at once, return leaves without writing.
#pragma once

#include <memory>
#include <string>

#include "basicwidget.h"
#include "ui_header.h"

class ClearScreenSetWidget : public BasicWidget {
    Q_OBJECT
public:
    ClearScreenSetWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~ClearScreenSetWidget() override;

    // For the tests: the controls of the shown instance (all null when another screen is shown).
    struct View {
        lv_obj_t *minusBtn, *plusBtn, *valueBox, *valueLabel, *sureBtn, *resetBtn, *keypad, *input;
    };
    static View view();

    // The instance's controls, working and saved values and its return timer; reached by the handlers
    // through user data.
    struct State;

private:
    void initHeader();
    void initBody();
    void addClearScreenSetItem(lv_obj_t *parent);
    void initFooterBody(lv_obj_t *parent);
    void initKeyPad();

    UiHeader m_header;
    std::unique_ptr<State> m_state;
};
