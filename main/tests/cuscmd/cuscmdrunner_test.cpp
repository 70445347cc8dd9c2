// The runner against the motion-board simulator: the Z moves of commands 1 and 4, the panel ageing of
// command 5 on the file-backed frame buffer, a board that stops answering, and refused second starts.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>

#include "cuscmdtestsupport.h"
#include "fbport.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "maskfile/maskfile.h"
#include "motionboardsim.h"
#include "print/machineclaim.h"
#include "print/platformrest.h"
#include "waituntil.h"

namespace {

class CusCmdBoardTest : public CusCmdFixture {
protected:
    void TearDown() override {
        CusCmdFixture::TearDown();
        setPrinterSerial(nullptr);
        MaskFile::resetClearMask();
    }
    // A board that answers every frame is given the time a loaded machine needs to hand its answers over (a
    // read and a move's wait end when the answer comes); one that falls silent is waited for as briefly as the
    // scaled time-outs say, which is what its test measures.
    void startBoard(const QStringList &extra = {}) {
        const bool answersAll = extra.isEmpty();
        board = std::make_unique<SimBoard>(0.001, extra);
        if (board->ok()) {
            auto port = std::make_shared<KLSerialControl>(board->pty(), 115200);
            port->setReplyWaitMs(answersAll ? kBoardAnswerWaitMs : 20);
            setPrinterSerial(port);
        }
        CusCmdTiming t;
        t.scale = kTimeScale;
        t.minTimeoutMs = answersAll ? kBoardAnswerWaitMs : 0;
        setCusCmdTiming(t);
    }
    // The frames with their M114 polls folded: "M114" stands for one or more polls in a row.
    QStringList foldedFrames() const {
        QStringList out;
        for (const QString &f : board->frames()) {
            if (!(f == "M114" && !out.isEmpty() && out.last() == "M114")) {
                out << f;
            }
        }
        return out;
    }

