/*
 * Builds two screens that drive the platform's vertical motion: one offers homing and levelling as
 * two tiles, the other asks for a homing behind an OK button and then leads on to the Wi-Fi list.
 * A click starts a move through KLController and returns at once. The end comes back as flags in a
 * shared ZMoveEndUiState, which an LVGL timer on each screen polls to restore the widgets. That
 * state is taken in the constructor before the timer exists, and callbacks treat a null state as a
 * screen that is closing. While a move runs, the controls that could disturb it are dimmed and
 * locked.
 */
#include "klWidgets/zmovementwidget.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "screenrecord.h"
#include "klWidgets/settingmenuparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

namespace {

// About 30 % of LVGL's 255 (76 / 255), used for the item that is not moving, the header's return
// and the OK button while it is locked.
constexpr lv_opa_t kDimmed = 76;

// Static description of one tile. start and stop are plain function pointers, so the click handler
// needs no branch per item.
struct ZItem {
    const char *nameKey;
    const char *checkedImg;
    const char *uncheckedImg;
    const char *gifPath;
    void (*start)();
    void (*stop)();
};

// The order is a contract: the position here is also the index in m_rows and in g_itemIndex_map,
// and uiStateCheckHandler passes 0 for a finished homing and 1 for a finished levelling.
const ZItem kItems[2] = {
    {"zMoveMakeZero", "S:zMoveToZero_checked.png", "S:zMoveToZero_unchecked.png", "S:zMoveToZero_unchecked.gif",
     KLController::startToZero, KLController::stopToZero},
    {"zMoveLevel", "S:zMoveToLevel_checked.png", "S:zMoveToLevel_unchecked.png", "S:zMoveToLevel_unchecked.gif",
     KLController::startLeveling, KLController::stopLeveling},
};

// The children lv_button_custom leaves in an item button: the icon holder (with the image), the label, and
// the GIF added after them.
lv_obj_t *itemImage(lv_obj_t *btn) { return lv_obj_get_child(lv_obj_get_child(btn, 0), 0); }
// Child positions are fixed by creation order in initBody; an object added to the button before
// the label or the GIF would make these helpers return the wrong one.
lv_obj_t *itemLabel(lv_obj_t *btn) { return lv_obj_get_child(btn, 1); }
lv_obj_t *itemGif(lv_obj_t *btn) { return lv_obj_get_child(btn, 2); }

// Gives -1 for a button that is not in the map, which callers must test before they index kItems.
int itemIndexOf(lv_obj_t *btn) {
    const auto it = g_itemIndex_map.find(btn);
    return it == g_itemIndex_map.end() ? -1 : it->second;
}

// Swaps the still icon and the GIF, so just one of them is visible. The whole holder is hidden,
// not only the image inside it, and the GIF restarts so that each move begins at its first frame.
void showGif(lv_obj_t *btn, bool show) {
    lv_obj_t *gif = itemGif(btn);
    lv_obj_t *holder = lv_obj_get_child(btn, 0);
    if (show) {
        lv_obj_add_flag(holder, LV_OBJ_FLAG_HIDDEN);
        lv_obj_clear_flag(gif, LV_OBJ_FLAG_HIDDEN);
        lv_gif_restart(gif);
    } else {
        lv_obj_add_flag(gif, LV_OBJ_FLAG_HIDDEN);
        lv_obj_clear_flag(holder, LV_OBJ_FLAG_HIDDEN);
    }
}

// The zoom is worked out again with each source, because the checked and unchecked pictures need
// not have the same native size.
void setItemImage(lv_obj_t *btn, const char *src, int iconSize) {
    lv_obj_t *img = itemImage(btn);
    lv_img_set_src(img, src);
    lv_obj_img_png_set_zoom(img, src, static_cast<unsigned int>(iconSize), static_cast<unsigned int>(iconSize));
}

}  // namespace

// ---- screen 11 ----

