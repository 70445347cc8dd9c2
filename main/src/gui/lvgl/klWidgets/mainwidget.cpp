/*
 * Builds the home screen, with a logo, a print and a settings button and two draggable buttons
 * that appear only while their trigger is present, and keeps it current with two timers. The
 * slower timer polls for the command file, the serial device and the scanner, and compares each
 * with the state it last saw, so the screen changes only when something was plugged, removed or
 * created. State that must outlast a rebuild lives in Kept and g_MacAddr, not in the widget. The
 * constructor also starts the two ageing modes, and screen ageing never returns from it. Changes
 * of screen go through requestShowScreen().
 */
#include "klWidgets/mainwidget.h"
#include "klWidgets/settingmenuparts.h"

#include <QDebug>
#include <QFile>
#include <QSettings>


#include <algorithm>
#include <chrono>
#include <thread>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "devroot_qt.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klcontroller_cuscmd.h"
#include "klcontroller_wifi.h"
#include "klWidgets/scannerinputdisplaywidget.h"
#include "screenrecord.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "logging.h"

// Read by the first build that gets an address and then kept for the run; while it is empty, each
// further build of the home screen tries again.
QString g_MacAddr;

namespace {

// Linux gives this name to the first USB serial adapter; the "meng" button is shown while the file
// exists.
const char kFixture[] = "/dev/ttyUSB0";
const char kPrintIcon[] = "S:printIcon_unchecked.png";
const char kPrintIconChecked[] = "S:printIcon_checked.png";
const char kSetIcon[] = "S:settingIcon_unchecked.png";
const char kSetIconChecked[] = "S:settingIcon_checked.png";

// What the home screen keeps over its rebuilds.
struct Kept {
    // The start is counted once per run, whether or not a MAC address could be read.
    bool startCounted = false;
    // The scanner opens screen 44 once per insertion, not again while it stays plugged.
    bool scannerSeen = false;
};

Kept &kept() { return screenKept<Kept>(); }

bool fixturePlugged() {
    return QFile::exists(devicePath(kFixture));
}

// A missing loginNum reads as 0, so the first counted start stores 1. If the configuration cannot
// be accessed, nothing is written.
void countStart() {
    if (!uiConfigAccessible()) {
        return;
    }
    writeUiConfig([](QSettings &s) { s.setValue("loginNum", s.value("loginNum", 0).toInt() + 1); });
}

// Finds the icon as the first child of the button's first child, so the tree that
// lv_button_custom() builds must keep that order. Any event other than a press restores the normal
// look, which lets one handler serve both press and release.
void pressLook(lv_event_t *e, const char *checked, const char *unchecked) {
    lv_obj_t *btn = lv_event_get_target(e);
    lv_obj_t *icon = lv_obj_get_child(lv_obj_get_child(btn, 0), 0);
    const bool pressed = lv_event_get_code(e) == LV_EVENT_PRESSED;
    if (icon != nullptr) {
        lv_img_set_src(icon, pressed ? checked : unchecked);
    }
    lv_obj_set_style_bg_color(
        btn, pressed ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor, 0);
}

// A click alone is not enough: LVGL objects stay pressed by default when the finger slides off
// them, so the release must also pass getReleaseCoordExistCom() for this button.
void enterOnRelease(lv_event_t *e, EnumWidget widget) {
    if (lv_event_get_code(e) == LV_EVENT_CLICKED &&
        BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        requestShowScreen(widget);
    }
}

}  // namespace

MainLayout mainLayout(int w, int h, bool horizontal) {
    MainLayout l{};
    if (horizontal) {
        // For 800 x 480 the logo box is 400 x 60 and a button 300 x 210, with an icon size of 120
        // and a label 280 wide.
        l.logoW = w / 2;
        l.logoH = h / 8;
        l.btnW = 3 * w / 8;
        l.btnH = (h - h / 8) / 2;
        l.iconSize = 2 * l.btnW / 5;
        l.labelW = l.btnW - 20;
        l.kind = 2;
        l.gap = 12;
        l.radius = 10;
        l.row = true;
    } else {
        // The percentage scales both sides of the buttons. For 480 x 800 it is 75: the logo box is
        // 270 x 100, a button 360 x 180, the icon 120, and the label gets 360 - 120 - 30 - 40 =
        // 170.
        const int p = h == 800 ? 75 : 80;
        l.logoW = ((w * p / 100) * 3) / 4;
        l.logoH = h / 8;
        l.btnW = w * p / 100;
        l.btnH = ((h * p / 100) * 3) / 10;
        l.iconSize = l.btnW / 3;
        l.labelW = l.btnW - l.btnW / 3 - l.btnW / 12 - 40;
        l.kind = 4;
        l.gap = 20;
        l.radius = 28;
        l.row = false;
    }
    return l;
}

