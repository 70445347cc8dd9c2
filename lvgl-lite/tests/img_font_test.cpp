#include "fixture.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <png.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

extern "C" int lv_lite_c_api_check(void);

namespace {

// Writes a w x h PNG of one colour at the device path of drive "S:".
void writePng(TempDeviceRoot &root, const std::string &name, int w, int h, uint32_t rgba) {
    root.write("/usr/bin/Tessaron/resistive_img_png/" + name, "");
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<uint8_t>(rgba >> 24);
        px[i + 1] = static_cast<uint8_t>(rgba >> 16);
        px[i + 2] = static_cast<uint8_t>(rgba >> 8);
        px[i + 3] = static_cast<uint8_t>(rgba);
    }
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(
        &img, root.path("/usr/bin/Tessaron/resistive_img_png/" + name).c_str(), 0, px.data(), 0, nullptr));
}

class ImgFontTest : public LvTest {};

TEST_F(ImgFontTest, PngFromDriveSWithHeaderZoomAndOpacity) {
    writePng(root, "icon.png", 40, 20, 0xFF0000FF);
    lv_img_header_t h;
    ASSERT_EQ(lv_img_decoder_get_info("S:icon.png", &h), LV_RES_OK);
    EXPECT_EQ(h.w, 40u);
    EXPECT_EQ(h.h, 20u);
    EXPECT_EQ(lv_img_decoder_get_info("S:missing.png", &h), LV_RES_INV);
    EXPECT_EQ(lv_img_decoder_get_info("X:icon.png", &h), LV_RES_INV);  // only drive S is known

    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    lv_obj_t *img = lv_img_create(lv_scr_act());
    lv_img_set_src(img, "S:icon.png");
    lv_obj_set_pos(img, 100, 100);
    lv_obj_update_layout(img);
    EXPECT_EQ(lv_obj_get_width(img), 40);
    EXPECT_EQ(screen->pixel(120, 110), 0xFF0000u);

    lv_img_set_zoom(img, 128);  // half size around the centre; the object keeps its size
    lv_obj_update_layout(img);
    EXPECT_EQ(lv_obj_get_width(img), 40);
    EXPECT_EQ(screen->pixel(102, 110), 0u);
    EXPECT_EQ(screen->pixel(120, 110), 0xFF0000u);

    lv_img_set_zoom(img, 256);
    lv_obj_set_style_img_opa(img, LV_OPA_50, 0);
    uint32_t c = screen->pixel(120, 110);
    EXPECT_NEAR(static_cast<int>(c >> 16), 127, 6);

    lv_obj_t *none = lv_img_create(lv_scr_act());
    lv_img_set_src(none, "S:missing.png");  // shows nothing, takes no room
    lv_obj_update_layout(none);
    EXPECT_EQ(lv_obj_get_width(none), 0);
    screen->render();
}

