#include "klwmodellibrarywidget.h"

#include <QDebug>
#include <QVariantMap>

#include "cuslangmanager.h"
#include "customcontrols.h"
#include "firstchoice.h"
#include "guiglobals.h"
#include "onlinemodel.h"
#include "printparamater.h"
#include "printscreenparts.h"
#include "screenowner.h"
#include "ui_theme.h"

QList<QVariant> g_itemList_own;
QList<QVariant> m_btnItemList;

namespace {

const uint32_t kPollMs = 50;
const uint32_t kFooterShowMs = 2000;
const char kWaitingGif[] = "S:klw_waiting.gif";

EnumOnlineModLibType g_curLibType = EN_ONLINE_MOD_LIB_OFFICIAL;
int g_showItemNum = 0;
int g_showItemNum_own = 0;
int g_lastListStatus = OnlineModeIdle;
bool g_toBindingFlag = false;
// Set by the first navigation the screen asks for, cleared by construction: until the switch, the poll
// starts nothing and further taps are ignored.
bool s_leaving = false;
// A page each tab still has to get: set when one is wanted, cleared when the client accepts the request.
bool s_wanted[2] = {false, false};

// Made at the first build and kept for the run: the cards of a left screen hold them until the next one
// loads.
lv_style_t s_listStyle;
bool s_listStyleReady = false;
lv_style_t s_tabRowStyle;
bool s_tabRowStyleReady = false;

bool own(EnumOnlineModLibType type) { return type == EN_ONLINE_MOD_LIB_OWN; }
QList<QVariant> &listOf(EnumOnlineModLibType type) { return own(type) ? g_itemList_own : g_itemList; }
int &shownOf(EnumOnlineModLibType type) { return own(type) ? g_showItemNum_own : g_showItemNum; }
bool loggedIn() { return !readPrintParamater().jwtToken.empty(); }

OnlineModeListStatus runningStatus(EnumOnlineModLibType type) {
    return own(type) ? OnlineModeOwnFetching : OnlineModeOfficialFetching;
}

void setShown(lv_obj_t *obj, bool shown) {
    if (obj != nullptr) {
        shown ? lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN) : lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

bool shown(lv_obj_t *obj) { return obj != nullptr && !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN); }

// Asks the client for the next page of the tab; a refused request stays wanted for the next poll.
void askPage(EnumOnlineModLibType type) {
    if (g_pOnlineModel == nullptr) {
        return;
    }
    setOnlineModeListStatus(own(type) ? OnlineModeOwnWanted : OnlineModeOfficialWanted);
    const int refused = own(type) ? g_pOnlineModel->run_getOnlineModelList_own()
                                  : g_pOnlineModel->run_getOnlineModelList();
    s_wanted[type] = refused != 0;
}

// Stops the client's request in flight; the page it was fetching is wanted again and the status is idle.
void cancelRequest() {
    if (g_pOnlineModel == nullptr) {
        return;
    }
    const OnlineModeListStatus status = getOnlineModeListStatus();
    g_pOnlineModel->exe_exist();
    if (status == OnlineModeOfficialFetching) {
        s_wanted[EN_ONLINE_MOD_LIB_OFFICIAL] = true;
    } else if (status == OnlineModeOwnFetching) {
        s_wanted[EN_ONLINE_MOD_LIB_OWN] = true;
    }
    setOnlineModeListStatus(OnlineModeIdle);
    g_lastListStatus = OnlineModeIdle;
}

void updateWaiting(const KlwModelLibraryWidget::View &view, OnlineModeListStatus status) {
    setShown(view.waiting, s_wanted[g_curLibType] || status == runningStatus(g_curLibType));
}

struct CardLayout {
    int cardW, cardH, picW, picH, textW, radius;
};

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
    if (c.picW > c.picH) {
        c.picW = c.picH;
        c.textW = c.cardW - c.picW - 2 * g;
    } else {
        c.picH = c.picW;
    }
    c.cardH = std::max(c.cardH, c.picH + 15);
    c.cardW = std::max(c.cardW, c.picW + 15);
    return c;
}

lv_obj_t *cardLabel(lv_obj_t *card, int w, const QString &text, int fontSlot) {
    lv_obj_t *label = lv_label_create(card);
    lv_obj_add_style(label, &ui_theme_style[3], 0);
    lv_obj_set_width(label, w);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    if (ui_freetype_font[fontSlot].font != nullptr) {
        lv_obj_set_style_text_font(label, ui_freetype_font[fontSlot].font, 0);
    }
    lv_label_set_text(label, text.toUtf8().constData());
    return label;
}

}  // namespace

KlwModelLibraryWidget::KlwModelLibraryWidget(short w, short h, lv_obj_t *parent) : BasicWidget(nullptr, true) {
    Q_UNUSED(parent);
    set_ui_size(w, h, false);
    m_w = w;
    m_h = h;
    g_showItemNum = 0;
    g_showItemNum_own = 0;
    if (g_toBindingFlag && own(g_curLibType) && !loggedIn()) {
        g_curLibType = EN_ONLINE_MOD_LIB_OFFICIAL;  // back from the binding screen without a login
    }
    g_toBindingFlag = false;
    s_leaving = false;
    screenOwnerAttach(this);
    initItemData();
    initBody();
    initHeader();
    if (g_pOnlineModel == nullptr) {
        g_pOnlineModel = new OnlineModel(nullptr, 8);
    }
    const OnlineModeListStatus status = getOnlineModeListStatus();
    if (listOf(g_curLibType).isEmpty() && status != runningStatus(g_curLibType)) {
        s_wanted[g_curLibType] = true;
        if (status == OnlineModeIdle) {
            setOnlineModeListStatus(own(g_curLibType) ? OnlineModeOwnWanted : OnlineModeOfficialWanted);
        }
    }
    updateWaiting(m_view, status);
    m_stateTimer = lv_timer_create(state_check_handler, kPollMs, this);
    lv_timer_set_repeat_count(m_stateTimer, -1);
}

KlwModelLibraryWidget::~KlwModelLibraryWidget() {
    if (m_stateTimer != nullptr) {
        lv_timer_pause(m_stateTimer);
        lv_timer_del(m_stateTimer);
    }
    if (m_footerTimer != nullptr) {
        lv_timer_del(m_footerTimer);
        m_footerTimer = nullptr;
    }
    if (m_view.busyBox != nullptr) {
        lv_obj_del(lv_obj_get_parent(m_view.busyBox));  // the box lives on the top layer, not on the screen
    }
    screenOwnerDetach(this);
}

KlwModelLibraryWidget::View KlwModelLibraryWidget::view() {
    auto *shown = shownScreen<KlwModelLibraryWidget>();
    return shown == nullptr ? View{} : shown->m_view;
}

EnumOnlineModLibType KlwModelLibraryWidget::selectedTab() { return g_curLibType; }

void KlwModelLibraryWidget::resetForTests() {
    g_curLibType = EN_ONLINE_MOD_LIB_OFFICIAL;
    g_showItemNum = 0;
    g_showItemNum_own = 0;
    g_lastListStatus = OnlineModeIdle;
    g_toBindingFlag = false;
    s_leaving = false;
    s_wanted[0] = s_wanted[1] = false;
    g_itemList.clear();
    g_itemList_own.clear();
}

void KlwModelLibraryWidget::setBtnItemData(const QString &name, EnumOnlineModLibType type) {
    m_btnItemList.append(QVariantMap{{"name", name}, {"libType", static_cast<int>(type)}});
}

