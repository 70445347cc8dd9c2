/*
 * Sets up automatic resin feeding with two delays and runs the pump by hand, with one layout for
 * portrait and another for landscape. Each layout keeps its mode in its own global, while the
 * pump's state is asked from the controller. While building, objects are entered in
 * g_itemIndex_map with a role; handlers change the mode, the record or the pump and then call a
 * styling method that shows what fits. Portrait edits stay in the sliders until OK, whereas the
 * landscape step buttons change the record at once and OK saves it. Leaving the screen ends a
 * manual run.
 */
#include "klWidgets/devicefeedingsystemwidget.h"
#include "klWidgets/settingmenuparts.h"

#include <QDebug>
#include <QMap>
#include <QVariantMap>

#include <algorithm>
#include <cstdint>

#include "config/cuslangmanager.h"
#include "config/machinestates.h"
#include "customcontrols.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "config/printparamater.h"
#include "klWidgets/printscreenparts.h"
#include "screenrecord.h"
#include "klWidgets/settingsparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

// The portrait mode. It is set again from the stored switch whenever the portrait layout is built,
// so this initial value does not reach the screen.
int curFeedModel = stateNumber(FeedMode::Automatic);
// The landscape mode, which unlike the portrait one can be None: no button is marked and a hint
// asks for a choice.
int curFeedModel_hor = stateNumber(FeedMode::None);

namespace {

// Mode buttons and step buttons carry these texts as user data, compared by identity.
const char kMode0[] = "0";
// Named arrays give each text one fixed address. A comparison with a fresh literal "1" could fail,
// since equal literals need not share an address.
const char kMode1[] = "1";
const char kMode2[] = "2";
const char kMinus[] = "-";
const char kPlus[] = "+";
const char kPicture[] = "S:feedingSystemManualIcon.png";
const char kFeedingGif[] = "S:feedingIcon.gif";
const char kFeedBackGif[] = "S:feedbackIcon.gif";
const char kTick[] = "S:tickCheckIcon.png";

// The `type` of the two setting rows.
enum { kFeedDelayRow, kFeedBackDelayRow };

// Portrait roles in g_itemIndex_map.
enum { kModeRow, kValueBlock, kPumpPicture, kFeedingAnim, kBackAnim, kStatus, kOkRow, kPumpRow, kStopRow };
// Landscape roles.
enum { kHorAuto, kHorFeed, kHorBack, kHorAutoPanel, kHorManualPanel, kHorFeedValue, kHorBackValue };

bool released(lv_event_t *e) { return BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e)); }

void feedOff() { KLController::stopManualFeed(); }

// Asked anew each time; the screen keeps no copy of the pump's state that could go stale.
PumpState pumpState() {
    return stateFromNumber<PumpState>(KLController::manualFeedState());
}

// For landscape, where the step buttons have already put the new values into the record; this
// passes them on to be saved.
void saveDelays() {
    const PrintParamater p = readPrintParamater();
    KLController::saveFeedDelays(p.FeedDelayValue, p.FeedBackDelayValue);
}

// The two delays from the factory copy into the record and the store; only these two keys change.
bool resetDelays() {
    QMap<QString, int> factory;
    // If the factory values cannot be read, nothing is saved and the callers leave their display
    // alone.
    if (!settingsparts::factoryInts({"FeedDelayValue", "FeedBackDelayValue"}, factory)) {
        return false;
    }
    KLController::saveFeedDelays(static_cast<uint32_t>(factory.value("FeedDelayValue")),
                                 static_cast<uint32_t>(factory.value("FeedBackDelayValue")));
    return true;
}

lv_obj_t *textButton(lv_obj_t *parent, const char *key, int w, int h, lv_event_cb_t click, bool pressLook = true) {
    return settingsparts::textButton(parent, key, w, h, click, pressLook);
}

lv_obj_t *animation(lv_obj_t *parent, const char *src) {
    lv_obj_t *gif = lv_gif_create(parent);
    lv_gif_set_src(gif, src);
    lv_obj_center(gif);
    return gif;
}

// Besides laying out its buttons evenly, the row is entered in the map under its role. Without
// that entry the portrait styling pass would not show or hide it.
lv_obj_t *row(lv_obj_t *parent, int w, int h, int role) {
    lv_obj_t *r = printscreen::area(parent, w, h);
    lv_obj_set_flex_flow(r, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(r, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    g_itemIndex_map[r] = role;
    return r;
}

// A delay's value in its box, left of the unit so that the two never meet.
void placeValue(lv_obj_t *value) {
    lv_obj_align(value, LV_ALIGN_CENTER, -14, 0);
}

// A manual run from portrait, limited to runMinutes from now.
void startManualRun(DeviceFeedingSystemWidget *self, PumpState direction, int runMinutes) {
    // The pump starts even if no screen was found for the event; only the redraw needs one.
    KLController::startManualFeed(stateNumber(direction), runMinutes);
    if (self != nullptr) {
        self->feedingSystemModelSetStyle();
    }
}

}  // namespace

SCREEN_ROW(DeviceFeedingSystemWidget, EN_WIDGET_DEVICE_FEEDING_SYSTEM, "feeding")

DeviceFeedingSystemWidget::DeviceFeedingSystemWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    // The global still holds the mode from the last visit. It has to be cleared before initBody,
    // where the landscape layout raises it to Automatic if the stored switch is on.
    curFeedModel_hor = stateNumber(FeedMode::None);
    screenOwnerAttach(this);
    // Has to come before initBody: it empties g_itemIndex_map, which the body then fills, and it
    // creates the rows from which the sliders or step lines are built.
    initItemData();
    initBody();
    initHeader();
    // Registered after the body, because the callback restyles its objects. When a run ends by its
    // time limit, this is what takes the animation and the Stop button away.
    KLController::onManualFeedTimeout(this, [this] {
        qCDebug(lcGui) << "DeviceFeedingSystemWidget:: recevied sigRunTimeout";
        feedingSystemModelSetStyle();
    });
}

