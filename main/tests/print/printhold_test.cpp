// The print holds the machine from its start until it has ended, been stopped or failed, whatever happens
// between: a pause before the first layer (which ends the run), a stop asked and taken back, a pause between
// layers. While a resumed print runs, the other doors that need the machine (a cloud print, a LAN start, the
// vat clean, the light test) are refused. Whole prints against the motion-board simulator, or a scripted board
// for a board that stops answering.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QRegularExpression>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "klcontroller.h"
#include "cloud/kliotmanager.h"
#include "mqtt/threadworkiot.h"
#include "lanbridge/websockettransfile.h"
#include "print/machineclaim.h"
#include "printenginefixture.h"

namespace {

bool printedTo(int layer) { return readPrintFileData().CurrentLayer >= static_cast<uint32_t>(layer); }

class PrintHold : public PrintEngineTest {
protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("SendImageType", "fb");
        jobFile.centroids = {12, 30, 60, 45};
        // The waits end on the board's replies; the margin bounds only a board that does not answer.
        KLPrintFileBase::Timing t = KLPrintFileBase::timing();
        t.positionMarginMs = 3000;
        KLPrintFileBase::setTiming(t);
    }
    static bool held() { return holdsMachine(MachineOwner::Print) && machineBusyState() == BusyState::Printing; }
    static bool idle() { return machineBusyState() == BusyState::Idle && !holdsMachine(MachineOwner::Print); }

    // Every other door that needs the machine, tried once; each must leave the print holding it.
    void tryTheDoors() {
        KLIotManager::getInstance()->callPrintCloudPrintFile("https://127.0.0.1:9/other.kldlpv4");
        EXPECT_TRUE(held()) << "a cloud print was taken";
        int lanState = -99;
        lan.onGetFilePrintState(lanState, QString(), false);
        EXPECT_EQ(lanState, 0) << "a LAN start was taken";
        EXPECT_EQ(KLController::startCleanRun(25000, 1), PanelLightStart::MachineBusy);
        KLController::stopCleanRun();
        KLController::stopClearScreen();
        // The light test is a machine's whose panel is driven over QSPI.
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("SendImageType", "QSPI");
        KLController::initLightIntensity();
        EXPECT_EQ(KLController::openLight(), PanelLightStart::MachineBusy);
        KLController::closeLight();
        KLController::unInitLightIntensity();
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("SendImageType", "fb");
        EXPECT_TRUE(held());
    }

    WebsocketTransFile lan;
};

