/*
 * lvgl-lite: our own implementation of the part of the LVGL 8.3 C API that the printer's screens use.
 * Names, signatures and numeric values follow the published 8.3 API so the screens build unchanged against
 * either this library or the real one on the device. Built for 16-bit colour with swapped bytes.
 *
 * Covered: objects, styles, flex layout, scrolling, events, timers, animations, display, pointer input,
 * software renderer, label, button, image (PNG, JPEG and BMP on drive "S:"), bar, slider, arc, switch,
 * checkbox, spinner, text area, list, the least tab view, GIF images, QR codes, FreeType fonts and one
 * built-in font. Further widgets add their own section at the end of this header and a source file under
 * src/widgets/.
 */
#ifndef LVGL_H
#define LVGL_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* For code that picks between API versions at compile time; it should see the version whose names
   and numbers are followed here. */
#define LVGL_VERSION_MAJOR 8
#define LVGL_VERSION_MINOR 3
#define LVGL_VERSION_PATCH 0

/* Describes the pixel layout to code that asks. lv_color_t below is written out for 16 swapped
   bits without testing these macros, so changing a number here does not change the layout. */
#define LV_COLOR_DEPTH 16
#define LV_COLOR_16_SWAP 1
#define LV_DPI_DEF 130
/* Periods and press times are in milliseconds, the scroll limit is in pixels, and the throw is the
   share of speed in percent that a released scroll loses at each step. */
#define LV_DISP_DEF_REFR_PERIOD 30
#define LV_INDEV_DEF_READ_PERIOD 30
#define LV_INDEV_DEF_SCROLL_LIMIT 10
#define LV_INDEV_DEF_SCROLL_THROW 10
#define LV_INDEV_DEF_LONG_PRESS_TIME 400
#define LV_INDEV_DEF_LONG_PRESS_REP_TIME 100
#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_WAIT_CHAR_COUNT 3
/* Zoom is a fraction of 256: 128 draws at half size and 512 at double size. */
#define LV_IMG_ZOOM_NONE 256

#define LV_UNUSED(x) ((void)x)
/* This macro and the next ones may evaluate an argument twice, so do not pass expressions with
   side effects such as i++. */
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
/* The upper limit is applied first and the lower one last: LV_CLAMP(0, 120, 100) goes from 100 to
   100. Should min be greater than max, min wins. */
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))

/* ---------------------------------------------------------------- basic types */

typedef enum { LV_RES_INV = 0, LV_RES_OK } lv_res_t;

/* One 16-bit number holds either plain pixels or a special value such as a percentage, so code
   that does arithmetic on a size has to test for the special kind first. */
typedef int16_t lv_coord_t;
/* Bits 13 and 14 tell the kind of a coordinate: 01 marks a special value. Small negative pixel
   counts have both bits set, as in -1 = 0xFFFF, so they read as 11 and are not mistaken for one. */
#define _LV_COORD_TYPE_SHIFT (13U)
#define _LV_COORD_TYPE_MASK (3 << _LV_COORD_TYPE_SHIFT)
#define _LV_COORD_TYPE_SPEC (1 << _LV_COORD_TYPE_SHIFT)
#define _LV_COORD_PLAIN(x) ((x) & ~_LV_COORD_TYPE_MASK)
#define LV_COORD_IS_SPEC(x) ((((x)&_LV_COORD_TYPE_MASK) == _LV_COORD_TYPE_SPEC))
#define LV_COORD_SET_SPEC(x) ((x) | _LV_COORD_TYPE_SPEC)
/* 8191. The next number, 8192, would set bit 13 and be read as a special value. */
#define LV_COORD_MAX ((1 << _LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
/* Negative percentages are stored as 1000 plus their size: 50 becomes 8192 + 50 = 8242, and -20
   becomes 8192 + 1020 = 9212. This leaves -1000 to 1000 as the usable range. */
#define LV_PCT(x) (x < 0 ? LV_COORD_SET_SPEC(1000 - (x)) : LV_COORD_SET_SPEC(x))
/* Payloads up to 2000 are percentages; LV_SIZE_CONTENT uses 2001 and so stays clear of them. */
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && _LV_COORD_PLAIN(x) <= 2000))
/* Undoes LV_PCT: a payload of 1020 gives 1000 - 1020 = -20, and 50 stays 50. It means something
   only for a value that passed LV_COORD_IS_PCT. */
#define LV_COORD_GET_PCT(x) (_LV_COORD_PLAIN(x) > 1000 ? 1000 - _LV_COORD_PLAIN(x) : _LV_COORD_PLAIN(x))
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)
/* The largest lv_coord_t. A radius is cut to half of the shorter side when drawn, so this gives
   fully round ends at whatever size the object has. */
#define LV_RADIUS_CIRCLE 0x7FFF

/* Unlike the macro, this evaluates its argument only once, and it returns the result as a
   coordinate. */
static inline lv_coord_t lv_pct(lv_coord_t x) {
    return (lv_coord_t)LV_PCT(x);
}

typedef struct {
    lv_coord_t x;
    lv_coord_t y;
} lv_point_t;

/* Both corners belong to the area, so the width is x2 - x1 + 1: from 0 to 9 is 10 pixels. Loops
   over an area therefore run with <=. */
typedef struct {
    lv_coord_t x1;
    lv_coord_t y1;
    lv_coord_t x2;
    lv_coord_t y2;
} lv_area_t;

typedef uint8_t lv_opa_t;
/* Percentages of 255 rounded down: half is 127.5 and becomes 127, a tenth is 25.5 and becomes 25. */
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
/* Drawing treats opacities next to the two ends as fully transparent or fully opaque, which saves
   blending that nobody would see. */
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

/* 16-bit RGB565 with the two bytes swapped, as the panel expects them. */
typedef union {
    /* With the first field in the lowest bits, the low byte holds red and the upper half of green,
       and the high byte holds the lower half of green and blue. Pure red, 0xF800 in plain RGB565,
       is therefore 0x00F8 here. Green is split in two, so it must be put together as green_h * 8 +
       green_l. */
    struct {
        uint16_t green_h : 3;
        uint16_t red : 5;
        uint16_t blue : 5;
        uint16_t green_l : 3;
    } ch;
    uint16_t full;
} lv_color_t;
typedef lv_color_t lv_color16_t;

/* Blue sits in the lowest byte, so on a little-endian machine full reads as 0xAARRGGBB. */
typedef union {
    struct {
        uint8_t blue;
        uint8_t green;
        uint8_t red;
        uint8_t alpha;
    } ch;
    uint32_t full;
} lv_color32_t;

/* The names count up from 0, which makes _LV_PALETTE_LAST the number of colours, 19. A new colour
   has to go before it. */
typedef enum {
    LV_PALETTE_RED,
    LV_PALETTE_PINK,
    LV_PALETTE_PURPLE,
    LV_PALETTE_DEEP_PURPLE,
    LV_PALETTE_INDIGO,
    LV_PALETTE_BLUE,
    LV_PALETTE_LIGHT_BLUE,
    LV_PALETTE_CYAN,
    LV_PALETTE_TEAL,
    LV_PALETTE_GREEN,
    LV_PALETTE_LIGHT_GREEN,
    LV_PALETTE_LIME,
    LV_PALETTE_YELLOW,
    LV_PALETTE_AMBER,
    LV_PALETTE_ORANGE,
    LV_PALETTE_DEEP_ORANGE,
    LV_PALETTE_BROWN,
    LV_PALETTE_BLUE_GREY,
    LV_PALETTE_GREY,
    _LV_PALETTE_LAST,
    LV_PALETTE_NONE = 0xff,
} lv_palette_t;

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
/* Takes 0xRRGGBB and keeps 5, 6 and 5 bits of it, so colours that differ only in their lowest bits
   come out the same. */
lv_color_t lv_color_hex(uint32_t c);
/* Takes one hex digit per channel and doubles it: 0xF80 stands for 0xFF8800. */
lv_color_t lv_color_hex3(uint32_t c);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
/* mix is the weight of c1: 255 gives c1, 0 gives c2. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
/* lvl is how far the colour moves towards white, and in lv_color_darken towards black; 0 leaves it
   as it is. */
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);
/* Widens the channels to 8 bits each, with red in bits 16 to 23. lv_lite_save_png depends on this
   order. */
uint32_t lv_color_to32(lv_color_t color);
uint16_t lv_color_to16(lv_color_t color);
uint8_t lv_color_brightness(lv_color_t color);
lv_color_t lv_palette_main(lv_palette_t p);
lv_color_t lv_palette_lighten(lv_palette_t p, uint8_t lvl);
lv_color_t lv_palette_darken(lv_palette_t p, uint8_t lvl);
/* Pixels of this pure green count as transparent in chroma-keyed images, so such an image cannot
   show that colour. */
#define lv_color_chroma_key() lv_color_hex(0x00FF00)

/* ---------------------------------------------------------------- areas */

void lv_area_set(lv_area_t *area_p, lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2);
void lv_area_copy(lv_area_t *dest, const lv_area_t *src);
/* Counts both edges: x1 = 5 and x2 = 5 is one pixel wide. */
lv_coord_t lv_area_get_width(const lv_area_t *area_p);
lv_coord_t lv_area_get_height(const lv_area_t *area_p);
uint32_t lv_area_get_size(const lv_area_t *area_p);
/* Returns false when the two areas do not meet; use res_p only after true. */
bool _lv_area_intersect(lv_area_t *res_p, const lv_area_t *a1_p, const lv_area_t *a2_p);
/* radius rounds the corners of the area, so a point in a cut-off corner is outside; 0 tests the
   plain rectangle. */
bool _lv_area_is_point_on(const lv_area_t *a_p, const lv_point_t *p_p, lv_coord_t radius);
bool _lv_area_is_in(const lv_area_t *ain_p, const lv_area_t *aholder_p, lv_coord_t radius);

/* ---------------------------------------------------------------- memory and strings */

void *lv_mem_alloc(size_t size);
/* Only for pointers from lv_mem_alloc or lv_mem_realloc. Do not mix it with the C library's free,
   as the two need not share a heap. */
void lv_mem_free(void *data);
/* The block may move, so store the returned pointer and stop using the old one. */
void *lv_mem_realloc(void *data_p, size_t new_size);
/* The attribute has GCC and Clang check the values against the format string: the format is
   argument 3 and the values start at 4. */