DeviceFeedingSystemWidget::~DeviceFeedingSystemWidget() {
    // However the screen is left, a manual run ends with it.
    if (isPumping(pumpState())) {
        feedOff();
    }
    screenOwnerDetach(this);
}

// All pointers are null if the screen is not shown. Even for a shown screen, those of the layout
// that was not built stay null.
DeviceFeedingSystemWidget::View DeviceFeedingSystemWidget::view() {
    auto *shown = shownScreen<DeviceFeedingSystemWidget>();
    return shown == nullptr ? View{} : shown->m_view;
}

void DeviceFeedingSystemWidget::initItemData() {
    // The shared lists drop the previous list screen's rows and hold this screen's two descriptors, as the
    // screen base expects; the screen itself builds from its own typed rows.
    g_itemList.clear();
    g_itemIndex_map.clear();
    m_rows.clear();
    const PrintParamater p = readPrintParamater();
    // Enters one delay in both lists. The type tells the builders later which delay a row stands
    // for, so sliders and value labels are assigned by type and not by position.
    const auto add = [this](const char *key, uint32_t value, uint32_t min, uint32_t max, int type) {
        ValueRow r;
        r.name = g_curLangManager.text(key);
        r.unit = "min";
        r.value = static_cast<int>(value);
        r.minValue = static_cast<int>(min);
        r.maxValue = static_cast<int>(max);
        r.type = type;
        g_itemList.append(QVariantMap{{"name", r.name},
                                      {"value", r.value},
                                      {"minValue", r.minValue},
                                      {"maxValue", r.maxValue},
                                      {"unit", r.unit},
                                      {"type", r.type}});
        // The move has to stay last, as the descriptor above still reads the row.
        m_rows.add(std::move(r));
    };
    add("feedSysSetFeedDelay", p.FeedDelayValue, p.FeedDelayMin, p.FeedDelayMax, kFeedDelayRow);
    add("feedSysSetFeedBackDelay", p.FeedBackDelayValue, p.FeedBackDelayMin, p.FeedBackDelayMax,
        kFeedBackDelayRow);
}

void DeviceFeedingSystemWidget::initHeader() {
    m_header.init(m_root, return_event_cb, printscreen::trKey("feedSysSetFeedSystem"), "");
}

void DeviceFeedingSystemWidget::initBody() {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    lv_obj_t *body = printscreen::body(m_root, m_width, m_height, headH);
    lv_obj_update_layout(body);  // the layouts take their sizes from it
    // Only one layout is ever built for an instance. Code that serves both has to check the
    // orientation or the pointers before it uses a widget.
    if (g_isHorizontal) {
        horizontalCommponet(body);
    } else {
        verticalCommponet(body);
    }
}

// ---- portrait ----

