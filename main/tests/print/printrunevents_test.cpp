// The print job's seams to the rest of the program: the events of its runs, as a listener and the time-lapse
// recorder's record see them for each way a run ends, and the machine it is handed, which alone gets the
// feed and heater requests.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "print/klprintcompanions.h"
#include "printenginefixture.h"
#include "print/printevents.h"
#include "print/printmachine.h"
#include "storeparams.h"
#include "timelapse/klvideocapture.h"
#include "print/machineclaim.h"

namespace {

// Every event of every run, as text; light-off reports and move ends depend on the board's timing and are
// only counted.
class RecordingListener : public PrintRunListener {
public:
    void runStarted(int layers) override { add("started " + QString::number(layers)); }
    void platformHomed() override { add("homed"); }
    void layerShown(int shown) override { add("shown " + QString::number(shown)); }
    void exposureOver() override {}
    void layerMoveOver() override { ++moveEnds; }
    void finalRise(bool rising) override { add(rising ? "rising" : "risen"); }
    void runEnded(PrintRunEnd how, bool homed) override {
        const char *name = how == PrintRunEnd::Finished ? "finished" : how == PrintRunEnd::Failed ? "failed" : "interrupted";
        add(QString("ended ") + name + (homed ? " homed" : ""));
    }

    QStringList events() {
        std::lock_guard<std::mutex> hold(lock);
        return list;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        list.clear();
        moveEnds = 0;
    }
    std::atomic<int> moveEnds{0};

private:
    void add(const QString &event) {
        std::lock_guard<std::mutex> hold(lock);
        list << event;
    }
    std::mutex lock;
    QStringList list;
};

RecordingListener &recording() {
    static RecordingListener listener;
    printevents::subscribe(&listener);  // listeners live as long as the process
    return listener;
}

class PrintRunEventsTest : public PrintEngineTest {};

TEST_F(PrintRunEventsTest, EachWayARunEndsIsToldToListenersAndTheRecorder) {
    struct Case {
        const char *name;
        std::function<std::string(const std::string &)> answer;
        bool stopAtThirdLayer;
        int status;
        QStringList events;
        bool recorderAskedToEnd;  // a finished print's recorder ends by itself on the final status
        int layersShown;
    };
    auto ok = [](const std::string &text) { return text.substr(0, text.find(' ')) + "_OK"; };
    const QStringList started{"started 6", "homed"};
    const Case cases[] = {
        {"every layer printed", ok, false, 2,
         started + QStringList{"shown 1", "shown 2", "shown 3", "shown 4", "shown 5", "shown 6", "rising", "risen",
                               "ended finished homed"},
         false, 6},
        {"the board refuses the third layer",
         [ok, layers = std::make_shared<int>(0)](const std::string &text) {
             return text.rfind("M678 ", 0) == 0 && ++*layers == 3 ? std::string("M678_ERR") : ok(text);
         },
         false, 3, started + QStringList{"shown 1", "shown 2", "ended failed homed"}, true, 2},
        {"the platform never reports its position",
         [ok](const std::string &text) { return text == "M114" ? std::string() : ok(text); }, false, 3,
         QStringList{"started 6", "ended failed"}, true, 0},
        {"stopped at the third layer", ok, true, 4,
         started + QStringList{"shown 1", "shown 2", "shown 3", "risen", "ended interrupted homed"}, true, 3},
    };
    RecordingListener &listener = recording();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KLController::quitPrint();
        SetUp();
        KLPrintFileBase::Timing t = KLPrintFileBase::timing();
        t.positionMarginMs = 300;
        KLPrintFileBase::setTiming(t);
        // The third layer's move waits at the board until the stop is on its way.
        auto gate = std::make_shared<std::atomic<bool>>(!c.stopAtThirdLayer);
        ScriptedBoard board([answer = c.answer, gate, layers = std::make_shared<int>(0)](const std::string &text) {
            if (text.rfind("M678 ", 0) == 0 && ++*layers == 3) {
                while (!*gate) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            return answer(text);
        });
        auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
        port->setReplyWaitMs(20);
        setPrinterSerial(port);
        listener.clear();
        g_video_pthread_eixt = false;
        g_KlVideoPara.nCurLayer = -1;

        ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile(), false));
        if (c.stopAtThirdLayer) {
            pumpUntil([&] { return board.frames().filter(QRegularExpression("^M678 ")).size() == 3; }, 15000);
            KLController::wantStopPrint();
            KLController::okStopPrint();
            pumpUntil([] { return g_printStatus == 5; }, 5000);  // the stop confirmed, the loop not yet at its check
            *gate = true;
        }
        pumpUntil([&] { return listener.events().filter(QRegularExpression("^ended")).size() == 1; }, 15000);
        pumpUntil([&] { return g_printStatus == c.status && machineBusyNumber() == 0; }, 5000);

