// Platform moves outside a print, resin feed with its reply watcher, and pre-heating over the mailbox.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "motion/autofeed.h"
#include "motion/kldevicecontroll.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialmanager.h"
#include "motionboardsim.h"
#include "config/printparamater.h"
#include "config/printrecord.h"
#include "tempdevroot.h"
#include "config/usercustominfo.h"

namespace {

std::string typeOf(const std::string &text) { return text.substr(0, text.find_first_of(" :")); }

class MotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", false);
        editPrintParamater([](PrintParamater &p) {
            p.EleSpeed = 3;
            p.LevelHeight = 250;
            p.HelicalPitch = 8;
            p.ExternalMotor = false;
        });
        g_userCustomInfo.motorAging = false;
        g_userCustomInfo.motorSpeed = 0;
        control.setPositionWaitTiming(2, 15000);  // a board that answers does so within it, however loaded
        QObject::connect(&control, &KLDeviceControll::sigToZeroSuccess, [this] { outcomes.push_back("zero"); });
        QObject::connect(&control, &KLDeviceControll::sigLevelingSuccess, [this] { outcomes.push_back("level"); });
        QObject::connect(&control, &KLDeviceControll::sigMoveStopped, [this] { outcomes.push_back("stopped"); });
        QObject::connect(&control, &KLDeviceControll::sigMoveFailed, [this](const QString &) { outcomes.push_back("failed"); });
    }
    void TearDown() override {
        setPrinterSerial(nullptr);
        g_userCustomInfo.motorAging = false;
        g_printParamater = PrintParamater();
        KLParseFileManager::getInstance()->clear();
    }
    KLDeviceControll control;
    std::vector<std::string> outcomes;
};

TEST_F(MotionTest, MoveCommands) {
    EXPECT_EQ(control.getMotionCmd(false, true), "G0 Z1000 F4 D1 S1 H8 ");  // speed raised to the minimum 4
    EXPECT_EQ(control.getMotionCmd(false, false), "G0 Z1000 F3 D1 S1 H8 ");
    editPrintParamater([](PrintParamater &p) {
        p.EleSpeed = 10;
        p.ExternalMotor = true;
    });
    EXPECT_EQ(control.getMotionCmd(true, true), "G0 Z250 F10 D0 S0 H8 ");
    g_userCustomInfo.motorAging = true;
    g_userCustomInfo.motorSpeed = 20;
    EXPECT_EQ(control.getMotionCmd(true, true), "G0 Z250 F20 D0 S0 H8 ");
}

TEST_F(MotionTest, HomingAndLevellingAgainstTheSimulator) {
    SimBoard board(0.002, {"--start-z", "40"});
    REQUIRE_SIM(board);
    setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
    control.startToZero();
    control.startLeveling();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"zero", "level"}));
    EXPECT_EQ(board.frames(), (QStringList{"M114", "G0 Z1000 F4 D1 S1 H8", "M114",
                                           "M114", "G0 Z1000 F4 D1 S1 H8", "M114",
                                           "M114", "G0 Z250 F4 D0 S1 H8", "M114"}));
    EXPECT_EQ(board.badFrames(), 0);
}

TEST_F(MotionTest, AStopIsReportedAsStoppedNotArrived) {
    ScriptedBoard board([](const std::string &text) { return typeOf(text) == "M114" ? "" : typeOf(text) + "_OK"; });
    setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
    // Stopped while the position wait before the move runs (its question is at the board, which never answers
    // it): the stop is seen there, the move is still sent and its own wait ends stopped at once.
    std::thread stopper([this, &board] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (board.frames().count("M114") < 1 && std::chrono::steady_clock::now() < until) {
            QThread::msleep(2);
        }
        control.stopToZero();
    });
    control.startToZero();
    stopper.join();
    EXPECT_EQ(outcomes, std::vector<std::string>{"stopped"});
    EXPECT_EQ(board.frames(), (QStringList{"M114", "M410 S0", "G0 Z1000 F4 D1 S1 H8", "M114", "M410 S0"}));
}

TEST_F(MotionTest, APositionThatNeverComesEndsTheWaitWithAnError) {
    ScriptedBoard board([](const std::string &text) { return typeOf(text) == "M114" ? "" : typeOf(text) + "_OK"; });
    setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
    control.setPositionWaitTiming(2, 150);
    control.startLeveling();
    EXPECT_EQ(outcomes, std::vector<std::string>{"failed"});
    // The motor is stopped and nothing is lowered blind.
    EXPECT_EQ(board.frames(), (QStringList{"M114", "M410 S0"}));
}

