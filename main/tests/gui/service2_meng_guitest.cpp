// The mask-calibration screen against a scripted fixture on a pseudo-terminal and the motion-board simulator:
// start with and without a stored mask, the verdicts, the 2 -> 3 handshake, stop, delete, no fixture, and the
// screen replaced while a run goes on.
#include <QDir>

#include <atomic>

#include "configtestsupport.h"
#include "customcontrols.h"
#include "klparsefilemanager.h"
#include "klWidgets/mengcalibratewidget.h"
#include "maskcal/fixturepeer.h"
#include "maskcal/mengcalstate.h"
#include "mengcalibrate.h"
#include "printparamater.h"
#include "service2fixture.h"

namespace {

const char *const kFixture = "/dev/ttyUSB0";

// A fixture that walks a 3 x 4 panel after the start command (silent: it acknowledges the start and then
// sends nothing, so the run waits until it is stopped).
FixturePeer::Handler fixtureScript(bool silent) {
    return [silent](const QString &line) {
        if (line.startsWith("V114")) {
            return QStringList{"V1"};
        }
        if (line.startsWith("5MF1")) {
            if (silent) {
                return QStringList{"OK R12 R3 C4"};
            }
            QStringList lines{"OK R12 R3 C4", "LED_ON"};
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 4; ++c) {
                    lines << QString("D%1 R%2 C%3 L%4").arg((r * 7 + c * 3) % 40).arg(r).arg(c).arg(4000 + 10 * r + c);
                }
            }
            return lines << "MAX4023 MIN4000 UNI99";
        }
        return line.startsWith("reboot") ? QStringList{"OK"} : QStringList();
    };
}

class MengScreenTest : public BoardScreenTest {
protected:
    void SetUp() override {
        BoardScreenTest::SetUp();
        MengCalibrate::setTimeScale(0.01);
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->clear();
        store->setBoolValueToTorveMachine("IsDspCommunicate", false);
        store->setStringValueToTorveMachine("TorveMachine", "QX61");
        store->setStringValueToTorveMachine("SendImageType", "FB");
        store->setIntValueToTorveMachine("MaxCurrent", 200);
        store->setIntValueToTorveMachine("OriginalResolutionX", 24);
        store->setIntValueToTorveMachine("OriginalResolutionY", 12);
        creatPrintParamaterFromFile();
        MengCalibrate::resetClearMask();
        MengCalibrate::setMengCalState(0);
        root.write("/device/config/.keep", "");
        root.write("/dev/disp", "");
        writeFresh(root, MENG_CALIBRATE_INI_PATH,
                   "[QX61]\ndevName=F1\nneedcheck=true\nscreenBrighMin=3000\nscreenBrighMax=5000\n"
                   "nMultipleRow=6\nnMultipleCol=6\n");
    }
    void TearDown() override {
        BoardScreenTest::TearDown();
        QCoreApplication::processEvents();  // a calibration object handed over at the screen's end goes
        MengCalibrate::resetClearMask();
        KLParseFileManager::getInstance()->clear();
        g_printParamater = PrintParamater();
        MengCalibrate::setTimeScale(1.0);
    }
    void linkFixture(const FixturePeer &peer) {
        QDir().mkpath(QString::fromStdString(root.path("/dev")));
        ASSERT_EQ(::symlink(peer.slavePath().c_str(), root.path(kFixture).c_str()), 0);
    }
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
    static uint32_t colour(lv_obj_t *label) {
        return lv_color_to32(lv_obj_get_style_text_color(label, LV_PART_MAIN)) & 0xFFFFFF;
    }
    bool idle() const {
        const MengCalUserData &d = meng()->data();
        return d.running == 0 && text(d.startLabel) == "开始采集" &&
               lv_obj_has_flag(d.startBtn, LV_OBJ_FLAG_CLICKABLE) && lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE);
    }
    lv_obj_t *boxButton(const char *label) const {
        return meng()->box() ? lv_obj_get_parent(lvtest::findByText(meng()->box(), label)) : nullptr;
    }
};

TEST_F(MengScreenTest, WithoutMaskStartRunsAtOnceAndNoFixtureEndsIdleInRed) {
    startScreens(800, 480, {});
    show(EN_WIDGET_MENG_CAL);
    ASSERT_NE(meng(), nullptr);
    const MengCalUserData &d = meng()->data();
    EXPECT_EQ(text(d.haveLabel), "无");
    EXPECT_FALSE(lv_obj_has_flag(d.delBtn, LV_OBJ_FLAG_CLICKABLE));
    snapshot("meng_landscape");

    clickObj(d.startBtn);
    EXPECT_EQ(meng()->box(), nullptr);
    EXPECT_TRUE(m_isShowWhiteClrea);  // a new calibration
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    EXPECT_EQ(text(d.resultLabel), "没有连接工装，请插入后再采集数据");
    EXPECT_EQ(colour(d.resultLabel), lv_color_to32(lv_color_hex(0xFF0000)) & 0xFFFFFF);
}

