// The motion command channel: frames on the wire, typed replies, the mailbox, many talkers at once, and the
// motion board's typed calls over it.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "config/klparsefilemanager.h"
#include "motion/klserialmanager.h"
#include "motion/motionboard.h"
#include "motionboardsim.h"
#include "waituntil.h"

namespace {

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", false);
    }
    void TearDown() override {
        setPrinterSerial(nullptr);
        KLParseFileManager::getInstance()->clear();
        dspmsgbox::setPeerScript(nullptr);
    }
    std::shared_ptr<KLSerialControl> connectTo(const std::string &pty) {
        auto port = std::make_shared<KLSerialControl>(pty, 115200);
        port->setReplyWaitMs(20);
        setPrinterSerial(port);
        return port;
    }
};

TEST_F(ChannelTest, FramesOnTheWire) {
    const std::string longText(120, 'A');
    struct Case {
        std::string cmd;
        std::string text;  // the first 96 bytes before padding
    } cases[] = {
        {"M114 ", "M114"},
        {"MODELS:AB12 ", "MODELS:AB12"},
        {"M678 Z5 U3 D3 T0.05 P2500 M1000 C0 ", "M678 Z5 U3 D3 T0.05 P2500 M1000 C0"},
        {longText + " ", longText.substr(0, 96)},
        {std::string(96, 'B') + "X", std::string(96, 'B')},
    };
    RawPty pty;
    ASSERT_FALSE(pty.slavePath().empty());
    KLSerialControl port(pty.slavePath(), 115200);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(port.SendMsgToSerial(c.cmd), 101u);
        std::string expected = c.text + std::string(96 - c.text.size(), ' ') + "UUUU\n";
        EXPECT_EQ(pty.readBytes(101), expected);
    }
    EXPECT_EQ(pty.readBytes(1, 50), "");  // nothing beyond the frames
}

TEST(ChannelTyping, ReplyAndCommandTypes) {
    struct Reply {
        std::string line;
        bool typed;
        QString type;
        QString msg;
    } replies[] = {
        {"M114_OK\n", true, "M114", "OK\n"},
        {"IMG_END_OK\n", true, "IMG", "END_OK\n"},
        {"  M108_1 \r\n", true, "M108", "1\n"},
        {"SWV 1.2.3\n", true, "V114", "SWV 1.2.3"},
        {"MODELS:AB12\n", true, "MODELS", "MODELS:AB12"},
        {"hello\n", false, "", ""},
        {"\n", false, "", ""},
    };
    for (const Reply &r : replies) {
        SCOPED_TRACE(r.line);
        QString type = "x";
        QString msg = "x";
        EXPECT_EQ(KLSerialControl::getRecvTypeAndMsg(r.line, type, msg), r.typed);
        if (r.typed) {
            EXPECT_EQ(type, r.type);
            EXPECT_EQ(msg, r.msg);
        }
    }
    EXPECT_EQ(KLSerialControl::getCmdType("M114 "), "M114");
    EXPECT_EQ(KLSerialControl::getCmdType("MODELS:AB12 "), "MODELS");
    EXPECT_EQ(KLSerialControl::getCmdType("IMG_END "), "IMG_END");
    EXPECT_EQ(KLSerialControl::getCmdType(" G0 Z1000 F4 D1 S1 H8 "), "G0");
    EXPECT_EQ(KLSerialControl::getCmdType("   "), "");
}

