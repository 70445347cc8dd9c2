// The download and import screen headless: an import from a stick (count-down, the copy, a pulled stick)
// and a download from the fake cloud's loopback HTTP listener (stored name, count-down to the print screen,
// a confirmed stop, names and addresses that would leave local storage, a stalled server, no length).
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdlib>
#include <set>

#include "fakecloud.h"
#include "filescreensfixture.h"
#include "klWidgets/printfiledownloadwidget.h"
#include "klWidgets/printfilelistcustomwidget.h"
#include "network/httpurlfiledown.h"
#include "print/printfiletransfer.h"
#include "klcontroller.h"
#include "print/klprintfilelistmanager.h"
#include "cloud/onlinemodel.h"

namespace {

using DView = PrintFileDownloadWidget::View;

// Leaving waits for a transfer at most kLeaveWaitMs; the rest is room for a loaded machine (a wait for the
// stalled transfer itself would not end at all).
constexpr qint64 kLeaveBoundMs = PrintFileDownloadWidget::kLeaveWaitMs + 3000;
// Fifty rounds of the GUI loop of about 10 ms each: a loop held by the stalled transfer would not come back.
constexpr qint64 kLoopBoundMs = 10000;

// Whether the progress ring's done mark shows in its box.
bool doneMarkShown(lv_obj_t *box) {
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(box); ++i) {
        lv_obj_t *child = lv_obj_get_child(box, static_cast<int32_t>(i));
        const void *src = lv_obj_check_type(child, &lv_img_class) ? lv_img_get_src(child) : nullptr;
        if (src != nullptr && std::string(static_cast<const char *>(src)) == "S:tickCheckIcon_white_large.png") {
            return lvtest::isShown(child);
        }
    }
    return false;
}

class FileTransferTest : public FileScreensTest {
protected:
    void TearDown() override {
        KLPrintFileListManager::setBlockObserver({});
        FileScreensTest::TearDown();
    }
    // Local print files (device paths), sorted.
    std::vector<std::string> localFiles() const {
        std::vector<std::string> out;
        for (const std::string &f : root().files()) {
            if (f.rfind("/mnt/UDISK/", 0) == 0 && f != "/mnt/UDISK/.keep") {
                out.push_back(f);
            }
        }
        return out;
    }
    // Every status text the screen showed until done() held.
    bool watchUntil(const std::function<bool()> &done, std::vector<std::string> &texts, int ms) {
        return runUntil(
            [&] {
                const std::string t = text(PrintFileDownloadWidget::view().statusLabel);
                if (BasicWidget::get_currWidget() == EN_WIDGET_PRINT_FILE_DOWNLOAD &&
                    (texts.empty() || texts.back() != t)) {
                    texts.push_back(t);
                }
                return done();
            },
            ms);
    }
};

// Import: the count-down 3, 2, 1, 0 and back to the list, or back at once by the button; the copy is then
// the only local file and equals the source.
TEST_F(FileTransferTest, ImportCountsDownAndLeavesTheCopyAsTheOnlyLocalFile) {
    for (const bool pressButton : {false, true}) {
        SCOPED_TRACE(pressButton ? "button during the count-down" : "count-down to the end");
        start();
        plugStick();
        printFile("/mnt/UDISK/old.kldlpv4", 1);
        JobFile job;
        job.centroids.assign(40, 30);
        printFile("/mnt/exUDISK/new.kldlpv4", 2, job);
        go(EN_WIDGET_MAIN);
        go(EN_WIDGET_PRINT_FILE_LIST_CUSTOM);
        BasicWidget::setSlectFileName("new.kldlpv4");
        go(EN_WIDGET_PRINT_FILE_DOWNLOAD);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_FILE_DOWNLOAD);
        EXPECT_FALSE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
        std::vector<std::string> texts;
        ASSERT_TRUE(watchUntil([] { return PrintFileDownloadWidget::view().countingDown; }, texts, 10000));
        EXPECT_TRUE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
        // The file is a few blocks, fewer than its percent steps: the whole copy still ends the ring at 100.
        EXPECT_LT(QFileInfo(QString::fromStdString(root().path("/mnt/exUDISK/new.kldlpv4"))).size(), 100 * 4096);
        EXPECT_EQ(lv_arc_get_value(PrintFileDownloadWidget::view().arc), 100);
        // The ring's middle follows: the done mark in place of a percentage.
        lv_obj_t *ringBox = lv_obj_get_parent(PrintFileDownloadWidget::view().arc);
        EXPECT_TRUE(runUntil(
            [ringBox] {
                return doneMarkShown(ringBox) &&
                       lvtest::findByText(ringBox, "0%") == nullptr;
            },
            2000));
        const uint32_t countDownStart = lv_tick_get();
        if (pressButton) {
            click(PrintFileDownloadWidget::view().button);
            ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() != EN_WIDGET_PRINT_FILE_DOWNLOAD; }, 500));
        } else {
            ASSERT_TRUE(watchUntil([] { return BasicWidget::get_currWidget() != EN_WIDGET_PRINT_FILE_DOWNLOAD; },
                                   texts, 8000));
            EXPECT_GE(lv_tick_elaps(countDownStart), 3500u);
            const std::vector<std::string> expected = {
                "Importing the model, please wait", "Import finished,#17CC5F 3s# Open the print list",
                "Import finished,#17CC5F 2s# Open the print list", "Import finished,#17CC5F 1s# Open the print list",
                "Import finished,#17CC5F 0s# Open the print list"};
            std::vector<std::string> seen;
            for (const std::string &s : texts) {
                if (s != "Checking the file, please wait") {
                    seen.push_back(s);
                }
            }
            EXPECT_EQ(seen, expected);
        }
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_FILE_LIST_CUSTOM);
        ASSERT_EQ(localFiles(), std::vector<std::string>{"/mnt/UDISK/new.kldlpv4"});
        EXPECT_EQ(root().read("/mnt/UDISK/new.kldlpv4"), root().read("/mnt/exUDISK/new.kldlpv4"));
        TearDown();
    }
}

