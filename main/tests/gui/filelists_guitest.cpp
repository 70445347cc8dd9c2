// The two file list screens headless over the real scanner and preview cache: pages of tiles with their
// previews, a stick plugged in and pulled out, where a row leads, and the scanner's notification handled on
// the GUI thread only.
#include <QElapsedTimer>

#include <cstdlib>

#include "filescreensfixture.h"
#include "fakecloud.h"
#include "klWidgets/filelistparts.h"
#include "klWidgets/printfilelistcustomwidget.h"
#include "klWidgets/printfilelistwidget.h"
#include "klcontroller.h"
#include "print/klprintfilelist.h"
#include "cloud/onlinemodel.h"
#include "config/printparamater.h"

namespace {

using View46 = PrintFileListCustomWidget::View;

std::vector<std::string> tileNames(const View46 &v) {
    std::vector<std::string> names;
    for (lv_obj_t *t : v.tiles) {
        names.push_back(PrintFileListCustomWidget::tileName(t));
    }
    return names;
}

std::vector<std::string> rowNames(const PrintFileListWidget::View &v) {
    std::vector<std::string> names;
    for (lv_obj_t *row : v.rows) {
        names.push_back(lvtest::shownText(lv_obj_get_child(row, 1)));
    }
    return names;
}

class FileListScreensTest : public FileScreensTest {
protected:
    // Shows a list screen and waits until it shows the expected names (the scanner's first scan may
    // rebuild it once, since the list published last came from an earlier root).
    bool openList(EnumWidget screen, const std::vector<std::string> &expected) {
        go(EN_WIDGET_MAIN);
        go(screen);
        return runUntil([&] { return shownNames(screen) == expected; }, 15000);
    }
    std::vector<std::string> shownNames(EnumWidget screen) {
        if (BasicWidget::get_currWidget() != screen) {
            return {};
        }
        return screen == EN_WIDGET_PRINT_FILE_LIST ? rowNames(PrintFileListWidget::view())
                                                   : tileNames(PrintFileListCustomWidget::view());
    }
    // The file's preview as PIL sees it: true when it is a PNG of the preview's size.
    bool previewIsPng(const std::string &pngDevicePath, const JobFile &job) {
        return runPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                         "sys.exit(0 if im.format == 'PNG' and im.size == (int(sys.argv[2]), int(sys.argv[3])) "
                         "else 1)",
                         {root().path(pngDevicePath), std::to_string(job.previewWidth),
                          std::to_string(job.previewHeight)}) == 0;
    }
};

TEST_F(FileListScreensTest, FiveLocalFilesMakeTwoPagesOfTilesWithTheirPreviews) {
    start();
    JobFile job;
    job.previewWidth = 40;
    job.previewHeight = 30;
    for (int i = 1; i <= 5; ++i) {
        printFile("/mnt/UDISK/f" + std::to_string(i) + ".kldlpv4", i, job);
    }
    ASSERT_TRUE(openList(EN_WIDGET_PRINT_FILE_LIST_CUSTOM,
                         {"f5.kldlpv4", "f4.kldlpv4", "f3.kldlpv4", "f2.kldlpv4"}));
    View46 v = PrintFileListCustomWidget::view();
    for (lv_obj_t *tile : v.tiles) {
        const std::string base = PrintFileListCustomWidget::tileName(tile).substr(0, 2);
        EXPECT_EQ(PrintFileListCustomWidget::tilePicture(tile), "S:../../../../tmp/preivew/" + base + ".png");
        EXPECT_TRUE(previewIsPng("/tmp/preivew/" + base + ".png", job)) << base;
    }
    EXPECT_FALSE(shown(v.placeholder));
    ASSERT_TRUE(shown(v.pageDown));
    click(v.pageDown);
    v = PrintFileListCustomWidget::view();
    EXPECT_EQ(tileNames(v), std::vector<std::string>{"f1.kldlpv4"});
    EXPECT_TRUE(shown(v.pageUp));
    click(v.pageUp);
    EXPECT_EQ(tileNames(PrintFileListCustomWidget::view()).size(), 4u);
}

