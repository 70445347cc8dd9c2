#include "fixture.h"

#include "lv_lite_host.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class RenderTest : public LvTest {
protected:
    lv_obj_t *filled(lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, uint32_t rgb) {
        lv_obj_t *o = box(w, h);
        lv_obj_set_pos(o, x, y);
        lv_obj_set_style_bg_color(o, lv_color_hex(rgb), 0);
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
        return o;
    }
    void blackScreen() {
        lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
        lv_obj_set_style_bg_opa(lv_scr_act(), LV_OPA_COVER, 0);
    }
};

TEST_F(RenderTest, RectanglesBordersAndOpacityInSwappedRgb565) {
    blackScreen();
    lv_obj_t *o = filled(10, 10, 100, 60, 0x17CC5F);
    lv_obj_set_style_border_width(o, 3, 0);
    lv_obj_set_style_border_color(o, lv_color_hex(0xFF0000), 0);
    lv_obj_t *half = filled(200, 10, 50, 50, 0xFFFFFF);
    lv_obj_set_style_bg_opa(half, LV_OPA_50, 0);
    const lv_color_t *px = screen->render();
    EXPECT_EQ(px[40 * 320 + 60].full, 0x6B16);  // the panel gets the swapped bytes
    EXPECT_EQ(screen->pixel(60, 40), lv_color_to32(lv_color_hex(0x17CC5F)) & 0xFFFFFF);
    EXPECT_EQ(screen->pixel(11, 40), 0xFF0000u);  // border
    EXPECT_EQ(screen->pixel(13, 40), lv_color_to32(lv_color_hex(0x17CC5F)) & 0xFFFFFF);
    EXPECT_EQ(screen->pixel(9, 40), 0x000000u);
    uint32_t mid = screen->pixel(220, 30);
    EXPECT_NEAR(static_cast<int>((mid >> 8) & 0xFF), 127, 6);  // white over black at 50 %
}

TEST_F(RenderTest, RoundedCornersAreAntiAliasedAndClipCornerClipsChildren) {
    blackScreen();
    lv_obj_t *o = filled(20, 20, 80, 80, 0xFFFFFF);
    lv_obj_set_style_radius(o, 20, 0);
    screen->render();
    EXPECT_EQ(screen->pixel(20, 20), 0u);  // outside the arc
    EXPECT_EQ(screen->pixel(60, 60), 0xFFFFFFu);
    uint32_t edge = screen->pixel(26, 25);  // on the arc: partly covered
    EXPECT_GT(edge & 0xFF, 0u);
    EXPECT_LT(edge & 0xFF, 0xFFu);

    lv_obj_t *child = filled(0, 0, 80, 80, 0x0000FF);
    lv_obj_set_parent(child, o);
    screen->render();
    EXPECT_EQ(screen->pixel(21, 21), 0x0000FFu);  // children are not clipped to the corners by default
    lv_obj_set_style_clip_corner(o, true, 0);
    screen->render();
    EXPECT_EQ(screen->pixel(21, 21), 0u);
    EXPECT_EQ(screen->pixel(60, 60), 0x0000FFu);
}

TEST_F(RenderTest, OnlyInvalidatedAreasAreFlushed) {
    lv_obj_t *label = lv_label_create(lv_scr_act());
    lv_label_set_text(label, "12%");
    lv_obj_set_pos(label, 100, 100);
    screen->render();
    uint32_t before = lv_lite_headless_flush_count(screen->disp());
    screen->render();  // nothing changed
    EXPECT_EQ(lv_lite_headless_flush_count(screen->disp()), before);

    lv_label_set_text(label, "13%");
    screen->render();
    EXPECT_EQ(lv_lite_headless_flush_count(screen->disp()), before + 1);
}