// A stick pulled mid-copy: the failure display, the copy cancelled, and leaving waits for it at most a
// bounded time.
TEST_F(FileTransferTest, APulledStickShowsTheFailureAndLeavingIsBounded) {
    start();
    plugStick();
    root().write("/mnt/exUDISK/big.kldlpv4", std::string(4 << 20, 'x'));
    std::atomic<bool> slow{true};
    KLPrintFileListManager::setBlockObserver([&slow](qint64) {
        if (slow) {
            QThread::msleep(3);
        }
    });
    go(EN_WIDGET_MAIN);
    go(EN_WIDGET_PRINT_FILE_LIST_CUSTOM);
    BasicWidget::setSlectFileName("big.kldlpv4");
    go(EN_WIDGET_PRINT_FILE_DOWNLOAD);
    ASSERT_TRUE(runUntil([] { return lv_arc_get_value(PrintFileDownloadWidget::view().arc) > 2; }, 8000));
    pullStick();
    ASSERT_TRUE(runUntil([] { return shown(PrintFileDownloadWidget::view().failedImg); }, 15000));
    const DView v = PrintFileDownloadWidget::view();
    EXPECT_FALSE(shown(v.arc));
    EXPECT_EQ(text(v.statusLabel), "Import failed, please go back");
    EXPECT_TRUE(shown(v.button));
    EXPECT_TRUE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
    QElapsedTimer t;
    t.start();
    click(btn_return);
    ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_PRINT_FILE_LIST_CUSTOM; }, 15000));
    EXPECT_LT(t.elapsed(), kLeaveBoundMs);
    slow = false;
    EXPECT_TRUE(runUntil([&] { return localFiles().empty(); }, 15000));
}

// Progress box, name, status line and button lie on the panel in both orientations, during the count-down
// and after a failure (an empty name fails at once). TESSARON_SCREEN_PNGS: a folder for PNGs to look at.
TEST_F(FileTransferTest, TheTransferScreenFitsThePanelInBothOrientations) {
    const char *out = std::getenv("TESSARON_SCREEN_PNGS");
    struct Case {
        lv_coord_t w, h;
        std::string name;
        const char *moment;
    };
    const Case cases[] = {{320, 240, "new.kldlpv4", "done"}, {240, 320, "new.kldlpv4", "done"},
                          {320, 240, "", "failed"},          {240, 320, "", "failed"},
                          {800, 480, "new.kldlpv4", "done"}};
    for (const Case &c : cases) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(size + " " + c.moment);
        start(c.w, c.h);
        plugStick();
        printFile("/mnt/exUDISK/new.kldlpv4", 2);
        go(EN_WIDGET_MAIN);
        BasicWidget::setSlectFileName(c.name);
        go(EN_WIDGET_PRINT_FILE_DOWNLOAD);
        ASSERT_TRUE(runUntil([] {
            const DView v = PrintFileDownloadWidget::view();
            return v.countingDown || shown(v.failedImg);
        }));
        const DView v = PrintFileDownloadWidget::view();
        if (!c.name.empty()) {  // the whole copy's ring settles on its done mark
            EXPECT_TRUE(runUntil([&v] { return doneMarkShown(lv_obj_get_parent(v.arc)); }, 2000));
        }
        for (lv_obj_t *part : {c.name.empty() ? v.failedImg : v.arc, v.nameLabel, v.statusLabel, v.button}) {
            expectOnPanel(part, c.w, c.h);
        }
        if (out != nullptr) {
            kit->screen->savePng(std::string(out) + "/screen7_" + c.moment + "_" + size + ".png");
        }
        TearDown();
    }
}

