/*
 * Builds the standard print screen and ties it to the shared print logic. The constructor attaches
 * a StandardProgress to the root, lets begin() fill the page record, lays out the widgets from
 * that record while storing their handles, and starts the poll through finish(). From then on the
 * timer and the button events find the instance again and pass control to PrintProgress, which
 * calls back the style overrides here. Page record, heater reading and tick count sit in kept()
 * and outlive the instance. g_isHorizontal chooses between two layouts throughout.
 */
#include "klWidgets/printwidget.h"

#include <QDebug>

#include <algorithm>

#include "customcontrols.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klWidgets/printformats.h"
#include "config/printparamater.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "widgetsctr.h"
#include "logging.h"

using printscreen::trKey;

namespace {

// A heater reading worth showing: a number from 0 to 60 degrees.
bool plausible(const QString &reading) {
    // Text that is not a number as a whole, such as "25C", leaves ok false. A NaN would convert
    // but fails both comparisons. The limits 0 and 60 themselves count as valid.
    bool ok = false;
    const double v = reading.toDouble(&ok);
    return !reading.isEmpty() && ok && v >= 0.0 && v <= 60.0;
}

// The text label comes after the icon's holder (itself a label) in a button with icon and text.
void setButtonText(lv_obj_t *btn, const char *key) {
    // Index -1 is LVGL's last child. The count test leaves out a button with a single child, where
    // the last one would be the icon's holder, and the type test guards against any other kind of
    // object.
    lv_obj_t *label = btn && lv_obj_get_child_cnt(btn) > 1 ? lv_obj_get_child(btn, -1) : nullptr;
    if (label != nullptr && lv_obj_check_type(label, &lv_label_class)) {
        lv_label_set_text(label, trKey(key).c_str());
    }
}

const char kInitialRemainText[] = "00 h 00 m";

// Kept across the screen's instances: the page record, the please-wait overlay and the heater reading.
struct StandardKept : PrintKept {
    StandardKept() : PrintKept(kInitialRemainText) {}
    // The heater read every 40 ticks (2 s); a reading reaches the label with the next tick.
    int heaterTicks = 0;
    QString heaterText;
};

StandardKept &kept() {
    return screenKept<StandardKept>();
}

// One per screen instance, on its root.
class StandardProgress : public PrintProgress {
public:
    StandardProgress()
        : PrintProgress(kept(), EN_WIDGET_PRINT, EN_WIDGET_PRINT_PARA_SET, kInitialRemainText, false, "PrintWidget"),
          heaterTicks(kept().heaterTicks),
          heaterText(kept().heaterText) {}

    // References into the kept record, so a rebuilt screen goes on in the middle of a heater round
    // with the last good reading instead of starting afresh.
    int &heaterTicks;
    QString &heaterText;
    lv_obj_t *heaterCurrent = nullptr;  // the current temperature label, or null

protected:
    // While printing, the start button acts as pause and stop is locked at 153 of 255, which is 60
    // % opacity. Stop opens up again in the paused style, so a running print has to be paused
    // first.
    void printStartStateWidgetStyle() override {
        setIcon(h.startBtn, g_isHorizontal ? "S:printPauseIcon_52.png" : "S:printPauseIcon_108.png");
        // Landscape marks the running state with a background colour as well as the picture;
        // idleStartButton() has to take that colour back.
        if (g_isHorizontal && h.startBtn != nullptr) {
            lv_obj_set_style_bg_color(h.startBtn, lv_color_hex(0xEF6D44), 0);
        }
        setButtonText(h.startBtn, "prntPagePause");
        setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    }
    void printPausedStateWidgetStyle() override {
        idleStartButton("prntPageContinue");
        // This style serves both Pausing and Paused, and curPrintState tells them apart, so it
        // must hold the new state before this is called. Until the pause is complete, stop stays
        // dimmed and disabled.
        const bool pausing = printStateOf(curPrintState) == PrintState::Pausing;
        setPrintBottonEnableAndOpa(h.stopBtn, pausing ? 153 : 255, !pausing);
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    }
    void printStopStateWidgetStyle() override {
        idleStartButton("prntPageContinue");
        // idleStartButton() sets picture, colour and text but does not disable anything, so the
        // three buttons are locked here one by one. The return button is left as it was.
        setPrintBottonEnableAndOpa(h.startBtn, 153, false);
        setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
        setPrintBottonEnableAndOpa(h.setBtn, 153, false);
    }
    // Only a file chosen on the printer asks; every other kind prints with the file's own parameters.
    bool asksParameterSource(int type) const override { return type == 0; }