TEST_F(ChannelTest, TypedRepliesFromTheSimulator) {
    SimBoard board;
    REQUIRE_SIM(board);
    auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
    port->setReplyWaitMs(15000);  // every reply is waited for as long as a loaded machine may need
    setPrinterSerial(port);
    KLSerialManager *channel = KLSerialManager::getInstance();

    EXPECT_EQ(channel->GetMsgByCmd("M114 "), "OK\n");
    EXPECT_EQ(channel->GetMsgByCmd("M355 P1 C120 "), "OK\n");
    EXPECT_EQ(channel->GetMsgByCmd("M108 "), "1_OK\n");
    EXPECT_EQ(channel->GetMsgByCmd("MODELS:AB12 "), "MODELS:AB12");
    EXPECT_EQ(printerSerial()->storedMessage("M355"), "OK\n");

    // The image-end reply is typed "IMG", so the typed call for "IMG_END " finds nothing; the separate pair
    // gets the whole line.
    port->setReplyWaitMs(20);
    EXPECT_EQ(channel->GetMsgByCmd("IMG_END "), "");
    port->setReplyWaitMs(15000);
    // The reply came all the same, before the next command.
    EXPECT_TRUE(waitUntil([&] { return printerSerial()->storedMessage("IMG") == "END_OK\n"; }));
    uint32_t id = 0;
    EXPECT_EQ(channel->OnlySengCmd("IMG_END ", id), 101);
    EXPECT_EQ(channel->onlyGetMsgfromSerialOrDisp(id), "IMG_END_OK\n");
    EXPECT_EQ(board.badFrames(), 0);

    // The simulator checks every frame: a plain line is not one and gets no answer.
    EXPECT_EQ(printerSerial()->SendMsgMengToSerial("M114"), 5u);
    ASSERT_TRUE(waitUntil([&] { return board.badFrames() == 1; }));
    port->setReplyWaitMs(20);  // the board has dealt with the line: an answer would be on its way
    EXPECT_EQ(printerSerial()->RecvMsgMengFromSerial(), "");
}

TEST_F(ChannelTest, SimulatedLayerCycle) {
    // From the vat: lift 5 mm at 5 mm/s, down 4.95 mm at 5 mm/s, 500 ms light-off delay, 1000 ms exposure,
    // at 1/50 speed.
    SimBoard board(0.02, {"--start-z", "60"});
    REQUIRE_SIM(board);
    setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
    KLSerialManager *channel = KLSerialManager::getInstance();
    // The cycle's time runs from the command (a loaded machine may take a while to hand back its reply).
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel->GetMsgByCmd("M678 Z5 U5 D5 T0.05 P1000 M500 C0 "), "OK\n");
    uint32_t id = 0;
    QStringList seen;
    const auto readUntil = [&](const QString &line) {
        while (!seen.contains(line) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            const QString got = channel->onlyGetMsgfromSerialOrDisp(id);
            if (!got.isEmpty()) {
                seen << got;
            }
        }
        return seen.contains(line);
    };
    // Asked before the image is announced, the board is busy whenever its answer comes; the end of the light-off
    // delay is independent of the question, and a loaded machine may hand it over first. The answer is read before
    // the next command goes out, which forgets the unread answers of the commands before it.
    channel->OnlySengCmd("M114 ", id);
    ASSERT_TRUE(readUntil("M114_Busy\n")) << seen.join("").toStdString();
    channel->OnlySengCmd("IMG_END ", id);
    ASSERT_TRUE(readUntil("M114_OK\n")) << seen.join("").toStdString();
    // The platform reports its position once the move, the light-off delay and the exposure are over. The image's
    // acknowledgement and the end of the light-off delay are independent: a loaded machine may hand the image
    // over after the delay ran out, and the exposure then waits for it.
    EXPECT_EQ(seen.last(), "M114_OK\n");
    QStringList each = seen;
    each.sort();
    EXPECT_EQ(each, (QStringList{"DELATLIGHT_OVER\n", "IMG_END_OK\n", "M114_Busy\n", "M114_OK\n"}))
        << seen.join("").toStdString();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// An image announced only after the light-off delay ran out is still exposed in full before the platform
// reports its position.
TEST_F(ChannelTest, ExposureWaitsForALateImage) {
    // 1000 ms exposure at 1/50: 20 ms after the image.
    SimBoard board(0.02, {"--start-z", "60"});
    REQUIRE_SIM(board);
    setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
    KLSerialManager *channel = KLSerialManager::getInstance();
    EXPECT_EQ(channel->GetMsgByCmd("M678 Z5 U5 D5 T0.05 P1000 M500 C0 "), "OK\n");
    uint32_t id = 0;
    QStringList seen;
    // Reads until the line came count times (within a bound a loaded machine keeps well inside).
    auto readUntil = [&](const QString &line, int count) {
        return waitUntil([&] {
            const QString got = channel->onlyGetMsgfromSerialOrDisp(id);
            if (!got.isEmpty()) {
                seen << got;
            }
            return seen.count(line) >= count;
        }, 20000);
    };
    channel->OnlySengCmd("M114 ", id);
    // Its answer is read before the next command goes out, which forgets the unread answers of the commands before
    // it; the delay's end may come before or after that answer.
    ASSERT_TRUE(readUntil("DELATLIGHT_OVER\n", 1) && readUntil("M114_Busy\n", 1)) << seen.join("").toStdString();
    // The delay is over, the image not announced: asked now, the board is still busy.
    channel->OnlySengCmd("M114 ", id);
    ASSERT_TRUE(readUntil("M114_Busy\n", 2)) << seen.join("").toStdString();
    const auto imageAt = std::chrono::steady_clock::now();
    channel->OnlySengCmd("IMG_END ", id);
    ASSERT_TRUE(readUntil("M114_OK\n", 2)) << seen.join("").toStdString();
    EXPECT_GE(std::chrono::steady_clock::now() - imageAt, std::chrono::milliseconds(20));
    // Both position queries are answered once the exposure is over, and only then.
    EXPECT_EQ(seen.mid(seen.indexOf("IMG_END_OK\n")), (QStringList{"IMG_END_OK\n", "M114_OK\n", "M114_OK\n"}))
        << seen.join("").toStdString();
    EXPECT_EQ(seen.count("M114_OK\n"), 2);
}

