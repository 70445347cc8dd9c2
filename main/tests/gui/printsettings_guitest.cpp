// The print settings menu (screen 10) and the print mode screen (27), headless: which tiles exist for the
// machine keys, customisation switches and partner flag, where they lead, the mode taps with their pictures
// and switch, the save on return, the card's fit on every panel, and a remote print that replaces screen 27.
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "configtestsupport.h"
#include "klWidgets/printmodewidget.h"
#include "klWidgets/printsetwidget.h"
#include "klWidgets/settingmenuparts.h"
#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "menuscreenfixture.h"
#include "config/printparamater.h"
#include "ui_header.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"

namespace {

// Names the ini section, the TorveMachine value and the product handed to parseFiles; the Python
// reader in the save test looks up the same section, so these have to agree.
const char kProduct[] = "TS01";

std::string tr(const char *key) { return g_curLangManager.text(key).toStdString(); }

// A null label gives an empty string, so a comparison fails with a readable message instead of
// crashing.
std::string labelText(lv_obj_t *label) { return label ? lv_label_get_text(label) : ""; }

// Drives the two screens through their real widgets and reads the outcome back from LVGL objects
// and from the print parameters. The inputs are process-wide: the parameters, g_userCustomInfo and
// g_isDunmarraMachine. A test therefore sets them before show() opens the screen under test, and
// both SetUp and TearDown put the two globals back to defaults.
class PrintSettingsTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        // The ini has to be in the root before parseFiles runs below. Its PrintMode=Velox is also
        // the value the save test expects to find while nothing has been written.
        root.write("/usr/bin/Tessaron/torvemachine.ini",
                   std::string("[") + kProduct + "]\nTorveMachine=" + kProduct + "\nPrintMode=Velox\n");
        KLParseFileManager::getInstance()->parseFiles(kProduct);
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
    }
    // These globals outlive the test object, so they are cleared here to keep a partner or
    // customised setting from reaching the next test in the process.
    void TearDown() override {
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
        setMachine("", false, false, false);
        MenuScreenTest::TearDown();
    }
    // Replaces the four values in one edit, so a table row cannot inherit a key from the row
    // before it. The three flags come in the order feed, air, heat.
    static void setMachine(const std::string &mode, bool feed, bool air, bool heat) {
        editPrintParamater([&](PrintParamater &p) {
            p.PrintMode = mode;
            p.AutoFeedShow = feed;
            p.AirPurifyMode = air;
            p.PreHeatShow = heat;
        });
    }
    static std::string mode() { return readPrintParamater().PrintMode; }
    // The cast gives null when another screen is current, and the list is then empty. The list is
    // built anew on every call, because tile pointers belong to one instance of the menu and must
    // not be kept across a screen change.
    std::vector<lv_obj_t *> tiles() const {
        std::vector<lv_obj_t *> out;
        auto *menu = dynamic_cast<PrintSetWidget *>(g_currentWidget);
        if (menu != nullptr) {
            for (uint32_t i = 0; i < lv_obj_get_child_cnt(menu->tiles()); ++i) {
                out.push_back(lv_obj_get_child(menu->tiles(), static_cast<int32_t>(i)));
            }
        }
        return out;
    }
    // This helper and icon() rely on the tile's child order: child 0 holds the icon image as its
    // own first child, child 1 is the caption. Reordering the children in the menu breaks both.
    static std::string caption(lv_obj_t *tile) { return labelText(lv_obj_get_child(tile, 1)); }
    static lv_obj_t *icon(lv_obj_t *tile) { return lv_obj_get_child(lv_obj_get_child(tile, 0), 0); }
    // A button counts as selected only with both signs: the checked background colour and a
    // visible first child. The colours are converted to 32-bit numbers because lv_color_t has no
    // equality operator in C++.
    static bool selected(lv_obj_t *btn) {
        return lv_color_to32(lv_obj_get_style_bg_color(btn, LV_PART_MAIN)) ==
                   lv_color_to32(g_themeColorConfig.btnCheckedBgColor) &&
               !lv_obj_has_flag(lv_obj_get_child(btn, 0), LV_OBJ_FLAG_HIDDEN);
    }
    // Fetched anew for each use, since the handles change when the screen is left or built again.
    static PrintModeWidget::View mv() { return PrintModeWidget::view(); }
};