namespace {

// All lengths are pixels. textOffset serves twice in initBody: it is handed to lv_button_custom
// and it is the GIF's distance from the button's top.
struct ZLayout {
    bool row;
    int gap, itemW, sideMargin, topMargin, containerW, containerH, itemH, icon, textOffset;
};

// What a name's second line adds to an item on the landscape panel.
constexpr int kSecondLineH = 22;

// Pure arithmetic on the panel size, with integer division throughout. Landscape starts from a
// fixed item height and pads around it; portrait starts from the free height and splits it between
// the two items.
ZLayout zLayout(int w, int h, int titleH, bool horizontal) {
    ZLayout l{};
    l.row = horizontal;
    if (horizontal) {
        l.gap = 8;
        // For w = 480 an item is 180 wide and the side margin (480 - 360) / 3 = 40. The container
        // is then 400 wide, which leaves 40 between the items, equal to the margins.
        l.itemW = 3 * w / 8;
        l.sideMargin = (w - 2 * l.itemW) / 3;
        l.topMargin = (h - 124) / 2;
        l.itemH = 88;
        l.icon = 40;
        l.textOffset = (88 - 40 - 8 - 10) / 3;
    } else {
        // Ten times the width's ratio to 480, so that one decimal survives integer division: 240
        // gives 50, hence a gap of 25 and an icon of 44. A width of 600 takes its icon size of 156
        // from the special case; the formula would give 110.
        const int u = 10 * w / 48;
        l.gap = (u / 10) * 5;
        l.itemW = w - 120;
        l.sideMargin = 60;
        l.topMargin = 3 * h / 20;
        l.icon = w == 600 ? 156 : u * 88 / 100;
    }
    l.containerW = w - 2 * l.sideMargin;
    l.containerH = h - 2 * l.topMargin - titleH;
    if (horizontal) {
        // 124 - T is lower than an item under a title bar over 36 pixels; the row would clip its items'
        // names, so it is never lower than they are, with room for an item to grow by a second line of its name.
        l.containerH = std::max(l.containerH, l.itemH + kSecondLineH);
    } else {
        // For a 480 x 800 panel with an 80 pixel title, containerH is 800 - 240 - 80 = 480, an
        // item is (480 - 50) / 2 = 215 high and textOffset is (215 - 88 - 50 - 10) / 2 = 33.
        l.itemH = (l.containerH - l.gap) / 2;
        l.textOffset = (l.itemH - l.icon - l.gap - 10) / 2;
    }
    return l;
}

}  // namespace

SCREEN_ROW(ZMovementWidget, EN_WIDGET_Z_MOVEMENT, "z_move")

ZMovementWidget::ZMovementWidget(short w, short h, lv_obj_t *parent) : BasicWidget(nullptr, true) {
    Q_UNUSED(parent);
    set_ui_size(w, h, false);
    takeZMoveEndUiState(ZMoveScreen::ZMovement);
    screenOwnerAttach(this);
    // Must come before initBody, which creates one button for each entry of m_rows.
    initItemData();
    initBody();
    initHeader();
    KLController::initDeviceControll();
    m_stateTimer = lv_timer_create(uiStateCheckHandler, 50, this);
    // In LVGL a repeat count of -1 means without end; the timer lives until the destructor deletes
    // it.
    lv_timer_set_repeat_count(m_stateTimer, -1);
}

ZMovementWidget::~ZMovementWidget() {
    // Leaving by any way stops a running move and waits for its thread before the mover goes.
    ZMoveEndUiState *state = getZMoveEndUiStateData();
    if (state != nullptr && state->moving) {
        KLController::stopToZero();
        KLController::stopLeveling();
    }
    KLController::unInitDeviceControll();
    // LVGL does not tie a timer to a screen, and this one carries the widget as user data, so left
    // alive it would call into a destroyed object.
    lv_timer_del(m_stateTimer);
    if (m_failedBox != nullptr) {
        lv_obj_del(lv_obj_get_parent(m_failedBox));  // the box's backdrop is on the top layer
    }
    releaseZMoveEndUiState(ZMoveScreen::ZMovement);
    screenOwnerDetach(this);
}

