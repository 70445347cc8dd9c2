// The life of a print job as one table: what each event does in each phase (the phase entered, the print
// status, the loop's order, what is published, the print reports, the loop runs started, the machine claim);
// and that every change runs on the job's thread, publishing the status it set.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "motion/coolingfantimer.h"
#include "config/klparsefilemanager.h"
#include "print/klprintstatetree.h"
#include "print/machineclaim.h"
#include "print/printfiledata.h"
#include "recordingpublisher.h"
#include "tempdevroot.h"

namespace {

using E = PrintEvent;
using P = PrintPhase;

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

// Requests go the way the facade sends them (the job's signals); the loop's and the parse worker's events are
// posted.
void apply(RecordingJob &job, E e) {
    switch (e) {
    case E::Start: emit job.sigStartPrint(); break;
    case E::Pause: emit job.sigPausePrint(); break;
    case E::AskStop: emit job.sigWantStopPrint(); break;
    case E::CancelStop: emit job.sigCancelStopPrint(); break;
    case E::ConfirmStop: emit job.sigOkStopPrint(); break;
    default: job.post(e); break;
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
        editPrintFileData([](PrintFileData &d) { d.PrintId = "job-1"; });
        // The facade takes the machine for the print as it selects the file.
        resetMachineClaimForTests();
        claimMachine(MachineOwner::Print, BusyState::Printing);
    }
    void TearDown() override {
        KLIotManager::getInstance()->setPublisher(nullptr);
        g_IotIsConnected = false;
        g_printFileType = 0;
        resetMachineClaimForTests();
        KLParseFileManager::getInstance()->clear();
    }
    TempDeviceRoot root;  // the settings the tree saves land here, not on the host
    RecordingPublisher publisher;
};

struct Row {
    const char *name;
    std::vector<E> before;  // events that lead to the starting phase
    bool platformDown;      // where the loop says the platform is when the event comes
    E event;
    P phase;                // entered (or kept)
    int status;             // g_printStatus afterwards
    LoopOrder order;        // left for the loop by the event
    std::vector<QString> published;  // attributes published by the event, compact JSON
    std::vector<int> reports;
    int loopStarts;  // print loop runs started by the event
    BusyState busy;
    bool over;  // the print's time counted and the cooling fan's run-on armed by the event
};

TEST_F(StateTreeTest, TransitionTable) {
    const QString s1 = R"({"printId":"job-1","state":1})";
    const QString s5 = R"({"printId":"job-1","state":5})";
    const QString risingAt4 = R"({"machineStatus":2,"printId":"job-1","state":4})";
    const QString freeAt4 = R"({"machineStatus":0,"printId":"job-1","state":4})";
    const QString failed = R"({"err":2,"machineStatus":0,"printId":"job-1","state":3})";
    const std::vector<E> started = {E::FileAccepted, E::Start};
    const std::vector<E> paused = {E::FileAccepted, E::Start, E::Pause, E::PauseReached};
    const std::vector<E> printing = {E::FileAccepted, E::Start, E::Homed, E::FirstLayerReached};
    const auto plus = [](std::vector<E> a, std::vector<E> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    using B = BusyState;
    using O = LoopOrder;
    const Row rows[] = {
        // The print and its printing phase are both entered: each tells the cloud state 1.
        {"start after parse", {E::FileAccepted}, false, E::Start, P::Started, 1, O::None, {s1, s1}, {}, 1, B::Printing,
         false},
        {"homed", started, false, E::Homed, P::MovingDown, 1, O::None, {}, {}, 0, B::Printing, false},
        {"down at the first layer", plus(started, {E::Homed}), true, E::FirstLayerReached, P::Printing, 1, O::None, {}, {},
         0, B::Printing, false},
        {"pause", printing, true, E::Pause, P::Pausing, 6, O::Pause, {R"({"printId":"job-1","state":6})"}, {}, 0,
         B::Printing, false},
        {"the loop paused at its check", plus(printing, {E::Pause}), true, E::PauseReached, P::Paused, 5, O::None, {s5},
         {}, 0, B::Printing, false},
        // A pause before the first layer ended the loop's run, and the print keeps the machine.
        {"paused before the first layer", plus(started, {E::Pause}), false, E::PauseReached, P::Paused, 5, O::None, {s5},
         {}, 0, B::Printing, false},
        {"resume at a layer", plus(printing, {E::Pause, E::PauseReached}), true, E::Start, P::Resuming, 1, O::Resume, {s1},
         {}, 0, B::Printing, false},
        {"resume after a pause before the first layer runs the loop again", paused, false, E::Start, P::Resuming, 1,
         O::Resume, {s1}, {}, 1, B::Printing, false},
        {"back at the layer", plus(printing, {E::Pause, E::PauseReached, E::Start}), true, E::Resumed, P::Printing, 1,
         O::None, {}, {}, 0, B::Printing, false},
        {"the run again reaches its layers", plus(paused, {E::Start, E::Homed}), true, E::FirstLayerReached, P::Printing,
         1, O::None, {}, {}, 0, B::Printing, false},
        {"stop asked while printing", printing, true, E::AskStop, P::StopAsked, 7, O::None,
         {R"({"printId":"job-1","state":7})"}, {}, 0, B::Printing, false},
        // A stop asked while printing never paused the loop: taken back, the print goes on, not paused.
        {"stop taken back while printing", plus(printing, {E::AskStop}), true, E::CancelStop, P::Resuming, 1, O::Resume,
         {s1}, {}, 0, B::Printing, false},
        {"stop taken back while paused", plus(printing, {E::Pause, E::PauseReached, E::AskStop}), true, E::CancelStop,
         P::Paused, 5, O::None, {s5}, {}, 0, B::Printing, false},
        // The loop is on its way to its check: a stop is kept, and asked (and confirmed) once paused.
        {"stop while pausing is kept", plus(printing, {E::Pause}), true, E::AskStop, P::Pausing, 6, O::None, {}, {}, 0,
         B::Printing, false},
        {"a stop kept while pausing is confirmed once paused", plus(printing, {E::Pause, E::AskStop, E::ConfirmStop}),
         true, E::PauseReached, P::StopConfirmed, 5, O::Stop, {s5, R"({"printId":"job-1","state":7})", s5}, {4}, 0,
         B::Printing, true},
        {"a stop kept while pausing and not confirmed asks once paused", plus(printing, {E::Pause, E::AskStop}), true,
         E::PauseReached, P::StopAsked, 7, O::None, {s5, R"({"printId":"job-1","state":7})"}, {}, 0, B::Printing,
         false},
        {"a stop kept while pausing and taken back leaves the print paused",
         plus(printing, {E::Pause, E::AskStop, E::CancelStop}), true, E::PauseReached, P::Paused, 5, O::None, {s5}, {},
         0, B::Printing, false},
        {"a confirm alone while pausing keeps nothing", plus(printing, {E::Pause, E::ConfirmStop}), true,
         E::PauseReached, P::Paused, 5, O::None, {s5}, {}, 0, B::Printing, false},
        {"stop confirm while printing is ignored", printing, true, E::ConfirmStop, P::Printing, 1, O::None, {}, {}, 0,
         B::Printing, false},
        {"stop confirmed, platform down", plus(printing, {E::AskStop}), true, E::ConfirmStop, P::StopConfirmed, 5, O::Stop,
         {s5}, {4}, 0, B::Printing, true},
        {"the loop stops and goes home", plus(printing, {E::AskStop, E::ConfirmStop}), true, E::StopReached, P::Stopping,
         4, O::None, {risingAt4}, {}, 0, B::Leveling, false},
        {"home after the stop", plus(printing, {E::AskStop, E::ConfirmStop, E::StopReached}), false, E::Risen, P::Ended, 4,
         O::None, {freeAt4}, {}, 0, B::Idle, false},
        // Stopped while homing: the run stops the motor, and the machine is free once the run has ended.
        {"stop confirmed before the platform is down", plus(started, {E::AskStop}), false, E::ConfirmStop, P::Ended, 4,
         O::Halt, {R"({"printId":"job-1","state":4})"}, {}, 0, B::Printing, true},
        {"the halted run ends", plus(started, {E::AskStop, E::ConfirmStop}), false, E::RunEnded, P::Ended, 4, O::None, {},
         {}, 0, B::Idle, false},
        {"stop confirmed after a pause before the first layer", plus(paused, {E::RunEnded, E::AskStop}), false,
         E::ConfirmStop, P::Ended, 4, O::None, {freeAt4}, {}, 0, B::Idle, true},
        {"last layer done", printing, true, E::LastLayerDone, P::Finishing, 4, O::None, {risingAt4}, {}, 0, B::Leveling,
         false},
        {"home after the last layer", plus(printing, {E::LastLayerDone}), false, E::Risen, P::Finished, 2, O::None,
         {freeAt4, R"({"printId":"job-1","state":2})"}, {2}, 0, B::Idle, true},
        // A pause checked against the print state on another thread and applied once the final homing began.
        {"a pause after the last layer is refused", plus(printing, {E::LastLayerDone}), true, E::Pause, P::Finishing, 4,
         O::None, {}, {}, 0, B::Leveling, false},
        {"the last layer while a stop is asked finishes the print", plus(printing, {E::AskStop}), true, E::LastLayerDone,
         P::Finishing, 4, O::None, {risingAt4}, {}, 0, B::Leveling, false},
        {"failed step", printing, true, E::StepFailed, P::Failed, 3, O::None, {failed}, {2}, 0, B::Idle, true},
        {"failed while paused", plus(printing, {E::Pause, E::PauseReached}), true, E::StepFailed, P::Failed, 3, O::None,
         {failed}, {2}, 0, B::Idle, true},
        // The rise home failed or ran out of time: the print fails, the platform is not known at rest.
        {"the rise after the last layer fails", plus(printing, {E::LastLayerDone}), false, E::StepFailed, P::Failed, 3,
         O::None, {failed}, {2}, 0, B::Idle, true},
        {"the rise after a stop fails", plus(printing, {E::AskStop, E::ConfirmStop, E::StopReached}), false,
         E::StepFailed, P::Failed, 3, O::None, {failed}, {}, 0, B::Idle, false},
        {"failure after the end is ignored", plus(printing, {E::LastLayerDone, E::Risen}), false, E::StepFailed,
         P::Finished, 2, O::None, {}, {}, 0, B::Idle, false},
        {"resume before any pause does nothing", printing, true, E::Start, P::Printing, 1, O::None, {}, {}, 0,
         B::Printing, false},
        {"a refused file", {}, false, E::FileRefused, P::ParseFailed, 3, O::None, {failed}, {}, 0, B::Idle, false},
        // The check's result is in the record before its outcome is entered: a start in between is kept for it.
        {"a start before the outcome", {E::Start}, false, E::FileAccepted, P::Started, 1, O::None, {s1, s1}, {}, 1,
         B::Printing, false},
        {"a start before a refusal", {E::Start}, false, E::FileRefused, P::ParseFailed, 3, O::None, {failed}, {}, 0,
         B::Idle, false},
        // Leaving the print screen settles the status an idle printer reports, published by nobody at once;
        // not while the print goes on.
        {"leaving the screen while printing keeps the status", printing, true, E::ScreenLeft, P::Printing, 1, O::None,
         {}, {}, 0, B::Printing, false},
        {"leaving the screen while pausing keeps the status", plus(printing, {E::Pause}), true, E::ScreenLeft,
         P::Pausing, 6, O::None, {}, {}, 0, B::Printing, false},
        {"leaving the screen after a stop", plus(printing, {E::AskStop, E::ConfirmStop, E::StopReached, E::Risen}), false,
         E::ScreenLeft, P::Ended, 2, O::None, {}, {}, 0, B::Idle, false},
        {"leaving the screen during the final rise", plus(printing, {E::LastLayerDone}), false, E::ScreenLeft,
         P::Finishing, 2, O::None, {}, {}, 0, B::Leveling, false},
        // The job goes while its print is not over (its run stopped first, which gives the machine back): the
        // print ends, told at once; after the end nothing changes.
        {"a job dropped while printing ends the print", printing, true, E::Dropped, P::Ended, 4, O::Halt,
         {R"({"printId":"job-1","state":4})"}, {}, 0, B::Printing, true},
        {"a job dropped while paused ends the print", plus(printing, {E::Pause, E::PauseReached}), true, E::Dropped,
         P::Ended, 4, O::Halt, {R"({"printId":"job-1","state":4})"}, {}, 0, B::Printing, true},
        {"a job dropped during the final rise finishes the print", plus(printing, {E::LastLayerDone}), false,
         E::Dropped, P::Finished, 2, O::None, {freeAt4, R"({"printId":"job-1","state":2})"}, {2}, 0, B::Idle, true},
        {"a job dropped during a stop's rise, the screen left before, keeps the leave's status",
         plus(printing, {E::AskStop, E::ConfirmStop, E::StopReached, E::ScreenLeft}), false, E::Dropped, P::Ended, 2,
         O::None, {freeAt4}, {}, 0, B::Idle, false},
        {"a job dropped after its print finished changes nothing", plus(printing, {E::LastLayerDone, E::Risen}), false,
         E::Dropped, P::Finished, 2, O::None, {}, {}, 0, B::Idle, false},
        // A downloaded cloud print refused while another owner holds the machine: ended, told at once.
        {"a cloud print refused after a failure", plus(printing, {E::StepFailed}), true, E::CloudPrintRefused, P::Failed,
         4, O::None, {R"({"printId":"job-1","state":4})"}, {}, 0, B::Idle, false},
        {"a cloud print refused while printing is ignored", printing, true, E::CloudPrintRefused, P::Printing, 1,
         O::None, {}, {}, 0, B::Printing, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        RecordingJob job;
        for (E e : row.before) {
            job.setPlatformDown(e == E::FirstLayerReached || (job.platformDown() && e != E::Risen));
            apply(job, e);
        }
        job.setPlatformDown(row.platformDown);
        job.takeOrder();
        publisher.clear();
        const int loopsBefore = job.loopStarts;
        const size_t reportsBefore = job.reports.size();
        g_isTimerRun = false;

        apply(job, row.event);

        EXPECT_EQ(phaseName(job.phase()), std::string(phaseName(row.phase)));
        EXPECT_EQ(g_printStatus.load(), row.status);
        EXPECT_EQ(job.takeOrder(), row.order);
        std::vector<QString> published;
        for (const QJsonObject &o : publisher.attributes()) {
            if (!o.contains("printStartTime")) {  // the accepted file's own report (ParseOutcomesAndWhatTheyPublish)
                published.push_back(compactJson(o));
            }
        }
        EXPECT_EQ(published, row.published);
        EXPECT_EQ(std::vector<int>(job.reports.begin() + static_cast<long>(reportsBefore), job.reports.end()), row.reports);
        EXPECT_EQ(job.loopStarts - loopsBefore, row.loopStarts);
        EXPECT_EQ(machineBusyState(), row.busy);
        EXPECT_EQ(g_isTimerRun.load(), row.over);
    }
}

// What the doors answer is what the phase does with the request: a stop is taken (or kept while pausing) from
// the start to the rise after a stop; the pause button starts a parsed print, pauses one that goes on and resumes
// a paused one, and is refused while the print pauses, is asked to stop, stops or rises home.
TEST_F(StateTreeTest, DoorsAnswerWhatThePhaseTakes) {
    const std::vector<E> started = {E::FileAccepted, E::Start};
    const std::vector<E> printing = {E::FileAccepted, E::Start, E::Homed, E::FirstLayerReached};
    const auto plus = [](std::vector<E> a, std::vector<E> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::optional<E> none;
    const struct {
        const char *name;
        std::vector<E> history;
        P phase;
        bool stop;
        std::optional<E> pause;
    } rows[] = {
        {"parsed", {E::FileAccepted}, P::Parsed, false, E::Start},
        {"started", started, P::Started, true, E::Pause},
        {"moving down", plus(started, {E::Homed}), P::MovingDown, true, E::Pause},
        {"printing", printing, P::Printing, true, E::Pause},
        {"pausing", plus(printing, {E::Pause}), P::Pausing, true, none},
        {"paused", plus(printing, {E::Pause, E::PauseReached}), P::Paused, true, E::Start},
        {"resuming", plus(printing, {E::Pause, E::PauseReached, E::Start}), P::Resuming, true, E::Pause},
        {"stop asked", plus(printing, {E::AskStop}), P::StopAsked, true, none},
        {"stop confirmed", plus(printing, {E::AskStop, E::ConfirmStop}), P::StopConfirmed, true, none},
        {"stopping", plus(printing, {E::AskStop, E::ConfirmStop, E::StopReached}), P::Stopping, true, none},
        {"finishing", plus(printing, {E::LastLayerDone}), P::Finishing, false, none},
        {"finished", plus(printing, {E::LastLayerDone, E::Risen}), P::Finished, false, none},
        {"failed", plus(printing, {E::StepFailed}), P::Failed, false, none},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        RecordingJob job;
        for (E e : row.history) {
            job.setPlatformDown(e == E::FirstLayerReached || (job.platformDown() && e != E::Risen));
            apply(job, e);
        }
        ASSERT_EQ(phaseName(job.phase()), std::string(phaseName(row.phase)));
        EXPECT_EQ(job.takesStop(), row.stop);
        EXPECT_EQ(job.pauseButton(), row.pause);
    }
}

// A print whose platform the loop did not see at rest (a failed step or rise, a dropped job) does not free the
// machine: it passes to the wait for the platform's rest, with its busy value, and no report says it is free.
TEST_F(StateTreeTest, APlatformNotAtRestKeepsTheMachineHeld) {
    const struct {
        const char *name;
        std::vector<E> events;
        bool dropped;  // the job goes at the end
    } rows[] = {
        {"a failed step", {E::FileAccepted, E::Start, E::Homed, E::StepFailed}, false},
        {"the rise after the last layer fails",
         {E::FileAccepted, E::Start, E::Homed, E::FirstLayerReached, E::LastLayerDone, E::StepFailed}, false},
        {"the job dropped during the rise", {E::FileAccepted, E::Start, E::Homed, E::FirstLayerReached, E::LastLayerDone},
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        RecordingJob job;
        for (E e : row.events) {
            job.setPlatformDown(e == E::FirstLayerReached);
            job.setPlatformAtRest(false);
            apply(job, e);
        }
        if (row.dropped) {
            job.giveBackMachine();
        }
        EXPECT_TRUE(holdsMachine(MachineOwner::Settling));
        EXPECT_NE(machineBusyState(), BusyState::Idle);
        EXPECT_FALSE(claimMachine(MachineOwner::Print, BusyState::Printing)) << "a new print took the machine";
        for (const QJsonObject &o : publisher.attributes()) {
            EXPECT_NE(o.value("machineStatus").toInt(-1), 0) << "told free: " << compactJson(o).toStdString();
        }
        resetMachineClaimForTests();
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
        apply(job, E::FileAccepted);
        EXPECT_EQ(outcomes, std::vector<bool>{true});
        ASSERT_EQ(publisher.attributes().size(), 1u);
        QJsonObject attributes = publisher.attributes()[0];
        EXPECT_FALSE(attributes.take("printStartTime").toString().isEmpty());
        EXPECT_EQ(compactJson(attributes), R"({"layerThickness":0.05,"printId":"job-1","sliceLayerCount":120,"state":2})");
        ASSERT_EQ(publisher.telemetry().size(), 1u);
        EXPECT_EQ(compactJson(publisher.telemetry()[0]),
                  R"({"curSliceLayer":0,"estimatedVolume":12.5,"printJobTime":0,"printProgress":0,"printRemainTime":3600,"usedVolume":0})");
        EXPECT_EQ(readPrintFileData().PrintId, "job-1");
        EXPECT_TRUE(holdsMachine(MachineOwner::Print));  // a parsed file keeps the machine for its start
    }
    publisher.clear();
    {
        g_printFileType = 0;
        RecordingJob job;
        apply(job, E::FileRefused);
        EXPECT_EQ(g_printStatus.load(), 3);
        EXPECT_EQ(readPrintFileData().ErrorCode, 2);
        ASSERT_EQ(publisher.attributes().size(), 1u);
        EXPECT_EQ(compactJson(publisher.attributes()[0]), R"({"err":2,"machineStatus":0,"printId":"job-1","state":3})");
    }
    {
        // A print chosen on the printer gets a fresh local id, stored in the parameter map.
        RecordingJob job;
        apply(job, E::FileAccepted);
        const QString id = readPrintFileData().PrintId;
        EXPECT_TRUE(QRegularExpression("^local_\\d{17}\\d{5}$").match(id).hasMatch()) << id.toStdString();
        EXPECT_EQ(KLParseFileManager::getInstance()->getStringValueFromTorveMachine("printId"), id);
    }
}

TEST_F(StateTreeTest, ChangesFromOtherThreadsRunOnTheJobsThread) {
    RecordingJob job;
    apply(job, E::FileAccepted);
    QThread *worker = QThread::create([&job] {
        emit job.sigStartPrint();  // a request from the cloud link
        emit job.sigPausePrint();
        job.post(E::PauseReached);  // the print loop at a layer boundary
        job.post(E::StepFailed);
    });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_EQ(job.phase(), P::Parsed);  // nothing ran on the worker
    QCoreApplication::processEvents();
    EXPECT_EQ(job.phase(), P::Failed);
    EXPECT_EQ(job.statusSignals, (std::vector<int>{1, 6, 5, 3}));
    for (QThread *t : job.actionThreads) {
        EXPECT_EQ(t, QThread::currentThread());
    }
}

// The print loop and the links write the status from their own threads: an entry publishes the status it set,
// never one another thread wrote in between. A writer keeps writing a status no entry sets while the job goes
// round its phases many times; every published state is the entry's own.
TEST_F(StateTreeTest, EntriesPublishTheStatusTheySetWhileOtherThreadsWriteIt) {
    constexpr int kForeign = 42;
    constexpr int kRounds = 2000;
    RecordingJob job;
    apply(job, E::FileAccepted);
    apply(job, E::Start);
    job.setPlatformDown(true);
    apply(job, E::FirstLayerReached);
    publisher.clear();
    std::atomic<bool> done {false};
    std::thread writer([&done] {
        while (!done.load(std::memory_order_relaxed)) {
            g_printStatus = kForeign;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        for (E e : {E::Pause, E::PauseReached, E::Start, E::Resumed, E::AskStop, E::CancelStop, E::Resumed}) {
            apply(job, e);
        }
    }
    apply(job, E::StepFailed);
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
