// The state tree of a print job: transitions, the print status, the external print command and what is
// published, as one table; and that every change runs on the job's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "motion/coolingfantimer.h"
#include "config/klparsefilemanager.h"
#include "print/klprintstatetree.h"
#include "motionboardsim.h"
#include "print/printfiledata.h"
#include "recordingpublisher.h"
#include "tempdevroot.h"

namespace {

// The job's side of the entry actions, recorded.
class RecordingJob : public KLPrintStateTree {
public:
    int loopStarts = 0;
    int tickerResets = 0;
    std::vector<int> reports;
    std::vector<int> statusSignals;
    std::vector<QThread *> actionThreads;

    RecordingJob() {
        connect(this, &KLPrintStateTree::sigPrintStatusChanged, this, [this](int s) {
            statusSignals.push_back(s);
            actionThreads.push_back(QThread::currentThread());
        }, Qt::DirectConnection);
    }

protected:
    void startPrintProcess() override { ++loopStarts; }
    void resetAndStartPrintTicker() override { ++tickerResets; }
    void postPrintReport(int result) override { reports.push_back(result); }
};

enum Request { ParseOk, ParseFail, Start, Pause, PausedAtBoundary, WantStop, CancelStop, OkStop, Quit, LastLayer, Fail };

void apply(RecordingJob &job, Request r) {
    switch (r) {
    case ParseOk: job.enterParseOutcome(true); break;
    case ParseFail: job.enterParseOutcome(false); break;
    case Start: emit job.sigStartPrint(); break;
    case Pause: emit job.sigPausePrint(); break;
    case PausedAtBoundary: job.changePrintState(StatePrintStoping, StatePrintStop); break;
    case WantStop: emit job.sigWantStopPrint(); break;
    case CancelStop: emit job.sigCancelStopPrint(); break;
    case OkStop: emit job.sigOkStopPrint(); break;
    case Quit: emit job.sigQuitPrint(); break;
    case LastLayer: job.changePrintState(StatePrinting, StatePrintFinal); break;
    case Fail: job.changePrintFailed(); break;
    }
}

class StateTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("printId", "job-1");
        KLIotManager::getInstance()->reset();
        KLIotManager::getInstance()->setPublisher(&publisher);
        g_IotIsConnected = true;
        g_printFileType = 1;
        g_printStatus = 2;
        resetPrintFileDataForTests();
    }
    void TearDown() override {
        KLIotManager::getInstance()->setPublisher(nullptr);
        g_IotIsConnected = false;
        g_printFileType = 0;
        KLParseFileManager::getInstance()->clear();
    }
    TempDeviceRoot root;  // the settings the tree saves land here, not on the host
    RecordingPublisher publisher;
};

struct Row {
    const char *name;
    std::vector<Request> before;  // requests that lead to the starting state
    bool platformDown;            // PrintStart when the request comes
    Request request;
    StateType printState;         // the print group's current child afterwards
    int status;                   // g_printStatus afterwards
    int command;                  // ExternalPrintCommand afterwards
    std::vector<QString> published;  // attributes published by the request, compact JSON
    std::vector<int> reports;
    int loopStarts;               // print loop starts caused by the request
};

