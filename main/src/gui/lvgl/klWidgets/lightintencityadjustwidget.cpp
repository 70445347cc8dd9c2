/*
 * Steps a light value and an LED current with buttons and records them as a pair through
 * KLController. The figures live in three globals, which the step functions clamp, write into the
 * label carried by the button as user data, and pass on: a current step is sent straight away,
 * while a light step looks up the current belonging to it and shows that in a third box. OK hands
 * over the pair as it stands. The constructor builds the display, then prepares the controller and
 * opens the light; the destructor closes the light before it ends the calibration and releases the
 * controller's data.
 */
#include "klWidgets/lightintencityadjustwidget.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "klWidgets/printscreenparts.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "screenrecord.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

// Globals, so the figures outlive the screen and are shown again when it is next built. The step
// functions keep p_value within 0 to 50000 and c_value within 0 to 20000; ele_value holds the
// result of the last lookup.
int p_value = 0;
int c_value = 0;
int ele_value = 0;

namespace {

// The maximum is a whole number of steps, 50000 / 500 = 100, so a value that starts at 0 stays a
// multiple of 500 at both ends.
constexpr int kLightStep = 500;
constexpr int kLightMax = 50000;
constexpr int kCurrentMax = 20000;
constexpr int kGap = 6;  // between a button column and its value box

// A column of "+"/"-" buttons a quarter of its item wide.
int columnWidth(int itemWidth) { return itemWidth / 4; }

// Returns the label, not the box, because the label is what the buttons update. Callers reach the
// box with lv_obj_get_parent() to place it.
lv_obj_t *valueBox(lv_obj_t *parent, int w, int h, int value) {
    lv_obj_t *box = lv_obj_create(parent);
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, w, h);
    lv_obj_set_style_radius(box, 10, 0);
    lv_obj_set_style_border_width(box, 2, 0);
    lv_obj_set_style_border_color(box, g_themeColorConfig.btnBorderColor, 0);
    lv_obj_set_style_border_opa(box, LV_OPA_COVER, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *label = lv_label_create(box);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text_fmt(label, "%d", value);
    lv_obj_center(label);
    return label;
}

// The size is fixed here, before any button exists, because addButton() derives the button size
// from the column.
lv_obj_t *buttonColumn(lv_obj_t *parent, int w, int h) {
    lv_obj_t *col = lv_obj_create(parent);
    lv_obj_remove_style_all(col);
    lv_obj_set_size(col, w, h);
    lv_obj_clear_flag(col, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(col, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    return col;
}

// Clamps before showing and sending: 19995 + 10 becomes 20000, and a following -10 gives 19990.
// The value is sent even when the clamp left it unchanged.
void stepCurrent(lv_event_t *e, int delta) {
    c_value = std::clamp(c_value + delta, 0, kCurrentMax);
    lv_label_set_text_fmt(static_cast<lv_obj_t *>(lv_event_get_user_data(e)), "%d", c_value);
    qCDebug(lcGui) << "c_value = " << c_value;
    KLController::setCurrentValue(c_value);
}

// Sends no current to the board; it looks up the current for the new light value and displays it.
// c_value stays untouched, so the two figures can be compared before OK.
void stepLight(lv_event_t *e, int delta) {
    p_value = std::clamp(p_value + delta, 0, kLightMax);
    lv_label_set_text_fmt(static_cast<lv_obj_t *>(lv_event_get_user_data(e)), "%d", p_value);
    ele_value = KLController::getCurrentValue(p_value);
    // The event's user data is already taken by the light label, so the screen is found through
    // its owner record to reach the third label.
    auto *self = screenOwner<LightIntencityAdjustWidget>(e);
    if (self != nullptr && self->eleLabel() != nullptr) {
        lv_label_set_text_fmt(self->eleLabel(), "%d", ele_value);
    }
    qCDebug(lcGui) << "p_value = " << p_value << "ele_value = " << ele_value;
}

// Another owner holds the machine: the light stayed off, and the screen goes once the user has read why.
void onBusyAnswered(lv_event_t *e) {
    // Events that printscreen::fromButton() does not accept leave the box open.
    if (!printscreen::fromButton(e)) {
        return;
    }
    // The box is the parent of the object whose handler is running. Deleting it asynchronously
    // lets the event finish before both are freed.
    lv_obj_del_async(lv_obj_get_parent(lv_event_get_current_target(e)));
    requestReturn();
}

}  // namespace

SCREEN_ROW(LightIntencityAdjustWidget, EN_WIDGET_LIGHT_INTENCITY_ADJUST, "light_adjust")

LightIntencityAdjustWidget::LightIntencityAdjustWidget(short w, short h, lv_obj_t *parent)
    : BasicWidget(nullptr, true) {
    // The base class is given no parent, whatever the caller passed.
    Q_UNUSED(parent);
    set_ui_size(w, h, false);
    screenOwnerAttach(this);
    // This screen has no list of its own, so entries left in the shared containers by another
    // screen are dropped.
    g_itemList.clear();
    g_itemIndex_map.clear();
    initBody();
    initHeader();
    // Runs after the body is built, so the third box first shows whatever ele_value held before
    // and changes with the first light step.
    KLController::initLightIntensity();
    // With the machine busy the screen stays up behind the message, and onBusyAnswered() leaves it
    // once the user has answered.
    if (KLController::openLight() == PanelLightStart::MachineBusy) {
        printscreen::openBox("devMachineBusy", {"setPageCfm"}, onBusyAnswered);
    }
}

// Closing the light belongs here and not in the back handler, so it goes off whichever way the
// screen is destroyed. It is closed first, while the data set up by initLightIntensity() still
// exists.
LightIntencityAdjustWidget::~LightIntencityAdjustWidget() {
    qCDebug(lcGui) << "virtual LightIntencityAdjustWidget::~LightIntencityAdjustWidget()";
    screenOwnerDetach(this);
    KLController::closeLight();
    KLController::calibrationOver();
    KLController::unInitLightIntensity();
}

// label becomes the callback's user data and name is the key for button(). The name pointer is
// kept, not copied, so it must outlive the screen, as the string literals passed here do.
lv_obj_t *LightIntencityAdjustWidget::addButton(lv_obj_t *parent, const char *text, lv_event_cb_t cb, lv_obj_t *label,
                                                const char *name) {
    lv_obj_t *btn = lv_btn_create(parent);
    // Two buttons share a column: as wide as it, never taller than half of it.
    lv_obj_update_layout(parent);
    // Valid because the layout was just updated; before that a new column may still report an old
    // size. In landscape with a height of 272 the item is 272 / 3 = 90 high and a button (90 - 4)
    // / 2 = 43; taller columns stop at 44.
    const lv_coord_t w = lv_obj_get_width(parent);
    lv_obj_set_size(btn, w, LV_MIN(44, static_cast<lv_coord_t>((lv_obj_get_height(parent) - 4) / 2)));
    lv_button_custom(btn, w, 0, w - 4, text, 0, nullptr, 0);
    lv_obj_add_event_cb(btn, cb, LV_EVENT_CLICKED, label);
    // There are seven slots: the two value items fill six and initFooterBody() puts OK into the
    // last. A further button needs a larger array.
    if (m_buttonCount < 7) {
        m_buttons[m_buttonCount++] = {name, btn};
    }
    return btn;
}

// Searches by key, not caption: the light buttons are "+" and "-", the current buttons carry a
// leading "c". An unknown name gives nullptr.
lv_obj_t *LightIntencityAdjustWidget::button(const char *name) const {
    for (int i = 0; i < m_buttonCount; ++i) {
        if (std::strcmp(m_buttons[i].name, name) == 0) {
            return m_buttons[i].btn;
        }
    }
    return nullptr;
}

void LightIntencityAdjustWidget::initBody() {
    // The body's own box from the theme, without the default frame and padding: the items are placed
    // from its edges.
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_remove_style_all(body);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, m_headerHeight);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);