ZMoveEndUiState *ZMovementWidget::getZMoveEndUiStateData() { return zMoveEndUiState(ZMoveScreen::ZMovement); }

// Clearing g_itemIndex_map here matters as much as filling the list: its keys are button pointers,
// and those of an earlier screen must not be matched against new buttons. initBody fills it again.
void ZMovementWidget::initItemData() {
    // The shared lists hold the two items as the screen base expects; the screen reads its own typed rows.
    g_itemList.clear();
    g_itemIndex_map.clear();
    m_rows.clear();
    for (const ZItem &item : kItems) {
        TileRow row;
        row.name = g_curLangManager.text(item.nameKey);
        row.checkedImg = item.checkedImg;
        row.uncheckedImg = item.uncheckedImg;
        g_itemList.append(QVariantMap{{"name", row.name},
                                      {"checkedImg", row.checkedImg},
                                      {"uncheckedImg", row.uncheckedImg},
                                      {"gifPath", item.gifPath}});
        // The row is moved last, after its strings have been copied into the shared list.
        m_rows.add(std::move(row));
    }
}

void ZMovementWidget::initBody() {
    const ZLayout l = zLayout(m_width, m_height, m_headerHeight, g_isHorizontal);
    m_iconSize = l.icon;
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, m_headerHeight);

    lv_obj_t *box = lv_obj_create(body);
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, l.containerW, l.containerH);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(box, l.row ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    // With the free space placed between the two items they sit at the container's ends; the pad
    // gap below is the least distance they keep.
    lv_obj_set_flex_align(box, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_gap(box, static_cast<lv_coord_t>(l.gap), 0);
    lv_obj_center(box);

    for (int i = 0; i < m_rows.size(); ++i) {
        const TileRow &row = *m_rows.at(i);
        lv_obj_t *btn = lv_btn_create(box);
        lv_obj_set_size(btn, l.itemW, l.itemH);
        lv_obj_set_style_pad_all(btn, 0, 0);  // the offsets place icon and name from the button's edge
        // The name may take the button's width less a small margin: the portrait gap (25 on a 240-wide
        // panel) on both sides left "Level position" a scrolling fragment.
        lv_obj_t *caption =
            lv_button_custom(btn, l.itemW, l.icon, l.itemW - 10, row.name.toUtf8().constData(), 2,
                             row.uncheckedImg.toUtf8().constData(), l.textOffset);
        if (settingmenu::fitCaption(caption, btn)) {
            lv_obj_set_style_text_align(caption, LV_TEXT_ALIGN_CENTER, 0);
        }
        // Created after lv_button_custom has made the holder and the label, so that it becomes
        // child 2, where itemGif looks for it.
        lv_obj_t *gif = lv_gif_create(btn);
        lv_gif_set_src(gif, kItems[i].gifPath);
        lv_obj_align(gif, LV_ALIGN_TOP_MID, 0, l.textOffset);
        lv_obj_add_flag(gif, LV_OBJ_FLAG_HIDDEN);
        // No user data is passed: the callbacks get the item from g_itemIndex_map and the widget
        // from screenOwner.
        lv_obj_add_event_cb(btn, select_clicked_btn_event_cb, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(btn, select_pre_rel_btn_event_cb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, select_pre_rel_btn_event_cb, LV_EVENT_RELEASED, nullptr);
        g_itemIndex_map[btn] = i;
    }
}

void ZMovementWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("zMovePageZMove").toStdString(), "");
}

// Finds the button by value in a map keyed by button. The map is global, so a hit counts only when
// the button sits on this screen's root; with no match the result is null and resetItemStyle skips
// that item.
lv_obj_t *ZMovementWidget::itemButton(int index) const {
    for (const auto &entry : g_itemIndex_map) {
        if (entry.second == index && lv_obj_get_screen(entry.first) == m_root) {
            return entry.first;
        }
    }
    return nullptr;
}

