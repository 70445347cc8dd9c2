// The standard-layout print screen (screen 5): one whole print in portrait over the real engine and the
// simulator, the print states -1 to 8 as buttons, return button and overlays show them, and the heater
// labels fed by the DSP mailbox's scripted peer.
#include "printscreenfixture.h"

#include <mutex>

#include "motion/autofeed.h"
#include "dspmsgbox.h"
#include "klWidgets/printwidget.h"

namespace {

// Opens the standard print screen and reads it through its handles and overlays. One test runs a
// real print against the board simulator, one sets the print states directly, and one scripts the
// DSP mailbox's replies. Handles and overlays are fetched anew on each use, because overlays come
// and go while a print runs.
class PrintStandardScreenTest : public PrintScreenTest {
protected:
    void open5(const std::string &name, int type) {
        openPrint(EN_WIDGET_PRINT, name, type);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT);
    }
    static PrintProgress::Handles h() { return PrintWidget::handles(); }
    static PrintProgress::Overlays o() { return PrintWidget::overlays(); }
    // The texts a button shows (its icon's holder is a label too, which must stay empty).
    static std::string caption(lv_obj_t *btn) {
        std::string shown;
        // A null button ends the loop at once and gives an empty caption. Texts of several labels
        // are joined, so text in the icon's holder would show up as a wrong caption.
        for (uint32_t i = 0; btn && i < lv_obj_get_child_cnt(btn); ++i) {
            lv_obj_t *child = lv_obj_get_child(btn, static_cast<int32_t>(i));
            if (lv_obj_check_type(child, &lv_label_class)) {
                shown += lv_label_get_text(child);
            }
        }
        return shown;
    }
};

TEST_F(PrintStandardScreenTest, AChosenFileIsParsedStartedPausedContinuedStoppedAndLeftInPortrait) {
    // Thirty entries make a job of thirty layers, the total in the "Layers:0/30" checked below.
    jobFile.centroids.assign(30, 20);
    writeSpecFile("part.kldlpv4");
    auto board = startBoard();
    ASSERT_TRUE(board->ok());
    startScreens(240, 320);
    open5("part.kldlpv4", 0);
    // The loading overlay has to be up while the file is parsed and gone once the parameter box
    // appears.
    EXPECT_NE(o().loading, nullptr);
    ASSERT_TRUE(runUntil([] { return o().paraBox != nullptr; }));
    EXPECT_EQ(o().loading, nullptr);
    EXPECT_EQ(text(h().layerLabel), "Layers:0/30");
    clickText(o().paraBox, "Device parameters");

    EXPECT_EQ(caption(h().startBtn), "Start");
    clickObj(h().startBtn);
    EXPECT_EQ(caption(h().startBtn), "Pause");
    ASSERT_TRUE(runUntil([] { return PrintWidget::pageRecord().curLayer >= 3; }));
    // Read once and then compared without running the screen in between, so the label and the bar
    // are checked against the same layer.
    const int layer = PrintWidget::pageRecord().curLayer;
    EXPECT_EQ(text(h().layerLabel), "Layers:" + std::to_string(layer) + "/30");
    // The bar shows whole percent, rounded down: layer 3 of 30 gives 10, layer 4 gives 13.
    EXPECT_EQ(lv_bar_get_value(h().bar), layer * 100 / 30);
    EXPECT_NE(text(h().remainLabel).find(" h "), std::string::npos) << text(h().remainLabel);
    // While printing, neither stop nor return can be used; the way to both leads through a pause.
    EXPECT_FALSE(clickable(h().stopBtn));
    EXPECT_FALSE(clickable(btn_return));

    clickObj(h().startBtn);  // pause
    EXPECT_TRUE(runUntil([] { return o().pleaseWait != nullptr; }, 500));
    // State 5 is the finished pause. Waiting for the overlay to go as well makes sure the screen
    // has caught up before its buttons are checked.
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileState() == 5 && o().pleaseWait == nullptr; }));
    EXPECT_EQ(caption(h().startBtn), "Resume");
    EXPECT_TRUE(clickable(h().stopBtn));
    // The label at the pause is kept, so that a changed text proves the print really went on after
    // Resume.
    const std::string pausedAt = text(h().layerLabel);
    clickObj(h().startBtn);  // continue
    ASSERT_TRUE(runUntil([&] { return text(h().layerLabel) != pausedAt; }));
    // Paused a second time because the stop button works only in a paused print.
    clickObj(h().startBtn);
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileState() == 5 && o().pleaseWait == nullptr; }));
    clickObj(h().stopBtn);
    clickText(o().stopBox, "Confirm");
    // State 4 is the stopped print; the return button becomes usable then, while start, stop and
    // parameters stay locked.
    ASSERT_TRUE(runUntil([] { return KLController::getPrintFileState() == 4 && clickable(btn_return); }));
    EXPECT_FALSE(clickable(h().startBtn) || clickable(h().stopBtn) || clickable(h().setBtn));

    clickObj(btn_return);
    screen->advance(40);
    // Leaving through the return button drops the job and moves the state from 4 to 2.
    EXPECT_EQ(KLController::getPrintFileState(), 2);
    EXPECT_FALSE(KLController::hasPrintJob());
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_MAIN);
}

