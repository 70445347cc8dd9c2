// The print-file transfer service against the fake cloud: each download outcome reaches the poll as its
// events, the end event taken once; a report without a total makes no percentage; an import's end is
// reported until its report is taken away.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <vector>

#include "fakecloud.h"
#include "network/httpurlfiledown.h"
#include "network/downloadtestsupport.h"
#include "print/printfiletransfer.h"
#include "testsupport.h"

namespace {

const char kTarget[] = "/mnt/UDISK/model.kldlpv4";

class PrintFileTransferTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        cloud.serveFile("m.kldlpv4", patternBytes(200000));
        QDir().mkpath(QString::fromStdString(root.path("/mnt/UDISK")));
        QDir().mkpath(QString::fromStdString(root.path("/mnt/exUDISK")));
    }
    void TearDown() override {
        PrintFileTransfer::instance().endDownload(5000);
        PrintFileTransfer::instance().endImport(5000);
    }
    // Polls as the screen does until an end event; every kind seen, in order, repeats folded.
    static std::vector<PrintFileDownloadEvent::Kind> pollToEnd(int &lastProgress) {
        std::vector<PrintFileDownloadEvent::Kind> kinds;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            const PrintFileDownloadEvent e = PrintFileTransfer::instance().takeDownloadEvent();
            if (e.kind != PrintFileDownloadEvent::None && (kinds.empty() || kinds.back() != e.kind)) {
                kinds.push_back(e.kind);
            }
            if (e.kind == PrintFileDownloadEvent::Progress) {
                lastProgress = e.progress;
            }
            if (e.kind == PrintFileDownloadEvent::Failed || e.kind == PrintFileDownloadEvent::Finished) {
                break;
            }
            QThread::msleep(5);
        }
        return kinds;
    }
};

TEST_F(PrintFileTransferTest, DownloadOutcomesReachThePollOnce) {
    using K = PrintFileDownloadEvent::Kind;
    struct Row {
        const char *name;
        QJsonObject route;
        K end;
        int stateAfter;
        bool stored;
    };
    const Row rows[] = {
        {"served", {{"file", "m.kldlpv4"}}, K::Finished, 3, true},
        {"not found", {{"status", 404}, {"body", "no such model"}}, K::Failed, 0, false},
        {"no length", {{"file", "m.kldlpv4"}, {"length", false}}, K::Finished, 3, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        cloud.route("/m", row.route);
        PrintFileTransfer &t = PrintFileTransfer::instance();
        t.startDownload(cloud.http("/m"), kTarget);
        EXPECT_EQ(t.downloadState(), 1);
        ASSERT_NE(m_pDownloadManager, nullptr);
        int progress = -1;
        // Percentages may come first, as fast as the poll sees them; the end comes once, last.
        const std::vector<K> kinds = pollToEnd(progress);
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.back(), row.end);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), row.end), 1);
        EXPECT_EQ(t.downloadState(), row.stateAfter);
        EXPECT_EQ(t.takeDownloadEvent().kind, K::None) << "the end is taken once";
        EXPECT_EQ(QFile::exists(QString::fromStdString(root.path(kTarget))), row.stored);
        t.endDownload(5000);
        EXPECT_EQ(m_pDownloadManager, nullptr);
        EXPECT_EQ(t.downloadState(), 0);
        root.remove(kTarget);
    }
}

// While the server has not answered yet: a report with a total is one percentage, taken once; one without a
// total makes none.
TEST_F(PrintFileTransferTest, ProgressReportsArePercentagesTakenOnce) {
    cloud.route("/m", {{"file", "m.kldlpv4"}, {"delay", 1}});
    PrintFileTransfer &t = PrintFileTransfer::instance();
    t.startDownload(cloud.http("/m"), kTarget);
    ASSERT_NE(m_pDownloadManager, nullptr);
    emit m_pDownloadManager->signalDownloadProcess(5000, 0);
    emit m_pDownloadManager->signalDownloadProcess(5000, -1);
    EXPECT_EQ(t.takeDownloadEvent().kind, PrintFileDownloadEvent::None);
    emit m_pDownloadManager->signalDownloadProcess(50, 200);
    const PrintFileDownloadEvent e = t.takeDownloadEvent();
    EXPECT_EQ(e.kind, PrintFileDownloadEvent::Progress);
    EXPECT_EQ(e.progress, 25);
    EXPECT_EQ(t.takeDownloadEvent().kind, PrintFileDownloadEvent::None);
    int progress = -1;
    EXPECT_EQ(pollToEnd(progress).back(), PrintFileDownloadEvent::Finished);
}

TEST_F(PrintFileTransferTest, AnImportsEndIsReportedUntilItsReportIsTaken) {
    writeJobFile(root.path("/mnt/exUDISK/boat.kldlpv4"), JobFile{});
    PrintFileTransfer &t = PrintFileTransfer::instance();
    t.startImport("/mnt/exUDISK/boat.kldlpv4");
    QElapsedTimer clock;
    clock.start();
    UsbImportStatus s;
    while (clock.elapsed() < 20000) {
        s = t.importStatus();
        if (s.present && (s.state == UsbImportStatus::Finished || s.state == UsbImportStatus::Failed)) {
            break;
        }
        QThread::msleep(5);
    }
    // Our writer's file carries no checksum the import accepts: the end it reports is the failure.
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.state, UsbImportStatus::Failed);
    EXPECT_FALSE(root.exists("/mnt/UDISK/boat.kldlpv4"));
    t.forgetImport();
    EXPECT_FALSE(t.importStatus().present);
    t.endImport(5000);
}

}  // namespace
