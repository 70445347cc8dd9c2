// The download and upgrade screen (20): remote mode driven by the facade's signals as its worker threads
// send them (progress, installation begun, error), the stop question, a lost network before and after the
// installation began, a second visit; local mode with the installer on a simulated stick.
#include <thread>

#include <QProcess>

#include "fakecloud.h"
#include "klWidgets/updateversioninfowidget.h"
#include "config/klparsefilemanager.h"
#include "progressupdater.h"
#include "standins.h"
#include "system/systemtestsupport.h"
#include "update_screenfixture.h"

namespace {

class UpdateDownloadTest : public UpdateScreenTest {
protected:
    void SetUp() override {
        UpdateScreenTest::SetUp();
        updatePkgVersion = "v1.4.0";
    }
    // Opens screen 20 from a stand-in screen it can go back to.
    void openDownload(bool remote, lv_coord_t w = 320, lv_coord_t h = 240) {
        g_isRemoteUpdate = remote;
        startScreens(w, h, {EN_WIDGET_UPDATE_VERSION_INFO});
        show(EN_WIDGET_UPDATE_VERSION_INFO);
        show(EN_WIDGET_UPDATE_DOWNLOAD);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_DOWNLOAD);
    }
    // As the facade sends them: from another thread.
    static void fromWorker(const std::function<void()> &emitIt) { std::thread(emitIt).join(); }
    static UpdateDownloadWidget::View v() { return UpdateDownloadWidget::view(); }
    static bool returnEnabled() { return btn_return != nullptr && lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE); }
    bool settle(int state) {
        const bool ok = runUntil([state] { return g_updateUiState == state; });
        runFor(150);
        return ok;
    }
    void expectFailureShown(const char *statusKey, bool failedIcon) {
        EXPECT_EQ(text(v().statusLabel), tr(statusKey));
        EXPECT_TRUE(lvtest::isShown(v().button));
        EXPECT_EQ(text(v().buttonLabel), tr("updatePkgOk"));
        EXPECT_EQ(lvtest::isShown(v().failedImg), failedIcon);
        EXPECT_EQ(lvtest::isShown(v().arc), !failedIcon);
        EXPECT_TRUE(returnEnabled());
        expectStatusClear();
    }
    // The status text lies between the version line and the button, touching neither.
    static void expectStatusClear() {
        lv_area_t status, version, r;
        ASSERT_TRUE(lvtest::textArea(v().statusLabel, &status));
        if (lvtest::textArea(v().versionLabel, &version)) {
            EXPECT_FALSE(_lv_area_intersect(&r, &status, &version)) << text(v().statusLabel);
        }
        if (lvtest::isShown(v().button)) {
            EXPECT_FALSE(_lv_area_intersect(&r, &status, &v().button->coords)) << text(v().statusLabel);
        }
    }
};