    // The count runs from 1 to 40: the label is written at 1 and the heater read at 40, where the
    // count drops to 0. That keeps the slow work to one tick per round. With pre-heat switched off
    // the count stands still.
    void extraTick() override {
        if (!readPrintParamater().PreHeatSwitch) {
            return;
        }
        ++heaterTicks;
        // Both tests are needed: the label exists only in a layout built with the heater column,
        // and the text is empty until a first plausible reading.
        if (heaterTicks == 1 && heaterCurrent != nullptr && !heaterText.isEmpty()) {
            lv_label_set_text(heaterCurrent, heaterText.toUtf8().constData());
        }
        if (heaterTicks > 39) {
            heaterTicks = 0;
            const QString reading = KLController::getPreHeatCurValue();
            // An implausible reading is dropped and the last good text stays, so a single bad
            // value does not blank the label.
            if (plausible(reading)) {
                heaterText = reading + "℃";
            }
            qCDebug(lcGui) << "static void PrintWidget::ui_state_check_handler(lv_timer_t*)" << ",strTemp is " << heaterText;
        }
    }

private:
    void idleStartButton(const char *textKey) {
        // Undoes what printStartStateWidgetStyle() set, in the same three places: picture,
        // background and text. The landscape grey is the one print_btn_layout() gives the buttons
        // at first.
        setIcon(h.startBtn, g_isHorizontal ? "S:printStartIcon_52.png" : "S:printStartIcon_unchecked_108.png");
        if (h.startBtn != nullptr) {
            lv_obj_set_style_bg_color(h.startBtn,
                                      g_isHorizontal ? lv_color_hex(0x3A3D42) : g_themeColorConfig.btnBgColor, 0);
        }
        setButtonText(h.startBtn, textKey);
    }
};

// The instance an event of the screen's objects belongs to.
StandardProgress &of(lv_event_t *e) { return *screenstate::of<StandardProgress>(lv_event_get_current_target(e)); }

// The shown instance, or null.
StandardProgress *shown() {
    // dynamic_cast gives null both for no current screen and for a screen of another class, so
    // callers need a single test.
    auto *screen = dynamic_cast<PrintWidget *>(g_currentWidget);
    return screen != nullptr ? screenstate::of<StandardProgress>(screen->get_current_obj()) : nullptr;
}

}  // namespace

// Reads the kept record directly and so works while no print screen is shown.
const PrintPageData &PrintWidget::pageRecord() { return kept().page; }

SCREEN_ROW(PrintWidget, EN_WIDGET_PRINT, "print")

PrintWidget::PrintWidget(short w, short hgt, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, hgt, false);
    m_header = new UiHeader();
    // The instance must be attached before anything is laid out, because the layout stores its
    // handles in it. begin() comes before initBody() and initHeader(), which read the file name
    // and texts from the page record.
    m_progress = screenstate::attach<StandardProgress>(m_root);
    const bool selected = m_progress->begin();
    initBody();
    initHeader();
    // Comes last: the poll writes to labels, bar and buttons, so their handles have to be in place
    // before the timer starts.
    m_timer = m_progress->finish(selected, ui_state_check_handler);
}

PrintWidget::~PrintWidget() {
    // The timer goes first. Its user data points at the instance, and a tick during the teardown
    // would reach widgets that are being closed.
    if (m_timer != nullptr) {
        lv_timer_pause(m_timer);
        lv_timer_del(m_timer);
    }
    m_progress->closeOnLeave();
    // m_progress is not deleted here, as it is attached to the root. Its label pointer is cleared
    // so that heaterLabel() and extraTick() cannot hand out or write a label of a screen that is
    // going away. The cast holds because the constructor attaches a StandardProgress.
    static_cast<StandardProgress *>(m_progress)->heaterCurrent = nullptr;
    delete m_header;
}

// These static accessors look up the shown instance on each call; with another screen up, the
// handles and overlays come back with null pointers.
PrintProgress::Handles PrintWidget::handles() { return shown() != nullptr ? shown()->h : PrintProgress::Handles(); }
PrintProgress::Overlays PrintWidget::overlays() {
    return shown() != nullptr ? shown()->overlays() : PrintProgress::Overlays();
}
lv_obj_t *PrintWidget::heaterLabel() { return shown() != nullptr ? shown()->heaterCurrent : nullptr; }

