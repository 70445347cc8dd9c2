// FreeType fonts: one face per lv_ft_font_init, glyphs rendered anti-aliased on first use and cached.
// Font files are device paths (for example /usr/share/fonts/msyh.ttc) and go through the device root.
#include "internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <devroot.h>

#include <cstdio>
#include <unordered_map>

namespace {

FT_Library g_lib = nullptr;
int g_faces = 0;

struct Glyph {
    lv_font_glyph_dsc_t dsc{};
    std::vector<uint8_t> bitmap;
    bool found = false;
};

struct FtFont {
    FT_Face face = nullptr;
    std::unordered_map<uint32_t, Glyph> cache;
};

const Glyph &glyph(const lv_font_t *font, uint32_t cp) {
    auto *ft = static_cast<FtFont *>(const_cast<void *>(font->dsc));
    auto it = ft->cache.find(cp);
    if (it != ft->cache.end())
        return it->second;
    Glyph g;
    FT_UInt index = FT_Get_Char_Index(ft->face, cp);
    if (index != 0 && FT_Load_Glyph(ft->face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
        FT_GlyphSlot s = ft->face->glyph;
        g.found = true;
        g.dsc.adv_w = static_cast<uint16_t>((s->advance.x + 32) >> 6);
        g.dsc.box_w = static_cast<uint16_t>(s->bitmap.width);
        g.dsc.box_h = static_cast<uint16_t>(s->bitmap.rows);
        g.dsc.ofs_x = static_cast<int16_t>(s->bitmap_left);
        g.dsc.ofs_y = static_cast<int16_t>(s->bitmap_top - static_cast<int>(s->bitmap.rows));
        g.dsc.bpp = 8;
        g.bitmap.resize(static_cast<size_t>(g.dsc.box_w) * g.dsc.box_h);
        for (unsigned y = 0; y < s->bitmap.rows; y++)
            for (unsigned x = 0; x < s->bitmap.width; x++)
                g.bitmap[y * g.dsc.box_w + x] =
                    s->bitmap.buffer[static_cast<int>(y) * s->bitmap.pitch + static_cast<int>(x)];
    }
    return ft->cache.emplace(cp, std::move(g)).first->second;
}

bool getDsc(const lv_font_t *font, lv_font_glyph_dsc_t *dsc, uint32_t letter, uint32_t next) {
    (void)next;
    const Glyph &g = glyph(font, letter);
    if (!g.found)
        return false;
    *dsc = g.dsc;
    return true;
}

const uint8_t *getBitmap(const lv_font_t *font, uint32_t letter) {
    const Glyph &g = glyph(font, letter);
    return g.found ? g.bitmap.data() : nullptr;
}

bool ensureLib() {
    if (g_lib)
        return true;
    return FT_Init_FreeType(&g_lib) == 0;
}

}  // namespace

namespace lvl {
void freetypeDeinit() {
    if (g_lib && g_faces == 0) {
        FT_Done_FreeType(g_lib);
        g_lib = nullptr;
    }
}
}  // namespace lvl

extern "C" {

bool lv_freetype_init(uint16_t max_faces, uint16_t max_sizes, uint32_t max_bytes) {
    (void)max_faces, (void)max_sizes, (void)max_bytes;
    return ensureLib();
}

void lv_freetype_destroy(void) {
    lvl::freetypeDeinit();
}

bool lv_ft_font_init(lv_ft_info_t *info) {
    if (!info)
        return false;
    info->font = nullptr;
    if (!ensureLib() || info->weight == 0)
        return false;
    auto ft = std::make_unique<FtFont>();
    FT_Error err;
    if (info->mem) {
        err = FT_New_Memory_Face(g_lib, static_cast<const FT_Byte *>(info->mem),
                                 static_cast<FT_Long>(info->mem_size), 0, &ft->face);
    } else {
        if (!info->name)
            return false;
        std::string path = devroot::path(info->name);
        err = FT_New_Face(g_lib, path.c_str(), 0, &ft->face);
    }
    if (err)
        return false;
    if (FT_Set_Pixel_Sizes(ft->face, 0, info->weight) != 0) {
        FT_Done_Face(ft->face);
        return false;
    }
    g_faces++;
    auto *font = new lv_font_t();
    font->get_glyph_dsc = getDsc;
    font->get_glyph_bitmap = getBitmap;
    const FT_Size_Metrics &m = ft->face->size->metrics;
    // The face's own line spacing, whole pixels rounded down, as the device's library takes it.
    font->line_height = static_cast<lv_coord_t>(m.height >> 6);
    font->base_line = static_cast<lv_coord_t>(-(m.descender >> 6));
    font->underline_position = static_cast<int8_t>(ft->face->underline_position >> 6);
    font->underline_thickness = static_cast<int8_t>(ft->face->underline_thickness >> 6);
    font->dsc = ft.release();
    info->font = font;
    return true;
}

void lv_ft_font_destroy(lv_font_t *font) {
    if (!font)
        return;
    auto *ft = static_cast<FtFont *>(const_cast<void *>(font->dsc));
    if (ft) {
        FT_Done_Face(ft->face);
        delete ft;
        g_faces--;
    }
    delete font;
}

}  // extern "C"
