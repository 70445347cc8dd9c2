// The touch driver reading input events that python3 writes into the touch FIFO, as the viewer does.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <linux/input.h>
#include <sys/stat.h>

#include "guitestsupport.h"
#include "lv_drivers.h"
#include "lv_lite_host.h"
#include "tempdevroot.h"

namespace {

// Writes one batch of events ("type code value" triples) into the FIFO in one write, as the build's
// struct input_event: its two time fields are as wide as the second argument says (the python is the host's,
// the build may be the board's, whose time fields are 32-bit).
const char *const kWriteEvents = R"(
import struct, sys
time_field = {4: 'i', 8: 'q'}[int(sys.argv[2])]
events = [tuple(int(v) for v in a.split(',')) for a in sys.argv[3:]]
data = b''.join(struct.pack('=' + 2 * time_field + 'HHi', 0, 0, t, c, v) for t, c, v in events)
with open(sys.argv[1], 'wb', buffering=0) as f:
    f.write(data)
)";
// Each time field of the build's struct input_event: the event less its type, code and value, halved.
constexpr size_t kEventTimeField = (sizeof(input_event) - 8) / 2;

constexpr int EV_KEY_ = 1, EV_ABS_ = 3, ABS_X_ = 0, ABS_Y_ = 1, BTN_TOUCH_ = 0x14A, BTN_MOUSE_ = 0x110;

std::string ev(int type, int code, int value) {
    return std::to_string(type) + "," + std::to_string(code) + "," + std::to_string(value);
}

// Raw values of a point as seen on the screen: the inverse of the driver's calibration, the axes crossed (ABS_X carries y).
std::vector<std::string> pressAt(int x, int y, int button = BTN_TOUCH_) {
    const int rawX = static_cast<int>(2100 + (x - 160 + 0.5) * 10.784483);
    const int rawY = static_cast<int>(2000 + (y - 120 + 0.5) * -13.0251);
    return {ev(EV_ABS_, ABS_Y_, rawX), ev(EV_ABS_, ABS_X_, rawY), ev(EV_KEY_, button, 1)};
}

class TouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("/dev/input/.keep", "");
        ASSERT_EQ(mkfifo(root.path("/dev/input/event0").c_str(), 0600), 0);
        ASSERT_TRUE(adc_touch_set_file("/dev/input/event0"));
    }
    void write(const std::vector<std::string> &events) {
        std::vector<std::string> args = {root.path("/dev/input/event0"), std::to_string(kEventTimeField)};
        args.insert(args.end(), events.begin(), events.end());
        ASSERT_EQ(runPython(kWriteEvents, args), 0);
    }
    lv_indev_data_t read(lv_disp_rot_t rotation) {
        lv_disp_drv_t dispDrv{};
        dispDrv.hor_res = 240;
        dispDrv.ver_res = 320;
        dispDrv.rotated = rotation;
        lv_disp_t disp{};
        disp.driver = &dispDrv;
        lv_indev_drv_t drv{};
        drv.disp = &disp;
        lv_indev_data_t data{};
        adc_touch_read(&drv, &data);
        return data;
    }
    // A 240 x 320 panel in the given rotation with the touch driver as its pointer.
    lv_disp_t *openScreen(lv_disp_rot_t rotation) {
        lv_init();
        lv_disp_t *disp = lv_lite_headless_create(240, 320, rotation);
        lv_indev_drv_init(&indevDrv);
        indevDrv.type = LV_INDEV_TYPE_POINTER;
        indevDrv.read_cb = adc_touch_read;
        indevDrv.disp = disp;
        lv_indev_drv_register(&indevDrv);
        return disp;
    }
    TempDeviceRoot root;
    lv_indev_drv_t indevDrv{};  // LVGL keeps a pointer to it while the pointer device lives
};

TEST_F(TouchTest, CalibrationAndClamps) {
    struct Case {
        int rawX, rawY;
        lv_disp_rot_t rotation;
        int x, y;
    } cases[] = {
        {2100, 2000, LV_DISP_ROT_NONE, 160, 120},
        {300, 2000, LV_DISP_ROT_NONE, 0, 120},        // negative x
        {2100, 4000, LV_DISP_ROT_NONE, 160, 0},       // negative y
        // x 400, y 300 clamped to 319, 239 as seen, handed to LVGL in the panel's frame
        {4689, -345, LV_DISP_ROT_90, 239, 0},
        {4689, -345, LV_DISP_ROT_270, 0, 319},
        {4689, -345, LV_DISP_ROT_NONE, 239, 300},     // the same point upright
        {4689, -2000, LV_DISP_ROT_NONE, 239, 319},
        // the ends of the raw range land on the nearest edge, never wrapped over to the other one
        {INT_MIN, INT_MIN, LV_DISP_ROT_NONE, 0, 319},
        {INT_MAX, INT_MAX, LV_DISP_ROT_NONE, 239, 0},
    };
    for (const Case &c : cases) {
        write({ev(EV_ABS_, ABS_Y_, c.rawX), ev(EV_ABS_, ABS_X_, c.rawY), ev(EV_KEY_, BTN_TOUCH_, 1)});
        const lv_indev_data_t d = read(c.rotation);
        EXPECT_EQ(d.point.x, c.x) << c.rawX << "," << c.rawY;
        EXPECT_EQ(d.point.y, c.y) << c.rawX << "," << c.rawY;
        EXPECT_EQ(d.state, LV_INDEV_STATE_PR);
    }
}