int lv_snprintf(char *buffer, size_t count, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
int lv_vsnprintf(char *buffer, size_t count, const char *format, va_list va);
/* Decodes the UTF-8 character at byte offset *i and moves *i behind it, so repeated calls walk
   through a text until they return 0. A three-byte symbol moves *i by 3. */
uint32_t _lv_txt_encoded_next(const char *txt, uint32_t *i);
/* Counts characters and not bytes: an icon symbol takes three bytes but counts as one. */
uint32_t _lv_txt_get_encoded_length(const char *txt);

/* ---------------------------------------------------------------- symbols */

#define LV_SYMBOL_AUDIO "\xEF\x80\x81"
/* The symbols are ordinary UTF-8 string literals, so the compiler joins one with a text written
   next to it. They show up only in a font that has these glyphs. */
#define LV_SYMBOL_VIDEO "\xEF\x80\x88"
#define LV_SYMBOL_LIST "\xEF\x80\x8B"
#define LV_SYMBOL_OK "\xEF\x80\x8C"
#define LV_SYMBOL_CLOSE "\xEF\x80\x8D"
#define LV_SYMBOL_POWER "\xEF\x80\x91"
#define LV_SYMBOL_SETTINGS "\xEF\x80\x93"
#define LV_SYMBOL_HOME "\xEF\x80\x95"
#define LV_SYMBOL_DOWNLOAD "\xEF\x80\x99"
#define LV_SYMBOL_DRIVE "\xEF\x80\x9C"
#define LV_SYMBOL_REFRESH "\xEF\x80\xA1"
#define LV_SYMBOL_MUTE "\xEF\x80\xA6"
#define LV_SYMBOL_VOLUME_MID "\xEF\x80\xA7"
#define LV_SYMBOL_VOLUME_MAX "\xEF\x80\xA8"
#define LV_SYMBOL_IMAGE "\xEF\x80\xBE"
#define LV_SYMBOL_TINT "\xEF\x81\x83"
#define LV_SYMBOL_PREV "\xEF\x81\x88"
#define LV_SYMBOL_PLAY "\xEF\x81\x8B"
#define LV_SYMBOL_PAUSE "\xEF\x81\x8C"
#define LV_SYMBOL_STOP "\xEF\x81\x8D"
#define LV_SYMBOL_NEXT "\xEF\x81\x91"
#define LV_SYMBOL_EJECT "\xEF\x81\x92"
#define LV_SYMBOL_LEFT "\xEF\x81\x93"
#define LV_SYMBOL_RIGHT "\xEF\x81\x94"
#define LV_SYMBOL_PLUS "\xEF\x81\xA7"
#define LV_SYMBOL_MINUS "\xEF\x81\xA8"
#define LV_SYMBOL_EYE_OPEN "\xEF\x81\xAE"
#define LV_SYMBOL_EYE_CLOSE "\xEF\x81\xB0"
#define LV_SYMBOL_WARNING "\xEF\x81\xB1"
#define LV_SYMBOL_SHUFFLE "\xEF\x81\xB4"
#define LV_SYMBOL_UP "\xEF\x81\xB7"
#define LV_SYMBOL_DOWN "\xEF\x81\xB8"
#define LV_SYMBOL_LOOP "\xEF\x81\xB9"
#define LV_SYMBOL_DIRECTORY "\xEF\x81\xBB"
#define LV_SYMBOL_UPLOAD "\xEF\x82\x93"
#define LV_SYMBOL_CALL "\xEF\x82\x95"
#define LV_SYMBOL_CUT "\xEF\x83\x84"
#define LV_SYMBOL_COPY "\xEF\x83\x85"
#define LV_SYMBOL_SAVE "\xEF\x83\x87"
#define LV_SYMBOL_BARS "\xEF\x83\x89"
#define LV_SYMBOL_ENVELOPE "\xEF\x83\xA0"
#define LV_SYMBOL_CHARGE "\xEF\x83\xA7"
#define LV_SYMBOL_PASTE "\xEF\x83\xAA"
#define LV_SYMBOL_BELL "\xEF\x83\xB3"
#define LV_SYMBOL_KEYBOARD "\xEF\x84\x9C"
#define LV_SYMBOL_GPS "\xEF\x84\xA4"
#define LV_SYMBOL_FILE "\xEF\x85\x9B"
#define LV_SYMBOL_WIFI "\xEF\x87\xAB"
#define LV_SYMBOL_BATTERY_FULL "\xEF\x89\x80"
#define LV_SYMBOL_BATTERY_3 "\xEF\x89\x81"
#define LV_SYMBOL_BATTERY_2 "\xEF\x89\x82"
#define LV_SYMBOL_BATTERY_1 "\xEF\x89\x83"
#define LV_SYMBOL_BATTERY_EMPTY "\xEF\x89\x84"
#define LV_SYMBOL_USB "\xEF\x8A\x87"
#define LV_SYMBOL_BLUETOOTH "\xEF\x8A\x93"
#define LV_SYMBOL_TRASH "\xEF\x8B\xAD"
#define LV_SYMBOL_EDIT "\xEF\x8C\x84"
#define LV_SYMBOL_BACKSPACE "\xEF\x95\x9A"
#define LV_SYMBOL_SD_CARD "\xEF\x9F\x82"
#define LV_SYMBOL_NEW_LINE "\xEF\xA2\xA2"
/* Put in front of a text, it makes an image source count as a symbol, so the image widget draws
   the string as text instead of opening a file of that name. */
#define LV_SYMBOL_DUMMY "\xEF\xA3\xBF"
#define LV_SYMBOL_BULLET "\xE2\x80\xA2"

/* ---------------------------------------------------------------- fonts and text */

struct _lv_font_t;
/* Measurements of one letter. The advance says how far the pen moves and the box how big the
   bitmap is; the two are independent, so a space can have an empty box and still move the pen. */
typedef struct {
    uint16_t adv_w;
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    /* Depth of the bitmap: 4 bits give 16 steps of coverage for smooth edges. */
    uint8_t bpp;
    uint8_t is_placeholder : 1;
    /* The font that really has the glyph, which may be a fallback of the one asked. The bitmap has
       to be fetched from this one. */
    const struct _lv_font_t *resolved_font;
} lv_font_glyph_dsc_t;

/* A font is two callbacks plus line metrics, so built-in and FreeType fonts can be used through
   the same pointer. */
typedef struct _lv_font_t {
    bool (*get_glyph_dsc)(const struct _lv_font_t *, lv_font_glyph_dsc_t *, uint32_t letter,
                          uint32_t letter_next);
    const uint8_t *(*get_glyph_bitmap)(const struct _lv_font_t *, uint32_t letter);
    lv_coord_t line_height;
    /* Distance of the baseline from the bottom of the line, not from its top. */
    lv_coord_t base_line;
    uint8_t subpx : 2;
    int8_t underline_position;
    int8_t underline_thickness;
    /* Private data of the two callbacks; its type depends on the font's kind. */
    const void *dsc;
    /* Asked when this font lacks a letter; a null ends the chain. Fonts must not form a ring here. */
    const struct _lv_font_t *fallback;
    void *user_data;
} lv_font_t;

/* The one built-in font; it carries the LV_SYMBOL_* icons the screens use. */
extern const lv_font_t lv_font_montserrat_24;
#define LV_FONT_DEFAULT (&lv_font_montserrat_24)
/* The semicolon is already part of the macro. */
#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;

/* letter_next matters for kerning, which can change the advance; pass 0 for the last letter. False
   means that no glyph was found. */
bool lv_font_get_glyph_dsc(const lv_font_t *font_p, lv_font_glyph_dsc_t *dsc_out, uint32_t letter,
                           uint32_t letter_next);
const uint8_t *lv_font_get_glyph_bitmap(const lv_font_t *font_p, uint32_t letter);
uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next);
lv_coord_t lv_font_get_line_height(const lv_font_t *font_p);
const lv_font_t *lv_font_default(void);

/* An 8-bit type with an unnamed enum for its values is used in many places below. It keeps fields
   and parameters small, but the compiler does not check that a number is one of the listed values. */
typedef uint8_t lv_text_flag_t;
enum {
    LV_TEXT_FLAG_NONE = 0x00,
    /* Makes #RRGGBB text# inside a string colour that part; without it the signs are shown as they
       are. */
    LV_TEXT_FLAG_RECOLOR = 0x01,
    /* Ignores the width limit, so lines break only at line feeds. */
    LV_TEXT_FLAG_EXPAND = 0x02,
    LV_TEXT_FLAG_FIT = 0x04,
};
#define LV_TXT_COLOR_CMD "#"

typedef uint8_t lv_text_align_t;
enum {
    /* The side follows the base direction: left for left-to-right text. */
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
};

typedef uint8_t lv_text_decor_t;
enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
};

/* Breaks the text at max_width and reports the widest line and the total height. Use the same
   font, spacing and flags as for drawing, or the text will not fit the size; LV_COORD_MAX as the
   width means no wrapping. */
void lv_txt_get_size(lv_point_t *size_res, const char *text, const lv_font_t *font, lv_coord_t letter_space,
                     lv_coord_t line_space, lv_coord_t max_width, lv_text_flag_t flag);
/* Measures a single line. length counts bytes, so a text with symbols needs its strlen and not its
   number of characters. */
lv_coord_t lv_txt_get_width(const char *txt, uint32_t length, const lv_font_t *font, lv_coord_t letter_space,
                            lv_text_flag_t flag);

/* FreeType fonts: one lv_font_t per file, size and style. */
typedef enum {
    /* Bits that can be combined: bold and italic together are 3. */
    FT_FONT_STYLE_NORMAL = 0,
    FT_FONT_STYLE_ITALIC = 1 << 0,
    FT_FONT_STYLE_BOLD = 1 << 1,
} LV_FT_FONT_STYLE;

/* Both input and output of lv_ft_font_init: the caller fills in the source, size and style, and
   the call sets font. */
typedef struct {
    const char *name;
    /* When set, the font is read from this memory instead of from a file, and the memory has to
       stay for as long as the font is in use. */
    const void *mem;
    size_t mem_size;
    lv_font_t *font;
    /* Holds the size of the letters in pixels, not their boldness; bold comes from style. */
    uint16_t weight;
    uint16_t style;
} lv_ft_info_t;

/* Has to run before the first lv_ft_font_init. The three numbers limit the cache of faces, sizes
   and glyph bytes; 0 picks the default. */
bool lv_freetype_init(uint16_t max_faces, uint16_t max_sizes, uint32_t max_bytes);
void lv_freetype_destroy(void);
bool lv_ft_font_init(lv_ft_info_t *info);
/* Objects and styles that still name this font would keep a dead pointer, so give them another one
   first. */
void lv_ft_font_destroy(lv_font_t *font);

/* ---------------------------------------------------------------- enumerations of objects */

typedef uint8_t lv_align_t;
enum {
    /* Works as the top left corner unless the base direction is right to left. */
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,

    /* From here on the object is placed outside the base object, touching it. These values are for
       lv_obj_align_to, as lv_obj_align places an object inside its parent. */
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
};

typedef uint8_t lv_dir_t;
/* One bit per side, so directions can be joined: HOR is 3, VER is 12 and ALL is 15. */
enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
};

typedef uint8_t lv_border_side_t;
/* Sides are bits: top and bottom together are 3, and all four give 15. */
enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
};

typedef uint8_t lv_grad_dir_t;
enum { LV_GRAD_DIR_NONE, LV_GRAD_DIR_VER, LV_GRAD_DIR_HOR };

typedef uint8_t lv_blend_mode_t;
enum { LV_BLEND_MODE_NORMAL, LV_BLEND_MODE_ADDITIVE, LV_BLEND_MODE_SUBTRACTIVE, LV_BLEND_MODE_MULTIPLY };

typedef uint8_t lv_base_dir_t;
enum { LV_BASE_DIR_LTR = 0x00, LV_BASE_DIR_RTL = 0x01, LV_BASE_DIR_AUTO = 0x02 };

typedef uint16_t lv_state_t;
/* States are bits, as an object can be checked, focused and pressed at the same time. They fill
   the low 16 bits, which leaves the bits above free for the part in a style selector. */
enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    LV_STATE_ANY = 0xFFFF,
};

typedef uint32_t lv_part_t;
/* Parts start at bit 16 so that part and state share one number: the knob while pressed is
   0x030020. Parts are numbers and not bits, so never join two of them: SCROLLBAR | INDICATOR is
   0x030000, which is KNOB. */
enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_TICKS = 0x060000,
    LV_PART_CURSOR = 0x070000,
    /* Widgets with parts of their own count up from here, as the text area does for its
       placeholder. */
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000,
};

typedef uint32_t lv_obj_flag_t;
/* Each flag is one bit, so add and clear calls can take several joined with |. The 32-bit type has
   room for all of them up to bit 30. */
enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    /* The object stays pressed while the finger slides off it; without the flag the press is lost
       to whatever lies below the finger. */
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    /* Passes the object's events on to its parent, so one handler on a container can serve all
       children. */
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    /* Asks the object through LV_EVENT_HIT_TEST whether a point really hits it, for shapes that do
       not fill their rectangle. */
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    /* Neither placed by the parent's layout nor moved when the parent scrolls. */
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    /* Children may be drawn outside this object instead of being cut off at its edge. */
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 19),
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    /* The user bits carry no meaning in the library and are there for the application. */
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    LV_OBJ_FLAG_USER_4 = (1L << 30),
};

typedef uint8_t lv_scrollbar_mode_t;
/* ACTIVE shows the bars only during scrolling, AUTO whenever the content is larger than the
   object. */
enum { LV_SCROLLBAR_MODE_OFF, LV_SCROLLBAR_MODE_ON, LV_SCROLLBAR_MODE_ACTIVE, LV_SCROLLBAR_MODE_AUTO };

typedef uint8_t lv_scroll_snap_t;
enum { LV_SCROLL_SNAP_NONE, LV_SCROLL_SNAP_START, LV_SCROLL_SNAP_END, LV_SCROLL_SNAP_CENTER };

typedef enum { LV_ANIM_OFF, LV_ANIM_ON } lv_anim_enable_t;

/* ---------------------------------------------------------------- events */

typedef enum {
    /* As a filter, 0 lets through events of all codes; it is not an event to send. */
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    /* Sent on release only if the press was too short for a long press, while LV_EVENT_CLICKED
       follows a long press as well. Neither is sent when the press turned into scrolling. */
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_COVER_CHECK,
    /* Asks how far an object draws beyond its own edges, for example with a shadow or an outline.
       Answer with lv_event_set_ext_draw_size, or that extra part is cut off. */
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_PART_BEGIN,
    LV_EVENT_DRAW_PART_END,
    /* Order matters from one code to the next, as the numbers follow from the position; a code put
       in the middle would renumber the later ones. */
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    /* The first number free for application events; lv_event_register_id hands them out from here. */
    _LV_EVENT_LAST,
    /* A bit to join with a filter code: the handler then runs before the widget class's own
       handling instead of after it. */
    LV_EVENT_PREPROCESS = 0x80,
} lv_event_code_t;

/* Names only, so that the structs and callback types below can point to each other before they are
   defined. */
struct _lv_obj_t;
struct _lv_obj_class_t;
struct _lv_event_t;
struct _lv_indev_t;
struct _lv_disp_t;
struct _lv_timer_t;

/* Lives only while the event is being handled, so a handler must not keep the pointer. */
typedef struct _lv_event_t {
    /* The object the event was sent to. It stays the same while the event bubbles up, whereas
       current_target changes to the object whose handler is running. */
    struct _lv_obj_t *target;
    struct _lv_obj_t *current_target;
    lv_event_code_t code;
    void *user_data;
    /* Its type depends on the code and may be null, so test code before casting it. */
    void *param;
    /* The event during which this one was sent. Through this chain a deletion can be marked in all
       events that are still under way. */
    struct _lv_event_t *prev;
    /* Set when the object is deleted by a handler; the sender must then leave the object alone. */
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
} lv_event_t;

typedef void (*lv_event_cb_t)(lv_event_t *e);
struct _lv_event_dsc_t;
typedef struct _lv_event_dsc_t lv_event_dsc_t;

/* ---------------------------------------------------------------- object classes and objects */

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

/* Describes a widget type. Classes are linked through base_class up to lv_obj_class; constructors
   run from the base to the most derived class and destructors the other way round. */
typedef struct _lv_obj_class_t {
    const struct _lv_obj_class_t *base_class;
    void (*constructor_cb)(const struct _lv_obj_class_t *class_p, struct _lv_obj_t *obj);
    void (*destructor_cb)(const struct _lv_obj_class_t *class_p, struct _lv_obj_t *obj);
    void *user_data;
    void (*event_cb)(const struct _lv_obj_class_t *class_p, struct _lv_event_t *e);
    lv_coord_t width_def;
    lv_coord_t height_def;
    /* Two bits each hold the inherit, true and false values of the enums above. */
    uint32_t editable : 2;
    uint32_t group_def : 2;
    /* Bytes to allocate for one object, normally the sizeof the widget's struct; 16 bits allow up
       to 65535. */
    uint32_t instance_size : 16;
} lv_obj_class_t;

/* The per-object data the screens may read directly; the rest is kept privately by the library. */
typedef struct _lv_obj_t {
    /* Widget structs begin with this struct, directly or through another widget, so one address
       serves as lv_obj_t * and as the widget's own type. A field placed before it in a widget
       would break these casts. */
    const lv_obj_class_t *class_p;
    struct _lv_obj_t *parent;
    void *spec_attr;
    void *user_data;
    /* Absolute position on the display and not relative to the parent, both corners included.
       Change it through the position calls, as writing here redraws nothing. */
    lv_area_t coords;
    lv_obj_flag_t flags;
    lv_state_t state;
} lv_obj_t;

extern const lv_obj_class_t lv_obj_class;

/* First of two steps: it allocates the object and links it to its parent. lv_obj_class_init_obj
   then runs the constructors, so a widget's create function needs both calls, in this order. */
lv_obj_t *lv_obj_class_create_obj(const lv_obj_class_t *class_p, lv_obj_t *parent);
void lv_obj_class_init_obj(lv_obj_t *obj);
/* Lets the parent class of class_p handle the event. A widget calls it with its own class and has
   to return at once on LV_RES_INV, because the object is gone then. */
lv_res_t lv_obj_event_base(const lv_obj_class_t *class_p, lv_event_t *e);

lv_obj_t *lv_obj_create(lv_obj_t *parent);
/* Takes all children along. Pointers to any of them are dead afterwards. */
void lv_obj_del(lv_obj_t *obj);
/* Deletes the children but keeps the object itself. */
void lv_obj_clean(lv_obj_t *obj);
void lv_obj_del_delayed(lv_obj_t *obj, uint32_t delay_ms);
/* Waits for the next lv_timer_handler, so it suits a handler that wants to delete its own object
   or a parent of it. */
void lv_obj_del_async(lv_obj_t *obj);
bool lv_obj_is_valid(const lv_obj_t *obj);
void lv_obj_set_parent(lv_obj_t *obj, lv_obj_t *parent);
/* Makes it the last child. Children are drawn in order, so the last one covers its siblings. */
void lv_obj_move_foreground(lv_obj_t *obj);
void lv_obj_move_background(lv_obj_t *obj);
void lv_obj_move_to_index(lv_obj_t *obj, int32_t index);
void lv_obj_swap(lv_obj_t *obj1, lv_obj_t *obj2);
lv_obj_t *lv_obj_get_screen(const lv_obj_t *obj);
struct _lv_disp_t *lv_obj_get_disp(const lv_obj_t *obj);
lv_obj_t *lv_obj_get_parent(const lv_obj_t *obj);
/* A negative id counts from the end: -1 is the youngest child. The result is null when there is no
   such child. */
lv_obj_t *lv_obj_get_child(const lv_obj_t *obj, int32_t id);
uint32_t lv_obj_get_child_cnt(const lv_obj_t *obj);
uint32_t lv_obj_get_index(const lv_obj_t *obj);

void lv_obj_add_flag(lv_obj_t *obj, lv_obj_flag_t f);
void lv_obj_clear_flag(lv_obj_t *obj, lv_obj_flag_t f);
/* With several flags joined, this wants all of them, while lv_obj_has_flag_any is content with
   one. */
bool lv_obj_has_flag(const lv_obj_t *obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t *obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t *obj, lv_state_t state);
void lv_obj_clear_state(lv_obj_t *obj, lv_state_t state);
lv_state_t lv_obj_get_state(const lv_obj_t *obj);
bool lv_obj_has_state(const lv_obj_t *obj, lv_state_t state);
void lv_obj_set_user_data(lv_obj_t *obj, void *user_data);
void *lv_obj_get_user_data(lv_obj_t *obj);
const lv_obj_class_t *lv_obj_get_class(const lv_obj_t *obj);
/* Compares the exact class only; lv_obj_has_class also accepts a base class, so a slider passes
   there as a bar. */
bool lv_obj_check_type(const lv_obj_t *obj, const lv_obj_class_t *class_p);
bool lv_obj_has_class(const lv_obj_t *obj, const lv_obj_class_t *class_p);

/* Position, size, alignment, layout. */
void lv_obj_set_pos(lv_obj_t *obj, lv_coord_t x, lv_coord_t y);
void lv_obj_set_x(lv_obj_t *obj, lv_coord_t x);
void lv_obj_set_y(lv_obj_t *obj, lv_coord_t y);
void lv_obj_set_size(lv_obj_t *obj, lv_coord_t w, lv_coord_t h);
void lv_obj_set_width(lv_obj_t *obj, lv_coord_t w);
void lv_obj_set_height(lv_obj_t *obj, lv_coord_t h);
/* Sets the room inside padding and border, so the object itself becomes larger than w by both. */
void lv_obj_set_content_width(lv_obj_t *obj, lv_coord_t w);
void lv_obj_set_content_height(lv_obj_t *obj, lv_coord_t h);
void lv_obj_set_layout(lv_obj_t *obj, uint32_t layout);
bool lv_obj_is_layout_positioned(const lv_obj_t *obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t *obj);
/* Sizes and positions are worked out later and not in the setters. Call this before reading a
   width or position that was changed just now, or the old number comes back. */
void lv_obj_update_layout(const lv_obj_t *obj);
void lv_obj_set_align(lv_obj_t *obj, lv_align_t align);
void lv_obj_align(lv_obj_t *obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
/* A one-time move next to base: it is not repeated when base moves or either one changes its size.
   lv_obj_align, in contrast, is kept as a setting relative to the parent. */
void lv_obj_align_to(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs,
                     lv_coord_t y_ofs);
void lv_obj_center(lv_obj_t *obj);
void lv_obj_get_coords(const lv_obj_t *obj, lv_area_t *coords);
/* Relative to the parent's content, unlike coords in lv_obj_t. */
lv_coord_t lv_obj_get_x(const lv_obj_t *obj);
lv_coord_t lv_obj_get_x2(const lv_obj_t *obj);
lv_coord_t lv_obj_get_y(const lv_obj_t *obj);
lv_coord_t lv_obj_get_y2(const lv_obj_t *obj);
lv_coord_t lv_obj_get_x_aligned(const lv_obj_t *obj);
lv_coord_t lv_obj_get_y_aligned(const lv_obj_t *obj);
lv_coord_t lv_obj_get_width(const lv_obj_t *obj);
lv_coord_t lv_obj_get_height(const lv_obj_t *obj);
lv_coord_t lv_obj_get_content_width(const lv_obj_t *obj);
lv_coord_t lv_obj_get_content_height(const lv_obj_t *obj);
void lv_obj_get_content_coords(const lv_obj_t *obj, lv_area_t *area);
lv_coord_t lv_obj_get_self_width(const lv_obj_t *obj);
lv_coord_t lv_obj_get_self_height(const lv_obj_t *obj);
bool lv_obj_refresh_self_size(lv_obj_t *obj);
/* Widens the area that reacts to touch without changing what is drawn, which helps with small
   targets. */
void lv_obj_set_ext_click_area(lv_obj_t *obj, lv_coord_t size);
void lv_obj_get_click_area(const lv_obj_t *obj, lv_area_t *area);
bool lv_obj_hit_test(lv_obj_t *obj, const lv_point_t *point);
void lv_obj_invalidate_area(const lv_obj_t *obj, const lv_area_t *area);
/* Only marks the object for redrawing; the pixels change at the next refresh or in lv_refr_now. */
void lv_obj_invalidate(const lv_obj_t *obj);
bool lv_obj_area_is_visible(const lv_obj_t *obj, lv_area_t *area);
bool lv_obj_is_visible(const lv_obj_t *obj);

/* Flex layout. */
#define LV_LAYOUT_FLEX 1
#define LV_LAYOUT_GRID 2
/* Bits from which the flows below are built: a wrapping, reversed column is 1 + 4 + 8 = 13. A row
   has no bit of its own, so it cannot be tested for with &. */
#define _LV_FLEX_COLUMN (1 << 0)
#define _LV_FLEX_WRAP (1 << 2)
#define _LV_FLEX_REVERSE (1 << 3)

typedef uint8_t lv_flex_align_t;
enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
};