TEST_F(FileListScreensTest, NoFileShowsThePlaceholderAndOnePage) {
    start();
    go(EN_WIDGET_MAIN);
    go(EN_WIDGET_PRINT_FILE_LIST_CUSTOM);
    ASSERT_TRUE(runUntil([] { return KLPrintFileListRefresh::getPrintFileList().isEmpty(); }, 15000));
    ASSERT_TRUE(runUntil([] { return shown(PrintFileListCustomWidget::view().placeholder); }, 15000));
    const View46 v = PrintFileListCustomWidget::view();
    EXPECT_FALSE(shown(v.pageDown));
    EXPECT_NE(lvtest::findByText(v.placeholder, "No model found"), nullptr);
}

// Plugging a stick rebuilds the screen within about a second with the stick's files after the local ones;
// one scanner lives through rebuilds and none once the screen is left.
TEST_F(FileListScreensTest, PluggingAStickRebuildsWithOneScannerAndLeavingLeavesNone) {
    struct Case {
        EnumWidget screen;
    };
    for (const Case &c : {Case{EN_WIDGET_PRINT_FILE_LIST_CUSTOM}, Case{EN_WIDGET_PRINT_FILE_LIST}}) {
        SCOPED_TRACE(c.screen);
        start();
        printFile("/mnt/UDISK/local.kldlpv4", 1);
        ASSERT_TRUE(openList(c.screen, {"local.kldlpv4"}));
        EXPECT_EQ(filelists::liveScanners(), 1);
        pump(300);
        QElapsedTimer t;
        plugStick();
        printFile("/mnt/exUDISK/stick.kldlpv4", 9);
        t.start();
        ASSERT_TRUE(runUntil([&] { return shownNames(c.screen) == std::vector<std::string>{"local.kldlpv4",
                                                                                           "stick.kldlpv4"}; },
                             15000));
        // The scanner looks about once a second; a loaded machine stretches its 10 ms rounds, so the bound
        // only tells a scanner that looks again from one that does not look for seconds.
        EXPECT_LT(t.elapsed(), 5000) << "rebuilt after " << t.elapsed() << " ms";
        EXPECT_EQ(filelists::liveScanners(), 1);
        pullStick();
        ASSERT_TRUE(runUntil([&] { return shownNames(c.screen) == std::vector<std::string>{"local.kldlpv4"}; },
                             15000));
        EXPECT_EQ(filelists::liveScanners(), 1);
        click(btn_return);
        ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_MAIN; }, 15000));
        EXPECT_EQ(filelists::liveScanners(), 0);
        TearDown();
    }
}

TEST_F(FileListScreensTest, ARowLeadsToItsScreenWithTheFileSelected) {
    struct Case {
        EnumWidget list;
        std::string file;
        EnumWidget next;
        int typeAfter;  // the print-file type was 2 before the touch
    };
    const Case cases[] = {
        {EN_WIDGET_PRINT_FILE_LIST_CUSTOM, "local.kldlpv4", EN_WIDGET_CUS_PRINT, 0},
        {EN_WIDGET_PRINT_FILE_LIST_CUSTOM, "stick.kldlpv4", EN_WIDGET_PRINT_FILE_DOWNLOAD, 2},
        {EN_WIDGET_PRINT_FILE_LIST, "local.kldlpv4", EN_WIDGET_PRINT, 0},
        {EN_WIDGET_PRINT_FILE_LIST, "stick.kldlpv4", EN_WIDGET_PRINT_FILE_DOWNLOAD, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.list) + " " + c.file);
        start();
        // Screen 7 is a stand-in here: the import has tests of its own.
        addWidgeSwitchFunNode(
            g_widgeSwitchFunNodeList,
            [](WidgetsCtr *w) { g_currentWidget = new StandInScreen(w->width(), w->height()); },
            EN_WIDGET_PRINT_FILE_DOWNLOAD);
        plugStick();
        printFile("/mnt/UDISK/local.kldlpv4", 1);
        printFile("/mnt/exUDISK/stick.kldlpv4", 2);
        ASSERT_TRUE(openList(c.list, {"local.kldlpv4", "stick.kldlpv4"}));
        KLController::setPrintFileType(2);
        const auto names = shownNames(c.list);
        const int index = c.file == names[0] ? 0 : 1;
        lv_obj_t *row = c.list == EN_WIDGET_PRINT_FILE_LIST ? PrintFileListWidget::view().rows[index]
                                                            : PrintFileListCustomWidget::view().tiles[index];
        // A touch that slides off before release does nothing.
        const lv_point_t p = lvtest::centreOf(row);
        kit->screen->drag(p.x, p.y, p.x, 5);
        kit->screen->release();
        pump(60);
        EXPECT_EQ(BasicWidget::get_currWidget(), c.list);
        click(row);
        ASSERT_TRUE(runUntil([&] { return BasicWidget::get_currWidget() == c.next; }, 15000));
        EXPECT_EQ(BasicWidget::getSlectFileName(), c.file);
        EXPECT_EQ(KLController::getPrintFileType(), c.typeAfter);
        TearDown();
    }
}

