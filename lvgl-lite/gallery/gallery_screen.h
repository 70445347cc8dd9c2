// The widget gallery of lvgl-lite: every widget of the toolkit on one screen, for looking at the renderer's
// output (lvgl_lite_gallery --png) and for the benchmark. Also writes the GIF files it and the tests show.
#pragma once

#include "lvgl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gallery {

// Writes an animated GIF of w x h: frame i is filled with colours[i] and has a white square that moves
// one step right per frame; delayCs is each frame's delay in 1/100 s; loops as the NETSCAPE2.0 block
// (0: for ever, n: n times; -1 writes no block, so the picture plays once). True on success.
bool writeGif(const std::string &file, int w, int h, const std::vector<uint32_t> &colours, int delayCs,
              int loops);

// The drive "S:" file the gallery's GIF is in, and the root seeding that writes it.
extern const char *const kGifSrc;
bool seedRoot(const std::string &rootDir);

// The text the gallery's QR code carries (a device name, a line feed and a MAC address without colons).
extern const char *const kQrText;

struct Screen {
    lv_obj_t *scr = nullptr;
    lv_obj_t *bar = nullptr;
    lv_obj_t *slider = nullptr;
    lv_obj_t *arc = nullptr;
    lv_obj_t *sw = nullptr;
    lv_obj_t *checkbox = nullptr;
    lv_obj_t *spinner = nullptr;
    lv_obj_t *textarea = nullptr;
    lv_obj_t *password = nullptr;
    lv_obj_t *list = nullptr;
    lv_obj_t *gif = nullptr;
    lv_obj_t *qr = nullptr;
};

// Builds the gallery for the default display (800 x 480 in mind) and loads it. Needs the root seeded.
Screen build();

}  // namespace gallery
