// The built-in font's tables, generated at build time by lvgl_lite_fontgen (sorted by code point).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lvl {
struct BuiltinGlyph {
    uint32_t cp;
    uint16_t adv;
    uint16_t w;
    uint16_t h;
    int16_t ox;
    int16_t oy;
    uint32_t offset;
};
extern const uint8_t kBuiltinBitmaps[];
extern const BuiltinGlyph kBuiltinGlyphs[];
extern const unsigned kBuiltinGlyphCount;
extern const int kBuiltinLineHeight;
extern const int kBuiltinBaseLine;
}  // namespace lvl
