// The maintenance overview and interval editor over a maintenance file in the temporary root: the due rule,
// the switch, resets, the editor's clamping and hours-left arithmetic, and what each way out saves.
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <functional>
#include <string>
#include <utility>

#include "configtestsupport.h"
#include "klWidgets/devicemaintaincustomwidget.h"
#include "klWidgets/devicemaintainsetwidget.h"
#include "klWidgets/settingcustomwidget.h"
#include "config/maintainset.h"
#include "menuscreenfixture.h"
#include "testsupport.h"
#include "ui_theme.h"
#include "config/uiglobals.h"

namespace {

struct Hours {
    int interval, left;
};

class MaintainScreenTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        MaintainSet::getInstance();  // its one-time start-up check runs before the file of the test
        g_maintainStatus = true;
    }
    void TearDown() override {
        MenuScreenTest::TearDown();
        g_maintainStatus = false;
    }
    // The maintenance file, written compactly so that any rewrite changes its bytes.
    void writeRecord(Hours film, Hours air, Hours feed, bool enabled) {
        QJsonObject o{{"releaseFilmTime", 200},       {"airFilterTime", 300},
                      {"feedSystemTime", 200},        {"printScreenTime", 1000},
                      {"releaseFilmTimeLeft", film.left}, {"airFilterTimeLeft", air.left},
                      {"feedSystemTimeLeft", feed.left},  {"printScreenTimeLeft", 900},
                      {"userReleaseFilmTime", film.interval}, {"userAirFilterTime", air.interval},
                      {"userFeedSystemTime", feed.interval},  {"userPrintScreenTime", 1000},
                      {"maintainEnable", enabled}};
        writeFresh(root, MAINTAIN_CONFIG_FILE_PATH, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
    }
    // The file as python3's json module reads it.
    QJsonObject record() {
        const std::string out = root.path("/tmp/record.json");
        root.write("/tmp/.keep", "");
        EXPECT_EQ(runPython("import json, sys; json.dump(json.load(open(sys.argv[1])), open(sys.argv[2], 'w'))",
                            {root.path(MAINTAIN_CONFIG_FILE_PATH), out}),
                  0);
        return QJsonDocument::fromJson(QByteArray::fromStdString(root.read("/tmp/record.json"))).object();
    }
    DeviceMaintainSetWidget *overview() const { return dynamic_cast<DeviceMaintainSetWidget *>(g_currentWidget); }
    DeviceMaintainCustomWidget *editor() const { return dynamic_cast<DeviceMaintainCustomWidget *>(g_currentWidget); }
    static std::string text(lv_obj_t *label) { return label ? lv_label_get_text(label) : "<none>"; }
    static std::string taText(lv_obj_t *ta) { return ta ? lv_textarea_get_text(ta) : "<none>"; }
    void type(lv_obj_t *ta, const char *digits) {
        ASSERT_NE(ta, nullptr);
        clickObj(ta);
        lv_textarea_set_text(ta, "");
        lv_textarea_add_text(ta, digits);
    }
    // Whether the title bar shows its maintenance picture.
    static bool titleBarReminderShown() {
        bool shown = false;
        std::function<void(lv_obj_t *)> look = [&](lv_obj_t *o) {
            const void *src = lv_obj_check_type(o, &lv_img_class) ? lv_img_get_src(o) : nullptr;
            shown = shown || (src != nullptr && lv_img_src_get_type(src) == LV_IMG_SRC_FILE &&
                              std::string(static_cast<const char *>(src)) == "S:deviceMaintainTitleIcon_28.png" &&
                              lvtest::isShown(o));
            for (uint32_t i = 0; i < lv_obj_get_child_cnt(o); ++i) {
                look(lv_obj_get_child(o, static_cast<int32_t>(i)));
            }
        };
        look(lv_layer_top());
        return shown;
    }
    // The keyboard's Enter: it hides itself and reports to its text area.
    void enter(lv_obj_t *ta) const {
        lv_obj_add_flag(editor()->keyboard(), LV_OBJ_FLAG_HIDDEN);
        lv_event_send(ta, LV_EVENT_LAYOUT_CHANGED, nullptr);
    }
};

