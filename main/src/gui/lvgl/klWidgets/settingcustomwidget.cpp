/*
 * Builds the settings menu as pages of four tiles and keeps it in step with a timed
 * screen-cleaning run. The rows are chosen first from the customisation switches and the attached
 * hardware; updateItemList then creates tiles only for the current page and binds each to its row,
 * and the page buttons call it again for another page. The run's state is kept per screen id
 * outside the instance, so it outlasts a rebuild. A polling timer redraws the count-down and
 * unlocks tiles and page buttons when the run ends.
 */
#include "klWidgets/settingcustomwidget.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "devroot_qt.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "screenrecord.h"
#include "klWidgets/settingmenuparts.h"
#include "klWidgets/settingwidget.h"
#include "screenrow.h"
#include "ui_page_item.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "logging.h"

namespace {

// How often clearScreenSetSlot looks at the cleaning run, and so the longest usual delay before
// its end shows.
constexpr uint32_t kTimerPeriodMs = 80;
// The tile size in updateItemList is worked out for two columns and two rows, so this number
// cannot change without that geometry.
constexpr int kTilesPerPage = 4;
// The calibration fixture's serial port; its tile shows only while the fixture is attached.
const char kFixturePort[] = "/dev/ttyUSB0";

// Kept across rebuilds: the menu reopens on the page shown last.
struct Pages {
    // Pages count from 1; initItemData keeps current between 1 and count.
    int current = 1;
    int count = 1;
};

Pages &pages() { return screenKept<Pages>(); }

// Shared by both page buttons. The event's target is the button pressed and the user data is its
// partner; the style call takes the pair in a fixed order, up before down, hence the swapped
// arguments.
void pageTurn(lv_event_t *e, bool forward) {
    auto *self = screenOwner<SettingCustomWidget>(e);
    if (self == nullptr || self->rows().empty()) {
        return;
    }
    lv_obj_t *target = lv_event_get_target(e);
    auto *other = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    if (other == nullptr) {
        qCDebug(lcGui) << (forward ? "btn_up == NULL " : "btn_down == NULL ");
        return;
    }
    if (forward) {
        pagesItmeBtnSetStyle(other, target, true);
    } else {
        pagesItmeBtnSetStyle(target, other, false);
    }
    // The page item's own index is the one that counts: it is read back after the style call and
    // stored, so that a rebuilt menu opens on the same page.
    pages().current = getcurPageIndex();
    self->updateItemList(pages().current);
}

}  // namespace

SCREEN_ROW(SettingCustomWidget, EN_WIDGET_SETTING_CUSTOM, "settings_custom")

SettingCustomWidget::SettingCustomWidget(short w, short h, lv_obj_t *parent) : SettingMenuScreen(w, h, parent) {
    // Has to precede initPage, which takes the parent of m_tiles and the page count that
    // initItemData works out.
    build();
    initPage(pages().count);
    cleanrun::State &run = cleanrun::of(EN_WIDGET_SETTING_CUSTOM);
    cleanrun::readDuration(run);
    // A run may have been started before this instance existed. The argument of setPageItemEnable
    // is the run state, as in clearScreenFun.
    if (run.running) {
        setPageItemEnable(true);
    }
    // Not kept: the timer ends itself once another screen is current.
    lv_timer_create(clearScreenSetSlot, kTimerPeriodMs, nullptr);
}

// Only the confirmation box goes with the screen. The run itself is not stopped here, and a menu
// reopened meanwhile picks it up.
SettingCustomWidget::~SettingCustomWidget() { cleanrun::closeBox(cleanrun::of(EN_WIDGET_SETTING_CUSTOM)); }

// The one spacing unit of the layout. Integer division first, then doubling: a height of 320 gives
// 12, 272 gives 10. The result is even, so p / 2 loses nothing.
int SettingCustomWidget::pad() const {
    return 2 * (m_height / 48);
}

int SettingCustomWidget::currentPage() { return pages().current; }
int SettingCustomWidget::pageCount() { return pages().count; }
// Null unless this menu is the screen shown.
lv_obj_t *SettingCustomWidget::list() {
    auto *shown = shownScreen<SettingCustomWidget>();
    return shown == nullptr ? nullptr : shown->m_tiles;
}
void SettingCustomWidget::resetPageForTests() { pages() = Pages{}; }

