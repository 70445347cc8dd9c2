/*
 * Lists the command files as buttons, starts the one tapped and reports how it ended. A tap puts
 * up a waiting overlay and hands the file's name to the command front end, without waiting for a
 * result. A timer polls the front end's state every 100 ms; on a final state it removes the
 * overlay, resets the state to idle and opens a message box. The tap handler and the timer share
 * the overlay pointer through the state attached to the root.
 */
#include "klWidgets/cuscmdlistwidget.h"

#include <QDebug>
#include <QMap>
#include <QVariant>

#include <string>

#include "klcontroller_cuscmd.h"
#include "customcontrols.h"
#include "guiglobals.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_theme.h"
#include "widgetsctr.h"
#include "logging.h"

struct CusCmdListWidget::State {
    lv_obj_t *area = nullptr;     // the file buttons
    lv_obj_t *overlay = nullptr;  // the waiting overlay on the top layer while a file runs, or null
    lv_timer_t *timer = nullptr;
};

namespace {

// The label below obj whose text is text.
lv_obj_t *findLabel(lv_obj_t *obj, const char *text) {
    // Depth first, with obj itself checked before its children; the first exact match wins.
    if (lv_obj_check_type(obj, &lv_label_class) && std::string(lv_label_get_text(obj)) == text) {
        return obj;
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
        if (lv_obj_t *found = findLabel(lv_obj_get_child(obj, static_cast<int32_t>(i)), text)) {
            return found;
        }
    }
    return nullptr;
}
}  // namespace

SCREEN_ROW(CusCmdListWidget, EN_WIDGET_CUS_CMD_LIST, "commands")

CusCmdListWidget::CusCmdListWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    m_state = screenstate::attach<State>(m_root);
    set_ui_size(w, h, false);
    initBody();
    initHeader();
    // The timer holds the state pointer and repeats without end, so it runs until the destructor
    // deletes it.
    m_state->timer = lv_timer_create(ui_stateCheck_handler, 100, m_state);
    lv_timer_set_repeat_count(m_state->timer, -1);
}

CusCmdListWidget::~CusCmdListWidget() {
    lv_timer_pause(m_state->timer);
    lv_timer_del(m_state->timer);
    m_state->timer = nullptr;
}

// The cast gives null when another screen, or none, is current, and the two accessors below pass
// that null on.
CusCmdListWidget *CusCmdListWidget::shown() { return dynamic_cast<CusCmdListWidget *>(g_currentWidget); }

lv_obj_t *CusCmdListWidget::fileArea() { return shown() != nullptr ? shown()->m_state->area : nullptr; }

lv_obj_t *CusCmdListWidget::waitingOverlay() { return shown() != nullptr ? shown()->m_state->overlay : nullptr; }

void CusCmdListWidget::initHeader() {
    m_header.init(m_root, return_event_cb, printscreen::trKey("prntListPagePrintList"), "");
}

void CusCmdListWidget::initBody() {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    lv_obj_t *body = printscreen::body(m_root, m_width, m_height, headH);
    lv_obj_t *area = lv_obj_create(body);
    m_state->area = area;
    lv_obj_remove_style_all(area);
    lv_obj_set_size(area, m_width, m_height - headH);
    // A list longer than the display scrolls.
    lv_obj_set_scroll_dir(area, LV_DIR_VER);
    lv_obj_set_flex_flow(area, LV_FLEX_FLOW_ROW_WRAP);
    const int gap = m_height * 16 / 480;
    lv_obj_set_style_pad_all(area, gap, 0);
    lv_obj_set_style_pad_row(area, gap, 0);
    lv_obj_set_style_pad_column(area, gap, 0);
    // Landscape has two columns, with gaps at both edges and between them: at 800x480 the gap is
    // 16 and a button 376 wide. Portrait has one column: at 480x800 the gap is 26 and a button 428
    // wide.
    const int btnW = g_isHorizontal ? (m_width - 3 * gap) / 2 : m_width - 2 * gap;
    const QList<QVariant> files = cuscmdfront::commandFiles();
    qCDebug(lcGui) << "getCmdFile count == " << files.size();
    for (const QVariant &file : files) {
        lv_obj_t *btn = lv_btn_create(area);
        lv_obj_set_size(btn, static_cast<lv_coord_t>(btnW), 96);
        lv_obj_set_style_bg_color(btn, g_themeColorConfig.textColor, 0);
        lv_obj_set_style_bg_opa(btn, 51, 0);
        lv_obj_t *label = lv_label_create(btn);
        lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
        lv_obj_set_style_bg_opa(label, LV_OPA_TRANSP, 0);
        lv_obj_set_style_text_color(label, lv_color_white(), 0);
        lv_label_set_text(label, file.toMap().value("name").toString().toUtf8().constData());
        // A long file name wraps inside its button (a line in the middle of a file name is still read).
        lv_obj_set_width(label, static_cast<lv_coord_t>(btnW - 16));
        // Wrapping also leaves the stored text whole, which matters because the click handler
        // reads the file name back from the label. The dot mode would write its dots into that
        // text.
        lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
        lv_obj_center(label);
        // A short click is not sent after a long press, so holding a button does not start its
        // file.
        lv_obj_add_event_cb(btn, select_clicked_event_cb, LV_EVENT_SHORT_CLICKED, m_state);
    }
}