TEST_F(UpdateDownloadTest, RemoteProgressInstallAndItsFailure) {
    setNetwork(true);
    for (const auto &size : {std::pair<lv_coord_t, lv_coord_t>{320, 240}, {240, 320}}) {
        const std::string orient = size.first > size.second ? "land" : "port";
        SCOPED_TRACE(orient);
        openDownload(true, size.first, size.second);
        EXPECT_EQ(g_updateUiState, 1);
        EXPECT_EQ(text(v().versionLabel), "v1.4.0");
        EXPECT_EQ(text(v().buttonLabel), tr("updatePkgCancelDL"));
        EXPECT_FALSE(returnEnabled());
        const struct {
            float fraction;
            int shown;
            const char *status;
            bool button;
        } rows[] = {{0.5f, 50, "updatePkgDLingPkgNoShutdown", true},
                    {0.98f, 98, "updatePkgDLingPkgNoShutdown", true},
                    {1.0f, 99, "updatePkgDLFinUpgrade", false}};
        for (const auto &row : rows) {
            SCOPED_TRACE(row.fraction);
            fromWorker([&] { emit controller.sigSendPkgDownLoadProcess(row.fraction); });
            ASSERT_TRUE(runUntil([&] { return lv_arc_get_value(v().arc) == row.shown; }));
            runFor(100);
            EXPECT_EQ(lv_arc_get_value(v().arc), row.shown);
            EXPECT_EQ(text(v().statusLabel), tr(row.status));
            EXPECT_EQ(lvtest::isShown(v().button), row.button);
            expectStatusClear();
        }
        EXPECT_EQ(g_updateUiState, 3);
        snapshot("update_download_99_" + orient);

        fromWorker([] { emit controller.sigBeginOTAUpdate(); });
        ASSERT_TRUE(settle(4));
        EXPECT_EQ(text(v().statusLabel), tr("updatePkgSysUpgradePleNoShutdown"));
        expectStatusClear();
        // The firmware is being written: a lost network is no failure and the way back stays shut.
        setNetwork(false);
        runFor(300);
        EXPECT_EQ(g_updateUiState, 4);
        EXPECT_FALSE(lvtest::isShown(v().failedImg));
        EXPECT_FALSE(returnEnabled());
        setNetwork(true);

        fromWorker([] { emit controller.sigSentOTAUpdateMsg("install failed"); });
        ASSERT_TRUE(settle(5));
        expectFailureShown("updatePkgSysUpgradeErr", false);
        EXPECT_EQ(v().timer, nullptr);
        snapshot("update_download_failed_" + orient);
        clickObj(v().button);
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_VERSION_INFO);
    }
}

TEST_F(UpdateDownloadTest, DownloadFailsOnLostNetworkOrErrorBeforeInstalling) {
    const struct {
        const char *name;
        std::function<void()> cause;
    } rows[] = {
        {"network lost while downloading", [this] { setNetwork(false); }},
        {"network lost after the download",
         [this] {
             fromWorker([] { emit controller.sigSendPkgDownLoadProcess(1.0f); });
             ASSERT_TRUE(settle(3));
             setNetwork(false);
         }},
        {"error of the remote update",
         [] { fromWorker([] { emit controller.sigSentOTAUpdateMsg("download failed"); }); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        setNetwork(true);
        openDownload(true);
        row.cause();
        ASSERT_TRUE(settle(2));
        expectFailureShown("downloadPkgDLErrRetPreMenu", true);
        clickObj(v().button);
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_VERSION_INFO);
    }
}

TEST_F(UpdateDownloadTest, StopQuestionAt40Percent) {
    setNetwork(true);
    openDownload(true);
    fromWorker([] { emit controller.sigSendPkgDownLoadProcess(0.4f); });
    ASSERT_TRUE(runUntil([] { return lv_arc_get_value(v().arc) == 40; }));
    const uint32_t base = lv_obj_get_child_cnt(lv_layer_top());  // the title icons
    for (const char *answer : {"downloadPkgCancel", "downloadPkgCfm"}) {
        SCOPED_TRACE(answer);
        clickObj(v().button);
        ASSERT_NE(v().stopBox, nullptr);
        EXPECT_NE(lvtest::findByText(v().stopBox, tr("downloadPkgCfmStopDL")), nullptr);
        clickObj(lvtest::findByText(v().stopBox, tr(answer)));
        EXPECT_EQ(v().stopBox, nullptr);
        if (std::string(answer) == "downloadPkgCancel") {  // the download goes on
            EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_DOWNLOAD);
            EXPECT_EQ(g_updateUiState, 1);
        }
    }
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_VERSION_INFO);
    EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), base);
}

