/*
 * Host displays for lvgl-lite: a headless display that keeps the panel's pixels in memory (and can save them
 * as PNG), and an SDL2 window with the mouse as the pointer where a display is available.
 */
#ifndef LV_LITE_HOST_H
#define LV_LITE_HOST_H

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers a display of hor x ver panel pixels with one full-screen draw buffer and the given software
 * rotation; the flushed pixels land in a frame buffer in panel orientation. */
lv_disp_t *lv_lite_headless_create(lv_coord_t hor_res, lv_coord_t ver_res, lv_disp_rot_t rotation);
/* The frame buffer of a headless display: hor x ver pixels, RGB565 with swapped bytes, panel orientation. */
const lv_color_t *lv_lite_headless_pixels(lv_disp_t *disp);
uint32_t lv_lite_headless_flush_count(lv_disp_t *disp);
/* Removes the display and frees its buffers. */
void lv_lite_headless_delete(lv_disp_t *disp);
/* Writes hor x ver pixels (RGB565, swapped bytes) as an RGB PNG file; true on success. */
bool lv_lite_save_png(const char *path, const lv_color_t *pixels, lv_coord_t hor_res, lv_coord_t ver_res);

/* SDL window (only in the lvgl_lite_sdl library): NULL when no video display can be opened. */
lv_disp_t *lv_lite_sdl_create(lv_coord_t hor_res, lv_coord_t ver_res, lv_disp_rot_t rotation,
                              const char *title);
/* Handles window events and shows the latest frame; false once the window was closed. */
bool lv_lite_sdl_pump(void);
/* Saves what the window shows as PNG (read back from the window). */
bool lv_lite_sdl_screenshot(const char *path);
void lv_lite_sdl_delete(void);

#ifdef __cplusplus
}
#endif

#endif /* LV_LITE_HOST_H */