// The simulator lets moves (Z moves and layers) end only as far as a test lets them, and fails on demand: an
// error or no answer to every frame it receives from then on, while a position report due from before still
// goes out.
TEST_F(ChannelTest, SimulatorHoldsMovesAsFarAsLetAndFailsOnDemand) {
    SimBoard board(0.001);
    REQUIRE_SIM(board);
    board.holdAfter(1);
    auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
    port->setReplyWaitMs(15000);  // every reply asked for here comes; a loaded machine may hand it over late
    setPrinterSerial(port);
    KLSerialManager *channel = KLSerialManager::getInstance();
    const auto replies = [&board] { return board.logLines().filter(QRegularExpression("^reply ")); };

    // The first move ends; the second and the layer after it wait at their ends until they are let go.
    EXPECT_EQ(channel->GetMsgByCmd("G0 Z1 F100 D0 S0 H4 "), "OK\n");
    ASSERT_TRUE(waitUntil([&] { return board.movesEnded() == 1; }));
    EXPECT_EQ(channel->GetMsgByCmd("G0 Z1 F100 D0 S0 H4 "), "OK\n");
    ASSERT_TRUE(waitUntil([&] { return board.heldMove() == 2; }));
    EXPECT_EQ(channel->GetMsgByCmd("M114 "), "Busy\n");
    board.holdAfter(2);
    ASSERT_TRUE(waitUntil([&] { return board.movesEnded() == 2; }));
    EXPECT_EQ(channel->GetMsgByCmd("M678 Z1 U100 D100 T0.05 P10 M10 C0 "), "OK\n");
    uint32_t id = 0;
    channel->OnlySengCmd("IMG_END ", id);  // the layer is exposed once its image is announced
    ASSERT_TRUE(waitUntil([&] { return board.heldMove() == 3; }));
    EXPECT_EQ(channel->GetMsgByCmd("M114 "), "Busy\n");

    // Failing: position questions are answered as before until the next command, which and everything after
    // it gets an error, then nothing at all; the positions asked for before the failure are still reported when
    // the held layer ends.
    board.fault("error");
    EXPECT_EQ(channel->GetMsgByCmd("M114 "), "Busy\n");
    EXPECT_EQ(channel->GetMsgByCmd("M678 Z1 U100 D100 T0.05 P10 M10 C0 "), "ERR\n");
    EXPECT_EQ(channel->GetMsgByCmd("M114 "), "ERR\n");
    board.fault("silent");
    const int answered = replies().size();
    channel->OnlySengCmd("G0 Z1 F100 D1 S0 H4 ", id);
    ASSERT_TRUE(waitUntil([&] { return board.frames().last() == "G0 Z1 F100 D1 S0 H4"; }));
    board.hold(false);
    ASSERT_TRUE(waitUntil([&] { return board.movesEnded() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return replies().size() == answered + 2; }));
    EXPECT_EQ(replies().mid(answered), (QStringList{"reply M114_OK", "reply M114_OK"}));  // asked while held
    board.fault("");
    EXPECT_EQ(channel->GetMsgByCmd("M114 "), "OK\n");
    EXPECT_EQ(board.movesEnded(), 3);  // the silent move was never made

    // A held move stopped by the printer is over: it counts, and the next one is held after it.
    board.holdAfter(3);
    EXPECT_EQ(channel->GetMsgByCmd("G0 Z1 F100 D0 S0 H4 "), "OK\n");
    ASSERT_TRUE(waitUntil([&] { return board.heldMove() == 4; }));
    EXPECT_EQ(channel->GetMsgByCmd("M410 S0 "), "OK\n");
    EXPECT_EQ(board.movesEnded(), 4);
    EXPECT_EQ(channel->GetMsgByCmd("M114 "), "OK\n");
}

