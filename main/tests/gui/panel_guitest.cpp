// The panel driver against the panel model: what LVGL draws reaches the panel's frame through the byte
// stream, with the window, pin and wake sequences the controller expects.
#include <gtest/gtest.h>

#include <algorithm>

#include "lv_drivers.h"
#include "lv_lite_host.h"
#include "lv_test.h"
#include "spipanel.h"
#include "startup.h"
#include "tempdevroot.h"

namespace {

// A scene with colours, borders and text, so a swapped byte or a shifted row shows.
void buildScene() {
    lv_obj_t *scr = lv_scr_act();
    lv_obj_set_style_bg_color(scr, lv_color_hex(0x101216), 0);
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF9C40};
    // The rectangles step and grow together: i = 0 gives 37x23 at (5, 9) and i = 3 gives 70x44 at
    // (164, 132), which ends before x = 234 and y = 176. All four therefore fit both the upright
    // 240x320 screen and the turned 320x240 one.
    for (int i = 0; i < 4; ++i) {
        lv_obj_t *o = lv_obj_create(scr);
        lv_obj_remove_style_all(o);
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(o, lv_color_hex(colours[i]), 0);
        lv_obj_set_size(o, 37 + 11 * i, 23 + 7 * i);
        lv_obj_set_pos(o, 5 + 53 * i, 9 + 41 * i);
    }
    lv_obj_t *label = lv_label_create(scr);
    lv_label_set_text(label, "Panel 240x320");
    lv_obj_align(label, LV_ALIGN_BOTTOM_RIGHT, -3, -4);
}

// Swaps the two bytes of a 16-bit colour, so 0x1234 becomes 0x3412. The low byte of a colour goes
// out first and the model's frame holds the first byte as the high one, so a rendered colour has
// to pass through here before it is compared with frame().
uint16_t wireValue(lv_color_t c) { return static_cast<uint16_t>((c.full & 0xFF) << 8 | c.full >> 8); }

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both device files are created before the driver is initialised, and the model is reset
        // so that entries of an earlier test are not counted in this one.
        root.write("/dev/spidev1.0", "");
        root.write("/dev/lgc_gpio", "");
        spipanel::resetModel();
        ASSERT_EQ(lcd_spidev_init(), 1);
    }
    void TearDown() override {
        lcd_spidev_exit();
        // A null disp means that the test registered no display or has already removed it, so it
        // is not removed twice.
        if (disp != nullptr) {
            lv_disp_remove(disp);
            disp = nullptr;
        }
        lv_deinit();
    }
    void registerPanel(lv_disp_rot_t rotation) {
        lv_init();
        // One full 240x320 frame. LVGL draws into this memory for as long as the display exists,
        // so it is a member of the fixture and not a local of this method.
        buffer.assign(240 * 320, lv_color_t{});
        disp = registerPanelDisplay(rotation, buffer.data(), 240, 320);
        // Kept so that tests can call lcd_spidev_flush() directly, without a render.
        drv = disp->driver;
    }
    static std::vector<std::vector<uint8_t>> commandsFrom(size_t first) {
        const auto all = spipanel::commands();
        // The start is clamped to the size, so an index past the end gives an empty list instead
        // of an iterator outside the vector.
        return {all.begin() + static_cast<long>(std::min(first, all.size())), all.end()};
    }

    TempDeviceRoot root;
    std::vector<lv_color_t> buffer;
    lv_disp_drv_t *drv = nullptr;
    lv_disp_t *disp = nullptr;
};

