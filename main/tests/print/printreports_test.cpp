// Print records of whole prints against the motion-board simulator and the fake cloud: the local print record
// once the file parsed, one report per finished, failed and ended print, posted in order without losing one,
// the print time on a virtual clock (pauses not counted) and the printed hours in the maintenance counters.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "fakecloud.h"
#include "print/klprintstatus.h"
#include "config/maintainset.h"
#include "printenginefixture.h"
#include "virtualclock.h"

namespace {

const char kLocalPrint[] = "/api/klw/v2/device/user/localPrint";
const char kReport[] = "/api/klw/v2/device/user/printStopReport";

bool printedTo(int layer) { return readPrintFileData().CurrentLayer >= static_cast<uint32_t>(layer); }

QJsonObject bodyOf(const QJsonObject &request) {
    return QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object();
}

class PrintReportTest : public PrintEngineTest {
protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        ASSERT_TRUE(cloud.start()) << "the fake cloud did not start";
        cloud.writeMachineJson();
        // In the store: a print refills the parameters from it.
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("TorveMachine", "T9");
        creatPrintParamaterFromFile();
        g_printFileType = 0;
    }

    // Selects a file chosen on the printer and waits for its check; the job's record after the check.
    PrintFileData select(const char *name) {
        const std::string path = writeSpecFile(name);
        EXPECT_TRUE(KLController::selectPrintFile(path, false));
        // The screen's record learns of the success in the same entry that decides the print id.
        auto entered = [] { return KLPrintStatus::getInstance()->getPrintUiStateData().parseSucceeded; };
        pumpUntil(entered, 5000);
        EXPECT_TRUE(entered());
        return readPrintFileData();
    }
    QJsonObject expectedLocalRecord(const PrintFileData &d) const {
        return QJsonObject{{"printer", QJsonObject{{"name", "T9"}, {"type", 2}}},
                           {"localPrintId", d.PrintId},
                           {"fileName", QString::fromStdString(d.FileName)},
                           {"type", 2},
                           {"printTime", d.PrintRemainingTime},
                           {"filamentLen", 4.5},
                           {"layerCount", d.SliceLayerCount}};
    }
    bool reported(int count = 1) { return cloud.requests(kReport).size() >= count; }

    FakeCloud cloud{root};
};

