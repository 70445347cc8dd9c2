/*
 * Lays out the fixed settings menu and runs its clean tile, together with the tap and confirmation
 * handling that another menu can share by passing its own screen id. A tap goes to tileClicked(),
 * which opens the row's screen or, for row 0, stops a running clean or asks before starting one.
 * The answer comes back through cleanConfirmationAnswered(). The state of the run is looked up by
 * screen id, not held in the widget, and a timer redraws the clean tile while the run lasts.
 */
#include "klWidgets/settingwidget.h"

#include <QDebug>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klWidgets/printscreenparts.h"
#include "klWidgets/settingmenuparts.h"
#include "screenrow.h"
#include "ui_page_item.h"
#include "ui_theme.h"
#include "logging.h"

namespace {

// An expired run is noticed at the next tick, so it ends up to about 50 ms late.
constexpr uint32_t kTimerPeriodMs = 50;


}  // namespace

namespace settingmenu {

void tileClicked(lv_event_t *e, EnumWidget menu, lv_event_cb_t cleanBoxCb, lv_event_cb_t resetBoxCb) {
    lv_obj_t *tile = lv_event_get_target(e);
    const SettingMenuScreen *screen = SettingMenuScreen::of(tile);
    // -1 stands for an object that lies on no settings menu and is dropped below just like an
    // unbound tile.
    const int index = screen != nullptr ? screen->rows().indexOf(tile) : -1;
    if (index < 0 || !BasicWidget::getReleaseCoordExistCom(tile)) {
        return;
    }
    cleanrun::State &run = cleanrun::of(menu);
    // Row 0 is the clean tile in a menu that uses this handler, and its jumpNum is not followed
    // here.
    if (index != 0) {
        const int jump = screen->rows().at(index)->jumpNum;
        // Only the custom menu asks before a reset. SettingWidget passes its own id, so the null
        // resetBoxCb it hands over is never reached.
        if (menu == EN_WIDGET_SETTING_CUSTOM && jump == EN_WIDGET_RESET_DEVICE) {
            openResetConfirmation(resetBoxCb);
        } else {
            requestShowScreen(static_cast<EnumWidget>(jump));
        }
        return;
    }
    if (run.running) {
        // A tap during a run stops it at once, without a question.
        cleanrun::stop(run);
        cleanrun::drawTile(run, tile);
        if (menu == EN_WIDGET_SETTING_CUSTOM) {
            setPageItemEnable(false);
        }
        return;
    }
    // The run keeps a single box pointer, so a second box must not be opened over one still
    // waiting for its answer.
    if (run.box != nullptr) {
        return;
    }
    // The tile travels as the box's user data and is what cleanConfirmationAnswered() redraws.
    run.box = printscreen::openBox("setPagePleCfmWhetherClean", {"setPageCfm", "setPageCancel", "setPageSetting"},
                                   cleanBoxCb, tile);
}

void cleanConfirmationAnswered(lv_event_t *e, EnumWidget menu) {
    if (!printscreen::fromButton(e)) {
        return;
    }
    cleanrun::State &run = cleanrun::of(menu);
    auto *tile = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    // The numbers follow the order of the keys given to openBox() in tileClicked(): 0 starts the
    // clean, 1 only closes the box, 2 opens the clean settings.
    const int id = lv_msgbox_custom_get_btn_id();
    qCDebug(lcGui) << "msgbox_btnId: " << id;
    // The box goes after this event: deleting it now would free the button still being dispatched.
    if (run.box != nullptr) {
        lv_obj_del_async(lv_obj_get_parent(run.box));
        // Cleared now although the deletion comes later; otherwise the next tap would find a box
        // and be ignored.
        run.box = nullptr;
    }
    // A refused start leaves the tile as it was: its idle look reads "clean again", and nothing was cleaned.
    if (id == 0 && cleanrun::start(run)) {
        cleanrun::drawTile(run, tile);
        if (menu == EN_WIDGET_SETTING_CUSTOM) {
            setPageItemEnable(run.running);
        }
    } else if (id == 2) {
        requestShowScreen(EN_WIDGET_CLEAR_SCREEN_SET);
    }
}

}  // namespace settingmenu

