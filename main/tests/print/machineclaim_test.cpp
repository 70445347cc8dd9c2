// The machine claim through its doors: a Z move on the screens, a LAN upload and a cloud print download race
// for an idle printer and exactly one takes it; and only the door that holds the machine frees it, though a
// LAN upload and a cloud download show the same busy value.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QRegularExpression>

#include <atomic>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lanbridge/cencrypt.h"
#include "config/cussetting.h"
#include "fakecloud.h"
#include "klcontroller.h"
#include "cloud/kliotmanager.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "print/machineclaim.h"
#include "motionboardsim.h"
#include "print/printevents.h"
#include "print/printfiledata.h"
#include "recordingcloudprinter.h"
#include "recordingpublisher.h"
#include "tempdevroot.h"
#include "config/uiglobals.h"
#include "lanbridge/websockettransfile.h"
#include "motion/zmoveenduistate.h"

namespace {

// Lets every thread through at once, so the doors are tried at the same moment.
class StartLine {
public:
    explicit StartLine(int threads) : m_waiting(threads) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(m_lock);
        if (--m_waiting == 0) {
            m_go.notify_all();
            return;
        }
        m_go.wait(lock, [this] { return m_waiting == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_go;
    int m_waiting;
};

// A thread that is joined however the test ends.
struct JoinedThread {
    std::thread thread;
    ~JoinedThread() {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

// Only the end of a cloud download is looked at: the file handed to the print (or a failure report) means the
// cloud door had the machine.
struct FailureCount : RecordingCloudPrinter {
    int failures() { return static_cast<int>(calls().filter("downloadFailed").size()); }
    int printed() { return static_cast<int>(calls().filter("printDownloadedFile").size()); }
};

class MachineClaimTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->setBoolValueToTorveMachine("IsDspCommunicate", false);
        root.write(TORVE_UI_CONFIG_FILE_PATH, "[General]\nloginNum=1\n");
        QDir().mkpath(QString::fromStdString(root.path("/mnt/UDISK")));
        m->reset();
        m->setPublisher(&pub);
        // The header and the body of this file come 1 s late each: a cloud door that won holds the machine
        // through a whole download (header request, downloader, the file handed to the print).
        m->setHeaderTimeoutSeconds(10);
        cloud.serveFile("slow.kldlpv4", "model bytes");
        cloud.route("/files/slow.kldlpv4", {{"file", "slow.kldlpv4"}, {"delay", 1}});
        g_IotIsConnected = true;
        resetMachineClaimForTests();
        g_printStatus = 2;
    }
    void TearDown() override {
        KLController::unInitDeviceControll();
        setPrinterSerial(nullptr);
        m->setPublisher(nullptr);
        m->setHeaderTimeoutSeconds(10);
        g_IotIsConnected = false;
        resetMachineClaimForTests();
        KLParseFileManager::getInstance()->clear();
    }
    // A board whose homing from 20 mm takes seconds: a Z move that won holds the machine meanwhile.
    std::unique_ptr<SimBoard> startBoard() {
        auto board = std::make_unique<SimBoard>(1.0, QStringList{"--start-z", "20"});
        if (board->ok()) {
            auto port = std::make_shared<KLSerialControl>(board->pty(), 115200);
            port->setReplyWaitMs(20);
            setPrinterSerial(port);
        }
        return board;
    }
    // The cloud door on its own thread: its request waits for the header answer when it took the machine, and
    // the download goes on on the downloader's thread after it returned.
    JoinedThread cloudDoor(StartLine *line, std::atomic<bool> &done) {
        return JoinedThread{std::thread([this, line, &done] {
            if (line != nullptr) {
                line->arriveAndWait();
            }
            m->callPrintCloudPrintFile(cloud.https("/files/slow.kldlpv4"));
            done = true;
        })};
    }

    KLIotManager *m = KLIotManager::getInstance();
    RecordingPublisher pub;
    FailureCount cloudEnd;
    WebsocketTransFile bridge;
};

TEST_F(MachineClaimTest, ThreeDoorsRaceForAnIdlePrinterAndOneWins) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    KLController::initDeviceControll();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        root.write("/mnt/UDISK/old.kldlpv4", "x");
        const int printed = cloudEnd.printed();
        const int moves = board->frames().filter("G0").size();
        StartLine line(3);
        std::atomic<bool> cloudDone{false};
        std::thread screen([&] {
            line.arriveAndWait();
            KLController::startToZero();
        });
        std::thread lan([&] {
            line.arriveAndWait();
            bridge.onFileTranStart();
        });
        JoinedThread cloudSide = cloudDoor(&line, cloudDone);
        screen.join();
        lan.join();
        // A cloud door that lost returns at once; one that won holds the machine while it waits.
        ASSERT_TRUE(waitUntil([&] { return cloudDone || holdsMachine(MachineOwner::CloudDownload); }));

        const bool moved = holdsMachine(MachineOwner::Motion);
        const bool uploading = holdsMachine(MachineOwner::LanTransfer);
        const bool downloading = holdsMachine(MachineOwner::CloudDownload);
        EXPECT_EQ(moved + uploading + downloading, 1);
        EXPECT_EQ(machineBusyState(), moved ? BusyState::ToZero : BusyState::FileTransfer);
        // The losers did nothing: no move, no files removed, no download asked for.
        if (!moved) {
            EXPECT_EQ(board->frames().filter("G0").size(), moves);
        }
        // An upload keeps the stored files until its file is whole; nothing else removes them.
        EXPECT_TRUE(root.exists("/mnt/UDISK/old.kldlpv4"));

        // Each winner frees the machine its own way; a download's last act is the file handed to the print.
        KLController::stopToZero();
        bridge.onTransferEnded("cancle");
        cloudSide.thread.join();
        if (downloading) {
            EXPECT_TRUE(waitUntil([&] { return cloudEnd.printed() > printed; }, 20000));
        }
        EXPECT_EQ(cloudEnd.printed() > printed, downloading);
        EXPECT_EQ(cloudEnd.failures(), 0);
        EXPECT_EQ(cloud.requests("/files/slow.kldlpv4").isEmpty(), !downloading);
        ASSERT_TRUE(waitUntil([] { return machineBusyNumber() == 0; }, 5000));
        // The stopped move's thread has ended before the next round counts the board's moves.
        KLController::unInitDeviceControll();
        KLController::initDeviceControll();
        cloud.clearRequests();
    }
}

TEST_F(MachineClaimTest, OnlyTheOwnerFreesTheMachine) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    KLController::initDeviceControll();

