// libFuzzer target: the motion board's replies on its serial port, taken by the program's port reader (a
// thread of its own: lines, kept bytes of a cut line, the store of the last reply of each type, every
// thread's own reading place) and read back as the motion calls read them. The board is a pseudo-terminal
// whose other end answers each command frame the program writes with the input's next reply.
//
// Input: records (0x1e between them), one reply each, written as the board writes it, in answer to the
// commands in turn: the model announcement, the LED current, the light on and off, a Z move, the position,
// the image end, a layer move, the fan and the motor stop. A command with a reply takes it from the port's
// store as the channel's call does (one look, the port's read time-out a few milliseconds); the position and
// the image end are asked and read as the layer's waits do. What must hold: nothing but the port's answers
// (the reads end, the reader keeps up).
#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "fuzzsupport.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "motion/motionboard.h"

namespace {

std::shared_ptr<KLSerialControl> g_port;
std::mutex g_lock;
std::vector<QByteArray> g_replies;
size_t g_next = 0;

QByteArray nextReply(const QByteArray &) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_next < g_replies.size() ? g_replies[g_next++] : QByteArray();
}

bool repliesLeft() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_next < g_replies.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::PtyPeer *board = [] {
        fuzz::app();
        KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", false);
        creatPrintParamaterFromFile();
        auto *peer = new fuzz::PtyPeer(101, nextReply);
        g_port = std::make_shared<KLSerialControl>(peer->slavePath(), 115200);
        g_port->setReplyWaitMs(3);
        setPrinterSerial(g_port);
        return peer;
    }();
    (void)board;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_replies = fuzz::records(data, size);
        g_next = 0;
    }
    // Each call: its command text, and whether the layer waits ask and read it instead of taking a reply.
    const struct {
        const char *command;
        bool asked;
    } calls[] = {{"MODELS:QX31 ", false},
                 {"M355 P1 C180 ", false},
                 {"M42 P2 M1 S0 ", false},
                 {"M42 P2 M1 S1 ", false},
                 {"G0 Z5.5 F3 D1 S1 H4 ", false},
                 {"M114 ", true},
                 {"IMG_END ", true},
                 {"M678 Z6 U3 D3 T0.05 P2500 M500 C12 P2 ", false},
                 {"M106 P2 S11 ", false},
                 {"M410 S0 ", false}};
    for (const auto &call : calls) {
        if (!repliesLeft()) {
            break;
        }
        if (call.asked) {
            const MotionBoard::Ask ask = QString(call.command) == "M114 " ? MotionBoard::askPosition() : MotionBoard::endImage();
            for (int i = 0; i < 2 && MotionBoard::read(ask) == MotionBoard::Event::None; ++i) {
            }
        } else {
            g_port->SendMsgToSerial(call.command);
            g_port->GetRecvMsgFromSerial(QString(call.command));
        }
    }
    return 0;
}