TEST_F(UpdateDownloadTest, SecondVisitBehavesAsTheFirst) {
    setNetwork(true);
    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE(visit);
        openDownload(true);
        EXPECT_EQ(g_updateUiState, 1);
        fromWorker([] { emit controller.sigSendPkgDownLoadProcess(0.5f); });
        ASSERT_TRUE(runUntil([] { return lv_arc_get_value(v().arc) == 50; }));
        fromWorker([] { emit controller.sigSentOTAUpdateMsg("x"); });
        ASSERT_TRUE(settle(2));
        expectFailureShown("downloadPkgDLErrRetPreMenu", true);
        clickObj(v().button);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_VERSION_INFO);
        // The screen is gone, and with it its connections.
        fromWorker([] { emit controller.sigBeginOTAUpdate(); });
        runFor(100);
        EXPECT_EQ(g_updateUiState, 2);
    }
}

TEST_F(UpdateDownloadTest, LocalModeRunsTheInstaller) {
    StandIns standIns(root);
    // Without a stick: the upgrade-failed display, the arc left at 0.
    root.write(PARTITIONS_FILE_PATH, localupdatetest::kEmmcOnly);
    updatePkgName = "T1_Q31_fw_V1.2.3";
    openDownload(false);
    EXPECT_FALSE(lvtest::isShown(v().button));
    ASSERT_TRUE(settle(5));
    expectFailureShown("updatePkgSysUpgradeErr", false);
    EXPECT_EQ(lv_arc_get_value(v().arc), 0);

    // With a good package: installed, the screen stays on "upgrading" with no way out.
    clickObj(v().button);
    root.write(PARTITIONS_FILE_PATH, localupdatetest::kStickDisk);
    localupdatetest::addGoodPackage(root, updatePkgName);
    show(EN_WIDGET_UPDATE_DOWNLOAD);
    ASSERT_TRUE(standIns.waitForCalls("swupdate_cmd.sh", 1, 30000));
    EXPECT_TRUE(runUntil([&] {
        return g_updateUiState == 4 && text(v().statusLabel) == tr("updatePkgSysUpgradePleNoShutdown");
    }));
    EXPECT_EQ(text(v().statusLabel), tr("updatePkgSysUpgradePleNoShutdown"));
    EXPECT_FALSE(lvtest::isShown(v().button));
    EXPECT_FALSE(returnEnabled());
    EXPECT_EQ(lv_arc_get_value(v().arc), 0);
}

// While the system's updater installs, the ring follows the framework's progress (without the done mark); an
// updater that ends instead leaves the failure shown.
TEST_F(UpdateDownloadTest, LocalInstallMovesTheRing) {
    using progressupdater::Step;
    StandIns standIns(root);
    progressupdater::ProgressUpdater updater(root);
    const std::vector<Step> steps = {{"the archive half unpacked", PROGRESS, 2, 1, 50, 25},
                                     {"the archive unpacked", PROGRESS, 2, 1, 100, 50},
                                     {"success", SUCCESS, 2, 2, 0, 99}};
    updater.script(steps, 1);
    root.write(PARTITIONS_FILE_PATH, localupdatetest::kStickDisk);
    updatePkgName = "T1_Q31_fw_V1.2.3";
    localupdatetest::addGoodPackage(root, updatePkgName);
    openDownload(false);
    EXPECT_TRUE(runUntil([] { return g_updateUiState == 4; }));
    EXPECT_EQ(lv_arc_get_value(v().arc), 0);
    for (size_t n = 0; n < steps.size(); ++n) {
        SCOPED_TRACE(steps[n].name);
        updater.let(n);
        EXPECT_TRUE(runUntil([&] { return lv_arc_get_value(v().arc) == steps[n].shown; }, 20000))
            << lv_arc_get_value(v().arc);
        EXPECT_EQ(text(v().statusLabel), tr("updatePkgSysUpgradePleNoShutdown"));
    }
    runFor(600);  // the arc's label follows its value in a 500 ms turn
    EXPECT_NE(lvtest::findByText(lv_obj_get_parent(v().arc), "99%"), nullptr);
    // The updater ends with status 1: it did not install, whatever it said before.
    updater.end();
    ASSERT_TRUE(settle(5));
    expectFailureShown("updatePkgSysUpgradeErr", false);
}