TEST_F(PrintSettingsTest, TilesFollowMachineKeysCustomSwitchesAndPartnerFlag) {
    // The row holds three groups of inputs: the machine's own keys (mode to heat), the
    // customisation values (custom to ctrlName) and the partner flag. The captions are compared in
    // order, so a tile in the wrong place fails as well as a missing one.
    struct Row {
        const char *name;
        std::string mode;
        bool feed, air, heat;
        bool custom, box, customFeed, customAir, warm;
        QString ctrlName;
        bool partner;
        std::vector<std::string> captions;
    };
    const std::string params = tr("paraSetLocalPrntPara"), box = tr("paraSetDevCtl"), modeTile = tr("otherSetPrintMode"),
                      feed = tr("paraSetAutoFeed"), air = tr("paraSetAPSystem"), heat = tr("paraSetPreHeat");
    // In the first row custom is false, so the switches that are off are ignored and six tiles
    // appear. In the last row custom is true: the machine has feed, air and heat, but only
    // customAir is on, which leaves parameters, box, mode and air.
    const Row rows[] = {
        {"standard build, everything on", "Velox", true, true, true, false, false, false, false, false, "", false,
         {params, box, modeTile, feed, air, heat}},
        {"customised build with every switch off and no mode: one tile", "", true, true, true, true, false, false,
         false, false, "", false, {params}},
        {"partner build: no mode tile, partner box name", "Normal", false, false, false, false, true, true, true, true,
         "", true, {params, "Dunmarra BOX"}},
        {"customised partner build with a box name", "Normal", false, false, false, true, true, true, true, true,
         "My Box", true, {params, "My Box"}},
        {"customised build with an empty box name keeps the text", "", false, false, false, true, true, true, true,
         true, "", false, {params, box}},
        {"box name ignored on a standard build", "", false, false, false, false, true, true, true, true, "My Box",
         false, {params, box}},
        {"machine key off hides the feed tile whatever the switch", "", false, true, false, true, true, true, true,
         true, "", false, {params, box, air}},
        {"customised switches pick among the machine's tiles", "Velox+", true, true, true, true, true, false, true,
         false, "", false, {params, box, modeTile, air}},
    };
    startScreens(240, 320, {});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setMachine(row.mode, row.feed, row.air, row.heat);
        // Starts from a default object, so fields the table does not name cannot carry over from
        // an earlier row.
        g_userCustomInfo = UserCustomInfo();
        g_userCustomInfo.isCustom = row.custom;
        g_userCustomInfo.showTorveBox = row.box;
        g_userCustomInfo.autoFeedShow = row.customFeed;
        g_userCustomInfo.showAirPurify = row.customAir;
        g_userCustomInfo.needWarm = row.warm;
        g_userCustomInfo.deviceCtrlName = row.ctrlName;
        g_isDunmarraMachine = row.partner;
        show(EN_WIDGET_PRINT_SET);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_SET);
        std::vector<std::string> shown;
        for (lv_obj_t *tile : tiles()) {
            shown.push_back(caption(tile));
        }
        EXPECT_EQ(shown, row.captions);
        // Leaves the menu, so the next row opens it from another screen with that row's settings
        // already in place.
        show(EN_WIDGET_MAIN);
    }
}

TEST_F(PrintSettingsTest, TilesOpenTheirScreensOnlyWhenReleasedInside) {
    setMachine("Normal", true, true, true);
    // Index i picks both the tile and its target, so this order must match the order of the tiles.
    // A non-empty mode and three machine keys on a standard build give the six tiles the loop
    // expects.
    const EnumWidget targets[] = {EN_WIDGET_PRINT_CUSTOM_PARA_SET, EN_WIDGET_DEV_CTL_SET, EN_WIDGET_PRINT_MODE,
                                  EN_WIDGET_DEVICE_FEEDING_SYSTEM, EN_WIDGET_DEVICE_AIR_PURIFY,
                                  EN_WIDGET_DEVICE_AUTO_HEATING};
    startScreens(320, 240, {EN_WIDGET_PRINT_CUSTOM_PARA_SET, EN_WIDGET_DEV_CTL_SET, EN_WIDGET_PRINT_MODE,
                            EN_WIDGET_DEVICE_FEEDING_SYSTEM, EN_WIDGET_DEVICE_AIR_PURIFY,
                            EN_WIDGET_DEVICE_AUTO_HEATING});
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        show(EN_WIDGET_PRINT_SET);
        ASSERT_EQ(tiles().size(), 6u);
        lv_obj_t *tile = tiles()[i];
        EXPECT_EQ(lv_obj_get_width(tile), 86);  // 320 x 240: unit 50, gap 10, three columns
        EXPECT_EQ(lv_obj_get_height(tile), 85);
        const std::string atRest = imgSrc(icon(tile));
        EXPECT_NE(atRest.find("_unchecked.png"), std::string::npos);
        // A slide of 120 is longer than the tile is wide (86) or high (85), so the release falls
        // outside wherever the press began. The screen must stay and the icon must be back at its
        // unchecked picture.
        slideOff(tile, 0, 120);
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_SET);
        EXPECT_EQ(imgSrc(icon(tiles()[i])), atRest);
        clickObj(tiles()[i]);
        screen->advance(40);
        EXPECT_EQ(BasicWidget::get_currWidget(), targets[i]);
    }
}