void DeviceFeedingSystemWidget::verticalCommponet(lv_obj_t *body) {
    // The stored switch alone decides the mode at opening: on means Automatic, off means Manual.
    curFeedModel = stateNumber(readPrintParamater().AutoFeedSwitch ? FeedMode::Automatic : FeedMode::Manual);
    const int w = lv_obj_get_width(body) - 40;
    const int h = lv_obj_get_height(body);
    // A small portrait panel gets lower rows and gaps, so the value block and the buttons fit together.
    m_compact = h < 400;
    const int gap = m_compact ? 8 : 12;
    lv_obj_t *column = printscreen::area(body, w, h);
    lv_obj_align(column, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_top(column, gap, 0);
    lv_obj_set_style_pad_row(column, gap, 0);
    addTopBtnCommponet(column, w);
    // Takes off the top padding, both button rows and four more gaps. For a height of 600 with
    // gaps of 12 this leaves 600 - 12 - 60 - 36 - 64 - 12 = 416, so the column ends 24 pixels
    // above the bottom.
    addMiddleItemCommponet(column, w, h - gap - rowHeight(true) - 3 * gap - rowHeight(false) - gap);
    addBottomBtnCommponet(column, w);
    // Needs every widget of the layout, so it comes after the three parts are added.
    feedingSystemModelSetStyle();
}

// The portrait mode row (top) and button rows (bottom), with the height of their buttons.
int DeviceFeedingSystemWidget::rowHeight(bool top) const {
    if (m_compact) {
        return top ? 44 : 48;
    }
    return top ? 60 : 64;
}

// Has to stay below both values of rowHeight(): 38 against 44 and 48 on a small panel, 52 against
// 60 and 64 otherwise.
int DeviceFeedingSystemWidget::buttonHeight() const {
    return m_compact ? 38 : 52;
}

// Two buttons share a row; a small panel gives them all of it, so their texts need not scroll.
int DeviceFeedingSystemWidget::buttonWidth(int rowW) const {
    // In a row of 440 a small panel gives each button 216, leaving 8 pixels over; a larger one
    // gives each 176.
    return m_compact ? rowW / 2 - 4 : rowW * 2 / 5;
}

void DeviceFeedingSystemWidget::addTopBtnCommponet(lv_obj_t *parent, int w) {
    lv_obj_t *r = row(parent, w, rowHeight(true), kModeRow);
    const int bh = buttonHeight();
    m_view.autoBtn =
        textButton(r, "feedSysSetAuto", buttonWidth(w), bh, select_feed_system_model_event_cb, false);
    m_view.manualBtn =
        textButton(r, "feedSysSetManual", buttonWidth(w), bh, select_feed_system_model_event_cb, false);
    // Both buttons share one handler, which tells them apart by these pointers. The cast only
    // satisfies LVGL's untyped user data; the texts are not written to.
    lv_obj_set_user_data(m_view.autoBtn, const_cast<char *>(kMode0));
    lv_obj_set_user_data(m_view.manualBtn, const_cast<char *>(kMode1));
}

// Creates the widgets of both modes in one column. Hidden ones drop out of the flex layout, so
// whatever the current state shows is centred as if it were alone.
void DeviceFeedingSystemWidget::addMiddleItemCommponet(lv_obj_t *parent, int w, int h) {
    lv_obj_t *column = printscreen::area(parent, w, h);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    const int gap = m_compact ? 8 : 12;
    m_view.valueBlock = printscreen::area(column, w, 2 * sliderHeight() + gap);
    lv_obj_set_flex_flow(m_view.valueBlock, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(m_view.valueBlock, gap, 0);
    g_itemIndex_map[m_view.valueBlock] = kValueBlock;
    addSliderCommponet(m_view.valueBlock, w);
    // Each entry joins a role with the View member to fill and the picture to load, so that one
    // loop can build all three.
    const struct {
        int role;
        lv_obj_t **out;
        const char *src;
    } pictures[] = {{kPumpPicture, &m_view.picture, kPicture},
                    {kFeedingAnim, &m_view.feedingAnim, kFeedingGif},
                    {kBackAnim, &m_view.backAnim, kFeedBackGif}};
    // The pictures leave room for the status text below them and scale down to their holder.
    const int holderH = std::min(h - (m_compact ? 24 : 60), 200);
    // The holder, not the picture inside it, goes into the map and the View. Hiding the holder
    // frees its height in the column, which hiding only the picture would not do.
    for (const auto &pic : pictures) {
        lv_obj_t *holder = printscreen::area(column, w, holderH);
        lv_obj_t *img = nullptr;
        if (pic.role == kPumpPicture) {
            img = lv_img_create(holder);
            lv_img_set_src(img, pic.src);
            lv_obj_center(img);
        } else {
            img = animation(holder, pic.src);
        }
        lv_obj_img_png_set_zoom(img, pic.src, static_cast<unsigned>(w), static_cast<unsigned>(holderH));
        g_itemIndex_map[holder] = pic.role;
        *pic.out = holder;
    }
    // Starts empty; the styling pass writes the text for the pump's direction.
    m_view.status = settingsparts::caption(column, "", w);
    lv_obj_set_style_text_align(m_view.status, LV_TEXT_ALIGN_CENTER, 0);
    g_itemIndex_map[m_view.status] = kStatus;
}

void DeviceFeedingSystemWidget::addSliderCommponet(lv_obj_t *parent, int w) {
    for (const ValueRow &r : m_rows) {
        const settingsparts::SliderRow s =
            settingsparts::sliderRow(parent, w, sliderHeight(), r.name.toStdString(), r.value,
                                     r.unit.toUtf8().constData(), r.minValue, r.maxValue);
        // The slider keeps its value label as user data.
        lv_obj_t *value = static_cast<lv_obj_t *>(lv_obj_get_user_data(s.slider));
        if (r.type == kFeedDelayRow) {
            m_view.feedSlider = s.slider;
            m_view.feedValue = value;
        } else {
            m_view.backSlider = s.slider;
            m_view.backValue = value;
        }
    }
}

void DeviceFeedingSystemWidget::addBottomBtnCommponet(lv_obj_t *parent, int w) {
    // The three rows share one place; the state shows one of them.
    const int rh = rowHeight(false);
    const int bh = buttonHeight();
    // A plain area without a flex flow, so the three rows inside lie on top of each other instead
    // of side by side.
    lv_obj_t *place = printscreen::area(parent, w, rh);
    m_view.okRow = row(place, w, rh, kOkRow);
    m_view.okBtn = textButton(m_view.okRow, "feedSysSetOk", buttonWidth(w), bh, select_ok_btn_event_cb);
    m_view.resetBtn =
        textButton(m_view.okRow, "feedSysSetReset", buttonWidth(w), bh, select_reset_btn_event_cb, false);
    m_view.pumpRow = row(place, w, rh, kPumpRow);
    m_view.feedBtn =
        textButton(m_view.pumpRow, "feedSysSetFeed", buttonWidth(w), bh, select_feed_btn_event_cb);
    m_view.backBtn =
        textButton(m_view.pumpRow, "feedSysSetFeedBack", buttonWidth(w), bh, select_back_btn_event_cb);
    m_view.stopRow = row(place, w, rh, kStopRow);
    m_view.stopBtn = textButton(m_view.stopRow, "feedSysSetStop", buttonWidth(w), bh,
                                select_manual_model_stop_btn_event_cb);
    settingsparts::setShown(m_view.pumpRow, false);
    settingsparts::setShown(m_view.stopRow, false);
}

// Brings the widgets in line with the mode and the pump state, and changes neither. Handlers have
// to call it after their change; in landscape it passes the work on to the method for that layout.
void DeviceFeedingSystemWidget::feedingSystemModelSetStyle() {
    if (g_isHorizontal) {
        select_mode_set_right_style_hor();
        return;
    }
    // Mode and pump state are read once before the loop, so all entries are styled for the same
    // moment. Each case depends on these two alone, so the order of the map does not matter.
    const FeedMode m = stateFromNumber<FeedMode>(curFeedModel);
    const PumpState s = pumpState();
    for (const auto &entry : g_itemIndex_map) {
        lv_obj_t *obj = entry.first;
        switch (entry.second) {
        case kModeRow:
            for (lv_obj_t *btn : {m_view.autoBtn, m_view.manualBtn}) {
                // True for the button that matches the mode. For the manual button in Manual mode
                // both comparisons are false, and false == false marks it as chosen.
                const bool chosen = (btn == m_view.autoBtn) == (m == FeedMode::Automatic);
                lv_obj_set_style_bg_color(
                    btn, chosen ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor, 0);
                lv_obj_set_style_border_width(btn, chosen ? 2 : 0, 0);
                lv_obj_set_style_border_color(btn, g_themeColorConfig.accentColor, 0);
                lv_obj_set_style_text_color(lv_obj_get_child(btn, 0),
                                            chosen ? lv_color_white() : g_themeColorConfig.accentColor, 0);
                // The chosen button takes no clicks, so a second press cannot save the same mode
                // again.
                chosen ? lv_obj_clear_flag(btn, LV_OBJ_FLAG_CLICKABLE) : lv_obj_add_flag(btn, LV_OBJ_FLAG_CLICKABLE);
            }
            break;
        case kValueBlock:
        case kOkRow:
            settingsparts::setShown(obj, m == FeedMode::Automatic);
            break;
        // In Manual mode an idle pump shows the picture with the two pump buttons. A running one
        // shows the animation of its direction, the status text and Stop instead.
        case kPumpPicture:
        case kPumpRow:
            settingsparts::setShown(obj, m == FeedMode::Manual && s == PumpState::Idle);
            break;
        case kFeedingAnim:
            settingsparts::setShown(obj, m == FeedMode::Manual && s == PumpState::Feeding);
            break;
        case kBackAnim:
            settingsparts::setShown(obj, m == FeedMode::Manual && s == PumpState::FeedingBack);
            break;
        case kStatus:
            settingsparts::setShown(obj, m == FeedMode::Manual && isPumping(s));
            // Set even while the label is hidden. Any state other than FeedingBack gives the
            // feeding text, which is seen only while the pump runs.
            lv_label_set_text(obj, printscreen::trKey(s == PumpState::FeedingBack ? "feedSysSetFeedBacking"
                                                                                  : "feedSysSetFeeding")
                                       .c_str());
            break;
        case kStopRow:
            settingsparts::setShown(obj, m == FeedMode::Manual && isPumping(s));
            break;
        default:
            break;
        }
    }
}

void DeviceFeedingSystemWidget::select_feed_system_model_event_cb(lv_event_t *e) {
    if (!released(e)) {
        return;
    }
    // The pointer itself is compared, not the text behind it.
    const void *mode = lv_obj_get_user_data(lv_event_get_target(e));
    if (mode == kMode0) {
        curFeedModel = stateNumber(FeedMode::Automatic);
        KLController::saveAutoFeedSwitch(true);
        // A manual run has to end here, because Automatic mode hides the row with the Stop button.
        feedOff();
    } else if (mode == kMode1) {
        curFeedModel = stateNumber(FeedMode::Manual);
        KLController::saveAutoFeedSwitch(false);
    }
    if (auto *self = screenOf<DeviceFeedingSystemWidget>(e)) {
        self->feedingSystemModelSetStyle();
    }
}

void DeviceFeedingSystemWidget::select_ok_btn_event_cb(lv_event_t *e) {
    auto *self = screenOf<DeviceFeedingSystemWidget>(e);
    // One slider is enough to test: both are created by the same loop, and in landscape neither
    // exists.
    if (!released(e) || self == nullptr || self->m_view.feedSlider == nullptr) {
        return;
    }
    const auto feed = static_cast<uint32_t>(lv_slider_get_value(self->m_view.feedSlider));
    const auto back = static_cast<uint32_t>(lv_slider_get_value(self->m_view.backSlider));
    KLController::saveFeedDelays(feed, back);
}

void DeviceFeedingSystemWidget::select_reset_btn_event_cb(lv_event_t *e) {
    auto *self = screenOf<DeviceFeedingSystemWidget>(e);
    // resetDelays() stands last because it writes. The earlier tests stop the chain first if the
    // press does not count or there are no sliders to update.
    if (!released(e) || self == nullptr || self->m_view.feedSlider == nullptr || !resetDelays()) {
        return;
    }
    // Read again after the reset, so the sliders show what the record now holds.
    const PrintParamater p = readPrintParamater();
    const View &v = self->m_view;
    lv_slider_set_value(v.feedSlider, static_cast<int32_t>(p.FeedDelayValue), LV_ANIM_OFF);
    lv_slider_set_value(v.backSlider, static_cast<int32_t>(p.FeedBackDelayValue), LV_ANIM_OFF);
    // Setting a slider from code sends no event in LVGL, so both texts are refreshed here.
    settingsparts::showSliderValue(v.feedSlider);
    settingsparts::showSliderValue(v.backSlider);
}

void DeviceFeedingSystemWidget::select_feed_btn_event_cb(lv_event_t *e) {
    if (released(e)) {
        // A feed run is limited to 8 minutes, a run back to 15. If the limit is reached, the
        // timeout callback from the constructor restyles the screen.
        startManualRun(screenOf<DeviceFeedingSystemWidget>(e), PumpState::Feeding, 8);
    }
}

void DeviceFeedingSystemWidget::select_back_btn_event_cb(lv_event_t *e) {
    if (released(e)) {
        startManualRun(screenOf<DeviceFeedingSystemWidget>(e), PumpState::FeedingBack, 15);
    }
}

void DeviceFeedingSystemWidget::select_manual_model_stop_btn_event_cb(lv_event_t *e) {
    if (!released(e)) {
        return;
    }
    // Stopping does not depend on finding the screen, only the restyling does.
    feedOff();
    if (auto *self = screenOf<DeviceFeedingSystemWidget>(e)) {
        self->feedingSystemModelSetStyle();
    }
}

void DeviceFeedingSystemWidget::select_btn_pre_rel_event_cb(lv_event_t *e) { settingsparts::pressTextLook(e); }

// ---- landscape ----

void DeviceFeedingSystemWidget::horizontalCommponet(lv_obj_t *body) {
    const int w = lv_obj_get_width(body);
    const int h = lv_obj_get_height(body);
    // A small panel: a wider mode column, and each delay's name above its value and step buttons.
    m_compact = h < 400;
    // Of a width of 800 the mode column takes 240, or two fifths, 320, on a small panel.
    const int leftW = m_compact ? w * 2 / 5 : w * 3 / 10;
    lv_obj_t *left = printscreen::area(body, leftW, h);
    lv_obj_align(left, LV_ALIGN_LEFT_MID, 0, 0);
    addModeBtnCommponet_Hor(left, leftW, h);
    lv_obj_t *right = printscreen::area(body, w - leftW - 20, h - 20);
    lv_obj_align(right, LV_ALIGN_RIGHT_MID, -10, 0);
    // The hint is created first, so the two opaque panels added later to the same area lie over
    // it.
    m_view.hint = lv_label_create(right);
    lv_obj_add_style(m_view.hint, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_opa(m_view.hint, LV_OPA_TRANSP, 0);
    lv_obj_set_style_text_opa(m_view.hint, LV_OPA_60, 0);
    lv_label_set_text(m_view.hint, "Please select a mode");
    lv_obj_center(m_view.hint);
    addAutoModeCommponet_Hor(right, w - leftW - 20, h - 20);
    addManualModeCommponet_Hor(right, w - leftW - 20, h - 20);
    // Starts as the automatic button even if no mode is chosen, so the first press on another
    // button has one to unmark.
    m_lastSelectedHor = m_view.modeBtnHor[0];
    // Only Automatic is remembered in the store. With the switch off, the screen opens without a
    // mode and shows the hint, whichever manual mode was used last.
    if (readPrintParamater().AutoFeedSwitch) {
        curFeedModel_hor = stateNumber(FeedMode::Automatic);
        btn_mode_set_style_hor(m_view.modeBtnHor[0], true);
    }
    select_mode_set_right_style_hor();
}

void DeviceFeedingSystemWidget::addModeBtnCommponet_Hor(lv_obj_t *parent, int w, int h) {
    lv_obj_set_flex_flow(parent, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(parent, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(parent, h / 16, 0);
    // The two arrays run in parallel: entry i gives the caption and the mode of the button kept in
    // modeBtnHor[i].
    const char *keys[] = {"feedSysSetAuto", "feedSysSetFeed", "feedSysSetFeedBack"};
    const char *modes[] = {kMode0, kMode1, kMode2};
    // A fifth of the height, but at most 64: a height of 280 gives 56 and one of 400 gives 64.
    const int bh = std::min(h / 5, 64);
    for (int i = 0; i < 3; ++i) {
        lv_obj_t *btn = lv_btn_create(parent);
        lv_obj_remove_style_all(btn);
        lv_obj_set_size(btn, static_cast<lv_coord_t>(w - 20), static_cast<lv_coord_t>(bh));
        lv_obj_set_style_radius(btn, 6, 0);
        settingmenu::fitCaption(lv_button_custom(btn, w - 20, 36, m_compact ? w - 72 : w - 80,
                                                 printscreen::trKey(keys[i]).c_str(), 5, kTick, m_compact ? 5 : 10),
                                btn);
        lv_obj_set_user_data(btn, const_cast<char *>(modes[i]));
        lv_obj_add_event_cb(btn, btn_mode_hor_event_cb, LV_EVENT_CLICKED, nullptr);
        // The index doubles as the role, 0 to 2 for kHorAuto, kHorFeed and kHorBack. The numbers
        // overlap with the portrait roles, which works because only one layout fills the map.
        g_itemIndex_map[btn] = i;
        m_view.modeBtnHor[i] = btn;
        btn_mode_set_style_hor(btn, false);
    }
}

void DeviceFeedingSystemWidget::addAutoModeCommponet_Hor(lv_obj_t *parent, int w, int h) {
    m_view.autoPanel = printscreen::area(parent, w, h);
    lv_obj_set_style_bg_color(m_view.autoPanel, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_set_style_bg_opa(m_view.autoPanel, LV_OPA_COVER, 0);
    lv_obj_set_flex_flow(m_view.autoPanel, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(m_view.autoPanel, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER,
                          LV_FLEX_ALIGN_CENTER);
    g_itemIndex_map[m_view.autoPanel] = kHorAutoPanel;
    int i = 0;
    const int stepW = m_compact ? 40 : 48;
    for (const ValueRow &r : m_rows) {
        lv_obj_t *line = printscreen::area(m_view.autoPanel, w, m_compact ? 64 : 56);
        lv_obj_t *name = settingsparts::caption(line, r.name.toStdString(), m_compact ? w : w - 250);
        lv_obj_set_style_text_opa(name, LV_OPA_60, 0);
        lv_obj_align(name, m_compact ? LV_ALIGN_TOP_LEFT : LV_ALIGN_LEFT_MID, 0, 0);
        // The value box and both step buttons hang from this one corner, at the bottom on a small
        // panel because the name takes the line's upper part.
        const lv_align_t controls = m_compact ? LV_ALIGN_BOTTOM_RIGHT : LV_ALIGN_RIGHT_MID;
        lv_obj_t *value = nullptr;
        lv_obj_t *box = settingsparts::valueBox(line, m_compact ? w - 2 * (stepW + 8) - 8 : 100,
                                                m_compact ? 36 : 44, &value);
        // Offsets count from the right edge: plus at 0, minus one step further in, the box two
        // steps. With buttons of 48 these are 0, 56 and 112 pixels.
        lv_obj_align(box, controls, -2 * (stepW + 8), 0);
        lv_label_set_text_fmt(value, "%d", r.value);
        placeValue(value);
        lv_obj_t *unit = lv_label_create(box);
        lv_obj_add_style(unit, &ui_theme_style[UiStyle::Label], 0);
        lv_obj_set_style_bg_opa(unit, LV_OPA_TRANSP, 0);
        lv_label_set_text(unit, r.unit.toUtf8().constData());
        lv_obj_align(unit, LV_ALIGN_RIGHT_MID, -4, 0);
        const int role = r.type == kFeedDelayRow ? kHorFeedValue : kHorBackValue;
        // The step handler learns from this role which of the two delays the label belongs to; a
        // label without it would be ignored.
        g_itemIndex_map[value] = role;
        (role == kHorFeedValue ? m_view.feedValueHor : m_view.backValueHor) = value;
        m_view.minusHor[i] =
            settingsparts::stepButton(line, kMinus, stepW, btn_add_sub_event_cb, const_cast<char *>(kMinus));
        lv_obj_align(m_view.minusHor[i], controls, -(stepW + 8), 0);
        m_view.plusHor[i] =
            settingsparts::stepButton(line, kPlus, stepW, btn_add_sub_event_cb, const_cast<char *>(kPlus));
        lv_obj_align(m_view.plusHor[i], controls, 0, 0);
        // A step button carries two data: the event's user data tells plus from minus, and the
        // object's own user data is the label to rewrite.
        lv_obj_set_user_data(m_view.minusHor[i], value);
        lv_obj_set_user_data(m_view.plusHor[i], value);
        ++i;
    }
    lv_obj_t *buttons = printscreen::area(m_view.autoPanel, w, m_compact ? 44 : 60);
    lv_obj_set_flex_flow(buttons, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(buttons, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    const int bh = m_compact ? 40 : 52;
    m_view.saveHor = textButton(buttons, "feedSysSetOk", buttonWidth(w), bh, btn_save_hor_event_cb, false);
    m_view.resetHor =
        textButton(buttons, "feedSysSetReset", buttonWidth(w), bh, btn_reset_hor_event_cb, false);
    lv_obj_add_flag(m_view.autoPanel, LV_OBJ_FLAG_HIDDEN);
}

// One panel serves feeding and feeding back. The still picture and the animation share the same
// place, and the styling method shows one of them.
void DeviceFeedingSystemWidget::addManualModeCommponet_Hor(lv_obj_t *parent, int w, int h) {
    m_view.manualPanel = printscreen::area(parent, w, h);
    lv_obj_set_style_bg_color(m_view.manualPanel, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_set_style_bg_opa(m_view.manualPanel, LV_OPA_COVER, 0);
    g_itemIndex_map[m_view.manualPanel] = kHorManualPanel;
    // Keeps 90 pixels for the button at the bottom, which needs 52 and a margin of 10, so 28
    // remain between them.
    const int pictureH = h - 90;
    m_view.manualPicture = printscreen::area(m_view.manualPanel, w, pictureH);
    lv_obj_align(m_view.manualPicture, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *img = lv_img_create(m_view.manualPicture);
    lv_img_set_src(img, kPicture);
    lv_obj_img_png_set_zoom(img, kPicture, static_cast<unsigned>(w), static_cast<unsigned>(pictureH));
    lv_obj_center(img);
    m_view.manualAnim = printscreen::area(m_view.manualPanel, w, pictureH);
    lv_obj_align(m_view.manualAnim, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_img_png_set_zoom(animation(m_view.manualAnim, kFeedingGif), kFeedingGif, static_cast<unsigned>(w),
                            static_cast<unsigned>(pictureH));
    lv_obj_add_flag(m_view.manualAnim, LV_OBJ_FLAG_HIDDEN);
    m_view.startStopHor =
        printscreen::textButton(m_view.manualPanel, "Start", w * 2 / 5, 52, btn_start_stop_hor_event_cb);
    lv_obj_align(m_view.startStopHor, LV_ALIGN_BOTTOM_MID, 0, -10);
    lv_obj_add_flag(m_view.manualPanel, LV_OBJ_FLAG_HIDDEN);
}

void DeviceFeedingSystemWidget::btn_mode_set_style_hor(lv_obj_t *btn, bool selected) {
    // The last selected button is null after the return handler has cleared it.
    if (btn == nullptr) {
        return;
    }
    lv_obj_set_style_bg_opa(btn, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(btn, selected ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor,
                              0);
    // Child 0 is the part seen only on the selected button.
    settingsparts::setShown(lv_obj_get_child(btn, 0), selected);
}

// Derives the whole right side from the mode and the pump state, so callers only have to change
// those first. Picture, animation and button text follow the pump; the choice of panel follows the
// mode.
void DeviceFeedingSystemWidget::select_mode_set_right_style_hor() {
    const FeedMode m = stateFromNumber<FeedMode>(curFeedModel_hor);
    const PumpState s = pumpState();
    settingsparts::setShown(m_view.autoPanel, m == FeedMode::Automatic);
    settingsparts::setShown(m_view.manualPanel, isManualFeed(m));
    // The hint only while no mode's panel covers it.
    settingsparts::setShown(m_view.hint, m != FeedMode::Automatic && !isManualFeed(m));
    // The rest works on children of the manual panel, which do not exist without it.
    if (m_view.manualPanel == nullptr) {
        return;
    }
    settingsparts::setShown(m_view.manualPicture, !isPumping(s));
    settingsparts::setShown(m_view.manualAnim, isPumping(s));
    if (isPumping(s)) {
        // One animation object serves both directions, so its source is changed here. The mode can
        // stand for the direction because choosing another mode stops a running pump.
        lv_gif_set_src(lv_obj_get_child(m_view.manualAnim, 0),
                       m == FeedMode::ManualBack ? kFeedBackGif : kFeedingGif);
    }
    lv_label_set_text(lv_obj_get_child(m_view.startStopHor, 0),
                      isPumping(s) ? printscreen::trKey("feedSysSetStop").c_str() : "Start");
}

void DeviceFeedingSystemWidget::btn_mode_hor_event_cb(lv_event_t *e) {
    if (!released(e)) {
        return;
    }
    auto *self = screenOf<DeviceFeedingSystemWidget>(e);
    if (self == nullptr) {
        return;
    }
    lv_obj_t *btn = lv_event_get_target(e);
    const void *mode = lv_obj_get_user_data(btn);
    const FeedMode current = stateFromNumber<FeedMode>(curFeedModel_hor);
    // A second press on the current manual mode is ignored and so does not stop a run. Automatic
    // is missing here on purpose, as pressing it again switches it off.
    if ((mode == kMode1 && current == FeedMode::Manual) ||
        (mode == kMode2 && current == FeedMode::ManualBack)) {
        return;
    }
    bool selected = true;
    if (mode == kMode0) {
        // The automatic button toggles the stored switch. If it was on, the press leads to None
        // with the button unmarked; if it was off, to Automatic.
        selected = !readPrintParamater().AutoFeedSwitch;
        curFeedModel_hor = stateNumber(selected ? FeedMode::Automatic : FeedMode::None);
    } else {
        curFeedModel_hor = stateNumber(mode == kMode1 ? FeedMode::Manual : FeedMode::ManualBack);
    }
    // Either manual mode stores the switch as off, just like switching Automatic off does.
    KLController::saveAutoFeedSwitch(mode == kMode0 && selected);
    btn_mode_set_style_hor(btn, selected);
    // After a second press on the automatic button both pointers are equal, and the look set just
    // above has to stand.
    if (self->m_lastSelectedHor != btn) {
        btn_mode_set_style_hor(self->m_lastSelectedHor, false);
    }
    self->m_lastSelectedHor = btn;
    // Comes before the redraw, which asks for the pump's state and would otherwise still show a
    // running pump.
    if (isPumping(pumpState())) {
        feedOff();
    }
    self->select_mode_set_right_style_hor();
}

void DeviceFeedingSystemWidget::btn_add_sub_event_cb(lv_event_t *e) {
    if (!released(e)) {
        return;
    }
    auto *value = static_cast<lv_obj_t *>(lv_obj_get_user_data(lv_event_get_target(e)));
    const auto it = g_itemIndex_map.find(value);
    // Leaves if the label is not one of the two delay values, so a stray object cannot change the
    // record.
    if (it == g_itemIndex_map.end() || (it->second != kHorFeedValue && it->second != kHorBackValue)) {
        return;
    }
    const bool feed = it->second == kHorFeedValue;
    const int delta = lv_event_get_user_data(e) == kPlus ? 1 : -1;
    uint32_t result = 0;
    // The step is taken from the record's own value, not from the label's text, and written back
    // within the same edit.
    editPrintParamater([&](PrintParamater &p) {
        uint32_t &member = feed ? p.FeedDelayValue : p.FeedBackDelayValue;
        const uint32_t min = feed ? p.FeedDelayMin : p.FeedBackDelayMin;
        const uint32_t max = feed ? p.FeedDelayMax : p.FeedBackDelayMax;
        // Computed in 64 signed bits: 0 minus 1 gives -1, which the next line turns into 0, where
        // 32 unsigned bits would wrap to 4294967295. With limits of 1 and 30, a plus at 30 gives
        // 31 and is cut back to 30.
        const int64_t stepped = static_cast<int64_t>(member) + delta;
        result = stepped < 0 ? 0 : static_cast<uint32_t>(stepped);
        result = std::min(std::max(result, min), max);  // the maximum wins over a larger minimum
        member = result;
    });
    // Shows the limited result, so at a limit the number simply stays.
    lv_label_set_text_fmt(value, "%d", static_cast<int>(result));
    placeValue(value);
}

void DeviceFeedingSystemWidget::btn_save_hor_event_cb(lv_event_t *e) {
    if (released(e)) {
        saveDelays();
    }
}

void DeviceFeedingSystemWidget::btn_reset_hor_event_cb(lv_event_t *e) {
    auto *self = screenOf<DeviceFeedingSystemWidget>(e);
    // As in portrait, the call that writes stands last, after the tests for the press and the
    // screen.
    if (!released(e) || self == nullptr || !resetDelays()) {
        return;
    }
    const PrintParamater p = readPrintParamater();
    // Landscape has no sliders, so writing the two labels from the fresh record completes the
    // display.
    lv_label_set_text_fmt(self->m_view.feedValueHor, "%d", static_cast<int>(p.FeedDelayValue));
    lv_label_set_text_fmt(self->m_view.backValueHor, "%d", static_cast<int>(p.FeedBackDelayValue));
}

void DeviceFeedingSystemWidget::btn_start_stop_hor_event_cb(lv_event_t *e) {
    if (!released(e)) {
        return;
    }
    // One button for both actions; the pump's state, not the button's text, decides which is
    // meant.
    if (isPumping(pumpState())) {
        feedOff();
    } else {
        // Any mode but Manual means feeding back here. The panel with this button is shown only in
        // the two manual modes, so that is ManualBack.
        const bool feed = stateFromNumber<FeedMode>(curFeedModel_hor) == FeedMode::Manual;
        KLController::startManualFeed(stateNumber(feed ? PumpState::Feeding : PumpState::FeedingBack),
                                      0);  // no time limit here
    }
    if (auto *self = screenOf<DeviceFeedingSystemWidget>(e)) {
        self->select_mode_set_right_style_hor();
    }
}

void DeviceFeedingSystemWidget::return_event_cb(lv_event_t *e) {
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    auto *self = screenOf<DeviceFeedingSystemWidget>(e);
    if (self != nullptr) {
        self->m_lastSelectedHor = nullptr;
    }
    // Sent without asking for the pump's state, unlike in the destructor, which also covers
    // leaving by another way.
    feedOff();
    if (!g_isHorizontal && self != nullptr) {
        self->feedingSystemModelSetStyle();
    }
    requestReturn();
}