TEST_F(PanelTest, DecodedFrameEqualsTheToolkitsRender) {
    for (lv_disp_rot_t rotation : {LV_DISP_ROT_NONE, LV_DISP_ROT_90}) {
        SCOPED_TRACE(rotation);
        spipanel::resetModel();
        registerPanel(rotation);
        buildScene();
        lv_refr_now(disp);
        // The frame is copied before the display goes, because the second half of the loop renders
        // the same scene through a display of its own.
        const std::vector<uint16_t> panel = spipanel::frame();
        lv_disp_remove(disp);
        disp = nullptr;
        lv_deinit();

        lvtest::Screen reference(240, 320, rotation);
        buildScene();
        const lv_color_t *expected = reference.render();
        // Differences are counted and checked once, so a shifted frame gives one failure with a
        // number rather than up to 76800 separate ones.
        int differing = 0;
        for (size_t i = 0; i < panel.size(); ++i) {
            differing += panel[i] != wireValue(expected[i]);
        }
        EXPECT_EQ(differing, 0);
        // The stand-in file holds the same frame, high byte first, for the viewer.
        const std::string file = root.read("/dev/spidev1.0");
        ASSERT_EQ(file.size(), 240u * 320u * 2u);
        // Pixel 1000 lies in row 4, column 40 (4 * 240 + 40) and takes bytes 2000 and 2001 of the
        // file.
        EXPECT_EQ(static_cast<uint8_t>(file[2 * 1000]), panel[1000] >> 8);
        EXPECT_EQ(static_cast<uint8_t>(file[2 * 1000 + 1]), panel[1000] & 0xFF);
    }
}

TEST_F(PanelTest, OnePixelFlushSendsItsWindowAndTwoBytes) {
    registerPanel(LV_DISP_ROT_NONE);
    lv_color_t pixel = lv_color_hex(0x17CC5F);
    // Area corners are inclusive, so equal corners at (5, 7) describe exactly one pixel.
    const lv_area_t area{5, 7, 5, 7};
    const size_t before = spipanel::commandLog().size();
    lcd_spidev_flush(drv, &area, &pixel);
    const auto log = spipanel::commandLog();
    const std::vector<spipanel::LogEntry> flush(log.begin() + static_cast<long>(before), log.end());
    ASSERT_FALSE(flush.empty());
    int oneByte = 0;
    int pins = 0;
    // The loop stops before the last entry, which is the pixel transfer and is checked on its own
    // below.
    for (size_t i = 0; i + 1 < flush.size(); ++i) {
        oneByte += flush[i].kind == spipanel::LogEntry::Transfer && flush[i].length == 1;
        pins += flush[i].kind == spipanel::LogEntry::Pin && flush[i].pin == "D528_PIN_IO1";
    }
    // Three command bytes plus two windows of four parameter bytes make 11 single-byte transfers.
    // The 12 pin entries match one for each of these and one for the pixel data.
    EXPECT_EQ(oneByte, 11);
    EXPECT_EQ(pins, 12);
    const spipanel::LogEntry &last = flush.back();
    EXPECT_EQ(last.kind, spipanel::LogEntry::Transfer);
    EXPECT_EQ(last.length, 2u);
    EXPECT_TRUE(last.data);
    EXPECT_EQ(last.bytes, (std::vector<uint8_t>{static_cast<uint8_t>(pixel.full & 0xFF),
                                                static_cast<uint8_t>(pixel.full >> 8)}));
    // Each window holds start and end as two bytes, high byte first, so column 5 to 5 becomes 0,
    // 5, 0, 5. The comparison covers the whole command list, so initialising and registering must
    // not have sent a command either.
    const std::vector<std::vector<uint8_t>> expected = {{0x2A, 0, 5, 0, 5}, {0x2B, 0, 7, 0, 7}, {0x2C}};
    EXPECT_EQ(spipanel::commands(), expected);
    EXPECT_EQ(spipanel::frame()[7 * 240 + 5], wireValue(pixel));
}

