/*
 * Shows the online model library as two tabs of picture cards, official and own models, loaded
 * page by page. A 50 ms poll, state_check_handler, drives the loading: it collects a finished page
 * from the modellibrary client, appends it to that tab's list, builds the cards and asks for the
 * next wanted page. Scrolling past the end only marks a page as wanted. Selected tab, lists and
 * wanted marks live outside the screen object, so a tab switch can rebuild the screen without
 * loading again. Once a navigation is requested, the leaving flag stops the poll and further taps.
 */
#include "klWidgets/klwmodellibrarywidget.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller_modellibrary.h"
#include "config/printparamater.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_theme.h"
#include "widgetsctr.h"
#include "logging.h"

// The own models. The official ones use the shared g_itemList instead, see listOf.
QList<QVariant> g_itemList_own;
QList<QVariant> m_btnItemList;

// What the callbacks need of one screen object; they reach it through screenstate::of or as user
// data.
struct KlwModelLibraryWidget::State {
    View view{};
    // Set by the first navigation the screen asks for: until the switch, the poll starts nothing and
    // further taps are ignored.
    bool leaving = false;
    lv_timer_t *footerTimer = nullptr;  // hides the no-more-models footer after its two seconds
    // LVGL objects keep only a pointer to an added style, so both styles must live as long as the
    // list and the tab row that use them.
    lv_style_t listStyle;
    lv_style_t tabRowStyle;
    State() {
        lv_style_init(&listStyle);
        lv_style_init(&tabRowStyle);
    }
    ~State() {
        lv_style_reset(&listStyle);
        lv_style_reset(&tabRowStyle);
    }
};

namespace {

using State = KlwModelLibraryWidget::State;

const uint32_t kPollMs = 50;
const uint32_t kFooterShowMs = 2000;
const char kWaitingGif[] = "S:klw_waiting.gif";

// Kept across rebuilds: a tab switch sets it and the next constructor reads it to choose the list.
EnumOnlineModLibType g_curLibType = EN_ONLINE_MOD_LIB_OFFICIAL;
// How many entries of each list already have cards on the current screen; 0 makes the poll build
// them from the start.
int g_showItemNum = 0;
int g_showItemNum_own = 0;
// Serves only to log a status once when it changes.
int g_lastListStatus = OnlineModeIdle;
// Set when the own tab sends the user to the binding screen; the next constructor reads and clears
// it.
bool g_toBindingFlag = false;
// A page each tab still has to get: set when one is wanted, cleared when the client accepts the request.
// It belongs to the long-lived client's requests, so it outlives the screen's rebuilds.
struct Wanted {
    // Indexed directly by EnumOnlineModLibType, so its two library values must be 0 and 1.
    bool tab[2] = {false, false};
};

bool &wanted(int tab) { return screenKept<Wanted>().tab[tab]; }

bool own(EnumOnlineModLibType type) { return type == EN_ONLINE_MOD_LIB_OWN; }
QList<QVariant> &listOf(EnumOnlineModLibType type) { return own(type) ? g_itemList_own : g_itemList; }
int &shownOf(EnumOnlineModLibType type) { return own(type) ? g_showItemNum_own : g_showItemNum; }
bool loggedIn() { return !readPrintParamater().jwtToken.empty(); }

OnlineModeListStatus runningStatus(EnumOnlineModLibType type) {
    return own(type) ? OnlineModeOwnFetching : OnlineModeOfficialFetching;
}

bool shown(lv_obj_t *obj) { return obj != nullptr && !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN); }

// Asks the client for the next page of the tab; a refused request stays wanted for the next poll.
void askPage(EnumOnlineModLibType type) {
    if (!modellibrary::exists()) {
        return;
    }
    // Set before the fetch, so that a status the client sets during the call is not overwritten.
    setOnlineModeListStatus(own(type) ? OnlineModeOwnWanted : OnlineModeOfficialWanted);
    const int refused = own(type) ? modellibrary::fetchOwn() : modellibrary::fetchOfficial();
    wanted(type) = refused != 0;
}