TEST_F(PrintReportTest, EachPrintPostsItsRecordAndOneReport) {
    enum End { Finish, Fail, Stop };
    struct Row {
        const char *name;
        const char *file;
        size_t layers;
        QStringList board;
        bool holdRecord;  // the cloud holds the local record's answer until the print has ended
        End end;
        qint64 printingMs;  // virtual time that passes while printing
        int state;          // of the report
        int finalStatus;
    };
    const std::vector<Row> rows = {
        {"finished, its report asked for while the record waits", "finished.kldlpv4", 6, {}, true, Finish, 5000, 2, 2},
        {"failed with no time counted: time and volume left out", "failed.kldlpv4", 8, {"--silent-after", "12"}, false,
         Fail, 0, 2, 3},
        {"ended by the user after the first layer", "ended.kldlpv4", 10, {}, false, Stop, 7000, 4, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        VirtualClock clock(false);
        cloud.clearRequests();
        cloud.clearRoutes();
        if (r.holdRecord) {
            cloud.route(kLocalPrint, QJsonObject{{"until", "record"}, {"body", R"({"code":0})"}});
        }
        jobFile.centroids.assign(r.layers, 20);
        auto board = startBoard(r.board);
        REQUIRE_SIM(*board);
        const PrintFileData parsed = select(r.file);
        ASSERT_EQ(parsed.FileName, r.file);
        ASSERT_TRUE(parsed.PrintId.startsWith("local_"));

        // The record of this job, posted after the check, before anything is printed.
        ASSERT_TRUE(waitUntil([&] { return !cloud.requests(kLocalPrint).isEmpty(); }, 5000));
        EXPECT_EQ(compactJson(bodyOf(cloud.requests(kLocalPrint).first())), compactJson(expectedLocalRecord(parsed)));

        KLController::startPrint();
        pumpUntil([] { return g_printStatus == 1; }, 3000);
        clock.advance(r.printingMs);
        if (r.end == Stop) {
            pumpUntil([] { return readPrintFileData().PrintStart; }, 10000);
            KLController::wantStopPrint();
            pumpUntil([] { return g_printStatus == 7; }, 5000);
            KLController::okStopPrint();
        }
        pumpUntil([&r] { return g_printStatus == r.finalStatus; }, 15000);
        ASSERT_EQ(g_printStatus.load(), r.finalStatus);
        if (r.holdRecord) {
            pumpUntil([] { return false; }, 300);
            EXPECT_FALSE(reported());  // asked for, waiting behind the record
            cloud.release("record");
        }
        ASSERT_TRUE(waitUntil([this] { return reported(); }, 15000));
        pumpUntil([] { return false; }, 300);

        const QList<QJsonObject> all = cloud.requests();
        ASSERT_EQ(all.size(), 2);
        EXPECT_EQ(all[0].value("path").toString(), kLocalPrint);
        EXPECT_EQ(all[1].value("path").toString(), kReport);
        QJsonObject report{{"printId", parsed.PrintId}, {"state", r.state}};
        if (r.printingMs > 0) {
            report.insert("timeSpent", static_cast<int>(r.printingMs / 1000));
        }
        EXPECT_EQ(compactJson(bodyOf(all[1])), compactJson(report));  // below one millilitre of resin: no "filamentRealVolume"
        KLController::quitPrint();
        // The silent board never reports its platform at rest, which keeps the machine held: the next row
        // starts on a free one.
        resetMachineClaimForTests();
    }
}

TEST_F(PrintReportTest, PausedMinutesAreNotCountedAndPrintedHoursReachMaintenance) {
    VirtualClock clock(false);
    MaintainSet::getInstance()->startUpCheck();
    MaintainConfigInfo before;
    MaintainSet::getInstance()->parseMaintainConfigFile(before);
    MaintainSet::getInstance()->forgetPrintedTimeForTests();

    jobFile.centroids.assign(8, 20);
    auto board = startBoard();
    REQUIRE_SIM(*board);
    select("hour.kldlpv4");
    KLController::startPrint();
    pumpUntil([] { return g_printStatus == 1; }, 3000);
    clock.advance(3600 * 1000);
    pumpUntil([] { return printedTo(2); }, 10000);
    KLController::pausePrint();
    pumpUntil([] { return g_printStatus == 5; }, 5000);
    ASSERT_EQ(g_printStatus.load(), 5);
    clock.advance(5 * 60 * 1000);
    KLController::startPrint();
    pumpUntil([] { return g_printStatus == 1; }, 3000);
    clock.advance(10 * 1000);
    pumpUntil([] { return g_printStatus == 2; }, 15000);
    ASSERT_EQ(g_printStatus.load(), 2);
    ASSERT_TRUE(waitUntil([this] { return reported(); }, 15000));

    EXPECT_EQ(readPrintFileData().PrintUsedTime, 3610);
    EXPECT_EQ(bodyOf(cloud.requests(kReport).first()).value("timeSpent").toInt(), 3610);
    // The ticker stopped with the print.
    clock.advance(100 * 1000);
    EXPECT_EQ(PrintTimeTicker::instance().usedSeconds(), 3610);

    MaintainConfigInfo after;
    MaintainSet::getInstance()->parseMaintainConfigFile(after);
    EXPECT_EQ(after.releaseFilmTimeLeft, before.releaseFilmTimeLeft - 1);
    EXPECT_EQ(after.airFilterTimeLeft, before.airFilterTimeLeft - 1);
    EXPECT_EQ(after.feedSystemTimeLeft, before.feedSystemTimeLeft - 1);
    // The 10 s over the hour wait for the next print: 3590 s more make the second hour.
    MaintainSet::getInstance()->addPrintedTime(3590 * 1000.0);
    MaintainSet::getInstance()->parseMaintainConfigFile(after);
    EXPECT_EQ(after.releaseFilmTimeLeft, before.releaseFilmTimeLeft - 2);
}

}  // namespace