TEST_F(MotionTest, ARefusedMoveIsReportedAndNotWaitedFor) {
    ScriptedBoard board([](const std::string &text) {
        return typeOf(text) == "G0" ? std::string("G0_ERR") : typeOf(text) + "_OK";
    });
    setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
    control.startLeveling();
    EXPECT_EQ(outcomes, std::vector<std::string>{"failed"});
    // The homing was refused: no wait for it, and nothing is lowered after it.
    EXPECT_EQ(board.frames(), (QStringList{"M114", "G0 Z1000 F4 D1 S1 H8"}));
}

class FeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        g_liquidLevelStatus = false;
        // Twelve rounds are the watcher's whole wait for a reply: at 1 ms a loaded machine's late reply read as
        // none (a heater error then ended with a time-out); 25 ms still keeps the one time-out case short.
        feed.watcher()->setRoundMs(25);
        QObject::connect(feed.watcher(), &ThreadWorkSerial::sig_end_task, feed.watcher(),
                         [this](const QString &info) {
                             std::lock_guard<std::mutex> lock(m_lock);
                             ends.push_back(info);
                         }, Qt::DirectConnection);
    }
    void TearDown() override {
        feed.watcher()->wait();
        setPrinterSerial(nullptr);
        g_printParamater = PrintParamater();
        KLParseFileManager::getInstance()->clear();
    }
    void connectTo(const std::string &pty) {
        auto port = std::make_shared<KLSerialControl>(pty, 115200);
        port->setReplyWaitMs(10);
        setPrinterSerial(port);
    }
    std::vector<QString> takeEnds() {
        feed.watcher()->wait();
        std::lock_guard<std::mutex> lock(m_lock);
        auto out = ends;
        ends.clear();
        return out;
    }
    AutoFeed feed;
    std::mutex m_lock;
    std::vector<QString> ends;
};

TEST_F(FeedTest, CommandsSent) {
    SimBoard board;
    REQUIRE_SIM(board);
    connectTo(board.pty());
    editPrintParamater([](PrintParamater &p) {
        p.FeedDelayValue = 30;
        p.FeedBackDelayValue = 0;
    });
    g_liquidLevelStatus = true;
    feed.setOpenAutoFeed();
    EXPECT_FALSE(g_liquidLevelStatus.load());
    takeEnds();
    feed.setOpenAutoFeedBack();
    takeEnds();
    feed.setPreHeatValue(40);  // the switch is off: nothing is sent
    feed.setOpenPreHeat();
    feed.setPreHeatValue(45);
    takeEnds();
    feed.setClosePreHeat();
    takeEnds();
    ASSERT_TRUE(board.waitForFrames(4));
    EXPECT_EQ(board.frames(), (QStringList{"M107 P1 S1 T30", "M107 P1 S0", "M105 T45 ON", "M105 T OFF"}));
}

