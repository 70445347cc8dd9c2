/*
 * Drives a calibration run from two buttons and a polling timer that share one MengCalUserData,
 * passed to each callback as user data. A tap on the start button starts a run, or first asks when
 * a mask exists; during a run the same button stops it. The timer handler copies the run's results
 * into the labels and, once the run is over, calls setIdle. The header's return button is disabled
 * from the start tap until setIdle, so the screen is not left through it while a question or a run
 * is open.
 */
#include "klWidgets/mengcalibratewidget.h"

#include <QDebug>

#include <algorithm>

#include "config/machinestates.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller_maskcal.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

MengCalUserData *m_pdata = nullptr;

namespace {

using printscreen::closeBox;
using printscreen::fromButton;

// 76 of 255, about 30 % opacity, for the disabled return button.
constexpr lv_opa_t kDimmed = 76;
// Layout of the value rows, for the shape the screen is drawn on.
constexpr int kInset = 12;       // left and right of the rows
constexpr int kValueW = 56;      // the value column
constexpr int kRowH = 20;
constexpr int kRows = 6;
constexpr int kBarH = 45;        // the button bar at the bottom
constexpr int kResultH = 25;
const lv_color_t kRed = lv_color_hex(0xFF0000);
const lv_color_t kGreen = lv_color_hex(0x17CC5F);

// Keeps the label, the delete button's colour and its clickability in step: the button can be
// tapped only while a mask is shown as present.
void setMaskShown(MengCalUserData *d, bool have) {
    lv_label_set_text(d->haveLabel, have ? "有" : "无");
    if (have) {
        lv_obj_add_flag(d->delBtn, LV_OBJ_FLAG_CLICKABLE);
    } else {
        lv_obj_clear_flag(d->delBtn, LV_OBJ_FLAG_CLICKABLE);
    }
    lv_obj_set_style_bg_color(d->delBtn, have ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor,
                              0);
}

void setResult(MengCalUserData *d, const char *text, lv_color_t colour) {
    lv_obj_set_style_text_color(d->resultLabel, colour, 0);
    lv_label_set_text(d->resultLabel, text);
}

// Undoes what the start and stop taps changed. Clearing running makes the next tap begin a run
// again and stops the poll from acting on result states.
void setIdle(MengCalUserData *d) {
    lv_label_set_text(d->startLabel, "开始采集");
    lv_obj_set_style_bg_color(d->startBtn, g_themeColorConfig.btnCheckedBgColor, 0);
    lv_obj_add_flag(d->startBtn, LV_OBJ_FLAG_CLICKABLE);
    d->running = 0;
    UiHeader::setHeadReturnEnableAndOpa(nullptr, LV_OPA_COVER, true);
}

// Expects the return button to be disabled already; opt_event_cb does that before either way into
// a run, and setIdle enables it again.
void startRun(MengCalUserData *d, bool calibrate, const char *text) {
    d->cal->start(calibrate);
    setResult(d, text, kRed);
    lv_label_set_text(d->startLabel, "停止");
    d->running = 1;
}

lv_obj_t *sizedLabel(lv_obj_t *parent, const char *text, int w, int h) {
    lv_obj_t *label = lv_label_create(parent);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_size(label, w, h);
    lv_label_set_text(label, text);
    return label;
}

}  // namespace

SCREEN_ROW(MengCalibrateWidget, EN_WIDGET_MENG_CAL, "mask_calibration")

MengCalibrateWidget::MengCalibrateWidget(short w, short h, lv_obj_t *parent) : BasicWidget(nullptr, true) {
    Q_UNUSED(parent);
    set_ui_size(w, h, false);
    // Must exist before initBody(), which asks it whether a mask file is there.
    m_data.cal = new MaskCalibrationRun();
    initHeader();
    initBody();
    m_data.running = 0;
    lv_obj_set_style_bg_color(m_data.startBtn, g_themeColorConfig.btnCheckedBgColor, 0);
    // The timer holds a pointer into this object, so it has to be deleted before the widget goes:
    // by return_event_cb or else by the destructor.
    m_data.timer = lv_timer_create(cal_state_check_handler, 100, &m_data);
    lv_timer_set_repeat_count(m_data.timer, -1);
    m_pdata = &m_data;
}

MengCalibrateWidget::~MengCalibrateWidget() {
    // Null when return_event_cb has already deleted the timer.
    if (m_data.timer != nullptr) {
        lv_timer_del(m_data.timer);
    }
    closeBox(m_data.box);  // the box lives on the top layer, which outlives the screen
    // Cleared only if it still points here; a newer screen of this kind built before this one is
    // destroyed keeps its own pointer.
    if (m_pdata == &m_data) {
        m_pdata = nullptr;
    }
    // A run still going is asked to stop; its object goes once the thread has ended.
    delete m_data.cal;
}

void MengCalibrateWidget::initHeader() { m_header.init(m_root, return_event_cb, "蒙版校正", ""); }

