// Touch calibration fed raw touch events through a FIFO at /dev/event0: the five targets, the verdict box,
// short taps, and the reader ending with the screen.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <vector>

#include "klWidgets/screencalibrationwidget.h"
#include "menuscreenfixture.h"
#include "topoverlays.h"

namespace {

// Units of the touch panel, not screen pixels: x 1200 can stand for the right side of a screen 480
// wide.
struct Raw {
    int x, y;
};

}  // namespace

// The fixture plays the touch device: SetUp makes the FIFO, open() brings up the screen, which
// reads from it, and then connects the writing end, and touch() sends samples and lets time pass
// so that they are taken. Tests follow the progress through the target's position and index.
class TouchCalibration : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        // The placeholder file makes the directory exist under the temporary root, since mkfifo
        // does not create parent directories.
        root.write("/dev/.keep", "");
        ASSERT_EQ(mkfifo(root.path("/dev/event0").c_str(), 0600), 0);
    }
    void TearDown() override {
        // -1 means closed. A test that closes the writer itself must set it back to -1, or the
        // number closed here might belong to another file by then.
        if (m_writer >= 0) {
            close(m_writer);
        }
        MenuScreenTest::TearDown();
    }
    void open(lv_coord_t w, lv_coord_t h) {
        startScreens(w, h, {EN_WIDGET_OTHER_SETTING});
        ctr->showScreenCalibrationWidget();
        ASSERT_NE(dynamic_cast<ScreenCalibrationWidget *>(g_currentWidget), nullptr);
        // Must follow the showing of the screen: a non-blocking, write-only open of a FIFO fails
        // while nobody has it open for reading. The leading colons are needed because the
        // fixture's own open() hides the system call.
        m_writer = ::open(root.path("/dev/event0").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(m_writer, 0);
    }
    // samples raw points at p, then the finger lifts; the reader's next ticks take them.
    void touch(Raw p, int samples) {
        std::vector<input_event> events;
        const auto add = [&](int type, int code, int value) {
            input_event e{};
            e.type = static_cast<__u16>(type);
            e.code = static_cast<__u16>(code);
            e.value = value;
            events.push_back(e);
        };
        for (int i = 0; i < samples; ++i) {
            // x alternates between p.x and p.x + 1, so successive samples differ slightly.
            add(EV_ABS, ABS_X, p.x + i % 2);
            add(EV_ABS, ABS_Y, p.y);
        }
        // Only the lift is sent, with no press event before the samples.
        add(EV_KEY, BTN_TOUCH, 0);
        const size_t bytes = events.size() * sizeof(input_event);
        // Sent in one write, so the reader finds the samples and the lift together; six samples
        // make 13 events.
        ASSERT_EQ(write(m_writer, events.data(), bytes), static_cast<ssize_t>(bytes));
        screen->advance(200);
    }
    // Gives the target's top left corner; the layout is brought up to date first because a move
    // may still be pending.
    lv_point_t targetAt() {
        lv_obj_update_layout(lv_scr_act());
        lv_area_t a;
        lv_obj_get_coords(ScreenCalibrationWidget::target(), &a);
        return {a.x1, a.y1};
    }

    int m_writer = -1;
};

