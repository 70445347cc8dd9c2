// Device control through the facade: platform moves and the busy state, the fans, the clear test on the
// file-backed frame buffer, the auto-levelling sensor, the maintenance hours, the network check and the reset.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/clearbuf.h"
#include "motion/coolingfantimer.h"
#include "config/cussetting.h"
#include "motion/devicestate.h"
#include "display/klrgbdatasendfb.h"
#include "fakecloud.h"
#include "fbport.h"
#include "config/globalfunc.h"
#include "klcontroller.h"
#include "motion/kldevicecontroll.h"
#include "cloud/kliotmanager.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialmanager.h"
#include "config/maintainset.h"
#include "maskcal/maskbuild.h"
#include "motionboardsim.h"
#include "wifi/netstate.h"
#include "print/printenginefixture.h"
#include "config/printparamater.h"
#include "recordingpublisher.h"
#include "scopedpositionwait.h"
#include "wifi/wifistation.h"
#include "tempdevroot.h"
#include "testsupport.h"
#include "config/uiglobals.h"
#include "motion/zmoveenduistate.h"
#include "waituntil.h"
#include "print/machineclaim.h"
#include "print/platformrest.h"
#include "motion/motionservices.h"

namespace {

constexpr int64_t kNowMs = 1700000000000;  // the fan clock's "now" in these tests

class DeviceControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", false);
        KLIotManager::getInstance()->reset();
        KLIotManager::getInstance()->setPublisher(&publisher);
        publisher.clear();
        g_IotIsConnected = true;
        resetMachineClaimForTests();
        g_curAPState = false;
        m_carbonFanEndTime = 0;
        g_isTimerRun = false;
        g_isTimeout = false;
        g_targetTime = 0;
        nowMs = kNowMs;
        setFanClock([this] {
            ++fanClockReads;  // before the read: a look counted after a change of the time sees it
            return nowMs.load();
        });
        uiConfig(0, 10);
    }
    void TearDown() override {
        KLController::unInitDeviceControll();
        KLController::getAutoLevelData(0, QString(), nullptr);
        releaseZMoveEndUiState(ZMoveScreen::ZMovement);
        releaseZMoveEndUiState(ZMoveScreen::LiftPlatform);
        setPrinterSerial(nullptr);
        setFanClock({});
        KLIotManager::getInstance()->setPublisher(nullptr);
        g_IotIsConnected = false;
        resetMachineClaimForTests();
        m_carbonFanEndTime = 0;
        KLParseFileManager::getInstance()->clear();
        writePrintParamater(PrintParamater());
    }

    void uiConfig(int mode, int minutes, int loginNum = 1) {
        root.write(TORVE_UI_CONFIG_FILE_PATH, "[General]\nloginNum=" + std::to_string(loginNum) +
                                                  "\nairPurifyModeIndex=" + std::to_string(mode) +
                                                  "\nairPurifyTime=" + std::to_string(minutes) +
                                                  "\nairPurifyManualSta=false\n");
    }
    QString uiValue(const char *key) {
        return readIniIndependently(QString::fromStdString(root.path(TORVE_UI_CONFIG_FILE_PATH)))
            .value("General").toObject().value(key).toString();
    }
    std::unique_ptr<SimBoard> startBoard(double timeScale = 0.001, const QStringList &extra = {}) {
        auto board = std::make_unique<SimBoard>(timeScale, extra);
        if (board->ok()) {
            auto port = std::make_shared<KLSerialControl>(board->pty(), 115200);
            port->setReplyWaitMs(20);
            setPrinterSerial(port);
        }
        return board;
    }
    // "machineStatus" values published so far, flushing the queue first.
    std::vector<int> machineStatuses() {
        KLIotManager::getInstance()->updateChangingAttributesAndTelemetry();
        std::vector<int> out;
        for (const QJsonObject &o : publisher.attributes()) {
            if (o.contains("machineStatus")) {
                out.push_back(o.value("machineStatus").toInt());
            }
        }
        return out;
    }

    TempDeviceRoot root;
    RecordingPublisher publisher;
    std::atomic<int64_t> nowMs{kNowMs};
    std::atomic<int> fanClockReads{0};
};

// ---- platform moves ----

