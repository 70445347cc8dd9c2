// Screen 33, device control: the camera monitor switch and the camera access code, both kept by the access-code
// store (Cencrypt) in /etc/PLAINCODE. The switch shows what the store holds: a switch the store could not
// write goes back to the stored state. The code is saved only by OK, and held as text of any byte length.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "ui_header.h"

class DevCtlSetWidget : public BasicWidget {
public:
    // The code field's record, handed to the callbacks.
    struct Entry {
        lv_obj_t *okBtn = nullptr;
        lv_obj_t *textArea = nullptr;
        bool hidden = true;
        QString text;  // the last entered code
    };

    DevCtlSetWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~DevCtlSetWidget() override;

    void initBody();
    void initHeader();
    void initCameraUi();
    void initPasswdUi();

    static void switch_event_handler(lv_event_t *e);
    static void password_show_event_cb(lv_event_t *e);
    static void text_event_cb(lv_event_t *e);
    static void wifi_connect_event_cb(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);

    const Entry &entry() const { return m_entry; }
    lv_obj_t *switchArea() const { return m_switchArea; }
    lv_obj_t *eyeButton() const { return m_eye; }
    // The switch as shown.
    static bool cameraState();

private:
    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    lv_obj_t *m_body = nullptr;
    lv_obj_t *m_switchArea = nullptr;
    lv_obj_t *m_eye = nullptr;
    Entry m_entry;
    bool m_leaving = false;
};
