// The facade's wiring of the print engine: the machine its jobs drive, the cloud link its reports go to and
// the time-lapse recorder that follows its runs. Wired when the program is loaded, before any job exists.
#include "klcontroller.h"
#include "klcontroller_p.h"

#include "cloud/klhttpserver.h"
#include "cloud/kliotmanager.h"
#include "print/printevents.h"
#include "print/printmachine.h"
#include "timelapse/klvideocapture.h"

namespace {

class FacadePrintMachine final : public PrintMachine {
public:
    void setAutoFeed(bool on) override { KLController::setAutoFeed(on); }
    void setAutoFeedBack() override { KLController::setAutoFeedBack(); }
    void setPreHeat(bool on) override { KLController::setPreHeat(on); }
    void setPreHeatValue(int degrees) override { KLController::setPreHeatValue(degrees); }
    QString preHeatCurValue() override { return KLController::getPreHeatCurValue(); }
    int liquidLevelStatus() override { return KLController::getLiquidLevelStatus(); }
    void addPrintedTime(double milliseconds) override { KLController::setMaintainTimeLeft(milliseconds); }
};

// The IoT manager is reached at each report, as the job did before: it is made on first use.
class CloudPrintReports final : public PrintReportSink {
public:
    void sendAttributes(const QJsonObject &attributes) override {
        KLIotManager::getInstance()->publishAttributesIndependentOfQueue(attributes);
    }
    void sendTelemetry(const QJsonObject &telemetry) override {
        KLIotManager::getInstance()->publishTelemetryIndependentOfQueue(telemetry);
    }
    void queueAttribute(const QString &key, int value) override {
        KLIotManager::getInstance()->addAttributesToQueue(key, value);
    }
    void queueTelemetry(const QString &key, int value) override {
        KLIotManager::getInstance()->addTelemetryToQueue(key, value);
    }
    void queueTelemetry(const QString &key, float value) override {
        KLIotManager::getInstance()->addTelemetryToQueue(key, value);
    }
    void queueTelemetry(const QString &key, double value) override {
        KLIotManager::getInstance()->addTelemetryToQueue(key, value);
    }
    void postRecord(const QString &url, const QString &body) override {
        KLHttpServer().postDeviceDataToTB(url, body);
    }
};

FacadePrintMachine &facadeMachine() {
    static FacadePrintMachine machine;
    return machine;
}

CloudPrintReports &cloudReports() {
    static CloudPrintReports reports;
    return reports;
}

// Every program and test that links the facade has the engine wired before its first job.
struct WireAtLoad {
    WireAtLoad() {
        installPrintMachine(&facadeMachine());
        printevents::installReportSink(&cloudReports());
        printevents::subscribe(&timelapseRunListener());
    }
};
const WireAtLoad g_wireAtLoad;

}  // namespace

PrintMachine &klcontroller_detail::printMachine() { return facadeMachine(); }
