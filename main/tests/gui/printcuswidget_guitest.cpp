// Screen 47 end to end, headless, over the real facade and print engine against the motion-board
// simulator: selection, parse, parameter source, start, pause, continue, stop, return; a cloud print that
// replaces a finished one; a file that makes no job; the end notices.
#include "printscreenfixture.h"

#include "logcapture.h"

namespace {

// Adds nothing to the fixture: it gives these tests their own suite name and is the base of the
// editor's tests further down. The helpers used throughout (`v()`, `open47`, `runUntil`,
// `jobFile`, `root`, `screen`) come from `PrintScreenTest`.
class PrintCusScreenTest : public PrintScreenTest {};

TEST_F(PrintCusScreenTest, AChosenFileIsParsedStartedPausedContinuedStoppedAndLeft) {
    // One entry makes one layer: 30 entries are shown as "Layers:0/30" below, while the tests that
    // leave `jobFile` alone end on "Layers:6/6".
    jobFile.centroids.assign(30, 20);  // long enough to pause twice
    writeSpecFile("part.kldlpv4");
    auto board = startBoard();
    ASSERT_TRUE(board->ok());
    startScreens(320, 240);
    // With 0 as second argument the screen stops at the parameter box and waits for the start
    // button. The tests that pass 1 or 2 see the print run without either click.
    open47("part.kldlpv4", 0);
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_CUS_PRINT);
    EXPECT_NE(v().loading, nullptr);