SCREEN_ROW(SettingWidget, EN_WIDGET_SETTING, "settings")

SettingWidget::SettingWidget(short w, short h, lv_obj_t *parent) : SettingMenuScreen(w, h, parent) {
    build();
    cleanrun::readDuration(cleanrun::of(EN_WIDGET_SETTING));
    // Not kept: the timer ends itself once another screen is current.
    lv_timer_create(clearScreenSetSlot, kTimerPeriodMs, nullptr);
}

// The box carries one of this screen's tiles as user data, so it may not outlive the screen.
SettingWidget::~SettingWidget() { cleanrun::closeBox(cleanrun::of(EN_WIDGET_SETTING)); }

void SettingWidget::initItemData() {
    // The menu's rows: text key, icon ("S:<icon>_checked.png" while pressed, "_unchecked" at rest) and the
    // screen a tap opens (the clean tile's tap runs the clean exposure instead).
    struct Row {
        const char *key;
        const char *icon;
        EnumWidget opens;
    };
    // The clean row must stay first: initBody(), tileClicked() and the timer all find it by index
    // 0.
    static const Row kRows[] = {
        {"setPageclear", "clearScreenIcon", EN_WIDGET_CLEAR_SCREEN_SET},
        {"paraSetzMove", "zMoveIcon", EN_WIDGET_Z_MOVEMENT},
        {"setPagePrintSet", "printSetIcon", EN_WIDGET_PRINT_SET},
        {"resetDevOtherSet", "otherSetIcon", EN_WIDGET_OTHER_SETTING},
    };
    for (const Row &row : kRows) {
        setItemData(g_curLangManager.text(row.key), QString("S:%1_checked.png").arg(row.icon),
                    QString("S:%1_unchecked.png").arg(row.icon), row.opens);
    }
}

void SettingWidget::initHeader() { initTitledHeader("setPageSetting"); }