TEST_F(RenderTest, SmallDrawBufferAndRotationGiveTheSamePicture) {
    blackScreen();
    filled(0, 0, 40, 20, 0xFF0000);      // top left of the logical screen
    filled(280, 220, 40, 20, 0x0000FF);  // bottom right
    lv_obj_t *label = lv_label_create(lv_scr_act());
    lv_label_set_text(label, "Rotate");
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_obj_center(label);
    std::vector<lv_color_t> upright(screen->render(), screen->render() + 320 * 240);

    // The same screen on a 240 x 320 panel rotated by 90 degrees with a buffer of 10 rows.
    screen.reset();
    lv_deinit();
    static lv_disp_draw_buf_t drawBuf;
    static std::vector<lv_color_t> buf(240 * 10), frame(240 * 320);
    static lv_disp_drv_t drv;
    static int flushes;
    flushes = 0;
    lv_init();
    lv_disp_draw_buf_init(&drawBuf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
    lv_disp_drv_init(&drv);
    drv.hor_res = 240;
    drv.ver_res = 320;
    drv.sw_rotate = 1;
    drv.rotated = LV_DISP_ROT_90;
    drv.draw_buf = &drawBuf;
    drv.flush_cb = [](lv_disp_drv_t *d, const lv_area_t *a, lv_color_t *p) {
        ASSERT_LE(lv_area_get_size(a), 240u * 10u);
        for (lv_coord_t y = a->y1; y <= a->y2; y++)
            for (lv_coord_t x = a->x1; x <= a->x2; x++)
                frame[y * 240 + x] = p[(y - a->y1) * lv_area_get_width(a) + (x - a->x1)];
        flushes++;
        lv_disp_flush_ready(d);
    };
    lv_disp_t *disp = lv_disp_drv_register(&drv);
    EXPECT_EQ(lv_disp_get_hor_res(disp), 320);
    EXPECT_EQ(lv_disp_get_ver_res(disp), 240);
    blackScreen();
    filled(0, 0, 40, 20, 0xFF0000);
    filled(280, 220, 40, 20, 0x0000FF);
    label = lv_label_create(lv_scr_act());
    lv_label_set_text(label, "Rotate");
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_obj_center(label);
    lv_refr_now(disp);
    EXPECT_GT(flushes, 1);
    // Logical (x, y) appears on the panel at (y, 319 - x).
    int mismatches = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            mismatches += upright[y * 320 + x].full != frame[(319 - x) * 240 + y].full;
    EXPECT_EQ(mismatches, 0);
    lv_disp_remove(disp);
}

// With LV_LITE_TEXT_FILE set, a refresh leaves what the panel shows in that file: each label shown, with its
// place and its text (line breaks as "\n"), and each picture from a file; the screen first, then the top
// layer; hidden objects and objects outside their parent are left out. Without it nothing is written.
TEST_F(RenderTest, RefreshWritesWhatThePanelShowsWhenAsked) {
    const std::string file = root.path("/panel.txt");
    lv_obj_t *label = lv_label_create(lv_scr_act());
    lv_obj_set_pos(label, 10, 20);
    lv_label_set_text(label, "Hello\nWorld");
    lv_obj_t *hidden = lv_label_create(lv_scr_act());
    lv_label_set_text(hidden, "hidden");
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    lv_obj_t *parent = box(50, 50);
    lv_obj_set_pos(parent, 200, 100);
    lv_obj_t *outside = lv_label_create(parent);
    lv_obj_set_pos(outside, 80, 0);
    lv_label_set_text(outside, "outside");
    lv_obj_t *img = lv_img_create(lv_scr_act());
    lv_img_set_src(img, "S:pic.png");
    lv_obj_set_size(img, 20, 10);
    lv_obj_set_pos(img, 100, 150);
    lv_obj_t *top = lv_label_create(lv_layer_top());
    lv_obj_set_pos(top, 5, 200);
    lv_label_set_text(top, "on top");

    screen->render();
    EXPECT_FALSE(std::ifstream(file).good());

    ASSERT_EQ(setenv("LV_LITE_TEXT_FILE", file.c_str(), 1), 0);
    lv_obj_invalidate(lv_scr_act());
    screen->render();
    unsetenv("LV_LITE_TEXT_FILE");
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lv_obj_update_layout(label);
    lv_obj_update_layout(top);
    auto place = [](lv_obj_t *o) {
        return std::to_string(o->coords.x1) + " " + std::to_string(o->coords.y1) + " " +
               std::to_string(o->coords.x2) + " " + std::to_string(o->coords.y2) + "\t";
    };
    EXPECT_EQ(lines, (std::vector<std::string>{place(label) + "Hello\\nWorld", place(img) + "image:S:pic.png",
                                               place(top) + "on top"}));
}

TEST_F(RenderTest, ScreenSavedAsPng) {
    filled(0, 0, 320, 120, 0x24272C);
    std::string file = root.dir() + "/shot.png";
    ASSERT_TRUE(screen->savePng(file));
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, file.c_str()));
    EXPECT_EQ(img.width, 320u);
    EXPECT_EQ(img.height, 240u);
    png_image_free(&img);
}

}  // namespace