TEST_F(MengScreenTest, WithMaskTheBoxAsksAndCancelRunsATest) {
    storedMask();
    FixturePeer fixture(fixtureScript(false));
    linkFixture(fixture);
    ASSERT_TRUE(startBoard(0.001)) << "motion-board simulator not built";
    startScreens(480, 800, {});
    show(EN_WIDGET_MENG_CAL);
    ASSERT_NE(meng(), nullptr);
    const MengCalUserData &d = meng()->data();
    EXPECT_EQ(text(d.haveLabel), "有");
    EXPECT_TRUE(lv_obj_has_flag(d.delBtn, LV_OBJ_FLAG_CLICKABLE));

    clickObj(d.startBtn);
    ASSERT_NE(meng()->box(), nullptr);
    EXPECT_FALSE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
    snapshot("meng_box_portrait");
    clickObj(boxButton("取消"));
    EXPECT_EQ(meng()->box(), nullptr);
    EXPECT_FALSE(m_isShowWhiteClrea);  // a test with the stored mask
    EXPECT_EQ(text(d.startLabel), "停止");
    ASSERT_TRUE(runUntil([&] { return idle(); }, 20000));
    EXPECT_EQ(text(d.haveLabel), "有");
}

TEST_F(MengScreenTest, PassingCalibrationTurnsGreenWhenTheRunHasEnded) {
    FixturePeer fixture(fixtureScript(false));
    linkFixture(fixture);
    ASSERT_TRUE(startBoard(0.001)) << "motion-board simulator not built";
    startScreens(800, 480, {});
    show(EN_WIDGET_MENG_CAL);
    const MengCalUserData &d = meng()->data();
    clickObj(d.startBtn);
    EXPECT_EQ(text(d.resultLabel), "采集中，请勿关闭电源");
    ASSERT_TRUE(runUntil([&] { return idle(); }, 20000));
    EXPECT_EQ(text(d.resultLabel), "pass，校正通过，蒙版生成");
    EXPECT_EQ(colour(d.resultLabel), lv_color_to32(lv_color_hex(0x17CC5F)) & 0xFFFFFF);
    EXPECT_EQ(text(d.maxLabel), "4023");
    EXPECT_EQ(text(d.uniLabel), "99 %");
    EXPECT_EQ(text(d.haveLabel), "有");  // the run wrote a mask
    EXPECT_TRUE(lv_obj_has_flag(d.delBtn, LV_OBJ_FLAG_CLICKABLE));

    // Delete: "无" at once, the files gone.
    clickObj(d.delBtn);
    EXPECT_EQ(text(d.haveLabel), "无");
    EXPECT_FALSE(lv_obj_has_flag(d.delBtn, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_FALSE(root.exists(MENG_DATA_FILE_PATH));
    EXPECT_FALSE(root.exists(MENG_ORG_DATA_FILE_PATH));
}

TEST_F(MengScreenTest, HandshakeAndStopWhileTheRunWaits) {
    FixturePeer fixture(fixtureScript(true));
    linkFixture(fixture);
    ASSERT_TRUE(startBoard(0.001)) << "motion-board simulator not built";
    startScreens(800, 480, {});
    show(EN_WIDGET_MENG_CAL);
    const MengCalUserData &d = meng()->data();
    clickObj(d.startBtn);
    ASSERT_TRUE(runUntil([&] { return fixture.received().contains("5MF1 "); }));

    // A result handed over with state 2 is shown and acknowledged with 3; the screen stays busy.
    MengCalibrate::setMengCalState(2);
    ASSERT_TRUE(runUntil([] { return MengCalibrate::getMengCalState() == 3; }));
    EXPECT_EQ(text(d.startLabel), "停止");
    EXPECT_FALSE(lv_obj_has_flag(btn_return, LV_OBJ_FLAG_CLICKABLE));
    MengCalibrate::setMengCalState(1);

    clickObj(d.startBtn);
    EXPECT_EQ(text(d.startLabel), "正在停止");
    EXPECT_FALSE(lv_obj_has_flag(d.startBtn, LV_OBJ_FLAG_CLICKABLE));
    ASSERT_TRUE(runUntil([&] { return idle(); }, 20000));
    EXPECT_EQ(text(d.resultLabel), "校正已停止");
    EXPECT_EQ(colour(d.resultLabel), lv_color_to32(lv_color_hex(0xFF0000)) & 0xFFFFFF);
}

TEST_F(MengScreenTest, ReplacedDuringARunTheRunEndsAndItsObjectGoesAfterwards) {
    FixturePeer fixture(fixtureScript(true));
    linkFixture(fixture);
    ASSERT_TRUE(startBoard(0.001)) << "motion-board simulator not built";
    startScreens(800, 480, {EN_WIDGET_PRINT});
    show(EN_WIDGET_MENG_CAL);
    clickObj(meng()->data().startBtn);
    ASSERT_TRUE(runUntil([&] { return fixture.received().contains("5MF1 "); }));

    // A print opened from the cloud replaces the screen: the run is asked to stop and allowed to end.
    show(EN_WIDGET_PRINT);
    EXPECT_EQ(m_pdata, nullptr);
    ASSERT_TRUE(runUntil([] { return MengCalibrate::getMengCalState() == 4; }, 20000));
    EXPECT_TRUE(runUntil([&] { return fixture.received().contains("reboot "); }));
    runFor(200);  // the object is deleted on the main loop once its thread has ended
}

TEST_F(MengScreenTest, AClickBesideTheBoxButtonsStartsNothing) {
    storedMask();
    startScreens(800, 480, {});
    show(EN_WIDGET_MENG_CAL);
    const MengCalUserData &d = meng()->data();
    clickObj(d.startBtn);
    ASSERT_NE(meng()->box(), nullptr);
    // The box framework still holds the index of a button clicked in another box.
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
