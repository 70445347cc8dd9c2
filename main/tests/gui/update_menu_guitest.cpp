// The update menu (screen 16) and the package list (17), headless: entries by build variant, the local
// entry's stick and package checks with their English fallbacks, the wireless query against the fake cloud
// (newer, not newer, failure; results delivered once, late ones ignored), and the list's order and choice.
#include <thread>

#include <QSettings>
#include <QTemporaryFile>
#include <QThread>

#include <memory>

#include "fakecloud.h"
#include "klWidgets/localupdatelistwidget.h"
#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "update_screenfixture.h"

namespace {

class UpdateMenuTest : public UpdateScreenTest {
protected:
    std::vector<lv_obj_t *> items() const {
        std::vector<lv_obj_t *> out;
        auto *menu = dynamic_cast<UpdateWidget *>(g_currentWidget);
        if (menu != nullptr) {
            for (uint32_t i = 0; i < lv_obj_get_child_cnt(menu->items()); ++i) {
                out.push_back(lv_obj_get_child(menu->items(), static_cast<int32_t>(i)));
            }
        }
        return out;
    }
    static std::string caption(lv_obj_t *item) { return text(lv_obj_get_child(item, 1)); }
    void openMenu(lv_coord_t w = 320, lv_coord_t h = 240) {
        startScreens(w, h, {EN_WIDGET_UPDATE_VERSION_INFO, EN_WIDGET_NO_UPDATE});
        show(EN_WIDGET_UPDATE);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE);
    }
};

TEST_F(UpdateMenuTest, EntriesByBuildVariantInBothOrientations) {
    const struct {
        const char *name;
        bool partner, custom, showRemote;
        size_t entries;
    } rows[] = {
        {"plain", false, false, false, 2},
        {"partner build", true, false, true, 1},
        {"custom build hiding the online update", false, true, false, 1},
        {"custom build showing it", false, true, true, 2},
    };
    for (const auto &size : {std::pair<lv_coord_t, lv_coord_t>{320, 240}, {240, 320}}) {
        startScreens(size.first, size.second, {});
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (size.first > size.second ? " landscape" : " portrait"));
            g_isDunmarraMachine = row.partner;
            g_userCustomInfo.isCustom = row.custom;
            g_userCustomInfo.showRemoteUpdate = row.showRemote;
            show(EN_WIDGET_UPDATE);
            const auto tiles = items();
            ASSERT_EQ(tiles.size(), row.entries);
            EXPECT_EQ(caption(tiles[0]), tr("updateSetLocalUpdate"));
            if (row.entries == 2) {
                EXPECT_EQ(caption(tiles[1]), tr("updateSetWirelessUpgrade"));
            }
            snapshot(std::string("update_menu_") + (size.first > size.second ? "land_" : "port_") +
                     std::to_string(row.entries));
            show(EN_WIDGET_MAIN);
        }
    }
}

TEST_F(UpdateMenuTest, LocalEntryChecksStickAndPackages) {
    QTemporaryFile emptyIni;
    ASSERT_TRUE(emptyIni.open());
    QSettings noTexts(emptyIni.fileName(), QSettings::IniFormat);
    const struct {
        const char *name;
        const char *partitions;
        std::vector<QString> packages;
        bool translated;
        std::string message;  // "" : the list opens
    } rows[] = {
        {"no stick", localupdatetest::kEmmcOnly, {"T1_Q31_fw_V1.2.0"}, true, tr("localUpdateNoFindUDisk")},
        {"no stick, no text", localupdatetest::kEmmcOnly, {}, false, "USB flash drive is not recognized, please check"},
        {"only the running version and unreadable names", localupdatetest::kStickDisk,
         {"T1_Q31_fw_V1.0.0", "T1_V2.0.0", "T1_Q31_fw_V9..1"}, true, tr("localUpdateUDiskNoPkg")},
        {"only an older package", localupdatetest::kStickDisk, {"T1_Q31_fw_V0.9.9"}, true, tr("localUpdateUDiskNoPkg")},
        {"no package, no text", localupdatetest::kStickDisk, {}, false,
         "USB flash drive is no firmware installation package, please check"},
        {"a newer package", localupdatetest::kStickDisk, {"T1_Q31_fw_V1.0.0", "T1_Q31_fw_V1.0.1"}, true, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(QString::fromStdString(root.path(UDISK_ROOT_DIR))).removeRecursively();
        root.write(PARTITIONS_FILE_PATH, row.partitions);
        for (const QString &p : row.packages) {
            root.write((UDISK_ROOT_DIR "/" + p + ".tar.gz").toStdString(), "p");
        }
        g_curLangManager = row.translated ? translations.get() : &noTexts;
        startScreens(320, 240, {EN_WIDGET_UPDATE_LIST});
        show(EN_WIDGET_UPDATE);
        g_isRemoteUpdate = true;
        clickObj(items().at(0));
        EXPECT_EQ(topText(), row.message);
        EXPECT_FALSE(g_isRemoteUpdate);
        if (row.message.empty()) {
            EXPECT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_UPDATE_LIST; }));
        } else {
            runFor(100);
            EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE);
        }
    }
    g_curLangManager = translations.get();
}

