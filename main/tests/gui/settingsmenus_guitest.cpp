// The settings menus (screens 4 and 49) headless: that every settings menu (10 and 12 too) acts on its own rows,
// which tiles screen 49 shows for the customisation switches, the partner build and the fixture port, the page
// kept across visits, and the timed clean exposure: its count-down and end one timer period after "0", the
// locks while it runs, a tap that stops it, the confirmation's third button, and a run whose menu was replaced
// that still ends at its deadline.
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <string>
#include <vector>

#include "fbport.h"
#include "klWidgets/settingcustomwidget.h"
#include "klWidgets/settingmenuparts.h"
#include "klWidgets/settingwidget.h"
#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "menuscreenfixture.h"
#include "motionboardsim.h"
#include "display/klrgbdatasendfb.h"
#include "ui_header.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "print/machineclaim.h"

namespace {

constexpr int64_t kStartMs = 1800000000000;

std::string tr(const char *key) { return g_curLangManager.text(key).toStdString(); }

std::string labelText(lv_obj_t *label) { return label ? lv_label_get_text(label) : ""; }

class SettingsBMenuTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
        cleanrun::resetForTests();
        SettingCustomWidget::resetPageForTests();
        now = kStartMs;
        cleanrun::setClockForTests([this] { return now.load(); });
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentClearTime=25\n");
    }
    void TearDown() override {
        if (cleanrun::of(EN_WIDGET_SETTING).running || cleanrun::of(EN_WIDGET_SETTING_CUSTOM).running) {
            KLController::stopClearScreen();
        }
        MenuScreenTest::TearDown();
        cleanrun::resetForTests();
        cleanrun::setClockForTests({});
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
        setPrinterSerial(nullptr);
        board.reset();
        KLParseFileManager::getInstance()->clear();
        resetMachineClaimForTests();
    }

    // A frame-buffer machine with the motion-board simulator on its serial link: the clean exposure really
    // switches the UV light and the panel.
    bool fbMachine() {
        board = std::make_unique<SimBoard>();
        if (!board->ok()) {
            return false;
        }
        auto port = std::make_shared<KLSerialControl>(board->pty(), 115200);
        port->setReplyWaitMs(20);
        setPrinterSerial(port);
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->setStringValueToTorveMachine("SendImageType", "fb");
        store->setIntValueToTorveMachine("OriginalResolutionX", 180);
        store->setIntValueToTorveMachine("OriginalResolutionY", 320);
        root.write("/dev/disp", "");
        KLRGBDataSendFb::resetFirstLight();
        return fbport::createFileFramebuffer(root.path("/dev/fb0"), 180, 320, 32);
    }
    bool exposing() const { return KLController::getMachineBusyState() == BusyState::ClearScreen; }

    // The tiles shown by the current menu, in order.
    static std::vector<lv_obj_t *> shownTiles() {
        const SettingMenuScreen *menu = SettingMenuScreen::shown();
        lv_obj_t *box = menu != nullptr ? menu->tiles() : nullptr;
        std::vector<lv_obj_t *> out;
        for (uint32_t i = 0; box && i < lv_obj_get_child_cnt(box); ++i) {
            lv_obj_t *tile = lv_obj_get_child(box, static_cast<int32_t>(i));
            if (!lv_obj_has_flag(tile, LV_OBJ_FLAG_HIDDEN)) {
                out.push_back(tile);
            }
        }
        return out;
    }
    static std::vector<std::string> rowNames() {
        std::vector<std::string> out;
        for (const QVariant &row : g_itemList) {
            out.push_back(row.toMap().value("name").toString().toStdString());
        }
        return out;
    }
    lv_obj_t *boxButton(const char *key) const {
        for (lv_obj_t *layer : {lv_scr_act(), lv_layer_top()}) {
            if (lv_obj_t *label = lvtest::findByText(layer, tr(key))) {
                return lv_obj_get_parent(label);
            }
        }
        return nullptr;
    }
    // The page strip: up button, label, down button around the "page/count" label.
    lv_obj_t *pageButton(bool down) const {
        const std::string text = std::to_string(SettingCustomWidget::currentPage()) + "/" +
                                 std::to_string(SettingCustomWidget::pageCount());
        lv_obj_t *label = lvtest::findByText(lv_scr_act(), text);
        return label ? lv_obj_get_child(lv_obj_get_parent(label), down ? 1 : 0) : nullptr;
    }
    // Opens the clean confirmation on the menu shown and answers it with the button given.
    void answerClean(const char *buttonKey) {
        clickObj(shownTiles().at(0));
        // Inside the box: the title bar shows "setPageSetting" too.
        const cleanrun::State &run = cleanrun::of(BasicWidget::get_currWidget());
        ASSERT_NE(run.box, nullptr);
        lv_obj_t *label = lvtest::findByText(run.box, tr(buttonKey));
        lv_obj_t *button = label ? lv_obj_get_parent(label) : nullptr;
        ASSERT_NE(button, nullptr) << buttonKey;
        clickObj(button);
    }
    std::string cleanLabel() const {
        const auto tiles = shownTiles();
        return tiles.empty() ? "" : labelText(settingmenu::tileLabel(tiles.front()));
    }

    std::atomic<int64_t> now{kStartMs};
    std::unique_ptr<SimBoard> board;
};

