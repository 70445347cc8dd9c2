// Screen 13: the current language and region as two rows, leading to the language grid (39) and the region
// screen (40). The class also carries an in-place drop-down for both choices, with a confirmation box and a
// restart for a region change; no row opens it.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include "basicwidget.h"
#include "klWidgets/choicelist.h"
#include "ui_header.h"

class LanguageAndRegionWidget : public BasicWidget {
public:
    LanguageAndRegionWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~LanguageAndRegionWidget() override;

    void initHeader();
    void initListItemData();
    void initItemData();
    void setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg);
    void initBody();

    static void return_event_cb(lv_event_t *e);
    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void select_pre_rel_btn_event_cb(lv_event_t *e);

    // Drop-down: opens the language or region list (list width s x 42 / 10, entries one title bar high).
    void openDropDown(bool region);
    void setLangOrRegionListItem(lv_obj_t *parent, int w, int h, bool region);
    void list_Item_changed(int index, bool region);
    void region_msgbox_show();
    static void region_msgbox_select_event_cb(lv_event_t *e);
    void changed_region_waiting_reboot();
    static void changed_region_timerout_handdle(lv_timer_t *timer);

    int languageIndex() const { return m_langIndex; }
    int regionIndex() const { return m_regionIndex; }
    lv_obj_t *openList() const { return m_choices.list(); }
    lv_obj_t *regionBox() const { return m_regionBox; }

private:
    static void endTextBeforeArrow(lv_obj_t *btn, lv_obj_t *label);
    void applyLanguage(int index);

    UiHeader m_header;
    QMap<QString, QVariant> m_langCodeMap;
    QList<QVariant> m_langList;
    QList<QVariant> m_regionList;
    QString m_currentLang;
    int m_langIndex = -1;
    int m_regionIndex = -1;
    int m_unit = 0;
    lv_obj_t *m_rowLabels[2] = {nullptr, nullptr};
    ChoiceList m_choices;
    lv_obj_t *m_regionBox = nullptr;
    int m_regionBefore = -1;  // restored when the change is cancelled
};
