// Requests and ends that meet the printer while its platform moves, against the motion-board simulator: a stop
// asked at once after a pause, while the loop is still on its way to its check, from the LAN, the cloud and the
// screen; a home move at the end of a print that the board refuses or never ends; a job dropped during its rise
// home; a pause whose rise the board refuses. The print ends as asked (or fails without being told paused), and
// the machine is free only once the board reports the platform at rest.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>
#include <memory>
#include <vector>

#include "lanaccesscode.h"
#include "logcapture.h"
#include "lanbridge/websockettransfile.h"
#include "mqtt/threadworkiot.h"
#include "print/platformrest.h"
#include "printenginefixture.h"

namespace {

// Moves of the default six-layer file: the way home, the way down, a layer each, the rise home.
constexpr long kFirstLayerMove = 3;
constexpr long kLastLayerMove = 8;
constexpr long kRiseMove = 9;

class PrintInMotion : public PrintEngineTest {
protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        access = std::make_unique<LanAccessCode>(root, "9876");
        token = access->token;
        KLPrintFileBase::Timing timing = KLPrintFileBase::timing();
        timing.positionMarginMs = 3000;
        KLPrintFileBase::setTiming(timing);
        platformrest::setRoundMs(10);
    }
    void TearDown() override {
        access.reset();
        PrintEngineTest::TearDown();
        resetMachineClaimForTests();
        platformrest::setRoundMs(200);
    }
    // A print that has been started and whose move number `move` waits at its end.
    std::unique_ptr<SimBoard> printHeldAt(long move) {
        auto board = startBoard();
        if (!board->ok()) {
            return board;
        }
        board->holdAfter(move - 1);
        EXPECT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
        SimBoard *b = board.get();
        pumpUntil([b, move] { return b->heldMove() == move; }, 20000);
        EXPECT_EQ(board->heldMove(), move) << board->frames().join('\n').toStdString();
        return board;
    }
    static void cloud(const char *params) {
        ThreadWorkIOT::message_arrived(mqtt::make_message(
            "v1/devices/me/rpc/request/9", QString(R"({"method":"set","params":%1})").arg(params).toStdString()));
    }
    static bool idle() { return machineBusyState() == BusyState::Idle; }

    std::unique_ptr<LanAccessCode> access;
    QString token;
    WebsocketTransFile lan;
};

// Pause while a layer moves (the loop pauses at the layer's end), then stop at once: the stop is answered as
// taken, kept while the print pauses and taken once it is paused. The print ends stopped, the platform home and
// the board with no move left.
TEST_F(PrintInMotion, AStopAskedWhilePausingEndsThePrintStopped) {
    struct Door {
        const char *name;
        std::function<int()> pause, stop;  // the door's answer (1: taken), 1 where it has none
    };
    const auto lanAsk = [this](void (WebsocketTransFile::*ask)(int &, QString)) {
        int state = 0;
        (lan.*ask)(state, token);
        return state;
    };
    const Door doors[] = {
        {"LAN", [&] { return lanAsk(&WebsocketTransFile::onPause); },
         [&] { return lanAsk(&WebsocketTransFile::onStop); }},
        {"cloud", [] { cloud(R"({"pause":1})"); return 1; }, [] { cloud(R"({"stop":1})"); return 1; }},
        {"screen", [] { return KLController::pausePrint() ? 1 : 0; },
         [] {
             KLController::wantStopPrint();
             KLController::okStopPrint();
             return 1;
         }},
    };
    for (const Door &door : doors) {
        SCOPED_TRACE(door.name);
        KLController::quitPrint();
        SetUp();
        auto board = printHeldAt(kFirstLayerMove + 1);
        REQUIRE_SIM(*board);
        ASSERT_EQ(g_printStatus.load(), 1);
        EXPECT_EQ(door.pause(), 1);
        pumpUntil([] { return g_printStatus == 6; }, 5000);
        ASSERT_EQ(g_printStatus.load(), 6);
        publisher.clear();
        EXPECT_EQ(door.stop(), 1);
        board->hold(false);
        pumpUntil([] { return g_printStatus == 4 && idle(); }, 20000);
        EXPECT_EQ(g_printStatus.load(), 4) << board->frames().join('\n').toStdString();
        EXPECT_TRUE(idle());
        EXPECT_EQ(publishedStates(), (std::vector<int>{5, 7, 5, 4, 4}));
        EXPECT_EQ(board->positions().back(), 0.0);
        EXPECT_GE(board->movesEnded(), board->heldMove());
        // A cloud pause after the stop changes nothing, and the cloud is told the state as it stands.
        publisher.clear();
        cloud(R"({"pause":1})");
        EXPECT_EQ(publishedStates(), std::vector<int>{4});
        KLController::quitPrint();
        setPrinterSerial(nullptr);
    }
}