TEST_F(SettingsBMenuTest, CustomMenuTilesFollowSwitchesPartnerBuildAndFixturePort) {
    struct Row {
        const char *name;
        bool custom, partner, port;
        QString ctrlName;
        std::vector<std::string> keys;  // "BOX" for the device-control tile
        std::string box;
    };
    // The maintenance tile as the other-settings menu has it: the only way to the reminders' switch.
    const std::vector<std::string> all = {"setPageclear", "paraSetzMove", "setPageWLAN", "detailPageBindKLW",
                                          "paraSetLocalPrntPara", "BOX", "otherSetDevMaintenance",
                                          "otherSetLangRegion", "delayPhoSetTimeLapse", "detailPageOtherInfoPage",
                                          "setPageUpdate", "otherSetReset", "otherSetMeng"};
    std::vector<std::string> partnerKeys = all;
    partnerKeys.erase(partnerKeys.begin() + 6);  // no maintenance
    partnerKeys.erase(partnerKeys.begin() + 3);  // no cloud binding
    const Row rows[] = {
        {"custom build, every switch off, no port", true, false, false, "",
         {"setPageclear", "paraSetzMove", "paraSetLocalPrntPara", "otherSetLangRegion", "setPageUpdate",
          "otherSetReset"}, ""},
        {"standard build with the fixture port", false, false, true, "", all, tr("paraSetDevCtl")},
        {"partner build", false, true, true, "", partnerKeys, "Dunmarra BOX"},
        {"partner build with a customer name", true, true, true, "Lab Box", partnerKeys, "Lab Box"},
    };
    for (const auto &size : {std::pair<int, int>{240, 320}, std::pair<int, int>{480, 320}}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (size.first > size.second ? " landscape" : " portrait"));
            g_userCustomInfo = UserCustomInfo();
            g_userCustomInfo.isCustom = row.custom;
            g_userCustomInfo.deviceCtrlName = row.ctrlName;
            if (row.custom && row.ctrlName.isEmpty()) {
                for (bool *on : {&g_userCustomInfo.needWifi, &g_userCustomInfo.needQRcode,
                                 &g_userCustomInfo.showTorveBox, &g_userCustomInfo.needTimelapsePhoto,
                                 &g_userCustomInfo.needCompanyInfo, &g_userCustomInfo.needDeviceProtection}) {
                    *on = false;
                }
            }
            g_isDunmarraMachine = row.partner;
            if (row.port) {
                root.write("/dev/ttyUSB0", "");
            } else {
                root.remove("/dev/ttyUSB0");
            }
            startScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second), {});
            show(EN_WIDGET_SETTING_CUSTOM);
            std::vector<std::string> expected;
            for (const std::string &key : row.keys) {
                expected.push_back(key == "BOX" ? row.box : tr(key.c_str()));
            }
            EXPECT_EQ(rowNames(), expected);
            const int pages = static_cast<int>((expected.size() + 3) / 4);
            EXPECT_EQ(SettingCustomWidget::pageCount(), pages);
            EXPECT_NE(lvtest::findByText(lv_scr_act(), "1/" + std::to_string(pages)), nullptr);
            ASSERT_EQ(shownTiles().size(), 4u);
            EXPECT_EQ(labelText(settingmenu::tileLabel(shownTiles()[2])), expected[2]);
        }
    }
}

