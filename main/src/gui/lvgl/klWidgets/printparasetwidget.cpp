/*
 * Shows the print parameters as slider rows and edits them in one copy that outlives the screen.
 * Building the screen fills that copy through loadItems, lays out one row per record and registers
 * each row's controls under the parameter's number. A drag or a step ends in sliderMoved, which
 * renews the value text and hands the position to changePrintParaValue. Edits stay in the copy
 * until OK or the leave box calls save; reset goes past the copy and asks for a rebuild. The
 * constructor's steps depend on each other: state and sizes first, then the values, then the rows.
 */
#include "klWidgets/printparasetwidget.h"

#include <QDebug>
#include <QList>
#include <QVariantMap>

#include <array>
#include <map>

#include "customcontrols.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "config/printparadata.h"
#include "klWidgets/printparaitems.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_theme.h"
#include "widgetsctr.h"
#include "logging.h"

using printscreen::closeBox;
using printscreen::fromButton;
using printscreen::openBox;
using printscreen::trKey;

// What one built screen owns, attached to its root object. LVGL keeps a pointer to an added style,
// so bodyStyle must live as long as the body; a local in initBody would dangle.
struct PrintParaSetWidget::State {
    lv_obj_t *paraSet_msgBox = nullptr;  // the open leave-without-saving box on the top layer, or null
    QList<QVariantMap> items;
    // "-", slider and "+" of each row shown, by optionIndex.
    std::map<int, std::array<lv_obj_t *, 3>> rowControls;
    lv_obj_t *okBtn = nullptr;
    lv_obj_t *resetBtn = nullptr;
    lv_style_t bodyStyle;
    State() { lv_style_init(&bodyStyle); }
    ~State() { lv_style_reset(&bodyStyle); }
};

namespace {

// The values being edited (the exposure in seconds), and the flags, live across visits.
PrintParaData paraData;
// Raised by a slider move or step, lowered by save, reset and the leave box. While it is down, OK
// writes nothing and return leaves without asking.
bool isChangedValue = false;
// Raised by a reset, lowered by save and return. It keeps a second press on reset from writing the
// factory values again when nothing was edited in between.
bool isReset = false;
int para_map_dex = 0;

// An eighth of the width in landscape, else of the height; the rows are sized from it. A landscape
// width of 1280 gives 160.
int unitK(int w, int h) { return (g_isHorizontal ? w : h) / 8; }

void goBack() {
    requestReturn();
}

void save() {
    isChangedValue = false;
    isReset = false;
    printpara::saveValues(paraData);
}

int optionOf(lv_obj_t *control) {
    const auto found = g_itemIndex_map.find(control);
    return found == g_itemIndex_map.end() ? -1 : found->second;
}

// The value label of the slider's row shows v, then the parameter takes it.
void sliderMoved(lv_obj_t *slider) {
    const int option = optionOf(slider);
    const int v = lv_slider_get_value(slider);
    auto *valueLabel = static_cast<lv_obj_t *>(lv_obj_get_user_data(slider));
    if (valueLabel != nullptr) {
        // LVGL sliders hold whole numbers, so the exposure's slider counts tenths: position 26 is
        // shown as 2.6.
        if (option == printpara::kPrintExposure) {
            lv_label_set_text_fmt(valueLabel, "%.1f", v / 10.0);
        } else {
            lv_label_set_text_fmt(valueLabel, "%d", v);
        }
        // The value label's own user data is the unit label. The value's width changes, as from 9
        // to 10, so it is set against the unit again, 5 pixels to its left.
        if (auto *unitLabel = static_cast<lv_obj_t *>(lv_obj_get_user_data(valueLabel))) {
            lv_obj_align_to(valueLabel, unitLabel, LV_ALIGN_OUT_LEFT_TOP, -5, 0);
        }
    }
    PrintParaSetWidget::changePrintParaValue(static_cast<short>(option), static_cast<short>(v));
}

// Shared by both step buttons; a delta of 1 is a tenth of a second for the exposure. The event's
// target is the button, so the slider comes as user data from addPrintParaItem.
void stepSlider(lv_event_t *e, int delta, const char *missing) {
    auto *slider = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    if (slider == nullptr) {
        qCDebug(lcGui) << missing;
        return;
    }
    if (!BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    // LVGL holds the new value within the slider's range, so a step at either end leaves it where
    // it was. Setting a value from code sends no value-changed event, so sliderMoved has to be
    // called here.
    lv_slider_set_value(slider, lv_slider_get_value(slider) + delta, LV_ANIM_ON);
    sliderMoved(slider);
}

}  // namespace

SCREEN_ROW(PrintParaSetWidget, EN_WIDGET_PRINT_PARA_SET, "para_slider")

PrintParaSetWidget::PrintParaSetWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    Q_UNUSED(parent);
    m_state = screenstate::attach<State>(m_root);
    set_ui_size(w, h, false);
    m_header = new UiHeader();
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    m_footerH = g_isHorizontal ? m_height / 5 : m_height / 8;
    // Whole-number steps: landscape at a height of 480 gives 100 * 240 / 100 = 240, portrait at a
    // width of 480 gives 10 * 20 = 200.
    const int btnW = g_isHorizontal ? (m_height * 10 / 48) * 240 / 100 : (m_width / 48) * 20;
    para_map_dex = 0;
    const int status = KLController::getPrintFileState();
    // Read once per build and used by addPrintParaItem to lock rows, so a job that starts or ends
    // meanwhile does not change the locks of the screen shown.
    m_printing = isPrintingOrPaused(printStateOf(status));
    initPrintPara();
    initBody();
    initHeader();
    initFooterBody(static_cast<short>(btnW), static_cast<short>(headH));
}

// The leave box sits on the top layer and not under this screen's root, so it has to be closed
// here. The map is keyed by control pointers, which must not outlast the controls: a later object
// may get the same address.
PrintParaSetWidget::~PrintParaSetWidget() {
    closeBox(m_state->paraSet_msgBox);
    g_itemIndex_map.clear();
    m_state->rowControls.clear();
    delete m_header;
}

// Fills paraData anew, so unsaved edits of an earlier visit are gone. The maps are emptied first
// because initBody registers the new controls in them. The item records give the exposure in
// tenths, while paraData holds seconds.
void PrintParaSetWidget::initPrintPara() {
    g_itemIndex_map.clear();
    m_state->rowControls.clear();
    m_state->items = printpara::loadItems(paraData, printpara::Form::Slider,
                                 "void PrintParaSetWidget::setPrintParaValue(QString, QString, short int, int, int)");
}

void PrintParaSetWidget::initHeader() { m_header->init(m_root, return_event_cb, trKey("paraSetLocalPrntPara"), ""); }

void PrintParaSetWidget::initBody() {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    m_body = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_body);
    lv_obj_add_style(m_body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_set_size(m_body, m_width, static_cast<lv_coord_t>(m_height - m_footerH - headH));
    lv_obj_align(m_body, LV_ALIGN_TOP_LEFT, 0, static_cast<lv_coord_t>(headH));
    lv_obj_set_style_bg_color(m_body, g_themeColorConfig.headBgColor, 0);
    lv_obj_add_flag(m_body, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_flex_flow(m_body, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_scroll_dir(m_body, LV_DIR_VER);
    const int k = unitK(m_width, m_height);
    lv_style_t *bodyStyle = &m_state->bodyStyle;
    lv_style_set_pad_row(bodyStyle, static_cast<lv_coord_t>(k / 10));
    // Column gap and side paddings must equal p in addPrintParaItem, or two landscape rows no
    // longer fit on one line. With k at 160 both are 32; at a width of 1280 a row is (1280 - 96) /
    // 2 = 592, and two rows with three gaps make exactly 1280.
    lv_style_set_pad_column(bodyStyle, static_cast<lv_coord_t>(k / 5));
    lv_style_set_pad_top(bodyStyle, 20);
    lv_style_set_pad_left(bodyStyle, static_cast<lv_coord_t>(k / 5));
    // Two rows side by side in landscape: each row is (width - 3 gaps) / 2 wide.
    lv_style_set_pad_right(bodyStyle, static_cast<lv_coord_t>(k / 5));
    lv_obj_add_style(m_body, bodyStyle, 0);

    for (const QVariantMap &item : m_state->items) {
        const int option = item.value("optionIndex").toInt();
        addPrintParaItem(item.value("name").toString().toUtf8().constData(),
                         static_cast<short>(item.value("value").toInt()),
                         item.value("unit").toString().toUtf8().constData(), option == printpara::kPrintExposure,
                         static_cast<short>(item.value("minValue").toInt()),
                         static_cast<short>(item.value("maxValue").toInt()), option);
    }
}

// Builds one row and ties its controls to the parameter. value, min and max are in slider units,
// so in tenths when isFloat is set. The texts are read during this call and their bytes end with
// the caller's statement.
void PrintParaSetWidget::addPrintParaItem(const char *name, short value, const char *unit, bool isFloat, short min,
                                          short max, int optionIndex) {
    const int k = unitK(m_width, m_height);
    const int p = k * 20 / 100;
    const int rowW = g_isHorizontal ? (m_width - 3 * p) / 2 : m_width - 2 * p;
    const int rowH = (k - 100) / 2 + 90;
    const int side = k * 66 / 100;
    lv_obj_t *row = lv_obj_create(m_body);
    lv_obj_remove_style_all(row);
    lv_obj_add_style(row, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_style_bg_color(row, g_themeColorConfig.btnBgColor, 0);
    lv_obj_set_style_bg_opa(row, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(row, 4, 0);
    lv_obj_set_size(row, static_cast<lv_coord_t>(rowW), static_cast<lv_coord_t>(rowH));
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);

    const auto stepButton = [&](const char *text, lv_align_t align) {
        lv_obj_t *btn = lv_btn_create(row);
        lv_obj_set_size(btn, static_cast<lv_coord_t>(side), static_cast<lv_coord_t>(side));
        lv_button_custom(btn, side, 0, side, text, 0, nullptr, 4);
        lv_obj_align(btn, align, 0, 0);
        return btn;
    };
    lv_obj_t *lower = stepButton("-", LV_ALIGN_LEFT_MID);
    lv_obj_t *block = lv_obj_create(row);
    lv_obj_remove_style_all(block);
    lv_obj_add_style(block, &ui_theme_style[UiStyle::Label], 0);
    const int blockW = rowW - 2 * side - 20;
    lv_obj_set_size(block, static_cast<lv_coord_t>(blockW), static_cast<lv_coord_t>(rowH));
    lv_obj_center(block);
    lv_obj_clear_flag(block, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *slider = lv_slider_custom(block, blockW, rowH, name, value, unit, isFloat);
    const int s = (k - 100) / 7 + 28;
    lv_obj_set_size(slider, static_cast<lv_coord_t>(blockW - s - 4), static_cast<lv_coord_t>(s));
    lv_obj_align(slider, LV_ALIGN_BOTTOM_MID, 0, -15);
    // The range has to be set before the value, as LVGL cuts a value to the range in force.
    // loadItems already leaves out rows whose minimum is not below their maximum; the wide range
    // is a fallback.
    if (min < max) {
        lv_slider_set_range(slider, min, max);
    } else {
        qCDebug(lcGui) << "void PrintParaSetWidget::addPrintParaItem(char*, short int, char*, bool, short int, short int)"
                 << "warning slider_value_min:" << min << "slider_value_max:" << max;
        lv_slider_set_range(slider, 0, 65535);
    }
    lv_slider_set_value(slider, value, LV_ANIM_OFF);
    lv_obj_t *add = stepButton("+", LV_ALIGN_RIGHT_MID);

    lv_obj_add_event_cb(slider, cusSlider_event_cb, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_add_event_cb(add, addBtn_event_cb, LV_EVENT_CLICKED, slider);
    lv_obj_add_event_cb(lower, lowerBtn_event_cb, LV_EVENT_CLICKED, slider);
    if (m_printing && (optionIndex == printpara::kInitExposure || optionIndex == printpara::kBottomExposureNum)) {
        // The job keeps these two while it prints.
        for (lv_obj_t *control : {lower, slider, add}) {
            lv_obj_clear_flag(control, LV_OBJ_FLAG_CLICKABLE);
        }
        lv_obj_set_style_opa(row, 76, 0);
    }
    for (lv_obj_t *control : {lower, slider, add}) {
        g_itemIndex_map[control] = optionIndex;
    }
    // The order is the column number that controlOf takes: 0 is "-", 1 the slider, 2 "+".
    m_state->rowControls[optionIndex] = {lower, slider, add};
    ++para_map_dex;
}

void PrintParaSetWidget::initFooterBody(short btnW, short btnH) {
    lv_obj_t *footer = lv_obj_create(m_root);
    lv_obj_add_style(footer, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_set_size(footer, m_width, static_cast<lv_coord_t>(m_footerH));
    lv_obj_align(footer, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_add_flag(footer, LV_OBJ_FLAG_FLOATING);
    lv_obj_clear_flag(footer, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(footer, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(footer, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    m_state->okBtn = printscreen::textButton(footer, trKey("prntSetOk").c_str(), btnW, btnH, sure_btn_event_cb);
    m_state->resetBtn = printscreen::textButton(footer, trKey("prntSetReset").c_str(), btnW, btnH, reset_btn_event_cb);
}

void PrintParaSetWidget::changePrintParaValue(short optionIndex, short value) {
    // The exposure row counts tenths; the value saved is the one shown (26 is 2.6 s).
    printpara::setValueOf(paraData, optionIndex,
                          optionIndex == printpara::kPrintExposure ? double(printpara::secondsFromTenths(value))
                                                                   : double(value));
    isChangedValue = true;
}

void PrintParaSetWidget::lowerBtn_event_cb(lv_event_t *e) { stepSlider(e, -1, "lowerBtn_event_cb  error !"); }

void PrintParaSetWidget::addBtn_event_cb(lv_event_t *e) { stepSlider(e, 1, "addBtn_event_cb  error !"); }

void PrintParaSetWidget::cusSlider_event_cb(lv_event_t *e) {
    lv_obj_t *slider = lv_event_get_target(e);
    if (slider == nullptr) {
        qCWarning(lcGui) << "cusSlider_event_cb slider error !";
        return;
    }
    sliderMoved(slider);
}

void PrintParaSetWidget::sure_btn_event_cb(lv_event_t *e) {
    if (!getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    qCDebug(lcGui) << "enter sure_btn_event_cb !" << paraData.InitExposure << paraData.DelayLight << paraData.PrintExposure
             << paraData.PrintHeight << paraData.EleSpeed << paraData.BottomExposureNum << paraData.CushionThickness
             << paraData.CushionSpeed << paraData.CushionDelayLight;
    if (isChangedValue) {
        save();
    }
}

void PrintParaSetWidget::reset_btn_event_cb(lv_event_t *e) {
    if (!getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    qCDebug(lcGui) << "enter reset_btn_event_cb !";
    if (isReset && !isChangedValue) {
        return;
    }
    isChangedValue = false;
    isReset = true;
    // paraData still holds the old values after this; initPrintPara replaces them when the screen
    // is built again.
    printpara::resetValues();
    requestRebuild();
}

// Leaves at once when nothing is unsaved, otherwise asks and lets the box's handler leave. e may
// be null; the state then comes from the screen now shown.
void PrintParaSetWidget::return_event_cb(lv_event_t *e) {
    isReset = false;
    if (!isChangedValue) {
        goBack();
        return;
    }
    State *st = e != nullptr ? screenstate::of<State>(lv_event_get_target(e)) : shownState();
    if (st != nullptr && st->paraSet_msgBox == nullptr) {
        st->paraSet_msgBox =
            openBox("prntSetConfNoSave", {"prntSetConfirm", "prntSetSave"}, paraSave_msgbox_event_cb, st);
    }
}

void PrintParaSetWidget::paraSave_msgbox_event_cb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    const int id = lv_msgbox_custom_get_btn_id();
    closeBox(static_cast<State *>(lv_event_get_user_data(e))->paraSet_msgBox);
    // The ids follow the order of the texts given to openBox: 1 is "prntSetSave", and the other
    // button leaves without saving.
    if (id == 1) {
        save();
    }
    // Without a save the edits still stand in paraData. With the flag down the next visit counts
    // as unchanged, and its load overwrites them.
    isChangedValue = false;
    goBack();
}

// The cast gives null when no widget is current and also when another screen is, so the accessors
// below then answer null.
PrintParaSetWidget::State *PrintParaSetWidget::shownState() {
    auto *shown = dynamic_cast<PrintParaSetWidget *>(g_currentWidget);
    return shown != nullptr ? shown->m_state : nullptr;
}

lv_obj_t *PrintParaSetWidget::sliderOf(int optionIndex) { return controlOf(optionIndex, 1); }

lv_obj_t *PrintParaSetWidget::stepButtonOf(int optionIndex, bool plus) { return controlOf(optionIndex, plus ? 2 : 0); }

lv_obj_t *PrintParaSetWidget::controlOf(int optionIndex, int column) {
    const State *st = shownState();
    if (st == nullptr) {
        return nullptr;
    }
    const auto found = st->rowControls.find(optionIndex);
    return found == st->rowControls.end() ? nullptr : found->second[static_cast<size_t>(column)];
}

lv_obj_t *PrintParaSetWidget::okButton() { return shownState() != nullptr ? shownState()->okBtn : nullptr; }
lv_obj_t *PrintParaSetWidget::resetButton() { return shownState() != nullptr ? shownState()->resetBtn : nullptr; }
lv_obj_t *PrintParaSetWidget::leaveBox() { return shownState() != nullptr ? shownState()->paraSet_msgBox : nullptr; }