// The stop is confirmed (status 5 until the loop takes it home): the pause button is no resume any more, and the
// LAN is answered with its failure.
TEST_F(PrintInMotion, APauseAfterAConfirmedStopIsRefused) {
    auto board = printHeldAt(kFirstLayerMove + 1);
    REQUIRE_SIM(*board);
    KLController::wantStopPrint();
    KLController::okStopPrint();
    ASSERT_EQ(g_printStatus.load(), 5);
    int state = 0;
    lan.onPause(state, token);
    EXPECT_EQ(state, -2);
    EXPECT_FALSE(KLController::startPrint());
    board->hold(false);
    pumpUntil([] { return g_printStatus == 4 && idle(); }, 20000);
    EXPECT_EQ(g_printStatus.load(), 4);
}

// The job goes while its print is not over (the screen picks up another print, another file is selected): the
// print ends through its table, so the status and the cloud do not go on saying it prints, pauses or asks.
TEST_F(PrintInMotion, AJobDroppedWhileItsPrintGoesOnEndsThePrint) {
    struct Case {
        const char *name;
        std::function<void()> ask;
        int status;  // before the drop
    };
    const Case cases[] = {
        {"printing", [] {}, 1},
        {"pausing", [] { KLController::pausePrint(); }, 6},
        {"stop asked", [] { KLController::wantStopPrint(); }, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KLController::quitPrint();
        SetUp();
        auto board = printHeldAt(kFirstLayerMove + 1);
        REQUIRE_SIM(*board);
        c.ask();
        pumpUntil([&c] { return g_printStatus == c.status; }, 5000);
        ASSERT_EQ(g_printStatus.load(), c.status);
        publisher.clear();
        KLController::quitPrint();
        EXPECT_EQ(g_printStatus.load(), 4);
        EXPECT_EQ(publishedStates(), std::vector<int>{4});
        board->hold(false);
        pumpUntil([] { return idle(); }, 10000);
        EXPECT_TRUE(idle());
        setPrinterSerial(nullptr);
    }
}

// The home move after the last layer: the board refuses it, or never reports its end. The print fails, and the
// machine stays held (levelling) until the board reports the platform at rest: no print may start meanwhile.
TEST_F(PrintInMotion, ARiseHomeThatFailsKeepsTheMachineUntilThePlatformRests) {
    for (const char *fault : {"error", "silent"}) {
        SCOPED_TRACE(fault);
        KLController::quitPrint();
        SetUp();
        auto board = printHeldAt(kLastLayerMove);
        REQUIRE_SIM(*board);
        SimBoard *b = board.get();
        // The last layer's image is announced before its move ends: the next command is the rise's stop.
        pumpUntil([b] { return b->frames().filter(QRegularExpression("^IMG_END")).size() >= 6; }, 5000);
        // The rise's waits give up soon: the board that fails is not waited for long.
        KLPrintFileBase::Timing timing = KLPrintFileBase::timing();
        timing.positionMarginMs = 700;
        KLPrintFileBase::setTiming(timing);
        board->fault(fault);
        board->hold(false);
        pumpUntil([] { return g_printStatus == 3; }, 20000);
        EXPECT_EQ(g_printStatus.load(), 3) << board->frames().join('\n').toStdString();
        pumpUntil([] { return idle(); }, 300);
        EXPECT_EQ(machineBusyState(), BusyState::Leveling);
        EXPECT_TRUE(holdsMachine(MachineOwner::Settling));
        KLController::quitPrint();
        EXPECT_FALSE(KLController::selectPrintFile(writeSpecFile("next.kldlpv4"), false));
        EXPECT_FALSE(idle());
        board->fault("");
        pumpUntil([] { return idle(); }, 10000);
        EXPECT_TRUE(idle());
        setPrinterSerial(nullptr);
    }
}

// A pause taken at the last layer's end whose rise the board refuses or never ends: the print fails from pausing.
// It is never told paused (the platform did not rise), and the machine stays held until the platform rests.
TEST_F(PrintInMotion, APauseWhoseRiseFailsFailsThePrintWithoutPausing) {
    for (const char *fault : {"error", "silent"}) {
        SCOPED_TRACE(fault);
        KLController::quitPrint();
        SetUp();
        auto board = printHeldAt(kLastLayerMove);
        REQUIRE_SIM(*board);
        SimBoard *b = board.get();
        // Every image is announced: the next command after the layer's move is the pause's rise.
        pumpUntil([b] { return b->frames().filter(QRegularExpression("^IMG_END")).size() >= 6; }, 5000);
        ASSERT_TRUE(KLController::pausePrint());
        pumpUntil([] { return g_printStatus == 6; }, 5000);
        ASSERT_EQ(g_printStatus.load(), 6);
        publisher.clear();
        KLPrintFileBase::Timing timing = KLPrintFileBase::timing();
        timing.positionMarginMs = 700;
        KLPrintFileBase::setTiming(timing);
        board->fault(fault);
        board->hold(false);
        pumpUntil([] { return g_printStatus == 3; }, 20000);
        EXPECT_EQ(g_printStatus.load(), 3) << board->frames().join('\n').toStdString();
        EXPECT_EQ(publishedStates(), std::vector<int>{3});
        EXPECT_FALSE(idle());
        board->fault("");
        pumpUntil([] { return idle(); }, 10000);
        EXPECT_TRUE(idle());
        setPrinterSerial(nullptr);
    }
}

// A resume whose way back down to the layer the board refuses or never ends: the print fails from resuming. It is
// never told printing again (the platform is not at its layer), and the machine stays held until the platform
// rests.
TEST_F(PrintInMotion, AResumeWhoseDescentFailsFailsThePrintWithoutPrinting) {
    for (const char *fault : {"error", "silent"}) {
        SCOPED_TRACE(fault);
        KLController::quitPrint();
        SetUp();
        auto board = printHeldAt(kFirstLayerMove + 1);
        REQUIRE_SIM(*board);
        ASSERT_TRUE(KLController::pausePrint());
        board->hold(false);
        pumpUntil([] { return g_printStatus == 5; }, 20000);
        ASSERT_EQ(g_printStatus.load(), 5) << board->frames().join('\n').toStdString();
        KLPrintFileBase::Timing timing = KLPrintFileBase::timing();
        timing.positionMarginMs = 700;
        KLPrintFileBase::setTiming(timing);
        const LogCapture log;
        publisher.clear();
        board->fault(fault);
        ASSERT_TRUE(KLController::startPrint());  // a paused print resumes
        pumpUntil([] { return g_printStatus == 3; }, 20000);
        EXPECT_EQ(g_printStatus.load(), 3) << board->frames().join('\n').toStdString();
        EXPECT_EQ(log.count("resuming -> printing"), 0) << log.text().toStdString();
        EXPECT_EQ(log.count("resuming -> failed"), 1);
        EXPECT_EQ(publishedStates(), (std::vector<int>{1, 3}));
        EXPECT_FALSE(idle());
        board->fault("");
        pumpUntil([] { return idle(); }, 10000);
        EXPECT_TRUE(idle());
        setPrinterSerial(nullptr);
    }
}

// The print screen is left (or the screen picks up a remote print) while the platform rises home after the last
// layer: the board is told to stop, and the machine is free only once the board reports the platform at rest. The
// board here first answers nothing, then still moves: the machine stays held through both.
TEST_F(PrintInMotion, AJobDroppedDuringTheRiseStopsTheBoardBeforeItFreesTheMachine) {
    auto board = printHeldAt(kRiseMove);
    REQUIRE_SIM(*board);
    ASSERT_EQ(machineBusyState(), BusyState::Leveling);
    const int framesBefore = board->frames().size();
    board->fault("silent");
    KLController::quitPrint();
    EXPECT_FALSE(idle()) << "the machine was given back while the platform rose";
    EXPECT_FALSE(KLController::selectPrintFile(writeSpecFile("next.kldlpv4"), false));
    SimBoard *b = board.get();
    pumpUntil([b, framesBefore] { return b->frames().mid(framesBefore).contains("M410 S0"); }, 5000);
    EXPECT_TRUE(board->frames().mid(framesBefore).contains("M410 S0"));
    board->fault("");
    pumpUntil([] { return idle(); }, 300);
    EXPECT_FALSE(idle()) << "the machine was given back before the rise ended";
    board->hold(false);
    pumpUntil([] { return idle(); }, 10000);
    EXPECT_TRUE(idle());
    EXPECT_GE(board->movesEnded(), kRiseMove);
}

}  // namespace
