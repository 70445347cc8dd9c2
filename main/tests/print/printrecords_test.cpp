// The records the print screens and the cloud read: the UI mailbox of the print screen, the job record, and
// the change-filtered telemetry and attribute queues while the link is up and while it is down.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

#include "print/klprintstatus.h"
#include "motionboardsim.h"
#include "print/printfiledata.h"
#include "recordingpublisher.h"
#include "tempdevroot.h"
#include "print/machineclaim.h"
#include "testsupport.h"

namespace {

TEST(PrintUiState, SignalsStoreValuesAndFlagsAndANewJobResetsWhatItReportsAgain) {
    KLPrintStatus *status = KLPrintStatus::getInstance();
    status->initPrintUiStateData();
    status->setCurrentLayer(12.0f);
    status->setCurrentLayer(13.7f);  // a second value before the screen polls: one raised flag, last value
    status->setTotalVolume(42.5f);
    status->setUsedVolume(3.5f);
    status->setRemainingTime(900.0);
    status->setPrintStatus(5);
    status->setParseSucceeded(true);
    status->setParseSucceeded(false);  // a failure stores nothing
    status->setErrorMessage("bad file");
    status->setLiquidStatus(true, "test");
    status->setTempCheckStatus(true);
    status->setFeedBackTimeout(true);

    PrintUiStateData d = status->getPrintUiStateData();
    EXPECT_TRUE(d.layerChanged);
    EXPECT_EQ(d.currentLayer, 13);
    EXPECT_TRUE(d.totalVolumeChanged);
    EXPECT_FLOAT_EQ(d.totalVolume, 42.5f);
    EXPECT_TRUE(d.parseSucceeded);
    EXPECT_TRUE(d.errorChanged);
    EXPECT_EQ(d.errorMessage, "bad file");
    EXPECT_TRUE(d.liquidStatus);

    // The screen consumes a flag under the lock.
    status->consumePrintUiStateData([](PrintUiStateData &s) {
        s.layerChanged = false;
        s.parseResultShown = true;
    });
    EXPECT_FALSE(status->getPrintUiStateData().layerChanged);

    // The next selection lowers and zeroes what every job reports again; the previous job's total volume
    // (until the new file's arrives) and the pending warnings stay.
    status->initPrintUiStateData();
    d = status->getPrintUiStateData();
    EXPECT_FALSE(d.errorChanged);
    EXPECT_EQ(d.errorMessage, "");
    EXPECT_FALSE(d.layerChanged);
    EXPECT_EQ(d.currentLayer, 0);
    EXPECT_FALSE(d.remainingTimeChanged);
    EXPECT_EQ(d.remainingTime, 0.0);
    EXPECT_FALSE(d.statusChanged);
    EXPECT_EQ(d.printStatus, 0);
    EXPECT_FALSE(d.parseResultShown);
    EXPECT_FLOAT_EQ(d.usedVolume, 0.0f);
    EXPECT_TRUE(d.usedVolumeChanged);
    EXPECT_TRUE(d.totalVolumeChanged);
    EXPECT_FLOAT_EQ(d.totalVolume, 42.5f);
    EXPECT_TRUE(d.liquidStatus);
    EXPECT_TRUE(d.tempCheckStatus);
    EXPECT_TRUE(d.feedBackTimeout);
    // Kept apart from the rest: a success the screen has not taken yet would be taken for the new file while
    // that file is still being checked, and the screen would offer its start.
    EXPECT_FALSE(d.parseSucceeded);
}

TEST(PrintUiState, AReaderNeverSeesAFlagBeforeItsValue) {
    KLPrintStatus *status = KLPrintStatus::getInstance();
    status->initPrintUiStateData();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        for (int i = 1; i <= 20000; ++i) {
            status->setCurrentLayer(static_cast<float>(i));
        }
        done = true;
    });
    int last = 0;
    while (!done) {
        status->consumePrintUiStateData([&](PrintUiStateData &s) {
            if (s.layerChanged) {
                if (s.currentLayer <= last) {
                    ++torn;
                }
                last = s.currentLayer;
                s.layerChanged = false;
            }
        });
    }
    writer.join();
    EXPECT_EQ(torn.load(), 0);
}

class IotQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager->reset();
        manager->setPublisher(&publisher);
        manager->setClock([this] { return now; });
        g_IotIsConnected = true;
        g_IotTelemetryAcked = false;
        resetMachineClaimForTests();
        g_printStatus = 0;
    }
    void TearDown() override {
        manager->setPublisher(nullptr);
        manager->setClock(nullptr);
        manager->reset();
        g_IotIsConnected = false;
        g_printStatus = 2;
    }
    QString lastAttributes() {
        const auto a = publisher.attributes();
        return a.empty() ? QString() : compactJson(a.back());
    }
    QString lastTelemetry() {
        const auto t = publisher.telemetry();
        return t.empty() ? QString() : compactJson(t.back());
    }

    TempDeviceRoot root;  // "/dev/video0" is looked for below it: absent
    KLIotManager *manager = KLIotManager::getInstance();
    RecordingPublisher publisher;
    int64_t now = 1'000'000'000;
};

