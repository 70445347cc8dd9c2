// The machine claim through its doors: a Z move on the screens, a LAN upload and a cloud print download race
// for an idle printer and exactly one takes it; and only the door that holds the machine frees it, though a
// LAN upload and a cloud download show the same busy value.
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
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
#include "recordingpublisher.h"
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

// Only the end of a cloud download is looked at: a failure report means the cloud door had the machine.
struct FailureCount {
    IotFacade facade() {
        return [this](const char *slot, const QVariantList &) {
            if (QString(slot) == "sltDownLoadFileFailed") {
                ++failures;
            }
        };
    }
    std::atomic<int> failures{0};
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
        m->setFacade(cloudEnd.facade());
        // The header request to this path is never answered: a cloud door that won holds the machine 2 s.
        m->setHeaderTimeoutSeconds(2);
        cloud.route("/files/slow.kldlpv4", {{"silent", true}});
        g_IotIsConnected = true;
        g_machineStatus = 0;
        g_printStatus = 2;
    }
    void TearDown() override {
        KLController::unInitDeviceControll();
        setPrinterSerial(nullptr);
        m->setPublisher(nullptr);
        m->setFacade(nullptr);
        m->setHeaderTimeoutSeconds(10);
        g_IotIsConnected = false;
        g_machineStatus = 0;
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
    // The cloud door on its own thread: its request waits for the header answer when it took the machine.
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
        const int failures = cloudEnd.failures;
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
        EXPECT_EQ(busyStateOf(g_machineStatus.load()), moved ? BusyState::ToZero : BusyState::FileTransfer);
        // The losers did nothing: no move, no files removed, no download asked for.
        if (!moved) {
            EXPECT_EQ(board->frames().filter("G0").size(), moves);
        }
        EXPECT_EQ(root.exists("/mnt/UDISK/old.kldlpv4"), !uploading);

        // Each winner frees the machine its own way.
        KLController::stopToZero();
        bridge.onTransferEnded("cancle");
        cloudSide.thread.join();
        EXPECT_EQ(cloudEnd.failures > failures, downloading);
        EXPECT_EQ(cloud.requests("/files/slow.kldlpv4").isEmpty(), !downloading);
        ASSERT_TRUE(waitUntil([] { return g_machineStatus == 0; }, 5000));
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
    ASSERT_TRUE(waitUntil([] { return busyStateOf(g_machineStatus) == BusyState::FileTransfer; }));
    root.write("/mnt/UDISK/old.kldlpv4", "x");
    bridge.onFileTranStart();
    EXPECT_TRUE(root.exists("/mnt/UDISK/old.kldlpv4"));
    bridge.onTransferEnded("cancle");
    EXPECT_EQ(busyStateOf(g_machineStatus.load()), BusyState::FileTransfer);
    KLController::startToZero();
    KLController::stopToZero();
    EXPECT_EQ(busyStateOf(g_machineStatus.load()), BusyState::FileTransfer);
    EXPECT_TRUE(holdsMachine(MachineOwner::CloudDownload));
    cloudSide.thread.join();
    EXPECT_EQ(g_machineStatus.load(), 0);
    EXPECT_TRUE(board->frames().filter("G0").isEmpty());

    // A LAN upload holds it: a late failure or 100 % report of the downloader frees nothing, and a cloud
    // request is refused.
    bridge.onFileTranStart();
    ASSERT_EQ(busyStateOf(g_machineStatus.load()), BusyState::FileTransfer);
    m->downFailed();
    EXPECT_EQ(busyStateOf(g_machineStatus.load()), BusyState::FileTransfer);
    m->setProgressBar(100, 100);
    EXPECT_EQ(busyStateOf(g_machineStatus.load()), BusyState::FileTransfer);
    const int failures = cloudEnd.failures;
    m->callPrintCloudPrintFile(cloud.https("/files/slow.kldlpv4"));
    EXPECT_EQ(cloudEnd.failures, failures);
    EXPECT_TRUE(holdsMachine(MachineOwner::LanTransfer));
    bridge.onTransferEnded("finish");
    EXPECT_EQ(g_machineStatus.load(), 0);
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

// The print engine sets the busy value through the claim: whoever held the machine holds it no longer, and the
// change is queued for the cloud only when the engine does not send it in its own report.
TEST(MachineClaimEngineTest, EngineChangesFreeTheClaimAndReportAsAsked) {
    QueuedBusy sink;
    PrintReportSink *before = &printevents::reports();
    printevents::installReportSink(&sink);
    struct Restore {
        PrintReportSink *sink;
        ~Restore() {
            printevents::installReportSink(sink);
            setMachineBusy(stateNumber(BusyState::Idle), BusyReport::ByCaller);
        }
    } restore{before};

    setMachineBusy(stateNumber(BusyState::Idle), BusyReport::ByCaller);
    ASSERT_TRUE(claimMachine(MachineOwner::Motion, stateNumber(BusyState::Leveling)));
    setMachineBusy(stateNumber(BusyState::Leveling), BusyReport::ByCaller);
    EXPECT_FALSE(holdsMachine(MachineOwner::Motion));
    EXPECT_FALSE(releaseMachine(MachineOwner::Motion));
    EXPECT_EQ(busyStateOf(g_machineStatus.load()), BusyState::Leveling);
    setMachineBusy(stateNumber(BusyState::Idle), BusyReport::ByCaller);
    EXPECT_EQ(busyStateOf(g_machineStatus.load()), BusyState::Idle);
    setMachineBusy(stateNumber(BusyState::Printing));
    // The claim queued its own value; the engine's two changes were not queued.
    EXPECT_EQ(sink.queued, (std::vector<int>{stateNumber(BusyState::Leveling), stateNumber(BusyState::Printing)}));
}

}  // namespace
