// Screen 31: the maintenance interval editor. Each wear part's own interval typed on the letter keyboard,
// clamped into the part's range on OK; the hours already used are kept, so the hours left follow the interval.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "menurows.h"
#include "config/maintaininfo.h"
#include "ui_header.h"

// The editor's copy of the maintenance record and the used hours taken when it opened; they outlive it.
extern MaintainConfigInfo mt_setCusInfo;
extern int usedTime_r;
extern int usedTime_a;
extern int usedTime_f;

class DeviceMaintainCustomWidget : public BasicWidget {
public:
    DeviceMaintainCustomWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~DeviceMaintainCustomWidget() override;

    void initItemData();
    void initBody();
    void initHeader();
    void setItemData(const QString &name, int value);
    void addMaintainItemCom(lv_obj_t *parent, const QString &name, const QString &empty, int value, int index);
    lv_obj_t *addTextareaInputItem(lv_obj_t *parent, int width, int height, int value, int index);
    void addHorizontalLineItem(lv_obj_t *parent, int width, int height);

    static void return_event_cb(lv_event_t *e);
    static void textarea_kb_event_cb(lv_event_t *e);
    static void changed_textarea_txt_event_cb(lv_event_t *e);
    static void reset_btn_event_cb(lv_event_t *e);
    static void sure_btn_event_cb(lv_event_t *e);
    static void clicked_hide_kb_event_cb(lv_event_t *e);
    // The text area's number clamped into [minimum, maximum] (empty text counts as 0) and written back; -1
    // for a null text area.
    static int textarea_checked_data_event_cb(lv_obj_t *textarea, int minimum, int maximum);
    static void change_remaintime_func();
    // The list moved up by a fifth of the screen (so the keyboard leaves the lowest field free) or back.
    void changedItemLayout(bool restore);

    lv_obj_t *okButton() const { return m_okBtn; }
    lv_obj_t *resetButton(int index) const { return index >= 0 && index < 3 ? m_resetBtns[index] : nullptr; }
    // The text areas of the release film, air filter and feed system (the last null in landscape).
    lv_obj_t *textArea(int index) const { return index >= 0 && index < 3 ? m_textAreas[index] : nullptr; }
    lv_obj_t *itemList() const { return m_itemList; }
    lv_obj_t *keyboard() const { return m_keyboard; }

private:
    void hideAllCursors();
    void placeRow(int index, bool oneLine);
    void showChosenRowOnly(int index);
    void showAllRows();
    void keyboardGone(bool listMayHaveMoved);
    bool small() const;
    int inputHeight() const;
    int rowHeight(bool sideBySide = false) const;

    UiHeader m_header;
    // Each wear part's name and the user's interval in hours, in row order.
    RowTable<ValueRow> m_rows;
    lv_obj_t *m_textAreas[3] = {nullptr, nullptr, nullptr};
    lv_obj_t *m_itemList = nullptr;
    lv_obj_t *m_keyboard = nullptr;
    bool m_changed = false;
    lv_obj_t *m_okBtn = nullptr;
    lv_obj_t *m_resetBtns[3] = {nullptr, nullptr, nullptr};
    // Each row's container, its name and the field's width and form as built.
    struct RowForm {
        lv_obj_t *row = nullptr;
        lv_obj_t *name = nullptr;
        int boxW = 0;
        bool sideBySide = false;
    };
    RowForm m_rowForms[3];
    int m_unit = 0;
    int m_margin = 0;
    lv_coord_t m_listY = 0;
};