// The scanner reports from its own thread: nothing is asked of the framework until the GUI loop runs.
TEST_F(FileListScreensTest, AChangedListIsHandledOnTheGuiThread) {
    for (EnumWidget screen : {EN_WIDGET_PRINT_FILE_LIST_CUSTOM, EN_WIDGET_PRINT_FILE_LIST}) {
        SCOPED_TRACE(screen);
        start();
        printFile("/mnt/UDISK/a.kldlpv4", 1);
        ASSERT_TRUE(openList(screen, {"a.kldlpv4"}));
        pump(100);
        ASSERT_FALSE(BasicWidget::pendingRequest()) << "a request pending before the change";
        const uint64_t announced = KLPrintFileListRefresh::announced();
        printFile("/mnt/UDISK/b.kldlpv4", 2);
        QElapsedTimer t;
        t.start();
        // The GUI loop does not run meanwhile: the scanner has emitted its signal, and nothing was asked yet.
        while (KLPrintFileListRefresh::announced() == announced && t.elapsed() < 15000) {
            QThread::msleep(5);
        }
        ASSERT_GT(KLPrintFileListRefresh::announced(), announced) << "the scanner announced no new list";
        EXPECT_EQ(KLPrintFileListRefresh::getPrintFileList().size(), 2);
        EXPECT_FALSE(BasicWidget::pendingRequest()) << "request made off the GUI thread";
        QCoreApplication::processEvents();
        const std::optional<WidgeSwitchCtrData> request = BasicWidget::pendingRequest();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->enUiEvent, EN_UI_EVENT_REFRESH);
        TearDown();
    }
}

TEST_F(FileListScreensTest, TheCloudRowWithoutInternetOffersTheWifiList) {
    struct Case {
        const char *button;
        EnumWidget next;
    };
    for (const Case &c : {Case{"Confirm", EN_WIDGET_WIFI_LIST}, Case{"Cancel", EN_WIDGET_PRINT_FILE_LIST}}) {
        SCOPED_TRACE(c.button);
        start();
        g_isConnectNetwork = false;
        go(EN_WIDGET_MAIN);
        go(EN_WIDGET_PRINT_FILE_LIST);
        click(PrintFileListWidget::view().cloudRow);
        ASSERT_NE(PrintFileListWidget::view().wifiBox, nullptr);
        clickText(c.button);
        EXPECT_TRUE(runUntil([&] { return BasicWidget::get_currWidget() == c.next; }, 15000));
        EXPECT_EQ(PrintFileListWidget::view().wifiBox, nullptr);
        TearDown();
    }
}

