// Build-time tool: bakes the built-in 24 px font into a C++ source. Letters come from a TrueType file
// through FreeType; the LV_SYMBOL_* icons the screens use are drawn here from simple shapes.
//   lvgl_lite_fontgen <font.ttf> <pixel size> <out.cpp>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Glyph {
    uint32_t cp;
    int adv, w, h, ox, oy;
    std::vector<uint8_t> bmp;
};

struct P {
    float x, y;
};

bool inPoly(P p, const std::vector<P> &poly) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
            p.x < (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
            in = !in;
    }
    return in;
}

bool inSeg(P p, P a, P b, float w) {
    float dx = b.x - a.x, dy = b.y - a.y;
    float t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey <= w * w / 4;
}

float dist(P p, P c) {
    return std::sqrt((p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y));
}

constexpr int kSymW = 22, kSymH = 20;

Glyph symbol(uint32_t cp, const std::function<bool(P)> &shape) {
    Glyph g{cp, 24, kSymW, kSymH, 1, -2, {}};
    g.bmp.resize(kSymW * kSymH);
    for (int y = 0; y < kSymH; y++)
        for (int x = 0; x < kSymW; x++) {
            int hits = 0;
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++) hits += shape(P{x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4});
            g.bmp[y * kSymW + x] = static_cast<uint8_t>(hits * 255 / 16);
        }
    return g;
}

