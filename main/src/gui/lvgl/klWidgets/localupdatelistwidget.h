// Screen 17: the firmware packages on the USB stick that are newer than the running firmware, read once when
// the screen is built. Tapping one makes it the chosen package (updatePkgName, updatePkgVersion) and opens the
// version information (18).
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include "basicwidget.h"
#include "ui_header.h"

class LocalUpdateListWidget : public BasicWidget {
public:
    LocalUpdateListWidget(short w, short h, lv_obj_t *parent = nullptr);

    void getUpdateListPkg();
    void initBody();
    void initHeader();
    void initFooterBody();
    static bool usbCheck();
    static void getFiles(const QString &folder, QList<QVariant> &list, QMap<QString, QVariant> &scratch);

    static void select_clicked_listBtn_event_cb(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);

    const QList<QVariant> &packages() const { return m_packages; }
    lv_obj_t *body() const { return m_body; }
    lv_obj_t *footerLabel() const { return m_footerLabel; }

private:
    short m_w = 0;
    short m_h = 0;
    int m_bodyH = 0;
    UiHeader m_header;
    lv_obj_t *m_body = nullptr;
    lv_obj_t *m_footer = nullptr;
    lv_obj_t *m_footerLabel = nullptr;
    QList<QVariant> m_packages;
    QMap<QString, QVariant> m_scratch;
};
