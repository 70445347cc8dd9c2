/*
 * Runs a levelling board through a step machine and shows its three force readings in a table. A
 * 100 ms timer calls tick(), which first hands a finished exchange to apply(), then launches the
 * next one for the current level_step and refreshes the table. Each exchange works on its own copy
 * in a worker thread, so widgets and members are touched only by the timer and the event handlers.
 * The buttons set flags and, for a full-auto run, the step; the ticks after that do the work.
 */
#include "klWidgets/deviceautolevelwidget.h"

#include <QDebug>
#include <QFuture>
#include <QtConcurrent>

#include <algorithm>

#include "customcontrols.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klWidgets/printscreenparts.h"
#include "screenrecord.h"
#include "klWidgets/settingsparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

// Every new screen sets this back to 1, so the board is checked again each time the screen opens.
// Workers do not read it; they carry the step they were launched for.
uint8_t level_step = 1;

namespace {

// Counts down the first levelling move of the program run only: it is never set back.
uint8_t levelReadDelay = 10;

void setLook(lv_obj_t *btn, bool highlighted) {
    lv_obj_set_style_bg_color(btn, highlighted ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor,
                              0);
}

// Works only on buttons made by button() below, which keeps the label as the button's user data.
void setText(lv_obj_t *btn, const char *text) {
    lv_label_set_text(static_cast<lv_obj_t *>(lv_obj_get_user_data(btn)), text);
}

void setClickable(lv_obj_t *obj, bool on) {
    on ? lv_obj_add_flag(obj, LV_OBJ_FLAG_CLICKABLE) : lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

bool releasedInside(lv_event_t *e) {
    return lv_event_get_code(e) == LV_EVENT_CLICKED &&
           BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e));
}

// Returns the label and not its box, because the table's texts are what later changes.
lv_obj_t *cell(lv_obj_t *parent, const char *text, int w, int h) {
    lv_obj_t *box = printscreen::area(parent, w, h);
    lv_obj_t *label = lv_label_create(box);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_opa(label, LV_OPA_TRANSP, 0);
    lv_label_set_text(label, text);
    lv_obj_center(label);
    return label;
}

// A null click adds no handler. The mode buttons use this, as each needs the other as event data
// and so gets its handler once both exist.
lv_obj_t *button(lv_obj_t *parent, const char *text, int w, int h, lv_event_cb_t click) {
    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_set_size(btn, static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h));
    lv_obj_t *label = lv_button_custom(btn, w, 0, w - 10, text, 0, nullptr, 0);
    lv_obj_set_user_data(btn, label);
    setLook(btn, false);
    if (click != nullptr) {
        lv_obj_add_event_cb(btn, click, LV_EVENT_CLICKED, nullptr);
    }
    return btn;
}

}  // namespace

// The worker owns its Exchange by value and returns it through the future. Call this only with no
// exchange under way: m_pending holds one future, and the destructor waits for that one alone.
void DeviceAutoLevelWidget::launch(uint8_t step, bool withBuffer) {
    Exchange x;
    x.step = step;
    x.cmd = KLController::autoLevelCommand(step);
    x.withBuffer = withBuffer;
    // The lambda is mutable because the reply is written into its own copy. Without a buffer the
    // facade gets a null pointer instead of the values.
    m_pending = QtConcurrent::run([x]() mutable {
        x.result = KLController::getAutoLevelData(x.step, x.cmd, x.withBuffer ? x.values : nullptr);
        return x;
    });
    m_inFlight = true;
}

// The full-auto button back to idle with the way back free again.
void DeviceAutoLevelWidget::autoLevelIdle() {
    m_autoLevelingOn = 0;
    if (m_view.autoBtn != nullptr) {
        setText(m_view.autoBtn, "To autoleveling");
        setLook(m_view.autoBtn, false);
    }
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
}