TEST_F(ChannelTest, WaitsForItsOwnTypeAndNeverReturnsAStaleReply) {
    RawPty pty;
    setPrinterSerial(std::make_shared<KLSerialControl>(pty.slavePath(), 115200));
    std::thread board([&pty] {
        pty.readBytes(101);
        pty.writeLine("M107_OK");
        QThread::msleep(30);
        pty.writeLine("M114_OK");
    });
    EXPECT_EQ(KLSerial::getInstance()->GetMsgByCmd("M114 "), "OK\n");
    board.join();
    EXPECT_EQ(printerSerial()->storedMessage("M107"), "OK\n");

    // Sending again forgets the answer to the previous command: with no new reply the result is empty.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KLSerial::getInstance()->GetMsgByCmd("M114 "), "");
    const auto took = std::chrono::steady_clock::now() - start;
    // Ten short reads of about 110 ms: a wait that does not end on its own would pass any bound a loaded
    // machine allows.
    EXPECT_LT(took, std::chrono::milliseconds(15000));
    EXPECT_EQ(pty.readBytes(101).substr(0, 4), "M114");
}

// A line this thread has not read stays for its next read whatever it sends meanwhile, as on a serial port:
// a light-off report that comes while the print loop sleeps between two position queries reaches it. Only the
// unread answers to its own earlier commands are passed over, so a late answer never answers a new command.
TEST_F(ChannelTest, UnreadLinesStayForTheNextRead) {
    RawPty pty;
    KLSerialControl port(pty.slavePath(), 115200);
    // Every read here expects a line the test has written or is about to write: a loaded machine may take a
    // while to hand it over.
    port.setReplyWaitMs(15000);
    auto arrived = [&port](const QString &type) { return waitUntil([&] { return !port.storedMessage(type).isEmpty(); }); };

    port.SendMsgToSerial("M114 ");
    EXPECT_EQ(pty.readBytes(101).substr(0, 4), "M114");
    pty.writeLine("M114_Busy");
    EXPECT_EQ(port.RecvMsgFromSerial(), "M114_Busy\n");
    // The loop sleeps; the board reports the end of the light-off delay.
    pty.writeLine("DELATLIGHT_OVER");
    ASSERT_TRUE(arrived("DELATLIGHT"));
    port.SendMsgToSerial("M114 ");
    EXPECT_EQ(pty.readBytes(101).substr(0, 4), "M114");
    EXPECT_EQ(port.RecvMsgFromSerial(), "DELATLIGHT_OVER\n");

    // The board answers both queries once the move is over; the first answer ends the wait.
    const uint64_t takenIn = port.linesTakenIn();
    pty.writeLine("M114_OK");
    pty.writeLine("M114_OK");
    EXPECT_EQ(port.RecvMsgFromSerial(), "M114_OK\n");
    ASSERT_TRUE(waitUntil([&] { return port.linesTakenIn() >= takenIn + 2; }));  // the second answer is in
    // The next command does not take the second answer, nor a line its typed call has read, for its own.
    port.SendMsgToSerial("M678 Z5 U3 D3 T0.05 P10 M10 C0 ");
    pty.readBytes(101);
    pty.writeLine("M678_OK");
    EXPECT_EQ(port.GetRecvMsgFromSerial("M678 "), "OK\n");
    port.SendMsgToSerial("IMG_END ");
    pty.readBytes(101);
    pty.writeLine("IMG_END_OK");
    EXPECT_EQ(port.RecvMsgFromSerial(), "IMG_END_OK\n");
    port.setReplyWaitMs(20);  // every line written so far is in: nothing more comes
    EXPECT_EQ(port.RecvMsgFromSerial(), "");
    port.setReplyWaitMs(15000);

    // Another thread's lines are its own: it reads what arrived after it began to talk.
    std::thread other([&port] {
        port.SendMsgToSerial("M108 ");
        EXPECT_EQ(port.RecvMsgFromSerial(), "M108_1_OK\n");
    });
    pty.readBytes(101);
    pty.writeLine("M108_1_OK");
    other.join();
    EXPECT_EQ(port.RecvMsgFromSerial(), "M108_1_OK\n");  // unread here too
}

