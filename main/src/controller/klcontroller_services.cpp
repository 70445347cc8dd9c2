// The facade's calls into the services that screens use; each service is given here what it drives.
#include "lanbridge/cencrypt.h"
#include "display/cleanrun.h"
#include "motion/coolingfantimer.h"
#include "print/klpreviewimage.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "motion/motionboard.h"
#include "klcontroller.h"
#include "motion/manualfeedcheck.h"
#include "print/printfiletransfer.h"
#include "wifi/wifistatus.h"
#include "config/threadcheck.h"

namespace {

// The static's initialiser runs once, on the first call from whichever thread makes it, and C++
// holds other callers back until it is done. The light is therefore set before the first start can
// reach the service. The clean run methods below must come through here, because
// CleanRun::instance() alone would not set the light.
CleanRun &cleanRunService() {
    static CleanRun &run = [] () -> CleanRun & {
        CleanRun &r = CleanRun::instance();
        r.setLight({[] { return KLController::startClearScreen(); }, [] { KLController::stopClearScreen(); }});
        return r;
    }();
    return run;
}

// The manual feed timer may run before any screen asked for a feed; its pump is known from the start.
[[maybe_unused]] const bool kPumpRegistered = [] {
    // The order is feed, return material, stop. All three take no arguments, so swapping two of
    // them would still compile and drive the pump the wrong way. Each lambda reaches KLController
    // only when it is called, so registering them while the program loads does not touch the
    // controller yet.
    ManualFeed::setPump({[] { KLController::setMenuFeed(true); }, [] { KLController::setReturnMaterial(true); },
                         [] { KLController::setMenuFeed(false); }});
    // The value itself means nothing; defining the constant is what makes the registration run at
    // load.
    return true;
}();

}  // namespace

// Starting, stopping and marking as drawn belong to the GUI thread, while the status and the clock
// may be read from any thread.
PanelLightStart KLController::startCleanRun(int64_t durationMs, int tag) {
    THREAD_GUI();
    return cleanRunService().start(durationMs, tag);
}

void KLController::stopCleanRun() {
    THREAD_GUI();
    cleanRunService().stop();
}

CleanRunStatus KLController::cleanRun() {
    // Any thread.
    return cleanRunService().status();
}

void KLController::cleanRunDrawn() {
    THREAD_GUI();
    cleanRunService().markDrawn();
}

int64_t KLController::cleanRunNowMs() {
    // Any thread.
    return cleanRunService().nowMs();
}

void KLController::setCleanRunClockForTests(std::function<int64_t()> clock) {
    // Any thread.
    cleanRunService().setClockForTests(std::move(clock));
}

void KLController::resetCleanRunForTests() {
    // Any thread.
    cleanRunService().resetForTests();
}

void KLController::startManualFeed(int direction, int limitMinutes) {
    THREAD_GUI();
    ManualFeed::start(direction, limitMinutes);
}

void KLController::stopManualFeed() {
    THREAD_GUI();
    ManualFeed::stop();
}

int KLController::manualFeedState() {
    // Any thread.
    return ManualFeed::state();
}

void KLController::onManualFeedTimeout(QObject *context, std::function<void()> f) {
    THREAD_GUI();
    ManualFeed::onTimeout(context, std::move(f));
}

void KLController::saveAutoFeedSwitch(bool on) {
    // Any thread.
    ManualFeed::saveAutoFeedSwitch(on);
}

void KLController::saveFeedDelays(uint32_t feedMinutes, uint32_t backMinutes) {
    // Any thread.
    ManualFeed::saveDelays(feedMinutes, backMinutes);
}

void KLController::startPrintFileDownload(const QString &url, const QString &localPath) {
    THREAD_GUI();
    PrintFileTransfer::instance().startDownload(url, localPath);
}

void KLController::cancelPrintFileDownload() {
    THREAD_GUI();
    PrintFileTransfer::instance().cancelDownload();
}

int KLController::printFileDownloadState() {
    // Any thread.
    return PrintFileTransfer::instance().downloadState();
}

PrintFileDownloadEvent KLController::takePrintFileDownloadEvent() {
    THREAD_GUI();
    return PrintFileTransfer::instance().takeDownloadEvent();
}

void KLController::endPrintFileDownload(int waitMs) {
    THREAD_GUI();
    PrintFileTransfer::instance().endDownload(waitMs);
}

void KLController::startUsbImport(const QString &usbPath) {
    THREAD_GUI();
    PrintFileTransfer::instance().startImport(usbPath);
}

UsbImportStatus KLController::usbImportStatus() {
    THREAD_GUI();
    return PrintFileTransfer::instance().importStatus();
}

void KLController::forgetUsbImport() {
    THREAD_GUI();
    PrintFileTransfer::instance().forgetImport();
}

void KLController::endUsbImport(int waitMs) {
    THREAD_GUI();
    PrintFileTransfer::instance().endImport(waitMs);
}

WifiStatusRecord KLController::wifiStatus() {
    // Any thread.
    return wifistatus::read();
}

void KLController::wifiConnectedByInternet() {
    THREAD_GUI();
    wifistatus::connectedByInternet();
}

// Does one step per call and nothing while g_isTimerRun is false. The timeout is tested before
// fanTiming, so one raised by fanTiming is acted on at the next call. The call that finds it
// clears g_isTimerRun and closes the fan, then still passes through fanTiming once.
void KLController::checkCoolingFanRunOn() {
    THREAD_GUI();
    if (g_isTimerRun) {
        if (g_isTimeout) {
            g_isTimerRun = false;
            coolingFanStartAndClose(false);
        }
        fanTiming();
    }
}

bool KLController::openMotionSerial(const std::string &devicePath, int baud) {
    THREAD_GUI();
    try {
        // If the constructor throws, setPrinterSerial is never reached and the serial object
        // already in place stays. The catch turns that into false for the caller.
        setPrinterSerial(std::make_shared<KLSerialControl>(devicePath, baud));
    } catch (...) {
        return false;
    }
    return printerSerial() != nullptr;
}

void KLController::announceModel(const QString &model) {
    THREAD_GUI();
    MotionBoard::announceModel(model);
}

QString KLController::previewFromFile(const QString &name, const QString &type) {
    THREAD_GUI();
    return KLPreviewImage::getPreviewFromFile(name, type);
}

void KLController::initAccessCodeStore() {
    THREAD_GUI();
    // A repeated call keeps the existing store. The first one reads the stored code and camera
    // switch and starts the thread that looks for the camera every 500 ms. Until then the
    // functions below answer with defaults: an empty code and the camera off.
    init_Cencrypt();
}

QString KLController::accessCode() { return g_pCencrypt != nullptr ? g_pCencrypt->getPlainCode() : QString(); }

void KLController::saveAccessCode(const QString &code) {
    // Any thread.
    if (g_pCencrypt != nullptr) {
        // The result is not passed on. A code with a line break, or one that could not be written,
        // leaves the old code in place, and accessCode() goes on returning that.
        g_pCencrypt->savePlainCode(code);
    }
}

// May wait briefly: the store reads the switch under g_cameraLock, which is also held while the
// stream is being started or stopped.
bool KLController::cameraSwitch() {
    // Any thread.
    return g_pCencrypt != nullptr && g_pCencrypt->getCameraState();
}

// False means the switch was not stored. A failed switch-on leaves the camera off, but a failed
// switch-off still stops the stream and reads off, so cameraSwitch() tells the real state. Without
// a store nothing is switched and the answer is true.
bool KLController::setCameraSwitch(bool on) {
    // Any thread.
    return g_pCencrypt == nullptr || g_pCencrypt->setCameraState(on);
}
