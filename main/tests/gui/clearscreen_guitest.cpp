// Screen 24, the vat-clean time: the limits of "-" / "+", a stored value outside them, the keypad's entries,
// confirm and reset writing only a change, ESC, and a settings file that cannot be written.
#include <QDir>

#include <string>

#include "klWidgets/clearscreensetwidget.h"
#include "ui_header.h"
#include "accessoryscreenfixture.h"

namespace {

// Drives the vat-clean time screen by taps and compares its value label with the settings file, so
// that an edit that is only displayed can be told from one that is saved. A test begins with
// open(), which writes a settings file holding the wanted value, starts the screens and shows this
// one. From there shown() reads the label, stored() reads the file, and returned() tells whether
// the main screen is back. open() can run many times in one test, each time starting from a newly
// written file.
class ClearScreenSetTest : public SettingsAScreenTest {
protected:
    // The file is written before the screens start, so the wanted value is already there for them.
    // A failing ASSERT_NE leaves only open(), not the test that called it.
    void open(int stored, lv_coord_t w = 800, lv_coord_t h = 480) {
        writeFresh(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini",
                   "[General]\nloginNum=1\ncurrentClearTime=" + std::to_string(stored) + "\n");
        startScreens(w, h, {});
        show(EN_WIDGET_CLEAR_SCREEN_SET);
        ASSERT_NE(v().valueLabel, nullptr);
    }
    // Asked for at each use instead of being kept, because open() starts the screens again and
    // object pointers from an earlier round may be stale.
    static ClearScreenSetWidget::View v() { return ClearScreenSetWidget::view(); }
    std::string shown() const { return label(v().valueLabel); }
    std::string stored() const { return uiConfig().value("currentClearTime").toString().toStdString(); }
    bool returned() const { return BasicWidget::get_currWidget() == EN_WIDGET_MAIN; }
};

// The limits are 10 and 300. A stored 5 goes up by one to 6 instead of jumping to 10, and "-"
// leaves it at 5 instead of lifting it to the limit.
TEST_F(ClearScreenSetTest, StepButtonsStopAtTheLimitsAndLeaveAStoredValueBelowThemAlone) {
    struct Case {
        int stored;
        const char *button;
        const char *expected;
    } cases[] = {
        {300, "+", "300 s"}, {299, "+", "300 s"}, {10, "-", "10 s"}, {11, "-", "10 s"},
        {5, "+", "6 s"},     {5, "-", "5 s"},     {25, "+", "26 s"}, {25, "-", "24 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + c.button);
        open(c.stored);
        EXPECT_EQ(shown(), std::to_string(c.stored) + " s");
        // The std::string makes this a comparison of characters; two plain char pointers would be
        // compared by address.
        clickObj(std::string(c.button) == "+" ? v().plusBtn : v().minusBtn);
        EXPECT_EQ(shown(), c.expected);
        EXPECT_EQ(stored(), std::to_string(c.stored)) << "a step does not write";
    }
}

// A fraction is cut off, so "12.5" gives 12 and is not refused. An empty entry closes the keypad
// without a note, and ESC drops even a valid 120. Refused entries fall back to the 40 that open()
// stored.
TEST_F(ClearScreenSetTest, KeypadTakesWholeNumbersWithinTenToThreeHundred) {
    struct Case {
        const char *typed;
        const char *finish;
        const char *expected;
        bool refused;
    } cases[] = {
        {"300", "OK", "300 s", false}, {"10", "OK", "10 s", false}, {"12.5", "OK", "12 s", false},
        {"301", "OK", "40 s", true},   {"0", "OK", "40 s", true},
        {"-5", "OK", "40 s", true},    {"5", "OK", "40 s", true},   {"9", "OK", "40 s", true},
        {"", "OK", "40 s", false},     {"987", "OK", "40 s", true}, {"78", "OK", "78 s", false},
        {"120", "ESC", "40 s", false},
    };
    for (lv_coord_t w : {800, 480}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.typed) + " " + c.finish + " at width " + std::to_string(w));
            open(40, w, static_cast<lv_coord_t>(w == 800 ? 480 : 800));
            clickObj(v().valueBox);
            ASSERT_TRUE(lvtest::isShown(v().keypad));
            typeOnKeypad(v().keypad, c.typed, c.finish);
            EXPECT_EQ(noteShown(tr("setClearIllegalData")), c.refused);
            EXPECT_FALSE(lvtest::isShown(v().keypad));
            EXPECT_EQ(shown(), c.expected);
            // Holds for accepted entries too: the keypad changes the label, and the file waits for
            // confirm.
            EXPECT_EQ(stored(), "40");
        }
    }
}

