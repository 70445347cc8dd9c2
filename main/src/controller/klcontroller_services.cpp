// The facade's calls into the services that screens use; each service is given here what it drives.
#include "lanbridge/cencrypt.h"
#include "display/cleanrun.h"
#include "motion/coolingfantimer.h"
#include "print/klpreviewimage.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "klcontroller.h"
#include "motion/manualfeedcheck.h"
#include "print/printfiletransfer.h"
#include "wifi/wifistatus.h"

namespace {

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
    ManualFeed::setPump({[] { KLController::setMenuFeed(true); }, [] { KLController::setReturnMaterial(true); },
                         [] { KLController::setMenuFeed(false); }});
    return true;
}();

}  // namespace

PanelLightStart KLController::startCleanRun(int64_t durationMs, int tag) {
    return cleanRunService().start(durationMs, tag);
}

void KLController::stopCleanRun() { cleanRunService().stop(); }

CleanRunStatus KLController::cleanRun() { return cleanRunService().status(); }

void KLController::cleanRunDrawn() { cleanRunService().markDrawn(); }

int64_t KLController::cleanRunNowMs() { return cleanRunService().nowMs(); }

void KLController::setCleanRunClockForTests(std::function<int64_t()> clock) {
    cleanRunService().setClockForTests(std::move(clock));
}

void KLController::resetCleanRunForTests() { cleanRunService().resetForTests(); }

void KLController::startManualFeed(int direction, int limitMinutes) { ManualFeed::start(direction, limitMinutes); }

void KLController::stopManualFeed() { ManualFeed::stop(); }

int KLController::manualFeedState() { return ManualFeed::state(); }

void KLController::onManualFeedTimeout(QObject *context, std::function<void()> f) {
    ManualFeed::onTimeout(context, std::move(f));
}

void KLController::saveAutoFeedSwitch(bool on) { ManualFeed::saveAutoFeedSwitch(on); }

void KLController::saveFeedDelays(uint32_t feedMinutes, uint32_t backMinutes) {
    ManualFeed::saveDelays(feedMinutes, backMinutes);
}

void KLController::startPrintFileDownload(const QString &url, const QString &localPath) {
    PrintFileTransfer::instance().startDownload(url, localPath);
}

void KLController::cancelPrintFileDownload() { PrintFileTransfer::instance().cancelDownload(); }

int KLController::printFileDownloadState() { return PrintFileTransfer::instance().downloadState(); }

PrintFileDownloadEvent KLController::takePrintFileDownloadEvent() {
    return PrintFileTransfer::instance().takeDownloadEvent();
}

void KLController::endPrintFileDownload(int waitMs) { PrintFileTransfer::instance().endDownload(waitMs); }

void KLController::startUsbImport(const QString &usbPath) { PrintFileTransfer::instance().startImport(usbPath); }

UsbImportStatus KLController::usbImportStatus() { return PrintFileTransfer::instance().importStatus(); }

void KLController::forgetUsbImport() { PrintFileTransfer::instance().forgetImport(); }

void KLController::endUsbImport(int waitMs) { PrintFileTransfer::instance().endImport(waitMs); }

WifiStatusRecord KLController::wifiStatus() { return wifistatus::read(); }

void KLController::wifiConnectedByInternet() { wifistatus::connectedByInternet(); }

void KLController::checkCoolingFanRunOn() {
    if (g_isTimerRun) {
        if (g_isTimeout) {
            g_isTimerRun = false;
            coolingFanStartAndClose(false);
        }
        fanTiming();
    }
}

bool KLController::openMotionSerial(const std::string &devicePath, int baud) {
    try {
        setPrinterSerial(std::make_shared<KLSerialControl>(devicePath, baud));
    } catch (...) {
        return false;
    }
    return printerSerial() != nullptr;
}

QString KLController::sendMotionCommand(const QString &cmd) { return KLSerialManager::getInstance()->GetMsgByCmd(cmd); }

QString KLController::previewFromFile(const QString &name, const QString &type) {
    return KLPreviewImage::getPreviewFromFile(name, type);
}

void KLController::initAccessCodeStore() { init_Cencrypt(); }

QString KLController::accessCode() { return g_pCencrypt != nullptr ? g_pCencrypt->getPlainCode() : QString(); }

void KLController::saveAccessCode(const QString &code) {
    if (g_pCencrypt != nullptr) {
        g_pCencrypt->savePlainCode(code);
    }
}

bool KLController::cameraSwitch() { return g_pCencrypt != nullptr && g_pCencrypt->getCameraState(); }

bool KLController::setCameraSwitch(bool on) { return g_pCencrypt == nullptr || g_pCencrypt->setCameraState(on); }