    // The box can only come once the parse is through, so this wait also covers the loading
    // display, which must be gone by then.
    ASSERT_TRUE(runUntil([] { return v().paraBox != nullptr; }));
    EXPECT_EQ(v().loading, nullptr);
    // The file's preview in the preview box, as the file list shows it.
    ASSERT_NE(lv_img_get_src(v().preview), nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(lv_img_get_src(v().preview))), "S:../FrontImag.png");
    // The two times told apart by their clock marks.
    for (const auto &[label, mark] : {std::make_pair(v().usedTimeLabel, "S:printUsedTimeIcon.png"),
                                      std::make_pair(v().remainLabel, "S:printLeftTimeIcon.png")}) {
        // The mark is found by position: it has to stay the first child of the parent it shares
        // with the label. The type is checked first because reading an image source from another
        // kind of object would be meaningless.
        lv_obj_t *img = lv_obj_get_child(lv_obj_get_parent(label), 0);
        ASSERT_TRUE(lv_obj_check_type(img, &lv_img_class)) << mark;
        EXPECT_EQ(std::string(static_cast<const char *>(lv_img_get_src(img))), mark);
    }
    EXPECT_EQ(text(v().thicknessLabel), "Layer thickness:0.05mm");
    EXPECT_EQ(text(v().layerLabel), "Layers:0/30");
    clickText(v().paraBox, "File parameters");
    EXPECT_EQ(v().paraBox, nullptr);
    // The file's preview is drawn in the preview box.
    lv_obj_update_layout(lv_scr_act());
    // Pixels are read back below, so layout and drawing have to be done first; otherwise the
    // coordinates and the picture could belong to different states.
    screen->render();
    lv_area_t shown, volume;
    lv_obj_get_coords(lv_obj_get_parent(v().preview), &shown);
    lv_obj_get_coords(v().volumeLabel, &volume);
    // Counts the pixels of the preview box that are not black. The volume label lies over the box
    // and would light pixels even without a picture, so its area is left out. LVGL areas include
    // their x2 and y2, hence the `<=`.
    int lit = 0;
    for (lv_coord_t y = shown.y1; y <= shown.y2; ++y) {
        for (lv_coord_t x = shown.x1; x <= shown.x2; ++x) {
            const bool onVolume = x >= volume.x1 && x <= volume.x2 && y >= volume.y1 && y <= volume.y2;
            lit += !onVolume && screen->pixel(x, y) != 0x000000;
        }
    }
    EXPECT_GT(lit, 0) << "the preview box is all black";

    clickObj(v().startBtn);
    ASSERT_TRUE(runUntil([] { return printCusPageData.curLayer >= 3; }));
    // Copied once so that label, percentage and bar are all held against one number. Layer 4 of 30
    // gives "Layers:4/30", "13.3%" and, by whole division, a bar at 13.
    const int layer = printCusPageData.curLayer;
    EXPECT_EQ(text(v().layerLabel), "Layers:" + std::to_string(layer) + "/30");
    EXPECT_EQ(text(v().percentLabel), QString::number(layer * 100.0 / 30, 'f', 1).toStdString() + "%");
    EXPECT_EQ(lv_bar_get_value(v().bar), layer * 100 / 30);
    EXPECT_EQ(text(v().volumeLabel).substr(text(v().volumeLabel).size() - 2), "ml");
    // While layers are being printed neither stop nor return can be used; the way to stop leads
    // through a pause.
    EXPECT_FALSE(clickable(v().stopBtn));
    EXPECT_FALSE(clickable(btn_return));

    // The start button serves as pause and continue too, so what a click does depends on the print
    // state at that moment.
    clickObj(v().startBtn);  // pause
    EXPECT_TRUE(runUntil([] { return v().pleaseWait != nullptr; }, 500));
    // State 5 is the paused state. The wait box has to be gone as well, because the state alone
    // does not show that the screen has caught up.
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileState() == 5 && v().pleaseWait == nullptr; }));
    EXPECT_TRUE(clickable(v().stopBtn));
    const std::string pausedAt = text(v().layerLabel);

    clickObj(v().startBtn);  // continue
    // A changed layer text proves that printing went on, and makes sure the next click meets a
    // running print and pauses it.
    ASSERT_TRUE(runUntil([&] { return text(v().layerLabel) != pausedAt; }));
    clickObj(v().startBtn);  // pause again, then stop
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileState() == 5 && v().pleaseWait == nullptr; }));
    // The stop button only opens a question; the print is stopped by the "Confirm" in that box.
    clickObj(v().stopBtn);
    ASSERT_NE(v().stopBox, nullptr);
    clickText(v().stopBox, "Confirm");
    // State 4 is the stopped state. From here return is the way out: start and stop stay disabled
    // and no wait box is left behind.
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileState() == 4 && clickable(btn_return); }));
    EXPECT_FALSE(clickable(v().startBtn));
    EXPECT_FALSE(clickable(v().stopBtn));
    EXPECT_EQ(v().pleaseWait, nullptr);

    clickObj(btn_return);
    screen->advance(40);
    // Leaving the screen drops the job and puts the state back to 2, the same number a finished
    // print shows in the next test. State 2 alone therefore does not tell whether a job was just
    // completed.
    EXPECT_EQ(KLController::getPrintFileState(), 2);
    EXPECT_FALSE(KLController::hasPrintJob());
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_MAIN);
}

TEST_F(PrintCusScreenTest, ACloudPrintReplacesAFinishedOneAndPrintsToTheEndWithoutAsking) {
    writeSpecFile("first.kldlpv4");
    writeSpecFile("cloud.kldlpv4");
    auto board = startBoard();
    ASSERT_TRUE(board->ok());
    startScreens(320, 240);
    // The 1 makes the print start by itself after the parse; no box is answered and no button
    // clicked before the last layer.
    open47("first.kldlpv4", 1);
    // The finished box can come one refresh before the last figures.
    ASSERT_TRUE(runUntil([] {
        return KLController::getPrintFileState() == 2 && v().oneBtnBox != nullptr &&
               text(v().layerLabel) == "Layers:6/6";
    }));
    EXPECT_EQ(text(v().percentLabel), "100.0%");
    EXPECT_TRUE(clickable(btn_return));

    KLController::sltPrintCloudFile("models/cloud.kldlpv4", 1);
    // The new name shows that the cloud file has taken over; only the file name is kept of the
    // path "models/cloud.kldlpv4". State 1, a running print, has to be seen next: the first print
    // left state 2 behind, which could otherwise satisfy the final wait at once.
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileName() == "cloud.kldlpv4"; }));
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileState() == 1; }));
    EXPECT_EQ(v().paraBox, nullptr);
    EXPECT_EQ(v().loading, nullptr);
    // The finished box can come one refresh before the last figures.
    ASSERT_TRUE(runUntil([] {
        return KLController::getPrintFileState() == 2 && v().oneBtnBox != nullptr &&
               text(v().layerLabel) == "Layers:6/6";
    }));
}