namespace {

std::vector<lv_event_code_t> g_screenEvents;
void screenEvent(lv_event_t *e) {
    g_screenEvents.push_back(lv_event_get_code(e));
}

// The screen switcher loads a new screen with an animated load that deletes the old one, then at once
// with a plain load: the old screen is gone at once and objects on the top layer stay.
TEST_F(RenderTest, ScreenLoadDeletesThePreviousScreenAndKeepsTheTopLayer) {
    lv_obj_t *first = lv_scr_act();
    lv_obj_t *bar = box(320, 20, lv_layer_top());
    lv_obj_t *next = lv_obj_create(nullptr);
    g_screenEvents.clear();
    lv_obj_add_event_cb(next, screenEvent, LV_EVENT_ALL, nullptr);
    lv_scr_load_anim(next, LV_SCR_LOAD_ANIM_FADE_ON, 20, 0, true);
    lv_disp_load_scr(next);
    EXPECT_EQ(lv_scr_act(), next);
    EXPECT_FALSE(lv_obj_is_valid(first));
    EXPECT_TRUE(lv_obj_is_valid(bar));
    EXPECT_NE(std::find(g_screenEvents.begin(), g_screenEvents.end(), LV_EVENT_SCREEN_LOADED),
              g_screenEvents.end());
    lv_obj_update_layout(next);
    EXPECT_EQ(lv_obj_get_width(next), 320);

    lv_disp_set_rotation(screen->disp(), LV_DISP_ROT_90);
    EXPECT_EQ(lv_disp_get_hor_res(screen->disp()), 240);
    EXPECT_EQ(lv_disp_get_ver_res(screen->disp()), 320);
    lv_obj_update_layout(next);
    EXPECT_EQ(lv_obj_get_height(next), 320);
    screen->render();
}

}  // namespace

namespace {

class ShadowTest : public LvTest {};

TEST_F(ShadowTest, ShadowIsDrawnOutsideTheObjectAndFadesAway) {
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
    lv_obj_t *o = box(100, 60);
    lv_obj_set_pos(o, 100, 80);
    lv_obj_set_style_bg_opa(o, LV_OPA_TRANSP, 0);  // what lies under the object stays as it was
    lv_obj_set_style_shadow_width(o, 20, 0);
    lv_obj_set_style_shadow_ofs_y(o, 6, 0);
    lv_obj_set_style_shadow_color(o, lv_color_hex(0xFF0000), 0);
    screen->render();
    auto red = [&](lv_coord_t x, lv_coord_t y) { return static_cast<int>(screen->pixel(x, y) >> 16); };
    EXPECT_EQ(red(150, 110), 0);              // under the object
    EXPECT_GT(red(150, 142), 100);            // just below it, where the offset pushes it
    EXPECT_GT(red(150, 142), red(150, 150));  // fading out
    EXPECT_EQ(red(150, 160), 0);              // gone beyond half its width
    EXPECT_GT(red(150, 142), red(150, 78));   // less above, as it is moved down
    // Moving the object redraws where its shadow was.
    lv_obj_set_pos(o, 10, 10);
    screen->render();
    EXPECT_EQ(red(150, 142), 0);
}

}  // namespace