// The online tab against the fake cloud: the waiting indicator, then a page of four; while the next page
// loads the old tiles stay but lead nowhere; the new page's tiles lead to the model's details.
TEST_F(FileListScreensTest, OnlineTabPagesAndAnOldTileTappedWhileTheNextPageLoads) {
    start();
    FakeCloud cloud(root());
    ASSERT_TRUE(cloud.start());
    cloud.writeMachineJson();
    root().write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentArea=1\n");
    editPrintParamater([](PrintParamater &p) { p.TorveMachine = "QX31"; });
    const QByteArray cover = QByteArray::fromStdString(root().read("/usr/bin/Tessaron/resistive_img_png/model.png"));
    QJsonArray models;
    for (int i = 1; i <= 10; ++i) {
        const QString id = "m" + QString::number(i);
        cloud.serveFile("covers/" + id + ".png", cover);
        models.append(QJsonObject{{"id", id}, {"name", "Model " + id}, {"addTime", 1700000000},
                                  {"thumbnail", cloud.https("/files/covers/" + id + ".png")}, {"x", 10}, {"y", 20},
                                  {"z", 30}, {"layerCount", 100}, {"size", 2097152},
                                  {"downloadLink", cloud.https("/files/" + id + ".kldlpv4")}});
    }
    cloud.setModels(models);
    g_isConnectNetwork = true;
    ASSERT_TRUE(openList(EN_WIDGET_PRINT_FILE_LIST_CUSTOM, {}));
    click(PrintFileListCustomWidget::view().onlineTab);
    EXPECT_FALSE(PrintFileListCustomWidget::view().myModels);
    EXPECT_TRUE(shown(PrintFileListCustomWidget::view().waiting));
    ASSERT_TRUE(runUntil([] { return PrintFileListCustomWidget::view().tiles.size() == 4; }));
    View46 v = PrintFileListCustomWidget::view();
    EXPECT_FALSE(shown(v.waiting));
    EXPECT_EQ(tileNames(v), (std::vector<std::string>{"Model m1", "Model m2", "Model m3", "Model m4"}));
    EXPECT_EQ(PrintFileListCustomWidget::tilePicture(v.tiles[0]), "S:../onlineMode/m1.png");
    EXPECT_TRUE(shown(v.pageDown));

    // The next page comes slowly.
    QJsonArray second;
    for (int i = 4; i < 8; ++i) {
        second.append(models[i]);
    }
    const QJsonObject page{{"code", 0}, {"msg", "ok"}, {"result", QJsonObject{{"list", second}, {"count", 10}}}};
    cloud.route("/api/klw/v2/gcode/dlplist",
                {{"delay", 1.5}, {"body", QString::fromUtf8(QJsonDocument(page).toJson(QJsonDocument::Compact))}});
    lv_obj_t *oldTile = v.tiles[1];
    click(v.pageDown);
    ASSERT_EQ(PrintFileListCustomWidget::view().tiles.size(), 4u);  // the old page stays until the new one
    g_pOnlineModel->m_modelId = "none";
    click(oldTile);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_FILE_LIST_CUSTOM);
    EXPECT_EQ(g_pOnlineModel->m_modelId, "none");
    EXPECT_TRUE(g_itemList.isEmpty());

    ASSERT_TRUE(runUntil([] {
        const View46 now = PrintFileListCustomWidget::view();
        return !now.tiles.isEmpty() && PrintFileListCustomWidget::tileName(now.tiles[0]) == "Model m5";
    }));
    click(PrintFileListCustomWidget::view().tiles[2]);
    ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_KLW_MODEL_MSG; }, 15000));
    EXPECT_EQ(g_pOnlineModel->m_modelId, "m7");
}

// Both panels of each orientation: every tile, row and page button lies on the panel. With
// TESSARON_SCREEN_PNGS set to a folder the screens are saved there as PNGs to be looked at.
TEST_F(FileListScreensTest, TheListsFitThePanelInBothOrientations) {
    const char *out = std::getenv("TESSARON_SCREEN_PNGS");
    struct Case {
        lv_coord_t w, h;
    };
    for (const Case &c : {Case{320, 240}, Case{240, 320}, Case{800, 480}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        start(c.w, c.h);
        plugStick();
        JobFile job;
        job.previewWidth = 48;
        job.previewHeight = 36;
        for (int i = 1; i <= 4; ++i) {
            printFile("/mnt/UDISK/part" + std::to_string(i) + ".kldlpv4", i, job);
        }
        printFile("/mnt/exUDISK/stick.kldlpv4", 9);
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        for (EnumWidget screen : {EN_WIDGET_PRINT_FILE_LIST_CUSTOM, EN_WIDGET_PRINT_FILE_LIST}) {
            std::vector<std::string> names = {"part4.kldlpv4", "part3.kldlpv4", "part2.kldlpv4", "part1.kldlpv4"};
            if (screen == EN_WIDGET_PRINT_FILE_LIST) {
                names.push_back("stick.kldlpv4");  // one list, no pages
            }
            ASSERT_TRUE(openList(screen, names));
            pump(100);
            std::vector<lv_obj_t *> parts;
            if (screen == EN_WIDGET_PRINT_FILE_LIST_CUSTOM) {
                const View46 v = PrintFileListCustomWidget::view();
                parts.assign(v.tiles.begin(), v.tiles.end());
                parts.push_back(v.pageDown);
                parts.push_back(v.onlineTab);
                parts.push_back(v.myTab);
            } else {
                parts.push_back(PrintFileListWidget::view().rows.first());
                parts.push_back(PrintFileListWidget::view().cloudRow);
            }
            for (lv_obj_t *part : parts) {
                expectOnPanel(part, c.w, c.h);
            }
            if (out != nullptr) {
                kit->screen->savePng(std::string(out) + "/screen" + std::to_string(screen) + "_" + size + ".png");
            }
        }
        TearDown();
    }
}

}  // namespace