typedef uint8_t lv_flex_flow_t;
enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = _LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
};

void lv_obj_set_flex_flow(lv_obj_t *obj, lv_flex_flow_t flow);
/* main_place spreads items along the flow, cross_place lines them up within one track, and
   track_cross_place spreads the tracks themselves, which shows only when wrapping makes more than
   one or leaves room. */
void lv_obj_set_flex_align(lv_obj_t *obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
/* Shares out the free space of a track by weight: with 90 pixels left, weights 1 and 2 get 30 and
   60. 0 turns growing off. */
void lv_obj_set_flex_grow(lv_obj_t *obj, uint8_t grow);

/* Scrolling. Scroll positions grow as the content moves up or left. */
void lv_obj_set_scrollbar_mode(lv_obj_t *obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t *obj);
void lv_obj_set_scroll_dir(lv_obj_t *obj, lv_dir_t dir);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t *obj);
void lv_obj_set_scroll_snap_x(lv_obj_t *obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t *obj, lv_scroll_snap_t align);
lv_coord_t lv_obj_get_scroll_x(const lv_obj_t *obj);
lv_coord_t lv_obj_get_scroll_y(const lv_obj_t *obj);
/* How many pixels can still be scrolled in that direction; 0 means the end is reached, and less
   than 0 that it was overrun. */
lv_coord_t lv_obj_get_scroll_top(lv_obj_t *obj);
lv_coord_t lv_obj_get_scroll_bottom(lv_obj_t *obj);
lv_coord_t lv_obj_get_scroll_left(lv_obj_t *obj);
lv_coord_t lv_obj_get_scroll_right(lv_obj_t *obj);
/* Positive dx and dy move the content right and down, so the scroll position gets smaller. It may
   run past the end of the content; lv_obj_scroll_by_bounded stops there. */
void lv_obj_scroll_by(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_by_bounded(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t *obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t *obj, lv_coord_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t *obj, lv_coord_t y, lv_anim_enable_t anim_en);
/* Scrolls the direct parent only. With nested scrolling containers use the recursive form, which
   does the same for all ancestors. */
void lv_obj_scroll_to_view(lv_obj_t *obj, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view_recursive(lv_obj_t *obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t *obj);

/* Events. */
lv_res_t lv_event_send(lv_obj_t *obj, lv_event_code_t event_code, void *param);
/* The same callback can be added several times with different filters or user data. Keep the
   returned handle to remove exactly one of them with lv_obj_remove_event_dsc. */
struct _lv_event_dsc_t *lv_obj_add_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                            void *user_data);
/* Goes by the callback alone; where it was added more than once, the form with user data tells the
   entries apart. */
bool lv_obj_remove_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_cb_with_user_data(lv_obj_t *obj, lv_event_cb_t event_cb, const void *user_data);
bool lv_obj_remove_event_dsc(lv_obj_t *obj, struct _lv_event_dsc_t *event_dsc);
void *lv_obj_get_event_user_data(lv_obj_t *obj, lv_event_cb_t event_cb);
lv_obj_t *lv_event_get_target(lv_event_t *e);
lv_obj_t *lv_event_get_current_target(lv_event_t *e);
lv_event_code_t lv_event_get_code(lv_event_t *e);
void *lv_event_get_param(lv_event_t *e);
void *lv_event_get_user_data(lv_event_t *e);
/* Stops the way up to the parents, while lv_event_stop_processing also keeps the object's
   remaining handlers from running. */
void lv_event_stop_bubbling(lv_event_t *e);
void lv_event_stop_processing(lv_event_t *e);
uint32_t lv_event_register_id(void);
struct _lv_indev_t *lv_event_get_indev(lv_event_t *e);
/* Only for LV_EVENT_REFR_EXT_DRAW_SIZE. The largest size asked for wins, so several handlers can
   each name their own. */
void lv_event_set_ext_draw_size(lv_event_t *e, lv_coord_t size);
lv_point_t *lv_event_get_self_size_info(lv_event_t *e);

/* ---------------------------------------------------------------- styles */

typedef union {
    /* Integers, booleans and enums all use num. The storage kind in the list below says which
       member a property uses; reading another one gives a meaningless value. */
    int32_t num;
    const void *ptr;
    lv_color_t color;
} lv_style_value_t;

/* name in capitals, name in the function names, C type, storage kind (NUM, PTR or COLOR) */
#define LV_LITE_STYLE_PROPS(P_)                                  \
    P_(WIDTH, width, lv_coord_t, NUM)                            \
    P_(MIN_WIDTH, min_width, lv_coord_t, NUM)                    \
    P_(MAX_WIDTH, max_width, lv_coord_t, NUM)                    \
    P_(HEIGHT, height, lv_coord_t, NUM)                          \
    P_(MIN_HEIGHT, min_height, lv_coord_t, NUM)                  \
    P_(MAX_HEIGHT, max_height, lv_coord_t, NUM)                  \
    P_(X, x, lv_coord_t, NUM)                                    \
    P_(Y, y, lv_coord_t, NUM)                                    \
    P_(ALIGN, align, lv_align_t, NUM)                            \
    P_(TRANSFORM_WIDTH, transform_width, lv_coord_t, NUM)        \
    P_(TRANSFORM_HEIGHT, transform_height, lv_coord_t, NUM)      \
    P_(TRANSLATE_X, translate_x, lv_coord_t, NUM)                \
    P_(TRANSLATE_Y, translate_y, lv_coord_t, NUM)                \
    P_(TRANSFORM_ZOOM, transform_zoom, lv_coord_t, NUM)          \
    P_(TRANSFORM_ANGLE, transform_angle, lv_coord_t, NUM)        \
    P_(PAD_TOP, pad_top, lv_coord_t, NUM)                        \
    P_(PAD_BOTTOM, pad_bottom, lv_coord_t, NUM)                  \
    P_(PAD_LEFT, pad_left, lv_coord_t, NUM)                      \
    P_(PAD_RIGHT, pad_right, lv_coord_t, NUM)                    \
    P_(PAD_ROW, pad_row, lv_coord_t, NUM)                        \
    P_(PAD_COLUMN, pad_column, lv_coord_t, NUM)                  \
    P_(BG_COLOR, bg_color, lv_color_t, COLOR)                    \
    P_(BG_OPA, bg_opa, lv_opa_t, NUM)                            \
    P_(BG_GRAD_COLOR, bg_grad_color, lv_color_t, COLOR)          \
    P_(BG_GRAD_DIR, bg_grad_dir, lv_grad_dir_t, NUM)             \
    P_(BG_MAIN_STOP, bg_main_stop, lv_coord_t, NUM)              \
    P_(BG_GRAD_STOP, bg_grad_stop, lv_coord_t, NUM)              \
    P_(BG_IMG_SRC, bg_img_src, const void *, PTR)                \
    P_(BG_IMG_OPA, bg_img_opa, lv_opa_t, NUM)                    \
    P_(BG_IMG_RECOLOR, bg_img_recolor, lv_color_t, COLOR)        \
    P_(BG_IMG_RECOLOR_OPA, bg_img_recolor_opa, lv_opa_t, NUM)    \
    P_(BG_IMG_TILED, bg_img_tiled, bool, NUM)                    \
    P_(BORDER_COLOR, border_color, lv_color_t, COLOR)            \
    P_(BORDER_OPA, border_opa, lv_opa_t, NUM)                    \
    P_(BORDER_WIDTH, border_width, lv_coord_t, NUM)              \
    P_(BORDER_SIDE, border_side, lv_border_side_t, NUM)          \
    P_(BORDER_POST, border_post, bool, NUM)                      \
    P_(OUTLINE_WIDTH, outline_width, lv_coord_t, NUM)            \
    P_(OUTLINE_COLOR, outline_color, lv_color_t, COLOR)          \
    P_(OUTLINE_OPA, outline_opa, lv_opa_t, NUM)                  \
    P_(OUTLINE_PAD, outline_pad, lv_coord_t, NUM)                \
    P_(SHADOW_WIDTH, shadow_width, lv_coord_t, NUM)              \
    P_(SHADOW_OFS_X, shadow_ofs_x, lv_coord_t, NUM)              \
    P_(SHADOW_OFS_Y, shadow_ofs_y, lv_coord_t, NUM)              \
    P_(SHADOW_SPREAD, shadow_spread, lv_coord_t, NUM)            \
    P_(SHADOW_COLOR, shadow_color, lv_color_t, COLOR)            \
    P_(SHADOW_OPA, shadow_opa, lv_opa_t, NUM)                    \
    P_(IMG_OPA, img_opa, lv_opa_t, NUM)                          \
    P_(IMG_RECOLOR, img_recolor, lv_color_t, COLOR)              \
    P_(IMG_RECOLOR_OPA, img_recolor_opa, lv_opa_t, NUM)          \
    P_(LINE_WIDTH, line_width, lv_coord_t, NUM)                  \
    P_(LINE_DASH_WIDTH, line_dash_width, lv_coord_t, NUM)        \
    P_(LINE_DASH_GAP, line_dash_gap, lv_coord_t, NUM)            \
    P_(LINE_ROUNDED, line_rounded, bool, NUM)                    \
    P_(LINE_COLOR, line_color, lv_color_t, COLOR)                \
    P_(LINE_OPA, line_opa, lv_opa_t, NUM)                        \
    P_(ARC_WIDTH, arc_width, lv_coord_t, NUM)                    \
    P_(ARC_ROUNDED, arc_rounded, bool, NUM)                      \
    P_(ARC_COLOR, arc_color, lv_color_t, COLOR)                  \
    P_(ARC_OPA, arc_opa, lv_opa_t, NUM)                          \
    P_(ARC_IMG_SRC, arc_img_src, const void *, PTR)              \
    P_(TEXT_COLOR, text_color, lv_color_t, COLOR)                \
    P_(TEXT_OPA, text_opa, lv_opa_t, NUM)                        \
    P_(TEXT_FONT, text_font, const lv_font_t *, PTR)             \
    P_(TEXT_LETTER_SPACE, text_letter_space, lv_coord_t, NUM)    \
    P_(TEXT_LINE_SPACE, text_line_space, lv_coord_t, NUM)        \
    P_(TEXT_DECOR, text_decor, lv_text_decor_t, NUM)             \
    P_(TEXT_ALIGN, text_align, lv_text_align_t, NUM)             \
    P_(RADIUS, radius, lv_coord_t, NUM)                          \
    P_(CLIP_CORNER, clip_corner, bool, NUM)                      \
    P_(OPA, opa, lv_opa_t, NUM)                                  \
    P_(ANIM_TIME, anim_time, uint32_t, NUM)                      \
    P_(ANIM_SPEED, anim_speed, uint32_t, NUM)                    \
    P_(BLEND_MODE, blend_mode, lv_blend_mode_t, NUM)             \
    P_(LAYOUT, layout, uint16_t, NUM)                            \
    P_(BASE_DIR, base_dir, lv_base_dir_t, NUM)                   \
    P_(FLEX_FLOW, flex_flow, lv_flex_flow_t, NUM)                \
    P_(FLEX_MAIN_PLACE, flex_main_place, lv_flex_align_t, NUM)   \
    P_(FLEX_CROSS_PLACE, flex_cross_place, lv_flex_align_t, NUM) \
    P_(FLEX_TRACK_PLACE, flex_track_place, lv_flex_align_t, NUM) \
    P_(FLEX_GROW, flex_grow, uint8_t, NUM)

typedef uint16_t lv_style_prop_t;
/* Makes one constant from each row of the list, such as LV_STYLE_BG_COLOR from BG_COLOR. */
#define LV_LITE_PROP_ENUM(NAME, name, type, kind) LV_STYLE_##NAME,
/* 0 is kept for the invalid property, so WIDTH is 1 and the rest follow in the order of the list.
   The last name ends up one above the highest property. */
enum { LV_STYLE_PROP_INV = 0, LV_LITE_STYLE_PROPS(LV_LITE_PROP_ENUM) _LV_STYLE_LAST_BUILT_IN_PROP };
#undef LV_LITE_PROP_ENUM
#define LV_STYLE_PROP_ANY 0xFFFF

/* The most properties one style can hold. The array is part of lv_style_t, so raising this makes
   all styles larger, even nearly empty ones. */
#define LV_LITE_STYLE_CAPACITY 40
typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

/* Values are kept inside the style itself: re-initialising a style in place never leaks. */
typedef struct {
    /* Number of entries of props in use; those behind it mean nothing. */
    uint8_t prop_cnt;
    lv_style_const_prop_t props[LV_LITE_STYLE_CAPACITY];
} lv_style_t;

/* A part joined with states, as in LV_PART_KNOB | LV_STATE_PRESSED. 0 is the main part in its
   default state. */
typedef uint32_t lv_style_selector_t;

/* Has to come before the first setter on a style. On a style that objects already use, it empties
   the look they share. */
void lv_style_init(lv_style_t *style);
void lv_style_reset(lv_style_t *style);
void lv_style_set_prop(lv_style_t *style, lv_style_prop_t prop, lv_style_value_t value);
/* LV_RES_OK means that the style has the property and value was filled; otherwise do not use
   value. */
lv_res_t lv_style_get_prop(const lv_style_t *style, lv_style_prop_t prop, lv_style_value_t *value);
bool lv_style_remove_prop(lv_style_t *style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t *style);
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

/* The object keeps a pointer to the style and no copy, so the style has to outlive it: make it
   static or global and not a local variable. */
void lv_obj_add_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector);
/* A null style matches all styles with this selector; the gallery uses this to strip the knob from
   the arc. */
