// The mask-calibration screen against the fixture simulator and the motion-board simulator: the fixture measures
// only while the board has the UV light on. Start with and without a stored mask, the verdicts, the 2 -> 3
// handshake of the light-level mode, stop, delete, no fixture, and the screen replaced while a run goes on.
#include <QDir>
#include <QRegularExpression>

#include <memory>

#include "configtestsupport.h"
#include "customcontrols.h"
#include "fbport.h"
#include "klWidgets/mengcalibratewidget.h"
#include "klcontroller_maskcal.h"
#include "maskcal/fixturesim.h"
#include "maskcal/maskcalmachine.h"
#include "maskcal/mengcalibrate.h"
#include "boardscreenfixture.h"

namespace {

const char *const kFixture = "/dev/ttyUSB0";
const char *const kParams = "[QX61]\ndevName=F1\nneedcheck=true\nscreenBrighMin=3000\nscreenBrighMax=5000\n"
                            "nMultipleRow=6\nnMultipleCol=6\n";
// A panel whose darkest point the fixture reads at 70 % of its brightest: a test without a mask fails.
const char *const kUnevenPanel = "3000,2000,1000";
const char *const kEvenPanel = "4400,0,0";

uint32_t rgb(lv_color_t c) { return lv_color_to32(c) & 0xFFFFFF; }
const uint32_t kRed = rgb(lv_color_hex(0xFF0000));
const uint32_t kGreen = rgb(lv_color_hex(0x17CC5F));

class MengScreenTest : public BoardScreenTest {
protected:
    void SetUp() override {
        BoardScreenTest::SetUp();
        maskcaltest::setUpMachine(root, 24, 12);
        // The panel's frame buffer: the UV light goes on only once the clear image is shown on it.
        ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), 8, 12, 32));
        MengCalibrate::setMengCalState(0);
        writeFresh(root, MENG_CALIBRATE_INI_PATH, kParams);
    }
    void TearDown() override {
        BoardScreenTest::TearDown();
        QCoreApplication::processEvents();  // a calibration object handed over at the screen's end goes
        fixture.reset();
        maskcaltest::tearDownMachine();
    }
    // The board publishing its light, and a fixture on /dev/ttyUSB0 reading it (fast unless told otherwise).
    bool startSimulators(const QStringList &fixtureArgs) {
        fixture.reset();  // its link goes before the next one is made
        const QString state = QString::fromStdString(root.path("/tmp/board.state"));
        if (!startBoard(0.001, "20", {"--state", state})) {
            return false;
        }
        printerSerial()->setReplyWaitMs(kBoardAnswerWaitMs);
        QDir().mkpath(QString::fromStdString(root.path("/dev")));
        fixture = std::make_unique<FixtureSim>(QString::fromStdString(root.path(kFixture)),
                                               QStringList{"--board-state", state, "--grid", "3x4", "--time-scale",
                                                           "0.01"} +
                                                   fixtureArgs);
        return fixture->ok();
    }
    bool fixtureGot(const QString &line) const { return fixture->lines("in").contains(line); }
    // Measured data from which the screen's calibration object builds a mask file.
    void storedMask() {
        std::string csv;
        for (int r = 0; r < 5; ++r) {
            csv += "250,250,250,250,250,250\n";
        }
        root.write(MENG_ORG_DATA_FILE_PATH, csv);
    }
    MengCalibrateWidget *meng() const { return dynamic_cast<MengCalibrateWidget *>(g_currentWidget); }
    static std::string text(lv_obj_t *label) { return label ? lv_label_get_text(label) : "<none>"; }
    static uint32_t colour(lv_obj_t *label) { return rgb(lv_obj_get_style_text_color(label, LV_PART_MAIN)); }
    bool idle() const {
        const MengCalUserData &d = meng()->data();
        return d.running == 0 && text(d.startLabel) == "开始采集" &&
               lv_obj_has_flag(d.startBtn, LV_OBJ_FLAG_CLICKABLE) && lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE);
    }
    bool busy() const {
        const MengCalUserData &d = meng()->data();
        return d.running == 1 && text(d.startLabel) == "停止" && !lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE);
    }
    lv_obj_t *boxButton(const char *label) const {
        return meng()->box() ? lv_obj_get_parent(lvtest::findByText(meng()->box(), label)) : nullptr;
    }
    // The number the fixture sent after tag in its closing line ("MAX4023 MIN4000 UNI99").
    std::string fixtureFigure(const QString &tag) const {
        const QStringList closing = fixture->lines("out").filter(QRegularExpression("^MAX"));
        for (const QString &f : closing.isEmpty() ? QStringList() : closing.last().split(' ')) {
            if (f.startsWith(tag)) {
                return f.mid(tag.size()).toStdString();
            }
        }
        return "<none>";
    }

    std::unique_ptr<FixtureSim> fixture;
};

