/*
 * Lets the user choose between Normal, Velox and Velox+, where Velox+ is Velox with an extra
 * switch turned on. printModeLayout() computes the positions, initBody() builds the objects from
 * them and leaves their pointers in a View attached to the root. The button and switch handlers
 * fetch that View from the object tapped, write the new mode to the print parameters at once and
 * repaint the existing objects, so nothing is rebuilt. The return handler hands the final mode to
 * the machine settings before it leaves.
 */
#include "klWidgets/printmodewidget.h"

#include <QString>

#include <algorithm>
#include <string>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "klcontroller_system.h"
#include "config/printparamater.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_theme.h"
#include "widgetsctr.h"

namespace {

const char kNormal[] = "Normal";
const char kVelox[] = "Velox";
const char kVeloxPlus[] = "Velox+";
const char kNormalPicture[] = "S:printSetNormal.png";
const char kVeloxPicture[] = "S:printSetVelox.png";
const char kVeloxPlusPicture[] = "S:printSetVeloxPlus.png";
const char kSwitchOn[] = "S:switchIcon_checked.png";
const char kSwitchOff[] = "S:switchIcon_unchecked.png";
const char kTick[] = "S:tickCheckIcon.png";
const int kTickAt800 = 36;
const int kTextLineH = 22;  // a line of the theme's text font on the small panels

using View = PrintModeWidget::View;

std::string currentMode() { return readPrintParamater().PrintMode; }

// Changes only the PrintMode field of the parameter record; currentMode() reads it back from
// there, so the screen holds no copy that could go stale.
void setMode(const char *mode) {
    editPrintParamater([mode](PrintParamater &p) { p.PrintMode = mode; });
}

// Fits the picture into its square holder. The holder's width is read from LVGL, so the layout
// must be up to date before the first call.
void showPicture(const View &v, const char *src) {
    if (v.picture == nullptr) {
        return;
    }
    const lv_coord_t side = lv_obj_get_width(lv_obj_get_parent(v.picture));
    // 256 is LVGL's 1:1 scale. It clears the zoom left by the previous picture before the new one
    // is fitted.
    lv_img_set_zoom(v.picture, 256);
    lv_img_set_src(v.picture, src);
    lv_obj_img_png_set_zoom(v.picture, src, side, side);
    lv_obj_center(v.picture);
}

void showCaption(const View &v, const char *key) {
    if (v.caption != nullptr) {
        // "#RRGGBB text#" is LVGL's inline colour syntax; it works only because initBody() turns
        // recolouring on for this label.
        const QString text = "#6A707D " + g_curLangManager.text(key) + "#";
        lv_label_set_text(v.caption, text.toUtf8().constData());
    }
}

void showSwitch(const View &v, const char *icon) {
    if (v.switchIcon != nullptr) {
        const lv_coord_t w = lv_obj_get_width(v.switchArea);
        const lv_coord_t h = lv_obj_get_height(v.switchArea);
        lv_img_set_zoom(v.switchIcon, 256);
        lv_img_set_src(v.switchIcon, icon);
        lv_obj_img_png_set_zoom(v.switchIcon, icon, w, h);
        lv_obj_center(v.switchIcon);
    }
}

void showVeloxPlusControls(const View &v, bool shown) {
    setShown(v.switchArea, shown);
    setShown(v.plusLabel, shown);
}

}  // namespace