void lv_obj_remove_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t *obj);
/* Needed after changing a style that is already in use, because the setters of a style do not know
   its objects. Null refreshes all objects. */
void lv_obj_report_style_change(lv_style_t *style);
void lv_obj_refresh_style(lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop);
/* Local properties belong to one object and win over added styles for the same part and state. */
void lv_obj_set_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
lv_res_t lv_obj_get_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t *value,
                                     lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_selector_t selector);
/* Gives the value that counts for the object's present state, after looking through local, added
   and inherited styles and at last the default. */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop);
lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector);
lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector);

/* Declares three functions for each row: a setter for a style, a setter for one object's local
   value, and a getter. The names in lower case come from the second column, so searching for
   lv_obj_set_style_bg_color as a whole finds no declaration. */
#define LV_LITE_STYLE_DECL(NAME, name, type, kind)                                                 \
    void lv_style_set_##name(lv_style_t *style, type value);                                       \
    void lv_obj_set_style_##name(struct _lv_obj_t *obj, type value, lv_style_selector_t selector); \
    type lv_obj_get_style_##name(const struct _lv_obj_t *obj, uint32_t part);
LV_LITE_STYLE_PROPS(LV_LITE_STYLE_DECL)
#undef LV_LITE_STYLE_DECL

void lv_style_set_size(lv_style_t *style, lv_coord_t value);
/* Short forms for the single paddings: all sets the four sides, hor left and right, ver top and
   bottom, and gap the space between rows and columns. */
void lv_style_set_pad_all(lv_style_t *style, lv_coord_t value);
void lv_style_set_pad_hor(lv_style_t *style, lv_coord_t value);
void lv_style_set_pad_ver(lv_style_t *style, lv_coord_t value);
void lv_style_set_pad_gap(lv_style_t *style, lv_coord_t value);
void lv_obj_set_style_size(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_all(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);

/* ---------------------------------------------------------------- timers and time */

typedef void (*lv_timer_cb_t)(struct _lv_timer_t *);

typedef struct _lv_timer_t {
    /* Milliseconds between two runs, measured with the clock that lv_tick_inc moves on. */
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void *user_data;
    /* Runs still to go; -1 means no end. After the last run the timer is deleted, so a kept
       pointer to it goes stale. */
    int32_t repeat_count;
    uint32_t paused : 1;
} lv_timer_t;

/* Must come before other calls. lvgl_lite_gallery calls it and lv_lite_headless_create does so
   again, so a repeated call has to stay harmless. */
void lv_init(void);
void lv_deinit(void);
bool lv_is_initialized(void);
/* The library's clock moves only through this call. Without it timers and animations stand still,
   however often the handler runs. */
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
/* Use this instead of subtracting by hand; it stays right when the 32-bit counter wraps round
   after about 49 days. */
uint32_t lv_tick_elaps(uint32_t prev_tick);
/* Runs all timers that are due, among them refresh, input and animations, and returns the
   milliseconds until the next one, which a main loop can use to sleep. Do not call it from inside
   a timer. */
uint32_t lv_timer_handler(void);
lv_timer_t *lv_timer_create_basic(void);
lv_timer_t *lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void *user_data);
void lv_timer_del(lv_timer_t *timer);
void lv_timer_pause(lv_timer_t *timer);
void lv_timer_resume(lv_timer_t *timer);
void lv_timer_set_cb(lv_timer_t *timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t *timer, uint32_t period);
/* Makes the timer due at once; it still runs from the next lv_timer_handler and not inside this
   call. */
void lv_timer_ready(lv_timer_t *timer);
void lv_timer_set_repeat_count(lv_timer_t *timer, int32_t repeat_count);
void lv_timer_reset(lv_timer_t *timer);
void lv_timer_enable(bool en);
uint8_t lv_timer_get_idle(void);
lv_timer_t *lv_timer_get_next(lv_timer_t *timer);
/* Older name of the same function, kept for screens that still use it. */
static inline uint32_t lv_task_handler(void) {
    return lv_timer_handler();
}

/* Calls async_xcb(user_data) from the next lv_timer_handler. */
typedef void (*lv_async_cb_t)(void *);
lv_res_t lv_async_call(lv_async_cb_t async_xcb, void *user_data);

/* ---------------------------------------------------------------- display */

typedef enum {
    /* The values count quarter turns and fit the two bits of rotated in the driver. */
    LV_DISP_ROT_NONE = 0,
    LV_DISP_ROT_90,
    LV_DISP_ROT_180,
    LV_DISP_ROT_270,
} lv_disp_rot_t;

/* buf2 may be null. With two buffers the library can draw into one while the other is being sent
   out. */
typedef struct _lv_disp_draw_buf_t {
    void *buf1;
    void *buf2;
    void *buf_act;
    /* Counted in pixels and not in bytes. */
    uint32_t size;
    /* Set while a flush is under way and cleared by lv_disp_flush_ready. It is volatile because
       that call may come from an interrupt when the transfer ends. */
    volatile int flushing;
    volatile int flushing_last;
    volatile uint32_t last_area : 1;
    volatile uint32_t last_part : 1;
} lv_disp_draw_buf_t;

/* Filled in by the caller after lv_disp_drv_init and then registered. The library keeps the
   pointer, so the struct must live as long as the display. */
typedef struct _lv_disp_drv_t {
    /* The size before rotation; ask lv_disp_get_hor_res for the size that the screens see. */
    lv_coord_t hor_res;
    lv_coord_t ver_res;
    /* For a display that covers only part of a larger panel, placed at offset_x and offset_y. */
    lv_coord_t physical_hor_res;
    lv_coord_t physical_ver_res;
    lv_coord_t offset_x;
    lv_coord_t offset_y;
    lv_disp_draw_buf_t *draw_buf;
    uint32_t direct_mode : 1;
    uint32_t full_refresh : 1;
    uint32_t sw_rotate : 1;
    uint32_t antialiasing : 1;
    uint32_t rotated : 2;
    uint32_t screen_transp : 1;
    uint32_t dpi : 10;
    /* Receives pixels packed row by row for an area whose corners are included. It has to end in
       lv_disp_flush_ready, at once or later from an interrupt. */
    void (*flush_cb)(struct _lv_disp_drv_t *disp_drv, const lv_area_t *area, lv_color_t *color_p);
    /* Lets a panel that can only take, say, even columns widen an area before it is drawn. */
    void (*rounder_cb)(struct _lv_disp_drv_t *disp_drv, lv_area_t *area);
    void (*monitor_cb)(struct _lv_disp_drv_t *disp_drv, uint32_t time, uint32_t px);
    void (*wait_cb)(struct _lv_disp_drv_t *disp_drv);
    void (*drv_update_cb)(struct _lv_disp_drv_t *disp_drv);
    lv_color_t color_chroma_key;
    void *user_data;
} lv_disp_drv_t;

typedef struct _lv_disp_t {
    lv_disp_drv_t *driver;
    lv_timer_t *refr_timer;
    lv_obj_t *act_scr;
    lv_obj_t *prev_scr;
    lv_obj_t *scr_to_load;
    /* Always drawn above the active screen and kept when screens change; sys_layer lies above this
       one too. */
    lv_obj_t *top_layer;
    lv_obj_t *sys_layer;
    uint32_t last_activity_time;
    void *lite; /* private to the library */
} lv_disp_t;

/* OVER slides the new screen over the old, MOVE pushes both along, and OUT slides the old one away
   from the new. */
typedef enum {
    LV_SCR_LOAD_ANIM_NONE,
    LV_SCR_LOAD_ANIM_OVER_LEFT,
    LV_SCR_LOAD_ANIM_OVER_RIGHT,
    LV_SCR_LOAD_ANIM_OVER_TOP,
    LV_SCR_LOAD_ANIM_OVER_BOTTOM,
    LV_SCR_LOAD_ANIM_MOVE_LEFT,
    LV_SCR_LOAD_ANIM_MOVE_RIGHT,
    LV_SCR_LOAD_ANIM_MOVE_TOP,
    LV_SCR_LOAD_ANIM_MOVE_BOTTOM,
    LV_SCR_LOAD_ANIM_FADE_IN,
    /* A second name for the same value, so numbering goes on with 10 at FADE_OUT. */
    LV_SCR_LOAD_ANIM_FADE_ON = LV_SCR_LOAD_ANIM_FADE_IN,
    LV_SCR_LOAD_ANIM_FADE_OUT,
    LV_SCR_LOAD_ANIM_OUT_LEFT,
    LV_SCR_LOAD_ANIM_OUT_RIGHT,
    LV_SCR_LOAD_ANIM_OUT_TOP,
    LV_SCR_LOAD_ANIM_OUT_BOTTOM,
} lv_scr_load_anim_t;

void lv_disp_draw_buf_init(lv_disp_draw_buf_t *draw_buf, void *buf1, void *buf2, uint32_t size_in_px_cnt);
/* Sets the defaults, so it has to run before the fields are filled in; a later call would wipe
   them. */