// Fills m_rows in display order. The clear-screen row must stay first and unconditional: the run's
// code finds its tile as row 0, both in updateItemList and in the timer.
void SettingCustomWidget::initItemData() {
    const UserCustomInfo &custom = g_userCustomInfo;
    const bool isCustom = custom.isCustom;
    // The switches count only on a customised machine; on others each of them is taken as on.
    const auto allows = [isCustom](bool on) { return !isCustom || on; };
    struct Row {
        bool shown;
        const char *key;
        const char *icon;  // "S:<icon>_checked.png" while pressed, "_unchecked" at rest
        EnumWidget opens;
    };
    // Evaluated once per build, so a change of a switch or of the attached fixture shows when the
    // menu is built again.
    const Row rows[] = {
        {true, "setPageclear", "clearScreenIcon", EN_WIDGET_CLEAR_SCREEN_SET},
        {true, "paraSetzMove", "zMoveIcon", EN_WIDGET_Z_MOVEMENT},
        {allows(custom.needWifi), "setPageWLAN", "wlanIcon", EN_WIDGET_WIFI_LIST},
        {!g_isDunmarraMachine && allows(custom.needQRcode), "detailPageBindKLW", "klwCloudBindingIcon",
         EN_WIDGET_DETAIL_INFO_BINDING},
        {true, "paraSetLocalPrntPara", "printSetIcon", EN_WIDGET_PRINT_CUSTOM_PARA_SET},
        {allows(custom.showTorveBox), nullptr, "torveBox", EN_WIDGET_DEV_CTL_SET},
        // The other-settings menu that lists maintenance is opened by no screen, and the title bar's way there
        // shows only while reminders are on and a part is due: without this tile, reminders switched off (or
        // never on) could not be switched on again.
        {!g_isDunmarraMachine && allows(custom.needDeviceProtection), "otherSetDevMaintenance", "maintainIcon",
         EN_WIDGET_DEVICE_MAINTAIN_SET},
        {true, "otherSetLangRegion", "setLangIcon", EN_WIDGET_LANGUAGE_AND_REGION},
        {allows(custom.needTimelapsePhoto), "delayPhoSetTimeLapse", "delayPhotography", EN_WIDGET_DELAY_PHOTOGRAPHY},
        {allows(custom.needCompanyInfo), "detailPageOtherInfoPage", "detailedInfoIcon", EN_WIDGET_DEVICE_DETAIL_INFO},
        {true, "setPageUpdate", "updateIcon", EN_WIDGET_UPDATE},
        {true, "otherSetReset", "resetIcon", EN_WIDGET_RESET_DEVICE},
        {QFileInfo::exists(devicePath(kFixturePort)), "otherSetMeng", "lightIntencitySet", EN_WIDGET_MENG_CAL},
    };
    for (const Row &row : rows) {
        if (row.shown) {
            // A row without a text key is the device-control tile, whose name comes from a helper.
            const QString name =
                row.key ? g_curLangManager.text(row.key) : settingmenu::deviceControlName("paraSetDevCtl");
            setItemData(name, QString("S:%1_checked.png").arg(row.icon), QString("S:%1_unchecked.png").arg(row.icon),
                        row.opens);
        }
    }
    Pages &p = pages();
    // Rounds up: 12 rows make 3 pages, 13 make 4. The count must be known before the kept page is
    // limited to it; page 4 kept from a longer menu becomes page 2 when only 6 rows remain.
    p.count = (m_rows.size() + kTilesPerPage - 1) / kTilesPerPage;
    // A page left behind by a longer menu (switches changed since) is not shown.
    p.current = std::max(1, std::min(p.current, p.count));
}

void SettingCustomWidget::initHeader() { initTitledHeader("setPageSetting"); }