// Without a fixture answering on /dev/ttyUSB0, a start says so in red at the next poll and the screen is idle again.
TEST_F(MengScreenTest, WithoutAFixtureTheStartEndsIdleInRed) {
    const struct {
        const char *name;
        bool port;  // the port is there, but nothing answers on it
    } cases[] = {{"no port", false}, {"a silent fixture", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.port) {
            ASSERT_TRUE(startSimulators({"--silent"})) << "simulators not built";
        }
        startScreens(800, 480, {});
        show(EN_WIDGET_MENG_CAL);
        ASSERT_NE(meng(), nullptr);
        const MengCalUserData &d = meng()->data();
        EXPECT_EQ(text(d.haveLabel), "无");
        clickObj(d.startBtn);
        EXPECT_EQ(meng()->box(), nullptr);
        ASSERT_TRUE(runUntil([&] { return idle(); }));
        EXPECT_EQ(text(d.resultLabel), "没有连接工装，请插入后再采集数据");
        EXPECT_EQ(colour(d.resultLabel), kRed);
    }
}

// No mask: start calibrates at once. The mask it writes turns the label to "有" when the poll sees it; delete
// takes it away again, and the next start again needs no box.
TEST_F(MengScreenTest, CalibrationWritesTheMaskAndDeleteRemovesIt) {
    ASSERT_TRUE(startSimulators({"--panel", kUnevenPanel})) << "simulators not built";
    startScreens(800, 480, {});
    show(EN_WIDGET_MENG_CAL);
    const MengCalUserData &d = meng()->data();
    EXPECT_EQ(text(d.haveLabel), "无");
    EXPECT_FALSE(lv_obj_has_flag(d.delBtn, LV_OBJ_FLAG_CLICKABLE));
    snapshot("meng_landscape");

    clickObj(d.startBtn);
    EXPECT_EQ(meng()->box(), nullptr);
    EXPECT_TRUE(busy());
    EXPECT_EQ(text(d.resultLabel), "采集中，请勿关闭电源");
    ASSERT_TRUE(runUntil([&] { return idle(); }, 30000)) << fixture->lines("in").join('|').toStdString();
    EXPECT_TRUE(fixture->lines("in").contains("5MF1 "));  // a new calibration's start
    EXPECT_EQ(text(d.resultLabel), "pass，校正通过，蒙版生成");
    EXPECT_EQ(colour(d.resultLabel), kGreen);
    EXPECT_EQ(text(d.maxLabel), fixtureFigure("MAX"));  // the run's figures, not the screen's zeros
    EXPECT_EQ(text(d.minLabel), fixtureFigure("MIN"));
    EXPECT_EQ(text(d.haveLabel), "有");
    EXPECT_TRUE(lv_obj_has_flag(d.delBtn, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_TRUE(root.exists(MENG_DATA_FILE_PATH));
    snapshot("meng_pass_landscape");

    clickObj(d.delBtn);
    EXPECT_EQ(text(d.haveLabel), "无");
    EXPECT_FALSE(lv_obj_has_flag(d.delBtn, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_FALSE(root.exists(MENG_DATA_FILE_PATH));
    EXPECT_FALSE(root.exists(MENG_ORG_DATA_FILE_PATH));
    clickObj(d.startBtn);
    EXPECT_EQ(meng()->box(), nullptr);
    EXPECT_TRUE(busy());
    ASSERT_TRUE(runUntil([&] { return idle(); }, 30000));
}

// With a mask the start asks first: "确认" calibrates anew, "取消" tests the stored mask. The verdict turns green
// or red once the run has ended.
TEST_F(MengScreenTest, TheBoxAnswerChoosesTheRunAndItsVerdictIsColoured) {
    const struct {
        const char *answer;
        const char *panel;
        bool calibrate;
        const char *during;
        const char *verdict;
        uint32_t colour;
    } cases[] = {
        {"确认", kUnevenPanel, true, "采集中，请勿关闭电源", "pass，校正通过，蒙版生成", kGreen},
        {"取消", kEvenPanel, false, "灰图采集中，请勿关闭电源", "pass, 蒙版均匀度通过", kGreen},
        {"取消", kUnevenPanel, false, "灰图采集中，请勿关闭电源", "fail, 请重新进行白图校正", kRed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " " + c.panel);
        MengCalibrate::set_meng_whiter_data(true);  // the stored mask only, not the last row's
        storedMask();
        ASSERT_TRUE(startSimulators({"--panel", c.panel})) << "simulators not built";
        startScreens(480, 800, {});
        show(EN_WIDGET_MENG_CAL);
        ASSERT_NE(meng(), nullptr);
        const MengCalUserData &d = meng()->data();
        EXPECT_EQ(text(d.haveLabel), "有");
        EXPECT_TRUE(lv_obj_has_flag(d.delBtn, LV_OBJ_FLAG_CLICKABLE));

        clickObj(d.startBtn);
        ASSERT_NE(meng()->box(), nullptr);
        EXPECT_FALSE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
        EXPECT_TRUE(fixture->lines("in").isEmpty());  // nothing started before the answer
        snapshot("meng_box_portrait");
        clickObj(boxButton(c.answer));
        EXPECT_EQ(meng()->box(), nullptr);
        EXPECT_TRUE(busy());
        EXPECT_EQ(text(d.resultLabel), c.during);
        ASSERT_TRUE(runUntil([&] { return idle(); }, 30000)) << fixture->lines("in").join('|').toStdString();
        // The start of a calibration, or of a check of the stored mask.
        EXPECT_TRUE(fixture->lines("in").contains(c.calibrate ? "5MF1 " : "5MF1"));
        EXPECT_EQ(text(d.resultLabel), c.verdict);
        EXPECT_EQ(colour(d.resultLabel), c.colour);
        EXPECT_EQ(text(d.haveLabel), "有");
        EXPECT_EQ(fixture->lastIn("reboot "), "reboot ");
    }
}

// The light-level mode hands its calibration to the screen with state 2 and waits: the screen shows the figures
// but keeps a "pass" text back, acknowledges with 3, and turns green only when the check walk has ended.
TEST_F(MengScreenTest, LightLevelHandshakeWaitsForTheScreen) {
    writeFresh(root, MENG_CALIBRATE_INI_PATH,
               std::string(kParams) + "strCalModels=ADJUST_LIGHT ContinuTest\nnBrightTargetIni=4000\niThreshold=25\n");
    ASSERT_TRUE(startSimulators({"--light-level", "--panel", kEvenPanel})) << "simulators not built";
    startScreens(800, 480, {});
    show(EN_WIDGET_MENG_CAL);
    const MengCalUserData &d = meng()->data();
    clickObj(d.startBtn);

    // The GUI loop stands still here, so the screen has not seen state 2 yet.
    ASSERT_TRUE(waitUntil([] { return MengCalibrate::getMengCalState() == 2; }, 30000))
        << fixture->lines("in").join('|').toStdString();
    // The run waits for the screen: it keeps looking at the state and asks the fixture for nothing more.
    const int walks = fixture->lines("in").filter("NEXT").size();
    ASSERT_TRUE(maskcaltest::screenWaitLookedTwice(*d.cal));
    EXPECT_EQ(fixture->lines("in").filter("NEXT").size(), walks);

    ASSERT_TRUE(runUntil([] { return MengCalibrate::getMengCalState() != 2; }));
    EXPECT_NE(text(d.maxLabel), "0");
    EXPECT_EQ(text(d.resultLabel), "采集中，请勿关闭电源");
    EXPECT_EQ(colour(d.resultLabel), kRed);
    EXPECT_TRUE(busy());

    ASSERT_TRUE(runUntil([&] { return idle(); }, 30000)) << fixture->lines("in").join('|').toStdString();
    EXPECT_GT(fixture->lines("in").filter("NEXT").size(), walks);  // the check walk ran after the acknowledgement
    EXPECT_EQ(text(d.resultLabel), "pass, 蒙版测试通过");
    EXPECT_EQ(colour(d.resultLabel), kGreen);
    EXPECT_EQ(text(d.haveLabel), "有");
}

// A fixture walking slowly: stop shows "正在停止" with a dead button until the run has ended.
TEST_F(MengScreenTest, StopDuringTheWalk) {
    ASSERT_TRUE(startSimulators({"--time-scale", "100"})) << "simulators not built";
    startScreens(800, 480, {});
    show(EN_WIDGET_MENG_CAL);
    const MengCalUserData &d = meng()->data();
    clickObj(d.startBtn);
    ASSERT_TRUE(runUntil([&] { return !fixture->lines("seen").isEmpty(); }));  // the walk has begun

    clickObj(d.startBtn);
    EXPECT_EQ(text(d.startLabel), "正在停止");
    EXPECT_FALSE(lv_obj_has_flag(d.startBtn, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_FALSE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
    ASSERT_TRUE(runUntil([&] { return idle(); }, 30000));
    EXPECT_EQ(text(d.resultLabel), "校正已停止");
    EXPECT_EQ(colour(d.resultLabel), kRed);
    EXPECT_TRUE(fixture->lines("out").filter(QRegularExpression("^MAX")).isEmpty());  // the walk never finished
    EXPECT_EQ(text(d.haveLabel), "无");
}

// A print opened from the cloud replaces the screen mid-walk: the run is asked to stop and allowed to end.
TEST_F(MengScreenTest, ReplacedDuringARunTheRunEndsAndItsObjectGoesAfterwards) {
    ASSERT_TRUE(startSimulators({"--time-scale", "100"})) << "simulators not built";
    startScreens(800, 480, {EN_WIDGET_PRINT});
    show(EN_WIDGET_MENG_CAL);
    clickObj(meng()->data().startBtn);
    ASSERT_TRUE(runUntil([&] { return !fixture->lines("seen").isEmpty(); }));

    show(EN_WIDGET_PRINT);
    EXPECT_EQ(m_pdata, nullptr);
    ASSERT_TRUE(runUntil([] { return MengCalibrate::getMengCalState() == 4; }, 30000));
    EXPECT_TRUE(runUntil([&] { return fixtureGot("reboot "); }));
    EXPECT_TRUE(fixture->lines("out").filter(QRegularExpression("^MAX")).isEmpty());
    runFor(200);  // the object is deleted on the main loop once its thread has ended
}

// The box framework still holds the index of a button clicked in another box: a click on the box body starts
// nothing.
TEST_F(MengScreenTest, AClickBesideTheBoxButtonsStartsNothing) {
    storedMask();
    startScreens(800, 480, {});
    show(EN_WIDGET_MENG_CAL);
    const MengCalUserData &d = meng()->data();
    clickObj(d.startBtn);
    ASSERT_NE(meng()->box(), nullptr);
    const char *const other[3] = {"a", "b", "c"};
    lv_obj_t *stale = lv_msgbox_custom_Item(nullptr, "", other, 3, true);
    clickObj(lv_obj_get_parent(lvtest::findByText(stale, "c")));
    lv_obj_del(lv_obj_get_parent(stale));
    ASSERT_EQ(lv_msgbox_custom_get_btn_id(), 2);
    clickObj(lvtest::findByText(meng()->box(), "已有灰图,请确认是否重新校正？"));
    EXPECT_NE(meng()->box(), nullptr);
    EXPECT_EQ(d.running, 0);
    EXPECT_EQ(MengCalibrate::getMengCalState(), 0);  // no run started
}

}  // namespace