void lv_disp_drv_init(lv_disp_drv_t *driver);
lv_disp_t *lv_disp_drv_register(lv_disp_drv_t *driver);
void lv_disp_drv_update(lv_disp_t *disp, lv_disp_drv_t *new_drv);
void lv_disp_remove(lv_disp_t *disp);
void lv_disp_set_default(lv_disp_t *disp);
lv_disp_t *lv_disp_get_default(void);
lv_disp_t *lv_disp_get_next(lv_disp_t *disp);
/* Follows the rotation: an 800 x 480 panel turned by 90 degrees reports 480 here, while the
   physical size stays 800. */
lv_coord_t lv_disp_get_hor_res(lv_disp_t *disp);
lv_coord_t lv_disp_get_ver_res(lv_disp_t *disp);
lv_coord_t lv_disp_get_physical_hor_res(lv_disp_t *disp);
lv_coord_t lv_disp_get_physical_ver_res(lv_disp_t *disp);
lv_coord_t lv_disp_get_dpi(const lv_disp_t *disp);
lv_coord_t lv_disp_dpx(const lv_disp_t *disp, lv_coord_t n);
/* Scales a length given for 160 dots per inch to the default display: at 130 dpi, 16 becomes about
   13. */
#define lv_dpx(n) lv_disp_dpx(NULL, n)
void lv_disp_set_rotation(lv_disp_t *disp, lv_disp_rot_t rotation);
lv_disp_rot_t lv_disp_get_rotation(lv_disp_t *disp);
void lv_disp_flush_ready(lv_disp_drv_t *disp_drv);
/* Tells a flush callback that this is the final area of the frame, which is the moment to swap or
   show a full frame. */
bool lv_disp_flush_is_last(lv_disp_drv_t *disp_drv);
lv_obj_t *lv_disp_get_scr_act(lv_disp_t *disp);
lv_obj_t *lv_disp_get_scr_prev(lv_disp_t *disp);
lv_obj_t *lv_disp_get_layer_top(lv_disp_t *disp);
lv_obj_t *lv_disp_get_layer_sys(lv_disp_t *disp);
void lv_disp_load_scr(lv_obj_t *scr);
/* With auto_del the old screen is deleted after the change, and pointers to its widgets die with
   it. Without it the old screen stays in memory and can be loaded again. */
void lv_scr_load_anim(lv_obj_t *scr, lv_scr_load_anim_t anim_type, uint32_t time, uint32_t delay,
                      bool auto_del);
uint32_t lv_disp_get_inactive_time(const lv_disp_t *disp);
void lv_disp_trig_activity(lv_disp_t *disp);
/* Draws the changed areas at once instead of waiting for the refresh timer. A null display means
   all of them. */
void lv_refr_now(lv_disp_t *disp);
lv_obj_t *lv_scr_act(void);
lv_obj_t *lv_layer_top(void);
lv_obj_t *lv_layer_sys(void);
void lv_scr_load(lv_obj_t *scr);

/* ---------------------------------------------------------------- input devices */

typedef enum {
    LV_INDEV_TYPE_NONE,
    LV_INDEV_TYPE_POINTER,
    LV_INDEV_TYPE_KEYPAD,
    LV_INDEV_TYPE_BUTTON,
    LV_INDEV_TYPE_ENCODER,
} lv_indev_type_t;

typedef enum { LV_INDEV_STATE_RELEASED = 0, LV_INDEV_STATE_PRESSED } lv_indev_state_t;
#define LV_INDEV_STATE_REL LV_INDEV_STATE_RELEASED
#define LV_INDEV_STATE_PR LV_INDEV_STATE_PRESSED

/* Filled by read_cb at each poll. Which fields count depends on the device type: point for a
   pointer, key for a keypad, enc_diff for an encoder. */
typedef struct {
    lv_point_t point;
    uint32_t key;
    uint32_t btn_id;
    /* Steps turned since the last poll and not a total. */
    int16_t enc_diff;
    lv_indev_state_t state;
    /* Set by read_cb when it has more buffered events; it is then called again in the same poll. */
    bool continue_reading;
} lv_indev_data_t;

/* As with displays, the library keeps the pointer, so the driver must not be a local variable.
   That is why the SDL window keeps its driver in its global state. */
typedef struct _lv_indev_drv_t {
    lv_indev_type_t type;
    void (*read_cb)(struct _lv_indev_drv_t *indev_drv, lv_indev_data_t *data);
    void (*feedback_cb)(struct _lv_indev_drv_t *, uint8_t);
    void *user_data;
    struct _lv_disp_t *disp;
    lv_timer_t *read_timer;
    /* How far the finger must move, in pixels, before a press becomes scrolling; too small a
       number turns shaky taps into scrolls. */
    uint8_t scroll_limit;
    uint8_t scroll_throw;
    uint8_t gesture_min_velocity;
    uint8_t gesture_limit;
    uint16_t long_press_time;
    uint16_t long_press_repeat_time;
} lv_indev_drv_t;

typedef struct _lv_indev_t {
    lv_indev_drv_t *driver;
    void *lite; /* private to the library */
} lv_indev_t;

void lv_indev_drv_init(lv_indev_drv_t *driver);
lv_indev_t *lv_indev_drv_register(lv_indev_drv_t *driver);
void lv_indev_drv_update(lv_indev_t *indev, lv_indev_drv_t *new_drv);
void lv_indev_delete(lv_indev_t *indev);
lv_indev_t *lv_indev_get_next(lv_indev_t *indev);
void lv_indev_read_timer_cb(lv_timer_t *timer);
/* The device whose input is being handled just now, or null outside input handling. */
lv_indev_t *lv_indev_get_act(void);
lv_indev_type_t lv_indev_get_type(const lv_indev_t *indev);
void lv_indev_reset(lv_indev_t *indev, lv_obj_t *obj);
void lv_indev_reset_long_press(lv_indev_t *indev);
void lv_indev_get_point(const lv_indev_t *indev, lv_point_t *point);
void lv_indev_get_vect(const lv_indev_t *indev, lv_point_t *point);
lv_obj_t *lv_indev_get_scroll_obj(const lv_indev_t *indev);
lv_dir_t lv_indev_get_scroll_dir(const lv_indev_t *indev);
/* Ignores the rest of the current press, for example when a new screen opens under a finger that
   is still down. */
void lv_indev_wait_release(lv_indev_t *indev);
lv_obj_t *lv_indev_get_obj_act(void);
lv_obj_t *lv_indev_search_obj(lv_obj_t *obj, lv_point_t *point);

/* ---------------------------------------------------------------- images */

typedef uint8_t lv_img_cf_t;
enum {
    LV_IMG_CF_UNKNOWN = 0,
    LV_IMG_CF_RAW,
    LV_IMG_CF_RAW_ALPHA,
    LV_IMG_CF_RAW_CHROMA_KEYED,
    LV_IMG_CF_TRUE_COLOR,
    /* At this colour depth a pixel takes three bytes: two of colour and one of opacity. */
    LV_IMG_CF_TRUE_COLOR_ALPHA,
    LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED,
};

typedef struct {
    /* The five fields add up to 32 bits. Width and height have 11 each, so an image can be at most
       2047 pixels on a side. */
    uint32_t cf : 5;
    /* Keeps the first byte of an image below 32 on little-endian machines. lv_img_src_get_type can
       then tell a descriptor from a path or symbol, whose first byte is a printable character or
       higher. */
    uint32_t always_zero : 3;
    uint32_t reserved : 2;
    uint32_t w : 11;
    uint32_t h : 11;
} lv_img_header_t;

/* The pixels are only pointed to, so they have to stay while the image is shown. */
typedef struct {
    lv_img_header_t header;
    uint32_t data_size;
    const uint8_t *data;
} lv_img_dsc_t;

typedef enum {
    LV_IMG_SRC_VARIABLE,
    LV_IMG_SRC_FILE,
    LV_IMG_SRC_SYMBOL,
    LV_IMG_SRC_UNKNOWN,
} lv_img_src_t;

#define LV_IMG_DECLARE(var_name) extern const lv_img_dsc_t var_name;

/* Looks only at the first byte: below 32 it is a descriptor, up to 127 a file path, and from 128
   on a symbol. */
lv_img_src_t lv_img_src_get_type(const void *src);
lv_res_t lv_img_decoder_get_info(const void *src, lv_img_header_t *header);
/* Needed after a file or descriptor has changed under the same name; otherwise an opened copy may
   be drawn again. */
void lv_img_cache_invalidate_src(const void *src);
void lv_img_cache_set_size(uint16_t new_entry_cnt);

/* ---------------------------------------------------------------- widgets: label */

typedef uint8_t lv_label_long_mode_t;
enum {
    /* Keeps the width and breaks lines, so the label grows downwards. The other modes need a fixed
       size to have an effect. */
    LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP,
};

extern const lv_obj_class_t lv_label_class;
lv_obj_t *lv_label_create(lv_obj_t *parent);
/* Copies the text, so the caller's buffer may go afterwards. lv_label_set_text_static keeps only
   the pointer, and its text has to stay unchanged and alive. */