// A reply whose bytes come in pieces is one line: its bytes are kept until the newline, within 100 ms of
// its first byte, however the reads fall.
TEST_F(ChannelTest, RepliesSplitAcrossReadsArriveWhole) {
    struct Case {
        const char *name;
        std::string line;
        std::vector<size_t> cuts;  // piece boundaries
        int gapMs;
    };
    const std::vector<Case> cases = {
        {"two pieces 10 ms apart", "IMG_END_OK\n", {5}, 10},
        {"newline alone 15 ms later", "M114_OK\n", {7}, 15},
        {"a byte every millisecond", "DELATLIGHT_OVER\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 1},
    };
    constexpr int kRepeats = 6;
    // A line's bytes are kept for 100 ms of wall time: a try in which the loaded host held the writer so long
    // that a line took 90 ms or more to write is made again on a fresh port; one where every line kept well
    // inside is judged.
    for (int attempt = 0; attempt < 10; ++attempt) {
        RawPty pty;
        KLSerialControl port(pty.slavePath(), 115200);
        port.Clear();  // this thread reads from here on
        std::atomic<long long> longestMs{0};
        std::thread board([&] {
            int idle = 0;
            for (int r = 0; r < kRepeats; ++r) {
                for (const Case &c : cases) {
                    // Quiet time before each reply, so that its first byte falls anywhere in a read window.
                    idle = (idle + 37) % 100;
                    QThread::msleep(static_cast<unsigned long>(idle));
                    // Each piece at its time from the first byte: an overslept gap does not push the later
                    // pieces further out.
                    const auto first = std::chrono::steady_clock::now();
                    size_t from = 0;
                    int piece = 0;
                    for (size_t cut : c.cuts) {
                        pty.writeBytes(c.line.substr(from, cut - from));
                        from = cut;
                        std::this_thread::sleep_until(first + std::chrono::milliseconds(++piece * c.gapMs));
                    }
                    pty.writeBytes(c.line.substr(from));
                    const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - first)
                                               .count();
                    if (took > longestMs) {
                        longestMs = took;
                    }
                }
            }
        });
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (lines.size() < kRepeats * cases.size() && std::chrono::steady_clock::now() < end) {
            const std::string line = port.RecvMsgFromSerial();
            if (!line.empty()) {
                lines.push_back(line);
            }
        }
        board.join();
        if (longestMs >= 90) {
            continue;
        }
        std::vector<std::string> expected;
        for (int r = 0; r < kRepeats; ++r) {
            for (const Case &c : cases) {
                expected.push_back(c.line);
            }
        }
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(port.storedMessage("IMG").toStdString(), "END_OK\n");
        EXPECT_EQ(port.storedMessage("ND").toStdString(), "");  // no piece was typed as a reply of its own
        return;
    }
    FAIL() << "no try wrote its lines inside their time";
}

TEST_F(ChannelTest, NoPortMeansNoCommandAndNoCrash) {
    setPrinterSerial(nullptr);
    EXPECT_EQ(KLSerial::getInstance()->GetMsgByCmd("M114 "), "");
    uint32_t id = 5;
    EXPECT_EQ(KLSerialManager::getInstance()->OnlySengCmd("M114 ", id), 0);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(KLSerialManager::getInstance()->onlyGetMsgfromSerialOrDisp(id), "");
}