TEST_F(UpdateMenuTest, ReleaseOutsideTheItemDoesNothing) {
    root.write(PARTITIONS_FILE_PATH, localupdatetest::kEmmcOnly);
    openMenu();
    g_isRemoteUpdate = true;
    slideOff(items().at(0), 0, 100);
    EXPECT_EQ(topText(), "");
    EXPECT_TRUE(g_isRemoteUpdate);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE);
}

class UpdateMenuCloudTest : public UpdateMenuTest {
protected:
    void SetUp() override {
        UpdateMenuTest::SetUp();
        ASSERT_TRUE(cloud.start());
        cloud.writeMachineJson();
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentArea=0\n");
        KLParseFileManager::getInstance()->parseMachineJsonFile();
    }
    FakeCloud cloud{root};
};

TEST_F(UpdateMenuCloudTest, WirelessQueryLeadsByItsAnswer) {
    const char list[] = "/api/klw/v2/firmware/list";
    const struct {
        const char *name;
        QJsonObject answer;
        EnumWidget next;
        bool timeoutBox;
    } rows[] = {
        {"newer", {{"body", R"({"result": {"list": [{"versionNumber": "V9.1.2", "downloadUrl": "https://x/abc/p.tar.gz"}]}})"}},
         EN_WIDGET_UPDATE_VERSION_INFO, false},
        {"not newer", {{"body", R"({"result": {"list": []}})"}}, EN_WIDGET_NO_UPDATE, false},
        {"failure", {{"status", 500}, {"body", "{}"}}, EN_WIDGET_UPDATE, true},
    };
    setNetwork(true);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        cloud.route(list, row.answer);
        resetGlobals();  // the list's answer fills the record in place: start each row from a fresh one
        openMenu();
        g_isRemoteUpdate = false;
        clickObj(items().at(1));
        EXPECT_NE(UpdateWidget::waitBox(), nullptr);
        ASSERT_TRUE(runUntil([&] { return BasicWidget::get_currWidget() != EN_WIDGET_UPDATE ||
                                          UpdateWidget::timeoutBox() != nullptr; }));
        runFor(100);
        EXPECT_EQ(BasicWidget::get_currWidget(), row.next);
        EXPECT_EQ(UpdateWidget::waitBox(), nullptr);
        EXPECT_EQ(g_isRemoteUpdate, !row.timeoutBox);
        if (row.timeoutBox) {
            EXPECT_EQ(topText(), tr("updateSetConTimeoutPleRetry") + "|" + tr("updateSetYes"));
            clickObj(lvtest::findByText(lv_layer_top(), tr("updateSetYes")));
            EXPECT_EQ(UpdateWidget::timeoutBox(), nullptr);
        }
    }
    EXPECT_EQ(cloud.requests(list).size(), 3);
}

TEST_F(UpdateMenuCloudTest, ResultsActOnceOnTheGuiThreadAndNotAfterLeaving) {
    setNetwork(true);
    cloud.route("/api/klw/v2/firmware/list", {{"status", 500}, {"body", "{}"}});
    openMenu();
    const uint32_t base = lv_obj_get_child_cnt(lv_layer_top());  // the title icons
    // Every query of the same menu ends in exactly one time-out box.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        clickObj(items().at(1));
        ASSERT_TRUE(runUntil([] { return UpdateWidget::timeoutBox() != nullptr; }));
        runFor(300);
        EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), base + 1);
        clickObj(lvtest::findByText(lv_layer_top(), tr("updateSetYes")));
        EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), base);
    }

    // Leaving the menu closes its wait box; the late answer then does nothing.
    cloud.route("/api/klw/v2/firmware/list", {{"delay", 1.0}, {"body", R"({"result": {"list": []}})"}});
    clickObj(items().at(1));
    lv_obj_t *waitBox = UpdateWidget::waitBox();
    ASSERT_NE(waitBox, nullptr);
    show(EN_WIDGET_MAIN);
    EXPECT_FALSE(lv_obj_is_valid(waitBox));
    EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), base);
    ASSERT_TRUE(runUntil([&] { return cloud.requests("/api/klw/v2/firmware/list").size() == 4; }));
    runFor(2000);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_MAIN);
    EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), base);
}

