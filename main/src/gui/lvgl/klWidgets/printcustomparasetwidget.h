// Screen 42: the user print parameters four to a page, each row with its title, value and unit. A tap on a
// row hands that parameter to the editor (screen 43); the editor comes back here and the list is built
// again from the values as they now stand, on the page that was open.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "basicwidget.h"
#include "ui_header.h"

class PrintCustomParaSetWidget : public BasicWidget {
public:
    PrintCustomParaSetWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~PrintCustomParaSetWidget() override;

    void initPrintPara();
    void initBody();
    void initHeader();
    void initPage(int pageCount);

    void updateList(const QList<QVariant> &records, int page);
    void clearListDisplay();
    static void return_event_cb(lv_event_t *e);
    static void selectClickedBtnupEventCb(lv_event_t *e);
    static void selectClickedBtndownEventCb(lv_event_t *e);
    static void selectItemClickedEventCb(lv_event_t *e);
    static void selectItem_Pre_rel_print_cb(lv_event_t *e);

    static constexpr int kRowsPerPage = 4;
    // For the tests: the page shown, the list area, and the row showing optionIndex (null when not shown).
    static int currentPage();
    static lv_obj_t *listArea();
    static lv_obj_t *rowOf(int optionIndex);

private:
    void addPrintParaItem(const QVariantMap &record, int position);
    static void turnPage(lv_event_t *e, bool forward);

    UiHeader *m_header = nullptr;
    lv_obj_t *m_listArea = nullptr;  // the rows of the page shown
    lv_obj_t *m_body = nullptr;
};
