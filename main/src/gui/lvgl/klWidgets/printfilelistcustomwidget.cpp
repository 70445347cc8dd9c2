#include "printfilelistcustomwidget.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>
#include <map>

#include "customcontrols.h"
#include "filelistparts.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klpreviewimage.h"
#include "klprintfilelist.h"
#include "onlinemodel.h"
#include "printscreenparts.h"
#include "screenowner.h"
#include "ui_page_item.h"
#include "ui_theme.h"

using filelists::requestBack;
using filelists::requestRebuild;
using filelists::requestScreen;
using printscreen::closeBox;
using printscreen::fromButton;
using printscreen::openBox;
using printscreen::trKey;

namespace {

constexpr int kTilesPerPage = 4;
const char kLocalIcon[] = "S:localFileIcon.png";
const char kUsbIcon[] = "S:usbFileIcon.png";
const char kOnlineIcon[] = "S:downloadIcon.png";

// The scanner and the leave flag outlive a rebuild of the list (a rebuild keeps the scanner running).
filelists::ScreenScanner g_scanner;

void deleteObj(lv_obj_t *&obj) {
    if (obj != nullptr) {
        lv_obj_t *gone = obj;
        obj = nullptr;
        lv_obj_del(gone);
    }
}

void show(lv_obj_t *obj, bool shown) {
    if (obj == nullptr) {
        return;
    }
    if (shown) {
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

int pagesOf(int n) { return std::max(1, (n + kTilesPerPage - 1) / kTilesPerPage); }

lv_obj_t *pagerButton(lv_obj_t *pager, int index) {
    lv_obj_t *box = pager ? lv_obj_get_child(pager, 0) : nullptr;
    return box ? lv_obj_get_child(box, index) : nullptr;
}

// Parts of a tile leave its touches to the tile.
lv_obj_t *passive(lv_obj_t *obj) {
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    return obj;
}

lv_obj_t *scrollingLabel(lv_obj_t *parent, const std::string &text, int w, int fontSlot = 3) {
    lv_obj_t *label = lv_label_create(parent);
    filelists::setTextFont(label, fontSlot);
    lv_label_set_text(label, text.c_str());
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_width(label, static_cast<lv_coord_t>(w));
    lv_obj_set_style_text_color(label, g_themeColorConfig.textColor, 0);
    return label;
}

}  // namespace

PrintFileListCustomWidget::PrintFileListCustomWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, false) {
    Q_UNUSED(parent);
    m_header = new UiHeader();
    set_ui_size(w, h, false);
    screenOwnerAttach(this);
    g_scanner.clearLeaving();

    initBody();
    initHeader();

    g_scanner.restart(this, [this] { slotReflashfilemaplist(); });
    m_localList = KLPrintFileListRefresh::getPrintFileList();

    initItemData();
    if (g_pOnlineModel == nullptr) {
        g_pOnlineModel = new OnlineModel(nullptr, kTilesPerPage);
    }
    if (g_itemList.isEmpty()) {
        setOnlineModeListStatus(OnlineModeOfficialWanted);
    }
    m_checkTimer = lv_timer_create(stateCheckHandler, 50, this);
    lv_timer_set_repeat_count(m_checkTimer, -1);

    createTurnPageObj();
    if (m_o.placeholder == nullptr) {
        createZazudObj();
    }
    updateList(m_localList, kl_touch_getcurPageIndex(), false);
}

PrintFileListCustomWidget::~PrintFileListCustomWidget() {
    if (m_checkTimer != nullptr) {
        lv_timer_pause(m_checkTimer);
        lv_timer_del(m_checkTimer);
        m_checkTimer = nullptr;
    }
    if (m_footerTimer != nullptr) {
        lv_timer_del(m_footerTimer);
        m_footerTimer = nullptr;
    }
    if (get_currWidget() != EN_WIDGET_PRINT_FILE_LIST_CUSTOM) {
        g_scanner.stop();
    }
    closeBox(m_wifiBox);
    closeBox(m_busyBox);
    deleteHeaderObj();
    deleteObj(m_o.tabs);
    deleteObj(m_o.list);
    deleteObj(m_o.placeholder);
    deleteObj(m_o.body);
    screenOwnerDetach(this);
    delete m_header;
}

void PrintFileListCustomWidget::initBody() {
    const int hh = ui_get_header_height(m_height, g_isHorizontal);
    m_o.body = printscreen::body(m_root, m_width, m_height, hh);
    // The list container: the tiles of one page, wrapping left to right.
    m_o.list =
        printscreen::area(m_o.body, m_width, m_height - hh - 4);  // 4 below the title bar, to the body's end
    lv_obj_align(m_o.list, LV_ALIGN_TOP_LEFT, 0, 4);
    lv_obj_set_flex_flow(m_o.list, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_all(m_o.list, 4, 0);
    lv_obj_set_style_pad_row(m_o.list, 4, 0);
    lv_obj_set_style_pad_column(m_o.list, 4, 0);
    // Footer: shown when a further page cannot be fetched while models are on screen.
    m_o.footer = printscreen::area(m_o.body, m_width, 54);
    lv_obj_align(m_o.footer, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_set_style_bg_color(m_o.footer, lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_opa(m_o.footer, LV_OPA_COVER, 0);
    lv_obj_center(scrollingLabel(m_o.footer, trKey("KLWModelLibraryNoMoreModel"), m_width - 40));
    show(m_o.footer, false);
    // Waiting indicator while a page is fetched.
    m_o.waiting = printscreen::area(m_o.body, 75, 75);
    lv_obj_center(m_o.waiting);
    lv_obj_t *gif = lv_gif_create(m_o.waiting);
    lv_gif_set_src(gif, "S:waiting.gif");
    lv_obj_center(gif);
    show(m_o.waiting, false);
}

void PrintFileListCustomWidget::initHeader() {
    const int hh = ui_get_header_height(m_height, g_isHorizontal);
    m_tabW = (4 * m_width / 5) / 2 - 1;
    m_tabH = hh;
    m_header->init(m_root, returnEventCb, "", "");
    m_o.tabs = printscreen::area(m_root, 4 * m_width / 5, hh);
    lv_obj_align(m_o.tabs, LV_ALIGN_TOP_RIGHT, 0, 0);
    updateHeaderItem();
}

void PrintFileListCustomWidget::deleteHeaderObj() {
    deleteObj(m_o.onlineTab);
    deleteObj(m_o.myTab);
    if (m_o.tabs != nullptr) {
        lv_obj_clean(m_o.tabs);
    }
}

void PrintFileListCustomWidget::updateHeaderItem() {
    deleteHeaderObj();
    if (m_o.tabs == nullptr) {
        return;
    }
    auto makeTab = [this](const char *key, bool selected, lv_align_t align, lv_event_cb_t cb) {
        lv_obj_t *bg = printscreen::area(m_o.tabs, m_tabW, m_tabH);
        lv_obj_align(bg, align, 0, 0);
        if (selected) {
            lv_obj_set_style_bg_color(bg, g_themeColorConfig.btnCheckedBgColor, 0);
            lv_obj_set_style_bg_opa(bg, LV_OPA_COVER, 0);
            lv_obj_set_style_border_side(bg, LV_BORDER_SIDE_BOTTOM, 0);
            lv_obj_set_style_border_width(bg, 2, 0);
            lv_obj_set_style_border_color(bg, g_themeColorConfig.accentColor, 0);
        }
        lv_obj_t *btn = lv_btn_create(bg);
        lv_obj_remove_style_all(btn);
        lv_obj_set_size(btn, m_tabW, m_tabH);
        lv_obj_center(btn);
        lv_button_custom(btn, m_tabW, 0, m_tabW - 10, trKey(key).c_str(), 0, nullptr, 0);
        lv_obj_add_event_cb(btn, cb, LV_EVENT_CLICKED, nullptr);
        return bg;
    };
    m_o.onlineTab =
        makeTab("KLWModelLibraryklwOnLineModel", !m_myModels, LV_ALIGN_LEFT_MID, selectModelLibraryEventCb);
    lv_obj_t *divider = printscreen::area(m_o.tabs, 1, m_tabH / 2);
    lv_obj_set_style_bg_color(divider, lv_color_hex(0x464C56), 0);
    lv_obj_set_style_bg_opa(divider, LV_OPA_COVER, 0);
    lv_obj_center(divider);
    m_o.myTab = makeTab("KLWModelLibraryMyModel", m_myModels, LV_ALIGN_RIGHT_MID, selectUDiskEventCb);
}

void PrintFileListCustomWidget::createTurnPageObj() {
    // 40 x 92 at the right, 100 above the bottom: (272, 140) on the 320 x 240 panel.
    m_o.pager = printscreen::area(m_root, 40, 92);
    lv_obj_set_pos(m_o.pager, static_cast<lv_coord_t>(m_width - 48), static_cast<lv_coord_t>(m_height - 100));
    kl_touch_creatPageItem(m_o.pager, 40, 92, 1, pagesOf(m_localList.size()), selectPageUp, selectPageDown);
}

void PrintFileListCustomWidget::createZazudObj() {
    const int placeholderW = std::min(280, m_width - 8);  // narrower on a portrait screen
    m_o.placeholder = printscreen::area(m_o.body, placeholderW, 150);
    lv_obj_align(m_o.placeholder, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *img = lv_img_create(m_o.placeholder);
    lv_img_set_src(img, "S:zazud_wrongedIcon.png");
    lv_obj_align(img, LV_ALIGN_TOP_MID, 0, 32);
    lv_obj_t *label = scrollingLabel(m_o.placeholder, trKey("prntListNoFindModel"), placeholderW);
    lv_obj_set_height(label, 30);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align_to(label, img, LV_ALIGN_OUT_BOTTOM_MID, 0, 32);
    show(m_o.placeholder, false);
}

void PrintFileListCustomWidget::initItemData() {
    g_itemIndex_map.clear();
    if (g_pOnlineModel == nullptr) {
        g_itemList.clear();
    }
}

void PrintFileListCustomWidget::updateList(const QList<QVariant> &list, int page, bool online) {
    const int n = list.size();
    if (n < 1) {
        show(m_o.placeholder, true);
        return;
    }
    show(m_o.placeholder, false);
    clearFileListDisplay();
    for (int i = (page - 1) * kTilesPerPage; i < std::min(page * kTilesPerPage, n); ++i) {
        if (i < 0) {
            continue;
        }
        const QVariantMap entry = list.at(i).toMap();
        const std::string name = entry.value("name").toString().toStdString();
        std::string date = entry.value("date").toString().toStdString();
        if (date.size() > 10) {
            date.resize(10);
        }
        if (online) {
            addFileItem(name, date, kOnlineIcon, entry.value("filePath").toString().toStdString(), i);
            continue;
        }
        const QString type = entry.value("type").toString();
        const char *typeImg = type == "local" ? kLocalIcon : type == "usb" ? kUsbIcon : nullptr;
        if (typeImg == nullptr) {
            continue;
        }
        const QString picture = KLPreviewImage::getPreviewFromFile(entry.value("name").toString(), type);
        addFileItem(name, date, typeImg, picture.toStdString(), i);
    }
}

lv_obj_t *PrintFileListCustomWidget::addFileItem(const std::string &name, const std::string &date,
                                                 const std::string &typeImg, const std::string &picture, int index) {
    lv_obj_t *tile = lv_btn_create(m_o.list);
    lv_obj_remove_style_all(tile);
    m_rows[tile] = BtnData{name, typeImg};
    lv_obj_add_event_cb(tile, fsSelectEventCb, LV_EVENT_CLICKED, tile);
    addSetFileListItem(tile, name, date, typeImg, picture);
    g_itemIndex_map[tile] = index;
    lv_obj_add_event_cb(
        tile,
        [](lv_event_t *e) {
            lv_obj_t *gone = lv_event_get_target(e);
            // A page cleared while the screen lives; once the instance is gone, nothing of it is left to
            // clear.
            if (auto *self = screenOwner<PrintFileListCustomWidget>(gone)) {
                self->m_rows.erase(gone);
            }
            g_itemIndex_map.erase(gone);
        },
        LV_EVENT_DELETE, nullptr);
    return tile;
}

void PrintFileListCustomWidget::addSetFileListItem(lv_obj_t *tile, const std::string &name, const std::string &date,
                                                   const std::string &typeImg, const std::string &picture) {
    // The tiles leave the right 48 to the page control, which would otherwise lie over the right column.
    const int tileW = (m_width - 48 - 12) / 2;
    const int tileH = (ui_get_header_height(m_height, g_isHorizontal) > 0
                           ? m_height - ui_get_header_height(m_height, g_isHorizontal) - 20
                           : m_height - 20) /
                      2;
    const int d = (tileW - 40) / 2;
    const int c = d + 10;
    lv_obj_set_size(tile, static_cast<lv_coord_t>(tileW), static_cast<lv_coord_t>(tileH));
    lv_obj_set_style_radius(tile, 10, 0);
    lv_obj_set_style_border_width(tile, 1, 0);
    lv_obj_set_style_border_color(tile, lv_color_hex(0x333333), 0);
    lv_obj_set_style_bg_color(tile, g_themeColorConfig.btnBgColor, 0);
    lv_obj_set_style_bg_opa(tile, LV_OPA_COVER, 0);
    lv_obj_clear_flag(tile, LV_OBJ_FLAG_SCROLLABLE);

    // Landscape: the picture left of a column of name, type and date. A portrait tile is too narrow for
    // two columns: the picture and the type stand above the name and the date, which take the tile's width.
    const bool column = !g_isHorizontal;
    const int picSide = column ? std::min(tileW - 44, tileH - 60) : d;
    const int textW = column ? tileW - 12 : c;

    lv_obj_t *picBox = passive(printscreen::area(tile, picSide, picSide));
    lv_obj_align(picBox, column ? LV_ALIGN_TOP_LEFT : LV_ALIGN_LEFT_MID, column ? 6 : 10, column ? 8 : 0);
    lv_obj_t *previewImg = lv_img_create(picBox);
    lv_img_set_src(previewImg, picture.c_str());
    lv_obj_img_png_set_zoom(previewImg, picture.c_str(), static_cast<unsigned>(picSide), static_cast<unsigned>(picSide));
    lv_obj_center(previewImg);

    lv_obj_t *nameBox = passive(printscreen::area(tile, textW, 27));
    lv_obj_align(nameBox, column ? LV_ALIGN_BOTTOM_MID : LV_ALIGN_TOP_RIGHT, column ? 0 : -10, column ? -22 : 10);
    lv_obj_t *nameLabel = scrollingLabel(nameBox, name, textW, 1);
    lv_obj_center(nameLabel);

    lv_obj_t *typeBox = passive(printscreen::area(tile, column ? 27 : c, 27));
    lv_obj_align(typeBox, column ? LV_ALIGN_TOP_RIGHT : LV_ALIGN_RIGHT_MID, column ? -6 : -10, column ? 8 : 0);
    lv_obj_t *typeIcon = lv_img_create(typeBox);
    lv_img_set_src(typeIcon, typeImg.c_str());
    lv_obj_img_png_set_zoom(typeIcon, typeImg.c_str(), 24, 24);
    lv_obj_center(typeIcon);

    lv_obj_t *dateBox = passive(printscreen::area(tile, textW, column ? 20 : std::max(1, tileH - 74)));
    lv_obj_align(dateBox, LV_ALIGN_BOTTOM_RIGHT, column ? -6 : -10, 0);
    lv_obj_t *dateLabel = lv_label_create(dateBox);
    filelists::setTextFont(dateLabel, 0);
    lv_label_set_text(dateLabel, date.c_str());
    lv_obj_set_style_text_color(dateLabel, g_themeColorConfig.textColor, 0);
    lv_obj_set_style_text_opa(dateLabel, LV_OPA_60, 0);
    lv_obj_center(dateLabel);
}

void PrintFileListCustomWidget::clearFileListDisplay() {
    if (m_o.list == nullptr) {
        return;
    }
    // The tiles go now (not 2 ms later): their clicks must not reach an entry of the old page.
    while (lv_obj_get_child_cnt(m_o.list) > 0) {
        lv_obj_del(lv_obj_get_child(m_o.list, 0));
    }
}

void PrintFileListCustomWidget::addOffiModelList(const QList<QVariant> &page) {
    g_itemList.append(page);
    updateList(g_itemList, 1, true);
}

void PrintFileListCustomWidget::slotReflashfilemaplist() {
    if (g_scanner.commitLeaving(true)) {
        requestRebuild();
    }
}

void PrintFileListCustomWidget::stateCheckHandler(lv_timer_t *timer) {
    lv_timer_pause(timer);
    auto *self = static_cast<PrintFileListCustomWidget *>(timer->user_data);
    if (get_currWidget() != EN_WIDGET_PRINT_FILE_LIST_CUSTOM) {
        return;
    }
    if (!self->m_myModels && g_pOnlineModel != nullptr) {
        // The no-more-models footer stays for its two seconds.
        if (!g_itemList.isEmpty() && self->m_footerTimer == nullptr) {
            show(self->m_o.waiting, false);
            show(self->m_o.footer, false);
        }
        const int status = getOnlineModeListStatus();
        bool ended = false;
        bool busy = false;
        if (status != self->m_lastStatus) {
            self->m_lastStatus = status;
            qDebug() << "state=" << status;
            switch (status) {
                case OnlineModeOfficialWanted: g_pOnlineModel->run_getOnlineModelList(); break;
                case OnlineModeOwnWanted: g_pOnlineModel->run_getOnlineModelList_own(); break;
                case OnlineModeOfficialDone:
                case OnlineModeOfficialFailed:
                case OnlineModeOwnDone: ended = true; break;
                case OnlineModeOwnFailed:
                    ended = true;
                    busy = true;
                    break;
                default: break;
            }
            qDebug() << "bGetListFail=" << ended << busy;
        }
        if (ended) {
            show(self->m_o.waiting, false);
            show(self->m_o.footer, false);
            QVariantList page;
            g_pOnlineModel->getModelListCurrt_offi(page);
            qDebug() << "list size=" << page.size();
            if (busy) {
                self->postModelDataErrSlot();
            } else if (page.isEmpty()) {
                show(self->m_o.placeholder, true);
                kl_touch_setCurPageIndexAndTotalPage(1, 1);
            } else {
                self->addOffiModelList(page);
                const int total = g_pOnlineModel->getOnlineModelTotalNumber();
                const int fetched = g_pOnlineModel->getonlineModelOfficialNumber();
                const int totalPages = (total + 3) / 4;
                const int current = (fetched + 3) / 4;
                qDebug() << "totalNumber:" << total << " totalPages:" << totalPages << "alreadyNumber" << fetched;
                kl_touch_setCurPageIndexAndTotalPage(current, std::max(1, totalPages));
            }
            setOnlineModeListStatus(OnlineModeIdle);
            self->m_lastStatus = 0;
        }
    }
    lv_timer_resume(timer);
}

void PrintFileListCustomWidget::postModelDataErrSlot() {
    if (!g_itemList.isEmpty()) {
        show(m_o.footer, true);
        if (m_footerTimer == nullptr) {
            m_footerTimer = lv_timer_create(waitingTimerTimeoutEventCb, 2000, this);
            lv_timer_set_repeat_count(m_footerTimer, 1);
        }
        return;
    }
    if (m_busyBox == nullptr) {
        m_busyBox =
            openBox("KLWModelLibraryNetBusyPleWait", {"KLWModelLibraryRet"}, networkBusyMsgboxEventCb, this);
    }
}

void PrintFileListCustomWidget::waitingTimerTimeoutEventCb(lv_timer_t *timer) {
    auto *self = static_cast<PrintFileListCustomWidget *>(timer->user_data);
    self->m_footerTimer = nullptr;  // a one-shot timer deletes itself after this run
    show(self->m_o.waiting, false);
    show(self->m_o.footer, false);
}

void PrintFileListCustomWidget::networkBusyMsgboxEventCb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    auto *self = static_cast<PrintFileListCustomWidget *>(lv_event_get_user_data(e));
    closeBox(self->m_busyBox);
    returnEventCb(nullptr);
}

void PrintFileListCustomWidget::returnEventCb(lv_event_t *e) {
    Q_UNUSED(e);
    if (g_scanner.commitLeaving(true)) {
        requestBack();
    }
}

void PrintFileListCustomWidget::fsSelectEventCb(lv_event_t *e) {
    lv_obj_t *tile = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    auto *self = screenOwner<PrintFileListCustomWidget>(tile);
    if (self == nullptr || g_scanner.leaving() || !getReleaseCoordExistCom(tile)) {
        return;
    }
    if (self->m_myModels) {
        const auto row = self->m_rows.find(tile);
        if (row == self->m_rows.end()) {
            return;
        }
        g_scanner.commitLeaving(false);
        const BtnData data = row->second;
        qDebug() << "tmpBtnData.fileName = " << data.fileName.c_str();
        qDebug() << "tmpBtnData.fileType = " << data.fileType.c_str();
        setSlectFileName(data.fileName);
        if (data.fileType == kLocalIcon) {
            KLController::setPrintFileType(0);
            requestScreen(EN_WIDGET_CUS_PRINT);
        } else {
            requestScreen(EN_WIDGET_PRINT_FILE_DOWNLOAD);
        }
        return;
    }
    if (g_pOnlineModel == nullptr) {
        return;
    }
    // The lists are cleared as soon as the next page is asked for: a tile of the old page has no entry then.
    const auto found = g_itemIndex_map.find(tile);
    if (found == g_itemIndex_map.end() || found->second < 0 || found->second >= g_itemList.size()) {
        qDebug() << "tile of a page no longer listed";
        return;
    }
    g_scanner.commitLeaving(false);
    g_pOnlineModel->exe_exist();
    const int index = found->second;
    qDebug() << "index = " << index;
    const QString id = g_itemList.at(index).toMap().value("id").toString();
    qDebug() << "model_id:" << id;
    g_pOnlineModel->m_modelId = id;
    requestScreen(EN_WIDGET_KLW_MODEL_MSG);
}

void PrintFileListCustomWidget::selectModelLibraryEventCb(lv_event_t *e) {
    auto *self = screenOwner<PrintFileListCustomWidget>(e);
    if (self == nullptr || !getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    if (!g_isConnectNetwork) {
        if (self->m_wifiBox == nullptr) {
            self->m_wifiBox = openBox("prntListConfirmConNet", {"prntListCfm", "prntListCancel"},
                                      selectWificonnectMsgboxEventCb, self);
        }
        return;
    }
    if (!self->m_myModels) {
        return;
    }
    self->clearFileListDisplay();
    if (g_pOnlineModel != nullptr) {
        g_pOnlineModel->resetAllData();
    }
    self->m_myModels = false;
    if (self->m_checkTimer != nullptr) {
        lv_timer_resume(self->m_checkTimer);
    }
    g_itemIndex_map.clear();
    g_itemList.clear();
    self->m_lastStatus = 0;
    setOnlineModeListStatus(OnlineModeOfficialWanted);
    self->updateHeaderItem();
    show(self->m_o.placeholder, false);
    show(self->m_o.waiting, true);
}

void PrintFileListCustomWidget::selectWificonnectMsgboxEventCb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    auto *self = static_cast<PrintFileListCustomWidget *>(lv_event_get_user_data(e));
    const int index = lv_msgbox_custom_get_btn_id();
    closeBox(self->m_wifiBox);
    if (index == 0 && g_scanner.commitLeaving(true)) {
        requestScreen(EN_WIDGET_WIFI_LIST);
    }
}

void PrintFileListCustomWidget::selectUDiskEventCb(lv_event_t *e) {
    auto *self = screenOwner<PrintFileListCustomWidget>(e);
    if (self == nullptr || self->m_myModels) {
        return;
    }
    if (self->m_checkTimer != nullptr) {
        lv_timer_pause(self->m_checkTimer);
    }
    self->m_myModels = true;
    self->updateHeaderItem();
    self->clearFileListDisplay();
    if (g_pOnlineModel != nullptr) {
        g_pOnlineModel->resetAllData();
    }
    show(self->m_o.waiting, false);
    show(self->m_o.footer, false);
    const int pages = pagesOf(self->m_localList.size());
    qDebug() << "totalPages:" << pages;
    self->updateList(self->m_localList, 1, false);
    kl_touch_setCurPageIndexAndTotalPage(1, pages);
}

void PrintFileListCustomWidget::turnPage(bool forward) {
    if (m_myModels) {
        if (m_localList.isEmpty()) {
            return;
        }
        kl_touch_pagesItmeBtnSetStyle(forward);
        updateList(m_localList, kl_touch_getcurPageIndex(), false);
        return;
    }
    if (g_pOnlineModel == nullptr) {
        return;
    }
    if (!forward) {
        g_pOnlineModel->turnOnePageUp();
    }
    if (g_pOnlineModel->getonlineModelOfficialNumber() >= g_pOnlineModel->getOnlineModelTotalNumber()) {
        return;
    }
    g_itemIndex_map.clear();
    g_itemList.clear();
    setOnlineModeListStatus(OnlineModeOfficialWanted);
    show(m_o.waiting, false);
    show(m_o.footer, false);
    kl_touch_pagesItmeBtnSetStyle(forward);
}

void PrintFileListCustomWidget::selectPageUp(lv_event_t *e) {
    if (auto *self = screenOwner<PrintFileListCustomWidget>(e)) {
        self->turnPage(false);
    }
}

void PrintFileListCustomWidget::selectPageDown(lv_event_t *e) {
    if (auto *self = screenOwner<PrintFileListCustomWidget>(e)) {
        self->turnPage(true);
    }
}

PrintFileListCustomWidget::View PrintFileListCustomWidget::view() {
    View v{};
    auto *self = shownScreen<PrintFileListCustomWidget>();
    if (self == nullptr) {
        return v;
    }
    if (self->m_o.list != nullptr) {
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(self->m_o.list); ++i) {
            v.tiles.append(lv_obj_get_child(self->m_o.list, static_cast<int32_t>(i)));
        }
    }
    v.placeholder = self->m_o.placeholder;
    v.waiting = self->m_o.waiting;
    v.footer = self->m_o.footer;
    v.wifiBox = self->m_wifiBox;
    v.busyBox = self->m_busyBox;
    v.onlineTab = self->m_o.onlineTab;
    v.myTab = self->m_o.myTab;
    v.pageUp = pagerButton(self->m_o.pager, 0);
    v.pageDown = pagerButton(self->m_o.pager, 1);
    v.myModels = self->m_myModels;
    return v;
}

std::string PrintFileListCustomWidget::tileName(lv_obj_t *tile) {
    auto *self = screenOwner<PrintFileListCustomWidget>(tile);
    if (self == nullptr) {
        return std::string();
    }
    const auto row = self->m_rows.find(tile);
    return row == self->m_rows.end() ? std::string() : row->second.fileName;
}

std::string PrintFileListCustomWidget::tilePicture(lv_obj_t *tile) {
    lv_obj_t *box = tile ? lv_obj_get_child(tile, 0) : nullptr;
    lv_obj_t *img = box ? lv_obj_get_child(box, 0) : nullptr;
    const void *src = img ? lv_img_get_src(img) : nullptr;
    return src ? static_cast<const char *>(src) : std::string();
}