TEST_F(TouchCalibration, FiveTouchesGiveTheVerdict) {
    struct Row {
        const char *what;
        Raw tl, tr, bl, br, c;
        const char *verdict;
    };
    // The second row fails by its shape, as the edges of 1000 and 1060 should be equal. The third
    // is a perfect rectangle with sides of 4200 and fails by its size alone.
    const Row rows[] = {
        {"consistent rectangle", {200, 200}, {1200, 200}, {200, 900}, {1200, 900}, {700, 550},
         "Calibration succeeded"},
        {"top 1000 wide, bottom 1060", {200, 200}, {1200, 200}, {170, 900}, {1230, 900}, {700, 550},
         "Calibration failed"},
        {"edges of 4096 and more", {100, 100}, {4300, 100}, {100, 4300}, {4300, 4300}, {2200, 2200},
         "Calibration failed"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        open(480, 320);
        // The target is 32 wide and high, so the far corners lie at 480 - 32 = 448 and 320 - 32 =
        // 288, and the centre at half of each.
        const lv_point_t expected[] = {{0, 0}, {448, 0}, {0, 288}, {448, 288}, {224, 144}};
        const Raw touches[] = {r.tl, r.tr, r.bl, r.br, r.c};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(targetAt().x, expected[i].x) << i;
            EXPECT_EQ(targetAt().y, expected[i].y) << i;
            touch(touches[i], 6);
        }
        ASSERT_NE(lvtest::findByText(lv_layer_top(), r.verdict), nullptr);
        // The box holds the reader: touches now are dropped.
        touch({300, 300}, 6);
        // The index is already back at 0 with the verdict, and the dropped touch must not move it.
        EXPECT_EQ(ScreenCalibrationWidget::targetIndex(), 0);
        clickObj(lvtest::findByText(lv_layer_top(), "Again"));
        EXPECT_EQ(topOverlays(), 0u);
        // A full touch after "Again" must move on to the second target, which shows that the
        // reader is running again.
        touch(r.tl, 6);
        EXPECT_EQ(targetAt().x, expected[1].x);
        // Each row starts from new screens; the writer is closed here because the next open()
        // overwrites its descriptor.
        stopScreens();
        close(m_writer);
        m_writer = -1;
    }
}

TEST_F(TouchCalibration, ShortTapDoesNotAdvanceAndConfirmLeavesForOtherSettings) {
    open(320, 480);
    // Three samples are too few for a target; they are kept after the lift, and the two that
    // follow bring them to five, which is enough.
    touch({200, 200}, 3);
    EXPECT_EQ(targetAt().x, 0);
    EXPECT_EQ(ScreenCalibrationWidget::targetIndex(), 0);
    touch({200, 200}, 2);  // with the tap's three samples the touch counts
    EXPECT_EQ(targetAt().x, 320 - 32);
    const Raw rest[] = {{1200, 200}, {200, 900}, {1200, 900}, {700, 550}};
    for (const Raw &p : rest) {
        touch(p, 5);
    }
    ASSERT_NE(lvtest::findByText(lv_layer_top(), "Calibration succeeded"), nullptr);
    clickObj(lvtest::findByText(lv_layer_top(), "OK"));
    screen->advance(100);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_OTHER_SETTING);
    EXPECT_EQ(topOverlays(), 0u);
}

// Once the screen is gone its reader must not take events from a descriptor opened later (the number of the
// closed one comes back first) nor move the deleted target.
TEST_F(TouchCalibration, ReaderEndsWithTheScreen) {
    open(480, 320);
    // Leaves a touch half done. With the three samples written later, a reader still alive would
    // have enough to move the target.
    touch({200, 200}, 3);
    close(m_writer);
    m_writer = -1;
    show(EN_WIDGET_OTHER_SETTING);
    // Opening for both reading and writing succeeds on a Linux FIFO without another end, and lets
    // the test read back what it wrote.
    const int later = ::open(root.path("/dev/event0").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(later, 0);
    input_event events[7]{};
    for (int i = 0; i < 6; i += 2) {
        events[i].type = EV_ABS;
        events[i].code = ABS_X;
        events[i].value = 500;
        events[i + 1].type = EV_ABS;
        events[i + 1].code = ABS_Y;
        events[i + 1].value = 500;
    }
    events[6].type = EV_KEY;
    events[6].code = BTN_TOUCH;
    ASSERT_EQ(write(later, events, sizeof events), static_cast<ssize_t>(sizeof events));
    screen->advance(300);
    // Room for one event more than the seven written, so the exact size shows that nothing was
    // taken and nothing was left over from before.
    input_event back[8]{};
    EXPECT_EQ(read(later, back, sizeof back), static_cast<ssize_t>(sizeof events));
    close(later);
}