void PrintWidget::initHeader() {
    m_header->init(m_root, return_event_cb, m_progress->page.fileName.toStdString(), "");
    // Runs after init() so that the state of the print decides how the return button ends up,
    // rather than the header's defaults.
    m_progress->returnButtonByStatus();
}

void PrintWidget::initBody() {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    const int bodyH = m_height - headH;
    lv_obj_t *body = printscreen::body(m_root, m_width, m_height, headH);
    if (g_isHorizontal) {
        // At 800 wide the gap is 100 * 20 / 100 = 20 and the button column 166, which leaves
        // buttons 166 - 40 = 126 wide and 634 for the right side.
        const int gap = (m_width / 8) * 20 / 100;
        const int leftW = (m_width / 8) * 166 / 100;
        lv_obj_t *left = printscreen::area(body, leftW, bodyH);
        lv_obj_align(left, LV_ALIGN_LEFT_MID, 0, 0);
        lv_obj_set_flex_flow(left, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(left, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        // Three buttons share the height less four gaps; SPACE_EVENLY then spreads that rest
        // above, between and below them.
        print_btn_layout(static_cast<short>(leftW - 2 * gap), static_cast<short>((bodyH - 4 * gap) / 3), left);
        lv_obj_t *right = printscreen::area(body, m_width - leftW, bodyH);
        lv_obj_align(right, LV_ALIGN_RIGHT_MID, 0, 0);
        print_right_layout(right, m_width - leftW, bodyH);
    } else {
        const int gap = (m_height / 8) * 20 / 100;
        // The button row takes a quarter of the whole screen, not of the body. With 800 high and a
        // header of 60, the panel gets 800 - 60 - 200 - 20 = 520.
        const int panelH = m_height - headH - m_height / 4 - gap;
        lv_obj_t *panel = printscreen::area(body, m_width, panelH);
        lv_obj_align(panel, LV_ALIGN_TOP_MID, 0, 0);
        print_right_layout(panel, m_width, panelH);
        lv_obj_t *row = printscreen::area(body, m_width, m_height / 4);
        lv_obj_align(row, LV_ALIGN_BOTTOM_MID, 0, 0);
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        print_btn_layout(static_cast<short>((m_width - 3 * gap) / 3), static_cast<short>(m_height / 4 - gap), row);
    }
}

void PrintWidget::print_btn_layout(short btnW, short btnH, lv_obj_t *parent) {
    PrintProgress::Handles &h = m_progress->h;
    const bool wide = g_isHorizontal;
    // Icon, gap, text line and the gap above stay inside the button: in a low button the gaps give way
    // first (down to a twelfth of the height), then the icon.
    const int lineH = lv_font_get_line_height(printscreen::labelFont(parent));
    const int wantIcon = wide ? 2 * btnW / 5 : btnW * 68 / 100;
    // A landscape button 126 x 113 with a 20 pixel line wants an icon of 50; (113 - 20 - 50) / 2 =
    // 21 is capped, so the gap is 10 and the icon stays 50. At a height of 60 the middle term is
    // -5, so the gap falls to 60 / 12 = 5 and the icon to 60 - 10 - 20 = 30, which fills the
    // height exactly.
    const int gap = std::max(btnH / 12, std::min(wide ? 10 : 20, (btnH - lineH - wantIcon) / 2));
    const int iconSize = std::max(1, std::min(wantIcon, btnH - 2 * gap - lineH));
    // Each entry points at the field of the handles it fills, so the loop below can store the
    // buttons without knowing which one it is making.
    const struct {
        lv_obj_t **handle;
        const char *text;
        const char *img;
        lv_event_cb_t click;
    } buttons[] = {
        {&h.startBtn, "prntPageStart", wide ? "S:printStartIcon_52.png" : "S:printStartIcon_unchecked_108.png",
         startBtn_event_callback_print_cb},
        {&h.stopBtn, "prntPageStop", wide ? "S:printStopIcon_52.png" : "S:printStopIcon_unchecked_108.png",
         stopBtn_event_callback_print_cb},
        {&h.setBtn, "prntPageSet", wide ? "S:printSetParaIcon_52.png" : "S:printSetParaIcon_unchecked_108.png",
         setBtn_event_callback_print_cb},
    };
    for (const auto &b : buttons) {
        lv_obj_t *btn = lv_btn_create(parent);
        lv_obj_set_size(btn, btnW, btnH);
        lv_button_custom(btn, btnW, iconSize, btnW - 8, trKey(b.text).c_str(), 2, b.img, gap);
        // The gaps above are all the room there is above and below.
        lv_obj_set_style_pad_ver(btn, 0, 0);
        lv_obj_set_style_border_width(btn, 0, 0);
        if (wide) {
            lv_obj_set_style_bg_color(btn, lv_color_hex(0x3A3D42), 0);
            lv_obj_set_style_shadow_color(btn, g_themeColorConfig.bodyBgColor, 0);
            lv_obj_set_style_shadow_width(btn, static_cast<lv_coord_t>(iconSize / 16), 0);
            lv_obj_set_style_shadow_ofs_y(btn, static_cast<lv_coord_t>(iconSize / 16), 0);
        }
        lv_obj_add_event_cb(btn, b.click, LV_EVENT_CLICKED, nullptr);
        // Press and release share one callback, which tells them apart by the event code.
        lv_obj_add_event_cb(btn, select_pre_rel_btn_event_cb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, select_pre_rel_btn_event_cb, LV_EVENT_RELEASED, nullptr);
        *b.handle = btn;
    }
    // Stop starts out locked, and restoreButtons() may open it again for a print already under
    // way. Both need the handles from the loop, and in the other order a paused print would come
    // back with stop disabled.
    PrintProgress::setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
    m_progress->restoreButtons();
}

namespace {

// The UTF-8 bytes are a temporary that lasts until the end of the call; that is enough because
// lv_label_set_text() copies the text.
lv_obj_t *textLabel(lv_obj_t *parent, const QString &text) {
    lv_obj_t *l = lv_label_create(parent);
    lv_obj_add_style(l, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(l, text.toUtf8().constData());
    return l;
}

// The model's area at (x, y) in the box: the bed at its foot, the preview over it and the error line, one
// scrolling line clear of the bed.
void buildModelArea(lv_obj_t *box, PrintProgress::Handles &h, int x, int y, int modelW, int modelH) {
    lv_obj_t *model = printscreen::area(box, modelW, modelH);
    lv_obj_align(model, LV_ALIGN_TOP_LEFT, static_cast<lv_coord_t>(x), static_cast<lv_coord_t>(y));
    // LVGL draws later children over earlier ones, so the order of creation here puts the bed at
    // the back, then the preview, then the error line.
    lv_obj_t *bed = lv_img_create(model);
    lv_img_set_src(bed, "S:printingModelBed_409_101.png");
    lv_obj_img_png_set_zoom(bed, "S:printingModelBed_409_101.png", static_cast<unsigned>(modelW),
                            static_cast<unsigned>(modelH / 3));
    // Sizes in LVGL are worked out lazily; without this update the height read next could still be
    // the one from before the picture was set.
    lv_obj_update_layout(bed);
    // The scaled bed drawn at the area's foot (the picture scales about its middle).
    const int bedH = lv_obj_get_height(bed);
    // LVGL zoom counts in 256ths, so 256 is full size. The object keeps its unscaled height: a bed
    // 100 high at zoom 128 is drawn 50 high in the middle of its 100 pixels, and moving it down by
    // (100 - 50) / 2 = 25 puts the drawn edge on the foot of the area.
    const int drawnBedH = bedH * lv_img_get_zoom(bed) / 256;
    lv_obj_align(bed, LV_ALIGN_BOTTOM_MID, 0, static_cast<lv_coord_t>((bedH - drawnBedH) / 2));
    h.preview = lv_img_create(model);
    lv_obj_center(h.preview);
    // Replaces the default limits in Handles, so the preview is fitted to the area really built.
    h.previewW = static_cast<unsigned>(modelW);
    h.previewH = static_cast<unsigned>(modelH);
    // Over the model's area, clear of the bed and the heater column (on more lines where its text is long).
    h.errorLabel = textLabel(model, "");
    lv_obj_set_width(h.errorLabel, static_cast<lv_coord_t>(modelW));
    lv_label_set_long_mode(h.errorLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_align(h.errorLabel, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_style_text_color(h.errorLabel, lv_color_hex(0xFF0000), 0);
    // Moving up by half the drawn bed centres the line in the space above the bed instead of in
    // the whole area.
    lv_obj_align(h.errorLabel, LV_ALIGN_CENTER, 0, static_cast<lv_coord_t>(-drawnBedH / 2));
    lv_obj_add_flag(h.errorLabel, LV_OBJ_FLAG_HIDDEN);
}

// The heater column at the box's right: the set temperature and the reading, each under its caption, four
// lines 24 apart about the middle of the space below top where the box has room. Returns the reading's label.
lv_obj_t *buildHeaterColumn(lv_obj_t *box, int boxH, int top, int columnW, int inset, int lineH) {
    KLController::initAutoFeed();
    const QString reading = KLController::getPreHeatCurValue();
    // Without a plausible reading the column shows dashes rather than the kept text; the poll
    // writes over them once it has a good value.
    const QString current = plausible(reading) ? reading + "℃" : QString("---");
    qCDebug(lcGui) << "void PrintWidget::print_right_layout(lv_obj_t*, int, int)" << ", strTemp is " << current;
    // Captions and values alternate, and the current reading must stay last, because the label of
    // the last row is the one returned for the poll to update.
    const QString rows[] = {
        QString::fromStdString(trKey("PreHeatTemperature")),
        QString::number(double(readPrintParamater().PreHeatTemperature), 'g', 6) + " ℃",
        QString::fromStdString(trKey("PreHeatPreTemperature")),
        current,
    };
    // A box 268 high with top 26 has 236 to share, so the step is 24 and the first line starts at
    // 26 + (236 - 96) / 2 = 96. At 110 high there are 78 left, the step shrinks to 19 and the
    // lines start at 27.
    const int step = std::min(24, (boxH - top - 6) / 4);
    const int first = top + (boxH - top - 6 - 4 * step) / 2;
    lv_obj_t *last = nullptr;
    int i = 0;
    for (const QString &text : rows) {
        lv_obj_t *l = textLabel(box, text);
        // The label is no taller than its step, so in a low box a line is cut off rather than
        // running into the next one. What is left of the step is split above and below it.
        lv_obj_set_size(l, static_cast<lv_coord_t>(columnW - inset), static_cast<lv_coord_t>(std::min(step, lineH)));
        lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL_CIRCULAR);
        lv_obj_align(l, LV_ALIGN_TOP_RIGHT, static_cast<lv_coord_t>(-inset),
                     static_cast<lv_coord_t>(first + i * step + (step - std::min(step, lineH)) / 2));
        last = l;
        ++i;
    }
    return last;
}

}  // namespace

void PrintWidget::print_right_layout(lv_obj_t *panel, int w, int hgt) {
    // Needed as StandardProgress here because the heater label is not among the shared handles.
    StandardProgress &p = *static_cast<StandardProgress *>(m_progress);
    PrintProgress::Handles &h = p.h;
    const bool wide = g_isHorizontal;
    const bool heater = readPrintParamater().PreHeatSwitch;
    // For the box width below, 800 x 480 in landscape gives a column w of 634 and a gap of 20. The
    // rule yields 8 * 51 = 408, less than 634 - 40 = 594, so the box is 594 wide. The outer
    // minimum keeps it within w on any screen.
    const int gap = wide ? (m_width / 8) * 20 / 100 : (m_height / 8) * 20 / 100;
    // The landscape width rule is made for wide panels; on a narrow one the box takes the column.
    const int boxW = std::min(wide ? std::max((m_width / 100) * ((m_width / 8 - 100) / 4 + 51), w - 2 * gap)
                                   : m_width - 2 * gap,
                              w);
    // A share of the whole screen height, not of the panel: 480 gives 268 in landscape and 800
    // gives 280 in portrait.
    const int boxH = wide ? m_height * 56 / 100 : 7 * m_height / 20;
    const int lineH = lv_font_get_line_height(printscreen::labelFont(panel));
    // The model, the volume and the heater in one box.
    lv_obj_t *box = printscreen::blackBox(panel, boxW, boxH, 28, 2, 0x3A3D42);
    lv_obj_align(box, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(wide ? gap : 0));

    // Inside the box: the volume (and in landscape the time left) along the top, the heater column at the
    // right, and the model's area in what is left, the bed at its foot. No text lies on a picture.
    const int inset = 10;
    const int topLine = 6 + lineH;
    // With no heater the column is 0 wide and the model's area takes its place. In a narrow box
    // the column gets at most half.
    const int heaterW = heater ? std::min(120, boxW / 2) : 0;
    const int modelTop = topLine + 2;
    h.volumeLabel = textLabel(box, p.page.usedVolumeText);
    lv_obj_align(h.volumeLabel, LV_ALIGN_TOP_LEFT, static_cast<lv_coord_t>(inset), 6);
    // In portrait the time left is created by print_layerTxt_layout() instead, so remainLabel is
    // filled once in either layout.
    if (wide) {
        h.remainLabel = textLabel(box, p.page.remainTimeText);
        lv_obj_align(h.remainLabel, LV_ALIGN_TOP_RIGHT, static_cast<lv_coord_t>(-inset), 6);
    }
    // The lower limit of 1 keeps the height positive when the box is hardly taller than its line
    // of text.
    buildModelArea(box, h, inset, modelTop, boxW - heaterW - 2 * inset, std::max(1, boxH - modelTop - inset));
    if (heater) {
        // In landscape the time left fills the top right corner, so the column starts below it; in
        // portrait that corner is free and it starts at 6.
        p.heaterCurrent = buildHeaterColumn(box, boxH, wide ? topLine : 6, heaterW, inset, lineH);
    }

    h.bar = lv_bar_create(panel);
    lv_obj_set_size(h.bar, static_cast<lv_coord_t>(wide ? w - 2 * gap : boxW),
                    static_cast<lv_coord_t>(wide ? (m_width / 8) * 32 / 100 : (m_height / 8) * 28 / 100));
    lv_bar_set_range(h.bar, 0, 100);
    lv_bar_set_value(h.bar, 0, LV_ANIM_OFF);
    lv_obj_clear_flag(h.bar, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_clear_flag(h.bar, LV_OBJ_FLAG_SCROLLABLE);
    // Besides placing the bar, this call brings its layout up to date, and the bar's height read
    // for areaH relies on that.
    lv_obj_align_to(h.bar, box, LV_ALIGN_OUT_BOTTOM_MID, 0, static_cast<lv_coord_t>(gap));

    const int areaW = wide ? w : m_width - 2 * gap;
    // What the box, the bar and three gaps leave of the panel, but at least 30, so the texts keep
    // some height in a low panel.
    const int areaH = std::max(30, hgt - boxH - lv_obj_get_height(h.bar) - 3 * gap);
    lv_obj_t *area = printscreen::area(panel, areaW, areaH);
    lv_obj_align(area, LV_ALIGN_BOTTOM_LEFT, static_cast<lv_coord_t>(wide ? 0 : gap), 0);
    print_layerTxt_layout(area, areaW, areaH);
}

void PrintWidget::print_layerTxt_layout(lv_obj_t *area, int w, int hgt) {
    PrintProgress &p = *m_progress;
    PrintProgress::Handles &h = p.h;
    // Unlike textLabel(), this one scrolls text wider than its label, as the translated captions
    // vary in length.
    const auto label = [](lv_obj_t *parent, const QString &text) {
        lv_obj_t *l = lv_label_create(parent);
        lv_obj_add_style(l, &ui_theme_style[UiStyle::Label], 0);
        lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL_CIRCULAR);
        lv_label_set_text(l, text.toUtf8().constData());
        return l;
    };
    // Two decimals, so the default thickness reads "0.05mm".
    const QString thickness = QString::fromStdString(trKey("prntPageThickness")) + ":" +
                              QString::number(double(p.page.layerThickness), 'f', 2) + "mm";
    const QString layers = QString::fromStdString(trKey("prntPageLayerSum")) + ":" +
                           printformat::layers(p.page.curLayer, p.page.totalLayer);
    if (g_isHorizontal) {
        // The 22 is the divider's 2 pixels with 10 free on each side: a width of 634 gives two
        // labels of 306.
        const int rowW = (w - 22) / 2;
        h.thicknessLabel = label(area, thickness);
        lv_obj_set_width(h.thicknessLabel, static_cast<lv_coord_t>(rowW));
        lv_obj_align(h.thicknessLabel, LV_ALIGN_LEFT_MID, 0, 0);
        lv_obj_t *divider = lv_obj_create(area);
        lv_obj_remove_style_all(divider);
        lv_obj_set_size(divider, 2, static_cast<lv_coord_t>((10 * m_height / 48) * 36 / 100));
        lv_obj_set_style_bg_color(divider, lv_color_hex(0x3A3D42), 0);
        lv_obj_set_style_bg_opa(divider, LV_OPA_COVER, 0);
        lv_obj_center(divider);
        h.layerLabel = label(area, layers);
        lv_obj_set_width(h.layerLabel, static_cast<lv_coord_t>(rowW));
        lv_obj_align(h.layerLabel, LV_ALIGN_RIGHT_MID, 0, 0);
        return;
    }
    const int rowW = (w - 10) / 2;
    // An area up to 100 high is halved so that both rows fit, for example 80 into 40 and 40; a
    // taller one keeps rows of 50.
    const int rowH = hgt <= 100 ? hgt / 2 : 50;
    h.thicknessLabel = label(area, thickness);
    lv_obj_set_size(h.thicknessLabel, static_cast<lv_coord_t>(rowW), static_cast<lv_coord_t>(rowH));
    lv_obj_align(h.thicknessLabel, LV_ALIGN_TOP_LEFT, 0, 0);
    // A caption whose text stays fixed, so no handle is kept; its value is remainLabel in the row
    // beneath.
    lv_obj_t *required = label(area, QString::fromStdString(trKey("prntPageRequiredTime")));
    lv_obj_set_width(required, static_cast<lv_coord_t>(rowW));
    lv_obj_align(required, LV_ALIGN_TOP_RIGHT, 0, 0);
    h.layerLabel = label(area, layers);
    lv_obj_set_size(h.layerLabel, static_cast<lv_coord_t>(rowW), static_cast<lv_coord_t>(rowH));
    lv_obj_align(h.layerLabel, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    h.remainLabel = label(area, p.page.remainTimeText);
    // Placed relative to the layer label, which therefore has to be sized and aligned first.
    lv_obj_align_to(h.remainLabel, h.layerLabel, LV_ALIGN_OUT_RIGHT_TOP, 30, 0);
}

void PrintWidget::ui_state_check_handler(lv_timer_t *timer) {
    // The callback is static, so the instance travels in the timer's user data, where finish() put
    // it.
    static_cast<StandardProgress *>(timer->user_data)->ui_state_check(timer);
}

// This and the three button callbacks are static too; of() gets the instance from the object the
// callback is registered on, and PrintProgress does the work.
void PrintWidget::return_event_cb(lv_event_t *e) { of(e).onReturn(); }

void PrintWidget::startBtn_event_callback_print_cb(lv_event_t *e) { of(e).onStart(e); }

void PrintWidget::stopBtn_event_callback_print_cb(lv_event_t *e) { of(e).onStop(e); }

void PrintWidget::setBtn_event_callback_print_cb(lv_event_t *e) { of(e).onParameters(e); }

// Portrait buttons swap to their pressed pictures; landscape has no pressed 52-pixel pictures, so a pressed
// landscape button takes the pressed background colour instead. The start button showing pause is left alone.
void PrintWidget::select_pre_rel_btn_event_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    const bool down = lv_event_get_code(e) == LV_EVENT_PRESSED;
    const StandardProgress &p = of(e);
    const PrintProgress::Handles &h = p.h;
    const PrintState state = printStateOf(p.curPrintState);
    // In the other states the button may show the pause picture, and the swap at release would put
    // the start picture over it. The landscape colour of a running print would be lost in the same
    // way.
    if (btn == h.startBtn && state != PrintState::General && state != PrintState::Paused) {
        return;
    }
    if (g_isHorizontal) {
        // Release goes back to the grey the buttons were built with, not to the theme's button
        // colour.
        lv_obj_set_style_bg_color(btn, down ? g_themeColorConfig.btnCheckedBgColor : lv_color_hex(0x3A3D42), 0);
        return;
    }
    // Whatever is neither start nor stop counts as the parameter button. A pressed stop button,
    // for instance, becomes "S:printStopIcon_checked_108.png".
    const char *name = btn == h.startBtn ? "printStartIcon" : btn == h.stopBtn ? "printStopIcon" : "printSetParaIcon";
    const std::string src = std::string("S:") + name + (down ? "_checked_108.png" : "_unchecked_108.png");
    PrintProgress::setIcon(btn, src.c_str());
}