// Stops the client's request in flight; the page it was fetching is wanted again and the status is idle.
void cancelRequest() {
    if (!modellibrary::exists()) {
        return;
    }
    // Read before stopFetch, which may change it; it tells which tab loses its page.
    const OnlineModeListStatus status = getOnlineModeListStatus();
    modellibrary::stopFetch();
    if (status == OnlineModeOfficialFetching) {
        wanted(EN_ONLINE_MOD_LIB_OFFICIAL) = true;
    } else if (status == OnlineModeOwnFetching) {
        wanted(EN_ONLINE_MOD_LIB_OWN) = true;
    }
    setOnlineModeListStatus(OnlineModeIdle);
    g_lastListStatus = OnlineModeIdle;
}

// Only the selected tab counts: a page being fetched for the other one shows no animation here.
void updateWaiting(const State &st, OnlineModeListStatus status) {
    setShown(st.view.waiting, wanted(g_curLibType) || status == runningStatus(g_curLibType));
}

// Whether every entry of a list is a model record (the only rows with an "id").
bool holdsModels(const QList<QVariant> &list) {
    // An empty list passes too, which is right for the caller: there is nothing to clear.
    return std::all_of(list.begin(), list.end(), [](const QVariant &v) { return v.toMap().contains("id"); });
}

struct CardLayout {
    int cardW, cardH, picW, picH, textW, radius;
};

// Works out sizes for two cards in a row. In landscape a width of 760 gives q = 95, g = 19, cardW
// = 370 and cardH = 180; the picture is first 166 by 180, then 166 square, and the card grows to
// 181 high with 185 left for text. In portrait a width of 440 gives u = 91, a card of 198 by 250
// and a picture of 178.
CardLayout cardLayout(int containerW, bool horizontal) {
    CardLayout c{};
    int g = 0;
    if (horizontal) {
        const int q = containerW / 8;
        g = q * 20 / 100;
        c.cardW = (containerW - g) / 2;
        c.cardH = 2 * q - 10;
        c.picW = c.cardW * 9 / 20;
        c.picH = c.cardH;
        c.textW = c.cardW - c.picW - g;
        c.radius = q * 8 / 100;
    } else {
        const int u = containerW * 10 / 48;
        g = u * 20 / 100;
        c.cardW = (containerW - 2 * g) / 2 - 4;
        c.cardH = (u / 11) * 30 + 10;
        c.picW = c.picH = c.textW = c.cardW - 20;
        c.radius = u * 8 / 100;
    }
    // The picture area is made square by the shorter side, so the card's minimum sizes must be
    // taken after this.
    if (c.picW > c.picH) {
        c.picW = c.picH;
    } else {
        c.picH = c.picW;
    }
    // 15 is the frame's 10 extra plus the 5 by which it is set down from the card's top.
    c.cardH = std::max(c.cardH, c.picH + 15);
    c.cardW = std::max(c.cardW, c.picW + 15);
    // The texts stay inside the card: beside the framed picture (10 wider, 5 apart) or under it, two lines
    // of 20 at 5 and 40 below.
    if (horizontal) {
        // The 4 is room left at the right edge; the lower limit of 1 keeps the width positive on a
        // very narrow card.
        c.textW = std::max(1, std::min(c.textW, c.cardW - c.picW - 10 - 5 - 4));
    } else {
        c.textW = std::max(1, std::min(c.textW, c.cardW - 10));
        c.cardH = std::max(c.cardH, c.picH + 10 + 40 + 22);
    }
    return c;
}

lv_obj_t *cardLabel(lv_obj_t *card, int w, const QString &text, int fontSlot) {
    lv_obj_t *label = lv_label_create(card);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_width(label, w);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    // Without a loaded font in the slot the label keeps the one from its style.
    if (ui_freetype_font[fontSlot].font != nullptr) {
        lv_obj_set_style_text_font(label, ui_freetype_font[fontSlot].font, 0);
    }
    lv_label_set_text(label, text.toUtf8().constData());
    return label;
}

}  // namespace

SCREEN_ROW(KlwModelLibraryWidget, EN_WIDGET_KLW_ONLINE_MODEL, "model_library")

KlwModelLibraryWidget::KlwModelLibraryWidget(short w, short h, lv_obj_t *parent) : BasicWidget(nullptr, true) {
    Q_UNUSED(parent);
    set_ui_size(w, h, false);
    m_w = w;
    m_h = h;
    // The new screen has no cards yet. The lists themselves may still be filled, and the first
    // poll then builds their cards again.
    g_showItemNum = 0;
    g_showItemNum_own = 0;
    if (g_toBindingFlag && own(g_curLibType) && !loggedIn()) {
        g_curLibType = EN_ONLINE_MOD_LIB_OFFICIAL;  // back from the binding screen without a login
    }
    g_toBindingFlag = false;
    // Must precede initBody, whose helpers store their objects in m_state.
    m_state = screenstate::attach<State>(m_root);
    // Runs before modellibrary::create because it takes a missing client as the sign that the kept
    // lists are stale; after create that test could no longer tell.
    initItemData();
    initBody();
    initHeader();
    modellibrary::create(8);
    const OnlineModeListStatus status = getOnlineModeListStatus();
    // A first page is wanted only if the tab is empty and its request is not already running, as
    // it may be after a tab switch.
    if (listOf(g_curLibType).isEmpty() && status != runningStatus(g_curLibType)) {
        wanted(g_curLibType) = true;
        // Only an idle status is replaced. Overwriting a finished one would keep the poll from
        // collecting its page.
        if (status == OnlineModeIdle) {
            setOnlineModeListStatus(own(g_curLibType) ? OnlineModeOwnWanted : OnlineModeOfficialWanted);
        }
    }
    updateWaiting(*m_state, status);
    // The timer holds this object as user data, so the destructor has to delete it.
    m_stateTimer = lv_timer_create(state_check_handler, kPollMs, this);
    lv_timer_set_repeat_count(m_stateTimer, -1);
}

KlwModelLibraryWidget::~KlwModelLibraryWidget() {
    if (m_stateTimer != nullptr) {
        lv_timer_pause(m_stateTimer);
        lv_timer_del(m_stateTimer);
    }
    State &st = *m_state;
    // This timer points to the State and would otherwise fire after the screen is gone.
    if (st.footerTimer != nullptr) {
        lv_timer_del(st.footerTimer);
        st.footerTimer = nullptr;
    }
    if (st.view.busyBox != nullptr) {
        lv_obj_del(lv_obj_get_parent(st.view.busyBox));  // the box lives on the top layer, not on the screen
        st.view.busyBox = nullptr;
    }
}

// If another screen, or none, is current, the caller gets an empty View rather than pointers to
// foreign objects.
KlwModelLibraryWidget::View KlwModelLibraryWidget::view() {
    auto *shown = dynamic_cast<KlwModelLibraryWidget *>(g_currentWidget);
    return shown != nullptr ? shown->m_state->view : View{};
}

EnumOnlineModLibType KlwModelLibraryWidget::selectedTab() { return g_curLibType; }

void KlwModelLibraryWidget::resetForTests() {
    g_curLibType = EN_ONLINE_MOD_LIB_OFFICIAL;
    g_showItemNum = 0;
    g_showItemNum_own = 0;
    g_lastListStatus = OnlineModeIdle;
    g_toBindingFlag = false;
    screenKept<Wanted>() = Wanted{};
    g_itemList.clear();
    g_itemList_own.clear();
}

void KlwModelLibraryWidget::setBtnItemData(const QString &name, EnumOnlineModLibType type) {
    // The position in this list is the tab's index, which g_itemIndex_map stores for each button.
    m_btnItemList.append(QVariantMap{{"name", name}, {"libType", static_cast<int>(type)}});
}

void KlwModelLibraryWidget::initItemData() {
    // The map is keyed by object address. Old entries must go, since a new object may get the
    // address of a deleted one.
    g_itemIndex_map.clear();
    if (!modellibrary::exists()) {
        g_itemList.clear();
        g_itemList_own.clear();
    } else if (!holdsModels(g_itemList)) {
        // The official models share their list with the menus of other screens: rows a menu left there
        // (a client made by the paged file list outlives them) are no models and would become cards.
        g_itemList.clear();
    }
    m_btnItemList.clear();
    setBtnItemData(g_curLangManager.text("KLWModelLibraryOfficialModel"), EN_ONLINE_MOD_LIB_OFFICIAL);
    setBtnItemData(g_curLangManager.text("KLWModelLibraryMyModel"), EN_ONLINE_MOD_LIB_OWN);
}

void KlwModelLibraryWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("KLWModelLibraryklwOnLineModel").toStdString(), "");
}

void KlwModelLibraryWidget::initBody() {
    const int W = m_w;
    const int H = m_h;
    // initBody runs before initHeader, so m_headerHeight has to be known already.
    const int T = m_headerHeight;
    const bool land = g_isHorizontal;
    // All sizes follow from this unit. A portrait panel 480 wide gives u = 100, hence m = 10, G =
    // 16, S = 60, F = 55, R = 85 and X = 12; at 800 by 480 in landscape u is again 100, but G is
    // 10 and X is 13.
    const int u = (land ? H : W) * 10 / 48;
    const int m = u / 10;
    const int G = land ? u / 10 : u * 16 / 100;
    const int S = u * 60 / 100;
    const int F = u / 20 + 50;
    const int R = u / 20 + 80;
    const int X = land ? W / 60 : W / 40;
    State &st = *m_state;

    m_body = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_body);
    lv_obj_add_style(m_body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_clear_flag(m_body, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(m_body, LV_ALIGN_TOP_LEFT, 0, T);

    lv_obj_t *tabRow = printscreen::area(m_body, W, R);
    lv_obj_set_pos(tabRow, 0, m);
    lv_obj_set_flex_flow(tabRow, LV_FLEX_FLOW_ROW_WRAP);
    initSelBtn(tabRow, W, R);

    lv_obj_t *list = printscreen::area(m_body, W - 2 * X, H - T - R - m);  // inside the body from where it starts
    lv_obj_set_pos(list, X, R + m);
    // Floating keeps the list out of any layout of the body, so the position set above holds.
    lv_obj_add_flag(list, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_hor(list, 10, 0);
    lv_obj_set_style_pad_ver(list, 10, 0);
    lv_style_set_pad_row(&st.listStyle, G);
    lv_style_set_pad_column(&st.listStyle, G);
    lv_style_set_pad_left(&st.listStyle, u / 10);
    lv_style_set_pad_top(&st.listStyle, m);
    lv_obj_add_style(list, &st.listStyle, 0);
    lv_obj_add_flag(list, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(list, LV_OBJ_FLAG_SCROLL_ELASTIC);
    // The end of a scroll is the moment to see whether the user pulled past the last card.
    lv_obj_add_event_cb(list, scroll_bottom_refresh_event_cb, LV_EVENT_SCROLL_END, nullptr);
    st.view.list = list;

    // Footer and animation are created after the list, so LVGL draws them over the cards.
    addFooterItem(m_body, W, F);
    addWaitingItem(S, S);
}

void KlwModelLibraryWidget::initSelBtn(lv_obj_t *parent, int w, int h) {
    const bool land = g_isHorizontal;
    const int g = ((land ? m_h : m_w) * 10 / 48) * 20 / 100;
    const int p = land ? g : 2 * g;
    lv_style_t *rowStyle = &m_state->tabRowStyle;
    lv_style_set_pad_column(rowStyle, g);
    lv_style_set_pad_left(rowStyle, p);
    lv_style_set_pad_top(rowStyle, 10);
    lv_obj_add_style(parent, rowStyle, 0);
    // The two buttons share what the side paddings and the gap leave: w = 480 in portrait with g =
    // 20 and p = 40 gives 190 each. The 20 taken from the height is the top padding of 10 and as
    // much below.
    const int btnW = (w - 2 * p - g) / 2;
    const int btnH = h - 20;
    for (int i = 0; i < m_btnItemList.size() && i < 2; ++i) {
        const QVariantMap entry = m_btnItemList.at(i).toMap();
        lv_obj_t *btn = lv_btn_create(parent);
        lv_obj_remove_style_all(btn);
        lv_obj_set_size(btn, btnW, btnH);
        lv_obj_add_style(btn, &ui_theme_style[UiStyle::Button], 0);
        lv_obj_set_style_radius(btn, 15, 0);
        lv_obj_set_style_bg_opa(btn, LV_OPA_COVER, 0);
        // The colour is set only here; a tab switch shows the new selection by rebuilding the
        // screen.
        const bool selected = entry.value("libType").toInt() == g_curLibType;
        lv_obj_set_style_bg_color(btn, selected ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor,
                                  0);
        lv_obj_t *label = lv_label_create(btn);
        lv_label_set_text(label, entry.value("name").toString().toUtf8().constData());
        // A tab name wider than its button (Russian, Polish on the portrait panel) scrolls inside it.
        lv_obj_set_width(label, btnW - 10);
        lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
        lv_obj_center(label);
        lv_obj_add_event_cb(btn, select_clicked_btn_event_cb, LV_EVENT_CLICKED, nullptr);
        g_itemIndex_map[btn] = i;
        m_state->view.tabs[i] = btn;
    }
}

void KlwModelLibraryWidget::addFooterItem(lv_obj_t *parent, int w, int h) {
    lv_obj_t *footer = printscreen::area(parent, w, h);
    lv_obj_add_style(footer, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_color(footer, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(footer, LV_OPA_COVER, 0);
    lv_obj_clear_flag(footer, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(footer, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(footer, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_t *label = lv_label_create(footer);
    lv_obj_set_width(label, w - 40);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    lv_label_set_text(label, g_curLangManager.text("KLWModelLibraryNoMoreModel").toUtf8().constData());
    lv_obj_center(label);
    // Starts hidden; postModelDataErrSlot shows it and the footer timer hides it again.
    lv_obj_add_flag(footer, LV_OBJ_FLAG_HIDDEN);
    m_state->view.footer = footer;
}

void KlwModelLibraryWidget::addWaitingItem(int w, int h) {
    lv_obj_t *waiting = printscreen::area(m_body, w, h);
    lv_obj_add_flag(waiting, LV_OBJ_FLAG_FLOATING);
    lv_obj_center(waiting);
    lv_obj_clear_flag(waiting, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *gif = lv_gif_create(waiting);
    lv_gif_set_src(gif, kWaitingGif);
    lv_obj_clear_flag(gif, LV_OBJ_FLAG_SCROLLABLE);
    // Never smaller than the animation's frames, which a small panel's unit would cut.
    lv_obj_update_layout(gif);
    lv_obj_set_size(waiting, std::max<lv_coord_t>(static_cast<lv_coord_t>(w), lv_obj_get_width(gif)),
                    std::max<lv_coord_t>(static_cast<lv_coord_t>(h), lv_obj_get_height(gif)));
    lv_obj_center(waiting);
    lv_obj_center(gif);
    // Left visible here; the constructor's updateWaiting decides whether it stays so.
    m_state->view.waiting = waiting;
}

// Builds cards for the entries from start to the end of the list and returns the list's size,
// which the callers keep as the new shown count. With 8 cards shown and 16 entries, only entries 8
// to 15 are built and 16 is returned. An empty page builds nothing but still hides the animation
// and the footer.
int KlwModelLibraryWidget::addModelListIten(State &st, int start, QList<QVariant> *list) {
    setShown(st.view.waiting, false);
    setShown(st.view.footer, false);
    if (st.view.list == nullptr || list == nullptr) {
        return list != nullptr ? list->size() : 0;
    }
    // The content width is valid only after a layout pass; without it the cards could be sized
    // from an old value.
    lv_obj_update_layout(st.view.list);
    // Sized from the width inside the paddings, so that two cards share a row.
    const CardLayout c = cardLayout(lv_obj_get_content_width(st.view.list), g_isHorizontal);
    for (int i = std::max(start, 0); i < list->size(); ++i) {
        const QVariantMap entry = list->at(i).toMap();
        const QString picture = entry.value("filePath").toString();
        lv_obj_t *card = lv_btn_create(st.view.list);
        lv_obj_remove_style_all(card);
        lv_obj_set_size(card, c.cardW, c.cardH);
        lv_obj_add_style(card, &ui_theme_style[UiStyle::FileRowText], 0);

        lv_obj_t *frame = printscreen::area(card, c.picW + 10, c.picH + 10);
        lv_obj_set_style_bg_color(frame, lv_color_black(), 0);
        lv_obj_set_style_bg_opa(frame, LV_OPA_COVER, 0);
        lv_obj_set_style_radius(frame, c.radius, 0);
        lv_obj_set_style_border_width(frame, 1, 0);
        lv_obj_set_style_border_color(frame, g_themeColorConfig.btnBorderColor, 0);
        lv_obj_clear_flag(frame, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_t *pictureArea = printscreen::area(frame, c.picW, c.picH);
        lv_obj_clear_flag(pictureArea, LV_OBJ_FLAG_SCROLLABLE);
        // The picture area takes the click, not the whole card: the handler and the index below
        // belong to it.
        lv_obj_add_flag(pictureArea, LV_OBJ_FLAG_CLICKABLE);
        lv_obj_center(pictureArea);
        // An entry without a picture keeps an empty black frame that can still be tapped.
        if (!picture.isEmpty()) {
            lv_obj_t *img = lv_img_create(pictureArea);
            lv_img_set_src(img, picture.toUtf8().constData());
            lv_obj_img_png_set_zoom(img, picture.toUtf8().constData(), c.picW, c.picH);
            lv_obj_center(img);
        }
        lv_obj_t *name = cardLabel(card, c.textW, entry.value("name").toString(), 2);
        lv_obj_t *date = cardLabel(card, c.textW, entry.value("date").toString(), 1);
        // 76 of 255 is about 30 % opacity, which sets the date back behind the name.
        lv_obj_set_style_text_opa(date, 76, 0);
        if (g_isHorizontal) {
            // The frame is placed first because lv_obj_align_to computes the labels' positions
            // once, from where the frame is at that moment.
            lv_obj_align(frame, LV_ALIGN_TOP_LEFT, 0, 5);
            lv_obj_align_to(name, frame, LV_ALIGN_OUT_RIGHT_TOP, 5, 10);
            lv_obj_align_to(date, frame, LV_ALIGN_OUT_RIGHT_TOP, 5, 40);
        } else {
            lv_obj_align(frame, LV_ALIGN_TOP_MID, 0, 5);
            lv_obj_align_to(name, frame, LV_ALIGN_OUT_BOTTOM_LEFT, 5, 5);
            lv_obj_align_to(date, frame, LV_ALIGN_OUT_BOTTOM_LEFT, 5, 40);
        }
        // The index points into the tab's list, so entries may only be appended while cards exist;
        // removing or reordering them would open the wrong model.
        g_itemIndex_map[pictureArea] = i;
        lv_obj_add_event_cb(pictureArea, select_clicked_model_event_cb, LV_EVENT_CLICKED, nullptr);
    }
    return list->size();
}

void KlwModelLibraryWidget::addOffiModelList(State &st, const QVariantList &page) {
    qCDebug(lcGui) << "addOffiModelList ---Start";
    for (const QVariant &v : page) {
        g_itemList.append(v.toMap());
    }
    // The page is kept even when the other tab is selected. Its cards are then built by the poll
    // once this tab is shown, because the shown count starts at 0 on each new screen.
    if (g_curLibType == EN_ONLINE_MOD_LIB_OFFICIAL) {
        g_showItemNum = addModelListIten(st, g_showItemNum, &g_itemList);
    }
    qCDebug(lcGui) << "addOffiModelList --out" << g_showItemNum;
}

void KlwModelLibraryWidget::addOwmModelList(State &st, const QVariantList &page) {
    qCDebug(lcGui) << "addOwmModelList ---Start";
    for (const QVariant &v : page) {
        g_itemList_own.append(v.toMap());
    }
    // As for the official models: cards are built now only if this tab is the selected one.
    if (g_curLibType == EN_ONLINE_MOD_LIB_OWN) {
        g_showItemNum_own = addModelListIten(st, g_showItemNum_own, &g_itemList_own);
    }
    qCDebug(lcGui) << "addOwmModelList -Owm--out" << g_showItemNum_own;
}

void KlwModelLibraryWidget::postModelDataErrSlot(State &st) {
    if (!g_itemList.isEmpty()) {
        setShown(st.view.footer, true);
        // A footer timer already running is not restarted, so a second failure within the two
        // seconds ends with the first.
        if (st.footerTimer == nullptr) {
            st.footerTimer = lv_timer_create(waiting_timer_timeout_event_cb, kFooterShowMs, &st);
            lv_timer_set_repeat_count(st.footerTimer, 1);
        }
        return;
    }
    // One box at a time: a further failure leaves the open one as it is.
    if (st.view.busyBox != nullptr) {
        return;
    }
    const QByteArray text = g_curLangManager.text("KLWModelLibraryNetBusyPleWait").toUtf8();
    const QByteArray ret = g_curLangManager.text("KLWModelLibraryRet").toUtf8();
    // The array points into ret, which therefore has to be a named variable that lives through the
    // call below.
    const char *buttons[] = {ret.constData()};
    st.view.busyBox = lv_msgbox_custom_Item(nullptr, text.constData(), buttons, 1, g_isHorizontal);
    lv_obj_clear_flag(st.view.busyBox, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_event_cb(st.view.busyBox, network_busy_msgbox_event_cb, LV_EVENT_CLICKED, &st);
}

void KlwModelLibraryWidget::waiting_timer_timeout_event_cb(lv_timer_t *timer) {
    State &st = *static_cast<State *>(timer->user_data);
    st.footerTimer = nullptr;  // a one-shot timer deletes itself after this call
    // If a page is still wanted or running, the next poll shows the animation again.
    setShown(st.view.waiting, false);
    setShown(st.view.footer, false);
}

void KlwModelLibraryWidget::state_check_handler(lv_timer_t *timer) {
    // Paused while it works and resumed in the last line. The early return below skips that, so
    // polling ends for this screen object once it is leaving or no longer current.
    lv_timer_pause(timer);
    State &st = *static_cast<KlwModelLibraryWidget *>(timer->user_data)->m_state;
    if (BasicWidget::get_currWidget() != EN_WIDGET_KLW_ONLINE_MODEL || st.leaving) {
        return;
    }
    QList<QVariant> &list = listOf(g_curLibType);
    int &built = shownOf(g_curLibType);
    // Builds the cards of a list that was filled before this screen was made, as after a tab
    // switch or a rebuild.
    if (!list.isEmpty() && built == 0) {
        built = addModelListIten(st, 0, &list);
        const uint32_t cards = lv_obj_get_child_cnt(st.view.list);
        if (cards > 1) {
            // Moving the last card to the front does not disturb taps, which find their entry
            // through g_itemIndex_map and not through the card's position.
            lv_obj_move_to_index(lv_obj_get_child(st.view.list, static_cast<int32_t>(cards) - 1), 0);
        }
    }

    const OnlineModeListStatus status = getOnlineModeListStatus();
    if (status != g_lastListStatus) {
        g_lastListStatus = status;
        qCDebug(lcGui) << "state=" << status;
    }
    // A failed request takes the same path as a finished one: whatever page it has is collected
    // and the status returns to idle.
    const bool officialDone = status == OnlineModeOfficialDone || status == OnlineModeOfficialFailed;
    const bool ownDone = status == OnlineModeOwnDone || status == OnlineModeOwnFailed;
    if (officialDone || ownDone) {
        // The page goes to the list of the request that finished, whichever tab is selected now.
        QVariantList page;
        if (modellibrary::exists()) {
            if (officialDone) {
                modellibrary::officialPage(page);
            } else {
                modellibrary::ownPage(page);
            }
        }
        qCDebug(lcGui) << "list size=" << page.size();
        setShown(st.view.footer, false);
        if (officialDone) {
            addOffiModelList(st, page);
        } else {
            addOwmModelList(st, page);
        }
        // Marks the page as taken; otherwise the next poll would append it a second time.
        setOnlineModeListStatus(OnlineModeIdle);
        g_lastListStatus = OnlineModeIdle;
        // Only a failure of the own models is reported, and only while their tab is selected.
        if (status == OnlineModeOwnFailed && own(g_curLibType)) {
            postModelDataErrSlot(st);
        }
    } else if (status != OnlineModeOfficialFetching && status != OnlineModeOwnFetching) {
        // Reached when nothing is running or waiting to be collected, so one request is made at a
        // time. The selected tab goes first and the other gets its turn only when this one wants
        // nothing.
        const EnumOnlineModLibType other = own(g_curLibType) ? EN_ONLINE_MOD_LIB_OFFICIAL : EN_ONLINE_MOD_LIB_OWN;
        if (wanted(g_curLibType)) {
            askPage(g_curLibType);
        } else if (wanted(other)) {
            askPage(other);
        }
    }
    // The status is read afresh because the steps above may have changed it.
    updateWaiting(st, getOnlineModeListStatus());
    lv_timer_resume(timer);
}

void KlwModelLibraryWidget::scroll_bottom_refresh_event_cb(lv_event_t *e) {
    lv_obj_t *list = lv_event_get_target(e);
    const lv_coord_t top = lv_obj_get_scroll_top(list);
    const lv_coord_t bottom = lv_obj_get_scroll_bottom(list);
    const State &st = *screenstate::of<State>(list);
    // A request needs the list pulled beyond its end: bottom = -5 asks for a page, while resting
    // exactly at the end with 0 does not. A pull of more than 10 beyond the top is ignored, and so
    // is any scroll while a page is already awaited.
    if (top < -10 || bottom >= 0 || shown(st.view.waiting)) {
        return;
    }
    qCDebug(lcGui) << "---------bottomH--------- " << bottom;
    // Shown at once rather than at the next poll, which also blocks a second request from a quick
    // second scroll.
    setShown(st.view.waiting, true);
    setShown(st.view.footer, false);
    wanted(g_curLibType) = true;  // asked by the next poll, again while the client refuses
}

void KlwModelLibraryWidget::select_clicked_btn_event_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    State &st = *screenstate::of<State>(btn);
    if (st.leaving || !BasicWidget::getReleaseCoordExistCom(btn)) {
        return;
    }
    const auto it = g_itemIndex_map.find(btn);
    if (it == g_itemIndex_map.end() || it->second < 0 || it->second >= m_btnItemList.size()) {
        return;
    }
    const auto type = static_cast<EnumOnlineModLibType>(m_btnItemList.at(it->second).toMap().value("libType").toInt());
    if (type == g_curLibType) {
        return;
    }
    // Set before the navigation, since the next constructor picks its list by it.
    g_curLibType = type;
    st.leaving = true;
    // Own models need a login. If the user comes back from the binding screen without one, the
    // constructor returns to the official tab.
    if (own(type) && !loggedIn()) {
        g_toBindingFlag = true;
        requestShowScreen(EN_WIDGET_DETAIL_INFO_BINDING);
        return;
    }
    // The client, its running request and both lists survive the rebuild, so a tab visited before
    // shows its cards without a new fetch.
    requestRebuild();
}

void KlwModelLibraryWidget::select_clicked_model_event_cb(lv_event_t *e) {
    lv_obj_t *area = lv_event_get_target(e);
    State &st = *screenstate::of<State>(area);
    if (st.leaving || !BasicWidget::getReleaseCoordExistCom(area)) {
        return;
    }
    const auto it = g_itemIndex_map.find(area);
    const QList<QVariant> &list = listOf(g_curLibType);
    if (it == g_itemIndex_map.end() || it->second < 0 || it->second >= list.size()) {
        return;
    }
    qCDebug(lcGui) << "index = " << it->second;
    // Tested before leaving is set; otherwise a tap without a client would block the screen
    // without opening anything.
    if (!modellibrary::exists()) {
        return;
    }
    st.leaving = true;
    // The page being fetched is marked as wanted again, so loading goes on when the library is
    // shown next with the client still alive.
    cancelRequest();
    // The id has to be handed over before the switch to the screen that is to show this model.
    modellibrary::setModelId(list.at(it->second).toMap().value("id").toString());
    requestShowScreen(EN_WIDGET_KLW_MODEL_MSG);
}

void KlwModelLibraryWidget::return_event_cb(lv_event_t *e) {
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    auto *shown = dynamic_cast<KlwModelLibraryWidget *>(g_currentWidget);
    // Without an event, as when called from code, the state comes from the current screen, and
    // nothing happens if that is not this one.
    State *st = e != nullptr ? screenstate::of<State>(lv_event_get_target(e)) : shown ? shown->m_state : nullptr;
    if (st != nullptr) {
        leave(*st);
    }
}

// Ends the whole library session, unlike a tab switch or opening a model: the client, both lists
// and the wanted marks go. The selected tab is kept for the next visit. A second call does
// nothing, so the return is requested once.
void KlwModelLibraryWidget::leave(State &st) {
    if (st.leaving) {
        return;
    }
    st.leaving = true;
    modellibrary::destroy();
    // Set after destroy, so that it replaces whatever status the client left behind.
    setOnlineModeListStatus(OnlineModeIdle);
    g_lastListStatus = OnlineModeIdle;
    screenKept<Wanted>() = Wanted{};
    g_itemList.clear();
    g_itemList_own.clear();
    requestReturn();
}

void KlwModelLibraryWidget::network_busy_msgbox_event_cb(lv_event_t *e) {
    State &st = *static_cast<State *>(lv_event_get_user_data(e));
    // Null after the first click, so another one before the delayed deletion is ignored.
    if (st.view.busyBox == nullptr) {
        return;
    }
    lv_obj_t *backdrop = lv_obj_get_parent(st.view.busyBox);
    // Cleared before the deletion so that the destructor does not delete the box again.
    st.view.busyBox = nullptr;
    // Deleted later because the box is still handling this very event; its parent goes with it.
    lv_obj_del_async(backdrop);
    leave(st);
}