TEST_F(PrintCusScreenTest, AFileThatMakesNoJobEndsInTheErrorDisplayWithReturnUsable) {
    // The two names fail in different ways: this file exists but holds a single character, and
    // "gone.kldlpv4" is never written. Both have to end in the same display.
    root.write("/mnt/UDISK/old.kldlp", "x");
    startScreens(240, 320);
    for (const char *name : {"old.kldlp", "gone.kldlpv4"}) {
        SCOPED_TRACE(name);
        // This global outlives a pass of the loop, so it is set back for the second file to start
        // under the same conditions as the first.
        printPageBegin = 0;
        // Created anew in each pass, so the count of 1 below applies to one file and not to both
        // together.
        const LogCapture log;
        open47(name, 0);
        screen->advance(200);
        EXPECT_EQ(v().loading, nullptr);
        EXPECT_TRUE(lvtest::isShown(v().errorLabel));
        EXPECT_EQ(text(v().errorLabel), "No model found");
        // The log tells what the screen says, not only that it says something.
        EXPECT_EQ(log.count("No model found"), 1) << log.text().toStdString();
        EXPECT_FALSE(clickable(v().startBtn) || clickable(v().stopBtn) || clickable(v().setBtn));
        EXPECT_TRUE(clickable(btn_return));
    }
}

// A print that fails says so, with its reason, in a box and in the preview box; then only return is usable.
TEST_F(PrintCusScreenTest, AFailedPrintTellsTheUserWhy) {
    jobFile.centroids.assign(30, 20);
    writeSpecFile("part.kldlpv4");
    auto board = startBoard();
    ASSERT_TRUE(board->ok());
    startScreens(320, 240);
    open47("part.kldlpv4", 2);
    ASSERT_TRUE(runUntil([] { return printCusPageData.curLayer >= 2; }));
    board.reset();  // the motion board goes silent in the middle of the print
    // State 3 is the failed state. The limit is far wider than elsewhere, since the engine must
    // first give up waiting for the board's answers.
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileState() == 3 && v().oneBtnBox != nullptr; }, 60000));
    screen->advance(100);
    // The reason appears in two forms: on a line of its own in the box, and after a colon in the
    // preview box's label.
    EXPECT_NE(lvtest::findByText(v().oneBtnBox, "Print failed\nThe motion board did not respond"), nullptr);
    EXPECT_TRUE(lvtest::isShown(v().errorLabel));
    EXPECT_EQ(text(v().errorLabel), "Print failed: The motion board did not respond");
    EXPECT_FALSE(clickable(v().startBtn) || clickable(v().stopBtn) || clickable(v().setBtn));
    EXPECT_TRUE(clickable(btn_return));
}

TEST_F(PrintCusScreenTest, MaintenanceDueShowsOnlyItsNoticeOnceAndAnAlarmMakesNoSecondBox) {
    writeSpecFile("part.kldlpv4");
    auto board = startBoard();
    ASSERT_TRUE(board->ok());
    // The notice is due only through the combination set up here: maintenance is flagged and the
    // stored popup mark still says false.
    root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentMaintainPopup=false\n");
    g_maintainStatus = true;
    // These two switches turn the liquid alarm on for this user. Without them the alarm raised at
    // the end could be ignored for the wrong reason, and the check for a second box would prove
    // nothing.
    g_userCustomInfo.isCustom = true;
    g_userCustomInfo.liquidStatusTip = true;
    startScreens(320, 240);
    open47("part.kldlpv4", 2);
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileState() == 2 && v().oneBtnBox != nullptr; }));
    screen->advance(100);
    EXPECT_NE(lvtest::findByText(v().oneBtnBox, "The device has been in use for a long time, please check the wear parts"), nullptr);
    // The whole top layer is searched, not just the current box, so a finish notice lying under or
    // over the maintenance notice would be found too.
    EXPECT_EQ(lvtest::findByText(lv_layer_top(), "Print finished"), nullptr);
    // The stored mark has turned to true, which records that the notice was shown. It is read by a
    // separate reader, so an error in the program's own ini code cannot hide itself.
    const QJsonObject ui = readIniIndependently(hostPath(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini"));
    EXPECT_EQ(ui.value("General").toObject().value("currentMaintainPopup").toString(), "true");

    // Taken before the alarm is raised. The box pointer shows that the notice was not replaced,
    // and the child count shows that nothing was stacked beside it; either check alone would miss
    // one of the two cases.
    const uint32_t layers = lv_obj_get_child_cnt(lv_layer_top());
    lv_obj_t *box = v().oneBtnBox;
    KLPrintStatus::getInstance()->setLiquidStatus(true, "test");
    screen->advance(200);
    EXPECT_EQ(v().oneBtnBox, box);
    EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), layers);
}

