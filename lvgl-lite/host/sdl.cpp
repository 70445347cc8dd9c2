// SDL2 window for the host: shows the panel's frame buffer 1:1 and feeds the mouse to the pointer device.
#include "lv_lite_host.h"

#include <SDL.h>

#include <vector>

namespace {
// State of the one window this library can have. The defaults mean that nothing is open, and
// lv_lite_sdl_delete relies on null to know what was never made.
struct Window {
    SDL_Window *win = nullptr;
    SDL_Renderer *ren = nullptr;
    SDL_Texture *tex = nullptr;
    lv_disp_t *disp = nullptr;
    lv_indev_drv_t indevDrv{};
    lv_indev_t *indev = nullptr;
    lv_point_t mouse{0, 0};
    bool pressed = false;
    bool open = false;
};
Window g;

// Called by the library whenever it polls the pointer. It only reports what lv_lite_sdl_pump last
// stored, so the pump has to run for input to arrive.
void read(lv_indev_drv_t *, lv_indev_data_t *data) {
    data->point = g.mouse;
    data->state = g.pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
}

// Mouse positions are in panel coordinates; the pointer wants logical ones.
lv_point_t toLogical(int x, int y) {
    // These sizes are the rotated ones. On an 800 x 480 panel turned by 90 degrees lw is 480 and
    // lh is 800, so window point (10, 20) becomes (480 - 1 - 20, 10) = (459, 10); at 270 degrees
    // it becomes (20, 800 - 1 - 10) = (20, 789).
    lv_coord_t lw = lv_disp_get_hor_res(g.disp), lh = lv_disp_get_ver_res(g.disp);
    switch (lv_disp_get_rotation(g.disp)) {
        case LV_DISP_ROT_90:
            return lv_point_t{static_cast<lv_coord_t>(lw - 1 - y), static_cast<lv_coord_t>(x)};
        case LV_DISP_ROT_180:
            return lv_point_t{static_cast<lv_coord_t>(lw - 1 - x), static_cast<lv_coord_t>(lh - 1 - y)};
        case LV_DISP_ROT_270:
            return lv_point_t{static_cast<lv_coord_t>(y), static_cast<lv_coord_t>(lh - 1 - x)};
        default:
            return lv_point_t{static_cast<lv_coord_t>(x), static_cast<lv_coord_t>(y)};
    }
}

// Works with the physical size, since both the frame buffer and the texture keep panel orientation
// whatever the rotation.
void present() {
    lv_coord_t w = lv_disp_get_physical_hor_res(g.disp), h = lv_disp_get_physical_ver_res(g.disp);
    const lv_color_t *px = lv_lite_headless_pixels(g.disp);
    std::vector<uint16_t> rgb(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = lv_color_to16(px[i]);
    // The last argument is the length of a row in bytes: two for each pixel.
    SDL_UpdateTexture(g.tex, nullptr, rgb.data(), w * 2);
    SDL_RenderClear(g.ren);
    SDL_RenderCopy(g.ren, g.tex, nullptr, nullptr);
    SDL_RenderPresent(g.ren);
}
}  // namespace

extern "C" {

lv_disp_t *lv_lite_sdl_create(lv_coord_t hor_res, lv_coord_t ver_res, lv_disp_rot_t rotation,
                              const char *title) {
    // A second call while the window is open returns the same display and ignores its arguments.
    if (g.open)
        return g.disp;
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return nullptr;
    g.win = SDL_CreateWindow(title ? title : "lvgl-lite", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             hor_res, ver_res, 0);
    if (!g.win) {
        SDL_Quit();
        return nullptr;
    }
    g.ren = SDL_CreateRenderer(g.win, -1, SDL_RENDERER_SOFTWARE);
    g.tex = g.ren ? SDL_CreateTexture(g.ren, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, hor_res,
                                      ver_res)
                  : nullptr;
    // A missing renderer leaves the texture null as well, so this one test covers both failures;
    // the delete call then frees whatever exists.
    if (!g.tex) {
        lv_lite_sdl_delete();
        return nullptr;
    }
    g.disp = lv_lite_headless_create(hor_res, ver_res, rotation);
    lv_indev_drv_init(&g.indevDrv);
    g.indevDrv.type = LV_INDEV_TYPE_POINTER;
    g.indevDrv.read_cb = read;
    g.indevDrv.disp = g.disp;
    g.indev = lv_indev_drv_register(&g.indevDrv);
    // Set last, so pump and screenshot refuse to work on a window that is only partly built.
    g.open = true;
    return g.disp;
}

// Empties the whole event queue first and draws once afterwards. It does not run the library's
// timers, so the caller's loop has to call lv_timer_handler as well.
bool lv_lite_sdl_pump(void) {
    if (!g.open)
        return false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                return false;
            case SDL_MOUSEBUTTONDOWN:
                g.pressed = true;
                // The position is taken from the button event too, so a press counts at its own
                // place even when no motion event came before it.
                g.mouse = toLogical(e.button.x, e.button.y);
                break;
            case SDL_MOUSEBUTTONUP:
                g.pressed = false;
                g.mouse = toLogical(e.button.x, e.button.y);
                break;
            case SDL_MOUSEMOTION:
                g.mouse = toLogical(e.motion.x, e.motion.y);
                break;
            default:
                break;
        }
    }
    present();
    return true;
}

bool lv_lite_sdl_screenshot(const char *path) {
    if (!g.open)
        return false;
    present();
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(g.ren, &w, &h);
    std::vector<uint16_t> rgb(static_cast<size_t>(w) * h);
    if (SDL_RenderReadPixels(g.ren, nullptr, SDL_PIXELFORMAT_RGB565, rgb.data(), w * 2) != 0)
        return false;
    std::vector<lv_color_t> px(rgb.size());
    for (size_t i = 0; i < rgb.size(); i++) {
        // Swaps the bytes back into the order of lv_color_t, which lv_lite_save_png expects: red
        // 0xF800 becomes 0x00F8.
        px[i].full = static_cast<uint16_t>((rgb[i] >> 8) | (rgb[i] << 8));
    }
    return lv_lite_save_png(path, px.data(), static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h));
}

// Takes things down in reverse order of their making: the input device before the display it
// refers to, the texture before its renderer, the renderer before its window. Null members are
// skipped, so it also serves a creation that failed half way.
void lv_lite_sdl_delete(void) {
    if (g.indev)
        lv_indev_delete(g.indev);
    if (g.disp)
        lv_lite_headless_delete(g.disp);
    if (g.tex)
        SDL_DestroyTexture(g.tex);
    if (g.ren)
        SDL_DestroyRenderer(g.ren);
    if (g.win)
        SDL_DestroyWindow(g.win);
    SDL_Quit();
    // Back to the defaults, so no stale pointer is left and a new window can be created later.
    g = Window{};
}

}  // extern "C"