    // A cloud download holds it: a LAN client's upload is not started and its end frees nothing; no move starts.
    std::atomic<bool> cloudDone{false};
    JoinedThread cloudSide = cloudDoor(nullptr, cloudDone);
    ASSERT_TRUE(waitUntil([] { return machineBusyState() == BusyState::FileTransfer; }));
    root.write("/mnt/UDISK/old.kldlpv4", "x");
    bridge.onFileTranStart();
    EXPECT_TRUE(root.exists("/mnt/UDISK/old.kldlpv4"));
    bridge.onTransferEnded("cancle");
    EXPECT_EQ(machineBusyState(), BusyState::FileTransfer);
    KLController::startToZero();
    KLController::stopToZero();
    EXPECT_EQ(machineBusyState(), BusyState::FileTransfer);
    EXPECT_TRUE(holdsMachine(MachineOwner::CloudDownload));
    cloudSide.thread.join();
    ASSERT_TRUE(waitUntil([&] { return cloudEnd.printed() == 1; }, 20000));
    EXPECT_EQ(machineBusyNumber(), 0);
    EXPECT_TRUE(board->frames().filter("G0").isEmpty());

    // A LAN upload holds it: a late failure or 100 % report of the downloader frees nothing, and a cloud
    // request is refused.
    bridge.onFileTranStart();
    ASSERT_EQ(machineBusyState(), BusyState::FileTransfer);
    m->downFailed();
    EXPECT_EQ(machineBusyState(), BusyState::FileTransfer);
    m->setProgressBar(100, 100);
    EXPECT_EQ(machineBusyState(), BusyState::FileTransfer);
    const int failures = cloudEnd.failures();
    m->callPrintCloudPrintFile(cloud.https("/files/slow.kldlpv4"));
    EXPECT_EQ(cloudEnd.failures(), failures);
    EXPECT_TRUE(holdsMachine(MachineOwner::LanTransfer));
    bridge.onTransferEnded("finish");
    EXPECT_EQ(machineBusyNumber(), 0);
}

