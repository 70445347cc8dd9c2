/*
 * Shows print files as pages of four tiles under two tabs, one for the scanned local and USB files
 * and one for the online model library. The local side is synchronous: localList is read once per
 * instance and updateList draws the page the pager names. The online side goes through a shared
 * status: tab and pager handlers set a wanted status, the 50 ms timer starts the fetch, and once a
 * finished status appears it fills g_itemList and redraws. LVGL callbacks are static, so they
 * reach the instance through State, by user data or from the touched object. Clicking a tile
 * stores the choice first and then requests the next screen.
 */
#include "klWidgets/printfilelistcustomwidget.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>

#include "customcontrols.h"
#include "klWidgets/filelistparts.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klcontroller_filelist.h"
#include "klcontroller_modellibrary.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_page_item.h"
#include "ui_theme.h"
#include "widgetsctr.h"
#include "logging.h"
#include "menurows.h"

using printscreen::closeBox;
using printscreen::fromButton;
using printscreen::openBox;
using printscreen::trKey;
using filelists::forgetOnDelete;

// Shared by the static callbacks, the timers and the members. Handlers that call members through
// self test it for null first, because State can be reached after the destructor has run.
struct PrintFileListCustomWidget::State {
    PrintFileListCustomWidget *self = nullptr;  // null once the screen object is gone
    RowTable<BtnData> rows;                     // the page shown: what each tile stands for
    QList<QVariant> localList;                  // the scanned print files
    bool myModels = true;                       // which tab is selected
    int lastStatus = 0;                         // the online list status the timer last acted on
    lv_timer_t *checkTimer = nullptr;
    lv_timer_t *footerTimer = nullptr;          // hides the no-more-models footer after its two seconds
    int tabW = 0;
    int tabH = 0;
    // Full screen size; the constructor sets W and H before initBody() and initHeader(), which
    // derive the layout from them.
    int W = 0;
    int H = 0;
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
    } o;
    lv_obj_t *wifiBox = nullptr;  // the open boxes on the top layer, or null
    lv_obj_t *busyBox = nullptr;
};

