/*
 * Times LVGL redraws on a headless display: a whole-screen redraw and a one-label change on the
 * demo screen at two sizes, and a whole redraw of the gallery screen. Each benchmark starts LVGL,
 * builds its screen and draws it before the loop, so the first draw stays out of the timing, and
 * deletes the display before lv_deinit. They share one temporary root, made on first use.
 */
#include "demo_screen.h"
#include "gallery_screen.h"
#include "lv_lite_host.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A seeded device root for the whole run (pictures and the CJK font link), removed at exit.
struct Root {
    std::string dir;
    Root() {
        char tmpl[] = "/tmp/lvgl-lite-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
        if (!mkdtemp(tmpl))
            std::abort();
        dir = tmpl;
        setenv("TESSARON_ROOT", dir.c_str(), 1);
        demo::seedRoot(dir);
    }
    ~Root() { std::filesystem::remove_all(dir); }
};

const std::string &rootDir() {
    static Root root;
    return root.dir;
}

struct Setup {
    lv_disp_t *disp;
    demo::Screen s;
    Setup(int w, int h) {
        rootDir();
        lv_init();
        disp =
            lv_lite_headless_create(static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h), LV_DISP_ROT_NONE);
        s = demo::build();
        lv_refr_now(disp);
        // Stop the scrolling label so every iteration draws the same.
        lv_label_set_long_mode(s.scrolling, LV_LABEL_LONG_CLIP);
        // Draws the mode change here, so the first iteration does not pay for it.
        lv_refr_now(disp);
    }
    ~Setup() {
        lv_lite_headless_delete(disp);
        lv_deinit();
        demo::releaseFonts();
    }
};

void fullRedraw(benchmark::State &state) {
    Setup setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // lv_refr_now draws only invalidated areas, so the whole screen has to be marked each
        // time.
        lv_obj_invalidate(lv_scr_act());
        lv_refr_now(setup.disp);
    }
}

void labelChange(benchmark::State &state) {
    Setup setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int n = 0;
    for (auto _ : state) {
        // The number runs 1, 2, up to 99, then 0, so each iteration's text differs from the last.
        lv_label_set_text_fmt(setup.s.counter, "Clicks: %d", ++n % 100);
        lv_refr_now(setup.disp);
    }
}

// Every widget of the toolkit (arcs, spinner, QR code, GIF, text areas) redrawn at 800 x 480.
void galleryRedraw(benchmark::State &state) {
    gallery::seedRoot(rootDir());
    lv_init();
    lv_disp_t *disp = lv_lite_headless_create(800, 480, LV_DISP_ROT_NONE);
    gallery::build();
    lv_refr_now(disp);
    for (auto _ : state) {
        lv_obj_invalidate(lv_scr_act());
        lv_refr_now(disp);
    }
    lv_lite_headless_delete(disp);
    lv_deinit();
}

}  // namespace

BENCHMARK(galleryRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK(fullRedraw)->Args({320, 240})->Args({800, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(labelChange)->Args({320, 240})->Args({800, 480})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