bool scannerDeviceInserted() {
    return ScannerInputDisplayWidget::isScannerDeviceInsert();
}

// Returns the run to its state before the first home screen, so the next build counts a start and
// reads the address again.
void MainWidget::resetRunForTests() {
    kept() = Kept{};
    g_MacAddr.clear();
}

SCREEN_ROW(MainWidget, EN_WIDGET_MAIN, "home")

MainWidget::MainWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true), m_header(nullptr) {
    set_ui_size(w, h, true);
    // The drag handler is registered without user data and finds this widget through
    // screenOwner(), so the attachment must last as long as the buttons can send events.
    screenOwnerAttach(this);
    m_w = w;
    m_h = h;
    initBody();
    initHeader();
    if (!kept().startCounted) {
        kept().startCounted = true;
        countStart();
    }
    if (g_MacAddr.isEmpty()) {
        g_MacAddr = getLoacalMacAddr();
    }
    m_clearTimer = lv_timer_create(clearScreenSetSlotTest, 50, nullptr);
    // A repeat count of -1 keeps an LVGL timer running until it is deleted, which the destructor
    // does for both timers.
    lv_timer_set_repeat_count(m_clearTimer, -1);
    // Motor ageing wins if both flags are set. Unlike screen ageing it lets the constructor
    // finish, so the home screen is shown while it runs.
    if (g_userCustomInfo.motorAging) {
        KLController::initDeviceControll();
        KLController::startLeveling();
    } else if (g_userCustomInfo.screenAging) {
        // Factory screen ageing: the light on and off for ever; the screen is never served in this mode.
        for (;;) {
            KLController::startClearScreen();
            std::this_thread::sleep_for(std::chrono::seconds(g_userCustomInfo.openLightTime));
            KLController::stopClearScreen();
            std::this_thread::sleep_for(std::chrono::seconds(g_userCustomInfo.closeLightTime));
        }
    }
    showComponentUI();
    // Started last, because the handler uses the drag buttons and the shown flags that initBody()
    // sets up through initDragBtn().
    m_stateTimer = lv_timer_create(ui_stateCheck_handler, 100, this);
    lv_timer_set_repeat_count(m_stateTimer, -1);
}

// The state timer holds a plain pointer to this object, so it has to be deleted here; a later tick
// would work on a destroyed widget.
MainWidget::~MainWidget() {
    if (m_stateTimer != nullptr) {
        lv_timer_pause(m_stateTimer);
        lv_timer_del(m_stateTimer);
    }
    lv_timer_pause(m_clearTimer);
    lv_timer_del(m_clearTimer);
    screenOwnerDetach(this);
}

lv_obj_t *MainWidget::makeButton(lv_obj_t *parent, const MainLayout &l, const char *key, const char *icon) {
    lv_obj_t *btn = lv_btn_create(parent);
    // Styles are stripped before anything is set: doing it later would also remove the size and
    // radius, which LVGL keeps as local styles.
    lv_obj_remove_style_all(btn);
    lv_obj_set_size(btn, l.btnW, l.btnH);
    lv_obj_t *label = lv_button_custom(btn, l.btnW, l.iconSize, l.labelW,
                                       g_curLangManager.text(key).toUtf8().constData(), l.kind, icon, l.gap);
    lv_obj_set_style_radius(btn, l.radius, 0);
    lv_obj_set_style_text_align(label, l.row ? LV_TEXT_ALIGN_CENTER : LV_TEXT_ALIGN_LEFT, 0);
    settingmenu::fitCaption(label, btn);
    return btn;
}

