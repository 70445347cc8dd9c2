/*
 * Keeps one background scanner per holder and counts those alive across all holders, next to small
 * helpers for widgets, fonts and USB detection. A scanner begins in restart, may be asked to end
 * early by requestExit, and is released only by stop, which also lowers the count.
 */
#include "klWidgets/filelistparts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <atomic>
#include <memory>

#include "devroot_qt.h"
#include "klcontroller_filelist.h"
#include "screenrecord.h"
#include "ui_theme.h"
#include "logging.h"

namespace filelists {

namespace {

struct Live {
    std::atomic<int> scanners{0};
};

std::atomic<int> &live() { return screenKept<Live>().scanners; }

}  // namespace

void ScreenScanner::restart(QObject *context, std::function<void()> onChange) {
    // Ending the old scanner first keeps the holder to one and the count balanced.
    stop();
    // The scanner emits on its own thread; the screen's leave flag and the framework's request list are
    // GUI-thread data.
    m_scanner = filelistfront::startWatch(context, std::move(onChange));
    ++live();
}

void ScreenScanner::requestExit() {
    if (m_scanner != nullptr) {
        filelistfront::askToEnd(m_scanner);
    }
}

bool ScreenScanner::commitLeaving(bool stopScanner) {
    if (m_leaving) {
        return false;
    }
    // Later calls get false until clearLeaving, so a caller that navigates only on true does so
    // once.
    m_leaving = true;
    if (stopScanner) {
        requestExit();
    }
    return true;
}

void ScreenScanner::stop() {
    if (m_scanner == nullptr) {
        return;
    }
    filelistfront::endWatch(m_scanner);
    m_scanner = nullptr;
    --live();
}

int liveScanners() { return live(); }

// The slot must outlive obj, as it is read at deletion. The comparison spares a slot that already
// points at a newer widget.
void forgetOnDelete(lv_obj_t *obj, lv_obj_t **slot) {
    lv_obj_add_event_cb(
        obj,
        [](lv_event_t *e) {
            auto **p = static_cast<lv_obj_t **>(lv_event_get_user_data(e));
            if (*p == lv_event_get_target(e)) {
                *p = nullptr;
            }
        },
        LV_EVENT_DELETE, slot);
}

void setTextFont(lv_obj_t *label, int slot) {
    if (label != nullptr && slot >= 0 && slot < 6 && ui_freetype_font[slot].font != nullptr) {
        lv_obj_set_style_text_font(label, ui_freetype_font[slot].font, 0);
    }
}

bool usbStickPresent() {
    QFile file(devicePath("/proc/partitions"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream in(&file);
    in.readLine();
    in.readLine();
    while (!in.atEnd()) {
        // Columns are padded with runs of spaces, so empty parts are skipped and the last part is
        // the name, such as "sda1".
        const QStringList parts = in.readLine().split(' ', Qt::SkipEmptyParts);
        if (!parts.isEmpty() && parts.last().contains("sd")) {
            return true;
        }
    }
    return false;
}

}  // namespace filelists
