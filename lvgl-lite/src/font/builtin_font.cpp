// lv_font_montserrat_24: the one built-in font (Latin letters and the LV_SYMBOL_* icons), baked at build
// time.
#include "font/builtin_font.h"

#include "internal.h"

#include <algorithm>

namespace {
// Binary search, so the table must stay sorted by ascending cp. Gives null for a code point
// without an entry.
const lvl::BuiltinGlyph *find(uint32_t cp) {
    const lvl::BuiltinGlyph *b = lvl::kBuiltinGlyphs, *e = b + lvl::kBuiltinGlyphCount;
    const lvl::BuiltinGlyph *it =
        std::lower_bound(b, e, cp, [](const lvl::BuiltinGlyph &g, uint32_t c) { return g.cp < c; });
    // lower_bound stops at the first entry not below cp, which may be the end or a larger code
    // point, so both cases are ruled out here.
    return (it != e && it->cp == cp) ? it : nullptr;
}

// On false, dsc is left untouched and lv_font_get_glyph_dsc goes on to the next font in the
// fallback chain.
bool getDsc(const lv_font_t *, lv_font_glyph_dsc_t *dsc, uint32_t letter, uint32_t) {
    const lvl::BuiltinGlyph *g = find(letter);
    if (!g)
        return false;
    dsc->adv_w = g->adv;
    dsc->box_w = g->w;
    dsc->box_h = g->h;
    dsc->ofs_x = g->ox;
    dsc->ofs_y = g->oy;
    dsc->bpp = 8;
    return true;
}

const uint8_t *getBitmap(const lv_font_t *, uint32_t letter) {
    const lvl::BuiltinGlyph *g = find(letter);
    // offset counts bytes from the start of the bitmap array that the glyphs share.
    return g ? lvl::kBuiltinBitmaps + g->offset : nullptr;
}

lv_font_t makeFont() {
    lv_font_t f{};
    f.get_glyph_dsc = getDsc;
    f.get_glyph_bitmap = getBitmap;
    f.line_height = static_cast<lv_coord_t>(lvl::kBuiltinLineHeight);
    f.base_line = static_cast<lv_coord_t>(lvl::kBuiltinBaseLine);
    f.underline_position = -2;
    f.underline_thickness = 1;
    return f;
}
}  // namespace

extern "C" const lv_font_t lv_font_montserrat_24 = makeFont();
