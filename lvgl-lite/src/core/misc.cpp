// Start and stop of the library, the tick, colours, areas, memory and UTF-8 helpers.
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace {
// Keeps the library's shared basics: the initialised flag, the tick counter and the set of live
// objects, plus stateless helpers for colours, areas and text. lv_init only raises the flag, while
// lv_deinit empties the other modules first and lowers it at the end. Object creation and deletion
// keep the set current through registerObj and unregisterObj, and lv_obj_is_valid answers from it.
// Colours are built through RGB565, so low bits are lost on the way in, and areas have inclusive
// corners.
bool g_initialized = false;
uint32_t g_tick = 0;
// Holds addresses only and does not own the objects. A pointer to a freed object can be looked up
// without reading it, but an address reused by a newer object counts as valid again.
std::unordered_set<const lv_obj_t *> g_objects;
}  // namespace

namespace lvl {
bool initialized() {
    return g_initialized;
}
void registerObj(lv_obj_t *obj) {
    g_objects.insert(obj);
}
void unregisterObj(lv_obj_t *obj) {
    g_objects.erase(obj);
}
}  // namespace lvl

extern "C" {

void lv_init(void) {
    if (g_initialized)
        return;
    g_initialized = true;
}

// Deletes every display (with its screens), input device, timer, cached picture and font cache, so a test
// can start from nothing again.
void lv_deinit(void) {
    // The loop below ends only if each lv_disp_remove shrinks displays(). The tick is not reset
    // here and keeps its value.
    if (!g_initialized)
        return;
    while (!lvl::displays().empty()) lv_disp_remove(lvl::displays().back());
    lvl::deinitIndevs();
    lvl::deinitTickers();
    lvl::deinitAnims();
    lvl::deinitTimers();
    lvl::clearImageCache();
    // Cleared after the other modules, because lv_obj_del ignores objects missing from this set;
    // an earlier clear would turn deletions during the teardown into no-ops.
    g_objects.clear();
    g_initialized = false;
}

bool lv_is_initialized(void) {
    return g_initialized;
}

bool lv_obj_is_valid(const lv_obj_t *obj) {
    return obj && g_objects.count(obj) > 0;
}

void lv_tick_inc(uint32_t tick_period) {
    g_tick += tick_period;
}
uint32_t lv_tick_get(void) {
    return g_tick;
}
uint32_t lv_tick_elaps(uint32_t prev_tick) {
    // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 gives 0x20, or
    // 32.
    return g_tick - prev_tick;
}

void *lv_mem_alloc(size_t size) {
    // malloc(0) may return null, so one byte is requested to keep null meaning failure.
    return std::malloc(size ? size : 1);
}
void lv_mem_free(void *data) {
    std::free(data);
}
void *lv_mem_realloc(void *data_p, size_t new_size) {
    // A size of zero could free the block, so it becomes one byte. On failure the result is null
    // and the old block still belongs to the caller.
    return std::realloc(data_p, new_size ? new_size : 1);
}

// ---- colours

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    // Keeps the top 5, 6 and 5 bits: FF, 80, 40 become 31, 32 and 8, packed as 0xFC08.
    uint16_t v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    return lvl::fromRgb565(v);
}
lv_color_t lv_color_hex(uint32_t c) {
    return lv_color_make(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                         static_cast<uint8_t>(c));
}
lv_color_t lv_color_hex3(uint32_t c) {
    // Multiplying by 17 repeats the hex digit: 0xA becomes 170, which is 0xAA.
    uint8_t r = static_cast<uint8_t>(((c >> 8) & 0xF) * 17);
    uint8_t g = static_cast<uint8_t>(((c >> 4) & 0xF) * 17);
    uint8_t b = static_cast<uint8_t>((c & 0xF) * 17);
    return lv_color_make(r, g, b);
}
lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}

uint32_t lv_color_to32(lv_color_t color) {
    uint16_t v = lvl::toRgb565(color);
    uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    // Scales 5 or 6 bits back to the full 0 to 255 range with rounding: red 31 gives 8160 >> 5 =
    // 255, and 16 gives 131.
    r = (r * 263 + 7) >> 5;
    g = (g * 259 + 3) >> 6;
    b = (b * 263 + 7) >> 5;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}
uint16_t lv_color_to16(lv_color_t color) {
    return lvl::toRgb565(color);
}

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    uint32_t a = lv_color_to32(c1), b = lv_color_to32(c2);
    auto ch = [&](int shift) {
        uint32_t x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        // mix is the share of c1: 255 gives c1, 0 gives c2. Adding 127 rounds, so 255 over 0 at
        // mix 128 gives 128.
        return static_cast<uint8_t>((x * mix + y * (255 - mix) + 127) / 255);
    };
    return lv_color_make(ch(16), ch(8), ch(0));
}
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) {
    return lv_color_mix(lv_color_white(), c, lvl);
}
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) {
    return lv_color_mix(lv_color_black(), c, lvl);
}
uint8_t lv_color_brightness(lv_color_t color) {
    uint32_t c = lv_color_to32(color);
    uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Weights red 3, green 4 and blue 1, which add up to 8, hence the shift by 3.
    return static_cast<uint8_t>((r + r + r + b + g + g + g + g) >> 3);
}