        EXPECT_EQ(listener.events(), c.events) << listener.events().join(", ").toStdString();
        EXPECT_GE(listener.moveEnds.load(), c.layersShown);
        EXPECT_EQ(g_printStatus.load(), c.status);
        // The recorder's record, filled by its own subscription.
        EXPECT_EQ(g_KlVideoPara.nTotalLayer.load(), 6);
        EXPECT_EQ(g_KlVideoPara.nCurLayer.load(), c.layersShown == 0 ? -1 : c.layersShown);
        EXPECT_FALSE(g_KlVideoPara.bDoMoveUp.load());
        EXPECT_EQ(g_video_pthread_eixt.load(), c.recorderAskedToEnd);
        KLController::quitPrint();
        setPrinterSerial(nullptr);
    }
    g_video_pthread_eixt = false;
}

// What the job asks of its machine, in order; the level drops once the feed-back runs.
class RecordingMachine : public PrintMachine {
public:
    void setAutoFeed(bool on) override { add(on ? "feed on" : "feed off"); }
    void setAutoFeedBack() override {
        feedBack = true;
        add("feed back");
    }
    void setPreHeat(bool on) override { add(on ? "heat on" : "heat off"); }
    void setPreHeatValue(int degrees) override { add("heat to " + QString::number(degrees)); }
    QString preHeatCurValue() override { return QString(); }
    int liquidLevelStatus() override { return feedBack ? 0 : 1; }
    void addPrintedTime(double) override { add("printed time"); }

    QStringList calls() {
        std::lock_guard<std::mutex> hold(lock);
        return list;
    }

private:
    void add(const QString &call) {
        std::lock_guard<std::mutex> hold(lock);
        list << call;
    }
    std::atomic<bool> feedBack{false};
    std::mutex lock;
    QStringList list;
};

TEST_F(PrintRunEventsTest, AJobDrivesTheMachineItIsHanded) {
    storeParams({{"AutoFeedSwitch", true}, {"LiquidCheckTime", 10}, {"FeedModuleCheckTime", 60},
                 {"LiquidFeedBackCheckTime", 10}});
    auto board = startBoard();
    REQUIRE_SIM(*board);
    RecordingMachine machine;
    const std::string path = writeSpecFile();
    // The claim the facade takes as it selects a file.
    ASSERT_TRUE(claimMachine(MachineOwner::Print, BusyState::Printing));
    auto job = std::make_unique<KLPrintFileKldlpv4>(QString::fromStdString(path), readPrintParamater(), false);
    job->setMachine(machine);
    bool parsed = false;
    QObject::connect(job.get(), &KLPrintStateTree::sigPrintFileParseSuccessed, [&parsed](bool ok) { parsed = ok; });
    job->runTask([&job, path] { job->parsePrintFile(QString::fromStdString(path)); });
    pumpUntil([&] { return parsed; }, 5000);
    ASSERT_TRUE(parsed);
    job->startPrint();
    pumpUntil([&] { return g_printStatus == 2 && g_printEndedFlag && machine.calls().size() == 3; }, 15000);

    EXPECT_EQ(g_printStatus.load(), 2);
    EXPECT_EQ(m678(*board).size(), static_cast<int>(jobFile.centroids.size()));
    // The feed before homing (the level is up at once); after the last layer the feed-back, watched until the
    // level drops, and the print's time into the maintenance hours, in either order.
    QStringList calls = machine.calls();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.takeFirst(), "feed on");
    calls.sort();
    EXPECT_EQ(calls, (QStringList{"feed back", "printed time"})) << machine.calls().join(", ").toStdString();
    // None of it went to the board the facade drives.
    EXPECT_TRUE(board->frames().filter(QRegularExpression("^M107")).isEmpty()) << board->frames().join('\n').toStdString();

    job->stopAndWait();
    job.reset();
    // The resin check this print started ends at its next look.
    storeParams({{"LiquidCheckTime", 0}});
    if (QThread *check = g_liquidCheck.load()) {
        EXPECT_TRUE(check->wait(10000));
    }
}

}  // namespace