TEST_F(MaintainScreenTest, OverviewMarksDuePartsByTheTenPercentRule) {
    // 19 of 200 hours left is due (1900 / 200 = 9), 20 is not, an interval of 0 never is.
    writeRecord({200, 19}, {200, 20}, {0, 0}, true);
    startScreens(480, 800, {});
    show(EN_WIDGET_DEVICE_MAINTAIN_SET);
    ASSERT_NE(overview(), nullptr);
    const MaintainPageData &d = overview()->pageData();
    struct Row {
        int index;
        bool due;
        const char *value;
    };
    for (const Row &row : {Row{0, true, "19"}, Row{1, false, "20"}, Row{2, false, "0"}}) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(d.due[row.index], row.due);
        EXPECT_EQ(imgSrc(d.rows[row.index].icon), row.due ? "S:redRoundIcon_28.png" : "S:greenRoundIcon_28.png");
        EXPECT_EQ(hidden(d.rows[row.index].tip), !row.due);
        EXPECT_EQ(text(d.rows[row.index].value), row.value);
    }
    // The three rows leave the custom button whole on the screen.
    lv_obj_update_layout(lv_scr_act());
    lv_area_t custom;
    lv_obj_get_coords(overview()->customButton(), &custom);
    EXPECT_LT(custom.y2, 800);
    snapshot("maintain_portrait");
}

TEST_F(MaintainScreenTest, OverviewEmptiesTheSharedListAndShowsItsOwnRows) {
    // An earlier list screen's entry in the shared list: a later screen that reads the list without filling it
    // must find neither it nor the overview's wear parts there.
    g_itemList = {QVariantMap{{"name", "earlier"}, {"id", "m1"}}};
    writeRecord({200, 150}, {300, 120}, {200, 90}, true);
    startScreens(480, 800, {});
    show(EN_WIDGET_DEVICE_MAINTAIN_SET);
    ASSERT_NE(overview(), nullptr);
    EXPECT_TRUE(g_itemList.isEmpty());
    const MaintainPageData &d = overview()->pageData();
    for (const auto &[index, value] : {std::pair{0, "150"}, std::pair{1, "120"}, std::pair{2, "90"}}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(text(d.rows[index].value), value);
        EXPECT_NE(overview()->resetButton(index), nullptr);
    }
}

TEST_F(MaintainScreenTest, SwitchSavesTheFlagAndRebuildsWithTheRows) {
    writeRecord({200, 150}, {300, 200}, {200, 100}, false);
    startScreens(800, 480, {});
    show(EN_WIDGET_DEVICE_MAINTAIN_SET);
    ASSERT_NE(overview(), nullptr);
    EXPECT_EQ(overview()->customButton(), nullptr);
    EXPECT_EQ(overview()->resetButton(0), nullptr);

    clickObj(overview()->switchArea());
    runFor(100);
    ASSERT_NE(overview(), nullptr);
    EXPECT_TRUE(record().value("maintainEnable").toBool());
    EXPECT_EQ(imgSrc(overview()->switchImage()), "S:switchIcon_checked.png");
    EXPECT_NE(overview()->customButton(), nullptr);
    EXPECT_NE(overview()->resetButton(1), nullptr);
    EXPECT_EQ(overview()->resetButton(2), nullptr);  // no feed system in landscape
    snapshot("maintain_landscape");
}

// The reminders' switch rules the title bar's reminder: off hides it though a part is due, on shows it again
// for a due part and not without one.
TEST_F(MaintainScreenTest, SwitchingTheRemindersOffTakesTheTitleBarReminderAway) {
    struct Row {
        const char *name;
        Hours film;
        bool shownWhenOn;
    };
    for (const Row &row : {Row{"the release film due", {200, 10}, true}, Row{"nothing due", {200, 150}, false}}) {
        SCOPED_TRACE(row.name);
        writeRecord(row.film, {300, 200}, {200, 100}, true);
        g_maintainStatus = row.shownWhenOn;
        startScreens(320, 240, {});
        show(EN_WIDGET_DEVICE_MAINTAIN_SET);
        ASSERT_NE(overview(), nullptr);
        for (const bool on : {false, true}) {
            clickObj(overview()->switchArea());
            runFor(200);
            ASSERT_NE(overview(), nullptr);
            EXPECT_EQ(record().value("maintainEnable").toBool(), on);
            EXPECT_EQ(g_maintainStatus.load(), on && row.shownWhenOn) << (on ? "switched on" : "switched off");
            EXPECT_EQ(titleBarReminderShown(), on && row.shownWhenOn) << (on ? "switched on" : "switched off");
        }
        stopScreens();
    }
}

