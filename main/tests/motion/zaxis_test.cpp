// The one Z move and the one position wait every mover uses, against a scripted board: what ends a wait (an
// answer, the mover's stop, the limit), that a hold asks nothing and starts the limit again, and that a move
// the board refuses is not waited for.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "motion/klserialmanager.h"
#include "motion/zaxis.h"
#include "motionboardsim.h"
#include "waituntil.h"

namespace {

std::string typeOf(const std::string &text) { return text.substr(0, text.find(' ')); }

class ZAxisTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", false);
    }
    void TearDown() override {
        setPrinterSerial(nullptr);
        KLParseFileManager::getInstance()->clear();
    }
    void connect(ScriptedBoard &board, int replyWaitMs = 20) {
        auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
        port->setReplyWaitMs(replyWaitMs);
        setPrinterSerial(port);
    }
};

TEST_F(ZAxisTest, WhatEndsAWait) {
    using zaxis::Arrival;
    using zaxis::Round;
    struct Row {
        const char *name;
        std::function<std::string(int question)> answer;  // to the nth "M114" (from 1)
        bool askEachRound;
        std::function<Round(int round)> check;
        Arrival arrival;
        int questions;   // "M114" frames
        int exposures;   // "DELATLIGHT_OVER" reported
        int limitMs;
        bool tookLimit;  // the wait lasted at least its limit
        // How long a read waits for the board: long where every question is answered, so a loaded machine's
        // late answer is still the answer to its own question (a read ends as soon as a line comes).
        int replyWaitMs = 5000;
    };
    const auto ok = [](int) { return std::string("M114_OK"); };
    const auto silent = [](int) { return std::string(); };
    const auto go = [](int) { return Round::Go; };
    const Row rows[] = {
        {"in position at once", ok, true, go, Arrival::Arrived, 1, 0, 10000, false},
        {"M114_OK1 counts as in position", [](int) { return std::string("M114_OK1"); }, true, go, Arrival::Arrived, 1, 0,
         10000, false},
        {"asked each round until the platform is there",
         [](int n) { return std::string(n < 4 ? "M114_Busy" : "M114_OK"); }, true, go, Arrival::Arrived, 4, 0, 10000,
         false},
        {"asked once: a busy answer and nothing after it runs out", [](int) { return std::string("M114_Busy"); }, false,
         go, Arrival::TimedOut, 1, 0, 100, true, 20},
        {"a silent board runs out", silent, true, go, Arrival::TimedOut, -1, 0, 100, true, 20},
        {"the mover's stop ends it", silent, true, [](int r) { return r >= 3 ? Round::Stop : Round::Go; },
         Arrival::Stopped, 3, 0, 10000, false, 20},
        // Held for longer than the limit: nothing is asked meanwhile and the limit counts from the end of the hold.
        {"a hold asks nothing and starts the limit again", [](int n) { return std::string(n < 2 ? "M114_Busy" : "M114_OK"); },
         true, [](int r) { return r < 30 ? Round::Hold : Round::Go; }, Arrival::Arrived, 2, 0, 100, true},
        {"the end of an exposure is told and the question asked again",
         [](int n) { return std::string(n == 1 ? "DELATLIGHT_OVER" : "M114_OK"); }, true, go, Arrival::Arrived, 2, 1,
         10000, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto questions = std::make_shared<std::atomic<int>>(0);
        ScriptedBoard board([&row, questions](const std::string &text) {
            return typeOf(text) == "M114" ? row.answer(++*questions) : typeOf(text) + "_OK";
        });
        connect(board, row.replyWaitMs);
        int rounds = 0;
        int exposures = 0;
        zaxis::PositionWait wait;
        wait.askEachRound = row.askEachRound;
        wait.readsPerRound = 1;
        wait.roundMs = 5;
        wait.limitMs = row.limitMs;
        wait.check = [&rounds, &row] { return row.check(rounds++); };
        wait.exposureOver = [&exposures] { ++exposures; };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(zaxis::waitInPosition(wait), row.arrival);
        const auto took = std::chrono::steady_clock::now() - start;
        if (row.questions >= 0) {
            // The board takes the last question on its own thread.
            waitUntil([&] { return board.frames().count("M114") >= row.questions; }, 5000);
            EXPECT_EQ(board.frames().count("M114"), row.questions);
        }
        EXPECT_EQ(exposures, row.exposures);
        EXPECT_EQ(took >= std::chrono::milliseconds(wait.limitMs), row.tookLimit);
        EXPECT_EQ(board.frames().filter(QRegularExpression("^(?!M114$)")), QStringList());
        setPrinterSerial(nullptr);
    }
}

TEST_F(ZAxisTest, AMoveIsBuiltOnceSentAndWaitedForUnlessRefused) {
    using zaxis::Arrival;
    struct Row {
        const char *name;
        const char *moveAnswer;
        bool externalMotor;
        Arrival arrival;
        QStringList frames;
    };
    const Row rows[] = {
        {"answered, then in position", "G0_OK", false, Arrival::Arrived, {"G0 Z30.5 F5 D0 S1 H4", "M114"}},
        {"on the external motor", "G0_OK", true, Arrival::Arrived, {"G0 Z30.5 F5 D0 S0 H4", "M114"}},
        {"a silent answer is no refusal", "", false, Arrival::Arrived, {"G0 Z30.5 F5 D0 S1 H4", "M114"}},
        {"refused: the platform did not move, nothing is waited for", "G0_ERR", false, Arrival::Refused,
         {"G0 Z30.5 F5 D0 S1 H4"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedBoard board([&row](const std::string &text) {
            return typeOf(text) == "G0" ? std::string(row.moveAnswer) : typeOf(text) + "_OK";
        });
        connect(board);
        PrintParamater machine;
        machine.ExternalMotor = row.externalMotor;
        machine.HelicalPitch = 4;
        zaxis::PositionWait wait;
        wait.askEachRound = false;
        wait.roundMs = 5;
        wait.limitMs = 5000;
        EXPECT_EQ(zaxis::moveZ(zaxis::zMove(30.5, 5, false, machine), wait), row.arrival);
        EXPECT_EQ(board.frames(), row.frames);
        setPrinterSerial(nullptr);
    }
}

}  // namespace
