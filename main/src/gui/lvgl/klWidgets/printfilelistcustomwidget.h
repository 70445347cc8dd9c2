// Screen 46: the paged file list. Two tabs in the title bar: my models (the print files of local storage
// and of a USB stick, with their previews) and the online models of the cloud library, four tiles a page.
// A local file opens the print screen, a USB file the import screen, an online model its detail screen.
// The screen owns a file scanner while shown and is rebuilt when the scanned list changes.
#pragma once

#include <QList>
#include <QVariant>

#include <map>
#include <string>

#include "basicwidget.h"
#include "printfilelistwidget.h"
#include "ui_header.h"

class PrintFileListCustomWidget : public BasicWidget {
    Q_OBJECT
public:
    PrintFileListCustomWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~PrintFileListCustomWidget() override;

    void initBody();
    void initHeader();
    void updateHeaderItem();
    void deleteHeaderObj();
    void createTurnPageObj();
    void createZazudObj();
    void initItemData();
    void updateList(const QList<QVariant> &list, int page, bool online);
    lv_obj_t *addFileItem(const std::string &name, const std::string &date, const std::string &typeImg,
                          const std::string &picture, int index);
    void addSetFileListItem(lv_obj_t *tile, const std::string &name, const std::string &date,
                            const std::string &typeImg, const std::string &picture);
    void clearFileListDisplay();
    void addOffiModelList(const QList<QVariant> &page);

    static void stateCheckHandler(lv_timer_t *timer);
    void postModelDataErrSlot();
    static void networkBusyMsgboxEventCb(lv_event_t *e);
    static void waitingTimerTimeoutEventCb(lv_timer_t *timer);
    static void returnEventCb(lv_event_t *e);
    static void fsSelectEventCb(lv_event_t *e);
    static void selectModelLibraryEventCb(lv_event_t *e);
    static void selectWificonnectMsgboxEventCb(lv_event_t *e);
    static void selectUDiskEventCb(lv_event_t *e);
    static void selectPageUp(lv_event_t *e);
    static void selectPageDown(lv_event_t *e);

    // What the tests look at: the tiles in order, the overlays (null or hidden when not shown), the tab.
    struct View {
        QList<lv_obj_t *> tiles;
        lv_obj_t *placeholder, *waiting, *footer, *wifiBox, *busyBox, *onlineTab, *myTab, *pageUp, *pageDown;
        bool myModels;
    };
    static View view();
    static std::string tileName(lv_obj_t *tile);
    static std::string tilePicture(lv_obj_t *tile);

public slots:
    void slotReflashfilemaplist();

private:
    void turnPage(bool forward);

    struct Objects {
        lv_obj_t *tabs = nullptr;
        lv_obj_t *onlineTab = nullptr;
        lv_obj_t *myTab = nullptr;
        lv_obj_t *list = nullptr;
        lv_obj_t *footer = nullptr;
        lv_obj_t *waiting = nullptr;
        lv_obj_t *placeholder = nullptr;
        lv_obj_t *body = nullptr;
        lv_obj_t *pager = nullptr;
    };

    UiHeader *m_header = nullptr;
    Objects m_o;
    std::map<lv_obj_t *, BtnData> m_rows;
    QList<QVariant> m_localList;  // my models, as scanned when the screen was built
    bool m_myModels = true;       // the tab shown
    int m_lastStatus = 0;         // the online list's status last acted on
    lv_timer_t *m_checkTimer = nullptr;
    lv_timer_t *m_footerTimer = nullptr;
    lv_obj_t *m_wifiBox = nullptr;
    lv_obj_t *m_busyBox = nullptr;
    int m_tabW = 0;
    int m_tabH = 0;
};