// Reminders off (as the file comes by default) hide the title bar's way to the overview: the settings menu that
// the home screen opens leads there, on either panel, and the lone switch row stands at the top of the body.
TEST_F(MaintainScreenTest, RemindersOffAreSwitchedOnFromTheHomeSettingsMenu) {
    const std::string tile = g_curLangManager.text("otherSetDevMaintenance").toStdString();
    for (const auto &size : {std::pair<lv_coord_t, lv_coord_t>{240, 320}, {320, 240}}) {
        SCOPED_TRACE(size.first < size.second ? "portrait" : "landscape");
        writeRecord({200, 10}, {300, 200}, {200, 100}, false);
        g_maintainStatus = false;
        startScreens(size.first, size.second, {});
        SettingCustomWidget::resetPageForTests();
        show(EN_WIDGET_SETTING_CUSTOM);
        for (int page = 1; page < SettingCustomWidget::pageCount() && !lvtest::findByText(lv_scr_act(), tile);
             ++page) {
            lv_obj_t *strip = lvtest::findByText(lv_scr_act(), std::to_string(page) + "/" +
                                                                   std::to_string(SettingCustomWidget::pageCount()));
            ASSERT_NE(strip, nullptr);
            clickObj(lv_obj_get_child(lv_obj_get_parent(strip), 1));  // the page strip's down button
            runFor(50);
        }
        lv_obj_t *label = lvtest::findByText(lv_scr_act(), tile);
        ASSERT_NE(label, nullptr) << "no maintenance tile on the settings menu";
        clickObj(lv_obj_get_parent(label));
        ASSERT_TRUE(runUntil([this] { return overview() != nullptr; }));
        const lv_coord_t header = static_cast<lv_coord_t>(ui_get_header_height(size.second, size.first > size.second));
        lv_obj_update_layout(lv_scr_act());
        EXPECT_LT(lv_obj_get_parent(overview()->switchArea())->coords.y1, header + (size.second - header) / 4)
            << "the switch row is not at the top of the body";
        snapshot(std::string("maintain_reached_off_") + (size.first < size.second ? "portrait" : "landscape"));

        clickObj(overview()->switchArea());
        runFor(100);
        ASSERT_NE(overview(), nullptr);
        EXPECT_TRUE(record().value("maintainEnable").toBool());
        EXPECT_NE(overview()->resetButton(0), nullptr);
        EXPECT_TRUE(g_maintainStatus.load()) << "the due release film is reminded again";
        stopScreens();
    }
}

