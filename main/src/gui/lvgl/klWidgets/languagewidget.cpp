/*
 * Builds a paged grid of language tiles and applies the one that is touched. The offered languages
 * are copied into the shared g_itemList, put in page order with the current language in front, and
 * drawn eight to a page; m_btnMap remembers which language index each touchable tile stands for. A
 * touch looks the tile up there, stores the index in curFirstLangIndex, calls switchLanguage() and
 * asks to go back. The list must be filled before the body is built, because the body draws page 1
 * from it, and the page strip needs the container and sizes that the body sets.
 */
#include "klWidgets/languagewidget.h"

#include <QDebug>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "screenrecord.h"
#include "screenrow.h"
#include "ui_page_item.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "logging.h"

namespace {

// Used both as the list's padding and as the gap between tiles; the 20 taken off in the tile width
// is four of these, so change them together.
constexpr int kMargin = 5;
constexpr int kTileRadius = 4;
constexpr int kMarkSize = 19;     // the current language's mark
constexpr int kCurrentInset = 4;  // the current tile's mark and name from its frame
// Compared with the entry's name in addTile(): the spelling must match the language list exactly,
// or the tile falls back to the msyh style.
const char kKorean[] = "한글";

// Made at the first build and kept for the run: the tiles of a left screen hold it until the next one loads.

}  // namespace

SCREEN_ROW(LanguageWidget, EN_WIDGET_LANGUAGE_SETTING, "language")

LanguageWidget::LanguageWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_curPage = 1;
    screenOwnerAttach(this);
    // The stored index replaces curFirstLangIndex when the configuration can be read and loginNum
    // is above 0. Otherwise the value already held stays and decides which tile is shown as
    // current.
    if (uiConfigAccessible() && readUiConfig("loginNum", 0).toInt() > 0) {
        curFirstLangIndex = checkedLanguageIndex(readUiConfig("currentLangIndex", -1).toInt());
    }
    // Keep this order: initBody() draws from g_itemList, pageCount() divides its size, and
    // initPage() hangs the strip on the container made by initBody().
    initListItemData();
    initBody();
    initHeader();
    const int pages = pageCount();
    initPage(pages);
    setCurPageIndexAndTotalPage(m_curPage, pages);
}

// Undoes screenOwnerAttach(), through which the page buttons' callbacks find this object.
LanguageWidget::~LanguageWidget() {
    screenOwnerDetach(this);
}

void LanguageWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("otherSetLang").toStdString(), "");
}

// g_itemList is shared with other screens, so their entries are dropped first. Entries are cut
// down to the two keys the grid reads, name and Index.
void LanguageWidget::initListItemData() {
    g_itemList.clear();
    for (const QVariant &entry : offeredLanguages()) {
        const QVariantMap map = entry.toMap();
        setItemData(map.value("name").toString(), map.value("Index").toInt());
    }
}

// Index is the language's own number, the one passed to switchLanguage(). It is not the position
// in the list, so reordering the tiles does not change what a touch selects.
void LanguageWidget::setItemData(const QString &name, int index) {
    g_itemList.append(QVariantMap{{"name", name}, {"Index", index}});
}