// The first page's captions of the custom menu read whole on the tall panel: "Clean screen" and "Cloud
// binding" on two lines under their icons.
TEST_F(SettingsBMenuTest, CustomMenuCaptionsReadWholeOnTheTallPanel) {
    startScreens(240, 320, {});
    show(EN_WIDGET_SETTING_CUSTOM);
    ASSERT_EQ(shownTiles().size(), 4u);
    for (lv_obj_t *tile : shownTiles()) {
        EXPECT_TRUE(captionReadsWhole(settingmenu::tileLabel(tile), tile)) << labelText(settingmenu::tileLabel(tile));
    }
}

TEST_F(SettingsBMenuTest, CustomMenuReopensOnThePageLastShown) {
    startScreens(240, 320, {EN_WIDGET_UPDATE});
    show(EN_WIDGET_SETTING_CUSTOM);
    clickObj(pageButton(true));
    clickObj(pageButton(true));
    ASSERT_EQ(SettingCustomWidget::currentPage(), 3);
    clickObj(pageButton(false));
    ASSERT_EQ(SettingCustomWidget::currentPage(), 2);
    const std::string fifth = tr("paraSetLocalPrntPara");
    EXPECT_EQ(labelText(settingmenu::tileLabel(shownTiles().at(0))), fifth);

    show(EN_WIDGET_MAIN);
    show(EN_WIDGET_SETTING_CUSTOM);
    EXPECT_NE(lvtest::findByText(lv_scr_act(), "2/3"), nullptr);
    ASSERT_EQ(shownTiles().size(), 4u);
    EXPECT_EQ(labelText(settingmenu::tileLabel(shownTiles().at(0))), fifth);
    // The tiles of page 2 lead where their rows say.
    clickObj(shownTiles().at(2));  // maintenance
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_DEVICE_MAINTAIN_SET);
}