// The feed's delays come from the running print's record; outside a print, from the machine's.
TEST_F(FeedTest, DelaysFollowTheRunningPrintsRecord) {
    struct Row {
        const char *name;
        bool attached;
        bool running;
        QStringList frames;
    };
    const Row rows[] = {
        {"a print runs", true, true, {"M107 P1 S1 T7", "M107 P1 S3 T9"}},
        {"a print is chosen, not running", true, false, {"M107 P1 S1 T30", "M107 P1 S0"}},
        {"no print", false, false, {"M107 P1 S1 T30", "M107 P1 S0"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        editPrintParamater([](PrintParamater &p) {
            p.FeedDelayValue = 30;
            p.FeedBackDelayValue = 0;
        });
        PrintParamater own = readPrintParamater();
        own.FeedDelayValue = 7;
        own.FeedBackDelayValue = 9;
        std::unique_ptr<printrecord::Attachment> print;
        if (row.attached) {
            print = std::make_unique<printrecord::Attachment>([own] { return own; });
            printrecord::setRunning(row.running);
        }
        ScriptedBoard board([](const std::string &text) { return text.substr(0, text.find(' ')) + "_OK"; });
        connectTo(board.pty());
        feed.setOpenAutoFeed();
        takeEnds();
        feed.setOpenAutoFeedBack();
        takeEnds();
        EXPECT_EQ(board.frames(), row.frames);
        setPrinterSerial(nullptr);
    }
}

TEST_F(FeedTest, WatcherDecisions) {
    struct Case {
        const char *name;
        std::function<void(AutoFeed &)> send;
        std::string reply;
        std::vector<QString> ends;
        bool level;
    } cases[] = {
        {"level at 1 with OK", [](AutoFeed &f) { f.getLiquidLevelStatus(); }, "M108_1_OK", {""}, true},
        {"level 0", [](AutoFeed &f) { f.getLiquidLevelStatus(); }, "M108_0", {""}, false},
        // Level 1 without "_OK" is still level 1: the line's newline is no part of the value, and reading it
        // as 0 would hold the print for the whole level check and switch the feed off mid-print.
        {"level 1 alone", [](AutoFeed &f) { f.getLiquidLevelStatus(); }, "M108_1", {""}, true},
        {"feed answered", [](AutoFeed &f) { f.setOpenMenuFeed(); }, "M107_OK", {""}, false},
        {"feed busy times out", [](AutoFeed &f) { f.setOpenMenuFeed(); }, "M107_Busy", {"M107 P1 S2 "}, false},
        {"heater error ends without a signal", [](AutoFeed &f) { f.setClosePreHeat(); }, "M105_ERR", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = c.reply;
        ScriptedBoard board([reply](const std::string &) { return reply; });
        connectTo(board.pty());
        g_liquidLevelStatus = !c.level;
        c.send(feed);
        EXPECT_EQ(takeEnds(), c.ends);
        if (QString(c.name).startsWith("level")) {
            EXPECT_EQ(g_liquidLevelStatus.load(), c.level);
        }
        setPrinterSerial(nullptr);
    }
}

TEST(PreHeatDsp, TemperatureReadsAndHeaterCommands) {
    TempDeviceRoot root;
    KLParseFileManager::getInstance()->clear();
    std::atomic<int> temperatureReads{0};
    std::string nextReply = "M105_TA25.5";
    std::mutex lock;
    dspmsgbox::setPeerScript([&](uint32_t id, const std::string &text) -> std::vector<dspmsgbox::PeerReply> {
        if (text == "M105 ") {
            ++temperatureReads;
            std::lock_guard<std::mutex> l(lock);
            return {{id, nextReply, std::chrono::milliseconds(20)}};
        }
        return {{id, "M105_OK"}};
    });
    dspmsgbox::clearReceivedMessages();
    // The peer answers from a thread of its own, 20 ms late: on a loaded machine that can pass the mailbox's
    // 40 ms, and the read then finds no reply.
    KLDsp::getInstance()->setReplyWindowMs(1000);
    {
        KLAutoFeedDsp heater;
        heater.setPreHeatValue(60);
        heater.setClosePreHeat();
        EXPECT_FLOAT_EQ(KLParseFileManager::getInstance()->getFloatValueFromTorveMachine("PreHeatTemperature"), 60.0f);

        // Two calls in a row start one read and both return the value from before it.
        const QString before = KLAutoFeedBase::temperatureValue();
        EXPECT_EQ(heater.getPreHeatCurValue(), before);
        EXPECT_EQ(heater.getPreHeatCurValue(), before);
        heater.waitTemperatureRead();
        EXPECT_EQ(temperatureReads.load(), 1);
        EXPECT_EQ(KLAutoFeedBase::temperatureValue(), "25.5");

        // A reply without a number keeps the last temperature: stored, it would be shown as the resin's
        // temperature and read as 0 degrees by the pre-heat checks.
        {
            std::lock_guard<std::mutex> l(lock);
            nextReply = "M105_OK";
        }
        heater.getPreHeatCurValue();
        heater.waitTemperatureRead();
        EXPECT_EQ(KLAutoFeedBase::temperatureValue(), "25.5");
    }
    std::vector<std::string> texts;
    for (const auto &m : dspmsgbox::receivedMessages()) {
        texts.push_back(m.second);
    }
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "M105 T60 ON ");
    EXPECT_EQ(texts[1], "M105 T OFF ");
    dspmsgbox::setPeerScript(nullptr);
    KLDsp::getInstance()->setReplyWindowMs(KLDsp::kReplyWindowMs);
    KLParseFileManager::getInstance()->clear();
}

}  // namespace
