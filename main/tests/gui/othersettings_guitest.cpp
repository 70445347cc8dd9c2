// The other-settings menu (screen 12), the region screen (40) and the factory reset (37) headless: the tile
// sets of screen 12, its reset tile behind the confirmation, the region choice with its stored value, removed
// cloud identity and recorded reboot, and the reset's file tree with its reboot after the reset.
#include <QDir>
#include <QDirIterator>
#include <QJsonObject>
#include <QStringList>

#include <set>
#include <string>
#include <vector>

#include "configtestsupport.h"
#include "klWidgets/firstchoice.h"
#include "klWidgets/othersettingwidget.h"
#include "klWidgets/regionwidget.h"
#include "klWidgets/settingmenuparts.h"
#include "menuscreenfixture.h"
#include "standins.h"
#include "testsupport.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"

namespace {

// Looks the key up in the language table in use, so the expected captions follow the loaded
// language instead of being spelled out here.
std::string tr(const char *key) { return g_curLangManager.text(key).toStdString(); }

// A null label reads as an empty string, so a missing caption fails a comparison instead of
// crashing the test.
std::string labelText(lv_obj_t *label) { return label ? lv_label_get_text(label) : ""; }

// The tests write three process-wide globals directly: the customisation switches, the partner
// flag and the first region index. The fixture puts them back on both sides of each test, so no
// test depends on the one before it.
class SettingsBScreenTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
        curFirstRegionIndex = -1;
    }
    // The base class goes first, so whatever it takes down still sees the values the test ran
    // with; only then are the globals put back.
    void TearDown() override {
        MenuScreenTest::TearDown();
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
        curFirstRegionIndex = -1;
    }
    // Collects the direct children in creation order, which the tests use as row order. A null box
    // gives an empty list. The pointers are good only until the screen is rebuilt.
    static std::vector<lv_obj_t *> children(lv_obj_t *box) {
        std::vector<lv_obj_t *> out;
        for (uint32_t i = 0; box && i < lv_obj_get_child_cnt(box); ++i) {
            out.push_back(lv_obj_get_child(box, static_cast<int32_t>(i)));
        }
        return out;
    }
    // Finds a button of the confirmation box by its caption and returns the caption's parent,
    // which is the object to click. The active screen is searched before the top layer, and null
    // means the text is on neither.
    lv_obj_t *boxButton(const char *key) const {
        for (lv_obj_t *layer : {lv_scr_act(), lv_layer_top()}) {
            if (lv_obj_t *label = lvtest::findByText(layer, tr(key))) {
                return lv_obj_get_parent(label);
            }
        }
        return nullptr;
    }
    // Reads the file from disk at each call and with a separate reader, so a test sees what was
    // really stored and not what the program holds in memory.
    QJsonObject uiConfig() const {
        return readIniIndependently(hostPath(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini")).value("General").toObject();
    }
};

TEST_F(SettingsBScreenTest, OtherSettingsTileSets) {
    struct Row {
        const char *name;
        bool custom, partner, port;
        std::vector<const char *> keys;
        int portraitTopGaps;  // top padding in gaps
    };
    // The keys are in tile order. The partner row turns the QR code and protection switches on and
    // still lacks the binding and maintenance tiles; the fixture row is the standard row with two
    // tiles added at the end.
    const Row rows[] = {
        {"standard build, no fixture", false, false, false,
         {"setPageUpdate", "setPageWLAN", "detailPageBindKLW", "otherSetDevMaintenance", "otherSetLangRegion",
          "detailPageOtherInfoPage", "otherSetReset"}, 1},
        {"partner build ignores the customisation file", true, true, false,
         {"setPageUpdate", "setPageWLAN", "otherSetLangRegion", "detailPageOtherInfoPage", "otherSetReset"}, 2},
        {"fixture attached", false, false, true,
         {"setPageUpdate", "setPageWLAN", "detailPageBindKLW", "otherSetDevMaintenance", "otherSetLangRegion",
          "detailPageOtherInfoPage", "otherSetReset", "lightIntencityAdjust", "otherSetMeng"}, 1},
        {"custom build, every switch off", true, false, false, {"setPageUpdate", "otherSetLangRegion", "otherSetReset"},
         2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh struct, otherwise the switches cleared or set for one row
        // would carry over into the next.
        g_userCustomInfo = UserCustomInfo();
        g_userCustomInfo.isCustom = row.custom;
        if (row.custom && !row.partner) {
            for (bool *on : {&g_userCustomInfo.needWifi, &g_userCustomInfo.needQRcode,
                             &g_userCustomInfo.needDeviceProtection, &g_userCustomInfo.needCompanyInfo}) {
                *on = false;
            }
        } else if (row.custom) {
            g_userCustomInfo.needQRcode = true;  // on, and still no cloud binding on a partner build
            g_userCustomInfo.needDeviceProtection = true;
        }
        g_isDunmarraMachine = row.partner;
        // The fixture counts as attached when this device file exists under the test root. It has
        // to be settled before the menu is shown, and the removal matters for the last row, which
        // follows the one that creates the file.
        if (row.port) {
            root.write("/dev/ttyUSB0", "");
        } else {
            root.remove("/dev/ttyUSB0");
        }
        startScreens(240, 320, {});
        show(EN_WIDGET_OTHER_SETTING);
        auto *menu = dynamic_cast<OtherSettingWidget *>(g_currentWidget);
        ASSERT_NE(menu, nullptr);
        std::vector<std::string> shown, expected;
        for (lv_obj_t *tile : children(menu->tiles())) {
            shown.push_back(labelText(settingmenu::tileLabel(tile)));
        }
        for (const char *key : row.keys) {
            expected.push_back(tr(key));
        }
        // Comparing whole vectors checks the order of the tiles and catches extra ones, not just
        // missing ones.
        EXPECT_EQ(shown, expected);
        // Worked through in integers for the 240 pixel wide panel: 2400 / 48 = 50, and 20 percent
        // of that is 10. The top padding is then 10 for one gap and 20 for two.
        const int gap = (240 * 10 / 48) * 20 / 100;
        EXPECT_EQ(lv_obj_get_style_pad_top(menu->tiles(), LV_PART_MAIN), row.portraitTopGaps * gap);
        if (row.port) {
            // The last entry of the shared list belongs to the last tile, here the second of the
            // two fixture tiles. It has one picture for both states and must lead to its own
            // screen.
            const QVariantMap last = g_itemList.last().toMap();
            EXPECT_EQ(last.value("checkedImg"), last.value("uncheckedImg"));
            EXPECT_EQ(last.value("jumpNum").toInt(), EN_WIDGET_MENG_CAL);
        }
    }
}

// A caption too long for one line reads whole on two lines under its icon, inside its tile, in both shapes;
// one that would break inside a word keeps its one scrolling line.
TEST_F(SettingsBScreenTest, OtherSettingsCaptionsWrapUnderTheIcon) {
    // Without the device file the menu has its standard seven tiles.
    root.remove("/dev/ttyUSB0");
    for (const auto &size : {std::pair<lv_coord_t, lv_coord_t>{320, 240}, {240, 320}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        startScreens(size.first, size.second, {});
        show(EN_WIDGET_OTHER_SETTING);
        auto *menu = dynamic_cast<OtherSettingWidget *>(g_currentWidget);
        ASSERT_NE(menu, nullptr);
        // LVGL works out positions lazily, so the coordinates read below are valid only after this
        // forced layout.
        lv_obj_update_layout(lv_scr_act());
        // Counts the captions that wrap, so the loop cannot pass by skipping every tile.
        int wrapped = 0;
        for (lv_obj_t *tile : children(menu->tiles())) {
            lv_obj_t *label = settingmenu::tileLabel(tile);
            lv_obj_t *icon = lv_obj_get_child(tile, 0);
            SCOPED_TRACE(labelText(label));
            lv_area_t text, r;
            ASSERT_TRUE(lvtest::textArea(label, &text));
            if (lv_label_get_long_mode(label) != LV_LABEL_LONG_WRAP) {
                EXPECT_EQ(lv_label_get_long_mode(label), LV_LABEL_LONG_SCROLL_CIRCULAR);
                continue;
            }
            ++wrapped;
            EXPECT_FALSE(lvtest::textCut(label));
            EXPECT_TRUE(text.x1 >= tile->coords.x1 && text.x2 <= tile->coords.x2 && text.y1 >= tile->coords.y1 &&
                        text.y2 <= tile->coords.y2);
            // The call returns true when the two areas overlap. The area written to r is required
            // by the function and not used.
            EXPECT_FALSE(_lv_area_intersect(&r, &text, &icon->coords));
        }
        // "Cloud binding" is one of them on either panel.
        EXPECT_EQ(lv_label_get_long_mode(lvtest::findByText(menu->tiles(), tr("detailPageBindKLW"))), LV_LABEL_LONG_WRAP);
        EXPECT_GT(wrapped, 0);
    }
}

// A word longer than its line in every size is broken into pieces that each fit, with a hyphen at each break
// and at least three letters a piece; words that fit stay whole, and taking the breaks out gives the text back.
TEST_F(SettingsBScreenTest, AWordTooLongForItsLineBreaksWithAHyphen) {
    startScreens(320, 240, {});
    const lv_font_t *font = ui_freetype_font[1].font;
    ASSERT_NE(font, nullptr);
    // LVGL takes the length in bytes of UTF-8, not in characters, so the size comes from the
    // encoded array: "ä" counts as two. The named array also keeps the bytes alive during the
    // call.
    const auto width = [font](const QString &t) {
        const QByteArray u = t.toUtf8();
        return lv_txt_get_width(u.constData(), static_cast<uint32_t>(u.size()), font, 0, LV_TEXT_FLAG_NONE);
    };
    const int line = 60;
    const QStringList texts{"Geräteinformationen", "Lokale Druckparameter", "Cloud binding", "Werkseinstellungen"};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString out = QString::fromUtf8(settingmenu::hyphenated(text, font, line));
        // Taking out each hyphen and line break pair must give back the exact text, so no letter
        // or space may be lost, added or moved.
        EXPECT_EQ(QString(out).remove("-\n"), text);
        for (const QString &word : text.split(' ')) {
            if (width(word) <= line) {
                EXPECT_TRUE(out.contains(word)) << "a word that fits is broken";
            }
        }
        // Spaces are split points too, so whole words and broken pieces are checked alike. A piece
        // keeps its hyphen here, which makes the hyphen's width count towards the 60 pixels.
        for (const QString &piece : QString(out).replace(' ', '\n').split('\n', Qt::SkipEmptyParts)) {
            EXPECT_LE(width(piece), line) << piece.toStdString();
            // The hyphen is taken off before counting, so "ab-" would be two letters and fail. The
            // shortest whole word in the list, "Cloud", has five and passes unbroken.
            EXPECT_GE(QString(piece).remove('-').size(), 3) << piece.toStdString();
        }
    }
    // The long words here are wider than the line: they come out broken.
    EXPECT_TRUE(QString::fromUtf8(settingmenu::hyphenated("Geräteinformationen", font, line)).contains("-\n"));
    EXPECT_FALSE(QString::fromUtf8(settingmenu::hyphenated("Cloud binding", font, line)).contains("-\n"));
}

TEST_F(SettingsBScreenTest, OtherSettingsResetTileOpensTheResetScreenOnlyThroughTheFirstButton) {
    startScreens(480, 320, {EN_WIDGET_RESET_DEVICE, EN_WIDGET_UPDATE});
    show(EN_WIDGET_OTHER_SETTING);
    auto *menu = dynamic_cast<OtherSettingWidget *>(g_currentWidget);
    ASSERT_NE(menu, nullptr);
    // Rows count from zero, so 6 is the last of the seven standard tiles. The caption check below
    // stops the test if the tile set changes and the index points elsewhere.
    lv_obj_t *reset = settingmenu::tileOfRow(6);
    ASSERT_EQ(labelText(settingmenu::tileLabel(reset)), tr("otherSetReset"));
    // Seven tiles are taller than the panel: the grid scrolls to the last line.
    lv_obj_update_layout(lv_scr_act());
    // The scroll runs without animation, so the tile is already in its final place when it is
    // clicked.
    lv_obj_scroll_to_y(menu->tiles(), lv_obj_get_y(reset), LV_ANIM_OFF);
    clickObj(reset);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_OTHER_SETTING);
    clickObj(boxButton("otherSetCancel"));
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_OTHER_SETTING);
    // The same tile pointer is clicked again, which relies on cancelling to leave the menu as it
    // was and not rebuild it.
    clickObj(reset);
    clickObj(boxButton("otherSetCfm"));
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_RESET_DEVICE);
    show(EN_WIDGET_OTHER_SETTING);
    // The first tile has no confirmation: the screen changes within the click, with no time
    // advanced before the check.
    clickObj(settingmenu::tileOfRow(0));
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_UPDATE);
}