// Each settings menu reads its rows only from its own table: with the shared lists taken over by another list
// screen's rows after the menu was built, a tile still shows its own pressed picture and opens its own screen.
// The shared lists show the menu as built: one record per row, each shown tile mapped to its row.
TEST_F(SettingsBMenuTest, MenusActOnTheirOwnRowsWhateverTheSharedListsHold) {
    struct Row {
        const char *name;
        EnumWidget menu;
        size_t tile;
        const char *pressed;
        EnumWidget opens;
    } rows[] = {
        {"settings", EN_WIDGET_SETTING, 1, "S:zMoveIcon_checked.png", EN_WIDGET_Z_MOVEMENT},
        {"print settings", EN_WIDGET_PRINT_SET, 0, "S:printParaSetIcon_checked.png", EN_WIDGET_PRINT_CUSTOM_PARA_SET},
        {"other settings", EN_WIDGET_OTHER_SETTING, 0, "S:updateIcon_checked_88.png", EN_WIDGET_UPDATE},
        {"paged settings", EN_WIDGET_SETTING_CUSTOM, 1, "S:zMoveIcon_checked.png", EN_WIDGET_Z_MOVEMENT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startScreens(240, 320, {});
        show(row.menu);
        const std::vector<lv_obj_t *> tiles = shownTiles();
        ASSERT_GT(tiles.size(), row.tile);
        lv_obj_t *tile = tiles[row.tile];
        const SettingMenuScreen *menu = SettingMenuScreen::shown();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(g_itemList.size(), menu->rows().size());
        EXPECT_EQ(g_itemIndex_map.size(), tiles.size());
        EXPECT_EQ(g_itemList.at(static_cast<int>(row.tile)).toMap().value("jumpNum").toInt(), row.opens);
        EXPECT_EQ(g_itemIndex_map.at(tile), static_cast<int>(row.tile));

        g_itemList = {QVariantMap{{"name", "Another list's row"}, {"Index", 7}}};
        g_itemIndex_map.clear();
        g_itemIndex_map[tile] = 0;
        lv_obj_update_layout(lv_scr_act());
        const lv_point_t at = lvtest::centreOf(tile);
        screen->press(at.x, at.y);
        screen->advance(30);
        const void *src = lv_img_get_src(settingmenu::tileImage(tile));
        EXPECT_STREQ(src ? static_cast<const char *>(src) : "", row.pressed);
        screen->release();
        screen->advance(40);
        EXPECT_EQ(BasicWidget::get_currWidget(), row.opens);
    }
}

// The count-down on both menus: "25.0 s" down to "0", the stop one timer period after "0", and meanwhile
// every other tile, the way back and (screen 49) the page strip locked.
TEST_F(SettingsBMenuTest, CleanRunCountsDownAndStopsOnePeriodAfterZero) {
    if (!fbMachine()) {
        GTEST_FAIL() << board->error();
    }
    struct Row {
        EnumWidget menu;
        int periodMs;
        lv_coord_t w, h;
    };
    for (const Row &row : {Row{EN_WIDGET_SETTING, 50, 480, 320}, Row{EN_WIDGET_SETTING_CUSTOM, 80, 240, 320},
                           Row{EN_WIDGET_SETTING, 50, 240, 320}, Row{EN_WIDGET_SETTING_CUSTOM, 80, 480, 320}}) {
        SCOPED_TRACE(std::to_string(row.menu) + " " + std::to_string(row.w));
        now = kStartMs;
        startScreens(row.w, row.h, {});
        show(row.menu);
        EXPECT_EQ(cleanLabel(), tr("setPageclear"));
        answerClean("setPageCfm");
        EXPECT_TRUE(exposing());
        EXPECT_EQ(cleanLabel(), "25.0 s");
        for (size_t i = 1; i < shownTiles().size(); ++i) {
            EXPECT_FALSE(lv_obj_has_flag(shownTiles()[i], LV_OBJ_FLAG_CLICKABLE));
        }
        EXPECT_FALSE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
        if (row.menu == EN_WIDGET_SETTING_CUSTOM) {
            EXPECT_FALSE(lv_obj_has_flag(pageButton(true), LV_OBJ_FLAG_CLICKABLE));
        }
        now = kStartMs + 12300;
        screen->advance(static_cast<uint32_t>(row.periodMs));
        EXPECT_EQ(cleanLabel(), "12.7 s");

        // The clock passes the deadline right after a refresh, as a real one would with the screen drawing
        // every period: a jump past it from a drawing 12.7 s old leaves the run to its watcher, which ends a
        // run that no screen still counts down.
        now = kStartMs + 24990;
        screen->advance(static_cast<uint32_t>(row.periodMs));
        ASSERT_EQ(cleanLabel(), "0.0 s");
        now = kStartMs + 25001;
        int waited = 0;
        while (cleanLabel() != "0" && waited < 2 * row.periodMs) {
            screen->advance(5);
            waited += 5;
        }
        ASSERT_EQ(cleanLabel(), "0");
        EXPECT_TRUE(exposing());
        screen->advance(static_cast<uint32_t>(row.periodMs - 5));
        EXPECT_TRUE(exposing()) << "stopped before one timer period passed";
        screen->advance(5);
        EXPECT_FALSE(exposing());
        EXPECT_EQ(cleanLabel(), tr("setClearClear"));
        for (size_t i = 1; i < shownTiles().size(); ++i) {
            EXPECT_TRUE(lv_obj_has_flag(shownTiles()[i], LV_OBJ_FLAG_CLICKABLE));
        }
        EXPECT_TRUE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
    }
}

// The count-down's animated icon takes the place of the tile's picture: it never covers the count-down text,
// in either panel shape.
TEST_F(SettingsBMenuTest, CountDownIconLeavesTheCountDownReadable) {
    if (!fbMachine()) {
        GTEST_FAIL() << board->error();
    }
    for (EnumWidget menu : {EN_WIDGET_SETTING, EN_WIDGET_SETTING_CUSTOM}) {
        for (const auto &size : {std::pair<lv_coord_t, lv_coord_t>{320, 240}, {240, 320}}) {
            SCOPED_TRACE(std::to_string(menu) + " " + std::to_string(size.first));
            startScreens(size.first, size.second, {});
            show(menu);
            answerClean("setPageCfm");
            ASSERT_TRUE(exposing());
            runFor(100);
            lv_obj_t *tile = shownTiles().at(0);
            lv_obj_t *icon = lv_obj_get_child(tile, 2);
            lv_obj_t *label = settingmenu::tileLabel(tile);
            ASSERT_FALSE(hidden(icon));
            ASSERT_FALSE(hidden(label));
            lv_obj_update_layout(lv_scr_act());
            // Where the text is drawn: the label's box narrowed to the text for centred text.
            lv_area_t text;
            lv_obj_get_coords(label, &text);
            lv_point_t extent;
            lv_txt_get_size(&extent, lv_label_get_text(label), lv_obj_get_style_text_font(label, LV_PART_MAIN),
                            0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
            const lv_coord_t boxW = lv_area_get_width(&text);
            if (extent.x < boxW && lv_obj_get_style_text_align(label, LV_PART_MAIN) == LV_TEXT_ALIGN_CENTER) {
                text.x1 = static_cast<lv_coord_t>(text.x1 + (boxW - extent.x) / 2);
                text.x2 = static_cast<lv_coord_t>(text.x1 + extent.x - 1);
            } else if (extent.x < boxW) {
                text.x2 = static_cast<lv_coord_t>(text.x1 + extent.x - 1);
            }
            // The picture is drawn no larger than the place it is given (a larger one spills over the text).
            lv_obj_t *picture = lv_obj_get_child_cnt(icon) > 0 ? lv_obj_get_child(icon, 0) : icon;
            const auto *img = reinterpret_cast<const lv_img_t *>(picture);
            EXPECT_LE(img->w * lv_img_get_zoom(picture) / 256, lv_obj_get_width(icon));
            lv_area_t drawn;
            lv_obj_get_coords(icon, &drawn);
            lv_area_t common;
            EXPECT_FALSE(_lv_area_intersect(&common, &drawn, &text))
                << "icon " << drawn.x1 << "," << drawn.y1 << "-" << drawn.x2 << "," << drawn.y2 << " text " << text.x1
                << "," << text.y1 << "-" << text.x2 << "," << text.y2;
            snapshot("clean_countdown_menu" + std::to_string(menu) + "_" + std::to_string(size.first) + "x" +
                     std::to_string(size.second));
            clickObj(tile);
            EXPECT_FALSE(exposing());
        }
    }
}

// A panel that cannot be lit, or a machine another owner holds (a LAN upload), starts no count-down: the menu
// says why instead of counting over a dark panel, and the holder keeps the machine.
TEST_F(SettingsBMenuTest, CleanRunThatCannotLightThePanelSaysWhy) {
    if (!fbMachine()) {
        GTEST_FAIL() << board->error();
    }
    struct Row {
        const char *name;
        bool lanUpload;  // else the panel has no frame buffer
        const char *text;
        BusyState after;
    };
    for (const Row &row : {Row{"panel cannot be lit", false, "setClearNoLight", BusyState::Idle},
                           Row{"a LAN upload holds the machine", true, "devMachineBusy", BusyState::FileTransfer}}) {
        SCOPED_TRACE(row.name);
        if (row.lanUpload) {
            ASSERT_TRUE(claimMachine(MachineOwner::LanTransfer, BusyState::FileTransfer));
        } else {
            root.remove("/dev/fb0");
        }
        for (const auto &[menu, w, h] : {std::tuple{EN_WIDGET_SETTING, 320, 240}, std::tuple{EN_WIDGET_SETTING, 240, 320},
                                         std::tuple{EN_WIDGET_SETTING_CUSTOM, 320, 240}}) {
            SCOPED_TRACE(std::to_string(menu) + " " + std::to_string(w) + "x" + std::to_string(h));
            startScreens(w, h, {});
            show(menu);
            answerClean("setPageCfm");
            EXPECT_FALSE(exposing());
            const cleanrun::State &run = cleanrun::of(menu);
            EXPECT_FALSE(run.running);
            // No count-down, and nothing was cleaned: the tile keeps its name and does not offer to clean "again".
            EXPECT_EQ(cleanLabel(), tr("setPageclear"));
            ASSERT_NE(run.box, nullptr);
            EXPECT_NE(lvtest::findByText(run.box, tr(row.text)), nullptr);
            snapshot(std::string("clean_") + (row.lanUpload ? "busy" : "nolight") + "_menu" + std::to_string(menu) +
                     "_" + std::to_string(w) + "x" + std::to_string(h));
            lv_obj_t *ok = lvtest::findByText(run.box, tr("setPageCfm"));
            ASSERT_NE(ok, nullptr);
            clickObj(lv_obj_get_parent(ok));
            screen->advance(40);
            EXPECT_EQ(run.box, nullptr);
            EXPECT_EQ(cleanLabel(), tr("setPageclear"));
            snapshot(std::string("clean_") + (row.lanUpload ? "busy" : "nolight") + "_answered_menu" +
                     std::to_string(menu) + "_" + std::to_string(w) + "x" + std::to_string(h));
            for (size_t i = 1; i < shownTiles().size(); ++i) {
                EXPECT_TRUE(lv_obj_has_flag(shownTiles()[i], LV_OBJ_FLAG_CLICKABLE));
            }
            EXPECT_EQ(KLController::getMachineBusyState(), row.after);
        }
        resetMachineClaimForTests();
    }
}

TEST_F(SettingsBMenuTest, TapOnTheCleanTileStopsAtOnceAndOtherAnswersStartNothing) {
    if (!fbMachine()) {
        GTEST_FAIL() << board->error();
    }
    startScreens(480, 320, {EN_WIDGET_CLEAR_SCREEN_SET, EN_WIDGET_Z_MOVEMENT});
    show(EN_WIDGET_SETTING_CUSTOM);
    answerClean("setPageCfm");
    ASSERT_TRUE(exposing());
    clickObj(shownTiles().at(1));  // locked: no way to Z movement during a run
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_SETTING_CUSTOM);
    clickObj(shownTiles().at(0));
    EXPECT_FALSE(exposing());
    EXPECT_EQ(cleanLabel(), tr("setClearClear"));
    EXPECT_TRUE(lv_obj_has_flag(pageButton(true), LV_OBJ_FLAG_CLICKABLE));

    answerClean("setPageCancel");
    EXPECT_FALSE(exposing());
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_SETTING_CUSTOM);
    answerClean("setPageSetting");
    screen->advance(40);
    EXPECT_FALSE(exposing());
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_CLEAR_SCREEN_SET);

    // The new duration is taken when the menu is built again.
    root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentClearTime=40\n");
    show(EN_WIDGET_SETTING_CUSTOM);
    answerClean("setPageCfm");
    EXPECT_EQ(cleanLabel(), "40.0 s");
}

