// The Z movement and lift-platform screens against the motion-board simulator: the running item's restyling,
// a stop, leaving in the middle of a move, and the lift screen's two stages.
#include <QVariantMap>

#include "configtestsupport.h"
#include "motion/devicestate.h"
#include "motion/kldevicecontroll.h"
#include "klWidgets/zmovementwidget.h"
#include "boardscreenfixture.h"
#include "scopedpositionwait.h"

namespace {

class ZMoveScreenTest : public BoardScreenTest {
protected:
    // The timer of the screen's state check, which brings the end of a move to the items.
    static lv_timer_t *stateCheck(ZMovementWidget *z) {
        for (lv_timer_t *t = lv_timer_get_next(nullptr); t != nullptr; t = lv_timer_get_next(t)) {
            if (t->timer_cb == &ZMovementWidget::uiStateCheckHandler && t->user_data == z) {
                return t;
            }
        }
        return nullptr;
    }
    // The board has taken the move up (a homing, or a levelling's first half).
    static bool movingUp(const SimBoard &b) {
        for (const QString &f : b.frames()) {
            if (f.startsWith("G0 ") && f.contains(" D1")) {
                return true;
            }
        }
        return false;
    }
    ZMovementWidget *zScreen() const { return dynamic_cast<ZMovementWidget *>(g_currentWidget); }
    static std::string labelOf(lv_obj_t *btn) { return lv_label_get_text(lv_obj_get_child(btn, 1)); }
    static lv_obj_t *gifOf(lv_obj_t *btn) { return lv_obj_get_child(btn, 2); }
    static bool clickable(lv_obj_t *obj) { return lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICKABLE); }
    static bool idle(ZMovementWidget *z) {
        for (int i = 0; i < 2; ++i) {
            lv_obj_t *btn = z->itemButton(i);
            if (!clickable(btn) || lv_obj_get_style_bg_opa(btn, LV_PART_MAIN) != LV_OPA_COVER ||
                !hidden(gifOf(btn)) || labelOf(btn).find("#17CC5F") != std::string::npos) {
                return false;
            }
        }
        return btn_return != nullptr && clickable(btn_return);
    }
};