// A move ends idle with its end flag on the shown screen's record, also when the motion board never reports the
// platform in position (a silent board): then at the wait's limit, with its failure, the motor stopped; so LAN
// and cloud work is not refused until a restart.
TEST_F(DeviceControlTest, MovesSetTheBusyStateAndTheShownScreensRecord) {
    struct Row {
        const char *name;
        int loginNum;
        ZMoveScreen shown;
        bool leveling;
        std::vector<int> statuses;
        bool zero, level;
        bool silent = false;  // the board answers nothing: the move fails
    };
    const Row rows[] = {
        {"Z screen homes", 1, ZMoveScreen::ZMovement, false, {3, 0}, true, false},
        {"Z screen levels", 1, ZMoveScreen::ZMovement, true, {2, 0}, false, true},
        {"lift screen homes", 0, ZMoveScreen::LiftPlatform, false, {3, 0}, true, false},
        {"the lift screen is not shown: no record set, the state still ends idle", 0, ZMoveScreen::ZMovement,
         false, {3, 0}, false, false},
        {"no Z screen shown: a levelling move still ends idle", 0, ZMoveScreen::ZMovement, true, {2, 0}, false,
         false},
        {"silent board, Z screen homes", 1, ZMoveScreen::ZMovement, false, {3, 0}, true, false, true},
        {"silent board, Z screen levels", 1, ZMoveScreen::ZMovement, true, {2, 0}, false, true, true},
        {"silent board, lift screen homes", 0, ZMoveScreen::LiftPlatform, false, {3, 0}, true, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A silent board fails the move at the wait's limit; a board that answers gets all the time a loaded
        // machine may need.
        const ScopedPositionWait wait(2, row.silent ? 150 : 15000);
        SetUp();
        auto board = startBoard(0.001, row.silent ? QStringList{"--silent-after", "0"} : QStringList{"--start-z", "20"});
        REQUIRE_SIM(*board);
        uiConfig(0, 10, row.loginNum);
        ZMoveEndUiState *record = takeZMoveEndUiState(row.shown);
        KLController::startToZero();  // no mover yet: nothing happens
        EXPECT_TRUE(board->frames().isEmpty());
        EXPECT_TRUE(machineStatuses().empty());

        KLController::initDeviceControll();
        row.leveling ? KLController::startLeveling() : KLController::startToZero();
        machineStatuses();
        // Each move: position check, move, position wait; a silent board: the check, then the stop at its limit.
        const int frames = row.silent ? 2 : row.leveling ? 6 : 3;
        ASSERT_TRUE(board->waitForFrames(frames, 5000));
        // The end of the move: the busy state back to idle (the record's flag follows before the thread ends).
        waitUntil([] { return KLController::getMachineBusyState() == BusyState::Idle; }, 5000);
        KLController::unInitDeviceControll();
        EXPECT_EQ(machineStatuses(), row.statuses);
        EXPECT_EQ(record->reachedZero.load(), row.zero);
        EXPECT_EQ(record->reachedLevel.load(), row.level);
        EXPECT_EQ(record->failed.load(), row.silent);
        EXPECT_EQ(board->frames().size(), frames) << board->frames().join("|").toStdString();
        if (row.silent) {
            EXPECT_EQ(board->frames().last(), "M410 S0");
        }
        releaseZMoveEndUiState(row.shown);
        TearDown();
    }
}

TEST_F(DeviceControlTest, UnInitStopsAndWaitsForARunningMove) {
    // The board holds the homing: it is still running when the screen closes, and only a stop ends it (an
    // end that waited for the move instead would never return).
    auto board = startBoard(0.001, {"--start-z", "40"});
    REQUIRE_SIM(*board);
    board->hold(true);
    KLController::initDeviceControll();
    KLController::startToZero();
    ASSERT_TRUE(board->waitForFrames(2));
    KLController::unInitDeviceControll();
    // The board may log the stop a little after it was sent.
    ASSERT_TRUE(waitUntil([&] { return board->frames().contains("M410 S0"); }));
    // The homing thread has ended, its stop its last frame: a question sent now is the next frame the board gets.
    EXPECT_EQ(board->frames().last(), "M410 S0");
    const int after = board->frames().size();
    KLSerialManager::getInstance()->GetMsgByCmd("M114 ");
    ASSERT_TRUE(board->waitForFrames(after + 1));
    EXPECT_EQ(board->frames().mid(after), QStringList{"M114"});
    // A new mover works again.
    KLController::initDeviceControll();
    KLController::stopToZero();
    EXPECT_EQ(KLController::getMachineBusyState(), BusyState::Idle);
}

// A stop of a Z move gives the machine back only once the move's thread has stopped the motor and ended; a
// move whose stop the board never answers keeps the machine held until the board reports the platform at rest.
TEST_F(DeviceControlTest, AStoppedMoveFreesTheMachineOnlyOnceItHasEnded) {
    platformrest::setRoundMs(20);
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the board stops the move" : "the board never answers the stop");
        auto board = startBoard(0.001, {"--start-z", "40"});
        REQUIRE_SIM(*board);
        // A silent board's stop (ten reads of a reply) outlasts the stop's wait.
        printerSerial()->setReplyWaitMs(answers ? 20 : PlatformMoves::kStopWaitMs / 10 + 100);
        board->hold(true);
        KLController::initDeviceControll();
        KLController::startToZero();
        ASSERT_TRUE(board->waitForFrames(2));
        ASSERT_EQ(machineBusyState(), BusyState::ToZero);
        if (!answers) {
            board->fault("silent");
        }
        KLController::stopToZero();
        EXPECT_EQ(PlatformMoves::instance().homing(), !answers);
        if (answers) {
            EXPECT_TRUE(board->frames().contains("M410 S0"));
            EXPECT_EQ(machineBusyState(), BusyState::Idle);
        } else {
            EXPECT_TRUE(holdsMachine(MachineOwner::Settling));
            EXPECT_EQ(machineBusyState(), BusyState::ToZero);
            // The board comes back: the platform reported at rest frees the machine.
            board->fault("");
            board->hold(false);
            EXPECT_TRUE(waitUntil([] { return machineBusyState() == BusyState::Idle; }, 15000));
        }
        KLController::unInitDeviceControll();
        platformrest::stopWatch();
        setPrinterSerial(nullptr);
    }
    platformrest::setRoundMs(200);
}