// A vat clean asked for on the screen while a slow cloud download holds the machine: it lights nothing and frees
// nothing, so the cloud sees the machine busy with the download until the download ends and idle only then; a
// LAN client's start and upload are refused meanwhile, and its start is taken once the download has ended.
TEST_F(MachineClaimTest, VatCleanDuringASlowCloudDownloadLeavesTheMachineBusy) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    KLParseFileManager::getInstance()->setStringValueToTorveMachine("SendImageType", "fb");
    const QByteArray model = "model bytes";
    cloud.serveFile("big.kldlpv4", model);
    // Each answer (the header request's and the body's) comes 2 s late.
    cloud.route("/files/big.kldlpv4", {{"file", "big.kldlpv4"}, {"delay", 2}});
    m->setHeaderTimeoutSeconds(10);
    std::atomic<bool> cloudDone{false};
    JoinedThread request{std::thread([&] {
        m->callPrintCloudPrintFile(cloud.https("/files/big.kldlpv4"));
        cloudDone = true;
    })};
    // The flushes send the cloud what the machine is, as the watchdog does.
    const auto flush = [this] {
        g_IotTelemetryAcked = true;
        m->updateChangingAttributesAndTelemetry();
    };
    ASSERT_TRUE(waitUntil([&] {
        flush();
        return !cloud.requests("/files/big.kldlpv4").isEmpty() && holdsMachine(MachineOwner::CloudDownload);
    }));

    EXPECT_EQ(KLController::startCleanRun(25000, 1), PanelLightStart::MachineBusy);
    flush();
    KLController::stopCleanRun();
    KLController::stopClearScreen();  // the screen's end as well: it frees nothing it does not hold
    flush();
    int state = -99;
    bridge.onGetFilePrintState(state, QString(), false);
    EXPECT_EQ(state, 0) << "a LAN start during the download";
    root.write("/mnt/UDISK/old.kldlpv4", "x");
    bridge.onFileTranStart();
    bridge.onTransferEnded("cancle");
    EXPECT_TRUE(root.exists("/mnt/UDISK/old.kldlpv4")) << "a LAN upload started during the download";
    EXPECT_TRUE(holdsMachine(MachineOwner::CloudDownload));

    ASSERT_TRUE(waitUntil([&] {
        flush();
        return machineBusyState() == BusyState::Idle;
    }, 20000));
    // The download's last act, the file handed to the print, comes after the release: waited for, so that the
    // test's printer is not gone while the download's thread still calls it.
    ASSERT_TRUE(waitUntil([&] { return !cloudEnd.calls().filter("printDownloadedFile").isEmpty(); }, 20000));
    flush();
    QList<int> seen;
    for (const QJsonObject &o : pub.attributes()) {
        if (o.contains("machineStatus")) {
            seen << o.value("machineStatus").toInt();
        }
    }
    EXPECT_EQ(seen, (QList<int>{stateNumber(BusyState::FileTransfer), stateNumber(BusyState::Idle)}));
    EXPECT_TRUE(board->frames().filter(QRegularExpression("^M42 ")).isEmpty()) << "the panel was lit";
    bridge.onGetFilePrintState(state = -99, QString(), false);
    EXPECT_EQ(state, 1) << "a LAN start after the download";
}

// Records the busy values queued for the cloud.
class QueuedBusy : public PrintReportSink {
public:
    void sendAttributes(const QJsonObject &) override {}
    void sendTelemetry(const QJsonObject &) override {}
    void queueAttribute(const QString &key, int value) override {
        if (key == "machineStatus") {
            queued.push_back(value);
        }
    }
    void queueTelemetry(const QString &, int) override {}
    void queueTelemetry(const QString &, float) override {}
    void queueTelemetry(const QString &, double) override {}
    void postRecord(const QString &, const QString &) override {}
    std::vector<int> queued;
};