// The menu replaced during a run (a print taken over from the cloud, the maintenance icon): the run still ends
// at its deadline, with the UV light off at the board and the panel blanked.
TEST_F(SettingsBMenuTest, RunEndsAtItsDeadlineAfterTheMenuWasReplaced) {
    if (!fbMachine()) {
        GTEST_FAIL() << board->error();
    }
    for (EnumWidget menu : {EN_WIDGET_SETTING_CUSTOM, EN_WIDGET_SETTING}) {
        SCOPED_TRACE(menu);
        now = kStartMs;
        startScreens(240, 320, {EN_WIDGET_PRINT});
        show(menu);
        answerClean("setPageCfm");
        ASSERT_TRUE(exposing());
        const int framesBefore = board->frames().size();
        show(EN_WIDGET_PRINT);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT);
        runFor(300);
        EXPECT_TRUE(exposing()) << "ended before its deadline";

        now = kStartMs + 25000;
        EXPECT_TRUE(runUntil([this] { return !exposing(); }, 10000));
        ASSERT_TRUE(board->waitForFrames(framesBefore + 1, 10000));
        EXPECT_TRUE(board->frames().mid(framesBefore).contains("M42 P2 M1 S1")) << board->frames().join(" | ").toStdString();
        const std::string disp = root.read("/dev/disp");
        EXPECT_EQ(disp.substr(disp.size() - 8), "blank 1\n");
        EXPECT_FALSE(cleanrun::of(menu).running);

        // Back on the menu: idle, nothing locked.
        show(menu);
        runFor(200);
        EXPECT_FALSE(exposing());
        EXPECT_TRUE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
    }
}

