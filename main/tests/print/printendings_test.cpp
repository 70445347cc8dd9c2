// How a print ends when a step goes wrong, against a scripted motion board: a board that refuses a layer's
// move and exposure or a move of the platform, an exposure panel that cannot show the layer, and a platform
// that does not report home after the last layer.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "printenginefixture.h"
#include "print/machineclaim.h"

namespace {

class PrintEndingTest : public PrintEngineTest {};

TEST_F(PrintEndingTest, WhatEndsAPrintAndWhatDoesNot) {
    struct Case {
        const char *name;
        std::function<std::string(const std::string &)> answer;  // of a frame that is not the usual reply
        bool panelGone;
        int status;      // g_printStatus at the end
        int layersSent;  // "M678" frames
        bool settling = false;  // the machine stays held for a platform not known at rest
    };
    auto ok = [](const std::string &text) { return text.substr(0, text.find(' ')) + "_OK"; };
    const Case cases[] = {
        {"every step answered", ok, false, 2, 6},
        // A layer the board refused was neither moved nor exposed: going on would report a print with a
        // missing layer as a good one.
        {"the board refuses the third layer",
         [ok, layers = std::make_shared<int>(0)](const std::string &text) {
             return text.rfind("M678 ", 0) == 0 && ++*layers == 3 ? std::string("M678_ERR") : ok(text);
         },
         false, 3, 3},
        // A layer the panel could not show would be cured through the image left in the frame buffer.
        {"the exposure panel cannot show a layer", ok, true, 3, 1},
        // A move the board refuses did not happen: the platform is not at its first layer.
        {"the board refuses the way down",
         [ok](const std::string &text) { return text.rfind("G0 ", 0) == 0 && text.find(" D0 ") != std::string::npos
                                                    ? std::string("G0_ERR") : ok(text); },
         false, 3, 0},
        // A platform that does not report home after the last layer may still move: the print fails, and the
        // machine waits for the board to report it at rest (it never does here).
        {"no position reply once the last layer is done",
         [ok, stopped = std::make_shared<bool>(false)](const std::string &text) {
             *stopped = *stopped || text == "M410 S0";
             return *stopped && text == "M114" ? std::string() : ok(text);
         },
         false, 3, 6, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KLController::quitPrint();
        SetUp();
        // The position waits end on the board's reply; the margin bounds only the silent wait of the last case.
        // On a loaded machine the board answers late, and a late answer is dropped when the next poll goes out:
        // a short margin failed prints before their first layer.
        KLPrintFileBase::Timing t = KLPrintFileBase::timing();
        t.positionMarginMs = 5000;
        KLPrintFileBase::setTiming(t);
        editPrintFileData([](PrintFileData &d) { d.ErrorCode = 0; });
        if (c.panelGone) {
            ASSERT_TRUE(QFile::remove(QString::fromStdString(root.path("/dev/fb0"))));
        }
        ScriptedBoard board(c.answer);
        auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
        port->setReplyWaitMs(20);
        setPrinterSerial(port);
        publisher.clear();

        ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
        // The status still holds the last case's end until this job has begun: its layers come first.
        pumpUntil(
            [&] {
                return board.frames().filter(QRegularExpression("^M678 ")).size() >= c.layersSent &&
                       (g_printStatus == 2 || g_printStatus == 3);
            },
            60000);
        pumpUntil([] { return machineBusyNumber() == 0; }, c.settling ? 300 : 30000);
        EXPECT_EQ(g_printStatus.load(), c.status);
        EXPECT_EQ(readPrintFileData().ErrorCode, c.status == 3 ? 2 : 0);
        EXPECT_EQ(machineBusyNumber() == 0, !c.settling);
        EXPECT_EQ(holdsMachine(MachineOwner::Settling), c.settling);
        EXPECT_EQ(board.frames().filter(QRegularExpression("^M678 ")).size(), c.layersSent)
            << board.frames().join('\n').toStdString();
        EXPECT_EQ(publishedStates().back(), c.status);
        KLController::quitPrint();
        resetMachineClaimForTests();
        setPrinterSerial(nullptr);
    }
}

}  // namespace