TEST_F(IotQueueTest, ChangeFilterAndTypeOrder) {
    holdMachineForTests(1);  // queued as the busy state is: the flush sends the state the machine is in
    manager->addAttributesToQueue("machineStatus", 1);
    manager->addTelemetryToQueue("printJobTime", 1.0);
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(lastAttributes(), R"({"machineStatus":1,"video":0})");
    EXPECT_EQ(lastTelemetry(), R"({"printJobTime":1})");

    // Equal integer, a double within 1e-4, a key queued both as integer and float: the float wins.
    now += 31000;
    manager->addAttributesToQueue("machineStatus", 1);
    manager->addTelemetryToQueue("printJobTime", 1.00005);
    manager->addTelemetryToQueue("usedVolume", 3);
    manager->addTelemetryToQueue("usedVolume", 2.5f);
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(lastAttributes(), "{}");
    EXPECT_EQ(lastTelemetry(), R"({"usedVolume":2.5})");

    now += 31000;
    manager->addTelemetryToQueue("printJobTime", 1.0002);
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(lastTelemetry(), R"({"printJobTime":1.0002})");

    // The flush queues the machine and print status when they change.
    holdMachineForTests(2);
    g_printStatus = 6;
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(lastAttributes(), R"({"machineStatus":2,"state":6})");
}

TEST_F(IotQueueTest, OfflineKeepsOnlyTheLatestValueAndPacingHoldsTelemetry) {
    manager->updateChangingAttributesAndTelemetry();  // first telemetry is due at once
    ASSERT_EQ(publisher.telemetry().size(), 1u);
    publisher.clear();

    g_IotIsConnected = false;
    for (int layer = 1; layer <= 5; ++layer) {
        manager->addTelemetryToQueue("curSliceLayer", layer);
        manager->addAttributesToQueue("err", layer);
        manager->updateChangingAttributesAndTelemetry();
        now += 10000;
    }
    EXPECT_TRUE(publisher.attributes().empty());
    EXPECT_TRUE(publisher.telemetry().empty());
    // Immediate publishes while offline are dropped and report it.
    EXPECT_FALSE(manager->publishAttributesIndependentOfQueue(QJsonObject{{"state", 1}}));

    g_IotIsConnected = true;
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(lastAttributes(), R"({"err":5})");
    EXPECT_EQ(lastTelemetry(), R"({"curSliceLayer":5})");

    // Telemetry queued 10 s after a publish waits for the 30 s pace unless the cloud acknowledged.
    publisher.clear();
    now += 10000;
    manager->addTelemetryToQueue("curSliceLayer", 6);
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_TRUE(publisher.telemetry().empty());
    g_IotTelemetryAcked = true;
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(lastTelemetry(), R"({"curSliceLayer":6})");
    EXPECT_FALSE(g_IotTelemetryAcked.load());
}

TEST_F(IotQueueTest, AFailedPublishKeepsTheQueueAndImmediatePublishDropsTheCache) {
    // A key without a present state behind it (the print state is always brought to the present one, below).
    manager->addAttributesToQueue("err", 1);
    publisher.setAccept(false);
    manager->updateChangingAttributesAndTelemetry();
    publisher.setAccept(true);
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(lastAttributes(), R"({"err":1,"video":0})");

    // "err" 1 is cached; an immediate publish of "err" forgets it, so the same value goes out again.
    manager->addAttributesToQueue("err", 1);
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(lastAttributes(), "{}");
    EXPECT_TRUE(manager->publishAttributesIndependentOfQueue(QJsonObject{{"err", 5}}));
    manager->addAttributesToQueue("err", 1);
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(lastAttributes(), R"({"err":1})");
}

// Whatever path told the cloud a state (the print's own reports, a remote request's echo, a publish that was
// refused in between), the watchdog's next pass leaves the cloud with the state the printer is in.
TEST_F(IotQueueTest, APassCorrectsWhatTheCloudWasToldThatNoLongerHolds) {
    struct Row {
        const char *name;
        std::function<void()> meanwhile;  // after a pass that sent state 1 and machine 1
        const char *key;
        int present;
    };
    const auto tell = [this](const char *key, int value) {
        return manager->publishAttributesIndependentOfQueue(QJsonObject{{key, value}});
    };
    const Row rows[] = {
        {"a print request's echo of state 0 while the print runs", [&] { tell("state", 0); }, "state", 1},
        {"the resume's state refused after the pause's went out",
         [&] {
             g_printStatus = 5;
             tell("state", 5);
             publisher.setAccept(false);
             g_printStatus = 1;
             tell("state", 1);
             manager->updateChangingAttributesAndTelemetry();
             publisher.setAccept(true);
         },
         "state", 1},
        {"the machine taken again, its report refused after the release's went out",
         [&] {
             holdMachineForTests(0);
             tell("machineStatus", 0);
             publisher.setAccept(false);
             holdMachineForTests(1);
             tell("machineStatus", 1);
             publisher.setAccept(true);
         },
         "machineStatus", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        publisher.clear();
        holdMachineForTests(1);
        g_printStatus = 1;
        manager->updateChangingAttributesAndTelemetry();
        ASSERT_EQ(lastAttributes(), R"({"machineStatus":1,"state":1,"video":0})");
        row.meanwhile();
        manager->updateChangingAttributesAndTelemetry();
        int told = -1;
        for (const QJsonObject &o : publisher.attributesTaken()) {
            told = o.contains(row.key) ? o.value(row.key).toInt() : told;
        }
        EXPECT_EQ(told, row.present);
    }
}

TEST_F(IotQueueTest, CameraPresenceIsReported) {
    root.write("/dev/video0", "");
    manager->updateChangingAttributesAndTelemetry();
    EXPECT_EQ(lastAttributes(), R"({"video":1})");
}

}  // namespace
