// The facade installs itself into the areas below it when it is made: without any set-up a cloud request and
// a LAN bridge question reach it, and every call the cloud link makes lands in the facade function for it.
#include <gtest/gtest.h>

#include <functional>

#include "klcontroller.h"
#include "cloud/cloudprinter.h"
#include "cloud/kliotmanager.h"
#include "lanbridge/lanprinter.h"
#include "config/printparamater.h"
#include "logcapture.h"
#include "recordingcloudprinter.h"
#include "tempdevroot.h"
#include "mqtt/threadworkiot.h"

namespace {

TEST(FacadeInstallTest, LinkRequestsAndLanQuestionsReachTheFacade) {
    TempDeviceRoot root;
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

// A printer installed in the facade's place takes the link's calls while it is there; with none the calls do
// nothing; the one put back (the facade's) has them again.
TEST(FacadeInstallTest, AnInstalledPrinterTakesTheCallsUntilTheOneItReplacedIsBack) {
    TempDeviceRoot root;
    const PrintParamater saved = readPrintParamater();
    const bool acked = g_IotTelemetryAcked;
    auto setSpeed = [](int speed) {
        ThreadWorkIOT::message_arrived(mqtt::make_message(
            "v1/devices/me/other/1", QString(R"({"method":"set","params":{"eleSpeed":%1}})").arg(speed).toStdString()));
    };
    editPrintParamater([](PrintParamater &p) { p.EleSpeed = 1; });
    {
        RecordingCloudPrinter recorder;
        setSpeed(4);
        EXPECT_EQ(recorder.calls(), QStringList{"setEleSpeed 4"});
        CloudPrinter *const replaced = CloudPrinter::install(nullptr);
        EXPECT_EQ(replaced, &recorder);
        setSpeed(5);
        CloudPrinter::install(replaced);
        EXPECT_EQ(recorder.calls(), QStringList{"setEleSpeed 4"});
    }
    EXPECT_EQ(readPrintParamater().EleSpeed, 1);
    setSpeed(6);
    EXPECT_EQ(readPrintParamater().EleSpeed, 6);

    editPrintParamater([&saved](PrintParamater &p) { p.EleSpeed = saved.EleSpeed; });
    g_IotTelemetryAcked = acked;
}

// Each call the link makes of the installed printer does the work of its own facade function: a call wired to
// the wrong one (the first exposure to the exposure, say) would still build, and one the facade's printer
// leaves to the do-nothing default too.
TEST(FacadeInstallTest, EveryCallOfTheLinkLandsInItsFacadeFunction) {
    TempDeviceRoot root;
    KLIotManager *m = KLIotManager::getInstance();
    CloudPrinter &f = CloudPrinter::installed();
    const PrintParamater saved = readPrintParamater();
    const int savedStatus = g_printStatus;
    LogCapture log;
    const struct {
        const char *name;
        std::function<void()> call;
        std::function<bool()> landed;  // the facade function's own sign
    } rows[] = {
        {"print id", [&f] { f.setPrintId("p-1"); }, [&log] { return log.count("printId : ") == 1; }},
        {"token", [&f] { f.setToken("tok"); }, [] { return readPrintParamater().jwtToken == "tok"; }},
        {"stop", [&f] { f.stopPrint(); }, [&log] { return log.count("sltIotStopPrint()") == 1; }},
        {"pause", [&f] { f.pausePrint(); }, [&log] { return log.count("sltIotPausePrint()") == 1; }},
        {"reboot", [&f] { f.rebootDevice(); }, [&log] { return log.count("sltIotRebootDevice()") == 1; }},
        {"bottom layers", [&f] { f.setBottomExposureLayer(5); },
         [] { return readPrintParamater().BottomExposureNum == 5; }},
        {"first exposure", [&f] { f.setInitExposure(4); }, [] { return readPrintParamater().InitExposure == 4; }},
        {"exposure", [&f] { f.setPrintExposure(2.5); },
         [] { return readPrintParamater().PrintExposure == 2.5f; }},
        {"light-off delay", [&f] { f.setDelayLight(3); }, [] { return readPrintParamater().DelayLight == 3; }},
        {"lift speed", [&f] { f.setEleSpeed(8); }, [] { return readPrintParamater().EleSpeed == 8; }},
        {"lift height", [&f] { f.setPrintHeight(9); }, [] { return readPrintParamater().PrintHeight == 9; }},
        {"downloaded print", [&f] { f.printDownloadedFile("/mnt/UDISK/a.kldlpv4", 1); },
         [] {
             QString path;
             int type = 0;
             return takeRemotePrintRequest(path, type) && path == "/mnt/UDISK/a.kldlpv4" && type == 1;
         }},
        {"download failed", [&f] { f.downloadFailed(2); }, [&log] { return log.count("errorCode : ") == 1; }},
        {"print ended", [&f] { f.endCloudPrint(); }, [] { return g_printStatus == 4; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.call();
        EXPECT_TRUE(row.landed());
    }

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
