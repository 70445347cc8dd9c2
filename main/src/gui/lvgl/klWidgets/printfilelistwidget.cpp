#include "printfilelistwidget.h"

#include <QDebug>
#include <QVariantMap>

#include <map>

#include "customcontrols.h"
#include "filelistparts.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klprintfilelist.h"
#include "printscreenparts.h"
#include "screenowner.h"
#include "ui_list_item.h"
#include "ui_theme.h"
#include "uiglobals.h"
#include "usercustominfo.h"

using filelists::requestBack;
using filelists::requestRebuild;
using filelists::requestScreen;
using printscreen::closeBox;
using printscreen::fromButton;
using printscreen::openBox;
using printscreen::trKey;

namespace {

// The scanner and the leave flag outlive a rebuild of the list (a rebuild keeps the scanner running).
filelists::ScreenScanner g_scanner;
// Made at the first build and kept for the run: the rows of a left list hold it until the next screen loads.
lv_style_t g_listStyle;
bool g_listStyleMade = false;

bool withCloudRow() {
    return !g_isDunmarraMachine && !(g_userCustomInfo.isCustom && !g_userCustomInfo.needOnlineModelLibrary);
}

}  // namespace

PrintFileListWidget::PrintFileListWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    Q_UNUSED(parent);
    m_header = new UiHeader();
    set_ui_size(w, h, false);
    g_scanner.clearLeaving();
    screenOwnerAttach(this);
    initBody();
    initHeader();
    g_scanner.restart(this, [this] { slot_reflashFileMapList(); });
    updateFileList(KLPrintFileListRefresh::getPrintFileList());
}

PrintFileListWidget::~PrintFileListWidget() {
    if (get_currWidget() != EN_WIDGET_PRINT_FILE_LIST) {
        g_scanner.stop();
    }
    closeBox(m_wifiBox);
    screenOwnerDetach(this);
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
        R = g_isHorizontal ? s * 80 / 100 : 120;
        const int btnH = g_isHorizontal ? R : 100;
        const int imgSize = g_isHorizontal ? R * 7 / 10 : 60;
        m_cloudRow = lv_btn_create(m_body);
        lv_obj_set_size(m_cloudRow, static_cast<lv_coord_t>(Wc), static_cast<lv_coord_t>(btnH));
        lv_obj_align(m_cloudRow, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(P));
        lv_button_custom(m_cloudRow, Wc, imgSize, Wc - imgSize - 3 * P,
                         trKey("prntListklwOnlineModel").c_str(), 5, "S:rightArrow_unchecked_56.png", 0);
        lv_obj_add_event_cb(m_cloudRow, orvantixBtn_event_pre_res_print_cb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(m_cloudRow, orvantixBtn_event_pre_res_print_cb, LV_EVENT_RELEASED, nullptr);
        lv_obj_add_event_cb(m_cloudRow, orvantixBtn_event_callback_print_cb, LV_EVENT_CLICKED, nullptr);
        if (!g_isHorizontal) {
            lv_obj_t *line = printscreen::area(m_body, Wc, 2);
            lv_obj_set_style_bg_color(line, lv_color_hex(0x464C56), 0);
            lv_obj_set_style_bg_opa(line, LV_OPA_COVER, 0);
            lv_obj_align(line, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(P + R - 2));
        }
        const int placeH = H - hh - R - (g_isHorizontal ? 3 : 5) * P;
        m_placeholder = printscreen::area(m_body, Wc, std::max(1, placeH));
        lv_obj_align(m_placeholder, LV_ALIGN_BOTTOM_MID, 0, static_cast<lv_coord_t>(-P));
        lv_obj_t *img = lv_img_create(m_placeholder);
        lv_img_set_src(img, "S:zazud_wrongedIcon.png");
        lv_obj_align(img, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(P));
        lv_obj_t *label = lv_label_create(m_placeholder);
        filelists::setTextFont(label, 3);
        lv_label_set_text(label, trKey("prntListNoFindModel").c_str());
        lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
        lv_obj_set_width(label, static_cast<lv_coord_t>(Wc));
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
        lv_obj_set_style_text_color(label, g_themeColorConfig.textColor, 0);
        lv_obj_align_to(label, img, LV_ALIGN_OUT_BOTTOM_MID, 0, static_cast<lv_coord_t>(P));
        lv_obj_add_flag(m_placeholder, LV_OBJ_FLAG_HIDDEN);
    }
    if (!g_listStyleMade) {
        g_listStyleMade = true;
        lv_style_init(&g_listStyle);
        lv_style_set_pad_left(&g_listStyle, static_cast<lv_coord_t>(P));
        lv_style_set_pad_top(&g_listStyle, 0);
        lv_style_set_pad_right(&g_listStyle, 20);
        lv_style_set_pad_bottom(&g_listStyle, 20);
        lv_style_set_pad_row(&g_listStyle, static_cast<lv_coord_t>(P));
        lv_style_set_pad_column(&g_listStyle, static_cast<lv_coord_t>(P));
    }
    const int top = cloud ? 2 * P + R : P;
    const int listH = cloud ? H - hh - R - 2 * P : H - hh - 2 * P;
    m_list = lv_obj_create(m_body);
    lv_obj_remove_style_all(m_list);
    lv_obj_add_style(m_list, &g_listStyle, 0);
    lv_obj_set_size(m_list, static_cast<lv_coord_t>(W), static_cast<lv_coord_t>(std::max(1, listH)));
    lv_obj_align(m_list, LV_ALIGN_TOP_LEFT, 0, static_cast<lv_coord_t>(top));
    lv_obj_set_flex_flow(m_list, LV_FLEX_FLOW_ROW_WRAP);
}