TEST_F(PrintStandardScreenTest, EachPrintStateShowsItsButtonsReturnAndOverlays) {
    // State 5 is the only one that allows stop, and it locks return, as state 1 does. States 2, 3
    // and 4 lock everything but return, and the first two also raise a notice. States 6 and 7 put
    // the waiting overlay over buttons that look as they do at the start.
    struct Case {
        int state;
        const char *start;  // text under the start/pause button
        bool startOn, stopOn, setOn, returnOn, pleaseWait, notice;
    };
    // Before any state: "Start" usable, stop not, parameters and return usable.
    const Case cases[] = {
        {-1, "Start", true, false, true, true, false, false},
        {0, "Start", true, false, true, true, false, false},
        {1, "Pause", true, false, true, false, false, false},
        {2, "Resume", false, false, false, true, false, true},
        {3, "Resume", false, false, false, true, false, true},  // a failure is told
        {4, "Resume", false, false, false, true, false, false},
        {5, "Resume", true, true, true, false, false, false},
        {6, "Start", true, false, true, true, true, false},
        {7, "Start", true, false, true, true, true, false},
        {8, "Start", true, false, true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        startScreens(320, 240);
        printPageBegin = 1;  // the job's screen built again: nothing is selected
        open5("part.kldlpv4", 0);
        // The state is set directly, without a board or a running print; running the screen
        // afterwards lets it take the change in.
        KLPrintStatus::getInstance()->setPrintStatus(c.state);
        screen->advance(120);
        EXPECT_EQ(caption(h().startBtn), c.start);
        EXPECT_EQ(clickable(h().startBtn), c.startOn);
        EXPECT_EQ(clickable(h().stopBtn), c.stopOn);
        EXPECT_EQ(clickable(h().setBtn), c.setOn);
        EXPECT_EQ(clickable(btn_return), c.returnOn);
        EXPECT_EQ(o().pleaseWait != nullptr, c.pleaseWait);
        EXPECT_EQ(o().oneBtnBox != nullptr, c.notice);
        if (o().pleaseWait != nullptr) {
            KLPrintStatus::getInstance()->setPrintStatus(1);  // the overlay outlives the screen: close it
            screen->advance(120);
        }
        // The screens are taken down after each state, so the next one starts from freshly built
        // buttons.
        stopScreens();
    }
}

TEST_F(PrintStandardScreenTest, HeaterLabelsShowTheTargetAndAcceptOnlyPlausibleReadings) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    // The heater settings have to be stored before creatPrintParamaterFromFile builds the
    // parameters from them; the 40.0 comes back as the "40 ℃" target on the screen.
    store->setStringValueToTorveMachine("SendImageType", "qspi");
    store->setBoolValueToTorveMachine("PreHeatSwitch", true);
    store->setDoubleValueToTorveMachine("PreHeatTemperature", 40.0);
    creatPrintParamaterFromFile();
    // Guards reply, which the peer script reads while the test changes it through answer().
    std::mutex lock;
    std::string reply = "M105_TA25.5";
    // Only the exact text "M105 " gets the scripted temperature; other messages get a plain
    // M105_OK. Each reply carries the id of its request and comes 5 ms later.
    dspmsgbox::setPeerScript([&](uint32_t id, const std::string &text) -> std::vector<dspmsgbox::PeerReply> {
        std::lock_guard<std::mutex> l(lock);
        return {{id, text == "M105 " ? reply : "M105_OK", std::chrono::milliseconds(5)}};
    });
    const auto answer = [&](const std::string &r) {
        std::lock_guard<std::mutex> l(lock);
        reply = r;
    };

    // No reading yet, whatever an earlier print in this process read.
    struct Reading : KLAutoFeedBase {
        using KLAutoFeedBase::setTemperatureValue;
    };
    // The using declaration above makes the base class's setter callable here. An empty value is
    // what lets the label start as "---".
    Reading::setTemperatureValue("");
    startScreens(320, 240);
    printPageBegin = 1;
    open5("part.kldlpv4", 0);
    ASSERT_NE(PrintWidget::heaterLabel(), nullptr);
    EXPECT_EQ(text(PrintWidget::heaterLabel()), "---");
    EXPECT_NE(lvtest::findByText(lv_scr_act(), "40 ℃"), nullptr);
    EXPECT_NE(lvtest::findByText(lv_scr_act(), "Current temperature"), nullptr);
    ASSERT_TRUE(runUntil([] { return text(PrintWidget::heaterLabel()) == "25.5℃"; }, 15000));

    struct Case {
        const char *reply;
        const char *engineReads;  // what the heater controller keeps from the reply
    };
    // The controller takes 61 but the label must refuse it and stay at 25.5. "M105_OK" carries no
    // number, so the controller keeps its 61 and the label again stays.
    for (const Case &c : {Case{"M105_TA61", "61"}, Case{"M105_OK", "61"}}) {
        SCOPED_TRACE(c.reply);
        answer(c.reply);
        // In the second case this already holds from the first, so the fixed wait below gives the
        // new reply its time to arrive.
        ASSERT_TRUE(runUntil([&] { return KLAutoFeedBase::temperatureValue() == c.engineReads; }, 15000));
        // Two more reads of the screen (2 s each) leave the last plausible reading on it.
        runUntil([] { return false; }, 2500);
        EXPECT_EQ(text(PrintWidget::heaterLabel()), "25.5℃");
    }
    stopScreens();
    KLController::uInitAutoFeed();
    // The script refers to reply and lock, which are locals of this test, so it is removed before
    // they go out of scope.
    dspmsgbox::setPeerScript(nullptr);
}

}  // namespace