TEST_F(ZMoveScreenTest, RunningItemBecomesItsStopButtonUntilTheMoveReportsItsEnd) {
    struct Row {
        const char *name;
        lv_coord_t w, h;
        int index;
        const char *stopFrame;  // what a stop sends the board
    };
    const Row rows[] = {
        {"landscape homing", 800, 480, 0, "M410 S0"},
        {"portrait levelling", 480, 800, 1, "M410 S0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The board holds its moves: this one ends only by the stop, however long the snapshots take.
        ASSERT_TRUE(startBoard(0.001, "40")) << board->error();
        board->hold(true);
        startScreens(row.w, row.h, {});
        show(EN_WIDGET_Z_MOVEMENT);
        ZMovementWidget *z = zScreen();
        ASSERT_NE(z, nullptr);
        ASSERT_TRUE(idle(z));
        // Icon and name of both items are seen whole: their row does not clip them.
        lv_obj_update_layout(lv_scr_act());
        for (int i = 0; i < 2; ++i) {
            lv_area_t item;
            lv_area_t box;
            lv_obj_get_coords(z->itemButton(i), &item);
            lv_obj_get_coords(lv_obj_get_parent(z->itemButton(i)), &box);
            EXPECT_GE(item.y1, box.y1);
            EXPECT_LE(item.y2, box.y2);
        }
        snapshot(std::string("zmove_") + (row.w > row.h ? "landscape" : "portrait"));
        lv_obj_t *running = z->itemButton(row.index);
        lv_obj_t *other = z->itemButton(1 - row.index);

        clickObj(running);
        EXPECT_TRUE(ZMovementWidget::getZMoveEndUiStateData()->moving);
        EXPECT_EQ(labelOf(running), "#17CC5F Stop#");
        EXPECT_FALSE(hidden(gifOf(running)));
        EXPECT_FALSE(clickable(other));
        EXPECT_EQ(lv_obj_get_style_bg_opa(other, LV_PART_MAIN), 76);
        EXPECT_FALSE(clickable(btn_return));
        ASSERT_TRUE(runUntil([&] { return movingUp(*board); }));
        snapshot(std::string("zmove_running_") + (row.w > row.h ? "landscape" : "portrait"));
        // The platform is still on its way: it has neither stopped nor turned since it started.
        ASSERT_EQ(board->positions().size(), 1u);

        // The second click only asks for the stop: the display waits for the end of the move. Its press does not
        // take the usual press look either: swapping the animation for the still picture would say the platform
        // had stopped while it still moves. The end reaches the items through the screen's state check; that is
        // held over the click, since a stopped move may end within it on any host.
        lv_timer_t *check = stateCheck(z);
        ASSERT_NE(check, nullptr);
        lv_timer_pause(check);
        clickObj(running);
        EXPECT_EQ(labelOf(running), "#17CC5F Stop#");
        EXPECT_FALSE(hidden(gifOf(running)));
        lv_timer_resume(check);
        EXPECT_TRUE(runUntil([&] { return board->frames().contains(row.stopFrame); }));
        EXPECT_TRUE(runUntil([&] { return idle(z); }));
        EXPECT_FALSE(ZMovementWidget::getZMoveEndUiStateData()->moving);
        stopScreens();
        KLController::unInitDeviceControll();
        setPrinterSerial(nullptr);
    }
}

// On the small panels both names read whole in their buttons.
TEST_F(ZMoveScreenTest, ItemNamesReadWholeOnTheSmallPanels) {
    for (const auto &size : {std::pair<lv_coord_t, lv_coord_t>{320, 240}, {240, 320}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        startScreens(size.first, size.second, {});
        show(EN_WIDGET_Z_MOVEMENT);
        ZMovementWidget *z = zScreen();
        ASSERT_NE(z, nullptr);
        for (int i = 0; i < 2; ++i) {
            lv_obj_t *btn = z->itemButton(i);
            EXPECT_TRUE(captionReadsWhole(lv_obj_get_child(btn, 1), btn)) << labelOf(btn);
        }
    }
}

TEST_F(ZMoveScreenTest, FinishedHomingRestoresTheItems) {
    ASSERT_TRUE(startBoard(0.001, "20")) << "motion-board simulator not built";
    startScreens(800, 480, {});
    show(EN_WIDGET_Z_MOVEMENT);
    ZMovementWidget *z = zScreen();
    ASSERT_NE(z, nullptr);
    clickObj(z->itemButton(0));
    EXPECT_TRUE(runUntil([&] { return idle(z) && !ZMovementWidget::getZMoveEndUiStateData()->moving; }));
    EXPECT_FALSE(ZMovementWidget::getZMoveEndUiStateData()->reachedZero);
    EXPECT_EQ(labelOf(z->itemButton(0)), "Home");
}

// The items take their names back from the screen's own rows: another list that fills the shared list while a
// move runs does not leave the item nameless when the move ends.
TEST_F(ZMoveScreenTest, AnItemTakesBackItsOwnNameWhateverTheSharedListHoldsWhenTheMoveEnds) {
    ASSERT_TRUE(startBoard(0.001, "40")) << board->error();
    board->hold(true);
    startScreens(800, 480, {});
    show(EN_WIDGET_Z_MOVEMENT);
    ZMovementWidget *z = zScreen();
    ASSERT_NE(z, nullptr);
    lv_obj_t *running = z->itemButton(0);
    clickObj(running);
    ASSERT_EQ(labelOf(running), "#17CC5F Stop#");
    g_itemList.clear();
    g_itemList.append(QVariantMap{{"name", "Another list's row"}});
    // A stop is taken once the board has taken the move up.
    ASSERT_TRUE(runUntil([&] { return movingUp(*board); }));
    clickObj(running);
    EXPECT_TRUE(runUntil([&] { return board->frames().contains("M410 S0"); }));
    EXPECT_TRUE(runUntil([&] { return idle(z); }));
    EXPECT_EQ(labelOf(z->itemButton(0)), "Home");
    EXPECT_EQ(labelOf(z->itemButton(1)), "Level position");
    stopScreens();
    KLController::unInitDeviceControll();
    setPrinterSerial(nullptr);
}

// A board that never reports the platform in position: at the wait's limit the move ends, the machine is idle
// again, and the screen that started the move says it failed; OK closes the message. The lift screen says it
// in its tip and offers OK again, pressable and bright.
TEST_F(ZMoveScreenTest, AMoveTheBoardNeverReportsEndsWithItsFailureOnTheScreen) {
    const ScopedPositionWait wait(2, 150);
    ASSERT_TRUE(startBoard(0.001, "20", {"--silent-after", "0"})) << "motion-board simulator not built";
    startScreens(800, 480, {});
    show(EN_WIDGET_Z_MOVEMENT);
    ZMovementWidget *z = zScreen();
    ASSERT_NE(z, nullptr);
    const std::string failed = g_curLangManager.text("zMoveFailed").toStdString();
    ASSERT_FALSE(failed.empty());
    clickObj(z->itemButton(0));
    EXPECT_EQ(KLController::getMachineBusyState(), BusyState::ToZero);
    EXPECT_TRUE(runUntil([&] { return lvtest::findByText(lv_layer_top(), failed) != nullptr; }));
    EXPECT_TRUE(idle(z));
    EXPECT_EQ(KLController::getMachineBusyState(), BusyState::Idle);
    clickObj(lvtest::findByText(lv_layer_top(), g_curLangManager.text("prntSetOk").toStdString()));
    EXPECT_EQ(lvtest::findByText(lv_layer_top(), failed), nullptr);
    stopScreens();
    KLController::unInitDeviceControll();

    writeFresh(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=0\n");
    startScreens(320, 240, {EN_WIDGET_MAIN});
    show(EN_WIDGET_LIFT_PLATFORM);
    auto *lift = dynamic_cast<LiftPlatformWidget *>(g_currentWidget);
    ASSERT_NE(lift, nullptr);
    clickObj(lift->okButton());
    ASSERT_TRUE(runUntil([&] { return lv_label_get_text(lift->tipLabel()) == failed; }));
    EXPECT_EQ(lift->stage(), 0);
    EXPECT_TRUE(lv_obj_has_flag(lift->okButton(), LV_OBJ_FLAG_CLICKABLE));
    EXPECT_EQ(lv_obj_get_style_opa(lift->okButton(), LV_PART_MAIN), LV_OPA_COVER);
    EXPECT_TRUE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
    clickObj(lift->okButton());
    EXPECT_EQ(lift->stage(), 1);
    EXPECT_EQ(lv_obj_get_style_opa(lift->okButton(), LV_PART_MAIN), 76);
    show(EN_WIDGET_MAIN);
    stopScreens();
    KLController::unInitDeviceControll();
    setPrinterSerial(nullptr);
}

TEST_F(ZMoveScreenTest, AnOutsideSwitchDuringAMoveStopsItBeforeTheScreenGoes) {
    struct Row {
        const char *name;
        EnumWidget screen;
    };
    const Row rows[] = {{"Z screen homing", EN_WIDGET_Z_MOVEMENT}, {"lift screen homing", EN_WIDGET_LIFT_PLATFORM}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(startBoard(0.001, "40")) << board->error();
        board->hold(true);  // the homing lasts until the switch stops it
        startScreens(800, 480, {EN_WIDGET_PRINT});
        show(row.screen);
        if (row.screen == EN_WIDGET_Z_MOVEMENT) {
            clickObj(zScreen()->itemButton(0));
        } else {
            clickObj(dynamic_cast<LiftPlatformWidget *>(g_currentWidget)->okButton());
        }
        ASSERT_TRUE(runUntil([&] { return movingUp(*board); }));

        // A print opened from the cloud replaces the screen while the platform moves.
        show(EN_WIDGET_PRINT);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT);
        EXPECT_EQ(ZMovementWidget::getZMoveEndUiStateData(), nullptr);
        EXPECT_EQ(LiftPlatformWidget::getZMoveEndUiStateData(), nullptr);
        EXPECT_EQ(KLController::getMachineBusyState(), BusyState::Idle);
        // The screen's end stopped the move and waited for its thread: no move follows the stop (the board
        // may log it a little later).
        ASSERT_TRUE(runUntil([&] { return board->frames().contains("M410 S0"); }));
        const QStringList seen = board->frames();
        for (const QString &f : seen.mid(seen.lastIndexOf("M410 S0"))) {
            EXPECT_FALSE(f.startsWith("G0 ")) << seen.join('|').toStdString();
        }
        stopScreens();
        KLController::unInitDeviceControll();
        setPrinterSerial(nullptr);
    }
}

TEST_F(ZMoveScreenTest, LiftScreenHomesOnTheFirstOkAndOpensTheWifiListOnTheSecond) {
    ASSERT_TRUE(startBoard(0.001, "20")) << board->error();
    board->hold(true);  // the homing lasts until the screen has been seen homing
    writeFresh(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=0\n");
    startScreens(800, 480, {EN_WIDGET_MAIN, EN_WIDGET_WIFI_LIST});
    show(EN_WIDGET_LIFT_PLATFORM);
    auto *lift = dynamic_cast<LiftPlatformWidget *>(g_currentWidget);
    ASSERT_NE(lift, nullptr);
    EXPECT_EQ(std::string(lv_label_get_text(lift->tipLabel())), g_curLangManager.text("LiftPlatFormTips").toStdString());
    EXPECT_EQ(imgSrc(lift->picture()), "S:liftplatformtips.png");

    clickObj(lift->okButton());
    EXPECT_EQ(lift->stage(), 1);
    EXPECT_EQ(std::string(lv_label_get_text(lift->tipLabel())),
              g_curLangManager.text("LiftPlatFormFinish").toStdString());
    EXPECT_EQ(imgSrc(lift->picture()), "S:liftplatformmove.png");
    EXPECT_FALSE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
    // A second OK while homing runs does nothing.
    clickObj(lift->okButton());
    EXPECT_EQ(g_currentWidget, lift);

    board->hold(false);
    ASSERT_TRUE(runUntil([&] { return lv_obj_has_flag(lift->okButton(), LV_OBJ_FLAG_CLICKABLE); }));
    EXPECT_TRUE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_TRUE(board->frames().size() >= 3);
    clickObj(lift->okButton());
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_WIFI_LIST);
    EXPECT_EQ(LiftPlatformWidget::getZMoveEndUiStateData(), nullptr);
}

// Both stages of the lift screen on every panel shape (pictures in TESSARON_SCREENSHOT_DIR): tip, picture
// and OK inside the screen and apart from each other (side by side on a wide screen, one below the other on
// a tall one), and OK dimmed exactly while the platform homes.
TEST_F(ZMoveScreenTest, LiftScreenKeepsOkOffThePictureAndShowsWhenHomingIsDone) {
    ASSERT_TRUE(startBoard(0.001, "40")) << board->error();
    writeFresh(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=0\n");
    struct Row {
        const char *name;
        lv_coord_t w, h;
    };
    const Row rows[] = {{"qx31", 320, 240}, {"qv58p", 240, 320}, {"landscape", 800, 480}, {"portrait", 480, 800}};
    const auto apart = [](const lv_area_t &a, const lv_area_t &b) {
        return a.x2 < b.x1 || b.x2 < a.x1 || a.y2 < b.y1 || b.y2 < a.y1;
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        startScreens(r.w, r.h, {EN_WIDGET_MAIN});
        show(EN_WIDGET_LIFT_PLATFORM);
        auto *lift = dynamic_cast<LiftPlatformWidget *>(g_currentWidget);
        ASSERT_NE(lift, nullptr);
        const char *looks[] = {"tip", "homing", "homed"};
        const char *tips[] = {"LiftPlatFormTips", "LiftPlatFormFinish", "LiftPlatFormDone"};
        for (int look = 0; look < 3; ++look) {
            SCOPED_TRACE(looks[look]);
            // Each state says what it is: homing and homed do not look alike.
            EXPECT_EQ(std::string(lv_label_get_text(lift->tipLabel())),
                      g_curLangManager.text(tips[look]).toStdString());
            lv_obj_update_layout(lv_scr_act());
            lv_area_t tip;
            lv_area_t picture;
            lv_area_t ok;
            lv_obj_get_coords(lift->tipLabel(), &tip);
            lv_obj_get_coords(lift->picture(), &picture);
            lv_obj_get_coords(lift->okButton(), &ok);
            for (const lv_area_t &a : {tip, picture, ok}) {
                EXPECT_TRUE(a.x1 >= 0 && a.y1 >= 0 && a.x2 < r.w && a.y2 < r.h)
                    << a.x1 << "," << a.y1 << " " << a.x2 << "," << a.y2;
            }
            EXPECT_TRUE(apart(ok, picture));
            EXPECT_TRUE(apart(tip, picture));
            EXPECT_TRUE(apart(tip, ok));
            if (r.w > r.h) {
                EXPECT_LE(tip.x2, r.w / 2);
                EXPECT_GE(picture.x1, r.w / 2);
            }
            EXPECT_EQ(lv_obj_get_style_opa(lift->okButton(), LV_PART_MAIN), look == 1 ? 76 : LV_OPA_COVER);
            snapshot("lift_" + std::string(r.name) + "_" + looks[look]);
            if (look == 0) {
                board->hold(true);  // homing until its look has been seen
                clickObj(lift->okButton());
                ASSERT_FALSE(lv_obj_has_flag(lift->okButton(), LV_OBJ_FLAG_CLICKABLE));
            } else if (look == 1) {
                board->hold(false);
                ASSERT_TRUE(runUntil([&] { return lv_obj_has_flag(lift->okButton(), LV_OBJ_FLAG_CLICKABLE); }));
            }
        }
        show(EN_WIDGET_MAIN);
        stopScreens();
        KLController::unInitDeviceControll();
    }
}

}  // namespace
