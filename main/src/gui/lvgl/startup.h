// Start-up of the printer program and the life of its main thread: signal and crash handlers, the log
// handler, the product identity, the panel and touch registration, the motion-board port and the main loop.
// Start-up and one pass of the main loop are callable on their own so that tests can drive them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <string>
#include <vector>

#include "lvgl.h"

// The sanitizer build (either compiler) looks for leaks when the program leaves.
#if defined(__SANITIZE_ADDRESS__)
#define TESSARON_LEAVE_CHECKS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARON_LEAVE_CHECKS_LEAKS 1
#endif
#endif

// The product string of an environment value: every "-" removed, then one trailing "R".
QString productString(const QByteArray &raw);
// A partner-brand build: one of the partner model codes occurs in the product string, in any case.
bool isPartnerProduct(const QString &product);

struct DisplayOrientation {
    bool horizontal;  // the screens' landscape layout: the drawn screen is wider than high
    lv_disp_rot_t rotation;
};
// Rotation from the machine key "IsHorizontal" and the product string; the layout follows the shape the
// panel (width x height in its own orientation) is drawn in after that rotation, whatever the key's name
// says, so that no screen is laid out for a shape it is not drawn on.
DisplayOrientation chooseOrientation(const QString &isHorizontal, const QString &product, uint32_t panelWidth,
                                     uint32_t panelHeight);
// Whether start-up starts the cloud-link watchdog.
bool cloudWatchdogWanted(bool partnerBuild, bool isCustom, bool needQRcode);

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// SIGTERM, SIGQUIT, SIGINT, SIGHUP and SIGABRT are blocked in every thread and taken by one waiting thread,
// which logs "exit the app [n]" and exits 0 (SIGINT, SIGQUIT and SIGHUP only release the DSP mailbox once
// one exists); SIGPIPE is ignored. Call before any other thread starts.
void installExitSignalHandlers();
// Ends the process with status once stdio is flushed, and in the sanitizer build after its leak check, without
// running static destructors or exit handlers: the camera, cloud and print threads still run and would use
// Qt's and the program's globals while those are torn down.
[[noreturn]] void leaveProgram(int status);
void hook_segment_fault_handler();
void dump_backtrace();

// What start-up reads of the stored files once the maintenance record is checked and before the panel is set
// up, in its order: the machine parameters of the product (torvemachine.ini and its factory copy), the
// clear-screen data, the print parameters and the custom settings (userCustom.ini). Returns the product.
QString loadStoredSettings();
QString initStartupStage();
void initPreparate();
bool openPrinterSerial();
// Path of the first direct-touch input device (malloc'd), or null.
char *scan_devices();
// Step after the screen framework: the cloud-link watchdog unless the build is a partner or QR-less one.
void startCloudWatchdogIfWanted();
// One pass of the GUI loop: LVGL timers, Qt events posted to the main thread, 5 ms sleep, 5 ms tick.
void mainLoopPass();

// Registers the panel as LVGL's display: width x height in the panel's own orientation, flushed through the
// SPI panel driver, rotated in software; buffer holds width x height pixels. One display record per process.
lv_disp_t *registerPanelDisplay(lv_disp_rot_t rotation, void *buffer, uint32_t width, uint32_t height);

// Registers the touch panel (adc_touch_read) as LVGL's pointer on the display registerPanelDisplay made.
void registerPointer();

// Test hook: the allocator of the draw buffer (malloc by default).
using DrawBufferAllocator = void *(*)(size_t);
void setDrawBufferAllocator(DrawBufferAllocator allocator);
// The display and pointer registered by start-up (null before, or when the buffer could not be had).
lv_disp_t *startupDisplay();
lv_indev_t *startupPointer();