TEST_F(UpdateMenuCloudTest, ATimeOutNobodyWaitsForShowsNothing) {
    setNetwork(true);
    cloud.route("/api/klw/v2/firmware/list", {{"status", 500}, {"body", "{}"}});
    openMenu();
    const uint32_t base = lv_obj_get_child_cnt(lv_layer_top());  // the title icons
    clickObj(items().at(1));
    ASSERT_TRUE(runUntil([] { return UpdateWidget::timeoutBox() != nullptr; }));
    clickObj(lvtest::findByText(lv_layer_top(), tr("updateSetYes")));
    ASSERT_EQ(UpdateWidget::waitBox(), nullptr);
    // A second time-out of that query (or of one before it) arrives when no wait box is open.
    std::thread([] { emit controller.sigRemotePkgOutTime(false); }).join();
    runFor(300);
    EXPECT_EQ(UpdateWidget::timeoutBox(), nullptr);
    EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), base);
}

TEST_F(UpdateMenuTest, WirelessWithoutNetworkAsksNothing) {
    setNetwork(false);
    openMenu();
    clickObj(items().at(1));
    EXPECT_EQ(topText(), tr("updateSetUnconnectWlan"));
    EXPECT_EQ(UpdateWidget::waitBox(), nullptr);
}

// ---- the package list ----

TEST_F(UpdateMenuTest, PackageListShowsNewerPackagesAndStoresTheChoice) {
    const QString longName = "T1_Q31_a-very-long-firmware-package-name-that-wraps_V1.3.0";
    for (const QString &p : {QString("b_x_y_V1.2.0"), QString("A_x_y_V1.1.0"), QString("c_x_y_V1.0.0"),
                             QString("d_x_y_V0.9.0"), longName}) {
        stickPackage(p);
    }
    for (const auto &size : {std::pair<lv_coord_t, lv_coord_t>{320, 240}, {240, 320}}) {
        startScreens(size.first, size.second, {EN_WIDGET_UPDATE_VERSION_INFO});
        show(EN_WIDGET_UPDATE_LIST);
        auto *list = dynamic_cast<LocalUpdateListWidget *>(g_currentWidget);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(lv_obj_get_child_cnt(list->body()), 3u);
        const std::vector<QString> expected = {"A_x_y_V1.1.0", "b_x_y_V1.2.0", longName};
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NE(lvtest::findByText(lv_obj_get_child(list->body(), static_cast<int32_t>(i)),
                                         expected[i].toStdString()),
                      nullptr);
        }
        EXPECT_EQ(text(list->footerLabel()), tr("latestSetCurVer") + ":1.0.0");
        snapshot(std::string("update_list_") + (size.first > size.second ? "land" : "port"));
        clickObj(lv_obj_get_child(list->body(), 2));
        EXPECT_EQ(updatePkgName, longName);
        EXPECT_EQ(updatePkgVersion, "1.3.0");
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE_VERSION_INFO);
    }
    // The stick pulled after the menu's check: an empty list.
    root.write(PARTITIONS_FILE_PATH, localupdatetest::kEmmcOnly);
    show(EN_WIDGET_UPDATE_LIST);
    auto *list = dynamic_cast<LocalUpdateListWidget *>(g_currentWidget);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(lv_obj_get_child_cnt(list->body()), 0u);
}

}  // namespace