void SettingCustomWidget::initBody() {
    const int p = pad();
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_remove_style_all(body);
    lv_obj_set_size(body, m_width, m_height - m_headerHeight);
    lv_obj_align(body, LV_ALIGN_TOP_LEFT, 0, m_headerHeight);
    // Takes the body out of any layout of its parent, so the alignment below the header holds.
    lv_obj_add_flag(body, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_opa(body, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(body, g_themeColorConfig.bodyBgColor, 0);
    lv_style_t *tilesStyle = ui_layout_style(UiLayoutStyle::SettingsPages);
    lv_style_set_pad_left(tilesStyle, p);
    lv_style_set_pad_right(tilesStyle, p);
    lv_style_set_pad_top(tilesStyle, p);
    lv_style_set_pad_row(tilesStyle, p);
    lv_style_set_pad_column(tilesStyle, p);
    m_tiles = lv_obj_create(body);
    lv_obj_remove_style_all(m_tiles);
    lv_obj_add_style(m_tiles, tilesStyle, 0);
    // Leaves a strip of m_width / 8 + 8 on the right for the page buttons, 68 on a panel 480 wide.
    lv_obj_set_size(m_tiles, m_width - m_width / 8 - 8, m_height - m_headerHeight);
    lv_obj_align(m_tiles, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_set_flex_flow(m_tiles, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_clear_flag(m_tiles, LV_OBJ_FLAG_SCROLLABLE);
    // Reads m_rows and the kept page, so initItemData must have run by now.
    updateItemList(pages().current);
}

// Puts the page buttons into the body, beside the tiles, and registers the two handlers that end
// in pageTurn.
void SettingCustomWidget::initPage(int pageCount) {
    const int p = pad();
    kl_creatPageItem(lv_obj_get_parent(m_tiles), static_cast<int>(m_width / 7.6),
                     m_height - m_headerHeight - 2 * p, -8, 0, 1, pageCount, selectClickedBtnupEventCb,
                     selectClickedBtndownEventCb);
    // Hands the kept page to the page item, so that the buttons and the list already drawn agree.
    setCurPageIndexAndTotalPage(pages().current, pageCount);
}

// Removes the tiles of the page shown so far and their links to the rows.
void SettingCustomWidget::clearListDisplay() {
    if (m_tiles != nullptr) {
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(m_tiles); ++i) {
            lv_obj_t *child = lv_obj_get_child(m_tiles, static_cast<int32_t>(i));
            // Hidden at once, gone after this event: a page button's handler may still be running.
            lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN);
            // Since the deletion is deferred, the child count does not shrink during the loop and
            // the index reaches every child. LVGL's layout skips hidden objects, so the new tiles
            // get the free places at once.
            lv_obj_del_async(child);
        }
    }
    // The rows must not keep pointers to tiles about to be deleted; those on the new page are
    // bound again by updateItemList.
    m_rows.unbindAll();
}

void SettingCustomWidget::updateItemList(int page) {
    clearListDisplay();
    if (m_tiles == nullptr) {
        return;
    }
    const int p = pad();
    // With 6 rows, page 2 covers indices 4 and 5: first is 4 and end is min(8, 6).
    const int first = (page - 1) * kTilesPerPage;
    const int end = std::min(page * kTilesPerPage, m_rows.size());
    qCDebug(lcGui) << "startIndex:" << first << "endIndex:" << end;
    // On a 480 x 320 panel with a header of 40 and p = 12, a tile is (480 - 60 - 48) / 2 = 186
    // wide and (280 - 36) / 2 = 122 high. Two tiles with their paddings take 408 of the list's
    // 412, so two fit in a row.
    const int tileW = (m_width - m_width / 8 - 4 * p) / 2;
    const int tileH = (m_height - m_headerHeight - 3 * p) / 2;
    // A page with a caption of two lines gives every tile a smaller icon where the two lines would not fit
    // under the usual one (the grid stays even); the caption has the tile's width less a small margin.
    const int labelW = tileW - p / 2;
    int image = tileW / 3;
    {
        lv_obj_t *probe = lv_label_create(m_tiles);  // styled as the captions
        lv_obj_add_style(probe, &ui_theme_style[UiStyle::Label], 0);
        // The probe only measures text: it must not take a place in the grid, and it is deleted
        // before the first tile is created.
        lv_obj_add_flag(probe, LV_OBJ_FLAG_IGNORE_LAYOUT);
        int twoLines = 0;
        bool anyWraps = false;
        for (int i = first; i < end; ++i) {
            // The call stands left of the || so that it runs for every caption, even after one has
            // been found to wrap.
            anyWraps = settingmenu::captionWrapsInTwo(probe, m_rows.at(i)->name, labelW, &twoLines) || anyWraps;
        }
        lv_obj_del(probe);
        // With the tile of 186 x 122, p = 12 and two lines of 48 in all, 122 - 48 - 18 - 2 leaves
        // 54 instead of the usual 62. The icon does not shrink below half its usual size, here 31.
        if (anyWraps) {
            // icon, two lines and the three gaps above, between and below them
            image = std::max(image / 2, std::min(image, tileH - twoLines - 3 * (p / 2) - 2));
        }
    }
    for (int i = first; i < end; ++i) {
        const TileRow &row = *m_rows.at(i);
        lv_obj_t *tile = lv_btn_create(m_tiles);
        lv_obj_remove_style_all(tile);
        lv_obj_add_style(tile, &ui_theme_style[UiStyle::Button], 0);
        lv_obj_set_size(tile, tileW, tileH);
        lv_obj_set_style_radius(tile, 8, 0);
        lv_obj_set_style_bg_color(tile, g_themeColorConfig.btnBgColor, 0);
        lv_obj_t *label = lv_button_custom(tile, tileW, image, labelW, row.name.toUtf8().constData(), 2,
                                           row.uncheckedImg.toUtf8().constData(), p / 2);
        if (!g_isHorizontal && label != nullptr) {
            lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
        }
        settingmenu::fitCaption(label, tile);
        addClearScreenBtnItem(tile, static_cast<short>(image), static_cast<short>(p));
        lv_obj_add_event_cb(tile, select_clicked_btn_event_cb, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(tile, select_pre_rel_btn_event_cb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(tile, select_pre_rel_btn_event_cb, LV_EVENT_RELEASED, nullptr);
        // Ties the tile to its row, which is how objectOf and the timer's lookup of row 0 get from
        // one to the other.
        m_rows.bind(tile, i);
    }
    shareRows();
    cleanrun::State &run = cleanrun::of(EN_WIDGET_SETTING_CUSTOM);
    if (run.running) {
        // A menu built during a run shows it at once: count-down, locked tiles.
        if (lv_obj_t *clean = m_rows.objectOf(0)) {
            cleanrun::drawTile(run, clean);
        } else {
            // The clear-screen tile is on page 1 only; on other pages there is no count-down to
            // draw, but the tiles are still locked.
            cleanrun::setTilesEnabled(m_rows, true);
        }
    }
}

void SettingCustomWidget::addClearScreenBtnItem(lv_obj_t *tile, short size, short offset) {
    cleanrun::addIcon(tile, size, offset);
}

// Redraws the clear-screen tile for the run's present state, then sets the page buttons to match.
void SettingCustomWidget::clearScreenFun(lv_obj_t *tile) {
    cleanrun::State &run = cleanrun::of(EN_WIDGET_SETTING_CUSTOM);
    cleanrun::drawTile(run, tile);
    setPageItemEnable(run.running);
}

// The flag says whether a run is on, so true locks the tiles and false frees them, the reverse of
// what the name suggests. It acts on the menu shown, as the caller is a static timer handler.
void SettingCustomWidget::setItemEnable(bool running) {
    if (const SettingMenuScreen *menu = SettingMenuScreen::shown()) {
        cleanrun::setTilesEnabled(menu->rows(), running);
    }
}

// One tick of the run's display. The timer is paused while the tick works and resumed at the end;
// once another screen is current it is deleted instead, and the function must return without
// touching it again.
void SettingCustomWidget::clearScreenSetSlot(lv_timer_t *timer) {
    lv_timer_pause(timer);
    if (BasicWidget::get_currWidget() != EN_WIDGET_SETTING_CUSTOM) {
        lv_timer_del(timer);
        return;
    }
    cleanrun::State &run = cleanrun::of(EN_WIDGET_SETTING_CUSTOM);
    // Taken before the run may be stopped below, so the tick that ends a run still enters the
    // redraw branch and frees the tiles; later ticks find it false and do nothing.
    const bool wasRunning = run.running;
    if (run.running && run.expired) {
        cleanrun::stop(run);
    }
    if (wasRunning) {
        // Null while another page is shown. The count-down then has nowhere to appear, but the end
        // of the run must still unlock that page's tiles and the page buttons.
        if (lv_obj_t *tile = settingmenu::tileOfRow(0)) {
            if (run.running) {
                cleanrun::refreshCountDown(run, tile);
            } else {
                clearScreenFun(tile);
            }
        } else if (!run.running) {
            setItemEnable(false);
            setPageItemEnable(false);
        }
    }
    lv_timer_resume(timer);
}

void SettingCustomWidget::select_pre_rel_btn_event_cb(lv_event_t *e) { settingmenu::pressLook(e, true); }

// Both confirmation handlers go along with the click, since the clear-screen and reset tiles ask
// before they act.
void SettingCustomWidget::select_clicked_btn_event_cb(lv_event_t *e) {
    settingmenu::tileClicked(e, EN_WIDGET_SETTING_CUSTOM, clean_msgbox_event_cb, reset_msgbox_event_cb);
}

void SettingCustomWidget::clean_msgbox_event_cb(lv_event_t *e) {
    settingmenu::cleanConfirmationAnswered(e, EN_WIDGET_SETTING_CUSTOM);
}

void SettingCustomWidget::reset_msgbox_event_cb(lv_event_t *e) { settingmenu::resetConfirmationAnswered(e); }

// Up goes back a page and down goes forward.
void SettingCustomWidget::selectClickedBtnupEventCb(lv_event_t *e) { pageTurn(e, false); }

void SettingCustomWidget::selectClickedBtndownEventCb(lv_event_t *e) { pageTurn(e, true); }
