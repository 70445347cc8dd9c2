// The fixture of whole prints: a device root, the machine parameters in the store, a frame buffer of the
// panel, the motion-board simulator on a pseudo-terminal and the cloud publisher recorded.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/exposurelight.h"
#include "fbport.h"
#include "klcontroller.h"
#include "cloud/kliotmanager.h"
#include "config/klparsefilemanager.h"
#include "print/klprintfilekldlpv4.h"
#include "print/klprintstatus.h"
#include "motion/klserialmanager.h"
#include "maskfile/maskfile.h"
#include "motionboardsim.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "recordingpublisher.h"
#include "tempdevroot.h"
#include "testsupport.h"
#include "print/machineclaim.h"

// Runs the Qt event loop in the calling thread until done() holds or ms milliseconds have passed.
// It returns the same way in both cases, so a caller must test its condition again to tell success
// from a timeout.
inline void pumpUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    // One more pass delivers events still queued when the condition came true, and runs even if it
    // held from the start and the loop was never entered.
    QCoreApplication::processEvents();
}

class PrintEngineTest : public ::testing::Test {
protected:
    // Tests that loop over rows call this again by hand without a TearDown between, so every piece
    // of process-wide state a print touches has to be set here, not assumed fresh.
    void SetUp() override {
        seedPrintMachineRecord(jobFile);
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->setStringValueToTorveMachine("printId", "cloud-7");
        creatPrintParamaterFromFile();

        root.write("/usr/bin/Tessaron/.keep", "");
        root.write("/dev/disp", "");
        ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), static_cast<uint32_t>(jobFile.width / 3),
                                                  static_cast<uint32_t>(jobFile.height), 32));
        // A 4 x 3 light-uniformity mask.
        std::vector<unsigned char> cells;
        // The cells rise in steps of 9 from 150 to 150 + 9 * 11 = 249, all different and within an
        // unsigned char.
        for (int i = 0; i < 12; ++i) {
            cells.push_back(static_cast<unsigned char>(150 + 9 * i));
        }
        root.write("/device/mengData.doc", maskFile(4, 3, cells));
        MaskFile::resetClearMask();

        // Selections keep the previous job's record: every test starts from a blank one.
        resetPrintFileDataForTests();
        KLPrintStatus::getInstance()->initPrintUiStateData();
        KLIotManager::getInstance()->reset();
        KLIotManager::getInstance()->setPublisher(&publisher);
        g_IotIsConnected = true;
        // Tests also wait for 2 as the end of a finished print, so such a wait proves something
        // only after the print has been seen running.
        g_printStatus = 2;
        resetMachineClaimForTests();
        g_printFileType = 1;
        exposurelight::forgetSent();
        // The timing is shared by the whole process. Derived fixtures read it back and change
        // single fields after this SetUp, and TearDown restores the defaults.
        KLPrintFileBase::Timing t;
        t.imageWaitMs = 3000;
        t.imageAckWaitMs = 1500;
        t.positionMarginMs = 1500;
        t.motionScale = kTimeScale;
        t.pollMs = 5;
        KLPrintFileBase::setTiming(t);
    }
    void TearDown() override {
        // The print is ended first, while its serial port and publisher are still in place.
        KLController::quitPrint();
        setPrinterSerial(nullptr);
        KLPrintFileBase::setTiming(KLPrintFileBase::Timing());
        // The manager was given the address of a member of this fixture, which is destroyed after
        // TearDown.
        KLIotManager::getInstance()->setPublisher(nullptr);
        g_IotIsConnected = false;
        g_printFileType = 0;
        MaskFile::resetClearMask();
        KLParseFileManager::getInstance()->clear();
        writePrintParamater(PrintParamater());
    }

    std::string file(const char *name) { return root.path(std::string("/mnt/UDISK/") + name); }
    // Writes jobFile as it stands at the call, so a test must change its fields beforehand.
    std::string writeSpecFile(const char *name = "part.kldlpv4") {
        root.write("/mnt/UDISK/.keep", "");
        const std::string path = file(name);
        writeJobFile(path, jobFile);
        return path;
    }
    // The motion-board simulator on a pseudo-terminal, dumping the frame buffer at every image end.
    std::unique_ptr<SimBoard> startBoard(QStringList extra = {}) {
        dumps.reset(new QTemporaryDir());
        auto board = std::make_unique<SimBoard>(
            kTimeScale, QStringList{"--fb", QString::fromStdString(root.path("/dev/fb0")), "--fb-dump", dumps->path()} + extra);
        // When the simulator did not start, no port is installed and the board is still returned:
        // the caller has to check ok() before it prints.
        if (board->ok()) {
            auto port = std::make_shared<KLSerialControl>(board->pty(), 115200);
            port->setReplyWaitMs(20);
            setPrinterSerial(port);
        }
        return board;
    }
    // The current job's own parse ended well (the queries answer for the previous job until then).
    static bool jobParsed() { return KLPrintStatus::getInstance()->getPrintUiStateData().parseSucceeded; }
    // States come in the order published with repeats kept, as in 5, 7, 5, 4, 4. Attribute
    // messages without a state are skipped.
    std::vector<int> publishedStates() {
        std::vector<int> states;
        for (const QJsonObject &o : publisher.attributes()) {
            if (o.contains("state")) {
                states.push_back(o.value("state").toInt());
            }
        }
        return states;
    }
    static QStringList m678(const SimBoard &board) {
        return board.frames().filter(QRegularExpression("^M678 "));
    }

    // Given to both the simulator and the print's timing, so that the waits for a move shrink
    // along with the move itself.
    static constexpr double kTimeScale = 0.001;
    JobFile jobFile;
    TempDeviceRoot root;
    RecordingPublisher publisher;
    std::unique_ptr<QTemporaryDir> dumps;
};