TEST_F(ChannelTest, ConcurrentTalkersNeverInterleaveOrStealReplies) {
    SimBoard board;
    REQUIRE_SIM(board);
    auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
    port->setReplyWaitMs(15000);  // every command is answered: a loaded machine may take a while to hand it over
    setPrinterSerial(port);
    constexpr int kRounds = 15;
    std::atomic<int> wrong{0};
    std::vector<std::thread> talkers;
    // Typed talkers through the serialised call.
    for (const char *cmd : {"M355 P1 C100 ", "M42 P2 M1 S1 ", "M107 P1 S0 "}) {
        talkers.emplace_back([cmd, &wrong] {
            for (int i = 0; i < kRounds; ++i) {
                if (KLSerial::getInstance()->GetMsgByCmd(cmd) != "OK\n") {
                    ++wrong;
                }
            }
        });
    }
    // Separate send and receive, as the print loop's waits do, with no channel lock.
    for (const char *pair : {"IMG_END |IMG_END_OK", "M114 |M114_OK"}) {
        talkers.emplace_back([pair, &wrong] {
            const QStringList parts = QString(pair).split('|');
            for (int i = 0; i < kRounds; ++i) {
                uint32_t id = 0;
                KLSerialManager::getInstance()->OnlySengCmd(parts[0], id);
                // Every talker's replies come in between: read on until this one's (a loaded machine may let
                // many pile up while this thread waits its turn).
                bool seen = false;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
                while (!seen && std::chrono::steady_clock::now() < until) {
                    seen = KLSerialManager::getInstance()->onlyGetMsgfromSerialOrDisp(id).contains(parts[1]);
                }
                if (!seen) {
                    ++wrong;
                }
            }
        });
    }
    for (auto &t : talkers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_TRUE(board.waitForFrames(5 * kRounds));
    EXPECT_EQ(board.frames().size(), 5 * kRounds);
    EXPECT_EQ(board.badFrames(), 0);
}

TEST_F(ChannelTest, MailboxIdsRepliesAndLimits) {
    KLDsp dsp;
    ASSERT_TRUE(dsp.isOpen());
    // The scripted peer answers from a thread of its own: on a loaded machine it may take longer than the
    // mailbox's 40 ms. The calls that find no reply of theirs wait the whole second.
    dsp.setReplyWindowMs(1000);
    dspmsgbox::clearReceivedMessages();
    dspmsgbox::setPeerScript([](uint32_t id, const std::string &text) -> std::vector<dspmsgbox::PeerReply> {
        if (id == 8) {
            return {{7, "for seven"}};  // a reply meant for another waiter
        }
        if (text == "LONG ") {
            return {{id, std::string(300, 'L')}};
        }
        if (text == "LATE ") {
            return {{id - 1, "LATE_EARLIER"}, {id, "LATE_OK"}};  // an earlier request's reply came late
        }
        return {{id, text.substr(0, text.find(' ')) + "_OK"}};
    });

    EXPECT_EQ(dsp.GetMsgByCmd("M105 ", 3), "M105_OK");
    EXPECT_EQ(dsp.GetMsgByCmd("X ", 8), "");               // its reply went to id 7 and is kept
    const size_t asked = dspmsgbox::receivedMessages().size();
    EXPECT_EQ(dsp.GetRecvMsgFromSerial(7), "for seven");  // taken from the store, no mailbox exchange
    EXPECT_EQ(dspmsgbox::receivedMessages().size(), asked);
    EXPECT_EQ(dsp.GetMsgByCmd("X ", 8), "");
    EXPECT_EQ(dsp.SendMsgToSerial("M114 ", 7), 0);          // reusing id 7 drops the kept reply
    EXPECT_EQ(dsp.GetRecvMsgFromSerial(7), "M114_OK");
    // A late reply ahead of ours is kept for its waiter, and ours is still read: no call falls one behind.
    EXPECT_EQ(dsp.GetMsgByCmd("LATE ", 21), "LATE_OK");
    EXPECT_EQ(dsp.GetRecvMsgFromSerial(20), "LATE_EARLIER");

    // Texts that do not fit the 128-byte buffers are refused going out and cut coming in.
    EXPECT_EQ(dsp.SendMsgToSerial(QString(200, 'C'), 9), -1);
    EXPECT_EQ(dsp.GetMsgByCmd("LONG ", 10), QString(127, 'L'));

    KLDsp::setLastMsgId(9998);
    EXPECT_EQ(KLDsp::getMsgId(), 9999);
    EXPECT_EQ(KLDsp::getMsgId(), 1);
}

TEST_F(ChannelTest, RouterFollowsTheMachineKeyAtEveryCall) {
    SimBoard board;
    REQUIRE_SIM(board);
    setPrinterSerial(std::make_shared<KLSerialControl>(board.pty(), 115200));
    dspmsgbox::setPeerScript([](uint32_t id, const std::string &) -> std::vector<dspmsgbox::PeerReply> {
        return {{id, "from the mailbox"}};
    });
    // The mailbox peer's reply may take longer than the board's 40 ms on a loaded host.
    KLDsp::getInstance()->setReplyWindowMs(1000);
    KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", true);
    EXPECT_EQ(KLSerialManager::getInstance()->GetMsgByCmd("M114 "), "from the mailbox");
    KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", false);
    EXPECT_EQ(KLSerialManager::getInstance()->GetMsgByCmd("M114 "), "OK\n");
    KLDsp::getInstance()->setReplyWindowMs(KLDsp::kReplyWindowMs);
}

TEST_F(ChannelTest, InterruptReleasesTheMailboxAndTheProcessGoesOn) {
    // In a child process: the signal handler is process-wide and would release this process's mailboxes.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        KLDsp dsp;
        bool ok = dsp.isOpen();
        std::raise(SIGINT);
        ok = ok && !dsp.isOpen() && dsp.SendMsgToSerial("M105 ", 1) == -1 && dsp.GetRecvMsgFromSerial(1).isEmpty();
        KLDsp fresh;  // a mailbox made afterwards is not affected by the old request
        ok = ok && fresh.isOpen();
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The motion board's typed calls: each sends exactly the board's own text (what the board reads in its frame).
TEST_F(ChannelTest, MotionBoardCallsSendTheBoardsOwnText) {
    ScriptedBoard board([](const std::string &frame) { return frame.substr(0, frame.find_first_of(" :")) + "_OK"; });
    connectTo(board.pty());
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

// The resin accessories' texts as the feed sends them, and the degrees in a temperature answer of either
// channel.
TEST(MotionBoardAccessories, TextsAndTemperatureAnswers) {
    const struct {
        const char *name;
        MotionBoard::AccessoryCommand cmd;
        MotionBoard::Accessory kind;
        const char *text;
    } commands[] = {
        {"feed off", MotionBoard::feedOff(), MotionBoard::Accessory::Feed, "M107 P1 S0 "},
        {"automatic feed", MotionBoard::autoFeed(30), MotionBoard::Accessory::Feed, "M107 P1 S1 T30 "},
        {"manual feed", MotionBoard::manualFeed(), MotionBoard::Accessory::Feed, "M107 P1 S2 "},
        {"back pump", MotionBoard::backPump(), MotionBoard::Accessory::Feed, "M107 P1 S3 "},
        {"feed-back", MotionBoard::feedBack(9), MotionBoard::Accessory::Feed, "M107 P1 S3 T9 "},
        {"level", MotionBoard::levelQuestion(), MotionBoard::Accessory::Level, "M108 "},
        {"heater on", MotionBoard::heaterOn(45), MotionBoard::Accessory::Heater, "M105 T45 ON "},
        {"heater off", MotionBoard::heaterOff(), MotionBoard::Accessory::Heater, "M105 T OFF "},
    };
    for (const auto &row : commands) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.cmd.text, row.text);
        EXPECT_EQ(row.cmd.kind, row.kind);
    }
    EXPECT_EQ(MotionBoard::temperatureQuestion(), "M105 ");
    const struct {
        const char *reply;
        const char *degrees;
    } temperatures[] = {
        {"M105_TA25.5", "25.5"}, {"TA25.5\n", "25.5"}, {"31", "31"}, {"M105_OK", ""}, {"TA", ""}, {"", ""},
    };
    for (const auto &row : temperatures) {
        SCOPED_TRACE(row.reply);
        EXPECT_EQ(MotionBoard::temperatureOf(row.reply), row.degrees);
    }
}

// Each reply to a motion board call, and each answer a wait reads, comes back typed.
TEST_F(ChannelTest, MotionBoardRepliesAndAnswersAreTyped) {
    std::mutex lock;
    std::string answer;  // what the board answers next, whatever it was sent; empty: nothing
    ScriptedBoard board([&](const std::string &) {
        std::lock_guard<std::mutex> l(lock);
        return answer;
    });
    const auto port = connectTo(board.pty());
    // A read ends as soon as its line comes: where the board answers, it may wait as long as a loaded machine
    // needs, so a late answer is never taken for the next row's; a silent board is waited for briefly.
    const auto answering = [&](const std::string &line) {
        std::lock_guard<std::mutex> l(lock);
        answer = line;
        port->setReplyWaitMs(line.empty() ? 20 : 5000);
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
    // The waits' reads: the raw line, whatever was asked. An answering board's line is the first read's (it waits
    // for it); a silent board is read three times.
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
        const int reads = row.answer[0] != '\0' ? 1 : 3;
        for (int read = 0; read < reads && event == MotionBoard::Event::None; ++read) {
            event = MotionBoard::read(ask);
        }
        EXPECT_EQ(event, row.event);
    }
}

}  // namespace
