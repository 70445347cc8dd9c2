// Screen 44: the access code that guards the serial-number scanner screen (45), typed on the digit keypad.
// The code is a UI setting ("scannerAccessCode", 8649 when unset), compared as a number.
#pragma once

#include <string>

#include "basicwidget.h"
#include "ui_header.h"

class ScannerInputPasswordWidget : public BasicWidget {
public:
    ScannerInputPasswordWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~ScannerInputPasswordWidget() override;

    static int accessCode();

    static void return_event_cb(lv_event_t *e);
    static void show_keypad_event_cb(lv_event_t *e);

    lv_obj_t *keypad() const { return m_keypad; }
    lv_obj_t *keypadText() const { return m_keypadText; }
    lv_obj_t *box(int i) const { return m_boxes[i]; }
    void keypadResult(int code, const std::string &text);

private:
    void initBody();
    void initKeypad();

    UiHeader m_header;
    lv_obj_t *m_boxes[4] = {nullptr, nullptr, nullptr, nullptr};
    lv_obj_t *m_body = nullptr;  // the prompt and the boxes, hidden while the keypad lies over them
    lv_obj_t *m_keypad = nullptr;
    lv_obj_t *m_keypadText = nullptr;
};