TEST_F(DeviceControlTest, LightBusyStatesOnlyWithALightObject) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    struct Row {
        const char *sendImageType;
        std::vector<int> statuses;
        bool lightFrames;
    };
    for (const Row &row : {Row{"fb", {}, false}, Row{"QSPI", {7, 0}, true}}) {
        SCOPED_TRACE(row.sendImageType);
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("SendImageType", row.sendImageType);
        publisher.clear();
        KLIotManager::getInstance()->reset();
        KLController::initLightIntensity();
        KLController::openLight();
        machineStatuses();
        g_isTimerRun = false;
        KLController::closeLight();
        EXPECT_TRUE(g_isTimerRun);  // armed with or without a light object
        EXPECT_EQ(machineStatuses(), row.statuses);
        EXPECT_EQ(!board->frames().filter(QRegularExpression("^M42 ")).isEmpty(), row.lightFrames);
        KLController::unInitLightIntensity();
    }
}

// ---- fans ----

TEST_F(DeviceControlTest, CarbonBagFanByModeAndTiming) {
    struct Row {
        const char *name;
        int mode;  // -1: the settings file cannot be opened
        int minutes;
        bool timed;
        bool clearTest;
        QStringList frames;
        int64_t endAfterSeconds;  // -1: no run-on
    };
    const Row rows[] = {
        {"automatic, run-on starts", 0, 30, true, false, {}, 1800},
        {"automatic, switched on", 0, 30, false, false, {"M106 P2 S11"}, -1},
        {"manual, switched on", 1, 30, false, false, {"M106 P2 S11"}, -1},
        {"manual during the clear test", 1, 30, true, true, {}, -1},
        {"unreadable settings: automatic, ten minutes", -1, 0, true, false, {}, 600},
        {"unreadable settings, switched on", -1, 0, false, false, {"M106 P2 S11"}, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        auto board = startBoard();
        REQUIRE_SIM(*board);
        if (row.mode < 0) {
            root.remove(TORVE_UI_CONFIG_FILE_PATH);
            root.write(std::string(TORVE_UI_CONFIG_FILE_PATH) + "/.keep", "");  // a folder where the file should be
        } else {
            uiConfig(row.mode, row.minutes);
        }
        m_carbonFanEndTime = 12345;
        holdMachineForTests(stateNumber(row.clearTest ? BusyState::ClearScreen : BusyState::Idle));
        KLController::startCarbonBagFan(row.timed);
        EXPECT_TRUE(g_curAPState);
        const int64_t expectedEnd = row.endAfterSeconds >= 0 ? kNowMs / 1000 + row.endAfterSeconds
                                                             : (row.mode == 1 ? 12345 : 0);
        EXPECT_EQ(m_carbonFanEndTime.load(), expectedEnd);
        KLController::coolingFanStartAndClose(false);  // a marker: every fan command before it has arrived
        ASSERT_TRUE(board->waitForFrames(row.frames.size() + 1));
        EXPECT_EQ(board->frames(), row.frames + QStringList{"M106 P2 S00"});
        if (row.mode >= 0) {
            EXPECT_EQ(uiValue("airPurifyManualSta"), "true");
            EXPECT_EQ(uiValue("airPurifyTime"), QString::number(row.minutes));
        } else {
            QDir(QString::fromStdString(root.path(TORVE_UI_CONFIG_FILE_PATH))).removeRecursively();
        }
        TearDown();
    }
}

TEST_F(DeviceControlTest, ATimedRunEndsAtItsEndTime) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    uiConfig(0, 1);
    KLController::startCarbonBagFan(true);
    ASSERT_EQ(m_carbonFanEndTime.load(), kNowMs / 1000 + 60);
    std::thread timer([] { KLController::threadTimingCarbonFan(0); });
    nowMs = kNowMs + 60000;  // at the end time, not past it
    // Two more looks of the timer: the first saw the end time and the timer went on to the second.
    const int reads = fanClockReads;
    ASSERT_TRUE(waitUntil([&] { return fanClockReads >= reads + 2; }));
    // A question sent now reaches the board after anything the timer sent.
    KLSerialManager::getInstance()->GetMsgByCmd("M114 ");
    ASSERT_TRUE(board->waitForFrames(1));
    EXPECT_EQ(board->frames(), QStringList{"M114"});
    nowMs = kNowMs + 61000;
    timer.join();
    EXPECT_EQ(board->frames(), (QStringList{"M114", "M106 P2 S00"}));
    EXPECT_EQ(m_carbonFanEndTime.load(), 0);
    EXPECT_FALSE(g_curAPState);
    EXPECT_EQ(uiValue("airPurifyManualSta"), "false");
}