// The logo area takes a quarter of the height and the buttons three fifths directly below it. At
// 480 x 800 that is 200 and 480; two buttons of 180 leave 120, which even spacing splits into
// three gaps of 40.
void MainWidget::initBody() {
    const MainLayout l = mainLayout(m_width, m_height, g_isHorizontal);
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_remove_style_all(body);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::FullBody], 0);
    lv_obj_add_flag(body, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(body, LV_ALIGN_TOP_LEFT, 0, m_headerHeight);

    lv_obj_t *top = lv_obj_create(body);
    lv_obj_remove_style_all(top);
    lv_obj_set_size(top, m_width, m_height / 4);
    lv_obj_align(top, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *bottom = lv_obj_create(body);
    lv_obj_remove_style_all(bottom);
    lv_obj_set_size(bottom, m_width, 3 * m_height / 5);
    lv_obj_align_to(bottom, top, LV_ALIGN_OUT_BOTTOM_MID, 0, 0);
    lv_obj_set_flex_flow(bottom, l.row ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(bottom, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    const char *src = g_isDunmarraMachine ? "S:dunmarra_logo_268_69.png" : "S:mainPageLogo.png";
    // The customer's picture replaces either built-in logo, but only when both flags are set.
    if (g_userCustomInfo.isCustom && g_userCustomInfo.needChangeImage) {
        src = "S:../../../../device/config/customHomePageLogo.png";
    }
    lv_obj_t *logoBox = lv_obj_create(top);
    lv_obj_remove_style_all(logoBox);
    lv_obj_set_size(logoBox, l.logoW, l.logoH);
    lv_obj_center(logoBox);
    m_logo = lv_img_create(logoBox);
    lv_img_set_src(m_logo, src);
    lv_obj_img_png_set_zoom(m_logo, src, static_cast<unsigned>(l.logoW), static_cast<unsigned>(l.logoH));
    lv_obj_center(m_logo);
    // The logo is hidden rather than left out, so m_logo points to an image on every build.
    if (g_userCustomInfo.isCustom && !g_userCustomInfo.needImage) {
        lv_obj_add_flag(m_logo, LV_OBJ_FLAG_HIDDEN);
    }

    // The menu: one row per entry, {text key, icon, handler on click, handler on press and release}.
    const struct {
        const char *key;
        const char *icon;
        lv_event_cb_t clicked;
        lv_event_cb_t pressLook;
        lv_obj_t **out;
    } entries[] = {
        {"mainViewPrint", kPrintIcon, event_enter_print_cb, event_pre_rel_print_cb, &m_printBtn},
        {"mainViewSet", kSetIcon, event_enter_setting_cb, event_pre_rel_set_cb, &m_setBtn},
    };
    for (const auto &entry : entries) {
        lv_obj_t *btn = makeButton(bottom, l, entry.key, entry.icon);
        lv_obj_add_event_cb(btn, entry.clicked, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(btn, entry.pressLook, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, entry.pressLook, LV_EVENT_RELEASED, nullptr);
        *entry.out = btn;
    }

    initDragBtn(body);
}

lv_obj_t *MainWidget::makeDragButton(lv_obj_t *parent, const char *text, int x, int y, bool shown) {
    // The height is an eighth of the width, at most 60: a width of 320 gives 40, and 480 or more
    // gives 60.
    const int unit = std::min(m_width / 8, 60);
    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_set_size(btn, LV_SIZE_CONTENT, unit);  // as wide as its word
    lv_obj_set_style_pad_hor(btn, 8, 0);
    lv_obj_set_style_radius(btn, 20, 0);
    lv_obj_set_style_bg_color(btn, g_themeColorConfig.textColor, 0);
    lv_obj_set_style_bg_opa(btn, 127, 0);
    lv_obj_t *label = lv_label_create(btn);
    lv_label_set_text(label, text);
    lv_obj_set_style_text_color(label, lv_color_hex(0xFF00FF), 0);
    lv_obj_center(label);
    lv_obj_add_event_cb(btn, drag_event_handler, LV_EVENT_PRESSING, nullptr);
    // LVGL sends no short click once a press has lasted long enough to be a long press, so a slow
    // drag ends without opening a screen.
    lv_obj_add_event_cb(btn, drag_event_handler, LV_EVENT_SHORT_CLICKED, nullptr);
    // With top left alignment x and y are plain offsets from the parent's corner. Both the later
    // lv_obj_set_x() and the drag handler count on that when they move the button.
    lv_obj_align(btn, LV_ALIGN_TOP_LEFT, x, y);
    setShown(btn, shown);
    return btn;
}

void MainWidget::initDragBtn(lv_obj_t *parent) {
    // Must match the height that makeDragButton() gives its buttons, since the y positions are
    // worked out from it.
    const int unit = std::min(m_width / 8, 60);
    m_cmdShown = cuscmdfront::commandFilePresent();
    // Bottom left, below the menu buttons, so it never lies over one of them.
    m_cmdDragBtn = makeDragButton(parent, "Cmd", 8, m_height - unit - 8, m_cmdShown);
    m_fixtureShown = fixturePlugged();
    // Bottom right, level with "Cmd": the top left is where every other screen has its back arrow, so a second
    // press there after going back would open the calibration.
    m_mengDragBtn = makeDragButton(parent, "meng", 0, m_height - unit - 8, m_fixtureShown);
    // The button is as wide as its word, and LVGL knows that width only after a layout pass.
    // Without this call the x below would come from an outdated width; at 90 wide on a 480 screen
    // it is 480 - 90 - 8 = 382.
    lv_obj_update_layout(m_mengDragBtn);
    lv_obj_set_x(m_mengDragBtn, static_cast<lv_coord_t>(m_width - lv_obj_get_width(m_mengDragBtn) - 8));
}

// Each shown flag is a yes or no, so a difference from the current state means that flipping it is
// enough. An unchanged state leaves the buttons alone.
void MainWidget::ui_stateCheck_handler(lv_timer_t *timer) {
    lv_timer_pause(timer);
    auto *self = static_cast<MainWidget *>(timer->user_data);
    if (cuscmdfront::commandFilePresent() != self->m_cmdShown) {
        self->m_cmdShown = !self->m_cmdShown;
        setShown(self->m_cmdDragBtn, self->m_cmdShown);
    }
    if (fixturePlugged() != self->m_fixtureShown) {
        self->m_fixtureShown = !self->m_fixtureShown;
        setShown(self->m_mengDragBtn, self->m_fixtureShown);
    }
    const bool scanner = scannerDeviceInserted();
    if (scanner && !kept().scannerSeen) {
        requestShowScreen(EN_WIDGET_SCANNER_INPUT_PASSWORD);
    }
    // Stored on every tick, so pulling the scanner out clears it and the next insertion opens the
    // screen again. As it is kept over rebuilds, coming back to the home screen with the scanner
    // still plugged in does not.
    kept().scannerSeen = scanner;
    lv_timer_resume(timer);
}

// Despite its name this only gives the cooling fan check its regular call, every 50 ms while the
// home screen exists.
void clearScreenSetSlotTest(lv_timer_t *timer) {
    KLController::checkCoolingFanRunOn();
    lv_timer_resume(timer);
}

QString MainWidget::getLoacalMacAddr() {
    // The Wi-Fi station's reader: one interface setting for the home screen and the Wi-Fi code.
    const QString text = wififront::macAddress();
    if (!text.isEmpty()) {
        qCDebug(lcGui) << "mac:" << text;
    }
    return text;
}

void MainWidget::event_enter_print_cb(lv_event_t *e) {
    enterOnRelease(e, EN_WIDGET_PRINT_FILE_LIST_CUSTOM);
}

void MainWidget::event_enter_setting_cb(lv_event_t *e) {
    enterOnRelease(e, EN_WIDGET_SETTING_CUSTOM);
}

void MainWidget::event_pre_rel_print_cb(lv_event_t *e) {
    pressLook(e, kPrintIconChecked, kPrintIcon);
}

void MainWidget::event_pre_rel_set_cb(lv_event_t *e) {
    pressLook(e, kSetIconChecked, kSetIcon);
}

void MainWidget::drag_event_handler(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    if (lv_event_get_code(e) == LV_EVENT_PRESSING) {
        // There is no active input device when the event was not sent by one, and then there is no
        // movement to follow.
        lv_indev_t *indev = lv_indev_get_act();
        if (indev == nullptr) {
            return;
        }
        lv_point_t v;
        lv_indev_get_vect(indev, &v);
        // The vector is the movement since the last reading, so it is added to the current
        // position: a button at x = 8 moved by 5 goes to 13.
        lv_obj_set_pos(btn, static_cast<lv_coord_t>(lv_obj_get_x(btn) + v.x),
                       static_cast<lv_coord_t>(lv_obj_get_y(btn) + v.y));
    } else if (lv_event_get_code(e) == LV_EVENT_SHORT_CLICKED) {
        auto *self = screenOwner<MainWidget>(e);
        if (self != nullptr) {
            // Only the two drag buttons use this handler, so one that is not "Cmd" must be "meng";
            // a third button would need its own case here.
            requestShowScreen(btn == self->m_cmdDragBtn ? EN_WIDGET_CUS_CMD_LIST : EN_WIDGET_MENG_CAL);
        }
    }
}

void MainWidget::return_event_cb(lv_event_t *e) {
    returnOnClick(e);
}