void SettingWidget::initBody() {
    const int w = m_w;
    const int h = m_h;
    const int t = m_headerHeight;
    int gap = 0, tileW = 0, tileH = 0, image = 0, labelW = 0, padLeft = 0, type = 2;
    if (g_isHorizontal) {
        // Multiplying before dividing keeps precision. For 800 x 480 with an 80 pixel header, u is
        // 100, gap 20, tileW (800 - 100) / 2 = 350 and tileH (480 - 80 - 60) / 2 = 170. With a
        // left padding of 40 two tiles fill a line up to 780, so the flow wraps into two columns.
        const int u = h * 10 / 48;
        gap = u * 20 / 100;
        tileW = (w - 5 * gap) / 2;
        tileH = (h - t - 3 * gap) / 2;
        image = u * 88 / 100;
        labelW = tileW - gap;
        padLeft = 2 * gap;
    } else {
        // For 480 x 800, u is 10, gap 20, tileW 360, tileH 152, image 88 and labelW 360 - 88 - 40
        // = 232. A second tile does not fit beside the first, so the tiles form one column.
        const int u = h / 80;
        gap = (h / 40) * u / 10;
        tileW = w * 3 / 4;
        tileH = u * 152 / 10;
        image = u * 88 / 10;
        labelW = tileW - image - 2 * gap;
        padLeft = (w - tileW) / 2;
        type = 4;
    }
    m_tiles = lv_obj_create(m_root);
    lv_obj_remove_style_all(m_tiles);
    lv_obj_set_size(m_tiles, w, h - t);
    lv_obj_align(m_tiles, LV_ALIGN_TOP_LEFT, 0, t);
    lv_obj_add_flag(m_tiles, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_opa(m_tiles, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(m_tiles, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_set_flex_flow(m_tiles, LV_FLEX_FLOW_ROW_WRAP);
    // LVGL stores only the pointer to an added style, so this one has to outlive m_tiles; a local
    // lv_style_t would not do.
    lv_style_t *gridStyle = ui_layout_style(UiLayoutStyle::SettingsGrid);
    lv_style_set_pad_left(gridStyle, padLeft);
    lv_style_set_pad_right(gridStyle, gap);
    lv_style_set_pad_top(gridStyle, gap);
    lv_style_set_pad_row(gridStyle, gap);
    lv_style_set_pad_column(gridStyle, gap);
    lv_obj_add_style(m_tiles, gridStyle, 0);

    for (int i = 0; i < m_rows.size(); ++i) {
        const TileRow &row = *m_rows.at(i);
        lv_obj_t *tile = lv_btn_create(m_tiles);
        lv_obj_remove_style_all(tile);
        lv_obj_add_style(tile, &ui_theme_style[UiStyle::Button], 0);
        lv_obj_set_size(tile, tileW, tileH);
        lv_obj_set_style_bg_opa(tile, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(tile, g_themeColorConfig.btnBgColor, 0);
        lv_obj_t *label = lv_button_custom(tile, tileW, image, labelW, row.name.toUtf8().constData(), type,
                                           row.uncheckedImg.toUtf8().constData(), gap);
        if (!g_isHorizontal && label != nullptr) {
            lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
        }
        settingmenu::fitCaption(label, tile);
        if (i == 0) {
            addClearScreenBtnItem(tile, static_cast<short>(image), static_cast<short>(gap));
        }
        lv_obj_add_event_cb(tile, select_clicked_btn_event_cb, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(tile, select_pre_rel_btn_event_cb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(tile, select_pre_rel_btn_event_cb, LV_EVENT_RELEASED, nullptr);
        // Taps find their row through this binding, and shareRows() later publishes it; an unbound
        // tile would be ignored.
        m_rows.bind(tile, i);
    }
}

void SettingWidget::addClearScreenBtnItem(lv_obj_t *tile, short size, short offset) {
    cleanrun::addIcon(tile, size, offset);
}

void SettingWidget::clearScreenFun(lv_obj_t *tile) { cleanrun::drawTile(cleanrun::of(EN_WIDGET_SETTING), tile); }

// Acts on whichever settings menu is shown, not only on this class, and does nothing when there is
// none.
void SettingWidget::setItemEnable(bool running) {
    if (const SettingMenuScreen *menu = SettingMenuScreen::shown()) {
        cleanrun::setTilesEnabled(menu->rows(), running);
    }
}

// Finds the screen by id and the tile by row on each tick, and so holds no pointer to a widget
// that may be gone.
void SettingWidget::clearScreenSetSlot(lv_timer_t *timer) {
    lv_timer_pause(timer);
    if (BasicWidget::get_currWidget() != EN_WIDGET_SETTING) {
        lv_timer_del(timer);
        // The timer no longer exists here, so the resume at the end must not be reached.
        return;
    }
    cleanrun::State &run = cleanrun::of(EN_WIDGET_SETTING);
    lv_obj_t *tile = settingmenu::tileOfRow(0);
    if (run.running && tile != nullptr) {
        if (run.expired) {
            // Stopping before the redraw lets this last drawing show the ended run.
            cleanrun::stop(run);
        }
        clearScreenFun(tile);
    }
    lv_timer_resume(timer);
}

void SettingWidget::select_clicked_btn_event_cb(lv_event_t *e) {
    settingmenu::tileClicked(e, EN_WIDGET_SETTING, clean_msgbox_event_cb, nullptr);
}

void SettingWidget::clean_msgbox_event_cb(lv_event_t *e) {
    settingmenu::cleanConfirmationAnswered(e, EN_WIDGET_SETTING);
}