TEST_F(PrintSettingsTest, PortraitTilesAreTwoColumnsOfTheUnit) {
    // With the three machine keys off but a mode set, a standard build shows parameters, box and
    // mode: three tiles, just enough to start a second row in two columns.
    setMachine("Normal", false, false, false);
    startScreens(240, 320, {});
    show(EN_WIDGET_PRINT_SET);
    ASSERT_EQ(tiles().size(), 3u);
    // The unit's 44 for the icons while every caption fits one line; a caption that takes two makes every
    // icon give way alike.
    bool wraps = false;
    for (lv_obj_t *tile : tiles()) {
        wraps = wraps || lv_label_get_long_mode(settingmenu::tileLabel(tile)) == LV_LABEL_LONG_WRAP;
    }
    // The first tile's icon width is the reference; the loop below holds the other tiles to it, so
    // one icon cannot shrink alone.
    const lv_coord_t icon = lv_obj_get_width(lv_obj_get_child(tiles()[0], 0));
    if (wraps) {
        EXPECT_LT(icon, 44);
    } else {
        EXPECT_EQ(icon, 44);
    }
    for (lv_obj_t *tile : tiles()) {
        EXPECT_EQ(lv_obj_get_width(tile), 85);
        EXPECT_EQ(lv_obj_get_height(tile), 85);
        EXPECT_EQ(lv_obj_get_width(lv_obj_get_child(tile, 0)), icon);
    }
    // LVGL works out layouts lazily, so positions are brought up to date before two of them are
    // compared. The expected step is one tile height (85) plus the gap (10).
    lv_obj_update_layout(lv_scr_act());
    EXPECT_EQ(lv_obj_get_y(tiles()[2]), lv_obj_get_y(tiles()[0]) + 85 + 10);  // the third wraps to row two
}