// The editor of one parameter (screen 43), opened from the paged list's stand-in.
class PrintOptionScreenTest : public PrintCusScreenTest {
protected:
    void openEditor() {
        addWidgeSwitchFunNode(
            g_widgeSwitchFunNodeList,
            [](WidgetsCtr *c) { g_currentWidget = new PrintHomeStandIn(c->width(), c->height()); },
            EN_WIDGET_PRINT_CUSTOM_PARA_SET);
        showScreen(EN_WIDGET_PRINT_CUSTOM_PARA_SET);
        PrintOptionWidget::setOptionInfo("Exposure", "s", QVariant(2.5f), QVariant(1.0), QVariant(10.0),
                                         printpara::kPrintExposure, true);
        showScreen(EN_WIDGET_PRINT_OPTION);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_OPTION);
    }
    static PrintOptionWidget::View ov() { return PrintOptionWidget::view(); }
};

TEST_F(PrintOptionScreenTest, StepsAndKeypadEntriesChangeOnlyWhatTheyShouldAndSavesKeepRemoteChanges) {
    useMachineFile();
    startScreens(240, 320);
    openEditor();
    EXPECT_EQ(text(ov().valueLabel), "2.5 s");
    clickObj(ov().plusBtn);
    EXPECT_EQ(text(ov().valueLabel), "2.6 s");

    struct Entry {
        const char *typed;
        const char *shown;
    };
    // Starting from 2.6 s, the first four entries are refused and change nothing: two are no
    // numbers, 12 is above the limit of 10, and one is empty. Only 9.9 is taken.
    const Entry entries[] = {{"1.2.3", "2.6 s"}, {"-", "2.6 s"}, {"12", "2.6 s"}, {"", "2.6 s"}, {"9.9", "9.9 s"}};
    for (const Entry &e : entries) {
        clickObj(ov().valueBox);
        EXPECT_TRUE(lvtest::isShown(ov().keypad));
        // Hands over the keypad's answer directly instead of clicking its keys: 1 confirms the
        // text, 0 (used in the picture test) cancels. The keypad closes even when the entry is
        // refused.
        PrintOptionWidget::eventCallBack(1, e.typed);
        EXPECT_FALSE(lvtest::isShown(ov().keypad));
        EXPECT_EQ(text(ov().valueLabel), e.shown) << e.typed;
        screen->advance(150);
    }
    // The first click goes from 9.9 to the limit of 10.0; the second finds no room and leaves the
    // value there.
    clickObj(ov().plusBtn);
    clickObj(ov().plusBtn);
    EXPECT_EQ(text(ov().valueLabel), "10.0 s");

    // A lift height set remotely while the editor is open survives its save and its reset.
    KLController::sltIotSetPrintHeight(9);
    // OK saves and stays in the editor, unlike the reset below, which goes back to the list. The
    // file holds the exposure in tenths, so 10.0 s is stored as "100".
    clickObj(ov().okBtn);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_OPTION);
    EXPECT_EQ(readPrintParamater().PrintExposure, 10.0f);
    QJsonObject saved = savedGroup();
    EXPECT_EQ(saved.value("PrintExposure").toString(), "100");
    EXPECT_EQ(saved.value("PrintHeight").toString(), "9");

    // A second remote change, made after the save. The reset may touch the exposure alone, so both
    // this value and the height of 9 must still be in the file afterwards.
    KLController::sltIotSetDelayLight(7);
    clickObj(ov().resetBtn);
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_CUSTOM_PARA_SET);
    saved = savedGroup();
    EXPECT_EQ(saved.value("PrintExposure").toString(), "35");
    EXPECT_EQ(saved.value("PrintHeight").toString(), "9");
    EXPECT_EQ(saved.value("DelayLight").toString(), "7");
}