// A picture zoomed around its pivot is drawn past its object's rectangle: a change of its source, zoom or size
// redraws the picture's old and new pixels, not only the rectangle (else a stale part of the old picture stays).
TEST_F(ImgFontTest, ChangedPictureRedrawsWhereItWasAndWhereItIs) {
    writePng(root, "red.png", 40, 40, 0xFF0000FF);
    writePng(root, "green.png", 40, 40, 0x00FF00FF);
    writePng(root, "dot.png", 10, 10, 0x00FF00FF);
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    // Before each change: a 20 x 20 object at (150, 110), its 40 px picture at half size around the picture's
    // middle drawn at (160, 120) to (179, 139), half of it past the object.
    struct Case {
        const char *name;
        std::function<void(lv_obj_t *)> change;
        lv_point_t probe;
        uint32_t want;
    };
    const Case cases[] = {
        {"new source, same size", [](lv_obj_t *i) { lv_img_set_src(i, "S:green.png"); }, {175, 135}, 0x00FF00u},
        {"smaller source", [](lv_obj_t *i) { lv_img_set_src(i, "S:dot.png"); }, {175, 135}, 0u},
        {"smaller zoom", [](lv_obj_t *i) { lv_img_set_zoom(i, 64); }, {177, 137}, 0u},
        // The centred object moves to (155, 115), its picture to (165, 125) to (184, 144).
        {"smaller object", [](lv_obj_t *i) { lv_obj_set_size(i, 10, 10); }, {182, 142}, 0xFF0000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lv_obj_t *img = lv_img_create(lv_scr_act());
        lv_img_set_src(img, "S:red.png");
        lv_obj_set_size(img, 20, 20);
        lv_img_set_zoom(img, 128);
        lv_obj_center(img);
        lv_obj_update_layout(img);
        ASSERT_EQ(screen->pixel(175, 135), 0xFF0000u);
        c.change(img);
        lv_obj_update_layout(img);
        EXPECT_EQ(screen->pixel(c.probe.x, c.probe.y), c.want);
        lv_obj_del(img);
        EXPECT_EQ(screen->pixel(c.probe.x, c.probe.y), 0u);
    }
}

TEST_F(ImgFontTest, BuiltInFontHasTheSymbolsTheKeyboardsUse) {
    for (const char *sym :
         {LV_SYMBOL_BACKSPACE, LV_SYMBOL_OK, LV_SYMBOL_CLOSE, LV_SYMBOL_LEFT, LV_SYMBOL_WIFI}) {
        uint32_t i = 0;
        uint32_t cp = _lv_txt_encoded_next(sym, &i);
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_montserrat_24, &g, cp, 0));
        EXPECT_FALSE(g.is_placeholder) << std::hex << cp;
        EXPECT_NE(lv_font_get_glyph_bitmap(&lv_font_montserrat_24, cp), nullptr);
    }
    EXPECT_EQ(_lv_txt_get_encoded_length(LV_SYMBOL_BACKSPACE), 1u);
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_montserrat_24, &g, 'W', 0));
    EXPECT_GT(g.adv_w, 10);
}

// CJK glyphs come from FreeType, anti-aliased (partly covered pixels), from a font file on a device path.
TEST_F(ImgFontTest, FreeTypeRendersChineseJapaneseKoreanWithAntiAliasing) {
    root.write("/usr/share/fonts/.keep", "");
    ASSERT_EQ(symlink(CJK_FONT_FILE, root.path("/usr/share/fonts/msyh.ttc").c_str()), 0);
    lv_ft_info_t info{"/usr/share/fonts/msyh.ttc", nullptr, 0, nullptr, 20, FT_FONT_STYLE_NORMAL};
    ASSERT_TRUE(lv_ft_font_init(&info));
    ASSERT_NE(info.font, nullptr);
    for (uint32_t cp : {0x6253u /* 打 */, 0x30D7u /* プ */, 0xD504u /* 프 */, 0x41u}) {
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(info.font, &g, cp, 0));
        EXPECT_FALSE(g.is_placeholder);
        const uint8_t *bmp = lv_font_get_glyph_bitmap(info.font, cp);
        ASSERT_NE(bmp, nullptr);
        int partial = 0;
        for (int i = 0; i < g.box_w * g.box_h; i++) partial += bmp[i] > 0 && bmp[i] < 255;
        EXPECT_GT(partial, 0);
    }
    lv_obj_t *l = lv_label_create(lv_scr_act());
    lv_obj_set_style_text_font(l, info.font, 0);
    lv_label_set_text(l, "打印机 プリンター 프린터");
    lv_obj_update_layout(l);
    EXPECT_GT(lv_obj_get_width(l), 150);
    EXPECT_EQ(lvtest::shownText(l), "打印机 プリンター 프린터");
    screen->render();
    lv_obj_del(l);
    lv_ft_font_destroy(info.font);

    lv_ft_info_t missing{"/usr/share/fonts/none.ttf", nullptr, 0, nullptr, 20, FT_FONT_STYLE_NORMAL};
    EXPECT_FALSE(lv_ft_font_init(&missing));
    EXPECT_EQ(missing.font, nullptr);
}