class FileDownloadTest : public FileTransferTest {
protected:
    void TearDown() override {
        cloud.reset();
        FileTransferTest::TearDown();
    }
    // The bytes of a print file of our writer.
    QByteArray printFileBytes() {
        JobFile job;
        job.centroids.assign(60, 25);
        printFile("/tmp/source.kldlpv4", 1, job);
        const std::string bytes = root().read("/tmp/source.kldlpv4");
        root().remove("/tmp/source.kldlpv4");
        return QByteArray::fromStdString(bytes);
    }
    // From the detail screen (a stand-in) into the download screen for the model and address.
    void openDownload(const QString &modelName, const QString &address) {
        g_pOnlineModel = new OnlineModel(nullptr, 4);
        g_pOnlineModel->m_modelInfo = QVariantMap{{"name", modelName}};
        go(EN_WIDGET_MAIN);
        go(EN_WIDGET_KLW_MODEL_MSG);
        BasicWidget::setSlectFileName(address.toStdString());
        go(EN_WIDGET_PRINT_FILE_DOWNLOAD);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_FILE_DOWNLOAD);
    }
    std::unique_ptr<FakeCloud> cloud;
};

TEST_F(FileDownloadTest, ADownloadIsStoredUnderTheModelNameAndOpensThePrintScreen) {
    start();
    cloud = std::make_unique<FakeCloud>(root());
    ASSERT_TRUE(cloud->start());
    const QByteArray served = printFileBytes();
    cloud->serveFile("boat.kldlpv4", served);
    printFile("/mnt/UDISK/old.kldlpv4", 1);
    KLController::setPrintFileType(0);
    openDownload("Boat", cloud->http("/files/boat.kldlpv4").replace("http://", "HTTP://"));
    std::vector<std::string> texts;
    ASSERT_TRUE(watchUntil([] { return PrintFileDownloadWidget::view().countingDown; }, texts, 15000));
    const uint32_t countDownStart = lv_tick_get();
    EXPECT_EQ(text(PrintFileDownloadWidget::view().nameLabel), "Boat.kldlpv4");
    ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_CUS_PRINT; }, 8000));
    EXPECT_GE(lv_tick_elaps(countDownStart), 3500u);
    EXPECT_EQ(KLController::getPrintFileType(), 3);
    EXPECT_EQ(BasicWidget::getSlectFileName(), "Boat.kldlpv4");
    ASSERT_EQ(localFiles(), std::vector<std::string>{"/mnt/UDISK/Boat.kldlpv4"});
    EXPECT_EQ(QByteArray::fromStdString(root().read("/mnt/UDISK/Boat.kldlpv4")), served);
    // Leaving the print screen skips the download screen.
    requestReturn();
    pump(60);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_KLW_MODEL_MSG);
}

