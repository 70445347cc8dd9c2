// The theme: title-bar heights, image fitting, the font file chosen by the saved language, and rebuilds.
#include <gtest/gtest.h>

#include <QSettings>

#include <malloc.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "guiglobals.h"
#include "lv_lite_host.h"
#include "lv_test.h"
#include "tempdevroot.h"
#include "ui_theme.h"

namespace {

// The same height can give different bars by orientation: 480 is 70 in landscape but 40 in
// portrait, and 800 is 40 in landscape but 88 in portrait. The rows that expect 40 cover pairs
// with no size of their own.
TEST(Theme, HeaderHeights) {
    struct Case {
        int height;
        bool horizontal;
        int header;
    } cases[] = {{240, true, 36}, {480, true, 70}, {600, true, 90}, {320, true, 40}, {800, true, 40},
                 {800, false, 88}, {1024, false, 90}, {480, false, 40}, {240, false, 40}};
    for (const Case &c : cases) {
        EXPECT_EQ(ui_get_header_height(c.height, c.horizontal), c.header) << c.height << " " << c.horizontal;
    }
}

class ThemeTest : public ::testing::Test {
protected:
    // Both font paths link to one real font file, so either choice can load while the two names
    // still tell which was chosen. symlink() creates no parent folder, hence the .keep file first.
    // It also succeeds on a missing target, so an absent system font shows only later, as a failed
    // load.
    void SetUp() override {
        const char *cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
        root.write("/usr/share/fonts/.keep", "");
        ASSERT_EQ(symlink(cjk, root.path(UI_THEME_MSYH_FONT).c_str()), 0);
        ASSERT_EQ(symlink(cjk, root.path(UI_THEME_KOREAN_FONT).c_str()), 0);
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "");
        screen = std::make_unique<lvtest::Screen>(240, 320, LV_DISP_ROT_90);
        g_isHorizontal = true;
    }
    // The screen must go before lv_deinit(); left to the fixture's destructor, it would be
    // destroyed after LVGL had shut down.
    void TearDown() override {
        screen.reset();
        lv_deinit();
    }
    // Writes a one-colour PNG of w x h pixels. The empty file goes through the device root first,
    // then the encoder overwrites it by its host path.
    void picture(const char *name, int w, int h) {
        std::vector<lv_color_t> px(static_cast<size_t>(w) * h, lv_color_hex(0x17CC5F));
        root.write(std::string("/usr/bin/Tessaron/resistive_img_png/") + name, "");
        ASSERT_TRUE(lv_lite_save_png(root.path(std::string("/usr/bin/Tessaron/resistive_img_png/") + name).c_str(),
                                     px.data(), static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h)));
    }
    // A null name becomes an empty string, since a std::string must not be built from null.
    static std::string fontFile() { return ui_freetype_font[3].name ? ui_freetype_font[3].name : ""; }
    TempDeviceRoot root;
    std::unique_ptr<lvtest::Screen> screen;
};

// LVGL's zoom of 256 is full size. The tighter side decides: 400 x 100 in 200 x 200 gives 256 *
// 200 / 400 = 128. Smaller pictures are not enlarged, and a zero limit or an unreadable source
// leaves 256.
TEST_F(ThemeTest, ImageFitting) {
    picture("wide.png", 400, 100);
    picture("square.png", 100, 100);
    picture("tall.png", 100, 400);
    struct Case {
        const char *src;
        unsigned maxW, maxH;
        int zoom;
    } cases[] = {
        {"S:wide.png", 200, 200, 128}, {"S:square.png", 200, 200, 256}, {"S:tall.png", 200, 200, 128},
        {"S:square.png", 50, 200, 128}, {"S:wide.png", 0, 200, 256},    {"S:missing.png", 10, 10, 256},
        {"", 10, 10, 256},
    };
    for (const Case &c : cases) {
        lv_obj_t *img = lv_img_create(lv_scr_act());
        lv_obj_img_png_set_zoom(img, c.src, c.maxW, c.maxH);
        EXPECT_EQ(lv_img_get_zoom(img), c.zoom) << c.src << " " << c.maxW << "x" << c.maxH;
    }
}

TEST_F(ThemeTest, KoreanFromEveryWriterOfTheSettingsFile) {
    const QString korean = QString::fromUtf8("한글");
    root.write("/usr/bin/Tessaron/translation/trans_kr.ini", "[Lang]\nkey=value\n");
    struct Writer {
        const char *name;
        void (*write)(const QString &);
    } writers[] = {
        {"writeUiConfig", [](const QString &v) { writeUiConfig([&](QSettings &s) { s.setValue("currentLang", v); }); }},
        {"CusSetting", [](const QString &v) { CusSetting(nullptr).setCurrentLang(v); }},
        {"CusLangManager", [](const QString &v) { CusLangManager(nullptr).setCurLang(v); }},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        // Back to English before each writer, or the Korean font left by the previous one would
        // let a failed write pass.
        writeUiConfig([](QSettings &s) { s.setValue("currentLang", "English"); });
        ui_theme_style_init(320, 240, 1, 2);
        EXPECT_EQ(fontFile(), UI_THEME_MSYH_FONT);
        w.write(korean);
        ui_theme_style_init(320, 240, 1, 2);
        EXPECT_EQ(fontFile(), UI_THEME_KOREAN_FONT);
        // fontFile() looks at one entry only; here the whole table must have switched and loaded.
        for (const lv_ft_info_t &f : ui_freetype_font) {
            EXPECT_STREQ(f.name, UI_THEME_KOREAN_FONT);
            EXPECT_NE(f.font, nullptr);
        }
    }
}

TEST_F(ThemeTest, HundredRebuildsLeaveMemoryFlat) {
    // A label keeps using the font of the first build while the theme is rebuilt under it.
    ui_theme_style_init(320, 240, 1, 2);
    lv_obj_t *label = lv_label_create(lv_scr_act());
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(label, "Tessaron 한글");
    // Even numbers choose English and odd ones Korean, so each rebuild in the loop changes the
    // font file.
    auto rebuild = [](int i) {
        writeUiConfig([i](QSettings &s) { s.setValue("currentLang", i % 2 ? QString::fromUtf8("한글") : "English"); });
        ui_theme_style_init(320, 240, 1, 2);
    };
    // Both languages are built and drawn once before measuring, so first-time loads don't count as
    // growth. The baseline is taken in Korean, and the loop also ends in Korean at i = 99.
    rebuild(0);
    rebuild(1);
    screen->render();
    const int faces = ui_theme_loaded_font_count();
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 100; ++i) {
        rebuild(i);
        screen->render();
    }
    const size_t after = mallinfo2().uordblks;
    EXPECT_EQ(ui_theme_loaded_font_count(), faces);
    // The 256 KiB allowance is about 2.6 KB a rebuild, so a steady loss of 3 KB each time fails.
    EXPECT_LT(after, before + 256 * 1024) << "grew by " << (after - before) << " bytes";
}

}  // namespace