TEST_F(PrintOptionScreenTest, ASaveDuringAPrintAsksFirstAndReachesTheNextLayer) {
    // With 40 layers the print is still running while the editor is opened at layer 2 and its
    // boxes are answered.
    jobFile.centroids.assign(40, 20);
    const std::string path = writeSpecFile("long.kldlpv4");
    auto board = startBoard();
    ASSERT_TRUE(board->ok());
    startScreens(320, 240);
    // The print is started through the facade without screen 47. The start has to wait for the
    // parse result, since there is no parsed job before it.
    ASSERT_TRUE(KLController::selectPrintFile(path, true));
    ASSERT_TRUE(runUntil([] { return KLController::getFileParseResult(); }));
    KLController::startPrint();
    ASSERT_TRUE(runUntil([] { return KLController::getCurrentLayerNum() >= 2; }));
    openEditor();
    clickObj(ov().plusBtn);

    // Leaving with "save" waits for the print-time confirmation and leaves after its answer.
    clickObj(btn_return);
    ASSERT_NE(ov().leaveBox, nullptr);
    clickText(ov().leaveBox, "Save");
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_OPTION);
    ASSERT_NE(ov().tipsBox, nullptr);
    // Counted before the confirmation, as the starting point for telling later exposure commands
    // from earlier ones.
    const int before = m678(*board).size();
    clickText(ov().tipsBox, "Confirm");
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_CUSTOM_PARA_SET);
    EXPECT_EQ(readPrintParamater().PrintExposure, 2.6f);
    // Two more commands are awaited, not one: the next may have been prepared with the old
    // exposure before the answer came. The last one must then carry 2.6 s as 2600 milliseconds.
    ASSERT_TRUE(runUntil([&] { return m678(*board).size() > before + 1; }));
    EXPECT_TRUE(m678(*board).last().contains(" P2600 ")) << m678(*board).last().toStdString();
}

// Pictures of both screens in both orientations, for a look (written next to the test's temporary root,
// kept when TESSARON_SCREENSHOT_DIR names a folder).
TEST_F(PrintOptionScreenTest, BothScreensRenderInBothOrientations) {
    const char *keep = getenv("TESSARON_SCREENSHOT_DIR");
    const std::string dir = keep ? keep : root.path("/tmp");
    // The placeholder file makes sure the folder for the pictures exists inside the temporary
    // root.
    root.write("/tmp/.keep", "");
    writeSpecFile("part.kldlpv4");
    for (const auto &size : {std::make_pair(320, 240), std::make_pair(240, 320)}) {
        const std::string tag = std::to_string(size.first) + "x" + std::to_string(size.second);
        startScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second));
        printPageBegin = 0;
        open47("part.kldlpv4", 0);
        ASSERT_TRUE(runUntil([] { return v().paraBox != nullptr; }));
        clickText(v().paraBox, "Device parameters");
        screen->advance(100);
        EXPECT_TRUE(screen->savePng(dir + "/print47_" + tag + ".png"));
        openEditor();
        EXPECT_TRUE(screen->savePng(dir + "/editor43_" + tag + ".png"));
        clickObj(ov().valueBox);
        EXPECT_TRUE(screen->savePng(dir + "/editor43_keypad_" + tag + ".png"));
        // Cancels the keypad left open for the picture. Then the job is dropped and the screens
        // are taken down, so the second orientation starts without anything from the first.
        PrintOptionWidget::eventCallBack(0, "");
        KLController::quitPrint();
        stopScreens();
    }
}

}  // namespace