TEST_F(SettingsBMenuTest, ResetTileOpensTheResetScreenOnlyThroughTheFirstButton) {
    startScreens(240, 320, {EN_WIDGET_RESET_DEVICE});
    show(EN_WIDGET_SETTING_CUSTOM);
    clickObj(pageButton(true));
    clickObj(pageButton(true));
    lv_obj_t *reset = nullptr;
    for (lv_obj_t *tile : shownTiles()) {
        if (labelText(settingmenu::tileLabel(tile)) == tr("otherSetReset")) {
            reset = tile;
        }
    }
    ASSERT_NE(reset, nullptr);
    clickObj(reset);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_SETTING_CUSTOM);
    clickObj(boxButton("otherSetCancel"));
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_SETTING_CUSTOM);
    EXPECT_EQ(boxButton("otherSetCfm"), nullptr);
    clickObj(reset);
    clickObj(boxButton("otherSetCfm"));
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_RESET_DEVICE);
}

// In both shapes the tiles each menu shows first lie whole on the panel with their captions, the custom
// menu's page strip too.
TEST_F(SettingsBMenuTest, LooksInBothOrientations) {
    for (EnumWidget menu : {EN_WIDGET_SETTING, EN_WIDGET_SETTING_CUSTOM}) {
        for (const auto &size : {std::pair<int, int>{240, 320}, std::pair<int, int>{480, 320}}) {
            SCOPED_TRACE(std::to_string(menu) + " at " + std::to_string(size.first) + "x" +
                         std::to_string(size.second));
            startScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second), {});
            show(menu);
            runFor(100);
            snapshot("settingsb_menu" + std::to_string(menu) + "_" + std::to_string(size.first) + "x" +
                     std::to_string(size.second));
            const std::vector<lv_obj_t *> tiles = shownTiles();
            ASSERT_EQ(tiles.size(), 4u);
            EXPECT_EQ(labelText(settingmenu::tileLabel(tiles[0])), tr("setPageclear"));
            EXPECT_EQ(labelText(settingmenu::tileLabel(tiles[1])), tr("paraSetzMove"));
            for (lv_obj_t *tile : tiles) {
                EXPECT_TRUE(wholeOnPanel(tile));
                EXPECT_TRUE(wholeOnPanel(settingmenu::tileLabel(tile)));
            }
            if (menu == EN_WIDGET_SETTING_CUSTOM) {
                EXPECT_TRUE(wholeOnPanel(pageButton(false)));
                EXPECT_TRUE(wholeOnPanel(pageButton(true)));
                EXPECT_TRUE(wholeOnPanel(lvtest::findByText(lv_scr_act(), "1/" + std::to_string(
                                                                              SettingCustomWidget::pageCount()))));
            }
        }
    }
}

}  // namespace