// A reading reply's values count only with "OK"; a short or empty one leaves them as they were.
void DeviceAutoLevelWidget::apply(const Exchange &x) {
    // Example: a reading launched in step 2 is still out when the full-auto button sets step 3.
    // Its answer then carries 2 against 3 and is dropped, so it changes neither the readings nor
    // the step.
    if (x.step != level_step) {
        return;  // the run moved on meanwhile
    }
    if (x.withBuffer && x.result == 0) {
        std::copy(x.values, x.values + 3, m_readings);
    }
    // Steps 1, 3 and 5 move on only with an accepted answer; otherwise the step stands and a later
    // tick sends the same exchange again. Step 2 has no case, so half-auto reading simply repeats.
    switch (x.step) {
    case 1:
        // Only a positive answer is a load-cell check passed; the facade's -1 for no answer is a failure.
        if (x.result > 0) {
            // Half-auto starts reading at once. Full-auto waits at 10, outside the range tick()
            // works on, until its button sets step 3.
            level_step = m_levelMode == 0 ? 2 : 10;
            qCDebug(lcGui) << "HX711 checked successed";
            // Has to follow the step change, since the footer buttons are unlocked only when the
            // step is above 1.
            setLevelBtnStyle();
        } else {
            qCWarning(lcGui) << "HX711 " << (x.result != 0) << " is error!!!";
        }
        break;
    case 3:
        if (x.result == 0) {
            level_step = 4;
            // Each full-auto start waits anew: nine ticks take the count from 10 down to 1, and
            // the one after them may launch the reading of step 4.
            levelReadDelay = 10;
            KLController::startLeveling();
            m_waitLevelMoveEnd = 1;
        }
        break;
    case 4:
        level_step = 10;
        break;
    case 5:
        // If the button has been pressed again meanwhile, the flag is 0 and the answer changes
        // nothing.
        if (x.result == 0 && m_autoLevelingOn == 1) {
            level_step = 10;
            autoLevelIdle();
        }
        break;
    default:
        break;
    }
}

// The forces are in the order of m_readings: left, right upper row, right lower row. A reading of
// -0.35 shows as "-0.35 N" with "CCW", while zero counts as "CW". In full-auto mode the knob texts
// are left as they are.
void DeviceAutoLevelWidget::showReadings() {
    lv_obj_t *forces[] = {m_view.leftForce, m_view.rightUForce, m_view.rightDForce};
    for (int i = 0; i < 3; ++i) {
        lv_label_set_text_fmt(forces[i], "%.2f N", static_cast<double>(m_readings[i]));
    }
    if (m_levelMode == 0) {
        lv_label_set_text(m_view.rightUKnob, m_readings[1] < 0 ? "CCW" : "CW");
        lv_label_set_text(m_view.rightDKnob, m_readings[2] < 0 ? "CCW" : "CW");
    }
}

SCREEN_ROW(DeviceAutoLevelWidget, EN_WIDGET_DEVICE_AUTO_LEVEL, "auto_level")

DeviceAutoLevelWidget::DeviceAutoLevelWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    m_msgList = new QList<AutoLevelMsg>();
    set_ui_size(w, h, false);
    level_step = 1;
    screenOwnerAttach(this);
    initHeader();
    initBody();
    KLController::initDeviceControll();
    // Started last, so that the first tick finds the table built and the controller initialised.
    m_timer = lv_timer_create(getSerialDataShow, 100, this);
    lv_timer_set_repeat_count(m_timer, -1);
}

DeviceAutoLevelWidget::~DeviceAutoLevelWidget() {
    // The order matters: without the timer no new exchange can start, and the wait lets a running
    // one finish before the controller is shut down under it.
    lv_timer_del(m_timer);
    m_pending.waitForFinished();
    KLController::unInitDeviceControll();
    KLController::getAutoLevelData(0, "", nullptr);
    screenOwnerDetach(this);
    delete m_msgList;
}

DeviceAutoLevelWidget::View DeviceAutoLevelWidget::view() {
    auto *shown = shownScreen<DeviceAutoLevelWidget>();
    return shown == nullptr ? View{} : shown->m_view;
}

bool DeviceAutoLevelWidget::exchangeInFlight() {
    auto *shown = shownScreen<DeviceAutoLevelWidget>();
    // Turns false as soon as the worker is done, even though m_inFlight stays set until the next
    // tick takes the result.
    return shown != nullptr && shown->m_inFlight && !shown->m_pending.isFinished();
}

uint8_t DeviceAutoLevelWidget::readDelay() { return levelReadDelay; }