TEST_F(DeviceControlTest, CoolingFanTimerRunsOnTheFanClock) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    KLController::closeLight();  // no light object: the timer is armed all the same
    EXPECT_TRUE(g_isTimerRun);
    EXPECT_EQ(g_targetTime.load(), kNowMs + 600000);
    nowMs = kNowMs + 600000;
    KLController::fanTiming();
    EXPECT_FALSE(g_isTimeout);
    nowMs = kNowMs + 600001;
    KLController::fanTiming();
    EXPECT_TRUE(g_isTimeout);
    KLController::coolingFanStartAndClose(true);
    KLController::coolingFanStartAndClose(false);
    ASSERT_TRUE(board->waitForFrames(2));
    EXPECT_EQ(board->frames(), (QStringList{"M106 P2 S11", "M106 P2 S00"}));
}

// ---- the clear test ----

TEST_F(DeviceControlTest, ClearTestShowsTheMaskOnTheFrameBuffer) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    uiConfig(1, 10);  // manual air purifier: no fan command while the test runs
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setStringValueToTorveMachine("SendImageType", "fb");
    store->setIntValueToTorveMachine("OriginalResolutionX", 540);
    store->setIntValueToTorveMachine("OriginalResolutionY", 2560);
    store->setIntValueToTorveMachine("MaxCurrent", 80);
    store->setIntValueToTorveMachine("MinCurrent", 10);
    creatPrintParamaterFromFile();
    std::vector<unsigned char> cells;
    for (int i = 0; i < 12; ++i) {
        cells.push_back(static_cast<unsigned char>(100 + 10 * i));
    }
    root.write("/device/mengData.doc", maskFile(4, 3, cells));
    MaskFile::resetClearMask();
    root.write("/dev/disp", "");
    ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), 180, 2560, 32));
    KLRGBDataSendFb::resetFirstLight();

    KLController::startClearScreen();
    std::vector<unsigned char> expected(180 * 2560 * 4);
    KLRGBDataSendFb::getMengCalImage(expected.data(), nullptr, true, 180, 2560);
    const std::string shown = root.read("/dev/fb0");
    ASSERT_EQ(shown.size(), expected.size());
    size_t firstDiff = 0;
    while (firstDiff < expected.size() && static_cast<unsigned char>(shown[firstDiff]) == expected[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, expected.size()) << int(static_cast<unsigned char>(shown[firstDiff])) << " vs " << int(expected[firstDiff]);
    EXPECT_EQ(KLController::getMachineBusyState(), BusyState::ClearScreen);
    EXPECT_EQ(root.read("/dev/disp"), "blank 0\n");

    KLController::stopClearScreen();
    EXPECT_EQ(root.read("/dev/disp"), "blank 0\nblank 1\n");
    EXPECT_TRUE(g_isTimerRun);
    ASSERT_TRUE(board->waitForFrames(4));
    const QStringList frames = board->frames();
    ASSERT_EQ(frames.size(), 4);
    EXPECT_TRUE(frames[0].startsWith("M355 P1 C"));
    EXPECT_EQ(frames.mid(1), (QStringList{"M42 P2 M1 S0", "M42 P2 M1 S1", "M106 P2 S11"}));
    EXPECT_EQ(machineStatuses(), (std::vector<int>{0}));  // 4 then 0 before the flush: the last value counts
}

