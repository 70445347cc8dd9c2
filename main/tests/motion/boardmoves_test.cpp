// The motion-board simulator's platform: moves go the distance and direction their frames give, at their
// speeds, between the top end stop and the vat; its log gives back every place the platform stopped or turned.
#include <gtest/gtest.h>

#include <QThread>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "motion/klserialcontrol.h"
#include "motionboardsim.h"

namespace {

std::string describe(const std::vector<double> &v) {
    std::string out;
    for (double d : v) {
        out += std::to_string(d) + " ";
    }
    return out;
}

void expectPositions(const std::vector<double> &seen, const std::vector<double> &expected) {
    ASSERT_EQ(seen.size(), expected.size()) << describe(seen);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NEAR(seen[i], expected[i], 1e-3) << i << ": " << describe(seen);
    }
}

TEST(BoardMoves, EachMoveGoesWhereItsFrameSays) {
    struct Case {
        const char *name;
        QStringList board;
        std::vector<std::string> frames;
        std::vector<double> positions;  // the start, then one or two per frame
    };
    const std::vector<Case> cases = {
        {"a rise goes its distance (the stirring lift of 10 mm)", {"--start-z", "286"}, {"G0 Z10 F3 D1 S1 H8 "}, {286, 276}},
        {"a pause rise from a bottom layer", {"--start-z", "169.9"}, {"G0 Z60 F15 D1 S1 H4 ", "G0 Z60 F15 D0 S1 H4 "},
         {169.9, 109.9, 169.9}},
        {"a rise longer than the way up stops at the end stop: homing", {"--start-z", "40"},
         {"G0 Z1000 F4 D1 S1 H8 "}, {40, 0}},
        {"a descent goes its distance and never through the vat", {"--floor", "60"},
         {"G0 Z60 F5 D0 S0 H4 ", "G0 Z10 F4 D1 S0 H4 ", "G0 Z266 F5 D0 S0 H4 "}, {0, 60, 50, 60}},
        {"a layer lifts by its lift height and settles one layer higher", {"--start-z", "60"},
         {"M678 Z5 U3 D3 T0.05 P10 M10 C0 "}, {60, 55, 59.95}},
        {"a short lift on the first layer", {"--start-z", "60"}, {"M678 Z0.5 U3 D3 T0.05 P10 M10 C0 "}, {60, 59.5, 59.95}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard board(0.001, c.board);
        REQUIRE_SIM(board);
        KLSerialControl port(board.pty(), 115200);
        port.setReplyWaitMs(15000);
        ASSERT_TRUE(board.waitForPositions(1));
        size_t expected = 1;
        for (const std::string &frame : c.frames) {
            port.SendMsgToSerial(frame);
            expected += frame.rfind("M678", 0) == 0 ? 2 : 1;
            ASSERT_TRUE(board.waitForPositions(expected)) << frame;
            if (frame.rfind("M678", 0) == 0) {
                port.SendMsgToSerial("IMG_END ");  // the exposure ends the layer
            }
            // The next frame finds the board idle.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            std::string answer;
            while (answer != "OK\n" && std::chrono::steady_clock::now() < until) {
                port.SendMsgToSerial("M114 ");
                answer = port.GetRecvMsgFromSerial("M114 ");  // "Busy" while the board moves
            }
            ASSERT_EQ(answer, "OK\n") << frame;
        }
        expectPositions(board.positions(), c.positions);
        EXPECT_EQ(board.badFrames(), 0);
    }
}

// A stop leaves the platform where the move had taken it, and the move went at its speed: between the
// accepted move and the stop's frame it covered at least that time's way, and no more than the time from the
// move's frame to the stop seen in the log gives.
TEST(BoardMoves, AStopEndsAMoveWhereThePlatformIs) {
    using Clock = std::chrono::steady_clock;
    SimBoard board(0.1, {"--floor", "200"});
    REQUIRE_SIM(board);
    KLSerialControl port(board.pty(), 115200);
    port.setReplyWaitMs(15000);
    ASSERT_TRUE(board.waitForPositions(1));
    const double mmPerMs = 1.0 / 0.1 / 1000;  // 1 mm/s at a tenth
    const auto sent = Clock::now();
    port.SendMsgToSerial("G0 Z190 F1 D0 S1 H4 ");  // 190 s of travel at a tenth: 19 s
    ASSERT_EQ(port.GetRecvMsgFromSerial("G0 "), "OK\n");
    const auto accepted = Clock::now();
    // The platform moves 3 mm in 300 ms, however late this thread gets to the stop.
    while (Clock::now() - accepted < std::chrono::milliseconds(300)) {
        QThread::msleep(10);
    }
    const auto stopAsked = Clock::now();
    port.SendMsgToSerial("M410 S0 ");
    ASSERT_TRUE(board.waitForPositions(2));
    const auto stopSeen = Clock::now();
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const double stopped = board.positions().back();
    EXPECT_GE(stopped, mmPerMs * ms(stopAsked - accepted) - 0.5);
    EXPECT_LE(stopped, mmPerMs * ms(stopSeen - sent) + 0.5);
    EXPECT_LT(stopped, 190.0);

    // The board is idle at once, and a new move starts where the stop left the platform: the stopped move
    // never arrives.
    port.SendMsgToSerial("M114 ");
    EXPECT_EQ(port.GetRecvMsgFromSerial("M114 "), "OK\n");
    port.SendMsgToSerial("G0 Z1 F1000 D0 S1 H4 ");
    ASSERT_TRUE(board.waitForPositions(3));
    const std::vector<double> seen = board.positions();
    EXPECT_NEAR(seen[2], stopped + 1, 1e-3) << describe(seen);
}

}  // namespace