// Serves both press and release, and only changes the look. LVGL sends RELEASED before CLICKED, so
// a tap first returns the tile to its idle look and the click handler then puts the running look
// on top.
void ZMovementWidget::select_pre_rel_btn_event_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    const int index = itemIndexOf(btn);
    if (index < 0) {
        return;
    }
    const bool pressed = lv_event_get_code(e) == LV_EVENT_PRESSED;
    ZMoveEndUiState *state = getZMoveEndUiStateData();
    if (state != nullptr && state->moving) {
        return;  // the running item keeps its GIF and stop text until the move ends
    }
    auto *self = screenOwner<ZMovementWidget>(btn);
    if (self == nullptr) {
        return;
    }
    showGif(btn, false);
    setItemImage(btn, pressed ? kItems[index].checkedImg : kItems[index].uncheckedImg, self->m_iconSize);
    lv_obj_set_style_bg_color(btn, pressed ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor,
                              0);
}

// Works as a toggle. With nothing moving, a click on item 1 sets moving, dims item 0 and calls
// startLeveling; the next click on item 1 finds moving set and calls stopLeveling.
void ZMovementWidget::select_clicked_btn_event_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    if (!BasicWidget::getReleaseCoordExistCom(btn)) {
        return;
    }
    const int index = itemIndexOf(btn);
    if (index < 0) {
        return;
    }
    ZMoveEndUiState *state = getZMoveEndUiStateData();
    if (state == nullptr) {
        qCDebug(lcGui) << "static void ZMovementWidget::select_clicked_btn_event_cb(lv_event_t*)"
                 << "pZMoveUiData is nullptr";
        return;
    }
    qCDebug(lcGui) << "enter ZMovementWidget::select_clicked_btn_event_cb: index is " << index << ", pZMoveUiData is"
             << state->moving.load();
    auto *self = screenOwner<ZMovementWidget>(btn);
    if (!state->moving && self != nullptr) {
        // Set here and cleared only by uiStateCheckHandler, so a stopped move still counts as
        // running until its end flag is seen. That prevents a new start while the old move winds
        // down.
        state->moving = true;
        self->resetItemStyle(index, true);
        kItems[index].start();
    } else {
        kItems[index].stop();  // the items change when the move reports its end
    }
    qCDebug(lcGui) << "exit ZMovementWidget::select_clicked_btn_event_cb: index is " << index << ", pZMoveUiData is"
             << state->moving.load();
}

// index names the item that starts or has ended; the other one is locked or freed to match. With
// index 0 and moving true, item 0 shows its GIF and the stop text, while item 1 goes to opacity 76
// and takes no clicks.
void ZMovementWidget::resetItemStyle(int index, bool moving) {
    qCDebug(lcGui) << "static void ZMovementWidget::resetItemStyle(int, bool)" << index << moving;
    for (int i = 0; i < 2; ++i) {
        lv_obj_t *btn = itemButton(i);
        if (btn == nullptr) {
            continue;
        }
        lv_obj_t *label = itemLabel(btn);
        if (i != index) {
            showGif(btn, false);
            if (moving) {
                lv_obj_clear_flag(btn, LV_OBJ_FLAG_CLICKABLE);
            } else {
                lv_obj_add_flag(btn, LV_OBJ_FLAG_CLICKABLE);
            }
            const lv_opa_t opa = moving ? kDimmed : static_cast<lv_opa_t>(LV_OPA_COVER);
            lv_obj_set_style_bg_opa(btn, opa, 0);
            lv_obj_set_style_img_opa(itemImage(btn), opa, 0);
            // Leaving through the header is tied to the same condition as the other item. This
            // branch is reached for one item per call, so the header is set once.
            UiHeader::setHeadReturnEnableAndOpa(nullptr, opa, !moving);
            setItemImage(btn, kItems[i].uncheckedImg, m_iconSize);
            continue;
        }
        if (moving) {
            showGif(btn, true);
            const QString stop = g_curLangManager.text("zMoveStop");
            qCDebug(lcGui) << "ZMovementWidget::select_clicked_btn_event_cb:  zMoveStop is " << stop;
            // Recolouring makes LVGL read "#RRGGBB text#" as coloured text. It is switched off
            // again when the move ends, so that a name containing '#' would be shown as written.
            lv_label_set_recolor(label, true);
            lv_label_set_text(label, ("#17CC5F " + stop + "#").toUtf8().constData());
            setItemImage(btn, kItems[i].checkedImg, m_iconSize);
        } else {
            lv_obj_add_flag(btn, LV_OBJ_FLAG_CLICKABLE);
            showGif(btn, false);
            lv_label_set_recolor(label, false);
            // The name comes from the row loaded at construction, since the label has held the
            // stop text during the move.
            const TileRow *row = m_rows.at(i);
            lv_label_set_text(label, row == nullptr ? "" : row->name.toUtf8().constData());
            setItemImage(btn, kItems[i].uncheckedImg, m_iconSize);
        }
    }
}