// Only the holder changes the busy value: a claim takes an idle machine or changes the holder's own value, a
// release frees it; the others change nothing. Each change is queued for the cloud unless its owner reports it.
TEST(MachineClaimRulesTest, OnlyTheHolderChangesTheBusyValue) {
    QueuedBusy sink;
    PrintReportSink *before = &printevents::reports();
    printevents::installReportSink(&sink);
    struct Restore {
        PrintReportSink *sink;
        ~Restore() {
            printevents::installReportSink(sink);
            resetMachineClaimForTests();
        }
    } restore{before};
    resetMachineClaimForTests();

    struct Step {
        const char *name;
        std::function<bool()> act;
        bool accepted;
        BusyState after;
    };
    const Step steps[] = {
        {"an idle machine is not claimed as idle", [] { return claimMachine(MachineOwner::Print, BusyState::Idle); },
         false, BusyState::Idle},
        {"nobody to release", [] { return releaseMachine(MachineOwner::Print); }, false, BusyState::Idle},
        {"the print takes it", [] { return claimMachine(MachineOwner::Print, BusyState::Printing); }, true,
         BusyState::Printing},
        {"a download is refused", [] { return claimMachine(MachineOwner::CloudDownload, BusyState::FileTransfer); },
         false, BusyState::Printing},
        {"the vat clean's end frees nothing", [] { return releaseMachine(MachineOwner::ClearScreen); }, false,
         BusyState::Printing},
        {"the print homes after a stop, unreported",
         [] { return claimMachine(MachineOwner::Print, BusyState::Leveling, BusyReport::ByCaller); }, true,
         BusyState::Leveling},
        {"a move's end frees nothing", [] { return releaseMachine(MachineOwner::Motion); }, false,
         BusyState::Leveling},
        {"the print frees it, unreported", [] { return releaseMachine(MachineOwner::Print, BusyReport::ByCaller); },
         true, BusyState::Idle},
        {"the print's second end frees nothing", [] { return releaseMachine(MachineOwner::Print); }, false,
         BusyState::Idle},
        {"the light test takes it", [] { return claimMachine(MachineOwner::Light, BusyState::LightOn); }, true,
         BusyState::LightOn},
        {"the light test ends", [] { return releaseMachine(MachineOwner::Light); }, true, BusyState::Idle},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.act(), step.accepted);
        EXPECT_EQ(machineBusyState(), step.after);
    }
    EXPECT_EQ(sink.queued, (std::vector<int>{stateNumber(BusyState::Printing), stateNumber(BusyState::LightOn),
                                             stateNumber(BusyState::Idle)}));
}

}  // namespace

namespace {

// While its platform moves, an owner's kind keeps the machine from another of the same kind: a second Z move
// while the first homes, the next print's selection while the last one rises home. Before the platform moves
// the holder may change its value (a print takes the machine for its rise), and a hand-over keeps the value.
TEST(MachineClaimWhileMoving, TheSameKindIsRefusedWhileThePlatformMoves) {
    TempDeviceRoot root;  // the queued reports reach the cloud link, which reads its settings there
    const struct {
        const char *name;
        MachineOwner owner;
        BusyState held, asked;
        bool taken;
    } rows[] = {
        {"a second Z move while homing", MachineOwner::Motion, BusyState::ToZero, BusyState::ToZero, false},
        {"a levelling while homing", MachineOwner::Motion, BusyState::ToZero, BusyState::Leveling, false},
        {"a new print while the last rises home", MachineOwner::Print, BusyState::Leveling, BusyState::Printing, false},
        {"a print takes the machine for its rise", MachineOwner::Print, BusyState::Printing, BusyState::Leveling, true},
        {"the light test changes nothing that moves", MachineOwner::Light, BusyState::LightOn, BusyState::LightOn, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        resetMachineClaimForTests();
        ASSERT_TRUE(claimMachine(row.owner, row.held));
        EXPECT_EQ(claimMachine(row.owner, row.asked), row.taken);
        EXPECT_EQ(machineBusyState(), row.taken ? row.asked : row.held);
    }
    resetMachineClaimForTests();
    ASSERT_TRUE(claimMachine(MachineOwner::Print, BusyState::Leveling));
    EXPECT_FALSE(passMachine(MachineOwner::Motion, MachineOwner::Settling));
    EXPECT_TRUE(passMachine(MachineOwner::Print, MachineOwner::Settling));
    EXPECT_EQ(machineBusyState(), BusyState::Leveling);
    EXPECT_FALSE(releaseMachine(MachineOwner::Print));
    EXPECT_TRUE(releaseMachine(MachineOwner::Settling));
    resetMachineClaimForTests();
}

}  // namespace