namespace {

using State = PrintFileListCustomWidget::State;

// Also handed to modellibrary::create() as its page size. stateCheckHandler rounds its page counts
// with a literal 3 and 4, so those have to change together with this value.
constexpr int kTilesPerPage = 4;
// Besides being an image path, this text marks a tile's source: addFileItem stores it as the row's
// fileType, and fsSelectEventCb compares against it to choose the next screen.
const char kLocalIcon[] = "S:localFileIcon.png";
const char kUsbIcon[] = "S:usbFileIcon.png";
const char kOnlineIcon[] = "S:downloadIcon.png";

// Outlives the screen's rebuilds, so a rebuild does not start a second scan.
struct Kept {
    filelists::ScreenScanner scanner;
};

filelists::ScreenScanner &scanner() { return screenKept<Kept>().scanner; }

// The pointer is nulled before lv_obj_del because that call runs the delete handlers at once, and
// they must not find a pointer to an object that is going away.
void deleteObj(lv_obj_t *&obj) {
    if (obj != nullptr) {
        lv_obj_t *gone = obj;
        obj = nullptr;
        lv_obj_del(gone);
    }
}

// Null is accepted, so callers can hide parts that are not created yet or are already deleted.
void show(lv_obj_t *obj, bool shown) {
    if (obj == nullptr) {
        return;
    }
    if (shown) {
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

int headerHeight(const State &st) { return ui_get_header_height(st.H, g_isHorizontal); }

// Rounds up, with at least one page: 0 files give 1, 4 files give 7 / 4 = 1, and 5 files give 8 /
// 4 = 2.
int pagesOf(int n) { return std::max(1, (n + kTilesPerPage - 1) / kTilesPerPage); }

// Relies on the pager's child order: its first child is a box holding the page-up button at index
// 0 and the page-down button at index 1.
lv_obj_t *pagerButton(const State &st, int index) {
    lv_obj_t *box = st.o.pager ? lv_obj_get_child(st.o.pager, 0) : nullptr;
    return box ? lv_obj_get_child(box, index) : nullptr;
}

// Parts of a tile leave its touches to the tile.
lv_obj_t *passive(lv_obj_t *obj) {
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    return obj;
}

// The fixed width is what makes long text scroll, since a label sized to its content would have
// nothing to scroll. The label keeps its own copy of the text, so passing a temporary string is
// fine.
lv_obj_t *scrollingLabel(lv_obj_t *parent, const std::string &text, int w, int fontSlot = 3) {
    lv_obj_t *label = lv_label_create(parent);
    filelists::setTextFont(label, fontSlot);
    lv_label_set_text(label, text.c_str());
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_width(label, static_cast<lv_coord_t>(w));
    lv_obj_set_style_text_color(label, g_themeColorConfig.textColor, 0);
    return label;
}

}  // namespace

SCREEN_ROW(PrintFileListCustomWidget, EN_WIDGET_PRINT_FILE_LIST_CUSTOM, "files_custom")

PrintFileListCustomWidget::PrintFileListCustomWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, false) {
    Q_UNUSED(parent);
    m_header = new UiHeader();
    // Has to come before the init calls and the timer, which all work through m_state.
    m_state = screenstate::attach<State>(m_root);
    State &st = *m_state;
    set_ui_size(w, h, false);
    st.W = w;
    st.H = h;
    st.self = this;
    // The scanner outlives the screen object, so a leaving mark set by the previous instance would
    // still stand, and fsSelectEventCb ignores tile clicks while it does.
    scanner().clearLeaving();

    initBody();
    initHeader();

    // The callback does not refill localList; it requests a rebuild, and the new instance then
    // reads the files again on the line below.
    scanner().restart(this, [this] { slotReflashfilemaplist(); });
    st.localList = filelistfront::printFiles();

    initItemData();
    // Comes after initItemData(), whose exists() test is about a library left over from before
    // this screen.
    modellibrary::create(kTilesPerPage);
    if (g_itemList.isEmpty()) {
        // This only records the wish. stateCheckHandler acts on it while the online tab is
        // selected, and a new screen starts on the other tab.
        setOnlineModeListStatus(OnlineModeOfficialWanted);
    }
    st.checkTimer = lv_timer_create(stateCheckHandler, 50, m_state);
    lv_timer_set_repeat_count(st.checkTimer, -1);

    // Needs localList for the page count, and is made after the body so that the pager lies above
    // the tiles and receives its own touches. It also precedes the updateList() call below, which
    // asks the pager for the current page.
    createTurnPageObj();
    if (st.o.placeholder == nullptr) {
        createZazudObj();
    }
    updateList(st.localList, kl_touch_getcurPageIndex(), false);
}

// Timers go first so that no callback runs on half-deleted objects. The boxes are closed
// explicitly because they sit on the top layer, outside this screen's object tree, and would
// otherwise stay open.
PrintFileListCustomWidget::~PrintFileListCustomWidget() {
    State &st = *m_state;
    if (st.checkTimer != nullptr) {
        lv_timer_pause(st.checkTimer);
        lv_timer_del(st.checkTimer);
        st.checkTimer = nullptr;
    }
    if (st.footerTimer != nullptr) {
        lv_timer_del(st.footerTimer);
        st.footerTimer = nullptr;
    }
    // During a rebuild the current screen is still this one, so the running scan is kept for the
    // next instance; it is stopped when another screen takes over.
    if (get_currWidget() != EN_WIDGET_PRINT_FILE_LIST_CUSTOM) {
        scanner().stop();
    }
    closeBox(st.wifiBox);
    closeBox(st.busyBox);
    deleteHeaderObj();
    deleteObj(st.o.tabs);
    // Runs the delete handler of each tile, which unbinds its row and erases its g_itemIndex_map
    // entry, so State and its row table must still be alive here.
    deleteObj(st.o.list);
    deleteObj(st.o.placeholder);
    deleteObj(st.o.body);
    // Covers the fields not deleted one by one as well, such as the pager, whose object hangs on
    // m_root.
    st.o = State::Objects();
    st.rows.clear();
    st.self = nullptr;
    delete m_header;
}

void PrintFileListCustomWidget::initBody() {
    State &st = *m_state;
    const int hh = headerHeight(st);
    st.o.body = printscreen::body(m_root, st.W, st.H, hh);
    forgetOnDelete(st.o.body, &st.o.body);
    // The list container: the tiles of one page, wrapping left to right.
    st.o.list = printscreen::area(st.o.body, st.W, st.H - hh - 4);  // 4 below the title bar, to the body's end
    forgetOnDelete(st.o.list, &st.o.list);
    lv_obj_align(st.o.list, LV_ALIGN_TOP_LEFT, 0, 4);
    lv_obj_set_flex_flow(st.o.list, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_all(st.o.list, 4, 0);
    lv_obj_set_style_pad_row(st.o.list, 4, 0);
    lv_obj_set_style_pad_column(st.o.list, 4, 0);
    // Footer: shown when a further page cannot be fetched while models are on screen.
    st.o.footer = printscreen::area(st.o.body, st.W, 54);
    forgetOnDelete(st.o.footer, &st.o.footer);
    lv_obj_align(st.o.footer, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_set_style_bg_color(st.o.footer, lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_opa(st.o.footer, LV_OPA_COVER, 0);
    lv_obj_center(scrollingLabel(st.o.footer, trKey("KLWModelLibraryNoMoreModel"), st.W - 40));
    show(st.o.footer, false);
    // Waiting indicator while a page is fetched.
    st.o.waiting = printscreen::area(st.o.body, 75, 75);
    forgetOnDelete(st.o.waiting, &st.o.waiting);
    lv_obj_center(st.o.waiting);
    lv_obj_t *gif = lv_gif_create(st.o.waiting);
    lv_gif_set_src(gif, "S:waiting.gif");
    lv_obj_center(gif);
    show(st.o.waiting, false);
}

void PrintFileListCustomWidget::initHeader() {
    State &st = *m_state;
    const int hh = headerHeight(st);
    // Two tabs and the one-pixel divider share four fifths of the width. At W = 320 the area is
    // 256 and each tab 127, so 127 + 1 + 127 = 255 fits. makeTab reads these sizes, so they are
    // set before updateHeaderItem().
    st.tabW = (4 * st.W / 5) / 2 - 1;
    st.tabH = hh;
    m_header->init(m_root, returnEventCb, "", "");
    st.o.tabs = printscreen::area(m_root, 4 * st.W / 5, hh);
    forgetOnDelete(st.o.tabs, &st.o.tabs);
    lv_obj_align(st.o.tabs, LV_ALIGN_TOP_RIGHT, 0, 0);
    updateHeaderItem();
}

// Empties the tab container but keeps it, so that updateHeaderItem() can refill it; lv_obj_clean
// also takes the divider, which has no field. A tab's own click leads here and deletes the clicked
// button, so the callbacks must not use the event's target afterwards.
void PrintFileListCustomWidget::deleteHeaderObj() {
    State &st = *m_state;
    deleteObj(st.o.onlineTab);
    deleteObj(st.o.myTab);
    if (st.o.tabs != nullptr) {
        lv_obj_clean(st.o.tabs);
    }
}

void PrintFileListCustomWidget::updateHeaderItem() {
    State &st = *m_state;
    deleteHeaderObj();
    if (st.o.tabs == nullptr) {
        return;
    }
    // Returns the background, which owns the button and its label, so deleting that one object
    // removes the whole tab.
    auto makeTab = [&st](const char *key, bool selected, lv_align_t align, lv_event_cb_t cb) {
        lv_obj_t *bg = printscreen::area(st.o.tabs, st.tabW, st.tabH);
        lv_obj_align(bg, align, 0, 0);
        if (selected) {
            lv_obj_set_style_bg_color(bg, g_themeColorConfig.btnCheckedBgColor, 0);
            lv_obj_set_style_bg_opa(bg, LV_OPA_COVER, 0);
            lv_obj_set_style_border_side(bg, LV_BORDER_SIDE_BOTTOM, 0);
            lv_obj_set_style_border_width(bg, 2, 0);
            lv_obj_set_style_border_color(bg, g_themeColorConfig.accentColor, 0);
        }
        lv_obj_t *btn = lv_btn_create(bg);
        lv_obj_remove_style_all(btn);
        lv_obj_set_size(btn, st.tabW, st.tabH);
        lv_obj_center(btn);
        // The tab's whole width for its name, and a second line where the name needs one.
        lv_label_wrap_where_it_fits(lv_button_custom(btn, st.tabW, 0, st.tabW - 4, trKey(key).c_str(), 0, nullptr, 0),
                                    st.tabH);
        lv_obj_add_event_cb(btn, cb, LV_EVENT_CLICKED, &st);
        return bg;
    };
    // The highlight follows myModels, so a tab switch has to change that flag before it calls
    // updateHeaderItem().
    st.o.onlineTab = makeTab("KLWModelLibraryklwOnLineModel", !st.myModels, LV_ALIGN_LEFT_MID, selectModelLibraryEventCb);
    lv_obj_t *divider = printscreen::area(st.o.tabs, 1, st.tabH / 2);
    lv_obj_set_style_bg_color(divider, lv_color_hex(0x464C56), 0);
    lv_obj_set_style_bg_opa(divider, LV_OPA_COVER, 0);
    lv_obj_center(divider);
    st.o.myTab = makeTab("KLWModelLibraryMyModel", st.myModels, LV_ALIGN_RIGHT_MID, selectUDiskEventCb);
}

void PrintFileListCustomWidget::createTurnPageObj() {
    State &st = *m_state;
    // 40 x 92 at the right, 100 above the bottom: (272, 140) on the 320 x 240 panel.
    st.o.pager = printscreen::area(m_root, 40, 92);
    forgetOnDelete(st.o.pager, &st.o.pager);
    lv_obj_set_pos(st.o.pager, static_cast<lv_coord_t>(st.W - 48), static_cast<lv_coord_t>(st.H - 100));
    // The page count is that of the local files, the tab a new screen starts with; the online tab
    // sets its own count once a page has arrived.
    kl_touch_creatPageItem(st.o.pager, 40, 92, 1, pagesOf(st.localList.size()), selectPageUp, selectPageDown);
}

void PrintFileListCustomWidget::createZazudObj() {
    State &st = *m_state;
    const int placeholderW = std::min(280, st.W - 8);  // narrower on a portrait screen
    st.o.placeholder = printscreen::area(st.o.body, placeholderW, 150);
    forgetOnDelete(st.o.placeholder, &st.o.placeholder);
    lv_obj_align(st.o.placeholder, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *img = lv_img_create(st.o.placeholder);
    lv_img_set_src(img, "S:zazud_wrongedIcon.png");
    lv_obj_align(img, LV_ALIGN_TOP_MID, 0, 32);
    lv_obj_t *label = scrollingLabel(st.o.placeholder, trKey("prntListNoFindModel"), placeholderW);
    lv_obj_set_height(label, 30);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    // lv_obj_align_to computes the position once and does not follow later changes, so the image
    // source and the label's size have to be set before it.
    lv_obj_align_to(label, img, LV_ALIGN_OUT_BOTTOM_MID, 0, 32);
    show(st.o.placeholder, false);
}

// The map's keys are tile pointers, which mean nothing to a new instance. The online list is kept
// as long as its library exists, and the constructor then requests no new page.
void PrintFileListCustomWidget::initItemData() {
    g_itemIndex_map.clear();
    if (!modellibrary::exists()) {
        g_itemList.clear();
    }
}

// Pages count from 1: with 6 entries, page 2 covers indexes 4 and 5. An empty list brings up the
// placeholder and returns before the tiles are cleared, so a caller that switches lists clears
// them itself, as selectUDiskEventCb does.
void PrintFileListCustomWidget::updateList(const QList<QVariant> &list, int page, bool online) {
    State &st = *m_state;
    const int n = list.size();
    if (n < 1) {
        show(st.o.placeholder, true);
        return;
    }
    show(st.o.placeholder, false);
    clearFileListDisplay();
    for (int i = (page - 1) * kTilesPerPage; i < std::min(page * kTilesPerPage, n); ++i) {
        // Met for a page below 1: page 0 would start at index -4, which list.at() must not be
        // given.
        if (i < 0) {
            continue;
        }
        const QVariantMap entry = list.at(i).toMap();
        const std::string name = entry.value("name").toString().toStdString();
        std::string date = entry.value("date").toString().toStdString();
        // Keeps the first ten characters, enough for a day written as yyyy-MM-dd without the time
        // after it. The length test matters because resize() would pad a shorter text with null
        // characters.
        if (date.size() > 10) {
            date.resize(10);
        }
        if (online) {
            addFileItem(name, date, kOnlineIcon, entry.value("filePath").toString().toStdString(), i);
            continue;
        }
        const QString type = entry.value("type").toString();
        const char *typeImg = type == "local" ? kLocalIcon : type == "usb" ? kUsbIcon : nullptr;
        // An entry of any other type gets no tile but still takes its place in the page, so a page
        // can show fewer than four.
        if (typeImg == nullptr) {
            continue;
        }
        const QString picture = KLController::previewFromFile(entry.value("name").toString(), type);
        addFileItem(name, date, typeImg, picture.toStdString(), i);
    }
}

// Links the tile in two ways: the row table gives a local click its file name and source, and
// g_itemIndex_map gives an online click its position in the whole list, not on the page.
lv_obj_t *PrintFileListCustomWidget::addFileItem(const std::string &name, const std::string &date,
                                                 const std::string &typeImg, const std::string &picture, int index) {
    State &st = *m_state;
    lv_obj_t *tile = lv_btn_create(st.o.list);
    lv_obj_remove_style_all(tile);
    st.rows.add(BtnData{name, typeImg});
    st.rows.bind(tile, st.rows.size() - 1);
    lv_obj_add_event_cb(tile, fsSelectEventCb, LV_EVENT_CLICKED, tile);
    addSetFileListItem(tile, name, date, typeImg, picture);
    g_itemIndex_map[tile] = index;
    // Both links end with the tile. LVGL may place a later object at the same address, and a
    // leftover entry would then give it the old tile's data.
    lv_obj_add_event_cb(
        tile,
        [](lv_event_t *e) {
            lv_obj_t *gone = lv_event_get_target(e);
            static_cast<State *>(lv_event_get_user_data(e))->rows.unbind(gone);
            g_itemIndex_map.erase(gone);
        },
        LV_EVENT_DELETE, m_state);
    return tile;
}

void PrintFileListCustomWidget::addSetFileListItem(lv_obj_t *tile, const std::string &name, const std::string &date,
                                                   const std::string &typeImg, const std::string &picture) {
    const State &st = *m_state;
    // The tiles leave the right 48 to the page control, which would otherwise lie over the right column.
    const int tileW = (st.W - 48 - 12) / 2;
    // Two rows must fit the list height of H - header - 4. With H = 240 and a header of 40, a tile
    // is 90 high, and 4 + 90 + 4 + 90 + 4 = 192 fits into 196.
    const int tileH = (headerHeight(st) > 0 ? st.H - headerHeight(st) - 20 : st.H - 20) / 2;
    // Splits a landscape tile into picture and text column with gaps of 10. A tile 130 wide gives
    // d = 45 and c = 55, and 10 + 45 + 10 + 55 + 10 = 130.
    const int d = (tileW - 40) / 2;
    const int c = d + 10;
    lv_obj_set_size(tile, static_cast<lv_coord_t>(tileW), static_cast<lv_coord_t>(tileH));
    lv_obj_set_style_radius(tile, 10, 0);
    lv_obj_set_style_border_width(tile, 1, 0);
    lv_obj_set_style_border_color(tile, lv_color_hex(0x333333), 0);
    lv_obj_set_style_bg_color(tile, g_themeColorConfig.btnBgColor, 0);
    lv_obj_set_style_bg_opa(tile, LV_OPA_COVER, 0);
    lv_obj_clear_flag(tile, LV_OBJ_FLAG_SCROLLABLE);

    // Landscape: the picture left of a column of name, type and date. A portrait tile is too narrow for
    // two columns: the picture and the type stand above the name and the date, which take the tile's width.
    const bool column = !g_isHorizontal;
    // In portrait, 44 leaves room beside the picture for the 27-wide type icon, margins of 6 and a
    // gap of 5; 60 leaves 8 above it and 49 below for the name and date, plus 3 spare. The smaller
    // side wins, so the picture stays square: a 90 x 130 tile gives min(46, 70) = 46.
    const int picSide = column ? std::min(tileW - 44, tileH - 60) : d;
    const int textW = column ? tileW - 12 : c;

    // Must stay the tile's first child, with the image as its own first child, because
    // tilePicture() finds the image by that position.
    lv_obj_t *picBox = passive(printscreen::area(tile, picSide, picSide));
    lv_obj_align(picBox, column ? LV_ALIGN_TOP_LEFT : LV_ALIGN_LEFT_MID, column ? 6 : 10, column ? 8 : 0);
    lv_obj_t *previewImg = lv_img_create(picBox);
    lv_img_set_src(previewImg, picture.c_str());
    lv_obj_img_png_set_zoom(previewImg, picture.c_str(), static_cast<unsigned>(picSide), static_cast<unsigned>(picSide));
    lv_obj_center(previewImg);

    lv_obj_t *nameBox = passive(printscreen::area(tile, textW, 27));
    lv_obj_align(nameBox, column ? LV_ALIGN_BOTTOM_MID : LV_ALIGN_TOP_RIGHT, column ? 0 : -10, column ? -22 : 10);
    lv_obj_t *nameLabel = scrollingLabel(nameBox, name, textW, 1);
    lv_obj_center(nameLabel);

    lv_obj_t *typeBox = passive(printscreen::area(tile, column ? 27 : c, 27));
    lv_obj_align(typeBox, column ? LV_ALIGN_TOP_RIGHT : LV_ALIGN_RIGHT_MID, column ? -6 : -10, column ? 8 : 0);
    lv_obj_t *typeIcon = lv_img_create(typeBox);
    lv_img_set_src(typeIcon, typeImg.c_str());
    lv_obj_img_png_set_zoom(typeIcon, typeImg.c_str(), 24, 24);
    lv_obj_center(typeIcon);

    // In landscape the date gets what remains below the tile's first 74 pixels, 16 in a tile 90
    // high; the lower bound of 1 keeps the height positive in a very low tile.
    lv_obj_t *dateBox = passive(printscreen::area(tile, textW, column ? 20 : std::max(1, tileH - 74)));
    lv_obj_align(dateBox, LV_ALIGN_BOTTOM_RIGHT, column ? -6 : -10, 0);
    lv_obj_t *dateLabel = lv_label_create(dateBox);
    filelists::setTextFont(dateLabel, 0);
    lv_label_set_text(dateLabel, date.c_str());
    lv_obj_set_style_text_color(dateLabel, g_themeColorConfig.textColor, 0);
    lv_obj_set_style_text_opa(dateLabel, LV_OPA_60, 0);
    lv_obj_center(dateLabel);
}

void PrintFileListCustomWidget::clearFileListDisplay() {
    State &st = *m_state;
    if (st.o.list != nullptr) {
        // The tiles go now (not 2 ms later): their clicks must not reach an entry of the old page.
        while (lv_obj_get_child_cnt(st.o.list) > 0) {
            lv_obj_del(lv_obj_get_child(st.o.list, 0));
        }
    }
    // Comes after the tiles are deleted, because their delete handlers still call rows.unbind().
    st.rows.clear();
}

// Page 1 is right for any fetched page: the tab switch and turnPage() empty g_itemList before they
// ask, so the list holds just the page that arrived.
void PrintFileListCustomWidget::addOffiModelList(const QList<QVariant> &page) {
    g_itemList.append(page);
    updateList(g_itemList, 1, true);
}

// A rebuild counts as leaving the screen, so it passes the same commitLeaving() gate as the return
// button; the next constructor lifts the mark again.
void PrintFileListCustomWidget::slotReflashfilemaplist() {
    if (scanner().commitLeaving(true)) {
        requestRebuild();
    }
}

// Carries an online request from start to end: a wanted status starts a fetch, a finished one
// draws the page or reports the failure, and the status then returns to idle. The timer pauses
// itself for the length of the run.
void PrintFileListCustomWidget::stateCheckHandler(lv_timer_t *timer) {
    lv_timer_pause(timer);
    State &st = *static_cast<State *>(timer->user_data);
    if (get_currWidget() != EN_WIDGET_PRINT_FILE_LIST_CUSTOM || st.self == nullptr) {
        // Leaves the timer paused, so the polling ends once the screen is no longer the current
        // one.
        return;
    }
    if (!st.myModels && modellibrary::exists()) {
        // The no-more-models footer stays for its two seconds.
        if (!g_itemList.isEmpty() && st.footerTimer == nullptr) {
            show(st.o.waiting, false);
            show(st.o.footer, false);
        }
        const int status = getOnlineModeListStatus();
        bool ended = false;
        bool busy = false;
        // Acts on a change of status, not on its value; otherwise a request that takes a second
        // would be started again on some twenty ticks.
        if (status != st.lastStatus) {
            st.lastStatus = status;
            qCDebug(lcGui) << "state=" << status;
            switch (status) {
                case OnlineModeOfficialWanted: modellibrary::fetchOfficial(); break;
                case OnlineModeOwnWanted: modellibrary::fetchOwn(); break;
                case OnlineModeOfficialDone:
                case OnlineModeOfficialFailed:
                case OnlineModeOwnDone: ended = true; break;
                case OnlineModeOwnFailed:
                    ended = true;
                    busy = true;
                    break;
                default: break;
            }
            qCDebug(lcGui) << "bGetListFail=" << ended << busy;
        }
        if (ended) {
            show(st.o.waiting, false);
            show(st.o.footer, false);
            QVariantList page;
            modellibrary::officialPage(page);
            qCDebug(lcGui) << "list size=" << page.size();
            if (busy) {
                postModelDataErrSlot(st);
            } else if (page.isEmpty()) {
                show(st.o.placeholder, true);
                kl_touch_setCurPageIndexAndTotalPage(1, 1);
            } else {
                st.self->addOffiModelList(page);
                const int total = modellibrary::total();
                const int fetched = modellibrary::officialCount();
                // Both divisions round up to pages of four. With 10 models in total and 8 fetched
                // so far, this gives 13 / 4 = 3 pages and 11 / 4 = 2 as the current one.
                const int totalPages = (total + 3) / 4;
                const int current = (fetched + 3) / 4;
                qCDebug(lcGui) << "totalNumber:" << total << " totalPages:" << totalPages << "alreadyNumber" << fetched;
                kl_touch_setCurPageIndexAndTotalPage(current, std::max(1, totalPages));
            }
            // The status has to go to idle together with the reset of lastStatus; with lastStatus
            // cleared alone, the next tick would take the same finished status for a new one and
            // append the page again.
            setOnlineModeListStatus(OnlineModeIdle);
            st.lastStatus = 0;
        }
    }
    lv_timer_resume(timer);
}

// With models listed the failure is a passing footer and the user can go on; with nothing listed
// it is a box whose button leaves the screen.
void PrintFileListCustomWidget::postModelDataErrSlot(State &st) {
    if (!g_itemList.isEmpty()) {
        show(st.o.footer, true);
        // One timer at a time: a second would overwrite the pointer, and the destructor could then
        // no longer delete the first.
        if (st.footerTimer == nullptr) {
            st.footerTimer = lv_timer_create(waitingTimerTimeoutEventCb, 2000, &st);
            lv_timer_set_repeat_count(st.footerTimer, 1);
        }
        return;
    }
    if (st.busyBox == nullptr) {
        st.busyBox = openBox("KLWModelLibraryNetBusyPleWait", {"KLWModelLibraryRet"}, networkBusyMsgboxEventCb, &st);
    }
}

void PrintFileListCustomWidget::waitingTimerTimeoutEventCb(lv_timer_t *timer) {
    State &st = *static_cast<State *>(timer->user_data);
    st.footerTimer = nullptr;  // a one-shot timer deletes itself after this run
    show(st.o.waiting, false);
    show(st.o.footer, false);
}

void PrintFileListCustomWidget::networkBusyMsgboxEventCb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    closeBox(static_cast<State *>(lv_event_get_user_data(e))->busyBox);
    // Passing null is fine because returnEventCb ignores its argument.
    returnEventCb(nullptr);
}

void PrintFileListCustomWidget::returnEventCb(lv_event_t *e) {
    Q_UNUSED(e);
    if (scanner().commitLeaving(true)) {
        requestReturn();
    }
}

void PrintFileListCustomWidget::fsSelectEventCb(lv_event_t *e) {
    lv_obj_t *tile = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    if (scanner().leaving() || !getReleaseCoordExistCom(tile)) {
        return;
    }
    State &st = *screenstate::of<State>(tile);
    if (st.myModels) {
        const BtnData *row = st.rows.rowOf(tile);
        if (row == nullptr) {
            return;
        }
        scanner().commitLeaving(false);
        // A copy, since row points into the screen's own table and the strings should not depend
        // on what the calls below do to the screen.
        const BtnData data = *row;
        qCDebug(lcGui) << "tmpBtnData.fileName = " << data.fileName.c_str();
        qCDebug(lcGui) << "tmpBtnData.fileType = " << data.fileType.c_str();
        setSlectFileName(data.fileName);
        // Compares the text of the icon path, not the pointer. A local file goes straight to the
        // print screen as type 0; a USB file goes to the transfer screen first, which imports it
        // under the name set above.
        if (data.fileType == kLocalIcon) {
            KLController::setPrintFileType(0);
            requestShowScreen(EN_WIDGET_CUS_PRINT);
        } else {
            requestShowScreen(EN_WIDGET_PRINT_FILE_DOWNLOAD);
        }
        return;
    }
    if (!modellibrary::exists()) {
        return;
    }
    // The lists are cleared as soon as the next page is asked for: a tile of the old page has no entry then.
    const auto found = g_itemIndex_map.find(tile);
    if (found == g_itemIndex_map.end() || found->second < 0 || found->second >= g_itemList.size()) {
        qCDebug(lcGui) << "tile of a page no longer listed";
        return;
    }
    scanner().commitLeaving(false);
    modellibrary::stopFetch();
    const int index = found->second;
    qCDebug(lcGui) << "index = " << index;
    const QString id = g_itemList.at(index).toMap().value("id").toString();
    qCDebug(lcGui) << "model_id:" << id;
    // The id is stored before the screen change is requested, so the model screen can find it.
    modellibrary::setModelId(id);
    requestShowScreen(EN_WIDGET_KLW_MODEL_MSG);
}

void PrintFileListCustomWidget::selectModelLibraryEventCb(lv_event_t *e) {
    if (!getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    State &st = *static_cast<State *>(lv_event_get_user_data(e));
    if (!g_isConnectNetwork) {
        if (st.wifiBox == nullptr) {
            st.wifiBox = openBox("prntListConfirmConNet", {"prntListCfm", "prntListCancel"},
                                 selectWificonnectMsgboxEventCb, &st);
        }
        return;
    }
    if (!st.myModels || st.self == nullptr) {
        return;
    }
    // The tiles go before the lists and the library's data are reset, so no tile is left that
    // refers to an emptied list.
    st.self->clearFileListDisplay();
    if (modellibrary::exists()) {
        modellibrary::resetAll();
    }
    st.myModels = false;
    // selectUDiskEventCb pauses this timer, and without the resume the request below would not be
    // picked up.
    if (st.checkTimer != nullptr) {
        lv_timer_resume(st.checkTimer);
    }
    g_itemIndex_map.clear();
    g_itemList.clear();
    // Makes the request count as a change. If the user left this tab while a fetch was running,
    // lastStatus may still hold OnlineModeOfficialWanted, and setting the same status again would
    // start nothing.
    st.lastStatus = 0;
    setOnlineModeListStatus(OnlineModeOfficialWanted);
    st.self->updateHeaderItem();
    show(st.o.placeholder, false);
    show(st.o.waiting, true);
}

void PrintFileListCustomWidget::selectWificonnectMsgboxEventCb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    // Read before closeBox(), while the box still exists. Index 0 is the first caption, the
    // confirmation; the other button just closes the box.
    const int index = lv_msgbox_custom_get_btn_id();
    closeBox(static_cast<State *>(lv_event_get_user_data(e))->wifiBox);
    if (index == 0 && scanner().commitLeaving(true)) {
        requestShowScreen(EN_WIDGET_WIFI_LIST);
    }
}

void PrintFileListCustomWidget::selectUDiskEventCb(lv_event_t *e) {
    State &st = *static_cast<State *>(lv_event_get_user_data(e));
    if (st.myModels || st.self == nullptr) {
        return;
    }
    if (st.checkTimer != nullptr) {
        // Stops the polling so that an online result arriving late cannot replace the local tiles.
        lv_timer_pause(st.checkTimer);
    }
    st.myModels = true;
    st.self->updateHeaderItem();
    st.self->clearFileListDisplay();
    if (modellibrary::exists()) {
        modellibrary::resetAll();
    }
    show(st.o.waiting, false);
    show(st.o.footer, false);
    const int pages = pagesOf(st.localList.size());
    qCDebug(lcGui) << "totalPages:" << pages;
    st.self->updateList(st.localList, 1, false);
    kl_touch_setCurPageIndexAndTotalPage(1, pages);
}

namespace {

// A local page is drawn at once from localList, while an online page is only requested here and
// drawn later by stateCheckHandler.
void turnPage(State &st, bool forward) {
    auto *self = st.self;
    if (self == nullptr) {
        return;
    }
    if (st.myModels) {
        if (st.localList.isEmpty()) {
            return;
        }
        // The pager is updated first because the next line reads the current page back from it.
        kl_touch_pagesItmeBtnSetStyle(forward);
        self->updateList(st.localList, kl_touch_getcurPageIndex(), false);
        return;
    }
    if (!modellibrary::exists()) {
        return;
    }
    if (!forward) {
        modellibrary::pageUp();
    }
    // Tested after pageUp(), so a step back is judged by the count that call leaves. Going forward
    // with all models already fetched ends here and keeps the page shown.
    if (modellibrary::officialCount() >= modellibrary::total()) {
        return;
    }
    // The old tiles stay on screen until the new page is drawn. With the map empty,
    // fsSelectEventCb ignores their clicks instead of opening whatever the new list holds at that
    // index.
    g_itemIndex_map.clear();
    g_itemList.clear();
    setOnlineModeListStatus(OnlineModeOfficialWanted);
    show(st.o.waiting, false);
    show(st.o.footer, false);
    kl_touch_pagesItmeBtnSetStyle(forward);
}

}  // namespace

void PrintFileListCustomWidget::selectPageUp(lv_event_t *e) {
    // State is found from the touched button, as the pager is given the bare callbacks without
    // user data.
    turnPage(*screenstate::of<State>(lv_event_get_target(e)), false);
}

void PrintFileListCustomWidget::selectPageDown(lv_event_t *e) {
    turnPage(*screenstate::of<State>(lv_event_get_target(e)), true);
}

PrintFileListCustomWidget *PrintFileListCustomWidget::shown() {
    // Gives null when another screen, or none, is current.
    return dynamic_cast<PrintFileListCustomWidget *>(g_currentWidget);
}

PrintFileListCustomWidget::View PrintFileListCustomWidget::view() {
    // Value-initialised, so the pointers are null and the tile list is empty when this screen is
    // not shown.
    View v{};
    if (shown() == nullptr) {
        return v;
    }
    const State &st = *shown()->m_state;
    if (st.o.list != nullptr) {
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(st.o.list); ++i) {
            v.tiles.append(lv_obj_get_child(st.o.list, static_cast<int32_t>(i)));
        }
    }
    v.placeholder = st.o.placeholder;
    v.waiting = st.o.waiting;
    v.footer = st.o.footer;
    v.wifiBox = st.wifiBox;
    v.busyBox = st.busyBox;
    v.onlineTab = st.o.onlineTab;
    v.myTab = st.o.myTab;
    v.pageUp = pagerButton(st, 0);
    v.pageDown = pagerButton(st, 1);
    v.myModels = st.myModels;
    return v;
}

std::string PrintFileListCustomWidget::tileName(lv_obj_t *tile) {
    const State *state = tile != nullptr ? screenstate::of<State>(tile) : nullptr;
    if (state == nullptr) {
        return std::string();
    }
    const State &st = *state;
    const BtnData *row = st.rows.rowOf(tile);
    return row == nullptr ? std::string() : row->fileName;
}

// Walks tile, picture box, image by first child, the order in which addSetFileListItem creates
// them; a null at any step ends in an empty string.
std::string PrintFileListCustomWidget::tilePicture(lv_obj_t *tile) {
    lv_obj_t *box = tile ? lv_obj_get_child(tile, 0) : nullptr;
    lv_obj_t *img = box ? lv_obj_get_child(box, 0) : nullptr;
    const void *src = img ? lv_img_get_src(img) : nullptr;
    return src ? static_cast<const char *>(src) : std::string();
}