TEST_F(StateTreeTest, TransitionTable) {
    const QString s1 = R"({"printId":"job-1","state":1})";
    const QString s5 = R"({"printId":"job-1","state":5})";
    const Row rows[] = {
        {"start after parse", {ParseOk}, false, Start, StatePrinting, 1, 0, {s1, s1}, {}, 1},
        {"pause", {ParseOk, Start}, true, Pause, StatePrintStoping, 6, 1, {R"({"printId":"job-1","state":6})"}, {}, 0},
        {"pause reaches the layer boundary", {ParseOk, Start, Pause}, true, PausedAtBoundary, StatePrintStop, 5, 1, {s5}, {}, 0},
        {"resume", {ParseOk, Start, Pause, PausedAtBoundary}, true, Start, StatePrinting, 1, 2, {s1}, {}, 0},
        {"stop asked while printing", {ParseOk, Start}, true, WantStop, StatePrintQuitConfirm, 7, 0, {R"({"printId":"job-1","state":7})"}, {}, 0},
        // A stop asked while printing never paused the loop: a cancel goes back to printing, since paused
        // (status 5 to the screen and the cloud, the print time no longer counted) would misreport a print
        // that goes on layer after layer.
        {"stop cancelled while printing returns to printing", {ParseOk, Start, WantStop}, true, CancelStop, StatePrinting, 1, 2, {s1}, {}, 0},
        {"stop cancelled while paused returns to paused", {ParseOk, Start, Pause, PausedAtBoundary, WantStop}, true, CancelStop, StatePrintStop, 5, 1, {s5}, {}, 0},
        {"stop while pausing is ignored", {ParseOk, Start, Pause}, true, WantStop, StatePrintStoping, 6, 1, {}, {}, 0},
        {"stop confirmed, platform down", {ParseOk, Start, WantStop}, true, OkStop, StatePrintEndFinal, 5, 3, {s5}, {4}, 0},
        {"stop confirmed, platform not down", {ParseOk, Start, WantStop}, false, OkStop, StatePrintEndFinal, 4, 1, {R"({"printId":"job-1","state":4})"}, {}, 0},
        {"stop confirm while printing is ignored", {ParseOk, Start}, true, OkStop, StatePrinting, 1, 0, {}, {}, 0},
        {"last layer", {ParseOk, Start}, true, LastLayer, StatePrintFinal, 2, 0, {R"({"printId":"job-1","state":2})"}, {2}, 0},
        {"failed print step", {ParseOk, Start}, true, Fail, StatePrintFailFinal, 3, 0, {R"({"err":2,"printId":"job-1","state":3})"}, {2}, 0},
        {"failed while paused", {ParseOk, Start, Pause, PausedAtBoundary}, true, Fail, StatePrintFailFinal, 3, 1, {R"({"err":2,"printId":"job-1","state":3})"}, {2}, 0},
        {"failure after the end is ignored", {ParseOk, Start, LastLayer}, true, Fail, StatePrintFinal, 2, 0, {}, {}, 0},
        {"resume before any pause does nothing", {ParseOk, Start}, true, Start, StatePrinting, 1, 0, {}, {}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        RecordingJob job;
        for (Request r : row.before) {
            apply(job, r);
        }
        editPrintFileData([&row](PrintFileData &d) { d.PrintStart = row.platformDown; });
        publisher.clear();
        const int loopsBefore = job.loopStarts;
        const size_t reportsBefore = job.reports.size();
        g_isTimerRun = false;

        apply(job, row.request);

        EXPECT_EQ(job.stateRoot()->currentType(), StatePrint);
        EXPECT_EQ(job.statePrint()->currentType(), row.printState);
        EXPECT_EQ(g_printStatus.load(), row.status);
        EXPECT_EQ(printFileExternalCommand(), row.command);
        std::vector<QString> published;
        for (const QJsonObject &o : publisher.attributes()) {
            published.push_back(compactJson(o));
        }
        EXPECT_EQ(published, row.published);
        EXPECT_EQ(std::vector<int>(job.reports.begin() + static_cast<long>(reportsBefore), job.reports.end()), row.reports);
        EXPECT_EQ(job.loopStarts - loopsBefore, row.loopStarts);
        const bool ends = row.printState == StatePrintFinal || row.printState == StatePrintFailFinal ||
                          row.printState == StatePrintEndFinal;
        EXPECT_EQ(g_isTimerRun.load(), ends && row.published.size() > 0);
    }
}

TEST_F(StateTreeTest, ParseOutcomesAndWhatTheyPublish) {
    editPrintFileData([](PrintFileData &d) {
        d.LayerThickness = "0.05";
        d.SliceLayerCount = 120;
        d.TotalVolume = 12.5f;
        d.PrintRemainingTime = 3600;
    });
    {
        RecordingJob job;
        std::vector<bool> outcomes;
        QObject::connect(&job, &KLPrintStateTree::sigPrintFileParseSuccessed, [&](bool ok) { outcomes.push_back(ok); });
        apply(job, ParseOk);
        EXPECT_EQ(outcomes, std::vector<bool>{true});
        ASSERT_EQ(publisher.attributes().size(), 1u);
        QJsonObject attributes = publisher.attributes()[0];
        EXPECT_FALSE(attributes.take("printStartTime").toString().isEmpty());
        EXPECT_EQ(compactJson(attributes), R"({"layerThickness":0.05,"printId":"job-1","sliceLayerCount":120,"state":2})");
        ASSERT_EQ(publisher.telemetry().size(), 1u);
        EXPECT_EQ(compactJson(publisher.telemetry()[0]),
                  R"({"curSliceLayer":0,"estimatedVolume":12.5,"printJobTime":0,"printProgress":0,"printRemainTime":3600,"usedVolume":0})");
        EXPECT_EQ(readPrintFileData().PrintId, "job-1");

        // Quitting never enters the parse-final state: the parse group's current child stays "parsing".
        apply(job, Quit);
        EXPECT_EQ(job.stateParse()->currentType(), StateParsing);
    }
    publisher.clear();
    {
        g_printFileType = 0;
        RecordingJob job;
        apply(job, ParseFail);
        EXPECT_EQ(g_printStatus.load(), 3);
        EXPECT_EQ(readPrintFileData().ErrorCode, 2);
        ASSERT_EQ(publisher.attributes().size(), 1u);
        EXPECT_EQ(compactJson(publisher.attributes()[0]), R"({"err":2,"printId":"job-1","state":3})");
    }
    {
        // A print chosen on the printer gets a fresh local id, stored in the parameter map.
        RecordingJob job;
        apply(job, ParseOk);
        const QString id = readPrintFileData().PrintId;
        EXPECT_TRUE(QRegularExpression("^local_\\d{17}\\d{5}$").match(id).hasMatch()) << id.toStdString();
        EXPECT_EQ(KLParseFileManager::getInstance()->getStringValueFromTorveMachine("printId"), id);
    }
}

TEST_F(StateTreeTest, ChangesFromOtherThreadsRunOnTheJobsThread) {
    RecordingJob job;
    apply(job, ParseOk);
    QThread *worker = QThread::create([&job] {
        emit job.sigStartPrint();                                  // a request from the cloud link
        emit job.sigPausePrint();
        job.changePrintState(StatePrintStoping, StatePrintStop);  // the print loop at a layer boundary
        job.changePrintFailed();
    });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_EQ(job.statePrint()->currentType(), StatePrinting);  // nothing ran on the worker
    QCoreApplication::processEvents();
    EXPECT_EQ(job.statePrint()->currentType(), StatePrintFailFinal);
    EXPECT_EQ(job.statusSignals, (std::vector<int>{1, 6, 5, 3}));
    for (QThread *t : job.actionThreads) {
        EXPECT_EQ(t, QThread::currentThread());
    }
}

// The print loop and the links write the status from their own threads: a node publishes the status it set,
// never one another thread wrote in between. A writer keeps writing a status no node sets while the job goes
// round its nodes many times; every published state is the node's own.
TEST_F(StateTreeTest, NodesPublishTheStatusTheySetWhileOtherThreadsWriteIt) {
    constexpr int kForeign = 42;
    constexpr int kRounds = 2000;
    RecordingJob job;
    apply(job, ParseOk);
    apply(job, Start);
    editPrintFileData([](PrintFileData &d) { d.PrintStart = true; });
    publisher.clear();
    std::atomic<bool> done {false};
    std::thread writer([&done] {
        while (!done.load(std::memory_order_relaxed)) {
            g_printStatus = kForeign;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        for (Request r : {Pause, PausedAtBoundary, Start, WantStop, CancelStop}) {
            apply(job, r);
        }
    }
    apply(job, Fail);
    done = true;
    writer.join();
    std::vector<int> published;
    for (const QJsonObject &o : publisher.attributes()) {
        published.push_back(o.value("state").toInt());
    }
    std::vector<int> expected;
    for (int i = 0; i < kRounds; ++i) {
        expected.insert(expected.end(), {6, 5, 1, 7, 1});
    }
    expected.push_back(3);
    EXPECT_EQ(std::count(published.begin(), published.end(), kForeign), 0);
    EXPECT_TRUE(published == expected) << "first difference at "
                                       << std::mismatch(published.begin(), published.end(), expected.begin(),
                                                        expected.end()).first - published.begin();
}

}  // namespace