// Runs every 50 ms and turns the flags set by the move into widget changes, which keeps those
// changes inside LVGL's own timer handling.
void ZMovementWidget::uiStateCheckHandler(lv_timer_t *timer) {
    lv_timer_pause(timer);
    ZMoveEndUiState *state = getZMoveEndUiStateData();
    if (state == nullptr) {
        return;  // the screen is on its way out; its destructor deletes the timer
    }
    // Read before the branches below clear the flags; afterwards it could no longer be told that a
    // move has just ended.
    const bool ended = state->reachedZero || state->reachedLevel;
    if (state->reachedZero) {
        state->moving = false;
        state->reachedZero = false;
        // One end is handled per tick. If both flags were set, homing would be taken now and
        // levelling 50 ms later.
        static_cast<ZMovementWidget *>(timer->user_data)->resetItemStyle(0, false);
    } else if (state->reachedLevel) {
        state->moving = false;
        state->reachedLevel = false;
        static_cast<ZMovementWidget *>(timer->user_data)->resetItemStyle(1, false);
    }
    // exchange reads and clears in one step, so a failure is reported once. A failure without an
    // end flag stays set until the end is seen, so the box opens over tiles that are already back
    // at rest.
    if (ended && state->failed.exchange(false)) {
        static_cast<ZMovementWidget *>(timer->user_data)->showMoveFailed();
    }
    lv_timer_resume(timer);
}