// Indexed directly by lv_palette_t, so the order must follow that enum.
static const uint32_t kPaletteMain[] = {0xF44336, 0xE91E63, 0x9C27B0, 0x673AB7, 0x3F51B5, 0x2196F3, 0x03A9F4,
                                        0x00BCD4, 0x009688, 0x4CAF50, 0x8BC34A, 0xCDDC39, 0xFFEB3B, 0xFFC107,
                                        0xFF9800, 0xFF5722, 0x795548, 0x607D8B, 0x9E9E9E};

lv_color_t lv_palette_main(lv_palette_t p) {
    if (p >= _LV_PALETTE_LAST)
        return lv_color_black();
    return lv_color_hex(kPaletteMain[p]);
}
// Shades are a mix towards white or black: close to the material tables, without carrying them.
lv_color_t lv_palette_lighten(lv_palette_t p, uint8_t lvl) {
    // Level 0 leaves the main colour and level 5 mixes in 200/255 of white.
    if (lvl > 5)
        lvl = 5;
    return lv_color_mix(lv_color_white(), lv_palette_main(p), static_cast<uint8_t>(lvl * 40));
}
lv_color_t lv_palette_darken(lv_palette_t p, uint8_t lvl) {
    if (lvl > 4)
        lvl = 4;
    return lv_color_mix(lv_color_black(), lv_palette_main(p), static_cast<uint8_t>(lvl * 30));
}

// ---- areas

void lv_area_set(lv_area_t *a, lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2) {
    a->x1 = x1;
    a->y1 = y1;
    a->x2 = x2;
    a->y2 = y2;
}
void lv_area_copy(lv_area_t *dest, const lv_area_t *src) {
    *dest = *src;
}
lv_coord_t lv_area_get_width(const lv_area_t *a) {
    // Corners are inclusive: 0 to 9 is 10 wide, and x2 = x1 - 1 is zero wide.
    return static_cast<lv_coord_t>(a->x2 - a->x1 + 1);
}
lv_coord_t lv_area_get_height(const lv_area_t *a) {
    return static_cast<lv_coord_t>(a->y2 - a->y1 + 1);
}
uint32_t lv_area_get_size(const lv_area_t *a) {
    int w = a->x2 - a->x1 + 1, h = a->y2 - a->y1 + 1;
    // Both sides are tested, since two negative sides would multiply to a positive size.
    return (w > 0 && h > 0) ? static_cast<uint32_t>(w * h) : 0;
}
bool _lv_area_intersect(lv_area_t *res, const lv_area_t *a1, const lv_area_t *a2) {
    // Worked out in a local copy, so res may be the same area as a1 or a2. It is written even
    // without overlap, then with crossed corners, so the return value must be checked.
    lv_area_t r;
    r.x1 = LV_MAX(a1->x1, a2->x1);
    r.y1 = LV_MAX(a1->y1, a2->y1);
    r.x2 = LV_MIN(a1->x2, a2->x2);
    r.y2 = LV_MIN(a1->y2, a2->y2);
    *res = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}
bool _lv_area_is_point_on(const lv_area_t *a, const lv_point_t *p, lv_coord_t radius) {
    if (p->x < a->x1 || p->x > a->x2 || p->y < a->y1 || p->y > a->y2)
        return false;
    if (radius <= 0)
        return true;
    return lvl::roundedCoverage(*a, radius, p->x, p->y) >= 128;
}
bool _lv_area_is_in(const lv_area_t *in, const lv_area_t *holder, lv_coord_t radius) {
    (void)radius;
    return in->x1 >= holder->x1 && in->y1 >= holder->y1 && in->x2 <= holder->x2 && in->y2 <= holder->y2;
}

int lv_snprintf(char *buffer, size_t count, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, count, format, ap);
    va_end(ap);
    return n;
}
int lv_vsnprintf(char *buffer, size_t count, const char *format, va_list va) {
    return std::vsnprintf(buffer, count, format, va);
}

// ---- UTF-8

uint32_t _lv_txt_encoded_next(const char *txt, uint32_t *i) {
    uint32_t local = 0;
    if (!i)
        i = &local;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(txt);
    unsigned char c = s[*i];
    if (c < 0x80) {
        (*i)++;
        return c;
    }
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (len == 1) {  // stray continuation byte: take it as it is
        (*i)++;
        return c;
    }
    // Masks off the length bits: for C3 A9 the mask is 0x1F, leaving 3, and the next byte adds
    // 0x29, giving 0xE9.
    uint32_t cp = c & (0xFF >> (len + 1));
    for (int k = 1; k < len; k++) {
        unsigned char n = s[*i + k];
        // The terminating zero fails this test too, so a sequence cut by the end of the string is
        // not read past it. k is at least 1, so the index still moves on.
        if ((n & 0xC0) != 0x80) {  // cut sequence: stop before the bad byte
            *i += k;
            return 0xFFFD;
        }
        cp = (cp << 6) | (n & 0x3F);
    }
    *i += len;
    return cp;
}

uint32_t _lv_txt_get_encoded_length(const char *txt) {
    uint32_t n = 0, i = 0;
    // Counts characters rather than bytes; a broken sequence counts as one for each decoding step.
    while (txt[i]) {
        _lv_txt_encoded_next(txt, &i);
        n++;
    }
    return n;
}

}  // extern "C"
