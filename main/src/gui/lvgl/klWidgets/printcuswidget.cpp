/*
 * Builds the print screen's buttons, preview, time row and layer texts, and ties them to a
 * CusProgress attached to the screen's root. The build functions store the objects they make in
 * m_progress->h and fill the texts from its page record. After that the callbacks and the timer
 * handler mostly look up the progress object and hand the event on to it. The constructor's order
 * matters: attach the progress, begin(), build body and header, then finish(), which gets the poll
 * handler and returns the timer. The page record outlives the screen, so a new instance can show a
 * running print again.
 */
#include "klWidgets/printcuswidget.h"

#include <algorithm>

#include "klWidgets/settingmenuparts.h"
#include "customcontrols.h"
#include "guiglobals.h"
#include "klWidgets/printformats.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "widgetsctr.h"

using printscreen::trKey;

namespace {

// Given both to the kept record and to the progress object, so the two start from the same text.
const char kInitialRemainText[] = "00h00m";

// Kept across the screen's instances: the page record and the please-wait overlay.
struct CusKept : PrintKept {
    CusKept() : PrintKept(kInitialRemainText) {}
};

// Also called to initialise the global printCusPageData, so it may run before main() and must not
// need LVGL to be up.
PrintKept &kept() {
    return screenKept<CusKept>();
}

// One per screen instance, on its root.
class CusProgress : public PrintProgress {
public:
    CusProgress()
        : PrintProgress(kept(), EN_WIDGET_CUS_PRINT, EN_WIDGET_PRINT_CUSTOM_PARA_SET, kInitialRemainText, true,
                        "PrintCusWidget") {}

protected:
    // While printing, the start button offers pause. Stop is disabled at opacity 153 of 255 (60 %)
    // and the header's return button at 76 of 255 (about 30 %), so the job has to be paused before
    // it can be stopped or left from here.
    void printStartStateWidgetStyle() override {
        setIcon(h.startBtn, "S:printPauseIcon_unchecked.png");
        setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    }
    // Stop opens up once the pause is complete: in the Pausing state it stays at 153 and disabled,
    // in the other states that come here it is 255 and enabled. Return stays locked in both cases.
    void printPausedStateWidgetStyle() override {
        setIcon(h.startBtn, "S:printStartIcon_unchecked.png");
        const bool pausing = printStateOf(curPrintState) == PrintState::Pausing;
        setPrintBottonEnableAndOpa(h.stopBtn, pausing ? 153 : 255, !pausing);
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    }
    // Locks the three buttons of the left column. Unlike the two styles above it leaves the
    // header's return button as it is.
    void printStopStateWidgetStyle() override {
        setIcon(h.startBtn, "S:printStartIcon_unchecked.png");
        setPrintBottonEnableAndOpa(h.startBtn, 153, false);
        setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
        setPrintBottonEnableAndOpa(h.setBtn, 153, false);
    }
    // Files chosen or downloaded on the printer ask; cloud and LAN prints start with the file's own.
    bool asksParameterSource(int type) const override { return type == 0 || type == 3; }
};

// The instance an event of the screen's objects belongs to.
PrintProgress &of(lv_event_t *e) { return *screenstate::of<CusProgress>(lv_event_get_current_target(e)); }

// Takes whatever is not LV_EVENT_PRESSED as a release. That fits its callers, which are registered
// for PRESSED and RELEASED; a further event code would show the released look.
void setPressedLook(lv_obj_t *btn, lv_event_code_t code, const char *pressed, const char *released) {
    const bool down = code == LV_EVENT_PRESSED;
    PrintProgress::setIcon(btn, down ? pressed : released);
    printscreen::pressedLook(btn, down);
}

lv_obj_t *textLabel(lv_obj_t *parent, const QString &text) {
    lv_obj_t *l = lv_label_create(parent);
    lv_obj_add_style(l, &ui_theme_style[UiStyle::Label], 0);
    // The UTF-8 bytes are a temporary that ends with this statement. That is enough, as
    // lv_label_set_text copies the text.
    lv_label_set_text(l, text.toUtf8().constData());
    return l;
}

// The preview area at the box's top (the picture is scaled to fit it), the volume over it and the error line.
void buildPreview(lv_obj_t *box, PrintProgress &p, int boxW, int boxH) {
    PrintProgress::Handles &h = p.h;
    // Leaves at least 40 pixels of the box for the time row: a box 170 high gives min(100, 130) =
    // 100, one 120 high gives 80.
    const int areaH = std::min(100, boxH - 40);
    lv_obj_t *previewArea = printscreen::area(box, boxW, areaH);
    lv_obj_align(previewArea, LV_ALIGN_TOP_MID, 0, 0);
    h.preview = lv_img_create(previewArea);
    lv_obj_center(h.preview);
    h.previewW = static_cast<unsigned>(boxW);
    h.previewH = static_cast<unsigned>(areaH);
    // The text comes from the page record, so a screen opened again during a print starts with the
    // last known volume.
    h.volumeLabel = textLabel(box, p.page.usedVolumeText);
    lv_obj_align(h.volumeLabel, LV_ALIGN_TOP_LEFT, 6, 4);
    // Created after the preview area and so drawn over the picture. It starts empty and hidden;
    // whoever sets a text must also clear the hidden flag.
    h.errorLabel = textLabel(box, "");
    lv_obj_set_size(h.errorLabel, static_cast<lv_coord_t>(boxW - 8), 28);
    lv_label_set_long_mode(h.errorLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_text_color(h.errorLabel, lv_color_hex(0xFF0000), 0);
    lv_obj_center(h.errorLabel);
    lv_obj_add_flag(h.errorLabel, LV_OBJ_FLAG_HIDDEN);
}

// Used time, percentage and time left over the bar at the box's foot; the two times told apart by their
// clock marks. A box narrower than the three (portrait) shares its row out and writes the times smaller.
void buildTimeRow(lv_obj_t *box, PrintProgress &p, int boxW, const lv_font_t *font) {
    PrintProgress::Handles &h = p.h;
    // The row is boxW - 4 wide and the percentage takes 50 of it; the two time groups share the
    // rest. With boxW 218 that is (218 - 4 - 50) / 2 = 82, so narrow is true; a box of 232 or more
    // would give the full 89.
    const int groupW = std::min(89, (boxW - 4 - 50) / 2);
    const bool narrow = groupW < 89;
    // The smaller font may not be loaded; the column's own font then stands in, and timeH below
    // follows whichever was taken.
    const lv_font_t *timeFont = narrow && ui_freetype_font[1].font != nullptr ? ui_freetype_font[1].font : font;
    // The times are as high as their font's line, so no line is cut.
    const lv_coord_t timeH = lv_font_get_line_height(timeFont);
    // The extra 12 pixels hold the bar, 10 high at the row's foot, and a gap of 2 between it and
    // the times.
    lv_obj_t *row = printscreen::area(box, boxW - 4, timeH + 12);
    lv_obj_align(row, LV_ALIGN_BOTTOM_MID, 0, -2);
    const auto timeGroup = [&](const char *icon, lv_align_t align) {
        lv_obj_t *group = printscreen::area(row, groupW, timeH);
        lv_obj_align(group, align, 0, 0);
        lv_obj_t *mark = lv_img_create(group);
        lv_img_set_src(mark, icon);
        lv_obj_align(mark, LV_ALIGN_LEFT_MID, 0, 0);
        lv_obj_t *text = textLabel(group, p.page.remainTimeText);
        lv_obj_set_style_text_font(text, timeFont, 0);
        // 11 pixels at the left stay free for the clock mark: a group 82 wide leaves 71 for the
        // time, set flush right.
        lv_obj_set_size(text, static_cast<lv_coord_t>(groupW - 11), timeH);
        lv_obj_set_style_text_align(text, LV_TEXT_ALIGN_RIGHT, 0);
        lv_obj_align(text, LV_ALIGN_RIGHT_MID, 0, 0);
        return text;
    };
    h.usedTimeLabel = timeGroup("S:printUsedTimeIcon.png", LV_ALIGN_TOP_LEFT);
    h.percentLabel = textLabel(row, "0.0%");
    lv_obj_set_size(h.percentLabel, 50, timeH);
    lv_obj_set_style_text_font(h.percentLabel, timeFont, 0);
    lv_obj_set_style_text_align(h.percentLabel, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_style_text_color(h.percentLabel, lv_color_hex(0x42BDD8), 0);
    lv_obj_align(h.percentLabel, LV_ALIGN_TOP_MID, 0, 0);
    h.remainLabel = timeGroup("S:printLeftTimeIcon.png", LV_ALIGN_TOP_RIGHT);
    h.bar = lv_bar_create(row);
    // 160 wide, or 10 pixels in from both box edges when the box is narrower: boxW 150 gives 130.
    lv_obj_set_size(h.bar, std::min<lv_coord_t>(160, static_cast<lv_coord_t>(boxW - 20)), 10);
    lv_bar_set_range(h.bar, 0, 100);
    lv_bar_set_value(h.bar, 0, LV_ANIM_OFF);
    // The bar only displays. Without the two flags it takes no touch and cannot be scrolled.
    lv_obj_clear_flag(h.bar, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_clear_flag(h.bar, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(h.bar, LV_ALIGN_BOTTOM_MID, 0, 0);
}

// Thickness and layers, one under the other with a divider of dividerLength between them.
void buildLayerText(lv_obj_t *text, PrintProgress &p, int columnW, int rowH, int dividerLength) {
    PrintProgress::Handles &h = p.h;
    // The parent is a flex column, so the order of creation is the order on screen: thickness,
    // divider, layers.
    const auto textRow = [&](const QString &t) {
        lv_obj_t *l = textLabel(text, t);
        lv_obj_set_size(l, static_cast<lv_coord_t>(columnW - 8), static_cast<lv_coord_t>(rowH));
        lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL_CIRCULAR);
        lv_obj_set_style_text_align(l, LV_TEXT_ALIGN_CENTER, 0);
        settingmenu::fitText(l, rowH);  // a long caption in smaller letters; its value keeps its length
        return l;
    };
    // Two decimals in millimetres: a layer thickness of 0.05 is written as the caption followed by
    // ":0.05mm".
    h.thicknessLabel = textRow(QString::fromStdString(trKey("prntPageThickness")) + ":" +
                               QString::number(double(p.page.layerThickness), 'f', 2) + "mm");
    lv_obj_t *divider = lv_obj_create(text);
    // Drops the theme's padding, border and background, which would spoil an object one pixel
    // high. The line's colour and opacity must therefore be set by hand.
    lv_obj_remove_style_all(divider);
    lv_obj_set_size(divider, static_cast<lv_coord_t>(dividerLength), 1);
    lv_obj_set_style_bg_color(divider, lv_color_hex(0x576373), 0);
    lv_obj_set_style_bg_opa(divider, LV_OPA_COVER, 0);
    h.layerLabel = textRow(QString::fromStdString(trKey("prntPageLayerSum")) + ":" +
                           printformat::layers(p.page.curLayer, p.page.totalLayer));
}

}  // namespace

// A reference to the kept record, not a copy: a write through it changes what the next instance of
// the screen is built from.
PrintPageData &printCusPageData = kept().page;

SCREEN_ROW(PrintCusWidget, EN_WIDGET_CUS_PRINT, "print_custom")

PrintCusWidget::PrintCusWidget(short w, short hgt, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, hgt, false);
    m_header = new UiHeader();
    // Has to come before initBody() and initHeader(): the builders write into the progress
    // object's handles, and the buttons' callbacks find it through the root.
    m_progress = screenstate::attach<CusProgress>(m_root);
    const bool selected = m_progress->begin();
    initBody();
    initHeader();
    // Last, because the poll works on the handles, which are now filled. The result of begin() is
    // passed on to it.
    m_timer = m_progress->finish(selected, ui_state_check_handler);
}

PrintCusWidget::~PrintCusWidget() {
    // The timer goes first: its user data is the progress object, which must not be polled while
    // the screen is being taken down.
    if (m_timer != nullptr) {
        lv_timer_pause(m_timer);
        lv_timer_del(m_timer);
    }
    // Needs the progress object alive. That object belongs to the root it was attached to, so it
    // is not deleted here.
    m_progress->closeOnLeave();
    delete m_header;
}

PrintCusWidget::View PrintCusWidget::view() {
    // The cast gives null when another screen is current, and the caller then gets a view of null
    // pointers.
    auto *shown = dynamic_cast<PrintCusWidget *>(g_currentWidget);
    if (shown == nullptr) {
        return View{};
    }
    const PrintProgress::Handles &h = shown->m_progress->h;
    const PrintProgress::Overlays o = shown->m_progress->overlays();
    // Filled by position, so the order must match the fields of View. They are all lv_obj_t
    // pointers, so the compiler would not notice two that were swapped.
    return View{h.startBtn,     h.stopBtn,    h.setBtn,         h.volumeLabel,  h.remainLabel, h.usedTimeLabel,
                h.percentLabel, h.layerLabel, h.thicknessLabel, h.errorLabel,   h.bar,         o.loading,
                o.pleaseWait,   o.paraBox,    o.oneBtnBox,      o.stopBox,      h.preview};
}

void PrintCusWidget::initHeader() {
    m_header->init(m_root, return_event_cb, m_progress->page.fileName.toStdString(), "");
    // Follows init(), which sets up the header whose return button is adjusted here to the state
    // of the print.
    m_progress->returnButtonByStatus();
}

void PrintCusWidget::initBody() {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    const int bodyH = m_height - headH;
    // The division by 8 comes first and truncates. A width of 480 gives 60, so gap = 60 * 20 / 100
    // = 12 and leftW = 60 * 222 / 100 = 133; a width of 320 gives 8 and 88.
    const int gap = (m_width / 8) * 20 / 100;
    const int leftW = (m_width / 8) * 222 / 100;

    lv_obj_t *body = printscreen::body(m_root, m_width, m_height, headH);
    lv_obj_t *left = printscreen::area(body, leftW, bodyH);
    lv_obj_align(left, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_set_flex_flow(left, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(left, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // Three buttons and four gaps share the height: with gap 12 and a body of 280 that is (280 -
    // 48) / 3 = 77 for a button, and its width is 133 - 24 = 109.
    buildButtons(left, leftW - 2 * gap, (bodyH - 4 * gap) / 3);

    lv_obj_t *right = printscreen::area(body, m_width - leftW, bodyH);
    lv_obj_align(right, LV_ALIGN_RIGHT_MID, 0, 0);
    buildPanel(right, m_width - leftW, bodyH);
}

void PrintCusWidget::buildButtons(lv_obj_t *column, int btnW, int btnH) {
    // In portrait the icon follows the button's width: 72 gives 72 * 68 / 100 = 48. The loop below
    // also caps it at the button's shorter side, so 67 becomes 60 on a button 60 high.
    const int iconSize = g_isHorizontal ? 67 : btnW * 68 / 100;
    PrintProgress::Handles &h = m_progress->h;
    const struct {
        // The address of the field in Handles, so the loop can store the button it made where the
        // progress object looks for it.
        lv_obj_t **handle;
        const char *img;
        lv_event_cb_t click;
        lv_event_cb_t pressRelease;
    } buttons[] = {
        {&h.startBtn, "S:printStartIcon_unchecked.png", startBtn_event_callback_print_cb, startBtn_event_pre_rel_print_cb},
        {&h.stopBtn, "S:printStopIcon_unchecked.png", stopBtn_event_callback_print_cb, stopBtn_event_pre_rel_print_cb},
        {&h.setBtn, "S:printSetParaIcon_unchecked.png", setBtn_event_callback_print_cb, setBtn_event_pre_rel_print_cb},
    };
    for (const auto &b : buttons) {
        lv_obj_t *btn = lv_btn_create(column);
        lv_obj_set_size(btn, static_cast<lv_coord_t>(btnW), static_cast<lv_coord_t>(btnH));
        lv_button_custom(btn, btnW, std::min(iconSize, std::min(btnW, btnH)), 0, nullptr, 1, b.img, 0);
        lv_obj_set_style_radius(btn, 2, 0);
        lv_obj_set_style_border_width(btn, 0, 0);
        lv_obj_set_style_shadow_width(btn, 0, 0);
        // No user data is passed: the callbacks get the progress object from the event's object
        // through of().
        lv_obj_add_event_cb(btn, b.click, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(btn, b.pressRelease, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, b.pressRelease, LV_EVENT_RELEASED, nullptr);
        *b.handle = btn;
    }
    // Stop starts disabled, as there may be no print to stop. restoreButtons() must come after
    // this and after the loop, since it needs the handles and has the last word on the looks.
    PrintProgress::setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
    // Back from the parameter list during a print: the buttons as the print stands.
    m_progress->restoreButtons();
}

void PrintCusWidget::buildPanel(lv_obj_t *column, int columnW, int columnH) {
    PrintProgress &p = *m_progress;
    const int boxW = std::min(218, columnW - 4);
    // Thickness and layers stand one above the other: side by side they need more than a 320-wide screen's
    // column gives them. The box leaves the two lines their height.
    const lv_font_t *font = printscreen::labelFont(column);
    const int rowH = lv_font_get_line_height(font) + 2;
    // Two text rows, the divider of 1 and 6 pixels to spread between them. A font line of 20 gives
    // rowH 22 and textH 51.
    const int textH = 2 * rowH + 7;
    // With textH 51 a column 280 high gets the full 170, while one 200 high gets 200 - 51 - 6 =
    // 143, and the text area below then takes 200 - 143 - 4 = 53.
    const int boxH = std::min(170, columnH - textH - 6);
    lv_obj_t *box = printscreen::blackBox(column, boxW, boxH, 13, 1, 0x576373);
    lv_obj_align(box, LV_ALIGN_TOP_MID, 0, 2);
    buildPreview(box, p, boxW, boxH);
    buildTimeRow(box, p, boxW, font);

    lv_obj_t *text = printscreen::area(column, columnW, std::max(textH, columnH - boxH - 4));
    lv_obj_align(text, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    lv_obj_set_flex_flow(text, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(text, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // The divider's length follows the screen's height: 320 gives 3200 / 48 = 66 and 66 * 36 / 100
    // = 23, 480 gives 36.
    buildLayerText(text, p, columnW, rowH, (10 * m_height / 48) * 36 / 100);
}

void PrintCusWidget::ui_state_check_handler(lv_timer_t *timer) {
    // The user data must have been stored as a PrintProgress pointer, as the cast from void checks
    // nothing.
    static_cast<PrintProgress *>(timer->user_data)->ui_state_check(timer);
}

void PrintCusWidget::return_event_cb(lv_event_t *e) { of(e).onReturn(); }

void PrintCusWidget::startBtn_event_callback_print_cb(lv_event_t *e) { of(e).onStart(e); }

void PrintCusWidget::stopBtn_event_callback_print_cb(lv_event_t *e) { of(e).onStop(e); }

void PrintCusWidget::setBtn_event_callback_print_cb(lv_event_t *e) { of(e).onParameters(e); }

void PrintCusWidget::startBtn_event_pre_rel_print_cb(lv_event_t *e) {
    // The state is read anew at press and at release. Only Printing shows the pause icons; the
    // states on the way to a pause or a stop show the start icons.
    const bool pause = printStateOf(of(e).curPrintState) == PrintState::Printing;
    setPressedLook(lv_event_get_target(e), lv_event_get_code(e),
                   pause ? "S:printPauseIcon_checked.png" : "S:printStartIcon_checked.png",
                   pause ? "S:printPauseIcon_unchecked.png" : "S:printStartIcon_unchecked.png");
}

void PrintCusWidget::stopBtn_event_pre_rel_print_cb(lv_event_t *e) {
    setPressedLook(lv_event_get_target(e), lv_event_get_code(e), "S:printStopIcon_checked.png",
                   "S:printStopIcon_unchecked.png");
}

void PrintCusWidget::setBtn_event_pre_rel_print_cb(lv_event_t *e) {
    setPressedLook(lv_event_get_target(e), lv_event_get_code(e), "S:printSetParaIcon_checked.png",
                   "S:printSetParaIcon_unchecked.png");
}