void CusCmdListWidget::select_clicked_event_cb(lv_event_t *e) {
    // The label must stay the button's first child, since its text is the name passed to start.
    lv_obj_t *label = lv_obj_get_child(lv_event_get_target(e), 0);
    const std::string name = label != nullptr ? lv_label_get_text(label) : "";
    auto *state = static_cast<State *>(lv_event_get_user_data(e));
    // The state remembers a single overlay; a second one would replace the pointer and leave the
    // first on the display with nothing to close it.
    if (state->overlay == nullptr) {
        state->overlay = lv_waiting_label_custom(nullptr, g_isHorizontal, printscreen::trKey("prntPagePleWait").c_str(),
                                          "S:waiting.gif");
    }
    cuscmdfront::start(name.c_str());
}

void CusCmdListWidget::ui_stateCheck_handler(lv_timer_t *timer) {
    // Paused while the result is handled and resumed at the end, so every path through the handler
    // has to reach the resume.
    lv_timer_pause(timer);
    auto *screen = static_cast<State *>(timer->user_data);
    const int state = cuscmdfront::state();
    // The comparison relies on the final states lying next to each other in the enumeration, from
    // parameter error to done. In any other state the overlay stays and the next tick looks again.
    if (state >= CUS_CMD_STATE_PARAM_ERROR && state <= CUS_CMD_STATE_DONE) {
        if (screen->overlay != nullptr) {
            // The overlay was created without a parent, so its own backdrop has to be deleted with
            // it.
            lv_waiting_label_close(screen->overlay, true);
            screen->overlay = nullptr;
        }
        const char *text = state == CUS_CMD_STATE_PARAM_ERROR ? "para err!"
                           : state == CUS_CMD_STATE_CMD_FAILED ? "exe err!"
                                                               : "Execution successful!";
        const lv_color_t colour = state == CUS_CMD_STATE_DONE ? lv_color_make(0, 255, 0) : lv_color_make(255, 0, 0);
        // Without this the next tick would see the same result and open another box on top.
        cuscmdfront::setState(CUS_CMD_STATE_IDLE);
        const char *buttons[] = {"OK"};
        lv_obj_t *box = lv_msgbox_custom_Item(nullptr, text, buttons, 1, g_isHorizontal);
        if (box != nullptr) {
            lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
            // The box hands out no pointer to its label, so the label is found by the text just
            // given: green for success, red for both errors.
            if (lv_obj_t *label = findLabel(box, text)) {
                lv_obj_set_style_text_color(label, colour, 0);
            }
            lv_obj_add_event_cb(box, reset_msgbox_event_cb, LV_EVENT_CLICKED, nullptr);
        }
    }
    lv_timer_resume(timer);
}

void CusCmdListWidget::reset_msgbox_event_cb(lv_event_t *e) {
    // The current target is the box even when the click bubbled up from its button. Its parent is
    // the backdrop made for it, so deleting that removes both.
    lv_obj_del(lv_obj_get_parent(lv_event_get_current_target(e)));
}

void CusCmdListWidget::return_event_cb(lv_event_t *e) {
    if (e != nullptr && lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    requestReturn();
}
