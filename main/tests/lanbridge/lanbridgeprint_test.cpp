// The bridge's answers about a real print job: what a status request reports of it, and the answers asked
// over and over from another thread while a print runs and the screens select and quit files (meant for
// the ThreadSanitizer build as much as for the plain one).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "lanaccesscode.h"
#include "print/printenginefixture.h"
#include "lanbridge/websockettransfile.h"

namespace {

class LanBridgeDuringPrintTest : public PrintEngineTest {
protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        access = std::make_unique<LanAccessCode>(root, "9876");
        token = access->token;
        jobFile.centroids = {12, 30, 60, 45, 5, 20, 33, 41, 17, 25, 9, 14, 22, 38, 16, 27, 8, 31, 19, 44};
    }
    void TearDown() override {
        access.reset();
        KLController::setPrintFileName(QString());
        PrintEngineTest::TearDown();
    }
    std::unique_ptr<LanAccessCode> access;
    QString token;
};

// The status of a job: the remaining time goes out in whole seconds, cut toward zero.
TEST_F(LanBridgeDuringPrintTest, StatusGivesTheRemainingTimeInWholeSeconds) {
    g_printFileType = 0;  // parsed, not started
    ASSERT_TRUE(KLController::selectPrintFile(writeSpecFile("job.kldlpv4"), false));
    pumpUntil([] { return KLController::getFileParseResult(); }, 5000);
    ASSERT_TRUE(KLController::getFileParseResult());
    // The job estimates its time once the parse has been taken up; the table's values go in after that.
    pumpUntil([] { return readPrintFileData().PrintRemainingTime > 0; }, 5000);
    ASSERT_GT(readPrintFileData().PrintRemainingTime, 0);
    pumpUntil([] { return false; }, 300);
    KLController::setPrintFileName("job.kldlpv4");
    WebsocketTransFile bridge;
    const struct {
        double remainingMs;
        const char *sent;
    } cases[] = {{5999.9, "5"}, {999.9, "0"}, {0, "0"}, {60000.4, "60"}, {7200000, "7200"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remainingMs);
        editPrintFileData([&c](PrintFileData &d) {
            d.PrintRemainingTime = c.remainingMs;
            d.CurrentLayer = 3;
        });
        for (int status : {1, 5}) {
            g_printStatus = status;
            PrintStatusPara record;
            bridge.onGetPrinterStatus(record, token);
            EXPECT_EQ(record.printStatus, status);
            EXPECT_EQ(record.printRemainTime, c.sent);
            EXPECT_EQ(record.curSliceLayer, "3");
            EXPECT_EQ(record.sliceLayerCount, QString::number(jobFile.centroids.size()));
            EXPECT_EQ(record.filename, "job.kldlpv4");
        }
    }
    g_printStatus = 2;
}

TEST_F(LanBridgeDuringPrintTest, StatusAndPauseRequestsRaceThePrintAndTheScreens) {
    auto board = startBoard();
    REQUIRE_SIM(*board);
    const std::string job = writeSpecFile("job.kldlpv4");
    const std::string other = writeSpecFile("other.kldlpv4");
    WebsocketTransFile bridge;
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::atomic<int> pauses{0};
    std::thread lan([&] {
        while (!stop) {
            PrintStatusPara record;
            bridge.onGetPrinterStatus(record, token);
            int state = 0;
            bridge.onGetPrintState(state, token, true);
            bridge.onGetFilePrintState(state, token, true);
            if (++asked % 40 == 0 && pauses < 6) {
                bridge.onPause(state, token);  // pauses a running print, resumes a paused one
                pauses += state == 1 ? 1 : 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    ASSERT_TRUE(KLController::selectPrintFile(job, false));  // starts once parsed
    KLController::setPrintFileName("job.kldlpv4");
    pumpUntil([] { return g_printStatus == 1; }, 5000);
    // The print goes on, paused and resumed now and then, until it is done; left paused, it is resumed.
    bool resumed = false;
    pumpUntil(
        [&] {
            if (pauses >= 6 && g_printStatus == 5 && !resumed) {
                resumed = true;
                KLController::sltIotPausePrint();
            }
            return g_printStatus == 2;
        },
        90000);
    EXPECT_EQ(g_printStatus.load(), 2);
    EXPECT_GE(pauses.load(), 2);  // at least one pause and its resume
    KLController::quitPrint();
    KLController::setPrintFileName(QString());

    // The screens select and quit files while the questions go on.
    g_printFileType = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(KLController::selectPrintFile(i % 2 == 0 ? other : job, false));
        KLController::setPrintFileName("other.kldlpv4");
        pumpUntil([] { return KLController::getFileParseResult(); }, 5000);
        KLController::quitPrint();
        KLController::setPrintFileName(QString());
    }
    stop = true;
    lan.join();
    EXPECT_GT(asked.load(), 100);
}

}  // namespace