// Scales a design drawn for unit 100 to the given panel; px() turns a design length into pixels
// and cuts fractions. On 800 x 480 the unit is 100, so lengths keep their design values. On 480 x
// 320 the height would allow 66 but the width only 60, and the card becomes 274 wide instead of
// 458.
PrintModeLayout printModeLayout(int w, int h, int headerHeight) {
    PrintModeLayout l{};
    // A panel taller than wide has no room for the column beside the card: the two buttons stand in a row
    // over the card, which then takes the width (and what height is left).
    l.stacked = h > w;
    if (l.stacked) {
        // The first limit keeps the 458 wide card within the width, the second keeps its 338
        // height within what the header, the button row of equal height and a reserve of w / 8
        // leave. For w 480 the first gives 96, a card 439 wide.
        l.unit = std::min(w * 100 / 500, (h - 2 * headerHeight - w / 8) * 100 / 338);
    } else {
        // 100 on the 800 x 480 screen; the cap keeps the column and card (about 8 units) inside the width.
        l.unit = std::min(h * 10 / 48, w * 10 / 80);
    }
    const auto px = [&l](int at800) { return at800 * l.unit / 100; };
    l.gap = l.unit * 20 / 100;
    l.btnH = headerHeight;
    l.tickSize = px(kTickAt800);
    l.cardW = px(458);
    if (l.stacked) {
        l.columnGap = l.gap;
        l.columnInset = l.gap;
        // Three gaps share the width with the two buttons: left edge, middle and right edge. For w
        // 480 and a gap of 19 each button is 211.
        l.btnW = (w - 3 * l.gap) / 2;
        l.columnW = w;
        l.columnH = l.btnH + l.gap;
        l.cardX = (w - l.cardW) / 2;
        l.cardY = l.columnH + l.gap;
    } else {
        l.columnW = l.unit * 27 / 10;
        l.columnH = h - headerHeight - 4 * l.gap;
        l.columnGap = px(21);
        l.columnInset = px(34);
        l.btnW = l.unit * 24 / 10;
        // At unit 100 the button and inset need 240 + 34 = 274, more than the 270 set above.
        l.columnW = std::max(l.columnW, l.btnW + l.columnInset);  // the buttons whole after the column's inset
        // Counted from the column's left edge and from the unwidened 2.7 units, so it is 300 at
        // unit 100 and the card ends at 758 of 800.
        l.cardX = l.unit * 27 / 10 + px(30);
    }
    l.cardH = px(338);
    l.cardRadius = l.unit * 16 / 100;
    l.captionW = px(220);
    // Texts keep their font's line whatever the unit: the caption and the "Velox+" label are never lower.
    l.captionH = std::max(px(40), kTextLineH);
    l.captionX = px(119);
    l.captionY = -px(17);
    l.switchW = px(81);
    l.switchH = px(52);
    l.switchX = px(357);
    l.switchY = px(10);
    l.plusW = std::max(px(112), 3 * kTextLineH);
    l.plusH = std::max(px(32), kTextLineH);
    // The label may keep a minimum width on a small unit; the second limit then moves it left so
    // that it ends where the switch begins.
    l.plusX = std::min(px(235), l.switchX - l.plusW);
    // Centres the label on the switch's height: at unit 100 that is 10 + (52 - 32) / 2 = 20. The
    // floor of 0 holds it inside the card when the label is much taller than the switch.
    l.plusY = std::max(0, l.switchY + (l.switchH - l.plusH) / 2);
    l.pictureX = px(99);
    // The picture's square starts under the "Velox+" line and the switch (a text kept its line height on a
    // small unit, which the scaled picture's top reached) and ends above the caption at the card's foot.
    l.pictureY = std::max(px(58), std::max(l.plusY + l.plusH, l.switchY + l.switchH) + 2);
    // captionY is negative, so adding it takes off the caption's distance from the foot. At unit
    // 100 the room is 338 - 17 - 40 - 64 - 2 = 215, which wins over the design's 259.
    l.pictureSize = std::max(1, std::min(px(259), l.cardH + l.captionY - l.captionH - l.pictureY - 2));
    return l;
}

SCREEN_ROW(PrintModeWidget, EN_WIDGET_PRINT_MODE, "print_mode")

PrintModeWidget::PrintModeWidget(short w, short h, lv_obj_t *parent) : BasicWidget(nullptr, true) {
    Q_UNUSED(parent);
    set_ui_size(w, h, false);
    m_w = w;
    m_h = h;
    // The map is keyed by button pointers, so entries from earlier objects must go before
    // addModeBtnCommponet() adds this screen's two.
    g_itemIndex_map.clear();
    // The View has to exist before initBody(), which fills it through m_view.
    m_view = screenstate::attach<View>(m_root);
    initBody();
    initHeader();
}

PrintModeWidget::~PrintModeWidget() = default;

// Returns a copy, with null pointers while another screen is shown.
PrintModeWidget::View PrintModeWidget::view() {
    auto *shown = dynamic_cast<PrintModeWidget *>(g_currentWidget);
    return shown != nullptr ? *shown->m_view : View{};
}

void PrintModeWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("printModePage").toStdString(), "");
}