void PrintFileListWidget::updateFileList(const QList<QVariant> &list) {
    if (list.isEmpty()) {
        if (m_placeholder != nullptr) {
            lv_obj_clear_flag(m_placeholder, LV_OBJ_FLAG_HIDDEN);
        }
        return;
    }
    if (m_placeholder != nullptr) {
        lv_obj_add_flag(m_placeholder, LV_OBJ_FLAG_HIDDEN);
    }
    for (const QVariant &item : list) {
        const QVariantMap entry = item.toMap();
        const QString name = entry.value("name").toString();
        const QString type = entry.value("type").toString();
        qDebug() << "PrintFileListWidget::updateFileList fileName is " << name;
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
    const int rowW = g_isHorizontal ? (W - 2 * P - 20) / 2 : W - 2 * P;
    const int rowH = g_isHorizontal ? ((H / 48) * 112) / 10 : (W / 48) * 7 + 50;
    lv_obj_t *row = lv_btn_create(m_list);
    m_rows[row] = BtnData{name, type};
    setFileListItem(row, fs_select_event_cb, static_cast<short>(rowW), static_cast<short>(rowH), name.c_str(),
                    local ? "S:localFileIcon.png" : "S:usbFileIcon.png", date.c_str(),
                    local ? "S:rightArrow_unchecked_56.png" : "S:downloadIcon_unchecked_56.png");
    return row;
}

void PrintFileListWidget::fs_select_event_cb(lv_event_t *e) {
    lv_obj_t *row = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    auto *self = screenOwner<PrintFileListWidget>(row);
    if (row == nullptr || self == nullptr || g_scanner.leaving() || !getReleaseCoordExistCom(row)) {
        return;
    }
    const auto found = self->m_rows.find(row);
    if (found == self->m_rows.end()) {
        return;
    }
    g_scanner.commitLeaving(false);
    const BtnData data = found->second;
    qDebug() << "tmpBtnData.fileType = " << data.fileType.c_str();
    setSlectFileName(data.fileName);
    if (data.fileType == "local") {
        KLController::setPrintFileType(0);
        requestScreen(EN_WIDGET_PRINT);
    } else {
        requestScreen(EN_WIDGET_PRINT_FILE_DOWNLOAD);
    }
}

void PrintFileListWidget::fs_return_event_cb(lv_event_t *e) {
    Q_UNUSED(e);
    if (g_scanner.commitLeaving(true)) {
        requestBack();
    }
}

void PrintFileListWidget::slot_reflashFileMapList() {
    if (g_scanner.commitLeaving(true)) {
        requestRebuild();
    }
}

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
        requestScreen(EN_WIDGET_KLW_ONLINE_MODEL);
        return;
    }
    auto *self = screenOwner<PrintFileListWidget>(e);
    if (self != nullptr && self->m_wifiBox == nullptr) {
        self->m_wifiBox = openBox("prntListConfirmConNet", {"prntListCfm", "prntListCancel"},
                                  select_wifiConnect_msgbox_event_cb, self);
    }
}

void PrintFileListWidget::select_wifiConnect_msgbox_event_cb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    const int index = lv_msgbox_custom_get_btn_id();
    closeBox(static_cast<PrintFileListWidget *>(lv_event_get_user_data(e))->m_wifiBox);
    if (index == 0) {
        requestScreen(EN_WIDGET_WIFI_LIST);
    }
}

PrintFileListWidget::View PrintFileListWidget::view() {
    View v{};
    auto *shown = shownScreen<PrintFileListWidget>();
    if (shown == nullptr) {
        return v;
    }
    if (shown->m_list != nullptr) {
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(shown->m_list); ++i) {
            v.rows.append(lv_obj_get_child(shown->m_list, static_cast<int32_t>(i)));
        }
    }
    v.cloudRow = shown->m_cloudRow;
    v.placeholder = shown->m_placeholder;
    v.wifiBox = shown->m_wifiBox;
    return v;
}
