// The motion board's typed calls: each sends exactly the board's own text (what the board reads in its frame),
// and each reply and each answer a wait reads comes back typed.
#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "config/klparsefilemanager.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "motion/motionboard.h"
#include "motionboardsim.h"
#include "waituntil.h"

namespace {

class MotionBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", false);
    }
    void TearDown() override {
        setPrinterSerial(nullptr);
        KLParseFileManager::getInstance()->clear();
    }
    void connectTo(const ScriptedBoard &board) {
        auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
        port->setReplyWaitMs(20);
        setPrinterSerial(port);
    }
    // The type of a frame: its text up to the first blank or colon.
    static std::string typeOf(const std::string &frame) {
        return frame.substr(0, frame.find_first_of(" :"));
    }
};

TEST_F(MotionBoardTest, EachCallSendsTheBoardsOwnText) {
    ScriptedBoard board([](const std::string &frame) { return typeOf(frame) + "_OK"; });
    connectTo(board);
    MotionBoard::LayerMove bottom;
    bottom.liftHeight = 6;
    bottom.liftSpeed = 3;
    bottom.layerThickness = static_cast<double>(0.05f);
    bottom.exposureMs = 30000;
    bottom.lightOffDelayMs = 12000;
    MotionBoard::LayerMove purified = bottom;
    purified.liftSpeed = 1.5;
    purified.exposureMs = 2500;
    purified.lightOffDelayMs = 1000;
    purified.centroid = 322.5;
    purified.airPurifier = true;
    const struct {
        const char *name;
        std::function<void()> call;
        const char *frame;
    } rows[] = {
        {"homing, built-in motor", [] { MotionBoard::moveZ({1000, 4, true, false, 8}); }, "G0 Z1000 F4 D1 S1 H8"},
        {"down a fraction, external motor", [] { MotionBoard::moveZ({12.5, 3, false, true, 4}); },
         "G0 Z12.5 F3 D0 S0 H4"},
        {"a bottom layer", [&bottom] { MotionBoard::moveLayer(bottom); }, "M678 Z6 U3 D3 T0.05 P30000 M12000 C0"},
        {"a layer with the air purifier", [&purified] { MotionBoard::moveLayer(purified); },
         "M678 Z6 U1.5 D1.5 T0.05 P2500 M1000 C322.5 P2"},
        {"stop", [] { MotionBoard::motor(MotionBoard::Motor::Stop); }, "M410 S0"},
        {"stop at once", [] { MotionBoard::motor(MotionBoard::Motor::ForceStop); }, "M410 S2"},
        {"run again", [] { MotionBoard::motor(MotionBoard::Motor::Start); }, "M410 S1"},
        {"LED current", [] { MotionBoard::setLedCurrent(255); }, "M355 P1 C255"},
        {"light on", [] { MotionBoard::light(true); }, "M42 P2 M1 S0"},
        {"light off", [] { MotionBoard::light(false); }, "M42 P2 M1 S1"},
        {"fan on", [] { MotionBoard::fan(true); }, "M106 P2 S11"},
        {"fan off", [] { MotionBoard::fan(false); }, "M106 P2 S00"},
        {"model", [] { MotionBoard::announceModel("QX31"); }, "MODELS:QX31"},
        {"position", [] { MotionBoard::askPosition(); }, "M114"},
        {"position, locked", [] { MotionBoard::inPosition(); }, "M114"},
        {"image end", [] { MotionBoard::endImage(); }, "IMG_END"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const int before = board.frames().size();
        row.call();
        ASSERT_TRUE(waitUntil([&] { return board.frames().size() > before; }));
        EXPECT_EQ(board.frames().mid(before), QStringList{row.frame});
    }
}

TEST_F(MotionBoardTest, RepliesAndAnswersAreTyped) {
    std::mutex lock;
    std::string answer;  // what the board answers next, whatever it was sent; empty: nothing
    ScriptedBoard board([&](const std::string &) {
        std::lock_guard<std::mutex> l(lock);
        return answer;
    });
    connectTo(board);
    const auto answering = [&](const std::string &line) {
        std::lock_guard<std::mutex> l(lock);
        answer = line;
    };
    const struct {
        const char *answer;
        MotionBoard::Reply reply;
    } replies[] = {
        {"M42_OK", MotionBoard::Reply::Answered},
        {"M42_ERR", MotionBoard::Reply::Refused},
        {"", MotionBoard::Reply::Silent},
    };
    for (const auto &row : replies) {
        SCOPED_TRACE(row.answer);
        answering(row.answer);
        EXPECT_EQ(MotionBoard::light(true), row.reply);
    }
    // The locked question: the reply's message after its type on the serial port ("OK" of "M114_OK").
    const struct {
        const char *answer;
        bool inPosition;
    } locked[] = {{"M114_OK", true}, {"M114_OK1", true}, {"M114_Busy", false}};
    for (const auto &row : locked) {
        SCOPED_TRACE(row.answer);
        answering(row.answer);
        EXPECT_EQ(MotionBoard::inPosition(), row.inPosition);
    }
    // The waits' reads: the raw line, whatever was asked. An answer may take more than one read's time to come
    // on a loaded machine, so each row reads three times or until it sees something.
    const struct {
        const char *answer;
        MotionBoard::Event event;
    } answers[] = {
        {"M114_OK", MotionBoard::Event::InPosition},
        {"M114_OK1", MotionBoard::Event::InPosition},
        {"DELATLIGHT_OVER", MotionBoard::Event::ExposureOver},
        {"IMG_END_OK", MotionBoard::Event::ImageTaken},
        {"M114_Busy", MotionBoard::Event::None},
        {"", MotionBoard::Event::None},
    };
    for (const auto &row : answers) {
        SCOPED_TRACE(row.answer);
        answering(row.answer);
        const MotionBoard::Ask ask = MotionBoard::askPosition();
        MotionBoard::Event event = MotionBoard::Event::None;
        for (int read = 0; read < 3 && event == MotionBoard::Event::None; ++read) {
            event = MotionBoard::read(ask);
        }
        EXPECT_EQ(event, row.event);
    }
}

}  // namespace