TEST_F(DeviceControlTest, StartUpPreparesTheSharedClearImage) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    std::vector<unsigned char> cells = {10, 200, 30, 40, 250, 60};
    root.write("/device/mengData.doc", maskFile(2, 3, cells));
    MaskFile::resetClearMask();
    struct Row {
        const char *name;
        int width, height;
        bool image;
    };
    for (const Row &row : {Row{"panel of the store", 12, 4, true}, Row{"no panel size", 0, 0, false}}) {
        SCOPED_TRACE(row.name);
        setClearBuf(new unsigned char[3]{1, 2, 3}, 3);
        store->setIntValueToTorveMachine("OriginalResolutionX", row.width);
        store->setIntValueToTorveMachine("OriginalResolutionY", row.height);
        KLController::initClearScreenData();
        MengMask mask;
        mask.rows = 2;
        mask.cols = 3;
        mask.cells = cells;
        const std::vector<unsigned char> expected =
            row.image ? MaskBuilder::encodePanelImage(mask, row.width, row.height) : std::vector<unsigned char>();
        ASSERT_EQ(g_clearBufCount, static_cast<int>(expected.size()));
        EXPECT_EQ(g_clearBuf == nullptr, !row.image);
        if (row.image) {
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), g_clearBuf));
        }
    }
    setClearBuf(nullptr, 0);
    MaskFile::resetClearMask();
}

TEST_F(DeviceControlTest, ClearTestOnAMachineWithoutAFrameBufferOutputIsRefused) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    for (const char *type : {"", "lcd"}) {  // a QSPI machine has its own output (display tests)
        SCOPED_TRACE(type);
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("SendImageType", type);
        KLController::startClearScreen();
        EXPECT_EQ(KLController::getMachineBusyState(), BusyState::Idle);
        // A question sent after the refused start reaches the board after anything the start sent.
        const int before = board->frames().size();
        KLSerialManager::getInstance()->GetMsgByCmd("M114 ");
        ASSERT_TRUE(board->waitForFrames(before + 1));
        EXPECT_EQ(board->frames().filter(QRegularExpression("^(?!M114$)")), QStringList());
        EXPECT_FALSE(root.exists("/dev/disp"));
    }
}

// ---- the auto-levelling sensor on /dev/ttyS3 ----

