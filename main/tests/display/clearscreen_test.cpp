// The vat-cleaning exposure through the facade: the whole panel lit on every panel the machines have, on the
// frame buffer and on the QSPI output, and the UV light never switched on over an image that was not shown.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/clearbuf.h"
#include "config/cussetting.h"
#include "motion/devicestate.h"
#include "display/klrgbdatasendfb.h"
#include "display/klyuvdatasendqspi.h"
#include "fbport.h"
#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialmanager.h"
#include "maskfile/maskfile.h"
#include "motionboardsim.h"
#include "config/printparamater.h"
#include "qspidisp.h"
#include "tempdevroot.h"
#include "testsupport.h"
#include "waituntil.h"
#include "print/machineclaim.h"
#include "qtprint.h"

namespace {

class ClearScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->clear();
        store->setBoolValueToTorveMachine("IsDspCommunicate", false);
        store->setIntValueToTorveMachine("MaxCurrent", 80);
        store->setIntValueToTorveMachine("MinCurrent", 10);
        MaskFile::resetClearMask();
        setClearBuf(nullptr, 0);
        qspidisp::reset();
        KLRGBDataSendFb::resetFirstLight();
        KLYuvDataSendQspi::resetFirstLight();
        resetMachineClaimForTests();
        // Manual air purifier: the fan is the only command the clean run adds to the light's.
        root.write(TORVE_UI_CONFIG_FILE_PATH, "[General]\nloginNum=1\nairPurifyModeIndex=1\nairPurifyTime=10\n");
        root.write("/device/config/.keep", "");
    }
    void TearDown() override {
        setPrinterSerial(nullptr);  // the test's board is gone already
        KLController::stopClearScreen();
        setClearBuf(nullptr, 0);
        qspidisp::reset();
        MaskFile::resetClearMask();
        KLParseFileManager::getInstance()->clear();
        writePrintParamater(PrintParamater());
        resetMachineClaimForTests();
    }
    std::unique_ptr<SimBoard> startBoard() {
        auto board = std::make_unique<SimBoard>();
        if (board->ok()) {
            auto port = std::make_shared<KLSerialControl>(board->pty(), 115200);
            port->setReplyWaitMs(20);
            setPrinterSerial(port);
        }
        return board;
    }
    void machine(const char *imageType, int x, int y) {
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->setStringValueToTorveMachine("SendImageType", imageType);
        store->setIntValueToTorveMachine("OriginalResolutionX", x);
        store->setIntValueToTorveMachine("OriginalResolutionY", y);
        creatPrintParamaterFromFile();
    }

    TempDeviceRoot root;
};

// The frame buffer still holds the last layer printed; the clean run must replace all of it by the white panel
// before the light goes on, whatever the panel's size (the seed's QX31 is 3840 x 2400 sub-pixels).
TEST_F(ClearScreenTest, EveryPanelIsLitWhiteOverTheLastLayer) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    struct Panel {
        const char *name;
        int x, y;
    } panels[] = {{"QX31", 3840, 2400}, {"small panel", 300, 240}, {"tall panel", 540, 2560}};
    for (const Panel &p : panels) {
        SCOPED_TRACE(p.name);
        machine("fb", p.x, p.y);
        root.write("/dev/disp", "");
        ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), p.x / 3, p.y, 32));
        root.write("/dev/fb0", std::string(static_cast<size_t>(p.x / 3) * p.y * 4, '\x21'));  // the last layer
        const int framesBefore = board->frames().size();

        ASSERT_EQ(KLController::startClearScreen(), PanelLightStart::Lit);
        const std::string shown = root.read("/dev/fb0");
        ASSERT_EQ(shown.size(), static_cast<size_t>(p.x / 3) * p.y * 4);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\xff'), static_cast<long>(shown.size()));
        EXPECT_EQ(KLController::getMachineBusyState(), BusyState::ClearScreen);
        ASSERT_TRUE(board->waitForFrames(framesBefore + 1));
        EXPECT_TRUE(board->frames().mid(framesBefore).contains("M42 P2 M1 S0"));

        KLController::stopClearScreen();
        EXPECT_EQ(KLController::getMachineBusyState(), BusyState::Idle);
    }
}

// When no clear image reaches the panel the UV light stays off and the caller is told: switching it on would
// expose whatever the panel still shows.
TEST_F(ClearScreenTest, NoLightWhenThePanelCannotShowTheClearImage) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    struct Case {
        const char *name;
        const char *imageType;
        bool frameBuffer;
        qspidisp::Failure qspi;
    } cases[] = {
        {"frame buffer missing", "fb", false, qspidisp::Failure::None},
        {"QSPI output cannot start", "qspi", false, qspidisp::Failure::Init},
        {"no exposure output for the machine", "", false, qspidisp::Failure::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        machine(c.imageType, 300, 240);
        KLController::initClearScreenData();
        qspidisp::setFailure(c.qspi);
        EXPECT_EQ(KLController::startClearScreen(), PanelLightStart::NotLit);
        EXPECT_EQ(KLController::getMachineBusyState(), BusyState::Idle);
        // A question sent after the refused start reaches the board after anything the start sent.
        const int asked = static_cast<int>(board->frames().count("M114"));
        KLSerialManager::getInstance()->GetMsgByCmd("M114 ");
        ASSERT_TRUE(waitUntil([&] { return board->frames().count("M114") > asked; }));
        EXPECT_FALSE(board->frames().contains("M42 P2 M1 S0"));
        EXPECT_FALSE(board->frames().contains("M106 P2 S11"));
        qspidisp::reset();
    }
}