void DeviceAutoLevelWidget::initHeader() { m_header.init(m_root, return_event_cb, "AutoLevel", ""); }

void DeviceAutoLevelWidget::initBody() {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    lv_obj_t *body = printscreen::body(m_root, m_width, m_height, headH);
    const int gap = g_isHorizontal ? 6 : 16;
    const int w = g_isHorizontal ? m_width - 80 : m_width - 2 * gap;  // a portrait table's cells need the width
    lv_obj_t *column = printscreen::area(body, w, m_height - headH);
    lv_obj_align(column, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_top(column, gap, 0);
    lv_obj_set_style_pad_row(column, gap, 0);

    // With 200 pixels under the header a ninth is 22, so the rows get 36. In landscape, with gaps
    // of 6, the table is then limited to 200 - 72 - 24 = 104 instead of three fifths, 120.
    const int rowH = std::max(36, (m_height - headH) / 9);
    lv_obj_t *modes = printscreen::area(column, w, rowH);
    lv_obj_set_flex_flow(modes, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(modes, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    m_view.halfBtn = button(modes, "Half Auto Mode", w / 2 - 5, rowH, nullptr);
    m_view.fullBtn = button(modes, "Full Auto Mode", w / 2 - 5, rowH, nullptr);
    // Each mode button's handler reaches the other through its event's user data.
    lv_obj_add_event_cb(m_view.halfBtn, switchLevelMode_btn_event_cb, LV_EVENT_CLICKED, m_view.fullBtn);
    lv_obj_add_event_cb(m_view.fullBtn, switchLevelMode_btn_event_cb, LV_EVENT_CLICKED, m_view.halfBtn);
    // Matches the initial m_levelMode of 0. The button of the current mode is never clickable,
    // which is why the handler can simply flip the mode.
    setLook(m_view.halfBtn, true);
    setClickable(m_view.halfBtn, false);

    // The table takes what the two button rows and the gaps leave, so the footer stays on the screen.
    const int tableH = std::min((m_height - headH) * 3 / 5, m_height - headH - 2 * rowH - 4 * gap);
    lv_obj_t *table = printscreen::area(column, w, tableH);
    lv_obj_set_style_bg_color(table, g_themeColorConfig.headBgColor, 0);
    lv_obj_set_style_bg_opa(table, LV_OPA_COVER, 0);
    lv_obj_set_flex_flow(table, LV_FLEX_FLOW_ROW_WRAP);
    const char *cells[4][3] = {
        {"Position", "Force", "Knob"}, {"Left", "--", "--"}, {"Right_U", "--", "--"}, {"Right_D", "--", "--"}};
    lv_obj_t *made[4][3] = {};
    // The 3 stands for the one-pixel lines between the four rows: a table of 252 gives cells of
    // 62, together 251.
    const int cellH = (tableH - 3) / 4;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            made[r][c] = cell(table, cells[r][c], w / 3, cellH);
        }
        if (r < 3) {
            lv_obj_t *line = printscreen::area(table, w, 1);
            lv_obj_set_style_bg_color(line, g_themeColorConfig.headBorderColor, 0);
            lv_obj_set_style_bg_opa(line, LV_OPA_COVER, 0);
        }
    }
    m_view.leftForce = made[1][1];
    m_view.rightUForce = made[2][1];
    m_view.rightUKnob = made[2][2];
    m_view.rightDForce = made[3][1];
    m_view.rightDKnob = made[3][2];

    lv_obj_t *footer = printscreen::area(column, w, rowH);
    initFooterBtn(footer, w / 2, rowH);
}

// Both buttons sit on the same spot, and the mode decides which is shown. They stay unclickable
// until the board check has passed.
void DeviceAutoLevelWidget::initFooterBtn(lv_obj_t *parent, int width, int height) {
    m_view.levelBtn = button(parent, "To leveling", width, height, leveling_btn_event_cb);
    m_view.autoBtn = button(parent, "Auto leveling", width, height, autoLevel_btn_event_cb);
    lv_obj_center(m_view.levelBtn);
    lv_obj_center(m_view.autoBtn);
    lv_obj_add_flag(m_view.autoBtn, LV_OBJ_FLAG_HIDDEN);
    setClickable(m_view.levelBtn, false);
    setClickable(m_view.autoBtn, false);
}

void DeviceAutoLevelWidget::getSerialDataShow(lv_timer_t *timer) {
    lv_timer_pause(timer);
    static_cast<DeviceAutoLevelWidget *>(timer->user_data)->tick();
    lv_timer_resume(timer);
}

void DeviceAutoLevelWidget::tick() {
    // Taken before the next step is chosen, so a step changed by apply() already counts in this
    // tick.
    if (m_inFlight && m_pending.isFinished()) {
        m_inFlight = false;
        apply(m_pending.result());
    }
    if (level_step < 6) {
        if (!m_inFlight) {
            switch (level_step) {
            case 1:
                launch(1, false);
                break;
            case 2:
                launch(2, true);
                break;
            case 3:
                launch(3, false);
                break;
            case 4:
                if (m_waitLevelMoveEnd == 1) {
                    if (levelReadDelay >= 2) {
                        --levelReadDelay;
                    } else {
                        launch(4, true);
                    }
                }
                break;
            case 5:
                launch(5, true);
                break;
            default:
                break;
            }
        }
        // Also runs while an exchange is out. If it sets step 5, a step 4 answer still on its way
        // no longer matches and apply() drops it.
        if (m_waitLevelMoveEnd == 1 && isIdle(KLController::getMachineBusyState())) {
            m_waitLevelMoveEnd = 0;
            // A half-auto run stays shown until its button is pressed; a full-auto run goes on to its end poll.
            if (m_levelingOn != 1 && m_autoLevelingOn == 1) {
                level_step = 5;
            }
        }
        showReadings();
    }
}

void DeviceAutoLevelWidget::return_event_cb(lv_event_t *e) {
    if (lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    requestReturn();
}

void DeviceAutoLevelWidget::switchLevelMode_btn_event_cb(lv_event_t *e) {
    auto *self = screenOwner<DeviceAutoLevelWidget>(e);
    if (!releasedInside(e) || self == nullptr) {
        return;
    }
    lv_obj_t *pressed = lv_event_get_target(e);
    auto *other = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    self->m_levelMode = self->m_levelMode == 0 ? 1 : 0;
    setLook(pressed, true);
    setClickable(pressed, false);
    setLook(other, false);
    setClickable(other, true);
    self->setLevelBtnStyle();
}

// Only ever unlocks: an open screen does not go back to step 1, so there is nothing to lock again.
void DeviceAutoLevelWidget::setLevelBtnStyle() {
    settingsparts::setShown(m_view.levelBtn, m_levelMode == 0);
    settingsparts::setShown(m_view.autoBtn, m_levelMode == 1);
    if (level_step > 1) {
        setClickable(m_view.levelBtn, true);
        setClickable(m_view.autoBtn, true);
    }
}

void DeviceAutoLevelWidget::leveling_btn_event_cb(lv_event_t *e) {
    auto *self = screenOwner<DeviceAutoLevelWidget>(e);
    if (!releasedInside(e) || self == nullptr) {
        return;
    }
    lv_obj_t *btn = self->m_view.levelBtn;
    // The button only changes its look, the way back and the wait flag. The readings of step 2 go
    // on whether it is on or off.
    if (self->m_levelingOn == 0) {
        self->m_levelingOn = 1;
        self->m_waitLevelMoveEnd = 1;
        setText(btn, "leveling...");
        setLook(btn, true);
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    } else {
        self->m_levelingOn = 0;
        setText(btn, "To leveling");
        setLook(btn, false);
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
        self->m_waitLevelMoveEnd = 0;
    }
}

void DeviceAutoLevelWidget::autoLevel_btn_event_cb(lv_event_t *e) {
    auto *self = screenOwner<DeviceAutoLevelWidget>(e);
    if (!releasedInside(e) || self == nullptr) {
        return;
    }
    if (self->m_autoLevelingOn == 0) {
        // The tick launches step 3 once no exchange is out any more.
        level_step = 3;
        self->m_autoLevelingOn = 1;
        setText(self->m_view.autoBtn, "auto leveling...");
        setLook(self->m_view.autoBtn, true);
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    } else {
        self->autoLevelIdle();
    }
}
