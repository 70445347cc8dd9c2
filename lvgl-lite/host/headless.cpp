// Headless display: the flush callback copies each area into a frame buffer in panel orientation.
#include "lv_lite_host.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// Everything one display needs, in one heap block. The library holds pointers to drv and drawBuf,
// so the block must neither move nor go before the display is removed.
struct Headless {
    lv_disp_drv_t drv;
    lv_disp_draw_buf_t drawBuf;
    std::vector<lv_color_t> buf;
    std::vector<lv_color_t> frame;
    uint32_t flushes = 0;
};

// Copies one area, both corners included, from tightly packed px into the frame. Pixels outside
// the panel are skipped but still counted in px: with x1 = -2, column 0 comes from index 2 of its
// row.
void flush(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *px) {
    auto *h = static_cast<Headless *>(drv->user_data);
    lv_coord_t w = lv_area_get_width(area);
    for (lv_coord_t y = area->y1; y <= area->y2; y++) {
        if (y < 0 || y >= drv->ver_res)
            continue;
        for (lv_coord_t x = area->x1; x <= area->x2; x++) {
            if (x < 0 || x >= drv->hor_res)
                continue;
            h->frame[static_cast<size_t>(y) * drv->hor_res + x] = px[(y - area->y1) * w + (x - area->x1)];
        }
    }
    h->flushes++;
    // Hands the draw buffer back; without this call the library would go on waiting for the flush
    // to end.
    lv_disp_flush_ready(drv);
}

Headless *of(lv_disp_t *d) {
    return static_cast<Headless *>(d->driver->user_data);
}
}  // namespace

extern "C" {

lv_disp_t *lv_lite_headless_create(lv_coord_t hor_res, lv_coord_t ver_res, lv_disp_rot_t rotation) {
    lv_init();
    auto *h = new Headless();
    size_t n = static_cast<size_t>(hor_res) * static_cast<size_t>(ver_res);
    h->buf.resize(n);
    h->frame.assign(n, lv_color_black());
    // The size counts pixels, not bytes, and the null means that there is no second buffer. buf
    // must not be resized after this, as its address is now in use.
    lv_disp_draw_buf_init(&h->drawBuf, h->buf.data(), nullptr, static_cast<uint32_t>(n));
    lv_disp_drv_init(&h->drv);
    h->drv.hor_res = hor_res;
    h->drv.ver_res = ver_res;
    h->drv.draw_buf = &h->drawBuf;
    h->drv.flush_cb = flush;
    // The library turns the pixels itself, so flush already receives panel coordinates.
    h->drv.sw_rotate = 1;
    h->drv.rotated = rotation;
    h->drv.user_data = h;
    lv_disp_t *d = lv_disp_drv_register(&h->drv);
    if (!lv_disp_get_default() || lv_disp_get_default() != d)
        lv_disp_set_default(d);
    return d;
}

// The pointer stays the same across flushes and is valid until the display is deleted.
const lv_color_t *lv_lite_headless_pixels(lv_disp_t *disp) {
    return of(disp)->frame.data();
}
uint32_t lv_lite_headless_flush_count(lv_disp_t *disp) {
    return of(disp)->flushes;
}

void lv_lite_headless_delete(lv_disp_t *disp) {
    Headless *h = of(disp);
    // Has to come before the delete, because the display still refers to the driver and buffers
    // inside h.
    lv_disp_remove(disp);
    delete h;
}

bool lv_lite_save_png(const char *path, const lv_color_t *pixels, lv_coord_t hor_res, lv_coord_t ver_res) {
    std::vector<uint8_t> rgb(static_cast<size_t>(hor_res) * ver_res * 3);
    for (size_t i = 0; i < static_cast<size_t>(hor_res) * ver_res; i++) {
        uint32_t c = lv_color_to32(pixels[i]);
        // lv_color_to32 puts red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; PNG wants
        // them in the order red, green, blue.
        rgb[i * 3] = static_cast<uint8_t>(c >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(c >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(c);
    }
    png_image img;
    // libpng's simplified interface expects all fields cleared apart from those set below.
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(hor_res);
    img.height = static_cast<png_uint_32>(ver_res);
    img.format = PNG_FORMAT_RGB;
    // The second 0 is the row stride and stands for rows packed without gaps.
    return png_image_write_to_file(&img, path, 0, rgb.data(), 0, nullptr) != 0;
}

}  // extern "C"