std::vector<Glyph> symbols() {
    const float t = 3.2f;
    std::vector<Glyph> s;
    s.push_back(symbol(0xF00C, [&](P p) {
        return inSeg(p, {2, 11}, {8, 17}, t) || inSeg(p, {8, 17}, {20, 4}, t);
    }));
    s.push_back(symbol(0xF00D, [&](P p) {
        return inSeg(p, {4, 3}, {18, 17}, t) || inSeg(p, {18, 3}, {4, 17}, t);
    }));
    s.push_back(symbol(0xF015, [&](P p) {
        return inPoly(p, {{11, 1}, {22, 11}, {19, 11}, {19, 19}, {3, 19}, {3, 11}, {0, 11}}) &&
               !(p.x > 9 && p.x < 13 && p.y > 13);
    }));
    s.push_back(symbol(0xF013, [&](P p) {
        P c{11, 10};
        float d = dist(p, c), a = std::atan2(p.y - c.y, p.x - c.x);
        return (d >= 3.5f && d <= 7.5f) || (d <= 9.8f && d >= 6 && std::cos(8 * a) > 0.2f);
    }));
    s.push_back(symbol(0xF019, [&](P p) {
        return inSeg(p, {11, 1}, {11, 10}, t) || inPoly(p, {{5, 8}, {17, 8}, {11, 15}}) ||
               inSeg(p, {2, 18}, {20, 18}, 2.5f);
    }));
    s.push_back(symbol(0xF053, [&](P p) {
        return inSeg(p, {15, 2}, {7, 10}, t) || inSeg(p, {7, 10}, {15, 18}, t);
    }));
    s.push_back(symbol(0xF054, [&](P p) {
        return inSeg(p, {7, 2}, {15, 10}, t) || inSeg(p, {15, 10}, {7, 18}, t);
    }));
    s.push_back(symbol(0xF067, [&](P p) {
        return inSeg(p, {11, 2}, {11, 18}, t) || inSeg(p, {3, 10}, {19, 10}, t);
    }));
    s.push_back(symbol(0xF068, [&](P p) { return inSeg(p, {3, 10}, {19, 10}, t); }));
    s.push_back(symbol(0xF071, [&](P p) {
        bool mark = (p.x > 10 && p.x < 12 && p.y > 7 && p.y < 13.5f) || dist(p, {11, 16}) < 1.4f;
        return inPoly(p, {{11, 1}, {22, 19}, {0, 19}}) && !mark;
    }));
    s.push_back(symbol(0xF077, [&](P p) {
        return inSeg(p, {3, 14}, {11, 5}, t) || inSeg(p, {11, 5}, {19, 14}, t);
    }));
    s.push_back(symbol(0xF078, [&](P p) {
        return inSeg(p, {3, 6}, {11, 15}, t) || inSeg(p, {11, 15}, {19, 6}, t);
    }));
    s.push_back(symbol(0xF093, [&](P p) {
        return inSeg(p, {11, 15}, {11, 6}, t) || inPoly(p, {{5, 8}, {17, 8}, {11, 1}}) ||
               inSeg(p, {2, 18}, {20, 18}, 2.5f);
    }));
    s.push_back(symbol(0xF1EB, [&](P p) {
        P c{11, 18};
        float d = dist(p, c);
        bool wedge = p.y < c.y && std::fabs(p.x - c.x) <= (c.y - p.y);
        return d <= 2.5f || (wedge && ((d >= 6.5f && d <= 9.5f) || (d >= 13 && d <= 16)));
    }));
    s.push_back(symbol(0xF55A, [&](P p) {
        bool x = inSeg(p, {11, 6}, {18, 14}, 2.5f) || inSeg(p, {18, 6}, {11, 14}, 2.5f);
        return inPoly(p, {{0, 10}, {7, 2}, {22, 2}, {22, 18}, {7, 18}}) && !x;
    }));
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s font.ttf size out.cpp\n", argv[0]);
        return 2;
    }
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    int size = std::atoi(argv[2]);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    std::vector<Glyph> glyphs;
    std::vector<uint32_t> cps;
    for (uint32_t c = 0x20; c <= 0x7E; c++) cps.push_back(c);
    for (uint32_t c : {0xB0u, 0xB7u, 0x2022u}) cps.push_back(c);
    for (uint32_t cp : cps) {
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER))
            continue;
        FT_GlyphSlot s = face->glyph;
        Glyph g{cp,
                static_cast<int>((s->advance.x + 32) >> 6),
                static_cast<int>(s->bitmap.width),
                static_cast<int>(s->bitmap.rows),
                s->bitmap_left,
                s->bitmap_top - static_cast<int>(s->bitmap.rows),
                {}};
        for (int y = 0; y < g.h; y++)
            for (int x = 0; x < g.w; x++) g.bmp.push_back(s->bitmap.buffer[y * s->bitmap.pitch + x]);
        glyphs.push_back(g);
    }
    for (Glyph &g : symbols()) glyphs.push_back(g);
    std::sort(glyphs.begin(), glyphs.end(), [](const Glyph &a, const Glyph &b) { return a.cp < b.cp; });
    const FT_Size_Metrics &m = face->size->metrics;
    int lineHeight = static_cast<int>((m.ascender - m.descender + 63) >> 6);
    int baseLine = static_cast<int>((-m.descender + 63) >> 6);

    FILE *out = std::fopen(argv[3], "w");
    if (!out)
        return 1;
    std::fprintf(out,
                 "// Generated by lvgl_lite_fontgen; do not edit.\n#include \"font/builtin_font.h\"\n\n");
    std::fprintf(out, "namespace lvl {\nextern const uint8_t kBuiltinBitmaps[] = {\n");
    size_t offset = 0;
    std::vector<size_t> offsets;
    for (const Glyph &g : glyphs) {
        offsets.push_back(offset);
        for (size_t i = 0; i < g.bmp.size(); i++)
            std::fprintf(out, "%u,%s", g.bmp[i], (offset + i) % 24 == 23 ? "\n" : "");
        offset += g.bmp.size();
    }
    std::fprintf(out, "0};\nextern const BuiltinGlyph kBuiltinGlyphs[] = {\n");
    for (size_t i = 0; i < glyphs.size(); i++) {
        const Glyph &g = glyphs[i];
        std::fprintf(out, "    {0x%X, %d, %d, %d, %d, %d, %zu},\n", g.cp, g.adv, g.w, g.h, g.ox, g.oy,
                     offsets[i]);
    }
    std::fprintf(out, "};\nextern const unsigned kBuiltinGlyphCount = %zu;\n", glyphs.size());
    std::fprintf(out,
                 "extern const int kBuiltinLineHeight = %d;\nextern const int kBuiltinBaseLine = %d;\n}\n",
                 lineHeight, baseLine);
    std::fclose(out);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return 0;
}
