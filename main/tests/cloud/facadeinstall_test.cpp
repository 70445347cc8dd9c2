// The facade installs itself into the areas below it when it is made: without any set-up a cloud request and
// a LAN bridge question reach it, and every call the cloud link makes by a slot's name finds its slot.
#include <gtest/gtest.h>

#include <functional>

#include "klcontroller.h"
#include "cloud/kliotmanager.h"
#include "lanbridge/lanprinter.h"
#include "config/printparamater.h"
#include "logcapture.h"
#include "tempdevroot.h"
#include "mqtt/threadworkiot.h"

namespace {

TEST(FacadeInstallTest, LinkRequestsAndLanQuestionsReachTheFacade) {
    TempDeviceRoot root;
    KLIotManager::getInstance()->setFacade(nullptr);
    const PrintParamater saved = readPrintParamater();
    const bool acked = g_IotTelemetryAcked;

    // Straight to the dispatcher (no broker): the facade's parameter slot stores the speed.
    ThreadWorkIOT::message_arrived(
        mqtt::make_message("v1/devices/me/other/1", R"({"method":"set","params":{"eleSpeed":7}})"));
    EXPECT_EQ(readPrintParamater().EleSpeed, 7);

    KLController::setPrintFileName("job.kldlpv4");
    EXPECT_EQ(LanPrinter::installed().printFileName(), "job.kldlpv4");

    KLController::setPrintFileName(QString());
    editPrintParamater([&saved](PrintParamater &p) { p.EleSpeed = saved.EleSpeed; });
    g_IotTelemetryAcked = acked;
}

// The link names the facade's slots in text: a name or an argument type that no slot has would only show at
// run time, so each forwarder and each end of a cloud download is run once against the real facade.
TEST(FacadeInstallTest, EveryCallByNameFindsItsSlot) {
    TempDeviceRoot root;
    KLIotManager *m = KLIotManager::getInstance();
    m->setFacade(nullptr);
    const PrintParamater saved = readPrintParamater();
    const int savedStatus = g_printStatus;
    LogCapture log;
    const struct {
        const char *name;
        std::function<void()> call;
        std::function<bool()> landed;  // the slot's own sign
    } rows[] = {
        {"print id", [m] { m->callIotSetPrintId("p-1"); }, [&log] { return log.count("printId : ") == 1; }},
        {"token", [m] { m->callIotSetToken("tok"); }, [] { return readPrintParamater().jwtToken == "tok"; }},
        {"stop", [m] { m->callIotStopPrint(); }, [&log] { return log.count("sltIotStopPrint()") == 1; }},
        {"pause", [m] { m->callIotPausePrint(); }, [&log] { return log.count("sltIotPausePrint()") == 1; }},
        {"reboot", [m] { m->callIotRebootDevice(); },
         [&log] { return log.count("sltIotRebootDevice()") == 1; }},
        {"bottom layers", [m] { m->callIotSetBottomExposureLayer(5); },
         [] { return readPrintParamater().BottomExposureNum == 5; }},
        {"first exposure", [m] { m->callIotSetInitExposure(4); },
         [] { return readPrintParamater().InitExposure == 4; }},
        {"exposure", [m] { m->callIotSetPrintExposure(2.5); },
         [] { return readPrintParamater().PrintExposure == 2.5f; }},
        {"light-off delay", [m] { m->callIotSetDelayLight(3); },
         [] { return readPrintParamater().DelayLight == 3; }},
        {"lift speed", [m] { m->callIotSetEleSpeed(8); }, [] { return readPrintParamater().EleSpeed == 8; }},
        {"lift height", [m] { m->callIotSetPrintHeight(9); },
         [] { return readPrintParamater().PrintHeight == 9; }},
        {"downloaded print",
         [] {
             KLIotManager::callInstalledFacade("sltPrintCloudFile", {"/mnt/UDISK/a.kldlpv4", 1});
         },
         [] {
             QString path;
             int type = 0;
             return takeRemotePrintRequest(path, type) && path == "/mnt/UDISK/a.kldlpv4" && type == 1;
         }},
        {"download failed", [] { KLIotManager::callInstalledFacade("sltDownLoadFileFailed", {2}); },
         [&log] { return log.count("errorCode : ") == 1; }},
        {"print ended", [] { KLIotManager::callInstalledFacade("sltChangePrintStatusToEnd", {}); },
         [] { return g_printStatus == 4; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.call();
        EXPECT_TRUE(row.landed());
    }
    EXPECT_EQ(log.count("no slot for"), 0) << log.text().toStdString();
    EXPECT_EQ(log.count("No such method"), 0) << log.text().toStdString();

    g_printStatus = savedStatus;
    editPrintParamater([&saved](PrintParamater &p) {
        p.jwtToken = saved.jwtToken;
        p.BottomExposureNum = saved.BottomExposureNum;
        p.InitExposure = saved.InitExposure;
        p.PrintExposure = saved.PrintExposure;
        p.DelayLight = saved.DelayLight;
        p.EleSpeed = saved.EleSpeed;
        p.PrintHeight = saved.PrintHeight;
    });
    m->reset();
}

}  // namespace