TEST_F(SettingsBScreenTest, RegionChoice) {
    struct Row {
        const char *name;
        int loginNum, storedArea;
        int tapped;  // row position
        int area;    // "currentArea" afterwards
        bool reboot;
    };
    // A reboot needs both a different region and a login count above zero. With count 2 and region
    // 1 stored, tapping row 1 changes nothing while tapping row 0 stores 0 and reboots; with count
    // 0, tapping row 1 stores 1 without a reboot. A row's position is also the value it stores.
    const Row rows[] = {
        {"the current region only goes back", 2, 1, 1, 1, false},
        {"the other region on a started printer", 2, 1, 0, 0, true},
        {"the other region before the first start", 0, 0, 1, 1, false},
    };
    for (const auto &size : {std::pair<int, int>{240, 320}, std::pair<int, int>{480, 320}}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(size.first));
            // The previous pass may have left its choice here, and its stored region and identity
            // file are likewise written anew below.
            curFirstRegionIndex = -1;
            writeFresh(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini",
                       "[General]\nloginNum=" + std::to_string(row.loginNum) +
                           "\ncurrentArea=" + std::to_string(row.storedArea) + "\n");
            root.write("/usr/bin/Tessaron/config.json", "{\"id\":1}");
            // Made anew for each pass, so a reboot recorded for one row is not counted for
            // another.
            StandIns standIns(root);
            startScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second),
                         {EN_WIDGET_LANGUAGE_AND_REGION});
            // The language page is shown first because it is the page the region screen is
            // expected to go back to.
            show(EN_WIDGET_LANGUAGE_AND_REGION);
            show(EN_WIDGET_REGION_SETTING);
            auto *region = dynamic_cast<RegionWidget *>(g_currentWidget);
            ASSERT_NE(region, nullptr);
            const std::vector<lv_obj_t *> buttons = children(region->rows());
            // The count is asserted before the rows are indexed by stored and tapped position.
            ASSERT_EQ(buttons.size(), 2u);
            for (lv_obj_t *b : buttons) {  // a real size in either orientation
                EXPECT_GE(lv_obj_get_width(b), 200);
                EXPECT_EQ(lv_obj_get_height(b), 44);
                EXPECT_GT(lv_obj_get_style_radius(b, LV_PART_MAIN), 0);
            }
            if (row.loginNum > 0) {  // the stored region is marked
                EXPECT_EQ(lv_obj_get_style_border_width(buttons[static_cast<size_t>(row.storedArea)], LV_PART_MAIN), 1);
            }
            clickObj(buttons[static_cast<size_t>(row.tapped)]);
            screen->advance(40);
            EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_LANGUAGE_AND_REGION);
            // Going through a variant converts a number as well as a text such as "1"; the JSON
            // value's own integer conversion would give 0 for text.
            EXPECT_EQ(uiConfig().value("currentArea").toVariant().toInt(), row.area);
            EXPECT_EQ(root.exists("/usr/bin/Tessaron/config.json"), !row.reboot);
            // After the 40 ms above this makes 340 ms without a reboot, and the next step makes
            // 640 ms, by which time it is due.
            screen->advance(300);
            EXPECT_TRUE(standIns.calls("reboot").isEmpty()) << "rebooted early";
            screen->advance(300);
            if (row.reboot) {
                ASSERT_TRUE(standIns.waitForCalls("reboot", 1));
                EXPECT_EQ(standIns.calls("reboot").front().args, QStringList{"-f"});
            } else {
                // Gives a wrongly started reboot time to show up before its absence is accepted.
                runFor(200);
                EXPECT_TRUE(standIns.calls("reboot").isEmpty());
            }
        }
    }
}