// The CJK font linked as the device's font file lacks Polish and Turkish letters that the device's own font
// has: a font opened from a file takes the letters it lacks from the first font file of the root's
// /usr/share/fonts/fallback/, and keeps its own glyphs and line height.
TEST_F(ImgFontTest, FreeTypeTakesLettersItLacksFromTheFallbackFolder) {
    root.write("/usr/share/fonts/.keep", "");
    ASSERT_EQ(symlink(CJK_FONT_FILE, root.path("/usr/share/fonts/msyh.ttc").c_str()), 0);
    const uint32_t letters[] = {0x105 /* ą */, 0x119 /* ę */, 0x142 /* ł */, 0x15B /* ś */, 0x17C /* ż */,
                                0x11F /* ğ */, 0x15F /* ş */, 0x131 /* ı */, 0x130 /* İ */};
    lv_ft_info_t alone{"/usr/share/fonts/msyh.ttc", nullptr, 0, nullptr, 14, FT_FONT_STYLE_NORMAL};
    ASSERT_TRUE(lv_ft_font_init(&alone));
    EXPECT_EQ(alone.font->fallback, nullptr);
    for (uint32_t cp : letters) {
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(alone.font, &g, cp, 0));
        EXPECT_TRUE(g.is_placeholder) << std::hex << cp;
    }

    root.write("/usr/share/fonts/fallback/.keep", "");
    ASSERT_EQ(symlink(LATIN_FONT_FILE, root.path("/usr/share/fonts/fallback/latin.ttf").c_str()), 0);
    lv_ft_info_t info{"/usr/share/fonts/msyh.ttc", nullptr, 0, nullptr, 14, FT_FONT_STYLE_NORMAL};
    ASSERT_TRUE(lv_ft_font_init(&info));
    ASSERT_NE(info.font->fallback, nullptr);
    EXPECT_EQ(lv_font_get_line_height(info.font), lv_font_get_line_height(alone.font));
    for (uint32_t cp : letters) {
        SCOPED_TRACE(cp);
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(info.font, &g, cp, 0));
        EXPECT_FALSE(g.is_placeholder);
        EXPECT_EQ(g.resolved_font, info.font->fallback);
        EXPECT_NE(lv_font_get_glyph_bitmap(g.resolved_font, cp), nullptr);
        EXPECT_GT(g.box_w * g.box_h, 0);
    }
    for (uint32_t cp : {0x6253u /* 打 */, 0x41u}) {
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(info.font, &g, cp, 0));
        EXPECT_EQ(g.resolved_font, info.font);
    }
    lv_ft_font_destroy(info.font);
    lv_ft_font_destroy(alone.font);
}

// A FreeType font's line is the face's height metric in whole pixels, as the device's library takes it, so
// labels are as tall as there; a two-line label is two such lines.
TEST_F(ImgFontTest, FreeTypeLineHeightIsTheFaceHeightMetric) {
    root.write("/usr/share/fonts/.keep", "");
    ASSERT_EQ(symlink(CJK_FONT_FILE, root.path("/usr/share/fonts/msyh.ttc").c_str()), 0);
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Face(lib, CJK_FONT_FILE, 0, &face), 0);
    for (uint16_t size : {10, 12, 14, 18, 32}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, size), 0);
        const auto want = static_cast<lv_coord_t>(face->size->metrics.height >> 6);
        lv_ft_info_t info{"/usr/share/fonts/msyh.ttc", nullptr, 0, nullptr, size, FT_FONT_STYLE_NORMAL};
        ASSERT_TRUE(lv_ft_font_init(&info));
        EXPECT_EQ(lv_font_get_line_height(info.font), want);
        lv_obj_t *l = lv_label_create(lv_scr_act());
        lv_obj_set_style_text_font(l, info.font, 0);
        lv_label_set_text(l, "打\nA");
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_height(l), 2 * want);
        lv_obj_del(l);
        lv_ft_font_destroy(info.font);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST_F(ImgFontTest, PublicHeaderWorksFromC) {
    EXPECT_EQ(lv_lite_c_api_check(), 1);
}

}  // namespace

#include <jpeglib.h>

#include <fstream>

