// The resin-temperature and resin-level checks and the delayed pre-heat switch-off on a virtual clock: when
// they warn, when they switch the heater or the feed off (the command in the motion-board simulator's log),
// and when they leave them on.
#include <gtest/gtest.h>

#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "motion/autofeed.h"
#include "print/klprintcompanions.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "motionboardsim.h"
#include "config/printparamater.h"
#include "config/printrecord.h"
#include "tempdevroot.h"
#include "config/usercustominfo.h"
#include "virtualclock.h"
#include "waituntil.h"

namespace {

enum class Check { Temperature, Level, KeepTime };

// The reading store of the feed controllers. The rows' boards report no temperature, so the test fills it.
struct TemperatureReading : KLAutoFeedBase {
    using KLAutoFeedBase::setTemperatureValue;
};

const char kHeaterOff[] = "M105 T OFF";
const char kFeedOff[] = "M107 P1 S0";

struct Row {
    const char *name;
    Check check;
    std::function<void(PrintParamater &)> params;
    const char *temperature;  // the reading the temperature check gets
    // Things that happen at virtual times while the thread runs (reading changes, prints starting).
    std::function<void(VirtualClock &)> script;
    bool printEnded;
    qint64 endsAtMs;  // virtual time from the start at which the thread ends
    int warnings;
    int heaterOff;  // "M105 T OFF" frames
    int feedOff;    // "M107 P1 S0" frames
};

void modules(PrintParamater &p, uint32_t warnMinutes, uint32_t offMinutes) {
    p.TempCheckTime = warnMinutes;
    p.PreModuleCheckTime = offMinutes;
    p.LiquidCheckTime = warnMinutes;
    p.FeedModuleCheckTime = offMinutes;
}

void setTemperatureAt(VirtualClock &clock, qint64 ms, const char *text) {
    clock.at(ms, [text] { TemperatureReading::setTemperatureValue(text); });
}

// A print loop starting during the keep time, followed by a check thread of that print (which clears the
// start flag when it starts; its module time of 0 lets it end at once).
void printStartsAt(VirtualClock &clock, qint64 ms) {
    clock.at(ms, [] {
        markPrintLoopStarted();
        editPrintParamater([](PrintParamater &p) { p.FeedModuleCheckTime = 0; });
        LiquidCheck *check = g_liquidCheck.load();
        check->start();
        check->wait();
    });
}

class PrintChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        createPrintCheckThreads();
        // Companions that earlier tests left running end first, on a clock of their own, so that they move no
        // row's time: nothing is good any more and the print has ended.
        {
            VirtualClock drain;
            setPrinterSerial(nullptr);
            TemperatureReading::setTemperatureValue("0");
            g_liquidLevelStatus = false;
            g_printEndedFlag = true;
            for (QThread *t : std::initializer_list<QThread *>{g_preHeatCheck, g_liquidCheck, g_deleayClosePreHeat}) {
                ASSERT_TRUE(t->wait(30000));
            }
        }
        savedCustom = g_userCustomInfo;
        g_userCustomInfo.isCustom = true;
        g_userCustomInfo.tempCheckTip = true;
        g_userCustomInfo.liquidStatusTip = true;
    }
    void TearDown() override {
        setPrinterSerial(nullptr);
        g_userCustomInfo = savedCustom;
        g_printEndedFlag = false;
        TemperatureReading::setTemperatureValue(QString());
        writePrintParamater(PrintParamater());
    }

    // Runs a row's check to its end. With record, a print runs whose record is the machine's parameters with
    // record's changes laid over them.
    void runRow(const Row &r, const std::function<void(PrintParamater &)> &record) {
        SimBoard board(0.001, {"--level", "0", "--temperature", ""});
        REQUIRE_SIM(board);
        auto port = std::make_shared<KLSerialControl>(board.pty(), 115200);
        port->setReplyWaitMs(20);
        setPrinterSerial(port);
        g_liquidLevelStatus = false;
        writePrintParamater(PrintParamater());
        editPrintParamater([&r](PrintParamater &p) {
            p.PreHeatTemperature = 30;
            r.params(p);
        });
        TemperatureReading::setTemperatureValue(r.temperature ? r.temperature : "");
        g_printEndedFlag = r.printEnded;
        std::unique_ptr<printrecord::Attachment> print;
        if (record) {
            PrintParamater own = readPrintParamater();
            record(own);
            print = std::make_unique<printrecord::Attachment>([own] { return own; });
            printrecord::setRunning(true);
        }

        VirtualClock clock;
        if (r.script) {
            r.script(clock);
        }
        int warnings = 0;
        QThread *thread = nullptr;
        QMetaObject::Connection counted;
        const qint64 start = clock.now() / 1000;
        if (r.check == Check::Temperature) {
            PreHeatCheck *c = g_preHeatCheck.load();
            c->setStartTime(start);
            counted = QObject::connect(c, &PreHeatCheck::sigTempCheckStatus, [&warnings] { ++warnings; });
            c->start();
            thread = c;
        } else if (r.check == Check::Level) {
            LiquidCheck *c = g_liquidCheck.load();
            c->setStartTime(start);
            counted = QObject::connect(c, &LiquidCheck::sigLiquidStatus, [&warnings] { ++warnings; });
            c->start();
            thread = c;
        } else {
            g_deleayClosePreHeat.load()->requestSwitchOff();
            thread = g_deleayClosePreHeat.load();
        }
        // A guard against a hang, not a time limit: a ten-minute row is some 3000 steps of the virtual clock,
        // each a yield, which a busy machine answers by giving the processor away for milliseconds.
        const bool ended = thread->wait(300000);
        QObject::disconnect(counted);
        ASSERT_TRUE(ended) << "still running at virtual ms " << clock.elapsedMs();
        EXPECT_EQ(clock.elapsedMs(), r.endsAtMs);
        EXPECT_EQ(warnings, r.warnings);

        // The thread has ended: a question sent now reaches the board after every command it sent.
        const int before = static_cast<int>(board.frames().count("M114"));
        port->SendMsgToSerial("M114 ");
        ASSERT_TRUE(waitUntil([&] { return board.frames().count("M114") > before; }));
        EXPECT_EQ(board.frames().count(kHeaterOff), r.heaterOff);
        EXPECT_EQ(board.frames().count(kFeedOff), r.feedOff);
        setPrinterSerial(nullptr);
        // A switch-off's reply watcher holds the port for a few rounds more. The row ends once it has let go:
        // a watcher still running when the program exits reads what the exit is tearing down.
        EXPECT_TRUE(waitUntil([&] { return port.use_count() == 1; })) << "the reply watcher still holds the port";
    }

    TempDeviceRoot root;  // every device path of the facade lands here
    UserCustomInfo savedCustom;
};