TEST_F(SettingsBScreenTest, RegionRowsAreVisibleInPortrait) {
    writeFresh(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentArea=0\n");
    startScreens(240, 320, {});
    show(EN_WIDGET_REGION_SETTING);
    snapshot("settingsb_region_240x320");
    // The row of the other region is drawn in the tile colour, unlike the page behind it.
    auto *region = dynamic_cast<RegionWidget *>(g_currentWidget);
    ASSERT_NE(region, nullptr);
    // Region 0 is stored, so row 1 is the unselected one. With at(), a missing row throws instead
    // of reading past the end.
    lv_obj_t *other = children(region->rows()).at(1);
    lv_obj_update_layout(lv_scr_act());
    lv_area_t a;
    lv_obj_get_coords(other, &a);
    // The mask drops the alpha byte, so only the red, green and blue parts are compared.
    const uint32_t tile = lv_color_to32(g_themeColorConfig.btnBgColor) & 0xFFFFFF;
    // The sample is taken a little inside the row's top left corner, off its outer edge.
    EXPECT_EQ(screen->pixel(static_cast<lv_coord_t>(a.x1 + 8), static_cast<lv_coord_t>(a.y1 + 3)) & 0xFFFFFF, tile);
}

// The reset's effect on a seeded root: what the reset removes goes, the machine file comes back from its
// factory copy, everything else stays; the reboot comes 1800 ms after the screen was built, after the reset.
TEST_F(SettingsBScreenTest, FactoryResetLeavesTheResetTreeAndRebootsAfterIt) {
    // The extra "changed" line tells the live file from its factory copy, so the comparison after
    // the reset proves that the copy was put back.
    root.write("/usr/bin/Tessaron/torvemachine.ini", "[P1]\nTorveMachine=P1\nchanged=1\n");
    root.write("/usr/bin/Tessaron/torvemachine-bak.ini", "[P1]\nTorveMachine=P1\n");
    root.write("/etc/wifi/wpa_supplicant.conf", "ctrl_interface=/var/run\nnetwork={\n\tssid=\"a\"\n\tpsk=\"b\"\n}\n");
    for (const char *path : {"/mnt/UDISK/cube.kldlpv4", "/mnt/UDISK/tmpCloud/cloud.kldlpv4",
                             "/usr/bin/Tessaron/klwBingMsg.ini", "/usr/bin/Tessaron/config.json", "/etc/CENCRYPT",
                             "/etc/PLAINCODE", "/device/keep.txt", "/.cache/x", "/root/.cache/y"}) {
        root.write(path, "x");
    }
    // Set up before the screen is shown, so the reboot it starts later is recorded.
    StandIns standIns(root);
    startScreens(240, 320, {});
    show(EN_WIDGET_RESET_DEVICE);
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_RESET_DEVICE);
    EXPECT_TRUE(standIns.calls("reboot").isEmpty());
    // No time is advanced between showing the screen and these checks: the reset has to be
    // finished when show returns.
    for (const char *gone : {"/mnt/UDISK/cube.kldlpv4", "/mnt/UDISK/tmpCloud/cloud.kldlpv4",
                             "/usr/bin/Tessaron/klwBingMsg.ini", "/usr/bin/Tessaron/config.json", "/etc/CENCRYPT",
                             "/etc/PLAINCODE"}) {
        EXPECT_FALSE(root.exists(gone)) << gone;
    }
    EXPECT_EQ(root.read("/usr/bin/Tessaron/torvemachine.ini"), "[P1]\nTorveMachine=P1\n");
    // Only the network block with its credentials goes; the line before it stays.
    EXPECT_EQ(root.read("/etc/wifi/wpa_supplicant.conf"), "ctrl_interface=/var/run\n");
    EXPECT_EQ(root.read("/device/keep.txt"), "x");
    // Checked first because searching the screen for an empty text would prove nothing.
    ASSERT_FALSE(tr("resetDevResetPleWait").empty());
    EXPECT_TRUE(lvtest::findByText(lv_scr_act(), tr("resetDevResetPleWait")) != nullptr);

    // 40 + 1700 = 1740 ms is still short of the delay; the 100 ms after it make 1840 and pass it.
    screen->advance(1700);  // the show took 40 ms of it
    EXPECT_TRUE(standIns.calls("reboot").isEmpty()) << "rebooted before 1800 ms";
    screen->advance(100);
    ASSERT_TRUE(standIns.waitForCalls("reboot", 1));
    EXPECT_EQ(standIns.calls("reboot").front().args, QStringList{"-f"});
}