// A QSPI machine (QV58P) cleans through its QSPI output: the start-up clear image is sent and the output
// enabled, the light goes on, the machine is busy with the clear screen and the fan runs; stopping darkens it.
TEST_F(ClearScreenTest, QspiMachineCleansThroughItsOutput) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    machine("QSPI", 120, 8);
    KLController::initClearScreenData();
    ASSERT_NE(g_clearBuf, nullptr);
    const std::vector<unsigned char> clearImage(g_clearBuf, g_clearBuf + g_clearBufCount);

    ASSERT_EQ(KLController::startClearScreen(), PanelLightStart::Lit);
    EXPECT_EQ(KLController::getMachineBusyState(), BusyState::ClearScreen);
    qspidisp::Record r = qspidisp::record();
    ASSERT_EQ(r.photos.size(), 1u);
    EXPECT_EQ(r.photos[0], clearImage);
    EXPECT_EQ(r.events.back(), "enable");

    KLController::stopClearScreen();
    EXPECT_EQ(KLController::getMachineBusyState(), BusyState::Idle);
    r = qspidisp::record();
    EXPECT_EQ(r.livePorts, 0);
    ASSERT_TRUE(board->waitForFrames(4));
    const QStringList frames = board->frames();
    EXPECT_TRUE(frames[0].startsWith("M355 P1 C"));
    // The manual air purifier holds its fan during the clean run and starts it when the run ends.
    EXPECT_EQ(frames.mid(1), (QStringList{"M42 P2 M1 S0", "M42 P2 M1 S1", "M106 P2 S11"}));
}

// The vat clean and the light test take the machine as owners. While another owner holds it (a transfer, a
// print, a move) neither lights anything and their ends leave the holder's busy state; while one of them holds
// it the other and a LAN upload are refused, and its own end frees the machine.
TEST_F(ClearScreenTest, VatCleanAndLightTestLightOnlyAMachineTheyHold) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    machine("QSPI", 120, 8);  // a QSPI machine has both: the clear output and the light service
    root.write("/dev/disp", "");
    ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), 40, 8, 32));  // the light service's output
    KLController::initClearScreenData();
    KLController::initLightIntensity();
    struct Test {
        const char *name;
        PanelLightStart (*start)();
        void (*stop)();
        BusyState shows;
    };
    const Test tests[] = {
        {"vat clean", &KLController::startClearScreen, &KLController::stopClearScreen, BusyState::ClearScreen},
        {"light test", &KLController::openLight, &KLController::closeLight, BusyState::LightOn},
    };
    struct Holder {
        const char *name;
        MachineOwner owner;
        BusyState busy;
    };
    const Holder holders[] = {
        {"LAN upload", MachineOwner::LanTransfer, BusyState::FileTransfer},
        {"cloud download", MachineOwner::CloudDownload, BusyState::FileTransfer},
        {"firmware download", MachineOwner::Upgrade, BusyState::Upgrade},
        {"print", MachineOwner::Print, BusyState::Printing},
        {"homing", MachineOwner::Motion, BusyState::ToZero},
    };
    // Light commands sent since the frame count before: a question sent now reaches the board after them.
    const auto lightFramesSince = [&board](int before) {
        const int asked = board->frames().size();
        KLSerialManager::getInstance()->GetMsgByCmd("M114 ");
        EXPECT_TRUE(board->waitForFrames(asked + 1));
        return board->frames().mid(before).filter(QRegularExpression("^M42 "));
    };
    for (const Test &test : tests) {
        SCOPED_TRACE(test.name);
        for (const Holder &holder : holders) {
            SCOPED_TRACE(holder.name);
            resetMachineClaimForTests();
            ASSERT_TRUE(claimMachine(holder.owner, holder.busy));
            const int before = board->frames().size();
            EXPECT_EQ(test.start(), PanelLightStart::MachineBusy);
            EXPECT_EQ(KLController::getMachineBusyState(), holder.busy);
            test.stop();
            EXPECT_TRUE(holdsMachine(holder.owner));
            EXPECT_EQ(KLController::getMachineBusyState(), holder.busy);
            EXPECT_EQ(lightFramesSince(before), QStringList());
        }
        resetMachineClaimForTests();
        const int before = board->frames().size();
        ASSERT_EQ(test.start(), PanelLightStart::Lit);
        EXPECT_EQ(KLController::getMachineBusyState(), test.shows);
        const Test &other = &test == &tests[0] ? tests[1] : tests[0];
        EXPECT_EQ(other.start(), PanelLightStart::MachineBusy);
        EXPECT_FALSE(claimMachine(MachineOwner::LanTransfer, BusyState::FileTransfer));
        other.stop();
        EXPECT_EQ(KLController::getMachineBusyState(), test.shows);
        test.stop();
        EXPECT_EQ(KLController::getMachineBusyState(), BusyState::Idle);
        EXPECT_EQ(lightFramesSince(before), (QStringList{"M42 P2 M1 S0", "M42 P2 M1 S1"}));
    }
    KLController::unInitLightIntensity();
}

}  // namespace
