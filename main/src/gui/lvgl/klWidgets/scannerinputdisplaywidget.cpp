/*
 * Shows what the scanner reader in systemfront reports and reboots the printer once a code has
 * been shown long enough. The constructor builds the labels, starts the reader and creates a 100
 * ms timer; from then on the timer callback polls the reading and updates the labels. The count of
 * ticks with a code lives outside the instance, so a rebuilt screen carries on counting. The
 * destructor ends the timer and then the reader.
 */
#include "klWidgets/scannerinputdisplaywidget.h"

#include <algorithm>

#include "klWidgets/settingmenuparts.h"
#include "klcontroller_system.h"
#include "config/cuslangmanager.h"
#include "klWidgets/firstchoice.h"
#include "screenrow.h"
#include "screenrecord.h"
#include "ui_theme.h"

namespace {

constexpr uint32_t kGreen = 0x17CC5F;
constexpr uint32_t kRed = 0xFF0000;

// Ticks that showed a written code, kept over rebuilds (the reboot comes on the fourth).
struct Kept {
    int displayTicks = 0;
};

// Returns a reference, so assigning to the call changes the kept count itself.
int &displayTicks() { return screenKept<Kept>().displayTicks; }

}  // namespace

bool ScannerInputDisplayWidget::isScannerDeviceInsert() { return systemfront::scannerInserted(); }

void ScannerInputDisplayWidget::resetForTests() {
    systemfront::resetScannerReaderForTests();
    displayTicks() = 0;
}

SCREEN_ROW(ScannerInputDisplayWidget, EN_WIDGET_SCANNER_INPUT_DISPLAY, "scanner")

ScannerInputDisplayWidget::ScannerInputDisplayWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, true);
    // The body comes first because showStatus writes to the box and label created there.
    initBody();
    if (systemfront::startScannerReader()) {
        showStatus("scannerInputScanning", kGreen);
    } else {
        showStatus("scannerInputWriteFailed", kRed);
    }
    m_header.init(m_root, return_event_cb, g_curLangManager.text("scannerInputSNCode").toStdString(), "");
    // The timer carries this instance as user data, so it must not outlive it; the destructor
    // deletes it. The repeat count of -1 keeps it running without end.
    m_displayTimer = lv_timer_create(display_timer_cb, 100, this);
    lv_timer_set_repeat_count(m_displayTimer, -1);
}

ScannerInputDisplayWidget::~ScannerInputDisplayWidget() {
    if (m_displayTimer != nullptr) {
        lv_timer_del(m_displayTimer);
        m_displayTimer = nullptr;
    }
    // Stopped after the timer is gone, so no tick polls a reader that is being shut down.
    systemfront::stopScannerReader();
}

void ScannerInputDisplayWidget::initBody() {
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_remove_style_all(body);
    lv_obj_set_size(body, m_width, m_height - m_headerHeight);
    lv_obj_align(body, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);

    m_statusBox = lv_obj_create(body);
    lv_obj_remove_style_all(m_statusBox);
    lv_obj_set_size(m_statusBox, 200, 100);
    lv_obj_set_style_bg_opa(m_statusBox, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(m_statusBox, 8, 0);
    lv_obj_center(m_statusBox);
    m_statusLabel = lv_label_create(m_statusBox);
    lv_obj_add_style(m_statusLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_size(m_statusLabel, 200, 33);
    lv_obj_set_style_text_align(m_statusLabel, LV_TEXT_ALIGN_CENTER, 0);
    lv_label_set_long_mode(m_statusLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_center(m_statusLabel);

    m_codeLabel = lv_label_create(body);
    lv_obj_add_style(m_codeLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(m_codeLabel, (g_curLangManager.text("scannerInputSNCode") + ": ").toUtf8().constData());
    lv_obj_align(m_codeLabel, LV_ALIGN_BOTTOM_LEFT, 30, -10);
}

// Sets colour and text together, then fits the font. The local font from the previous status is
// removed first, or a size reduced for a long text would stay for a shorter one.
void ScannerInputDisplayWidget::showStatus(const char *key, uint32_t rgb) {
    lv_obj_set_style_bg_color(m_statusBox, lv_color_hex(rgb), 0);
    lv_label_set_text(m_statusLabel, g_curLangManager.text(key).toUtf8().constData());
    // Each status shows whole on the label's line, in smaller letters where its text is long.
    lv_obj_remove_local_style_prop(m_statusLabel, LV_STYLE_TEXT_FONT, 0);
    lv_label_set_long_mode(m_statusLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    settingmenu::fitText(m_statusLabel, lv_obj_get_height(m_statusLabel));
}

void ScannerInputDisplayWidget::display_timer_cb(lv_timer_t *timer) {
    // Paused for the length of the callback and resumed as its last step; an early return added in
    // between would leave the screen without updates.
    lv_timer_pause(timer);
    auto *self = static_cast<ScannerInputDisplayWidget *>(timer->user_data);
    bool reboot = false;
    const systemfront::ScannerReading reading = systemfront::scannerReading();
    // A code takes precedence over a failed write. With neither, the labels stay as they are, so
    // the status set by the constructor remains.
    if (!reading.code.isEmpty()) {
        const QString text = g_curLangManager.text("scannerInputSNCode") + ": " + reading.code;
        lv_label_set_text(self->m_codeLabel, text.toUtf8().constData());
        self->showStatus("scannerInputWriteSuccess", kGreen);
        // From the fourth tick on; a reboot that came back (it failed) is tried again on the next tick.
        displayTicks() = std::min(displayTicks() + 1, 4);
        // Counts 1 to 3 only show the code; 4 reboots, about 300 ms after the first. The cap at 4
        // keeps the condition true on later ticks. If two ticks were counted before a rebuild, the
        // new screen reboots on its second.
        reboot = displayTicks() > 3;
    } else if (reading.writeFailed) {
        self->showStatus("scannerInputWriteFailed", kRed);
    }
    if (reboot) {
        systemfront::reboot();
    }
    lv_timer_resume(timer);
}

void ScannerInputDisplayWidget::return_event_cb(lv_event_t *e) {
    if (lv_event_get_code(e) == LV_EVENT_CLICKED) {
        // The stop is requested before leaving; the destructor's stopScannerReader follows when
        // the widget is deleted.
        systemfront::requestScannerReaderStop();
        requestReturn();
    }
}
