// Pieces the file list screens and the transfer screen share: the list screens' own scanner thread, whose
// change notification is delivered on the GUI thread, the hand-over of a worker thread that has not ended
// within a bounded wait, and the USB stick test.
#pragma once

#include <QObject>
#include <QThread>

#include <functional>

#include "basicwidget.h"
#include "lvgl.h"

class KLPrintFileListRefresh;

namespace filelists {

// The scanner one list screen owns while it is shown. Kept in a static of the screen so that it survives
// the screen's rebuilds; at most one scanner per holder is alive.
class ScreenScanner {
public:
    // Ends the scanner of an earlier build and starts a new one. Its change notification reaches onChange
    // queued: on the GUI thread, and never after context is gone.
    void restart(QObject *context, std::function<void()> onChange);
    // Tells the scanner to end at its next poll.
    void requestExit();
    // Disconnects, ends, waits for and deletes the scanner; nothing when there is none.
    void stop();
    bool alive() const { return m_scanner != nullptr; }

    // The screen's leave flag: set by the first navigation the screen asks for, cleared by its construction.
    bool leaving() const { return m_leaving; }
    void clearLeaving() { m_leaving = false; }
    // Sets the flag; false when it was set already. With stopScanner the scanner is told to end too.
    bool commitLeaving(bool stopScanner);

private:
    KLPrintFileListRefresh *m_scanner = nullptr;
    bool m_leaving = false;
};

// Scanners made by ScreenScanner and not yet deleted (all holders).
int liveScanners();

// Sets *slot to null when obj is deleted (while it still points at obj).
void forgetOnDelete(lv_obj_t *obj, lv_obj_t **slot);

// Gives a label the theme's font of a size slot (0 smallest to 5); nothing when that font is not loaded.
void setTextFont(lv_obj_t *label, int slot);

// Whether a USB stick is present: a device name in /proc/partitions (after its two header lines) contains
// "sd".
bool usbStickPresent();

}  // namespace filelists