TEST_F(MaintainScreenTest, ResetClearsTheMarkAndIsSavedByAnyWayOut) {
    struct Row {
        const char *name;
        lv_coord_t w, h;
        Hours feed;
        bool statusAfter;
    };
    const Row rows[] = {
        {"portrait: the only due part reset", 480, 800, {200, 150}, false},
        {"landscape: a due feed system keeps the mark though not shown", 800, 480, {200, 5}, true},
        // The small panels' rows stand in lines in a list of their own.
        {"small portrait", 240, 320, {200, 150}, false},
        {"small landscape", 320, 240, {200, 5}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeRecord({200, 10}, {300, 200}, row.feed, true);
        writeFresh(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentMaintainPopup=true\n");
        startScreens(row.w, row.h, {EN_WIDGET_PRINT});
        show(EN_WIDGET_DEVICE_MAINTAIN_SET);
        ASSERT_NE(overview(), nullptr);
        const std::string before = root.read(MAINTAIN_CONFIG_FILE_PATH);
        clickObj(overview()->resetButton(0));
        const MaintainPageData &d = overview()->pageData();
        EXPECT_EQ(text(d.rows[0].value), "200");
        EXPECT_EQ(imgSrc(d.rows[0].icon), "S:greenRoundIcon_28.png");
        EXPECT_TRUE(hidden(d.rows[0].tip));
        EXPECT_EQ(g_maintainStatus.load(), row.statusAfter);
        EXPECT_EQ(readIniIndependently(hostPath(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini"))
                      .value("General").toObject().value("currentMaintainPopup").toString(),
                  "false");
        EXPECT_EQ(root.read(MAINTAIN_CONFIG_FILE_PATH), before);  // a reset alone saves nothing

        // A print opened from the cloud replaces the overview: the reset is kept all the same.
        show(EN_WIDGET_PRINT);
        EXPECT_EQ(record().value("releaseFilmTimeLeft").toInt(), 200);
        EXPECT_EQ(record().value("feedSystemTimeLeft").toInt(), row.feed.left);
        stopScreens();
    }
}

TEST_F(MaintainScreenTest, EditorClampsTheIntervalsAndKeepsTheUsedHours) {
    struct Row {
        const char *name;
        int part;
        const char *typed;
        const char *shown;  // after OK
        int interval, left;
    };
    // The release film has 50 of 200 hours used, the air filter 100 of 300.
    const Row rows[] = {
        {"raised release film", 0, "300", "300", 300, 250},
        {"release film below its range", 0, "40", "100", 100, 50},
        {"air filter above its range", 1, "999", "450", 450, 350},
        {"empty air filter: the minimum", 1, "", "240", 240, 140},
        {"feed system below the used hours", 2, "120", "120", 120, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeRecord({200, 150}, {300, 200}, {200, 70}, true);
        startScreens(480, 800, {});
        show(EN_WIDGET_DEVICE_MAINTAIN_CUSTOM);
        ASSERT_NE(editor(), nullptr);
        lv_obj_t *areas[3] = {editor()->textArea(0), editor()->textArea(1), editor()->textArea(2)};
        type(areas[row.part], row.typed);
        enter(areas[row.part]);
        clickObj(editor()->okButton());
        EXPECT_EQ(taText(areas[row.part]), row.shown);
        const char *userKeys[3] = {"userReleaseFilmTime", "userAirFilterTime", "userFeedSystemTime"};
        const char *leftKeys[3] = {"releaseFilmTimeLeft", "airFilterTimeLeft", "feedSystemTimeLeft"};
        const QJsonObject saved = record();
        EXPECT_EQ(saved.value(userKeys[row.part]).toInt(), row.interval);
        EXPECT_EQ(saved.value(leftKeys[row.part]).toInt(), row.left);
        stopScreens();
    }
}

TEST_F(MaintainScreenTest, EditorInputDropsLeadingZerosAndOkWithoutChangeWritesNothing) {
    writeRecord({200, 150}, {300, 200}, {200, 70}, true);
    startScreens(480, 800, {});
    show(EN_WIDGET_DEVICE_MAINTAIN_CUSTOM);
    ASSERT_NE(editor(), nullptr);
    type(editor()->textArea(1), "0");
    EXPECT_EQ(taText(editor()->textArea(1)), "");
    lv_textarea_add_text(editor()->textArea(1), "07");
    EXPECT_EQ(taText(editor()->textArea(1)), "7");
    EXPECT_FALSE(lv_obj_has_flag(editor()->keyboard(), LV_OBJ_FLAG_HIDDEN));

    lv_textarea_set_text(editor()->textArea(1), "300");
    enter(editor()->textArea(1));
    const std::string before = root.read(MAINTAIN_CONFIG_FILE_PATH);
    clickObj(editor()->okButton());
    EXPECT_EQ(root.read(MAINTAIN_CONFIG_FILE_PATH), before);
}

TEST_F(MaintainScreenTest, FeedFieldMovesTheListUpUntilTheKeyboardGoes) {
    writeRecord({200, 150}, {300, 200}, {200, 70}, true);
    startScreens(480, 800, {});
    show(EN_WIDGET_DEVICE_MAINTAIN_CUSTOM);
    ASSERT_NE(editor(), nullptr);
    const lv_coord_t y = lv_obj_get_y(editor()->itemList());
    clickObj(editor()->textArea(2));
    EXPECT_FALSE(lv_obj_has_flag(editor()->keyboard(), LV_OBJ_FLAG_HIDDEN));
    EXPECT_EQ(lv_obj_get_y(editor()->itemList()), y - 800 / 5);
    snapshot("maintain_editor_portrait");
    enter(editor()->textArea(2));
    lv_obj_update_layout(editor()->itemList());
    EXPECT_EQ(lv_obj_get_y(editor()->itemList()), y);
}

// On a small panel the keyboard leaves room for one row: the chosen row stands alone at the list's place with
// its name and field whole between the title bar and the keyboard (on one line where the panel is too low for
// the name above the field); Enter or a tap beside the fields brings every row back as it was.
TEST_F(MaintainScreenTest, OnASmallPanelTheChosenRowStandsAloneAboveTheKeyboardUntilItGoes) {
    struct Row {
        const char *name;
        lv_coord_t w, h;
        int field;
        bool oneLine;
        bool byTap;  // the keyboard leaves by a tap beside the fields, else by its Enter
    };
    const Row rows[] = {
        {"portrait, release film", 240, 320, 0, false, false},
        {"portrait, air filter", 240, 320, 1, false, true},
        {"portrait, feed system", 240, 320, 2, false, false},
        {"landscape, release film", 320, 240, 0, true, false},
        {"landscape, air filter", 320, 240, 1, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeRecord({200, 150}, {300, 200}, {200, 70}, true);
        startScreens(row.w, row.h, {});
        show(EN_WIDGET_DEVICE_MAINTAIN_CUSTOM);
        ASSERT_NE(editor(), nullptr);
        lv_obj_t *list = editor()->itemList();
        lv_obj_t *ta = editor()->textArea(row.field);
        lv_obj_t *box = lv_obj_get_parent(ta);
        lv_obj_t *chosen = lv_obj_get_parent(box);
        lv_obj_t *name = lv_obj_get_child(chosen, 0);
        lv_obj_update_layout(lv_scr_act());
        const lv_coord_t y = lv_obj_get_y(list);
        const lv_area_t rowBefore = chosen->coords;
        const lv_coord_t boxWidth = lv_obj_get_width(box);
        const uint32_t children = lv_obj_get_child_cnt(list);
        clickObj(ta);
        lv_obj_update_layout(lv_scr_act());
        const lv_coord_t keyboardTop = editor()->keyboard()->coords.y1;
        EXPECT_FALSE(hidden(editor()->keyboard()));
        EXPECT_EQ(lv_obj_get_y(list), y);
        for (uint32_t i = 0; i < children; ++i) {
            lv_obj_t *child = lv_obj_get_child(list, static_cast<int32_t>(i));
            EXPECT_EQ(hidden(child), child != chosen) << i;
        }
        // The name and the field whole below the title bar and above the keyboard; the name shows its whole text.
        for (lv_obj_t *part : {name, box}) {
            EXPECT_TRUE(lvtest::isShown(part));
            EXPECT_GE(part->coords.y1, 36);
            EXPECT_LT(part->coords.y2, keyboardTop);
        }
        EXPECT_TRUE(lvtest::textFitsUnmoved(name));
        EXPECT_EQ(name->coords.y2 < box->coords.y1, !row.oneLine);
        EXPECT_EQ(hidden(editor()->resetButton(row.field)), row.oneLine);

        if (row.byTap) {
            lv_event_send(lv_obj_get_parent(list), LV_EVENT_CLICKED, nullptr);  // the body beside the fields
        } else {
            enter(ta);
        }
        lv_obj_update_layout(lv_scr_act());
        EXPECT_TRUE(hidden(editor()->keyboard()));
        EXPECT_EQ(lv_obj_get_y(list), y);
        for (uint32_t i = 0; i < children; ++i) {
            EXPECT_FALSE(hidden(lv_obj_get_child(list, static_cast<int32_t>(i)))) << i;
        }
        EXPECT_FALSE(hidden(editor()->resetButton(row.field)));
        EXPECT_EQ(std::make_pair(chosen->coords.y1, chosen->coords.y2), std::make_pair(rowBefore.y1, rowBefore.y2));
        EXPECT_EQ(lv_obj_get_width(box), boxWidth);
        stopScreens();
    }
}

TEST_F(MaintainScreenTest, LandscapeSaveKeepsTheFeedSystemHours) {
    writeRecord({200, 150}, {300, 200}, {200, 70}, true);
    startScreens(800, 480, {});
    show(EN_WIDGET_DEVICE_MAINTAIN_CUSTOM);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->textArea(2), nullptr);
    type(editor()->textArea(0), "250");
    enter(editor()->textArea(0));
    clickObj(editor()->okButton());
    const QJsonObject saved = record();
    EXPECT_EQ(saved.value("releaseFilmTimeLeft").toInt(), 200);
    EXPECT_EQ(saved.value("feedSystemTimeLeft").toInt(), 70);
    EXPECT_EQ(saved.value("userFeedSystemTime").toInt(), 200);
    snapshot("maintain_editor_landscape");
}

TEST_F(MaintainScreenTest, RowResetOnlyActsWhenTheFieldDiffersFromTheFactoryInterval) {
    writeRecord({250, 200}, {300, 200}, {200, 70}, true);  // 50 hours of the film used
    startScreens(480, 800, {});
    show(EN_WIDGET_DEVICE_MAINTAIN_CUSTOM);
    ASSERT_NE(editor(), nullptr);
    // The field shows the factory interval: nothing happens although the stored interval differs.
    lv_textarea_set_text(editor()->textArea(0), "200");
    const std::string before = root.read(MAINTAIN_CONFIG_FILE_PATH);
    clickObj(editor()->resetButton(0));
    EXPECT_EQ(root.read(MAINTAIN_CONFIG_FILE_PATH), before);

    lv_textarea_set_text(editor()->textArea(0), "250");
    clickObj(editor()->resetButton(0));
    EXPECT_EQ(taText(editor()->textArea(0)), "200");
    EXPECT_EQ(record().value("userReleaseFilmTime").toInt(), 200);
    EXPECT_EQ(record().value("releaseFilmTimeLeft").toInt(), 150);
}

}  // namespace