    // Side by side in landscape, one above the other in portrait.
    const bool landscape = g_isHorizontal;
    // Landscape at 480 wide: a = 12, an item is (480 - 36) / 2 = 222 wide, and the second starts
    // at 24 + 222 = 246 and ends at 468, leaving 12 on the right. Portrait at 320 x 480: a = 13,
    // an item is 320 - 52 = 268 wide and 96 high, and the third box starts at 39 + 192 = 231.
    const int a = landscape ? m_width / 40 : m_width / 24;
    const int itemW = landscape ? (m_width - 3 * a) / 2 : m_width - 4 * a;
    const int itemH = landscape ? m_height / 3 : m_height / 5;
    lv_obj_t *light = lv_obj_create(body);
    lv_obj_remove_style_all(light);
    lv_obj_set_size(light, itemW, itemH);
    lv_obj_clear_flag(light, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *current = lv_obj_create(body);
    lv_obj_remove_style_all(current);
    lv_obj_set_size(current, itemW, itemH);
    lv_obj_clear_flag(current, LV_OBJ_FLAG_SCROLLABLE);
    int below = 0;  // the top of the current table box
    if (landscape) {
        lv_obj_align(light, LV_ALIGN_TOP_LEFT, a, a);
        lv_obj_align(current, LV_ALIGN_TOP_LEFT, 2 * a + itemW, a);
        below = 2 * a + itemH;
    } else {
        lv_obj_align(light, LV_ALIGN_TOP_MID, 0, a);
        lv_obj_align(current, LV_ALIGN_TOP_MID, 0, 2 * a + itemH);
        below = 3 * a + 2 * itemH;
    }
    addLightValueItem(light, itemW, itemH);
    addElectricValueItem(current, itemW, itemH);

    lv_obj_t *eleBox = lv_obj_create(body);
    lv_obj_remove_style_all(eleBox);
    lv_obj_set_size(eleBox, itemW / 2 - 2 * a, itemH / 2);
    lv_obj_set_style_radius(eleBox, 10, 0);
    lv_obj_set_style_border_width(eleBox, 2, 0);
    lv_obj_set_style_border_color(eleBox, g_themeColorConfig.btnBorderColor, 0);
    lv_obj_set_style_border_opa(eleBox, LV_OPA_COVER, 0);
    lv_obj_clear_flag(eleBox, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(eleBox, LV_ALIGN_TOP_MID, 0, below);
    // Kept as a member because stepLight() rewrites it through eleLabel().
    m_eleLabel = lv_label_create(eleBox);
    lv_obj_add_style(m_eleLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text_fmt(m_eleLabel, "%d", ele_value);
    lv_obj_center(m_eleLabel);
    initFooterBody(body);
}

// A width of 222 splits into a column of 55, a gap of 6 and a box of 161. The box must exist
// before the buttons, which take its label as user data.
void LightIntencityAdjustWidget::addLightValueItem(lv_obj_t *parent, int width, int height) {
    const int colW = columnWidth(width);
    lv_obj_t *col = buttonColumn(parent, colW, height);
    lv_obj_align(col, LV_ALIGN_LEFT_MID, 0, 0);
    m_lightLabel = valueBox(parent, width - colW - kGap, height * 2 / 3, p_value);
    lv_obj_align(lv_obj_get_parent(m_lightLabel), LV_ALIGN_RIGHT_MID, 0, 0);
    addButton(col, "+", select_light_add_event_cb, m_lightLabel, "+");
    addButton(col, "-", select_light_lower_event_cb, m_lightLabel, "-");
}

// Two columns flank the box: from a width of 222, 2 x 55 and 2 x 6 leave 100 for it. The four
// buttons share one label and differ in their callback's step.
void LightIntencityAdjustWidget::addElectricValueItem(lv_obj_t *parent, int width, int height) {
    const int colW = columnWidth(width);
    lv_obj_t *left = buttonColumn(parent, colW, height);
    lv_obj_align(left, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_t *right = buttonColumn(parent, colW, height);
    lv_obj_align(right, LV_ALIGN_RIGHT_MID, 0, 0);
    m_currentLabel = valueBox(parent, width - 2 * colW - 2 * kGap, height * 2 / 3, c_value);
    lv_obj_center(lv_obj_get_parent(m_currentLabel));
    addButton(left, "+", select_electric_add_event_cb, m_currentLabel, "c+");
    addButton(left, "-", select_electric_lower_event_cb, m_currentLabel, "c-");
    addButton(right, "+10", select_electric_add10_event_cb, m_currentLabel, "c+10");
    addButton(right, "-10", select_electric_lower10_event_cb, m_currentLabel, "c-10");
}

void LightIntencityAdjustWidget::initFooterBody(lv_obj_t *parent) {
    // As on the light set screen: a centred button 20 (landscape) or 30 (portrait) above the bottom.
    const int w = g_isHorizontal ? m_width * 3 / 10 : m_width * 7 / 8;
    lv_obj_t *ok = lv_btn_create(parent);
    lv_obj_set_size(ok, w, m_headerHeight);
    lv_button_custom(ok, w, 0, w - 10, "OK", 0, nullptr, 0);
    lv_obj_align(ok, LV_ALIGN_BOTTOM_MID, 0, g_isHorizontal ? -20 : -30);
    lv_obj_add_event_cb(ok, select_sure_event_cb, LV_EVENT_CLICKED, nullptr);
    // Stored without a bounds check, so it relies on addButton() having used no more than six
    // slots by now.
    m_buttons[m_buttonCount++] = {"OK", ok};
}

void LightIntencityAdjustWidget::initHeader() {
    m_header.init(m_root, return_event_cb, "Light Intencity Adjust", "");
}

void LightIntencityAdjustWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }

void LightIntencityAdjustWidget::select_light_add_event_cb(lv_event_t *e) {
    qCDebug(lcGui) << "static void LightIntencityAdjustWidget::select_light_add_event_cb(lv_event_t*)";
    stepLight(e, kLightStep);
}

void LightIntencityAdjustWidget::select_light_lower_event_cb(lv_event_t *e) {
    qCDebug(lcGui) << "static void LightIntencityAdjustWidget::select_light_lower_event_cb(lv_event_t*)";
    stepLight(e, -kLightStep);
}

void LightIntencityAdjustWidget::select_electric_add_event_cb(lv_event_t *e) {
    qCDebug(lcGui) << "static void LightIntencityAdjustWidget::select_electric_add_event_cb(lv_event_t*)";
    stepCurrent(e, 1);
}

void LightIntencityAdjustWidget::select_electric_add10_event_cb(lv_event_t *e) {
    qCDebug(lcGui) << "static void LightIntencityAdjustWidget::select_electric_add10_event_cb(lv_event_t*)";
    stepCurrent(e, 10);
}

void LightIntencityAdjustWidget::select_electric_lower_event_cb(lv_event_t *e) {
    qCDebug(lcGui) << "static void LightIntencityAdjustWidget::select_electric_lower_event_cb(lv_event_t*)";
    stepCurrent(e, -1);
}

void LightIntencityAdjustWidget::select_electric_lower10_event_cb(lv_event_t *e) {
    qCDebug(lcGui) << "static void LightIntencityAdjustWidget::select_electric_lower10_event_cb(lv_event_t*)";
    stepCurrent(e, -10);
}

// Takes the pair from the globals, current first and light second. The screen stays open, so
// further pairs can be recorded in the same visit.
void LightIntencityAdjustWidget::select_sure_event_cb(lv_event_t *e) {
    Q_UNUSED(e);
    qCDebug(lcGui) << "static void LightIntencityAdjustWidget::select_sure_event_cb(lv_event_t*)";
    KLController::setCurrentValueByLightValue(c_value, p_value);
}
