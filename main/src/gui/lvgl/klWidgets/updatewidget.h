// Screen 16, the firmware update menu: the local update from a USB stick and, unless the build hides it,
// the online update. It decides the update mode (g_isRemoteUpdate) for the screens that follow and opens the
// package list (17), the version information (18) or the no-update screen (19).
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include "basicwidget.h"
#include "ui_header.h"

class UpdateWidget : public BasicWidget {
public:
    UpdateWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~UpdateWidget() override;

    void initItemData();
    static void setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg);
    void initBody();
    void initHeader();

    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void select_pre_rel_btn_event_cb(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);
    static void select_oneBtn_msgbox_event_cb(lv_event_t *e);
    static void localUpdateErrorMsgSlot();
    void remotePkgOutTimeSlot();
    static bool usbCheck();
    static void getFiles(const QString &folder, QList<QVariant> &list, QMap<QString, QVariant> &scratch);

    lv_obj_t *items() const { return m_items; }
    // The shown menu's wait box of the firmware query, or null.
    static lv_obj_t *waitBox();
    // The open time-out box, or null.
    static lv_obj_t *timeoutBox();

private:
    // The query's results, delivered on the GUI thread; each acts only while the wait box is open.
    void connectQueryResults();
    void closeWaitBox();

    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    lv_obj_t *m_items = nullptr;
    lv_obj_t *m_timeoutBox = nullptr;
    lv_obj_t *m_waitBox = nullptr;  // the firmware query's wait box while it is shown
};