// Builds the column, the card and the card's contents, then paints them for the stored mode with
// the same helpers the handlers use. Everything but Normal counts as the Velox side here, so
// Velox+ also marks the Velox button.
void PrintModeWidget::initBody() {
    const PrintModeLayout l = printModeLayout(m_w, m_h, m_headerHeight);
    const std::string mode = currentMode();
    const bool normal = mode == kNormal;
    View &shown = *m_view;

    m_body = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_body);
    lv_obj_add_style(m_body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_add_flag(m_body, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_color(m_body, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_align(m_body, LV_ALIGN_TOP_LEFT, 0, m_headerHeight);

    lv_obj_t *column = printscreen::area(m_body, l.columnW, l.columnH);
    lv_obj_set_style_pad_left(column, l.columnInset, 0);
    if (l.stacked) {
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_ROW);
        lv_obj_set_style_pad_column(column, l.columnGap, 0);
        lv_obj_set_style_pad_top(column, l.gap, 0);
        lv_obj_align(column, LV_ALIGN_TOP_LEFT, 0, 0);
    } else {
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_pad_row(column, l.columnGap, 0);
        lv_obj_align(column, LV_ALIGN_LEFT_MID, 0, 0);
    }
    addModeBtnCommponet(column, l.btnW, l.btnH, l.tickSize);

    lv_obj_t *card = printscreen::area(m_body, l.cardW, l.cardH);
    lv_obj_set_style_radius(card, l.cardRadius, 0);
    lv_obj_set_style_bg_color(card, g_themeColorConfig.headBgColor, 0);
    lv_obj_set_style_bg_opa(card, LV_OPA_COVER, 0);
    // LVGL computes positions lazily; without this the column's coordinates read below would not
    // yet reflect its alignment.
    lv_obj_update_layout(m_body);
    if (l.stacked) {
        lv_obj_set_pos(card, l.cardX, l.cardY);
    } else {
        // Takes the column's own position as origin, so the card's top lines up with the column's
        // wherever centring has put it.
        lv_obj_set_pos(card, lv_obj_get_x(column) + l.cardX, lv_obj_get_y(column));
    }
    shown.card = card;

    lv_obj_t *caption = lv_label_create(card);
    lv_obj_add_style(caption, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_size(caption, l.captionW, l.captionH);
    lv_obj_set_style_bg_opa(caption, LV_OPA_TRANSP, 0);
    lv_label_set_recolor(caption, true);
    lv_label_set_long_mode(caption, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_align(caption, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align(caption, LV_ALIGN_BOTTOM_LEFT, l.captionX, l.captionY);
    shown.caption = caption;

    lv_obj_t *holder = printscreen::area(card, l.pictureSize, l.pictureSize);
    lv_obj_set_pos(holder, l.pictureX, l.pictureY);
    shown.picture = lv_img_create(holder);

    lv_obj_t *switchArea = printscreen::area(card, l.switchW, l.switchH);
    lv_obj_set_pos(switchArea, l.switchX, l.switchY);
    lv_obj_add_flag(switchArea, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(switchArea, switch_event_cb_handler, LV_EVENT_CLICKED, nullptr);
    shown.switchArea = switchArea;
    shown.switchIcon = lv_img_create(switchArea);

    lv_obj_t *plus = lv_label_create(card);
    lv_obj_add_style(plus, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_size(plus, l.plusW, l.plusH);
    lv_obj_add_flag(plus, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_pos(plus, l.plusX, l.plusY);
    lv_label_set_text(plus, kVeloxPlus);
    shown.plusLabel = plus;

    lv_obj_update_layout(card);  // the picture and the switch icon are fitted to their holders' sizes
    // An unknown stored value builds like "Velox" with the Normal picture; the next tap replaces it.
    const char *picture = kNormalPicture;
    if (mode == kVelox) {
        picture = kVeloxPicture;
    } else if (mode == kVeloxPlus) {
        picture = kVeloxPlusPicture;
    }
    showPicture(shown, picture);
    showCaption(shown, normal ? "printModeNormal" : "printModeVelox");
    showSwitch(shown, mode == kVeloxPlus ? kSwitchOn : kSwitchOff);
    showVeloxPlusControls(shown, !normal);
    // Comes after the layout update, because the caption widths are worked out from the buttons'
    // real widths.
    btn_mode_set_style_hor(shown.normalBtn, normal);
    btn_mode_set_style_hor(shown.veloxBtn, !normal);
}

// Creates both buttons from one table. Each entry names the View field that receives the button,
// and the order gives the index stored in g_itemIndex_map: 0 for Normal, 1 for Velox.
void PrintModeWidget::addModeBtnCommponet(lv_obj_t *column, int btnWidth, int btnHeight, int iconSize) {
    struct Mode {
        const char *key;
        lv_event_cb_t onClick;
        lv_obj_t **out;
    } modes[] = {
        {"printModeNormal", btn_normal_mode_event_cb, &m_view->normalBtn},
        {"printModeVelox", btn_velox_mode_event_cb, &m_view->veloxBtn},
    };
    int index = 0;
    for (const Mode &m : modes) {
        lv_obj_t *btn = lv_btn_create(column);
        lv_obj_remove_style_all(btn);
        lv_obj_set_size(btn, btnWidth, btnHeight);
        lv_button_custom(btn, btnWidth, iconSize, btnWidth - 20, g_curLangManager.text(m.key).toUtf8().constData(), 5,
                         kTick, 10);
        lv_obj_add_event_cb(btn, m.onClick, LV_EVENT_CLICKED, nullptr);
        g_itemIndex_map[btn] = index++;
        *m.out = btn;
    }
}

// Relies on the tick being the button's first child and the caption its second. The caption gives
// way to the tick when selected: a 240 wide button with a 36 wide tick leaves 174, and 220 when
// unselected.
void PrintModeWidget::btn_mode_set_style_hor(lv_obj_t *btn, bool selected) {
    if (btn == nullptr) {
        return;
    }
    lv_obj_set_style_bg_opa(btn, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(btn, selected ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor,
                              0);
    lv_obj_t *tick = lv_obj_get_child(btn, 0);
    lv_obj_t *caption = lv_obj_get_child(btn, 1);
    setShown(tick, selected);
    if (caption != nullptr) {
        const lv_coord_t w = lv_obj_get_width(btn);
        const lv_coord_t tickW = tick != nullptr ? lv_obj_get_width(tick) : 0;
        lv_obj_set_width(caption, selected ? w - tickW - 30 : w - 20);
    }
}

// Switches to Normal and hides the switch with its label. The stored mode is overwritten, so an
// earlier Velox+ choice is not remembered for the next change to Velox.
void PrintModeWidget::btn_normal_mode_event_cb(lv_event_t *e) {
    if (e == nullptr || !BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    const View &shown = *screenstate::of<View>(lv_event_get_target(e));
    showPicture(shown, kNormalPicture);
    showCaption(shown, "printModeNormal");
    setMode(kNormal);
    showVeloxPlusControls(shown, false);
    btn_mode_set_style_hor(shown.normalBtn, true);
    btn_mode_set_style_hor(shown.veloxBtn, false);
}

void PrintModeWidget::btn_velox_mode_event_cb(lv_event_t *e) {
    if (e == nullptr || !BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    const View &shown = *screenstate::of<View>(lv_event_get_target(e));
    btn_mode_set_style_hor(shown.veloxBtn, true);
    // Only a change from Normal starts at plain Velox with the switch off. A tap on Velox while
    // Velox+ is active leaves the mode and the switch as they are.
    if (currentMode() == kNormal) {
        setMode(kVelox);
        showSwitch(shown, kSwitchOff);
    }
    // The mode is read again because the block above may just have changed it.
    showPicture(shown, currentMode() == kVeloxPlus ? kVeloxPlusPicture : kVeloxPicture);
    showCaption(shown, "printModeVelox");
    showVeloxPlusControls(shown, true);
    btn_mode_set_style_hor(shown.normalBtn, false);
}

void PrintModeWidget::switch_event_cb_handler(lv_event_t *e) {
    const View &shown = *screenstate::of<View>(lv_event_get_target(e));
    // Toggles between Velox+ and Velox; a stored mode other than Velox+ becomes Velox+. The
    // caption stays, since both share the Velox text.
    const bool plus = currentMode() != kVeloxPlus;
    setMode(plus ? kVeloxPlus : kVelox);
    showSwitch(shown, plus ? kSwitchOn : kSwitchOff);
    showPicture(shown, plus ? kVeloxPlusPicture : kVeloxPicture);
}

void PrintModeWidget::return_event_cb(lv_event_t *e) {
    // A null event is let through, so a direct call without an event also saves and returns.
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    systemfront::saveMachineString("PrintMode", QString::fromStdString(currentMode()));
    requestReturn();
}