void KlwModelLibraryWidget::initItemData() {
    g_itemIndex_map.clear();
    if (g_pOnlineModel == nullptr) {
        g_itemList.clear();
        g_itemList_own.clear();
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
    const int T = m_headerHeight;
    const bool land = g_isHorizontal;
    const int u = (land ? H : W) * 10 / 48;
    const int m = u / 10;
    const int G = land ? u / 10 : u * 16 / 100;
    const int S = u * 60 / 100;
    const int F = u / 20 + 50;
    const int R = u / 20 + 80;
    const int X = land ? W / 60 : W / 40;

    m_body = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_body);
    lv_obj_add_style(m_body, &ui_theme_style[2], 0);
    lv_obj_clear_flag(m_body, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(m_body, LV_ALIGN_TOP_LEFT, 0, T);

    lv_obj_t *tabRow = printscreen::area(m_body, W, R);
    lv_obj_set_pos(tabRow, 0, m);
    lv_obj_set_flex_flow(tabRow, LV_FLEX_FLOW_ROW_WRAP);
    initSelBtn(tabRow, W, R);

    lv_obj_t *list = printscreen::area(m_body, W - 2 * X, H - T - R - m);  // inside the body from where it starts
    lv_obj_set_pos(list, X, R + m);
    lv_obj_add_flag(list, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_hor(list, 10, 0);
    lv_obj_set_style_pad_ver(list, 10, 0);
    if (!s_listStyleReady) {
        s_listStyleReady = true;
        lv_style_init(&s_listStyle);
        lv_style_set_pad_row(&s_listStyle, G);
        lv_style_set_pad_column(&s_listStyle, G);
        lv_style_set_pad_left(&s_listStyle, u / 10);
        lv_style_set_pad_top(&s_listStyle, m);
    }
    lv_obj_add_style(list, &s_listStyle, 0);
    lv_obj_add_flag(list, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(list, LV_OBJ_FLAG_SCROLL_ELASTIC);
    lv_obj_add_event_cb(list, scroll_bottom_refresh_event_cb, LV_EVENT_SCROLL_END, nullptr);
    m_view.list = list;

    addFooterItem(m_body, W, F);
    addWaitingItem(S, S);
}

void KlwModelLibraryWidget::initSelBtn(lv_obj_t *parent, int w, int h) {
    const bool land = g_isHorizontal;
    const int g = ((land ? m_h : m_w) * 10 / 48) * 20 / 100;
    const int p = land ? g : 2 * g;
    if (!s_tabRowStyleReady) {
        s_tabRowStyleReady = true;
        lv_style_init(&s_tabRowStyle);
        lv_style_set_pad_column(&s_tabRowStyle, g);
        lv_style_set_pad_left(&s_tabRowStyle, p);
        lv_style_set_pad_top(&s_tabRowStyle, 10);
    }
    lv_obj_add_style(parent, &s_tabRowStyle, 0);
    const int btnW = (w - 2 * p - g) / 2;
    const int btnH = h - 20;
    for (int i = 0; i < m_btnItemList.size() && i < 2; ++i) {
        const QVariantMap entry = m_btnItemList.at(i).toMap();
        lv_obj_t *btn = lv_btn_create(parent);
        lv_obj_remove_style_all(btn);
        lv_obj_set_size(btn, btnW, btnH);
        lv_obj_add_style(btn, &ui_theme_style[5], 0);
        lv_obj_set_style_radius(btn, 15, 0);
        lv_obj_set_style_bg_opa(btn, LV_OPA_COVER, 0);
        const bool selected = entry.value("libType").toInt() == g_curLibType;
        lv_obj_set_style_bg_color(btn, selected ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor,
                                  0);
        lv_obj_t *label = lv_label_create(btn);
        lv_label_set_text(label, entry.value("name").toString().toUtf8().constData());
        lv_obj_center(label);
        lv_obj_add_event_cb(btn, select_clicked_btn_event_cb, LV_EVENT_CLICKED, nullptr);
        g_itemIndex_map[btn] = i;
        m_view.tabs[i] = btn;
    }
}

void KlwModelLibraryWidget::addFooterItem(lv_obj_t *parent, int w, int h) {
    lv_obj_t *footer = printscreen::area(parent, w, h);
    lv_obj_add_style(footer, &ui_theme_style[3], 0);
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
    lv_obj_add_flag(footer, LV_OBJ_FLAG_HIDDEN);
    m_view.footer = footer;
}

void KlwModelLibraryWidget::addWaitingItem(int w, int h) {
    lv_obj_t *waiting = printscreen::area(m_body, w, h);
    lv_obj_add_flag(waiting, LV_OBJ_FLAG_FLOATING);
    lv_obj_center(waiting);
    lv_obj_clear_flag(waiting, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *gif = lv_gif_create(waiting);
    lv_gif_set_src(gif, kWaitingGif);
    lv_obj_clear_flag(gif, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_center(gif);
    m_view.waiting = waiting;
}

int KlwModelLibraryWidget::addModelListIten(int start, QList<QVariant> *list) {
    setShown(m_view.waiting, false);
    setShown(m_view.footer, false);
    if (m_view.list == nullptr || list == nullptr) {
        return list != nullptr ? list->size() : 0;
    }
    lv_obj_update_layout(m_view.list);
    // Sized from the width inside the paddings, so that two cards share a row.
    const CardLayout c = cardLayout(lv_obj_get_content_width(m_view.list), g_isHorizontal);
    for (int i = std::max(start, 0); i < list->size(); ++i) {
        const QVariantMap entry = list->at(i).toMap();
        const QString picture = entry.value("filePath").toString();
        lv_obj_t *card = lv_btn_create(m_view.list);
        lv_obj_remove_style_all(card);
        lv_obj_set_size(card, c.cardW, c.cardH);
        lv_obj_add_style(card, &ui_theme_style[8], 0);

        lv_obj_t *frame = printscreen::area(card, c.picW + 10, c.picH + 10);
        lv_obj_set_style_bg_color(frame, lv_color_black(), 0);
        lv_obj_set_style_bg_opa(frame, LV_OPA_COVER, 0);
        lv_obj_set_style_radius(frame, c.radius, 0);
        lv_obj_set_style_border_width(frame, 1, 0);
        lv_obj_set_style_border_color(frame, g_themeColorConfig.btnBorderColor, 0);
        lv_obj_clear_flag(frame, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_t *pictureArea = printscreen::area(frame, c.picW, c.picH);
        lv_obj_clear_flag(pictureArea, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_add_flag(pictureArea, LV_OBJ_FLAG_CLICKABLE);
        lv_obj_center(pictureArea);
        if (!picture.isEmpty()) {
            lv_obj_t *img = lv_img_create(pictureArea);
            lv_img_set_src(img, picture.toUtf8().constData());
            lv_obj_img_png_set_zoom(img, picture.toUtf8().constData(), c.picW, c.picH);
            lv_obj_center(img);
        }
        lv_obj_t *name = cardLabel(card, c.textW, entry.value("name").toString(), 2);
        lv_obj_t *date = cardLabel(card, c.textW, entry.value("date").toString(), 1);
        lv_obj_set_style_text_opa(date, 76, 0);
        if (g_isHorizontal) {
            lv_obj_align(frame, LV_ALIGN_TOP_LEFT, 0, 5);
            lv_obj_align_to(name, frame, LV_ALIGN_OUT_RIGHT_TOP, 5, 10);
            lv_obj_align_to(date, frame, LV_ALIGN_OUT_RIGHT_TOP, 5, 40);
        } else {
            lv_obj_align(frame, LV_ALIGN_TOP_MID, 0, 5);
            lv_obj_align_to(name, frame, LV_ALIGN_OUT_BOTTOM_LEFT, 5, 5);
            lv_obj_align_to(date, frame, LV_ALIGN_OUT_BOTTOM_LEFT, 5, 40);
        }
        g_itemIndex_map[pictureArea] = i;
        lv_obj_add_event_cb(pictureArea, select_clicked_model_event_cb, LV_EVENT_CLICKED, nullptr);
    }
    return list->size();
}

void KlwModelLibraryWidget::addOffiModelList(const QVariantList &page) {
    qDebug() << "addOffiModelList ---Start";
    for (const QVariant &v : page) {
        g_itemList.append(v.toMap());
    }
    if (g_curLibType == EN_ONLINE_MOD_LIB_OFFICIAL) {
        g_showItemNum = addModelListIten(g_showItemNum, &g_itemList);
    }
    qDebug() << "addOffiModelList --out" << g_showItemNum;
}

void KlwModelLibraryWidget::addOwmModelList(const QVariantList &page) {
    qDebug() << "addOwmModelList ---Start";
    for (const QVariant &v : page) {
        g_itemList_own.append(v.toMap());
    }
    if (g_curLibType == EN_ONLINE_MOD_LIB_OWN) {
        g_showItemNum_own = addModelListIten(g_showItemNum_own, &g_itemList_own);
    }
    qDebug() << "addOwmModelList -Owm--out" << g_showItemNum_own;
}

void KlwModelLibraryWidget::postModelDataErrSlot() {
    if (!g_itemList.isEmpty()) {
        setShown(m_view.footer, true);
        if (m_footerTimer == nullptr) {
            m_footerTimer = lv_timer_create(waiting_timer_timeout_event_cb, kFooterShowMs, this);
            lv_timer_set_repeat_count(m_footerTimer, 1);
        }
        return;
    }
    if (m_view.busyBox != nullptr) {
        return;
    }
    const QByteArray text = g_curLangManager.text("KLWModelLibraryNetBusyPleWait").toUtf8();
    const QByteArray ret = g_curLangManager.text("KLWModelLibraryRet").toUtf8();
    const char *buttons[] = {ret.constData()};
    m_view.busyBox = lv_msgbox_custom_Item(nullptr, text.constData(), buttons, 1, g_isHorizontal);
    lv_obj_clear_flag(m_view.busyBox, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_event_cb(m_view.busyBox, network_busy_msgbox_event_cb, LV_EVENT_CLICKED, this);
}

void KlwModelLibraryWidget::waiting_timer_timeout_event_cb(lv_timer_t *timer) {
    auto *self = static_cast<KlwModelLibraryWidget *>(timer->user_data);
    self->m_footerTimer = nullptr;  // a one-shot timer deletes itself after this call
    setShown(self->m_view.waiting, false);
    setShown(self->m_view.footer, false);
}

void KlwModelLibraryWidget::state_check_handler(lv_timer_t *timer) {
    static_cast<KlwModelLibraryWidget *>(timer->user_data)->checkState(timer);
}

void KlwModelLibraryWidget::checkState(lv_timer_t *timer) {
    lv_timer_pause(timer);
    if (BasicWidget::get_currWidget() != EN_WIDGET_KLW_ONLINE_MODEL || s_leaving) {
        return;
    }
    QList<QVariant> &list = listOf(g_curLibType);
    int &built = shownOf(g_curLibType);
    if (!list.isEmpty() && built == 0) {
        built = addModelListIten(0, &list);
        const uint32_t cards = lv_obj_get_child_cnt(m_view.list);
        if (cards > 1) {
            lv_obj_move_to_index(lv_obj_get_child(m_view.list, static_cast<int32_t>(cards) - 1), 0);
        }
    }

    const OnlineModeListStatus status = getOnlineModeListStatus();
    if (status != g_lastListStatus) {
        g_lastListStatus = status;
        qDebug() << "state=" << status;
    }
    const bool officialDone = status == OnlineModeOfficialDone || status == OnlineModeOfficialFailed;
    const bool ownDone = status == OnlineModeOwnDone || status == OnlineModeOwnFailed;
    if (officialDone || ownDone) {
        // The page goes to the list of the request that finished, whichever tab is selected now.
        QVariantList page;
        if (g_pOnlineModel != nullptr) {
            if (officialDone) {
                g_pOnlineModel->getModelListCurrt_offi(page);
            } else {
                g_pOnlineModel->getModelListCurrt_own(page);
            }
        }
        qDebug() << "list size=" << page.size();
        setShown(m_view.footer, false);
        if (officialDone) {
            addOffiModelList(page);
        } else {
            addOwmModelList(page);
        }
        setOnlineModeListStatus(OnlineModeIdle);
        g_lastListStatus = OnlineModeIdle;
        if (status == OnlineModeOwnFailed && own(g_curLibType)) {
            postModelDataErrSlot();
        }
    } else if (status != OnlineModeOfficialFetching && status != OnlineModeOwnFetching) {
        const EnumOnlineModLibType other = own(g_curLibType) ? EN_ONLINE_MOD_LIB_OFFICIAL : EN_ONLINE_MOD_LIB_OWN;
        if (s_wanted[g_curLibType]) {
            askPage(g_curLibType);
        } else if (s_wanted[other]) {
            askPage(other);
        }
    }
    updateWaiting(m_view, getOnlineModeListStatus());
    lv_timer_resume(timer);
}

void KlwModelLibraryWidget::scroll_bottom_refresh_event_cb(lv_event_t *e) {
    lv_obj_t *list = lv_event_get_target(e);
    auto *self = screenOwner<KlwModelLibraryWidget>(list);
    const lv_coord_t top = lv_obj_get_scroll_top(list);
    const lv_coord_t bottom = lv_obj_get_scroll_bottom(list);
    if (self == nullptr || top < -10 || bottom >= 0 || shown(self->m_view.waiting)) {
        return;
    }
    qDebug() << "---------bottomH--------- " << bottom;
    setShown(self->m_view.waiting, true);
    setShown(self->m_view.footer, false);
    s_wanted[g_curLibType] = true;  // asked by the next poll, again while the client refuses
}

void KlwModelLibraryWidget::select_clicked_btn_event_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    if (s_leaving || !BasicWidget::getReleaseCoordExistCom(btn)) {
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
    g_curLibType = type;
    s_leaving = true;
    if (own(type) && !loggedIn()) {
        g_toBindingFlag = true;
        requestShowScreen(EN_WIDGET_DETAIL_INFO_BINDING);
        return;
    }
    BasicWidget::set_sendSigType(EN_UI_EVENT_REFRESH);
    BasicWidget::send_sig_to_app();
}

void KlwModelLibraryWidget::select_clicked_model_event_cb(lv_event_t *e) {
    lv_obj_t *area = lv_event_get_target(e);
    if (s_leaving || !BasicWidget::getReleaseCoordExistCom(area)) {
        return;
    }
    const auto it = g_itemIndex_map.find(area);
    const QList<QVariant> &list = listOf(g_curLibType);
    if (it == g_itemIndex_map.end() || it->second < 0 || it->second >= list.size()) {
        return;
    }
    qDebug() << "index = " << it->second;
    if (g_pOnlineModel == nullptr) {
        return;
    }
    s_leaving = true;
    cancelRequest();
    g_pOnlineModel->m_modelId = list.at(it->second).toMap().value("id").toString();
    requestShowScreen(EN_WIDGET_KLW_MODEL_MSG);
}

void KlwModelLibraryWidget::return_event_cb(lv_event_t *e) {
    if (s_leaving || (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED)) {
        return;
    }
    s_leaving = true;
    if (g_pOnlineModel != nullptr) {
        OnlineModel *client = g_pOnlineModel;
        g_pOnlineModel = nullptr;
        client->exe_exist();
        delete client;
    }
    setOnlineModeListStatus(OnlineModeIdle);
    g_lastListStatus = OnlineModeIdle;
    s_wanted[0] = s_wanted[1] = false;
    g_itemList.clear();
    g_itemList_own.clear();
    requestReturn();
}

void KlwModelLibraryWidget::network_busy_msgbox_event_cb(lv_event_t *e) {
    auto *self = static_cast<KlwModelLibraryWidget *>(lv_event_get_user_data(e));
    if (self->m_view.busyBox == nullptr) {
        return;
    }
    lv_obj_t *backdrop = lv_obj_get_parent(self->m_view.busyBox);
    self->m_view.busyBox = nullptr;
    lv_obj_del_async(backdrop);
    return_event_cb(nullptr);
}