TEST_F(PrintChecksTest, WarningsAndSwitchOffOnTheirTimes) {
    const qint64 min = 60'000;
    const std::vector<Row> rows = {
        {"heater off ten minutes after the start, a warning every three minutes", Check::Temperature,
         [](PrintParamater &p) { modules(p, 3, 10); }, "15", {}, false, 10 * min, 3, 1, 0},
        {"QV58P never warns but still switches off", Check::Temperature,
         [](PrintParamater &p) {
             modules(p, 3, 10);
             p.TorveMachine = "QV58P";
         },
         "15", {}, false, 10 * min, 0, 1, 0},
        {"above 60 degrees is not a good temperature", Check::Temperature,
         [](PrintParamater &p) { modules(p, 3, 10); }, "65", {}, false, 10 * min, 3, 1, 0},
        {"a good temperature until 2 minutes moves the switch-off to 12", Check::Temperature,
         [](PrintParamater &p) { modules(p, 3, 10); }, "35",
         [](VirtualClock &c) { setTemperatureAt(c, 2 * min, "15"); }, false, 12 * min, 3, 1, 0},
        {"an empty reading keeps the last good value", Check::Temperature,
         [](PrintParamater &p) { modules(p, 3, 10); }, "35",
         [](VirtualClock &c) {
             setTemperatureAt(c, 2 * min, "");
             setTemperatureAt(c, 4 * min, "15");
         },
         false, 14 * min, 3, 1, 0},
        {"print ended: the first warning time ends the check, heater left on", Check::Temperature,
         [](PrintParamater &p) { modules(p, 3, 10); }, "15", {}, true, 3 * min, 0, 0, 0},
        {"feed off ten minutes after the start, a warning every three minutes", Check::Level,
         [](PrintParamater &p) { modules(p, 3, 10); }, nullptr, {}, false, 10 * min, 3, 0, 1},
        {"QV58P: no level warnings, feed still off", Check::Level,
         [](PrintParamater &p) {
             modules(p, 3, 10);
             p.TorveMachine = "QV58P";
         },
         nullptr, {}, false, 10 * min, 0, 0, 1},
        {"print ended: the level check ends, feed left on", Check::Level,
         [](PrintParamater &p) { modules(p, 3, 10); }, nullptr, {}, true, 3 * min, 0, 0, 0},
        {"keep time 0: off at the first step a whole second has passed", Check::KeepTime,
         [](PrintParamater &p) { p.TempKeepTime = 0; }, nullptr, {}, false, 1000, 0, 1, 0},
        {"keep time 10: off once more than ten minutes passed", Check::KeepTime,
         [](PrintParamater &p) { p.TempKeepTime = 10; }, nullptr, {}, false, 10 * min + 1000, 0, 1, 0},
        {"a print started in the keep time keeps the heater on", Check::KeepTime,
         [](PrintParamater &p) { p.TempKeepTime = 1; }, nullptr, [](VirtualClock &c) { printStartsAt(c, 30'000); },
         false, min + 1000, 0, 0, 1},
        {"a print that ended in the keep time gets a keep time of its own", Check::KeepTime,
         [](PrintParamater &p) { p.TempKeepTime = 1; }, nullptr,
         [](VirtualClock &c) {
             printStartsAt(c, 30'000);
             c.at(40'000, [] { g_deleayClosePreHeat.load()->requestSwitchOff(); });
         },
         false, 40'000 + min + 1000, 0, 1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        runRow(r, nullptr);
    }
}

// While a print runs, the checks follow its own record (its target and times), not the machine's.
TEST_F(PrintChecksTest, ThePrintsRecordRulesWhileItRuns) {
    const qint64 min = 60'000;
    struct RecordRow {
        Row row;  // the machine's parameters: a target of 30 degrees and the row's times
        std::function<void(PrintParamater &)> record;
    };
    const std::vector<RecordRow> rows = {
        {{"heated to 10: 15 degrees is good until 2 minutes, off at 12", Check::Temperature,
          [](PrintParamater &p) { modules(p, 3, 10); }, "15",
          [](VirtualClock &c) { setTemperatureAt(c, 2 * min, "5"); }, false, 12 * min, 3, 1, 0},
         [](PrintParamater &p) { p.PreHeatTemperature = 10; }},
        {{"the print's level times: a warning every minute, feed off at 4", Check::Level,
          [](PrintParamater &p) { modules(p, 3, 10); }, nullptr, {}, false, 4 * min, 4, 0, 1},
         [](PrintParamater &p) { modules(p, 1, 4); }},
        {{"the print's keep time of 1 minute, asked for at its end", Check::KeepTime,
          [](PrintParamater &p) { p.TempKeepTime = 10; }, nullptr, {}, false, min + 1000, 0, 1, 0},
         [](PrintParamater &p) { p.TempKeepTime = 1; }},
    };
    for (const RecordRow &r : rows) {
        SCOPED_TRACE(r.row.name);
        runRow(r.row, r.record);
    }
}

}  // namespace