// Names and addresses that would put the file elsewhere: the file lands in local storage under a bare
// name, or the download fails before anything is written.
TEST_F(FileDownloadTest, NoNameOrAddressWritesOutsideLocalStorage) {
    struct Case {
        QString model;
        QString path;  // on the fake cloud's HTTP listener
        std::string stored;  // "" : the download fails
    };
    const Case cases[] = {
        {"../../etc/x", "/files/boat.kldlpv4", "/mnt/UDISK/x.kldlpv4"},
        {"..\\..\\etc\\y", "/files/boat.kldlpv4", "/mnt/UDISK/y.kldlpv4"},
        {"..", "/files/boat.kldlpv4", ""},
        {"Boat", "/a.b/../c", ""},
        {"Boat", "/files/boat.sh", ""},
        {"", "/files/boat.kldlpv4", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.model + " " + c.path).toStdString());
        start();
        cloud = std::make_unique<FakeCloud>(root());
        ASSERT_TRUE(cloud->start());
        cloud->serveFile("boat.kldlpv4", printFileBytes());
        cloud->serveFile("boat.sh", "echo");
        root().write("/etc/.keep", "");  // a folder a bad name could reach
        std::set<std::string> before;
        for (const std::string &f : root().files()) {
            before.insert(f);
        }
        openDownload(c.model, cloud->http(c.path));
        if (c.stored.empty()) {
            ASSERT_TRUE(runUntil([] { return shown(PrintFileDownloadWidget::view().failedImg); }, 15000));
            EXPECT_EQ(text(PrintFileDownloadWidget::view().statusLabel), "Download failed, please go back");
            click(PrintFileDownloadWidget::view().button);  // back, not on to the print screen
            EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_KLW_MODEL_MSG);
        } else {
            ASSERT_TRUE(runUntil([] { return PrintFileDownloadWidget::view().countingDown; }, 10000));
        }
        for (const std::string &f : root().files()) {
            if (before.count(f) == 0 && f.rfind("/tmp/fakecloud/", 0) != 0) {
                EXPECT_EQ(f, c.stored) << "new file";
            }
        }
        TearDown();
    }
}

// A server that stalls mid-body: the GUI loop keeps running, a confirmed stop leaves at once, and leaving
// waits for the download a bounded time.
TEST_F(FileDownloadTest, AStalledServerNeverStopsTheGuiLoop) {
    struct Case {
        const char *how;
    };
    for (const Case &c : {Case{"stop confirmed"}, Case{"another screen requested"}}) {
        SCOPED_TRACE(c.how);
        start();
        cloud = std::make_unique<FakeCloud>(root());
        ASSERT_TRUE(cloud->start());
        cloud->serveFile("big.kldlpv4", QByteArray(400000, 'b'));
        cloud->route("/files/big.kldlpv4", {{"file", "big.kldlpv4"}, {"stall_after", 100000}});
        openDownload("Big", cloud->http("/files/big.kldlpv4"));
        ASSERT_TRUE(runUntil([] { return lv_arc_get_value(PrintFileDownloadWidget::view().arc) >= 20; }, 8000));
        // Stalled: the loop goes on at its pace.
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 50; ++i) {
            pump(10);
        }
        EXPECT_LT(t.elapsed(), kLoopBoundMs);
        EXPECT_FALSE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
        t.restart();
        if (std::string(c.how) == "stop confirmed") {
            click(PrintFileDownloadWidget::view().button);
            ASSERT_NE(PrintFileDownloadWidget::view().stopBox, nullptr);
            clickText("Cancel");
            EXPECT_EQ(PrintFileDownloadWidget::view().stopBox, nullptr);
            EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_FILE_DOWNLOAD);
            click(PrintFileDownloadWidget::view().button);
            clickText("Confirm");
        } else {
            go(EN_WIDGET_CUS_PRINT);
        }
        ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() != EN_WIDGET_PRINT_FILE_DOWNLOAD; }, 15000));
        EXPECT_LT(t.elapsed(), kLeaveBoundMs);
        t.restart();
        for (int i = 0; i < 50; ++i) {
            pump(10);
        }
        EXPECT_LT(t.elapsed(), kLoopBoundMs);
        TearDown();
    }
}

// Without a length the body ends when the server closes: no percentage is made up on the way, and the file
// is stored all the same.
TEST_F(FileDownloadTest, ADownloadWithoutALengthShowsNoPercentage) {
    start();
    cloud = std::make_unique<FakeCloud>(root());
    ASSERT_TRUE(cloud->start());
    const QByteArray served = printFileBytes();
    cloud->serveFile("boat.kldlpv4", served);
    cloud->route("/files/boat.kldlpv4", {{"file", "boat.kldlpv4"}, {"length", false}, {"delay", 1}});
    openDownload("Boat", cloud->http("/files/boat.kldlpv4"));
    // A progress report without a total, as the downloader's signal allows.
    ASSERT_NE(m_pDownloadManager, nullptr);
    emit m_pDownloadManager->signalDownloadProcess(5000, 0);
    emit m_pDownloadManager->signalDownloadProcess(5000, -1);
    pump(300);
    EXPECT_EQ(lv_arc_get_value(PrintFileDownloadWidget::view().arc), 0);
    ASSERT_TRUE(runUntil([] { return PrintFileDownloadWidget::view().countingDown; }, 10000));
    EXPECT_EQ(QByteArray::fromStdString(root().read("/mnt/UDISK/Boat.kldlpv4")), served);
}

}  // namespace
