// Screen 49, the settings menu of the home screen: tiles chosen by the customisation switches, the partner
// build and the calibration fixture's port, four per page with a page strip. Hosts the timed clean exposure
// like screen 4 (see settingmenuparts.h); the page shown last is kept for the next visit.
#pragma once

#include "klWidgets/settingmenuscreen.h"

// Its tiles are those of the page shown.
class SettingCustomWidget : public SettingMenuScreen {
public:
    SettingCustomWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~SettingCustomWidget() override;

    void initItemData() override;
    void initBody() override;
    void initHeader() override;
    void initPage(int pageCount);
    // The tiles of the page (1-based) in place of those shown.
    void updateItemList(int page);
    void clearListDisplay();
    static void addClearScreenBtnItem(lv_obj_t *tile, short size, short offset);
    static void clearScreenFun(lv_obj_t *tile);
    static void setItemEnable(bool running);

    static void clearScreenSetSlot(lv_timer_t *timer);
    // The press look with the tile's colours as well.
    static void select_pre_rel_btn_event_cb(lv_event_t *e);
    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void clean_msgbox_event_cb(lv_event_t *e);
    static void reset_msgbox_event_cb(lv_event_t *e);
    static void selectClickedBtnupEventCb(lv_event_t *e);
    static void selectClickedBtndownEventCb(lv_event_t *e);

    // The page shown (1-based) and the page count; the list container of the shown menu.
    static int currentPage();
    static int pageCount();
    static lv_obj_t *list();
    // Back to page 1 (tests start from program start).
    static void resetPageForTests();

private:
    int pad() const;
};