// The whole remote flow against the fake cloud: the menu's query, the version information, the download
// of the package and its installation by the remote update, with a lost network and a second visit.
class UpdateCloudFlowTest : public UpdateDownloadTest {
protected:
    void SetUp() override {
        UpdateDownloadTest::SetUp();
        ASSERT_TRUE(cloud.start());
        cloud.writeMachineJson();
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentArea=0\n");
        root.write("/mnt/UDISK/.keep", "");
        KLParseFileManager::getInstance()->parseMachineJsonFile();
    }
    // Serves a package with one firmware file and lists it as the newest firmware; returns its file path.
    QString offerPackage(const QString &name) {
        const QString made = QString::fromStdString(root.path("/tmp/made.tar.gz"));
        makeTarGz(made, QJsonArray{QJsonObject{{"name", "a.swr"}, {"data", "cloud image"}}});
        QFile f(made);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QString digest = localupdatetest::md5sumOf(made);
        const QString file = "fw/" + digest + "/" + name;
        cloud.serveFile(file, f.readAll());
        const QJsonObject element{{"versionNumber", name.chopped(7)}, {"downloadUrl", cloud.https("/files/" + file)}};
        cloud.route("/api/klw/v2/firmware/list",
                    {{"body", QString::fromUtf8(QJsonDocument(QJsonObject{{"result", QJsonObject{{"list",
                                                                             QJsonArray{element}}}}})
                                                    .toJson())}});
        return "/files/" + file;
    }
    FakeCloud cloud{root};
};

TEST_F(UpdateCloudFlowTest, MenuToInstallationWithLostNetworkAndSecondVisit) {
    StandIns standIns(root);
    const QString path = offerPackage("pkg_a_b_V1.4.0.tar.gz");
    // The first download stalls and the network goes.
    cloud.route(path, {{"file", path.mid(7)}, {"stall_after", 64}});
    setNetwork(true);
    startScreens(320, 240, {});
    show(EN_WIDGET_UPDATE);
    clickObj(lv_obj_get_child(dynamic_cast<UpdateWidget *>(g_currentWidget)->items(), 1));
    ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_UPDATE_VERSION_INFO; }));
    runFor(100);
    auto *info = dynamic_cast<UpdateVersionInfoWidget *>(g_currentWidget);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(updatePkgVersion, "v1.4.0");
    clickObj(info->upgradeButton());
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_DOWNLOAD);
    ASSERT_TRUE(runUntil([&] { return !cloud.requests(path).isEmpty(); }));
    EXPECT_EQ(g_updateUiState, 1);
    setNetwork(false);
    ASSERT_TRUE(settle(2));
    expectFailureShown("downloadPkgDLErrRetPreMenu", true);
    EXPECT_TRUE(standIns.calls().isEmpty());

    // Back to the version information and again: this time the package arrives and is installed.
    clickObj(v().button);
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_VERSION_INFO);
    cloud.route(path, {{"file", path.mid(7)}});
    setNetwork(true);
    clickObj(dynamic_cast<UpdateVersionInfoWidget *>(g_currentWidget)->upgradeButton());
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_DOWNLOAD);
    EXPECT_EQ(g_updateUiState, 1);
    EXPECT_FALSE(lvtest::isShown(v().failedImg));
    ASSERT_TRUE(standIns.waitForCalls("swupdate_cmd.sh", 1, 30000));
    ASSERT_TRUE(settle(4));
    EXPECT_EQ(text(v().statusLabel), tr("updatePkgSysUpgradePleNoShutdown"));
    EXPECT_FALSE(lvtest::isShown(v().button));
    EXPECT_FALSE(returnEnabled());
    EXPECT_EQ(standIns.calls("swupdate_cmd.sh").at(0).args.value(1),
              QString::fromStdString(root.path("/mnt/UDISK/installPkg/a.swr")));
}

}  // namespace
