// Screen 35, the cloud model library: two tabs (official models, my models) of model cards, page by page. The
// screen does no network work: it asks the model-library client g_pOnlineModel for pages and polls the list
// status every 50 ms. A finished page goes into the list of the tab whose request finished; a page that the
// client refuses (another request runs) stays wanted and is asked again on a later poll; a request cancelled
// by opening a model is asked again when the library shows next. The waiting animation shows exactly while
// the selected tab has a page wanted or loading. Pulling the list past its end asks for the next page.
// A picture opens the model's detail page (36); my models without a cloud login opens the binding screen (22).
// After the first navigation it asks for, the screen starts nothing and ignores taps until it is replaced.
// GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include "basicwidget.h"
#include "ui_header.h"

enum EnumOnlineModLibType : int {
    EN_ONLINE_MOD_LIB_OFFICIAL = 0,
    EN_ONLINE_MOD_LIB_OWN = 1,
};

// The owner's models fetched so far (the official ones are in g_itemList); kept while the client lives.
extern QList<QVariant> g_itemList_own;
// The two tabs {"name", "libType"}.
extern QList<QVariant> m_btnItemList;

class KlwModelLibraryWidget : public BasicWidget {
public:
    KlwModelLibraryWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~KlwModelLibraryWidget() override;

    void initItemData();
    static void setBtnItemData(const QString &name, EnumOnlineModLibType type);
    void initHeader();
    void initBody();
    void initSelBtn(lv_obj_t *parent, int w, int h);
    void addFooterItem(lv_obj_t *parent, int w, int h);
    void addWaitingItem(int w, int h);

    // Builds the cards of list[start..] and returns the list's size.
    int addModelListIten(int start, QList<QVariant> *list);
    void addOffiModelList(const QVariantList &page);
    void addOwmModelList(const QVariantList &page);
    void postModelDataErrSlot();

    static void state_check_handler(lv_timer_t *timer);
    static void waiting_timer_timeout_event_cb(lv_timer_t *timer);
    static void scroll_bottom_refresh_event_cb(lv_event_t *e);
    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void select_clicked_model_event_cb(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);
    static void network_busy_msgbox_event_cb(lv_event_t *e);

    // For the tests: the objects of the shown instance (null when none) and the selected tab.
    struct View {
        lv_obj_t *tabs[2];
        lv_obj_t *list, *waiting, *footer, *busyBox;
    };
    static View view();
    static EnumOnlineModLibType selectedTab();
    // Forgets the screen's process-wide state (tests start each case from program start).
    static void resetForTests();

private:
    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    lv_obj_t *m_body = nullptr;
    lv_timer_t *m_stateTimer = nullptr;
    lv_timer_t *m_footerTimer = nullptr;  // the two seconds of the no-more-models footer
    View m_view{};

    void checkState(lv_timer_t *timer);
};
