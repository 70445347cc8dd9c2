// Screen 1, the welcome of a new printer: a fixed bilingual greeting, a language row (to screen 39), a
// region row (to screen 40) and "Next" (to screen 50), usable once both were chosen in this run.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include "basicwidget.h"
#include "klWidgets/choicelist.h"

class FirstLoginWelcomeCusWidget : public BasicWidget {
public:
    FirstLoginWelcomeCusWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initListItemData();
    void initItemData();
    void setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg);
    void initBody();
    void initHeader() {}

    static void btnClickedEventCb(lv_event_t *e);
    static void sure_btn_event_cb(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);

    lv_obj_t *nextButton() const { return m_btnSure; }

protected:
    struct DeferBuild {};
    // For the second form, which builds its own body.
    FirstLoginWelcomeCusWidget(short w, short h, DeferBuild);
    lv_obj_t *buildLogo(lv_obj_t *parent, int width, const char *defaultSrc);
    // The row's text label; a click runs cb with this screen as user data.
    lv_obj_t *buildRow(lv_obj_t *parent, int index, int width, lv_event_cb_t cb = btnClickedEventCb);
    void buildNext(lv_obj_t *parent, int labelWidth);
    void setNextEnabled(bool enabled);

    QList<QVariant> m_regionList;
    lv_obj_t *m_btnSure = nullptr;
    lv_obj_t *m_nextLabel = nullptr;
    EnumWidget m_nextTarget = EN_WIDGET_LIFT_PLATFORM;
};

// The second welcome form: language and region picked in drop-down lists on the screen itself; "Next" leads
// to the Wi-Fi list. No screen number builds it.
class FirstLoginWelcomeWidget : public FirstLoginWelcomeCusWidget {
public:
    FirstLoginWelcomeWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initListItemData();
    void initBody();
    void setLangOrRegionListItem(lv_obj_t *parent, int w, int h, bool region);

    static void rowClickedCb(lv_event_t *e);

    lv_obj_t *openList() const { return m_choices.list(); }

private:
    void pickLanguage(int index);
    void pickRegion(int index);

    QMap<QString, QVariant> m_codeNames;
    QList<QVariant> m_langList;
    ChoiceList m_choices;
    lv_obj_t *m_rows[2] = {nullptr, nullptr};
};

extern QList<QVariant> g_listDataFirst_lang;
extern QList<QVariant> g_listDataFirst_region;

// The logo of the welcome screens: the given picture, the customer's one when the build changes it, none
// when the build hides it.
void welcomeLogo(lv_obj_t *img, const char *defaultSrc);