namespace {

const std::string kDrive = "/usr/bin/Tessaron/resistive_img_png/";

// A BMP of w x h (negative h: top-down) with the top half red and the bottom half blue.
std::string bmp(int32_t w, int32_t h, uint16_t bpp) {
    int32_t ah = h < 0 ? -h : h;
    size_t stride = (static_cast<size_t>(w) * (bpp / 8) + 3) & ~size_t(3);
    std::string d(54 + stride * static_cast<size_t>(ah), '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; k++) d[at + k] = static_cast<char>(v >> (8 * k));
    };
    d[0] = 'B';
    d[1] = 'M';
    put32(2, static_cast<uint32_t>(d.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    d[26] = 1;
    d[28] = static_cast<char>(bpp);
    for (int32_t row = 0; row < ah; row++) {
        int32_t y = h < 0 ? row : ah - 1 - row;  // picture row stored at this place
        bool top = y < ah / 2;
        for (int32_t x = 0; x < w; x++) {
            char *p = &d[54 + stride * static_cast<size_t>(row) + static_cast<size_t>(x) * (bpp / 8)];
            p[0] = static_cast<char>(top ? 0 : 255);  // blue (or a palette index)
            if (bpp >= 24) {
                p[1] = 0;
                p[2] = static_cast<char>(top ? 255 : 0);  // red
            }
        }
    }
    return d;
}

bool writeJpeg(const std::string &file, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    FILE *f = std::fopen(file.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (size_t i = 0; i < row.size(); i += 3) {
        row[i] = r;
        row[i + 1] = g;
        row[i + 2] = b;
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

class PictureFormatTest : public LvTest {
protected:
    void SetUp() override {
        LvTest::SetUp();
        lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    }
    lv_obj_t *show(const char *src) {
        lv_obj_t *img = lv_img_create(lv_scr_act());
        lv_img_set_src(img, src);
        lv_obj_update_layout(img);
        return img;
    }
};

// Cloud model covers are cached as .png, .jpg or .bmp: the content decides, not the name.
TEST_F(PictureFormatTest, JpegAndBmpCoversAreShown) {
    root.write(kDrive + "cover.bmp", bmp(16, 10, 24));
    ASSERT_TRUE(writeJpeg(root.path(kDrive + "cover.jpg"), 30, 20, 0x10, 0xC0, 0x30));
    root.write(kDrive + "topdown.bmp", bmp(16, -10, 32));
    root.write(kDrive + "really_a.png", bmp(4, 4, 24));
    lv_obj_t *j = show("S:cover.jpg");
    EXPECT_EQ(lv_obj_get_width(j), 30);
    uint32_t c = screen->pixel(15, 10);
    EXPECT_NEAR(static_cast<int>(c >> 16), 0x10, 12);
    EXPECT_NEAR(static_cast<int>((c >> 8) & 0xFF), 0xC0, 12);
    for (const char *src : {"S:cover.bmp", "S:topdown.bmp"}) {
        lv_obj_t *b = show(src);
        lv_obj_set_pos(b, 100, 100);
        EXPECT_EQ(lv_obj_get_width(b), 16) << src;
        EXPECT_EQ(lv_obj_get_height(b), 10) << src;
        EXPECT_EQ(screen->pixel(105, 101), 0xFF0000u) << src;  // top half red
        EXPECT_EQ(screen->pixel(105, 108), 0x0000FFu) << src;  // bottom half blue
        lv_obj_del(b);
    }
    EXPECT_EQ(lv_obj_get_width(show("S:really_a.png")), 4);
}

TEST_F(PictureFormatTest, DamagedOrHugePicturesAreRefused) {
    std::string cut = bmp(16, 10, 24);
    cut.resize(cut.size() - 20);  // rows missing
    root.write(kDrive + "cut.bmp", cut);
    std::string huge = bmp(2, 2, 24);
    for (int k = 0; k < 4; k++) huge[18 + k] = static_cast<char>(0x7FFFFFFF >> (8 * k));  // width 2^31 - 1
    root.write(kDrive + "huge.bmp", huge);
    root.write(kDrive + "paletted.bmp", bmp(4, 4, 8));
    root.write(kDrive + "broken.jpg", std::string("\xFF\xD8\xFF\xE0 not really", 16));
    ASSERT_TRUE(writeJpeg(root.path(kDrive + "wide.jpg"), 3000, 8, 0, 0, 0));
    writePng(root, "wide.png", 3000, 2, 0xFF0000FF);  // wider than an image header can say
    for (const char *src :
         {"S:cut.bmp", "S:huge.bmp", "S:paletted.bmp", "S:broken.jpg", "S:wide.jpg", "S:wide.png"}) {
        lv_img_header_t h;
        EXPECT_EQ(lv_img_decoder_get_info(src, &h), LV_RES_INV) << src;
        EXPECT_EQ(lv_obj_get_width(show(src)), 0) << src;
    }
    screen->render();
}

}  // namespace