TEST_F(ClearScreenSetTest, ConfirmWritesOnlyAChangeThenReturnsAndResetWritesTwentyFive) {
    open(40);
    // The whole text is kept, not just the one value, so a rewrite that changed another key or the
    // layout would also show.
    const std::string before = root.read("/usr/bin/Tessaron/TORVE_UIConfig.ini");
    clickObj(v().sureBtn);
    EXPECT_TRUE(noteShown(tr("prntSetConfSaved")));
    EXPECT_TRUE(runUntil([this] { return returned(); }, 5000));
    EXPECT_EQ(root.read("/usr/bin/Tessaron/TORVE_UIConfig.ini"), before) << "an unchanged value is not written";

    open(40);
    clickObj(v().plusBtn);
    clickObj(v().sureBtn);
    EXPECT_EQ(stored(), "41");
    EXPECT_TRUE(runUntil([this] { return returned(); }, 5000));

    // Reset writes 25 and stays; a second reset has nothing to write.
    open(40);
    clickObj(v().resetBtn);
    EXPECT_EQ(shown(), "25 s");
    EXPECT_EQ(stored(), "25");
    // Going back to the main screen can take a while after a tap, so time passes before the check
    // that the screen stayed.
    runFor(400);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_CLEAR_SCREEN_SET);
    const std::string afterReset = root.read("/usr/bin/Tessaron/TORVE_UIConfig.ini");
    clickObj(v().resetBtn);
    EXPECT_EQ(root.read("/usr/bin/Tessaron/TORVE_UIConfig.ini"), afterReset);

    // Return leaves an edited value unwritten.
    clickObj(v().plusBtn);
    // The step made 26 out of 25, so a 25 in the file afterwards proves that leaving did not save.
    clickObj(btn_return);
    EXPECT_TRUE(runUntil([this] { return returned(); }, 5000));
    EXPECT_EQ(stored(), "25");
}

TEST_F(ClearScreenSetTest, AFailedWriteKeepsTheScreenWithoutTheSavedNoteAndTheNextConfirmTriesAgain) {
    open(40);
    const std::string path = root.path("/usr/bin/Tessaron/TORVE_UIConfig.ini");
    // A folder where the file was: nothing opens it for writing, whoever runs the test.
    root.remove("/usr/bin/Tessaron/TORVE_UIConfig.ini");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
    clickObj(v().plusBtn);
    clickObj(v().sureBtn);
    EXPECT_FALSE(noteShown(tr("prntSetConfSaved")));
    runFor(400);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_CLEAR_SCREEN_SET);

    ASSERT_TRUE(QDir(QString::fromStdString(path)).removeRecursively());
    root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentClearTime=40\n");
    // There is no new tap on "+" here: the 41 from before the failure is still the edited value,
    // and it differs from the 40 just put back, so confirm has a change to write.
    clickObj(v().sureBtn);
    EXPECT_TRUE(noteShown(tr("prntSetConfSaved")));
    EXPECT_EQ(stored(), "41");
    EXPECT_TRUE(runUntil([this] { return returned(); }, 5000));
}

// In both shapes the value, its step buttons, confirm and reset lie whole on the panel, and so does the
// keypad with every key once it is open.
TEST_F(ClearScreenSetTest, LooksInBothOrientations) {
    for (auto size : {std::pair<lv_coord_t, lv_coord_t>{800, 480}, {480, 800}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        open(25, size.first, size.second);
        snapshot("screen24_" + std::to_string(size.first));
        EXPECT_EQ(shown(), "25 s");
        for (lv_obj_t *obj : {v().minusBtn, v().valueBox, v().valueLabel, v().plusBtn, v().sureBtn, v().resetBtn}) {
            EXPECT_TRUE(wholeOnPanel(obj));
        }
        EXPECT_EQ(lvtest::shownText(v().minusBtn), "-");
        EXPECT_EQ(lvtest::shownText(v().plusBtn), "+");
        clickObj(v().valueBox);
        snapshot("screen24_keypad_" + std::to_string(size.first));
        ASSERT_TRUE(wholeOnPanel(v().keypad));
        for (const char *key : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "OK", "ESC"}) {
            EXPECT_TRUE(wholeOnPanel(lvtest::findByText(v().keypad, key))) << key;
        }
    }
}

}  // namespace