TEST_F(TouchTest, ReleaseInTheSameBatchAndAStillFingerStaysPressed) {
    write(pressAt(50, 60, BTN_MOUSE_));
    lv_indev_data_t d = read(LV_DISP_ROT_NONE);
    EXPECT_EQ(d.state, LV_INDEV_STATE_PR);
    d = read(LV_DISP_ROT_NONE);  // no new events: the finger is still down where it was
    EXPECT_EQ(d.state, LV_INDEV_STATE_PR);
    EXPECT_EQ(d.point.x, 50);
    EXPECT_EQ(d.point.y, 60);
    std::vector<std::string> batch = pressAt(100, 200);
    batch.back() = ev(EV_KEY_, BTN_TOUCH_, 0);
    write(batch);
    d = read(LV_DISP_ROT_NONE);
    EXPECT_EQ(d.state, LV_INDEV_STATE_REL);
    EXPECT_EQ(d.point.x, 100);
    EXPECT_EQ(d.point.y, 200);
}

// LVGL turns pointer points by the display rotation: a tap lands on what is drawn under it.
TEST_F(TouchTest, TapOnATurnedPanelHitsTheButtonShownThere) {
    for (lv_disp_rot_t rotation : {LV_DISP_ROT_90, LV_DISP_ROT_270}) {
        lv_disp_t *disp = openScreen(rotation);
        lv_obj_t *btn = lv_btn_create(lv_scr_act());
        lv_obj_set_pos(btn, 250, 20);
        lv_obj_set_size(btn, 60, 40);
        int clicks = 0;
        lv_obj_add_event_cb(
            btn, [](lv_event_t *e) { ++*static_cast<int *>(lv_event_get_user_data(e)); }, LV_EVENT_CLICKED, &clicks);
        auto run = [] {
            for (int t = 0; t < 100; t += 5) {
                lv_tick_inc(5);
                lv_timer_handler();
            }
        };
        for (auto at : {std::pair<int, int>{280, 40}, std::pair<int, int>{40, 200}}) {
            write(pressAt(at.first, at.second));
            run();
            write({ev(EV_KEY_, BTN_TOUCH_, 0)});
            run();
        }
        EXPECT_EQ(clicks, 1) << "rotation " << rotation;
        lv_lite_headless_delete(disp);
        lv_deinit();
    }
}

// A GUI loop busy while the finger taps finds the press and the release waiting together: the press still
// reaches LVGL before the release, with and without the EV_SYN between the two reports, and two whole taps
// waiting at once are two clicks.
TEST_F(TouchTest, TapsWaitingTogetherAreEachAClick) {
    lv_disp_t *disp = openScreen(LV_DISP_ROT_NONE);
    lv_obj_t *btn = lv_btn_create(lv_scr_act());
    lv_obj_set_size(btn, 100, 60);
    lv_obj_center(btn);
    int clicks = 0;
    lv_obj_add_event_cb(
        btn, [](lv_event_t *e) { ++*static_cast<int *>(lv_event_get_user_data(e)); }, LV_EVENT_CLICKED, &clicks);
    const std::string syn = ev(0, 0, 0);
    const std::string release = ev(EV_KEY_, BTN_TOUCH_, 0);
    struct Case {
        const char *name;
        std::vector<std::string> events;
        int clicks;
    };
    std::vector<std::string> reports = pressAt(120, 160);
    reports.push_back(syn);
    reports.push_back(release);
    reports.push_back(syn);
    std::vector<std::string> twice = reports;
    twice.insert(twice.end(), reports.begin(), reports.end());
    std::vector<std::string> bare = pressAt(120, 160);
    bare.push_back(release);
    const Case cases[] = {{"reports with EV_SYN", reports, 1}, {"no EV_SYN", bare, 1}, {"two taps", twice, 2}};
    for (const Case &c : cases) {
        clicks = 0;
        write(c.events);
        for (int t = 0; t < 200; t += 5) {
            lv_tick_inc(5);
            lv_timer_handler();
        }
        EXPECT_EQ(clicks, c.clicks) << c.name;
    }
    lv_lite_headless_delete(disp);
    lv_deinit();
}

TEST_F(TouchTest, PressHeldTwoSecondsIsALongPress) {
    lv_disp_t *disp = openScreen(LV_DISP_ROT_NONE);
    lv_obj_t *btn = lv_btn_create(lv_scr_act());
    lv_obj_set_size(btn, 100, 60);
    lv_obj_center(btn);
    struct Counts {
        int longPressed = 0, repeats = 0, released = 0;
    } counts;
    lv_obj_add_event_cb(
        btn,
        [](lv_event_t *e) {
            auto *c = static_cast<Counts *>(lv_event_get_user_data(e));
            switch (lv_event_get_code(e)) {
                case LV_EVENT_LONG_PRESSED: ++c->longPressed; break;
                case LV_EVENT_LONG_PRESSED_REPEAT: ++c->repeats; break;
                case LV_EVENT_RELEASED: ++c->released; break;
                default: break;
            }
        },
        LV_EVENT_ALL, &counts);
    auto run = [](int ms) {
        for (int t = 0; t < ms; t += 5) {
            lv_tick_inc(5);
            lv_timer_handler();
        }
    };
    write(pressAt(120, 160));
    run(2000);
    EXPECT_EQ(counts.longPressed, 1);
    EXPECT_GT(counts.repeats, 5);
    EXPECT_EQ(counts.released, 0);
    write({ev(EV_KEY_, BTN_TOUCH_, 0)});
    run(100);
    EXPECT_EQ(counts.released, 1);
    lv_lite_headless_delete(disp);
    lv_deinit();
}

}  // namespace
