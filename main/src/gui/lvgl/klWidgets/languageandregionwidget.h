// Screen 13: the current language and region as two rows, leading to the language grid (39) and the region
// screen (40).
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include "basicwidget.h"
#include "ui_header.h"

class LanguageAndRegionWidget : public BasicWidget {
public:
    LanguageAndRegionWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initHeader();
    void initListItemData();
    void initItemData();
    void setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg);
    void initBody();

    static void return_event_cb(lv_event_t *e);
    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void select_pre_rel_btn_event_cb(lv_event_t *e);

    int languageIndex() const { return m_langIndex; }
    int regionIndex() const { return m_regionIndex; }

private:
    UiHeader m_header;
    QMap<QString, QVariant> m_langCodeMap;
    QList<QVariant> m_langList;
    QList<QVariant> m_regionList;
    QString m_currentLang;
    int m_langIndex = -1;
    int m_regionIndex = -1;
};
