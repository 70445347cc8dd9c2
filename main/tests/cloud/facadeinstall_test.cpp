// The facade installs itself into the areas below it when it is made: without any set-up a cloud request and
// a LAN bridge question reach it.
#include <gtest/gtest.h>

#include "klcontroller.h"
#include "cloud/kliotmanager.h"
#include "lanbridge/lanprinter.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "mqtt/threadworkiot.h"

namespace {

TEST(FacadeInstallTest, LinkRequestsAndLanQuestionsReachTheFacade) {
    TempDeviceRoot root;
    KLIotManager::getInstance()->setRemote(nullptr);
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

}  // namespace
