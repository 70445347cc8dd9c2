// GIF frames through giflib and QR codes through qrcodegen, the latter read back by an independent decoder.
#include "fixture.h"
#include "gallery_screen.h"
#include "hosttool.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

// POSIX leaves it to the program to declare this variable; it hands the test's environment on to
// the spawned decoder.
extern char **environ;

namespace {

class GifQrTest : public LvTest {
protected:
    // The host directory behind the "S:" drive: a file written here as three.gif is opened by the
    // widget as "S:three.gif".
    std::string drive() const { return root.path("/usr/bin/Tessaron/resistive_img_png"); }
    void SetUp() override {
        LvTest::SetUp();
        // Writing a placeholder makes the directory exist before a test creates its GIFs there by
        // plain path.
        root.write("/usr/bin/Tessaron/resistive_img_png/.keep", "");
    }
    // Takes a colour through the display's own format and back, so expected values carry the same
    // rounding as the pixels read from the screen. The mask drops the alpha byte.
    static uint32_t rgb(uint32_t hex) { return lv_color_to32(lv_color_hex(hex)) & 0xFFFFFF; }
};

const std::vector<uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF};

TEST_F(GifQrTest, FramesAdvanceWithTheTicksAndPauseWithTheTimer) {
    ASSERT_TRUE(gallery::writeGif(drive() + "/three.gif", 30, 30, kColours, 10, 0));
    lv_obj_t *obj = lv_gif_create(lv_scr_act());
    lv_gif_set_src(obj, "S:three.gif");
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_width(obj), 30);
    EXPECT_EQ(screen->pixel(2, 2), rgb(0xFF0000));
    // Frames change every 100 ms. The first step goes 20 ms past a change, so the later reads at
    // 220 and 320 ms also fall clear of one.
    screen->advance(120);
    EXPECT_EQ(screen->pixel(2, 2), rgb(0x00FF00));
    screen->advance(100);
    EXPECT_EQ(screen->pixel(2, 2), rgb(0x0000FF));
    screen->advance(100);  // loops for ever
    EXPECT_EQ(screen->pixel(2, 2), rgb(0xFF0000));

    // The widget's structure begins with its base object, so the object pointer can be cast to
    // reach the timer.
    lv_gif_t *gif = reinterpret_cast<lv_gif_t *>(obj);
    lv_timer_pause(gif->timer);
    screen->advance(500);
    EXPECT_EQ(screen->pixel(2, 2), rgb(0xFF0000));
    lv_timer_resume(gif->timer);  // the frame's delay is long over: the next one comes at once
    screen->advance(20);
    EXPECT_EQ(screen->pixel(2, 2), rgb(0x00FF00));
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);  // hidden: not drawn, but still running
    EXPECT_NE(screen->pixel(2, 2), rgb(0x00FF00));
    lv_obj_del(obj);
    // Lets time pass after the deletion, so a timer left behind would run on the freed object
    // here.
    screen->advance(200);
}

TEST_F(GifQrTest, AGifThatPlaysOnceEndsOnItsLastFrameWithReady) {
    ASSERT_TRUE(gallery::writeGif(drive() + "/once.gif", 20, 20, kColours, 5, -1));
    lv_obj_t *obj = lv_gif_create(lv_scr_act());
    int ready = 0;
    lv_obj_add_event_cb(
        obj, [](lv_event_t *e) { (*static_cast<int *>(lv_event_get_user_data(e)))++; }, LV_EVENT_READY,
        &ready);
    lv_gif_set_src(obj, "S:once.gif");
    // Far longer than the three frames need, so a second round or a repeated READY would show in
    // the checks below.
    screen->advance(500);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(screen->pixel(2, 2), rgb(0x0000FF));
    EXPECT_EQ(reinterpret_cast<lv_gif_t *>(obj)->timer, nullptr);
    // The first frame is back without the clock moving, and the run that follows ends with a READY
    // of its own.
    lv_gif_restart(obj);
    EXPECT_EQ(screen->pixel(2, 2), rgb(0xFF0000));
    screen->advance(500);
    EXPECT_EQ(ready, 2);
}

TEST_F(GifQrTest, BrokenOrMissingGifLeavesAnEmptyImage) {
    std::ofstream(drive() + "/broken.gif") << "GIF89a\x10\x00\x10\x00garbage";
    // Three ways to fail: content that is no valid GIF, a file that does not exist, and another
    // drive letter.
    for (const char *src : {"S:broken.gif", "S:missing.gif", "X:elsewhere.gif"}) {
        lv_obj_t *obj = lv_gif_create(lv_scr_act());
        lv_gif_set_src(obj, src);
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_obj_get_width(obj), 0) << src;
        // Runs the timers once the load has failed, to see that nothing tries to play a picture
        // that is not there.
        screen->advance(100);
        lv_obj_del(obj);
    }
}