// One row: a board, then steps. After each step's wait the print holds the machine or the machine is idle.
TEST_F(PrintHold, TheMachineIsHeldFromStartToEnd) {
    struct Step {
        const char *name;
        std::function<void()> act;
        std::function<bool()> until;
        bool held;          // the print holds the machine (else nobody does, or the wait for the platform's rest)
        bool doors = false;  // the other doors are tried and refused
        bool settling = false;  // a failed print's platform is not known at rest: the machine waits for it
    };
    struct Row {
        const char *name;
        std::function<std::string(const std::string &)> scripted;  // a scripted board; the simulator when empty
        std::vector<Step> steps;
        int status;  // g_printStatus at the end
        int layers;  // "M678" frames at the end
    };
    SimBoard *sim = nullptr;
    std::function<QStringList()> frames;
    const auto homing = [&] { return frames().contains("G0 Z60 F5 D1 S0 H4"); };
    const auto layerShown = [&] { return !frames().filter(QRegularExpression("^M678 ")).isEmpty(); };
    const auto status = [](int s) { return [s] { return g_printStatus == s; }; };
    const auto pause = [] { KLController::pausePrint(); };
    const auto resume = [&sim] {
        if (sim != nullptr) {
            sim->hold(false);
        }
        KLController::startPrint();
    };
    const auto stop = [] {
        KLController::wantStopPrint();
        KLController::okStopPrint();
    };
    const auto none = [] {};
    const auto ended = [](int s) { return [s] { return g_printStatus == s && idle(); }; };
    const auto okReply = [](const std::string &text) { return text.substr(0, text.find(' ')) + "_OK"; };

    const std::vector<Row> rows = {
        {"paused while homing, resumed",
         nullptr,
         {{"homing", none, homing, true},
          {"paused before the first layer", pause, status(5), true},
          {"resumed: the whole loop again", resume, layerShown, true, true},
          {"finished", none, ended(2), false}},
         2, 4},
        {"paused while homing, a stop asked and taken back, resumed",
         nullptr,
         {{"homing", none, homing, true},
          {"paused before the first layer", pause, status(5), true},
          {"stop asked", KLController::wantStopPrint, status(7), true},
          {"stop taken back", KLController::cancelStopPrint, status(5), true},
          {"resumed", resume, layerShown, true, true},
          {"finished", none, ended(2), false}},
         2, 4},
        {"paused while homing, then stopped",
         nullptr,
         {{"homing", none, homing, true},
          {"paused before the first layer", pause, status(5), true},
          {"stopped", stop, ended(4), false}},
         4, 0},
        {"stopped while homing",
         nullptr,
         {{"homing", none, homing, true}, {"stopped", stop, ended(4), false}},
         4, 0},
        {"paused between layers, resumed",
         nullptr,
         {{"second layer", [&sim] { sim->hold(false); }, [] { return printedTo(2); }, true},
          {"paused", pause, status(5), true},
          {"resumed", resume, [] { return g_printStatus == 1; }, true, true},
          {"finished", none, ended(2), false}},
         2, 4},
        {"the board does not report the way down",
         [okReply, down = std::make_shared<bool>(false)](const std::string &text) {
             *down = *down || text.rfind("G0 Z60 F5 D0", 0) == 0;
             return *down && text == "M114" ? std::string() : okReply(text);
         },
         {{"failed", none, status(3), false, false, true}},
         3, 0},
        {"the board goes silent between layers",
         [okReply, layers = std::make_shared<int>(0)](const std::string &text) {
             *layers += text.rfind("M678 ", 0) == 0 ? 1 : 0;
             return *layers >= 2 && text == "M114" ? std::string() : okReply(text);
         },
         {{"failed", none, status(3), false, false, true}},
         3, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KLController::quitPrint();
        SetUp();
        std::unique_ptr<SimBoard> simBoard;
        std::unique_ptr<ScriptedBoard> scripted;
        if (r.scripted) {
            scripted = std::make_unique<ScriptedBoard>(r.scripted);
            auto port = std::make_shared<KLSerialControl>(scripted->pty(), 115200);
            port->setReplyWaitMs(20);
            setPrinterSerial(port);
            frames = [&scripted] { return scripted->frames(); };
            sim = nullptr;
        } else {
            simBoard = startBoard();
            REQUIRE_SIM(*simBoard);
            // Every move waits at its end until let go: the homing lasts as long as the row needs it.
            simBoard->hold(true);
            sim = simBoard.get();
            frames = [sim] { return sim->frames(); };
        }
        ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
        for (const Step &s : r.steps) {
            SCOPED_TRACE(s.name);
            s.act();
            pumpUntil(s.until, 20000);
            ASSERT_TRUE(s.until()) << "status " << g_printStatus << ", busy " << machineBusyNumber();
            EXPECT_EQ(held(), s.held) << "busy " << machineBusyNumber();
            if (!s.held) {
                EXPECT_EQ(idle(), !s.settling);
                EXPECT_EQ(holdsMachine(MachineOwner::Settling), s.settling);
            }
            if (s.doors) {
                tryTheDoors();
            }
        }
        EXPECT_EQ(g_printStatus.load(), r.status);
        EXPECT_EQ(frames().filter(QRegularExpression("^M678 ")).size(), r.layers);
        KLController::quitPrint();
        resetMachineClaimForTests();
        setPrinterSerial(nullptr);
        sim = nullptr;
    }
}

// A cloud print asked for while a print runs changes no print: the request is refused and the state the cloud
// is told is the running print's, not 0.
TEST_F(PrintHold, ACloudPrintRequestDuringAPrintEchoesItsState) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    board->hold(true);  // the print stays in its homing while the request is answered
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
    pumpUntil([&] { return board->frames().contains("G0 Z60 F5 D1 S0 H4"); }, 10000);
    ASSERT_EQ(g_printStatus.load(), 1);
    publisher.clear();
    ThreadWorkIOT::message_arrived(mqtt::make_message(
        "v1/devices/me/rpc/request/9", R"({"method":"set","params":{"print":"https://127.0.0.1:9/x.kldlpv4"}})"));
    std::vector<int> echoed;
    for (const QJsonObject &o : publisher.attributes()) {
        if (o.contains("state")) {
            echoed.push_back(o.value("state").toInt());
        }
    }
    EXPECT_EQ(echoed, std::vector<int>{1});
    EXPECT_TRUE(held());
    board->hold(false);
    pumpUntil([] { return g_printStatus == 2 && idle(); }, 20000);
    EXPECT_EQ(g_printStatus.load(), 2);
}

}  // namespace
