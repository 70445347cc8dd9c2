// FreeType fonts: one face per lv_ft_font_init, glyphs rendered anti-aliased on first use and cached.
// Font files are device paths (for example /usr/share/fonts/msyh.ttc) and go through the device root; a
// font file's letters that its face lacks come from the root's /usr/share/fonts/fallback/ (host only).
#include "internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <devroot.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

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
    lv_font_t *ownFallback = nullptr;  // made here, destroyed with this font
};

// Host stand-in for the device's font coverage: the CJK font linked in place of the device's font file lacks
// letters that the device's own font has (Polish and Turkish ones among them). A font opened from a file
// gets the first font file of this device folder, at the same size, as its fallback, so those are drawn.
constexpr const char *kFallbackFolder = "/usr/share/fonts/fallback";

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

// A font of an opened face at the pixel size; the face is closed when that fails.
lv_font_t *makeFont(FT_Face face, uint16_t size) {
    if (FT_Set_Pixel_Sizes(face, 0, size) != 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    g_faces++;
    auto ft = std::make_unique<FtFont>();
    ft->face = face;
    auto *font = new lv_font_t();
    font->get_glyph_dsc = getDsc;
    font->get_glyph_bitmap = getBitmap;
    const FT_Size_Metrics &m = face->size->metrics;
    // The face's own line spacing, whole pixels rounded down, as the device's library takes it.
    font->line_height = static_cast<lv_coord_t>(m.height >> 6);
    font->base_line = static_cast<lv_coord_t>(-(m.descender >> 6));
    font->underline_position = static_cast<int8_t>(face->underline_position >> 6);
    font->underline_thickness = static_cast<int8_t>(face->underline_thickness >> 6);
    font->dsc = ft.release();
    return font;
}

lv_font_t *fallbackFont(uint16_t size) {
    const std::string folder = devroot::path(kFallbackFolder);
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        FT_Face face = nullptr;
        if (FT_New_Face(g_lib, (folder + "/" + name).c_str(), 0, &face) == 0)
            return makeFont(face, size);
    }
    return nullptr;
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
    FT_Face face = nullptr;
    FT_Error err;
    if (info->mem) {
        err = FT_New_Memory_Face(g_lib, static_cast<const FT_Byte *>(info->mem),
                                 static_cast<FT_Long>(info->mem_size), 0, &face);
    } else {
        if (!info->name)
            return false;
        std::string path = devroot::path(info->name);
        err = FT_New_Face(g_lib, path.c_str(), 0, &face);
    }
    if (err)
        return false;
    lv_font_t *font = makeFont(face, info->weight);
    if (!font)
        return false;
    if (!info->mem) {
        auto *ft = static_cast<FtFont *>(const_cast<void *>(font->dsc));
        ft->ownFallback = fallbackFont(info->weight);
        font->fallback = ft->ownFallback;
    }
    info->font = font;
    return true;
}

void lv_ft_font_destroy(lv_font_t *font) {
    if (!font)
        return;
    auto *ft = static_cast<FtFont *>(const_cast<void *>(font->dsc));
    if (ft) {
        lv_ft_font_destroy(ft->ownFallback);
        FT_Done_Face(ft->face);
        delete ft;
        g_faces--;
    }
    delete font;
}

}  // extern "C"
