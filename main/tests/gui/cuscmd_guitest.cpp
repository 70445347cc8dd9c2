// Screen 41, the service command files, with the real runner: one button per file, each outcome shown once
// in its colour, and two quick taps opening one waiting overlay.
#include <QDir>
#include <QJsonObject>

#include <string>

#include "cuscmd/cuscmdtestsupport.h"
#include "klWidgets/cuscmdlistwidget.h"
#include "accessoryscreenfixture.h"

namespace {

// Lets the screen list command files from a made-up stick, starts them by tapping and checks the
// message that the real runner's outcome leads to. SetUp() prepares folders, machine values and a
// shortened timing, and stick() writes the command files before the screens are started. A tap
// starts a run, a waiting overlay covers the screen while it lasts, and a message box follows. The
// runner's state and timing lie outside the fixture, so TearDown() has to stop the run and put
// both back.
class CusCmdScreenTest : public SettingsAScreenTest {
protected:
    void SetUp() override {
        SettingsAScreenTest::SetUp();
        for (const char *dir : {"/mnt/exUDISK", "/mnt/UDISK", "/tmp", "/device"}) {
            QDir().mkpath(QString::fromStdString(root.path(dir)));
        }
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->setIntValueToTorveMachine("LevelHeight", 160);
        store->setIntValueToTorveMachine("HelicalPitch", 4);
        store->setBoolValueToTorveMachine("IsDspCommunicate", false);
        creatPrintParamaterFromFile();
        root.write("/device/x", "x");
        setCusCmdState(CUS_CMD_STATE_IDLE);
        CusCmdTiming t;
        t.scale = 0.003;
        setCusCmdTiming(t);
    }
    // The run is stopped first, so it is not still working when timing and state change under it
    // and the base fixture is taken down. EXPECT instead of ASSERT lets the clean-up go on even if
    // stopping fails.
    void TearDown() override {
        EXPECT_TRUE(stopCusCmdRun(10000));
        setCusCmdTiming(CusCmdTiming());
        setCusCmdState(CUS_CMD_STATE_IDLE);
        SettingsAScreenTest::TearDown();
    }
    void stick(const std::string &name, const QJsonObject &groups) { writeCmdFile(root.path("/mnt/exUDISK/" + name), groups); }
    // Values go in as JSON strings, numbers too, as in "500". A key given twice keeps its last
    // value.
    static QJsonObject group(std::initializer_list<std::pair<const char *, const char *>> keys) {
        QJsonObject g;
        for (const auto &k : keys) {
            g[k.first] = k.second;
        }
        return g;
    }
    // Message boxes and overlays on the top layer.
    static int layerChildren() { return static_cast<int>(lv_obj_get_child_cnt(lv_layer_top())); }
};

// The files for success and failure have the same content; only the log's presence separates them.
// The 500 in the third file is refused as a parameter, while the 30 in the test below gets as far
// as "exe err!".
TEST_F(CusCmdScreenTest, EachOutcomeIsShownOnceInItsColour) {
    stick("done.TORVE", QJsonObject{{"PARAMS", group({{"Cmd", "Cmd2"}})}});
    stick("param.TORVE", QJsonObject{{"PARAMS", group({{"Cmd", "Cmd1"}, {"fDemand_high", "500"}, {"iDemand_speed", "5"}})}});
    stick("failed.TORVE", QJsonObject{{"PARAMS", group({{"Cmd", "Cmd2"}})}});
    struct Case {
        const char *file;
        const char *message;
        // Expected and actual colour both go through lv_color_to32, so rounding at a lower colour
        // depth affects them alike.
        uint32_t colour;
    } cases[] = {
        {"done.TORVE", "Execution successful!", lv_color_to32(lv_color_make(0, 255, 0))},
        {"param.TORVE", "para err!", lv_color_to32(lv_color_make(255, 0, 0))},
        {"failed.TORVE", "exe err!", lv_color_to32(lv_color_make(255, 0, 0))},
    };
    for (auto size : {std::pair<lv_coord_t, lv_coord_t>{800, 480}, {480, 800}}) {
        startScreens(size.first, size.second, {});
        show(EN_WIDGET_CUS_CMD_LIST);
        ASSERT_NE(CusCmdListWidget::fileArea(), nullptr);
        EXPECT_EQ(lv_obj_get_child_cnt(CusCmdListWidget::fileArea()), 3u);
        snapshot("screen41_" + std::to_string(size.first));
        for (const Case &c : cases) {
            SCOPED_TRACE(c.file);
            // The log the log copy needs exists for its successful run only.
            const bool withLog = std::string(c.file) == "done.TORVE";
            // Set before the tap, because the run started by it depends on the file, and set for
            // each case, because the second screen size goes through the cases again.
            withLog ? root.write("/mnt/UDISK/trovRunning.log", "log") : root.remove("/mnt/UDISK/trovRunning.log");
            clickText(c.file, CusCmdListWidget::fileArea());
            ASSERT_TRUE(runUntil([&c] { return noteShown(c.message); }, 15000));
            EXPECT_EQ(CusCmdListWidget::waitingOverlay(), nullptr);
            lv_obj_t *text = lvtest::findByText(lv_layer_top(), c.message);
            EXPECT_EQ(lv_color_to32(lv_obj_get_style_text_color(text, LV_PART_MAIN)), c.colour);
            // Extra time in which a second box with the same message would appear; the count after
            // it has to be exactly one.
            runFor(300);
            EXPECT_EQ(lvtest::findAllByText(lv_layer_top(), c.message).size(), 1u) << "shown once";
            EXPECT_EQ(getCusCmdState(), CUS_CMD_STATE_IDLE);
            // The box is closed before the next case, whose tap has to reach the file list
            // underneath.
            clickText("OK", lv_layer_top());
            EXPECT_FALSE(noteShown(c.message));
        }
    }
}

TEST_F(CusCmdScreenTest, TwoQuickTapsOpenOneOverlay) {
    // Homing without a board runs into its (shortened) time-out: long enough for a second tap.
    stick("move.TORVE", QJsonObject{{"PARAMS", group({{"Cmd", "Cmd1"}, {"fDemand_high", "30"}, {"iDemand_speed", "5"}})}});
    startScreens(800, 480, {});
    show(EN_WIDGET_CUS_CMD_LIST);
    lv_obj_t *btn = lvtest::findByText(CusCmdListWidget::fileArea(), "move.TORVE");
    ASSERT_NE(btn, nullptr);
    // Counted before the first tap, so the checks below do not depend on what else is on the top
    // layer.
    const int before = layerChildren();
    const lv_point_t p = lvtest::centreOf(btn);
    screen->click(p.x, p.y);
    // The overlay's backdrop takes the next touch; a second tap that reached the button still opens no second
    // overlay.
    lv_event_send(btn, LV_EVENT_SHORT_CLICKED, nullptr);
    // A short step lets the screen handle both taps while the run is still going; the overlay has
    // to be seen before the time-out ends it.
    screen->advance(20);
    EXPECT_NE(CusCmdListWidget::waitingOverlay(), nullptr);
    EXPECT_EQ(layerChildren(), before + 1);
    snapshot("screen41_waiting_800");
    ASSERT_TRUE(runUntil([] { return noteShown("exe err!"); }, 15000));
    EXPECT_EQ(layerChildren(), before + 1) << "the overlay went, the box came";
}

}  // namespace