TEST_F(DeviceControlTest, AutoLevellingReplies) {
    struct Row {
        const char *name;
        unsigned char type;
        bool withOut;
        QString reply;  // "" = no answer
        int result;
        std::vector<float> stored;  // what out holds afterwards
    };
    const std::vector<float> untouched = {-9, -9, -9};
    const Row rows[] = {
        {"type 1 with OK", 1, false, "LV_3_OK", 0, untouched},
        {"type 1 value", 1, false, "LV_7", 7, untouched},
        {"type 3 value", 3, false, "LV_7.9", 7, untouched},
        {"type 1 without a value", 1, false, "LV", -1, untouched},
        {"type 1 without an answer", 1, false, "", -1, untouched},
        {"type 2 with OK", 2, true, "LV_1.5_2.5_3.5_OK", 0, {1.5f, 2.5f, 3.5f}},
        {"type 2 without OK", 2, true, "LV_1.5_2.5_3.5", -1, {1.5f, 2.5f, 3.5f}},
        {"type 2 without out", 2, false, "LV_1.5_2.5_3.5_OK", -1, untouched},
        {"type 2 short", 2, true, "LV_1.5_OK", -1, untouched},
        {"type 2 without an answer", 2, true, "", -1, untouched},
    };
    root.write("/dev/.keep", "");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SimBoard sensor(1.0, SimBoard::levelSensorArgs(QString::fromStdString(root.path("/dev/ttyS3")), {row.reply}));
        REQUIRE_SIM(sensor);
        std::vector<float> out = untouched;
        EXPECT_EQ(KLController::getAutoLevelData(row.type, "LEVEL S1 ", row.withOut ? out.data() : nullptr),
                  row.result);
        EXPECT_EQ(out, row.stored);
        EXPECT_EQ(sensor.frames(), QStringList{"LEVEL S1"});
        EXPECT_EQ(KLController::getAutoLevelData(0, QString(), nullptr), 0);
    }
}

TEST_F(DeviceControlTest, TheLevellingPortStaysOpenUntilTypeZero) {
    root.write("/dev/.keep", "");
    const QString link = QString::fromStdString(root.path("/dev/ttyS3"));
    {
        SimBoard sensor(1.0, SimBoard::levelSensorArgs(link, {"LV_1_OK", "LV_2"}));
        REQUIRE_SIM(sensor);
        EXPECT_EQ(KLController::getAutoLevelData(1, "A ", nullptr), 0);
        EXPECT_EQ(KLController::getAutoLevelData(1, "B ", nullptr), 2);
        EXPECT_EQ(sensor.frames(), (QStringList{"A", "B"}));
        EXPECT_EQ(KLController::getAutoLevelData(0, QString(), nullptr), 0);
    }
    // Without a sensor the port cannot be opened: no answer, no crash.
    EXPECT_EQ(KLController::getAutoLevelData(1, "A ", nullptr), -1);
}

// ---- maintenance hours ----

TEST_F(DeviceControlTest, PrintedHoursReachTheMaintenanceCounters) {
    root.write("/device/.keep", "");
    MaintainSet::getInstance();
    root.remove(MAINTAIN_CONFIG_FILE_PATH);
    MaintainSet::getInstance()->startUpCheck();
    MaintainSet::getInstance()->forgetPrintedTimeForTests();
    g_maintainStatus = false;

    KLController::setMaintainTimeLeft(1800000.0);
    MaintainConfigInfo info;
    KLController::getMaintainConfigPara(info);
    EXPECT_EQ(info.releaseFilmTimeLeft, 200);

    KLController::setMaintainTimeLeft(1800000.0);
    KLController::getMaintainConfigPara(info);
    EXPECT_EQ(info.releaseFilmTimeLeft, 199);
    EXPECT_EQ(info.airFilterTimeLeft, 299);
    EXPECT_FALSE(g_maintainStatus);

    // Close to its interval an item becomes due; the title bar reminds of it only while the reminders are on.
    for (const bool reminders : {false, true}) {
        SCOPED_TRACE(reminders ? "reminders on" : "reminders off");
        info.releaseFilmTimeLeft = 2;
        info.maintainEnable = reminders;
        MaintainSet::getInstance()->setMaintainConfigFile(info);
        KLController::setMaintainTimeLeft(2 * 3600000.0 + 999);
        KLController::getMaintainConfigPara(info);
        EXPECT_EQ(info.releaseFilmTimeLeft, 0);
        EXPECT_EQ(g_maintainStatus.load(), reminders);
        EXPECT_TRUE(KLController::getMaintainSetDataState(info.releaseFilmTimeLeft, info.releaseFilmTime));
    }
    g_maintainStatus = false;
}

// ---- network check ----