    std::unique_ptr<SimBoard> board;
};

TEST_F(CusCmdBoardTest, MoveToHeightHomesThenWaitsThenLowers) {
    struct Row {
        const char *name;
        bool externalMotor;
        const char *motor;
    };
    for (const Row &row : {Row{"built-in motor", false, "S1"}, Row{"external motor", true, "S0"}}) {
        SCOPED_TRACE(row.name);
        startBoard();
        REQUIRE_SIM(*board);
        setMachine(160, 4, row.externalMotor);
        stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd1"}, {"fDemand_high", "30.5"}, {"iDemand_speed", "5"}})}});
        EXPECT_EQ(runFile("svc.TORVE"), CUS_CMD_STATE_DONE);
        const QString s = row.motor;
        EXPECT_EQ(foldedFrames(), QStringList({"G0 Z1000 F5 D1 " + s + " H4", "M114", "G0 Z129.5 F5 D0 " + s + " H4", "M114"}));
        // The second move goes out only after the board reported the first one done.
        const QStringList log = board->logLines();
        const int lower = log.indexOf(QRegularExpression("^frame G0 Z129\\.5 .*"));
        ASSERT_GT(lower, 0);
        EXPECT_TRUE(log.mid(0, lower).contains("reply M114_OK"));
        EXPECT_EQ(board->badFrames(), 0);
        setPrinterSerial(nullptr);
    }
}

// The moves ask the machine claim like every other mover: while a print (or its rise home) holds the machine a
// move fails at once and nothing reaches the board; a free machine is held while the move runs and given back.
TEST_F(CusCmdBoardTest, AMoveWhileTheMachineIsHeldFailsAndSendsNothing) {
    startBoard();
    REQUIRE_SIM(*board);
    setMachine(160, 4, false);
    stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd1"}, {"fDemand_high", "30.5"}, {"iDemand_speed", "5"}})}});
    resetMachineClaimForTests();
    ASSERT_TRUE(claimMachine(MachineOwner::Print, BusyState::Leveling));
    EXPECT_EQ(runFile("svc.TORVE"), CUS_CMD_STATE_CMD_FAILED);
    EXPECT_TRUE(board->frames().filter(QRegularExpression("^G0 ")).isEmpty());
    EXPECT_TRUE(holdsMachine(MachineOwner::Print));
    resetMachineClaimForTests();
    EXPECT_EQ(runFile("svc.TORVE"), CUS_CMD_STATE_DONE);
    EXPECT_EQ(board->frames().filter(QRegularExpression("^G0 ")).size(), 2);
    EXPECT_EQ(machineBusyState(), BusyState::Idle);
}

// A move the board refuses or never reports ended leaves the platform not known at rest: the command fails, and
// the machine stays held (the platform settling) until the board reports the platform in position.
TEST_F(CusCmdBoardTest, AMoveThatFailsKeepsTheMachineUntilThePlatformRests) {
    for (const char *fault : {"error", "silent"}) {
        SCOPED_TRACE(fault);
        // Waited for briefly, as a board that falls silent is: the watch's motor stop is asked of the silent board.
        startBoard({"--start-z", "0"});
        REQUIRE_SIM(*board);
        stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd1"}, {"fDemand_high", "30.5"}, {"iDemand_speed", "5"}})}});
        resetMachineClaimForTests();
        board->fault(fault);
        EXPECT_EQ(runFile("svc.TORVE"), CUS_CMD_STATE_CMD_FAILED);
        EXPECT_TRUE(holdsMachine(MachineOwner::Settling));
        EXPECT_NE(machineBusyState(), BusyState::Idle);
        EXPECT_EQ(runFile("svc.TORVE"), CUS_CMD_STATE_CMD_FAILED);  // no second command moves meanwhile
        board->fault("");
        EXPECT_TRUE(waitUntil([] { return machineBusyState() == BusyState::Idle; }, 10000));
        EXPECT_TRUE(waitUntil([] { return !platformrest::watching(); }, 10000));
        setPrinterSerial(nullptr);
    }
}

TEST_F(CusCmdBoardTest, ZAgeingStrokesBetweenTheTwoEndsUntilStopped) {
    startBoard();
    REQUIRE_SIM(*board);
    stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd4"}, {"iMotorSpeed", "20"}, {"fHigh_dowm", "80"}, {"fHigh_up", "20"}})}});
    start_cus_cmd_task("svc.TORVE");
    ASSERT_TRUE(waitUntil([this] { return board->frames().filter(QRegularExpression("^G0 ")).size() >= 6; }, 10000));
    EXPECT_EQ(getCusCmdState(), CUS_CMD_STATE_RUNNING);

    // A second start while the ageing runs is refused: the state stays, no other file is parsed.
    stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd7"}, {"strSnum", "X"}})}}, "other.TORVE");
    QDir().mkpath(QString::fromStdString(host("/device/VBK/factory")));
    start_cus_cmd_task("other.TORVE");
    EXPECT_EQ(getCusCmdState(), CUS_CMD_STATE_RUNNING);

    // Every command thread has ended with the stop: a second run would have written its file by then.
    ASSERT_TRUE(stopCusCmdRun(15000));
    EXPECT_FALSE(root.exists("/device/VBK/factory/snum.txt"));
    const QStringList moves = board->frames().filter(QRegularExpression("^G0 ")).mid(0, 6);
    EXPECT_EQ(moves, QStringList({"G0 Z1000 F20 D1 S1 H4", "G0 Z140 F20 D0 S1 H4", "G0 Z60 F20 D1 S1 H4",
                                  "G0 Z60 F20 D0 S1 H4", "G0 Z60 F20 D1 S1 H4", "G0 Z60 F20 D0 S1 H4"}));
}

TEST_F(CusCmdBoardTest, SilentBoardEndsTheCommandWithinItsTimeOut) {
    struct Row {
        const char *name;
        int silentAfter;  // good frames the board still answers
        QJsonObject params;
    };
    const std::vector<Row> rows = {
        {"homing of a move", 0, group({{"Cmd", "Cmd1"}, {"fDemand_high", "10"}, {"iDemand_speed", "5"}})},
        {"lowering of a move", 2, group({{"Cmd", "Cmd1"}, {"fDemand_high", "10"}, {"iDemand_speed", "5"}})},
        {"stroke of the Z ageing", 6,
         group({{"Cmd", "Cmd4"}, {"iMotorSpeed", "50"}, {"fHigh_dowm", "10"}, {"fHigh_up", "20"}})},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startBoard({"--silent-after", QString::number(row.silentAfter)});
        REQUIRE_SIM(*board);
        stickFile(QJsonObject{{"PARAMS", row.params}});
        // Homing at speed 5 may take 1000 / 5 * 1.5 + 10 s = 310 s, 0.93 s at the test scale.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(runFile("svc.TORVE", 8000), CUS_CMD_STATE_CMD_FAILED);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        setPrinterSerial(nullptr);
    }
}

TEST_F(CusCmdBoardTest, PanelAgeingSwitchesLightAndPanelInTurn) {
    startBoard();
    REQUIRE_SIM(*board);
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setStringValueToTorveMachine("SendImageType", "fb");
    // The smallest panel that has a clear image: 540 x 2560 sub-pixels, 180 frame-buffer pixels wide.
    store->setIntValueToTorveMachine("OriginalResolutionX", 540);
    store->setIntValueToTorveMachine("OriginalResolutionY", 2560);
    store->setIntValueToTorveMachine("MaxCurrent", 80);
    creatPrintParamaterFromFile();
    MaskFile::resetClearMask();
    root.write("/dev/disp", "");
    ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), 180, 2560, 32));

    // 20 s lit and 20 s dark at the test scale of 0.003: 60 ms each.
    stickFile(QJsonObject{{"PARAMS", group({{"Cmd", "Cmd5"}, {"iLedOnTime", "20"}, {"iLedOffTime", "20"}})}});
    start_cus_cmd_task("svc.TORVE");
    ASSERT_TRUE(waitUntil([this] { return board->frames().filter(QRegularExpression("^M42 ")).size() >= 5; }, 10000));
    EXPECT_EQ(getCusCmdState(), CUS_CMD_STATE_RUNNING);
    ASSERT_TRUE(stopCusCmdRun(5000));

    const QStringList light = board->frames().filter(QRegularExpression("^M42 "));
    for (int i = 0; i < light.size(); ++i) {
        EXPECT_EQ(light[i], i % 2 == 0 ? "M42 P2 M1 S0" : "M42 P2 M1 S1") << i;
    }
    EXPECT_EQ(light.size() % 2, 0) << "stopping left the light on";
    // The panel was woken with each light-on and blanked with each light-off.
    const QStringList blanks = QString::fromStdString(root.read("/dev/disp")).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(blanks.size(), light.size());
    for (int i = 0; i < blanks.size(); ++i) {
        EXPECT_EQ(blanks[i], i % 2 == 0 ? "blank 0" : "blank 1") << i;
    }
    // The frame buffer (zeros before) holds the white clear image.
    const std::string fb = root.read("/dev/fb0");
    ASSERT_EQ(fb.size(), 180u * 2560u * 4u);
    EXPECT_EQ(fb.find_first_not_of('\xff'), std::string::npos);
}

}  // namespace