void ZMovementWidget::showMoveFailed() {
    // One box at a time: a second failure while the first box is open adds nothing, and the
    // pointer to the open box is not lost.
    if (m_failedBox != nullptr) {
        return;
    }
    // Both byte arrays are named locals so that the char pointers taken from them stay valid
    // during the call; a temporary would be gone by then.
    const QByteArray text = g_curLangManager.text("zMoveFailed").toUtf8();
    const QByteArray ok = g_curLangManager.text("prntSetOk").toUtf8();
    const char *const buttons[] = {ok.constData()};
    m_failedBox = lv_msgbox_custom_Item(nullptr, text.constData(), buttons, 1, g_isHorizontal);
    if (m_failedBox != nullptr) {
        lv_obj_clear_flag(m_failedBox, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_add_event_cb(m_failedBox, failedBoxEventCb, LV_EVENT_CLICKED, this);
    }
}

void ZMovementWidget::failedBoxEventCb(lv_event_t *e) {
    auto *self = static_cast<ZMovementWidget *>(lv_event_get_user_data(e));
    // The current target is the object that holds the callback, whichever child was touched. Its
    // parent, the backdrop, is deleted and takes the box with it.
    lv_obj_del(lv_obj_get_parent(lv_event_get_current_target(e)));
    // Lets the next failure open a box and keeps the destructor from deleting this one again.
    self->m_failedBox = nullptr;
}

void ZMovementWidget::return_event_cb(lv_event_t *e) {
    if (lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    // The state goes before the return is requested, so a timer tick in between that finds no
    // state stops polling and leaves the widgets alone.
    releaseZMoveEndUiState(ZMoveScreen::ZMovement);
    requestReturn();
}

// ---- screen 50 ----

namespace {
constexpr int kPictureW = 151;
constexpr int kPictureH = 184;
constexpr int kTipTop = 14;
constexpr int kTipH = 100;
constexpr int kOkW = 120;
constexpr int kOkH = 36;
constexpr int kMargin = 8;
}  // namespace

SCREEN_ROW(LiftPlatformWidget, EN_WIDGET_LIFT_PLATFORM, "lift_platform")

LiftPlatformWidget::LiftPlatformWidget(short w, short h, lv_obj_t *parent) : BasicWidget(nullptr, true) {
    Q_UNUSED(parent);
    set_ui_size(w, h, true);
    // Needed before initBody, which takes the header's height off the body.
    m_headerHeight = static_cast<short>(ui_get_header_height(h, g_isHorizontal));
    takeZMoveEndUiState(ZMoveScreen::LiftPlatform);
    screenOwnerAttach(this);
    KLController::initDeviceControll();
    // Stage 0 waits for the OK that starts homing; stage 1 covers both the homing and the wait for
    // the second OK. A failed homing goes back to 0.
    m_stage = 0;
    initBody();
    m_header.init(m_root, return_event_cb, "", "");
    // Polls the end flags every 180 ms, with the widget as user data; the destructor must delete
    // it for that reason.
    m_motorTimer = lv_timer_create(uiMotorCheckHandler, 180, this);
    lv_timer_set_repeat_count(m_motorTimer, -1);
}

LiftPlatformWidget::~LiftPlatformWidget() {
    releaseZMoveEndUiState(ZMoveScreen::LiftPlatform);
    lv_timer_del(m_motorTimer);
    lv_obj_del(m_okBtn);
    // A homing that still runs is stopped and joined before the mover goes.
    KLController::unInitDeviceControll();
    screenOwnerDetach(this);
}

ZMoveEndUiState *LiftPlatformWidget::getZMoveEndUiStateData() { return zMoveEndUiState(ZMoveScreen::LiftPlatform); }

void LiftPlatformWidget::initBody() {
    const int bodyH = m_height - m_headerHeight;
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_set_size(body, m_width, bodyH);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, m_headerHeight);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_all(body, 0, 0);
    // LVGL places children inside the border, so the usable area is smaller than the body by one
    // border on each side; padding was set to 0 just above.
    const int border = lv_obj_get_style_border_width(body, LV_PART_MAIN);
    const int innerW = m_width - 2 * border;
    const int innerH = bodyH - 2 * border;

    // Laid out for the shape the screen is drawn on: on a wide one the tip and OK share the left half and the
    // picture has the right one; on a tall one the tip, the picture and OK stand one below the other. OK
    // never lies over the picture.
    const bool wide = m_width >= m_height;
    lv_obj_t *textSide = body;
    lv_obj_t *pictureSide = body;
    if (wide) {
        textSide = lv_obj_create(body);
        lv_obj_remove_style_all(textSide);
        lv_obj_set_size(textSide, innerW / 2, innerH);
        lv_obj_align(textSide, LV_ALIGN_LEFT_MID, 0, 0);
        lv_obj_clear_flag(textSide, LV_OBJ_FLAG_SCROLLABLE);
        pictureSide = lv_obj_create(body);
        lv_obj_remove_style_all(pictureSide);
        lv_obj_set_size(pictureSide, innerW / 2, innerH);
        lv_obj_align(pictureSide, LV_ALIGN_RIGHT_MID, 0, 0);
        lv_obj_clear_flag(pictureSide, LV_OBJ_FLAG_SCROLLABLE);
    }

    m_tipLabel = lv_label_create(textSide);
    lv_obj_add_style(m_tipLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_long_mode(m_tipLabel, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_text_align(m_tipLabel, LV_TEXT_ALIGN_CENTER, 0);
    lv_label_set_text(m_tipLabel, g_curLangManager.text("LiftPlatFormTips").toUtf8().constData());
    lv_obj_set_size(m_tipLabel, wide ? innerW / 2 - 16 : innerW - 16, kTipH);
    lv_obj_align(m_tipLabel, LV_ALIGN_TOP_MID, 0, kTipTop);

    m_okBtn = lv_btn_create(textSide);
    lv_obj_set_size(m_okBtn, kOkW, kOkH);
    lv_button_custom(m_okBtn, kOkW, 0, 110, g_curLangManager.text("prntSetOk").toUtf8().constData(), 0, nullptr, 0);
    lv_obj_align(m_okBtn, LV_ALIGN_BOTTOM_MID, 0, -kMargin);
    // The tip label travels as user data because the first OK changes its text; the widget itself
    // is found through screenOf.
    lv_obj_add_event_cb(m_okBtn, okBtnEventCb, LV_EVENT_CLICKED, m_tipLabel);
    lv_obj_add_event_cb(m_okBtn, okBtnEventCb, LV_EVENT_PRESSED, m_tipLabel);
    lv_obj_add_event_cb(m_okBtn, okBtnEventCb, LV_EVENT_RELEASED, m_tipLabel);

    // The picture at its size where it fits, else smaller: the right half, or the room between tip and OK.
    const int roomW = wide ? innerW / 2 - kMargin : innerW - 2 * kMargin;
    const int roomH = wide ? innerH - 2 * kMargin : innerH - (kTipTop + kTipH) - (kOkH + 3 * kMargin);
    // LVGL's zoom unit is 256 for full size, and the cap of 256 means the picture is never
    // enlarged. On a tall body of 240 x 280 inside, roomH is 280 - 114 - 60 = 106, so scale is 106
    // * 256 / 184 = 147 and the picture becomes 86 x 105.
    const int scale = std::min({256, roomW * 256 / kPictureW, roomH * 256 / kPictureH});
    m_pictureW = kPictureW * scale / 256;
    m_pictureH = kPictureH * scale / 256;
    m_picture = lv_img_create(pictureSide);
    // Comes after m_pictureW and m_pictureH are set, since showPicture scales to them.
    showPicture("S:liftplatformtips.png");
    if (wide) {
        lv_obj_align(m_picture, LV_ALIGN_LEFT_MID, 0, 0);
    } else {
        // Centres the picture in its room. In the 240 x 280 case it starts at 14 + 100 + 0 + 8 =
        // 122 and ends at 227, above the OK button's top at 236.
        lv_obj_align(m_picture, LV_ALIGN_TOP_MID, 0, kTipTop + kTipH + (roomH - m_pictureH) / 2 + kMargin);
    }
}

// The picture drawn from the object's corner at the fitted size, so the object covers what is drawn.
void LiftPlatformWidget::showPicture(const char *src) {
    lv_img_header_t header{};
    // Asks for the size before drawing. A file that cannot be read, or reports a zero side, falls
    // back to the nominal size, which also rules out a division by zero below.
    const bool known = lv_img_decoder_get_info(src, &header) == LV_RES_OK && header.w > 0 && header.h > 0;
    const int srcW = known ? static_cast<int>(header.w) : kPictureW;
    const int srcH = known ? static_cast<int>(header.h) : kPictureH;
    lv_img_set_src(m_picture, src);
    // Zoom works around the pivot, by default the image's centre; with the corner as pivot the
    // shrunken picture stays at the object's top left.
    lv_img_set_pivot(m_picture, 0, 0);
    // The smaller ratio wins, so the picture keeps its proportions and fits both ways. A 302 x 368
    // source in a 151 x 184 box gives 128, half size.
    lv_img_set_zoom(m_picture, static_cast<uint16_t>(std::min(256 * m_pictureW / srcW, 256 * m_pictureH / srcH)));
    lv_obj_set_size(m_picture, m_pictureW, m_pictureH);
}

// Handles two different OKs by stage: the first starts homing, the second, accepted only once
// reachedZero is set, moves on to the Wi-Fi list.
void LiftPlatformWidget::okBtnEventCb(lv_event_t *e) {
    ZMoveEndUiState *state = getZMoveEndUiStateData();
    LiftPlatformWidget *self = screenOf<LiftPlatformWidget>(e);
    if (state == nullptr || self == nullptr) {
        qCDebug(lcGui) << "static void LiftPlatformWidget::okBtnEventCb(lv_event_t*)"
                 << "pZMoveUiData is nullptr";
        return;
    }
    lv_obj_t *btn = lv_event_get_target(e);
    const lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_PRESSED || code == LV_EVENT_RELEASED) {
        pressedBackground(e);
        return;
    }
    if (code != LV_EVENT_CLICKED) {
        return;
    }
    if (self->m_stage == 0) {
        // Dimmed while the platform homes, bright again when it is done: the cue for the second OK.
        lv_obj_clear_flag(btn, LV_OBJ_FLAG_CLICKABLE);
        lv_obj_set_style_opa(btn, kDimmed, 0);
        self->m_stage = 1;
        auto *tip = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
        lv_label_set_text(tip, g_curLangManager.text("LiftPlatFormFinish").toUtf8().constData());
        self->showPicture("S:liftplatformmove.png");
        // Cleared before the start, so that an end left from an earlier homing cannot be taken for
        // the end of this one.
        state->reachedZero = false;
        KLController::startToZero();
        UiHeader::setHeadReturnEnableAndOpa(nullptr, kDimmed, false);
    } else if (state->reachedZero) {
        KLController::stopToZero();
        requestShowScreen(EN_WIDGET_WIFI_LIST);
    }
}

void LiftPlatformWidget::uiMotorCheckHandler(lv_timer_t *timer) {
    lv_timer_pause(timer);
    ZMoveEndUiState *state = getZMoveEndUiStateData();
    if (state == nullptr) {
        qCDebug(lcGui) << "static void LiftPlatformWidget::uiMotorCheckHandler(lv_timer_t*)"
                 << "pZMoveUiData is nullptr";
        return;
    }
    auto *self = static_cast<LiftPlatformWidget *>(timer->user_data);
    // A failure also arrives with reachedZero set. Clearing that flag and going back to stage 0
    // keeps the check below from announcing success in the same tick.
    if (state->reachedZero && state->failed.exchange(false)) {
        // Not homed: say so, and OK, bright again, tries again.
        state->reachedZero = false;
        self->m_stage = 0;
        self->showOkReady(g_curLangManager.text("zMoveFailed"));
    }
    // reachedZero stays set here because the second OK tests it. The missing clickable flag is
    // what makes this run once: showOkReady sets it, so later ticks pass by.
    if (self->m_stage == 1 && state->reachedZero && !lv_obj_has_flag(self->m_okBtn, LV_OBJ_FLAG_CLICKABLE)) {
        // Homed: the tip says so and OK lights up, the cue for the second OK.
        self->showOkReady(g_curLangManager.text("LiftPlatFormDone"));
    }
    lv_timer_resume(timer);
}

// Undoes the locks the first OK put on the button and the header's return. It serves success and
// failure alike; m_stage decides what the next OK does.
void LiftPlatformWidget::showOkReady(const QString &tip) {
    lv_label_set_text(m_tipLabel, tip.toUtf8().constData());
    lv_obj_add_flag(m_okBtn, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_style_opa(m_okBtn, LV_OPA_COVER, 0);
    UiHeader::setHeadReturnEnableAndOpa(nullptr, LV_OPA_COVER, true);
}

void LiftPlatformWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }
