/*
 * Builds a scrolling list of printable files and sends a tapped row on to the screen that handles
 * its kind. The constructor lays out the body, starts the scanner and fills the rows from
 * filelistfront's current list; when the scanner reports a change, the slot asks for a rebuild of
 * the whole screen instead of patching rows. The static callbacks have no instance, so they reach
 * the screen's data through State on the root object and the scanner through storage that outlives
 * a rebuild. Choosing a file, going back and rebuilding all go through the scanner's leaving mark
 * before they request anything.
 */
#include "klWidgets/printfilelistwidget.h"

#include <QDebug>
#include <QVariantMap>

#include <map>

#include "customcontrols.h"
#include "klWidgets/filelistparts.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klcontroller_filelist.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_list_item.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "widgetsctr.h"
#include "logging.h"

using printscreen::closeBox;
using printscreen::fromButton;
using printscreen::openBox;
using printscreen::trKey;
using filelists::forgetOnDelete;

struct PrintFileListWidget::State {
    std::map<lv_obj_t *, BtnData> rows;  // what each file row stands for
    lv_obj_t *wifiBox = nullptr;         // the open "connect to a network?" box on the top layer, or null
    // Null when withCloudRow() rules the entry out.
    lv_obj_t *cloudRow = nullptr;
    lv_obj_t *list = nullptr;
    lv_obj_t *placeholder = nullptr;     // the "no model found" area, or null without the cloud row
    // LVGL keeps a pointer to a style, not a copy, so it lives here and not on the builder's
    // stack.
    lv_style_t listStyle;
    bool listStyleMade = false;
    ~State() {
        if (listStyleMade) {
            lv_style_reset(&listStyle);
        }
    }
};

namespace {

// Outlives the screen's rebuilds, so a rebuild does not start a second scan.
struct Kept {
    filelists::ScreenScanner scanner;
};

filelists::ScreenScanner &scanner() { return screenKept<Kept>().scanner; }

// With isCustom false the entry shows whatever needOnlineModelLibrary says; with isCustom true it
// shows only if that flag is set. g_isDunmarraMachine rules it out in both cases.
bool withCloudRow() {
    return !g_isDunmarraMachine && !(g_userCustomInfo.isCustom && !g_userCustomInfo.needOnlineModelLibrary);
}

}  // namespace

SCREEN_ROW(PrintFileListWidget, EN_WIDGET_PRINT_FILE_LIST, "files")

PrintFileListWidget::PrintFileListWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    Q_UNUSED(parent);
    m_header = new UiHeader();
    m_state = screenstate::attach<State>(m_root);
    // The size comes first because initBody() derives its measurements from m_width and m_height;
    // updateFileList() in turn needs the margin and the list that initBody() leaves behind.
    set_ui_size(w, h, false);
    // The scanner outlives a rebuild, so without this the new screen would start with the leaving
    // mark of the one before and ignore taps on its rows.
    scanner().clearLeaving();
    initBody();
    initHeader();
    scanner().restart(this, [this] { slot_reflashFileMapList(); });
    updateFileList(filelistfront::printFiles());
}

PrintFileListWidget::~PrintFileListWidget() {
    // In a rebuild the current id still names this screen and the scan goes on; it is stopped only
    // when another screen has taken over.
    if (get_currWidget() != EN_WIDGET_PRINT_FILE_LIST) {
        scanner().stop();
    }
    // The box sits on the top layer, not under m_root, so it would not go away with the screen's
    // own objects.
    closeBox(m_state->wifiBox);
    delete m_header;
}

void PrintFileListWidget::initHeader() {
    m_header->init(m_root, fs_return_event_cb, trKey("prntListPagePrintList"), "");
}

void PrintFileListWidget::initBody() {
    const int hh = ui_get_header_height(m_height, g_isHorizontal);
    m_body = printscreen::body(m_root, m_width, m_height, hh);
    addOrvantixCloudItem();
}

// Derives the body from one unit s, 10/48 of the height on a horizontal panel and of the width
// otherwise. On 800 x 480, s is 100, the margin P is 20 and the usable width Wc is 760. The cloud
// entry, the separator and the placeholder depend on withCloudRow(); the file list is built in
// either case.
void PrintFileListWidget::addOrvantixCloudItem() {
    const int W = m_width;
    const int H = m_height;
    const int hh = ui_get_header_height(H, g_isHorizontal);
    const int s = (g_isHorizontal ? H : W) * 10 / 48;
    const int P = 20 * s / 100;
    m_margin = static_cast<short>(P);
    const int Wc = W - 2 * P;
    const bool cloud = withCloudRow();
    int R = 0;
    if (cloud) {
        // R is the height reserved for the entry, btnH the button's own. On a vertical panel the
        // button takes 100 of the 120, which leaves room for the separator below it.
        R = g_isHorizontal ? s * 80 / 100 : 120;
        const int btnH = g_isHorizontal ? R : 100;
        const int imgSize = g_isHorizontal ? R * 7 / 10 : 60;
        lv_obj_t *cloudRow = lv_btn_create(m_body);
        m_state->cloudRow = cloudRow;
        forgetOnDelete(cloudRow, &m_state->cloudRow);
        lv_obj_set_size(cloudRow, static_cast<lv_coord_t>(Wc), static_cast<lv_coord_t>(btnH));
        lv_obj_align(cloudRow, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(P));
        lv_button_custom(cloudRow, Wc, imgSize, Wc - imgSize - 3 * P, trKey("prntListklwOnlineModel").c_str(), 5,
                         "S:rightArrow_unchecked_56.png", 0);
        lv_obj_add_event_cb(cloudRow, orvantixBtn_event_pre_res_print_cb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(cloudRow, orvantixBtn_event_pre_res_print_cb, LV_EVENT_RELEASED, nullptr);
        // Only the click needs State, to keep track of the network box; the press handlers work on
        // the button alone.
        lv_obj_add_event_cb(cloudRow, orvantixBtn_event_callback_print_cb, LV_EVENT_CLICKED, m_state);
        if (!g_isHorizontal) {
            lv_obj_t *line = printscreen::area(m_body, Wc, 2);
            lv_obj_set_style_bg_color(line, lv_color_hex(0x464C56), 0);
            lv_obj_set_style_bg_opa(line, LV_OPA_COVER, 0);
            // The line ends exactly at P + R, the foot of the reserved strip: with P 20 and R 120
            // it covers 138 and 139.
            lv_obj_align(line, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(P + R - 2));
        }
        const int placeH = H - hh - R - (g_isHorizontal ? 3 : 5) * P;
        lv_obj_t *placeholder = printscreen::area(m_body, Wc, std::max(1, placeH));
        m_state->placeholder = placeholder;
        forgetOnDelete(placeholder, &m_state->placeholder);
        lv_obj_align(placeholder, LV_ALIGN_BOTTOM_MID, 0, static_cast<lv_coord_t>(-P));
        lv_obj_t *img = lv_img_create(placeholder);
        lv_img_set_src(img, "S:zazud_wrongedIcon.png");
        lv_obj_align(img, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(P));
        lv_obj_t *label = lv_label_create(placeholder);
        filelists::setTextFont(label, 3);
        lv_label_set_text(label, trKey("prntListNoFindModel").c_str());
        lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
        lv_obj_set_width(label, static_cast<lv_coord_t>(Wc));
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
        lv_obj_set_style_text_color(label, g_themeColorConfig.textColor, 0);
        lv_obj_align_to(label, img, LV_ALIGN_OUT_BOTTOM_MID, 0, static_cast<lv_coord_t>(P));
        // It shares the list's area, so it stays hidden until updateFileList() finds the list
        // empty.
        lv_obj_add_flag(placeholder, LV_OBJ_FLAG_HIDDEN);
    }
    lv_style_t *listStyle = &m_state->listStyle;
    // Initialising a style that already holds properties would lose their storage, so this runs
    // once per State.
    if (!m_state->listStyleMade) {
        m_state->listStyleMade = true;
        lv_style_init(listStyle);
        lv_style_set_pad_left(listStyle, static_cast<lv_coord_t>(P));
        lv_style_set_pad_top(listStyle, 0);
        lv_style_set_pad_right(listStyle, 20);
        lv_style_set_pad_bottom(listStyle, 20);
        lv_style_set_pad_row(listStyle, static_cast<lv_coord_t>(P));
        lv_style_set_pad_column(listStyle, static_cast<lv_coord_t>(P));
    }
    // With the entry, the list starts one margin below the reserved strip: P 20 and R 80 give 120.
    // Without it the list moves up to P and gains the space.
    const int top = cloud ? 2 * P + R : P;
    const int listH = cloud ? H - hh - R - 2 * P : H - hh - 2 * P;
    lv_obj_t *list = lv_obj_create(m_body);
    lv_obj_remove_style_all(list);
    m_state->list = list;
    forgetOnDelete(list, &m_state->list);
    lv_obj_add_style(list, listStyle, 0);
    lv_obj_set_size(list, static_cast<lv_coord_t>(W), static_cast<lv_coord_t>(std::max(1, listH)));
    lv_obj_align(list, LV_ALIGN_TOP_LEFT, 0, static_cast<lv_coord_t>(top));
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_ROW_WRAP);
    // More rows than the list's height are reached by dragging it up; it never moves sideways.
    lv_obj_set_scroll_dir(list, LV_DIR_VER);
}

// Only appends: rows already present stay, so a second call on the same instance would show the
// files twice. A changed list therefore arrives through a rebuild, whose constructor calls this on
// an empty list.
void PrintFileListWidget::updateFileList(const QList<QVariant> &list) {
    lv_obj_t *placeholder = m_state->placeholder;
    if (list.isEmpty()) {
        if (placeholder != nullptr) {
            lv_obj_clear_flag(placeholder, LV_OBJ_FLAG_HIDDEN);
        }
        return;
    }
    if (placeholder != nullptr) {
        lv_obj_add_flag(placeholder, LV_OBJ_FLAG_HIDDEN);
    }
    for (const QVariant &item : list) {
        const QVariantMap entry = item.toMap();
        const QString name = entry.value("name").toString();
        const QString type = entry.value("type").toString();
        qCDebug(lcGui) << "PrintFileListWidget::updateFileList fileName is " << name;
        // An entry of another type gets no row.
        if (type == "local" || type == "usb") {
            addFileItem(name.toStdString(), entry.value("date").toString().toStdString(), type.toStdString());
        }
    }
}

lv_obj_t *PrintFileListWidget::addFileItem(const std::string &name, const std::string &date, const std::string &type) {
    const bool local = type == "local";
    const int W = m_width;
    const int H = m_height;
    const int P = m_margin;
    // On a horizontal panel two rows fill a line exactly: at 800 wide with P 20 each is 370, and
    // 370 + 20 + 370 is the 760 left between the list's side paddings. A change to the list
    // style's padding has to be matched here.
    const int rowW = g_isHorizontal ? (W - 2 * P - 20) / 2 : W - 2 * P;
    // The division by 48 is cut to a whole number first, so the height grows in steps: 480 gives
    // 112 on a horizontal panel and 120 on a vertical one.
    const int rowH = g_isHorizontal ? ((H / 48) * 112) / 10 : (W / 48) * 7 + 50;
    lv_obj_t *row = lv_btn_create(m_state->list);
    m_state->rows[row] = BtnData{name, type};
    // The address of a deleted row can be handed to a new object, so its map entry has to go with
    // it.
    lv_obj_add_event_cb(
        row,
        [](lv_event_t *e) { static_cast<State *>(lv_event_get_user_data(e))->rows.erase(lv_event_get_target(e)); },
        LV_EVENT_DELETE, m_state);
    setFileListItem(row, fs_select_event_cb, static_cast<short>(rowW), static_cast<short>(rowH), name.c_str(),
                    local ? "S:localFileIcon.png" : "S:usbFileIcon.png", date.c_str(),
                    local ? "S:rightArrow_unchecked_56.png" : "S:downloadIcon_unchecked_56.png");
    return row;
}

// Finds the tapped row's file in State::rows and stores the selection before it requests the next
// screen, which differs by type. Nothing happens if the screen is already leaving or the row has
// no entry.
void PrintFileListWidget::fs_select_event_cb(lv_event_t *e) {
    lv_obj_t *row = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    if (row == nullptr || scanner().leaving() || !getReleaseCoordExistCom(row)) {
        return;
    }
    State *state = screenstate::of<State>(row);
    const auto found = state->rows.find(row);
    if (found == state->rows.end()) {
        return;
    }
    scanner().commitLeaving(false);
    // A copy, so that the name and type no longer depend on the map entry, which is erased with
    // the row.
    const BtnData data = found->second;
    qCDebug(lcGui) << "tmpBtnData.fileType = " << data.fileType.c_str();
    setSlectFileName(data.fileName);
    if (data.fileType == "local") {
        KLController::setPrintFileType(0);
        requestShowScreen(EN_WIDGET_PRINT);
    } else {
        requestShowScreen(EN_WIDGET_PRINT_FILE_DOWNLOAD);
    }
}

void PrintFileListWidget::fs_return_event_cb(lv_event_t *e) {
    Q_UNUSED(e);
    if (scanner().commitLeaving(true)) {
        requestReturn();
    }
}

void PrintFileListWidget::slot_reflashFileMapList() {
    // The rebuild is requested only if commitLeaving() agrees, just as the return is in
    // fs_return_event_cb().
    if (scanner().commitLeaving(true)) {
        requestRebuild();
    }
}

// Swaps the arrow while the button is held. It takes the first child of the button's last child as
// the picture; the type check makes it do nothing if the button is ever composed differently.
void PrintFileListWidget::orvantixBtn_event_pre_res_print_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    lv_obj_t *holder = lv_obj_get_child(btn, -1);
    lv_obj_t *img = holder ? lv_obj_get_child(holder, 0) : nullptr;
    if (img != nullptr && lv_obj_check_type(img, &lv_img_class)) {
        lv_img_set_src(img, lv_event_get_code(e) == LV_EVENT_PRESSED ? "S:rightArrow_checked_56.png"
                                                                     : "S:rightArrow_unchecked_56.png");
    }
}

void PrintFileListWidget::orvantixBtn_event_callback_print_cb(lv_event_t *e) {
    if (!getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    if (g_isConnectNetwork) {
        requestShowScreen(EN_WIDGET_KLW_ONLINE_MODEL);
        return;
    }
    auto *state = static_cast<State *>(lv_event_get_user_data(e));
    // While a box is open its pointer is set, so repeated taps do not stack a second one.
    if (state->wifiBox == nullptr) {
        state->wifiBox = openBox("prntListConfirmConNet", {"prntListCfm", "prntListCancel"},
                                 select_wifiConnect_msgbox_event_cb, state);
    }
}

void PrintFileListWidget::select_wifiConnect_msgbox_event_cb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    // The index is read while the box still exists. 0 is the first key passed to openBox(), the
    // confirming button; any other choice just closes the box.
    const int index = lv_msgbox_custom_get_btn_id();
    closeBox(static_cast<State *>(lv_event_get_user_data(e))->wifiBox);
    if (index == 0) {
        requestShowScreen(EN_WIDGET_WIFI_LIST);
    }
}

PrintFileListWidget *PrintFileListWidget::shown() { return dynamic_cast<PrintFileListWidget *>(g_currentWidget); }

PrintFileListWidget::View PrintFileListWidget::view() {
    // Zeroed, so callers get null pointers and no rows while another screen is shown.
    View v{};
    const State *state = shown() != nullptr ? shown()->m_state : nullptr;
    if (state == nullptr) {
        return v;
    }
    if (state->list != nullptr) {
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(state->list); ++i) {
            v.rows.append(lv_obj_get_child(state->list, static_cast<int32_t>(i)));
        }
    }
    v.cloudRow = state->cloudRow;
    v.placeholder = state->placeholder;
    v.wifiBox = state->wifiBox;
    return v;
}