// The program flushes its panel for as long as it runs (a long pre-print wait redraws the print screen all
// the time): the host model's log and commands keep only the latest entries, so its memory stays flat.
TEST_F(PanelTest, TheModelsLogStaysBoundedOverManyFlushes) {
    registerPanel(LV_DISP_ROT_NONE);
    lv_color_t pixels[4] = {lv_color_hex(0x17CC5F), lv_color_hex(0x17CC5F), lv_color_hex(0x17CC5F),
                            lv_color_hex(0x17CC5F)};
    const lv_area_t area{10, 20, 11, 21};
    // With three commands in each flush, 20000 flushes make 60000 commands, far beyond the limit
    // of 8192, so the old entries must have been dropped.
    for (int i = 0; i < 20000; ++i) {
        lcd_spidev_flush(drv, &area, pixels);
    }
    EXPECT_LE(spipanel::commandLog().size(), 8192u);
    EXPECT_LE(spipanel::commands().size(), 8192u);
    // The latest flush is all there.
    const auto log = spipanel::commandLog();
    // The area spans columns 10 to 11 and rows 20 to 21: four pixels of two bytes each, 8 bytes in
    // one transfer.
    EXPECT_EQ(log.back().length, 8u);
    const auto cmds = spipanel::commands();
    ASSERT_GE(cmds.size(), 3u);
    // A flush ends its commands with 0x2A, 0x2B and 0x2C, so the third from the end is the column
    // window of the latest flush.
    EXPECT_EQ(cmds[cmds.size() - 3], (std::vector<uint8_t>{0x2A, 0, 10, 0, 11}));
    EXPECT_EQ(spipanel::frame()[21 * 240 + 11], wireValue(pixels[0]));
}

TEST_F(PanelTest, WakeGoesOutOnceAfterTheInitSequence) {
    registerPanel(LV_DISP_ROT_NONE);
    lv_color_t pixel = lv_color_hex(0xFFFFFF);
    const lv_area_t area{0, 0, 0, 0};
    auto count = [](const std::vector<std::vector<uint8_t>> &cmds, uint8_t c) {
        return std::count_if(cmds.begin(), cmds.end(), [c](const std::vector<uint8_t> &x) { return x[0] == c; });
    };
    lcd_spidev_flush(drv, &area, &pixel);
    EXPECT_EQ(count(spipanel::commands(), 0x11), 0) << "no wake without the init sequence";

    const size_t initStart = spipanel::commands().size();
    lcd_panel_init_sequence();
    const auto init = commandsFrom(initStart);
    // Stops the test before the fixed indexes 24 to 26 are read from a list that is too short.
    ASSERT_GE(init.size(), 27u);
    EXPECT_EQ(init.front(), std::vector<uint8_t>{0xFE});
    EXPECT_EQ(init[24], (std::vector<uint8_t>{0x44, 0x00, 0x0A}));
    EXPECT_EQ(init[25], std::vector<uint8_t>{0x28});
    EXPECT_EQ(init[26], std::vector<uint8_t>{0x10});
    EXPECT_TRUE(spipanel::sleeping());

    const size_t afterInit = spipanel::commands().size();
    lcd_spidev_flush(drv, &area, &pixel);
    // The second flush is what shows that the wake is sent once: the count of 0x11 over both
    // flushes must still be 1.
    lcd_spidev_flush(drv, &area, &pixel);
    const auto flushes = commandsFrom(afterInit);
    ASSERT_GE(flushes.size(), 3u);
    EXPECT_EQ(flushes[0], std::vector<uint8_t>{0x11});
    EXPECT_EQ(flushes[1], std::vector<uint8_t>{0x29});
    EXPECT_EQ(count(flushes, 0x11), 1);
    EXPECT_FALSE(spipanel::sleeping());
    EXPECT_TRUE(spipanel::displayOn());
}

TEST_F(PanelTest, FlushWithoutSpiDeviceSendsNothingAndCompletes) {
    lcd_spidev_exit();
    root.remove("/dev/spidev1.0");
    spipanel::resetModel();
    // Initialising still returns 1 without the SPI file. Only transfers are ruled out below, since
    // the GPIO file is still there and pin entries may appear in the log.
    ASSERT_EQ(lcd_spidev_init(), 1);
    registerPanel(LV_DISP_ROT_NONE);
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_hex(0xFF0000), 0);
    lv_refr_now(disp);  // would wait for ever if the flush did not report completion
    for (const spipanel::LogEntry &e : spipanel::commandLog()) {
        EXPECT_NE(e.kind, spipanel::LogEntry::Transfer);
    }
}

}  // namespace