void lv_label_set_text(lv_obj_t *obj, const char *text);
void lv_label_set_text_fmt(lv_obj_t *obj, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void lv_label_set_text_static(lv_obj_t *obj, const char *text);
void lv_label_set_long_mode(lv_obj_t *obj, lv_label_long_mode_t long_mode);
void lv_label_set_recolor(lv_obj_t *obj, bool en);
char *lv_label_get_text(const lv_obj_t *obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *obj);
bool lv_label_get_recolor(const lv_obj_t *obj);
/* pos counts characters and not bytes. LV_LABEL_POS_LAST appends at the end. */
void lv_label_ins_text(lv_obj_t *obj, uint32_t pos, const char *txt);
void lv_label_cut_text(lv_obj_t *obj, uint32_t pos, uint32_t cnt);
#define LV_LABEL_POS_LAST 0xFFFF

/* ---------------------------------------------------------------- widgets: button */

extern const lv_obj_class_t lv_btn_class;
lv_obj_t *lv_btn_create(lv_obj_t *parent);

/* ---------------------------------------------------------------- widgets: image */

typedef uint8_t lv_img_size_mode_t;
enum { LV_IMG_SIZE_MODE_VIRTUAL = 0, LV_IMG_SIZE_MODE_REAL };

/* The image object's data, as in LVGL: widgets built on the image (GIF, QR code) start with it. */
typedef struct {
    /* Has to stay first, so that an image can be handled as an object, and a GIF, which starts
       with lv_img_t, as either. */
    lv_obj_t obj;
    const void *src;
    lv_point_t offset;
    lv_coord_t w;
    lv_coord_t h;
    /* In tenths of a degree: 900 is a quarter turn. */
    uint16_t angle;
    /* The point that stays in place when the image is turned or zoomed, measured from its top left
       corner. */
    lv_point_t pivot;
    uint16_t zoom;
    uint8_t src_type : 2;
    uint8_t cf : 5;
    uint8_t antialias : 1;
    uint8_t obj_size_mode : 2;
} lv_img_t;

extern const lv_obj_class_t lv_img_class;
lv_obj_t *lv_img_create(lv_obj_t *parent);
void lv_img_set_src(lv_obj_t *obj, const void *src);
const void *lv_img_get_src(lv_obj_t *obj);
void lv_img_set_zoom(lv_obj_t *obj, uint16_t zoom);
uint16_t lv_img_get_zoom(lv_obj_t *obj);
void lv_img_set_pivot(lv_obj_t *obj, lv_coord_t x, lv_coord_t y);
void lv_img_get_pivot(lv_obj_t *obj, lv_point_t *pivot);
void lv_img_set_antialias(lv_obj_t *obj, bool antialias);

/* ---------------------------------------------------------------- animations */

#define LV_ANIM_REPEAT_INFINITE 0xFFFF
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFF
/* Shift and resolution belong together: 1 << 10 is 1024. Progress is a whole number out of 1024,
   so paths need no floating point. */
#define LV_ANIM_RES_SHIFT 10
#define LV_ANIM_RESOLUTION 1024

struct _lv_anim_t;
typedef int32_t (*lv_anim_path_cb_t)(const struct _lv_anim_t *);
typedef void (*lv_anim_exec_xcb_t)(void *, int32_t);
typedef void (*lv_anim_custom_exec_cb_t)(struct _lv_anim_t *, int32_t);
typedef void (*lv_anim_ready_cb_t)(struct _lv_anim_t *);
typedef void (*lv_anim_start_cb_t)(struct _lv_anim_t *);
typedef int32_t (*lv_anim_get_value_cb_t)(struct _lv_anim_t *);
typedef void (*lv_anim_deleted_cb_t)(struct _lv_anim_t *);

/* A description that the caller can keep on the stack, since starting it makes a copy. Later
   changes to the original do not reach the running animation. */
typedef struct _lv_anim_t {
    /* Together with exec_cb this identifies an animation for lv_anim_del and lv_anim_get, and it
       is what exec_cb gets as its first argument. */
    void *var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_ready_cb_t ready_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void *user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t time;
    /* Time played so far; a negative value is the delay that is still to pass. */
    int32_t act_time;
    uint32_t playback_delay;
    /* Duration of the way back from end to start; 0 means that there is none. */
    uint32_t playback_time;
    uint32_t repeat_delay;
    uint16_t repeat_cnt;
    /* Applies the start value at once, even during the delay; otherwise the variable keeps its old
       value until the delay is over. */
    uint8_t early_apply : 1;
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
    uint32_t last_timer_run;
} lv_anim_t;

/* Fills in the defaults and has to come before the setters, as it clears everything else. */
void lv_anim_init(lv_anim_t *a);
static inline void lv_anim_set_var(lv_anim_t *a, void *var) {
    a->var = var;
}
static inline void lv_anim_set_exec_cb(lv_anim_t *a, lv_anim_exec_xcb_t exec_cb) {
    a->exec_cb = exec_cb;
}
static inline void lv_anim_set_time(lv_anim_t *a, uint32_t duration) {
    a->time = (int32_t)duration;
}
/* A delay is stored as time before zero: 300 ms becomes -300, and the animation begins once the
   count has risen to 0. */
static inline void lv_anim_set_delay(lv_anim_t *a, uint32_t delay) {
    a->act_time = -(int32_t)(delay);
}
/* current_value starts out the same, so it holds a valid number before the first step. */
static inline void lv_anim_set_values(lv_anim_t *a, int32_t start, int32_t end) {
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}
/* Sets var to the description itself, so exec_cb gets the animation as its first argument and can
   reach user_data through it. A later lv_anim_set_var would undo this. */
static inline void lv_anim_set_custom_exec_cb(lv_anim_t *a, lv_anim_custom_exec_cb_t exec_cb) {
    a->var = a;
    /* Casting through a plain function pointer keeps compilers from warning about the differing
       parameter types. */
    a->exec_cb = (lv_anim_exec_xcb_t)(void (*)(void))exec_cb;
}
static inline void lv_anim_set_path_cb(lv_anim_t *a, lv_anim_path_cb_t path_cb) {
    a->path_cb = path_cb;
}
static inline void lv_anim_set_start_cb(lv_anim_t *a, lv_anim_start_cb_t start_cb) {
    a->start_cb = start_cb;
}
static inline void lv_anim_set_get_value_cb(lv_anim_t *a, lv_anim_get_value_cb_t get_value_cb) {
    a->get_value_cb = get_value_cb;
}
static inline void lv_anim_set_ready_cb(lv_anim_t *a, lv_anim_ready_cb_t ready_cb) {
    a->ready_cb = ready_cb;
}
static inline void lv_anim_set_deleted_cb(lv_anim_t *a, lv_anim_deleted_cb_t deleted_cb) {
    a->deleted_cb = deleted_cb;
}
static inline void lv_anim_set_playback_time(lv_anim_t *a, uint32_t time) {
    a->playback_time = time;
}
static inline void lv_anim_set_playback_delay(lv_anim_t *a, uint32_t delay) {
    a->playback_delay = delay;
}
static inline void lv_anim_set_repeat_count(lv_anim_t *a, uint16_t cnt) {
    a->repeat_cnt = cnt;
}
static inline void lv_anim_set_repeat_delay(lv_anim_t *a, uint32_t delay) {
    a->repeat_delay = delay;
}
static inline void lv_anim_set_early_apply(lv_anim_t *a, bool en) {
    a->early_apply = en;
}
static inline void lv_anim_set_user_data(lv_anim_t *a, void *user_data) {
    a->user_data = user_data;
}
static inline void *lv_anim_get_user_data(lv_anim_t *a) {
    return a->user_data;
}
/* Turns the stored negative time back, -300 into 300. It gives the delay only until the animation
   has begun, as act_time counts upwards. */
static inline uint32_t lv_anim_get_delay(lv_anim_t *a) {
    return (uint32_t)(-a->act_time);
}
/* Starts a copy of a; an animation already running on the same variable and exec callback is replaced. */
lv_anim_t *lv_anim_start(const lv_anim_t *a);
uint32_t lv_anim_get_playtime(lv_anim_t *a);
/* A null exec_cb removes all animations of var. Do this before freeing memory that an animation
   writes to. */
bool lv_anim_del(void *var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_del_all(void);
lv_anim_t *lv_anim_get(void *var, lv_anim_exec_xcb_t exec_cb);
struct _lv_timer_t *lv_anim_get_timer(void);
static inline bool lv_anim_custom_del(lv_anim_t *a, lv_anim_custom_exec_cb_t exec_cb) {
    return lv_anim_del(a ? a->var : NULL, (lv_anim_exec_xcb_t)(void (*)(void))exec_cb);
}
static inline lv_anim_t *lv_anim_custom_get(lv_anim_t *a, lv_anim_custom_exec_cb_t exec_cb) {
    return lv_anim_get(a ? a->var : NULL, (lv_anim_exec_xcb_t)(void (*)(void))exec_cb);
}
uint16_t lv_anim_count_running(void);
/* speed is in units per second: from 0 to 50 at a speed of 100 takes 500 ms. */
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);
void lv_anim_refr_now(void);
/* Path functions turn the elapsed time into a value between start and end. Overshoot goes beyond
   the end for a while, so exec_cb must cope with values outside the range. */
int32_t lv_anim_path_linear(const lv_anim_t *a);
int32_t lv_anim_path_ease_in(const lv_anim_t *a);
int32_t lv_anim_path_ease_out(const lv_anim_t *a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t *a);
int32_t lv_anim_path_overshoot(const lv_anim_t *a);
int32_t lv_anim_path_bounce(const lv_anim_t *a);
int32_t lv_anim_path_step(const lv_anim_t *a);
/* Maps a range onto another in a straight line and stops at the ends: 5 from 0..10 to 0..100 gives
   50, and 15 gives 100. */
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);

/* ---------------------------------------------------------------- widgets: bar */

typedef uint8_t lv_bar_mode_t;
/* The filled part begins at the minimum, at zero, or at start_value, in this order of modes. */
enum { LV_BAR_MODE_NORMAL, LV_BAR_MODE_SYMMETRICAL, LV_BAR_MODE_RANGE };

/* The values are kept at once; only the drawn indicator moves over the main part's anim_time. */
typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
    int32_t start_value;
    lv_area_t indic_area;
    int32_t anim_value;       /* drawn value while animating */
    int32_t anim_start_value; /* drawn start value while animating */
    /* Two bits are enough for the three modes; a fifth mode would need a wider field. */
    lv_bar_mode_t mode : 2;
} lv_bar_t;

extern const lv_obj_class_t lv_bar_class;
lv_obj_t *lv_bar_create(lv_obj_t *parent);
/* Values outside the range are cut to its ends, so set the range first. */
void lv_bar_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim);
/* Has an effect only in range mode, where the bar has two movable ends. */
void lv_bar_set_start_value(lv_obj_t *obj, int32_t start_value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t *obj, int32_t min, int32_t max);
void lv_bar_set_mode(lv_obj_t *obj, lv_bar_mode_t mode);
int32_t lv_bar_get_value(const lv_obj_t *obj);
int32_t lv_bar_get_start_value(const lv_obj_t *obj);
int32_t lv_bar_get_min_value(const lv_obj_t *obj);
int32_t lv_bar_get_max_value(const lv_obj_t *obj);
lv_bar_mode_t lv_bar_get_mode(lv_obj_t *obj);

/* ---------------------------------------------------------------- widgets: slider */

typedef uint8_t lv_slider_mode_t;
/* Equal to the bar's modes by definition, which is what lets the slider functions below simply
   cast. */
enum {
    LV_SLIDER_MODE_NORMAL = LV_BAR_MODE_NORMAL,
    LV_SLIDER_MODE_SYMMETRICAL = LV_BAR_MODE_SYMMETRICAL,
    LV_SLIDER_MODE_RANGE = LV_BAR_MODE_RANGE,
};

typedef struct {
    /* A slider is a bar with knobs: because the bar comes first, the bar functions work on a
       slider unchanged. */
    lv_bar_t bar;
    lv_area_t left_knob_area;
    lv_area_t right_knob_area;
    /* Points at the value being dragged, the bar's current or its start value, so dragging needs
       no separate code for each knob. */
    int32_t *value_to_set;
    uint8_t dragging : 1;
    uint8_t left_knob_focus : 1;
} lv_slider_t;

/* Dragging sets the value from the touch point and sends LV_EVENT_VALUE_CHANGED when it changes. */
extern const lv_obj_class_t lv_slider_class;
lv_obj_t *lv_slider_create(lv_obj_t *parent);
static inline void lv_slider_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim) {
    lv_bar_set_value(obj, value, anim);
}
/* The left knob is the bar's start value and can be moved only in range mode. */
static inline void lv_slider_set_left_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim) {
    lv_bar_set_start_value(obj, value, anim);
}
static inline void lv_slider_set_range(lv_obj_t *obj, int32_t min, int32_t max) {
    lv_bar_set_range(obj, min, max);
}
static inline void lv_slider_set_mode(lv_obj_t *obj, lv_slider_mode_t mode) {
    lv_bar_set_mode(obj, (lv_bar_mode_t)mode);
}
static inline int32_t lv_slider_get_value(const lv_obj_t *obj) {
    return lv_bar_get_value(obj);
}
static inline int32_t lv_slider_get_left_value(const lv_obj_t *obj) {
    return lv_bar_get_start_value(obj);
}
static inline int32_t lv_slider_get_min_value(const lv_obj_t *obj) {
    return lv_bar_get_min_value(obj);
}
static inline int32_t lv_slider_get_max_value(const lv_obj_t *obj) {
    return lv_bar_get_max_value(obj);
}
static inline lv_slider_mode_t lv_slider_get_mode(lv_obj_t *slider) {
    return (lv_slider_mode_t)lv_bar_get_mode(slider);
}
bool lv_slider_is_dragged(const lv_obj_t *obj);

/* ---------------------------------------------------------------- widgets: arc */

typedef uint8_t lv_arc_mode_t;
enum { LV_ARC_MODE_NORMAL, LV_ARC_MODE_SYMMETRICAL, LV_ARC_MODE_REVERSE };

