// Screen 39: the languages as a paged grid of tiles (two columns of four); a touch stores and applies the
// language and goes back to the screen that opened the grid.
#pragma once

#include <QList>
#include <QVariant>

#include <map>

#include "basicwidget.h"
#include "ui_header.h"

class LanguageWidget : public BasicWidget {
public:
    LanguageWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~LanguageWidget() override;

    void initHeader();
    void initListItemData();
    void setItemData(const QString &name, int index);
    void initBody();
    void initPage(int pageCount);
    void updateList(const QList<QVariant> &entries, int page);
    void clearListDisplay();

    static void return_event_cb(lv_event_t *e);
    static void btnSelectOptions(lv_event_t *e);
    static void selectItemPressReleaseCb(lv_event_t *e);
    static void selectClickedBtnUpEventCb(lv_event_t *e);
    static void selectClickedBtndownEventCb(lv_event_t *e);

    static constexpr int kPageSize = 8;
    int pageCount() const { return (g_itemList.size() + kPageSize - 1) / kPageSize; }
    lv_obj_t *listContainer() const { return m_list; }

private:
    // Entries in the order the pages show them: the current language first, then the others.
    QList<QVariant> pageOrder(const QList<QVariant> &entries) const;
    void addCurrentTile(const QString &name);
    void addTile(const QString &name, int index);
    void turnPage(lv_event_t *e, bool forward, const char *signature);

    UiHeader m_header;
    lv_obj_t *m_pageContainer = nullptr;
    lv_obj_t *m_list = nullptr;
    int m_pageColumnW = 0;
    int m_pageItemH = 0;
    int m_curPage = 1;
    int m_tileW = 0;
    int m_tileH = 0;
    std::map<lv_obj_t *, int> m_btnMap;
};