void LanguageWidget::initBody() {
    const int bodyH = m_height - m_headerHeight;
    // The body box of the theme alone: no default frame or padding takes the grid's room, and the pages
    // are turned by the buttons, never by dragging.
    m_pageContainer = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_pageContainer);
    lv_obj_add_style(m_pageContainer, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_add_flag(m_pageContainer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_clear_flag(m_pageContainer, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(m_pageContainer, LV_ALIGN_TOP_MID, 0, m_headerHeight);

    // The cast drops the fraction: a width of 480 gives 480 / 7.6 = 63.
    m_pageColumnW = static_cast<int>(m_width / 7.6);
    m_pageItemH = bodyH - 10;

    lv_style_t *listStyle = ui_layout_style(UiLayoutStyle::LanguageList);
    lv_style_set_pad_all(listStyle, kMargin);
    lv_style_set_pad_gap(listStyle, kMargin);
    m_list = lv_obj_create(m_pageContainer);
    lv_obj_remove_style_all(m_list);
    lv_obj_add_style(m_list, listStyle, 0);
    // Two tiles, the gap and both paddings must fit in this width, or the row wrap puts one tile
    // on a line. With a width of 480 and a strip of 63 the list is 412 wide, 402 inside its
    // padding; a tile is (480 - 63 - 20) / 2 = 198, and 2 x 198 + 5 = 401 fits.
    const int listW = m_width - m_pageColumnW - kMargin;
    lv_obj_set_size(m_list, listW, bodyH - kMargin);
    lv_obj_align(m_list, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_set_flex_flow(m_list, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_clear_flag(m_list, LV_OBJ_FLAG_SCROLLABLE);

    // Two columns of four on either orientation, from the screen's own size; the second column ends
    // before the page strip, 8 in from the right edge.
    m_tileW = (m_width - m_pageColumnW - 20) / 2;
    m_tileH = (bodyH - 25) / 4;
    qCDebug(lcGui) << "m_margin:" << kMargin << "btn_w:" << m_tileW << "btn_h:" << m_tileH;
    // Draws the first page, so the tile sizes have to be set before this call.
    updateList(g_itemList, 1);
}

void LanguageWidget::initPage(int pageCount) {
    kl_creatPageItem(m_pageContainer, m_pageColumnW, m_pageItemH, -8, 0, 1, pageCount,
                     selectClickedBtnUpEventCb, selectClickedBtndownEventCb);
}

// Empties the grid before a page is drawn. Because the deletion is delayed, the children keep
// their places during the loop and the count taken at the start stays right. Both maps are emptied
// at once, since their keys point to tiles about to go.
void LanguageWidget::clearListDisplay() {
    const uint32_t count = lv_obj_get_child_cnt(m_list);
    for (uint32_t i = 0; i < count; ++i) {
        lv_obj_t *child = lv_obj_get_child(m_list, static_cast<int32_t>(i));
        lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN);  // out of the layout now, gone after the event
        lv_obj_del_delayed(child, 10);
    }
    m_btnMap.clear();
    g_itemIndex_map.clear();
}

// Puts the entry with the current index in front and keeps the others in their order: indexes 0,
// 1, 2, 3 with 2 as current become 2, 0, 1, 3. If no entry matches, the order stays as it was.
QList<QVariant> LanguageWidget::pageOrder(const QList<QVariant> &entries) const {
    QList<QVariant> ordered;
    for (const QVariant &entry : entries) {
        if (entry.toMap().value("Index").toInt() == curFirstLangIndex) {
            ordered.prepend(entry);
        } else {
            ordered.append(entry);
        }
    }
    return ordered;
}

// Pages count from 1. With 11 entries, page 2 runs from 8 to min(11, 16) = 11 and shows three
// tiles; a page past the end leaves the grid empty.
void LanguageWidget::updateList(const QList<QVariant> &entries, int page) {
    clearListDisplay();
    const QList<QVariant> ordered = pageOrder(entries);
    const int first = (page - 1) * kPageSize;
    const int end = std::min(static_cast<int>(ordered.size()), page * kPageSize);
    for (int i = first; i < end; ++i) {
        const QVariantMap entry = ordered.at(i).toMap();
        const int index = entry.value("Index").toInt();
        if (index == curFirstLangIndex) {
            addCurrentTile(entry.value("name").toString());
        } else {
            addTile(entry.value("name").toString(), index);
        }
    }
}

// The current language gets a plain object with no click callback and no entry in m_btnMap, so
// touching it neither switches nor leaves the screen.
void LanguageWidget::addCurrentTile(const QString &name) {
    lv_obj_t *tile = lv_obj_create(m_list);
    lv_obj_set_size(tile, m_tileW, m_tileH);
    lv_obj_clear_flag(tile, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_style(tile, &ui_theme_style[UiStyle::Button], 0);
    lv_obj_add_style(tile, &ui_theme_style[UiStyle::ButtonPressed], LV_STATE_PRESSED);
    lv_obj_clear_flag(tile, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_clear_flag(tile, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_left(tile, kCurrentInset, 0);
    lv_obj_set_style_pad_right(tile, kCurrentInset, 0);
    lv_obj_set_style_radius(tile, kTileRadius, 0);
    lv_obj_set_style_border_width(tile, 1, 0);
    lv_obj_set_style_border_color(tile, lv_color_white(), 0);
    lv_obj_set_style_border_opa(tile, LV_OPA_COVER, 0);
    lv_obj_set_style_clip_corner(tile, false, 0);

    lv_obj_t *holder = lv_obj_create(tile);
    lv_obj_remove_style_all(holder);
    lv_obj_set_size(holder, kMarkSize, kMarkSize);
    lv_obj_align(holder, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_t *img = lv_img_create(holder);
    lv_img_set_src(img, "S:arrowIcon_green.png");
    lv_obj_img_png_set_zoom(img, "S:arrowIcon_green.png", kMarkSize, kMarkSize);

    // The name, centred in what the mark leaves of the tile: a narrow tile never puts it under the mark.
    lv_obj_update_layout(tile);
    // The layout has just been brought up to date because the content width read below comes from
    // it. For a tile of 198 the insets leave at most 190, and without the mark 171, which is under
    // the 198 - 20 = 178 of the other limit. A longer name scrolls in a circle.
    lv_obj_t *label = lv_label_create(tile);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_width(label, static_cast<lv_coord_t>(std::min(m_tileW - 20, lv_obj_get_content_width(tile) - kMarkSize)));
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_label_set_text(label, name.toUtf8().constData());
    lv_obj_align(label, LV_ALIGN_RIGHT_MID, 0, 0);
}

// The tile carries the screen as user data for the click; the press and release callback works
// from the event alone and gets none. The entry in m_btnMap is what makes the tile selectable.
void LanguageWidget::addTile(const QString &name, int index) {
    lv_obj_t *tile = lv_btn_create(m_list);
    lv_obj_set_size(tile, m_tileW, m_tileH);
    lv_button_custom(tile, m_tileW, 0, m_tileW, name.toUtf8().constData(), 0, nullptr, 0);
    lv_obj_add_style(
        tile, name == QString::fromUtf8(kKorean) ? &ui_list_style_korea[UiListStyle::Text] : &ui_list_style_msyh[UiListStyle::Text], 0);
    lv_obj_set_style_radius(tile, kTileRadius, 0);
    lv_obj_add_event_cb(tile, btnSelectOptions, LV_EVENT_CLICKED, this);
    lv_obj_add_event_cb(tile, selectItemPressReleaseCb, LV_EVENT_PRESSED, nullptr);
    lv_obj_add_event_cb(tile, selectItemPressReleaseCb, LV_EVENT_RELEASED, nullptr);
    m_btnMap[tile] = index;
}

void LanguageWidget::return_event_cb(lv_event_t *e) {
    returnOnClick(e);
}

// Takes the index from m_btnMap by the touched tile and the screen size from the active screen. If
// the configuration is not accessible or the tile is unknown, the language stays as it is, but the
// return is requested all the same.
void LanguageWidget::btnSelectOptions(lv_event_t *e) {
    auto *self = static_cast<LanguageWidget *>(lv_event_get_user_data(e));
    const auto it = self->m_btnMap.find(lv_event_get_target(e));
    if (uiConfigAccessible() && it != self->m_btnMap.end()) {
        curFirstLangIndex = it->second;
        lv_obj_t *scr = lv_scr_act();
        switchLanguage(curFirstLangIndex, static_cast<short>(lv_obj_get_width(scr)),
                       static_cast<short>(lv_obj_get_height(scr)));
    }
    requestReturn();
}

void LanguageWidget::selectItemPressReleaseCb(lv_event_t *e) {
    pressedBackground(e);
}

// Serves both page buttons; signature is used for the log line alone.
void LanguageWidget::turnPage(lv_event_t *e, bool forward, const char *signature) {
    lv_obj_t *target = lv_event_get_target(e);
    if (target == nullptr) {
        qCDebug(lcGui) << signature << (forward ? "btn_down == NULL " : "btn_up == NULL ");
        return;
    }
    if (g_itemList.isEmpty()) {
        return;
    }
    // The user data is the opposite button. The arguments are swapped by direction so that the up
    // button comes first and the down button second in both calls.
    auto *other = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    if (forward) {
        pagesItmeBtnSetStyle(other, target, true);
    } else {
        pagesItmeBtnSetStyle(target, other, false);
    }
    // The page number is not worked out here but read back once pagesItmeBtnSetStyle() has run, so
    // the grid must be redrawn after both.
    m_curPage = getcurPageIndex();
    updateList(g_itemList, m_curPage);
}

void LanguageWidget::selectClickedBtnUpEventCb(lv_event_t *e) {
    // The page buttons carry each other as user data; the screen is found from the button.
    if (auto *self = screenOwner<LanguageWidget>(e)) {
        self->turnPage(e, false, "static void LanguageWidget::selectClickedBtnUpEventCb(lv_event_t*)");
    }
}

void LanguageWidget::selectClickedBtndownEventCb(lv_event_t *e) {
    qCDebug(lcGui) << "static void LanguageWidget::selectClickedBtndownEventCb(lv_event_t*)"
             << "btn_down";
    if (auto *self = screenOwner<LanguageWidget>(e)) {
        self->turnPage(e, true, "static void LanguageWidget::selectClickedBtndownEventCb(lv_event_t*)");
    }
}
