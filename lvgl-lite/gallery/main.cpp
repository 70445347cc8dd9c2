// lvgl-lite gallery: every widget on one 800 x 480 screen, saved as PNG after the clock ran for a while.
//   lvgl_lite_gallery --png FILE [--ms N]
#include "gallery_screen.h"
#include "lv_lite_host.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char **argv) {
    std::string png;
    int ms = 400;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // An option that comes last without its value fails the i + 1 test and ends in the usage
        // message.
        if (a == "--png" && i + 1 < argc) {
            png = argv[++i];
        } else if (a == "--ms" && i + 1 < argc) {
            ms = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s --png FILE [--ms N]\n", argv[0]);
            return 2;
        }
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/lvgl-lite-gallery-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    setenv("TESSARON_ROOT", tmpl, 1);
    int rc = 0;
    if (!gallery::seedRoot(tmpl)) {
        std::fprintf(stderr, "gallery: could not seed %s\n", tmpl);
        // The run goes on after a failed seeding and still saves a picture; only the exit code
        // tells.
        rc = 1;
    }
    lv_init();
    lv_disp_t *disp = lv_lite_headless_create(800, 480, LV_DISP_ROT_NONE);
    gallery::build();
    // Time is simulated in 5 ms steps without sleeping: 400 ms takes 80 rounds, and 12 ms would
    // take 3 rounds, that is 15 ms.
    for (int t = 0; t < ms; t += 5) {
        lv_tick_inc(5);
        lv_timer_handler();
    }
    // Draws whatever changed since the last periodic refresh, so the saved pixels are current.
    lv_refr_now(disp);
    if (!png.empty() && !lv_lite_save_png(png.c_str(), lv_lite_headless_pixels(disp), 800, 480))
        rc = 1;
    lv_lite_headless_delete(disp);
    lv_deinit();
    std::error_code ec;
    // The error_code form does not throw, and a failed clean-up leaves rc alone.
    std::filesystem::remove_all(tmpl, ec);
    return rc;
}