TEST_F(PrintSettingsTest, ModeTapsSetModePictureCaptionAndSwitch) {
    // The last two press a button but release away from it, which must not count as a tap.
    enum Tap { Normal, Velox, Switch, NormalSlidOff, VeloxSlidOff };
    struct Row {
        const char *name;
        std::string start;
        // An empty list checks how the screen looks when it opens, before any input.
        std::vector<Tap> taps;
        std::string mode;
        // Also decides the expected state of the Velox button, which must be the opposite, and
        // which caption text is expected.
        bool normalSelected;
        const char *picture;
        bool switchShown;
        const char *switchIcon;
    };
    // Only the switch adds or removes the plus: from Normal, a Velox tap gives Velox and the
    // switch then gives Velox+, while a Velox tap on Velox+ leaves it alone. A stored "Turbo"
    // survives a Velox tap, although the picture changes to Velox.
    const Row rows[] = {
        {"Velox+ at the start", "Velox+", {}, "Velox+", false, "S:printSetVeloxPlus.png", true,
         "S:switchIcon_checked.png"},
        {"Normal at the start", "Normal", {}, "Normal", true, "S:printSetNormal.png", false, nullptr},
        {"Velox+, Normal, Velox", "Velox+", {Normal, Velox}, "Velox", false, "S:printSetVelox.png", true,
         "S:switchIcon_unchecked.png"},
        {"Normal, Velox, switch on", "Normal", {Velox, Switch}, "Velox+", false, "S:printSetVeloxPlus.png", true,
         "S:switchIcon_checked.png"},
        {"switch on and off again", "Velox", {Switch, Switch}, "Velox", false, "S:printSetVelox.png", true,
         "S:switchIcon_unchecked.png"},
        {"Velox on Velox+ keeps the plus", "Velox+", {Velox}, "Velox+", false, "S:printSetVeloxPlus.png", true,
         "S:switchIcon_checked.png"},
        {"sliding off a mode button changes nothing", "Velox", {NormalSlidOff}, "Velox", false,
         "S:printSetVelox.png", true, "S:switchIcon_unchecked.png"},
        {"sliding off Velox on Normal changes nothing", "Normal", {VeloxSlidOff}, "Normal", true,
         "S:printSetNormal.png", false, nullptr},
        {"an unknown stored value shows Velox with the Normal picture", "Turbo", {}, "Turbo", false,
         "S:printSetNormal.png", true, "S:switchIcon_unchecked.png"},
        {"an unknown stored value, then Velox", "Turbo", {Velox}, "Turbo", false, "S:printSetVelox.png", true,
         "S:switchIcon_unchecked.png"},
    };
    startScreens(320, 240, {});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setMachine(row.start, false, false, false);
        show(EN_WIDGET_PRINT_MODE);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_MODE);
        for (Tap tap : row.taps) {
            switch (tap) {
                case Normal: clickObj(mv().normalBtn); break;
                case Velox: clickObj(mv().veloxBtn); break;
                case Switch: clickObj(mv().switchArea); break;
                case NormalSlidOff: slideOff(mv().normalBtn, 0, 150); break;
                case VeloxSlidOff: slideOff(mv().veloxBtn, 0, -150); break;
            }
        }
        EXPECT_EQ(mode(), row.mode);
        EXPECT_EQ(selected(mv().normalBtn), row.normalSelected);
        EXPECT_EQ(selected(mv().veloxBtn), !row.normalSelected);
        EXPECT_EQ(imgSrc(mv().picture), row.picture);
        // The text is in LVGL's recolour form, "#RRGGBB text#", and the label returns it with the
        // markup, so the expected string carries it too. Velox+ keeps the plain Velox caption; the
        // plus is a label of its own.
        EXPECT_EQ(labelText(mv().caption),
                  "#6A707D " + tr(row.normalSelected ? "printModeNormal" : "printModeVelox") + "#");
        // The switch and the plus label must appear and disappear together, and they are hidden
        // only while Normal is selected.
        EXPECT_EQ(!lv_obj_has_flag(mv().switchArea, LV_OBJ_FLAG_HIDDEN), row.switchShown);
        EXPECT_EQ(!lv_obj_has_flag(mv().plusLabel, LV_OBJ_FLAG_HIDDEN), row.switchShown);
        if (row.switchIcon != nullptr) {
            EXPECT_EQ(imgSrc(mv().switchIcon), row.switchIcon);
        }
        show(EN_WIDGET_MAIN);
    }
}

TEST_F(PrintSettingsTest, ReturnSavesTheModeEvenUnchangedOtherWaysOutDoNot) {
    // Reads the saved mode from the ini with Python's configparser, independent of the program's
    // own parser. Setting optionxform to str keeps the case of key names, which configparser would
    // otherwise lower. A missing key and a failed Python run return different marker texts, so
    // neither can pass for a mode.
    const auto stored = [this] {
        return runPython("import configparser, sys\n"
                         "c = configparser.ConfigParser(); c.optionxform = str; c.read(sys.argv[1])\n"
                         "open(sys.argv[2], 'w').write(c.get(sys.argv[3], 'PrintMode', fallback='<none>'))",
                         {root.path("/usr/bin/Tessaron/torvemachine.ini"), root.path("/tmp/mode.txt"), kProduct}) == 0
                   ? readHostFile(root.path("/tmp/mode.txt"))
                   : std::string("<python failed>");
    };
    // Python opens mode.txt for writing in /tmp, and that does not create a missing folder.
    root.write("/tmp/.keep", "");
    startScreens(320, 240, {});
    setMachine("Velox", false, false, false);

    show(EN_WIDGET_PRINT_MODE);
    clickObj(mv().normalBtn);
    show(EN_WIDGET_MAIN);  // left without the return button: memory only
    EXPECT_EQ(mode(), "Normal");
    EXPECT_EQ(stored(), "Velox");

    // The parameters still hold Normal, which hides the switch; Velox is put back so that there is
    // a switch to tap.
    setMachine("Velox", false, false, false);
    show(EN_WIDGET_PRINT_MODE);
    clickObj(mv().switchArea);
    clickObj(btn_return);
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_MAIN);
    EXPECT_EQ(stored(), "Velox+");

    // Only looked at: the value is written once more (a changed file shows the write).
    writeFresh(root, "/usr/bin/Tessaron/torvemachine.ini",
               std::string("[") + kProduct + "]\nTorveMachine=" + kProduct + "\nPrintMode=Normal\n");
    // The parameters still hold Velox+ from the switch tap while the file now says Normal. Finding
    // Velox+ in the file afterwards therefore proves that the return button wrote it.
    show(EN_WIDGET_PRINT_MODE);
    clickObj(btn_return);
    screen->advance(40);
    EXPECT_EQ(stored(), "Velox+");
}