// A 10 x 10 picture whose only frame claims 20 x 20 pixels from (5, 5), in red.
bool writeOversizedFrameGif(const std::string &file) {
    int err = 0;
    GifFileType *gif = EGifOpenFileName(file.c_str(), false, &err);
    if (!gif)
        return false;
    GifColorType cols[2] = {{0, 0, 0}, {255, 0, 0}};
    ColorMapObject *map = GifMakeMapObject(2, cols);
    // The screen descriptor has to be written before the image descriptor, and both before the
    // lines; after a failure the rest is skipped.
    bool ok = EGifPutScreenDesc(gif, 10, 10, 1, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 5, 5, 20, 20, false, nullptr) == GIF_OK;
    // One row of 20 pixels, all with palette index 1, which is red; the same row is written 20
    // times.
    std::vector<GifPixelType> line(20, 1);
    for (int y = 0; ok && y < 20; y++) ok = EGifPutLine(gif, line.data(), 20) == GIF_OK;
    GifFreeMapObject(map);
    // The close comes first in the expression so that it also runs, and frees the handle, when an
    // earlier step failed.
    return EGifCloseFile(gif, &err) == GIF_OK && ok;
}

TEST_F(GifQrTest, FramesReachingOutsideThePictureAreClipped) {
    ASSERT_TRUE(writeOversizedFrameGif(drive() + "/oversized.gif"));
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    lv_obj_t *obj = lv_gif_create(lv_scr_act());
    lv_gif_set_src(obj, "S:oversized.gif");
    lv_obj_update_layout(obj);
    // The size comes from the GIF's screen, not from its frame. Of the frame just the part from 5
    // to 9 in each direction lies inside, so (7, 7) is red.
    EXPECT_EQ(lv_obj_get_width(obj), 10);
    EXPECT_EQ(screen->pixel(7, 7), rgb(0xFF0000));
    EXPECT_EQ(screen->pixel(12, 12), 0u);  // nothing beyond the picture
    EXPECT_EQ(screen->pixel(2, 2), 0u);    // not covered by the frame: transparent
}

// Runs zbarimg on a PNG (argument list, no shell) and returns what it read; when it fails, how it ended and
// what it said (its messages otherwise go to a file beside the PNG: it also talks of things a decode ignores).
std::string decodeQr(const std::string &png) {
    // The child's standard output goes into this pipe and is collected here until it ends.
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    const std::string said = png + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string prog = hosttool::find("zbarimg");
    std::vector<char *> argv = {const_cast<char *>(prog.c_str()), const_cast<char *>("--raw"),
                                const_cast<char *>("-q"), const_cast<char *>(png.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its own write end before reading, otherwise the read loop never sees
    // the end of the output.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // posix_spawn returns the error number itself, so strerror gets rc and not errno.
    if (rc != 0)
        return "zbarimg did not start: " + std::string(strerror(rc));
    int status = 0;
    // Waits after the output has been drained; a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream err(said);
        const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        // status is the raw value from waitpid, so on Linux an exit code of 1 appears as 256.
        return "zbarimg ended with status " + std::to_string(status) + ": " + text + out;
    }
    return out;
}

TEST_F(GifQrTest, QrCodeDecodesWithAnIndependentReader) {
    SKIP_UNLESS_HOST_HAS("zbarimg");
    // A white screen gives the code the light margin a reader needs around it: 70 pixels at the
    // sides and 30 above and below.
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_white(), 0);
    lv_obj_t *qr = lv_qrcode_create(lv_scr_act(), 180, lv_color_black(), lv_color_white());
    lv_obj_center(qr);
    const std::string text = "P1\nAABBCCDDEEFF";
    ASSERT_EQ(lv_qrcode_update(qr, text.data(), static_cast<uint32_t>(text.size())), LV_RES_OK);
    std::string png = root.dir() + "/qr.png";
    ASSERT_TRUE(screen->savePng(png));
    // The reader ends each result with a newline, which is not part of the encoded text.
    EXPECT_EQ(decodeQr(png), text + "\n");

    const std::string other = "S2\n0123456789AB";
    // Updates the same object again; nothing of the first code may remain, or the reader would
    // fail or return the old text.
    lv_qrcode_update(qr, other.data(), static_cast<uint32_t>(other.size()));
    ASSERT_TRUE(screen->savePng(png));
    EXPECT_EQ(decodeQr(png), other + "\n");
}

TEST_F(GifQrTest, QrCodeTooLongForItsSizeLeavesTheSquareBlank) {
    // The black screen makes the blank square visible: a square that was not drawn would read as 0
    // and not as white.
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    lv_obj_t *qr = lv_qrcode_create(lv_scr_act(), 60, lv_color_black(), lv_color_white());
    lv_obj_update_layout(qr);
    EXPECT_EQ(lv_obj_get_width(qr), 60);
    std::string big(500, 'x');  // more modules than pixels
    EXPECT_EQ(lv_qrcode_update(qr, big.data(), static_cast<uint32_t>(big.size())), LV_RES_INV);
    // The largest QR code holds 2953 bytes, so here the encoding itself fails, whatever the size
    // of the square.
    std::string huge(5000, 'x');  // more than any QR code holds
    EXPECT_EQ(lv_qrcode_update(qr, huge.data(), static_cast<uint32_t>(huge.size())), LV_RES_INV);
    screen->render();
    // Samples every third pixel in both directions, 400 points in all, and stops at the first that
    // is not white.
    for (lv_coord_t y = 0; y < 60; y += 3)
        for (lv_coord_t x = 0; x < 60; x += 3) ASSERT_EQ(screen->pixel(x, y), 0xFFFFFFu) << x << "," << y;
}

}  // namespace