// In both shapes each screen shows what it is for whole on the panel: the first tile of screen 12, both
// region rows of screen 40, and the reset's wait text.
TEST_F(SettingsBScreenTest, LooksInBothOrientations) {
    root.write("/dev/ttyUSB0", "");
    // The reset screen restores the machine file from this copy, so it has to exist before that
    // screen is shown.
    root.write("/usr/bin/Tessaron/torvemachine-bak.ini", "[P1]\nTorveMachine=P1\n");
    StandIns standIns(root);
    for (const auto &size : {std::pair<int, int>{240, 320}, std::pair<int, int>{320, 240}, std::pair<int, int>{480, 320}}) {
        for (EnumWidget id : {EN_WIDGET_OTHER_SETTING, EN_WIDGET_REGION_SETTING, EN_WIDGET_RESET_DEVICE}) {
            SCOPED_TRACE(std::to_string(id) + " at " + std::to_string(size.first) + "x" + std::to_string(size.second));
            writeFresh(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentArea=1\n");
            startScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second), {});
            show(id);
            // It also stays well below the 1800 ms after which the reset screen reboots.
            screen->advance(600);  // the ring's label follows its value every 500 ms (the screens' time)
            snapshot("settingsb_" + std::to_string(id) + "_" + std::to_string(size.first) + "x" +
                     std::to_string(size.second));
            // Checked after the wait, so a screen that left by itself in the meantime fails here.
            ASSERT_EQ(BasicWidget::get_currWidget(), id);
            if (id == EN_WIDGET_OTHER_SETTING) {
                auto *menu = dynamic_cast<OtherSettingWidget *>(g_currentWidget);
                ASSERT_NE(menu, nullptr);
                lv_obj_t *first = settingmenu::tileOfRow(0);
                EXPECT_TRUE(wholeOnPanel(first));
                EXPECT_EQ(labelText(settingmenu::tileLabel(first)), tr("setPageUpdate"));
                EXPECT_TRUE(wholeOnPanel(settingmenu::tileLabel(first)));
            } else if (id == EN_WIDGET_REGION_SETTING) {
                for (const char *key : {"langSetIntlArea", "langSetPRC"}) {
                    lv_obj_t *label = lvtest::findByText(lv_scr_act(), tr(key));
                    EXPECT_TRUE(wholeOnPanel(label)) << key;
                    // The row around the caption has to be whole too; the condition avoids asking
                    // for the parent of a caption that was not found.
                    EXPECT_TRUE(wholeOnPanel(label ? lv_obj_get_parent(label) : nullptr)) << key;
                }
            } else {
                EXPECT_TRUE(wholeOnPanel(lvtest::findByText(lv_scr_act(), tr("resetDevResetPleWait"))));
            }
        }
    }
}

}  // namespace
