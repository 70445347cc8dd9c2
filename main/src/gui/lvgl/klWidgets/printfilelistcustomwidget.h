// Screen 46: the paged file list. Two tabs in the title bar: my models (the print files of local storage
// and of a USB stick, with their previews) and the online models of the cloud library, four tiles a page.
// A local file opens the print screen, a USB file the import screen, an online model its detail screen.
// The screen owns a file scanner while shown and is rebuilt when the scanned list changes.
#pragma once

#include <QList>
#include <QVariant>

#include <string>

#include "basicwidget.h"
#include "klWidgets/printfilelistwidget.h"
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

    struct State;  // what one shown instance owns, on its root object

    static void postModelDataErrSlot(State &st);

public slots:
    void slotReflashfilemaplist();

private:
    static PrintFileListCustomWidget *shown();

    UiHeader *m_header = nullptr;
    State *m_state = nullptr;
};