// Adds one caption and value row below above and returns the caption label, which the caller
// passes as above for the next row. On a 320 wide screen the caption gets 320 - 24 - 56 = 240, and
// with the value's 56 the row ends 12 before the right edge.
lv_obj_t *MengCalibrateWidget::addItem(lv_obj_t *parent, lv_obj_t *above, const char *caption, const char *value,
                                       lv_obj_t **valueLabel) {
    lv_obj_t *label = sizedLabel(parent, caption, m_width - 2 * kInset - kValueW, kRowH);
    lv_obj_align_to(label, above, LV_ALIGN_OUT_BOTTOM_LEFT, 0, static_cast<lv_coord_t>(m_rowGap));
    // Only the first row needs its x set; the later ones take the left edge of the row above.
    if (above == m_data.resultLabel) {
        lv_obj_set_x(label, kInset);
    }
    *valueLabel = sizedLabel(parent, value, kValueW, kRowH);
    lv_obj_align_to(*valueLabel, label, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
    return label;
}

void MengCalibrateWidget::initBody() {
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    // Between the title bar and the button bar, whatever the shape: the rows share what height there is.
    const int bodyH = m_height - m_headerHeight - kBarH;
    lv_obj_set_size(body, m_width, static_cast<lv_coord_t>(bodyH));
    lv_obj_set_style_pad_all(body, 0, 0);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, m_headerHeight);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);
    // Shares the height left over among the six rows, within 0 to 10. A body of 200 leaves 200 - 8
    // - 25 - 120 = 47, so the gap is 7; a body of 240 would give 14 and is held at 10; a body too
    // low for the rows gives 0.
    m_rowGap = std::max(0, std::min(10, (bodyH - 8 - kResultH - kRows * kRowH) / kRows));

    m_data.resultLabel = sizedLabel(body, "                           ", m_width - 2 * kInset, kResultH);
    lv_obj_set_style_text_color(m_data.resultLabel, kRed, 0);
    lv_obj_set_style_text_align(m_data.resultLabel, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_style_text_font(m_data.resultLabel, ui_freetype_font[2].font, 0);
    lv_label_set_long_mode(m_data.resultLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_align(m_data.resultLabel, LV_ALIGN_TOP_MID, 0, 4);

    m_data.haveMask = m_data.cal->haveMaskFile();
    lv_obj_t *above = m_data.resultLabel;
    above = addItem(body, above, "最大值：", "0", &m_data.maxLabel);
    above = addItem(body, above, "最小值：", "0", &m_data.minLabel);
    above = addItem(body, above, "中均值：", "0", &m_data.midLabel);
    above = addItem(body, above, "掩码差：", "0", &m_data.maskUniLabel);
    above = addItem(body, above, "均匀度：", "0", &m_data.uniLabel);
    addItem(body, above, "是否有蒙版数据: ", m_data.haveMask ? "有" : "无", &m_data.haveLabel);

    lv_obj_t *bar = lv_obj_create(m_root);
    lv_obj_remove_style_all(bar);
    lv_obj_set_size(bar, m_width, kBarH);
    lv_obj_clear_flag(bar, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(bar, LV_ALIGN_BOTTOM_MID, 0, 0);
    const int btnW = m_width / 4 + 10;
    m_data.startBtn = lv_btn_create(bar);
    lv_obj_set_size(m_data.startBtn, btnW, 35);
    m_data.startLabel = lv_button_custom(m_data.startBtn, btnW, 0, btnW - 10, "开始采集", 0, nullptr, 0);
    lv_obj_set_style_text_align(m_data.startLabel, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_style_radius(m_data.startBtn, 15, 0);
    lv_obj_align(m_data.startBtn, LV_ALIGN_CENTER, 0, 0);
    lv_obj_add_event_cb(m_data.startBtn, opt_event_cb, LV_EVENT_CLICKED, &m_data);

    m_data.delBtn = lv_btn_create(bar);
    lv_obj_set_size(m_data.delBtn, btnW, 35);
    lv_obj_t *delLabel = lv_button_custom(m_data.delBtn, btnW, 0, btnW - 10, "删除", 0, nullptr, 0);
    lv_obj_set_style_text_align(delLabel, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_style_radius(m_data.delBtn, 15, 0);
    // Left of the centred start button with 10 between them: at a width of 320 both are 90 wide
    // and this one is shifted by -100.
    lv_obj_align(m_data.delBtn, LV_ALIGN_CENTER, -(btnW + 10), 0);
    lv_obj_add_event_cb(m_data.delBtn, opt_event_cb_del_meng, LV_EVENT_CLICKED, &m_data);
    // Comes last because it needs both the value label and the delete button.
    setMaskShown(&m_data, m_data.haveMask);
}

void MengCalibrateWidget::cal_state_check_handler(lv_timer_t *timer) {
    lv_timer_pause(timer);
    auto *d = static_cast<MengCalUserData *>(timer->user_data);
    const MaskCalState state = stateFromNumber<MaskCalState>(MaskCalibrationRun::state());
    // The state is read from the class, not from d->cal, so running is what ties a result to a run
    // started on this screen.
    if (d->running != 0 && hasMaskCalResult(state)) {
        qCDebug(lcGui) << "MengCalibrateWidget MengCalState == 2";
        const MengCalibrateUiData r = MaskCalibrationRun::result();
        lv_label_set_text_fmt(d->maxLabel, "%d", static_cast<int>(r.maxLight));
        lv_label_set_text_fmt(d->minLabel, "%d", static_cast<int>(r.minLight));
        lv_label_set_text_fmt(d->midLabel, "%d", static_cast<int>(r.midLight));
        lv_label_set_text_fmt(d->maskUniLabel, "%d", static_cast<int>(r.maskUni));
        lv_label_set_text_fmt(d->uniLabel, "%d %%", static_cast<int>(r.uniPercent));
        // Holds the UTF-8 bytes alive for the setResult calls below.
        const QByteArray text = r.text.toUtf8();
        // A text without "pass" is shown in red in each result state. One with "pass" turns green
        // only in state Over; otherwise the line keeps its earlier text.
        if (!r.text.contains("pass")) {
            setResult(d, text.constData(), kRed);
        } else if (state == MaskCalState::Over) {
            setResult(d, text.constData(), kGreen);
        }
        // A waiting result is acknowledged by moving the state to Shown, and the screen stays in
        // its running look. Other result states end the run here.
        if (state == MaskCalState::ResultWaiting) {
            MaskCalibrationRun::setState(stateNumber(MaskCalState::Shown));
        } else {
            setIdle(d);
        }
        // The run may have written or removed the file, so it is checked again; label and button
        // are touched only on a change.
        const bool have = d->cal->haveMaskFile();
        if (have != d->haveMask) {
            d->haveMask = have;
            setMaskShown(d, have);
        }
    }
    lv_timer_resume(timer);
}

void MengCalibrateWidget::opt_event_cb(lv_event_t *e) {
    auto *d = static_cast<MengCalUserData *>(lv_event_get_user_data(e));
    // stop() is only a request. running stays 1 and the button stays locked until the poll sees a
    // result state and calls setIdle.
    if (d->running == 1) {
        d->cal->stop();
        lv_label_set_text(d->startLabel, "正在停止");
        lv_obj_set_style_bg_color(d->startBtn, g_themeColorConfig.btnBgColor, 0);
        lv_obj_clear_flag(d->startBtn, LV_OBJ_FLAG_CLICKABLE);
        return;
    }
    UiHeader::setHeadReturnEnableAndOpa(nullptr, kDimmed, false);
    if (d->haveMask) {
        static const char *const kButtons[2] = {"确认", "取消"};
        lv_obj_t *box = lv_msgbox_custom_Item(nullptr, "已有灰图,请确认是否重新校正？", kButtons, 2, g_isHorizontal);
        if (box != nullptr) {
            lv_obj_clear_flag(lv_obj_get_parent(box), LV_OBJ_FLAG_SCROLLABLE);
            lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
            lv_obj_add_event_cb(box, cal_msgbox_event_cb, LV_EVENT_CLICKED, d);
        }
        d->box = box;
        return;
    }
    startRun(d, true, "采集中，请勿关闭电源");
}

void MengCalibrateWidget::cal_msgbox_event_cb(lv_event_t *e) {
    // Clicks on the box outside its buttons leave the question open.
    if (!fromButton(e)) {
        return;
    }
    auto *d = static_cast<MengCalUserData *>(lv_event_get_user_data(e));
    const int id = lv_msgbox_custom_get_btn_id();
    closeBox(d->box);
    // Both answers start a run: the first passes calibrate as true, the second as false with its
    // own text. Only another id goes back to idle.
    switch (id) {
        case 0:
            startRun(d, true, "采集中，请勿关闭电源");
            break;
        case 1:
            startRun(d, false, "灰图采集中，请勿关闭电源");
            break;
        default:
            setIdle(d);  // no run started: the screen must not look busy
            break;
    }
}

void MengCalibrateWidget::opt_event_cb_del_meng(lv_event_t *e) {
    auto *d = static_cast<MengCalUserData *>(lv_event_get_user_data(e));
    // Set here because the poll looks at the file again only when a result arrives. With the flag
    // false, the next start tap skips the question.
    d->haveMask = false;
    setMaskShown(d, false);
    MaskCalibrationRun::removeMask();
}

void MengCalibrateWidget::return_event_cb(lv_event_t *e) {
    if (lv_event_get_code(e) != LV_EVENT_CLICKED) {
        return;
    }
    if (m_pdata != nullptr && m_pdata->timer != nullptr) {
        // Deleted before leaving so that no poll follows the return request, and set to null so
        // that the destructor does not delete it twice.
        lv_timer_del(m_pdata->timer);
        m_pdata->timer = nullptr;
    }
    requestReturn();
}
