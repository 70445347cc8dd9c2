// lvgl-lite demo: builds the demo screen and saves it as PNG (headless) or shows it in an SDL window.
//   lvgl_lite_demo [--size WxH] [--rotate 0|90|180|270] [--png FILE] [--sdl] [--ms N] [--screenshot FILE]
#include "demo_screen.h"
#include "lv_lite_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Runs in a fixed order: parse the options, seed a temporary root, start LVGL, create a display,
// build the screen, run the timers, save pictures, then tear down. Bad options end with status 2,
// a failed setup or save with 1.
int main(int argc, char **argv) {
    int w = 320, h = 240, rot = 0, ms = 600;
    std::string png, shot;
    bool sdl = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Consumes the following argument, or yields an empty string at the end of the list. A
        // trailing --size is then rejected, while a trailing --ms counts as 0.
        auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--size") {
            std::string v = next();
            if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 2000 || h > 2000) {
                std::fprintf(stderr, "bad size %s\n", v.c_str());
                return 2;
            }
        } else if (a == "--rotate") {
            // Quarter turns: 270 gives 3. The mask rot & 3 below wraps larger values, so 450 gives
            // 5 and then 1.
            rot = std::atoi(next().c_str()) / 90;
        } else if (a == "--png") {
            png = next();
        } else if (a == "--screenshot") {
            shot = next();
        } else if (a == "--ms") {
            ms = std::atoi(next().c_str());
        } else if (a == "--sdl") {
            sdl = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--size WxH] [--rotate 0|90|180|270] [--png FILE] [--sdl] [--ms N] "
                         "[--screenshot FILE]\n",
                         argv[0]);
            return 2;
        }
    }
    // mkdtemp() writes the final name into this array, so it must be writable.
    char tmpl[] = "/tmp/lvgl-lite-demo-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    setenv("TESSARON_ROOT", tmpl, 1);
    if (!demo::seedRoot(tmpl))
        std::fprintf(stderr, "demo: could not seed %s fully\n", tmpl);

    lv_init();
    lv_disp_t *disp = nullptr;
    if (sdl) {
#ifdef LV_LITE_HAVE_SDL
        disp = lv_lite_sdl_create(static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h),
                                  static_cast<lv_disp_rot_t>(rot & 3), "Tessaron lvgl-lite demo");
#endif
        // A build without SDL support leaves disp null, so --sdl ends here too.
        if (!disp) {
            std::fprintf(stderr, "demo: no SDL window could be opened\n");
            return 1;
        }
    } else {
        disp = lv_lite_headless_create(static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h),
                                       static_cast<lv_disp_rot_t>(rot & 3));
    }
    demo::Screen s = demo::build();
    (void)s;
    // ms < 0 keeps the window open until it is closed.
    for (int t = 0; ms < 0 || t < ms; t += 5) {
        // LVGL's clock advances only through this call. The default 600 ms takes 120 rounds of 5
        // ms.
        lv_tick_inc(5);
        lv_timer_handler();
#ifdef LV_LITE_HAVE_SDL
        if (sdl && !lv_lite_sdl_pump())
            break;
#endif
        // A window runs in about real time; headless runs do not wait for the simulated clock.
        usleep(sdl ? 5000 : 0);
    }
    // Draws whatever is still pending, so that the saved picture shows the final state.
    lv_refr_now(disp);
    int rc = 0;
    lv_coord_t pw = lv_disp_get_physical_hor_res(disp), ph = lv_disp_get_physical_ver_res(disp);
    if (!png.empty() && !lv_lite_save_png(png.c_str(), lv_lite_headless_pixels(disp), pw, ph))
        rc = 1;
#ifdef LV_LITE_HAVE_SDL
    if (sdl && !shot.empty() && !lv_lite_sdl_screenshot(shot.c_str()))
        rc = 1;
    if (sdl)
        lv_lite_sdl_delete();
#endif
    if (!sdl)
        lv_lite_headless_delete(disp);
    lv_deinit();
    demo::releaseFonts();
    std::string cleanup = std::string(tmpl);
    unlink((cleanup + "/usr/share/fonts/msyh.ttc").c_str());
    for (const char *f : {"demo_print.png", "demo_files.png", "demo_settings.png", "demo_wifi.png"})
        unlink((cleanup + "/usr/bin/Tessaron/resistive_img_png/" + f).c_str());
    // rmdir() removes only empty directories, so the list runs from the deepest up to the
    // temporary root itself, the empty entry.
    for (const char *d : {"/usr/bin/Tessaron/resistive_img_png", "/usr/bin/Tessaron", "/usr/bin",
                          "/usr/share/fonts", "/usr/share", "/usr", ""})
        rmdir((cleanup + d).c_str());
    return rc;
}