TEST_F(PrintSettingsTest, CardScalesWithTheUnitAndFitsEveryPanel) {
    // Velox+ is used because Normal hides the switch and the plus label, and the card has to fit
    // with these shown.
    setMachine("Velox+", false, false, false);
    struct Row {
        lv_coord_t w, h;
    };
    for (const Row &row : {Row{800, 480}, Row{320, 240}, Row{240, 320}}) {
        const std::string tag = std::to_string(row.w) + "x" + std::to_string(row.h);
        SCOPED_TRACE(tag);
        startScreens(row.w, row.h, {});
        show(EN_WIDGET_PRINT_MODE);
        lv_obj_update_layout(lv_scr_act());
        lv_area_t card;
        lv_obj_get_coords(mv().card, &card);
        if (row.w == 800) {  // the pixels of the 800 x 480 layout
            EXPECT_EQ(card.x1, 300);
            // An lv_area_t includes its last pixel, so the right edge is x2 + 1 and the card is
            // 758 - 300 = 458 wide. The fit checks below use w - 1 and h - 1 for the same reason.
            EXPECT_EQ(card.x2 + 1, 758);
            EXPECT_EQ(lv_obj_get_height(mv().card), 338);
            EXPECT_EQ(lv_obj_get_width(mv().normalBtn), 240);
        }
        EXPECT_GE(card.x1, 0);
        EXPECT_GE(card.y1, 0);
        EXPECT_LE(card.x2, row.w - 1);
        EXPECT_LE(card.y2, row.h - 1);
        for (lv_obj_t *obj : {mv().normalBtn, mv().veloxBtn, mv().switchArea, mv().plusLabel, mv().caption}) {
            EXPECT_TRUE(lvtest::isShown(obj));
        }
        snapshot("printmode27_" + tag);
        // Turns on the full set of six tiles for the menu's picture; Velox+ is restored after it
        // because the next panel size begins with the mode card.
        setMachine("Normal", true, true, true);
        show(EN_WIDGET_PRINT_SET);
        snapshot("printset10_" + tag);
        setMachine("Velox+", false, false, false);
    }
}

// A remote print opens the print screen while screen 27 shows; back on a new screen 27 the taps act on
// the new instance's buttons only.
TEST_F(PrintSettingsTest, ModeScreenAfterARemotePrintUsesItsOwnButtons) {
    startScreens(320, 240, {EN_WIDGET_CUS_PRINT});
    setMachine("Velox", false, false, false);
    show(EN_WIDGET_PRINT_MODE);
    clickObj(mv().normalBtn);  // remembers the Velox button of this instance, if anything does
    clickObj(mv().veloxBtn);
    KLController::sltPrintCloudFile("/mnt/UDISK/remote.kldlpv4", 1);
    // The print screen need not be there when the call returns, so the screen is run until it is.
    ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_CUS_PRINT; }, 3000));
    // Once the mode screen is gone its view must give null, not a pointer to a deleted button.
    EXPECT_EQ(mv().normalBtn, nullptr);

    show(EN_WIDGET_PRINT_MODE);
    // Both buttons are tapped in turn, so each has to be cleared once by the other. A pointer kept
    // from the earlier instance would leave the old selection showing on the new screen.
    clickObj(mv().normalBtn);
    EXPECT_TRUE(selected(mv().normalBtn));
    EXPECT_FALSE(selected(mv().veloxBtn));
    clickObj(mv().veloxBtn);
    EXPECT_TRUE(selected(mv().veloxBtn));
    EXPECT_FALSE(selected(mv().normalBtn));
    EXPECT_EQ(mode(), "Velox");
}

}  // namespace
