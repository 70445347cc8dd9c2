// The slider parameter screen (screen 6): rows by print mode, steps and their limits, the exposure saved as
// shown, the leave box, reset, and the rows locked during a print.
#include "printscreenfixture.h"

#include "klWidgets/printparasetwidget.h"

namespace {

// Drives the slider parameter screen by clicks against a temporary machine file and checks each
// result on the labels, in the loaded parameters and in the file. A test first calls openSlider,
// which writes and loads the file before the screen is built from it; the static helpers then find
// a row's slider, label and step buttons by option number. A mode or print status to be tested
// must therefore be set before the screen opens.
class PrintParaSliderTest : public PrintScreenTest {
protected:
    // The cushion keys are written in every mode, so between runs only PrintMode can change the
    // number of rows. The mode joins the P1 group because the extra text is appended to its end.
    void openSlider(const char *mode, lv_coord_t w = 320, lv_coord_t h = 240) {
        useMachineFile(std::string("PrintMode=") + mode +
                       "\nCushionSpeed=20\nCushionDelayLight=1\nCushionThickness=2\nCushionMinSpeed=10\n"
                       "CushionMaxSpeed=100\nCushionMinDelayLight=0\nCushionMaxDelayLight=5\n"
                       "CushionMinThickness=1\nCushionMaxThickness=8\n");
        startScreens(w, h);
        showScreen(EN_WIDGET_PRINT_PARA_SET);
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_PARA_SET);
    }
    // The label is reached through the slider's user data; an option without a row gives an empty
    // string.
    static std::string shown(int option) {
        lv_obj_t *slider = PrintParaSetWidget::sliderOf(option);
        return slider ? text(static_cast<lv_obj_t *>(lv_obj_get_user_data(slider))) : "";
    }
    // The raw slider position, in tenths for the exposure: 25 where the label reads 2.5. The
    // option must have a row, as the slider is not checked for null.
    static int at(int option) { return lv_slider_get_value(PrintParaSetWidget::sliderOf(option)); }
    void step(int option, bool plus, int times = 1) {
        for (int i = 0; i < times; ++i) {
            clickObj(PrintParaSetWidget::stepButtonOf(option, plus));
        }
    }
};

TEST_F(PrintParaSliderTest, SixRowsInNormalModeAndNineOtherwise) {
    struct Case {
        const char *mode;
        int rows;
    };
    // An empty mode counts as Normal: options 0 to 5 have a row, 6 and above must give null.
    for (const Case &c : {Case{"Normal", 6}, Case{"", 6}, Case{"Velox", 9}}) {
        SCOPED_TRACE(c.mode);
        openSlider(c.mode);
        for (int option = 0; option < printpara::kOptionCount; ++option) {
            EXPECT_EQ(PrintParaSetWidget::sliderOf(option) != nullptr, option < c.rows) << option;
        }
        // The screens end here because the next case starts them anew.
        stopScreens();
    }
}

TEST_F(PrintParaSliderTest, TheExposureSavedIsTheOneShownAndAStepAtTheLimitStillAsksOnLeaving) {
    openSlider("Normal");
    EXPECT_EQ(shown(printpara::kPrintExposure), "2.5");
    EXPECT_EQ(at(printpara::kPrintExposure), 25);
    step(printpara::kPrintExposure, true);
    EXPECT_EQ(shown(printpara::kPrintExposure), "2.6");
    clickObj(PrintParaSetWidget::okButton());
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_PARA_SET);
    // The loaded value and the file are checked apart: 2.6 in memory, 26 in tenths in the file.
    EXPECT_EQ(readPrintParamater().PrintExposure, 2.6f);
    EXPECT_EQ(savedGroup().value("PrintExposure").toString(), "26");

    // Lift height 6 within 3..10: four steps reach the top, a fifth stays there but counts as a change.
    step(printpara::kPrintHeight, true, 4);
    EXPECT_EQ(shown(printpara::kPrintHeight), "10");
    // Saving the 10 first leaves the fifth step as the only change, so the leave box below can
    // come from nothing else.
    clickObj(PrintParaSetWidget::okButton());
    step(printpara::kPrintHeight, true);
    EXPECT_EQ(shown(printpara::kPrintHeight), "10");
    clickObj(btn_return);
    ASSERT_NE(PrintParaSetWidget::leaveBox(), nullptr);
    clickText(PrintParaSetWidget::leaveBox(), "Confirm");
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_MAIN);
    EXPECT_EQ(savedGroup().value("PrintHeight").toString(), "10");
    EXPECT_EQ(savedGroup().value("PrintExposure").toString(), "26");
}

TEST_F(PrintParaSliderTest, ResetTwiceWithoutAChangeResetsOnceAndSaveFromTheBoxLeaves) {
    openSlider("Normal");
    clickObj(PrintParaSetWidget::resetButton());
    screen->advance(40);
    EXPECT_EQ(shown(printpara::kPrintExposure), "3.5");
    EXPECT_EQ(shown(printpara::kPrintHeight), "8");
    // The height is set to 9 behind the screen's back. A second reset that really ran would bring
    // back the factory 8, so 9 shows that it did nothing.
    KLController::sltIotSetPrintHeight(9);
    clickObj(PrintParaSetWidget::resetButton());
    screen->advance(40);
    EXPECT_EQ(readPrintParamater().PrintHeight, 9);

    // From the factory 2 down to 1, the minimum; this step is the change that brings up the leave
    // box.
    step(printpara::kDelayLight, false);
    clickObj(btn_return);
    ASSERT_NE(PrintParaSetWidget::leaveBox(), nullptr);
    clickText(PrintParaSetWidget::leaveBox(), "Save");
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_MAIN);
    EXPECT_EQ(savedGroup().value("DelayLight").toString(), "1");
}

TEST_F(PrintParaSliderTest, DuringAPrintTheInitialExposureAndBottomLayersDoNotReact) {
    g_printStatus = 1;
    openSlider("Normal", 240, 320);
    for (int option : {printpara::kInitExposure, printpara::kBottomExposureNum}) {
        SCOPED_TRACE(option);
        EXPECT_FALSE(clickable(PrintParaSetWidget::sliderOf(option)));
        const std::string before = shown(option);
        lv_obj_t *plus = PrintParaSetWidget::stepButtonOf(option, true);
        EXPECT_FALSE(clickable(plus));
        // Clicked in spite of the missing flag, to show that the value stays too.
        clickObj(plus);
        EXPECT_EQ(shown(option), before);
    }
    // The other rows still react during a print: 4 becomes 5.
    step(printpara::kDelayLight, true);
    EXPECT_EQ(shown(printpara::kDelayLight), "5");
    g_printStatus = 2;
}

}  // namespace
