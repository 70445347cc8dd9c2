// What the settings menus (screens 4, 10, 12 and 49) are made of: a screen of the given size with a header and
// one container of tiles, one tile per row of the menu's own table. The rows, the way back and the press look
// of a tile are the same in every menu; each menu chooses its rows, lays out its tiles and names its header.
// The shared lists show the menu's rows too ({"name", "checkedImg", "uncheckedImg", "jumpNum"} records in
// g_itemList, each shown tile's row in g_itemIndex_map), written by shareRows() and never read back.
#pragma once

#include <QString>

#include <optional>

#include "basicwidget.h"
#include "menurows.h"
#include "ui_header.h"

class SettingMenuScreen : public BasicWidget {
public:
    ~SettingMenuScreen() override;

    virtual void initItemData() = 0;
    virtual void initBody() = 0;
    virtual void initHeader() = 0;

    // Appends one tile row.
    void setItemData(const QString &name, const QString &checkedImg, const QString &uncheckedImg, int jumpNum);
    static void return_event_cb(lv_event_t *e);
    // The row's pressed and resting pictures (the home screen's menu also colours the tile).
    static void select_pre_rel_btn_event_cb(lv_event_t *e);

    lv_obj_t *tiles() const { return m_tiles; }
    // The rows and which tile stands for which.
    const RowTable<TileRow> &rows() const { return m_rows; }
    RowTable<TileRow> &rows() { return m_rows; }

    // The menu obj lies on (a tile, its label); null when it lies on none.
    static SettingMenuScreen *of(const lv_obj_t *obj);
    // The menu shown; null when the shown screen is none.
    static SettingMenuScreen *shown();

protected:
    SettingMenuScreen(short w, short h, lv_obj_t *parent);

    // The rows first (the body lays out one tile per row), then the body, then the header over it; the shared
    // lists show the result.
    void build();
    // The header with its title text and the way back.
    void initTitledHeader(const char *titleKey);
    // The screen the row of a tapped tile opens; none when the tap was no tile's or slid off it.
    static std::optional<EnumWidget> tappedScreen(lv_event_t *e);
    // g_itemList and g_itemIndex_map made to show the rows and the tiles now bound to them.
    void shareRows() const;

    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    lv_obj_t *m_tiles = nullptr;
    RowTable<TileRow> m_rows;
};