/* Angles in degrees, 0 at the right (3 o'clock), growing clockwise; rotation turns the whole arc. */
typedef struct {
    lv_obj_t obj;
    uint16_t rotation;
    uint16_t indic_angle_start;
    uint16_t indic_angle_end;
    uint16_t bg_angle_start;
    uint16_t bg_angle_end;
    /* Values are 16 bits wide here, unlike the 32 bits of a bar, so larger quantities have to be
       scaled down first. */
    int16_t value;
    int16_t min_value;
    int16_t max_value;
    uint16_t dragging : 1;
    uint16_t type : 2;
    uint16_t min_close : 1;
    /* Highest speed in degrees per second at which a drag may turn the arc; last_tick and
       last_angle are there to measure it. */
    uint16_t chg_rate;
    uint32_t last_tick;
    int16_t last_angle;
} lv_arc_t;

extern const lv_obj_class_t lv_arc_class;
lv_obj_t *lv_arc_create(lv_obj_t *parent);
void lv_arc_set_start_angle(lv_obj_t *obj, uint16_t start);
void lv_arc_set_end_angle(lv_obj_t *obj, uint16_t end);
void lv_arc_set_angles(lv_obj_t *obj, uint16_t start, uint16_t end);
void lv_arc_set_bg_start_angle(lv_obj_t *obj, uint16_t start);
void lv_arc_set_bg_end_angle(lv_obj_t *obj, uint16_t end);
/* From 0 to 360 makes a full circle. The indicator moves within these angles, so they also fix how
   far one step of the value reaches. */
void lv_arc_set_bg_angles(lv_obj_t *obj, uint16_t start, uint16_t end);
void lv_arc_set_rotation(lv_obj_t *obj, uint16_t rotation);
void lv_arc_set_mode(lv_obj_t *obj, lv_arc_mode_t type);
void lv_arc_set_value(lv_obj_t *obj, int16_t value);
/* Changing the range keeps the value where it still fits and redraws the indicator in the new
   proportion. */
void lv_arc_set_range(lv_obj_t *obj, int16_t min, int16_t max);
void lv_arc_set_change_rate(lv_obj_t *obj, uint16_t rate);
uint16_t lv_arc_get_angle_start(lv_obj_t *obj);
uint16_t lv_arc_get_angle_end(lv_obj_t *obj);
uint16_t lv_arc_get_bg_angle_start(lv_obj_t *obj);
uint16_t lv_arc_get_bg_angle_end(lv_obj_t *obj);
int16_t lv_arc_get_value(const lv_obj_t *obj);
int16_t lv_arc_get_min_value(const lv_obj_t *obj);
int16_t lv_arc_get_max_value(const lv_obj_t *obj);
lv_arc_mode_t lv_arc_get_mode(const lv_obj_t *obj);

/* ---------------------------------------------------------------- widgets: switch */

typedef struct {
    lv_obj_t obj;
    int32_t anim_state; /* -1: not moving, else 0 (off) .. 256 (on) */
} lv_switch_t;

extern const lv_obj_class_t lv_switch_class;
/* On or off is the LV_STATE_CHECKED state, so read and set it with the state functions; there is
   no value to ask for. */
lv_obj_t *lv_switch_create(lv_obj_t *parent);

/* ---------------------------------------------------------------- widgets: checkbox */

typedef struct {
    lv_obj_t obj;
    /* Owned by the checkbox unless static_txt is set, in which case it must not be freed. */
    char *txt;
    uint32_t static_txt : 1;
} lv_checkbox_t;

extern const lv_obj_class_t lv_checkbox_class;
lv_obj_t *lv_checkbox_create(lv_obj_t *parent);
void lv_checkbox_set_text(lv_obj_t *obj, const char *txt);
void lv_checkbox_set_text_static(lv_obj_t *obj, const char *txt);
const char *lv_checkbox_get_text(const lv_obj_t *obj);

/* ---------------------------------------------------------------- widgets: spinner */

/* An arc whose indicator runs round the circle once per `time` ms, arc_length degrees long. */
extern const lv_obj_class_t lv_spinner_class;
lv_obj_t *lv_spinner_create(lv_obj_t *parent, uint32_t time, uint32_t arc_length);

/* ---------------------------------------------------------------- widgets: text area */

#define LV_TEXTAREA_CURSOR_LAST (0x7FFF)
#define LV_TEXTAREA_DEF_PWD_SHOW_TIME 1500
/* Takes the first custom part, so the placeholder can have a look different from the text. */
#define LV_PART_TEXTAREA_PLACEHOLDER LV_PART_CUSTOM_FIRST

/* The text lives in a label child (lv_textarea_get_label); in password mode the label shows bullets. */
typedef struct {
    lv_obj_t obj;
    lv_obj_t *label;
    char *placeholder_txt;
    /* The real text in password mode, as the label then holds only bullets. */
    char *pwd_tmp;
    char *pwd_bullet;
    /* Only the pointer is kept, so the list has to stay alive; null accepts all characters. */
    const char *accepted_chars;
    /* 0 means no limit. */
    uint32_t max_length;
    uint16_t pwd_show_time;
    struct {
        /* The column the cursor tries to keep when it moves up or down through shorter lines. */
        lv_coord_t valid_x;
        /* Counts characters, while txt_byte_pos counts bytes; the two part as soon as the text
           holds a character of more than one byte. */
        uint32_t pos;
        lv_area_t area;
        uint32_t txt_byte_pos;
        uint8_t show : 1;
        uint8_t click_pos : 1;
    } cursor;
    uint8_t pwd_mode : 1;
    uint8_t one_line : 1;
} lv_textarea_t;

extern const lv_obj_class_t lv_textarea_class;
lv_obj_t *lv_textarea_create(lv_obj_t *parent);
void lv_textarea_add_char(lv_obj_t *obj, uint32_t c);
void lv_textarea_add_text(lv_obj_t *obj, const char *txt);
/* Removes the character before the cursor, like backspace; lv_textarea_del_char_forward takes the
   one after it. */
void lv_textarea_del_char(lv_obj_t *obj);
void lv_textarea_del_char_forward(lv_obj_t *obj);
void lv_textarea_set_text(lv_obj_t *obj, const char *txt);
void lv_textarea_set_placeholder_text(lv_obj_t *obj, const char *txt);
/* Counts characters; LV_TEXTAREA_CURSOR_LAST puts the cursor behind the text. */
void lv_textarea_set_cursor_pos(lv_obj_t *obj, int32_t pos);
void lv_textarea_set_cursor_click_pos(lv_obj_t *obj, bool en);
void lv_textarea_set_password_mode(lv_obj_t *obj, bool en);
void lv_textarea_set_password_bullet(lv_obj_t *obj, const char *bullet);
void lv_textarea_set_one_line(lv_obj_t *obj, bool en);
void lv_textarea_set_accepted_chars(lv_obj_t *obj, const char *list);
void lv_textarea_set_max_length(lv_obj_t *obj, uint32_t num);
/* For use in an LV_EVENT_INSERT handler: it replaces the text about to be inserted, and an empty
   one drops it. */
void lv_textarea_set_insert_replace(lv_obj_t *obj, const char *txt);
void lv_textarea_set_password_show_time(lv_obj_t *obj, uint16_t time);
void lv_textarea_set_align(lv_obj_t *obj, lv_text_align_t align);
/* Gives the real text in password mode too, so do not log it without thought. */
const char *lv_textarea_get_text(const lv_obj_t *obj);
const char *lv_textarea_get_placeholder_text(lv_obj_t *obj);
lv_obj_t *lv_textarea_get_label(const lv_obj_t *obj);
uint32_t lv_textarea_get_cursor_pos(const lv_obj_t *obj);
bool lv_textarea_get_cursor_click_pos(lv_obj_t *obj);
bool lv_textarea_get_password_mode(const lv_obj_t *obj);
const char *lv_textarea_get_password_bullet(lv_obj_t *obj);
bool lv_textarea_get_one_line(const lv_obj_t *obj);
const char *lv_textarea_get_accepted_chars(lv_obj_t *obj);
uint32_t lv_textarea_get_max_length(lv_obj_t *obj);
uint16_t lv_textarea_get_password_show_time(lv_obj_t *obj);
void lv_textarea_clear_selection(lv_obj_t *obj);
void lv_textarea_cursor_right(lv_obj_t *obj);
void lv_textarea_cursor_left(lv_obj_t *obj);

/* ---------------------------------------------------------------- widgets: list */

extern const lv_obj_class_t lv_list_class;
/* Entries have classes of their own, so lv_obj_check_type can tell a button of a list from a
   heading. */
extern const lv_obj_class_t lv_list_btn_class;
extern const lv_obj_class_t lv_list_text_class;
lv_obj_t *lv_list_create(lv_obj_t *parent);
lv_obj_t *lv_list_add_text(lv_obj_t *list, const char *txt);
/* icon is an image source, so it can be a symbol, a path or a descriptor; null leaves it out. The
   returned button is where a click handler goes. */
lv_obj_t *lv_list_add_btn(lv_obj_t *list, const void *icon, const char *txt);
const char *lv_list_get_btn_text(lv_obj_t *list, lv_obj_t *btn);

/* ---------------------------------------------------------------- extras: GIF */

/* Frames advance from a timer of their own; lv_timer_pause(gif->timer) stops the picture, and
 * lv_timer_resume(gif->timer) goes on. A GIF that has played all its loops sends LV_EVENT_READY. */
struct _gd_GIF;
typedef struct {
    /* Comes first, so the image functions, such as the one for zoom, work on a GIF as well. */
    lv_img_t img;
    struct _gd_GIF *gif;
    lv_timer_t *timer;
    /* Describes the canvas that the frames are decoded into, so the image part can draw it like
       any other picture. */
    lv_img_dsc_t imgdsc;
    /* Tick of the last frame change, against which the present frame's delay is measured. */
    uint32_t last_call;
} lv_gif_t;

extern const lv_obj_class_t lv_gif_class;
lv_obj_t *lv_gif_create(lv_obj_t *parent);
void lv_gif_set_src(lv_obj_t *obj, const void *src);
void lv_gif_restart(lv_obj_t *gif);

/* ---------------------------------------------------------------- extras: QR code */

extern const lv_obj_class_t lv_qrcode_class;
/* size is the side of the square in pixels. The modules are scaled by whole numbers, so the code
   may be smaller than the square, with light colour around it. */
lv_obj_t *lv_qrcode_create(lv_obj_t *parent, lv_coord_t size, lv_color_t dark_color, lv_color_t light_color);
/* Encodes data_len bytes; LV_RES_INV (and an empty square) when they do not fit a QR code of this size. */
lv_res_t lv_qrcode_update(lv_obj_t *qrcode, const void *data, uint32_t data_len);
void lv_qrcode_delete(lv_obj_t *qrcode);

/* ---------------------------------------------------------------- widgets: tab view */

/* The least of LVGL's tab view: a full-size object with a bar for the tab buttons (tab_size thick on the
 * tab_pos side) and a content object taking the rest; no tabs are added. */
typedef struct {
    /* Comes first for the same reason as in the other widgets: the pointer serves as both types. */
    lv_obj_t obj;
    char **map;
    uint16_t tab_cnt;
    uint16_t tab_cur;
    lv_dir_t tab_pos;
} lv_tabview_t;

extern const lv_obj_class_t lv_tabview_class;
/* tab_pos takes one side, not a combination; tab_size is the height of a bar at the top or bottom
   and the width of one at the left or right. */
lv_obj_t *lv_tabview_create(lv_obj_t *parent, lv_dir_t tab_pos, lv_coord_t tab_size);
/* Put your own widgets into this object; placed on the tab view itself they would compete with the
   bar and the content for room. */
lv_obj_t *lv_tabview_get_content(lv_obj_t *tv);
lv_obj_t *lv_tabview_get_tab_btns(lv_obj_t *tv);

#ifdef __cplusplus
}
#endif

#endif /* LVGL_H */
