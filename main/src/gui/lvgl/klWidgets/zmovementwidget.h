// Screen 11: two large buttons that home the platform or move it to the levelling position; the running
// item turns into its stop button. Screen 50: the first-start step that asks the user to lift the platform
// and homes it on OK. Both learn that a move ended from their ZMoveEndUiState record, polled by a timer.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "menurows.h"
#include "ui_header.h"
#include "motion/zmoveenduistate.h"

class ZMovementWidget : public BasicWidget {
public:
    ZMovementWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~ZMovementWidget() override;

    // The record of the shown Z screen, null while none is.
    static ZMoveEndUiState *getZMoveEndUiStateData();

    static void select_clicked_btn_event_cb(lv_event_t *e);
    static void select_pre_rel_btn_event_cb(lv_event_t *e);
    void resetItemStyle(int index, bool moving);
    static void uiStateCheckHandler(lv_timer_t *timer);
    static void return_event_cb(lv_event_t *e);

    lv_obj_t *itemButton(int index) const;

private:
    void initItemData();
    void initBody();
    void initHeader();

    // Tells that the move under way ended without the board reporting the platform in position.
    void showMoveFailed();
    static void failedBoxEventCb(lv_event_t *e);

    UiHeader m_header;
    // Move to zero and move to the levelling position, in this order.
    RowTable<TileRow> m_rows;
    lv_timer_t *m_stateTimer = nullptr;
    lv_obj_t *m_failedBox = nullptr;
    int m_iconSize = 40;  // the items' icon side, from the layout
};

class LiftPlatformWidget : public BasicWidget {
public:
    LiftPlatformWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~LiftPlatformWidget() override;

    static ZMoveEndUiState *getZMoveEndUiStateData();

    static void okBtnEventCb(lv_event_t *e);
    static void uiMotorCheckHandler(lv_timer_t *timer);
    static void return_event_cb(lv_event_t *e);

    lv_obj_t *okButton() const { return m_okBtn; }
    lv_obj_t *tipLabel() const { return m_tipLabel; }
    lv_obj_t *picture() const { return m_picture; }
    int stage() const { return m_stage; }

private:
    void initBody();
    void showPicture(const char *src);
    // OK pressable and bright again, the return button too, under the given tip.
    void showOkReady(const QString &tip);

    UiHeader m_header;
    lv_timer_t *m_motorTimer = nullptr;
    lv_obj_t *m_okBtn = nullptr;
    lv_obj_t *m_tipLabel = nullptr;
    lv_obj_t *m_picture = nullptr;
    int m_pictureW = 0;
    int m_pictureH = 0;
    int m_stage = 0;
};