TEST_F(DeviceControlTest, CheckIsNetwork) {
    struct Row {
        const char *ssid;
        bool pingFile;
        bool recheck;
        bool before;
        bool result;
    };
    const Row rows[] = {
        {"Workshop", true, true, false, true},
        {"Workshop", false, true, true, false},
        {"Workshop", false, false, true, true},  // without a recheck the last verdict stands
        {"", true, true, true, false},           // no network joined: no internet whatever the file says
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.ssid) + (row.pingFile ? " with" : " without") + " the ping file");
        {
            std::lock_guard<std::mutex> lock(g_wifiLock);
            g_Ssid = row.ssid;
        }
        if (row.pingFile) {
            root.write("/tmp/pingnetstate.log", "");
        } else {
            QFile::remove(QString::fromStdString(root.path("/tmp/pingnetstate.log")));
        }
        g_isConnectNetwork = row.before;
        EXPECT_EQ(KLController::checkIsNetwork(row.recheck), row.result);
        EXPECT_EQ(g_isConnectNetwork.load(), row.result);
    }
    {
        std::lock_guard<std::mutex> lock(g_wifiLock);
        g_Ssid.clear();
    }
    g_isConnectNetwork = false;
}

// ---- factory reset ----

TEST_F(DeviceControlTest, ResetRestoresTheFactoryState) {
    uiConfig(1, 45, 1);
    root.write(TOVRE_MACHINE_BAK_FILE_PATH, "[QX31]\nInitExposure=3\n");
    root.write(TORVE_MACHINE_FILE_PATH, "[QX31]\nInitExposure=99\n");
    root.write("/.cache/a", "x");
    root.write("/root/.cache/b", "x");
    root.write("/mnt/UDISK/part.kldlpv4", "x");
    root.write("/mnt/UDISK/notes.txt", "keep");
    KLController::resetDevice();
    EXPECT_FALSE(root.exists("/.cache/a"));
    EXPECT_FALSE(root.exists("/root/.cache/b"));
    EXPECT_FALSE(root.exists("/mnt/UDISK/part.kldlpv4"));
    EXPECT_TRUE(root.exists("/mnt/UDISK/notes.txt"));
    EXPECT_EQ(root.read(TORVE_MACHINE_FILE_PATH), "[QX31]\nInitExposure=3\n");
    EXPECT_EQ(uiValue("airPurifyModeIndex"), "0");
    EXPECT_EQ(uiValue("airPurifyTime"), "10");
    EXPECT_EQ(uiValue("loginNum"), "0");
}

// ---- the air purifier with a real print ----

class AirPurifierPrintTest : public PrintEngineTest {};

TEST_F(AirPurifierPrintTest, WithAirPurifyModeTheFanStartsWithThePrint) {
    for (bool airPurify : {true, false}) {
        SCOPED_TRACE(airPurify ? "air purifier with the print" : "without");
        SetUp();
        root.write(TORVE_UI_CONFIG_FILE_PATH, "[General]\nairPurifyModeIndex=0\nairPurifyTime=10\n");
        auto board = startBoard();
        REQUIRE_SIM(*board);
        KLParseFileManager::getInstance()->setBoolValueToTorveMachine("AirPurifyMode", airPurify);
        creatPrintParamaterFromFile();
        g_printStatus = stateNumber(PrintState::General);
        ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));  // a cloud file: starts by itself
        EXPECT_TRUE(waitUntil([] { return printStateOf(g_printStatus) == PrintState::Complete; }, 20000));
        const QStringList frames = board->frames();
        const int fan = frames.indexOf("M106 P2 S11");
        const int firstLayer = frames.indexOf(QRegularExpression("^M678 .*"));
        ASSERT_GE(firstLayer, 0);
        if (airPurify) {
            EXPECT_GE(fan, 0);
            EXPECT_LT(fan, firstLayer);
            // The finished print starts the run-on: the fan stops airPurifyTime minutes later.
            EXPECT_TRUE(waitUntil([] { return m_carbonFanEndTime.load() > 0; }, 5000));
        } else {
            EXPECT_EQ(fan, -1);
            EXPECT_EQ(m_carbonFanEndTime.load(), 0);
        }
        m_carbonFanEndTime = 0;
        TearDown();
    }
}

}  // namespace
